// Exclusive access across real processes: the import-command mutex against
// a second run and against the data import/export library, the restore
// mutex and a running desktop-agent process.
#include "korvbackup/exclusive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "dataimex/dataimex.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;

class ExclusiveTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    log_ = std::make_unique<CBackupLog>(Mode::Restore, std::vector<std::string>{(Install() / "log").string()}, "");
    log_->Debug("start", 0);
    LoadProductInfo(&info_, "20261219120000");
  }
  std::string Debug() { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(log_->DebugPath())); }
  // The desktop agent's folder korvinit made for this installation.
  fs::path Agent() const { return Install() / "Consolier"; }
  // A child process that holds the named mutex until it is killed.
  korv::test::Child Holder(const char* name) {
    const fs::path ready = Install().parent_path() / (std::string(name) + ".held");
    auto child = korv::test::ForkChild([name, ready] {
      KorvHandle h = KorvXPCreateMutex(nullptr, 0, name);
      if (!h || KorvWaitForSingleObject(h, 1000) != KORV_WAIT_OBJECT_0) return 1;
      korv::test::WriteFileBytes(ready, "1");
      for (;;) pause();
    });
    EXPECT_TRUE(korv::test::WaitFor([&] { return fs::exists(ready); }));
    return child;
  }
  std::unique_ptr<CBackupLog> log_;
  CProductInfo info_;
};

TEST_F(ExclusiveTest, ASecondRunGets102AndImportsAreRefusedMeanwhile) {
  auto holder = Holder(kImportCmdMutex);
  {
    CExclusive ex;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ex.GetMutex_BackRes(log_.get()), 102);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4900));
    EXPECT_NE(Debug().find("WaitForSingleObject()=FAILED[WaitForSingleObject()="), std::string::npos);
  }
  EXPECT_EQ(Korv_Exim_Init(KORV_EXIM_INIT_IMPORT), 8985);
  kill(holder.pid, SIGKILL);
  korv::test::WaitChild(holder);
  CExclusive ex;
  EXPECT_EQ(ex.GetMutex_BackRes(log_.get()), 0);  // the dead holder's mutex is taken over
  ex.ReleaseImportCmdMutex();
}

TEST_F(ExclusiveTest, RestoreMutexHeldGivesUpOnTheCommandLineAndAsksOtherwise) {
  auto holder = Holder(kBackupRestoreMutex);
  CExclusive ex;
  EXPECT_EQ(ex.KorGetMutex_Korvane(log_.get(), info_, true, {}), 213);
  std::string shown;
  EXPECT_EQ(ex.KorGetMutex_Korvane(log_.get(), info_, false, [&](const std::string& t) {
    shown = t;
    return false;
  }), 204);
  EXPECT_EQ(shown, "リストア前に\n\n- Korvane\n\nを停止してください");
  int asked = 0;
  EXPECT_EQ(ex.KorGetMutex_Korvane(log_.get(), info_, false, [&](const std::string&) {
    ++asked;
    kill(holder.pid, SIGKILL);
    korv::test::WaitChild(holder);
    return true;
  }), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_NE(Debug().find("KorGetMutex_Korvane()=RETRY"), std::string::npos);
}

TEST_F(ExclusiveTest, ARunningDesktopAgentProcessStopsARestoreUntilItEnds) {
  EXPECT_EQ(KorCheckService(log_.get(), info_, true, {}), 0);
  // This installation's console: a program in its agent's Program folder.
  const fs::path programs = Agent() / "Program";
  const fs::path prog = programs / "deskconsole";
  fs::remove(prog);
  fs::copy_file("/bin/sleep", prog);
  korv::SpawnOptions o;
  auto p = korv::Process::Spawn({prog.string(), "60"}, o);
  ASSERT_TRUE(p);
  ASSERT_TRUE(korv::test::WaitFor([&] { return IsServiceOrProcessRunning(kAgentProcesses, Agent().string()); }));
  EXPECT_EQ(KorCheckService(log_.get(), info_, true, {}), 213);
  std::string shown;
  EXPECT_EQ(KorCheckService(log_.get(), info_, false, [&](const std::string& t) {
    shown = t;
    p->Kill(SIGKILL);
    p->Wait(5000);
    return true;
  }, 10), 0);
  // The agent has no product name: the box names the program and its folder.
  EXPECT_EQ(shown, "リストア前に\n\n- deskconsole (" + programs.string() + ")\n\nを停止してください");
  EXPECT_NE(Debug().find("Existing Service : ,deskconsole (" + programs.string() + ")"), std::string::npos) << Debug();
  EXPECT_NE(Debug().find("No Process Exists"), std::string::npos);
}

// Which running consoles are this installation's: by where the program
// lies or by the link of the agent's folder it was started through.
TEST_F(ExclusiveTest, OnlyTheConsolesOfThisInstallationsAgentStopARestore) {
  const fs::path other = Install().parent_path() / "other" / "Consolier" / "Program";
  fs::create_directories(other);
  const fs::path elsewhere = other / "deskconsole";
  fs::copy_file("/bin/sleep", elsewhere);
  const fs::path link = Agent() / "Program" / "deskconsole";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool blocks;
  };
  const std::vector<Case> cases = {
      {"another installation's console", {elsewhere.string(), "60"}, false},
      {"started through this agent's link to it", {link.string(), "60"}, true},
      {"started by a relative path through the link",
       {"/bin/sh", "-c", "cd '" + Agent().string() + "' && exec ./Program/deskconsole 60"}, true},
      {"another program that only names this agent's console",
       {"/bin/bash", "-c", "exec -a '" + link.string() + "' '" + (Install().parent_path() / "deskresident").string() + "' 60"},
       false},
      {"a console of this agent named deskresident", {(Agent() / "deskresident").string(), "60"}, true},
  };
  fs::copy_file("/bin/sleep", Install().parent_path() / "deskresident");
  fs::copy_file("/bin/sleep", Agent() / "deskresident");
  fs::remove(link);
  fs::create_symlink(elsewhere, link);
  for (const auto& c : cases) {
    auto p = korv::Process::Spawn(c.argv, {});
    ASSERT_TRUE(p) << c.what;
    // Running under its own name before the check.
    ASSERT_TRUE(korv::test::WaitFor([&] {
      const std::string exe = korv::test::ReadFileBytes("/proc/" + std::to_string(p->Pid()) + "/comm");
      return exe.rfind("deskconsole", 0) == 0 || exe.rfind("deskresident", 0) == 0;
    })) << c.what;
    EXPECT_EQ(IsServiceOrProcessRunning(kAgentProcesses, Agent().string()), c.blocks) << c.what;
    EXPECT_EQ(KorCheckService(log_.get(), info_, true, {}), c.blocks ? 213 : 0) << c.what;
    EXPECT_FALSE(IsServiceOrProcessRunning(kAgentProcesses, "")) << c.what;
    p->Kill(SIGKILL);
    p->Wait(5000);
  }
}

// A desktop console that has ended but is not yet collected (its parent has
// not waited for it) does not stop a restore.
TEST_F(ExclusiveTest, AnEndedDesktopConsoleNotYetCollectedDoesNotStopARestore) {
  const fs::path prog = Agent() / "Program" / "deskconsole";
  fs::remove(prog);
  fs::copy_file("/bin/true", prog);
  auto p = korv::Process::Spawn({prog.string()}, {});
  ASSERT_TRUE(p);
  ASSERT_TRUE(korv::test::WaitFor([&] { return korv::test::ProcessState(p->Pid()) == 'Z'; }));
  EXPECT_FALSE(IsServiceOrProcessRunning(kAgentProcesses, Agent().string()));
  EXPECT_EQ(KorCheckService(log_.get(), info_, true, {}), 0);
  p->Wait(5000);
}

}  // namespace
