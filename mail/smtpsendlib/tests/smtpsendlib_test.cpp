// Entry 2 against an aiosmtpd sink: the server list is walked in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "korv/codec.h"
#include "korv/jis.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korv/test/ports.h"
#include "korvmail/boxes.h"
#include "logcore.h"
#include "../../../outside/socklib/tests/tls_peer.h"
#include "maillib.h"
#include "smtpsendlib.h"

namespace fs = std::filesystem;

namespace {

class SmtpSend : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    korv::test::MailSendsUnlocked();
    korv::mail::SetRegDword("Mail\\Config", "ConnectTimeOut", 3000);
    net_ = (Install() / "service/lib/Network/network.dat").string();
    fs::create_directories(fs::path(net_).parent_path());
  }
  void Entry(int i, int port) {
    const std::string sec = "MServEntry_" + std::to_string(i);
    korv::profile::WriteString(net_, sec, "SMTPServer", "127.0.0.1");
    korv::profile::WriteString(net_, sec, "SMTPPort", std::to_string(port));
    korv::profile::WriteString(net_, sec, "From", "Korvane");
    korv::profile::WriteString(net_, sec, "Address", "korvane@example.test");
    korv::profile::WriteString(net_, sec, "SMTPProtocol", "1");
  }
  // The mail text written under temp as name, sent by MailSendEach.
  int SendText(const std::string& name, const std::string& text, korv::smtpsend::EachSend& each) {
    const fs::path mail = Install() / "temp" / name;
    fs::create_directories(mail.parent_path());
    korv::test::WriteFileBytes(mail, text);
    const std::string path = mail.string();
    SmtpMailRequest m{};
    m.port = 25;
    m.mailFile = path.c_str();
    SmtpSendRequest r{&m, 0, 0, 0};
    return korv::smtpsend::MailSendEach(&r, each);
  }
  std::string net_;
};

TEST_F(SmtpSend, WalksTheServerListUntilOneTakesTheMail) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  fs::path mail = Install() / "temp" / "m.txt";
  fs::create_directories(mail.parent_path());
  korv::test::WriteFileBytes(mail, "To: a@example.test\r\nBcc: b@example.test\r\nSubject: hello\r\n\r\nbody\r\n");
  SmtpMailRequest m{};
  m.port = 25;
  const std::string path = mail.string();
  m.mailFile = path.c_str();
  SmtpSendRequest r{&m, 0, 0, 0};

  korv::profile::WriteString(net_, "MailServer", "Use", "0");
  EXPECT_EQ(Korv_SMTP_MailSend(&r), 0);  // no mail server in use
  EXPECT_EQ(r.result1, 223);

  korv::profile::WriteString(net_, "MailServer", "Use", "1");
  korv::profile::WriteString(net_, "MailServer", "MServCount", "3");
  korv::profile::WriteString(net_, "MServEntry_0", "SMTPServer", "127.0.0.1");  // incomplete: skipped
  Entry(1, korv::test::FreePort());                                              // refuses
  Entry(2, sink->Port());
  ASSERT_EQ(Func_SMTP_MailSend(&r), 1);
  auto msgs = sink->Messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(korv::test::ReadFileBytes(fs::path(msgs[0]).replace_extension(".env")),
            "korvane@example.test\na@example.test\nb@example.test\n");

  // An explicit recipient text replaces the header lines.
  m.recipients = "c@example.test, d@example.test";
  ASSERT_EQ(Korv_SMTP_MailSend(&r), 1);
  msgs = sink->Messages(2);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(korv::test::ReadFileBytes(fs::path(msgs[1]).replace_extension(".env")),
            "korvane@example.test\nc@example.test\nd@example.test\n");
}

// Each setting of a mail server entry as the sender acts on it. The relay
// is an aiosmtpd speaking TLS from the first byte with a self-signed
// certificate of openssl's.
//   SMTPServer, SMTPPort     -> where Korv_SMTP_MailSend connects (sink gets it / refused)
//   SMTPProtocol 2           -> TLS from the first byte
//   SMTPVerifyServerCert     -> 0 delivers; 1 or absent refuses with the certificate error logged
//   SMTPPort 99999 / "2x5"   -> refused where read, logged, failure result
//   From, Address            -> From: header (display name encoded) and MAIL FROM
TEST_F(SmtpSend, EachSettingOfTheEntryActsOnTheMail) {
  korv::test::TestCert cert;
  ASSERT_TRUE(korv::test::MakeSelfSignedCert(SysRoot(), "relay", &cert));
  auto sink = korv::test::SmtpSink::StartTls(Install() / "tlssink", cert.cert, cert.key);
  ASSERT_TRUE(sink);
  korv::profile::WriteString(net_, "MailServer", "Use", "1");
  korv::profile::WriteString(net_, "MailServer", "MServCount", "1");
  const fs::path mail = Install() / "temp" / "t.txt";
  fs::create_directories(mail.parent_path());
  const std::string path = mail.string();
  struct Case {
    const char* what;
    const char* key;
    const char* value;  // null: the key is absent
    bool delivered;
    const char* logged;
  } cases[] = {
      {"verification off", "SMTPVerifyServerCert", "0", true, nullptr},
      {"verification on", "SMTPVerifyServerCert", "1", false, "certificate"},
      {"verification absent", "SMTPVerifyServerCert", nullptr, false, "certificate"},
      {"port beyond 65535", "SMTPPort", "99999", false, "Invalid SMTP port [99999]"},
      {"port not a number", "SMTPPort", "2x5", false, "Invalid SMTP port [2x5]"},
  };
  size_t delivered = 0;
  const std::string longLine = "L" + std::string(1198, 'y') + "E";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry(0, sink->Port());
    korv::profile::WriteString(net_, "MServEntry_0", "SMTPProtocol", "2");
    korv::profile::WriteString(net_, "MServEntry_0", "From", "Korvane 監視");
    korv::profile::WriteString(net_, "MServEntry_0", "SMTPVerifyServerCert", "0");
    if (c.value) korv::profile::WriteString(net_, "MServEntry_0", c.key, c.value);
    else korv::profile::DeleteKey(net_, "MServEntry_0", c.key);
    korv::test::WriteFileBytes(mail, "To: a@example.test\r\nSubject: tls\r\n\r\nbody\r\n" + longLine + "\r\n");
    SmtpMailRequest m{};
    m.port = 25;
    m.mailFile = path.c_str();
    SmtpSendRequest r{&m, 0, 0, 0};
    EXPECT_EQ(Korv_SMTP_MailSend(&r), c.delivered ? 1 : 0);
    if (c.delivered) {
      auto msgs = sink->Messages(++delivered);
      ASSERT_EQ(msgs.size(), delivered);
      auto read = korv::test::PyReadMail(msgs.back());
      EXPECT_NE(std::find(read.begin(), read.end(), "H From: Korvane 監視 <korvane@example.test>"), read.end())
          << testing::PrintToString(read);
      // a line longer than SMTP allows arrives whole
      EXPECT_NE(std::find(read.begin(), read.end(), "B " + longLine), read.end()) << testing::PrintToString(read);
      for (const auto& l : read) EXPECT_NE(l.rfind("D ", 0), 0u) << l;
      EXPECT_EQ(korv::test::ReadFileBytes(fs::path(msgs.back()).replace_extension(".env")),
                "korvane@example.test\na@example.test\n");
    } else {
      EXPECT_NE(r.result2, 0u);
      std::string logs = korv::test::ReadFileBytes(korv::logcore::LogFilePath("SMTP_POP3"));
      std::error_code ec;
      for (fs::recursive_directory_iterator it(Install() / "log", ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) logs += korv::test::ReadFileBytes(it->path());
      EXPECT_NE(logs.find(c.logged), std::string::npos) << logs.substr(logs.size() > 3000 ? logs.size() - 3000 : 0);
    }
  }
  EXPECT_EQ(sink->Messages().size(), delivered);
}

// Two entries with senders of their own, the first refusing its sender:
// the mail arrives through the second with the second's From in header and
// envelope, by either entry point; the mail file is not left with the first
// entry's sender, and a From the file carries is kept.
TEST_F(SmtpSend, AMailThroughTheSecondEntryCarriesItsSender) {
  auto first = korv::test::SmtpSink::Start(Install() / "first", {"--refuse-sender=ops@example.test"});
  auto second = korv::test::SmtpSink::Start(Install() / "second");
  ASSERT_TRUE(first && second);
  korv::profile::WriteString(net_, "MailServer", "Use", "1");
  korv::profile::WriteString(net_, "MailServer", "MServCount", "2");
  Entry(0, first->Port());
  korv::profile::WriteString(net_, "MServEntry_0", "From", "Operations");
  korv::profile::WriteString(net_, "MServEntry_0", "Address", "ops@example.test");
  Entry(1, second->Port());
  korv::profile::WriteString(net_, "MServEntry_1", "From", "Watch Desk");
  korv::profile::WriteString(net_, "MServEntry_1", "Address", "watch@example.test");
  const fs::path mail = Install() / "temp" / "two.txt";
  fs::create_directories(mail.parent_path());
  const std::string path = mail.string();
  struct Case {
    const char* what;
    const char* file;
    const char* from;  // the header the mail arrives with
    bool each;
  } cases[] = {
      {"Korv_SMTP_MailSend", "To: a@example.test\r\nSubject: two\r\n\r\nbody\r\n",
       "H From: Watch Desk <watch@example.test>", false},
      {"MailSendEach", "To: a@example.test\r\nSubject: two\r\n\r\nbody\r\n",
       "H From: Watch Desk <watch@example.test>", true},
      {"the file's own From", "From: Site <site@example.test>\r\nTo: a@example.test\r\nSubject: two\r\n\r\nbody\r\n",
       "H From: Site <site@example.test>", false},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    korv::test::WriteFileBytes(mail, c.file);
    SmtpMailRequest m{};
    m.port = 25;
    m.mailFile = path.c_str();
    SmtpSendRequest r{&m, 0, 0, 0};
    korv::smtpsend::EachSend each;
    ASSERT_EQ(c.each ? korv::smtpsend::MailSendEach(&r, each) : Korv_SMTP_MailSend(&r), 1);
    const auto msgs = second->Messages(++n);
    ASSERT_EQ(msgs.size(), n);
    EXPECT_EQ(korv::test::ReadFileBytes(fs::path(msgs.back()).replace_extension(".env")),
              "watch@example.test\na@example.test\n");
    const auto read = korv::test::PyReadMail(msgs.back());
    EXPECT_NE(std::find(read.begin(), read.end(), c.from), read.end()) << testing::PrintToString(read);
    EXPECT_EQ(korv::test::ReadFileBytes(msgs.back()).find("ops@example.test"), std::string::npos);
    EXPECT_EQ(korv::test::ReadFileBytes(mail).find("ops@example.test"), std::string::npos);
    EXPECT_FALSE(fs::exists(path + ".send"));
  }
  EXPECT_TRUE(first->Messages().empty());
}

// Recipient by recipient across the entries: the first server refuses one
// address (550) and takes two recipients a transaction; the second takes
// the refused one. Each address gets the mail once, under one Message-ID,
// with the sender of the entry it went through; an address both refuse is
// given back with the last reply; an address named as having the mail
// already is not sent again.
TEST_F(SmtpSend, EachRecipientIsTriedAtTheNextEntryUntilOneTakesIt) {
  auto first = korv::test::SmtpSink::Start(Install() / "first", {"c@example.test", "x@example.test", "--max-rcpts=2"});
  auto second = korv::test::SmtpSink::Start(Install() / "second", {"x@example.test"});
  ASSERT_TRUE(first && second);
  korv::profile::WriteString(net_, "MailServer", "Use", "1");
  korv::profile::WriteString(net_, "MailServer", "MServCount", "2");
  Entry(0, first->Port());
  Entry(1, second->Port());
  korv::profile::WriteString(net_, "MServEntry_1", "Address", "second@example.test");
  korv::smtpsend::EachSend each;
  each.messageId = "<again.7@korvane.test>";
  each.skip = {"OLD@example.test"};
  std::vector<std::string> events;
  each.beforeEnd = [&](const std::vector<std::string>& rcpts, const std::string& id) {
    events.push_back("end " + testing::PrintToString(rcpts) + " " + id);
  };
  each.taken = [&](const std::vector<std::string>& rcpts, const std::string&, bool last) {
    events.push_back("250 " + testing::PrintToString(rcpts) + (last ? " last" : ""));
  };
  ASSERT_EQ(SendText("each.txt",
                     "To: a@example.test, b@example.test, c@example.test, d@example.test, "
                     "x@example.test, old@example.test\r\nSubject: each\r\n\r\nbody\r\n",
                     each),
            1);
  EXPECT_EQ(each.messageId, "<again.7@korvane.test>");
  std::map<std::string, std::pair<int, std::string>> got;
  for (const auto& x : each.recipients) got[x.address] = {x.state, x.reply};
  EXPECT_EQ(got["a@example.test"].first, SMTP_RCPT_SENT);
  EXPECT_EQ(got["c@example.test"].first, SMTP_RCPT_SENT);
  EXPECT_EQ(got["old@example.test"].first, SMTP_RCPT_SENT);
  EXPECT_EQ(got["x@example.test"], std::make_pair(int(SMTP_RCPT_REFUSED),
                                                  std::string("550 5.1.1 <x@example.test>: Recipient address rejected: User unknown")));
  EXPECT_EQ(events.size(), 6u) << testing::PrintToString(events);
  EXPECT_EQ(events.back(), "250 { \"c@example.test\" } last") << testing::PrintToString(events);
  // Where each went: the first server two at a time, the second the rest.
  auto envelopes = [](const korv::test::SmtpSink& sink) {
    std::vector<std::string> out;
    for (const auto& f : sink.Messages()) {
      out.push_back(korv::test::ReadFileBytes(fs::path(f).replace_extension(".env")));
      EXPECT_NE(korv::test::ReadFileBytes(f).find("Message-ID: <again.7@korvane.test>"), std::string::npos);
    }
    return out;
  };
  EXPECT_EQ(envelopes(*first), (std::vector<std::string>{"korvane@example.test\na@example.test\nb@example.test\n",
                                                         "korvane@example.test\nd@example.test\n"}));
  EXPECT_EQ(envelopes(*second), (std::vector<std::string>{"second@example.test\nc@example.test\n"}));
}

// A sender that sends on keeps its connection: three mails through a
// private Postfix (relaying to an aiosmtpd sink) go over one connection,
// which ends with QUIT once left unused (Postfix's own count of the
// session's commands says so). Where Postfix offers PIPELINING the
// sender, the recipient and DATA go in one write (RFC 2920); where it is
// not offered they go one by one, and Postfix finds nothing pipelined.
TEST_F(SmtpSend, AKeptConnectionCarriesMailAfterMailPipelinedOnlyWhereOffered) {
  for (bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "PIPELINING offered" : "PIPELINING not offered");
    const std::string name = offered ? "offered" : "withheld";
    auto sink = korv::test::SmtpSink::Start(Install() / ("sink-" + name));
    ASSERT_TRUE(sink);
    korv::test::PostfixInstance::Options o;
    o.smtpdPort = korv::test::FreePort();
    o.relayHost = "[127.0.0.1]:" + std::to_string(sink->Port());
    // Not the default of a mail server: the keyword withheld on purpose.
    if (!offered) o.extra["smtpd_discard_ehlo_keywords"] = "pipelining";
    korv::test::PostfixInstance pf(fs::path(), o);  // a folder of its own, as postfix wants it
    ASSERT_TRUE(pf.Start());
    korv::profile::WriteString(net_, "MailServer", "Use", "1");
    korv::profile::WriteString(net_, "MailServer", "MServCount", "1");
    Entry(0, o.smtpdPort);
    const fs::path protoLog = Install() / "log" / "SMTP_POP3.log";
    std::error_code ec;
    fs::remove(protoLog, ec);
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      korv::smtpsend::EachSend each;
      each.keepOpen = true;
      ASSERT_EQ(SendText("kept" + n + ".txt", "To: a@example.test\r\nSubject: kept " + n + "\r\n\r\nbody\r\n", each), 1)
          << i << pf.MailLog();
    }
    EXPECT_EQ(sink->Messages(3, 30000).size(), 3u) << pf.MailLog();
    // Left unused, the connection ends with QUIT after its three mails.
    // (The instance's own look whether it listens is a connection too.)
    auto sessionEnd = [&] {
      const std::string log = pf.MailLog();
      for (size_t at = log.find("disconnect from"); at != std::string::npos; at = log.find("disconnect from", at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        if (line.find(" mail=") != std::string::npos) return line;
      }
      return std::string();
    };
    ASSERT_TRUE(korv::test::WaitFor([&] { return !sessionEnd().empty(); }, std::chrono::seconds(15))) << pf.MailLog();
    const std::string log = pf.MailLog();
    auto count = [&](const std::string& what) {
      size_t n = 0;
      for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("]: connect from") - count("lost connection after CONNECT"), 1u) << log;
    const std::string counts = sessionEnd();
    EXPECT_NE(counts.find(" mail=3 "), std::string::npos) << counts;
    EXPECT_NE(counts.find(" quit=1 "), std::string::npos) << counts;
    EXPECT_EQ(log.find("improper command pipelining"), std::string::npos) << log;
    // Our side: MAIL, RCPT and DATA went before any of their replies came.
    const std::string ours = korv::test::ReadFileBytes(protoLog);
    const size_t mail = ours.find("[S]: MAIL FROM:");
    ASSERT_NE(mail, std::string::npos) << ours;
    const size_t data = ours.find("[S]: DATA", mail);
    const size_t reply = ours.find("[R]: ", mail);
    ASSERT_NE(data, std::string::npos) << ours;
    EXPECT_EQ(data < reply, offered) << ours;
  }
}

// A caller's own copy of the mail (scratch) is completed in place: what
// stays in the file is the completed text, byte for byte, whether the
// completion made it longer (a Message-ID added) or shorter (a long one
// replaced by the shorter one on record), with nothing of the old text
// left behind its end.
TEST_F(SmtpSend, ACallersOwnCopyKeepsExactlyTheCompletedText) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink-scratch");
  ASSERT_TRUE(sink);
  korv::profile::WriteString(net_, "MailServer", "Use", "1");
  korv::profile::WriteString(net_, "MailServer", "MServCount", "1");
  Entry(0, sink->Port());
  const std::string head =
      "From: <korvane@example.test>\r\nTo: a@example.test\r\nSubject: scratch\r\nX-Mailer: Korvane Mail Client\r\n"
      "Date: Sun, 03 Jan 2027 10:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"iso-2022-jp\"\r\n";
  struct Case {
    const char* name;
    std::string text, onRecord;
  } cases[] = {
      {"grown", head + "\r\nbody\r\n", ""},
      {"shrunk", head + "Message-ID: <" + std::string(200, 'x') + "@example.test>\r\n\r\nbody\r\n", "<short@example.test>"},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    korv::smtpsend::EachSend each;
    each.scratch = true;
    each.messageId = c.onRecord;
    ASSERT_EQ(SendText(std::string(c.name) + ".txt", c.text, each), 1);
    ++sent;
    if (!c.onRecord.empty()) EXPECT_EQ(each.messageId, c.onRecord);
    const auto expected = korv::maillib::CompleteMailText(c.text, each.messageId, nullptr);
    ASSERT_TRUE(expected);
    EXPECT_EQ(korv::test::ReadFileBytes(Install() / "temp" / (std::string(c.name) + ".txt")), *expected);
  }
  EXPECT_EQ(sink->Messages(static_cast<size_t>(sent), 30000).size(), static_cast<size_t>(sent));
}

}  // namespace

namespace {

// An address beyond ASCII: to a server that offers SMTPUTF8 it goes with
// SMTPUTF8 and exactly as written (envelope and header, no encoded word
// over it); to one that does not, that recipient is not sent, with its own
// cause, and the others get the mail.
TEST_F(SmtpSend, AUtf8AddressGoesExactlyOrIsRefusedWithItsCause) {
  auto server = korv::test::UnrulyMailServer::Start(Install().parent_path() / "utf8", false);
  ASSERT_TRUE(server);
  korv::profile::WriteString(net_, "MailServer", "Use", "1");
  korv::profile::WriteString(net_, "MailServer", "MServCount", "1");
  Entry(0, server->Port());
  const std::string text = "To: Jos\xC3\xA9 <jos\xC3\xA9@example.test>, ann@example.test\r\nSubject: utf8\r\n\r\nbody\r\n";
  struct Case {
    const char* plan;
    bool offered;
  } cases[] = {{"smtputf8 on", true}, {"", false}};
  size_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered ? "offered" : "not offered");
    server->Plan(c.plan);
    korv::smtpsend::EachSend each;
    // the file as the system stores a mail: its UTF-8 header in wire form
    ASSERT_EQ(SendText(std::string("u") + (c.offered ? "1" : "2") + ".txt", korv::codec::MailFileBytes(text), each), 1);
    const auto mails = server->Stored(++stored, 10000);
    ASSERT_EQ(mails.size(), stored);
    const fs::path m = mails.back();
    const std::string env = korv::test::ReadFileBytes(fs::path(m).replace_extension(".env"));
    const std::string mail = korv::test::ReadFileBytes(fs::path(m).replace_extension(".mail"));
    const std::string eml = korv::test::ReadFileBytes(m);
    std::map<std::string, korv::smtpsend::Recipient> got;
    for (const auto& r : each.recipients) got[r.address] = r;
    if (c.offered) {
      EXPECT_EQ(mail, "MAIL FROM:<korvane@example.test> SMTPUTF8\n");
      EXPECT_EQ(env, "korvane@example.test\njos\xC3\xA9@example.test\nann@example.test\n");
      EXPECT_EQ(got["jos\xC3\xA9@example.test"].state, SMTP_RCPT_SENT);
    } else {
      EXPECT_EQ(mail, "MAIL FROM:<korvane@example.test>\n");
      EXPECT_EQ(env, "korvane@example.test\nann@example.test\n");
      const auto& r = got["jos\xC3\xA9@example.test"];
      EXPECT_EQ(r.state, SMTP_RCPT_REFUSED);
      EXPECT_EQ(r.cause, korv::smtpsend::Cause::Utf8Address);
      EXPECT_NE(r.reply.find("does not take UTF-8 addresses (no SMTPUTF8)"), std::string::npos) << r.reply;
    }
    EXPECT_EQ(got["ann@example.test"].state, SMTP_RCPT_SENT);
    // the address stands in the header as written; only the display name is encoded
    EXPECT_NE(eml.find("<jos\xC3\xA9@example.test>, ann@example.test\r\n"), std::string::npos) << eml;
    EXPECT_EQ(eml.find("Jos\xC3\xA9 <"), std::string::npos) << "the display name goes encoded: " << eml;
    const auto read = korv::test::PyReadMail(m);
    EXPECT_NE(std::find(read.begin(), read.end(), "H To: Jos\xC3\xA9 <jos\xC3\xA9@example.test>, ann@example.test"),
              read.end())
        << eml;
  }
}

}  // namespace
