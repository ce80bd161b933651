// Entry 2 against an aiosmtpd sink: the server list is walked in order.
#include <gtest/gtest.h>

#include <filesystem>

#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korvmail/boxes.h"
#include "smtpsendlib.h"

namespace fs = std::filesystem;

namespace {

// Each test gets the path of its own network.dat text in net_; only the folder is created here, so
// a test starts without a mail server in use unless it writes the keys itself.
class SmtpSend : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    korv::mail::SetRegDword("Mail\\Setting", "ProcessLock", 0);
    korv::mail::SetRegDword("Mail\\Config", "ConnectTimeOut", 3000);
    net_ = (Install() / "service/lib/Network/network.dat").string();
    fs::create_directories(fs::path(net_).parent_path());
  }
  // Writes the three fields the sender insists on (server, From, Address) plus a port.
  // SMTPProtocol 1 keeps the mode from being derived from the authentication keys.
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
  // r holds a pointer to m, so later changes to m reach the next send without rebuilding r.
  SmtpSendRequest r{&m, 0, 0, 0};

  EXPECT_EQ(Korv_SMTP_MailSend(&r), 0);  // no mail server in use
  EXPECT_EQ(r.result1, 223);

  korv::profile::WriteString(net_, "MailServer", "Use", "1");
  // A count of 3 covers sections 0 to 2. Section 0 lacks From and Address and is passed over,
  // section 1 fails to connect, and section 2 leads to the sink.
  korv::profile::WriteString(net_, "MailServer", "MServCount", "3");
  korv::profile::WriteString(net_, "MServEntry_0", "SMTPServer", "127.0.0.1");  // incomplete: skipped
  Entry(1, korv::test::FreePort());                                              // refuses
  Entry(2, sink->Port());
  ASSERT_EQ(Func_SMTP_MailSend(&r), 1);
  auto msgs = sink->Messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  // The envelope lists the sender first, then the recipients taken from the To and Bcc headers.
  EXPECT_EQ(korv::test::ReadFileBytes(fs::path(msgs[0]).replace_extension(".env")),
            "korvane@example.test\na@example.test\nb@example.test\n");

  // An explicit recipient text replaces the header lines.
  m.recipients = "c@example.test, d@example.test";
  ASSERT_EQ(Korv_SMTP_MailSend(&r), 1);
  msgs = sink->Messages(2);
  ASSERT_EQ(msgs.size(), 2u);
  // The first mail is still in the sink, so the second is msgs[1]; its envelope has neither a nor
  // b.
  EXPECT_EQ(korv::test::ReadFileBytes(fs::path(msgs[1]).replace_extension(".env")),
            "korvane@example.test\nc@example.test\nd@example.test\n");
}

}  // namespace
