// The process frame: the restart time, the restart argument and the status
// file at start, the stop event, and the daily restart that keeps the states.
#include <cstdlib>

#include "devmon_fixture.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korvdevmon/devmon.h"

namespace {

using namespace korv::devmon;
using devmontest::DevMonTest;
namespace fs = std::filesystem;
using korv::test::WaitFor;

class Frame : public DevMonTest {
 protected:
  void SetUp() override {
    DevMonTest::SetUp();
    oldTz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (proc_ && proc_->IsRunning()) proc_->Kill(SIGKILL);
    if (oldTz_.empty()) ::unsetenv("TZ");
    else ::setenv("TZ", oldTz_.c_str(), 1);
    ::tzset();
    DevMonTest::TearDown();
  }
  static std::time_t At(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return ::timegm(&t);
  }
  std::unique_ptr<korv::Process> Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{korv::test::BuiltProgram("devmonsvc").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions o;
    return korv::Process::Spawn(argv, o);
  }
  std::string oldTz_;
  std::unique_ptr<korv::Process> proc_;
};

TEST_F(Frame, RestartTimeIsTheFirstMidnightMoreThanTenMinutesAway) {
  const std::string dat = (Lib() / "DevMon.dat").string();
  struct Row {
    const char* name;
    std::string sections;
    std::time_t now;
    std::optional<std::time_t> expected;
  };
  const std::vector<Row> rows = {
      {"nothing configured: every kind defaults to parallel", "", At(2026, 12, 18, 12, 0, 0), std::nullopt},
      {"all parallel", "[SERVICE]\r\nMonitorType=2\r\n[MSERV]\r\nMonitorType=2\r\n", At(2026, 12, 18, 12, 0, 0),
       std::nullopt},
      {"one sequential kind restarts daily", "[PLAMP]\r\nMonitorType=2\r\n[MODEM]\r\nMonitorType=1\r\n",
       At(2026, 12, 18, 12, 0, 0), At(2026, 12, 19, 0, 0, 0)},
      {"23:55 waits for the midnight after next", "[SERVICE]\r\nMonitorType=1\r\n", At(2026, 12, 18, 23, 55, 0),
       At(2026, 12, 20, 0, 0, 0)},
      {"23:49:59 still takes the next midnight", "[SERVICE]\r\nMonitorType=1\r\n", At(2026, 12, 31, 23, 49, 59),
       At(2027, 1, 1, 0, 0, 0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Write(dat, r.sections);
    EXPECT_EQ(Calculate_WaitEndEventTime(dat, r.now), r.expected);
  }
  EXPECT_NE(DebugLog().find("End Event Wait Time = [INFINITE]. MonType[Parallel]"), std::string::npos);
  EXPECT_NE(DebugLog().find("End Event Wait Time = 86700000[msec]. tm[2026/12/20 00:00:00]"), std::string::npos)
      << DebugLog();
}

TEST_F(Frame, RestartArgumentIsExactlyUpperR) {
  EXPECT_TRUE(Analyze_CommandLine({"-x", "-R"}));
  EXPECT_FALSE(Analyze_CommandLine({"-r"}));
  EXPECT_FALSE(Analyze_CommandLine({"-R2", "R"}));
  EXPECT_NE(DebugLog().find("Analyze_CommandLine: Find Restart Parm. [-R]"), std::string::npos);
}

TEST_F(Frame, StatusFileAtStartAndTheStopEvent) {
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  ASSERT_TRUE(stop);
  // One service entry on a port nobody listens on (down), parallel mode:
  // no daily restart in this test.
  Write(Lib() / "DevMon.dat", "[SERVICE]\r\nEntryCount=1\r\nMonitorType=2\r\nMonitorInterval=10\r\n"
                              "Entry_0=127.0.0.1,1,,x,0\r\n");
  const fs::path status = Lib() / "DevMon_Status.dat";
  auto value = [&] { return korv::profile::ReadString(status.string(), "SERVICE", "127.0.0.1_1", ""); };
  auto started = [&](size_t n) {
    return WaitFor([&] { return Count(DebugLog(), "ServCheck: Monitering Start.") >= n; }, std::chrono::seconds(30));
  };
  auto stopIt = [&] {
    stop->Set();
    auto st = proc_->Wait(30000);
    stop->Reset();
    return st && st->ShellCode() == 0;
  };
  Write(status, "[SERVICE]\r\n127.0.0.1_1=0,4,100\r\n");
  proc_ = Start({"-r"});  // not the restart argument: a fresh start
  ASSERT_TRUE(proc_);
  ASSERT_TRUE(started(1)) << DebugLog();
  EXPECT_EQ(value().substr(0, 4), "1,1,");  // the first check, the old file gone
  ASSERT_TRUE(stopIt());
  EXPECT_NE(DebugLog().find("devmonsvc_Main: End Event Signaled."), std::string::npos);
  EXPECT_NE(DebugLog().find("devmonsvc ended"), std::string::npos);
  EXPECT_EQ(value().substr(0, 4), "1,1,");  // kept as it was

  // "-R" with states kept: read back, no first check.
  Write(status, "[SERVICE]\r\n127.0.0.1_1=0,4,100\r\n");
  proc_ = Start({"-R"});
  ASSERT_TRUE(started(2));
  EXPECT_EQ(value(), "0,4,100");
  ASSERT_TRUE(stopIt());

  // "-R" with a file without any section: a fresh start.
  Write(status, "; nothing\r\n");
  proc_ = Start({"-R"});
  ASSERT_TRUE(started(3));
  EXPECT_EQ(value().substr(0, 4), "1,1,");
  ASSERT_TRUE(stopIt());
}

TEST_F(Frame, WithoutInstallationTheStartFails) {
  ASSERT_TRUE(korv::test::RemoveDefaultValue("0100\\PathName", "PATH00"));
  proc_ = Start({});
  auto st = proc_->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 255);
  EXPECT_NE(DebugLog().find("GetKorvInstPath: Get Install Path Error."), std::string::npos);
}

}  // namespace
