// The relay sender as a program: mail received by the real smtprecv is
// relayed to Postfix and to an aiosmtpd sink that refuses chosen
// recipients; what stays open is retried, returned as a report that
// Python's email package reads, or filed.
#include <signal.h>

#include <regex>
#include <set>
#include <thread>

#include "mailxfer/boxfile.h"
#include "mdnlib.h"
#include "strlistlib.h"
#include "send_fixture.h"

namespace korv::mxfer::test {
namespace {

using namespace std::chrono_literals;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What Python's email package makes of a report: one "key: value" a line.
std::string PyReport(const fs::path& eml) {
  const char* script = R"(
import email, sys
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
for p in m.walk():
    for d in p.defects:
        print('defect:', type(d).__name__)
for k, v in m.items():
    for d in getattr(v, 'defects', ()):
        print('defect:', k, type(d).__name__)
print('message-id:', m['Message-ID'])
print('type:', m.get_content_type())
print('report-type:', m.get_param('report-type'))
print('subject:', m['Subject'])
print('from:', m['From'])
print('to:', m['To'])
for p in m.walk():
    ct = p.get_content_type()
    print('part:', ct)
    if ct == 'text/plain':
        for line in p.get_content().splitlines():
            print('text:', line)
    if ct == 'message/delivery-status':
        for block in p.get_payload():
            for k, v in block.items():
                print('dsn:', k, v)
    if ct == 'message/rfc822':
        print('filename:', p.get_filename())
        inner = p.get_payload()[0]
        print('inner-subject:', inner['Subject'])
        print('inner-body:', inner.get_payload().strip())
)";
  return korv::test::RunCapture({korv::test::Python(), "-c", script, eml.string()}).output;
}

class SendRoadSink : public SendRoad {
 protected:
  void StartSink(std::vector<std::string> refuse) {
    sink_ = korv::test::SmtpSink::Start(SysRoot() / "sink", refuse, "127.0.0.2");
    ASSERT_TRUE(sink_);
    t_->AddRelayServer("Relay1", "127.0.0.2", sink_->Port());
  }
  std::unique_ptr<korv::test::SmtpSink> sink_;
};

TEST_F(SendRoadSink, RefusedRecipientIsReturnedAsAReportWithoutResendPasses) {
  StartSink({"refused@example.com"});
  t_->SetSend("_$Common", "ErrMailFromAddr", "postmaster@relay.example.jp");
  t_->SetSend("_$Common", "ErrMailFromName", "配送管理");
  t_->SetSend("_$Common", "AllSendRetryCnt", "2");
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  ASSERT_TRUE(Receive({"--helo", "client.example.jp", "--from", "origin@example.jp", "--to",
                       "ok@example.com,refused@example.com", "--header", "Subject: quarterly figures", "--body",
                       "the figures\n..dot line\nlast line"}));
  // the accepted recipient got it, with the relay's Received line in front
  auto msgs = sink_->Messages(1, 20000);
  ASSERT_GE(msgs.size(), 1u) << DebugLog();
  const std::string first = ReadFileBytes(msgs[0]);
  EXPECT_TRUE(std::regex_search(first, std::regex("^Received: from client\\.example\\.jp\\(127\\.0\\.0\\.1\\) by "
                                                  "localhost\\(.*\\) with SMTP id p\\d+t\\d+d\\d+n0 for "
                                                  "ok@example\\.com; ")))
      << first;
  // the client's dot-stuffing travels through and the sink takes it off again
  EXPECT_TRUE(Has(first, "\r\n..dot line\r\nlast line\r\n")) << first;
  EXPECT_EQ(ReadFileBytes(msgs[0].string().substr(0, msgs[0].string().size() - 4) + ".env"),
            "origin@example.jp\nok@example.com\n");
  ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1948-E ×,refused@example.com,origin@example.jp,127.0.0.2,"); }));
  EXPECT_TRUE(korv::test::WaitFor([&] {
    return Has(PublicLog(), "1947-I ○,ok@example.com,origin@example.jp,127.0.0.2," + std::to_string(sink_->Port()));
  }));

  // a 550 holds for good: no resend pass, straight to the return box and
  // the report to the sender
  ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1951-I ○,origin@example.jp,postmaster@relay.example.jp"); },
                      40s))
      << PublicLog() << DebugLog();
  EXPECT_FALSE(Has(PublicLog(), "1956-E")) << PublicLog();
  EXPECT_FALSE(Has(PublicLog(), "1957-E")) << PublicLog();
  msgs = sink_->Messages(2, 10000);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(ReadFileBytes(msgs[1].string().substr(0, msgs[1].string().size() - 4) + ".env"),
            "postmaster@relay.example.jp\norigin@example.jp\n");
  const std::string report = PyReport(msgs[1]);
  EXPECT_TRUE(Has(report, "type: multipart/report\n")) << report;
  EXPECT_TRUE(Has(report, "report-type: delivery-status\n"));
  EXPECT_TRUE(Has(report, "subject: Returned mail: Cannot send message\n"));
  EXPECT_TRUE(Has(report, "from: 配送管理 <postmaster@relay.example.jp>\n")) << report;
  EXPECT_TRUE(Has(report, "to: <origin@example.jp>\n") || Has(report, "to: origin@example.jp\n")) << report;
  EXPECT_TRUE(Has(report, "part: message/delivery-status\n"));
  EXPECT_FALSE(Has(report, "defect:")) << report;
  EXPECT_TRUE(std::regex_search(report, std::regex("message-id: <[^@>]+@[^@>]+>\n"))) << report;
  EXPECT_TRUE(Has(report, "dsn: Reporting-MTA dns; ")) << report;
  EXPECT_TRUE(Has(report, "filename: quarterly figures.eml\n")) << report;
  EXPECT_TRUE(Has(report, "dsn: Final-Recipient RFC822; refused@example.com\n")) << report;
  EXPECT_TRUE(Has(report, "dsn: Action failed\n"));
  EXPECT_TRUE(Has(report, "dsn: Status 5.1.1\n"));
  EXPECT_TRUE(Has(report, "part: message/rfc822\n"));
  EXPECT_TRUE(Has(report, "inner-subject: quarterly figures\n"));
  EXPECT_TRUE(Has(report, "text: ----- The following addresses had delivery problems -----\n"));
  EXPECT_TRUE(Has(report, "text: refused@example.com\n"));
  EXPECT_TRUE(Has(report, "text: 550 5.1.1 <refused@example.com>: Recipient address rejected: User unknown\n"))
      << report;
  // the confirmation library reads the same report
  char boundary[1024] = {}, subject[2048] = {}, from[2048] = {}, link[4096] = {};
  ASSERT_EQ(MDNDSN_GetDSNBoundary(msgs[1].c_str(), boundary, sizeof boundary), 1) << ReadFileBytes(msgs[1]);
  KORV_STRINGLIST* rcpts = nullptr;
  int retry = 0;
  EXPECT_EQ(MDNDSN_GetOriginalMailInfo(msgs[1].c_str(), boundary, &rcpts, subject, from, &retry, link), 1);
  ASSERT_NE(rcpts, nullptr);
  EXPECT_EQ(Korv_StringList_Count(rcpts), 1);
  EXPECT_STREQ(Korv_StringList_GetString(rcpts, 0), "refused@example.com");
  Delete_Korv_StringList(rcpts);
  EXPECT_STREQ(subject, "quarterly figures");
  EXPECT_STREQ(from, "origin@example.jp");
  // every box is empty again
  for (const char* box : {"RecvMail", "RsndMail", "RtrnMail", "ErrMail"})
    EXPECT_TRUE(Files(Box(box), ".eml").empty()) << box;
  EXPECT_EQ(StopSend(), 0);
  EXPECT_TRUE(Has(PublicLog(), "1941-I"));
}

// A returned mail's attachment is named by the subject as a reader shows it:
// a subject Python's email package encoded in UTF-8 (é € 😀 髙 ①, which
// CP932 and ISO-2022-JP lack in part) names it whole.
TEST_F(SendRoadSink, AReturnedMailIsNamedByItsWholeSubject) {
  StartSink({"refused@example.com"});
  t_->SetSend("_$Common", "ErrMailFromAddr", "postmaster@relay.example.jp");
  t_->SetSend("_$Common", "AllSendRetryCnt", "2");
  const std::string text = "報告 café 20€ 😀 髙 ①";
  const auto encoded = korv::test::RunCapture(
      {korv::test::Python(), "-c",
       "import sys, email.header; print(email.header.Header(sys.argv[1], 'utf-8').encode().replace('\\n', ''))", text});
  std::string word = encoded.output;
  while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
  ASSERT_EQ(word.rfind("=?utf-8?", 0), 0u) << word;
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  ASSERT_TRUE(Receive({"--helo", "client.example.jp", "--from", "origin@example.jp", "--to", "refused@example.com",
                       "--header", "Subject: " + word, "--body", "the figures"}));
  ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1951-I ○,origin@example.jp,postmaster@relay.example.jp"); },
                      40s))
      << PublicLog() << DebugLog();
  const auto msgs = sink_->Messages(1, 10000);
  ASSERT_EQ(msgs.size(), 1u);
  const std::string report = PyReport(msgs[0]);
  EXPECT_TRUE(Has(report, "filename: " + text + ".eml\n")) << report;
  EXPECT_TRUE(Has(report, "inner-subject: " + text + "\n")) << report;
  EXPECT_FALSE(Has(report, "defect:")) << report;
  EXPECT_EQ(StopSend(), 0);
}

// A temporary refusal keeps the recipient queued: the sink answers 451 to
// its first two RCPTs (the send worker's attempts) and 250 to the third (a
// resend pass): delivered, nothing returned.
TEST_F(SendRoadSink, TemporarilyRefusedRecipientIsDeliveredOnALaterPass) {
  StartSink({"--tempfail=later@example.com:2"});
  t_->SetSend("_$Common", "ErrMailFromAddr", "postmaster@relay.example.jp");
  t_->SetSend("_$Common", "SendRetryCnt", "1");
  t_->SetSend("_$Common", "AllSendRetryCnt", "3");
  t_->SetSend("_$Common", "AllSendRetryInterval", "500");
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  ASSERT_TRUE(Receive({"--from", "origin@example.jp", "--to", "later@example.com", "--body", "greylisted"}));
  ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1948-E ×,later@example.com,origin@example.jp,127.0.0.2,"); }))
      << PublicLog() << DebugLog();
  ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1955-I ○,later@example.com,origin@example.jp,127.0.0.2,"); },
                      30s))
      << PublicLog() << DebugLog();
  const auto msgs = sink_->Messages(1, 10000);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(ReadFileBytes(msgs[0].string().substr(0, msgs[0].string().size() - 4) + ".env"),
            "origin@example.jp\nlater@example.com\n");
  EXPECT_TRUE(WaitFor([&] { return Files(Box("RsndMail"), ".eml").empty(); }));
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(Has(PublicLog(), "1951-I")) << PublicLog();
  EXPECT_FALSE(Has(PublicLog(), "1952-E")) << PublicLog();
  EXPECT_EQ(sink_->Messages(0, 0).size(), 1u) << "a returned mail was sent";
  for (const char* box : {"RecvMail", "RsndMail", "RtrnMail", "ErrMail"})
    EXPECT_TRUE(Files(Box(box), ".eml").empty()) << box;
}

TEST_F(SendRoadSink, UndeliverableReportIsFiledInTheErrorBox) {
  // the report to the sender is refused too: the mail is filed
  StartSink({"refused@example.com", "origin@example.jp"});
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  ASSERT_TRUE(Receive({"--from", "origin@example.jp", "--to", "refused@example.com", "--body", "x"}));
  ASSERT_TRUE(WaitFor([&] { return !Files(Box("ErrMail"), ".eml").empty(); }, 40s)) << DebugLog();
  EXPECT_TRUE(WaitFor([&] { return Has(PublicLog(), "1952-E ×,origin@example.jp,,"); }));
  const std::string filed = ReadFileBytes(Files(Box("ErrMail"), ".eml")[0]);
  EXPECT_TRUE(Has(filed, "RCPT TO:<refused@example.com>"));
  EXPECT_FALSE(Has(filed, "MTA ERROR START")) << "the filed copy stops before the error block";
  EXPECT_TRUE(WaitFor([&] { return Files(Box("RtrnMail"), ".eml").empty(); }));
}

// The installation korvinit made, with the operator's receive port and
// relay server: no sender for reports is configured, and the site's mail
// server (127.0.0.1) is no relay of its own.
class SendRoadDefault : public SendRoadSink {
 protected:
  std::unique_ptr<TransferInstall> MakeInstall() override {
    return std::make_unique<TransferInstall>(TransferInstall::OfDefault(Install()));
  }
};

// A recipient the relay refuses with 550: the report goes to the sender
// from the null reverse path without resend passes, and Python's email
// package reads it.
TEST_F(SendRoadDefault, ARefusedRecipientIsReportedFromTheNullReversePath) {
  StartSink({"refused@example.com"});
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  ASSERT_TRUE(Receive({"--from", "origin@example.jp", "--to", "ok@example.com,refused@example.com", "--header",
                       "Subject: weekly", "--body", "numbers"}));
  // with the default passes (three, five seconds apart) none is run: the 550 holds
  ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1951-I ○,origin@example.jp,,127.0.0.2,"); }, 90s))
      << PublicLog() << DebugLog();
  auto msgs = sink_->Messages(2, 10000);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(ReadFileBytes(msgs[1].string().substr(0, msgs[1].string().size() - 4) + ".env"), "<>\norigin@example.jp\n");  // MAIL FROM:<>
  const std::string report = PyReport(msgs[1]);
  EXPECT_FALSE(Has(report, "defect:")) << report;
  EXPECT_TRUE(Has(report, "type: multipart/report\n")) << report;
  EXPECT_TRUE(Has(report, "from: Mail Delivery Subsystem <MAILER-DAEMON@")) << report;
  EXPECT_TRUE(Has(report, "dsn: Final-Recipient RFC822; refused@example.com\n")) << report;
  EXPECT_TRUE(Has(report, "dsn: Status 5.1.1\n")) << report;
  EXPECT_TRUE(Has(report, "inner-subject: weekly\n")) << report;
  EXPECT_EQ(korv::test::StrictMailFaults(msgs[1]), std::vector<std::string>{}) << ReadFileBytes(msgs[1]);
  for (const char* box : {"RecvMail", "RsndMail", "RtrnMail", "ErrMail"})
    EXPECT_TRUE(Files(Box(box), ".eml").empty()) << box;
}

TEST_F(SendRoad, RelayToPostfixDeliversIntoItsMaildir) {
  auto relay = StartPostfixRelay();
  ASSERT_TRUE(relay);
  korv::test::PostfixInstance& pfx = *relay;
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  ASSERT_TRUE(Receive({"--from", "origin@example.jp", "--to", "box@dest.example", "--header", "Subject: to postfix",
                       "--body", "hello postfix"}));
  ASSERT_TRUE(WaitFor([&] { return pfx.Delivered().size() == 1; }, 30s)) << pfx.MailLog() << DebugLog();
  const std::string mail = ReadFileBytes(pfx.Delivered()[0]);
  EXPECT_TRUE(Has(mail, "Received: from client") || Has(mail, "Received: from ")) << mail;
  EXPECT_TRUE(Has(mail, "with SMTP id p" + std::to_string(recvPort_)));
  EXPECT_TRUE(Has(mail, "Subject: to postfix"));
  EXPECT_TRUE(WaitFor([&] { return Files(Box("RecvMail"), ".eml").empty(); }));
  EXPECT_TRUE(
      korv::test::WaitFor([&] { return Has(PublicLog(), "1947-I ○,box@dest.example,origin@example.jp,127.0.0.2"); }));
}

// A second mail hidden in the data of the first behind an end of data that
// is not CR LF "." CR LF: the receiver answers once, and the relay hands
// Postfix one mail whose body holds the hidden lines as text.
TEST_F(SendRoad, ASecondMailHiddenBehindABareLineFeedStaysText) {
  auto relay = StartPostfixRelay();
  ASSERT_TRUE(relay);
  korv::test::PostfixInstance& pfx = *relay;
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  const std::string script = R"PY(
import socket, sys
port, end = int(sys.argv[1]), sys.argv[2].encode().decode('unicode_escape').encode('latin-1')
c = socket.create_connection(('127.0.0.1', port), timeout=20)
f = c.makefile('rb')
def reply():
    return f.readline().decode('latin-1').rstrip('\r\n')
out = [reply()]
for cmd in ['HELO client.example.jp', 'MAIL FROM:<origin@example.jp>', 'RCPT TO:<box@dest.example>', 'DATA']:
    c.sendall(cmd.encode() + b'\r\n')
    out.append(reply())
c.sendall(b'Subject: smuggled\r\n\r\nbody' + end + b'MAIL FROM:<ceo@victim.test>\r\nRCPT TO:<box@dest.example>\r\n'
          b'DATA\r\nSubject: forged\r\n\r\nforged text\r\n.\r\nQUIT\r\n')
c.settimeout(5)
rest = b''
try:
    while True:
        more = c.recv(4096)
        if not more: break
        rest += more
except socket.timeout:
    pass
out += rest.decode('latin-1').split('\r\n')
print('|'.join(x for x in out if x))
)PY";
  // bare LF before the dot, bare LF after it, both, a bare CR before it
  const std::vector<std::string> ends = {"\\n.\\r\\n", "\\r\\n.\\n", "\\n.\\n", "\\r.\\r\\n"};
  for (size_t i = 0; i < ends.size(); ++i) {
    SCOPED_TRACE(ends[i]);
    auto r = korv::test::RunCapture({korv::test::Python(), "-c", script, std::to_string(recvPort_), ends[i]});
    ASSERT_EQ(r.code, 0) << r.output;
    // one end of data, and the hidden commands never answered
    EXPECT_TRUE(std::regex_search(r.output, std::regex("\\|354 [^|]*\\|250 OK\\. Data received!!\\|221 [^|]*\\n$")))
        << r.output;
    ASSERT_TRUE(WaitFor([&] { return pfx.Delivered().size() == i + 1; }, 30s)) << pfx.MailLog() << DebugLog();
  }
  std::this_thread::sleep_for(2s);
  const auto delivered = pfx.Delivered();
  ASSERT_EQ(delivered.size(), ends.size()) << pfx.MailLog();
  for (const fs::path& m : delivered) {
    std::string text;
    for (const std::string& l : korv::test::PyReadMail(m)) text += l + "\n";
    EXPECT_TRUE(Has(text, "H Subject: smuggled\n")) << text;
    EXPECT_FALSE(Has(text, "H Subject: forged")) << text;
    EXPECT_FALSE(Has(text, "\nD ")) << text;
    // the hidden lines are the body's text, the lone dot kept as one
    EXPECT_TRUE(Has(text, "B MAIL FROM:<ceo@victim.test>\nB RCPT TO:<box@dest.example>\nB DATA\nB Subject: forged\n"))
        << text;
    EXPECT_TRUE(Has(text, "B forged text\n")) << text;
  }
  EXPECT_FALSE(Has(pfx.MailLog(), "ceo@victim.test")) << pfx.MailLog();
  EXPECT_FALSE(Has(t_->Log("smtprecv.log"), "ceo@victim.test"));
}

// 20,000 recipients against Postfix's defaults, which take 1,000 in one
// transaction and answer "452 4.5.3 too many recipients" after them: each
// pass sends the accepted ones their mail and leaves the rest to the next.
TEST_F(SendRoad, MoreRecipientsThanTheRelayTakesGoInLaterPasses) {
  constexpr int kRecipients = 20000;
  auto relay = StartPostfixRelay();
  ASSERT_TRUE(relay);
  korv::test::PostfixInstance& pfx = *relay;
  // Non-default: enough resend passes for twenty transactions of 1,000.
  t_->SetSend("_$Common", "AllSendRetryCnt", "25");
  // Non-default: the receiver takes all 20,000 into one mail (its own bound
  // is 1,000), so that the passes are the sender's.
  t_->SetRecv("_$Common", "MaxRecipients", "20000");
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  const std::string script = R"PY(
import socket, sys
port, n = int(sys.argv[1]), int(sys.argv[2])
c = socket.create_connection(('127.0.0.1', port), timeout=30)
f = c.makefile('rb')
def cmd(line, want):
    if line is not None:
        c.sendall(line.encode() + b'\r\n')
    r = f.readline().decode()
    if not r.startswith(want):
        sys.exit('%r: %r' % (line, r))
cmd(None, '220')
cmd('HELO many.example.jp', '250')
cmd('MAIL FROM:<origin@example.jp>', '250')
for i in range(n):
    cmd('RCPT TO:<r%05d@dest.example>' % i, '250')
cmd('DATA', '354')
cmd('Subject: to many\r\n\r\nfor everyone\r\n.', '250')
cmd('QUIT', '221')
)PY";
  auto r = korv::test::RunCapture({korv::test::Python(), "-c", script, std::to_string(recvPort_),
                                   std::to_string(kRecipients)}, 120000);
  ASSERT_EQ(r.code, 0) << r.output;
  // the first pass: the 1,000 Postfix took, the rest left open
  ASSERT_TRUE(WaitFor([&] { return Count(PublicLog(), "1949-E") == kRecipients - 1000; }, 60s)) << DebugLog();
  EXPECT_EQ(Count(PublicLog(), "1947-I ○,"), 1000u);
  EXPECT_EQ(Count(PublicLog(), "1948-E"), 0u);
  // the later passes: everyone else, nothing returned
  ASSERT_TRUE(WaitFor([&] { return Count(PublicLog(), "1955-I ○,") == kRecipients - 1000; }, 150s))
      << Count(PublicLog(), "1955-I") << DebugLog().substr(0, 4000);
  EXPECT_EQ(Count(PublicLog(), "1956-E") + Count(PublicLog(), "1957-E") + Count(PublicLog(), "1952-E"), 0u);
  // a 452 ended each transaction but the last
  EXPECT_EQ(Count(t_->Log("mailxferdbgcmd.log"), "Too many recipients."), static_cast<size_t>(kRecipients / 1000 - 1));
  // each recipient's mail, once
  ASSERT_TRUE(WaitFor([&] { return pfx.Delivered().size() >= static_cast<size_t>(kRecipients); }, 120s))
      << pfx.Delivered().size() << pfx.MailLog().substr(0, 2000);
  std::set<std::string> to;
  for (const fs::path& m : pfx.Delivered()) {
    const std::string text = ReadFileBytes(m);
    const size_t at = text.find("Delivered-To: ");
    ASSERT_NE(at, std::string::npos) << m;
    to.insert(text.substr(at + 14, text.find('\n', at) - at - 14));
    EXPECT_TRUE(Has(text, "for everyone")) << m;
  }
  EXPECT_EQ(to.size(), static_cast<size_t>(kRecipients));
  EXPECT_EQ(pfx.Delivered().size(), static_cast<size_t>(kRecipients));
  EXPECT_TRUE(WaitFor([&] { return Files(Box("RsndMail"), ".eml").empty(); }));
}

TEST_F(SendRoad, WithoutAServerTheMailIsBackedUp) {
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  ASSERT_TRUE(Receive({"--from", "origin@example.jp", "--to", "a@example.com,b@example.com"}));
  ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1953-I B,b@example.com,origin@example.jp,p"); }, 20s))
      << DebugLog();
  EXPECT_TRUE(korv::test::WaitFor([&] { return Has(PublicLog(), "1953-I B,a@example.com"); }));
  EXPECT_TRUE(Files(Box("RecvMail"), ".eml").empty());
  EXPECT_EQ(Files(Box("BackUpMail"), ".eml").size(), 1u);
  EXPECT_TRUE(korv::test::WaitFor([&] { return Has(DebugLog(), "End. RtnCode=4."); }));
}

// A relay server configured by a name that does not resolve, in a network
// of the test's own with a real name server (NSD): the name unknown, and
// the name server down (an outage). The mail is not reached, never taken
// for this machine: its 1949-E line says the name does not resolve and it
// waits in the resend box, none in the backup box; once the name resolves
// it goes out.
TEST_F(SendRoad, ARelayWhoseNameDoesNotResolveIsNotReachedAndGetsTheMailOnceItDoes) {
  ASSERT_TRUE(korv::test::EnterPrivateNetwork());
  korv::test::PrivateNames names(SysRoot() / "names", "");
  ASSERT_TRUE(names.Running()) << names.Log();
  auto sink = korv::test::SmtpSink::Start(SysRoot() / "sink", {}, "127.0.0.2");
  ASSERT_TRUE(sink);
  t_->AddRelayServer("Relay1", "relay.korvane.test", sink->Port());
  // passes enough for the name to come back meanwhile
  t_->SetSend("_$Common", "AllSendRetryCnt", "20");
  t_->SetSend("_$Common", "AllSendRetryInterval", "500");
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  struct Case {
    const char* what;
    bool serverDown;
  } cases[] = {{"name unknown", false}, {"name server down", true}};
  size_t delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.serverDown) names.Stop();
    const std::string to = std::string(c.serverDown ? "down" : "unknown") + "@example.com";
    ASSERT_TRUE(Receive({"--from", "origin@example.jp", "--to", to, "--header", "Subject: while unresolved"}));
    ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1949-E ×," + to + ",origin@example.jp,"); }, 30s))
        << PublicLog() << DebugLog();
    const std::string log = PublicLog();
    const std::string line = log.substr(log.find("1949-E ×," + to));
    EXPECT_NE(line.substr(0, line.find('\n')).find(",名前解決できません"), std::string::npos) << line;
    EXPECT_FALSE(Has(PublicLog(), "1953-I")) << PublicLog();
    // the name resolves again: the resend pass delivers it
    ASSERT_TRUE(names.Serve("relay IN A 127.0.0.2\n")) << names.Log();
    ASSERT_EQ(sink->Messages(++delivered, 30000).size(), delivered) << DebugLog();
    EXPECT_TRUE(WaitFor([&] { return Has(PublicLog(), "1955-I ○," + to); }, 20s)) << PublicLog();
    ASSERT_TRUE(names.Serve(""));
  }
  EXPECT_TRUE(Files(Box("BackUpMail"), ".eml").empty());
  EXPECT_FALSE(Has(PublicLog(), "1953-I")) << PublicLog();
  EXPECT_FALSE(Has(DebugLog(), "This SMTP Server is Own Machine")) << DebugLog();
}

// A relay of the test's own that misbehaves: it trickles its greeting or a
// reply and never ends it, never answers the final dot, stores the mail and
// closes after the dot, or resets the connection before it. Each attempt
// ends within the reply's time, and each recipient's line names the cause;
// where the dot went out without a reply the line says the relay may hold
// the mail, and every copy it holds is the mail as received, under its own
// Message-ID.
TEST_F(SendRoad, ARelayThatMisbehavesCostsABoundedTimeAndItsLinesSayWhy) {
  // each reply's time shortened further for the table's run time
  t_->SetSend("_$Common", "IOTimeOutSend", "1500");
  auto unruly = korv::test::UnrulyMailServer::Start(SysRoot() / "unruly", false, "127.0.0.2");
  ASSERT_TRUE(unruly);
  t_->AddRelayServer("Relay1", "127.0.0.2", unruly->Port());
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  const std::string doubt = "メールの終わりに応答がなく、サーバーがメールを持っている可能性があります(";
  struct Case {
    const char* plan;
    std::string cause;
  } cases[] = {
      {"greeting trickle", "the greeting did not end within 1.5 s"},
      {"rcpt trickle", "the reply to RCPT TO did not end within 1.5 s"},
      {"dot never", doubt + "no answer to the end of the mail within 1.5 s)"},
      {"dot hold", doubt + "the connection closed before the reply to the end of the mail)"},
      {"data reset", "the connection closed before the reply to DATA"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    unruly->Plan(c.plan);
    const std::string to = "r" + std::to_string(++n) + "@example.com";
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(Receive({"--from", "origin@example.jp", "--to", to, "--header",
                         "Message-Id: <m" + std::to_string(n) + "@client.example.jp>"}));
    ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1949-E ×," + to + ","); }, 30s)) << DebugLog();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
    const std::string log = PublicLog();
    const std::string line = log.substr(log.find("1949-E ×," + to));
    EXPECT_NE(line.substr(0, line.find('\n')).find("," + c.cause), std::string::npos) << line.substr(0, line.find('\n'));
    ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1957-E ×," + to + ","); }, 30s)) << DebugLog();
  }
  // the held mail's copies (the returned mails go to its sender)
  size_t held = 0;
  for (const auto& m : unruly->Stored()) {
    if (!Has(ReadFileBytes(fs::path(m).replace_extension(".env")), "\nr4@example.com\n")) continue;
    ++held;
    EXPECT_TRUE(Has(ReadFileBytes(m), "Message-Id: <m4@client.example.jp>\r\n"));
  }
  EXPECT_GE(held, 2u) << "the held mail, sent again by the resend pass";
}

// A data line longer than RFC 5321's 1,000 octets: smtprecv refuses the
// mail at its final dot, where the sender hears it; nothing is stored or
// relayed, the next mail of the session is taken.
TEST_F(SendRoadSink, ADataLineOverAThousandOctetsIsRefusedWhereTheSenderHearsIt) {
  StartSink({});
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  const std::string script = R"PY(
import smtplib, sys
s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=20)
s.ehlo('client.example.jp')
for body, to in (('x' * 3000, 'long@example.com'), ('y' * 998, 'edge@example.com')):
    s.mail('origin@example.jp')
    s.rcpt(to)
    code, text = s.data('Subject: line\r\n\r\n' + body + '\r\n')
    print(to, code, text.decode())
s.quit()
)PY";
  auto r = korv::test::RunCapture({korv::test::Python(), "-c", script, std::to_string(recvPort_)});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "long@example.com 554 5.6.0 Message refused: a line of its data is longer than 1000 octets"))
      << r.output;
  EXPECT_TRUE(Has(r.output, "edge@example.com 250")) << r.output;
  EXPECT_TRUE(WaitFor([&] { return Has(t_->Log("smtprecv.log"), "1931-E ×,long@example.com,origin@example.jp"); }))
      << t_->Log("smtprecv.log");
  const auto msgs = sink_->Messages(1, 20000);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(Has(ReadFileBytes(msgs[0]), std::string(998, 'y') + "\r\n"));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sink_->Messages().size(), 1u) << "the refused mail is never relayed";
}

TEST_F(SendRoad, ProgramStartAndEnd) {
  // without -i: 2; -c: 1
  auto none = Spawn("mailxfer", {"-t"});
  EXPECT_EQ(none->Wait(10000)->ShellCode(), 2);
  auto check = Spawn("mailxfer", {"-c", "-i", std::to_string(::getpid())});
  EXPECT_EQ(check->Wait(10000)->ShellCode(), 1);
  // RecvMail holding files only: 7 (the reader makes the folders of the
  // receive ports, so there are none here)
  profile::EraseSection(t_->RecvDat().string(), "Port" + std::to_string(recvPort_));
  fs::remove_all(t_->Box("RecvMail"));
  fs::create_directories(t_->Box("RecvMail"));
  korv::test::WriteFileBytes(t_->Box("RecvMail") / "stray.eml", "x");
  auto nobox = Spawn("mailxfer", {"-t", "-i", std::to_string(::getpid())});
  auto noboxStatus = nobox->Wait(20000);
  ASSERT_TRUE(noboxStatus.has_value());
  EXPECT_EQ(noboxStatus->ShellCode(), 7);
  EXPECT_TRUE(Has(PublicLog(), "1946-E"));
  fs::create_directories(Box("RecvMail"));
  // the restart event: 1943-I, settings read again, acknowledged
  ASSERT_TRUE(StartSend());
  auto second = Spawn("mailxfer", {"-t", "-i", std::to_string(::getpid())});
  EXPECT_EQ(second->Wait(20000)->ShellCode(), 4);
  restart_->Set();
  ASSERT_TRUE(WaitFor([&] { return doneSend_->IsSet(); }, 30s)) << DebugLog();
  EXPECT_TRUE(korv::test::WaitFor([&] { return Has(PublicLog(), "1943-I"); }));
  EXPECT_TRUE(send_->IsRunning());
  restart_->Reset();
  // the manager's end: 11
  EXPECT_EQ(StopSend(), 0);
  end_->Reset();
  auto manager = Process::Spawn({"sleep", "60"});
  fs::remove(t_->logs / "mailxferdbg.log");
  auto owned = Spawn("mailxfer", {"-t", "-i", std::to_string(manager->Pid())});
  ASSERT_TRUE(WaitFor([&] { return Has(t_->Log("mailxferdbg.log"), "Start![Type:0]"); }));
  manager->Kill(SIGKILL);
  manager->Wait(5000);
  auto st = owned->Wait(30000);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->ShellCode(), 11);
}


TEST_F(SendRoadSink, MailMonitorVerdictsRelayOrDrop) {
  t_->AddMailMonitor("watch", "*@watch.example.jp");
  StartSink({});
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  const std::string port = std::to_string(recvPort_);
  // the mail goes on to its other recipient; the watched one waits for the monitor
  ASSERT_TRUE(Receive({"--from", "s@example.jp", "--to", "w@watch.example.jp,other@example.com", "--body", "one"}));
  auto msgs = sink_->Messages(1, 20000);
  ASSERT_EQ(msgs.size(), 1u) << DebugLog();
  EXPECT_EQ(ReadFileBytes(msgs[0].string().substr(0, msgs[0].string().size() - 4) + ".env"),
            "s@example.jp\nother@example.com\n");
  ASSERT_TRUE(WaitFor([&] { return Files(t_->tempMail, ".txt").size() == 1; }));
  // the monitor lets it through: verdict 0 in the last field, back into the send box
  const fs::path copy = Files(t_->tempMail, ".txt")[0];
  const std::string stem = copy.stem().string();  // ML_watch_<port>_0_<mail>_0
  const std::string mailKey = MwRecordKey(copy.string());
  fs::rename(copy, Box("RecvMail") / (stem + ".eml"));
  msgs = sink_->Messages(2, 20000);
  ASSERT_EQ(msgs.size(), 2u) << DebugLog();
  EXPECT_EQ(ReadFileBytes(msgs[1].string().substr(0, msgs[1].string().size() - 4) + ".env"),
            "s@example.jp\nw@watch.example.jp\n");
  EXPECT_FALSE(Has(ReadFileBytes(msgs[1]), "MAIL_ADDR")) << "the marker block is not sent";
  EXPECT_TRUE(WaitFor([&] { return Has(PublicLog(), "1947-I ○,w@watch.example.jp,s@example.jp,127.0.0.2"); }));
  EXPECT_TRUE(WaitFor([&] { return profile::KeyNames(t_->MwRecord().string(), mailKey).empty(); }))
      << "every copy back and sent: the record goes";

  // a second mail, dropped by the monitor: 1950-I and a backup, nothing sent
  ASSERT_TRUE(Receive({"--from", "s@example.jp", "--to", "w@watch.example.jp", "--body", "two"}));
  ASSERT_TRUE(WaitFor([&] { return Files(t_->tempMail, ".txt").size() == 1; }));
  const fs::path copy2 = Files(t_->tempMail, ".txt")[0];
  std::string stem2 = copy2.stem().string();
  stem2.back() = '1';
  fs::rename(copy2, Box("RecvMail") / (stem2 + ".eml"));
  ASSERT_TRUE(WaitFor([&] { return Has(PublicLog(), "1950-I △,w@watch.example.jp,s@example.jp,p" + port); }))
      << DebugLog();
  EXPECT_TRUE(WaitFor([&] { return Files(Box("RecvMail"), ".eml").empty(); }));
  EXPECT_FALSE(Files(Box("BackUpMail"), ".eml").empty());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sink_->Messages(0, 0).size(), 2u);

  // three fragments: the monitor answers the first; the parts follow it
  auto r = korv::test::RunCapture(
      {korv::test::Python(), "-c",
       "import smtplib\ns = smtplib.SMTP('127.0.0.1', " + port +
           ")\nfor n in (1, 2, 3):\n    s.sendmail('s@example.jp', ['w@watch.example.jp'], "
           "'Content-Type: message/partial; id=\"f@x\"; number=%d; total=3\\r\\n\\r\\npart %d\\r\\n' % (n, n))\n"
           "s.quit()\n"});
  ASSERT_EQ(r.code, 0) << r.output;
  ASSERT_TRUE(WaitFor([&] { return Files(t_->tempMail, ".txt").size() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return Files(Box("RecvMail"), ".tmp").size() == 2; }));
  const fs::path first = Files(t_->tempMail, ".txt")[0];
  EXPECT_EQ(first.stem().string().substr(first.stem().string().size() - 3), "_00");
  fs::rename(first, Box("RecvMail") / (first.stem().string() + ".eml"));  // verdict 00: relay all
  msgs = sink_->Messages(5, 30000);
  ASSERT_EQ(msgs.size(), 5u) << DebugLog();
  std::string parts;
  for (size_t i = 2; i < 5; ++i) parts += ReadFileBytes(msgs[i]);
  for (const char* p : {"part 1", "part 2", "part 3"}) EXPECT_TRUE(Has(parts, p)) << p;
  EXPECT_TRUE(WaitFor([&] { return Files(Box("RecvMail"), ".tmp").empty() && Files(Box("RecvMail"), ".eml").empty(); }));
}

class SendMxRoad : public SendRoad {
 protected:
  void SetUp() override {
    if (!korv::test::EnterPrivateNetwork()) GTEST_SKIP() << "no private network namespace";
    SendRoad::SetUp();
  }
};

TEST_F(SendMxRoad, DeliversToTheMailExchangerFoundByDns) {
  const fs::path resolv = SysRoot() / "resolv.conf";
  korv::test::WriteFileBytes(resolv, "nameserver 127.0.0.10\n");
  ASSERT_TRUE(korv::test::UseResolvConf(resolv));
  korv::test::Nsd dns(SysRoot() / "nsd", "127.0.0.10",
                      {{"dest.test.", "$TTL 300\n@ IN SOA ns.dest.test. host.dest.test. 1 3600 600 86400 300\n"
                                      "@ IN NS ns.dest.test.\nns.dest.test. IN A 127.0.0.10\n"
                                      "@ IN MX 10 mx.dest.test.\nmx.dest.test. IN A 127.0.0.20\n"}});
  ASSERT_TRUE(dns.Running());
  korv::test::PostfixInstance::Options o;
  o.smtpdPort = 25;
  o.listenAddress = "127.0.0.20";
  o.mailDomain = "dest.test";
  korv::test::PostfixInstance pfx({}, o);
  ASSERT_TRUE(pfx.Start());
  t_->SetDns("_$Common", "DNSUseWayType", "1");
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  ASSERT_TRUE(Receive({"--from", "s@example.jp", "--to", "box@dest.test", "--body", "by mx"}));
  ASSERT_TRUE(WaitFor([&] { return pfx.Delivered().size() == 1; }, 30s)) << DebugLog() << t_->Log("mailxferdbgdns.log");
  EXPECT_TRUE(Has(DebugLog(), "Domain[dest.test.][10]"));
  EXPECT_TRUE(Has(DebugLog(), "CKorSmtp_Dns_GetSmtpSvrInfo(). RtnCode=0"));
  EXPECT_TRUE(
      korv::test::WaitFor([&] { return Has(PublicLog(), "1947-I ○,box@dest.test,s@example.jp,127.0.0.20,25,"); }));
  // the next mail to the domain finds it in the cache
  ASSERT_TRUE(Receive({"--from", "s@example.jp", "--to", "other@dest.test", "--body", "again"}));
  ASSERT_TRUE(WaitFor([&] { return pfx.Delivered().size() == 2; }, 30s)) << DebugLog();
  EXPECT_TRUE(Has(DebugLog(), "CKorSmtp_Dns_GetSmtpSvrInfo(). RtnCode=11"));
}

// A resolver that answers MX without glue and without authority, as
// recursive resolvers with minimal answers do: the mail is delivered.
TEST_F(SendMxRoad, DeliversWhenTheMxAnswerHasNoGlue) {
  const fs::path resolv = SysRoot() / "resolv.conf";
  korv::test::WriteFileBytes(resolv, "nameserver 127.0.0.10\n");
  ASSERT_TRUE(korv::test::UseResolvConf(resolv));
  korv::test::FakeDns dns(SysRoot() / "fakedns", "127.0.0.10", {"answer", "mx.outside.example.", "127.0.0.20", "--no-glue"});
  ASSERT_TRUE(dns.Running());
  korv::test::PostfixInstance::Options o;
  o.smtpdPort = 25;
  o.listenAddress = "127.0.0.20";
  o.mailDomain = "dest.test";
  korv::test::PostfixInstance pfx({}, o);
  ASSERT_TRUE(pfx.Start());
  t_->SetDns("_$Common", "DNSUseWayType", "1");
  ASSERT_TRUE(StartRecv());
  ASSERT_TRUE(StartSend());
  ASSERT_TRUE(Receive({"--from", "s@example.jp", "--to", "box@dest.test", "--body", "minimal answer"}));
  ASSERT_TRUE(WaitFor([&] { return pfx.Delivered().size() == 1; }, 30s)) << DebugLog() << t_->Log("mailxferdbgdns.log");
  EXPECT_NE(dns.Questions().find("mx.outside.example. 1"), std::string::npos);
  EXPECT_TRUE(Has(PublicLog(), "1947-I ○,box@dest.test,s@example.jp,127.0.0.20,25,"));
}

}  // namespace
}  // namespace korv::mxfer::test
