// The SMTP client against a private postfix (AUTH through dovecot) and an
// aiosmtpd sink; what arrives is read back with Python's email package.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "korv/codec.h"
#include "korv/jis.h"
#include "maillib.h"
#include "peer_fixture.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// The literals in this source are UTF-8 and the mail files are written in CP932, so Japanese text
// passes through here before it goes into a file.
std::string Sjis(const char* u) { return korv::codec::TextToCp932(u); }

// Matches a whole line. The lines come from PyReadMail, where a decoded header starts with "H "
// and a body line with "B ", so an expectation has to carry that mark and the complete value.
bool Has(const std::vector<std::string>& lines, const std::string& l) {
  return std::find(lines.begin(), lines.end(), l) != lines.end();
}
// For headers whose value changes from run to run, such as Message-ID and Date. A line shorter
// than the prefix compares unequal, so it needs no length check.
bool HasPrefix(const std::vector<std::string>& lines, const std::string& p) {
  for (const auto& l : lines)
    if (l.compare(0, p.size(), p) == 0) return true;
  return false;
}

// Shared ground of the tests below: MailFile writes a mail under the installation's temp folder,
// and Info fills the fields common to the sessions. A test then sets only what it is about, such
// as TLS mode, user or permitted methods.
class SmtpPeer : public MailPeerTest {
 protected:
  // The tag names the file and also ends the subject, so mails of one test neither overwrite each
  // other nor can be mistaken for one another at the sink.
  std::string MailFile(const std::string& tag) {
    fs::path p = Install() / "temp" / (tag + ".txt");
    fs::create_directories(p.parent_path());
    // Each part is there for a check: the Bcc is folded over two lines, the body line starting
    // with a dot needs SMTP's dot stuffing to survive, and the five half-width kana are expected
    // back as the three full-width ones of "ガイド".
    WriteFileBytes(p, "From: Korvane <notify@korvane.test>\r\nTo: taro@example.test\r\nCc: jiro@example.test\r\n"
                      "Bcc: hidden1@example.test,\r\n\thidden2@example.test\r\nSubject: " +
                          Sjis("障害通知 ") + tag + "\r\n\r\n" + Sjis("サーバが停止しました。") + "\r\n.leading dot\r\n" +
                          Sjis("ｶﾞｲﾄﾞ") + "\r\n");
    return p.string();
  }
  SMTP_INFO Info(const std::string& file, int port) {
    SMTP_INFO s{};
    s.server = "127.0.0.1";
    s.port = port;
    // Callers pass temporaries such as the result of MailFile, which are gone at the end of their
    // statement. The pointer has to outlive them until SMTP_Send, hence a copy.
    s.mailFile = strdup(file.c_str());
    s.envelopeFrom = "notify@korvane.test";
    s.recipientHeaders = 7;
    s.lineLimit = 4095;
    return s;
  }
};

TEST_F(SmtpPeer, SinkGetsJapaneseMailWithoutBcc) {
  auto sink = korv::test::SmtpSink::Start(peerDir_ / "sink");
  ASSERT_TRUE(sink);
  SMTP_INFO s = Info(MailFile("direct"), sink->Port());
  ASSERT_EQ(SMTP_Open(&s), 1) << s.error;
  ASSERT_EQ(SMTP_Send(&s), 1) << s.error;
  EXPECT_EQ(SMTP_Close(&s), 1);
  auto msgs = sink->Messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  // The sink keeps the envelope beside the message, under the same name with the extension .env:
  // the sender on the first line, then one recipient a line.
  std::string env = ReadFileBytes(fs::path(msgs[0]).replace_extension(".env"));
  // The hidden recipients must be in the envelope, or they would get no mail. The order is To, Cc,
  // Bcc, as the addresses stand in the file.
  EXPECT_EQ(env, "notify@korvane.test\ntaro@example.test\njiro@example.test\nhidden1@example.test\nhidden2@example.test\n");
  std::string raw = ReadFileBytes(msgs[0]);
  EXPECT_EQ(raw.find("Bcc"), std::string::npos);
  // Searching for the address text as well as the header name catches a folded continuation line
  // left behind after its "Bcc:" line was removed.
  EXPECT_EQ(raw.find("hidden"), std::string::npos);
  EXPECT_NE(raw.find("X-Mailer: Korvane Mail Client"), std::string::npos);
  auto mail = korv::test::PyReadMail(msgs[0]);
  // The blank before a Japanese run travels inside the encoded word as well.
  EXPECT_TRUE(Has(mail, "H Subject: 障害通知 direct")) << raw;
  EXPECT_TRUE(HasPrefix(mail, "H Message-ID: <"));
  EXPECT_TRUE(HasPrefix(mail, "H Date: "));
  EXPECT_TRUE(Has(mail, "H MIME-Version: 1.0"));
  EXPECT_TRUE(Has(mail, "B サーバが停止しました。"));
  EXPECT_TRUE(Has(mail, "B .leading dot"));
  EXPECT_TRUE(Has(mail, "B ガイド"));

  // A server that offers no STARTTLS: the open fails before any mail.
  SMTP_INFO t = Info(MailFile("notls"), sink->Port());
  // The mode the table of the next test uses for its STARTTLS cases. The sink offers none, so
  // SMTP_Open has to fail with the TLS error and must not go on in clear text.
  t.tlsMode = 3;
  EXPECT_EQ(SMTP_Open(&t), 0);
  EXPECT_EQ(t.error, ML_E_TLS);
  // Still the one mail of the first half: the failed open added nothing.
  EXPECT_EQ(sink->Messages().size(), 1u);
}

// The start order matters: postfix is given dovecot's authentication socket and the sink's port,
// so both must be running before it. A mail then travels from the client through postfix to the
// sink, where it is read back.
TEST_F(SmtpPeer, AuthenticatesAtPostfixOnlyInsideTls) {
  korv::test::DovecotPeer::Options o;
  o.users = {{"sender", "s3cret"}};
  auto dovecot = korv::test::DovecotPeer::Start(peerDir_ / "dovecot", ca_, o);
  ASSERT_TRUE(dovecot);
  auto sink = korv::test::SmtpSink::Start(peerDir_ / "sink");
  ASSERT_TRUE(sink);
  auto postfix = korv::test::PostfixPeer::Start(peerDir_ / "postfix", ca_, dovecot->AuthSocket(), sink->Port());
  ASSERT_TRUE(postfix);

  // The three flags say which methods the client may use, and the last field is the method
  // postfix's log must name. It is null where no login may take place.
  struct Case {
    const char* tag;
    int tlsMode, login, plain, cram;
    uint32_t error;  // 0: sent
    const char* method;
  };
  // With several methods permitted the client is expected to take CRAM-MD5 before PLAIN and PLAIN
  // before LOGIN: "starttls-all" ends in CRAM-MD5, "starttls-login-plain" in PLAIN. CRAM-MD5 is
  // also accepted without TLS, as it answers a challenge and does not transmit the password
  // itself.
  const Case cases[] = {
      {"starttls-login", 3, 1, 0, 0, 0, "LOGIN"},
      {"starttls-plain", 3, 0, 1, 0, 0, "PLAIN"},
      {"starttls-cram", 3, 0, 0, 1, 0, "CRAM-MD5"},
      {"starttls-all", 3, 1, 1, 1, 0, "CRAM-MD5"},
      {"starttls-login-plain", 3, 1, 1, 0, 0, "PLAIN"},
      {"implicit-plain", 2, 0, 1, 0, 0, "PLAIN"},
      {"clear-cram", 0, 0, 0, 1, 0, "CRAM-MD5"},
      // Not even asked: this client keeps those passwords off a connection without TLS.
      {"clear-plain", 0, 0, 1, 0, ML_E_AUTH_UNENCRYPTED, nullptr},
      {"clear-login", 0, 1, 0, 0, ML_E_AUTH_UNENCRYPTED, nullptr},
  };
  // The session structure holds only a pointer to this text, so the string lives outside the loop
  // and stays valid for all cases.
  const std::string password = Cipher("s3cret");
  // The sink keeps the mails of earlier cases, so the expected number is a running total and the
  // newest mail is the last one.
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // Implicit TLS has a port of its own. The STARTTLS and clear-text cases share the other one.
    SMTP_INFO s = Info(MailFile(c.tag), c.tlsMode == 2 ? postfix->SmtpsPort() : postfix->SmtpPort());
    s.connectMode = 2;
    s.tlsMode = c.tlsMode;
    s.smtpUser = "sender";
    s.smtpPassword = password.c_str();
    s.allowLogin = c.login;
    s.allowPlain = c.plain;
    s.allowCramMd5 = c.cram;
    int r = SMTP_Open(&s);
    // These cases end at the open. They must leave the loop body here: there is no session to send
    // on, the total must not grow, and the method is null and may not be put into a string.
    if (c.error) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(s.error, c.error);
      continue;
    }
    ASSERT_EQ(r, 1) << s.error << "\n" << ReadFileBytes(korv::logcore::LogFilePath("SMTP_POP3"));
    ASSERT_EQ(SMTP_Send(&s), 1) << s.error << "\n" << postfix->Log();
    SMTP_Close(&s);
    ++sent;
    auto msgs = sink->Messages(sent, 20000);
    ASSERT_EQ(msgs.size(), sent) << postfix->Log();
    auto mail = korv::test::PyReadMail(msgs.back());
    EXPECT_TRUE(Has(mail, std::string("H Subject: 障害通知 ") + c.tag));
    EXPECT_TRUE(Has(mail, "B サーバが停止しました。"));
    // The sink cannot tell how the client logged in. Postfix's own log can, and it names both the
    // method and the user.
    EXPECT_NE(postfix->Log().find(std::string("sasl_method=") + c.method + ", sasl_username=sender"), std::string::npos)
        << postfix->Log();
  }
  // A wrong password is refused by the server.
  std::string wrong = Cipher("nope");
  // PLAIN inside TLS is permitted by the client, so this attempt reaches the server. That is why
  // the error is ML_E_AUTH and not the client's own ML_E_AUTH_UNENCRYPTED.
  SMTP_INFO w = Info(MailFile("wrong"), postfix->SmtpPort());
  w.connectMode = 2;
  w.tlsMode = 3;
  w.smtpUser = "sender";
  w.smtpPassword = wrong.c_str();
  w.allowPlain = 1;
  EXPECT_EQ(SMTP_Open(&w), 0);
  EXPECT_EQ(w.error, ML_E_AUTH);
  // Unauthenticated mail is not relayed.
  SMTP_INFO n = Info(MailFile("noauth"), postfix->SmtpPort());
  n.tlsMode = 3;
  // Without a login the open still succeeds; the refusal comes only with the mail, so it is
  // SMTP_Send that fails.
  ASSERT_EQ(SMTP_Open(&n), 1);
  EXPECT_EQ(SMTP_Send(&n), 0);
  SMTP_Close(&n);
  // No password in any log.
  std::string log = ReadFileBytes(korv::logcore::LogFilePath("SMTP_POP3"));
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  // This also shows that the log was written and the AUTH line reached it. Without it, the search
  // for the password above would pass on an empty log.
  EXPECT_NE(log.find("AUTH PLAIN ..."), std::string::npos);
}

// Recipient by recipient against aiosmtpd taking two recipients a
// transaction (452 after them) and refusing one with 550: every other one
// gets the mail once, in as many transactions as the server needs, under
// the one Message-ID the file holds; the refused one keeps its reply. The
// hooks see each transaction before its end and after its 250.
TEST_F(SmtpPeer, SendEachGoesOnAfterA452AndLeavesOutTheRefused) {
  // The address given here is the one refused with 550, and the option limits a transaction to two
  // accepted recipients.
  auto sink = korv::test::SmtpSink::Start(peerDir_ / "sink", {"c@example.test", "--max-rcpts=2"});
  ASSERT_TRUE(sink);
  fs::path p = Install() / "temp" / "each.txt";
  fs::create_directories(p.parent_path());
  WriteFileBytes(p, "To: a@example.test, b@example.test, c@example.test,\r\n d@example.test\r\n"
                    "Bcc: e@example.test\r\nSubject: each\r\n\r\nbody\r\n");
  SMTP_INFO s = Info(p.string(), sink->Port());
  // Puts a known Message-ID into the file before the send, so the test can check that both
  // transactions carry this one and that SMTP_SendEach hands it back.
  ASSERT_EQ(SMTP_CompleteMailFile(s.mailFile, "<kept.1@korvane.test>", nullptr, 0), 1);
  // A call without an array returns just the count. The second call fills an array of that size,
  // in the order To then Bcc, which makes index 2 the refused address.
  ASSERT_EQ(SMTP_ListRecipients(&s, nullptr, 0), 5);
  std::vector<SMTP_RCPT> r(5);
  ASSERT_EQ(SMTP_ListRecipients(&s, r.data(), 5), 5);
  struct Seen {
    std::vector<SMTP_RCPT>* r;
    std::vector<std::string> events;
    // The hooks receive indexes into the rcpts array, not addresses. They are turned into names
    // here so the expected events can be read as text.
    std::string Names(const int* which, int n) const {
      std::string out;
      for (int k = 0; k < n; ++k) out += std::string(k ? "," : "") + (*r)[static_cast<size_t>(which[k])].address;
      return out;
    }
  } seen{&r, {}};
  SMTP_EACH each{};
  each.rcpts = r.data();
  each.count = 5;
  each.arg = &seen;
  // The hooks are plain function pointers, so these lambdas can capture nothing and reach the
  // recorder through arg.
  each.beforeEnd = [](void* arg, const int* which, int n) {
    auto* v = static_cast<Seen*>(arg);
    v->events.push_back("end " + v->Names(which, n));
  };
  each.taken = [](void* arg, const int* which, int n, int more) {
    auto* v = static_cast<Seen*>(arg);
    v->events.push_back("250 " + v->Names(which, n) + (more ? " more" : ""));
  };
  ASSERT_EQ(SMTP_Open(&s), 1) << s.error;
  ASSERT_EQ(SMTP_SendEach(&s, &each), 1) << s.error;
  SMTP_Close(&s);
  EXPECT_STREQ(each.messageId, "<kept.1@korvane.test>");
  // The first transaction holds a and b; c is refused and d meets the limit, so "more" is set. The
  // second transaction takes d and e, and with nobody left its event has no "more".
  EXPECT_EQ(seen.events, (std::vector<std::string>{"end a@example.test,b@example.test",
                                                    "250 a@example.test,b@example.test more",
                                                    "end d@example.test,e@example.test",
                                                    "250 d@example.test,e@example.test"}));
  for (size_t i = 0; i < r.size(); ++i)
    EXPECT_EQ(r[i].state, i == 2 ? SMTP_RCPT_REFUSED : SMTP_RCPT_SENT) << r[i].address;
  EXPECT_STREQ(r[2].reply, "550 5.1.1 <c@example.test>: Recipient address rejected: User unknown");
  const auto msgs = sink->Messages(2);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(ReadFileBytes(fs::path(msgs[0]).replace_extension(".env")),
            "notify@korvane.test\na@example.test\nb@example.test\n");
  EXPECT_EQ(ReadFileBytes(fs::path(msgs[1]).replace_extension(".env")),
            "notify@korvane.test\nd@example.test\ne@example.test\n");
  for (const auto& m : msgs) {
    const auto mail = korv::test::PyReadMail(m);
    EXPECT_TRUE(Has(mail, "H Message-ID: <kept.1@korvane.test>")) << ReadFileBytes(m);
    EXPECT_FALSE(HasPrefix(mail, "H Bcc")) << ReadFileBytes(m);
  }
  // Sent again with the recipients that have it left alone: nothing goes.
  seen.events.clear();
  ASSERT_EQ(SMTP_Open(&s), 1);
  // The array still holds the states of the first run, four sent and one refused, and neither is
  // tried again. A call with nothing left to do counts as success.
  ASSERT_EQ(SMTP_SendEach(&s, &each), 1);
  SMTP_Close(&s);
  EXPECT_TRUE(seen.events.empty());
  EXPECT_EQ(sink->Messages().size(), 2u);
}

// A recipient refused for now (451) and a sender refused for good: nothing
// is sent, and the recipient has the reply that concerned it.
TEST_F(SmtpPeer, SendEachNamesWhyNobodyGotTheMail) {
  fs::path p = Install() / "temp" / "none.txt";
  fs::create_directories(p.parent_path());
  struct Case {
    const char* what;
    std::vector<std::string> sinkArgs;
    int result;
    int state;
    const char* reply;
  } cases[] = {
      {"recipient refused for now", {"--tempfail=a@example.test:5"}, 1, SMTP_RCPT_LATER,
       "451 4.7.1 <a@example.test>: Recipient address rejected: Try again later"},
      {"sender refused", {"--refuse-sender=notify@korvane.test"}, 1, SMTP_RCPT_REFUSED,
       "550 5.7.1 <notify@korvane.test>: Sender address rejected: not allowed here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder per case, so the check for an empty sink sees this case alone.
    auto sink = korv::test::SmtpSink::Start(peerDir_ / c.what, c.sinkArgs);
    ASSERT_TRUE(sink);
    // Written anew for each case, because the send adds a Message-ID to the file and the second
    // case has to start without one.
    WriteFileBytes(p, "To: a@example.test\r\nSubject: none\r\n\r\nbody\r\n");
    SMTP_INFO s = Info(p.string(), sink->Port());
    SMTP_RCPT r{};
    std::strcpy(r.address, "a@example.test");
    SMTP_EACH each{};
    each.rcpts = &r;
    each.count = 1;
    ASSERT_EQ(SMTP_Open(&s), 1);
    EXPECT_EQ(SMTP_SendEach(&s, &each), c.result);
    SMTP_Close(&s);
    EXPECT_EQ(r.state, c.state);
    EXPECT_STREQ(r.reply, c.reply);
    EXPECT_TRUE(sink->Messages().empty());
    // The file's Message-ID was added and given back.
    EXPECT_NE(std::string(each.messageId).find('@'), std::string::npos);
  }
}
// SMTP_Send is no all-or-nothing send: a refused recipient and a server
// taking two a transaction leave the others with the mail; only a mail
// nobody took fails.
TEST_F(SmtpPeer, SendDeliversToEveryoneTheServerTakes) {
  // Both b and x are refused, and two accepted recipients fill a transaction.
  auto sink = korv::test::SmtpSink::Start(peerDir_ / "sink", {"b@example.test", "x@example.test", "--max-rcpts=2"});
  ASSERT_TRUE(sink);
  fs::path p = Install() / "temp" / "send.txt";
  fs::create_directories(p.parent_path());
  struct Case {
    const char* to;
    int result;
    std::vector<std::string> envelopes;
  } cases[] = {
      {"a@example.test, b@example.test, c@example.test, d@example.test", 1,
       {"notify@korvane.test\na@example.test\nc@example.test\n", "notify@korvane.test\nd@example.test\n"}},
      {"b@example.test, x@example.test", 0, {}},
  };
  size_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    WriteFileBytes(p, std::string("To: ") + c.to + "\r\nSubject: all\r\n\r\nbody\r\n");
    SMTP_INFO s = Info(p.string(), sink->Port());
    ASSERT_EQ(SMTP_Open(&s), 1) << s.error;
    EXPECT_EQ(SMTP_Send(&s), c.result) << s.error;
    SMTP_Close(&s);
    // Adds nothing for the failed case, so the count has to stay at 2 and a stray mail would show.
    stored += c.envelopes.size();
    const auto msgs = sink->Messages(stored);
    ASSERT_EQ(msgs.size(), stored);
    // The envelopes of this case are the last ones stored. After the first case stored is 2 and
    // the index starts at 2 - 2 = 0.
    for (size_t i = 0; i < c.envelopes.size(); ++i)
      EXPECT_EQ(ReadFileBytes(fs::path(msgs[stored - c.envelopes.size() + i]).replace_extension(".env")),
                c.envelopes[i]);
  }
  const std::string log = ReadFileBytes(korv::logcore::LogFilePath("SMTP_POP3"));
  EXPECT_NE(log.find("<b@example.test> not sent. [550 5.1.1 <b@example.test>"), std::string::npos) << log;
}

// Every character arrives: a mail file CP932 holds whole (its NEC and IBM
// extensions included) and one stored with the texts CP932 lacks in their
// wire form; a block ISO-2022-JP holds goes so, any other as UTF-8, and the
// strict reader (Python, glibc's iconv) finds no fault.
TEST_F(SmtpPeer, EveryCharacterArrivesAsWritten) {
  auto sink = korv::test::SmtpSink::Start(peerDir_ / "sink");
  ASSERT_TRUE(sink);
  std::string a260;
  // A long unbroken run: 260 characters are 780 bytes in UTF-8 and 520 in two-byte JIS, far more
  // than one encoded word of at most 75 characters can hold, so the subject has to be split
  // between characters.
  for (int i = 0; i < 260; ++i) a260 += "あ";
  struct Case {
    std::string text;
    bool viaWireForm;  // stored by the mail file writer (CP932 lacks a character)
    const char* charset;
  };
  // The first text fits CP932 but uses characters outside ISO-2022-JP's JIS X 0208, so it goes as
  // UTF-8. The last has half-width kana, which become full-width and so fit ISO-2022-JP.
  const std::vector<Case> cases = {
      {"髙橋 山﨑 ㈱ ① Ⅲ", false, "utf-8"},
      {"café 5 € 😀", true, "utf-8"},
      {a260, false, "iso-2022-jp"},
      {"障害 ｶﾞｲﾄﾞ", false, "iso-2022-jp"},
  };
  fs::path p = Install() / "temp" / "every.txt";
  fs::create_directories(p.parent_path());
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const std::string mail = "From: notify@korvane.test\r\nTo: taro@example.test\r\nSubject: " + c.text +
                             "\r\n\r\n" + c.text + "\r\nend\r\n";
    WriteFileBytes(p, c.viaWireForm ? korv::codec::MailFileBytes(mail) : Sjis(mail.c_str()));
    SMTP_INFO s = Info(p.string(), sink->Port());
    ASSERT_EQ(SMTP_Open(&s), 1) << s.error;
    ASSERT_EQ(SMTP_Send(&s), 1) << s.error;
    SMTP_Close(&s);
    const auto msgs = sink->Messages(++n);
    ASSERT_EQ(msgs.size(), n);
    EXPECT_EQ(korv::test::StrictMailFaults(msgs.back()), std::vector<std::string>{}) << ReadFileBytes(msgs.back());
    const auto got = korv::test::PyReadMail(msgs.back());
    // Half-width kana are the one deliberate change on the way, so that case is compared with its
    // full-width form.
    const std::string shown = c.text == "障害 ｶﾞｲﾄﾞ" ? "障害 ガイド" : c.text;
    EXPECT_TRUE(Has(got, "H Subject: " + shown)) << ReadFileBytes(msgs.back());
    EXPECT_TRUE(Has(got, "B " + shown)) << ReadFileBytes(msgs.back());
    EXPECT_TRUE(Has(got, "B end"));
    const std::string raw = ReadFileBytes(msgs.back());
    // The two charset names are written differently in the header: ISO-2022-JP in lower case and
    // quotes, UTF-8 in capitals without them.
    EXPECT_NE(raw.find(std::string("charset=") + (c.charset == std::string("utf-8") ? "UTF-8" : "\"iso-2022-jp\"")),
              std::string::npos)
        << raw;
  }
}

}  // namespace
