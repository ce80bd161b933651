// What a UEntry stores reaches the program that acts on it: on an
// installation made by korvinit create, the mail address the web console
// gives the demo user is the one the notification goes to (a real SMTP
// sink, aiosmtpd, on loopback), sent by the services the real korvanesvc
// starts, which read the service copy of the user library.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/registry.h"
#include "korv/test/serviceroad.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

std::string Request(const std::string& code, const std::vector<std::string>& body) {
  return korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                     "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                     "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
                                     "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
                                    body);
}

template <class F>
bool WaitFor(F f, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return f();
}

class WcuserRoad : public korv::test::ServiceRoadTest {
 protected:
  void StartService() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string()}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(WaitFor([&] { return Smain().find("main loop start.") != std::string::npos; }, std::chrono::seconds(60)))
        << Smain() << ReadFileBytes(Install() / "svc.out");
  }
  std::string Smain() { return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "smain.log")); }

  // The mail server through the environment command.
  void UseSink(const korv::test::SmtpSink& sink) {
    korv::test::WebRun env = korv::test::RunWebProgram(
        Install(), "wcenv",
        Request("SysEnvSet", {"[E-Mail]", "SMTPServer=127.0.0.1", "SMTPPort=" + std::to_string(sink.Port()),
                              "From=Korvane", "Address=korvane@localhost"}));
    ASSERT_EQ(env.exitCode, 0) << ::testing::PrintToString(env.logLines);
  }
  korv::test::WebRun SetDemoAddress(const std::string& address) {
    return korv::test::RunWebProgram(
        Install(), "wcuser",
        Request("UEntry", {"[$Korvane_Admin_User]", "UserName=demo", "[Common]", "UserName=demo",
                           "MailAddress1=" + address}));
  }
  // The demo net notified; the To of the notification's mail (the replies
  // of the web-console requests go out beside it: mails in all).
  std::string NotifiedAddress(korv::test::SmtpSink& sink, size_t mailsInAll) {
    fs::create_directories(Install() / "temp");
    const fs::path msg = Install() / "temp" / "msg.txt";
    korv::test::WriteFileBytes(msg, "Subject: Korvane test\r\n\r\ndisk C: low\r\n");
    korv::SpawnError err;
    auto cmd = korv::Process::Spawn(
        {(Install() / "program" / "dialcmd").string(), "-ni", "001/0001", "-fm", msg.string()}, {}, &err);
    EXPECT_TRUE(cmd) << err.Message();
    if (!cmd) return {};
    auto rc = cmd->Wait(30000);
    EXPECT_TRUE(rc && rc->ShellCode() == 0);
    const auto mails = sink.Messages(mailsInAll, 60000);
    EXPECT_EQ(mails.size(), mailsInAll) << Smain();
    std::string to;
    for (const auto& m : mails) {
      const std::string mail = ReadFileBytes(m);
      if (mail.find("disk C: low") == std::string::npos) continue;
      for (const auto& line : korv::test::PyReadMail(m))
        if (line.rfind("H To: ", 0) == 0) to = line;
    }
    return to;
  }
};

TEST_F(WcuserRoad, TheStoredMailAddressTakesTheNotification) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  ASSERT_NO_FATAL_FAILURE(UseSink(*sink));
  korv::test::WebRun set = SetDemoAddress("taro@example.test");
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  StartService();
  EXPECT_EQ(NotifiedAddress(*sink, 3), "H To: taro@example.test") << Smain();
}

// A deletion, even of a name the library does not hold, leaves later stores
// reaching the running service: its copy holds the new address and the
// notification goes there.
TEST_F(WcuserRoad, AfterUDeleteAStoreStillReachesTheRunningService) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  ASSERT_NO_FATAL_FAILURE(UseSink(*sink));
  StartService();
  for (const std::vector<std::string>& names : {std::vector<std::string>{"nobody="}, {"nobody=", "someone="}}) {
    std::vector<std::string> body = {"[Delete_User]"};
    body.insert(body.end(), names.begin(), names.end());
    korv::test::WebRun del = korv::test::RunWebProgram(Install(), "wcuser", Request("UDelete", body));
    ASSERT_EQ(del.exitCode, 0) << ::testing::PrintToString(del.logLines);
  }
  korv::test::WebRun set = SetDemoAddress("hanako@example.test");
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  // Nothing waits for a restart, and the reply does not say so.
  EXPECT_EQ(set.Reply().find("KorvWBH-Error_103"), std::string::npos);
  EXPECT_EQ(korv::profile::GetString((Install() / "service/lib/group/userlib.dat").string(), "demo", "MailAddress1",
                                     "", 256)
                .text,
            "hanako@example.test");
  EXPECT_EQ(NotifiedAddress(*sink, 5), "H To: hanako@example.test") << Smain();
}

}  // namespace
