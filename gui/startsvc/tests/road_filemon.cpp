// The exclusion list the service start tool writes, followed to the real
// file monitor: on an installation korvinit made, PrepareFileMonitoring
// stores ExcludeDir; filemonsvc, started as the service starts it, reports
// a file written outside the excluded folder and never one inside it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/startsvc/StartMain.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;

class StartSvcFileMonRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    if (mon_ && mon_->IsRunning()) mon_->Terminate(5000, SIGKILL);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::string Log(const char* name) const {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / name));
  }
  std::unique_ptr<korv::Process> mon_;
};

TEST_F(StartSvcFileMonRoad, SavedExclusionIsHonouredByTheFileMonitor) {
  // Outside the installation folder, which is excluded as a whole.
  const fs::path watch = SysRoot().parent_path() / "watch";
  fs::create_directories(watch / "skip");
  fs::create_directories(watch / "sub");
  std::unique_ptr<korv::reg::Key> user;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\FileMon\\ExcludeFolder\\User",
                                   user),
            korv::reg::Status::Ok);
  user->SetString("0", (watch / "skip").string());
  PrepareFileMonitoring();

  std::string dat = "[_$FileMonCmn]\r\nCalendarType=0\r\n[in]\r\nId=road\r\nFileMonType=0\r\nMonitorInterval=1\r\n"
                    "FileCount=1\r\nMonFile0=520,0," + (watch / "*.*").string() + ",0,,,,1\r\n";
  fs::create_directories(Install() / "service" / "lib" / "FileMon");
  korv::test::WriteFileBytes(Install() / "service" / "lib" / "FileMon" / "FileMon.dat", korv::codec::TextToCp932(dat));
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  ASSERT_TRUE(stop);
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::Null();
  mon_ = korv::Process::Spawn({(Install() / "program" / "filemonsvc").string()}, opt);
  ASSERT_TRUE(mon_);
  ASSERT_TRUE(korv::test::WaitFor([&] { return Log("fmondbg.log").find("GroupID=[road]") != std::string::npos; },
                                  std::chrono::seconds(30)))
      << Log("fmondbg.log");
  // The monitor read the list the start tool saved.
  EXPECT_NE(Log("fmondbg.log").find("ExcludeDir=[" + (watch / "skip").string() + "]"), std::string::npos)
      << Log("fmondbg.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  korv::test::WriteFileBytes(watch / "skip" / "inside.txt", "x");
  korv::test::WriteFileBytes(watch / "sub" / "outside.txt", "y");
  ASSERT_TRUE(korv::test::WaitFor([&] { return Log("FlMon.log").find("outside.txt") != std::string::npos; },
                                  std::chrono::seconds(30)))
      << Log("FlMon.log") << Log("fmondbg.log");
  // Two more cycles: the excluded file is never reported.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(Log("FlMon.log").find("inside.txt"), std::string::npos) << Log("FlMon.log");
  ASSERT_TRUE(stop->Set());
  auto st = mon_->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
}

}  // namespace
