// A real bounce: postfix returns a notification mail for an undeliverable
// address; mdnlib reads the report and queues the resend only for a mail
// that carries its record's key.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "queue_standin.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korvmail/boxes.h"
#include "mailconflib.h"
#include "maillib.h"
#include "mdnlib.h"
#include "socklib.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// Gives each test a scratch folder for its mail servers and a test CA the socket library is told
// to accept; the tests start the servers themselves and post through Send.
class Bounce : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // mkdtemp replaces the XXXXXX inside tmpl, so peer_ may take the name only after the call.
    std::string tmpl = korv::test::TempTemplate("korvpeer.XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    peer_ = tmpl;
    ::chmod(peer_.c_str(), 0755);
    ASSERT_TRUE(ca_.Create(peer_ / "ca"));
    // This setting is not tied to one socket (the first argument is null), so TearDown has to take
    // it back or it would outlast the test and name a deleted file.
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, ca_.caCert.c_str());
    ASSERT_TRUE(korv::test::MailSendsUnlocked());
  }
  void TearDown() override {
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, nullptr);
    std::error_code ec;
    // The error_code form does not throw, so a file that cannot be removed does not stop the rest
    // of TearDown.
    fs::remove_all(peer_, ec);
    KorvTest::TearDown();
  }
  // Sends one mail through postfix as the authenticated notifier.
  void Send(int port, const std::string& text, const std::string& password) {
    // The counter gives each mail its own file, so a second Send in one test does not overwrite
    // the first.
    fs::path p = Install() / "temp" / ("out" + std::to_string(++n_) + ".txt");
    fs::create_directories(p.parent_path());
    WriteFileBytes(p, text);
    const std::string path = p.string();
    SMTP_INFO s{};
    s.server = "127.0.0.1";
    s.port = port;
    // The struct holds bare pointers; path is a named local so that its text outlives SMTP_Open
    // and SMTP_Send.
    s.mailFile = path.c_str();
    s.envelopeFrom = "notify@korvane.test";
    s.connectMode = 2;
    s.tlsMode = 3;
    s.smtpUser = "notify";
    s.smtpPassword = password.c_str();
    s.allowPlain = 1;
    s.recipientHeaders = 1;
    s.lineLimit = 4095;
    // A failed ASSERT leaves only this helper, and the test goes on; it then shows up again as too
    // few messages at the sink.
    ASSERT_EQ(SMTP_Open(&s), 1) << s.error;
    ASSERT_EQ(SMTP_Send(&s), 1) << s.error;
    SMTP_Close(&s);
  }
  fs::path peer_;
  korv::test::TestCa ca_;
  int n_ = 0;
};

TEST_F(Bounce, PostfixReportIsReadAndResentToTheRecordedAddress) {
  korv::test::DovecotPeer::Options o;
  o.users = {{"notify", "pw"}};
  // The start order matters: postfix needs dovecot's authentication socket and the sink's port, so
  // both must be running first.
  auto dovecot = korv::test::DovecotPeer::Start(peer_ / "dovecot", ca_, o);
  ASSERT_TRUE(dovecot);
  auto sink = korv::test::SmtpSink::Start(peer_ / "sink");
  ASSERT_TRUE(sink);
  auto postfix = korv::test::PostfixPeer::Start(peer_ / "postfix", ca_, dovecot->AuthSocket(), sink->Port());
  ASSERT_TRUE(postfix);
  // Has to stand before any resend is tried, since it takes the queued commands that are counted
  // at the end.
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  std::string password;
  // Dovecot knows the user by the plain "pw", while the SMTP call is given the encoded form.
  ASSERT_EQ(korv::strcipher::Encode("pw", password), 0);

  MailStatusRec r{};
  r.AcceptID = 300;
  std::snprintf(r.ToAddr, sizeof r.ToAddr, "taro@bounce.test");
  // The record is stored first because its ID and key are needed to build the mail: both go into
  // the subject tag and into the link.
  ASSERT_EQ(SetMailStatus(&r), 1);
  char key[MLCF_KEY_HEX_SIZE];
  ASSERT_EQ(GetMailStatusKey(r.ID, key, sizeof key), 1);
  const std::string id = std::to_string(r.ID);
  // 2c is the low byte of the accept number: 300 is 0x12c. The tag has room for that byte only,
  // while the link carries the full 300.
  Send(postfix->SmtpPort(),
       "From: notify@korvane.test\r\nTo: taro@bounce.test\r\nSubject: %2c" + id + "-" + key +
           "% disk full\r\n\r\nPlease confirm:\r\nhttp://127.0.0.1/korvane-mdn/mdnconfirmcgi.cgi?mdnid=" + id +
           "&accept=300&key=" + key + "\r\n",
       password);
  // The same mail without a key.
  Send(postfix->SmtpPort(), "From: notify@korvane.test\r\nTo: taro@bounce.test\r\nSubject: %2c" + id +
                                "% disk full\r\n\r\nno link\r\n",
       password);
  auto msgs = sink->Messages(2, 30000);
  ASSERT_EQ(msgs.size(), 2u) << postfix->Log();

  // The two reports may arrive in either order, so each pass finds out from the subject which mail
  // it holds instead of relying on the index.
  for (size_t i = 0; i < 2; ++i) {
    const std::string report = msgs[i].string();
    KORV_STRINGLIST* list = nullptr;
    int retry = -1;
    uint32_t n = 0;
    int32_t a = 0;
    char subject[1024], from[1024], link[1024] = "x", k[MLCF_KEY_HEX_SIZE];
    ASSERT_EQ(MDNDSN_GetDSNInfo(report.c_str(), &list, &retry, &n, &a, subject, from, link, k), 1)
        << ReadFileBytes(msgs[i]);
    ASSERT_NE(list, nullptr) << ReadFileBytes(msgs[i]);
    EXPECT_STREQ(Korv_StringList_GetString(list, 0), "taro@bounce.test");
    // The list is handed over to the caller, so it is released in each pass.
    Delete_Korv_StringList(list);
    EXPECT_STREQ(from, "notify@korvane.test");
    const bool keyed = std::string(subject).find(key) != std::string::npos;
    EXPECT_EQ(n, keyed ? r.ID : 0u);  // a tag without its key names no record
    if (keyed) {
      EXPECT_EQ(a, 300);
      EXPECT_STREQ(k, key);
      // The mail carried no retry field, so retry is 0 and the resend is number 1, the value
      // looked for in the file below.
      ASSERT_EQ(MDNDSN_Retry_SendMail(report.c_str(), "taro@bounce.test", r.ID, 300, retry + 1, 30), 1);
    } else {
      EXPECT_STREQ(k, "");
      // Same address, record and accept number as the keyed call; the missing key alone makes the
      // difference.
      EXPECT_EQ(MDNDSN_Retry_SendMail(report.c_str(), "taro@bounce.test", r.ID, 300, retry + 1, 30), 0);
    }
  }
  auto cmds = queue.Commands();
  // Two reports but one command: the refused resend left nothing in the queue.
  ASSERT_EQ(cmds.size(), 1u);
  const auto& argv = cmds[0].argv;
  ASSERT_EQ(argv.size(), 11u);
  // Index 7 is the value after -t and index 9 the file after -f.
  EXPECT_EQ(argv[7], "taro@bounce.test");
  std::string resend = ReadFileBytes(argv[9]);
  // The two line ends after the 1 show that the field closes the header, directly before the empty
  // line.
  EXPECT_NE(resend.find("X-Korvane-SendRetry: 1\r\n\r\n"), std::string::npos) << resend;
  // The trace lines and the old To line are dropped; the address to send to goes by -t instead.
  EXPECT_EQ(resend.find("Received:"), std::string::npos);
  EXPECT_EQ(resend.find("\r\nTo:"), std::string::npos);
  // The link stays in the body, so a bounce of the resent mail can again be matched to its record.
  EXPECT_NE(resend.find(std::string("key=") + key), std::string::npos);
}

}  // namespace

namespace {

// Over postfix's bounce_size_limit (50000 bytes by default) the report
// returns only the original's header (text/rfc822-headers): it still names
// its record, and nothing is resent (there is no mail to resend).
TEST_F(Bounce, HeadersOnlyReportOfALargeMailNamesItsRecord) {
  korv::test::DovecotPeer::Options o;
  o.users = {{"notify", "pw"}};
  auto dovecot = korv::test::DovecotPeer::Start(peer_ / "dovecot", ca_, o);
  ASSERT_TRUE(dovecot);
  auto sink = korv::test::SmtpSink::Start(peer_ / "sink");
  ASSERT_TRUE(sink);
  auto postfix = korv::test::PostfixPeer::Start(peer_ / "postfix", ca_, dovecot->AuthSocket(), sink->Port());
  ASSERT_TRUE(postfix);
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  std::string password;
  ASSERT_EQ(korv::strcipher::Encode("pw", password), 0);
  MailStatusRec r{};
  r.AcceptID = 301;
  std::snprintf(r.ToAddr, sizeof r.ToAddr, "jiro@bounce.test");
  ASSERT_EQ(SetMailStatus(&r), 1);
  char key[MLCF_KEY_HEX_SIZE];
  ASSERT_EQ(GetMailStatusKey(r.ID, key, sizeof key), 1);
  const std::string id = std::to_string(r.ID);
  // Each line is 72 bytes with its line end, so the loop stops after 1112 lines at 80064 bytes,
  // well over the limit of 50000.
  std::string body;
  while (body.size() < 80000) body += std::string(70, 'x') + "\r\n";
  Send(postfix->SmtpPort(),
       "From: notify@korvane.test\r\nTo: jiro@bounce.test\r\nX-Korvane-SendRetry: 2\r\nSubject: %2d" + id + "-" +
           key + "% big log\r\n\r\n" + body,
       password);
  auto msgs = sink->Messages(1, 30000);
  ASSERT_EQ(msgs.size(), 1u) << postfix->Log();
  const std::string text = ReadFileBytes(msgs[0]);
  // These two checks make sure postfix really cut the mail down; with the body returned, the rest
  // would test the ordinary case.
  ASSERT_NE(text.find("text/rfc822-headers"), std::string::npos) << text.substr(0, 4000);
  ASSERT_EQ(text.find(std::string(70, 'x')), std::string::npos);  // only the header came back
  const std::string report = msgs[0].string();
  KORV_STRINGLIST* list = nullptr;
  int retry = -1;
  uint32_t n = 0;
  int32_t a = 0;
  char subject[1024], from[1024], link[1024] = "x", k[MLCF_KEY_HEX_SIZE];
  ASSERT_EQ(MDNDSN_GetDSNInfo(report.c_str(), &list, &retry, &n, &a, subject, from, link, k), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(Korv_StringList_GetString(list, 0), "jiro@bounce.test");
  Delete_Korv_StringList(list);
  EXPECT_EQ(n, r.ID);
  // Without the body there is no link, so only the tag's byte is left: 0x2d, which is 45, and not
  // the record's 301 (0x12d).
  EXPECT_EQ(a, 0x2d);
  EXPECT_STREQ(k, key);
  // The count comes from the X-Korvane-SendRetry field, which is part of the returned header.
  EXPECT_EQ(retry, 2);
  EXPECT_STREQ(from, "notify@korvane.test");
  EXPECT_NE(std::string(subject).find("big log"), std::string::npos) << subject;
  // Address, record and accept number are all right here, so the refusal comes from the missing
  // mail body.
  EXPECT_EQ(MDNDSN_Retry_SendMail(report.c_str(), "jiro@bounce.test", r.ID, 301, retry + 1, 30), 0);
  EXPECT_TRUE(queue.Commands().empty());
}

}  // namespace
