// The status viewer against the real power monitor: powermonsvc watches
// two outlets of the remote power controller simulator, with the group
// saved by the power monitor settings' data class on an installation made
// by korvinit. The viewer first shows the files' targets while the service
// is down, follows each pass as the update messages arrive, keeps the list
// when the service ends while the product service is stopped, empties it
// while the product service runs without the power monitor, and reconnects.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QLabel>

#include <cstdio>
#include <filesystem>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/statusview/mainform.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "statusview_test_support.h"
#include "korv/viewdata/statusdbg.h"
#include "svcctllib.h"

namespace {

namespace fs = std::filesystem;
using korv::statusview::TMainForm;
using svtest::Column;
using svtest::WaitUntil;
using svtest::kController;

class Road : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ::setenv("XDG_CONFIG_HOME", (inst_->Base() / "config").c_str(), 1);
    stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
    ASSERT_TRUE(stop_);
  }
  void TearDown() override {
    for (auto* p : {&svc_, &product_})
      if (*p && (*p)->IsRunning()) (*p)->Kill(SIGKILL);
    svc_.reset();
    product_.reset();
    stop_.reset();
    KorvTest::TearDown();
  }
  void StartMonitor() {
    ASSERT_TRUE(stop_->Reset());
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    svc_ = korv::Process::Spawn({korv::test::BuiltProgram("powermonsvc").string()}, opt);
    ASSERT_TRUE(svc_);
  }
  void StopMonitor() {
    stop_->Set();
    auto st = svc_->Wait(60000);
    ASSERT_TRUE(st);
  }
  static std::string Read(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  static std::string ViewerLog() { return Read(korv::logcore::LogFilePath("System", "statusviewdbg.log")); }
  static std::string MonitorLog() { return Read(korv::logcore::LogFilePath("System", "pwcmondbg.log")); }
  std::unique_ptr<korv::NamedEvent> stop_;
  std::unique_ptr<korv::Process> svc_, product_;
};


TEST_F(Road, FollowsThePowerMonitorLive) {
  fs::create_directories(inst_->Base() / "sim");
  devsim::Sim sim("powerrcsim", kController, {"--tcp", "0"}, inst_->Base() / "sim");
  ASSERT_TRUE(sim.Ok());
  svtest::Host a{"127.0.0.1", "pdu-2", 1, 2, sim.Port(), "Rc7secret", 1, 2};
  svtest::Host b{"127.0.0.1", "pdu-3", 1, 3, sim.Port(), "Rc7secret", 0, -1};
  // Reported at start: the first pass acts on the outlet found off.
  const std::string section = svtest::SaveGroup("サーバ室", "ラックＡの電源", {a, b}, 1, true);
  ASSERT_FALSE(section.empty());
  char update[64];
  std::snprintf(update, sizeof update, "UPDATE(%04d, 00)=>{state:1@", std::stoi(section));

  korv::statusview::DbgLogOpen();
  TMainForm form;
  ASSERT_TRUE(form.FormCreate());
  form.show();
  // The service is down: the targets come from the files, states hidden.
  EXPECT_EQ(Column(form, 2), (std::vector<std::string>{"pdu-2", "pdu-3"}));
  EXPECT_EQ(Column(form, 0), (std::vector<std::string>{"サーバ室", "サーバ室"}));
  EXPECT_EQ(Column(form, 4), (std::vector<std::string>{"127.0.0.1, コンセント2", "127.0.0.1, コンセント3"}));
  EXPECT_EQ(Column(form, 5), (std::vector<std::string>{"非稼動状態検出時", "稼動状態検出時"}));
  EXPECT_EQ(Column(form, 6), (std::vector<std::string>{"-", "-"}));
  EXPECT_EQ(form._StatusPanel1->text().toStdString(), "稼動状況監視は停止しています。");
  EXPECT_EQ(form._StatusPanel0->text().toStdString(), "項目数: 2件（2件中）");

  // The first pass: outlet 2 seen off and switched on, outlet 3 on.
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return form.Bridge()->IsActive(); }, std::chrono::seconds(30))) << ViewerLog();
  ASSERT_TRUE(WaitUntil([&] { return Column(form, 6) == std::vector<std::string>{"非稼動", "稼動"}; },
                        std::chrono::seconds(60)))
      << ViewerLog() << MonitorLog();
  ASSERT_TRUE(WaitUntil([&] { return Column(form, 9)[0] == "成功"; }, std::chrono::seconds(40)))
      << ViewerLog() << MonitorLog() << ::testing::PrintToString(sim.Data("RECV"));
  EXPECT_EQ(Column(form, 11), (std::vector<std::string>{"起動", "-"}));
  EXPECT_NE(Column(form, 10)[0], "-");
  EXPECT_NE(Column(form, 7)[0], "-");
  // The status bar follows on the viewer's one-second refresh.
  EXPECT_TRUE(WaitUntil([&] { return form._StatusPanel1->text().toStdString() == "稼動状況監視は実行中です。"; },
                        std::chrono::seconds(30)))
      << form._StatusPanel1->text().toStdString();
  EXPECT_NE(ViewerLog().find("connected to server."), std::string::npos);

  // The next pass, a minute later, sees outlet 2 on.
  ASSERT_TRUE(WaitUntil([&] { return Column(form, 6) == std::vector<std::string>{"稼動", "稼動"}; },
                        std::chrono::seconds(90)))
      << ViewerLog() << MonitorLog();
  EXPECT_NE(ViewerLog().find(update), std::string::npos) << ViewerLog();

  // The power monitor ends while the product service is stopped: the list stays.
  StopMonitor();
  ASSERT_TRUE(WaitUntil([&] { return !form.Bridge()->IsActive(); }, std::chrono::seconds(10)));
  QTest::qWait(1500);
  EXPECT_EQ(Column(form, 2).size(), 2u);
  EXPECT_EQ(Column(form, 6), (std::vector<std::string>{"-", "-"}));
  EXPECT_TRUE(WaitUntil([&] { return form._StatusPanel1->text().toStdString() == "稼動状況監視は停止しています。"; },
                        std::chrono::seconds(30)))
      << form._StatusPanel1->text().toStdString();

  // The product service runs without its power monitor: the list is stale.
  korv::SpawnOptions opt;
  product_ = korv::Process::Spawn({korv::test::BuiltProgram("korvanesvc_standin").string()}, opt);
  ASSERT_TRUE(product_);
  ASSERT_TRUE(WaitUntil([&] { return Column(form, 2).empty(); }, std::chrono::seconds(30))) << ViewerLog();
  EXPECT_TRUE(WaitUntil([&] { return ViewerLog().find("cleared loaded target info.") != std::string::npos; }));
  EXPECT_EQ(form._StatusPanel0->text().toStdString(), "項目数: 0件（0件中）");

  // The power monitor comes back: the viewer reconnects and reloads.
  StartMonitor();
  ASSERT_TRUE(WaitUntil([&] { return Column(form, 2).size() == 2u && form.Bridge()->IsActive(); },
                        std::chrono::seconds(30)))
      << ViewerLog();
  ASSERT_TRUE(WaitUntil([&] { return Column(form, 6) == std::vector<std::string>{"稼動", "稼動"}; },
                        std::chrono::seconds(60)))
      << ViewerLog();
  // Stored passwords never reach the viewer's log.
  EXPECT_EQ(ViewerLog().find("Rc7secret"), std::string::npos);
  form.close();
  StopMonitor();
}

}  // namespace
