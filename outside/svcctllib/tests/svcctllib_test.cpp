// The service control entries against a real service process: a stand-in
// for korvanesvc installed in the test's installation folder.
#include "svcctllib.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../src/svcctl_internal.h"
#include "korv/process.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/systemdbus.h"

namespace fs = std::filesystem;
using korv::test::WaitFor;

namespace {

class SvcCtlTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    KorvSrvcSetControlTimeout(10000);
  }
  void TearDown() override {
    KillService();
    KorvSrvcSetControlTimeout(30000);
    KorvTest::TearDown();
  }

  void InstallStandIn() {
    fs::create_directories(Install() / "program");
    fs::create_symlink(korv::test::BuiltProgram("korvanesvc_standin"), Install() / "program" / "korvanesvc");
  }

  uint32_t State() {
    KorvServiceStatus st{};
    uint32_t err = 99;
    EXPECT_EQ(KorvGetSrvcStatus(&st, &err), 1);
    EXPECT_EQ(err, 0u);
    return st.dwCurrentState;
  }

  pid_t ServicePid() {
    std::ifstream in(SysRoot() / "run" / "korvanesvc.status");
    unsigned state = 0, hint = 0;
    long pid = 0;
    in >> state >> hint >> pid;
    return static_cast<pid_t>(pid);
  }

  void KillService() {
    pid_t pid = ServicePid();
    if (pid > 0 && State() != KORV_SERVICE_STOPPED) ::kill(pid, SIGKILL);
    WaitFor([&] { return State() == KORV_SERVICE_STOPPED; }, std::chrono::seconds(30));
  }

  std::vector<std::string> StandInArgs() {
    std::ifstream in(SysRoot() / "run" / "standin.args");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  uint32_t Start(const char* group, std::vector<const char*> args) {
    uint32_t err = 99;
    int ok = KorvSrvcStart(group, &err, static_cast<uint32_t>(args.size()), args.data());
    EXPECT_EQ(ok != 0, err == 0) << "error " << err;
    return err;
  }
};

TEST_F(SvcCtlTest, StartRunStopWithGroupAndArguments) {
  InstallStandIn();
  EXPECT_EQ(State(), static_cast<uint32_t>(KORV_SERVICE_STOPPED));

  ASSERT_EQ(Start("005", {"/CanAllStack"}), 0u);
  ASSERT_TRUE(WaitFor([&] { return State() == KORV_SERVICE_RUNNING; }));
  EXPECT_EQ(StandInArgs(), (std::vector<std::string>{"005", "/CanAllStack"}));

  KorvServiceStatus st{};
  uint32_t err = 99;
  ASSERT_EQ(KorvGetSrvcStatus(&st, &err), 1);
  EXPECT_EQ(st.dwServiceType, KORV_SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(st.dwControlsAccepted, KORV_SERVICE_ACCEPT_STOP);

  // A second start finds it running.
  EXPECT_EQ(Start(nullptr, {}), static_cast<uint32_t>(KORV_SVC_ERROR_ALREADY_RUNNING));

  ASSERT_EQ(KorvSrvcStop(&st, &err), 1);
  EXPECT_EQ(err, 0u);
  EXPECT_TRUE(st.dwCurrentState == KORV_SERVICE_STOP_PENDING || st.dwCurrentState == KORV_SERVICE_STOPPED);
  ASSERT_TRUE(WaitFor([&] { return State() == KORV_SERVICE_STOPPED; }));

  // Stopping a stopped service.
  EXPECT_EQ(KorvSrvcStop(&st, &err), 0);
  EXPECT_EQ(err, static_cast<uint32_t>(KORV_SVC_ERROR_NOT_ACTIVE));

  // Started again without a group: no group argument at all.
  ASSERT_EQ(Start("", {}), 0u);
  ASSERT_TRUE(WaitFor([&] { return State() == KORV_SERVICE_RUNNING; }));
  EXPECT_TRUE(StandInArgs().empty());
}

// A start returns once the service runs; meanwhile its state is start
// pending, and a stop is refused.
TEST_F(SvcCtlTest, PendingStatesAreReportedWithWaitHints) {
  InstallStandIn();
  uint32_t started = 99;
  std::thread starter([&] {
    const char* args[] = {"/StandinStartMs=1500", "/StandinStopMs=700"};
    KorvSrvcStart("001", &started, 2, args);
  });
  KorvServiceStatus st{};
  uint32_t err = 0;
  ASSERT_TRUE(WaitFor([&] { return KorvGetSrvcStatus(&st, &err) && st.dwWaitHint == 1500u; }));
  EXPECT_EQ(st.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_START_PENDING));
  EXPECT_EQ(started, 99u);  // still waiting
  EXPECT_EQ(KorvSrvcStop(&st, &err), 0);
  EXPECT_EQ(err, static_cast<uint32_t>(KORV_SVC_ERROR_CANNOT_ACCEPT_CTRL));
  starter.join();
  EXPECT_EQ(started, 0u);
  EXPECT_EQ(State(), static_cast<uint32_t>(KORV_SERVICE_RUNNING));
  ASSERT_EQ(KorvSrvcStop(&st, &err), 1);
  EXPECT_EQ(st.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_STOP_PENDING));
  EXPECT_EQ(st.dwWaitHint, 1000u);
  ASSERT_TRUE(WaitFor([&] { return State() == KORV_SERVICE_STOPPED; }));
}

TEST_F(SvcCtlTest, FailuresGiveTheServiceControlErrorNumbers) {
  InstallStandIn();
  KorvSrvcSetControlTimeout(1500);

  // Group IDs must be three digits.
  for (const char* bad : {"1", "0012", "ab1", "../"})
    EXPECT_EQ(Start(bad, {}), static_cast<uint32_t>(KORV_SVC_ERROR_INVALID_NAME)) << bad;

  // A service that never registers: time-out, and it is ended.
  EXPECT_EQ(Start("001", {"/StandinHang"}), static_cast<uint32_t>(KORV_SVC_ERROR_REQUEST_TIMEOUT));
  EXPECT_EQ(State(), static_cast<uint32_t>(KORV_SERVICE_STOPPED));

  // A service that registers and reports why it could not come up: the
  // start failed, however soon it ended, with the service's own reason,
  // which its stopped status tells too.
  uint32_t err = 0;
  KorvServiceStatus st{};
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Start("001", {"/StandinExit=1069"}), static_cast<uint32_t>(KORV_SVC_ERROR_LOGON_FAILED)) << "start " << i;
    ASSERT_TRUE(WaitFor([&] { return State() == KORV_SERVICE_STOPPED; }));
    ASSERT_EQ(KorvGetSrvcStatus(&st, &err), 1);
    EXPECT_EQ(st.dwWin32ExitCode, static_cast<uint32_t>(KORV_SVC_ERROR_LOGON_FAILED));
  }

  // A service that does not take the stop request.
  ASSERT_EQ(Start("001", {"/StandinIgnoreStop"}), 0u);
  ASSERT_TRUE(WaitFor([&] { return State() == KORV_SERVICE_RUNNING; }));
  EXPECT_EQ(KorvSrvcStop(&st, &err), 0);
  EXPECT_EQ(err, static_cast<uint32_t>(KORV_SVC_ERROR_REQUEST_TIMEOUT));
}

// A service that registers and ends by itself before any poll sees it: a
// start that ran (not "ended before it registered"), then stopped.
TEST_F(SvcCtlTest, AServiceEndingAtOnceAfterItsStartHasStarted) {
  InstallStandIn();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Start("001", {"/StandinEndAtOnce"}), 0u) << "start " << i;
    ASSERT_TRUE(WaitFor([&] { return State() == KORV_SERVICE_STOPPED; }));
    KorvServiceStatus st{};
    uint32_t err = 0;
    ASSERT_EQ(KorvGetSrvcStatus(&st, &err), 1);
    EXPECT_EQ(st.dwWin32ExitCode, 0u);
  }
}

TEST_F(SvcCtlTest, ACrashedServiceReadsAsStopped) {
  InstallStandIn();
  ASSERT_EQ(Start("001", {"/StandinDieMs=300"}), 0u);
  ASSERT_TRUE(WaitFor([&] { return State() == KORV_SERVICE_STOPPED; }));
  // The status file still says "running": the lock decides.
  ASSERT_EQ(Start("001", {}), 0u);
  ASSERT_TRUE(WaitFor([&] { return State() == KORV_SERVICE_RUNNING; }));
}

TEST_F(SvcCtlTest, OneServiceAtATime) {
  InstallStandIn();
  ASSERT_EQ(Start("001", {}), 0u);
  uint32_t err = 0;
  EXPECT_EQ(KorvSvcRegister(&err), nullptr);
  EXPECT_EQ(err, static_cast<uint32_t>(KORV_SVC_ERROR_ALREADY_RUNNING));
}

// Every place the lookup searches (the installation, the program's own
// folder, PATH) lacks the name: nothing starts and the state stays stopped.
TEST_F(SvcCtlTest, MissingServiceProgram) {
  const std::string name = "korvanesvc-missing-" + std::to_string(::getpid());
  ASSERT_TRUE(korv::FindProgram(name).empty());
  uint32_t err = 99;
  EXPECT_EQ(korv::svcctl::StartServiceProgram(name, "001", &err, 0, nullptr), 0);
  EXPECT_EQ(err, static_cast<uint32_t>(KORV_SVC_ERROR_DOES_NOT_EXIST));
  EXPECT_EQ(State(), static_cast<uint32_t>(KORV_SERVICE_STOPPED));
  // The same name installed as the service program is found and started.
  fs::create_directories(Install() / "program");
  fs::create_symlink(korv::test::BuiltProgram("korvanesvc_standin"), Install() / "program" / name);
  err = 99;
  ASSERT_EQ(korv::svcctl::StartServiceProgram(name, "001", &err, 0, nullptr), 1);
  EXPECT_EQ(err, 0u);
  // A stop while the start is still pending is refused (1061): wait for it.
  ASSERT_TRUE(WaitFor([&] { return State() == KORV_SERVICE_RUNNING; }));
  KorvServiceStatus st{};
  EXPECT_EQ(KorvSrvcStop(&st, &err), 1) << err;
  EXPECT_TRUE(WaitFor([&] { return State() == KORV_SERVICE_STOPPED; }, std::chrono::seconds(10)));
}

TEST_F(SvcCtlTest, NoAccessToTheServiceFilesIsAccessDenied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  auto child = korv::test::ForkChild([] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    KorvServiceStatus st{};
    uint32_t err = 0;
    if (KorvGetSrvcStatus(&st, &err) != 0) return 11;
    if (err != KORV_SVC_ERROR_ACCESS_DENIED) return 12;
    if (KorvSrvcStop(&st, &err) != 0 || err != KORV_SVC_ERROR_ACCESS_DENIED) return 13;
    return 0;
  });
  EXPECT_EQ(korv::test::WaitChild(child), 0);
}

// Without the unit, an account that is neither root nor the service's is
// refused before anything starts, the refusal naming it and who may.
TEST_F(SvcCtlTest, AnOperatorWithoutTheUnitIsRefusedNamingTheAccount) {
  if (::geteuid() != 0 || korv::KorvaneGid() < 0) GTEST_SKIP() << "needs root and the group korvane";
  InstallStandIn();
  ::chmod(inst_->Base().c_str(), 0711);
  const gid_t group = static_cast<gid_t>(korv::KorvaneGid());
  auto child = korv::test::ForkChild([&] {
    if (::setgroups(1, &group) != 0 || ::setgid(65534) != 0 || ::setuid(64991) != 0) return 10;
    uint32_t err = 0;
    if (KorvSrvcStart("001", &err, 0, nullptr) != 0) return 11;
    if (err != KORV_SVC_ERROR_ACCESS_DENIED) return 12;
    const std::string why = KorvSrvcRefusal();
    if (why.find("uid 64991") == std::string::npos || why.find("root と korvane") == std::string::npos) return 13;
    return 0;
  });
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  EXPECT_EQ(State(), static_cast<uint32_t>(KORV_SERVICE_STOPPED));
  EXPECT_FALSE(fs::exists(SysRoot() / "run" / "standin.args"));
}

// Where the unit serves the root, start and stop go through the service
// manager (here the stand-in of the test bus), and the start returns once
// the service runs; the group it asks for is left for the service.
TEST_F(SvcCtlTest, WithTheUnitStartAndStopGoThroughTheServiceManager) {
  InstallStandIn();
  auto bus = korv::test::StartSystemdBus(inst_->Base() / "bus");
  ASSERT_TRUE(bus);
  bus->AddUnit("korvane.service", "[Service]\nType=notify\nEnvironment=KORVANE_SYSROOT=" + SysRoot().string() +
                                      "\nExecStart=" + (Install() / "program" / "korvanesvc").string() +
                                      " /StandinStartMs=500\n");
  ASSERT_EQ(Start("007", {}), 0u);
  EXPECT_EQ(State(), static_cast<uint32_t>(KORV_SERVICE_RUNNING));
  EXPECT_NE(bus->Output().find("UNIT korvane.service active running"), std::string::npos) << bus->Output();
  EXPECT_EQ(korv::test::ReadFileBytes(SysRoot() / "run" / "korvanesvc.group"), "007\n");
  KorvServiceStatus st{};
  uint32_t err = 99;
  ASSERT_EQ(KorvSrvcStop(&st, &err), 1) << err << " " << KorvSrvcRefusal();
  EXPECT_EQ(State(), static_cast<uint32_t>(KORV_SERVICE_STOPPED));
  EXPECT_NE(bus->Output().find("UNIT korvane.service inactive dead"), std::string::npos) << bus->Output();
}

}  // namespace
