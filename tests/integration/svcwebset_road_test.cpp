// A service group saved by the settings data classes on an installation
// that korvinit made reaches the real service monitor: korvanesvc runs
// alertcore, which copies the settings to the service folder and starts
// svcmonsvc; a unit of the system manager stand-in (a real child process)
// that stops gives the group's mail request at the line daemon double and
// is restarted after the saved wait.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "SrvMonDat.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/systemdbus.h"
#include "korv/unitctl.h"
#include "korvdat.h"
#include "korvrecords/mrb.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

// A file that does not exist yet reads as an empty string, so the waits below can poll a log
// before its program has created it. The bytes are decoded from CP932 so that the Japanese
// literals searched for compare as UTF-8.
std::string ReadUtf8(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
}

TEST(ServiceSettingsRoad, SavedGroupNotifiesAndRestartsThroughAlertcore) {
  korv::test::TempInstallation inst(false);
  // The reset is static, so it acts on state shared by the whole test process; it comes before the
  // new installation is made and read.
  TKorvRegDat::Reset();
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  ASSERT_TRUE(korv::test::UseOwnAgentPort(inst.Install()));
  auto bus = korv::test::StartSystemdBus(inst.Base() / "bus");
  ASSERT_TRUE(bus);
  bus->AddUnit("road.service", "[Unit]\nDescription=Road unit\n[Service]\nType=simple\nExecStart=/bin/sleep 300\n");
  // The unit must be running before the service starts, so that the later stop is a change from
  // Active to Inactive.
  ASSERT_EQ(korv::unit::Start("road").state, korv::unit::State::Active);
  const fs::path program = inst.Install() / "program";
  // Built name first, installed name second: the double goes in under the name linedaemon, so it
  // is what runs when that program is started.
  const std::pair<const char*, const char*> files[] = {
      {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
      {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"svcmonsvc", "svcmonsvc"}};
  for (const auto& [from, to] : files) {
    // copy_file without options fails when the target exists, so the old entry goes first;
    // removing an absent one is no error.
    fs::remove(program / to);
    fs::copy_file(korv::test::BuiltProgram(from), program / to);
  }
  const std::string folder = (inst.Install() / "lib" / "SrvcMon").string();
  {
    TKorvSrvmonGrpList list(folder);
    list.LoadCommonSettings();
    list.MonitorInterval = 1;
    list.MonWaitTime = 1;
    list.SaveCommonSettings();
    TKorvSrvmonGrp g(folder);
    g.Id = "road";
    g.MonType = 1;
    g.NotifyStartState = false;
    g.RebootStop = true;
    g.RebootService = true;
    g.RebootWaitTime = 2;
    auto e = std::make_unique<TKorvSrvmonMonSrv>();
    // The name is road.service without its suffix, the form the korv::unit calls here also use.
    e->ServiceName = "road";
    e->DisplayName = "Road unit";
    g.MonSrvs.Add(std::move(e));
    g.UseMail = true;
    auto mail = std::make_unique<TKorvNotifyMail>();
    mail->Address = "ops@example.com";
    g.MailList.Add(std::move(mail));
    g.Save();
  }
  const fs::path log = inst.Install() / "log";
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
  korv::SpawnError err;
  auto svc = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc) << err.Message();
  ASSERT_TRUE(WaitFor([&] { return ReadUtf8(log / "srvmndbg.log").find("Now Service Count") != std::string::npos; },
                      std::chrono::seconds(120)))
      << ReadUtf8(log / "srvmndbg.log") << ReadUtf8(log / "smain.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Taken before the stop request, so the measured span covers the whole wait.
  const auto stoppedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(korv::unit::Stop("road").state, korv::unit::State::Inactive);
  ASSERT_TRUE(WaitFor([&] { return ReadUtf8(log / "SrvcMon.log").find("1254-I [road] メール に発信しました。") != std::string::npos; },
                      std::chrono::seconds(90)))
      << ReadUtf8(log / "SrvcMon.log") << ReadUtf8(log / "srvmndbg.log");
  const auto daemonLog = [&] { return ReadUtf8(inst.SysRoot() / "linedouble" / "daemon1.log"); };
  // EXPECT rather than ASSERT: without the mail request the test fails but still goes on to check
  // the restart.
  EXPECT_TRUE(WaitFor([&] { return daemonLog().find("mrb type=" + std::to_string(KORV_MRB_MAIL)) != std::string::npos; },
                      std::chrono::seconds(90)))
      << daemonLog();
  // Restarted after the saved wait of two seconds.
  ASSERT_TRUE(WaitFor([&] { return ReadUtf8(log / "SrvcMon.log").find("1264-I [road]") != std::string::npos; },
                      std::chrono::seconds(90)))
      << ReadUtf8(log / "SrvcMon.log");
  // A lower bound only: detection, mail and polling lengthen the span, so 3.5 seconds passes as
  // 2.0 does.
  EXPECT_GE(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(2));
  EXPECT_EQ(korv::unit::Query("road").state, korv::unit::State::Active);
  // The service ends before the unit is stopped; a monitor still running could take that stop for
  // another failure, and notify and restart again.
  svc->Kill(SIGTERM);
  (void)svc->Wait(60000);
  (void)korv::unit::Stop("road");
  TKorvRegDat::Reset();
}

}  // namespace
