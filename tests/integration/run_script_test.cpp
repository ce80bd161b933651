// scripts/run as a person starts it: on a service that stops at its start,
// what it prints is the cause the message log gives, not the service log's
// last lines; on a service that already runs, it says so and ends well.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "devsim/devsim.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/holdport.h"

namespace {

namespace fs = std::filesystem;

TEST(RunScript, AServiceThatStopsAtItsStartIsToldByItsMessageLog) {
  // Before anything starts a thread: the agent's port is this test's.
  ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no private network namespace here";
  korv::test::TempInstallation inst(false);
  // Another program holds the agent's port (35000 on a new installation).
  std::string why;
  const int holder = korv::test::HoldTcpPort(35000, &why);
  ASSERT_GE(holder, 0) << why;

  const fs::path out = inst.Base() / "run.out";
  korv::SpawnOptions opt;
  opt.env = {{"KORVANE_SYSROOT", inst.SysRoot().string()},
             {"KORVANE_INSTALL", inst.Install().string()},
             {"KORV_BUILD_DIR", KORV_BUILD_DIR}};
  opt.stdoutSpec = korv::StdioSpec::ToFile(out, true);
  opt.stderrSpec = korv::StdioSpec::ToFile(out, true);
  korv::SpawnError err;
  auto run = korv::Process::Spawn({fs::path(KORV_SOURCE_DIR) / "scripts" / "run"}, opt, &err);
  ASSERT_TRUE(run) << err.Message();
  EXPECT_NE(korv::test::EndCode(*run, 240000), 0);
  ::close(holder);
  const std::string said = korv::test::ReadFileBytes(out);
  EXPECT_NE(said.find("Message.log says of this run:"), std::string::npos) << said;
  EXPECT_NE(said.find("受信ポート[35000]で待ち受けできない"), std::string::npos) << said;
  EXPECT_NE(said.find("サービスを停止しました"), std::string::npos) << said;
}

// The pid holding the service's lock, or 0.
pid_t LockHolder(const fs::path& sysroot) {
  const int fd = ::open((sysroot / "run" / "korvanesvc.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  const bool ok = ::fcntl(fd, F_GETLK, &fl) == 0;
  ::close(fd);
  return ok && fl.l_type != F_UNLCK ? fl.l_pid : 0;
}

TEST(RunScript, ASecondRunOnARunningServiceSaysItRunsAndEndsWell) {
  ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no private network namespace here";
  korv::test::TempInstallation inst(true);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"KORVANE_SYSROOT", inst.SysRoot().string()},
      {"KORVANE_INSTALL", inst.Install().string()},
      {"KORV_BUILD_DIR", KORV_BUILD_DIR}};

  // The first terminal's service.
  korv::SpawnOptions first;
  first.env = env;
  first.group = korv::SpawnOptions::Group::NewGroup;
  const fs::path firstOut = inst.Base() / "first.out";
  first.stdoutSpec = korv::StdioSpec::ToFile(firstOut, true);
  first.stderrSpec = korv::StdioSpec::ToFile(firstOut, true);
  korv::SpawnError err;
  auto svc = korv::Process::Spawn({fs::path(KORV_BUILD_DIR) / "bin" / "korvanesvc"}, first, &err);
  ASSERT_TRUE(svc) << err.Message();
  ASSERT_TRUE(korv::test::WaitFor([&] { return LockHolder(inst.SysRoot()) == svc->Pid(); },
                                  std::chrono::seconds(60)))
      << korv::test::ReadFileBytes(firstOut);

  // The second terminal's scripts/run.
  const fs::path out = inst.Base() / "run.out";
  korv::SpawnOptions opt;
  opt.env = env;
  opt.stdoutSpec = korv::StdioSpec::ToFile(out, true);
  opt.stderrSpec = korv::StdioSpec::ToFile(out, true);
  auto run = korv::Process::Spawn({fs::path(KORV_SOURCE_DIR) / "scripts" / "run"}, opt, &err);
  ASSERT_TRUE(run) << err.Message();
  const int rc = korv::test::EndCode(*run, 240000);
  const std::string said = korv::test::ReadFileBytes(out);
  EXPECT_EQ(rc, 0) << said;
  EXPECT_NE(said.find("run: the service already runs (pid " + std::to_string(svc->Pid()) + ")"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("the service ended"), std::string::npos) << said;
  EXPECT_TRUE(svc->IsRunning()) << "the second run touched the first one's service";

  svc->Terminate(30000, SIGTERM);
}

}  // namespace
