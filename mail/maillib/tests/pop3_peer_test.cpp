// The POP3 client against a private dovecot on loopback.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "korv/codec.h"
#include "korv/test/nondefault.h"
#include "korvmail/boxes.h"
#include "korvmail/jis.h"
#include "maillib.h"
#include "peer_fixture.h"

namespace fs = std::filesystem;
using korv::test::DovecotPeer;
using korv::test::ReadFileBytes;

namespace {

std::string Sjis(const char* u) { return korv::codec::TextToCp932(u); }

class Pop3Peer : public MailPeerTest {
 protected:
  void StartDovecot(bool tls = true) {
    DovecotPeer::Options o;
    o.tls = tls;
    o.users = {{"alice", "s3cret"}};
    dovecot_ = DovecotPeer::Start(peerDir_ / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
  }
  POP3_INFO Info(const char* pass = "s3cret") {
    POP3_INFO i{};
    i.server = "127.0.0.1";
    i.port = dovecot_->Pop3Port();
    i.user = "alice";
    i.password = pass;
    i.accountName = "acct";
    i.accountKey = "0001";
    return i;
  }
  std::vector<std::string> Cycle(int deleteFlag, int keepFlag, int* result) {
    POP3_INFO i = Info();
    char* table = nullptr;
    *result = POP3_OpenRecvClose(&i, deleteFlag, keepFlag, 0, &table);
    std::vector<std::string> files;
    // On failure the count is the server's: only filled slots name files.
    for (int n = 0; table && n < i.msgCount; ++n)
      if (table[n * POP3_TABLE_SLOT]) files.emplace_back(table + n * POP3_TABLE_SLOT);
    std::free(table);
    return files;
  }
  std::unique_ptr<DovecotPeer> dovecot_;
};

const std::string kJisSubject = "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= test\r\n";  // 日本語

TEST_F(Pop3Peer, ReceivesConvertsAndRemembersMessages) {
  StartDovecot();
  ASSERT_TRUE(dovecot_->Deliver("alice", "Message-ID: <one@example.test>\r\n" + kJisSubject +
                                               "From: a@example.test\r\n\r\n\x1b$B$3$s$K$A$O\x1b(B\r\n.dots\r\n"));
  ASSERT_TRUE(dovecot_->Deliver("alice", "Subject: no id\r\n\r\nbody two\r\n"));
  ASSERT_TRUE(dovecot_->Deliver("alice", "Message-ID: <three@example.test>\r\nSubject: three\r\n\r\nbody three\r\n"));

  int ok = 0;
  auto files = Cycle(0, 1, &ok);
  ASSERT_EQ(ok, 1) << ReadFileBytes(korv::logcore::LogFilePath("SMTP_POP3"));
  ASSERT_EQ(files.size(), 3u);
  const auto box = *korv::mail::BoxFolder("TempPOP3");
  for (const auto& f : files) {
    EXPECT_EQ(fs::path(f).parent_path(), fs::path(box));
    EXPECT_EQ(fs::path(f).extension(), ".txt");
    EXPECT_EQ(fs::path(f).filename().string().substr(0, 2), "ID");
  }
  std::string first = ReadFileBytes(files[0]);
  EXPECT_NE(first.find("Subject: " + Sjis("日本語") + " test\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find(Sjis("こんにちは") + "\r\n.dots\r\n"), std::string::npos) << korv::codec::TextFromCp932(first);
  EXPECT_NE(ReadFileBytes(files[1]).find("body two"), std::string::npos);
  // The password never reaches the log; the mask does.
  std::string log = ReadFileBytes(korv::logcore::LogFilePath("SMTP_POP3"));
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_NE(log.find("PASS ********"), std::string::npos);
  EXPECT_NE(log.find("SSL Start"), std::string::npos);

  // Known messages, the one without a Message-ID included, are not received again.
  files = Cycle(0, 1, &ok);
  ASSERT_EQ(ok, 1);
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(dovecot_->Count("alice"), 3u);
  EXPECT_EQ(fs::file_size(fs::path(*korv::mail::MsgBoxPath()) / "msgidman.dat"), 24u + 3 * 384);

  // Their server period has passed (0 days): each is deleted from the server.
  ASSERT_TRUE(korv::test::UseMailPeriod("ServerDeleteCycle", 1));
  files = Cycle(0, 1, &ok);
  ASSERT_EQ(ok, 1);
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(dovecot_->Count("alice"), 0u);
  EXPECT_FALSE(fs::exists(fs::path(*korv::mail::MsgBoxPath()) / "msgidman.dat"));
}

// A received mail is decoded once: CP932 while CP932 holds every line (the
// bytes earlier builds wrote, CP932's row 13 from ISO-2022-JP included),
// else the whole mail in UTF-8 after the byte-order mark; a text in Base64
// or quoted-printable is stored as its text; its readers take either whole.
TEST_F(Pop3Peer, AReceivedMailKeepsEveryCharacter) {
  StartDovecot();
  const std::string utf8Word = "=?UTF-8?B?" + korv::mail::Base64Encode("café 😀 20€") + "?=";
  struct Case {
    std::string mail;
    std::string subject, body;  // as the receive file reads
    bool cp932;                 // the file's form
  };
  const Case cases[] = {
      {"Message-ID: <u1@example.test>\r\nSubject: alarm " + utf8Word +
           "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n障害 Réseau coupé\r\n",
       "alarm café 😀 20€", "障害 Réseau coupé", false},
      {"Message-ID: <u2@example.test>\r\nSubject: =?ISO-2022-JP?B?" + korv::mail::Base64Encode("\x1b$B-!>c32\x1b(B") +
           "?=\r\n\r\n\x1b$B-\"%5!<%P\x1b(B\r\n",
       "①障害", "②サーバ", true},
      {"Message-ID: <u3@example.test>\r\nSubject: plain\r\nContent-Type: text/plain; charset=UTF-8\r\n"
       "Content-Transfer-Encoding: 8bit\r\n\r\nnaïve\r\n",
       "plain", "naïve", false},
      // A text in a transfer encoding is stored as its text, by its charset;
      // its header then says what the file holds.
      {"Message-ID: <u4@example.test>\r\nSubject: b64\r\nMIME-Version: 1.0\r\n"
       "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           korv::mail::Base64Encode("監視 é € 😀 髙 ①\r\nline two\r\n") + "\r\n",
       "b64", "監視 é € 😀 髙 ①\r\nline two", false},
      {"Message-ID: <u5@example.test>\r\nSubject: qp\r\nContent-Type: text/plain; charset=Shift_JIS\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n=8A=C4=8E=8B=\r\n =83=5C\r\n",
       "qp", "監視 ソ", true},
  };
  for (const Case& c : cases) ASSERT_TRUE(dovecot_->Deliver("alice", c.mail));
  int ok = 0;
  const auto files = Cycle(0, 1, &ok);
  ASSERT_EQ(ok, 1) << ReadFileBytes(korv::logcore::LogFilePath("SMTP_POP3"));
  ASSERT_EQ(files.size(), std::size(cases));
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(cases[i].subject);
    const std::string raw = ReadFileBytes(files[i]);
    const std::string text = korv::codec::TextFileToUtf8(raw);
    EXPECT_NE(text.find("\r\nSubject: " + cases[i].subject + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n\r\n" + cases[i].body + "\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("〓"), std::string::npos) << text;
    if (cases[i].cp932) {
      EXPECT_NE(raw.find("Subject: " + Sjis(cases[i].subject.c_str()) + "\r\n"), std::string::npos) << raw;
    } else {
      // The one spelling of a stored UTF-8 text: the byte-order mark, then UTF-8.
      EXPECT_EQ(raw.rfind("\xEF\xBB\xBF", 0), 0u) << raw;
      EXPECT_TRUE(korv::codec::IsValidUtf8(raw.substr(3))) << raw;
    }
  }
  // A decoded text part names the file's own form and no transfer encoding.
  const std::string b64 = korv::codec::TextFileToUtf8(ReadFileBytes(files[3]));
  EXPECT_NE(b64.find("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n"),
            std::string::npos) << b64;
  const std::string qp = korv::codec::TextFileToUtf8(ReadFileBytes(files[4]));
  EXPECT_NE(qp.find("charset=Shift_JIS\r\nContent-Transfer-Encoding: 8bit\r\n"), std::string::npos) << qp;
}

TEST_F(Pop3Peer, HistoryRebuildKeepsWhatIsStillOnTheServer) {
  StartDovecot();
  ASSERT_TRUE(dovecot_->Deliver("alice", "Message-ID: <r1@example.test>\r\nSubject: 1\r\n\r\nx\r\n"));
  ASSERT_TRUE(dovecot_->Deliver("alice", "Message-ID: <r2@example.test>\r\nSubject: 2\r\n\r\nx\r\n"));
  int ok = 0;
  Cycle(0, 0, &ok);
  ASSERT_EQ(ok, 1);
  const fs::path history = fs::path(*korv::mail::MsgBoxPath()) / "msgidman.dat";
  ASSERT_EQ(fs::file_size(history), 24u + 2 * 384);
  // One message leaves the server; the refresh period (0 days) has passed.
  for (const char* sub : {"new", "cur"})
    for (const auto& e : fs::directory_iterator(peerDir_ / "dovecot" / "home" / "alice" / "Maildir" / sub))
      if (ReadFileBytes(e.path()).find("<r1@") != std::string::npos) fs::remove(e.path());
  ASSERT_TRUE(korv::test::UseMailPeriod("RefreshMsgID", 1));
  POP3_INFO work{};
  POP3_INFO account = Info();
  ASSERT_EQ(POP3_MsgIDFileRemake(&work, 1, &account), 1) << ReadFileBytes(korv::logcore::LogFilePath("SMTP_POP3"));
  const std::string h = ReadFileBytes(history);
  ASSERT_EQ(h.size(), 24u + 384);
  EXPECT_EQ(h.substr(24, 16), "<r2@example.test");
  EXPECT_FALSE(fs::exists(fs::path(*korv::mail::MsgBoxPath()) / "msgidman.BAK"));
  // An unreachable server leaves the history as it was.
  account.port = korv::test::FreePort();
  EXPECT_EQ(POP3_MsgIDFileRemake(&work, 1, &account), 0);
  EXPECT_EQ(ReadFileBytes(history), h);
}

TEST_F(Pop3Peer, PasswordLineIsRequiredAndRemoved) {
  StartDovecot();
  ASSERT_TRUE(korv::test::MailCheckPassword(Cipher("open-sesame")));
  ASSERT_TRUE(dovecot_->Deliver("alice", "Message-ID: <p1@example.test>\r\nSubject: ok\r\n\r\nopen-sesame\r\nrest\r\n"));
  ASSERT_TRUE(dovecot_->Deliver("alice", "Message-ID: <p2@example.test>\r\nSubject: bad\r\n\r\nopen-sesamX\r\n"));
  ASSERT_TRUE(dovecot_->Deliver("alice", "Message-ID: <p3@example.test>\r\nSubject: later\r\n\r\nopen-sesame\r\n"));
  int ok = 1;
  auto files = Cycle(0, 1, &ok);
  EXPECT_EQ(ok, 0);
  ASSERT_EQ(files.size(), 1u);
  std::string text = ReadFileBytes(files[0]);
  EXPECT_EQ(text.find("open-sesame"), std::string::npos);
  EXPECT_NE(text.find("rest\r\n"), std::string::npos);
  std::string log = ReadFileBytes(korv::logcore::LogFilePath("SMTP_POP3"));
  EXPECT_NE(log.find("Password Error"), std::string::npos);
  EXPECT_EQ(log.find("open-sesame"), std::string::npos);
  // Only the first two files were made: the cycle stopped at the bad one.
  size_t inBox = 0;
  for (const auto& e : fs::directory_iterator(*korv::mail::BoxFolder("TempPOP3"))) inBox += e.is_regular_file();
  EXPECT_EQ(inBox, 1u);
}

// Without the password value the cycle fails with a code the caller can tell.
TEST_F(Pop3Peer, MissingPasswordSettingFailsWithACode) {
  StartDovecot();
  ASSERT_TRUE(dovecot_->Deliver("alice", "Message-ID: <m1@example.test>\r\nSubject: x\r\n\r\nbody\r\n"));
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting\\MailChk", "Password"));
  POP3_INFO i = Info();
  char* table = nullptr;
  EXPECT_EQ(POP3_OpenRecvClose(&i, 0, 0, 0, &table), 0);
  std::free(table);
  EXPECT_EQ(i.error, ML_E_OTHER);
  EXPECT_EQ(dovecot_->Count("alice"), 1u);
}

TEST_F(Pop3Peer, LoginErrorsAndPlainOnlyServer) {
  StartDovecot();
  POP3_INFO bad = Info("wrong");
  EXPECT_EQ(POP3_Open(&bad), 0);
  EXPECT_EQ(bad.error, ML_E_LOGIN);
  POP3_INFO refused = Info();
  refused.port = korv::test::FreePort();
  EXPECT_EQ(POP3_Open(&refused), 0);
  EXPECT_EQ(refused.error, ML_E_POP3_REFUSED);
  POP3_INFO unknown = Info();
  unknown.server = "no-such-host.invalid";
  EXPECT_EQ(POP3_Open(&unknown), 0);
  EXPECT_EQ(unknown.error, ML_E_POP3_RESOLVE);

  // A certificate that does not name the server ends the session before USER.
  dovecot_.reset();
  DovecotPeer::Options o;
  o.users = {{"alice", "s3cret"}};
  o.san = "DNS:other.test";
  dovecot_ = DovecotPeer::Start(peerDir_ / "dovecot2", ca_, o);
  ASSERT_TRUE(dovecot_);
  POP3_INFO byName = Info();
  EXPECT_EQ(POP3_Open(&byName), 0);
  EXPECT_EQ(byName.error, ML_E_TLS);
  EXPECT_EQ(dovecot_->Log().find("user=<alice>"), std::string::npos);
  o.san = "IP:127.0.0.1,DNS:localhost";

  // A server without STLS: refused, unless plain login is allowed.
  dovecot_.reset();
  o.tls = false;
  dovecot_ = DovecotPeer::Start(peerDir_ / "dovecot3", ca_, o);
  ASSERT_TRUE(dovecot_);
  POP3_INFO plain = Info();
  EXPECT_EQ(POP3_Open(&plain), 0);
  EXPECT_EQ(plain.error, ML_E_TLS);
  EXPECT_EQ(dovecot_->Log().find("user=<alice>"), std::string::npos);
  korv::mail::SetRegDword("Mail\\Setting", "POP3PlainLogin", 1);
  POP3_INFO allowed = Info();
  ASSERT_EQ(POP3_Open(&allowed), 1);
  ASSERT_EQ(POP3_RecvCheck(&allowed), 1);
  EXPECT_EQ(allowed.msgCount, 0);
  EXPECT_EQ(POP3_Close(&allowed), 1);
  EXPECT_NE(ReadFileBytes(korv::logcore::LogFilePath("SMTP_POP3")).find("Plain login allowed"), std::string::npos);
}

}  // namespace

#include "queue_standin.h"
#include "korv/profile.h"

namespace {

// The service's copy of an account whose new mail runs "echo ~MailSubject~".
void CommandAccount(const fs::path& install) {
  const std::string acct = (install / "service/lib/mailchk/MMN0001.dat").string();
  fs::create_directories(fs::path(acct).parent_path());
  korv::profile::WriteString(acct, "Own", "Account", "acct");
  korv::profile::WriteString(acct, "Notify", "UseCommand", "1");
  korv::profile::WriteString(acct, "Notify", "Command", "/bin/echo ~MailSubject~");
}

TEST_F(Pop3Peer, EachNewMailGoesToTheMailActionLibrary) {
  StartDovecot();
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  CommandAccount(Install());
  ASSERT_TRUE(dovecot_->Deliver("alice", "Message-ID: <act@example.test>\r\nSubject: disk full\r\nFrom: a@example.test\r\n\r\nx\r\n"));
  int ok = 0;
  auto files = Cycle(0, 0, &ok);
  ASSERT_EQ(ok, 1);
  EXPECT_TRUE(files.empty());  // without the keep flag the receive file is gone
  auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].argv, (std::vector<std::string>{"/bin/echo", "disk full"}));
}

// What the mail action library reads of a received mail is the mail's own
// text: a command's ~MailSubject~ carries each subject whole, from UTF-8
// words, 8-bit UTF-8 and ISO-2022-JP with CP932's row 13 alike.
TEST_F(Pop3Peer, TheMailActionTakesEachSubjectWhole) {
  StartDovecot();
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  CommandAccount(Install());
  const struct {
    std::string subjectLine, subject;
  } cases[] = {
      {"=?UTF-8?B?" + korv::mail::Base64Encode("alarm café 😀 20€") + "?=", "alarm café 😀 20€"},
      {"=?ISO-2022-JP?B?" + korv::mail::Base64Encode("\x1b$B>c32-!\x1b(B") + "?= srv", "障害① srv"},
      {Sjis("ディスク警報"), "ディスク警報"},  // 8-bit CP932, as old Japanese mailers sent it
  };
  int n = 0;
  for (const auto& c : cases)
    ASSERT_TRUE(dovecot_->Deliver("alice", "Message-ID: <w" + std::to_string(++n) + "@example.test>\r\nSubject: " +
                                               c.subjectLine + "\r\nFrom: a@example.test\r\n\r\nx\r\n"));
  int ok = 0;
  (void)Cycle(0, 0, &ok);
  ASSERT_EQ(ok, 1);
  const auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), std::size(cases));
  EXPECT_EQ(cmds[0].argv, (std::vector<std::string>{"/bin/echo", cases[0].subject}));
  EXPECT_EQ(cmds[1].argv, (std::vector<std::string>{"/bin/echo", cases[1].subject}));
  EXPECT_EQ(cmds[2].argv, (std::vector<std::string>{"/bin/echo", cases[2].subject}));
}

}  // namespace
