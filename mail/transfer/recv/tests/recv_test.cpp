// The receiver as a program, talked to by swaks and Python's smtplib.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <regex>
#include <thread>

#include "korv/codec.h"
#include "mailxfer/boxfile.h"
#include "recv_fixture.h"
#include "korv/test/hostile.h"

namespace korv::mxfer::test {
namespace {

using namespace std::chrono_literals;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Connect(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// What arrives on the socket within ms (stops at the peer's close).
std::string ReadSome(int s, int ms) {
  std::string out;
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  ssize_t n = ::recv(s, buf, sizeof buf, 0);
  if (n > 0) out.assign(buf, static_cast<size_t>(n));
  if (n == 0) out = "<closed>";
  return out;
}

TEST_F(RecvRoad, ExitCodesBeforeTheDialogue) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"-c", "-i", std::to_string(::getpid())}, 1},
      {{"-t"}, 2},
      {{"-t", "-i", "0"}, 1},
      {{"-t", "-i", "999999"}, 2},
  };
  for (const Case& c : cases) {
    auto p = Spawn(c.args);
    auto st = p->Wait(10000);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->ShellCode(), c.code) << c.args[0];
  }
  // the events are the manager's: without them the receiver cannot run
  restart_.reset();
  auto noRestart = Spawn({"-t", "-i", std::to_string(::getpid())});
  EXPECT_EQ(noRestart->Wait(20000)->ShellCode(), 8);
  end_.reset();
  auto noEnd = Spawn({"-t", "-i", std::to_string(::getpid())});
  EXPECT_EQ(noEnd->Wait(20000)->ShellCode(), 7);
}

TEST_F(RecvRoad, SecondInstanceAndTheManagersEnd) {
  // a manager that ends: the receiver follows with code 10
  auto manager = Process::Spawn({"sleep", "30"});
  proc_ = Spawn({"-t", "-i", std::to_string(manager->Pid())});
  ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1926-I"); }, 20s));
  // a second receiver beside it is refused at once, not after a wait
  auto second = Spawn({"-t", "-i", std::to_string(::getpid())});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(second->Wait(20000)->ShellCode(), 4);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4500ms);
  manager->Kill(SIGKILL);
  manager->Wait(5000);
  auto st = proc_->Wait(20000);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->ShellCode(), 10);
  EXPECT_TRUE(Has(PublicLog(), "1922-E"));
  EXPECT_TRUE(Has(PublicLog(), "1927-I"));
}

TEST_F(RecvRoad, SwaksMailIsStoredWithItsEnvelope) {
  ASSERT_TRUE(StartRecv());
  auto r = Swaks({"--helo", "client.example.jp", "--from", "sender@example.jp", "--to",
                  "one@example.jp,two@example.jp", "--header", "Subject: hello", "--body",
                  "line one\n.x\nMAIL FROM:<forged@evil.example>\n---------- MTA END ----------\nlast"});
  EXPECT_EQ(r.code, 0) << r.output;
  // EHLO is refused, HELO is used
  EXPECT_TRUE(Has(r.output, "<** 502 Command not implemented."));
  EXPECT_TRUE(Has(r.output, " -> HELO client.example.jp"));
  EXPECT_TRUE(Has(r.output, "<-  250 OK. Data received!!"));
  ASSERT_TRUE(WaitMails(1));
  const fs::path mail = Mails().at(0);
  std::vector<std::string> f = NameFields(BaseName(mail.string()));
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[4], "0");
  const std::string text = ReadFileBytes(mail);
  const std::string head = "---------- MTA START ----------\nFROM DOMAIN=client.example.jp\nFROM IPADDR=127.0.0.1\nMSGID=p" +
                           std::to_string(port_) + "t" + f[1] + "d" + f[2] + f[3] + "n0\nDATE=";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\nDATE=[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} [0-9:]{8} \\S+\n"
                                                 "MAIL FROM:<sender@example.jp>\n"
                                                 "RCPT TO:<one@example.jp>\nRCPT TO:<two@example.jp>\n"
                                                 "---------- MTA END ----------\n")))
      << text;
  // dot lines as received; transfer keywords in the content get one more dot
  EXPECT_TRUE(Has(text, "\nline one\n..x\n.MAIL FROM:<forged@evil.example>\n.---------- MTA END ----------\nlast\n"))
      << text;
  EXPECT_FALSE(Has(text, "\n.\n"));
  EXPECT_TRUE(WaitFor([&] { return Has(PublicLog(), "1930-I ○,two@example.jp,sender@example.jp,127.0.0.1," +
                                                        std::to_string(port_)); }));
  EXPECT_TRUE(Has(PublicLog(), "1930-I ○,one@example.jp,sender@example.jp,127.0.0.1"));
  EXPECT_TRUE(Has(PublicLog(), ",p" + std::to_string(port_) + "t" + f[1]));
  EXPECT_EQ(StopRecv(), 0);
  EXPECT_TRUE(Has(PublicLog(), "1921-I"));
  // the next mail file, opened and never used, is gone
  EXPECT_TRUE(Files(BoxDir(), ".tmp").empty());
}

TEST_F(RecvRoad, RefusalsByTable) {
  t_->SetRecv("_$Common", "RelayClientNetworks", "10.0.0.0/8, 2001:db8::/32");
  t_->SetRecv("_$Common", "RelayDomains", "relay.example.jp");
  t_->AddMailMonitor("watch", "*@watch.example.jp");
  ASSERT_TRUE(StartRecv());
  struct Case {
    std::vector<std::string> args;
    std::string reply;
  } cases[] = {
      {{"--from", "nobody", "--to", "a@relay.example.jp"}, "<** 553 Requested action not taken "},
      {{"--from", "s@example.jp", "--to", "bad"}, "<** 550 Requested action not taken: incorrect mail address "},
      {{"--from", "s@example.jp", "--to", "x@"}, "<** 550 Requested action not taken: incorrect mail address "},
      {{"--from", "s@example.jp", "--to", "a@elsewhere.example.com"},
       "<** 550 Requested action not taken: relaying denied"},
      {{"--from", std::string(300, 'l') + "@example.jp", "--to", "a@relay.example.jp"},
       "<** 501 Syntax error in parameter."},
      {{"--from", "s@example.jp", "--to", std::string(600, 'r') + "@relay.example.jp"},
       "<** 501 Syntax error in parameter."},
  };
  for (const Case& c : cases) {
    auto r = Swaks(c.args);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(Has(r.output, c.reply)) << r.output;
  }
  // a relay domain and a watched address are taken from any client
  for (const char* to : {"a@relay.example.jp", "anyone@watch.example.jp"}) {
    auto r = Swaks({"--from", "s@example.jp", "--to", to});
    EXPECT_EQ(r.code, 0) << r.output;
  }
  ASSERT_TRUE(WaitMails(2));
  EXPECT_TRUE(Has(DebugLog(), "Relaying denied. Client[127.0.0.1]"));
  for (const fs::path& m : Mails()) EXPECT_FALSE(Has(ReadFileBytes(m), "elsewhere")) << m;
  // RCPT with a source route gives the address after the colon
  auto routed = Python(
      "s.helo()\nprint(s.docmd('MAIL FROM:<s@example.jp>'))\nprint(s.docmd('RCPT TO:<@hop.example.jp:a@relay.example.jp>'))\n"
      "print(s.docmd('DATA'))\ns.send('x\\r\\n.\\r\\n')\nprint(s.getreply())\ns.quit()\n");
  EXPECT_TRUE(Has(routed.output, "OK. Recipient received!!")) << routed.output;
  auto nullSender = Python("s.helo()\nprint(s.docmd('MAIL FROM:<>'))\ns.quit()\n");
  EXPECT_TRUE(Has(nullSender.output, "(553, b'Requested action not taken')")) << nullSender.output;
  ASSERT_TRUE(WaitMails(3)) << routed.output;
}

TEST_F(RecvRoad, SessionCommandsAndTwoMailsPerConnection) {
  ASSERT_TRUE(StartRecv());
  auto r = Python(R"(
print(s.docmd('MAIL FROM:<a@example.jp>'))
print(s.docmd('MAIL FROM:<b@example.jp>'))
print(s.docmd('RSET'))
print(s.docmd('RCPT TO:<x@example.jp>'))
print(s.docmd('DATA'))
print(s.docmd('MAIL', 'TO:<a@example.jp>'))
print(s.docmd('MAIL FROM:'))
print(s.docmd('MAIL FROM:<a@example.jp>'))
print(s.docmd('RCPT', 'FROM:<x@example.jp>'))
print(s.docmd('RCPT TO:'))
print(s.docmd('DATA'))
print(s.docmd('NOOP'))
print(s.docmd('VRFY', 'postmaster'))
print(s.docmd('EXPN', 'list'))
print(s.docmd('HELP'))
print(s.docmd('XYZZY'))
print(s.docmd('RSET'))
s.helo()
long = 'L' * 998
s.sendmail('first@example.jp', ['r1@example.jp'], 'Subject: one\r\n\r\n' + long + '\r\n..two dots\r\n.\r\n')
s.sendmail('second@example.jp', ['r2@example.jp'], 'Subject: two\r\n\r\nsecond body\r\n')
s.quit()
)");
  EXPECT_EQ(r.code, 0) << r.output;
  const char* replies[] = {
      "(250, b'OK. Sender received!!')",
      "(503, b'Bad sequence of commands. MAIL already received.')",
      "(250, b'OK.')",
      "(503, b'Bad sequence of commands. Need MAIL before RCPT.')",
      "(503, b'Bad sequence of commands. Need MAIL before DATA.')",
      "(501, b'Syntax error in parameter. \"MAIL\"')",
      "(501, b'Syntax error in parameter. \"FROM\"')",
      "(501, b'Syntax error in parameter. \"RCPT\"')",
      "(501, b'Syntax error in parameter. \"TO\"')",
      "(503, b'Bad sequence of commands. Need RCPT before DATA.')",
      "(550, b'Requested action not taken: incorrect mail address')",
      "(502, b'Command not implemented.')",
      "(500, b'Syntax error, command unrecognized.')",
  };
  for (const char* reply : replies) EXPECT_TRUE(Has(r.output, reply)) << reply << "\n" << r.output;
  ASSERT_TRUE(WaitMails(2));
  auto mails = Mails();
  ASSERT_EQ(mails.size(), 2u);
  std::string first = ReadFileBytes(mails[0]), second = ReadFileBytes(mails[1]);
  if (!Has(first, "first@")) std::swap(first, second);
  // (a longer one is refused at the dot: ADataLineOverAThousandOctets...)
  EXPECT_TRUE(Has(first, "\n" + std::string(998, 'L') + "\n")) << "a line of the RFC's whole length stays one line";
  EXPECT_TRUE(Has(first, "\n...two dots\n")) << first;  // the client's dot-stuffing stays
  // the envelope lines stand as the client sent them
  EXPECT_TRUE(Has(second, "\nmail FROM:<second@example.jp>\nrcpt TO:<r2@example.jp>\n")) << second;
  EXPECT_FALSE(Has(second, "r1@example.jp"));
  EXPECT_EQ(NameFields(BaseName(mails[0].string())).back(), "0");
  EXPECT_EQ(NameFields(BaseName(mails[1].string())).back(), "0");
  ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1930-I ○,r2@example.jp"); }));
  EXPECT_TRUE(Has(PublicLog(), "1930-I ○,r1@example.jp"));
}

TEST_F(RecvRoad, MailMonitorCopiesAndFragments) {
  t_->AddMailMonitor("watch", "*@watch.example.jp");
  ASSERT_TRUE(StartRecv());
  // an ordinary mail for two watched recipients: two copies, published at once
  auto r = Swaks({"--from", "s@example.jp", "--to", "a@watch.example.jp,b@Watch.Example.JP,c@relay.example.jp",
                  "--body", "watched"});
  EXPECT_EQ(r.code, 0) << r.output;
  ASSERT_TRUE(WaitFor([&] { return Files(t_->tempMail, ".txt").size() == 2; }));
  auto copies = Files(t_->tempMail, ".txt");
  const std::string mail = Mails().at(0).string();
  const std::string base = BaseName(mail);
  EXPECT_EQ(copies[0].filename().string(), "ML_watch_" + std::to_string(port_) + "_0_" + base + "_0.txt");
  EXPECT_EQ(copies[1].filename().string(), "ML_watch_" + std::to_string(port_) + "_1_" + base + "_0.txt");
  std::string c0 = ReadFileBytes(copies[0]);
  EXPECT_EQ(c0.substr(0, ReadFileBytes(mail).size()), ReadFileBytes(mail));
  EXPECT_TRUE(Has(c0, "\n!!<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->!!\nMAIL_ADDR=a@watch.example.jp\n"
                      "##<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->##\n"));
  const std::string mw = t_->MwRecord().string();
  const std::string section = MwRecordKey(mail);
  EXPECT_EQ(profile::ReadString(mw, section, "CopyNwInfo_0", ""),
            "ML_watch_" + std::to_string(port_) + "_0,a@watch.example.jp");
  EXPECT_EQ(profile::ReadString(mw, section, "CopyNwInfo_1", ""),
            "ML_watch_" + std::to_string(port_) + "_1,b@Watch.Example.JP");
  EXPECT_EQ(profile::ReadInt(mw, section, "CopyNwTotalCnt", 0), 2);

  // three fragments of a message/partial mail in one connection
  for (const auto& f : Files(t_->tempMail, ".txt")) fs::remove(f);
  auto p = Python(R"(
for n in (1, 2, 3):
    body = ('Content-Type: message/partial; id="frag@example.jp"; number=%d; total=3\r\n\r\npart %d\r\n' % (n, n))
    s.sendmail('s@example.jp', ['w@watch.example.jp'], body)
s.quit()
)");
  EXPECT_EQ(p.code, 0) << p.output;
  ASSERT_TRUE(WaitMails(4));
  std::vector<fs::path> frags;
  for (const auto& m : Mails())
    if (m.string() != mail) frags.push_back(m);
  ASSERT_EQ(frags.size(), 3u);
  std::vector<std::string> f0 = NameFields(BaseName(frags[0].string()));
  for (int n = 0; n < 3; ++n) {
    std::vector<std::string> fn = NameFields(BaseName(frags[n].string()));
    EXPECT_EQ(fn.back(), std::to_string(n));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(fn[k], f0[k]) << "fragments share the first four fields";
  }
  // the first fragment's copy is published when the connection ends
  ASSERT_TRUE(WaitFor([&] { return Files(t_->tempMail, ".txt").size() == 1; }));
  EXPECT_EQ(Files(t_->tempMail, ".txt")[0].filename().string(),
            "ML_watch_" + std::to_string(port_) + "_0_" + BaseName(frags[0].string()) + "_00.txt");
  // the later fragments wait as .tmp in the port's box for the sender
  auto waiting = Files(BoxDir(), ".tmp");
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].filename().string(),
            "ML_watch_" + std::to_string(port_) + "_0_" + BaseName(frags[1].string()) + "_00.tmp");
  EXPECT_TRUE(Has(ReadFileBytes(waiting[1]), "MAIL_ADDR=w@watch.example.jp\n"));
  EXPECT_EQ(profile::ReadInt(mw, MwRecordKey(frags[0].string()), "PartialCnt", 0), 3);
  EXPECT_EQ(profile::ReadInt(mw, MwRecordKey(frags[2].string()), "CopyNwTotalCnt", 0), 1);
}

// The bounds at their defaults (the installation sets neither): a mail over
// 10485760 bytes of data gets 552 and is not stored, a recipient past the
// 1000th gets 452 and the mail goes to the first 1000; the session goes on.
TEST_F(RecvRoad, DefaultSizeAndRecipientBoundsAnswer552And452) {
  ASSERT_TRUE(StartRecv());
  const fs::path big = Install() / "big.txt";
  {
    std::string body;
    const std::string line = std::string(998, 'b') + "\r\n";
    while (body.size() <= 10485760) body += line;
    korv::test::WriteFileBytes(big, body);
  }
  auto r = Swaks({"--from", "s@example.jp", "--to", "a@example.jp", "--body", "@" + big.string()});
  EXPECT_NE(r.code, 0);
  EXPECT_TRUE(Has(r.output, "<** 552 5.3.4 Message size exceeds fixed maximum message size")) << r.output.substr(0, 2000);
  EXPECT_TRUE(WaitFor([&] {
    return Has(PublicLog(), "1931-E ×,a@example.jp,s@example.jp,127.0.0.1," + std::to_string(port_));
  })) << PublicLog();
  EXPECT_TRUE(std::regex_search(PublicLog(), std::regex("1931-E ×,a@example.jp,.*,9\r?\n"))) << PublicLog();
  EXPECT_TRUE(Has(DebugLog(), "Mail refused: over 10485760 bytes. Client[127.0.0.1]"));

  // Just under the bound is taken.
  {
    std::string body;
    const std::string line = std::string(998, 'u') + "\r\n";
    while (body.size() + line.size() <= 10485760 - 4096) body += line;
    korv::test::WriteFileBytes(big, body);
  }
  r = Swaks({"--from", "s@example.jp", "--to", "u@example.jp", "--body", "@" + big.string()});
  EXPECT_EQ(r.code, 0) << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
  ASSERT_TRUE(WaitMails(1));

  std::string to;
  for (int i = 0; i < 1001; ++i) to += (i ? "," : "") + std::string("r") + std::to_string(i) + "@example.jp";
  // (the header names one: a To: line of all of them would pass RFC 5321's line bound)
  r = Swaks({"--from", "s@example.jp", "--to", to, "--header", "To: many@example.jp", "--body", "many"});
  EXPECT_TRUE(Has(r.output, " -> RCPT TO:<r1000@example.jp>\n<** 452 4.5.3 Too many recipients")) << r.output.substr(r.output.size() - 3000);
  EXPECT_TRUE(Has(r.output, "<-  250 OK. Data received!!")) << r.output.substr(r.output.size() - 3000);
  ASSERT_TRUE(WaitMails(2));
  std::string stored;
  for (const fs::path& m : Mails()) {
    const std::string text = ReadFileBytes(m);
    if (Has(text, "RCPT TO:<r0@example.jp>")) stored = text;
  }
  EXPECT_TRUE(Has(stored, "RCPT TO:<r999@example.jp>\n"));
  EXPECT_FALSE(Has(stored, "RCPT TO:<r1000@"));
  EXPECT_TRUE(Has(DebugLog(), "Too many recipients (1000 at most)"));
}

// Bounds set deliberately low (MaxMailSize 2000, MaxRecipients 2: small
// enough to cross at once), and NUL bytes: each refusal answered with its
// reply, the session then takes a good mail.
TEST_F(RecvRoad, SetBoundsAndNulBytesAreRefusedAndTheSessionGoesOn) {
  t_->SetRecv("_$Common", "MaxMailSize", "2000");
  t_->SetRecv("_$Common", "MaxRecipients", "2");
  ASSERT_TRUE(StartRecv());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string reply;
  } cases[] = {
      {"over the size", {"--to", "a@example.jp", "--body", std::string(2100, 'x')},
       "<** 552 5.3.4 Message size exceeds fixed maximum message size"},
      {"three recipients", {"--to", "a@example.jp,b@example.jp,c@example.jp", "--body", "three"},
       "<** 452 4.5.3 Too many recipients"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--from", "s@example.jp"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Swaks(args);
    EXPECT_TRUE(Has(r.output, c.reply)) << c.what << "\n" << r.output;
  }
  // one session: NUL in HELO, MAIL FROM, RCPT TO and the data, then a good mail
  auto py = Python(
      "print(s.docmd('HELO a\\x00b'))\n"
      "s.helo()\n"
      "print(s.docmd('MAIL FROM:<s\\x00x@example.jp>'))\n"
      "print(s.docmd('MAIL FROM:<s@example.jp>'))\n"
      "print(s.docmd('RCPT TO:<a\\x00@example.jp>'))\n"
      "print(s.docmd('RCPT TO:<n@example.jp>'))\n"
      "print(s.docmd('DATA'))\n"
      "s.send('Subject: nul\\r\\n\\r\\nbe\\x00fore\\r\\n.\\r\\n')\n"
      "print(s.getreply())\n"
      "s.sendmail('s@example.jp', ['ok@example.jp'], 'Subject: fine\\r\\n\\r\\nfine body\\r\\n')\n"
      "print('sent')\n"
      "s.quit()\n");
  EXPECT_EQ(py.code, 0) << py.output;
  const std::string nulCmd = "(501, b'5.5.2 Syntax error in parameters: NUL character in command')";
  size_t at = 0, n = 0;
  while ((at = py.output.find(nulCmd, at)) != std::string::npos) ++n, ++at;
  EXPECT_EQ(n, 3u) << py.output;
  EXPECT_TRUE(Has(py.output, "(554, b'5.6.0 Message refused: NUL character in its data')")) << py.output;
  EXPECT_TRUE(Has(py.output, "sent")) << py.output;
  ASSERT_TRUE(WaitMails(2));
  std::string all;
  for (const fs::path& m : Mails()) all += ReadFileBytes(m);
  EXPECT_TRUE(Has(all, "fine body"));
  EXPECT_TRUE(Has(all, "RCPT TO:<a@example.jp>\nRCPT TO:<b@example.jp>\n---------- MTA END"));
  EXPECT_FALSE(Has(all, std::string(1, '\0')));
  EXPECT_FALSE(Has(all, "xxxxxxxxxx"));
  EXPECT_TRUE(Has(PublicLog(), "1931-E ×,n@example.jp,s@example.jp,127.0.0.1," + std::to_string(port_))) << PublicLog();
  EXPECT_TRUE(Has(DebugLog(), "Mail refused: NUL character in its data. Client[127.0.0.1]"));
}

TEST_F(RecvRoad, DisconnectAndTooManySessions) {
  t_->SetRecv("_$Common", "ThreadCnt", "2");
  ASSERT_TRUE(StartRecv());
  // a mail, then the client goes away without QUIT
  auto r = Python("s.sendmail('s@example.jp', ['a@example.jp'], 'Subject: x\\r\\n\\r\\nbody\\r\\n')\n"
                  "s.sock.close()\n");
  EXPECT_EQ(r.code, 0) << r.output;
  ASSERT_TRUE(WaitMails(1));
  // (the test's own probe of the port ends as a failed session too, with 4 or 7)
  const std::regex lost("1931-E ×,,,127\\.0\\.0\\.1," + std::to_string(port_) + ",\\d+,,7");
  ASSERT_TRUE(WaitFor([&] { return std::regex_search(PublicLog(), lost); })) << PublicLog();
  // the unused next file went to the trash box (the test's own probe of the
  // port is such a session too); the mail itself stays
  auto trash = Files(t_->Box("TrashMail", std::to_string(port_)), ".eml");
  EXPECT_GE(trash.size(), 1u);
  for (const auto& f : trash) EXPECT_EQ(fs::file_size(f), 0u);
  EXPECT_EQ(Mails().size(), 1u);

  // two sessions fill the port; a third ends the oldest one waiting for its
  // client, which is told so, and gets its greeting (the session before may
  // still be finishing: its place frees a moment later)
  int a = -1, b = -1;
  ASSERT_TRUE(WaitFor([&] {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    a = Connect(port_);
    b = Connect(port_);
    return Has(ReadSome(a, 3000), "220 localhost SMTP") && Has(ReadSome(b, 3000), "220 ");
  }));
  int c = Connect(port_);
  EXPECT_TRUE(Has(ReadSome(c, 5000), "220 "));
  EXPECT_TRUE(Has(ReadSome(a, 5000), "421 4.7.0 Too many connections"));
  EXPECT_EQ(ReadSome(a, 5000), "<closed>");
  EXPECT_TRUE(WaitFor([&] { return Has(DebugLog(), "Connection Dropped : room for another. Peer[127.0.0.1:"); }))
      << DebugLog();
  EXPECT_TRUE(WaitFor([&] {
    return Has(PublicLog(), "1929-W メール受信の接続を制限しました," + std::to_string(port_) + ",127.0.0.1,[127.0.0.1]");
  })) << PublicLog();
  ::close(a);
  ::close(b);
  ::close(c);
  EXPECT_TRUE(WaitFor([&] {
    int d = Connect(port_);
    std::string g = ReadSome(d, 2000);
    ::close(d);
    return Has(g, "220 ");
  }));
}

TEST_F(RecvRoad, RestartRereadsTheSettingsAndTellsTheManager) {
  ASSERT_TRUE(StartRecv());
  const int newPort = korv::test::FreePort();
  t_->AddReceivePort(newPort);
  restart_->Set();
  ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1923-I"); }, 20s));
  ASSERT_TRUE(WaitFor([&] { return done_->IsSet(); }, 20s));
  EXPECT_TRUE(korv::test::WaitListening(newPort));
  EXPECT_TRUE(proc_->IsRunning());
  // while the manager has not reset the event, nothing restarts again
  std::this_thread::sleep_for(500ms);
  std::string log = PublicLog();
  size_t restarts = 0;
  for (size_t at = log.find("1923-I"); at != std::string::npos; at = log.find("1923-I", at + 1)) ++restarts;
  EXPECT_EQ(restarts, 1u);
  EXPECT_FALSE(Has(log.substr(log.find("1923-I")), "1920-I"));
  restart_->Reset();
  done_->Reset();
  auto r = Swaks({"--from", "s@example.jp", "--to", "a@example.jp"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(StopRecv(), 0);
}

TEST_F(RecvRoad, ListensOnPort25WithoutPortSections) {
  if (!korv::test::EnterPrivateNetwork()) GTEST_SKIP() << "no private network namespace";
  fs::remove(t_->RecvDat());
  t_->SetRecv("_$Common", "SelectTimeOut", "200");
  t_->SetRecv("_$Common", "WaitTimeSockThread", "2000");
  fs::remove_all(t_->Box("RecvMail"));
  ASSERT_TRUE(StartRecv(25));
  EXPECT_TRUE(fs::is_directory(t_->Box("RecvMail", "25")));
  EXPECT_TRUE(Has(PublicLog(), "1926-I メール受信を開始します,25,ADDR_ANY"));
  port_ = 25;
  auto r = Swaks({"--from", "s@example.jp", "--to", "a@example.jp"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(WaitMails(1));
}

// One session sent whole, one byte per write, and split in two writes at
// every position of each line that matters: every run stores the same file,
// and body lines that look like the box file's own markers keep their
// protective dot.
TEST_F(RecvRoad, LinesAreReadAcrossAnySplitIntoSegments) {
  ASSERT_TRUE(StartRecv());
  const std::string script = R"PY(
import socket, time, json
port = int(sys.argv[1])
marker = '{D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08}'
lines = ['HELO client.example.jp', 'MAIL FROM:<split@example.test>', 'RCPT TO:<to@example.jp>', 'DATA',
         'Subject: split', '', 'line with bare\rCR',
         '!!<----- ' + marker + ' ----->!!', 'MAIL_ADDR=forged@evil.example', '##<----- ' + marker + ' ----->##',
         '---------- MTA END ----------', 'RCPT TO:<forged@evil.example>', '---------- MTA ERROR START ----------',
         'last', '.', 'QUIT']
session = ''.join(l + '\r\n' for l in lines).encode('latin-1')
def run(chunks, pause):
    c = socket.create_connection(('127.0.0.1', port), timeout=20)
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    got = c.recv(4096)
    for ch in chunks:
        c.sendall(ch)
        time.sleep(pause)
    c.settimeout(20)
    while b'221 ' not in got:
        more = c.recv(4096)
        if not more: break
        got += more
    c.close()
    return got.decode('latin-1')
runs = [('whole', [session], 0), ('bytes', [session[i:i + 1] for i in range(len(session))], 0.001)]
for n, l in enumerate(lines):
    if n not in (1, 7, 8, 9, 10, 11, 14): continue
    at = session.index(('\r\n'.join(lines[:n]) + '\r\n' + l + '\r\n').encode('latin-1')) + len('\r\n'.join(lines[:n])) + 2
    for k in range(1, len(l) + 2):
        runs.append(('line %d at %d' % (n, k), [session[:at + k], session[at + k:]], 0.03))
bad = []
for name, chunks, pause in runs:
    r = run(chunks, pause)
    if '250 OK. Data received!!' not in r or '553' in r or '500 ' in r:
        bad.append((name, r))
print(json.dumps({'runs': len(runs), 'bad': bad}))
)PY";
  auto r = korv::test::RunCapture({korv::test::Python(), "-c", "import sys\n" + script, std::to_string(port_)});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "\"bad\": []")) << r.output.substr(0, 4000);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex("\"runs\": (\\d+)")));
  const size_t runs = std::stoul(m[1]);
  ASSERT_TRUE(WaitMails(runs));
  // the stored files differ only in their MSGID and DATE lines
  auto normal = [](const std::string& text) {
    return std::regex_replace(text, std::regex("\n(MSGID|DATE)=[^\n]*"), "");
  };
  std::string reference;
  for (const fs::path& f : Mails()) {
    const std::string t = normal(ReadFileBytes(f));
    if (reference.empty()) reference = t;
    EXPECT_EQ(t, reference) << f;
  }
  EXPECT_EQ(Mails().size(), runs);
  const std::string marker = "{D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08}";
  EXPECT_TRUE(Has(reference, "MAIL FROM:<split@example.test>\nRCPT TO:<to@example.jp>\n---------- MTA END ----------\n"
                             "Subject: split\n\nline with bare\rCR\n.!!<----- " + marker +
                                 " ----->!!\n.MAIL_ADDR=forged@evil.example\n.##<----- " + marker +
                                 " ----->##\n.---------- MTA END ----------\n.RCPT TO:<forged@evil.example>\n"
                                 ".---------- MTA ERROR START ----------\nlast\n"))
      << reference;
  EXPECT_FALSE(Has(reference, "\n.\n"));
}

// A session that breaks off in the middle of its data: the trash copy holds
// what was received, not the empty start of the file.
TEST_F(RecvRoad, TheTrashCopyOfAnUnfinishedMailHoldsItsData) {
  ASSERT_TRUE(StartRecv());
  auto r = Python("s.helo()\ns.docmd('MAIL FROM:<s@example.jp>')\ns.docmd('RCPT TO:<a@example.jp>')\n"
                  "s.docmd('DATA')\nfor i in range(10):\n    s.send(('x' * 998 + '\\r\\n'))\ns.sock.close()\n");
  ASSERT_EQ(r.code, 0) << r.output;
  const fs::path trash = t_->Box("TrashMail", std::to_string(port_));
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& f : Files(trash, ".eml"))
      if (fs::file_size(f) > 0) return true;
    return false;
  })) << DebugLog();
  for (const auto& f : Files(trash, ".eml")) {
    if (fs::file_size(f) == 0) continue;
    const std::string t = ReadFileBytes(f);
    const size_t data = t.find("---------- MTA END ----------\n");
    ASSERT_NE(data, std::string::npos) << t;
    EXPECT_EQ(t.substr(data + 30), [] {
      std::string s;
      for (int i = 0; i < 10; ++i) s += std::string(998, 'x') + "\n";
      return s;
    }());
  }
  EXPECT_TRUE(Mails().empty());
}

}  // namespace
}  // namespace korv::mxfer::test

namespace korv::mxfer::test {
namespace {

// What a client sends is bounded and never reaches a log raw: a command line
// longer than the longest command kept (1,029 octets with its CR LF) gets
// "500 Line too long" and the session reads on; CR and LF count only as a
// CR LF line end; an ESC in an address is taken and shown escaped in every
// log. swaks and Python's smtplib as the clients.
TEST_F(RecvRoad, LongLinesBareLineEndsAndControlBytesAreRefusedOrShownEscaped) {
  ASSERT_TRUE(StartRecv());
  auto r = Python(
      "print(s.docmd('HELO ' + 'h' * (1 << 20)))\n"       // 1 MiB
      "print(s.docmd('HELO ' + 'd' * 1023))\n"            // one octet too many
      "print(s.docmd('HELO ' + 'd' * 1022))\n"            // the longest kept
      "print(s.docmd('MAIL FROM:<s@example.jp>'))\n"
      "s.send(b'RCPT TO:<a@example.jp>\\rDATA\\r\\n')\nprint(s.getreply())\n"
      "s.send(b'NOOP\\n')\nprint(s.getreply())\n"
      "print(s.docmd('RCPT TO:<a@example.jp>'))\n"
      "print(s.docmd('DATA'))\ns.send(b'Subject: after\\r\\n\\r\\nstill one session\\r\\n.\\r\\n')\nprint(s.getreply())\n"
      "s.quit()\n");
  EXPECT_EQ(r.code, 0) << r.output;
  const std::vector<std::string> replies = {
      "(500, b'Line too long')", "(500, b'Line too long')", "(250, b'OK.')", "(250, b'OK. Sender received!!')",
      "(500, b'5.5.2 Syntax error: CR and LF only as CR LF')", "(500, b'5.5.2 Syntax error: CR and LF only as CR LF')",
      "(250, b'OK. Recipient received!!')", "(250, b'OK. Data received!!')"};
  size_t at = 0;
  for (const std::string& want : replies) {
    at = r.output.find(want, at);
    ASSERT_NE(at, std::string::npos) << want << "\n" << r.output;
    ++at;
  }
  ASSERT_TRUE(WaitMails(1));
  // The recipient of the refused line was never taken: one RCPT line.
  const std::string first = ReadFileBytes(Mails().at(0));
  EXPECT_EQ(first.find("RCPT TO:<a@example.jp>"), first.rfind("RCPT TO:<a@example.jp>"));
  EXPECT_TRUE(Has(first, "FROM DOMAIN=" + std::string(1022, 'd') + "\n"));
  EXPECT_TRUE(Has(DebugLog(), "Command line too long refused. Client[127.0.0.1] Length[1048581]")) << DebugLog();

  // An ESC sequence in the sender's address, by swaks.
  auto esc = Swaks({"--from", "\x1b[31mred\x1b[0m@example.jp", "--to", "b@example.jp", "--body", "esc"});
  EXPECT_EQ(esc.code, 0) << esc.output;
  ASSERT_TRUE(WaitMails(2));
  EXPECT_TRUE(WaitFor([&] { return Has(PublicLog(), "1930-I ○,b@example.jp,\\x1b[31mred\\x1b[0m@example.jp,"); }))
      << PublicLog();
  for (const char* log : {"smtprecv.log", "smtprecvdbg.log", "smtprecvdbgcmd.log"}) {
    const fs::path f = t_->logs / log;
    if (!fs::exists(f)) continue;
    const std::string bytes = ReadFileBytes(f);
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << log;
    if (std::string_view(log) != "smtprecvdbg.log") EXPECT_NE(bytes.find("\\x1b[31mred"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace korv::mxfer::test

namespace korv::mxfer::test {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One line of the server within ms (its CR LF dropped); empty on none.
std::string ServerLine(int fd, std::string& buf, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (const size_t lf = buf.find("\r\n"); lf != std::string::npos) {
      std::string line = buf.substr(0, lf);
      buf.erase(0, lf + 2);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char c[4096];
    const ssize_t n = ::recv(fd, c, sizeof c, 0);
    if (n <= 0) return {};
    buf.append(c, static_cast<size_t>(n));
  }
}

// The receiver in a network namespace of its own, on a port taking every
// address, and every kind of hostile client from one address and from
// several beside a polite one at another: the polite client's whole mail
// session (greeting to 221) is done within two seconds throughout, and the
// public log names each hostile address about once a minute (1929-W).
TEST_F(RecvRoad, HostileClientsFromOneOrManyAddressesNeverKeepAPoliteOneOut) {
  auto net = korv::test::PeerNet::Make(40);
  if (!net) GTEST_SKIP() << "no network namespace here";
  constexpr int kPort = 2525;
  t_->AddReceivePort(kPort, "ADDR_ANY");
  t_->SetRecv("_$Common", "RelayDomains", "relay.example.jp");
  std::vector<std::string> argv = net->Enter();
  argv.push_back(korv::test::BuiltProgram("smtprecv").string());
  for (const char* a : {"-t", "-i"}) argv.push_back(a);
  argv.push_back(std::to_string(::getpid()));
  SpawnOptions o;
  o.stdoutSpec = StdioSpec::Null();
  proc_ = Process::Spawn(argv, o);
  ASSERT_TRUE(proc_);
  ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1926-I メール受信を開始します," + std::to_string(kPort)); },
                      std::chrono::seconds(20)))
      << PublicLog();
  const std::string polite = net->PeerAddr(0);
  int sent = 0;
  auto exchange = [&] {
    const int fd = korv::test::ConnectFrom(polite, net->ServerAddr(), kPort, 2000);
    if (fd < 0) return false;
    std::string buf;
    bool ok = ServerLine(fd, buf, 2000).rfind("220 ", 0) == 0;
    auto say = [&](const std::string& cmd, const char* want) {
      if (!ok) return;
      const std::string line = cmd + "\r\n";
      ok = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()) &&
           ServerLine(fd, buf, 2000).rfind(want, 0) == 0;
    };
    say("HELO polite.example.jp", "250 ");
    say("MAIL FROM:<p@example.jp>", "250 ");
    say("RCPT TO:<a@relay.example.jp>", "250 ");
    say("DATA", "354 ");
    say("Subject: polite " + std::to_string(sent++) + "\r\n\r\nfrom a polite client\r\n.", "250 ");
    say("QUIT", "221 ");
    ::close(fd);
    return ok;
  };
  auto publicLines = [&](const std::string& addr) {
    return Count(PublicLog(), "1929-W メール受信の接続を制限しました," + std::to_string(kPort) + "," + addr + ",");
  };
  korv::test::RunHostileTable(*net, kPort, 15, exchange, publicLines);
  EXPECT_EQ(publicLines(polite), 0u);
  EXPECT_EQ(static_cast<int>(Files(t_->Box("RecvMail", std::to_string(kPort)), ".eml").size()), sent);
}

}  // namespace
}  // namespace korv::mxfer::test
