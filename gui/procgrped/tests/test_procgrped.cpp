// The process monitor group editor offscreen on an installation the real
// korvinit made: a new group through every page saved with the expected
// keys and nothing else changed, a hand-written group through every page
// saved back, the general page's checks, the edit lock held by another
// process, and the watched-process dialog on real sleep children.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <QtTest/QTest>

#include "DrvProcDat.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/procgrped/prcmongrp.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

QString U(const char* s) { return QString::fromUtf8(s); }

// The REGEDIT4 export of the product's registry tree.
std::string RegistryExport(const fs::path& file) {
  EXPECT_EQ(korv::reg::ExportReg(korv::reg::kProductRoot, file.string()), korv::reg::Status::Ok);
  std::string bytes = ReadFileBytes(file);
  fs::remove(file);
  return bytes;
}

std::unique_ptr<korv::Process> Start(const std::vector<std::string>& argv) {
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto p = korv::Process::Spawn(argv, opt, &err);
  EXPECT_TRUE(p) << err.Message();
  return p;
}

std::vector<QString> Lines(QTreeWidget* v) {
  std::vector<QString> out;
  for (int i = 0; i < v->topLevelItemCount(); ++i) out.push_back(v->topLevelItem(i)->text(0));
  return out;
}

class ProcGrpEd : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat().Load();
  }
  void TearDown() override {
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGKILL);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Dat() const { return Install() / "lib" / "ProcMon" / "ProcMon.dat"; }
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(ProcGrpEd, NewGroupThroughThePagesSavesItsKeysOnly) {
  const std::string network = ReadFileBytes(Install() / "lib" / "Network" / "network.dat");
  const std::string registry = RegistryExport(Install().parent_path() / "before.reg");
  ASSERT_FALSE(fs::exists(Dat()));
  TfmPrcMonGrp fm;
  ASSERT_TRUE(fm.FormCreate({}));
  fm.show();
  EXPECT_EQ(fm.windowTitle(), U("ﾌﾟﾛｾｽ監視 - 新規"));
  fm.edtGrpName->setText(U("常駐監視"));
  fm.edtGrpComment->setText(U("sleep の消滅"));
  fm.cbxMonType->setCurrentIndex(1);
  fm.Group()->ProcessList.Strings = {"sleep"};
  fm.FillProcList();
  fm.Page->setCurrentWidget(fm.tabMailAgent);
  fm.tabMailAgent->chkSendMail->click();
  fm.tabMailAgent->edtMailAddr->setText("ops@example.com");
  fm.Page->setCurrentWidget(fm.tabNet);
  fm.tabNet->chkSendNet->click();
  fm.tabNet->edtNetID->setText("0001");
  fm.btnOK->click();
  EXPECT_EQ(fm.result(), QDialog::Accepted);

  TKorvPrmonGrpList list(Dat().parent_path().string());
  list.Load();
  ASSERT_EQ(list.Count(), 1);
  TKorvPrmonGrp g(Dat().parent_path().string());
  g.Load(list[0]->Section);
  EXPECT_EQ(g.Id, "常駐監視");
  EXPECT_EQ(g.ProcMonType, 1);
  EXPECT_TRUE(g.UseMail);
  EXPECT_EQ(g.MailAddr, "ops@example.com");
  EXPECT_TRUE(g.UseNet);
  EXPECT_EQ(g.NetID, "0001");
  EXPECT_EQ(g.ProcessList.Strings, std::vector<std::string>{"sleep"});
  const std::string text = ReadFileBytes(Dat());
  EXPECT_NE(text.find("\r\nMonProcessCount=1\r\nMonProcess0=sleep\r\nExeCommandCount=0\r\n"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(Install() / "lib" / "Network" / "network.dat"), network);
  EXPECT_EQ(RegistryExport(Install().parent_path() / "after.reg"), registry);
}

// The hand-written group through every page and OK: everything saved back as
// it was, except that the telephone messages, which this editor offers only
// as files, are stored with the file kind. The pages show no kind for them.
TEST_F(ProcGrpEd, HandGroupSavesBackWithTelephoneMessagesAsFiles) {
  const fs::path folder = Dat().parent_path();
  fs::create_directories(folder);
  korv::test::WriteFileBytes(Dat(), ReadFileBytes(fs::path(KORV_DRVPROCDAT_FIXTURES) / "proc_hand.dat"));
  TKorvMonSchedule().SaveToFile((folder / "SCH0513.sch").string());
  const TKorvCrypt crypt;
  std::string before;
  {
    TKorvStoreTurn turn(kProcMonRecord);  // one writer: its load and save in one turn
    TKorvPrmonGrp g(folder.string());
    g.Load("0513");
    g.CatcherPassword = crypt.Encode("agentpw");
    g.PLampPass = crypt.Encode("lamppw");
    g.BellCorp = "FreeWord";  // an SMS service korvinit creates
    g.NetNotifyID = "0007";   // the net page is left: its check must pass
    g.Save();
    before = ReadFileBytes(Dat());
    g.TelMessageType = 1;  // kinds another program may have written
    g.NetTelMsgType = 2;
    g.Save();
  }
  {
    TfmPrcMonGrp fm;
    BoxAnswerer boxes;
    ASSERT_TRUE(fm.FormCreate({"0513"}));
    fm.show();
    EXPECT_EQ(fm.windowTitle(), U("ﾌﾟﾛｾｽ監視 - プロセス監視"));
    // Telephone page: the SMS part follows the telephone panel with no row
    // between them; the only message kinds are the SMS ones.
    fm.Page->setCurrentWidget(fm.tabTelBell);
    QApplication::processEvents();
    const grppages::TelBellPage* tel = fm.tabTelBell;
    EXPECT_LT(tel->chkSendBell->geometry().top() - tel->pnlTel->geometry().bottom(), 20);
    EXPECT_TRUE(tel->pnlTel->findChildren<QRadioButton*>().isEmpty());
    // Net page: the SMS message comes right after the telephone message.
    fm.Page->setCurrentWidget(fm.tabNet);
    QApplication::processEvents();
    const grppages::NetPage* net = fm.tabNet;
    EXPECT_LT(net->edtNetBellMsg->geometry().top() - net->edtNetTelMsg->geometry().bottom(), 21);
    QStringList kinds;
    for (const QRadioButton* r : net->findChildren<QRadioButton*>()) kinds << r->objectName();
    kinds.sort();
    EXPECT_EQ(kinds, (QStringList{"optNetBellMsg_Code", "optNetBellMsg_File", "optNetBellMsg_String"}));
    fm.Page->setCurrentWidget(fm.tabCommon);
    fm.btnOK->click();
    ASSERT_EQ(fm.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
  }
  TKorvStoreTurn turn(kProcMonRecord);  // one writer: its load and save in one turn
  TKorvPrmonGrp back(folder.string());
  back.Load("0513");
  EXPECT_EQ(back.TelMessageType, 0);
  EXPECT_EQ(back.NetTelMsgType, 0);
  EXPECT_EQ(crypt.Decode(back.CatcherPassword), "agentpw");
  EXPECT_EQ(crypt.Decode(back.PLampPass), "lamppw");
  // Enciphering is not one-to-one: put the first forms back and compare.
  {
    const std::string saved = ReadFileBytes(Dat());
    korv::test::WriteFileBytes(Dat(), before);
    TKorvPrmonGrp orig(folder.string());
    orig.Load("0513");
    back.CatcherPassword = orig.CatcherPassword;
    back.PLampPass = orig.PLampPass;
    korv::test::WriteFileBytes(Dat(), saved);
  }
  back.Save();
  EXPECT_EQ(ReadFileBytes(Dat()), before);
}

// The name edit counts characters (the driver editor's counts bytes).
TEST_F(ProcGrpEd, NameKeepsTwentyCharacters) {
  TfmPrcMonGrp fm;
  ASSERT_TRUE(fm.FormCreate({}));
  fm.show();
  fm.edtGrpName->setFocus();
  formstest::TypeText(fm.edtGrpName, U("監視対象のプロセス一覧表の名称です長い名前"));
  fm.btnOK->click();
  ASSERT_EQ(fm.result(), QDialog::Accepted);
  const std::string id = "]\r\nId=" + korv::codec::TextToCp932("監視対象のプロセス一覧表の名称です長い名") + "\r\n";
  EXPECT_NE(ReadFileBytes(Dat()).find(id), std::string::npos);
}

TEST_F(ProcGrpEd, GeneralPageChecksAndTheNewName) {
  TfmPrcMonGrp fm;
  ASSERT_TRUE(fm.FormCreate({}));
  fm.show();
  struct Case {
    const char* name;
    bool leave;  // page change (else OK)
    const char* message;
  } cases[] = {{"a b", true, "プロセス監視グループの名称が不正です。"},
               {"a b", false, "プロセス監視グループの名称が不正です。"},
               {"", true, ""},
               {"", false, "名称を指定して下さい"},
               {"  ", false, "プロセス監視グループの名称が不正です。"}};
  for (const Case& c : cases) {
    fm.Page->setCurrentWidget(fm.tabCommon);
    fm.edtGrpName->setText(U(c.name));
    BoxAnswerer boxes;
    if (c.leave) fm.Page->setCurrentWidget(fm.tabOther);
    else fm.btnOK->click();
    QApplication::processEvents();
    if (!*c.message) {
      EXPECT_TRUE(boxes.seen.empty()) << c.name;
      EXPECT_EQ(fm.Page->currentWidget(), fm.tabOther) << c.name;
      continue;
    }
    ASSERT_EQ(boxes.seen.size(), 1u) << c.name;
    EXPECT_EQ(boxes.seen[0].text, U(c.message)) << c.name;
    EXPECT_EQ(fm.Page->currentWidget(), fm.tabCommon) << c.name;
    EXPECT_EQ(fm.focusWidget(), fm.edtGrpName) << c.name;
  }
  EXPECT_FALSE(fs::exists(Dat()));
}

TEST_F(ProcGrpEd, HeldKeyIsRefusedAndABadKeyNamesNoLock) {
  {
    TKorvPrmonGrp g(Dat().parent_path().string());
    g.Id = "x";
    g.Save();
    const std::string section = g.Section;
    const fs::path marker = Install() / "probe.marker";
    procs_.push_back(Start({korv::test::BuiltProgram("forms_instance_probe").string(), "--name",
                            std::string(kProcMonGrpLockPrefix) + section, "--marker", marker.string()}));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(marker) && ReadFileBytes(marker).find("owner") != std::string::npos; },
                        std::chrono::seconds(30)));
    TfmPrcMonGrp fm;
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.FormCreate({section}));
    QApplication::processEvents();
    EXPECT_EQ(fm.ExitCode(), kProcGrpEdExitLocked);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromStdString(section) + U(" は他で編集中です"));
  }
  for (const char* bad : {"9999", "12", "../x", "0001x"}) {
    TfmPrcMonGrp fm;
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.FormCreate({bad})) << bad;
    QApplication::processEvents();
    EXPECT_EQ(fm.ExitCode(), kProcGrpEdExitLoadFailed) << bad;
  }
}

TEST_F(ProcGrpEd, WatchedProcessDialogOnRealChildren) {
  // Two sleep children, a product process and the motion monitor's alias.
  const fs::path bin = Install() / "bin";
  fs::create_directories(bin);
  fs::copy_file("/bin/sleep", bin / "motionmon");
  fs::copy_file("/bin/sleep", bin / "korvsvc");
  for (const fs::path& p : {fs::path("/bin/sleep"), fs::path("/bin/sleep"), bin / "motionmon", bin / "korvsvc"})
    procs_.push_back(Start({p.string(), "60"}));
  korv::test::WriteFileBytes(Install() / "program" / "korvane.ini", "[KorvaneProcessName]\r\nKORVSVC.exe=1\r\n");
  TKorvPrmonGrp group(Dat().parent_path().string());
  group.ProcessList.Strings = {"zsh", "motionmon"};
  TfmEditProc dlg(nullptr, &group);
  ASSERT_TRUE(WaitFor([&] {
    dlg.Fill();
    const std::vector<QString> now = Lines(dlg.lvCurrentProc);
    return std::count(now.begin(), now.end(), U("カメラ監視プロセス")) == 1;
  }, std::chrono::seconds(10)));
  const std::vector<QString> running = Lines(dlg.lvCurrentProc);
  EXPECT_EQ(std::count(running.begin(), running.end(), U("sleep")), 1);
  EXPECT_EQ(std::count(running.begin(), running.end(), U("korvsvc")), 0);
  EXPECT_EQ(Lines(dlg.lvMonProc), (std::vector<QString>{"zsh", "motionmon"}));  // stored order

  BoxAnswerer boxes;
  dlg.edtProcName->setText("KorvSvc");
  dlg.btnDilectProc->click();
  QApplication::processEvents();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("Korvaneプロセスは監視できません"));
  dlg.edtProcName->setText("ZSH");
  dlg.btnDilectProc->click();
  for (int i = 0; i < dlg.lvCurrentProc->topLevelItemCount(); ++i) {
    const QString t = dlg.lvCurrentProc->topLevelItem(i)->text(0);
    dlg.lvCurrentProc->topLevelItem(i)->setSelected(t == U("sleep") || t == U("カメラ監視プロセス"));
  }
  dlg.btnAddProc->click();
  dlg.btnOK->click();
  std::vector<std::string> stored = group.ProcessList.Strings;
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"ZSH", "motionmon", "motionmon", "sleep"}));
}

}  // namespace
