// Mails out of the line daemon on an installation korvinit made, acted on
// by the real service tree in a network namespace of the test's own: an
// aiosmtpd sink on the installation's mail server port notes when each
// mail's final dot came, whether it came alone, when its 250 went, and how
// many sessions it had open at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "envdata/mailsrv.h"
#include "korvstore.h"
#include "korvuser.h"
#include "netdat.h"
#include "korv/process.h"
#include "korv/test/dialcmd.h"
#include "korv/test/fixture.h"
#include "korv/test/installedtree.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"

namespace {

namespace fs = std::filesystem;
using Stat = korv::test::SmtpSink::Stat;

class RelayRoad : public korv::test::InstalledTreeTest {
 protected:
  // The sink started again with its notes and the options of the test.
  void SinkWith(std::vector<std::string> args, const std::string& folder = "sink-stats") {
    sink_.reset();
    args.push_back("--stats");
    sink_ = korv::test::SmtpSink::StartOnPort(inst_->Base() / folder, korv::test::kInstalledSmtpPort, args);
    ASSERT_TRUE(sink_);
  }
  // dialcmd's code; what it wrote goes to dialcmd.out beside the installation.
  int Dialcmd(const std::vector<std::string>& args) {
    return korv::test::RunDialcmd(Install() / "program" / "dialcmd", args, {}, {}, inst_->Base() / "dialcmd.out");
  }
  std::string DialcmdSaid() const { return korv::test::ReadFileBytes(inst_->Base() / "dialcmd.out"); }
  std::string Message(const std::string& name, const std::string& text) {
    const fs::path p = Install() / "temp" / name;  // a folder dialcmd takes files from
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, text);
    return p.string();
  }
  std::string Why() const { return Logs({"smain.log", "smodem1.log", "SMTP_POP3.log", "Message.log"}); }
};

// Ten mails handed one after another to ten recipients, the sink holding
// each 250 for two seconds: every final dot comes before the first 250 is
// written, so the ten were out together (within the installation's bound);
// and each dot comes with the rest of its mail, not as a small write of its
// own that the kernel would hold for the body's acknowledgement.
TEST_F(RelayRoad, TenMailsToTheRelayAreOutTogetherAndEachDotGoesWithItsMail) {
  SinkWith({"--data-delay=2"});
  StartService();
  const std::string msg = Message("m.txt", "Subject: relay\n\ndisk low\n");
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(Dialcmd({"-e", "ops" + std::to_string(i) + "@example.test", "-fm", msg}), 0) << i << DialcmdSaid();
  const std::vector<Stat> stats = sink_->Stats(10, 120000);
  ASSERT_EQ(stats.size(), 10u) << Why();
  EXPECT_EQ(sink_->SessionsMax(), 10) << Why();
  double firstReply = stats.front().reply;
  for (const Stat& s : stats) firstReply = std::min(firstReply, s.reply);
  for (size_t i = 0; i < stats.size(); ++i) {
    EXPECT_LT(stats[i].end, firstReply) << "mail " << i << " ended its data only after an earlier one's 250";
    EXPECT_FALSE(stats[i].alone) << "mail " << i << ": its final dot came in a write of its own";
    std::printf("mail %zu: DATA to its final dot %.1f ms at the sink\n", i, (stats[i].end - stats[i].data) * 1000);
  }
}

// Five requests of the installation's net, whose one item mails one user:
// the sink takes their mails in the order of the requests, and each ends
// its data only once the one before had its 250 (the sink holds each for a
// second, so mails in flight together would have ended theirs at once).
// A mail waiting for its turn has the rest of its data at the sink before
// that 250: only its final dot waits, in a write of its own.
TEST_F(RelayRoad, MailsToOneRecipientEndTheirDataInTheOrderTheyWereHanded) {
  SinkWith({"--data-delay=1"});
  StartService();
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", Message("o" + n + ".txt", "Subject: order " + n + "\n\nrequest " + n + "\n")}),
              0)
        << i << DialcmdSaid();
  }
  const std::vector<Stat> stats = sink_->Stats(5, 120000);
  ASSERT_EQ(stats.size(), 5u) << Why();
  for (size_t i = 0; i < stats.size(); ++i) {
    std::string subject;
    for (const std::string& line : korv::test::PyReadMail(stats[i].eml))
      if (line.rfind("H Subject: ", 0) == 0) subject = line.substr(11);
    EXPECT_EQ(subject, "order " + std::to_string(i));
    if (i == 0) continue;
    EXPECT_GE(stats[i].end, stats[i - 1].reply) << "mail " << i << " ended its data before " << i - 1 << "'s 250";
    EXPECT_LT(stats[i].body, stats[i - 1].reply) << "mail " << i << " sent its data only at its turn";
    EXPECT_TRUE(stats[i].alone) << "mail " << i << ": its final dot did not wait alone";
  }
  // Each once.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(sink_->Messages().size(), 5u);
}

// The subject of a mail the sink stored.
std::string SubjectOf(const Stat& s) {
  for (const std::string& line : korv::test::PyReadMail(s.eml))
    if (line.rfind("H Subject: ", 0) == 0) return line.substr(11);
  return {};
}

// Ten requests of the installation's net (one user) handed one after
// another, each once the one before is at the sink: they go over one
// connection, in order, with one EHLO; the connection left unused ends
// with QUIT a moment later.
TEST_F(RelayRoad, MailsInARowGoOverOneConnectionInOrder) {
  SinkWith({});
  StartService();
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", Message("r" + n + ".txt", "Subject: row " + n + "\n\nrequest " + n + "\n")}),
              0)
        << i << DialcmdSaid();
    ASSERT_EQ(sink_->Stats(static_cast<size_t>(i) + 1, 60000).size(), static_cast<size_t>(i) + 1) << Why();
  }
  const std::vector<Stat> stats = sink_->Stats(10);
  for (size_t i = 0; i < stats.size(); ++i) {
    EXPECT_EQ(SubjectOf(stats[i]), "row " + std::to_string(i));
    EXPECT_EQ(stats[i].session, stats[0].session) << "mail " << i << " came over a connection of its own";
  }
  std::vector<std::string> expected{"EHLO"};
  for (int i = 0; i < 10; ++i) expected.insert(expected.end(), {"MAIL", "RCPT", "DATA"});
  EXPECT_EQ(sink_->SessionCommands(stats[0].session), expected) << Why();
  expected.push_back("QUIT");
  EXPECT_TRUE(korv::test::WaitFor([&] { return sink_->SessionCommands(stats[0].session) == expected; },
                                  std::chrono::seconds(10)))
      << "the unused connection did not end with QUIT\n" << Why();
  EXPECT_EQ(sink_->Messages().size(), 10u);
}

// A mail the server refuses at its final dot, between two it takes over
// the same connection: the next transaction begins with RSET (RFC 5321
// 4.1.1.5), and the mail after it arrives.
TEST_F(RelayRoad, AMailRefusedAmidOthersOnOneConnectionIsFollowedByRset) {
  SinkWith({"--refuse-data=refuse me"});
  StartService();
  const std::string to = "ops@example.test";
  ASSERT_EQ(Dialcmd({"-e", to, "-fm", Message("a.txt", "Subject: first\n\nfine\n")}), 0) << DialcmdSaid();
  ASSERT_EQ(sink_->Stats(1, 60000).size(), 1u) << Why();
  const int session = sink_->Stats(1)[0].session;
  ASSERT_EQ(Dialcmd({"-e", to, "-fm", Message("b.txt", "Subject: second\n\nrefuse me\n")}), 0) << DialcmdSaid();
  auto refused = [&] {
    const auto c = sink_->SessionCommands(session);
    return std::find(c.begin(), c.end(), "DATA-REFUSED") != c.end();
  };
  ASSERT_TRUE(korv::test::WaitFor(refused, std::chrono::seconds(60))) << Why();
  ASSERT_EQ(Dialcmd({"-e", to, "-fm", Message("c.txt", "Subject: third\n\nfine again\n")}), 0) << DialcmdSaid();
  const std::vector<Stat> stats = sink_->Stats(2, 60000);
  ASSERT_EQ(stats.size(), 2u) << Why();
  EXPECT_EQ(SubjectOf(stats[1]), "third");
  EXPECT_EQ(stats[1].session, session) << "the refusal ended the connection";
  const std::vector<std::string> c = sink_->SessionCommands(session);
  const auto at = std::find(c.begin(), c.end(), "DATA-REFUSED");
  ASSERT_NE(at, c.end());
  const std::vector<std::string> after(at + 1, c.end());
  ASSERT_GE(after.size(), 2u) << testing::PrintToString(c);
  EXPECT_EQ(after[0], "RSET") << testing::PrintToString(c);
  EXPECT_EQ(after[1], "MAIL") << testing::PrintToString(c);
}

// The server ends a connection after two mails: by closing it once the
// second's 250 is written (its idle time-out), or by a 421 to the next
// MAIL. Five mails in a row each arrive once, in order: the daemon opens a
// new connection for the next mail, and a mail begun on the ended one goes
// on the new one with nothing lost.
TEST_F(RelayRoad, AConnectionTheServerEndsBetweenMailsIsReplacedWithNothingLost) {
  int row = 0;
  for (const char* how : {"--close-after=2", "--421-at-mail-after=2"}) {
    SCOPED_TRACE(how);
    SinkWith({how}, "sink-" + std::to_string(++row));
    if (!svc_) StartService();
    for (int i = 0; i < 5; ++i) {
      const std::string n = std::to_string(row) + "." + std::to_string(i);
      ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", Message("e" + n + ".txt", "Subject: ended " + n + "\n\nrequest " + n + "\n")}),
                0)
          << i << DialcmdSaid();
      ASSERT_EQ(sink_->Stats(static_cast<size_t>(i) + 1, 60000).size(), static_cast<size_t>(i) + 1) << Why();
    }
    const std::vector<Stat> stats = sink_->Stats(5);
    for (size_t i = 0; i < stats.size(); ++i) {
      EXPECT_EQ(SubjectOf(stats[i]), "ended " + std::to_string(row) + "." + std::to_string(i));
      // Two mails a connection: 1 1 2 2 3, counted from the first.
      EXPECT_EQ(stats[i].session - stats[0].session, static_cast<int>(i / 2)) << "mail " << i;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(sink_->Messages().size(), 5u) << "a mail came twice";
  }
}

// Eight requests of the installation's net (one user) handed one after
// another while the sink holds each 250 for 0.3 s, the fourth refused at its
// final dot: the later ones are out meanwhile and wait at their dots, each
// ends its data only after the mail before it was settled (its 250, or the
// refusal), the seven taken arrive in the order handed, and the refused one
// is named in Message.log.
TEST_F(RelayRoad, MailsWaitingAtTheirDotsEndInOrderAroundARefusal) {
  SinkWith({"--data-delay=0.3", "--refuse-data=refuse me"});
  StartService();
  constexpr int kMails = 8, kRefused = 3;
  for (int i = 0; i < kMails; ++i) {
    const std::string n = std::to_string(i);
    const std::string text = "Subject: wait " + n + "\n\nrequest " + n + (i == kRefused ? " refuse me" : "") + "\n";
    ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", Message("w" + n + ".txt", text)}), 0) << i << DialcmdSaid();
  }
  const std::vector<Stat> stats = sink_->Stats(kMails - 1, 120000);
  ASSERT_EQ(stats.size(), static_cast<size_t>(kMails - 1)) << Why();
  int waited = 0;
  for (size_t i = 0; i < stats.size(); ++i) {
    const int request = static_cast<int>(i) + (static_cast<int>(i) >= kRefused ? 1 : 0);
    EXPECT_EQ(SubjectOf(stats[i]), "wait " + std::to_string(request)) << "mail " << i;
    if (i == 0) continue;
    EXPECT_GE(stats[i].end, stats[i - 1].reply) << "mail " << i << " ended its data before the one before had its 250";
    if (stats[i].data < stats[i - 1].reply) ++waited;
  }
  // Out together: most had their DATA taken while the one before waited for its 250.
  EXPECT_GE(waited, kMails / 2) << Why();
  bool refused = false;
  for (int session = 1; session <= sink_->SessionsMax() + 20; ++session) {
    const auto c = sink_->SessionCommands(session);
    refused = refused || std::find(c.begin(), c.end(), "DATA-REFUSED") != c.end();
  }
  EXPECT_TRUE(refused) << Why();
  EXPECT_TRUE(korv::test::WaitFor([&] { return Log("Message.log").find("554 5.6.0 message refused") != std::string::npos; },
                                  std::chrono::seconds(30)))
      << Log("Message.log");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(sink_->Messages().size(), static_cast<size_t>(kMails - 1)) << "a mail came twice";
}

// Eight requests of the installation's net (one user), the sink holding
// each 250 for 0.2 s and never answering the third mail's final dot: the
// mails after it, their data sent ahead, wait at their dots behind it only
// as long as the installation's MailTurnOverdue (10 s), then go on in
// order; the third stays in doubt until its own time runs out.
TEST_F(RelayRoad, ADotNeverAnsweredHoldsTheNextMailToItsRecipientTenSecondsAtMost) {
  SinkWith({"--data-delay=0.2", "--hang-data=request 2\r\n"});
  StartService();
  constexpr int kMails = 8, kHung = 2;
  for (int i = 0; i < kMails; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", Message("h" + n + ".txt", "Subject: hang " + n + "\n\nrequest " + n + "\n")}),
              0)
        << i << DialcmdSaid();
  }
  const std::vector<Stat> stats = sink_->Stats(kMails, 120000);
  ASSERT_EQ(stats.size(), static_cast<size_t>(kMails)) << Why();
  ASSERT_EQ(SubjectOf(stats[kHung]), "hang 2");
  EXPECT_EQ(stats[kHung].reply, 0.0);
  for (int i = 0; i < kMails; ++i) EXPECT_EQ(SubjectOf(stats[static_cast<size_t>(i)]), "hang " + std::to_string(i));
  const double held = stats[kHung + 1].end - stats[kHung].end;
  std::printf("the mail after the unanswered dot ended its data %.2f s after it\n", held);
  // It waited its turn (the mails before it had their 250 in 0.2 s), and no
  // longer than the bound with the time a send takes.
  EXPECT_GE(held, 9.0) << Why();
  EXPECT_LE(held, 11.5) << Why();
  EXPECT_LT(stats[kHung + 1].body, stats[kHung].end + 1.0) << "the next mail sent its data only at its turn";
  for (int i = kHung + 2; i < kMails; ++i)
    EXPECT_LT(stats[static_cast<size_t>(i)].end - stats[kHung + 1].end, 5.0) << "mail " << i << " was held longer";
  EXPECT_NE(Log("smodem1.log").find("has no answer to its end after 10000 ms: the next mail to its recipient goes on."),
            std::string::npos)
      << Log("smodem1.log");
  // The relay gone, the mail it held in doubt ends at once: the stop does
  // not wait for its time.
  sink_.reset();
}

// The recipients the sink stored a mail for (its envelope, after the sender).
std::vector<std::string> EnvelopeOf(const Stat& s) {
  fs::path env = s.eml;
  env.replace_extension(".env");
  std::vector<std::string> out;
  const std::string text = korv::test::ReadFileBytes(env);
  size_t at = text.find('\n');
  while (at != std::string::npos && at + 1 < text.size()) {
    const size_t nl = text.find('\n', at + 1);
    out.push_back(text.substr(at + 1, nl == std::string::npos ? std::string::npos : nl - at - 1));
    at = nl;
  }
  return out;
}

// A message file with To, Cc and Bcc lines of its own, handed to dialcmd
// -fm for the installation's net (one user): the mail goes to the net's
// user alone, with one To naming that user, no Cc or Bcc header, and the
// file's other header lines kept.
TEST_F(RelayRoad, AMessageFilesOwnAddressLinesGiveWayToTheRequestsRecipients) {
  SinkWith({});
  StartService();
  ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm",
                     Message("addr.txt", "Subject: own lines\nTo: other@example.test\nCc: cc@example.test,\n"
                                         " cc2@example.test\nBcc: hidden@example.test\nX-Note: kept\n\nbody\n")}),
            0)
      << DialcmdSaid();
  const std::vector<Stat> stats = sink_->Stats(1, 60000);
  ASSERT_EQ(stats.size(), 1u) << Why();
  EXPECT_EQ(EnvelopeOf(stats[0]), std::vector<std::string>{"demo@localhost"});
  std::vector<std::string> to, others;
  bool note = false;
  for (const std::string& line : korv::test::PyReadMail(stats[0].eml)) {
    if (line.rfind("H To: ", 0) == 0) to.push_back(line.substr(6));
    if (line.rfind("H Cc:", 0) == 0 || line.rfind("H Bcc:", 0) == 0 || line.rfind("D ", 0) == 0) others.push_back(line);
    note = note || line == "H X-Note: kept";
  }
  EXPECT_EQ(to, std::vector<std::string>{"demo@localhost"});
  EXPECT_TRUE(others.empty()) << testing::PrintToString(others);
  EXPECT_TRUE(note);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(sink_->Messages().size(), 1u);
}

// A message file with a 2 MiB Subject, of words and of one word, handed
// to dialcmd -fm: the sink (aiosmtpd, which refuses a line over 1,000
// octets) stores each mail, every line of it within 998 octets, and
// Python's email reads the subject back whole.
TEST_F(RelayRoad, AMessageFilesTwoMebibyteSubjectGoesFoldedAndArrivesWhole) {
  SinkWith({});
  StartService();
  std::string words;
  while (words.size() < (2u << 20)) words += "disk" + std::to_string(words.size()) + " full ";
  words.pop_back();
  const std::vector<std::string> subjects = {words, std::string(2u << 20, 'y')};
  for (size_t i = 0; i < subjects.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm",
                       Message("long" + std::to_string(i) + ".txt", "Subject: " + subjects[i] + "\n\nlong subject\n")}),
              0)
        << DialcmdSaid();
    const std::vector<Stat> stats = sink_->Stats(i + 1, 120000);
    ASSERT_EQ(stats.size(), i + 1) << Why();
    const std::string mail = korv::test::ReadFileBytes(stats[i].eml);
    size_t at = 0, longest = 0;
    while (at < mail.size()) {
      const size_t nl = std::min(mail.find("\r\n", at), mail.size());
      longest = std::max(longest, nl - at);
      at = nl + 2;
    }
    EXPECT_LE(longest, 998u);
    // Read by Python's email (its compat32 header reader and RFC 2047
    // decoder: the default policy takes minutes over a header this long).
    const auto read = korv::test::RunCapture(
        {korv::test::Python(), "-c",
         "import sys\nfrom email import policy\nfrom email.parser import BytesParser\n"
         "from email.header import decode_header, make_header\n"
         "m = BytesParser(policy=policy.compat32).parse(open(sys.argv[1], 'rb'), headersonly=True)\n"
         "s = str(make_header(decode_header(m['Subject'].replace('\\r\\n', '').replace('\\n', ''))))\n"
         "sys.stdout.buffer.write(s.encode())\n",
         stats[i].eml.string()},
        120000);
    ASSERT_EQ(read.code, 0) << read.output.substr(0, 2000);
    const std::string& subject = read.output;
    EXPECT_EQ(subject.size(), subjects[i].size());
    EXPECT_TRUE(subject == subjects[i]) << subject.substr(0, 200);
  }
}

// A mail server entry put in front of the installation's, as initsetup
// puts a typed one, whose name does not resolve: the mail goes through the
// entry behind it, and its Message.log line names the entry that failed
// and why.
TEST_F(RelayRoad, AServerEntryThatFailedBeforeTheOneThatTookTheMailIsNamed) {
  SinkWith({});
  {
    TKorvMailSrvDat servers;
    servers.Load();
    ASSERT_GT(servers.Count(), 0);
    auto typed = std::make_unique<TKorvMailSrvEntry>();
    typed->SMTPServer = "mail.nosuch.invalid";
    typed->From = servers.Get(0)->From;
    typed->Address = servers.Get(0)->Address;
    servers.Insert(0, std::move(typed));
    servers.Save();
  }
  StartService();
  ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", Message("two.txt", "Subject: two servers\n\nrequest 0\n")}), 0)
      << DialcmdSaid();
  ASSERT_EQ(sink_->Stats(1, 60000).size(), 1u) << Why();
  std::string line;
  ASSERT_TRUE(korv::test::WaitFor(
      [&] {
        const std::string log = Log("Message.log");
        const size_t at = log.find("メール[demo]への通知が成功しました。");
        if (at == std::string::npos) return false;
        line = log.substr(at, log.find('\n', at) - at);
        return true;
      },
      std::chrono::seconds(30)))
      << Log("Message.log");
  const std::string named = " メールサーバー[mail.nosuch.invalid:25]では送信できませんでした(";
  const size_t at = line.find(named);
  ASSERT_NE(at, std::string::npos) << line;
  // With its cause in words.
  EXPECT_GT(line.find(")。", at) - at - named.size(), 5u) << line;
}

// A user whose address the user window's class stored as josé@localhost,
// the one item of a net: to a server that offers SMTPUTF8 the mail goes
// to that address as stored (the recipients are the request's, never read
// back from the mail's text); to one that does not, Message.log says why
// that recipient got nothing.
TEST_F(RelayRoad, AUserAddressBeyondAsciiIsMailedAsStoredOrItsCauseNamed) {
  const std::string address = "josé@localhost";
  {
    const fs::path group = Install() / "lib" / "group";
    TKorvStoreTurn userTurn(kUserRecord);
    TKorvStoreTurn netTurn(kNetRecord);
    TKorvNetUserList users((group / "userlib.dat").string());
    users.Load();
    auto u = std::make_unique<TKorvNetUser>();
    u->Name = "jose";
    u->MailAddress[0] = address;
    users.Add(std::move(u));
    users.Save();
    TKorvNet net("001");
    net.FileName = (group / "group.001").string();
    net.NetId = "0005";
    auto mail = TKorvNet::CreateItem(2);
    mail->Name = "jose";
    mail->KindCode = 2;
    net.Add(std::move(mail));
    net.Save();
  }
  int row = 0;
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "SMTPUTF8 offered" : "no SMTPUTF8");
    SinkWith(utf8 ? std::vector<std::string>{"--smtputf8"} : std::vector<std::string>{"--no-smtputf8"},
             "sink-utf8-" + std::to_string(++row));
    if (!svc_) StartService();
    const std::string n = std::to_string(row);
    ASSERT_EQ(Dialcmd({"-ni", "001/0005", "-fm", Message("u" + n + ".txt", "Subject: utf8 " + n + "\n\nrequest " + n + "\n")}),
              0)
        << DialcmdSaid();
    if (utf8) {
      const std::vector<Stat> stats = sink_->Stats(1, 60000);
      ASSERT_EQ(stats.size(), 1u) << Why();
      EXPECT_EQ(EnvelopeOf(stats[0]), std::vector<std::string>{address});
      // The header names it as written too: no encoded word over an address.
      const std::string mail = korv::test::ReadFileBytes(stats[0].eml);
      const size_t to = mail.find("\nTo:");
      ASSERT_NE(to, std::string::npos) << mail;
      const std::string line = mail.substr(to + 1, mail.find('\n', to + 1) - to - 1);
      EXPECT_NE(line.find(address), std::string::npos) << line;
      EXPECT_EQ(line.find("=?"), std::string::npos) << line;
      continue;
    }
    EXPECT_TRUE(korv::test::WaitFor(
        [&] { return Log("Message.log").find("UTF-8のアドレスを受け付けないメールサーバーには送れません") != std::string::npos; },
        std::chrono::seconds(60)))
        << Log("Message.log");
    EXPECT_TRUE(sink_->Messages(1, 2000).empty()) << Log("SMTP_POP3.log").substr(0, 6000);
    const std::string log = Log("Message.log");
    const size_t at = log.find("メール[jose]への通知が失敗しました。");
    if (at != std::string::npos) std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
  }
}

// The line daemon's PID, as the service's log named it last.
pid_t LineDaemonPid(const std::string& smain) {
  const size_t from = smain.rfind("process started.PID=");
  if (from == std::string::npos) return -1;
  std::smatch m;
  const std::string tail = smain.substr(from);
  if (!std::regex_search(tail, m, std::regex("exec_modem_d:CreateProcess\\.ProcessID=(\\d+) is pa_number=1 ")))
    return -1;
  return static_cast<pid_t>(std::stoi(m[1]));
}

// Six requests to one user, the sink holding each 250 for 0.2 s so that the
// later mails wait at their dots, and killing the line daemon at once after
// it wrote the third mail's 250: the kill falls between that 250 and the
// next mail's final dot. The service ends; the next start mails the rest.
// Every request is at the sink once, or twice under its one Message-ID with
// the Message.log line that says the server may hold it already; none is
// missing.
TEST_F(RelayRoad, AKillBetweenA250AndTheNextDotLosesNothingAndSendsAgainOnlyUnderTheSameMessageId) {
  const fs::path kill = inst_->Base() / "kill.pid";
  SinkWith({"--data-delay=0.2", "--kill-after-data=" + kill.string(), "--kill-delay-ms=0-0"});
  StartService();
  const pid_t daemon = LineDaemonPid(Log("smain.log"));
  ASSERT_GT(daemon, 0) << Log("smain.log");
  {
    const fs::path part = kill.string() + ".part";
    korv::test::WriteFileBytes(part, std::to_string(daemon) + " request 2\r\n");
    fs::rename(part, kill);
  }
  constexpr int kMails = 6;
  for (int i = 0; i < kMails; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", Message("k" + n + ".txt", "Subject: kill " + n + "\n\nrequest " + n + "\n")}),
              0)
        << i << DialcmdSaid();
  }
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(kill.string() + ".done"); }, std::chrono::seconds(120)))
      << Why();
  ASSERT_TRUE(svc_->Wait(120000)) << "the service did not end after its line daemon was killed\n" << Why();
  StartService();
  auto requests = [&] {
    std::map<int, std::vector<std::string>> ids;
    static const std::regex request("request (\\d+)"), msgId("\r\nMessage-ID: (<[^>\r\n]+>)\r\n");
    for (const fs::path& eml : sink_->Messages()) {
      const std::string mail = korv::test::ReadFileBytes(eml);
      std::smatch r, m;
      if (std::regex_search(mail, r, request))
        ids[std::stoi(r[1])].push_back(std::regex_search(mail, m, msgId) ? std::string(m[1]) : std::string());
    }
    return ids;
  };
  ASSERT_TRUE(korv::test::WaitFor([&] { return requests().size() >= static_cast<size_t>(kMails); },
                                  std::chrono::seconds(120)))
      << Why();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::string messages = Log("Message.log");
  int again = 0;
  for (const auto& [request, ids] : requests()) {
    if (ids.size() == 1) continue;
    ++again;
    EXPECT_EQ(ids.size(), 2u) << "request " << request;
    EXPECT_EQ(ids.front(), ids.back()) << "request " << request << " came again under another Message-ID";
    EXPECT_NE(messages.find(" " + ids.front() + " で再送しました。"), std::string::npos)
        << "request " << request << " came again with no Message.log line\n" << messages;
  }
  std::printf("%d of %d requests came again under their Message-ID after the kill\n", again, kMails);
}

}  // namespace
