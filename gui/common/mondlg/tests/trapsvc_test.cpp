// The SNMP Trap service checks on the product service: its start type read
// from the systemd stand-in on a private bus (and with no bus), the start
// dialog starting the real korvanesvc, its time-out at the 31st tick, a
// refused start, and the close check's messages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include <filesystem>

#include "forms_test_support.h"
#include "korv/mondlg/srvrunstop.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/systemdbus.h"
#include "korvdat.h"
#include "monhelper.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;

class TrapService : public korv::test::KorvTest {};

TEST_F(TrapService, StartTypeFollowsTheUnitFileOfTheProductService) {
  const struct {
    const char* state;
    uint32_t type;
  } cases[] = {{"enabled", 2}, {"masked", 4}, {"disabled", 3}, {"static", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    auto bus = korv::test::StartSystemdBus(SysRoot() / ("bus-" + std::string(c.state)));
    ASSERT_TRUE(bus);
    const std::string unit = "[Service]\nType=simple\nExecStart=/bin/sleep 300\n";
    const std::string state = c.state;
    if (state == "masked") {
      fs::create_symlink("/dev/null", bus->UnitsDir() / "korvane.service");
    } else {
      bus->AddUnit("korvane.service", unit + (state == "static" ? "" : "[Install]\nWantedBy=multi-user.target\n"));
    }
    if (state == "enabled") {
      fs::create_directories(bus->UnitsDir() / "multi-user.target.wants");
      fs::create_symlink(bus->UnitsDir() / "korvane.service", bus->UnitsDir() / "multi-user.target.wants/korvane.service");
    }
    EXPECT_EQ(ProductServiceStartType(), c.type);
  }
  // No bus answers: automatic.
  ::setenv("KORVANE_SYSTEMD_BUS", ("unix:path=" + (SysRoot() / "no-bus").string()).c_str(), 1);
  EXPECT_EQ(ProductServiceStartType(), 2u);
  ::unsetenv("KORVANE_SYSTEMD_BUS");
}

TEST_F(TrapService, StartDialogStartsTheRealServiceAndWaitsUntilItRuns) {
  const fs::path program = Install() / "program";
  fs::create_directories(program);
  // The service with what it runs: the line daemon double in the daemon's place.
  const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                       {"alertcore", "alertcore"},
                                                       {"alertcore_linedouble", "linedaemon"},
                                                       {"mncmdsvc", "mncmdsvc"},
                                                       {"dialcmd", "dialcmd"}};
  for (const auto& [from, to] : files) {
    fs::remove(program / to);  // a link into the build would be written through
    fs::copy_file(korv::test::BuiltProgram(from), program / to);
  }
  BoxAnswerer boxes;
  KorvServiceStatus st{};
  uint32_t error = 0;
  ASSERT_NE(KorvGetSrvcStatus(&st, &error), 0) << error;
  ASSERT_EQ(st.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_STOPPED));
  TKorvSrvcRunStop request;
  request.Message = "SNMP Trap ｻｰﾋﾞｽを起動中...........";
  request.TimeOut = 30;
  TfmSrvRunStop dlg(request, nullptr);
  dlg.ActionTimer->setInterval(100);
  dlg.Execute();
  EXPECT_FALSE(dlg.TimedOut);
  EXPECT_GE(dlg.Ticks, 1);
  EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
  ASSERT_NE(KorvGetSrvcStatus(&st, &error), 0);
  EXPECT_EQ(st.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_RUNNING));
  // Started again while it runs: one tick, no message.
  TfmSrvRunStop again(request, nullptr);
  again.ActionTimer->setInterval(10);
  again.Execute();
  EXPECT_EQ(again.Ticks, 1);
  EXPECT_TRUE(boxes.seen.empty());
  ASSERT_NE(KorvSrvcStop(&st, &error), 0) << error;
  EXPECT_TRUE(korv::test::WaitFor([&] {
    return KorvGetSrvcStatus(&st, &error) != 0 && st.dwCurrentState == KORV_SERVICE_STOPPED;
  }, std::chrono::seconds(30)));
}

TEST_F(TrapService, AServiceThatNeverRunsFailsAtTheThirtyFirstTickAndARefusedStartShowsNoDialog) {
  BoxAnswerer boxes;
  TKorvSrvcControl stays;
  int starts = 0;
  stays.GetStatus = [](KorvServiceStatus* s, uint32_t*) {
    s->dwCurrentState = KORV_SERVICE_STOPPED;
    return 1;
  };
  stays.Start = [&](uint32_t*) { return ++starts, 1; };
  TKorvSrvcRunStop request;
  request.TimeOut = 30;
  request.FailMessage = "起動の失敗";
  TfmSrvRunStop dlg(request, nullptr);
  dlg.Control = stays;
  dlg.ActionTimer->setInterval(1);  // the test clock: each tick counts 1000 ms
  // Escape during the wait does not end it.
  QTimer::singleShot(5, &dlg, [&] {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &esc);
  });
  dlg.Execute();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(dlg.TimedOut);
  EXPECT_EQ(dlg.Ticks, 31);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), "起動の失敗");

  TKorvSrvcControl refused = stays;
  refused.Start = [](uint32_t* e) { return *e = 1060, 0; };
  TKorvSrvcRunStop plain;
  TfmSrvRunStop dlg2(plain, nullptr);
  dlg2.Control = refused;
  dlg2.Execute();
  EXPECT_EQ(dlg2.Ticks, 0);
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[1].text.toStdString(), "起動できませんでした");
  EXPECT_EQ(ServiceStateText(4).toStdString(), "開始");
  EXPECT_EQ(ServiceStateText(9, "x").toStdString(), "x");
}

TEST_F(TrapService, CloseCheckWarnsOfAManualStartThenOffersToStartTheStoppedService) {
  // Mail servers not in use: the administrator part is skipped.
  ASSERT_TRUE(korv::test::MailServersOff(Install()));
  auto bus = korv::test::StartSystemdBus(SysRoot() / "bus");
  ASSERT_TRUE(bus);
  bus->AddUnit("korvane.service", "[Service]\nType=simple\nExecStart=/bin/sleep 300\n");  // static: manual
  TKorvSrvcControl control;
  int starts = 0;
  control.GetStatus = [&](KorvServiceStatus* s, uint32_t*) {
    s->dwCurrentState = starts ? KORV_SERVICE_RUNNING : KORV_SERVICE_STOPPED;
    return 1;
  };
  control.Start = [&](uint32_t*) { return ++starts, 1; };
  {
    BoxAnswerer boxes({"btnOK", "btnYes"});
    EXPECT_TRUE(CheckSnmpTrapSettings(nullptr, 1, false, true, control));
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), "SNMP Trap サービスのスタートアップ種別は「手動」です\n"
                                                 "Windows開始時から監視を行うには「自動」に設定してください");
    EXPECT_EQ(boxes.seen[1].defaultButton.toStdString(), "btnYes");
    EXPECT_EQ(starts, 1);
  }
  // Without NoAutoStart the service is not looked at; without groups nothing.
  starts = 0;
  BoxAnswerer none;
  EXPECT_TRUE(CheckSnmpTrapSettings(nullptr, 1, false, false, control));
  EXPECT_TRUE(CheckSnmpTrapSettings(nullptr, 0, true, true, control));
  EXPECT_TRUE(none.seen.empty());
  EXPECT_EQ(starts, 0);
}

}  // namespace

namespace {

// On an installation korvinit made (mail servers in use, an administrator
// without addresses): the warning; with MailAddress3 alone and NoNotify set,
// the question with No as default, whose No keeps the list open.
TEST(TrapServiceInstalled, CloseCheckOfTheAdministratorsAddresses) {
  korv::test::TempInstallation inst(false);
  TKorvRegDat::Reset();
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  ASSERT_TRUE(korv::test::UseOwnAgentPort(inst.Install()));
  TKorvSrvcControl control;
  control.GetStatus = [](KorvServiceStatus* s, uint32_t*) {
    s->dwCurrentState = KORV_SERVICE_RUNNING;
    return 1;
  };
  ASSERT_TRUE(IsMailServerInUse());
  {
    BoxAnswerer boxes;
    EXPECT_TRUE(CheckSnmpTrapSettings(nullptr, 1, true, false, control));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(),
              "管理者にメールアドレス設定がないためSNMP Trapサービス停止検出時、通知は行われません");
  }
  // The installation names no administrator: the user window would name
  // its user demo so.
  const std::string admin = "demo";
  ASSERT_TRUE(korv::test::UseAdministrator(admin));
  ASSERT_EQ(GetAdminMailAddresses()[2], "");
  ASSERT_TRUE(korv::test::UserValue(inst.Install(), admin, "MailAddress3", "ops@example.com"));
  ASSERT_EQ(GetAdminMailAddresses()[2], "ops@example.com");
  {
    BoxAnswerer boxes({"btnNo"});
    EXPECT_FALSE(CheckSnmpTrapSettings(nullptr, 1, true, false, control));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), "SNMP Trapサービス停止検出時、管理者に通知は行われません。よろしいですか？");
    EXPECT_EQ(boxes.seen[0].defaultButton.toStdString(), "btnNo");
  }
  {
    BoxAnswerer boxes;
    EXPECT_TRUE(CheckSnmpTrapSettings(nullptr, 1, false, false, control));  // NoNotify clear: nothing asked
    EXPECT_TRUE(boxes.seen.empty());
  }
  TKorvRegDat::Reset();
}

}  // namespace
