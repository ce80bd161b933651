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
#include "dialcmdline.h"
#include "korvrecords/mrb.h"
#include "mainwin_test_support.h"
#include "korv/test/mtapeers.h"
#include "svcctllib.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::WaitFor;
using namespace mainwintest;

namespace {

// Ends a service a test left running, by the pid of its status file.
void StopService(const fs::path& sysRoot) {
  KorvServiceStatus st{};
  uint32_t err = 0;
  // Nothing happens when the status query fails or already reports a stopped service, so a test
  // that stopped the service itself can still end through here.
  if (KorvGetSrvcStatus(&st, &err) && st.dwCurrentState != KORV_SERVICE_STOPPED) {
    std::ifstream in(sysRoot / "run" / "korvanesvc.status");
    unsigned s = 0, h = 0;
    long pid = 0;
    in >> s >> h >> pid;
    // A missing or unreadable status file leaves pid at 0. kill() with 0 would signal this
    // process's own group and with -1 nearly every process, so a positive pid is required.
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    // SIGTERM returns at once, so the end is polled for up to 60 seconds. The result is dropped: a
    // service that stays up does not fail the test at this point.
    WaitFor([&] { return KorvGetSrvcStatus(&st, &err) && st.dwCurrentState == KORV_SERVICE_STOPPED; },
            std::chrono::seconds(60));
  }
}

// Fixture with copies of the built programs in the program folder and one net, 0003, in group 001.
// Open() makes the window and Start() drives its start dialog; both tests that need a running
// service get it through the window, and TearDown() ends whatever is left of it.
class ServiceFromTheWindow : public MainwinTest {
 protected:
  void SetUp() override {
    MainwinTest::SetUp();
    const fs::path program = Install() / "program";
    // Each pair is the name in the build and the name in the program folder. They differ only for
    // the line daemon, where alertcore_linedouble takes the place of linedaemon.
    for (auto [from, to] : {std::pair{"korvanesvc", "korvanesvc"}, std::pair{"alertcore", "alertcore"},
                            std::pair{"alertcore_linedouble", "linedaemon"}, std::pair{"dialcmd", "dialcmd"},
                            std::pair{"cancelcmd", "cancelcmd"}}) {
      fs::remove(program / to);  // a link into the build would be written through
      fs::copy_file(korv::test::BuiltProgram(from), program / to);
    }
    fs::create_directories(Install() / "temp");
    ASSERT_TRUE(korv::test::OwnGroupFile(GroupDir() / "group.001",
                                         "[Settings]\nTitle=本社\n[0003]\nComment=メール\nCount=1\nEntry0=hanako,2\n"));
    KorvSrvcSetControlTimeout(30000);
  }
  void TearDown() override {
    // Comes before the base teardown because the pid is read from a file under SysRoot().
    StopService(SysRoot());
    MainwinTest::TearDown();
  }
  std::string SmainLog() const { return ReadCp932(Install() / "log" / "smain.log"); }
  // Counts overlapping matches, since the search resumes one character after each hit: "aa" in
  // "aaa" is found at 0 and 1 and gives 2.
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
    // The handler has to be in place before OnSrvcRunItem() brings up the dialog. A null group
    // leaves chkSpecify alone, which asks for the default group; a group that is not in the list
    // selects no row.
    OnShow drive("TfmStrtDlg", [&](QWidget* w) {
      auto* dlg = static_cast<TfmStrtDlg*>(w);
      if (group) {
        dlg->chkSpecify->click();
        for (int i = 0; i < dlg->lvGroup->topLevelItemCount(); ++i)
          if (dlg->lvGroup->topLevelItem(i)->text(0) == group) dlg->lvGroup->topLevelItem(i)->setSelected(true);
      }
      // click() toggles, so this sets the option provided the dialog opens with the box clear. The
      // same holds for chkSpecify above.
      if (cancelAll) dlg->chkCanData->click();
      dlg->btnOk->click();
    });
    BoxAnswerer boxes(std::move(answers));
    fm.OnSrvcRunItem();
    // A failed ASSERT returns from Start() alone; the calling test runs on and its own
    // ServiceState check reports the rest.
    ASSERT_EQ(drive.Seen(), 1);
  }
};

TEST_F(ServiceFromTheWindow, StartWithGroupAndCancelAllRestartAndStop) {
  // Known bytes laid down before the start; the .bak file must later equal them exactly, line ends
  // included.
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
  // The run item doubles as restart while the service is up, and its caption returns to the start
  // wording after the stop below.
  EXPECT_EQ(fm->Item("mnuSrvcRun")->text(), QString::fromUtf8("再起動(&S)"));
  EXPECT_FALSE(fm->btnSrvcStop->isChecked());
  // The sequence file was saved, cancelcmd ran before the start, and the
  // service was started with the group and "/CanAllStack".
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "service" / "korvnstk.bak"), sequence);
  const std::string cancelLog = ReadCp932(Install() / "log" / "cancelcmd.log");
  EXPECT_NE(cancelLog.find("saved stack discarded."), std::string::npos) << cancelLog;
  // The service writes its log in its own time, so the line is waited for instead of read once.
  EXPECT_TRUE(WaitFor([&] { return SmainLog().find("canallstack=1") != std::string::npos; })) << SmainLog();
  EXPECT_EQ(RegString("\\Config", "CurrentGroupID"), "001");
  const std::string startLog = ReadCp932(Install() / "log" / "SStart.log");
  EXPECT_NE(startLog.find("TfmSStart::Execute: KorvSrvcStart( pParam, &dwError, 1, Argv )"), std::string::npos)
      << startLog;
  EXPECT_NE(startLog.find("TfmSStart::TimerTimer: Service has already started"), std::string::npos);

  // Restart with the default group, no cancel: asked first.
  Start(*fm, nullptr, false, {"btnYes"});
  EXPECT_EQ(fm->ServiceState, 1);
  // The log still holds the line of the first start, so a plain search would succeed without any
  // restart. Two lines prove that the service came up again.
  EXPECT_TRUE(WaitFor([&] { return Count(SmainLog(), "main loop start.") >= 2; })) << SmainLog();
  // With neither a group nor cancel-all there is nothing to hand over, hence 0 and NULL where the
  // first start logged 1 and Argv.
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
  // Asks the service library directly, so the stop is confirmed apart from what the window
  // displays.
  ASSERT_TRUE(KorvGetSrvcStatus(&st, &err));
  EXPECT_EQ(st.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_STOPPED));
}

TEST_F(ServiceFromTheWindow, NotifyNowRunsTheRequestCommand) {
  auto fm = Open();
  Start(*fm, "001", false);
  ASSERT_EQ(fm->ServiceState, 1);
  // Selects the first group and then the first row of its net list. That row is 0003, the one net
  // SetUp() wrote, and the box texts below depend on it.
  fm->tvFunction->setCurrentItem(fm->NetRootNode()->child(0));
  fm->lvNetList->setFocus();
  fm->lvNetList->topLevelItem(0)->setSelected(true);
  fm->pmnuNetPopup();
  EXPECT_TRUE(fm->Item("pmnuNotify")->isEnabled());
  {
    BoxAnswerer boxes({"btnYes", "btnOK"});
    fm->Item("pmnuNotify")->trigger();
    // Two boxes are expected, the question and then the outcome; the size is asserted first
    // because both are indexed below.
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("連絡網0003の発信をしますか？"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnYes");
    const QString line = "\"" + QString::fromStdString((Install() / "program" / "dialcmd").string()) + "\" 0003";
    EXPECT_EQ(boxes.seen[1].text, line + QString::fromUtf8("\nの実行をしました"));
    EXPECT_EQ(boxes.seen[1].icon, QMessageBox::NoIcon);
  }
  // The request reached the service, which handed the mail item to its line daemon.
  const fs::path daemon = SysRoot() / "linedouble" / "daemon1.log";
  // The second box shows that the command ran. The daemon's log shows that the request went on
  // through the service.
  EXPECT_TRUE(WaitFor([&] {
    return korv::test::ReadFileBytes(daemon).find("mrb type=" + std::to_string(KORV_MRB_MAIL)) != std::string::npos;
  }, std::chrono::seconds(30)))
      << korv::test::ReadFileBytes(daemon) << SmainLog();

  // Group-qualified requests when the product names nets by group.
  Key("\\ProductsInfo\\ProductOption")->SetDword("SpecifyGroupID", 1);
  BoxAnswerer more({"btnYes", "btnOK"});
  // The window stays open and the row stays selected, so this also checks that the changed setting
  // takes effect on the next click: the argument becomes 001/0003 instead of 0003.
  fm->pmnuNotifyClick();
  ASSERT_EQ(more.seen.size(), 2u);
  EXPECT_EQ(more.seen[0].text, QString::fromUtf8("連絡網グループ001\n連絡網0003\nの発信をしますか？"));
  EXPECT_EQ(more.seen[1].text, "\"" + QString::fromStdString((Install() / "program" / "dialcmd").string()) +
                                   "\" 001/0003" + QString::fromUtf8("\nの実行をしました"));
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = korv::test::ReadFileBytes(daemon);
    size_t n = 0;
    for (size_t at = log.find("mrb type=30"); at != std::string::npos; at = log.find("mrb type=30", at + 1)) ++n;
    // The log is read whole each time and includes the first request, so two entries are needed to
    // show that the second one arrived.
    return n >= 2;
  }, std::chrono::seconds(30)));
}

// Notify-now shows what dialcmd answered: with the service stopped the
// request is not taken and dialcmd ends 1, which the window shows with its
// meaning.
TEST_F(ServiceFromTheWindow, NotifyNowShowsARefusedRequest) {
  auto fm = Open();
  ASSERT_EQ(fm->ServiceState, 0);
  fm->tvFunction->setCurrentItem(fm->NetRootNode()->child(0));
  fm->lvNetList->setFocus();
  fm->lvNetList->topLevelItem(0)->setSelected(true);
  BoxAnswerer boxes({"btnYes", "btnOK"});
  fm->pmnuNotifyClick();
  ASSERT_EQ(boxes.seen.size(), 2u);
  const QString line = "\"" + QString::fromStdString((Install() / "program" / "dialcmd").string()) + "\" 0003";
  // The meaning comes from the same ExitText() table, so the test pins that exit code 1 is
  // explained, not the wording itself.
  EXPECT_EQ(boxes.seen[1].text, line + QString::fromUtf8("\nの実行に失敗しました。\n終了コード = 1：") +
                                    QString::fromStdString(korv::dialcmdline::ExitText(1)));
  EXPECT_EQ(boxes.seen[1].icon, QMessageBox::Warning);
  // The main window must still accept input after the failure.
  EXPECT_TRUE(fm->isEnabled());
}

// The README's demo on the installation korvinit makes, with nothing linked
// or written by hand: the service started as scripts/run starts it (the real
// line daemon), notify-now of net 0001 from the window, and the demo mail at
// an SMTP sink on the address of the installation's mail server.
class DemoFromTheReadme : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    privateNet_ = korv::test::EnterPrivateNetwork();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    TKorvRegDat load;
    KorvSrvcSetControlTimeout(30000);
  }
  void TearDown() override {
    // The service goes first, through its status file; Terminate() then covers a child that is
    // still running. The mail sink ends last. Both pointers are null when a test stopped or
    // skipped before spawning, hence the checks.
    StopService(SysRoot());
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    if (sink_ && sink_->IsRunning()) sink_->Terminate(5000, SIGTERM);
    sink_.reset();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // The log files of the mail road, for a failure message.
  std::string MailLogs() const {
    std::string out;
    std::error_code ec;
    // With the error code passed, a log folder that does not exist gives an empty walk instead of
    // an exception, so building a failure message does not hide the failure.
    for (const auto& e : fs::recursive_directory_iterator(Install() / "log", ec)) {
      std::string n = e.path().filename().string();
      // Lower-cased so that names match in either case. The cast to unsigned char is needed
      // because tolower() is undefined for negative values.
      for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (e.is_regular_file() && (n.find("smtp") != std::string::npos || n.find("modem") != std::string::npos))
        out += "== " + e.path().string() + "\n" + ReadCp932(e.path());
    }
    return out;
  }
  std::string SinkOut() const { return korv::test::ReadFileBytes(inst_->Base() / "sink.out"); }
  bool privateNet_ = false;
  std::unique_ptr<korv::Process> svc_, sink_;
};

TEST_F(DemoFromTheReadme, NotifyNowOfNet0001DeliversTheDemoMail) {
  // The port is fixed by the installation's mail server address. In a private network nobody else
  // can hold it, so the probe is made only when that network could not be entered.
  if (!privateNet_ && korv::test::WaitListening(2525, std::chrono::milliseconds(200)))
    GTEST_SKIP() << "127.0.0.1:2525 is taken on this machine";
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "sink.out", true);
  so.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "sink.out", true);
  // Without a handler class aiosmtpd prints each message to its standard output, which goes to
  // sink.out. The -u keeps Python from buffering that text, and -n keeps the server from switching
  // to another user, which needs root.
  sink_ = korv::Process::Spawn({"/usr/bin/python3", "-u", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:2525"}, so);
  ASSERT_TRUE(sink_);
  ASSERT_TRUE(korv::test::WaitListening(2525)) << SinkOut();

  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  svc_ = korv::Process::Spawn({korv::test::BuiltProgram("korvanesvc").string()}, opt);
  ASSERT_TRUE(svc_);
  const auto smain = [&] { return ReadCp932(Install() / "log" / "smain.log"); };
  ASSERT_TRUE(WaitFor([&] { return smain().find("main loop start.") != std::string::npos; }, std::chrono::seconds(60)))
      << smain();

  auto fm = std::make_unique<TfmMain>(nullptr);
  fm->FormCreate();
  QApplication::processEvents();
  ASSERT_TRUE(WaitFor([&] {
    // The service was started outside the window, so the state is refreshed by hand on each try
    // until it shows as running.
    fm->UpdateServiceState();
    return fm->ServiceState == 1;
  }, std::chrono::seconds(30)));
  fm->tvFunction->setCurrentItem(fm->NetRootNode()->child(0));
  fm->lvNetList->setFocus();
  // topLevelItem(0) is null for an empty list, so the count is asserted before the row is used.
  ASSERT_GE(fm->lvNetList->topLevelItemCount(), 1);
  fm->lvNetList->topLevelItem(0)->setSelected(true);
  fm->pmnuNetPopup();
  ASSERT_TRUE(fm->Item("pmnuNotify")->isEnabled());
  {
    BoxAnswerer boxes({"btnYes", "btnOK"});
    fm->Item("pmnuNotify")->trigger();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("連絡網0001の発信をしますか？"));
    const QString line = "\"" + QString::fromStdString((Install() / "program" / "dialcmd").string()) + "\" 0001";
    EXPECT_EQ(boxes.seen[1].text, line + QString::fromUtf8("\nの実行をしました"));
  }
  // The real line daemon sends the demo user's mail to the sink.
  EXPECT_TRUE(WaitFor([&] { return SinkOut().find("demo@localhost") != std::string::npos; }, std::chrono::seconds(90)))
      << SinkOut() << smain() << MailLogs();
}

}  // namespace
