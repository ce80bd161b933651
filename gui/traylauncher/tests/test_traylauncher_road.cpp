// The launcher program itself under a moved clock (libfaketime) on a korvinit installation
// with the real notification service: the first check of monitor mode
// opens the start windows; the one holding 09:00 starts the due group's service, which calls out the group's net through
// the line daemon double.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "korv/codec.h"
#include "korv/launcher/store.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fakeclock.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "svcctllib.h"

namespace {

namespace fs = std::filesystem;
namespace kl = korv::launcher;
using korv::test::WaitFor;

class TrayLauncherRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    const fs::path program = Install() / "program";
    const std::pair<const char*, const char*> files[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"}, {"dialcmd", "dialcmd"}};
    for (const auto& [from, to] : files) {
      fs::remove(program / to);
      fs::copy_file(korv::test::BuiltProgram(from), program / to);
    }
    ASSERT_TRUE(korv::test::OwnGroupFile(Install(), "userlib.dat", "[hanako]\nMailAddress1=hanako@example.com\n"));
    for (const char* g : {"001", "002"})
      ASSERT_TRUE(korv::test::OwnGroupFile(
          Install(), std::string("group.") + g,
          std::string("[Settings]\nTitle=組") + g + "\nCalenderType=0\n[0001]\nComment=当番\nCount=1\nEntry0=hanako,2\n"));
  }
  void TearDown() override {
    if (launcher_) launcher_->Terminate(5000, SIGTERM);
    KorvServiceStatus st{};
    uint32_t err = 0;
    if (KorvGetSrvcStatus(&st, &err) && st.dwCurrentState != KORV_SERVICE_STOPPED) KorvSrvcStop(&st, &err);
    WaitFor([] {
      KorvServiceStatus s{};
      uint32_t e = 0;
      return KorvGetSrvcStatus(&s, &e) && s.dwCurrentState == KORV_SERVICE_STOPPED;
    }, std::chrono::seconds(60));
  }
  const fs::path& Install() const { return inst_->Install(); }
  static std::string Read(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::unique_ptr<korv::Process> launcher_;
};

TEST_F(TrayLauncherRoad, TheDueGroupIsStartedAndItsNetIsCalled) {
  kl::CLauncherStore store;
  ASSERT_TRUE(store.SyncGroups());
  const kl::Weekdays monday{0, 1, 0, 0, 0, 0, 0};
  store.WriteGroupWeekly("001", "組001", monday, 9, true);
  store.WriteGroupWeekly("002", "組002", monday, 10, false);
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Launcher", k), korv::reg::Status::Ok);
  k->SetDword("WatchingTime", 5);
  store.WriteSIntervalTime(1);  // the start window after the first check closes a minute later

  // Monday 2 March 2026, a few seconds before 09:00, the clock running on.
  korv::SpawnOptions opt;
  opt.env = korv::test::FakeClockEnv("@2026-03-02 08:59:57");
  opt.env.emplace_back("QT_QPA_PLATFORM", "offscreen");
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  launcher_ = korv::Process::Spawn({korv::test::BuiltProgram("traylauncher").string()}, opt, &err);
  ASSERT_TRUE(launcher_) << err.Message();

  const fs::path log = korv::logcore::LogFilePath("Launcher", "Launcher.log");
  const fs::path daemon = inst_->SysRoot() / "linedouble" / "daemon1.log";
  ASSERT_TRUE(WaitFor([&] { return Read(log).find("Korvaneサービス自動起動：  001(") != std::string::npos; },
                      std::chrono::seconds(90)))
      << Read(log);
  EXPECT_NE(Read(log).find("監視モード開始"), std::string::npos);
  EXPECT_EQ(store.ReadServiceGroup(), "001");
  EXPECT_TRUE(WaitFor([&] { return Read(daemon).find("mrb type=") != std::string::npos; }, std::chrono::seconds(60)))
      << Read(daemon);
  // The launcher writes its line once the request has gone.
  EXPECT_TRUE(WaitFor(
      [&] { return Read(log).find("連絡網への通知      ：  001/0001(サービス起動時の自動発信)") != std::string::npos; },
      std::chrono::seconds(30)))
      << Read(log);
  EXPECT_TRUE(launcher_->IsRunning());
}

}  // namespace
