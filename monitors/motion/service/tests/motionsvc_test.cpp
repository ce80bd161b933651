// The motion detector service against motionsvcctl: a real motionsvc, with
// a motionmon stand-in beside it in a program folder of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "motionsvcctl.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a program to its end and gives its exit code, or -1 when it can't be spawned or Wait brings
// back no status within 60000 ms. Stdout and stderr go to one file, so output holds both. The
// file's name comes from this process's pid alone, so two calls must not overlap.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
  const fs::path out = fs::temp_directory_path() / ("motionsvc-" + std::to_string(::getpid()) + ".out");
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  o.stderrSpec = korv::StdioSpec::ToFile(out, true);
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return -1;
  auto st = p->Wait(60000);
  if (output) *output = korv::test::ReadFileBytes(out);
  fs::remove(out);
  return st ? st->code : -1;
}

// A failed status query reads as 0, so a wait for running or stopped keeps polling instead of
// taking the failure for an answer.
uint32_t State() {
  KorvServiceStatus s{};
  uint32_t e = 0;
  if (!KorvGetMDSrvcStatus(&s, &e)) return 0;
  return s.dwCurrentState;
}

class MotionSvcTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // The program folder: a copy of motionsvc and the stand-in as motionmon.
    program_ = Install() / "program";
    fs::create_directories(program_);
    fs::copy_file(korv::test::BuiltProgram("motionsvc"), program_ / "motionsvc", fs::copy_options::overwrite_existing);
    fs::create_symlink(korv::test::BuiltProgram("motionmon_standin"), program_ / "motionmon");
    args_ = inst_->Base() / "monitor.args";
    ::setenv("MOTIONMON_STANDIN_ARGS", args_.c_str(), 1);
    ::setenv("MOTIONMON_STANDIN_MODE", "normal", 1);
    KorvSrvcSetControlTimeout(10000);
  }
  void TearDown() override {
    KorvServiceStatus s{};
    uint32_t e = 0;
    if (State() == KORV_SERVICE_RUNNING) KorvMDSrvcStop(&s, &e);
    // The service has to be down before the base class takes the installation away, and the
    // variables are process-wide, so they would reach the next test if they stayed set.
    korv::test::WaitFor([] { return State() == KORV_SERVICE_STOPPED; }, 10s);
    for (const char* v : {"MOTIONMON_STANDIN_ARGS", "MOTIONMON_STANDIN_MODE", "MOTIONSVC_START_TRIES",
                          "MOTIONSVC_STOP_TRIES", "KORVANE_UNIT_DIR"})
      ::unsetenv(v);
    KorvTest::TearDown();
  }
  pid_t MonitorPid() {
    std::ifstream in(args_.string() + ".pid");
    pid_t p = 0;
    in >> p;
    return p;
  }
  fs::path program_, args_;
};

TEST_F(MotionSvcTest, StartStatusStop) {
  EXPECT_EQ(State(), static_cast<uint32_t>(KORV_SERVICE_STOPPED));
  uint32_t err = 0;
  ASSERT_TRUE(KorvMDSrvcStart(&err)) << err;
  ASSERT_TRUE(korv::test::WaitFor([] { return State() == KORV_SERVICE_RUNNING; }, 10s));
  EXPECT_FALSE(KorvMDSrvcStart(&err));
  EXPECT_EQ(err, static_cast<uint32_t>(KORV_SVC_ERROR_ALREADY_RUNNING));
  // Read while the monitor lives, to have a pid to probe after the stop.
  const pid_t monitor = MonitorPid();
  ASSERT_GT(monitor, 0);
  KorvServiceStatus s{};
  ASSERT_TRUE(KorvMDSrvcStop(&s, &err)) << err;
  ASSERT_TRUE(korv::test::WaitFor([] { return State() == KORV_SERVICE_STOPPED; }, 10s));
  // Signal 0 only asks whether the process exists, and an unreaped child still does. There is no
  // wait here, so the monitor must be gone and reaped by the time the service reports stopped.
  EXPECT_NE(::kill(monitor, 0), 0);  // motionmon ended on the end event
  EXPECT_FALSE(KorvMDSrvcStop(&s, &err));
  EXPECT_EQ(err, static_cast<uint32_t>(KORV_SVC_ERROR_NOT_ACTIVE));
}

TEST_F(MotionSvcTest, PortParameterReachesTheMonitor) {
  korv::SpawnOptions o;
  // Spawned directly, which lets the test pass an argument, send a signal and read the exit code.
  auto svc = korv::Process::Spawn({(program_ / "motionsvc").string(), "2"}, o);
  ASSERT_TRUE(svc);
  ASSERT_TRUE(korv::test::WaitFor([] { return State() == KORV_SERVICE_RUNNING; }, 10s));
  EXPECT_EQ(korv::test::ReadFileBytes(args_), "2\n");
  svc->Kill(SIGTERM);  // a systemd stop
  auto st = svc->Wait(10000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  EXPECT_EQ(State(), static_cast<uint32_t>(KORV_SERVICE_STOPPED));
}

TEST_F(MotionSvcTest, MonitorEndingEndsTheService) {
  ::setenv("MOTIONMON_STANDIN_MODE", "exit", 1);
  uint32_t err = 0;
  ASSERT_TRUE(KorvMDSrvcStart(&err)) << err;
  // Waits for stopped only: with a monitor that ends at once, running may pass too quickly for
  // polling to see.
  EXPECT_TRUE(korv::test::WaitFor([] { return State() == KORV_SERVICE_STOPPED; }, 10s));
}

TEST_F(MotionSvcTest, HungMonitorIsKilledAtTheBound) {
  ::setenv("MOTIONMON_STANDIN_MODE", "hang", 1);
  ::setenv("MOTIONSVC_STOP_TRIES", "2", 1);
  uint32_t err = 0;
  ASSERT_TRUE(KorvMDSrvcStart(&err)) << err;
  ASSERT_TRUE(korv::test::WaitFor([] { return State() == KORV_SERVICE_RUNNING; }, 10s));
  const pid_t monitor = MonitorPid();
  KorvServiceStatus s{};
  // Taken before the stop request, so the 1500 ms below cover the whole stop: a service that
  // killed the monitor at once, without giving it its tries, would fail.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(KorvMDSrvcStop(&s, &err));
  ASSERT_TRUE(korv::test::WaitFor([] { return State() == KORV_SERVICE_STOPPED; }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);
  EXPECT_TRUE(korv::test::WaitFor([&] { return ::kill(monitor, 0) != 0; }, 30s));
}

TEST_F(MotionSvcTest, MonitorThatNeverStartsIsEnded) {
  ::setenv("MOTIONMON_STANDIN_MODE", "silent", 1);
  ::setenv("MOTIONSVC_START_TRIES", "2", 1);
  uint32_t err = 0;
  ASSERT_TRUE(KorvMDSrvcStart(&err)) << err;  // it registered
  ASSERT_TRUE(korv::test::WaitFor([] { return State() == KORV_SERVICE_STOPPED; }, 10s));
  // The pid file outlasts the monitor, so it can still be read after the service has stopped.
  const pid_t monitor = MonitorPid();
  EXPECT_TRUE(korv::test::WaitFor([&] { return ::kill(monitor, 0) != 0; }, 30s));
}

// The service's events reach the system journal (a private journald in a
// mount namespace of its own): running, then the end because the monitor
// ended by itself.
TEST_F(MotionSvcTest, EventsReachTheJournal) {
  if (!fs::exists("/lib/systemd/systemd-journald")) GTEST_SKIP() << "systemd-journald is not installed";
  ::setenv("MOTIONMON_STANDIN_MODE", "exit", 1);
  const fs::path out = inst_->Base() / "journal.json";
  std::string log;
  // RunTool returns because the "exit" monitor makes the service end by itself; nothing here asks
  // it to stop.
  const int rc = RunTool({"unshare", "-m", KORV_PRIVATE_JOURNAL, out.string(),
                          (program_ / "motionsvc").string()},
                         &log);
  EXPECT_EQ(rc, 0) << log;
  const std::string journal = korv::test::ReadFileBytes(out);
  const size_t running = journal.find("\"KORVANE_EVENT_ID\":\"4000000E\"");
  const size_t ended = journal.find("\"KORVANE_EVENT_ID\":\"C0000010\"");
  ASSERT_NE(running, std::string::npos) << journal << log;
  ASSERT_NE(ended, std::string::npos) << journal;
  // Positions in the exported text stand for the order of the events.
  EXPECT_LT(running, ended);
}

TEST_F(MotionSvcTest, InstallUpdateUninstallAndVerify) {
  const fs::path units = inst_->Base() / "units";
  fs::create_directories(units);
  ::setenv("KORVANE_UNIT_DIR", units.c_str(), 1);
  const std::string svc = (program_ / "motionsvc").string();
  std::string out;
  EXPECT_EQ(RunTool({svc, "/install"}), 0);
  const fs::path unit = units / "korvanemd.service";
  const std::string text = korv::test::ReadFileBytes(unit);
  // The unit names the resolved path, hence canonical: a temporary folder reached through a link
  // would otherwise not match.
  EXPECT_NE(text.find("ExecStart=" + fs::canonical(svc).string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("User=korvane\n"), std::string::npos);
  EXPECT_NE(text.find("SupplementaryGroups=dialout video\n"), std::string::npos);
  EXPECT_NE(text.find("Description=Korvane Sentrova\n"), std::string::npos);
  EXPECT_EQ(RunTool({svc, "/install"}, &out), 1);
  EXPECT_EQ(out, "Error: CreateService - 17\n");
  // systemd reads the unit without complaint.
  std::string verify;
  const int rc = RunTool({"systemd-analyze", "verify", "--man=no", unit.string()}, &verify);
  EXPECT_EQ(rc, 0) << verify;
  // Verify may also print about other units, so only messages that begin with this unit's path
  // count.
  EXPECT_EQ(verify.find(unit.string() + ":"), std::string::npos) << verify;

  korv::test::WriteFileBytes(unit, "stale");
  EXPECT_EQ(RunTool({svc, "/update"}), 0);
  // Compared with the whole text of the first install, so an update has to replace the file and
  // not add to it.
  EXPECT_EQ(korv::test::ReadFileBytes(unit), text);
  EXPECT_EQ(RunTool({svc, "/uninstall"}), 0);
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_EQ(RunTool({svc, "/uninstall"}, &out), 1);
  EXPECT_EQ(out, "Error: OpenService - 2\n");
  EXPECT_EQ(RunTool({svc, "/update"}), 0);  // installs when missing
  EXPECT_TRUE(fs::exists(unit));
  ::setenv("KORVANE_UNIT_DIR", (inst_->Base() / "nowhere").c_str(), 1);
  // The folder "nowhere" is never created, and install must report that instead of making it.
  EXPECT_EQ(RunTool({svc, "/install"}, &out), 1);
  EXPECT_EQ(out, "Error: OpenSCManager - 2\n");
}

}  // namespace
