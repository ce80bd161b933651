// Real processes: a second msgmonwin brings the first forward and ends; a
// group open in a real msggrped is brought forward instead of a second
// editor and cannot be deleted; a group the editor's data class saved is
// listed on the reload message.
#include <signal.h>

#include <QPushButton>
#include <QTabWidget>

#include "korv/forms/hidewnd.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "msgmonwin_test_support.h"

namespace {

using namespace msgmonwintest;
using korv::test::WaitFor;

std::unique_ptr<korv::Process> Start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{korv::test::BuiltProgram(program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto p = korv::Process::Spawn(argv, opt, &err);
  EXPECT_TRUE(p) << err.Message();
  return p;
}

class WindowProcesses : public MsgMonWinTest {
 protected:
  void TearDown() override {
    for (auto& p : procs_)
      if (p && p->IsRunning()) p->Terminate(5000, SIGTERM);
    MsgMonWinTest::TearDown();
  }
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(WindowProcesses, SecondStartBringsTheFirstForwardAndEnds) {
  WriteFixtures();
  procs_.push_back(Start("msgmonwin", {"2"}));
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver("KorvaneMsgMonMutex_Main"); },
                      std::chrono::seconds(30)));
  auto second = Start("msgmonwin", {"1"});
  auto st = second->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_TRUE(procs_[0]->IsRunning());
  // What the group editor sends after its save, and the front message.
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneMsgMonMutex_Main", KORV_IPC_RELOAD, 0), 1);
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneMsgMonMutex_Main", KORV_IPC_TO_FRONT, 0), 1);
  EXPECT_TRUE(procs_[0]->IsRunning());
}

TEST_F(WindowProcesses, GroupOpenInARealEditorIsBroughtForwardAndNotDeleted) {
  WriteFixtures();
  procs_.push_back(Start("msggrped", {"0", "0100"}));
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver("KorvaneMsgMonMutex_Grp_0100"); },
                      std::chrono::seconds(30)));
  std::vector<std::vector<std::string>> started;
  KorvGroupEditorLauncher = [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  };
  auto fm = Window();
  Select(fm->lvFileMsgMon, {U("アプリログ")});
  fm->btnProp->click();
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(procs_[0]->IsRunning());
  const std::string before = Bytes(Dat());
  {
    BoxAnswerer boxes({"btnYes"});
    fm->btnDel->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("アプリログは編集中のため，削除することができません"));
  }
  EXPECT_EQ(Bytes(Dat()), before);
  // The editor gone, its group opens in a new one.
  procs_[0]->Terminate(5000, SIGTERM);
  ASSERT_TRUE(WaitFor([] { return !korv::NamedMutex::Exists("KorvaneMsgMonMutex_Grp_0100"); }));
  Select(fm->lvFileMsgMon, {U("アプリログ")});
  fm->btnProp->click();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].back(), "0100");
}

TEST_F(WindowProcesses, ReloadListsWhatTheEditorSaved) {
  WriteFixtures();
  auto fm = Window();
  TKorvMsgMonGrp g(folder_.string());
  g.Id = "新規";
  g.Comment = "保存された";
  g.MonType = 1;
  g.Save();
  fm->ReloadGroups();
  EXPECT_TRUE(Rows(fm->lvEventLogMon).contains(U("新規|保存された")));
}

}  // namespace
