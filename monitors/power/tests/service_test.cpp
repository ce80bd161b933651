// powermonsvc as a process: its start without the notification service,
// a run without groups until the stop event, a group that cannot load and
// a group thread that fails and ends every group.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "logcore.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;

class Service : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    dir_ = Install() / "service" / "lib" / "PowerMon";
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (proc_ && proc_->IsRunning()) proc_->Kill(SIGKILL);
    proc_.reset();
    stop_.reset();
    KorvTest::TearDown();
  }
  void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << korv::codec::TextToCp932(text);
  }
  void MakeStopEvent() {
    stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
    ASSERT_TRUE(stop_);
  }
  void Spawn() {
    korv::SpawnOptions opt;
    proc_ = korv::Process::Spawn({korv::test::BuiltProgram("powermonsvc").string()}, opt);
    ASSERT_TRUE(proc_);
  }
  int ExitCode(int ms = 30000) {
    auto st = proc_->Wait(ms);
    return st ? st->ShellCode() : -1;
  }
  static std::string Read(const fs::path& p) { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)); }
  static std::string OpLog() { return Read(korv::logcore::LogFilePath("PowerMon")); }
  static std::string DebugLog() { return Read(korv::logcore::LogFilePath("System", "pwcmondbg.log")); }

  fs::path dir_;
  std::unique_ptr<korv::NamedEvent> stop_;
  std::unique_ptr<korv::Process> proc_;
};

TEST_F(Service, DoesNotRunWithoutTheNotificationService) {
  Spawn();
  EXPECT_EQ(ExitCode(), 1);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("[init] OpenEvent(KorvaneServiceStopEvent) error."), std::string::npos) << log;
  EXPECT_NE(log.find("[pwcmn] ---------- powermonsvc.exe stop. rc(1) ----------"), std::string::npos);
  EXPECT_NE(OpLog().find("2102-E 稼動状況監視で異常が発生しました。"), std::string::npos);
}

TEST_F(Service, WithoutGroupsItWaitsForTheStop) {
  MakeStopEvent();
  Write(dir_ / "powermon.dat", "[_$PowerMonCmn]\r\nCpuGetCount=2\r\n");
  Spawn();
  ASSERT_TRUE(WaitFor([] { return OpLog().find("2100-I") != std::string::npos; }, std::chrono::seconds(20)))
      << DebugLog();
  EXPECT_TRUE(proc_->IsRunning());
  // No PowerMon key: the default time-out, and a line that names the value.
  EXPECT_NE(DebugLog().find("[load] CKorvRegException. Key[RecvTimeOut]"), std::string::npos) << DebugLog();
  EXPECT_TRUE(fs::is_directory(Install() / "statusview"));
  stop_->Set();
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_NE(OpLog().find("2101-I 稼動状況監視を停止します。"), std::string::npos);
  EXPECT_NE(DebugLog().find("powermonsvc.exe stop. rc(0)"), std::string::npos);
}

TEST_F(Service, AGroupWithoutItsTargetFileEndsTheStart) {
  MakeStopEvent();
  Write(dir_ / "powermon.dat", "[_$PowerMonCmn]\r\n[0001]\r\nId=g1\r\nTargetFile=missing.dat\r\n");
  Spawn();
  EXPECT_EQ(ExitCode(), 2);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("[loadtarget] KvnIni_LoadFromFile(" + (dir_ / "missing.dat").string() + ") error."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[load] LoadGroup error. GroupID=[0001]"), std::string::npos);
}

// The status file of group 2 cannot be made: its thread fails, which aborts
// group 1 too, and the process ends with 3.
TEST_F(Service, AFailingGroupEndsEveryGroup) {
  MakeStopEvent();
  Write(dir_ / "t.dat", "[_Target]\r\nTargetTotalCount=0\r\n");
  Write(dir_ / "powermon.dat",
        "[_$PowerMonCmn]\r\n[0001]\r\nId=g1\r\nTargetFile=t.dat\r\n[0002]\r\nId=g2\r\nTargetFile=t.dat\r\n");
  fs::create_directories(Install() / "statusview" / "PowerMon0002.dat");
  Spawn();
  EXPECT_EQ(ExitCode(), 3);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("[group] Viewer File create error."), std::string::npos) << log;
  EXPECT_NE(log.find("[waitevent] group[g2] stopped. rc=1"), std::string::npos) << log;
  EXPECT_NE(log.find("[group] GroupName=[g1] ID=[0001] start."), std::string::npos);
  EXPECT_NE(OpLog().find("2102-E"), std::string::npos);
}

// A fault ends the process with 3 after its address and stack are written
// to the debug log.
TEST_F(Service, AFaultIsLoggedAndEndsWithThree) {
  MakeStopEvent();
  Write(dir_ / "t.dat", "[_Target]\r\nTargetTotalCount=0\r\n");
  Write(dir_ / "powermon.dat", "[_$PowerMonCmn]\r\n[0001]\r\nId=g1\r\nTargetFile=t.dat\r\n");
  Spawn();
  ASSERT_TRUE(WaitFor([] { return OpLog().find("2100-I") != std::string::npos; }, std::chrono::seconds(20)));
  ::kill(proc_->Pid(), SIGSEGV);
  EXPECT_EQ(ExitCode(), 3);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("Exception: code=B; rva+base="), std::string::npos) << log;
  EXPECT_NE(log.find("powermonsvc("), std::string::npos);  // a frame of the stack
}

// A fixed-time group checks first at its time, not at start, and a stop
// ends its wait at once.
TEST_F(Service, AFixedTimeGroupWaitsForItsTime) {
  MakeStopEvent();
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const int hour = (t.tm_hour + 2) % 24;
  Write(dir_ / "t.dat", "[_Target]\r\nTargetTotalCount=1\r\nTargetInfo0=127.0.0.1,,,0,,0,pc1,0,0,0,0,0,0,0,0,0,0,0,0,,0,0\r\n");
  Write(dir_ / "powermon.dat", "[_$PowerMonCmn]\r\n[0003]\r\nId=g3\r\nTargetFile=t.dat\r\nMonitorIntervalType=1\r\n"
                               "MonitorFixHour=" + std::to_string(hour) + "\r\nMonitorFixMin=5\r\n");
  Spawn();
  char want[64];
  std::snprintf(want, sizeof want, " %02d:05](timespan ", hour);
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find(want) != std::string::npos; }, std::chrono::seconds(20)))
      << DebugLog();
  const std::string log = DebugLog();
  const size_t at = log.find("(timespan ") + 10;
  const int span = std::atoi(log.c_str() + at);
  EXPECT_GT(span, 3600);
  EXPECT_LE(span, 3 * 3600);
  EXPECT_EQ(log.find("[ping]"), std::string::npos);
  const auto t0 = std::chrono::steady_clock::now();
  stop_->Set();
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  // No complete cycle: the status file is there, empty.
  EXPECT_EQ(fs::file_size(Install() / "statusview" / "PowerMon0003.dat"), 0u);
}

}  // namespace
