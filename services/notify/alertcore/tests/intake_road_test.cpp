// Intake of requests across real processes: korvanesvc and alertcore with a
// line daemon double that leaves every request block unanswered (the
// entries stay in the stack store, where they are counted), and requesters
// speaking the request pipe as the request library does (record, then the
// receipt that says the request is on disk).
#include <signal.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korv/codec.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "journal_view.h"
#include "korvrecords/nrb.h"
#include "notifystacklib.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kMarker = "intake request ";

// A net request of net 0001 whose message names it.
KorvNrb Marked(int id) {
  KorvNrb n{};
  n.nrb_type = KORV_NRB_TYPE_NOTIFY;
  n.nrb_netid = 1;
  n.nrb_spectime = -1;
  n.nrb_ap = 3;
  n.nrb_hascontents = 1;
  n.nrb_contents.BellMessageType = 2;
  korv::test::PutField(n.nrb_contents.BellMessage, "%s%d", kMarker, id);
  korv::records::SetFieldText(n.nrb_groupid, "001");
  return n;
}

// One request as the request library sends it: true once the receipt came
// (held: false when it says the running service does not hold the net).
bool Send(const KorvNrb& rec, uint32_t connectMs = 2000, uint32_t receiptMs = 60000, int* number = nullptr,
          std::string* why = nullptr, bool* held = nullptr) {
  korv::PipeError e;
  auto c = korv::PipeConnect(KORV_NRB_PIPE_NAME, connectMs, &e, KORV_NRB_SIZE);
  if (!c) {
    if (why) *why = std::string("connect ") + korv::PipeStatusName(e.status);
    return false;
  }
  if (auto st = c->Send(&rec, sizeof rec, 10000); st != korv::PipeStatus::Ok) {
    if (why) *why = std::string("send ") + korv::PipeStatusName(st);
    return false;
  }
  KorvReqReceipt r{};
  size_t got = 0;
  const korv::PipeStatus st = c->Recv(&r, sizeof r, &got, receiptMs);
  const bool noNet = std::memcmp(r.magic, KORV_REQ_NONET_MAGIC, 4) == 0;
  if (!c->PeerSendsReceipts() || st != korv::PipeStatus::Ok || got != sizeof r ||
      (std::memcmp(r.magic, KORV_REQ_RECEIPT_MAGIC, 4) != 0 && !noNet)) {
    if (why) *why = std::string("receipt ") + korv::PipeStatusName(st);
    return false;
  }
  if (number) *number = r.nstkid;
  if (held) *held = !noNet;
  return true;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// Resident memory of a process in KiB (0 when gone).
long RssKiB(pid_t pid) {
  const std::string status = ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
  std::smatch m;
  if (!std::regex_search(status, m, std::regex("VmRSS:\\s+(\\d+) kB"))) return 0;
  return std::stol(m[1]);
}

class IntakeRoad : public korv::test::KorvTest {
 public:
  void SetUp() override {
    KorvTest::SetUp();
    program_ = Install() / "program";
    const std::pair<const char*, const char*> files[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"}};
    for (auto& [from, to] : files)
      fs::copy_file(BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "userlib.dat",
                                         "[hanako]\nMailAddress1=hanako@example.com\n"));
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001",
                                         "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n"));
    // No limit on the entries sent to the line at once.
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "NotifyMaxCount", 0u));
    // The double answers no block: each start sends every entry's block
    // again, which counts as an attempt; enough attempts that no entry
    // ends in these tests.
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "RepeatMail", "999"));
  }

  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    for (pid_t core : CorePids())
      if (ReadFileBytes("/proc/" + std::to_string(core) + "/cmdline").find("alertcore") != std::string::npos)
        ::kill(-core, SIGKILL);
    svc_.reset();
    EXPECT_EQ(SmainLog().find("stack index wrong"), std::string::npos) << Tail();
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

  std::string SmainLog() const { return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "smain.log")); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  bool LogHas(const std::string& what, size_t times, std::chrono::milliseconds wait = 60s) {
    return WaitFor([&] { return Count(SmainLog(), what) >= times; }, wait);
  }
  std::vector<pid_t> CorePids() const {
    return korv::test::StartedPids(SmainLog());
  }

  // A process that runs (an ended one not yet reaped is no longer alive).
  static bool Alive(pid_t pid) {
    const char state = korv::test::ProcessState(pid);
    return state != '?' && state != 'Z';
  }
  // Starts the wrapper and waits until the service process has said its
  // PID (not for its main loop).
  pid_t Spawn(std::vector<std::pair<std::string, std::string>> env = {{"KORV_LINEDOUBLE_RESULT", "none"}},
              std::chrono::milliseconds wait = 60s) {
    korv::SpawnOptions opt;
    opt.env = std::move(env);
    // The service checks its stack indexes after every step (TearDown reads the log).
    opt.env.emplace_back("KORV_TEST_CHECK_STACK_INDEX", "1");
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    if (!svc_) return -1;
    ++spawns_;
    if (!LogHas("process started.PID=", spawns_, wait)) return -1;
    return CorePids().back();
  }
  // The main loop of the latest start has begun.
  bool MainLoopRunning(std::chrono::milliseconds wait = 60s) {
    return WaitFor(
        [&] {
          const std::string log = SmainLog();
          const size_t last = log.rfind("process started.PID=");
          return last != std::string::npos && log.find("main loop start.", last) != std::string::npos;
        },
        wait);
  }
  // The last lines of the service's log and of the wrappers' output.
  std::string Tail(size_t lines = 25) const {
    auto tail = [lines](const std::string& text) {
      size_t at = text.size();
      for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
      return at == std::string::npos ? text : text.substr(at + 1);
    };
    return "--- smain.log:\n" + tail(SmainLog()) + "--- wrapper:\n" + tail(ReadFileBytes(inst_->Base() / "svc.out"));
  }

  // kill -9 of the service process; its wrapper ends with it, the line
  // daemon doubles it leaves behind are ended too.
  void Kill(pid_t core, uint32_t waitMs = 60000) {
    ASSERT_EQ(::kill(core, SIGKILL), 0);
    ASSERT_TRUE(svc_->Wait(waitMs)) << "the wrapper did not end after its service was killed\n" << Tail();
    ::kill(-core, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return ::kill(-core, 0) == -1; }, 20s));
  }
  // Every accepted request has its entries on disk: the journal is down to its header.
  // A socket connected to the request pipe that says nothing (not even
  // the pipe's hello); -1 when it cannot connect.
  static int ConnectWithoutHello() {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string path = (korv::PipesDir() / KORV_NRB_PIPE_NAME).string();
    if (fd < 0 || path.size() >= sizeof sa.sun_path) return -1;
    std::strcpy(sa.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
    ::close(fd);
    return -1;
  }
  bool JournalDrained(std::chrono::milliseconds wait = 120s) {
    const fs::path journal = Install() / "service" / "nrbjournal.dat";
    return WaitFor(
        [&] {
          return journalview::BlocksNotDone(journal) == 0;
        },
        wait);
  }
  int Stop() {
    svc_->Kill(SIGTERM);
    auto st = svc_->Wait(120000);
    return st ? st->ShellCode() : -1;
  }

  // The messages of every entry in the stack store, read as the service reads them.
  static std::map<std::string, int> StoredMessages() {
    std::map<std::string, int> out;
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r)) {
      if (r.EntryId == 0) continue;
      KorNotifyContents c{};
      KORGetNotifyAddInfo(r.Number, &c);
      ++out[korv::records::FieldText(c.BellMessage)];
    }
    return out;
  }

  // Writers sending marked requests until told to stop; each request's
  // state: 0 never sent, 1 sent without a receipt, 2 accepted.
  struct Load {
    std::vector<std::atomic<int>> state = std::vector<std::atomic<int>>(60000);
    std::vector<std::atomic<int>> number = std::vector<std::atomic<int>>(60000);
    std::atomic<int> next{0}, accepted{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;

    void Start(int count) {
      for (int w = 0; w < count; ++w)
        writers.emplace_back([this] {
          while (writing.load()) {
            const int id = next.fetch_add(1);
            if (id >= static_cast<int>(state.size())) return;
            state[id] = 1;
            int n = 0;
            if (Send(Marked(id), 2000, 60000, &n)) {
              number[id] = n;
              state[id] = 2;
              ++accepted;
            } else {
              std::this_thread::sleep_for(5ms);
            }
          }
        });
    }
    void Stop() {
      writing = false;
      for (auto& t : writers) t.join();
      writers.clear();
    }
    ~Load() { Stop(); }
  };
  struct Outcome {
    int accepted = 0, lost = 0, doubled = 0, foreign = 0, unsure = 0, unsureStored = 0;
    size_t entries = 0;
    std::string lostIds;
  };
  // What the stack store holds against what the writers were told.
  static Outcome Compare(const Load& load) {
    Outcome o;
    const std::map<std::string, int> stored = StoredMessages();
    o.entries = stored.size();
    std::vector<int> seen(load.state.size(), 0);
    for (const auto& [text, n] : stored) {
      if (text.rfind(kMarker, 0) != 0) {
        o.foreign += n;
        continue;
      }
      const int id = std::stoi(text.substr(std::strlen(kMarker)));
      if (id < 0 || id >= static_cast<int>(seen.size())) {
        o.foreign += n;
        continue;
      }
      seen[id] = n;
      if (n > 1) o.doubled += n - 1;
    }
    for (size_t id = 0; id < load.state.size(); ++id) {
      if (load.state[id] == 2) {
        ++o.accepted;
        if (seen[id] == 0 && ++o.lost <= 20)
          o.lostIds += " " + std::to_string(id) + "(#" + std::to_string(load.number[id]) + ")";
      } else if (load.state[id] == 1) {
        ++o.unsure;
        if (seen[id] > 0) ++o.unsureStored;
      } else if (seen[id] > 0) {
        ++o.foreign;
      }
    }
    return o;
  }

  fs::path program_;
  std::unique_ptr<korv::Process> svc_;
  size_t spawns_ = 0;
};

// The journal is the point of durability: a request whose receipt came is
// never lost and never made twice, whenever the service dies -- while it
// takes requests, while it sends the entries' blocks, and while it reloads
// after the previous kill.
TEST_F(IntakeRoad, RepeatedKillsLoseNoAcceptedRequestAndDoubleNone) {
  constexpr int kWanted = 1000;
  constexpr int kWriters = 16;
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 rnd(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  auto ms = [&](int lo, int hi) { return std::chrono::milliseconds(std::uniform_int_distribution<int>(lo, hi)(rnd)); };

  Load load;
  std::atomic<int>& accepted = load.accepted;
  load.Start(kWriters);

  // Under full load: kills during the start (the reload of what the last
  // kill left) and while requests come in; at least four of them, however
  // fast the wanted requests are taken.
  constexpr int kLoadKills = 4;
  int kills = 0, reloadKills = 0;
  // The test's own bound, below CTest's: a stall fails with what was seen.
  const auto deadline = Clock::now() + 100s;
  auto left = [&] {
    return std::max<std::chrono::milliseconds>(
        1ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  auto seen = [&] {
    return "accepted " + std::to_string(accepted.load()) + ", kills " + std::to_string(kills) + " (" +
           std::to_string(reloadKills) + " during a start), " + std::to_string(Clock::now() < deadline ? 0 : 1) +
           " bound passed\n" + Tail();
  };
  auto more = [&] { return accepted.load() < kWanted || kills < kLoadKills; };
  while (more()) {
    ASSERT_LT(Clock::now(), deadline) << seen();
    const pid_t core = Spawn({{"KORV_LINEDOUBLE_RESULT", "none"}}, left());
    ASSERT_GT(core, 0) << "no start: " << seen();
    if (kills % 3 == 1) {
      std::this_thread::sleep_for(ms(0, 300));
      ++reloadKills;
    } else {
      ASSERT_TRUE(MainLoopRunning(left())) << "no main loop: " << seen();
      const auto until = Clock::now() + ms(30, 400);
      while (Clock::now() < until && more()) std::this_thread::sleep_for(2ms);
    }
    Kill(core, static_cast<uint32_t>(left().count()));
    ++kills;
  }
  load.Stop();
  // With the writers done: kills while the entries' blocks go out and
  // while the journal is reloaded.
  for (int i = 0; i < 3; ++i) {
    const pid_t core = Spawn({{"KORV_LINEDOUBLE_RESULT", "none"}}, left());
    ASSERT_GT(core, 0) << "no start: " << seen();
    std::this_thread::sleep_for(ms(0, 600));
    Kill(core, static_cast<uint32_t>(left().count()));
    ++kills;
  }

  // The last start settles: every accepted request is in an entry, and the
  // journal is down to its header.
  ASSERT_GT(Spawn({{"KORV_LINEDOUBLE_RESULT", "none"}}, left()), 0) << "no start: " << seen();
  ASSERT_TRUE(MainLoopRunning(left())) << "no main loop: " << seen();
  ASSERT_TRUE(JournalDrained(left())) << "journal not drained: " << seen();
  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(fs::exists(Install() / "service" / "nrb.dat"));

  const Outcome o = Compare(load);
  std::printf("%s: kills %d (%d during a start), accepted %d, lost %d, doubled %d; sent without a receipt %d "
              "(%d of them stored), entries %zu\n",
              inst_->Base().c_str(), kills, reloadKills, o.accepted, o.lost, o.doubled, o.unsure, o.unsureStored,
              o.entries);
  EXPECT_GE(kills, kLoadKills + 3);
  EXPECT_GE(o.accepted, kWanted);
  EXPECT_EQ(o.lost, 0) << "lost:" << o.lostIds;
  EXPECT_EQ(o.doubled, 0);
  EXPECT_EQ(o.foreign, 0);
}

// kill -9 of the service the moment the first receipt of a batch arrives:
// the entries' records of that batch (written together, their marks
// together, synced later by the flusher) are not on disk for good yet.
// Every request whose receipt came is in exactly one entry after the next
// start, whatever the kill caught.
TEST_F(IntakeRoad, AKillRightAfterABatchsReceiptsLosesNoneOfItsRequests) {
  constexpr int kRounds = 5;
  constexpr int kWriters = 16;
  std::vector<int> received;  // ids whose receipt came
  int id = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t core = Spawn();
    ASSERT_GT(core, 0) << Tail();
    ASSERT_TRUE(MainLoopRunning()) << Tail();
    std::atomic<bool> killed{false};
    std::mutex mu;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back([&, mine = id + w] {
        // A few each, so that the kill meets batches in flight.
        for (int k = 0; k < 4 && !killed.load(); ++k) {
          const int one = mine + k * kWriters;
          if (!Send(Marked(one), 2000, 20000)) return;
          {
            std::lock_guard<std::mutex> g(mu);
            received.push_back(one);
          }
          if (k == 1 && !killed.exchange(true)) ::kill(core, SIGKILL);
        }
      });
    for (auto& t : writers) t.join();
    id += 4 * kWriters;
    ASSERT_TRUE(killed.load());
    ASSERT_TRUE(svc_->Wait(60000)) << "the wrapper did not end after its service was killed\n" << Tail();
    ::kill(-core, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return ::kill(-core, 0) == -1; }, 20s));
  }
  ASSERT_GT(Spawn(), 0) << Tail();
  ASSERT_TRUE(MainLoopRunning()) << Tail();
  ASSERT_TRUE(JournalDrained()) << Tail();
  EXPECT_EQ(Stop(), 0);
  const std::map<std::string, int> stored = StoredMessages();
  int lost = 0, doubled = 0;
  std::string lostIds;
  for (int one : received) {
    const auto it = stored.find(kMarker + std::to_string(one));
    if (it == stored.end()) {
      ++lost;
      lostIds += " " + std::to_string(one);
    } else if (it->second > 1) {
      ++doubled;
    }
  }
  std::printf("%zu requests received before %d kills; lost %d, doubled %d\n", received.size(), kRounds, lost, doubled);
  EXPECT_EQ(lost, 0) << "lost:" << lostIds;
  EXPECT_EQ(doubled, 0);
}

// kill -9 of the wrapper alone, under load: its alertcore stops (its
// wrapper's death reaches it), and a wrapper started at once waits for that
// stop, then runs a service that takes the requests on. None is lost.
TEST_F(IntakeRoad, AKilledWrapperRestartsCleanlyAndLosesNoRequest) {
  const std::vector<std::pair<std::string, std::string>> env = {{"KORV_LINEDOUBLE_RESULT", "none"},
                                                                {"KORV_TEST_CHILD_STOP_BOUND_MS", "5000"}};
  Load load;
  load.Start(16);
  pid_t core = Spawn(env);
  ASSERT_GT(core, 0) << SmainLog();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(MainLoopRunning()) << SmainLog();
    const int before = load.accepted.load();
    ASSERT_TRUE(WaitFor([&] { return load.accepted.load() >= before + 200; }, 60s))
        << "accepted " << load.accepted.load() << "\n" << SmainLog();
    ASSERT_TRUE(svc_->Kill(SIGKILL));
    ASSERT_TRUE(svc_->Wait(10000));
    // The next wrapper comes while the orphan may still be stopping.
    const pid_t next = Spawn(env);
    ASSERT_GT(next, 0) << SmainLog() << ReadFileBytes(inst_->Base() / "svc.out");
    EXPECT_NE(next, core);
    EXPECT_FALSE(Alive(core)) << "the orphan ran on beside its successor";
    core = next;
  }
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  const int before = load.accepted.load();
  ASSERT_TRUE(WaitFor([&] { return load.accepted.load() >= before + 200; }, 60s));
  load.Stop();
  ASSERT_TRUE(JournalDrained());
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Count(SmainLog(), "SIGTERM received. Service Termination Start."), 3u);
  const Outcome o = Compare(load);
  std::printf("wrapper kills 3: accepted %d, lost %d, doubled %d, unsure %d\n", o.accepted, o.lost, o.doubled,
              o.unsure);
  EXPECT_EQ(o.lost, 0) << "lost:" << o.lostIds;
  EXPECT_EQ(o.doubled, 0);
  EXPECT_EQ(o.foreign, 0);
}

// A second start, of the wrapper or of alertcore itself, and an alertcore
// whose wrapper is already gone: each ends at once, and the running service
// takes requests as before (its stop event untouched).
TEST_F(IntakeRoad, AFailedSecondStartLeavesTheRunningServiceAlone) {
  const pid_t core = Spawn();
  ASSERT_GT(core, 0);
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  ASSERT_TRUE(Send(Marked(1)));
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const Case cases[] = {
      {"second wrapper", {(program_ / "korvanesvc").string(), "001"}, {}},
      {"second alertcore", {(program_ / "alertcore").string(), "001"}, {}},
      {"alertcore of a wrapper that is gone", {(program_ / "alertcore").string(), "001"},
       {{"KORVANESVC_PID", std::to_string(core)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    korv::SpawnOptions opt;
    opt.env = c.env;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "second.out");
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "second.out");
    auto p = korv::Process::Spawn(c.argv, opt);
    ASSERT_TRUE(p);
    auto st = p->Wait(20000);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->ShellCode(), 1) << ReadFileBytes(inst_->Base() / "second.out");
    EXPECT_EQ(CorePids().size(), 1u) << "a second service opened its log";
    EXPECT_TRUE(Alive(core));
    EXPECT_TRUE(Send(Marked(2)));
  }
  EXPECT_TRUE(svc_->IsRunning());
  EXPECT_EQ(Count(SmainLog(), "dmain_term:started."), 0u);
  EXPECT_EQ(Stop(), 0);
}

// A requester that connects and says nothing, one that connects and never
// says hello, and one that takes its time over its record: the other
// writers go on as before, and each of the three only loses its own time.
TEST_F(IntakeRoad, ASilentAndASlowClientDelayNoWriter) {
  ASSERT_GT(Spawn(), 0);
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  std::atomic<int> ids{0};
  // Each receipt names its request's own number, given once.
  std::mutex numbersMu;
  std::map<int, int> numbers;
  auto round = [&](int perWriter) {
    std::vector<std::vector<double>> lat(15);
    std::atomic<int> failed{0};
    std::vector<std::thread> ts;
    for (int w = 0; w < 15; ++w)
      ts.emplace_back([&, w] {
        for (int i = 0; i < perWriter; ++i) {
          const auto t0 = Clock::now();
          int number = 0;
          if (!Send(Marked(ids.fetch_add(1)), 20000, 60000, &number)) ++failed;
          lat[w].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          std::lock_guard<std::mutex> g(numbersMu);
          ++numbers[number];
        }
      });
    for (auto& t : ts) t.join();
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    EXPECT_EQ(failed.load(), 0);
    for (const auto& [n, times] : numbers) {
      EXPECT_GT(n, 0);
      EXPECT_EQ(times, 1) << "number " << n;
    }
    return all;
  };
  const std::vector<double> before = round(30);

  // The silent requester.
  auto silent = korv::PipeConnect(KORV_NRB_PIPE_NAME, 5000, nullptr, KORV_NRB_SIZE);
  ASSERT_TRUE(silent);
  const auto silentSince = Clock::now();
  // A socket that never says hello.
  const int raw = ConnectWithoutHello();
  ASSERT_GE(raw, 0);
  // The slow requester: its record comes after 2 s.
  std::atomic<bool> slowOk{false};
  std::thread slow([&] {
    auto c = korv::PipeConnect(KORV_NRB_PIPE_NAME, 5000, nullptr, KORV_NRB_SIZE);
    if (!c) return;
    std::this_thread::sleep_for(2s);
    const KorvNrb rec = Marked(100000);
    KorvReqReceipt r{};
    size_t got = 0;
    slowOk = c->Send(&rec, sizeof rec, 10000) == korv::PipeStatus::Ok &&
             c->Recv(&r, sizeof r, &got, 20000) == korv::PipeStatus::Ok && got == sizeof r;
  });

  const std::vector<double> beside = round(30);
  slow.join();
  EXPECT_TRUE(slowOk);
  const double p50a = Percentile(before, 0.5), p50b = Percentile(beside, 0.5);
  const double maxb = Percentile(beside, 1.0);
  std::printf("writers alone: p50 %.2f ms, p99 %.2f ms; beside the silent and slow clients: p50 %.2f ms, "
              "p99 %.2f ms, max %.2f ms\n",
              p50a, Percentile(before, 0.99), p50b, Percentile(beside, 0.99), maxb);
  // A writer held behind the silent one would wait for its time-out (10 s);
  // the margin below that is for a loaded machine.
  EXPECT_LT(maxb, 6000.0);
  EXPECT_LT(p50b, 3 * p50a + 50.0);

  // The silent requester is closed when its time is up, not before.
  KorvReqReceipt r{};
  size_t got = 0;
  EXPECT_EQ(silent->Recv(&r, sizeof r, &got, 20000), korv::PipeStatus::BrokenPipe);
  const auto silentFor = Clock::now() - silentSince;
  EXPECT_GE(silentFor, 9s);
  EXPECT_LT(silentFor, 20s);
  EXPECT_NE(SmainLog().find("sent no record in time; closed."), std::string::npos);
  char b[32];
  EXPECT_EQ(::recv(raw, b, sizeof b, MSG_DONTWAIT), 0);
  ::close(raw);
  ASSERT_TRUE(JournalDrained());
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(StoredMessages().size(), 15u * 60u + 1u);
}

// A request's entry is made before its receipt comes: once a requester is
// told that its request is stored, the stack store holds its entry with its
// message and net, whatever the main loop is doing meanwhile.
TEST_F(IntakeRoad, AnEntryIsInTheStoreWhenItsReceiptComes) {
  ASSERT_GT(Spawn(), 0);
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  auto stored = [](int number) {
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0 && r.Number == number) {
        KorNotifyContents c{};
        KORGetNotifyAddInfo(r.Number, &c);
        return std::string(r.NetId, strnlen(r.NetId, sizeof r.NetId)) + " " +
               korv::records::FieldText(c.BellMessage);
      }
    return std::string("<not stored>");
  };
  std::atomic<int> missing{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        const int id = w * 100 + i;
        int number = 0;
        if (!Send(Marked(id), 20000, 60000, &number)) {
          ++missing;
          continue;
        }
        const std::string got = stored(number);
        if (got != "0001 " + std::string(kMarker) + std::to_string(id)) {
          ++missing;
          ADD_FAILURE() << "request " << id << " (#" << number << ") after its receipt: " << got;
        }
      }
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(missing.load(), 0);
  ASSERT_TRUE(JournalDrained());
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(StoredMessages().size(), 200u);
}

// Requesters that leave before their receipt (some right after their
// record, some after closing for reading only) go with the same batches as
// those that wait: each waiting one gets its own receipt at once, every
// record read is stored, and the service logs no error for the gone ones.
TEST_F(IntakeRoad, RequestersGoneBeforeTheirReceiptCostTheOthersNone) {
  ASSERT_GT(Spawn(), 0);
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  constexpr int kWriters = 12, kEach = 30;
  std::atomic<int> failed{0}, gone{0};
  std::mutex numbersMu;
  std::set<int> numbers;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        const int id = w * 1000 + i;
        // Every third writer leaves after every other record, half of
        // them with the socket shut for reading first.
        if (w % 3 == 0 && i % 2 == 1) {
          auto c = korv::PipeConnect(KORV_NRB_PIPE_NAME, 20000, nullptr, KORV_NRB_SIZE);
          if (!c) {
            ++failed;
            continue;
          }
          const KorvNrb rec = Marked(id);
          if (c->Send(&rec, sizeof rec, 10000) != korv::PipeStatus::Ok) ++failed;
          if (i % 4 == 1) (void)::shutdown(c->Fd(), SHUT_RD);
          ++gone;
          continue;  // closed here, before the receipt
        }
        int number = 0;
        // A receipt held behind a gone requester's would wait for good.
        if (!Send(Marked(id), 20000, 15000, &number)) {
          ++failed;
          continue;
        }
        std::lock_guard<std::mutex> g(numbersMu);
        EXPECT_TRUE(numbers.insert(number).second) << "number " << number << " given twice";
      }
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(gone.load(), kWriters / 3 * kEach / 2);
  ASSERT_TRUE(JournalDrained());
  EXPECT_EQ(Stop(), 0);
  const std::map<std::string, int> stored = StoredMessages();
  EXPECT_EQ(stored.size(), static_cast<size_t>(kWriters * kEach));
  for (const auto& [text, times] : stored) EXPECT_EQ(times, 1) << text;
  const std::string log = SmainLog();
  EXPECT_EQ(log.find("error"), std::string::npos) << Tail();
}

// Requesters that keep their connection and say nothing after a receipt
// (as a monitor between its events) are not waited for: the others' next
// records are stored and answered at once, not when the quiet ones' time
// is up.
TEST_F(IntakeRoad, KeptConnectionsQuietAfterTheirReceiptHoldNoOtherRequest) {
  ASSERT_GT(Spawn(), 0);
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  constexpr int kQuiet = 6, kWriters = 8, kEach = 20;
  std::vector<std::unique_ptr<korv::PipeConnection>> quiet;
  for (int q = 0; q < kQuiet; ++q) {
    quiet.push_back(korv::PipeConnect(KORV_NRB_PIPE_NAME, 5000, nullptr, KORV_NRB_SIZE));
    ASSERT_TRUE(quiet.back());
  }
  std::atomic<int> failed{0};
  const auto t0 = Clock::now();
  std::vector<std::thread> ts;
  // The quiet ones send a record each together with the writers' first
  // ones, so that they share batches, then keep their connections idle.
  for (int q = 0; q < kQuiet; ++q)
    ts.emplace_back([&, q] {
      const KorvNrb rec = Marked(90000 + q);
      KorvReqReceipt r{};
      size_t got = 0;
      if (quiet[q]->Send(&rec, sizeof rec, 10000) != korv::PipeStatus::Ok ||
          quiet[q]->Recv(&r, sizeof r, &got, 5000) != korv::PipeStatus::Ok || got != sizeof r)
        ++failed;
    });
  for (int w = 0; w < kWriters; ++w)
    ts.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i)
        if (!Send(Marked(w * 1000 + i), 5000, 5000)) ++failed;
    });
  for (auto& t : ts) t.join();
  const auto took = Clock::now() - t0;
  EXPECT_EQ(failed.load(), 0);
  // Well inside the quiet connections' 10 s, after which they are closed.
  EXPECT_LT(took, 8s);
  ASSERT_TRUE(JournalDrained());
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(StoredMessages().size(), static_cast<size_t>(kQuiet + kWriters * kEach));
}

// The committers look at the group file once per batch, never longer: a
// net added to the file the service reads, then its items taken away,
// each through the settings' own writer between two requests, is seen by
// the very next request (an entry made, then a refusal).
TEST_F(IntakeRoad, AGroupFileChangedBetweenTwoRequestsIsSeenByTheNextOne) {
  ASSERT_GT(Spawn(), 0);
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  // The service's copy of the group file when the start made one.
  const fs::path own = Install() / "service" / "lib" / "group" / "group.001";
  const fs::path group = fs::exists(own) ? own : Install() / "lib" / "group" / "group.001";
  auto inStore = [](int number) {
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      // A net entry (status 1) of its net; a refused one (status 4) goes
      // once the main loop takes it.
      if (r.EntryId != 0 && r.Number == number)
        return std::string(r.NetId, strnlen(r.NetId, sizeof r.NetId)) + (r.Value6 == 1 ? "" : " refused");
    return std::string("<none>");
  };
  auto settles = [&](int number, const std::string& want) {
    std::string got;
    const bool ok = WaitFor([&] { return (got = inStore(number)) == want; }, 10s);
    return ok ? want : got;
  };
  auto ofNet2 = [](int id) {
    KorvNrb n = Marked(id);
    n.nrb_netid = 2;
    return n;
  };
  // Warm: the lookups of net 0001 and of a net 0002 the file lacks.
  int number = 0;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Send(Marked(i), 2000, 60000, &number)) << Tail();
  bool held = true;
  ASSERT_TRUE(Send(ofNet2(100), 2000, 60000, &number, nullptr, &held)) << Tail();
  EXPECT_FALSE(held) << "the receipt says the net is not in the group";
  EXPECT_EQ(settles(number, "<none>"), "<none>") << "net 0002 is not in the group yet";
  struct Step {
    const char* what;
    std::vector<std::pair<const char*, const char*>> values;
    const char* stored;
  };
  const Step steps[] = {
      {"net 0002 added", {{"Count", "1"}, {"Entry0", "hanako,2"}}, "0002"},
      {"net 0002 left without items", {{"Count", "0"}}, "<none>"},
      {"net 0002 given its item again", {{"Count", "1"}}, "0002"},
  };
  int id = 200;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (const auto& [key, value] : step.values) ASSERT_TRUE(korv::test::OwnGroupValue(group, "0002", key, value));
    ASSERT_TRUE(Send(ofNet2(id++), 2000, 60000, &number)) << Tail();
    EXPECT_EQ(settles(number, step.stored), step.stored) << Tail();
  }
  EXPECT_EQ(Stop(), 0);
}

// A requester keeps its connection: its records go one after another over
// it, each answered with its own receipt, and the service closes it only
// once it has been idle for the requester's time, without a complaint.
TEST_F(IntakeRoad, AKeptConnectionCarriesManyRecordsAndIsClosedQuietlyWhenIdle) {
  ASSERT_GT(Spawn(), 0);
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  auto c = korv::PipeConnect(KORV_NRB_PIPE_NAME, 5000, nullptr, KORV_NRB_SIZE);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->PeerSendsReceipts());
  std::set<int> numbers;
  for (int i = 0; i < 40; ++i) {
    const KorvNrb rec = Marked(i);
    ASSERT_EQ(c->Send(&rec, sizeof rec, 10000), korv::PipeStatus::Ok) << i;
    KorvReqReceipt r{};
    size_t got = 0;
    ASSERT_EQ(c->Recv(&r, sizeof r, &got, 60000), korv::PipeStatus::Ok) << i;
    ASSERT_EQ(got, sizeof r);
    EXPECT_EQ(std::memcmp(r.magic, KORV_REQ_RECEIPT_MAGIC, 4), 0);
    EXPECT_TRUE(numbers.insert(r.nstkid).second) << "number " << r.nstkid << " given twice";
  }
  const auto idleSince = Clock::now();
  KorvReqReceipt r{};
  size_t got = 0;
  EXPECT_EQ(c->Recv(&r, sizeof r, &got, 30000), korv::PipeStatus::BrokenPipe);
  const auto idleFor = Clock::now() - idleSince;
  EXPECT_GE(idleFor, 9s);
  EXPECT_LT(idleFor, 25s);
  EXPECT_EQ(SmainLog().find("sent no record in time"), std::string::npos) << Tail();
  ASSERT_TRUE(JournalDrained());
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(StoredMessages().size(), 40u);
}

// Requesters connected and waiting for their turn (dialcmd connects ahead)
// hold every place on the pipe: a newcomer still gets in, in place of the
// one that has waited longest, and is stored.
TEST_F(IntakeRoad, WithEveryPlaceTakenTheLongestWaitingRequesterMakesRoom) {
  ASSERT_GT(Spawn(), 0);
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  std::vector<std::unique_ptr<korv::PipeConnection>> waiting;
  for (int i = 0; i < 256; ++i) {
    auto c = korv::PipeConnect(KORV_NRB_PIPE_NAME, 5000, nullptr, KORV_NRB_SIZE);
    ASSERT_TRUE(c) << i;
    waiting.push_back(std::move(c));
  }
  const auto t0 = Clock::now();
  std::string why;
  int number = 0;
  // Well before the waiting ones' own time (10 s) is up.
  EXPECT_TRUE(Send(Marked(1), 8000, 20000, &number, &why)) << why;
  EXPECT_LT(Clock::now() - t0, 8s);
  EXPECT_GT(number, 0);
  // Only the longest waiting ones gave their place: most are still open.
  int closed = 0;
  for (auto& c : waiting) {
    size_t size = 0;
    if (c->PeekRecordSize(&size, 0) == korv::PipeStatus::BrokenPipe) ++closed;
  }
  EXPECT_GE(closed, 1);
  EXPECT_LE(closed, 8);
  EXPECT_NE(SmainLog().find("the longest waiting requester closed for a new one."), std::string::npos);
  // A closed one that connects again when its turn comes is stored too.
  EXPECT_TRUE(Send(Marked(2), 8000, 20000, nullptr, &why)) << why;
  waiting.clear();
  ASSERT_TRUE(JournalDrained());
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(StoredMessages().size(), 2u);
}

// A connection that never says hello is closed once its grace is over,
// also when no other requester comes to wake the service.
TEST_F(IntakeRoad, AConnectionWithoutHelloIsClosedWhenNobodyElseComes) {
  ASSERT_GT(Spawn(), 0);
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  const auto since = Clock::now();
  const int raw = ConnectWithoutHello();
  ASSERT_GE(raw, 0);
  pollfd p{raw, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "still open after 5 s";
  char b[32];
  EXPECT_EQ(::recv(raw, b, sizeof b, MSG_DONTWAIT), 0);
  EXPECT_LT(Clock::now() - since, 3s);
  ::close(raw);
  // And the service still takes requests.
  EXPECT_TRUE(Send(Marked(1), 20000));
  EXPECT_EQ(Stop(), 0);
}

// While nothing is taken from the queue (the main loop has not begun), a
// burst of requests waits in the requesters, not in the service's memory;
// once the queue moves, every one of them is accepted.
TEST_F(IntakeRoad, QueueMemoryStaysBoundedUnderABurst) {
  constexpr int kBurst = 4000;
  const fs::path hold = inst_->Base() / "hold";
  const pid_t core = Spawn({{"KORV_LINEDOUBLE_RESULT", "none"}, {"KORV_LINEDOUBLE_HOLD", hold.string()}});
  ASSERT_GT(core, 0);
  ASSERT_TRUE(LogHas("exec_modem_d:CreateProcess", 1)) << SmainLog();
  const long baseKiB = RssKiB(core);
  ASSERT_GT(baseKiB, 0);

  std::atomic<int> next{0}, ok{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 16; ++w)
    writers.emplace_back([&] {
      for (int id; (id = next.fetch_add(1)) < kBurst;) {
        std::string why;
        if (Send(Marked(id), 60000, 60000, nullptr, &why))
          ++ok;
        else
          ADD_FAILURE() << "request " << id << ": " << why;
      }
    });
  // The queue fills up to its mark, then intake waits.
  ASSERT_TRUE(LogHas("nrb.receive.", 64, 30s)) << SmainLog();
  long peakKiB = 0;
  for (int i = 0; i < 20; ++i) {
    peakKiB = std::max(peakKiB, RssKiB(core));
    std::this_thread::sleep_for(100ms);
  }
  const size_t taken = Count(SmainLog(), "nrb.receive.");
  std::printf("queue held: %zu requests taken of %d, resident %ld KiB at start, %ld KiB at most while held\n", taken,
              kBurst, baseKiB, peakKiB);
  // Whole requests are 21.8 KB each: the burst held in memory would be ~87
  // MB; the queue's mark (64, and one record more from each requester read
  // at once) holds ~2 MB.
  EXPECT_LT(peakKiB - baseKiB, 16 * 1024);
  EXPECT_LT(taken, 200u);

  korv::test::WriteFileBytes(hold, "go");
  for (auto& t : writers) t.join();
  EXPECT_EQ(ok.load(), kBurst);
  ASSERT_TRUE(MainLoopRunning()) << SmainLog();
  ASSERT_TRUE(JournalDrained());
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(StoredMessages().size(), static_cast<size_t>(kBurst));
}

}  // namespace
