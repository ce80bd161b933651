// The service from the main window, for real: korvanesvc runs alertcore
// (with a line daemon double), cancelcmd cancels, dialcmd hands in the
// notify-now request. Start with group 001 and cancel-all, restart, stop,
// and the state display following each.
#include <signal.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "korv/mainwin/dialogs.h"
#include "korv/mainwin/fmmain.h"
#include "korvrecords/mrb.h"
#include "mainwin_test_support.h"
#include "svcctllib.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::WaitFor;
using namespace mainwintest;

namespace {

class ServiceFromTheWindow : public MainwinTest {
 protected:
  void SetUp() override {
    MainwinTest::SetUp();
    const fs::path program = Install() / "program";
    for (auto [from, to] : {std::pair{"korvanesvc", "korvanesvc"}, std::pair{"alertcore", "alertcore"},
                            std::pair{"alertcore_linedouble", "linedaemon"}, std::pair{"dialcmd", "dialcmd"},
                            std::pair{"cancelcmd", "cancelcmd"}})
      fs::copy_file(korv::test::BuiltProgram(from), program / to, fs::copy_options::overwrite_existing);
    fs::create_directories(Install() / "temp");
    WriteCp932(GroupDir() / "group.001",
               "[Settings]\nTitle=本社\n[0003]\nComment=メール\nCount=1\nEntry0=hanako,2\n");
    KorvSrvcSetControlTimeout(30000);
  }
  void TearDown() override {
    KorvServiceStatus st{};
    uint32_t err = 0;
    if (KorvGetSrvcStatus(&st, &err) && st.dwCurrentState != KORV_SERVICE_STOPPED) {
      std::ifstream in(SysRoot() / "run" / "korvanesvc.status");
      unsigned s = 0, h = 0;
      long pid = 0;
      in >> s >> h >> pid;
      if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
      WaitFor([&] { return KorvGetSrvcStatus(&st, &err) && st.dwCurrentState == KORV_SERVICE_STOPPED; },
              std::chrono::seconds(60));
    }
    MainwinTest::TearDown();
  }
  std::string SmainLog() const { return ReadCp932(Install() / "log" / "smain.log"); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::unique_ptr<TfmMain> Open() {
    auto fm = std::make_unique<TfmMain>(nullptr);
    fm->FormCreate();
    QApplication::processEvents();
    return fm;
  }
  // Starts the service through the start group dialog.
  static void Start(TfmMain& fm, const char* group, bool cancelAll, std::deque<QString> answers = {}) {
    OnShow drive("TfmStrtDlg", [&](QWidget* w) {
      auto* dlg = static_cast<TfmStrtDlg*>(w);
      if (group) {
        dlg->chkSpecify->click();
        for (int i = 0; i < dlg->lvGroup->topLevelItemCount(); ++i)
          if (dlg->lvGroup->topLevelItem(i)->text(0) == group) dlg->lvGroup->topLevelItem(i)->setSelected(true);
      }
      if (cancelAll) dlg->chkCanData->click();
      dlg->btnOk->click();
    });
    BoxAnswerer boxes(std::move(answers));
    fm.OnSrvcRunItem();
    ASSERT_EQ(drive.Seen(), 1);
  }
};

TEST_F(ServiceFromTheWindow, StartWithGroupAndCancelAllRestartAndStop) {
  const std::string sequence = "[ROOTINDEX]\r\nSequence=41\r\nFormatType=2\r\n";
  korv::test::WriteFileBytes(Install() / "service" / "korvnstk.ini", sequence);
  auto fm = Open();
  EXPECT_EQ(fm->ServiceState, 0);
  EXPECT_EQ(fm->StatusPanel0->text(), QString::fromUtf8("サービスは停止しています"));
  EXPECT_TRUE(fm->btnSrvcStop->isChecked());
  EXPECT_FALSE(fm->Item("mnuSrvcStop")->isEnabled());

  Start(*fm, "001", true);
  EXPECT_EQ(fm->ServiceState, 1);
  EXPECT_EQ(fm->StatusPanel0->text(), QString::fromUtf8("サービスは起動中です(連絡網グループID=001)"));
  EXPECT_EQ(fm->Item("mnuSrvcRun")->text(), QString::fromUtf8("再起動(&S)"));
  EXPECT_FALSE(fm->btnSrvcStop->isChecked());
  // The sequence file was saved, cancelcmd ran before the start, and the
  // service was started with the group and "/CanAllStack".
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "service" / "korvnstk.bak"), sequence);
  const std::string cancelLog = ReadCp932(Install() / "log" / "cancelcmd.log");
  EXPECT_NE(cancelLog.find("saved stack discarded."), std::string::npos) << cancelLog;
  EXPECT_TRUE(WaitFor([&] { return SmainLog().find("canallstack=1") != std::string::npos; })) << SmainLog();
  EXPECT_EQ(RegString("\\Config", "CurrentGroupID"), "001");
  const std::string startLog = ReadCp932(Install() / "log" / "SStart.log");
  EXPECT_NE(startLog.find("TfmSStart::Execute: KorvSrvcStart( pParam, &dwError, 1, Argv )"), std::string::npos)
      << startLog;
  EXPECT_NE(startLog.find("TfmSStart::TimerTimer: Service has already started"), std::string::npos);

  // Restart with the default group, no cancel: asked first.
  Start(*fm, nullptr, false, {"btnYes"});
  EXPECT_EQ(fm->ServiceState, 1);
  EXPECT_TRUE(WaitFor([&] { return Count(SmainLog(), "main loop start.") >= 2; })) << SmainLog();
  EXPECT_NE(ReadCp932(Install() / "log" / "SStart.log").find("TfmSStart::Execute: KorvSrvcStart( pParam, &dwError, 0, NULL )"),
            std::string::npos);

  // Stop.
  {
    BoxAnswerer boxes({"btnYes"});
    fm->OnSrvcStopItem();
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("サービスを停止してよろしいですか?"));
  }
  EXPECT_EQ(fm->ServiceState, 0);
  EXPECT_EQ(fm->StatusPanel0->text(), QString::fromUtf8("サービスは停止しています"));
  EXPECT_EQ(fm->Item("mnuSrvcRun")->text(), QString::fromUtf8("起動(&S)"));
  KorvServiceStatus st{};
  uint32_t err = 0;
  ASSERT_TRUE(KorvGetSrvcStatus(&st, &err));
  EXPECT_EQ(st.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_STOPPED));
}

TEST_F(ServiceFromTheWindow, NotifyNowRunsTheRequestCommand) {
  auto fm = Open();
  Start(*fm, "001", false);
  ASSERT_EQ(fm->ServiceState, 1);
  fm->tvFunction->setCurrentItem(fm->NetRootNode()->child(0));
  fm->lvNetList->setFocus();
  fm->lvNetList->topLevelItem(0)->setSelected(true);
  fm->pmnuNetPopup();
  EXPECT_TRUE(fm->Item("pmnuNotify")->isEnabled());
  {
    BoxAnswerer boxes({"btnYes", "btnOK"});
    fm->Item("pmnuNotify")->trigger();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("連絡網0003の発信をしますか？"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnYes");
    const QString line = "\"" + QString::fromStdString((Install() / "program" / "dialcmd").string()) + "\" 0003";
    EXPECT_EQ(boxes.seen[1].text, line + QString::fromUtf8("\nの実行をしました"));
    EXPECT_EQ(boxes.seen[1].icon, QMessageBox::NoIcon);
  }
  // The request reached the service, which handed the mail item to its line daemon.
  const fs::path daemon = SysRoot() / "linedouble" / "daemon1.log";
  EXPECT_TRUE(WaitFor([&] {
    return korv::test::ReadFileBytes(daemon).find("mrb type=" + std::to_string(KORV_MRB_MAIL)) != std::string::npos;
  }, std::chrono::seconds(30)))
      << korv::test::ReadFileBytes(daemon) << SmainLog();

  // Group-qualified requests when the product names nets by group.
  Key("\\ProductsInfo\\ProductOption")->SetDword("SpecifyGroupID", 1);
  BoxAnswerer more({"btnYes", "btnOK"});
  fm->pmnuNotifyClick();
  ASSERT_EQ(more.seen.size(), 2u);
  EXPECT_EQ(more.seen[0].text, QString::fromUtf8("連絡網グループ001\n連絡網0003\nの発信をしますか？"));
  EXPECT_EQ(more.seen[1].text, "\"" + QString::fromStdString((Install() / "program" / "dialcmd").string()) +
                                   "\" 001/0003" + QString::fromUtf8("\nの実行をしました"));
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = korv::test::ReadFileBytes(daemon);
    size_t n = 0;
    for (size_t at = log.find("mrb type=30"); at != std::string::npos; at = log.find("mrb type=30", at + 1)) ++n;
    return n >= 2;
  }, std::chrono::seconds(30)));
}

}  // namespace
