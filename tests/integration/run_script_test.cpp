// scripts/run as a person starts it: on a service that stops at its start,
// what it prints is the cause the message log gives, not the service log's
// last lines.
#include <gtest/gtest.h>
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

}  // namespace
