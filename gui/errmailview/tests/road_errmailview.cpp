// The error mail viewer on a delivery report the real services made: a
// notification mail sent through a private postfix to an address it cannot
// deliver to comes back as postfix's report into a private dovecot; the real
// mdnmonsvc fetches it and files it as DSNM_<accept>_<id>.txt; the viewer
// shows that file line for line, its caption naming the mail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtTest/QTest>

#include <chrono>
#include <filesystem>

#include "queue_standin.h"
#include "korv/codec.h"
#include "korv/errmailview/ErrMailMain.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/mailpeers.h"
#include "korvmail/boxes.h"
#include "logcore.h"
#include "mailconflib.h"
#include "maillib.h"
#include "socklib.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

// Drives one bounced mail through the mail programs and compares the viewer's text with the file
// that comes out. The fixture sets up the cipher key, a test CA and a private dovecot; the test
// adds postfix, a sink for its reports and the service. Control goes from the SMTP calls to the
// sink, from there by hand into the dovecot mailbox, and on through the service to the file that
// FormShow opens. stop_ and proc_ belong together: the event must exist before the process is
// started, and TearDown uses both when the test ended early.
class ErrMailViewRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    std::string tmpl = korv::test::TempTemplate("korverrmail.XXXXXX");
    // mkdtemp writes the final name into tmpl itself, so peer_ can be assigned only afterwards. It
    // creates the directory with mode 0700; the chmod that follows lets other accounts pass
    // through and read.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    peer_ = tmpl;
    ::chmod(peer_.c_str(), 0755);
    ASSERT_EQ(KorvStrCipherEnsureKey(), 0);
    ASSERT_TRUE(ca_.Create(peer_ / "ca"));
    ::setenv("SSL_CERT_FILE", ca_.caCert.c_str(), 1);
    // The option covers the socket library inside this process, while the environment variable can
    // reach child processes. Both last beyond the fixture, so TearDown has to take both back.
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, ca_.caCert.c_str());
    ASSERT_TRUE(korv::test::MailSendsUnlocked());
    korv::test::DovecotPeer::Options o;
    o.users = {{"notify@korvane.test", "pw-notify"}};
    o.lmtp = true;
    dovecot_ = korv::test::DovecotPeer::Start(peer_ / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
  }
  // Runs after a failed ASSERT too, even one in SetUp, so proc_ and dovecot_ may be null here. The
  // processes go before the directory they work in.
  void TearDown() override {
    if (proc_) {
      stop_->Set();
      proc_->Wait(20000);
    }
    dovecot_.reset();
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, nullptr);
    ::unsetenv("SSL_CERT_FILE");
    // With an error code remove_all does not throw on a file system error, so the base class's
    // TearDown is still reached.
    std::error_code ec;
    fs::remove_all(peer_, ec);
    KorvTest::TearDown();
  }
  std::string Log(const std::string& name) { return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / name)); }

  fs::path peer_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::test::DovecotPeer> dovecot_;
  std::unique_ptr<korv::NamedEvent> stop_;
  std::unique_ptr<korv::Process> proc_;
};

// The mail's ID ties the steps together: it is part of the subject sent out, the name of the filed
// report, the viewer's argument and the caption.
TEST_F(ErrMailViewRoad, ShowsTheReportMdnmonsvcFiled) {
  auto sink = korv::test::SmtpSink::Start(peer_ / "sink");
  ASSERT_TRUE(sink);
  auto postfix = korv::test::PostfixPeer::Start(peer_ / "postfix", ca_, dovecot_->AuthSocket(), sink->Port());
  ASSERT_TRUE(postfix);
  // Set up before the service is started and alive until after it has ended, because the command
  // it receives is counted below.
  korv::montest::QueueStandIn queue;  // takes the mail sent again
  ASSERT_TRUE(queue.Ok());
  MailStatusRec r{};
  r.AcceptID = 300;  // the accept number the subject's "%2c" stands for
  r.SendTime = 1700000000;
  std::snprintf(r.ToAddr, sizeof r.ToAddr, "taro@bounce.test");
  std::snprintf(r.Subject, sizeof r.Subject, "disk full");
  // The test assigns no ID itself; from here on it goes by what r.ID holds after this call.
  ASSERT_EQ(SetMailStatus(&r), 1);
  char key[MLCF_KEY_HEX_SIZE] = "";
  ASSERT_EQ(GetMailStatusKey(r.ID, key, sizeof key), 1);
  const std::string id = std::to_string(r.ID);

  const fs::path out = Install() / "temp" / "out.txt";
  fs::create_directories(out.parent_path());
  // With ID 12 the subject begins "%2c12-", followed by the key and a closing percent sign. The
  // second percent sign, in "1%", is ordinary text after the tag.
  const std::string subject = "%2c" + id + "-" + key + "% ディスク残量 1%";
  WriteFileBytes(out, "From: notify@korvane.test\r\nTo: taro@bounce.test\r\nSubject: " + korv::codec::TextToCp932(subject) +
                          "\r\n\r\nディスクが一杯です\r\n");
  // s stores bare pointers into path and pw, so both strings must stay alive and unchanged until
  // SMTP_Close.
  const std::string path = out.string();
  std::string pw;
  ASSERT_EQ(korv::strcipher::Encode("pw-notify", pw), 0);
  SMTP_INFO s{};
  s.server = "127.0.0.1";
  s.port = postfix->SmtpPort();
  s.mailFile = path.c_str();
  s.envelopeFrom = "notify@korvane.test";
  s.connectMode = 2;
  s.tlsMode = 3;
  s.smtpUser = "notify@korvane.test";
  s.smtpPassword = pw.c_str();
  s.allowPlain = 1;
  s.recipientHeaders = 1;
  s.lineLimit = 4095;
  ASSERT_EQ(SMTP_Open(&s), 1) << s.error;
  ASSERT_EQ(SMTP_Send(&s), 1) << s.error;
  SMTP_Close(&s);
  // Postfix reports a failed delivery only after accepting the mail, so SMTP_Send returning 1 does
  // not mean the report is there yet. The test waits for it up to 30 seconds.
  auto msgs = sink->Messages(1, 30000);
  ASSERT_EQ(msgs.size(), 1u) << postfix->Log();
  const std::string report = ReadFileBytes(msgs[0]);
  // The sink only keeps the report as a file. This puts it into the mailbox that the service is
  // told to fetch from.
  ASSERT_TRUE(dovecot_->Deliver("notify@korvane.test", report));

  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("pw-notify", enc), 0);
  const fs::path dat = Install() / "service" / "lib" / "Network" / "network.dat";
  fs::create_directories(dat.parent_path());
  // The port is known only once dovecot runs, so the file is written here and not in SetUp. It
  // must be complete before the service starts, and it holds the password in its encoded form.
  WriteFileBytes(dat, "[Mail_Confirm]\r\nAutoDeleteMConfRec=0\r\nRecvMailAddrEntryCount=1\r\nMailAddrEntry_0=notify@korvane.test,"
                      "localhost,notify@korvane.test," + enc + "," + std::to_string(dovecot_->Pop3Port()) +
                          ",1,1,1,0,3,30,3,1,0\r\n");
  stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  proc_ = korv::Process::Spawn({korv::test::BuiltProgram("mdnmonsvc").string()}, {});
  ASSERT_TRUE(proc_);
  // The 300 in the name is r.AcceptID; with ID 12 the file is DSNM_300_12.txt.
  const fs::path dsnm = Install() / "mail" / "SendErrMail" / ("DSNM_300_" + id + ".txt");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dsnm); }, 40s)) << Log("MdnMonDbg.log");
  // Filing the report and sending the mail again are separate results, so both are awaited before
  // the service is told to stop.
  ASSERT_TRUE(WaitFor([&] { return queue.Commands().size() == 1; }, 10s));
  stop_->Set();
  ASSERT_TRUE(proc_->Wait(30000));
  // Leaves TearDown nothing to stop; it acts only on a proc_ that is still set.
  proc_.reset();

  TfmMain fm;
  fm.show();
  fm.FormShow({"-f", QString::fromStdString(dsnm.string()), "-id", QString::fromStdString(id)});
  EXPECT_EQ(fm.windowTitle(), QStringLiteral("ｴﾗｰﾒｰﾙ - ﾒｰﾙ識別番号:%1").arg(QString::fromStdString(id)));
  // Line for line the filed report (CR LF ends taken off), as read by the viewer.
  std::string expected = korv::codec::TextFromCp932(ReadFileBytes(dsnm));
  // The search starts from the front again after each replacement and ends because each one
  // shortens the text by a byte.
  for (size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.replace(at, 2, "\n");
  // The viewer makes no empty line after the last line feed: "a\r\nb\r\n" is shown as "a\nb". Just
  // one line feed is dropped, as blank lines before it are shown. The comparison holds as long as
  // no line exceeds the viewer's chunk length of 2046 bytes.
  if (!expected.empty() && expected.back() == '\n') expected.pop_back();
  const std::string shown = fm.mMail->toPlainText().toStdString();
  EXPECT_EQ(shown, expected);
  // What the operator looks for: postfix's verdict on the recipient.
  EXPECT_NE(shown.find("taro@bounce.test"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Status: 5."), std::string::npos) << shown;
  EXPECT_NE(shown.find("Content-Type: message/delivery-status"), std::string::npos) << shown;
}

}  // namespace
