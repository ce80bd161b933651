// mncmdsvc runs what cmdqueue hands it, word for word.
#include <thread>

#include "cmdqueue.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"

class MnCmdSvc : public korv::test::KorvTest {};

TEST_F(MnCmdSvc, RunsQueuedArgumentVectors) {
  auto svc = korv::Process::Spawn({korv::test::BuiltProgram("mncmdsvc").string()});
  ASSERT_TRUE(svc);
  const auto out = Install() / "out.txt";
  // Receiver not up yet: the first hand-overs may be refused; retry.
  const std::string arg = "two words; $(touch " + (Install() / "injected").string() + ")";
  const char* argv[] = {"/bin/sh", "-c", "printf '%s' \"$0\" > \"$1\"", arg.c_str(), out.c_str(), nullptr};
  ASSERT_TRUE(korv::test::WaitFor([&] { return MkCmd_MakeCommandExecuteFile("CommandExecution", argv, 1, 0) != 0; }));
  ASSERT_TRUE(korv::test::WaitFor([&] { return std::filesystem::exists(out); }));
  ASSERT_TRUE(korv::test::WaitFor([&] { return korv::test::ReadFileBytes(out) == arg; }));
  EXPECT_FALSE(std::filesystem::exists(Install() / "injected"));
  // A program that cannot start is not queued.
  const char* missing[] = {"/nonexistent/program", nullptr};
  EXPECT_EQ(MkCmd_MakeCommandExecuteFile("CommandExecution", missing, 1, 0), 0);
  svc->Kill(SIGTERM);
  const auto st = svc->Wait(5000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
}

TEST_F(MnCmdSvc, EndsOnTheStopEvent) {
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  ASSERT_TRUE(stop);
  auto svc = korv::Process::Spawn({korv::test::BuiltProgram("mncmdsvc").string()});
  ASSERT_TRUE(svc);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(svc->IsRunning());
  stop->Set();
  const auto st = svc->Wait(5000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
}
