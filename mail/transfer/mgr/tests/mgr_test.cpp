// The manager with the real receiver and sender: start, restart, a crash,
// the end, the manager's own end.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <thread>

#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mtapeers.h"
#include "mailxfer/test/install.h"

namespace korv::mxfer::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korv::test::WaitFor;

// Runs the real manager with the real receiver and sender and judges them from outside: by the
// message ids in their logs, the restart event and exit codes. Most tests start the manager
// through StartMgr, wait in BothRunning for both programs' lines, then signal it, set the event or
// kill a process, and wait for the log text that must follow. The fixture gives them an
// installation with one free receive port and stops a manager that a test left running.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// The search resumes one character after a hit, so overlapping hits count too; the message ids
// used here cannot overlap, so the result is their number of occurrences.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class MgrRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    t_ = std::make_unique<TransferInstall>(Install());
    port_ = korv::test::FreePort();
    t_->AddReceivePort(port_);
  }
  // A test that stops early leaves the manager running. SIGTERM comes first because the manager
  // then ends its two programs itself; SIGKILL follows after 30 s.
  void TearDown() override {
    if (mgr_ && mgr_->IsRunning()) {
      mgr_->Kill(SIGTERM);
      if (!mgr_->Wait(30000)) mgr_->Kill(SIGKILL);
    }
    mgr_.reset();
    KorvTest::TearDown();
  }
  std::unique_ptr<Process> StartMgr(const fs::path& program) {
    SpawnOptions o;
    o.stdoutSpec = StdioSpec::Null();
    return Process::Spawn({program.string(), "-t"}, o);
  }
  // Lines stay in the logs, so this proves a first start but not a later one; after a crash, count
  // the lines instead.
  bool BothRunning() {
    return WaitFor([&] { return Has(Recv(), "1926-I") && Has(Send(), "1940-I"); }, 30s);
  }
  std::string Recv() const { return t_->Log("smtprecv.log"); }
  std::string Send() const { return t_->Log("mailxfer.log"); }
  std::string MgrLog() const { return t_->Log("mailxfermgr.log"); }
  // The manager logs a line at every start, so the last match is the current process: pids 100 and
  // then 120 in the log give 120. Without a match the result is -1.
  pid_t ChildPid(const char* name) const {
    std::smatch m;
    const std::string log = MgrLog();
    std::regex re(std::string(name) + ": started \\(pid (\\d+)\\)");
    pid_t last = -1;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
      last = std::stoi((*it)[1]);
    return last;
  }

  std::unique_ptr<TransferInstall> t_;
  int port_ = 0;
  std::unique_ptr<Process> mgr_;
};

TEST_F(MgrRoad, RunsBothProgramsAndEndsThem) {
  mgr_ = StartMgr(korv::test::BuiltProgram("mailxfermgr"));
  ASSERT_TRUE(BothRunning()) << MgrLog();
  ASSERT_TRUE(korv::test::WaitListening(port_));
  auto r = korv::test::Swaks({"--server", "127.0.0.1", "--port", std::to_string(port_), "--from", "a@example.jp",
                              "--to", "b@example.jp"});
  EXPECT_EQ(r.code, 0);
  // no relay server: the sender backs the mail up
  EXPECT_TRUE(WaitFor([&] { return Has(Send(), "1953-I B,b@example.jp"); }, 20s)) << Send();
  mgr_->Kill(SIGTERM);
  auto st = mgr_->Wait(60000);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->ShellCode(), 0);
  // The manager waits for its programs before it returns, so their last lines are looked up
  // without a wait.
  EXPECT_TRUE(Has(Recv(), "1921-I"));
  EXPECT_TRUE(Has(Send(), "1941-I"));
}

TEST_F(MgrRoad, RestartIsSeenOnceByEachProgram) {
  mgr_ = StartMgr(korv::test::BuiltProgram("mailxfermgr"));
  ASSERT_TRUE(BothRunning()) << MgrLog();
  auto restart = NamedEvent::Open("Global\\Korvane_SmtpServer_Notify_Event_Restart");
  ASSERT_TRUE(restart);
  restart->Set();
  ASSERT_TRUE(WaitFor([&] { return Has(Recv(), "1923-I") && Has(Send(), "1943-I"); }, 30s)) << MgrLog();
  // the manager resets the event once both have read their settings again
  ASSERT_TRUE(WaitFor([&] { return !restart->IsSet(); }, 30s)) << MgrLog();
  // Gives a program that would take the same request twice the time to log it again, before the
  // counts must be exactly 1.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Count(Recv(), "1923-I"), 1u);
  EXPECT_EQ(Count(Send(), "1943-I"), 1u);
  EXPECT_TRUE(Has(MgrLog(), "restart done."));
  // and a second restart works the same
  restart->Set();
  ASSERT_TRUE(WaitFor([&] { return Count(Recv(), "1923-I") == 2 && Count(Send(), "1943-I") == 2; }, 30s));
  ASSERT_TRUE(WaitFor([&] { return !restart->IsSet(); }, 30s));
}

TEST_F(MgrRoad, ACrashedProgramIsStartedAgain) {
  mgr_ = StartMgr(korv::test::BuiltProgram("mailxfermgr"));
  ASSERT_TRUE(BothRunning()) << MgrLog();
  const pid_t recv = ChildPid("smtprecv");
  ASSERT_GT(recv, 0);
  ::kill(recv, SIGKILL);
  // The end comes within 30 s of the start, so the manager counts one quick end and waits 1 << 1 =
  // 2 s before the new start.
  ASSERT_TRUE(WaitFor([&] { return ChildPid("smtprecv") != recv; }, 30s)) << MgrLog();
  EXPECT_TRUE(WaitFor([&] { return Count(Recv(), "1926-I") >= 2; }, 30s));
  EXPECT_TRUE(korv::test::WaitListening(port_));
}

TEST_F(MgrRoad, ProgramsFollowTheManagersEnd) {
  mgr_ = StartMgr(korv::test::BuiltProgram("mailxfermgr"));
  ASSERT_TRUE(BothRunning()) << MgrLog();
  // SIGKILL leaves the manager no chance to set the end event, so the programs have to notice its
  // end by themselves.
  mgr_->Kill(SIGKILL);
  mgr_->Wait(10000);
  // the receiver reacts within its accept wait, the sender at once
  EXPECT_TRUE(WaitFor([&] { return Has(Recv(), "1922-E") && Has(Send(), "1942-E"); }, 30s)) << Recv() << Send();
  // the end lines follow the messages
  EXPECT_TRUE(WaitFor([&] { return Has(t_->Log("mailxferdbg.log"), "end.[11]"); }, 30s));
  EXPECT_TRUE(WaitFor([&] { return Has(t_->Log("smtprecvdbg.log"), "end.[10]"); }, 30s));
}

TEST_F(MgrRoad, NothingInstalledMeansTwelve) {
  const fs::path alone = SysRoot() / "alone";
  fs::create_directories(alone);
  // The copy stands in a folder without the two programs, and PATH is cut down below, so that
  // neither is found.
  fs::copy_file(korv::test::BuiltProgram("mailxfermgr"), alone / "mailxfermgr");
  SpawnOptions o;
  o.env = {{"PATH", "/usr/bin:/bin"}};
  auto p = Process::Spawn({(alone / "mailxfermgr").string(), "-t"}, o);
  auto st = p->Wait(20000);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->ShellCode(), 12);
}

}  // namespace
}  // namespace korv::mxfer::test
