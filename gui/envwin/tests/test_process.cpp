// The envwin program itself, started as real processes on the fixture
// installation: a second start brings the first forward and ends; a start
// without administrator rights takes no lock and shows its message.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "envwin_test_support.h"
#include <chrono>
#include <thread>

#include "korv/forms/hidewnd.h"
#include "korv/gui/frame.h"
#include "korv/process.h"
#include "korv/sync.h"

namespace {

using envwintest::EnvDlgTest;
using korv::test::WaitFor;

constexpr char kInstance[] = "KorvaneenvwinMutex";

std::unique_ptr<korv::Process> StartEnvwin(std::vector<std::string> args, int uid = -1) {
  std::vector<std::string> argv{korv::test::BuiltProgram("envwin").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stderrSpec = korv::StdioSpec::Null();
  if (uid >= 0) {
    opt.runUid = uid;
    opt.runGid = uid;
  }
  korv::SpawnError err;
  auto p = korv::Process::Spawn(argv, opt, &err);
  EXPECT_TRUE(p) << err.Message();
  return p;
}

TEST_F(EnvDlgTest, SecondProgramBringsTheFirstForwardAndEnds) {
  auto first = StartEnvwin({});
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitFor([&] { return TKorvCliIpc::FindReceiver(kInstance); }, std::chrono::seconds(60)));
  EXPECT_TRUE(korv::NamedMutex::Exists(kInstance));
  auto second = StartEnvwin({"/t"});
  ASSERT_TRUE(second);
  auto status = second->Wait(30000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited());
  EXPECT_EQ(status->code, korv::gui::kExitAlreadyRunning);
  EXPECT_TRUE(first->IsRunning());
  EXPECT_TRUE(TKorvCliIpc::FindReceiver(kInstance));
  first->Terminate(10000, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return !korv::NamedMutex::Exists(kInstance); }, std::chrono::seconds(10)));
}

TEST_F(EnvDlgTest, WithoutAdministratorRightsNoLockIsTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  auto p = StartEnvwin({}, 65534);
  ASSERT_TRUE(p);
  // The program waits on its message box; it holds neither the instance
  // lock nor the receiver meanwhile.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(p->IsRunning());
  EXPECT_FALSE(korv::NamedMutex::Exists(kInstance));
  EXPECT_FALSE(TKorvCliIpc::FindReceiver(kInstance));
  p->Kill(SIGKILL);
  p->Wait(10000);
}

}  // namespace
