// The start and stop tools for real on an installation korvinit made:
// korvanesvc runs alertcore (with a line daemon double); a start with a
// group and cancel-all (korvnstk.bak, cancelcmd first, "/CanAllStack"), the
// file monitor's values, a stop that clears the recorded user, and the
// warning when nothing runs; a waiter on the desktop console's event wakes.
#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <future>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/forms/strtdlg.h"
#include "korv/registry.h"
#include "korv/startsvc/StartMain.h"
#include "korv/stopsvc/StopMain.h"
#include "korv/test/fixture.h"
#include "kobjlib.h"
#include "korvdat.h"
#include "svcctllib.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;

// Takes the process id from the third field of the service's status file, sends SIGTERM and waits
// up to 60 seconds for the stopped state. Does nothing when the status cannot be read or already
// says stopped, so TearDown can call it whether or not the test stopped the service.
void StopService(const fs::path& sysRoot) {
  KorvServiceStatus st{};
  uint32_t err = 0;
  if (KorvGetSrvcStatus(&st, &err) && st.dwCurrentState != KORV_SERVICE_STOPPED) {
    std::ifstream in(sysRoot / "run" / "korvanesvc.status");
    unsigned s = 0, h = 0;
    long pid = 0;
    in >> s >> h >> pid;
    // A missing or short file leaves pid at 0, and kill with 0 would signal the test's own process
    // group.
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    korv::test::WaitFor([&] { return KorvGetSrvcStatus(&st, &err) && st.dwCurrentState == KORV_SERVICE_STOPPED; },
                        std::chrono::seconds(60));
  }
}

class SvcToolsRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    TKorvRegDat::Reset();
    const fs::path program = Install() / "program";
    // Each pair is a built program and its name in the installation: alertcore_linedouble becomes
    // linedaemon. copy_file without options fails on an existing target, hence the removal first.
    for (auto [from, to] : {std::pair{"korvanesvc", "korvanesvc"}, std::pair{"alertcore", "alertcore"},
                            std::pair{"alertcore_linedouble", "linedaemon"}, std::pair{"dialcmd", "dialcmd"},
                            std::pair{"cancelcmd", "cancelcmd"}}) {
      fs::remove(program / to);  // a link into the build: never copied through
      fs::copy_file(korv::test::BuiltProgram(from), program / to);
    }
    KorvSrvcSetControlTimeout(30000);
  }
  void TearDown() override {
    StopService(SysRoot());
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::string Log(const char* name) const {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / name));
  }
  // Returns "<missing>" when the key cannot be opened, so a deleted value can be told from an
  // empty one.
  static std::string FileMon(const char* name) {
    std::unique_ptr<korv::reg::Key> k;
    std::string v = "<missing>";
    if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\FileMon", k) == korv::reg::Status::Ok)
      (void)k->GetString(name, v);
    return v;
  }
};

// Chooses group 001 and cancel-all in the start options dialog once it shows.
void DriveStartDialog() {
  // RunStartTool blocks this thread while its dialog is up, so the clicks come from a timer that
  // the dialog's event loop serves, polling every 5 ms until a visible TfmStrtDlg turns up.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, timer, [timer] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dlg = qobject_cast<TfmStrtDlg*>(w);
      if (dlg == nullptr || !dlg->isVisible()) continue;
      // Stopped before the clicks, so an event loop they start cannot run this handler a second
      // time.
      timer->stop();
      timer->deleteLater();
      dlg->chkSpecify->click();
      for (int i = 0; i < dlg->lvGroup->topLevelItemCount(); ++i)
        if (dlg->lvGroup->topLevelItem(i)->text(0) == "001") dlg->lvGroup->topLevelItem(i)->setSelected(true);
      dlg->chkCanData->click();
      dlg->btnOk->click();
      return;
    }
  });
  timer->start(5);
}

TEST_F(SvcToolsRoad, StartWithCancelAllThenStop) {
  const std::string sequence = "[ROOTINDEX]\r\nSequence=41\r\nFormatType=2\r\n";
  // Written before the start so that cancel-all has a stack to set aside; the backup must later
  // match these bytes exactly.
  korv::test::WriteFileBytes(Install() / "service" / "korvnstk.ini", sequence);
  {
    DriveStartDialog();
    BoxAnswerer boxes;
    EXPECT_EQ(RunStartTool(), 0);
  }
  KorvServiceStatus st{};
  uint32_t err = 0;
  ASSERT_TRUE(KorvGetSrvcStatus(&st, &err));
  EXPECT_EQ(st.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_RUNNING));
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "service" / "korvnstk.bak"), sequence);
  EXPECT_NE(Log("cancelcmd.log").find("saved stack discarded."), std::string::npos) << Log("cancelcmd.log");
  // The service writes this log in its own process, so the line may arrive after the start tool
  // has returned.
  EXPECT_TRUE(korv::test::WaitFor([&] { return Log("smain.log").find("canallstack=1") != std::string::npos; }))
      << Log("smain.log");
  EXPECT_NE(Log("SStart.log").find("TfmSStart::Execute: KorvSrvcStart( pParam, &dwError, 1, Argv )"),
            std::string::npos);
  EXPECT_EQ(FileMon("CurrentUserName"), CurrentDesktopUser().name);
  EXPECT_EQ(FileMon("ExcludeDir"), Install().string());

  // A waiter on the desktop console's event, as the console waits.
  KorvHandle console = KorvXPCreateEvent(nullptr, 1, 0, "Korvane_DesktopClient_From_Korvane_Event");
  ASSERT_NE(console, nullptr);
  // Waits on another thread because RunStopTool occupies this one. The 60-second limit lets get()
  // return even if the event is never signalled, and the comparison then fails.
  auto woke = std::async(std::launch::async, [console] { return KorvWaitForSingleObject(console, 60000); });
  {
    BoxAnswerer boxes({"btnYes"});
    EXPECT_EQ(RunStopTool(), 0);
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("サービスを停止してよろしいですか?"));
  }
  ASSERT_TRUE(KorvGetSrvcStatus(&st, &err));
  EXPECT_EQ(st.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_STOPPED));
  EXPECT_EQ(woke.get(), static_cast<uint32_t>(KORV_WAIT_OBJECT_0));
  // Closed only after get() has returned, so the waiter is no longer using the handle.
  KorvCloseHandle(console);
  EXPECT_EQ(FileMon("CurrentUserName"), "<missing>");
  EXPECT_NE(FileMon("ExcludeDir"), "<missing>");
  {
    // With the service already stopped, the single box is the warning: no confirmation is asked,
    // and the exit code is 1.
    BoxAnswerer boxes;
    EXPECT_EQ(RunStopTool(), 1);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.endsWith(QStringLiteral(" は開始していません"))) << boxes.seen[0].text.toStdString();
  }
}

}  // namespace
