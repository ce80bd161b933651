// What a SysEnvSet stores reaches the program that acts on it: on an
// installation made by korvinit create, the mail server sent by the web
// console is the one the line daemon's mail worker sends to (a real SMTP
// sink, aiosmtpd, on loopback), started by the real korvanesvc.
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
#include "korv/test/modemsim.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "korv/test/serviceroad.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "../../../../outside/socklib/tests/tls_peer.h"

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

class WcenvRoad : public korv::test::ServiceRoadTest {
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
  // The request command on the installation; its exit code.
  int Dialcmd(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(Install() / "program" / "dialcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnError err;
    auto cmd = korv::Process::Spawn(argv, {}, &err);
    if (!cmd) {
      ADD_FAILURE() << err.Message();
      return -1;
    }
    auto rc = cmd->Wait(30000);
    if (!rc) {
      cmd->Terminate(1000, SIGKILL);
      ADD_FAILURE() << "dialcmd hangs";
      return -1;
    }
    return rc->ShellCode();
  }
  std::string Smain() { return korv::codec::TextFromCp932(ReadFileBytes(Install() / logDir_ / "smain.log")); }
  std::string logDir_ = "log";
};

TEST_F(WcenvRoad, TheSavedMailServerCarriesTheNotification) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  // The demo server is 127.0.0.1:2525; the web console moves it to the sink.
  korv::test::WebRun set = korv::test::RunWebProgram(
      Install(), "wcenv",
      Request("SysEnvSet", {"[E-Mail]", "SMTPServer=127.0.0.1", "SMTPPort=" + std::to_string(sink->Port()),
                            "From=Korvane", "Address=korvane@localhost", "Return=ret@localhost"}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);

  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string()}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  ASSERT_TRUE(WaitFor([&] { return Smain().find("main loop start.") != std::string::npos; }, std::chrono::seconds(60)))
      << Smain() << ReadFileBytes(Install() / "svc.out");

  fs::create_directories(Install() / "temp");
  const fs::path msg = Install() / "temp" / "msg.txt";
  korv::test::WriteFileBytes(msg, "Subject: Korvane test\r\n\r\ndisk C: low\r\n");
  auto cmd = korv::Process::Spawn(
      {(Install() / "program" / "dialcmd").string(), "-ni", "001/0001", "-fm", msg.string()}, {}, &err);
  ASSERT_TRUE(cmd) << err.Message();
  auto rc = cmd->Wait(30000);
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->ShellCode(), 0);
  // The OutBox sender of the service sends the request's reply through the
  // same server; the notification comes beside it.
  const auto mails = sink->Messages(2, 60000);
  ASSERT_EQ(mails.size(), 2u) << Smain();
  bool reply = false, notification = false;
  for (const auto& m : mails) {
    const std::string mail = ReadFileBytes(m);
    reply = reply || mail.find("Subject: Re: _%Korvane_WEBCONSOLE_Message") != std::string::npos;
    notification = notification || mail.find("disk C: low") != std::string::npos;
  }
  EXPECT_TRUE(reply);
  EXPECT_TRUE(notification);
}

// The line a SysEnvSet stores is the one alertcore starts a line daemon on:
// a voice modem (the modem simulator on a pty) as COM3.
TEST_F(WcenvRoad, TheSavedLineGetsItsLineDaemon) {
  korv::test::ModemSim sim;
  ASSERT_TRUE(sim.Start(Install() / "modem", "maker Vantora\nmodel VM-56\n"));
  {
    TRegistryEx r;
    ASSERT_TRUE(r.OpenKey("SOFTWARE\\Vantora soft\\Korvane\\Korvane\\SerialDevice", true));
    r.WriteStringValue("COM3", (Install() / "modem" / "tty").string());
  }
  korv::test::WebRun set = korv::test::RunWebProgram(
      Install(), "wcenv",
      Request("SysEnvSet", {"[Modem-COM3]", "ModemType=0", "PortType=2", "LineNumber=03-1111-0000",
                            "DTESpeed=38400"}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);

  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string()}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  // One daemon on port 3, one without a line.
  EXPECT_TRUE(WaitFor([&] { return Smain().find("pa_port=3") != std::string::npos; }, std::chrono::seconds(60)))
      << Smain() << ReadFileBytes(Install() / "svc.out");
  // The daemon opened the saved line and talks to its modem.
  EXPECT_TRUE(sim.LogHas("AT", std::chrono::seconds(30)))
      << sim.Log() << korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "smodem1.log"));
  // With the values the request gave: its speed and its number.
  const std::string daemon = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "smodem1.log"));
  EXPECT_NE(daemon.find("brate=[38400]"), std::string::npos) << daemon;
  EXPECT_NE(Smain().find("COM3:pattr->linenumber = [0311110000]"), std::string::npos) << Smain();
}

// The dial restriction a SysEnvSet stores is the one dialcmd obeys: one
// notification of the IDs 0005-0007 per ten minutes, other IDs free.
TEST_F(WcenvRoad, TheSavedDialRestrictionLimitsDialcmd) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  korv::test::WebRun set = korv::test::RunWebProgram(
      Install(), "wcenv",
      Request("SysEnvSet", {"[E-Mail]", "SMTPServer=127.0.0.1", "SMTPPort=" + std::to_string(sink->Port()),
                            "From=Korvane", "Address=korvane@localhost", "[DialLimit]", "Method=3", "Second=600",
                            "AllId=0", "Count=1", "Entry0=0005,0007,1,night"}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  StartService();
  fs::create_directories(Install() / "temp");
  const fs::path msg = Install() / "temp" / "msg.txt";
  korv::test::WriteFileBytes(msg, "Subject: Korvane test\r\n\r\ndisk C: low\r\n");
  const std::vector<std::string> notify = {"-ni", "001/0001", "-fm", msg.string(), "-id"};
  auto with = [&](const std::string& id) {
    std::vector<std::string> a = notify;
    a.push_back(id);
    return a;
  };
  // The rule as the library stored it, and the limit ID it carries.
  const std::string rules = ReadFileBytes(Install() / "lib" / "kvnDlLim.ini");
  const size_t at = rules.find("\nEntry0=");
  ASSERT_NE(at, std::string::npos) << rules;
  const std::string lid = rules.substr(at + 8, rules.find(',', at) - at - 8);
  const std::string limited = "通知要求は発信制限により抑止されました。制限ID[" + lid + "]";
  auto limitedLines = [&] {
    const std::string log = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "Dialcmd.log"));
    size_t n = 0;
    for (size_t p = log.find(limited); p != std::string::npos; p = log.find(limited, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(Dialcmd(with("0006")), 0);
  // The second within the period is refused as limited, by the saved rule.
  EXPECT_EQ(Dialcmd(with("0006")), 1);
  EXPECT_EQ(Dialcmd(with("0007")), 1);
  EXPECT_EQ(limitedLines(), 2u);
  EXPECT_EQ(Dialcmd(with("0050")), 0);
  // Another SysEnvSet leaves the history: still limited.
  ASSERT_EQ(korv::test::RunWebProgram(Install(), "wcenv", Request("SysEnvSet", {"[VMail]", "VMMaxBox=30"})).exitCode,
            0);
  EXPECT_NE(ReadFileBytes(Install() / "lib" / "kvnDlLim.ini").find("History0="), std::string::npos);
  EXPECT_EQ(Dialcmd(with("0005")), 1);
  EXPECT_EQ(limitedLines(), 3u);
  // The two that went out reach the mail server, beside the two replies.
  const auto mails = sink->Messages(4, 60000);
  EXPECT_EQ(mails.size(), 4u) << Smain();
  size_t notifications = 0;
  for (const auto& m : mails) notifications += ReadFileBytes(m).find("disk C: low") != std::string::npos;
  EXPECT_EQ(notifications, 2u);
}

// The log folder a SysEnvSet stores is where the programs write their logs.
TEST_F(WcenvRoad, TheSavedLogFolderTakesTheLogs) {
  const fs::path log2 = Install() / "log2";
  fs::create_directories(log2);
  korv::test::WebRun set =
      korv::test::RunWebProgram(Install(), "wcenv", Request("SysEnvSet", {"[Log]", "LogFolder=" + log2.string()}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  logDir_ = "log2";
  StartService();
  EXPECT_FALSE(fs::exists(Install() / "log" / "smain.log"));
  fs::create_directories(Install() / "temp");
  const fs::path msg = Install() / "temp" / "msg.txt";
  korv::test::WriteFileBytes(msg, "Subject: Korvane test\r\n\r\nlog road\r\n");
  Dialcmd({"-ni", "001/0001", "-fm", msg.string(), "-id", "0042"});
  const std::string log = korv::codec::TextFromCp932(ReadFileBytes(log2 / "Dialcmd.log"));
  EXPECT_NE(log.find("-id 0042"), std::string::npos) << log;
  EXPECT_EQ(ReadFileBytes(Install() / "log" / "Dialcmd.log").find("-id 0042"), std::string::npos);
}

// The first server's TLS and certificate choice survive a SysEnvSet that
// moves its port: the service sends over TLS to a relay whose certificate is
// self-signed, as SMTPVerifyServerCert 0 allows.
TEST_F(WcenvRoad, TheSavedServerWithoutCertificateCheckTakesTheNotificationOverTls) {
  korv::test::TestCert cert;
  ASSERT_TRUE(korv::test::MakeSelfSignedCert(Install(), "relay", &cert));
  auto sink = korv::test::SmtpSink::StartTls(Install() / "tlssink", cert.cert, cert.key);
  ASSERT_TRUE(sink);
  ASSERT_TRUE(korv::test::MailServerOverTls(Install(), false));
  korv::test::WebRun set = korv::test::RunWebProgram(
      Install(), "wcenv",
      Request("SysEnvSet", {"[E-Mail]", "SMTPServer=127.0.0.1", "SMTPPort=" + std::to_string(sink->Port()),
                            "From=Korvane", "Address=korvane@localhost"}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  const std::string saved = ReadFileBytes(Install() / "lib" / "Network" / "network.dat");
  EXPECT_NE(saved.find("SMTPVerifyServerCert=0"), std::string::npos) << saved;
  EXPECT_NE(saved.find("SMTPProtocol=2"), std::string::npos) << saved;
  StartService();
  fs::create_directories(Install() / "temp");
  const fs::path msg = Install() / "temp" / "msg.txt";
  korv::test::WriteFileBytes(msg, "Subject: Korvane test\r\n\r\nover tls\r\n");
  EXPECT_EQ(Dialcmd({"-ni", "001/0001", "-fm", msg.string()}), 0);
  const auto mails = sink->Messages(2, 60000);
  ASSERT_EQ(mails.size(), 2u) << Smain();
  size_t notifications = 0;
  for (const auto& m : mails) notifications += ReadFileBytes(m).find("over tls") != std::string::npos;
  EXPECT_EQ(notifications, 1u);
}

// With the check on (the stored 1), the same relay is refused for its
// certificate and nothing reaches it.
TEST_F(WcenvRoad, TheSavedServerWithCertificateCheckRefusesASelfSignedRelay) {
  korv::test::TestCert cert;
  ASSERT_TRUE(korv::test::MakeSelfSignedCert(Install(), "relay", &cert));
  auto sink = korv::test::SmtpSink::StartTls(Install() / "tlssink", cert.cert, cert.key);
  ASSERT_TRUE(sink);
  ASSERT_TRUE(korv::test::MailServerOverTls(Install(), true));
  korv::test::WebRun set = korv::test::RunWebProgram(
      Install(), "wcenv",
      Request("SysEnvSet", {"[E-Mail]", "SMTPServer=127.0.0.1", "SMTPPort=" + std::to_string(sink->Port()),
                            "From=Korvane", "Address=korvane@localhost"}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  EXPECT_NE(ReadFileBytes(Install() / "lib" / "Network" / "network.dat").find("SMTPVerifyServerCert=1"),
            std::string::npos);
  StartService();
  auto smtpLog = [&] { return ReadFileBytes(Install() / "log" / "SMTP_POP3.log"); };
  EXPECT_TRUE(WaitFor([&] { return smtpLog().find("certificate") != std::string::npos; }, std::chrono::seconds(60)))
      << smtpLog();
  EXPECT_TRUE(sink->Messages().empty());
}

// The trigger command a SysEnvSet stores is the one alertcore runs when the
// service starts (the installation holds the entry, with no command).
TEST_F(WcenvRoad, TheSavedTriggerCommandRunsAtServiceStart) {
  fs::create_directories(Install() / "temp" / "a b");
  const fs::path mark = Install() / "temp" / "a b" / "started";
  korv::test::WebRun set = korv::test::RunWebProgram(
      Install(), "wcenv",
      Request("SysEnvSet", {"[Command-SvcStart]", "Command=/usr/bin/touch \"" + mark.string() + "\""}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  EXPECT_FALSE(fs::exists(mark));  // stored, not run by the web console
  StartService();
  EXPECT_TRUE(WaitFor([&] { return fs::exists(mark); }, std::chrono::seconds(30))) << Smain();
}

// The pager service a SysEnvSet stores is the one the line daemon's pager
// worker uses: the installation's mail pager service gets its address, and
// a pager item of the demo user goes out as a mail to it (aiosmtpd). The
// daemon reads every installed service at start, the free-word table of the
// dialled ones too: a table it could not read would leave it none.
TEST_F(WcenvRoad, TheSavedPagerServiceTakesThePagerItem) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  for (auto [k, v] : {std::pair{"PokebellNumber", "09011112222"}, {"PokebellCorp", "Internet"},
                      {"PokebellRepeatNumber", "1"}})
    ASSERT_TRUE(korv::test::UserValue(Install(), "demo", k, v));
  for (auto [k, v] : {std::pair{"Count", "1"}, {"Entry0", "demo,1"}})
    ASSERT_TRUE(korv::test::NetValue(Install(), "0002", k, v));
  korv::test::WebRun set = korv::test::RunWebProgram(
      Install(), "wcenv",
      Request("SysEnvSet", {"[E-Mail]", "SMTPServer=127.0.0.1", "SMTPPort=" + std::to_string(sink->Port()),
                            "From=Korvane", "Address=korvane@localhost", "[PokeBell-Internet]",
                            "CenterAddr=@pager.example.test"}));
  ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
  {
    TRegistryEx r;
    ASSERT_TRUE(r.OpenKey("SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\PokeBell\\Internet", false));
    EXPECT_EQ(r.ReadString("CenterAddr"), "@pager.example.test");
  }
  StartService();
  fs::create_directories(Install() / "temp");
  const fs::path msg = Install() / "temp" / "msg.txt";
  korv::test::WriteFileBytes(msg, "disk C: low\r\n");
  EXPECT_EQ(Dialcmd({"-ni", "001/0002", "-fm", msg.string(), "-m", "12345"}), 0);
  // The web console's reply and the pager mail.
  const auto mails = sink->Messages(2, 60000);
  ASSERT_EQ(mails.size(), 2u) << Smain();
  std::string pager;
  for (const auto& m : mails)
    for (const auto& line : korv::test::PyReadMail(m))
      if (line.rfind("H To: ", 0) == 0 && line.find("@pager.example.test") != std::string::npos) pager = line;
  EXPECT_EQ(pager, "H To: 09011112222@pager.example.test");
}

// The renewal rule a SysEnvSet stores for a log kind is the one the log
// writer applies to that log: dialcmd's own log, renewed (moved to
// Dialcmd.old) by size or by the age of its first line, or kept.
TEST_F(WcenvRoad, TheSavedLogRenewalRuleRenewsTheLog) {
  StartService();
  fs::create_directories(Install() / "temp");
  const fs::path msg = Install() / "temp" / "msg.txt";
  korv::test::WriteFileBytes(msg, "Subject: Korvane test\r\n\r\nrenewal\r\n");
  const fs::path log = Install() / "log" / "Dialcmd.log";
  const fs::path old = Install() / "log" / "Dialcmd.old";
  auto stamp = [](int daysAgo) {
    std::time_t t = std::time(nullptr) - std::time_t(daysAgo) * 86400;
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "[%Y/%m/%d %H:%M:%S] ", &tm);
    return std::string(buf);
  };
  struct Case {
    const char* type;   // RefreshType sent
    const char* cycle;  // RefreshCycle sent
    int firstLineAge;   // days
    bool renewed;
  } cases[] = {
      {"2", "1", 0, false},   // the installed weekly rule, a log of today
      {"2", "1", 8, true},    // ... begun eight days ago
      {"4", "2", 0, true},    // 2 kB: the 3 kB log is renewed
      {"4", "8", 0, false},   // 8 kB: kept
      {"1", "3", 2, false},   // every three days, begun two days ago
      {"1", "3", 3, true},
      {"0", "1", 400, false}, // never
  };
  int id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.cycle + " age " + std::to_string(c.firstLineAge));
    korv::test::WebRun set = korv::test::RunWebProgram(
        Install(), "wcenv",
        Request("SysEnvSet", {"[Log-Dialcmd]", std::string("RefreshType=") + c.type,
                              std::string("RefreshCycle=") + c.cycle}));
    ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
    fs::remove(old);
    std::string before;
    while (before.size() < 3 * 1024) before += stamp(c.firstLineAge) + "earlier line\r\n";
    korv::test::WriteFileBytes(log, before);
    const std::string tag = "-id 00" + std::to_string(++id);
    Dialcmd({"-ni", "001/0001", "-fm", msg.string(), "-id", "00" + std::to_string(id)});
    const std::string now = ReadFileBytes(log);
    EXPECT_NE(now.find(tag), std::string::npos) << now;
    if (c.renewed) {
      EXPECT_EQ(ReadFileBytes(old), before);
      EXPECT_EQ(now.find("earlier line"), std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists(old));
      EXPECT_EQ(now.rfind(before, 0), 0u);
    }
  }
}

}  // namespace
