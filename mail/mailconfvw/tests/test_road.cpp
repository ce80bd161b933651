// The notice road: the records library, the disposition-notice library and
// the mailslot writers reach two viewer processes through a real updater;
// a viewer's own changes come back through it; a killed updater is started
// again by the viewers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "korv/mailconfvw/helpers.h"
#include "korv/mailslot.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korvmail/boxes.h"
#include "logcore.h"
#include "mailconfids.h"
#include "mailconflib.h"
#include "mdnlib.h"

namespace fs = std::filesystem;
namespace mcv = korv::mailconfvw;
using namespace std::chrono_literals;

namespace {

// One recorder child process as the tests see it: commands go down the pipe held in in, and what
// it was told is read back from the file out.
struct Viewer {
  std::unique_ptr<korv::Process> proc;
  int in = -1;
  fs::path out;
  void Say(const std::string& line) {
    const std::string t = line + "\n";
    ASSERT_EQ(::write(in, t.data(), t.size()), static_cast<ssize_t>(t.size()));
  }
  // Reads the whole file anew at each call, since the child is still adding to it. "ALL" lines
  // mark reloads, whose number depends on timing, so they are left out unless asked for and the
  // notice lists can be compared exactly.
  std::vector<std::string> Lines(bool withAll = false) const {
    std::vector<std::string> v;
    std::ifstream f(out);
    for (std::string l; std::getline(f, l);)
      if (withAll || l != "ALL") v.push_back(l);
    return v;
  }
  int Reloads() const {
    int n = 0;
    for (const auto& l : Lines(true)) n += l == "ALL";
    return n;
  }
};

class Road : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(fs::exists(Install() / "program/mailconfupd"));
  }
  // The order matters: the viewers are stopped first, because a living viewer starts a killed
  // updater again. Then the updaters are ended, and the base class cleans up last.
  void TearDown() override {
    for (auto& v : viewers_) {
      if (v.in >= 0) ::close(v.in);
      if (v.proc) v.proc->Terminate(5000);
    }
    std::this_thread::sleep_for(500ms);  // an updater a viewer started just now has logged itself
    // Updaters our viewers started: those of this test's system root.
    const std::string mine = "KORVANE_SYSROOT=" + SysRoot().string();
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // A process may vanish or be unreadable during the scan. With an error code the link then
      // reads as an empty path, whose name does not match, instead of throwing.
      std::error_code ec;
      if (fs::read_symlink(e.path() / "exe", ec).filename() != "mailconfupd") continue;
      const std::string env = korv::test::ReadFileBytes(e.path() / "environ");
      // Entries in environ end with a NUL byte. Searching with it included keeps a root ending in
      // "1" from matching one ending in "10", so updaters of tests running beside this one are
      // left alone.
      if (env.find(mine + std::string(1, '\0')) != std::string::npos) ::kill(std::stoi(name), SIGTERM);
    }
    KorvTest::TearDown();
  }
  // Starts a recorder in the given mode and returns a reference into viewers_. The caller must
  // have reserved enough room, or a later push_back moves the elements and leaves the reference
  // dangling.
  Viewer& StartViewer(const char* mode) {
    int p[2];
    // Close-on-exec keeps the write end from leaking into viewers started later; a leaked copy
    // would hold the pipe open after this side closes it.
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    Viewer v;
    // The name comes from the current count, so viewers get different files as long as this runs
    // before push_back.
    v.out = Install() / ("viewer" + std::to_string(viewers_.size()) + ".txt");
    korv::SpawnOptions o;
    o.stdinSpec = korv::StdioSpec::FromFd(p[0]);
    v.proc = korv::Process::Spawn({korv::test::BuiltProgram("mailconfvw_recorder").string(), mode, v.out.string()}, o);
    ::close(p[0]);
    v.in = p[1];
    EXPECT_TRUE(v.proc);
    viewers_.push_back(std::move(v));
    return viewers_.back();
  }
  std::string Logs() const {
    std::string all;
    for (const auto& e : fs::directory_iterator(Install() / "log"))
      if (e.path().filename().string().rfind("mailconf", 0) == 0)
        all += "== " + e.path().filename().string() + "\n" + korv::test::ReadFileBytes(e.path());
    return all;
  }
  std::string UpdLog() const { return korv::test::ReadFileBytes(Install() / "log/mailconfupd.log"); }
  int Count(const std::string& what) const {
    const std::string t = UpdLog();
    int n = 0;
    for (size_t p = 0; (p = t.find(what, p)) != std::string::npos; ++p) ++n;
    return n;
  }
  // Takes the process id from the first bracket of each start line in the updater's log. The log
  // keeps earlier starts, so the result lists the updaters ever started in this test, oldest
  // first, not those now alive.
  std::vector<int> UpdaterPids() const {
    std::vector<int> pids;
    std::istringstream in(UpdLog());
    const std::regex re(R"(\] \[(\d+)\]\[\d+\]\[-?\d+\] main:Start\.)");
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (std::regex_search(l, m, re)) pids.push_back(std::stoi(m[1]));
    }
    return pids;
  }
  // Sends the notice as the raw bytes of the struct, request first and id second, which is the
  // form the mailslot readers take.
  static void Slot(const char* name, int32_t req, int32_t id) {
    MailConfNotice n{req, id};
    ASSERT_EQ(korv::MailslotWrite(name, std::string_view(reinterpret_cast<const char*>(&n), sizeof n)),
              korv::PipeStatus::Ok);
  }
  // The real mail sender sends one mail for the record to a loopback SMTP
  // sink and notifies on its own mailslot.
  void SendMail(int id, int accept) {
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Mail\\Setting", "ProcessLock", 0u));
    korv::mail::SetRegDword("Mail\\Config", "ConnectTimeOut", 3000);
    korv::mail::SetRegDword("Mail\\Config", "MailRetryInterval", 0);
    // The sink must run before the network file is written, because its port is known only then.
    auto sink = korv::test::SmtpSink::Start(Install().parent_path() / "sink");
    ASSERT_TRUE(sink);
    // The file the mail sender's SMTP library reads (korvinit writes lib/Network).
    const std::string net = (Install() / "service/lib/Network/network.dat").string();
    fs::create_directories(fs::path(net).parent_path());
    korv::profile::WriteString(net, "MailServer", "Use", "1");
    korv::profile::WriteString(net, "MailServer", "MServCount", "1");
    korv::profile::WriteString(net, "MServEntry_0", "SMTPServer", "127.0.0.1");
    korv::profile::WriteString(net, "MServEntry_0", "SMTPPort", std::to_string(sink->Port()));
    korv::profile::WriteString(net, "MServEntry_0", "From", "Korvane");
    korv::profile::WriteString(net, "MServEntry_0", "Address", "korvane@example.test");
    korv::profile::WriteString(net, "MServEntry_0", "SMTPProtocol", "1");
    const fs::path body = Install() / "sendcmd_body.txt";
    korv::test::WriteFileBytes(body, "Subject: s\r\n\r\nbody\r\n");
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("mailsendcmd").string(), "-l", "-m", std::to_string(id),
                                   "-n", std::to_string(accept), "-t", "a@example.jp", "-f", body.string()});
    ASSERT_TRUE(p);
    auto st = p->Wait(60000);
    // On failure the mail sender's own debug log goes into the message, as its exit code says
    // little.
    ASSERT_TRUE(st && st->Exited() && st->code == 0)
        << (st ? st->code : -1) << korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "smaildbg.log"));
    EXPECT_EQ(sink->Messages(1).size(), 1u);
  }
  std::vector<Viewer> viewers_;
};

TEST_F(Road, EveryNoticeReachesEveryViewerOnceInOrder) {
  // Room for all viewers up front keeps the references a and b valid when the second one is added.
  viewers_.reserve(4);
  Viewer& a = StartViewer("viewer");
  Viewer& b = StartViewer("viewer");
  // Nothing is sent before both viewers are registered; a notice sent earlier could miss one of
  // them and the exact comparison below would fail.
  ASSERT_TRUE(korv::test::WaitFor([&] { return Count("registered.[PID=") >= 2; }, 20s)) << Logs();
  ASSERT_EQ(UpdaterPids().size(), 1u);  // two viewers, one updater

  // A record stored through the records library, as the line daemon does,
  // and the notices of the writers.
  MailStatusRec r;
  std::memset(&r, 0, sizeof r);
  r.AcceptID = 5;
  r.SendTime = static_cast<uint32_t>(std::time(nullptr));
  std::snprintf(r.ToAddr, sizeof r.ToAddr, "a@example.jp");
  ASSERT_EQ(SetMailStatus(&r), 1);
  // The id was zero going in and is filled in by SetMailStatus, so it can be read only after that
  // call.
  const int id = static_cast<int>(r.ID);
  Slot(mcv::kServiceSlot, 0, id);     // line daemon: added
  Slot(mcv::kServiceSlot, 1, id);     // line daemon: updated
  MDNINF_Inform_Viewer(static_cast<uint32_t>(id));  // disposition notice
  SendMail(id, 5);                    // the mail sender's notice
  ASSERT_EQ(DeleteAllMailStatus(), 1);  // the records library: {3, 0}
  const std::string sid = std::to_string(id);
  // In the order sent: added, updated, the disposition notice, the mail sender's notice, and the
  // deletion of all records, which carries id 0. The three middle ones look alike, so a lost or
  // doubled notice shows in the length.
  const std::vector<std::string> want{"0 " + sid, "1 " + sid, "1 " + sid, "1 " + sid, "3 0"};
  for (Viewer* v : {&a, &b}) {
    // Waits for at least the wanted number and then compares for equality, so a surplus line
    // already written fails too.
    ASSERT_TRUE(korv::test::WaitFor([&] { return v->Lines().size() >= want.size(); }, 20s))
        << korv::test::ReadFileBytes(v->out) << Logs();
    EXPECT_EQ(v->Lines(), want);
  }

  // A viewer's own deletes: one bulk file and one mailslot notice; the line
  // daemon's pipe gets each; both viewers (the sender too) re-read them.
  auto service = korv::PipeServer::Create(mcv::kServicePipe, 64);
  // The pipe must exist before the viewer sends, for the updater to have something to connect to.
  ASSERT_TRUE(service);
  std::vector<MailConfNotice> toService;
  std::mutex serviceLock;
  std::atomic<bool> done{false};
  std::thread svc([&] {
    while (!done) {
      // The short timeout lets the loop look at done five times a second, so the thread ends soon
      // after it is set.
      auto c = service->Accept(200);
      if (!c) continue;
      // One connection may carry several notices; reading goes on until Recv reports something
      // other than Ok.
      for (;;) {
        MailConfNotice n{};
        size_t got = 0;
        if (c->Recv(&n, sizeof n, &got, 2000) != korv::PipeStatus::Ok) break;
        std::lock_guard<std::mutex> hold(serviceLock);
        toService.push_back(n);
      }
    }
  });
  // A failing ASSERT returns from the test at once, and destroying a thread that was not joined
  // ends the whole program. This object is declared after the thread, so it is destroyed first and
  // joins it on every way out.
  struct Joiner {
    std::atomic<bool>& done;
    std::thread& t;
    ~Joiner() {
      done = true;
      if (t.joinable()) t.join();
    }
  } joiner{done, svc};
  a.Say("send 2 5");
  a.Say("send 2 6");
  a.Say("send 8 6");
  // The empty line closes the batch: the three sends above are expected to travel as one notice
  // with three ids, as the updater's log confirms below.
  a.Say("");
  const size_t before = want.size();
  for (Viewer* v : {&a, &b}) {
    ASSERT_TRUE(korv::test::WaitFor([&] { return v->Lines().size() >= before + 3; }, 20s));
    const auto l = v->Lines();
    // Only what came after the first five lines is compared. Requests 2 and 8 both reach the
    // viewers as request 1, so id 6 appears twice.
    EXPECT_EQ(std::vector<std::string>(l.begin() + before, l.end()), (std::vector<std::string>{"1 5", "1 6", "1 6"}));
  }
  // The result is kept and asserted after the thread has been joined, so that toService can then
  // be read without the lock.
  const bool served = korv::test::WaitFor(
      [&] {
        std::lock_guard<std::mutex> hold(serviceLock);
        return toService.size() >= 2;
      },
      10s);
  done = true;
  svc.join();
  ASSERT_TRUE(served);
  ASSERT_EQ(toService.size(), 2u);  // no memo notice for the service
  EXPECT_EQ(toService[0].dwRequest, 2);
  EXPECT_EQ(toService[0].dwID, 5);
  EXPECT_EQ(toService[1].dwID, 6);
  EXPECT_EQ(Count("bulk notice[mailconfview_mailconfview][n=1][IDs=3]"), 1);
  for (const auto& e : fs::directory_iterator(Install() / "temp"))
    EXPECT_NE(e.path().filename().string().rfind("MVP", 0), 0u) << e.path();  // read and gone
  EXPECT_EQ(GetID(), 1);  // its number was given back

  // The updater killed: the viewers start it again, register anew and reload.
  const int first = UpdaterPids().at(0);
  // The log is not cleared when the updater restarts, so new registrations are counted from this
  // mark.
  const int regs = Count("registered.[PID=");
  // A viewer whose first connection was a retry has reloaded once already.
  const int reloadsA = a.Reloads(), reloadsB = b.Reloads();
  // SIGKILL cannot be caught, so the updater gets no chance to tell the viewers that it is going.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(korv::test::WaitFor([&] { return Count("registered.[PID=") >= regs + 2; }, 30s)) << UpdLog();
  ASSERT_GE(UpdaterPids().size(), 2u);
  // Two start lines in all: the killed updater and a single successor.
  EXPECT_EQ(UpdaterPids().size(), 2u) << UpdLog();  // one updater again, however many viewers start one
  ASSERT_TRUE(korv::test::WaitFor([&] { return a.Reloads() > reloadsA && b.Reloads() > reloadsB; }, 10s));
  // Sent only after both viewers registered with the new updater. The later count of exactly one
  // shows that no second updater passes it on as well.
  Slot(mcv::kWatcherSlot, 1, 42);
  for (Viewer* v : {&a, &b}) {
    ASSERT_TRUE(korv::test::WaitFor([&] { return !v->Lines().empty() && v->Lines().back() == "1 42"; }, 20s))
        << korv::test::ReadFileBytes(v->out) << Logs();
    const auto lines = v->Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("1 42")), 1);
  }
  for (Viewer* v : {&a, &b}) {
    v->Say("quit");
    auto st = v->proc->Wait(20000);
    ASSERT_TRUE(st && st->Exited() && st->code == 0);
    EXPECT_NE(korv::test::ReadFileBytes(v->out).find("END 0"), std::string::npos);
  }
}

TEST_F(Road, CounterCountsAfterNotices) {
  MailStatusRec r;
  std::memset(&r, 0, sizeof r);
  r.AcceptID = 5;
  r.SendTime = static_cast<uint32_t>(std::time(nullptr));
  ASSERT_EQ(SetMailStatus(&r), 1);
  viewers_.reserve(2);
  Viewer& c = StartViewer("counter");
  ASSERT_TRUE(korv::test::WaitFor([&] { return Count("registered.[PID=") >= 1; }, 20s)) << Logs();
  // A copy of the first record with its ID cleared, so that it is stored as a new record and not
  // over the old one.
  MailStatusRec s = r;
  s.ID = 0;
  ASSERT_EQ(SetMailStatus(&s), 1);
  Slot(mcv::kServiceSlot, 0, static_cast<int32_t>(s.ID));
  // The first record is now sent and opened by reply, while the second is untouched. That gives
  // the awaited line: two records in total, one confirmed, one unconfirmed and one sent.
  ASSERT_EQ(UpdMailStatus(r.ID, 5, MLCF_SEND_SENT, 1, MLCF_OPEN_BY_REPLY, "x@example.jp"), 1);
  Slot(mcv::kServiceSlot, 1, static_cast<int32_t>(r.ID));
  // Looks for the final totals anywhere in the output, since the counter may print earlier counts
  // between the two notices.
  ASSERT_TRUE(korv::test::WaitFor(
      [&] {
        const std::string t = korv::test::ReadFileBytes(c.out);
        return t.find("total=2 today=2 unconf=1 conf=1 sent=1") != std::string::npos;
      },
      20s))
      << korv::test::ReadFileBytes(c.out);
  c.Say("quit");
  auto st = c.proc->Wait(20000);
  ASSERT_TRUE(st && st->Exited());
}

}  // namespace
