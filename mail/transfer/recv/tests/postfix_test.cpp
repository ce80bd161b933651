// A real Postfix delivering to the receiver, and the receiver killed around
// the end of data: what a client was told is stored, nothing else is.
#include <signal.h>

#include <thread>

#include "mailxfer/boxfile.h"
#include "recv_fixture.h"

namespace korv::mxfer::test {
namespace {

using namespace std::chrono_literals;
using korv::test::PostfixInstance;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RecvPostfix : public RecvRoad {
 protected:
  std::unique_ptr<PostfixInstance> StartPostfix() {
    PostfixInstance::Options o;
    o.smtpdPort = korv::test::FreePort();
    o.relayHost = "[127.0.0.1]:" + std::to_string(port_);
    o.extra["message_size_limit"] = "100000000";
    auto p = std::make_unique<PostfixInstance>(std::filesystem::path(), o);
    if (!p->Start()) return nullptr;
    pfxPort_ = o.smtpdPort;
    return p;
  }
  int pfxPort_ = 0;
};

TEST_F(RecvPostfix, PostfixDeliversThroughItsHeloFallback) {
  ASSERT_TRUE(StartRecv());
  auto pfx = StartPostfix();
  ASSERT_TRUE(pfx);
  auto r = korv::test::Swaks({"--server", "127.0.0.1", "--port", std::to_string(pfxPort_), "--from",
                              "origin@example.jp", "--to", "dest@example.com", "--header", "Subject: via postfix",
                              "--body", "through postfix\n.leading dot\n"});
  ASSERT_EQ(r.code, 0) << r.output;
  ASSERT_TRUE(WaitMails(1)) << pfx->MailLog();
  ASSERT_TRUE(WaitFor([&] { return Has(pfx->MailLog(), "status=sent"); }, 20s)) << pfx->MailLog();
  const std::string mail = ReadFileBytes(Mails().at(0));
  EXPECT_TRUE(Has(mail, "FROM DOMAIN=postfix.test\n")) << mail;
  EXPECT_TRUE(Has(mail, "MAIL FROM:<origin@example.jp>\nRCPT TO:<dest@example.com>\n")) << mail;
  EXPECT_TRUE(Has(mail, "Subject: via postfix\n"));
  EXPECT_TRUE(Has(mail, "\nthrough postfix\n..leading dot\n")) << mail;
  const std::string cmdLog = t_->Log("smtprecvdbgcmd.log");
  EXPECT_TRUE(Has(cmdLog, "[R]EHLO postfix.test"));
  EXPECT_TRUE(Has(cmdLog, "[S]502 Command not implemented."));
  EXPECT_TRUE(Has(cmdLog, "[R]HELO postfix.test"));
  EXPECT_EQ(pfx->QueueCount(), 0);
}

TEST_F(RecvPostfix, KilledJustAfterTheReplyTheMailIsWhole) {
  ASSERT_TRUE(StartRecv());
  auto r = Python(
      "body = ''.join('line %d of the mail\\r\\n' % i for i in range(2000))\n"
      "s.sendmail('s@example.jp', ['a@example.jp'], 'Subject: whole\\r\\n\\r\\n' + body)\n"
      "import os, signal\nos.kill(" + std::to_string(proc_->Pid()) + ", signal.SIGKILL)\n");
  ASSERT_EQ(r.code, 0) << r.output;
  auto st = proc_->Wait(10000);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->ShellCode(), 128 + SIGKILL);
  auto mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  const std::string mail = ReadFileBytes(mails[0]);
  const std::string tail = "line 1999 of the mail\n";
  ASSERT_GT(mail.size(), tail.size());
  EXPECT_EQ(mail.substr(mail.size() - tail.size()), tail);
}

TEST_F(RecvPostfix, KilledInTheMiddleOfDataNothingIsStoredAndPostfixRetries) {
  // Non-default: a 30 MiB mail, over the receiver's own bound of 10 MiB.
  t_->SetRecv("_$Common", "MaxMailSize", "67108864");
  ASSERT_TRUE(StartRecv());
  auto pfx = StartPostfix();
  ASSERT_TRUE(pfx);
  // a big mail so that its data takes a while
  const std::filesystem::path bodyFile = SysRoot() / "big.txt";
  {
    std::string big;
    while (big.size() < (30u << 20)) big += "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz\n";
    korv::test::WriteFileBytes(bodyFile, big);
  }
  // Postfix relays the mail as soon as it has queued it, which may be before
  // the client hears its 250: the watch for the half-written mail runs from
  // the start of the client's send, not from its end.
  korv::test::CommandResult r;
  std::thread client([&] {
    r = korv::test::Swaks({"--server", "127.0.0.1", "--port", std::to_string(pfxPort_), "--from",
                           "origin@example.jp", "--to", "dest@example.com", "--body", "@" + bodyFile.string(),
                           "--silent", "2"},
                          120000);
  });
  // stop the receiver while the mail is half written
  bool caught = WaitFor(
      [&] {
        for (const auto& f : Files(BoxDir(), ".tmp")) {
          std::error_code ec;
          if (std::filesystem::file_size(f, ec) > (1u << 20)) return true;
        }
        return false;
      },
      60s);
  if (caught) proc_->Kill(SIGKILL);
  client.join();
  ASSERT_EQ(r.code, 0) << r.output.substr(0, 2000);
  ASSERT_TRUE(caught) << pfx->MailLog();
  proc_->Wait(10000);
  EXPECT_TRUE(Mails().empty()) << "a half mail is never a mail";
  ASSERT_TRUE(WaitFor([&] { return Has(pfx->MailLog(), "status=deferred"); }, 30s)) << pfx->MailLog();

  // the manager starts the receiver again; Postfix tries again
  ASSERT_TRUE(StartRecv());
  pfx->FlushQueue();
  ASSERT_TRUE(WaitFor([&] { return Has(pfx->MailLog(), "status=sent"); }, 60s)) << pfx->MailLog();
  ASSERT_TRUE(WaitMails(1));
  std::this_thread::sleep_for(1s);
  auto mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_GT(std::filesystem::file_size(mails[0]), 30u << 20);
  EXPECT_TRUE(Files(BoxDir(), ".tmp").empty());
  // the half mail of the killed run lies in the trash box
  EXPECT_FALSE(Files(t_->Box("TrashMail", std::to_string(port_)), ".eml").empty());
  EXPECT_EQ(pfx->QueueCount(), 0);
}

}  // namespace
}  // namespace korv::mxfer::test
