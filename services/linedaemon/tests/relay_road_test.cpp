// Mails out of the line daemon on an installation korvinit made, acted on
// by the real service tree in a network namespace of the test's own: an
// aiosmtpd sink on the installation's mail server port notes when each
// mail's final dot came, whether it came alone, when its 250 went, and how
// many sessions it had open at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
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

// The subject of a mail the sink stored.
std::string SubjectOf(const Stat& s) {
  for (const std::string& line : korv::test::PyReadMail(s.eml))
    if (line.rfind("H Subject: ", 0) == 0) return line.substr(11);
  return {};
}

// The moment a stored mail's Date: names, as Python's email reads it
// (seconds since 1970), or -1.
double DateOf(const Stat& s) {
  for (const std::string& line : korv::test::PyReadMail(s.eml))
    if (line.rfind("W ", 0) == 0) return std::stod(line.substr(2));
  return -1;
}

double WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
// The sink's times (the monotonic clock) on the wall clock.
double WallOf(double monotonic) {
  return monotonic + WallNow() -
         std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Twenty-five requests of the installation's net, whose one item mails one
// user, handed one after another while the sink holds each 250 for four
// seconds: the mails to that one person go over several connections at
// once, never more than the installation's bound (MailRelayConcurrency,
// 20), and end their data without waiting for each other's answers (most
// final dots come before the first 250), each dot with its mail. Each
// mail's Date: (read by Python's email) is the time its request was taken,
// inside its dialcmd's run, however late the mail went: a reader sorting by
// date sees them in the order handed. Each arrives once.
TEST_F(RelayRoad, MailsToOneRecipientGoTogetherOverSeveralConnectionsEachDatedByItsRequest) {
  SinkWith({"--data-delay=4"});
  StartService();
  constexpr int kMails = 25, kBound = 20;
  std::vector<std::pair<double, double>> handed;  // the wall clock before and after each dialcmd
  for (int i = 0; i < kMails; ++i) {
    const std::string n = std::to_string(i);
    const double before = WallNow();
    ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", Message("d" + n + ".txt", "Subject: dated " + n + "\n\nrequest " + n + "\n")}),
              0)
        << i << DialcmdSaid();
    handed.emplace_back(before, WallNow());
  }
  const std::vector<Stat> stats = sink_->Stats(kMails, 180000);
  ASSERT_EQ(stats.size(), static_cast<size_t>(kMails)) << Why();
  EXPECT_LE(sink_->SessionsMax(), kBound) << Why();
  double firstReply = stats.front().reply;
  for (const Stat& s : stats) firstReply = std::min(firstReply, s.reply);
  int together = 0;
  std::map<int, double> dates;
  double latest = 0;  // the longest a mail reached the sink after its Date
  for (const Stat& s : stats) {
    together += s.end < firstReply ? 1 : 0;
    EXPECT_FALSE(s.alone) << SubjectOf(s) << ": its final dot came in a write of its own";
    const std::string subject = SubjectOf(s);
    ASSERT_EQ(subject.rfind("dated ", 0), 0u) << subject;
    const int request = std::stoi(subject.substr(6));
    ASSERT_TRUE(request >= 0 && request < kMails) << subject;
    EXPECT_EQ(dates.count(request), 0u) << subject << " came twice";
    const double date = DateOf(s);
    dates[request] = date;
    const auto [before, after] = handed[static_cast<size_t>(request)];
    EXPECT_GE(date, std::floor(before)) << subject << ": dated before its request";
    EXPECT_LE(date, after) << subject << ": dated after its request was taken";
    latest = std::max(latest, WallOf(s.end) - date);
  }
  std::printf("%d of %d mails ended their data before the first 250; %d connections at once; a mail reached the "
              "sink up to %.1f s after its Date\n",
              together, kMails, sink_->SessionsMax(), latest);
  EXPECT_GE(together, kBound / 2) << "the mails to one recipient waited for each other's answers\n" << Why();
  ASSERT_EQ(dates.size(), static_cast<size_t>(kMails));
  for (int i = 1; i < kMails; ++i) EXPECT_LE(dates[i - 1], dates[i]) << "request " << i << " dated before " << i - 1;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(sink_->Messages().size(), static_cast<size_t>(kMails)) << "a mail came twice";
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
// another while the sink holds each 250 for two seconds, the fourth refused
// at its final dot: the others do not wait for it, nor for each other (their
// final dots come before the first 250), the seven taken arrive once each,
// and the refused one is named in Message.log.
TEST_F(RelayRoad, AMailRefusedAmongMailsToOneRecipientHoldsNoneOfThem) {
  SinkWith({"--data-delay=2", "--refuse-data=refuse me"});
  StartService();
  constexpr int kMails = 8, kRefused = 3;
  for (int i = 0; i < kMails; ++i) {
    const std::string n = std::to_string(i);
    const std::string text = "Subject: wait " + n + "\n\nrequest " + n + (i == kRefused ? " refuse me" : "") + "\n";
    ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", Message("w" + n + ".txt", text)}), 0) << i << DialcmdSaid();
  }
  const std::vector<Stat> stats = sink_->Stats(kMails - 1, 120000);
  ASSERT_EQ(stats.size(), static_cast<size_t>(kMails - 1)) << Why();
  double firstReply = stats.front().reply;
  for (const Stat& s : stats) firstReply = std::min(firstReply, s.reply);
  std::set<std::string> subjects;
  int together = 0;
  for (const Stat& s : stats) {
    subjects.insert(SubjectOf(s));
    together += s.end < firstReply ? 1 : 0;
  }
  for (int i = 0; i < kMails; ++i)
    EXPECT_EQ(subjects.count("wait " + std::to_string(i)), i == kRefused ? 0u : 1u) << "request " << i;
  EXPECT_GE(together, kMails / 2) << "the mails waited for each other's answers\n" << Why();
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
// each 250 for 0.2 s and never answering the third mail's final dot: no
// other mail to that person waits for it; each has its 250 while the third
// still waits for its own, in doubt until its time runs out.
TEST_F(RelayRoad, ADotNeverAnsweredHoldsNoOtherMailToItsRecipient) {
  SinkWith({"--data-delay=0.2", "--hang-data=request 2\r\n"});
  StartService();
  constexpr int kMails = 8;
  for (int i = 0; i < kMails; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(Dialcmd({"-ni", "001/0001", "-fm", Message("h" + n + ".txt", "Subject: hang " + n + "\n\nrequest " + n + "\n")}),
              0)
        << i << DialcmdSaid();
  }
  const std::vector<Stat> stats = sink_->Stats(kMails, 120000);
  ASSERT_EQ(stats.size(), static_cast<size_t>(kMails)) << Why();
  const auto hung = std::find_if(stats.begin(), stats.end(), [](const Stat& s) { return SubjectOf(s) == "hang 2"; });
  ASSERT_NE(hung, stats.end());
  EXPECT_EQ(hung->reply, 0.0);
  double last = 0;
  for (const Stat& s : stats) {
    if (&s == &*hung) continue;
    EXPECT_GT(s.reply, 0.0) << SubjectOf(s) << " has no 250";
    last = std::max(last, s.reply);
  }
  std::printf("the last of the other mails had its 250 %.2f s after the unanswered dot\n", last - hung->end);
  // No wait behind the unanswered dot: the seven others had their answers
  // while it waited (each takes 0.2 s at the sink; the I/O time is 60 s).
  EXPECT_LT(last - hung->end, 8.0) << Why();
  // The relay gone, the mail it held in doubt ends at once: the stop does
  // not wait for its time.
  sink_.reset();
}

// A net of the installation's group whose two items mail the same user
// (saved through the net's class, as the net editor saves it), the sink
// holding each 250 for a second: the net's second mail follows its first,
// as the net is walked one item at a time. The service hands the second
// item only after the first's answer, so this pair keeps its order though
// mails to one person otherwise go together.
TEST_F(RelayRoad, TheSecondItemOfANetMailsOnlyAfterTheFirstHadItsAnswer) {
  {
    TKorvStoreTurn netTurn(kNetRecord);
    TKorvNet net("001");
    net.FileName = (Install() / "lib" / "group" / "group.001").string();
    net.NetId = "0006";
    for (int i = 0; i < 2; ++i) {
      auto mail = TKorvNet::CreateItem(2);
      mail->Name = "demo";
      mail->KindCode = 2;
      net.Add(std::move(mail));
    }
    net.Save();
  }
  SinkWith({"--data-delay=1"});
  StartService();
  ASSERT_EQ(Dialcmd({"-ni", "001/0006", "-fm", Message("pair.txt", "Subject: pair\n\nrequest 0\n")}), 0)
      << DialcmdSaid();
  const std::vector<Stat> stats = sink_->Stats(2, 120000);
  ASSERT_EQ(stats.size(), 2u) << Why();
  EXPECT_GE(stats[1].data, stats[0].reply) << "the net's second mail began before the first had its 250\n" << Why();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(sink_->Messages().size(), 2u);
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

// Six requests to one user, the sink holding each 250 for 0.2 s, and
// killing the line daemon at once after it wrote the third mail's 250: the
// kill falls while the other mails are in flight, some at their final dots.
// The service ends; the next start mails the rest.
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
