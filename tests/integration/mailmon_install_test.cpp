// A fresh installation made by korvinit runs the mail monitor as it is:
// the test adds only an account, saved as the settings program saves it,
// and the mail that pop3recv fetches for it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "MailMonDat.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mailmonaccount.h"
#include "korv/test/mailpeers.h"
#include "logcore.h"
#include "queue_standin.h"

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
    ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  }
  // A POP3 account on a private dovecot whose filter calls net 001/0001
  // for mails about a disk.
  std::string tmpl = korv::test::TempTemplate("korvmailinst.XXXXXX");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path peer = tmpl;
  ::chmod(peer.c_str(), 0755);  // dovecot's own users reach its files
  korv::test::TestCa ca;
  ASSERT_TRUE(ca.Create(peer / "ca"));
  ::setenv("SSL_CERT_FILE", ca.caCert.c_str(), 1);
  korv::test::DovecotPeer::Options po;
  po.san = "DNS:localhost";
  po.users = {{"watch@korvane.test", "pw-watch"}};
  auto dovecot = korv::test::DovecotPeer::Start(peer / "dovecot", ca, po);
  ASSERT_TRUE(dovecot);
  ASSERT_TRUE(dovecot->Deliver("watch@korvane.test",
                               "From: ops@example.com\r\nTo: watch@korvane.test\r\nSubject: disk full\r\n\r\n"
                               "C: is full\r\n"));
  {
    TKorvMailMonItem item;
    ASSERT_TRUE(korv::test::FillDovecotAccount(item, "inst", dovecot->Pop3Port()));
    auto filter = korv::test::SubjectFilter("disk", "disk");
    filter->UseNet = true;
    filter->NetIDList = {"001/0001"};
    item.Add(std::move(filter));
    // The settings program makes the folder with the first account.
    fs::create_directories(inst.Install() / "service" / "lib" / "mailchk");
    item.SaveToFile((inst.Install() / "service" / "lib" / "mailchk" / "MAL0001.dat").string());
  }
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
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

  // pop3recv drops the mail into the watched folder; the filter's net
  // request reaches the command queue.
  auto pop3 = korv::Process::Spawn({BuiltProgram("pop3recv").string()}, o);
  ASSERT_TRUE(pop3);
  const bool queued = queue.WaitCount(1, 60000);
  EXPECT_TRUE(queued) << ReadIfAny(debug) << ReadIfAny(korv::logcore::LogFilePath("System", "MailMon_Recv.log"));
  if (queued) {
    const auto cmds = queue.Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].tag, "Dialcmd");
    ASSERT_FALSE(cmds[0].argv.empty());
    EXPECT_EQ(cmds[0].argv[0], (inst.Install() / "program" / "dialcmd").string());
    EXPECT_EQ(korv::montest::OptionValue(cmds[0].argv, "-ni"), "001/0001");
  }
  EXPECT_TRUE(WaitFor([&] { return ReadIfAny(messages).find("1806-I") != std::string::npos; })) << ReadIfAny(messages);

  stop->Set();
  auto st = svc->Wait(60000);
  ASSERT_TRUE(st && st->Exited());
  EXPECT_EQ(st->code, 0) << ReadIfAny(debug);
  EXPECT_TRUE(pop3->Wait(30000));
  ::unsetenv("SSL_CERT_FILE");
  dovecot.reset();
  std::error_code ec;
  fs::remove_all(peer, ec);
  const std::string log = ReadIfAny(messages);
  EXPECT_NE(log.find("1800-I"), std::string::npos) << log;
  EXPECT_NE(log.find("1808-I"), std::string::npos) << log;  // the filter chose it
  EXPECT_NE(log.find("1801-I"), std::string::npos) << log;
  EXPECT_EQ(log.find("1829-E"), std::string::npos) << log;
}

}  // namespace
