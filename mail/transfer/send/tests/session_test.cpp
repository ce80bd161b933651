// The SMTP client session and mail transaction against an aiosmtpd sink
// (and a scripted server for greetings no real server sends on demand).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "mailxfer/sender.h"
#include "mailxfer/test/install.h"

namespace korv::mxfer::send {
namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Answers one connection with the given lines, one per line read.
class Scripted {
 public:
  explicit Scripted(std::vector<std::string> replies) : replies_(std::move(replies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000003);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 1);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      for (size_t i = 0; i < replies_.size(); ++i) {
        if (i > 0) {
          char buf[1024];
          const ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          received_.append(buf, static_cast<size_t>(n));
        }
        (void)!::send(c, replies_[i].data(), replies_[i].size(), MSG_NOSIGNAL);
      }
      ::close(c);
    });
  }
  ~Scripted() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  // What the client sent, once the script has run out.
  std::string Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  std::vector<std::string> replies_;
  int fd_ = -1;
  int port_ = 0;
  std::string received_;
  std::thread thread_;
};

class Session : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    settings_ = std::make_unique<MailTransferSettings>();
    t_ = std::make_unique<mxfer::test::TransferInstall>(Install());
    ReadTransferSettings(kProgramSender, S(), true, true);
    ASSERT_TRUE(CheckTransferFolders(S()));
    box_ = t_->Box("RecvMail", "25").string();
    fs::create_directories(box_);
    boxRecord_ = SOCK_InitCltMainParam(box_, nullptr, &S(), ::getpid(), kBoxSend, nullptr);
  }
  std::unique_ptr<WorkerRecord> Worker(const std::string& envelope, const std::string& message) {
    const std::string p = box_ + "/1_2_20240101_0000000000_0.eml";
    WriteFileBytes(p, "---------- MTA START ----------\nFROM DOMAIN=client.example.jp\nFROM IPADDR=192.0.2.5\n"
                      "MSGID=p25t2d202401010000000000n0\nDATE=Mon, 01 Jan 2024 00:00:00 +0900\n" +
                          envelope + "---------- MTA END ----------\n" + message);
    return SOCK_InitCltParam(*boxRecord_, p);
  }
  std::unique_ptr<korv::test::SmtpSink> Sink(std::vector<std::string> refuse = {}) {
    return korv::test::SmtpSink::Start(SysRoot() / ("sink" + std::to_string(++sinks_)), refuse, "127.0.0.2");
  }
  static std::string Env(const fs::path& eml) {
    return ReadFileBytes(eml.string().substr(0, eml.string().size() - 4) + ".env");
  }

  std::unique_ptr<mxfer::test::TransferInstall> t_;
  // Made in SetUp: the settings take a named mutex of the test's own root.
  std::unique_ptr<MailTransferSettings> settings_;
  MailTransferSettings& S() { return *settings_; }
  std::string box_;
  std::unique_ptr<BoxRecord> boxRecord_;
  int sinks_ = 0;
};

TEST_F(Session, TransactionSkipsSentAndRecordsRefusals) {
  auto sink = Sink({"no@x.example"});
  ASSERT_TRUE(sink);
  auto w = Worker("MAIL FROM:<s@example.jp>\nRCPT TO:<done@x.example>\nRCPT TO:<yes@x.example>\nRCPT TO:<no@x.example>\n",
                  "Subject: t\n\n..two dots\nlast line without end");
  w->server = "127.0.0.2";
  w->port = sink->Port();
  StringList sent{"done@x.example,127.0.0.2,25"}, refused, transcript;
  const StringList targets{"done@x.example", "yes@x.example", "no@x.example"};
  ASSERT_EQ(KorSmtp_Sock_Connect(*w, &transcript), 1) << "a multi-line EHLO reply opens the session";
  EXPECT_EQ(SMTP_Send(*w, sent, refused, targets, transcript), 1);
  SmtpCloseSession(*w, true, &transcript);
  auto msgs = sink->Messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(Env(msgs[0]), "s@example.jp\nyes@x.example\n");
  const std::string m = ReadFileBytes(msgs[0]);
  EXPECT_TRUE(Has(m, "Received: from client.example.jp(192.0.2.5) by localhost(") && Has(m, "for yes@x.example;"))
      << m;
  EXPECT_TRUE(Has(m, "\r\n.two dots\r\nlast line without end\r\n")) << m;
  EXPECT_EQ(sent.back(), "yes@x.example,127.0.0.2," + std::to_string(sink->Port()));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], "no@x.example,127.0.0.2," + std::to_string(sink->Port()));
  ASSERT_EQ(transcript.size(), 1u);
  EXPECT_EQ(transcript[0], "no@x.example,550 5.1.1 <no@x.example>: Recipient address rejected: User unknown");
  // the same refusal again adds nothing to the transcript
  ASSERT_EQ(KorSmtp_Sock_Connect(*w, &transcript), 1);
  StringList sent2, refused2;
  EXPECT_EQ(SMTP_Send(*w, sent2, refused2, {"no@x.example"}, transcript), 0);
  SmtpCloseSession(*w, false, &transcript);
  EXPECT_EQ(transcript.size(), 1u);
}

TEST_F(Session, ByDomainAndTheEndOfTheMessage) {
  auto sink = Sink();
  ASSERT_TRUE(sink);
  auto w = Worker("MAIL FROM:<s@example.jp>\nRCPT TO:<a@one.example>\nRCPT TO:<b@two.example>\nRCPT TO:<c@one.example>\n",
                  "Subject: t\n\nbody\n---------- MTA ERROR START ----------\n550 earlier\n"
                  "---------- MTA ERROR END ----------\n");
  w->server = "127.0.0.2";
  w->port = sink->Port();
  StringList sent, refused, transcript;
  const StringList targets{"a@one.example", "b@two.example", "c@one.example"};
  ASSERT_EQ(KorSmtp_Sock_Connect(*w, &transcript), 1);
  EXPECT_EQ(SMTP_SendBy(*w, "one.example", sent, refused, targets, transcript), 1);
  SmtpCloseSession(*w, true, &transcript);
  auto msgs = sink->Messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(Env(msgs[0]), "s@example.jp\na@one.example\nc@one.example\n");
  const std::string m = ReadFileBytes(msgs[0]);
  // two recipients: no "for" clause, never an empty one
  EXPECT_TRUE(std::regex_search(m, std::regex("^Received: from client\\.example\\.jp\\(192\\.0\\.2\\.5\\) by .* with SMTP id "
                                              "[^ ;]+; [A-Z][a-z]{2}, ")))
      << m;
  EXPECT_FALSE(Has(m, " for ")) << m;
  EXPECT_FALSE(Has(m, "MTA ERROR")) << m;
  EXPECT_FALSE(Has(m, "550 earlier"));
  // a domain without recipients: nothing to send, no DATA
  ASSERT_EQ(KorSmtp_Sock_Connect(*w, &transcript), 1);
  EXPECT_EQ(SMTP_SendBy(*w, "three.example", sent, refused, targets, transcript), 0);
  SmtpCloseSession(*w, true, &transcript);
  EXPECT_EQ(sink->Messages(1).size(), 1u);
}

// A server that ends the session (421) in the middle of the recipients: not
// another command goes to it, and nobody counts as sent or refused.
TEST_F(Session, AClosedSessionEndsTheTransactionAtOnce) {
  auto w = Worker("MAIL FROM:<s@example.jp>\nRCPT TO:<a@x.example>\nRCPT TO:<b@x.example>\nRCPT TO:<c@x.example>\n",
                  "Subject: t\n\nbody\n");
  w->server = "127.0.0.3";
  Scripted closing({"220 x\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "421 4.7.0 too many errors\r\n"});
  w->port = closing.Port();
  StringList sent, refused, transcript;
  const StringList targets{"a@x.example", "b@x.example", "c@x.example"};
  ASSERT_EQ(KorSmtp_Sock_Connect(*w, &transcript), 1);
  EXPECT_EQ(SMTP_Send(*w, sent, refused, targets, transcript), -1);
  EXPECT_EQ(w->session->fd, -1);
  SmtpCloseSession(*w, false, &transcript);
  const std::string got = closing.Received();
  EXPECT_TRUE(Has(got, "RCPT TO: <b@x.example>")) << got;
  EXPECT_FALSE(Has(got, "c@x.example")) << got;
  EXPECT_FALSE(Has(got, "DATA")) << got;
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(refused.empty());
}

TEST_F(Session, GreetingsAndHellos) {
  auto w = Worker("MAIL FROM:<s@example.jp>\nRCPT TO:<a@x.example>\n", "x\n");
  w->server = "127.0.0.3";
  StringList transcript;
  {
    Scripted busy({"421 4.3.2 Service not available\r\n"});
    w->port = busy.Port();
    EXPECT_EQ(KorSmtp_Sock_Connect(*w, &transcript), -1);
    EXPECT_FALSE(w->session);
    ASSERT_EQ(transcript.size(), 1u);
    EXPECT_EQ(transcript[0], "421 4.3.2 Service not available");
  }
  {
    Scripted old({"220 old server\r\n", "502 Command not implemented.\r\n", "250 OK.\r\n", "221 bye\r\n"});
    w->port = old.Port();
    EXPECT_EQ(KorSmtp_Sock_Connect(*w, &transcript), 1) << "HELO after a refused EHLO";
    SmtpCloseSession(*w, true, &transcript);
  }
  // nobody listening: the connect failure text with server, port and result
  transcript.clear();
  w->port = korv::test::FreePort();
  EXPECT_NE(KorSmtp_Sock_Connect(*w, &transcript), 1);
  ASSERT_EQ(transcript.size(), 1u);
  const std::string want = "Connectting Smtp Server Failed.[127.0.0.3/" + std::to_string(w->port) + "][0]";
  EXPECT_EQ(transcript[0], want) << "a refused connect is result 0";
}

}  // namespace
}  // namespace korv::mxfer::send
