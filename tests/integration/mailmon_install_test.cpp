// A fresh installation made by korvinit runs the mail monitor as it is:
// nothing is added by the test before mailmonsvc starts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "logcore.h"

namespace {

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

std::string ReadIfAny(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? ReadFileBytes(p) : std::string();
}

TEST(MailMonitorOnAFreshInstallation, StartsWatchesAndEndsOnTheStopEvent) {
  korv::test::TempInstallation inst(false);
  {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    auto init = korv::Process::Spawn({BuiltProgram("korvinit").string(), "create", inst.Install().string()}, o);
    ASSERT_TRUE(init);
    auto st = init->Wait(60000);
    ASSERT_TRUE(st && st->Exited());
    ASSERT_EQ(st->code, 0);
  }
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  ASSERT_TRUE(stop);

  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  auto svc = korv::Process::Spawn({BuiltProgram("mailmonsvc").string()}, o);
  ASSERT_TRUE(svc);
  const fs::path messages = korv::logcore::LogFilePath("MailAction");
  const fs::path debug = korv::logcore::LogFilePath("System", "MailMonDbg.log");
  const fs::path recv = inst.Install() / "mail" / "一時受信" / "MAIL";
  // The watch begins once the start-up values, the standard message files
  // among them, are read; a start-up failure ends the program instead.
  ASSERT_TRUE(WaitFor([&] { return fs::is_directory(recv) || !svc->IsRunning(); }, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(svc->IsRunning()) << ReadIfAny(debug);
  EXPECT_EQ(ReadIfAny(debug).find("Fail in"), std::string::npos) << ReadIfAny(debug);

  stop->Set();
  auto st = svc->Wait(60000);
  ASSERT_TRUE(st && st->Exited());
  EXPECT_EQ(st->code, 0) << ReadIfAny(debug);
  const std::string log = ReadIfAny(messages);
  EXPECT_NE(log.find("1800-I"), std::string::npos) << log;
  EXPECT_NE(log.find("1801-I"), std::string::npos) << log;
  EXPECT_EQ(log.find("1829-E"), std::string::npos) << log;
}

}  // namespace
