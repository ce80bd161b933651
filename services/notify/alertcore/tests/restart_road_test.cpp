// Restarts of the service across real processes on an installation korvinit
// made: korvanesvc, alertcore with its default children and
// the real line daemon without a line mailing every request to an SMTP
// sink (aiosmtpd) on loopback; dialcmd, or the request library itself for
// requests that carry their own number, hands in the requests. The service
// is killed with kill -9 again and again while the mails go out, and
// started again as a supervisor would: every request whose dialcmd
// succeeded reaches the sink exactly once. A request sent again with its
// number is mailed once, whenever it comes again. A notice stopped while it
// waits for its net's next item is taken up at once by the next start.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dialreqlib.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/mailpeers.h"
#include "notifystacklib.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::GroupMembers;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

namespace {

// Writer threads, told to stop and joined however the test leaves.
struct Writers {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  ~Writers() { Join(); }
  void Join() {
    stop = true;
    for (auto& t : threads)
      if (t.joinable()) t.join();
    threads.clear();
  }
};

class RestartRoad : public korv::test::KorvTest {
 public:
  using korv::test::KorvTest::Install;
  void SetUp() override {
    KorvTest::SetUp();
    // An installation korvinit made: the service starts its default
    // children (the message agent among them) at every start.
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    // This build's programs of the road (korvinit links the others).
    program_ = Install() / "program";
    for (const char* name : {"korvanesvc", "alertcore", "linedaemon", "dialcmd"}) {
      fs::remove(program_ / name);
      fs::copy_file(BuiltProgram(name), program_ / name);
    }
    sink_ = korv::test::SmtpSink::Start(inst_->Base() / "sink", SinkOptions());
    ASSERT_TRUE(sink_);
    // The agent listens on a port of its own: other tests run agents too.
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    ASSERT_TRUE(korv::test::UseMailSink(Install(), sink_->Port()));
    // One mail item, one attempt, one circuit: a sent mail ends the entry.
    EXPECT_TRUE(
        korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat", "[hanako]\nMailAddress1=hanako@example.com\n"));
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/group.001",
                                         "[Settings]\n[0001]\nReNotify=1\nCount=1\nEntry0=hanako,2\n"));
    // Sixteen mails in hand at a time.
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "NotifyMaxCount", 16u));
  }

  // Options of the sink (they go through its list of refused addresses).
  virtual std::vector<std::string> SinkOptions() const { return {}; }

  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    for (pid_t core : CorePids())
      if (ReadFileBytes("/proc/" + std::to_string(core) + "/cmdline").find("alertcore") != std::string::npos)
        ::kill(-core, SIGKILL);
    svc_.reset();
    const std::string log = SmainLog();
    const size_t wrong = log.find("stack index wrong");
    EXPECT_EQ(wrong, std::string::npos) << log.substr(wrong == std::string::npos ? 0 : wrong, 2000);
    KorvTest::TearDown();
  }

  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  static std::string Read(const fs::path& p) { return korv::codec::TextFromCp932(ReadFileBytes(p)); }
  std::string SmainLog() const { return Read(Install() / "log" / "smain.log"); }
  std::string DaemonLog() const { return Read(Install() / "log" / "smodem1.log"); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::vector<pid_t> CorePids() const {
    return korv::test::StartedPids(SmainLog());
  }
  // Starts the wrapper; the PID of its service once it said it.
  pid_t Spawn() {
    korv::SpawnOptions opt;
    // The service checks its stack indexes after every step (TearDown reads the log).
    opt.env = {{"KORV_TEST_CHECK_STACK_INDEX", "1"}};
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    if (!svc_) return -1;
    ++spawns_;
    if (!WaitFor([&] { return Count(SmainLog(), "process started.PID=") >= spawns_; }, 60s)) return -1;
    return CorePids().back();
  }
  // The main loop of the latest start has begun (its line daemon took over
  // from the one before).
  bool MainLoopRunning(std::chrono::milliseconds wait = 400s) {
    return WaitFor(
        [&] {
          const std::string log = SmainLog();
          const size_t last = log.rfind("process started.PID=");
          return last != std::string::npos && log.find("main loop start.", last) != std::string::npos;
        },
        wait);
  }

  // One request by dialcmd, its message file naming it; true when dialcmd
  // said it was taken.
  bool Request(int id) {
    const fs::path msg = Install() / "temp" / ("restart" + std::to_string(id) + ".txt");
    korv::test::WriteFileBytes(msg, "Subject: restart " + std::to_string(id) + "\n\nrequest " + std::to_string(id) + "\n");
    korv::SpawnError err;
    auto cmd = korv::Process::Spawn({(program_ / "dialcmd").string(), "-ni", "001/0001", "-fm", msg.string()}, {},
                                    &err);
    if (!cmd) return false;
    auto rc = cmd->Wait(60000);
    return rc && rc->ShellCode() == 0;
  }

  // One request of net 0001 with a number of its own, sent by the request
  // library; its message file names it by id. Sent again with the same id
  // and number it is the same record. 0 when the service took it, else the
  // library's error.
  uint32_t Numbered(int id, int32_t number) {
    const fs::path msg = Install() / "temp" / ("numbered" + std::to_string(id) + ".txt");
    std::error_code ec;
    if (!fs::exists(msg, ec)) {
      // Written aside and renamed: requesters of one id run side by side, and
      // the line daemon may be reading the file for the first one's mail while
      // a second writes it (a file cut short gave a mail without its text).
      static std::atomic<int> writes{0};
      const fs::path part = msg.string() + "." + std::to_string(++writes) + ".part";
      korv::test::WriteFileBytes(part, "Subject: numbered " + std::to_string(id) + "\n\nrequest " + std::to_string(id) + "\n");
      fs::rename(part, msg, ec);
    }
    const std::string file = msg.string();
    const KorvRequestPair pairs[] = {{"NotifyNumber", number, nullptr},
                                     {"MailFile", 0, file.c_str()},
                                     {"NetGrpId", 0, "001"}};
    return KorvDialReqNet(1 + id % nets_, 3, pairs) ? 0u : KorvGetLastError();
  }
  // Whether the stack store holds an entry of that number.
  static bool EntryStored(int32_t number) {
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0 && r.Number == number) return true;
    return false;
  }
  std::string MessageLog() const { return Read(Install() / "log" / "Message.log"); }
  // The line daemon the latest start ran.
  pid_t DaemonPid() const {
    const std::string log = SmainLog();
    const std::string tail = log.substr(log.rfind("process started.PID="));
    std::smatch m;
    if (!std::regex_search(tail, m, std::regex("exec_modem_d:CreateProcess\\.ProcessID=(\\d+) is pa_number=1 ")))
      return -1;
    return static_cast<pid_t>(std::stoi(m[1]));
  }

  // Connections to the sink that are open now (/proc/net/tcp).
  int SinkConnections() const {
    char port[8];
    std::snprintf(port, sizeof port, ":%04X", sink_->Port());
    const std::string table = ReadFileBytes("/proc/net/tcp");
    int n = 0;
    size_t at = 0;
    while ((at = table.find('\n', at)) != std::string::npos) {
      ++at;
      // "  0: 0100007F:0FA0 0100007F:D2C4 01 ..." : local address, remote address, state.
      std::istringstream line(table.substr(at, table.find('\n', at) - at));
      std::string slot, local, remote, state;
      if (!(line >> slot >> local >> remote >> state)) continue;
      if (state == "01" && local.size() > 5 && local.compare(local.size() - 5, 5, port) == 0) ++n;
    }
    return n;
  }

  // kills times: once 20 more requests are mailed (mails going out), or all
  // of the requests where fewer are left, a moment later kill -9 of the
  // service, then a start as a supervisor's.
  void KillAgainAndAgain(pid_t& core, int kills, std::chrono::milliseconds step,
                         size_t requests = std::numeric_limits<size_t>::max()) {
    for (int kill = 0; kill < kills; ++kill) {
      ASSERT_TRUE(MainLoopRunning()) << SmainLog().substr(0, 4000);
      const size_t before = Delivered().size();
      const size_t wanted = std::min(before + 20, requests);
      ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= wanted; }, 90s))
          << "kill " << kill << ": " << Delivered().size() << " requests mailed, " << sink_->Messages().size()
          << " mails\n"
          << (sink_->Messages().empty() ? std::string() : ReadFileBytes(sink_->Messages().front()));
      std::this_thread::sleep_for(step * (kill + 1));
      ASSERT_EQ(::kill(core, SIGKILL), 0);
      ASSERT_TRUE(svc_->Wait(60000)) << "the wrapper did not end with its service";
      core = Spawn();
      ASSERT_GT(core, 0) << SmainLog();
    }
  }
  // A stop asked for by a supervisor: the wrapper ends with 0.
  void ExpectOrderlyStop() {
    svc_->Kill(SIGTERM);
    auto st = svc_->Wait(120000);
    EXPECT_TRUE(st && st->ShellCode() == 0);
  }
  // Each request of ids first..last mailed exactly once.
  void ExpectMailedOnce(int first, int last) const {
    const std::map<int, int> got = Delivered();
    for (int id = first; id <= last; ++id) EXPECT_EQ(got.count(id) ? got.at(id) : 0, 1) << "request " << id;
  }

  // The time from each server's 250 to the answer's record, as the line
  // daemons logged it: the window in which a kill sends a mail again.
  void PrintRecordWindow(const std::string& what) const {
    static const std::regex re("on record (\\d+) us after the server took the mail");
    const std::string log = DaemonLog();
    std::vector<long> us;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
      us.push_back(std::stol((*it)[1]));
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))]; };
    std::printf("%s: 250 to record (us) over %zu mails: median %ld, p99 %ld, max %ld\n", what.c_str(), us.size(),
                at(0.5), at(0.99), us.back());
  }

  // A start of the service, then requests 0 to count - 1 with their own
  // numbers; the pid of its line daemon, 0 when a step failed.
  pid_t StartAndSend(int count) {
    if (Spawn() <= 0 || !MainLoopRunning()) return 0;
    const pid_t daemon = DaemonPid();
    for (int id = 0; id < count; ++id) {
      const int32_t n = KORAllocNotifyNumber();
      if (n <= 0 || Numbered(id, n) != 0u) return 0;
    }
    return daemon > 0 ? daemon : 0;
  }

  // Mails at the sink by the request they name.
  std::map<int, int> Delivered() const {
    std::map<int, int> out;
    static const std::regex re("request (\\d+)");
    std::error_code ec;
    for (auto& f : fs::directory_iterator(sink_->Folder(), ec)) {
      if (f.path().extension() != ".eml") continue;
      const std::string mail = ReadFileBytes(f.path());
      std::smatch m;
      if (std::regex_search(mail, m, re)) ++out[std::stoi(m[1])];
    }
    return out;
  }

  // The Message-IDs each request's mails at the sink arrived under.
  std::map<int, std::vector<std::string>> MessageIds() const {
    std::map<int, std::vector<std::string>> ids;
    static const std::regex request("request (\\d+)"), msgId("\r\nMessage-ID: (<[^>\r\n]+>)\r\n");
    std::error_code ec;
    for (auto& f : fs::directory_iterator(sink_->Folder(), ec)) {
      if (f.path().extension() != ".eml") continue;
      const std::string mail = ReadFileBytes(f.path());
      std::smatch r, m;
      if (!std::regex_search(mail, r, request)) continue;
      ids[std::stoi(r[1])].push_back(std::regex_search(mail, m, msgId) ? std::string(m[1]) : std::string("(none)"));
    }
    return ids;
  }

  fs::path program_;
  // The nets Numbered spreads its requests over (net n mails its own user).
  int nets_ = 1;
  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::unique_ptr<korv::Process> svc_;
  size_t spawns_ = 0;
};

// Sixteen requesters that send with their own numbers and, while no
// receipt comes (the service was killed before it answered, or is not
// there yet), send the same record again until one does.
class ResendingWriters {
 public:
  static constexpr int kWriters = 16;
  // waitForNumber: a requester that gets no number (the sequence file is
  // not a file for a while) tries again, as an operator's retry would.
  // first: the id of the first request (runs on one installation take ids of their own).
  ResendingWriters(RestartRoad& road, int requests, bool waitForNumber = false, int first = 0)
      : road_(road), requests_(requests), first_(first), taken_(requests) {
    for (int w = 0; w < kWriters; ++w)
      writers_.threads.emplace_back([this, waitForNumber] {
        for (;;) {
          const int slot = next_.fetch_add(1);
          if (slot >= requests_) return;
          const int id = first_ + slot;
          int32_t n = KORAllocNotifyNumber();
          while (n <= 0 && waitForNumber && !writers_.stop) {
            ++noNumber_;
            std::this_thread::sleep_for(50ms);
            n = KORAllocNotifyNumber();
          }
          if (n <= 0) {
            ++unsure_;
            continue;
          }
          {
            std::lock_guard<std::mutex> g(numbersMu_);
            numbers_.push_back(n);
          }
          for (;;) {
            const uint32_t rc = road_.Numbered(id, n);
            if (rc == 0) {
              taken_[static_cast<size_t>(slot)] = 1;
              break;
            }
            if (rc == KORV_DIALREQ_E_REFUSED) {
              ++refused_;
              break;
            }
            if (writers_.stop) {
              ++unsure_;
              break;
            }
            ++resends_;
            std::this_thread::sleep_for(50ms);
          }
        }
      });
  }
  bool AllSent() const { return next_.load() >= requests_ + kWriters; }
  // The numbers of the requests their receipts came for.
  std::vector<int32_t> Numbers() {
    std::lock_guard<std::mutex> g(numbersMu_);
    return numbers_;
  }
  // Some requests not yet started: a start's intake still has someone to answer.
  bool SomeLeft() const { return next_.load() < requests_ - kWriters; }
  // Every requester sent until its receipt came; then every request is at
  // the sink once. againUnderItsId: where a line daemon was killed, a mail
  // it had in doubt may come twice, under its one Message-ID and with the
  // Message.log line that says it was sent again; never otherwise.
  void ExpectEachMailedOnce(const std::string& what, bool againUnderItsId = false) {
    ASSERT_TRUE(WaitFor([&] { return AllSent(); }, 300s));
    writers_.Join();
    std::map<int, int> got;
    EXPECT_TRUE(WaitFor(
        [&] {
          got = road_.Delivered();
          size_t here = 0;
          for (const auto& [id, n] : got) here += id >= first_ && id < first_ + requests_ ? 1 : 0;
          return here >= static_cast<size_t>(requests_);
        },
        180s))
        << got.size() << " of " << requests_ << " mailed\n"
        << road_.SmainLog().substr(0, 4000);
    std::this_thread::sleep_for(3s);
    got = road_.Delivered();
    int twice = 0, missing = 0, accepted = 0, again = 0;
    std::string which;
    const std::string messages = road_.MessageLog();
    const std::map<int, std::vector<std::string>> byRequest = road_.MessageIds();
    auto sentAgain = [&](int id) {
      const auto it = byRequest.find(id);
      if (it == byRequest.end()) return false;
      const std::vector<std::string>& ids = it->second;
      return ids.size() == 2 && ids[0] == ids[1] &&
             messages.find(" " + ids[0] + " で再送しました。サーバーが既に受け取っている可能性があります。") != std::string::npos;
    };
    for (int id = first_; id < first_ + requests_; ++id) {
      const int n = got.count(id) ? got.at(id) : 0;
      accepted += taken_[static_cast<size_t>(id - first_)].load();
      if (n == 2 && againUnderItsId && sentAgain(id)) {
        ++again;
        continue;
      }
      if (n > 1 && ++twice <= 10) which += " " + std::to_string(id) + "x" + std::to_string(n);
      if (n == 0 && ++missing <= 10) which += " " + std::to_string(id) + "x0";
    }
    std::printf("%s: requests %d, taken %d, sends again %d, answered from the book %zu, mailed %zu, again under "
                "their Message-ID %d\n",
                what.c_str(), requests_, accepted, resends_.load(),
                RestartRoad::Count(road_.SmainLog(), "nrb.receive again."), got.size(), again);
    road_.PrintRecordWindow(what);
    EXPECT_EQ(accepted, requests_);
    EXPECT_EQ(refused_.load(), 0);
    EXPECT_EQ(unsure_.load(), 0);
    EXPECT_EQ(twice, 0) << which;
    EXPECT_EQ(missing, 0) << which;
  }
  // Each number given to one request only.
  void ExpectNumbersGivenOnce() {
    std::lock_guard<std::mutex> g(numbersMu_);
    std::map<int32_t, int> given;
    for (int32_t n : numbers_) ++given[n];
    std::string again;
    for (auto& [n, times] : given)
      if (times > 1 && again.size() < 200) again += " " + std::to_string(n) + "x" + std::to_string(times);
    EXPECT_TRUE(again.empty()) << "numbers given more than once:" << again;
    std::printf("numbers: %zu given, first %d, last %d; no number for a while %d times\n", numbers_.size(),
                given.empty() ? 0 : given.begin()->first, given.empty() ? 0 : given.rbegin()->first, noNumber_.load());
  }

 private:
  RestartRoad& road_;
  const int requests_, first_;
  std::atomic<int> next_{0}, resends_{0}, refused_{0}, unsure_{0}, noNumber_{0};
  std::vector<std::atomic<int>> taken_;
  std::mutex numbersMu_;
  std::vector<int32_t> numbers_;
  Writers writers_;
};

// kill -9 of alertcore alone (its line daemon is left to finish the mails
// it has in hand) while requests come in and mails go out, five times;
// the wrapper ends with its service and is started again. No mail is sent
// twice and none of a taken request is missing.
TEST_F(RestartRoad, KilledServiceSendsNoMailTwice) {
  pid_t core = Spawn();
  ASSERT_GT(core, 0) << SmainLog();
  constexpr int kWriters = 4, kKills = 5;
  std::atomic<int> next{0};
  // Room for requests until the last kill (the writers stop when the kills
  // are done): mails that keep pace with the requests leave no backlog to
  // show the next 20 mailed once the requests have run out.
  std::vector<std::atomic<int>> taken(4000);
  Writers writers;
  for (int w = 0; w < kWriters; ++w)
    writers.threads.emplace_back([&] {
      while (!writers.stop) {
        const int id = next.fetch_add(1);
        if (id >= static_cast<int>(taken.size())) return;
        if (Request(id))
          taken[id] = 1;
        else
          std::this_thread::sleep_for(50ms);
      }
    });
  KillAgainAndAgain(core, kKills, 37ms);
  if (HasFatalFailure()) return;
  writers.Join();

  int accepted = 0;
  for (auto& t : taken) accepted += t.load();
  // Every taken request mailed once; nothing more comes once all are in.
  std::map<int, int> got;
  EXPECT_TRUE(WaitFor(
      [&] {
        got = Delivered();
        int have = 0;
        for (size_t id = 0; id < taken.size(); ++id)
          if (taken[id] && got.count(static_cast<int>(id))) ++have;
        return have == accepted;
      },
      180s))
      << SmainLog().substr(0, 4000);
  std::this_thread::sleep_for(3s);
  got = Delivered();
  int twice = 0, missing = 0;
  std::string which;
  for (size_t id = 0; id < taken.size(); ++id) {
    const auto it = got.find(static_cast<int>(id));
    const int n = it == got.end() ? 0 : it->second;
    if (n > 1 && ++twice <= 10) which += " " + std::to_string(id) + "x" + std::to_string(n);
    if (taken[id] && n == 0 && ++missing <= 10) which += " " + std::to_string(id) + "x0";
  }
  const std::string daemons = DaemonLog();
  std::printf("kills %d: taken %d, mails %zu, twice %d, missing %d, answered from the record %zu\n", kKills,
              accepted, got.size(), twice, missing, Count(daemons, "answered from its record"));
  EXPECT_GT(accepted, 100);
  EXPECT_EQ(twice, 0) << which;
  EXPECT_EQ(missing, 0) << which;
  // Every request had a number of its own: two entries of one number share
  // their files, and the end of one deletes the other's message.
  {
    const std::string commands = Read(Install() / "log" / "Dialcmd.log");
    static const std::regex numbered("通知番号\\[(\\d+)\\] ");
    std::map<int, int> given;
    for (auto it = std::sregex_iterator(commands.begin(), commands.end(), numbered); it != std::sregex_iterator(); ++it)
      ++given[std::stoi((*it)[1])];
    std::string again;
    for (auto& [n, times] : given)
      if (times > 1 && again.size() < 200) again += " " + std::to_string(n) + "x" + std::to_string(times);
    EXPECT_GT(given.size(), static_cast<size_t>(accepted) / 2);
    EXPECT_TRUE(again.empty()) << "numbers given more than once:" << again;
  }
  // The message agent of a killed service ended with it: each start's agent
  // had the receiving port.
  const std::string received = Read(Install() / "log" / "netrecv.log");
  EXPECT_EQ(received.find("bind() Error"), std::string::npos) << received;
  ExpectOrderlyStop();
}

// kill -9 of alertcore while its children run: none of them outlives it
// (each holds what the next start's copy needs: the agent its port,
// mncmdsvc its pipe name, the monitors their status files), the line
// daemon finishes and ends, and the next start's children all run. The
// service monitor takes SIGTERM as a system shutdown; the death of its
// service still ends it.
TEST_F(RestartRoad, AKilledServiceLeavesNoChildAndTheNextStartRuns) {
  WriteCp932(Install() / "lib/SrvcMon/SrvMon.dat", "[_$SrvMonCmn]\nMonGroupCount=1\n");
  // Children of one start as the service's log names them, by pid.
  auto children = [&] {
    const std::string log = SmainLog();
    const size_t from = log.rfind("process started.PID=");
    std::map<pid_t, std::string> out;
    static const std::regex re("CreateProcess\\((?:.*/)?([^/()]+)\\) successful\\.pid=(\\d+)|"
                               "exec_modem_d:CreateProcess\\.ProcessID=(\\d+)");
    const std::string tail = log.substr(from == std::string::npos ? 0 : from);
    for (auto it = std::sregex_iterator(tail.begin(), tail.end(), re); it != std::sregex_iterator(); ++it) {
      if ((*it)[2].matched) out[std::stoi((*it)[2])] = (*it)[1];
      else out[std::stoi((*it)[3])] = "linedaemon";
    }
    return out;
  };
  auto alive = [](pid_t pid) {
    const char state = korv::test::ProcessState(pid);
    return state != '?' && state != 'Z';
  };
  pid_t core = Spawn();
  ASSERT_GT(core, 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  const auto first = children();
  std::string names;
  for (auto& [pid, name] : first) names += " " + name;
  for (const char* must : {"agentsvc", "mncmdsvc", "svcmonsvc", "linedaemon"})
    ASSERT_NE(names.find(must), std::string::npos) << must << " not started:" << names << "\n" << SmainLog();
  // A mail in hand at the kill.
  ASSERT_TRUE(Request(1));
  ASSERT_TRUE(WaitFor([&] { return Delivered().count(1) == 1; }, 60s)) << DaemonLog();

  ASSERT_EQ(::kill(core, SIGKILL), 0);
  ASSERT_TRUE(svc_->Wait(60000)) << "the wrapper did not end with its service";
  // The wrapper ended only after them: a supervisor's restart comes next.
  std::string left;
  for (auto& [pid, name] : first)
    if (alive(pid)) left += " " + name + "(" + std::to_string(pid) + ")";
  for (pid_t p : GroupMembers(core)) left += " group member " + std::to_string(p);
  EXPECT_TRUE(left.empty()) << "still running:" << left;

  // The next start: every child it starts keeps running, and the programs
  // holding a port or a pipe name got them.
  core = Spawn();
  ASSERT_GT(core, 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  ASSERT_TRUE(Request(2));
  ASSERT_TRUE(WaitFor([&] { return Delivered().count(2) == 1; }, 60s)) << DaemonLog();
  const auto second = children();
  EXPECT_EQ(second.size(), first.size()) << SmainLog();
  for (auto& [pid, name] : second) EXPECT_TRUE(alive(pid)) << name << " of the second start ended";
  const std::string restarts = SmainLog().substr(SmainLog().rfind("process started.PID="));
  EXPECT_EQ(restarts.find("Restart "), std::string::npos) << restarts;
  const std::string received = Read(Install() / "log" / "netrecv.log");
  EXPECT_EQ(received.find("bind() Error"), std::string::npos) << received;
  EXPECT_EQ(Delivered()[1], 1);
  ExpectOrderlyStop();
}

// The road with one option of the sink.
template <const char* kOption>
class RestartRoadWithSink : public RestartRoad {
 public:
  std::vector<std::string> SinkOptions() const override { return {kOption}; }
};

// The sink stores each mail at once and sends its 250 four seconds later.
constexpr char kDataDelay[] = "--data-delay=4";
using SlowSinkRestartRoad = RestartRoadWithSink<kDataDelay>;

// An orderly stop while a mail is out: the sink holds it and has not said
// 250 yet. The line daemon lets the worker finish and record the answer
// before it ends, so the next start does not mail it again.
TEST_F(SlowSinkRestartRoad, AnOrderlyStopLetsTheMailInHandFinish) {
  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  ASSERT_TRUE(Request(1));
  ASSERT_TRUE(WaitFor([&] { return Delivered().count(1) == 1; }, 60s)) << DaemonLog();
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(120000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  const std::string daemon = DaemonLog();
  EXPECT_NE(daemon.find("blocks in hand are finished first."), std::string::npos) << daemon;
  EXPECT_EQ(daemon.find("blocks still in hand at the end."), std::string::npos) << daemon;

  // The next start finds the answer: nothing is mailed again.
  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  std::this_thread::sleep_for(8s);
  EXPECT_EQ(Delivered()[1], 1) << DaemonLog();
  ExpectOrderlyStop();
}

// A stop asked for while mails are in flight: thirty requests to one
// recipient, the sink holding each mail a second before its 250, SIGTERM
// once the first mails are stored. The line daemon finishes the mails in
// hand (over several connections at once) and
// leaves the answers the stopping service no longer reads on record: the
// stop ends in about the time those mails take, far inside the children's
// bound, no child is killed, and after the next start every request is at
// the sink once.
constexpr char kOneSecondData[] = "--data-delay=1";
using InFlightStopRoad = RestartRoadWithSink<kOneSecondData>;
TEST_F(InFlightStopRoad, AStopWithMailsInFlightEndsInTimeAndTheNextStartMailsEachOnce) {
  constexpr int kRequests = 30;
  ASSERT_GT(StartAndSend(kRequests), 0) << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= 2; }, 90s)) << DaemonLog();
  const size_t storedAtStop = Delivered().size();
  const auto asked = std::chrono::steady_clock::now();
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(120000);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  ASSERT_TRUE(st) << SmainLog();
  EXPECT_EQ(st->ShellCode(), 0);
  std::printf("stop with %zu of %d mails stored: %.1f s\n", storedAtStop, kRequests, took);
  // Twenty mails in hand at a second each, and the two seconds an unread answer is given.
  EXPECT_LT(took, 60.0) << DaemonLog();
  EXPECT_LT(storedAtStop, static_cast<size_t>(kRequests)) << "no mail was left in flight";
  const std::string core = SmainLog();
  EXPECT_EQ(core.find("TeminateProcess("), std::string::npos) << core.substr(core.rfind("dmain_term:started."));
  EXPECT_NE(DaemonLog().find("blocks in hand are finished first."), std::string::npos) << DaemonLog();

  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= static_cast<size_t>(kRequests); }, 180s))
      << Delivered().size() << " of " << kRequests << " requests mailed\n" << DaemonLog();
  std::this_thread::sleep_for(8s);
  ExpectMailedOnce(0, kRequests - 1);
  ExpectOrderlyStop();
}

// A request sent again with its own number, as a requester does when its
// receipt did not come: at once (the first still queued, not yet synced or
// stacked), from several requesters at the same moment, after its mail went
// out and its entry ended, and after kill -9 of the service and a restart.
// Every send is taken; each request is mailed once. The same number with
// another record is refused, logged and never mailed.
TEST_F(RestartRoad, ARequestSentAgainWithItsNumberIsMailedOnce) {
  pid_t core = Spawn();
  ASSERT_GT(core, 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  constexpr int kRequests = 6;
  std::vector<int32_t> number(kRequests);
  for (int32_t& n : number) {
    n = KORAllocNotifyNumber();
    ASSERT_GT(n, 0);
  }
  // The same number with another record (another message file).
  auto other = [&](int id) { return Numbered(100 + id, number[static_cast<size_t>(id)]); };
  int sends = 0, refusals = 0;
  for (int id = 0; id < 4; ++id) {
    ASSERT_EQ(Numbered(id, number[static_cast<size_t>(id)]), 0u);
    ASSERT_EQ(Numbered(id, number[static_cast<size_t>(id)]), 0u);
    sends += 2;
  }
  for (int id = 4; id < kRequests; ++id) {
    std::vector<std::thread> same;
    std::atomic<int> taken{0};
    for (int k = 0; k < 4; ++k)
      same.emplace_back([&, id] { taken += Numbered(id, number[static_cast<size_t>(id)]) == 0 ? 1 : 0; });
    for (auto& t : same) t.join();
    EXPECT_EQ(taken.load(), 4);
    sends += 4;
  }
  EXPECT_EQ(other(0), KORV_DIALREQ_E_REFUSED);
  ++refusals;
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto got = Delivered();
        for (int id = 0; id < kRequests; ++id)
          if (!got.count(id)) return false;
        return true;
      },
      90s))
      << "mailed (request: count) " << testing::PrintToString(Delivered()) << "\n" << DaemonLog();
  // Ended: the entries are gone from the store; the numbers stay known.
  ASSERT_TRUE(WaitFor(
      [&] {
        for (int32_t n : number)
          if (EntryStored(n)) return false;
        return true;
      },
      60s));
  for (int id = 0; id < kRequests; ++id) EXPECT_EQ(Numbered(id, number[static_cast<size_t>(id)]), 0u) << id;
  sends += kRequests;
  EXPECT_EQ(other(1), KORV_DIALREQ_E_REFUSED);
  ++refusals;
  // One entry per request.
  EXPECT_EQ(Count(SmainLog(), "alertcore:nrb.entry."), static_cast<size_t>(kRequests));

  // One more, killed right after its receipt: at the restart it is in the
  // journal or the store, whichever way the kill fell.
  const int32_t late = KORAllocNotifyNumber();
  ASSERT_EQ(Numbered(kRequests, late), 0u);
  ++sends;
  ASSERT_EQ(::kill(core, SIGKILL), 0);
  ASSERT_TRUE(svc_->Wait(60000)) << "the wrapper did not end with its service";
  core = Spawn();
  ASSERT_GT(core, 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  for (int id = 0; id < kRequests; ++id) EXPECT_EQ(Numbered(id, number[static_cast<size_t>(id)]), 0u) << id;
  EXPECT_EQ(Numbered(kRequests, late), 0u);
  sends += kRequests + 1;
  EXPECT_EQ(other(2), KORV_DIALREQ_E_REFUSED);
  ++refusals;
  ASSERT_TRUE(WaitFor([&] { return Delivered().count(kRequests) == 1; }, 90s)) << DaemonLog();
  std::this_thread::sleep_for(5s);

  ExpectMailedOnce(0, kRequests);
  const auto got = Delivered();
  for (int id = 100; id < 103; ++id) EXPECT_EQ(got.count(id), 0u) << "a refused record was mailed: " << id;
  // Every send but the first of each request answered with the first one's receipt.
  const std::string log = SmainLog();
  EXPECT_EQ(Count(log, "nrb.receive again."), static_cast<size_t>(sends - kRequests - 1));
  EXPECT_EQ(Count(log, "nrb.refused."), static_cast<size_t>(refusals));
  const std::string messages = MessageLog();
  for (int id = 0; id < 3; ++id)
    EXPECT_NE(messages.find("通知番号[" + std::to_string(number[static_cast<size_t>(id)]) +
                            "] この番号で受け付けた要求と内容が異なるため"),
              std::string::npos)
        << messages;
  ExpectOrderlyStop();
}

// kill -9 of alertcore again and again under sixteen requesters that send
// with their own numbers and, while no receipt comes (the service was
// killed before it answered, or is not there yet), send the same record
// again until one does. Every request is mailed exactly once.
TEST_F(RestartRoad, KilledServiceUnderRequestersSendingAgainMailsEachOnce) {
  pid_t core = Spawn();
  ASSERT_GT(core, 0) << SmainLog();
  ResendingWriters w(*this, 700);
  KillAgainAndAgain(core, 6, 29ms, 700);
  if (HasFatalFailure()) return;
  w.ExpectEachMailedOnce("kills 6 of alertcore");
  ExpectOrderlyStop();
}

// Five starts under sixteen requesters sending again while no receipt
// comes, the sequence file spoilt before each one: a folder in its place,
// gone, emptied. No start throws a receipted request away: each is mailed
// once, numbering goes on over the numbers in use (none is refused as
// another request's), and Message.log names each repair.
TEST_F(RestartRoad, ASpoiltSequenceFileAtEachStartLosesNoReceiptAndNumberingGoesOn) {
  const fs::path seq = Install() / "service" / "korvnstk.ini";
  pid_t core = Spawn();
  ASSERT_GT(core, 0) << SmainLog();
  ResendingWriters w(*this, 800, /*waitForNumber*/ true);
  struct Spoil {
    const char* name;
    std::function<void(const fs::path&)> spoil;
  };
  const Spoil spoils[] = {
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "in-the-way"); }},
      {"gone", [](const fs::path&) {}},
      {"emptied", [](const fs::path& f) { korv::test::WriteFileBytes(f, ""); }},
      {"a folder again", [](const fs::path& f) { fs::create_directories(f); }},
      {"gone again", [](const fs::path&) {}},
  };
  size_t folders = 0;
  for (const Spoil& s : spoils) {
    ASSERT_TRUE(MainLoopRunning()) << SmainLog().substr(0, 4000);
    const size_t before = Delivered().size();
    ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= before + 20; }, 90s)) << s.name;
    ASSERT_EQ(::kill(core, SIGKILL), 0);
    ASSERT_TRUE(svc_->Wait(60000)) << "the wrapper did not end with its service";
    // Under the takers' own mutex: no number is taken from the file meanwhile.
    {
      auto numbers = korv::NamedMutex::Create("VANTORA_SOFT_KORVANE_NSTKTIME_MUTEX");
      ASSERT_TRUE(numbers);
      ASSERT_EQ(numbers->Lock(60000), korv::WaitResult::Signaled);
      std::error_code ec;
      fs::remove_all(seq, ec);
      s.spoil(seq);
      numbers->Unlock();
    }
    if (fs::is_directory(seq)) ++folders;
    core = Spawn();
    ASSERT_GT(core, 0) << SmainLog();
  }
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  w.ExpectEachMailedOnce("a spoilt sequence file at five starts");
  w.ExpectNumbersGivenOnce();
  const std::string msg = MessageLog();
  // Each spoilt file named: made anew by the start (332) or already by a
  // requester that found it gone or empty (334); never a refused request.
  const size_t repairs = Count(msg, "通知番号ファイル[" + seq.string() + "]が");
  EXPECT_GE(repairs, 5u) << msg;
  EXPECT_GE(Count(msg, "ファイルではありません。通知スタックは復旧し、通知番号ファイルを作り直しました。"), folders) << msg;
  EXPECT_EQ(msg.find("この番号で受け付けた要求と内容が異なる"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("を破棄しました"), std::string::npos) << msg;
  // What stood in the way is kept aside, the file is the current form.
  size_t aside = 0;
  std::error_code ec;
  for (auto& f : fs::directory_iterator(Install() / "service" / "Temp", ec))
    if (f.path().filename().string().rfind("korvnstk.ini.", 0) == 0 && f.is_directory()) ++aside;
  EXPECT_EQ(aside, folders);
  EXPECT_EQ(korv::profile::ReadString(seq.string(), "ROOTINDEX", "FormatType", ""), "2");
  ExpectOrderlyStop();
}

// Starts under sixteen requesters sending again while no receipt comes,
// with the sequence file cut short before each (after each of its lines in
// turn, and inside its number), and the request journal emptied before one
// start and its earlier content put back before the next. No receipted
// request is thrown away or mailed under a second Message-ID, no number is
// given twice, and Message.log names each repair.
TEST_F(RestartRoad, ASequenceFileCutAfterEachLineAndAJournalPutBackLoseNoReceiptAndGiveNoNumberTwice) {
  const fs::path seq = Install() / "service" / "korvnstk.ini";
  const fs::path journal = Install() / "service" / "nrbjournal.dat";
  pid_t core = Spawn();
  ASSERT_GT(core, 0) << SmainLog();
  ResendingWriters w(*this, 800, /*waitForNumber*/ true);
  struct Cut {
    const char* name;
    std::function<std::string(const std::string&)> cut;  // the whole file's bytes, cut
    int journal;  // 1: emptied before this start, 2: put back before it
  };
  auto after = [](const char* key) {
    return [key](const std::string& whole) {
      const size_t at = whole.find(key);
      return at == std::string::npos ? whole : whole.substr(0, at);
    };
  };
  const Cut cuts[] = {
      {"after its section line", after("Sequence="), 0},
      {"after its Sequence line", after("FormatType="), 1},
      {"inside its number", [](const std::string& whole) { return whole.substr(0, whole.find("Sequence=") + 10); }, 2},
      {"inside its FormatType line", after("=2"), 0},
  };
  std::string earlierJournal;
  for (const Cut& c : cuts) {
    ASSERT_TRUE(MainLoopRunning()) << SmainLog().substr(0, 4000);
    const size_t before = Delivered().size();
    ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= before + 20; }, 90s)) << c.name;
    ASSERT_EQ(::kill(core, SIGKILL), 0);
    ASSERT_TRUE(svc_->Wait(60000)) << "the wrapper did not end with its service";
    {
      // Under the takers' own mutex: no number is taken from the file meanwhile.
      auto numbers = korv::NamedMutex::Create("VANTORA_SOFT_KORVANE_NSTKTIME_MUTEX");
      ASSERT_TRUE(numbers);
      ASSERT_EQ(numbers->Lock(60000), korv::WaitResult::Signaled);
      const std::string whole = ReadFileBytes(seq);
      ASSERT_NE(whole.find("FormatType=2"), std::string::npos) << whole;
      korv::test::WriteFileBytes(seq, c.cut(whole));
      numbers->Unlock();
    }
    if (c.journal == 1) {
      earlierJournal = ReadFileBytes(journal);
      korv::test::WriteFileBytes(journal, "");
    } else if (c.journal == 2) {
      korv::test::WriteFileBytes(journal, earlierJournal);
    }
    core = Spawn();
    ASSERT_GT(core, 0) << SmainLog();
  }
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  w.ExpectEachMailedOnce("a sequence file cut short at four starts, a journal put back", /*againUnderItsId*/ true);
  w.ExpectNumbersGivenOnce();
  const std::string msg = MessageLog();
  // Each cut named; none taken for an earlier build's file, none discarding the stack.
  EXPECT_GE(Count(msg, "通知番号ファイル[" + seq.string() + "]が"), 4u) << msg;
  EXPECT_GE(Count(msg, "が途中で切れています(FormatTypeの行がありません)。通知スタックは復旧し"), 2u) << msg;
  EXPECT_EQ(msg.find("旧形式"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("を破棄しました"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("この番号で受け付けた要求と内容が異なる"), std::string::npos) << msg;
  EXPECT_EQ(korv::profile::ReadString(seq.string(), "ROOTINDEX", "FormatType", ""), "2");
  ExpectOrderlyStop();
}

// The sink holds every RCPT for three seconds and stores nothing meanwhile.
constexpr char kRcptDelay[] = "--rcpt-delay=3";
using HeldRcptRestartRoad = RestartRoadWithSink<kRcptDelay>;

// kill -9 of the line daemon while it holds mails not yet taken by the
// sink: the service ends (a line daemon is never restarted while it runs),
// its log names the daemon and its signal, and the wrapper ends non-zero
// so that a supervisor starts it again. The next start mails every request
// once.
TEST_F(HeldRcptRestartRoad, AKilledLineDaemonEndsTheServiceAndTheNextStartMailsEachOnce) {
  constexpr int kRequests = 10;
  const pid_t daemon = StartAndSend(kRequests);
  ASSERT_GT(daemon, 0) << SmainLog();
  // The mails are out, held at their RCPT.
  ASSERT_TRUE(WaitFor([&] { return SinkConnections() > 0; }, 60s)) << DaemonLog();
  WaitFor([&] { return SinkConnections() >= kRequests; }, 2s);
  ASSERT_EQ(::kill(daemon, SIGKILL), 0);
  auto st = svc_->Wait(300000);
  ASSERT_TRUE(st) << "the wrapper did not end after its line daemon was killed\n" << SmainLog();
  EXPECT_NE(st->ShellCode(), 0);
  const std::string log = SmainLog();
  EXPECT_NE(log.find("line daemon No.1 (NO_MODEM) pid=" + std::to_string(daemon) + " ended by signal 9"),
            std::string::npos)
      << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  // The public log names it too, once.
  EXPECT_EQ(Count(MessageLog(), "サービスの実行中にエラーが発生しました。[linedaemon No.1 (NO_MODEM)][シグナル 9 (SIGKILL)]"), 1u)
      << MessageLog();
  EXPECT_NE(ReadFileBytes(inst_->Base() / "svc.out").find("alertcore ended on an error (exit 1)"), std::string::npos);

  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= static_cast<size_t>(kRequests); }, 120s)) << DaemonLog();
  std::this_thread::sleep_for(8s);
  ExpectMailedOnce(0, kRequests - 1);
  ExpectOrderlyStop();
}

// A request sent again while its mail is going out (the sink holds the
// mail at its RCPT, the entry is in the line daemon's hands): the resend
// gets the first send's receipt and makes no entry, another record under
// that number is refused, and the request is mailed once.
TEST_F(HeldRcptRestartRoad, ARequestSentAgainWhileItsMailGoesOutIsMailedOnce) {
  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  const int32_t n = KORAllocNotifyNumber();
  ASSERT_GT(n, 0);
  ASSERT_EQ(Numbered(0, n), 0u);
  ASSERT_TRUE(WaitFor([&] { return SinkConnections() > 0; }, 60s)) << DaemonLog();
  // Still held: nothing stored at the sink yet.
  ASSERT_TRUE(Delivered().empty());
  EXPECT_EQ(Numbered(0, n), 0u);
  EXPECT_EQ(Numbered(100, n), KORV_DIALREQ_E_REFUSED);
  EXPECT_TRUE(Delivered().empty()) << "the resends came after the mail was stored; the test shows nothing";
  ASSERT_TRUE(WaitFor([&] { return Delivered().count(0) == 1; }, 60s)) << DaemonLog();
  // A second entry would have its mail held as long again.
  std::this_thread::sleep_for(8s);
  ExpectMailedOnce(0, 0);
  EXPECT_EQ(Delivered().count(100), 0u);
  const std::string log = SmainLog();
  EXPECT_EQ(Count(log, "alertcore:nrb.entry."), 1u);
  EXPECT_EQ(Count(log, "nrb.receive again."), 1u);
  EXPECT_EQ(Count(log, "nrb.refused."), 1u);
  ExpectOrderlyStop();
}

// kill -9 of the wrapper korvanesvc at random moments, half of them within
// the first second after a start, under sixteen requesters sending again
// while no receipt comes. Each time the service sees its wrapper die and
// stops as asked, within the stop bound (no line daemon holds it up with an
// answer nobody reads); the next start goes on. Every request is mailed once.
TEST_F(RestartRoad, AKilledWrapperStopsItsServiceInTimeAndNoMailGoesTwice) {
  const unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  ResendingWriters w(*this, 600);
  std::vector<double> stops;
  for (int kill = 0; kill < 8; ++kill) {
    const pid_t core = Spawn();
    ASSERT_GT(core, 0) << SmainLog();
    if (kill % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1000));
    } else {
      ASSERT_TRUE(MainLoopRunning()) << SmainLog().substr(0, 4000);
      const size_t before = Delivered().size();
      WaitFor([&] { return Delivered().size() >= before + 10; }, 60s);
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
    }
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(svc_->Pid(), SIGKILL), 0);
    svc_->Wait(5000);
    // The service and every process of it end on their own.
    const bool ended = WaitFor(
        [&] {
          const char state = korv::test::ProcessState(core);
          return (state == '?' || state == 'Z') && GroupMembers(core).empty();
        },
        330s);
    stops.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count());
    ASSERT_TRUE(ended) << "kill " << kill << ": the service still runs 330 s after its wrapper's death\n"
                       << SmainLog().substr(SmainLog().size() > 6000 ? SmainLog().size() - 6000 : 0);
  }
  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  w.ExpectEachMailedOnce("kills 8 of the wrapper");
  std::string times;
  for (double t : stops) times += " " + std::to_string(t).substr(0, 5);
  std::printf("stops after the wrapper's death (s):%s\n", times.c_str());
  for (double t : stops) EXPECT_LT(t, 60.0) << times;
  ExpectOrderlyStop();
}

// The sink answers each DATA command a second late: the mails wait at DATA
// with nothing of them stored (one at a time: the daemon's mail sessions
// take turns).
constexpr char kDataCmdDelay[] = "--datacmd-delay=1";
using DataHeldRestartRoad = RestartRoadWithSink<kDataCmdDelay>;

// kill -9 of the line daemon while mails wait at the sink's DATA, again and
// again under sixteen requesters sending again: the service ends each time
// and the next start mails every request once.
TEST_F(DataHeldRestartRoad, ALineDaemonKilledWhileMailsWaitAtDataMailsEachOnce) {
  const unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  ResendingWriters w(*this, 60);
  for (int kill = 0; kill < 4; ++kill) {
    ASSERT_GT(Spawn(), 0) << SmainLog();
    ASSERT_TRUE(MainLoopRunning()) << SmainLog();
    const pid_t daemon = DaemonPid();
    ASSERT_GT(daemon, 0) << SmainLog();
    ASSERT_TRUE(WaitFor([&] { return SinkConnections() > 0; }, 60s)) << DaemonLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 900));
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    auto st = svc_->Wait(60000);
    ASSERT_TRUE(st) << "the wrapper did not end after its line daemon was killed\n" << SmainLog();
    EXPECT_NE(st->ShellCode(), 0);
  }
  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  w.ExpectEachMailedOnce("kills 4 of the line daemon at DATA");
  ExpectOrderlyStop();
}

// The sink stores each mail at once and writes its 250 a second later.
constexpr char kReplyHeld[] = "--data-delay=1";
using AnswersUnheardRestartRoad = RestartRoadWithSink<kReplyHeld>;

// kill -9 of the line daemon after the sink took the mails (their 250
// said) but before the service heard its workers' answers: the service is
// stopped before the first 250 and killed with the daemon, so the answers
// written to it meanwhile are lost with it (the daemon keeps its
// connections open after a mail: no QUIT holds a worker after the 250).
// The answers were on record from each 250 on, so the next start mails
// none of them again.
TEST_F(AnswersUnheardRestartRoad, ALineDaemonKilledAfterTheServerTookTheMailsSendsNoneAgain) {
  constexpr int kRequests = 10;
  const pid_t daemon = StartAndSend(kRequests);
  ASSERT_GT(daemon, 0) << SmainLog();
  const pid_t core = CorePids().back();
  // Every block in the daemon's hands and the first mail stored, its 250
  // still held: from here the service hears nothing.
  ASSERT_TRUE(WaitFor([&] {
    return Count(DaemonLog(), "mdmn_thd_email: start.") >= static_cast<size_t>(kRequests) && !Delivered().empty();
  }, 60s)) << DaemonLog();
  ASSERT_EQ(::kill(core, SIGSTOP), 0);
  ASSERT_EQ(Count(DaemonLog(), "after the server took the mail"), 0u) << "a 250 came before the stop\n" << DaemonLog();
  // One recipient's mails end their data in turn: a 250 a second.
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), "after the server took the mail") >= static_cast<size_t>(kRequests); }, 60s))
      << DaemonLog();
  EXPECT_EQ(Delivered().size(), static_cast<size_t>(kRequests));
  ASSERT_EQ(::kill(daemon, SIGKILL), 0);
  ASSERT_EQ(::kill(core, SIGKILL), 0);
  auto st = svc_->Wait(60000);
  ASSERT_TRUE(st) << SmainLog();
  EXPECT_NE(st->ShellCode(), 0);

  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), "answered from its record") >= kRequests; }, 60s))
      << DaemonLog();
  std::this_thread::sleep_for(6s);
  ExpectMailedOnce(0, kRequests - 1);
  ExpectOrderlyStop();
}

// A net of two mail users with a wait of its own before the next item. The
// entry is stopped with the first mail sent and the wait begun, by an
// orderly stop and by kill -9: the next start takes it up as an entry not
// yet notified, so the second user is mailed at once, not when the wait
// that began before the stop ends; nobody is mailed twice. Without a
// restart the wait is kept.
TEST_F(RestartRoad, AnEntryStoppedInItsNetsWaitIsMailedAtOnceAfterTheStart) {
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat",
                                       "[hanako]\nMailAddress1=hanako@example.com\n"
                                       "[taro]\nMailAddress1=taro@example.com\n"));
  EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/group.001",
                                       "[Settings]\n[0001]\nReNotify=1\nCount=2\nEntry0=hanako,2\nEntry1=taro,2\n"));
  // The contact interval (the wait before the next item of a net), one
  // minute in place of the installed five, and applied although no line
  // takes calls in (installed off, and then the interval is 0): a mail sent
  // at once after a start stands well clear of it, and the run without a
  // restart that shows it kept takes one minute.
  constexpr auto kWait = 60s;
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "Notify", 1u));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "UseNotify", 1u));

  using Clock = std::chrono::system_clock;
  // The mails of a request to one address, as the sink stored them.
  auto mailsOf = [&](int id, const std::string& to) {
    const std::regex mark("request " + std::to_string(id) + "\\b");
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& f : fs::directory_iterator(sink_->Folder(), ec)) {
      if (f.path().extension() != ".eml") continue;
      fs::path env = f.path();
      env.replace_extension(".env");
      if (std::regex_search(ReadFileBytes(f.path()), mark) &&
          ReadFileBytes(env).find("\n" + to + "\n") != std::string::npos)
        out.push_back(f.path());
    }
    return out;
  };
  auto mailsTo = [&](int id, const std::string& to) { return static_cast<int>(mailsOf(id, to).size()); };
  // When the sink stored the (first) mail of a request to one address.
  auto mailedAt = [&](int id, const std::string& to) -> std::optional<Clock::time_point> {
    for (const fs::path& f : mailsOf(id, to)) {
      struct stat sb {};
      if (::stat(f.c_str(), &sb) != 0) return std::nullopt;
      return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
          std::chrono::seconds(sb.st_mtim.tv_sec) + std::chrono::nanoseconds(sb.st_mtim.tv_nsec)));
    }
    return std::nullopt;
  };
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const std::string first = "hanako@example.com", second = "taro@example.com";
  // The first item's result taken: the entry waits for its next item.
  auto firstAnswered = [&](size_t n) {
    return WaitFor([&] { return Count(MessageLog(), "メール[hanako]への通知が成功しました。") >= n; }, 60s);
  };

  pid_t core = Spawn();
  ASSERT_GT(core, 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();

  // No restart: the second user is mailed when the wait has passed.
  ASSERT_TRUE(Request(1));
  ASSERT_TRUE(WaitFor([&] { return mailedAt(1, second).has_value(); }, kWait + 90s)) << MessageLog();
  ASSERT_TRUE(mailedAt(1, first));
  const auto kept = *mailedAt(1, second) - *mailedAt(1, first);
  std::printf("no restart: second user mailed %.1f s after the first\n", seconds(kept));
  // The wait counts from the first item's result, taken after the sink
  // stored its mail, in whole seconds.
  EXPECT_GE(kept, kWait - 2s);
  EXPECT_LT(kept, kWait + 30s);

  struct Case {
    const char* restart;
    bool orderly;
  };
  const Case cases[] = {{"an orderly stop", true}, {"kill -9 and a supervisor's start", false}};
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restart);
    ++id;
    ASSERT_TRUE(Request(id));
    ASSERT_TRUE(firstAnswered(static_cast<size_t>(id))) << MessageLog();
    std::this_thread::sleep_for(2s);
    ASSERT_FALSE(mailedAt(id, second)) << "the second user was mailed before the restart";
    if (c.orderly) {
      svc_->Kill(SIGTERM);
      auto st = svc_->Wait(120000);
      const std::string log = SmainLog();
      ASSERT_TRUE(st && st->ShellCode() == 0) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    } else {
      ASSERT_EQ(::kill(core, SIGKILL), 0);
      ASSERT_TRUE(svc_->Wait(60000)) << "the wrapper did not end with its service";
    }
    core = Spawn();
    ASSERT_GT(core, 0) << SmainLog();
    ASSERT_TRUE(MainLoopRunning()) << SmainLog();
    const auto looping = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return mailedAt(id, second).has_value(); }, kWait + 90s)) << MessageLog();
    const auto before = *mailedAt(id, first), after = *mailedAt(id, second);
    std::printf("%s: first user mailed, main loop again %.1f s later, second user %.1f s after the first\n",
                c.restart, seconds(looping - before), seconds(after - before));
    // Taken up in the first passes of the new start, not at the end of the
    // wait that began before the stop.
    EXPECT_LT(after - looping, 15s);
    EXPECT_LT(after - before, kWait - 10s) << "the restart took too long for the case to show anything";
    // Where the walk stood is kept: the first user is not mailed again.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(mailsTo(id, first), 1);
    EXPECT_EQ(mailsTo(id, second), 1);
  }
  EXPECT_EQ(mailsTo(1, first), 1);
  EXPECT_EQ(mailsTo(1, second), 1);
  ExpectOrderlyStop();
}

// The sink kills the line daemon 0-10 ms after its 250 to a mail's end
// (armed by the test for the next mail with the daemon's PID).
class KilledAfter250RestartRoad : public RestartRoad {
 public:
  std::vector<std::string> SinkOptions() const override { return {"--kill-after-data=" + KillFile().string()}; }
  fs::path KillFile() const { return inst_->Base() / "kill.pid"; }
  // Arms the sink: the file appears whole, as the sink may look for it while
  // it takes a mail sent again.
  void ArmKill(const std::string& text) const {
    const fs::path part = KillFile().string() + ".part";
    korv::test::WriteFileBytes(part, text);
    fs::rename(part, KillFile());
  }
};

// The line daemon killed by the sink 0-10 ms after the server's 250, 50
// times, each kill ending the service and the next start going on (as a
// supervisor starts it), a request of its own number handed in each time:
// every request is at the sink once, or twice under one Message-ID with
// the Message.log line that names the request and says the server may
// hold it already; never twice under two Message-IDs, never missing.
// KORV_TEST_BESIDE_LOAD=1 runs it beside stress-ng --cpu 16.
TEST_F(KilledAfter250RestartRoad, ALineDaemonKilledJustAfterThe250MailsEachOnceOrAgainUnderItsMessageId) {
  std::unique_ptr<korv::Process> load;
  if (const char* v = std::getenv("KORV_TEST_BESIDE_LOAD"); v && std::string(v) == "1") {
    load = korv::Process::Spawn({"stress-ng", "--cpu", "16", "--timeout", "1800"}, {});
    ASSERT_TRUE(load);
  }
  struct EndLoad {
    std::unique_ptr<korv::Process>& p;
    ~EndLoad() {
      if (p && p->IsRunning()) p->Terminate(10000, SIGTERM);
    }
  } endLoad{load};
  constexpr int kKills = 50;
  std::map<int, int32_t> numbers;  // request -> its notification number
  std::vector<double> waits;
  for (int kill = 0; kill < kKills; ++kill) {
    ASSERT_GT(Spawn(), 0) << SmainLog();
    ASSERT_TRUE(MainLoopRunning()) << SmainLog();
    const pid_t daemon = DaemonPid();
    ASSERT_GT(daemon, 0) << SmainLog();
    // Armed for this request's mail alone: a mail sent again is never killed.
    ArmKill(std::to_string(daemon) + " request " + std::to_string(kill) + "\r\n");
    const int32_t n = KORAllocNotifyNumber();
    ASSERT_GT(n, 0);
    numbers[kill] = n;
    ASSERT_EQ(Numbered(kill, n), 0u);
    const fs::path done = KillFile().string() + ".done";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(done); }, 120s)) << "kill " << kill << "\n" << DaemonLog();
    std::istringstream said(ReadFileBytes(done));
    pid_t killed = 0;
    double drawn = -1, ms = -1;
    said >> killed >> drawn >> ms;
    EXPECT_EQ(killed, daemon);
    waits.push_back(ms);
    fs::remove(done);
    auto st = svc_->Wait(120000);
    ASSERT_TRUE(st) << "kill " << kill << ": the wrapper did not end after its line daemon was killed\n" << SmainLog();
  }
  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= static_cast<size_t>(kKills); }, 180s))
      << Delivered().size() << " of " << kKills << " requests mailed\n" << DaemonLog();
  std::this_thread::sleep_for(5s);

  // The Message-IDs each request arrived under.
  std::map<int, std::vector<std::string>> ids = MessageIds();
  const std::string messages = MessageLog();
  int once = 0, againLogged = 0;
  std::string wrong;
  for (int id = 0; id < kKills; ++id) {
    const std::vector<std::string>& got = ids[id];
    if (got.size() == 1) {
      ++once;
      continue;
    }
    const std::string number = "通知番号[" + std::to_string(numbers[id]) + "]";
    bool logged = false;
    for (size_t at = messages.find(number); at != std::string::npos; at = messages.find(number, at + 1)) {
      const std::string line = messages.substr(at, messages.find('\n', at) - at);
      logged = logged || (line.find("再送しました") != std::string::npos && !got.empty() &&
                          line.find(got.front()) != std::string::npos);
    }
    if (got.size() == 2 && got[0] == got[1] && logged) {
      ++againLogged;
      continue;
    }
    wrong += " " + std::to_string(id) + ":" + testing::PrintToString(got) + (logged ? "" : " (no Message.log line)");
  }
  std::sort(waits.begin(), waits.end());
  std::printf("kills %d%s: killed 0-10 ms after the 250 (taken: median %.2f ms, longest %.2f ms): once %d, twice "
              "under one Message-ID %d, otherwise %d\n",
              kKills, load ? " beside stress-ng --cpu 16" : "", waits[waits.size() / 2], waits.back(), once, againLogged,
              kKills - once - againLogged);
  PrintRecordWindow("kills after the 250");
  EXPECT_EQ(once + againLogged, kKills) << wrong;
  ExpectOrderlyStop();
}

// The sink kills the line daemon once it has stored the mail, before its
// 250 is written: the mail's end went out, and its transaction is on
// record with no 250.
class KilledBefore250RestartRoad : public KilledAfter250RestartRoad {
 public:
  std::vector<std::string> SinkOptions() const override { return {"--kill-before-reply=" + KillFile().string()}; }
};

// The server has the mail but the daemon never heard its 250: the next
// start mails it again under the same Message-ID, and Message.log's line of
// the result names the request and says the server may hold it already.
TEST_F(KilledBefore250RestartRoad, AMailWhoseServerNeverSaid250IsMailedAgainUnderItsMessageIdAndSaysSo) {
  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  ArmKill(std::to_string(DaemonPid()));
  const int32_t n = KORAllocNotifyNumber();
  ASSERT_GT(n, 0);
  ASSERT_EQ(Numbered(0, n), 0u);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(KillFile().string() + ".done"); }, 60s)) << DaemonLog();
  ASSERT_TRUE(svc_->Wait(120000)) << SmainLog();
  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return Delivered()[0] == 2; }, 90s)) << DaemonLog();
  std::set<std::string> ids;
  static const std::regex msgId("\r\nMessage-ID: (<[^>\r\n]+>)\r\n");
  for (const auto& f : sink_->Messages(2)) {
    const std::string mail = ReadFileBytes(f);
    std::smatch m;
    if (std::regex_search(mail, m, msgId)) ids.insert(m[1]);
  }
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(WaitFor(
      [&] {
        return MessageLog().find("通知番号[" + std::to_string(n) + "]") != std::string::npos &&
               MessageLog().find("メール[hanako]への通知が成功しました。 宛先[hanako@example.com]には送信中に止まったメールを同じMessage-ID " +
                                 *ids.begin() + " で再送しました。サーバーが既に受け取っている可能性があります。") != std::string::npos;
      },
      60s))
      << MessageLog();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(Delivered()[0], 2);
  ExpectOrderlyStop();
}

// Starts that each end before their stack recovery, five in a row, under
// sixteen requesters that send again whatever has no receipt; then the
// service is left to run. Each start takes requests from its first
// moments and saves what it holds when it stops: no start may replace the
// requests an earlier one saved, and every receipted request is mailed
// once. `end` ends the latest start: false when it could not.
class EarlyEndRoad : public RestartRoad {
 public:
  void FiveEarlyEndsThenRun(const std::string& what, const std::function<bool(pid_t core)>& end,
                            bool daemonKilled = false) {
    ResendingWriters w(*this, 600);
    int early = 0;
    int starts = 0;
    // Whether the end comes before the recovery is the machine's timing: a
    // start with little to recover may reach its main loop first. Five
    // starts, then more (to fifteen, while requests are left) until two ended
    // early.
    for (int start = 0; start < 5 || (early < 2 && start < 15 && w.SomeLeft()); ++start) {
      ++starts;
      const pid_t core = Spawn();
      ASSERT_GT(core, 0) << SmainLog();
      // This start's intake has answered someone.
      ASSERT_TRUE(WaitFor([&] { return ThisStart().find("nrb.receive.") != std::string::npos; }, 60s))
          << "start " << start << "\n" << ThisStart();
      ASSERT_TRUE(end(core)) << "start " << start << "\n" << ThisStart();
      const bool gone = WaitFor(
          [&] {
            const char state = korv::test::ProcessState(core);
            return (state == '?' || state == 'Z') && GroupMembers(core).empty();
          },
          60s);
      ASSERT_TRUE(gone) << "start " << start << " still runs\n" << ThisStart();
      svc_->Wait(10000);
      const std::string log = ThisStart();
      if (log.find("save nrb ") != std::string::npos && log.find("main loop start.") == std::string::npos) ++early;
    }
    const std::string log = SmainLog();
    std::printf("%s: %d of %d starts saved requests before their recovery; saves %zu, files read %zu\n", what.c_str(),
                early, starts, Count(log, "alertcore.exe:save nrb "), Count(log, "alertcore.exe:recv nrb "));
    // Otherwise the road shows nothing.
    EXPECT_GE(early, 2);
    ASSERT_GT(Spawn(), 0) << SmainLog();
    ASSERT_TRUE(MainLoopRunning()) << SmainLog();
    w.ExpectEachMailedOnce(what, daemonKilled);
    ExpectOrderlyStop();
  }
  // The log of the latest start.
  std::string ThisStart() const {
    const std::string log = SmainLog();
    const size_t at = log.rfind("process started.PID=");
    return at == std::string::npos ? std::string() : log.substr(at);
  }
};

// The wrapper killed right after each start's intake answers its first
// requester: the service sees its wrapper die and stops as asked.
TEST_F(EarlyEndRoad, AWrapperKilledAtEachStartsIntakeLosesNoReceipt) {
  FiveEarlyEndsThenRun("the wrapper killed at 5 starts' intake", [&](pid_t) { return ::kill(svc_->Pid(), SIGKILL) == 0; });
}

// The line daemon ends at each start (as one dying in its modem set-up):
// the service ends on that error and is started again, as the unit's
// Restart=on-failure does. A mail the killed daemon had in doubt (on record
// before its final dot, not after a 250) may come again, under its own
// Message-ID and named in Message.log.
TEST_F(EarlyEndRoad, ALineDaemonEndingAtEachStartLosesNoReceipt) {
  FiveEarlyEndsThenRun("the line daemon ended at 5 starts", [&](pid_t) {
    pid_t daemon = -1;
    if (!WaitFor([&] { return (daemon = DaemonPid()) > 0; }, 60s)) return false;
    if (::kill(daemon, SIGKILL) != 0) return false;
    auto st = svc_->Wait(120000);
    // A failure: the unit starts it again.
    return st && st->ShellCode() != 0;
  }, /*daemonKilled*/ true);
}

}  // namespace


namespace {

// A relay that stores every mail and cuts the final dots of some: it
// resets the connection with no reply after 30 % of them and never answers
// 10 %; a mail it cut once is answered when it comes again (under the same
// Message-ID). Eight nets, each mailing a user of its own, take the
// requests; each user's mails go over several connections at once.
class CutDotsRestartRoad : public RestartRoad {
 public:
  static constexpr int kNets = 8;
  std::vector<std::string> SinkOptions() const override {
    return {"--reset-dots=30", "--hang-dots=10", "--cut-once", "--stats"};
  }
  void SetUp() override {
    RestartRoad::SetUp();
    if (HasFatalFailure()) return;
    nets_ = kNets;
    std::string users, nets = "[Settings]\n";
    for (int n = 0; n < kNets; ++n) {
      const std::string user = "user" + std::to_string(n);
      users += "[" + user + "]\nMailAddress1=" + user + "@example.com\n";
      char id[8];
      std::snprintf(id, sizeof id, "%04d", n + 1);
      nets += std::string("[") + id + "]\nReNotify=1\nCount=1\nEntry0=" + user + ",2\n";
    }
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/userlib.dat", users));
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/group.001", nets));
    // Deliberately not the installed values, for the test's time: a failed
    // mail's next attempt after one minute, not five (the installation's
    // RepeatTime); a final dot the relay never answers given up after 15 s,
    // not the installed I/O time of 60 s.
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "RepeatTime", 1u));
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Mail\\Config", "IO_TimeOut", 15000u));
  }
  // The mails the sink stored, in order, with what it saw of them.
  std::vector<korv::test::SmtpSink::Stat> Stats() const { return sink_->Stats(0, 0); }
  // Whether the sink cut the mail of stat s, and how.
  static std::string CutOf(const korv::test::SmtpSink::Stat& s) {
    fs::path cut = s.eml;
    cut.replace_extension(".cut");
    std::string how = ReadFileBytes(cut);
    while (!how.empty() && how.back() == '\n') how.pop_back();
    return how;
  }
  // The user a stored mail went to.
  static std::string RecipientOf(const korv::test::SmtpSink::Stat& s) {
    fs::path env = s.eml;
    env.replace_extension(".env");
    const std::string text = ReadFileBytes(env);
    const size_t nl = text.find('\n');
    return nl == std::string::npos ? std::string() : text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1);
  }
};

// Sixteen requesters hand in 400 requests with their own numbers while
// the service is killed (kill -9 of alertcore) five times and stopped in
// order five times, each followed by a start. Every request the relay cut
// is in doubt: it goes again, by its net's next attempt or at a start,
// under its one Message-ID with the Message.log line saying the relay may
// hold it; the failure lines say so too. Every receipted request is at the
// relay once, or twice under one Message-ID with that line; every request
// ends (its entry leaves the stack with its net's end line); and a dot
// never answered holds no other mail to its recipient.
TEST_F(CutDotsRestartRoad, KillsAndRestartsAtACuttingRelayMailEachOnceOrAgainUnderItsIdAndEndEveryRequest) {
  constexpr int kRequests = 400, kStops = 10;
  using Clock = std::chrono::steady_clock;
  pid_t core = Spawn();
  ASSERT_GT(core, 0) << SmainLog();
  ResendingWriters w(*this, kRequests);
  std::vector<double> stops;  // when each stop began (steady clock seconds)
  for (int stop = 0; stop < kStops; ++stop) {
    ASSERT_TRUE(MainLoopRunning()) << SmainLog().substr(0, 4000);
    const size_t before = Delivered().size();
    ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= before + 20 || Delivered().size() >= kRequests; }, 180s))
        << "stop " << stop << ": " << Delivered().size() << " requests mailed";
    stops.push_back(std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
    if (stop % 2 == 0) {
      ASSERT_EQ(::kill(core, SIGKILL), 0);
      ASSERT_TRUE(svc_->Wait(60000)) << "the wrapper did not end with its service";
    } else {
      svc_->Kill(SIGTERM);
      auto st = svc_->Wait(180000);
      ASSERT_TRUE(st && st->ShellCode() == 0) << "stop " << stop << "\n" << SmainLog().substr(0, 4000);
    }
    const auto down = Clock::now();
    core = Spawn();
    ASSERT_GT(core, 0) << SmainLog();
    std::printf("stop %d (%s) at %.1f s: %zu mailed; started again in %.1f s\n", stop, stop % 2 ? "orderly" : "kill -9",
                stops.back() - stops.front(), before,
                std::chrono::duration<double>(Clock::now() - down).count());
  }
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  const auto sent = Clock::now();
  w.ExpectEachMailedOnce("a cutting relay, 5 kills and 5 restarts", /*againUnderItsId*/ true);
  std::printf("all mailed %.1f s after the last start\n", std::chrono::duration<double>(Clock::now() - sent).count());
  if (HasFailure()) return;

  // None left open: every entry leaves the stack, with its net's end line.
  const std::vector<int32_t> numbers = w.Numbers();
  std::vector<int32_t> open;
  const bool ended = WaitFor(
      [&] {
        open.clear();
        for (int32_t n : numbers)
          if (EntryStored(n)) open.push_back(n);
        return open.empty();
      },
      240s);
  EXPECT_TRUE(ended) << open.size() << " requests still open, the first " << (open.empty() ? 0 : open.front());
  std::printf("all ended %.1f s after the last start\n", std::chrono::duration<double>(Clock::now() - sent).count());
  const std::string messages = MessageLog();
  // Each request's net ended in words: its end line (or the line that stops it).
  {
    std::set<int32_t> endedInWords;
    std::istringstream lines(messages);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("通知番号[");
      if (at == std::string::npos) continue;
      if (line.find("ネットの通知を終了しました。") == std::string::npos && line.find("以降の通知を中止します") == std::string::npos)
        continue;
      endedInWords.insert(std::atoi(line.c_str() + at + std::strlen("通知番号[")));
    }
    std::vector<int32_t> silent;
    for (int32_t n : numbers)
      if (!endedInWords.count(n)) silent.push_back(n);
    EXPECT_TRUE(silent.empty()) << silent.size() << " requests with no end line, the first " << silent.front();
  }
  // A failure names its cause: never a failure line with nothing after it.
  {
    static const std::regex bare("への通知が失敗しました。\r?\n");
    std::smatch m;
    EXPECT_FALSE(std::regex_search(messages, m, bare)) << messages.substr(
        static_cast<size_t>(std::max<std::ptrdiff_t>(0, m.empty() ? 0 : m.position(0) - 300)), 600);
  }
  // What the relay cut, and what became of it.
  const auto stats = Stats();
  int resets = 0, hangs = 0, held = 0;
  double longest = 0;
  for (size_t i = 0; i < stats.size(); ++i) {
    const std::string cut = CutOf(stats[i]);
    resets += cut == "reset" ? 1 : 0;
    if (cut != "hang") continue;
    ++hangs;
    // The next mail to that recipient begun while the dot waited: it ends
    // its data at once, not behind the unanswered one.
    const std::string who = RecipientOf(stats[i]);
    for (size_t k = i + 1; k < stats.size(); ++k) {
      if (RecipientOf(stats[k]) != who) continue;
      const double waited = stats[k].end - stats[k].data;
      bool stopped = false;
      for (double t : stops) stopped = stopped || (t > stats[i].end - 1 && t < stats[k].end + 1);
      if (stats[k].data < stats[i].end + 9 && !stopped) {
        ++held;
        longest = std::max(longest, waited);
        EXPECT_LT(waited, 3.0) << "the mail after an unanswered dot to " << who << " waited " << waited
                               << " s at its end";
      }
      break;
    }
  }
  std::printf("the relay reset %d dots and left %d unanswered; %d next mails went meanwhile, the longest from DATA "
              "to its dot %.2f s\n",
              resets, hangs, held, longest);
  EXPECT_GT(resets, 20);
  EXPECT_GT(hangs, 5);
  std::printf("failure lines naming a mail the relay may hold: %zu; sent again under their Message-ID: %zu\n",
              Count(messages, "サーバーが受け取っている可能性があるため"), Count(messages, "で再送しました。"));
  ExpectOrderlyStop();
}

}  // namespace

namespace {

// The relay stores each mail at once and answers its final dot 0.5 s later.
constexpr char kHalfSecondDots[] = "--data-delay=0.5";
using SlowDotsRestartRoad = RestartRoadWithSink<kHalfSecondDots>;

// Twenty mails in flight to one recipient, each 250 0.5 s after its dot, when the
// service is killed: alertcore with kill -9, and its wrapper with kill -9
// (alertcore then stops as asked), a supervisor starting the wrapper again
// at once. A request handed in from the moment of the kill on is taken
// within 2 s: the old line daemon does not hold the new start up with the
// mails it still had. Every request is at the relay once, or twice under
// its one Message-ID with the Message.log line saying so; none is missing.
TEST_F(SlowDotsRestartRoad, AKillWithTwentyMailsInFlightTakesRequestsAgainWithinTwoSeconds) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* what;
    bool wrapper;
  };
  const Case cases[] = {{"kill -9 of alertcore", false}, {"kill -9 of the wrapper", true}};
  int id = 0;
  std::vector<int> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t core = Spawn();
    ASSERT_GT(core, 0) << SmainLog();
    ASSERT_TRUE(MainLoopRunning()) << SmainLog();
    const size_t before = Delivered().size();
    for (int k = 0; k < 20; ++k, ++id) {
      const int32_t n = KORAllocNotifyNumber();
      ASSERT_GT(n, 0);
      ASSERT_EQ(Numbered(id, n), 0u);
      ids.push_back(id);
    }
    // The first mails are stored; the rest are in flight or wait for places.
    ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= before + 2; }, 60s)) << DaemonLog();
    const auto killed = Clock::now();
    ASSERT_EQ(::kill(c.wrapper ? svc_->Pid() : core, SIGKILL), 0);
    // A requester from the kill on, a new request every 20 ms: the time
    // until one is taken once the intake was closed (or by the new start).
    std::atomic<double> taken{-1};
    std::atomic<bool> spawned{false};
    std::mutex idsMu;
    std::thread requester([&] {
      bool closed = false;
      while (std::chrono::duration<double>(Clock::now() - killed).count() < 60) {
        const int32_t n = KORAllocNotifyNumber();
        int mine;
        {
          std::lock_guard<std::mutex> g(idsMu);
          mine = id++;
        }
        const bool ok = n > 0 && Numbered(mine, n) == 0u;
        if (ok) {
          std::lock_guard<std::mutex> g(idsMu);
          ids.push_back(mine);
        }
        if (!ok) closed = true;
        if (ok && (closed || spawned)) {
          taken = std::chrono::duration<double>(Clock::now() - killed).count();
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
    // The supervisor: the wrapper again once the old one ended (at once
    // for a killed wrapper).
    svc_->Wait(c.wrapper ? 5000 : 60000);
    ASSERT_GT(Spawn(), 0) << SmainLog();
    spawned = true;
    requester.join();
    std::printf("%s with 20 mails in flight: a request taken %.2f s after the kill\n", c.what, taken.load());
    EXPECT_GE(taken.load(), 0.0) << "no receipt within 60 s\n" << SmainLog().substr(0, 4000);
    EXPECT_LT(taken.load(), 2.0) << DaemonLog().substr(DaemonLog().size() > 6000 ? DaemonLog().size() - 6000 : 0);
    ASSERT_TRUE(MainLoopRunning()) << SmainLog();
    ExpectOrderlyStop();
  }
  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return Delivered().size() >= ids.size(); }, 120s))
      << Delivered().size() << " of " << ids.size() << " requests mailed\n" << DaemonLog();
  std::this_thread::sleep_for(3s);
  const auto byRequest = MessageIds();
  const std::string messages = MessageLog();
  int again = 0;
  for (int r : ids) {
    const auto it = byRequest.find(r);
    ASSERT_NE(it, byRequest.end()) << "request " << r << " missing";
    const std::vector<std::string>& got = it->second;
    if (got.size() == 1) continue;
    ++again;
    EXPECT_EQ(got.size(), 2u) << "request " << r;
    EXPECT_EQ(got.front(), got.back()) << "request " << r << " came again under another Message-ID";
    EXPECT_NE(messages.find(" " + got.front() + " で再送しました。"), std::string::npos) << "request " << r;
  }
  std::printf("%d of %zu requests came again under their Message-ID\n", again, ids.size());
  ExpectOrderlyStop();
}

}  // namespace

namespace {

// Each mail at the sink as Python's email package reads it (policy=default):
// its file, its decoded subject and its decoded body.
struct SinkMail {
  std::string file, subject, body;
};
std::vector<SinkMail> ReadSinkMails(const fs::path& folder, const fs::path& out) {
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out, false);
  auto py = korv::Process::Spawn(
      {"/usr/bin/python3", "-c",
       "import email, email.policy, pathlib, sys\n"
       "for p in sorted(pathlib.Path(sys.argv[1]).glob('*.eml')):\n"
       "    m = email.message_from_bytes(p.read_bytes(), policy=email.policy.default)\n"
       "    b = m.get_body(('plain',))\n"
       "    body = b.get_content() if b is not None else ''\n"
       "    print(p.name + '\\x1f' + str(m['subject']) + '\\x1f' + body.replace('\\r', '').replace('\\n', '\\x1e') + '\\x1d')\n",
       folder.string()},
      o);
  std::vector<SinkMail> mails;
  if (!py) return mails;
  (void)py->Wait(120000);
  const std::string text = ReadFileBytes(out);
  size_t at = 0;
  for (size_t end; (end = text.find("\x1d\n", at)) != std::string::npos; at = end + 2) {
    const std::string rec = text.substr(at, end - at);
    const size_t a = rec.find('\x1f'), b = rec.find('\x1f', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    SinkMail m{rec.substr(0, a), rec.substr(a + 1, b - a - 1), rec.substr(b + 1)};
    for (char& c : m.body)
      if (c == '\x1e') c = '\n';
    mails.push_back(std::move(m));
  }
  return mails;
}

// Kill plans of the restart road: when alertcore is killed, in seconds
// after the run's first start (each kill followed at once by a start, as a
// supervisor's); drawn: three times drawn in [0, span).
struct KillPlan {
  const char* what;
  std::vector<double> at;
  double span = 0;
};

// Runs of each plan: KORV_RESTART_RUNS (the full figure is 20, some 3 to
// 45 minutes a road; one by default keeps the suite's time).
int RestartRuns() {
  const char* v = std::getenv("KORV_RESTART_RUNS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 1;
}

// Sixteen requesters, each request with its own message file (subject and
// body naming it), sent again with its number until its receipt comes,
// while alertcore is killed three times early in the run: within the first
// 1.2 s (the journal replayed while the requests still come in), and at
// 0.37, 0.45 and 3.57 s. Every receipted request is mailed once (or, where
// the relay cut its dot, twice under its one Message-ID with its line) with
// its own subject and body, as its file holds them (read back by Python's
// email package); no mail carries the installation's letter instead.
void QuickKillRoad(RestartRoad& road, bool againUnderItsId) {
  const int runs = RestartRuns();
  const unsigned seed = std::random_device{}();
  std::printf("seed %u, %d runs of each plan\n", seed, runs);
  std::mt19937 rng(seed);
  const KillPlan plans[] = {{"three kills within the first 1.2 s", {}, 1.2}, {"kills at 0.37, 0.45 and 3.57 s", {0.37, 0.45, 3.57}}};
  constexpr int kRequests = 120;
  int first = 0;
  using Clock = std::chrono::steady_clock;
  for (const KillPlan& plan : plans) {
    for (int run = 0; run < runs && !::testing::Test::HasFailure(); ++run, first += kRequests) {
      std::vector<double> at = plan.at;
      if (plan.span > 0) {
        at.clear();
        for (int k = 0; k < 3; ++k) at.push_back(std::uniform_real_distribution<double>(0, plan.span)(rng));
        std::sort(at.begin(), at.end());
      }
      std::string when;
      for (double t : at) when += " " + std::to_string(t).substr(0, 5);
      SCOPED_TRACE(std::string(plan.what) + ", run " + std::to_string(run) + ", kills at" + when);
      pid_t core = road.Spawn();
      ASSERT_GT(core, 0) << road.SmainLog();
      const auto began = Clock::now();
      ResendingWriters w(road, kRequests, false, first);
      for (double t : at) {
        std::this_thread::sleep_until(began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
        ASSERT_EQ(::kill(core, SIGKILL), 0);
        ASSERT_TRUE(road.svc_->Wait(60000)) << "the wrapper did not end with its service";
        core = road.Spawn();
        ASSERT_GT(core, 0) << road.SmainLog();
      }
      ASSERT_TRUE(road.MainLoopRunning()) << road.SmainLog().substr(0, 4000);
      w.ExpectEachMailedOnce(std::string(plan.what) + ", run " + std::to_string(run), againUnderItsId);
      road.ExpectOrderlyStop();
    }
  }
  // Every mail at the sink is a request's, with its file's subject and body.
  const std::vector<SinkMail> mails = ReadSinkMails(road.sink_->Folder(), road.Install().parent_path() / "mails.txt");
  EXPECT_EQ(mails.size(), road.sink_->Messages().size());
  static const std::regex named("^request (\\d+)\n$");
  int own = 0;
  for (const SinkMail& m : mails) {
    std::smatch r;
    if (!std::regex_match(m.body, r, named)) {
      ADD_FAILURE() << m.file << " is no request's text: subject [" << m.subject << "] body [" << m.body.substr(0, 300)
                    << "]";
      continue;
    }
    const std::string id = r[1];
    const std::string file = ReadFileBytes(road.Install() / "temp" / ("numbered" + id + ".txt"));
    EXPECT_EQ("Subject: " + m.subject + "\n\n" + m.body, file) << m.file;
    ++own;
  }
  std::printf("%d mails, each with its request's own subject and body\n", own);
}

TEST_F(RestartRoad, QuickKillsUnderResendingRequestersMailEachRequestWithItsOwnFile) { QuickKillRoad(*this, false); }

// The same with the relay answering each final dot 0.5 s late: mails are in
// flight at every kill.
TEST_F(SlowDotsRestartRoad, QuickKillsWithMailsInFlightMailEachRequestWithItsOwnFile) { QuickKillRoad(*this, false); }

// The same with a relay that resets 30 % of the connections at the final
// dot, unanswered (the mail stored): those go again under their Message-ID.
class ResetDotsRestartRoad : public RestartRoad {
 public:
  std::vector<std::string> SinkOptions() const override { return {"--reset-dots=30"}; }
  void SetUp() override {
    RestartRoad::SetUp();
    if (HasFatalFailure()) return;
    // Deliberately not the installed value, for the test's time: a failed
    // mail's next attempt after one minute, not five (RepeatTime).
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "RepeatTime", 1u));
  }
};
TEST_F(ResetDotsRestartRoad, QuickKillsAtACuttingRelayMailEachRequestWithItsOwnFile) { QuickKillRoad(*this, true); }

}  // namespace

namespace {

// A second linedaemon started by hand with the command line of the one the
// service runs (the daemon without a line, NO_MODEM 1): it ends at once
// with 3 and names the first on its terminal; the first runs on and still
// mails a request.
TEST_F(RestartRoad, ASecondLineDaemonOfTheSameLineEndsAtOnceNamingTheFirst) {
  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  const pid_t first = DaemonPid();
  ASSERT_GT(first, 0) << SmainLog();
  std::string cmdline = ReadFileBytes("/proc/" + std::to_string(first) + "/cmdline");
  std::vector<std::string> args;
  for (size_t at = 0; at < cmdline.size();) {
    const size_t end = cmdline.find('\0', at);
    args.push_back(cmdline.substr(at, end - at));
    at = end == std::string::npos ? cmdline.size() : end + 1;
  }
  ASSERT_GE(args.size(), 5u) << cmdline;
  EXPECT_EQ(args[2], "NO_MODEM");
  const std::string started = ReadFileBytes("/proc/" + std::to_string(first) + "/stat");
  const pid_t parent = std::atoi(started.substr(started.rfind(')') + 4).c_str());
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "second.out", false);
  o.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "second.out", true);
  const auto at = std::chrono::steady_clock::now();
  auto second = korv::Process::Spawn(args, o);
  ASSERT_TRUE(second);
  const auto st = second->Wait(20000);
  ASSERT_TRUE(st) << "the second linedaemon runs on";
  EXPECT_LT(std::chrono::steady_clock::now() - at, 2s);
  EXPECT_EQ(st->ShellCode(), 3);
  const std::string said = ReadFileBytes(inst_->Base() / "second.out");
  EXPECT_NE(said.find("linedaemon: another linedaemon of line " + args[3] + " (NO_MODEM) runs on this system root (pid " +
                      std::to_string(first) + ", started by pid " + std::to_string(parent) + "); not started"),
            std::string::npos)
      << said;
  EXPECT_NE(korv::test::ProcessState(first), '?') << "the first line daemon ended";
  const int32_t n = KORAllocNotifyNumber();
  ASSERT_GT(n, 0);
  ASSERT_EQ(Numbered(0, n), 0u);
  EXPECT_TRUE(WaitFor([&] { return Delivered().count(0) == 1; }, 60s)) << DaemonLog();
  ExpectOrderlyStop();
}

}  // namespace

namespace {

// A relay that resets the connection at every final dot, the mail stored
// unanswered; with cutOnce it takes a Message-ID's next attempt.
template <bool kCutOnce>
class CutRelayRoad : public RestartRoad {
 public:
  std::vector<std::string> SinkOptions() const override {
    if (kCutOnce) return {"--reset-dots=100", "--cut-once"};
    return {"--reset-dots=100"};
  }
  void SetUp() override {
    RestartRoad::SetUp();
    if (HasFatalFailure()) return;
    // Deliberately not the installed value, for the test's time: a failed
    // mail's next attempt after one minute, not five (RepeatTime).
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "RepeatTime", 1u));
  }
  // The Message.log lines of notification number n holding what.
  size_t LinesOf(int32_t n, const std::string& what) const {
    std::istringstream lines(MessageLog());
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find("通知番号[" + std::to_string(n) + "]") != std::string::npos && line.find(what) != std::string::npos)
        ++count;
    return count;
  }
};
using CutOnceRoad = CutRelayRoad<true>;
using AlwaysCutRoad = CutRelayRoad<false>;

// A request whose dot the relay cut, across three kills of alertcore before
// its retry: its failure line once; each start that finds the attempt
// answered already says, in one line, when the net tries again; then the
// retry goes under its Message-ID (the relay holds two copies) and says so.
TEST_F(CutOnceRoad, ACutRequestAcrossThreeRestartsHasOneFailureLineThenItsRetry) {
  pid_t core = Spawn();
  ASSERT_GT(core, 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  const int32_t n = KORAllocNotifyNumber();
  ASSERT_GT(n, 0);
  ASSERT_EQ(Numbered(0, n), 0u);
  ASSERT_TRUE(WaitFor([&] { return LinesOf(n, "への通知が失敗しました。") == 1; }, 60s)) << MessageLog();
  for (int restart = 1; restart <= 3; ++restart) {
    ASSERT_EQ(::kill(core, SIGKILL), 0);
    ASSERT_TRUE(svc_->Wait(60000));
    core = Spawn();
    ASSERT_GT(core, 0) << SmainLog();
    ASSERT_TRUE(MainLoopRunning()) << SmainLog();
    ASSERT_TRUE(WaitFor([&] { return LinesOf(n, "への前回の通知は失敗として記録済みです。") == static_cast<size_t>(restart); },
                        60s))
        << "restart " << restart << "\n" << MessageLog();
  }
  // The retry, a minute after the last start.
  ASSERT_TRUE(WaitFor([&] { return LinesOf(n, "への通知が成功しました。") == 1; }, 150s)) << MessageLog();
  const auto ids = MessageIds();
  ASSERT_EQ(ids.count(0), 1u);
  EXPECT_EQ(ids.at(0).size(), 2u);
  EXPECT_EQ(ids.at(0).front(), ids.at(0).back());
  EXPECT_EQ(LinesOf(n, "への通知が失敗しました。"), 1u) << MessageLog();
  EXPECT_EQ(LinesOf(n, "への前回の通知は失敗として記録済みです。ネットの次の通知("), 3u) << MessageLog();
  EXPECT_EQ(LinesOf(n, " " + ids.at(0).front() + " で再送しました。"), 1u) << MessageLog();
  ExpectOrderlyStop();
}

// A resend whose own dot the relay cut again: each copy past the first at
// the relay has its line naming the Message-ID it went under.
TEST_F(AlwaysCutRoad, AResendCutAgainSaysItWentAgainUnderItsMessageId) {
  ASSERT_GT(Spawn(), 0) << SmainLog();
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  const int32_t n = KORAllocNotifyNumber();
  ASSERT_GT(n, 0);
  ASSERT_EQ(Numbered(0, n), 0u);
  ASSERT_TRUE(WaitFor([&] { return MessageIds()[0].size() >= 2 && LinesOf(n, "への通知が失敗しました。") >= 2; }, 150s))
      << MessageLog();
  ExpectOrderlyStop();
  const std::vector<std::string> ids = MessageIds()[0];
  for (const std::string& id : ids) EXPECT_EQ(id, ids.front());
  EXPECT_EQ(LinesOf(n, " " + ids.front() + " で再送しました。"), ids.size() - 1) << MessageLog();
  EXPECT_EQ(LinesOf(n, "への通知が失敗しました。"), ids.size()) << MessageLog();
}

}  // namespace
