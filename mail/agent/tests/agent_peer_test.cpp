// agentsvc with real peers: a web-console request mail sent by swaks
// through a private postfix into a private dovecot, fetched by maillib's
// POP3 client into TempPOP3, answered by a stand-in command program whose
// reply the agent sends through smtpsendlib and postfix back into dovecot;
// and two installations on loopback exchanging agent messages through
// sendnotify and netrecvlib, one relaying to an aiosmtpd sink.
#include <algorithm>
#include <cstring>
#include <thread>

#include "agent_fixture.h"
#include "korv/test/agentmailroad.h"
#include "korv/test/mailpeers.h"
#include "maillib.h"

namespace {

using namespace agenttest;

class AgentPeers : public AgentTest {
 protected:
  std::string Maildir(korv::test::DovecotPeer& d, const fs::path& base, const std::string& user) {
    std::string all;
    for (const char* sub : {"new", "cur"})
      for (const auto& e : fs::directory_iterator(base / "home" / user / "Maildir" / sub)) all += ReadFileBytes(e.path());
    (void)d;
    return all;
  }
};

TEST_F(AgentPeers, WebConsoleRoundTripThroughPostfixAndDovecot) {
  korv::test::AgentMailRoad road;
  ASSERT_NO_FATAL_FAILURE(road.Start("korvagentpeer"));
  const fs::path& peers = road.dir;
  const korv::test::TestCa& ca = road.ca;
  auto& dovecot = road.dovecot;
  auto& postfix = road.postfix;
  // The installation: mail server entry for the replies, command password.
  for (const auto& [section, key, value] : road.MailServerIni(Enc("agentpass"))) Ini(section, key, value);
  Ini("Own", "Addr", "127.0.0.1:" + std::to_string(korv::test::FreePort()));
  ASSERT_TRUE(korv::test::MailCommandPassword(Enc("Web#Pass1")));
  // wcnet stand-in: records its arguments and writes a reply into the OutBox.
  const fs::path wcnet = Install() / "program" / "wcnet";
  const std::string outbox = Box("OutBox").string();
  WriteFileBytes(wcnet, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + wcnet.string() +
                            ".args.part\" && mv \"" + wcnet.string() + ".args.part\" \"" + wcnet.string() +
                            ".args\"\nprintf 'To: console@korvane.test\\r\\nFrom: agent@korvane.test\\r\\n"
                            "Subject: Re: _%%Korvane_WEBCONSOLE_Message\\r\\n\\r\\nNList answer\\r\\n' > \"" + outbox +
                            "/wc.tmp\"\nmv \"" + outbox + "/wc.tmp\" \"" + outbox + "/wc.txt\"\n");
  ::chmod(wcnet.c_str(), 0755);
  setenv("SSL_CERT_FILE", ca.caCert.c_str(), 1);
  StartAgent();

  // The console's request, sent by swaks with the password line in its body.
  std::string swaksOut;
  {
    korv::SpawnOptions so;
    so.stdoutSpec = korv::StdioSpec::ToFile(peers / "swaks.log");
    so.stderrSpec = korv::StdioSpec::ToFile(peers / "swaks.log", true);
    auto sw = korv::Process::Spawn({"swaks", "--server", "127.0.0.1", "--port", std::to_string(postfix->SmtpPort()), "--tls",
                                    "--auth", "PLAIN", "--auth-user", "console@korvane.test", "--auth-password", "consolepass",
                                    "--from", "console@korvane.test", "--to", "agent@korvane.test", "--header",
                                    "Subject: _%Korvane_WEBCONSOLE_Message", "--add-header",
                                    "_%Korvane_WEBCONSOLE_REQUEST: NList", "--body", "Web#Pass1\nNList request\n"},
                                   so);
    ASSERT_TRUE(sw);
    // Generous bounds: postfix, dovecot's auth and swaks's TLS start slowly on a loaded host.
    const auto st = sw->Wait(180000);
    ASSERT_TRUE(st) << "swaks did not end\n" << ReadFileBytes(peers / "swaks.log") << postfix->Log();
    ASSERT_EQ(st->code, 0) << ReadFileBytes(peers / "swaks.log");
  }
  ASSERT_TRUE(korv::test::WaitFor([&] { return dovecot->Count("agent@korvane.test") == 1; }, std::chrono::seconds(90)))
      << postfix->Log() << dovecot->Log();
  // The mail receiving service's part: POP3 into TempPOP3 (receive only).
  Dword("Mail\\Config", "ConnectTimeOut", 30000);
  Dword("Mail\\Config", "IO_TimeOut", 60000);
  POP3_INFO info{};
  info.server = "127.0.0.1";
  info.port = dovecot->Pop3Port();
  info.accountKey = "agent";
  info.accountName = "agent";
  info.user = "agent@korvane.test";
  info.password = "agentpass";
  ASSERT_TRUE(POP3_Open(&info)) << std::hex << info.error;
  ASSERT_TRUE(POP3_RecvCheck(&info));
  ASSERT_EQ(info.msgCount, 1);
  info.currentMsg = 1;
  ASSERT_TRUE(POP3_Recv(&info, 1, 0, 0, 1)) << std::hex << info.error;
  POP3_Close(&info);
  // Receive only: the receiving service names the file ".txt" once it is whole.
  const std::string recv = info.recvFile;
  ASSERT_EQ(fs::path(recv).extension(), ".tmp");
  fs::rename(recv, fs::path(recv).replace_extension(".txt"));
  // The agent starts wcnet with exactly [program, request file].
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(wcnet.string() + ".args"); }, std::chrono::seconds(90))) << Dbg();
  const std::string args = ReadFileBytes(wcnet.string() + ".args");
  EXPECT_EQ(args.rfind((Install() / "temp").string() + "/", 0), 0u) << args;
  EXPECT_EQ(std::count(args.begin(), args.end(), '\n'), 1);
  EXPECT_EQ(ReadFileBytes(args.substr(0, args.size() - 1)).find("Web#Pass1"), std::string::npos);
  // The reply leaves the OutBox through postfix and lands in the console's mailbox.
  ASSERT_TRUE(korv::test::WaitFor([&] { return dovecot->Count("console@korvane.test") == 1; }, std::chrono::seconds(120)))
      << Dbg() << postfix->Log();
  const std::string got = Maildir(*dovecot, peers / "dovecot", "console@korvane.test");
  EXPECT_NE(got.find("Subject: Re: _%Korvane_WEBCONSOLE_Message"), std::string::npos) << got;
  EXPECT_NE(got.find("NList answer"), std::string::npos);
  EXPECT_TRUE(korv::test::WaitFor([&] { return fs::is_empty(Box("OutBox")); }));
  unsetenv("SSL_CERT_FILE");
}

// A second installation in its own system root, run as its own agentsvc.
struct Peer {
  fs::path sysroot, install;
  std::unique_ptr<korv::Process> agent;
  std::string dat() const { return (install / "service/lib/Network/network.dat").string(); }
  std::string Pub() const {
    return korv::codec::TextFromCp932(ReadFileBytes(install / "log" / "agent.log"));
  }
};

class TwoAgents : public AgentTest {
 protected:
  void MakePeer(Peer& p) {
    p.sysroot = Install().parent_path() / "peer-root";
    p.install = Install().parent_path() / "peer-install";
    auto k = korv::Process::Spawn({korv::test::BuiltProgram("korvinit").string(), "create", p.install.string()}, [&] {
      korv::SpawnOptions o;
      o.env = {{"KORVANE_SYSROOT", p.sysroot.string()}};
      o.stdoutSpec = korv::StdioSpec::Null();
      return o;
    }());
    ASSERT_TRUE(k);
    ASSERT_EQ(korv::test::EndCode(*k, 30000), 0);
    // One key for both roots, so one enciphered password serves both.
    ASSERT_EQ(KorvStrCipherEnsureKey(), 0);
    ASSERT_TRUE(korv::test::OwnCipherKey(p.sysroot, korv::test::ReadFileBytes(SysRoot() / "strcipher.key")));
    fs::create_directories(p.install / "service/lib/Network");
    fs::create_directories(p.install / "program");
  }
  void StartPeer(Peer& p) {
    korv::SpawnOptions o;
    o.env = {{"KORVANE_SYSROOT", p.sysroot.string()}};
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    p.agent = korv::Process::Spawn({korv::test::BuiltProgram("agentsvc").string()}, o);
    ASSERT_TRUE(p.agent);
    ASSERT_TRUE(korv::test::WaitFor([&] { return p.Pub().find("802-I : 送信スケジューリング") != std::string::npos; }));
    // The threads say they started in any order; a message sent before the
    // receiver listens is refused, so wait for its listening line.
    ASSERT_TRUE(korv::test::WaitFor([&] {
      return ReadFileBytes(p.install / "log" / "netrecv.log").find("Receive Thread Start.") != std::string::npos;
    })) << ReadFileBytes(p.install / "log" / "netrecv.log");
  }
  void StopPeer(Peer& p) {
    if (!p.agent) return;
    p.agent->Terminate(5000, SIGTERM);
    p.agent.reset();
  }
};

TEST_F(TwoAgents, MessagesTravelWithTheAgentPasswordAndRelayToMail) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  Peer b;
  MakePeer(b);
  const int portA = korv::test::FreePort(), portB = korv::test::FreePort();
  // A: network address only; B: network address and line number, mail to the sink.
  Ini("Own", "Addr", "127.0.0.1:" + std::to_string(portA));
  Ini("Common", "Password", Enc("agent-secret"));
  Ini("Common", "SendErrorRetryNum", "0");
  // A has no mail of its own: mail goes through B, its relay agent.
  Ini("Inter", "InterType", "0");
  Ini("Inter", "Addr", "127.0.0.1:" + std::to_string(portB));
  auto bIni = [&](const std::string& s, const std::string& k, const std::string& v) { korv::profile::WriteString(b.dat(), s, k, v); };
  bIni("Own", "Addr", "127.0.0.1:" + std::to_string(portB));
  bIni("Own", "Number", "0300000000");
  bIni("Common", "Password", Enc("agent-secret"));
  bIni("MailServer", "Use", "1");
  bIni("MailServer", "Address", "agentb@korvane.test");
  bIni("MailServer", "MServCount", "1");
  bIni("MServEntry_0", "SMTPServer", "127.0.0.1");
  bIni("MServEntry_0", "SMTPPort", std::to_string(sink->Port()));
  bIni("MServEntry_0", "SMTPProtocol", "1");
  bIni("MServEntry_0", "From", "Agent B");
  bIni("MServEntry_0", "Address", "agentb@korvane.test");
  StartAgent();
  StartPeer(b);
  // A message for B itself, and one B relays to a mail address.
  Drop("OutBox", "n1.txt", "To: hostb#127.0.0.1:" + std::to_string(portB) + "\r\nFrom: hosta#127.0.0.1:" +
                                std::to_string(portA) + "\r\nSubject: to b\r\n\r\nfor agent b\r\n");
  Drop("OutBox", "n2.txt", "To: user@example.test\r\nFrom: hosta#127.0.0.1\r\nSubject: relay\r\n\r\nfor mail\r\n");
  ASSERT_TRUE(korv::test::WaitFor([&] {
    for (const auto& e : fs::directory_iterator(b.install / "mail/InBox"))
      if (ReadFileBytes(e.path()).find("for agent b") != std::string::npos) return true;
    return false;
  }, std::chrono::seconds(30))) << Dbg() << b.Pub();
  for (const auto& e : fs::directory_iterator(b.install / "mail/InBox"))
    if (e.is_regular_file()) {
      EXPECT_EQ(ReadFileBytes(e.path()).find("agent-secret"), std::string::npos);
    }
  // The relayed mail reaches the sink, From completed, without the password.
  auto mails = sink->Messages(1, 30000);
  ASSERT_EQ(mails.size(), 1u) << b.Pub();
  const std::string m = ReadFileBytes(mails[0]);
  EXPECT_NE(m.find("for mail"), std::string::npos) << m;
  // the sending host's name quoted: its dots are no phrase
  EXPECT_NE(m.find("From: \"hosta#127.0.0.1\" <agentb@korvane.test>\r\n"), std::string::npos) << m;
  EXPECT_EQ(m.find("agent-secret"), std::string::npos) << m;
  EXPECT_EQ(korv::test::StrictMailFaults(mails[0]), std::vector<std::string>{}) << m;
  StopPeer(b);
}

// OutBox mails in the line daemon's form (CP932, the header part only To
// and Subject), sent by the agent itself: a strict reader finds no fault
// and decodes the Japanese subject and sender name back.
TEST_F(AgentPeers, OutBoxMailsAreWellFormedForAStrictReader) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  Ini("MailServer", "Use", "1");
  Ini("MailServer", "Address", "agent@korvane.test");
  Ini("MailServer", "MServCount", "1");
  Ini("MServEntry_0", "SMTPServer", "127.0.0.1");
  Ini("MServEntry_0", "SMTPPort", std::to_string(sink->Port()));
  Ini("MServEntry_0", "SMTPProtocol", "1");
  Ini("MServEntry_0", "From", "Korvane 監視");
  Ini("MServEntry_0", "Address", "agent@korvane.test");
  Ini("Own", "Addr", "127.0.0.1:" + std::to_string(korv::test::FreePort()));
  StartAgent();
  const std::string longLine = "L" + std::string(1200, 'x') + "E";
  Drop("OutBox", "KPjp.txt",
       "To: taro@example.test,taro3@example.test\r\nSubject: 件名 テスト subject 1件\r\n\r\n本文です。\r\n" +
           longLine + "\r\n");
  auto mails = sink->Messages(1, 30000);
  ASSERT_EQ(mails.size(), 1u) << Pub() << Dbg();
  EXPECT_EQ(korv::test::StrictMailFaults(mails[0]), std::vector<std::string>{}) << ReadFileBytes(mails[0]);
  const auto mail = korv::test::PyReadMail(mails[0]);
  auto has = [&](const std::string& l) { return std::find(mail.begin(), mail.end(), l) != mail.end(); };
  EXPECT_TRUE(has("H Subject: 件名 テスト subject 1件")) << testing::PrintToString(mail);
  EXPECT_TRUE(has("H From: Korvane 監視 <agent@korvane.test>")) << testing::PrintToString(mail);
  EXPECT_TRUE(has("H To: taro@example.test, taro3@example.test")) << testing::PrintToString(mail);
  EXPECT_TRUE(has("B 本文です。"));
  EXPECT_TRUE(has("B " + longLine)) << "the long line arrives whole";
}

TEST_F(TwoAgents, WrongOrMissingPasswordsAreRefused) {
  Peer b;
  MakePeer(b);
  const int portB = korv::test::FreePort();
  Ini("Own", "Addr", "127.0.0.1:" + std::to_string(korv::test::FreePort()));
  korv::profile::WriteString(b.dat(), "Own", "Addr", "127.0.0.1:" + std::to_string(portB));
  korv::profile::WriteString(b.dat(), "Common", "Password", Enc("b-secret"));
  StartAgent();
  StartPeer(b);
  // A has no password: refused; then a wrong one: refused.
  Drop("OutBox", "w1.txt", "To: hostb#127.0.0.1:" + std::to_string(portB) + "\r\nSubject: none\r\n\r\nx\r\n");
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(Box("SendErrorBox") / "w1.txt"); }, std::chrono::seconds(30))) << Dbg();
  Ini("Common", "Password", Enc("a-secret"));
  Drop("OutBox", "w2.txt", "To: hostb#127.0.0.1:" + std::to_string(portB) + "\r\nSubject: wrong\r\n\r\nx\r\n");
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(Box("SendErrorBox") / "w2.txt"); }, std::chrono::seconds(30))) << Dbg();
  EXPECT_TRUE(fs::is_empty(b.install / "mail/TempAgent"));
  // The refusal may be logged after the sender has seen it.
  EXPECT_TRUE(korv::test::WaitFor([&] {
    return ReadFileBytes(b.install / "log" / "netrecv.log").find("wrong or missing agent password. Peer[127.0.0.1:") !=
           std::string::npos;
  })) << ReadFileBytes(b.install / "log" / "netrecv.log");
  const std::string nr = ReadFileBytes(b.install / "log" / "netrecv.log");
  EXPECT_EQ(nr.find("a-secret"), std::string::npos);
  // Each refusal is named in the public log with the cause B's reply gave.
  EXPECT_TRUE(korv::test::WaitFor([&] {
    const std::string pub = Pub(), line = " 宛メッセージはエージェント[127.0.0.1]に届きませんでした。パスワードを拒否されました。";
    size_t n = 0;
    for (size_t at = pub.find(line); at != std::string::npos; at = pub.find(line, at + 1)) ++n;
    return n == 2;
  })) << Pub();
  StopPeer(b);
}

}  // namespace
