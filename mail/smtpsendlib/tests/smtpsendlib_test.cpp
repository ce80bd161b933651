// Entry 2 against an aiosmtpd sink: the server list is walked in order.
#include <gtest/gtest.h>

#include <filesystem>

#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/mailpeers.h"
#include "korvmail/boxes.h"
#include "logcore.h"
#include "../../../outside/socklib/tests/tls_peer.h"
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

}  // namespace
