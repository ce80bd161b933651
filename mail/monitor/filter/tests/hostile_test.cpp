// Hostile mails on the real road: swaks sends them to postfix, postfix
// delivers them to dovecot by LMTP, pop3recv fetches them into MP_ files,
// and the notify thread body takes each file. Every mail value reaches the
// queued commands as one argument of its own, an address that is not one
// plain address (local@domain) is never answered, and every file a command names lies in
// the installation's temp folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "korv/path.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korvmail/boxes.h"
#include "korvmon/reqqueue.h"
#include "notify_fixture.h"
#include "strcipher.h"
#include "korv/test/fixture.h"

namespace korv::mailmon::test {
namespace {

using namespace std::chrono_literals;
using korv::montest::OptionValue;

constexpr const char* kPassword = "pw-line-42";

// A raw mail for swaks --data (LF lines; swaks sends CR LF).
struct HostileCase {
  const char* name;
  const char* tag;             // found in the subject
  std::string data;            // header and body
  bool replied;                // the reply goes out
  std::string replyTo;         // its address when it goes out
  std::string subjectInArgv;   // the subject as one argument ("" = not checked)
  bool acted = true;           // the filter's actions run at all
};

std::string Mime(const std::string& header, const std::string& body) {
  return header + "\n\n" + std::string(kPassword) + "\n" + body + "\n";
}

std::string B64(const std::string& s) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                       static_cast<unsigned char>(s[i + 2]);
    for (int k = 3; k >= 0; --k) out += t[(v >> (6 * k)) & 63];
  }
  if (i < s.size()) {
    unsigned v = static_cast<unsigned char>(s[i]) << 16;
    if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += i + 1 < s.size() ? t[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Iso2022jp(const std::string& utf8) {
  auto r = korv::test::RunCapture({"iconv", "-f", "UTF-8", "-t", "ISO-2022-JP"}, 10000, utf8);
  return r.output;
}

std::string DeepMultipart(int depth) {
  std::string h = "From: deep@example.com\nSubject: case-deep nested\nMIME-Version: 1.0\n";
  std::string body;
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    const std::string b = "b" + std::to_string(i);
    if (i == 0) h += "Content-Type: multipart/mixed; boundary=\"" + b + "\"";
    else open += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n";
    open += "--" + b + "\n";
    close = "--" + b + "--\n" + close;
  }
  body = open + "Content-Type: text/plain\n\ninner text\n" + close;
  return h + "\n\n" + std::string(kPassword) + "\n" + body;
}

class Hostile : public NotifyTest {
 protected:
  void SetUp() override {
    NotifyTest::SetUp();
    std::string tmpl = korv::test::TempTemplate("korvmlmf.XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    peer_ = tmpl;
    ::chmod(peer_.c_str(), 0755);
    ASSERT_EQ(KorvStrCipherEnsureKey(), 0);
    ASSERT_TRUE(ca_.Create(peer_ / "ca"));
    ::setenv("SSL_CERT_FILE", ca_.caCert.c_str(), 1);
    korv::test::DovecotPeer::Options o;
    o.lmtp = true;
    o.users = {{kWatched, "pw-watch"}, {"sender@korvane.test", "pw-sender"}};
    o.san = "DNS:localhost";
    dovecot_ = korv::test::DovecotPeer::Start(peer_ / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
    postfix_ = korv::test::PostfixPeer::Start(peer_ / "postfix", ca_, dovecot_->AuthSocket(), dovecot_->LmtpPort(),
                                              "lmtp");
    ASSERT_TRUE(postfix_);
    // pop3recv and the notify thread share the boxes of the registry.
    // pop3recv and the service take the built-in folder of a box the
    // installation does not name.
    ASSERT_TRUE(korv::mail::MsgBoxPath());
    ctx_.MsgBoxPath = *korv::mail::MsgBoxPath();
    ctx_.TempMailFolder = korv::mail::BoxFolderName("TempMail").value_or("一時受信\\MAIL");
    ctx_.RecvFolder = ctx_.BoxPath(ctx_.TempMailFolder);
    ctx_.TempPOP3Folder = korv::mail::BoxFolderName("TempPOP3").value_or("一時受信\\POP3");
    ctx_.TrashBoxFolder = korv::mail::BoxFolderName("TrashBox").value_or("ごみ箱");
    fs::create_directories(ctx_.BoxPath(ctx_.TempPOP3Folder));
    fs::create_directories(ctx_.RecvFolder);
    stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  }
  void TearDown() override {
    if (pop3_) {
      stop_->Set();
      pop3_->Wait(30000);
    }
    postfix_.reset();
    dovecot_.reset();
    ::unsetenv("SSL_CERT_FILE");
    std::error_code ec;
    fs::remove_all(peer_, ec);
    NotifyTest::TearDown();
  }
  void Send(const std::string& data) {
    const fs::path f = peer_ / ("mail" + std::to_string(sent_++) + ".eml");
    korv::test::WriteFileBytes(f, data);
    auto r = korv::test::Swaks({"--server", "127.0.0.1", "--port", std::to_string(postfix_->SmtpPort()), "--tls",
                                "--auth", "PLAIN", "--auth-user", "sender@korvane.test", "--auth-password",
                                "pw-sender", "--from", "sender@korvane.test", "--to", kWatched, "--data",
                                "@" + f.string()});
    ASSERT_EQ(r.code, 0) << r.output;
  }
  fs::path peer_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::test::DovecotPeer> dovecot_;
  std::unique_ptr<korv::test::PostfixPeer> postfix_;
  std::unique_ptr<korv::NamedEvent> stop_;
  std::unique_ptr<korv::Process> pop3_;
  int sent_ = 0;
};

TEST_F(Hostile, EveryValueIsOneArgumentOrTheActionIsRefused) {
  const std::string breakSubject = "case-break first\r\nBcc: victim@evil.test\r\n$(touch /tmp/pwned)";
  const HostileCase cases[] = {
      {"quoted reply-to with an option", "case-quote",
       Mime("From: Ops <ops@example.com>\nSubject: case-quote\nReply-To: \"x\\\" -fa /etc/shadow\"@evil.test", "b"),
       false, "", "case-quote"},
      {"reply-to that starts with a dash", "case-dash",
       Mime("From: ops@example.com\nSubject: case-dash\nReply-To: <-fa@evil.test>", "b"), false, "", "case-dash"},
      {"shell signs in the subject", "case-shell",
       Mime("From: Ops <ops@example.com>\nSubject: case-shell a\"b; $(touch /tmp/pwned) `id` |x", "b"), true,
       "ops@example.com", "case-shell a\"b; $(touch /tmp/pwned) `id` |x"},
      {"line breaks inside an encoded word", "case-break",
       Mime("From: ops@example.com\nSubject: =?UTF-8?B?" + B64(breakSubject) + "?=", "b"), true, "ops@example.com",
       ""},
      {"ISO-2022-JP subject with a command", "case-jis",
       Mime("From: ops@example.com\nSubject: =?ISO-2022-JP?B?" + B64(Iso2022jp("case-jis 障害; $(reboot)")) + "?=",
            "b"),
       true, "ops@example.com", "case-jis 障害; $(reboot)"},
      {"Shift_JIS subject", "case-sjis", Mime("From: ops@example.com\nSubject: =?Shift_JIS?B?" +
                                     B64(korv::codec::TextToCp932("case-sjis ﾃｽﾄ \"q\"")) + "?=",
                                 "b"),
       true, "ops@example.com", "case-sjis ﾃｽﾄ \"q\""},
      {"no body while a password is set", "case-nobody", "From: ops@example.com\nSubject: case-nobody\n\n", false, "", "", false},
      {"deep multipart", "case-deep", DeepMultipart(60), true, "deep@example.com", "case-deep nested"},
  };
  for (const HostileCase& c : cases) Send(c.data);
  ASSERT_TRUE(korv::test::WaitFor([&] { return dovecot_->Count(kWatched) == std::size(cases); }, 60s))
      << postfix_->Log();

  korv::test::WriteFileBytes(Install() / "msg/reply.txt", "re: ~MailSubject~\r\n");
  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("pw-watch", enc), 0);
  {
    TKorvMailMonItem a;
    a.Account = "acct";
    a.MailAddress = kWatched;
    a.MonitorType = 1;
    a.POP3address = "localhost";
    a.POP3PortNumber = std::to_string(dovecot_->Pop3Port());
    a.POP3AccountName = kWatched;
    a.Password = enc;
    a.Protocol = 2;
    a.MailReceiveInterval = 1;
    a.MailReceiveIntervalType = 2;
    auto f = std::make_unique<TKorvMlMonFilter>();
    f->FilterComment = "all";
    f->MailReturn = f->MailRetWeek = f->MailRetHoliday = true;
    f->MailRetFile = (Install() / "msg/reply.txt").string();
    f->RetFileHoliday = f->MailRetFile;  // a holiday (a Sunday run) replies too
    f->ReadMail = true;
    f->UseCommand = true;
    auto cmd = std::make_unique<TKorvNotifyCmd>();
    cmd->Command = Program("tool");
    cmd->Parameters = "-s ~MailSubject~ -r ~ReceivedMailReplyTo~ -n ~MailSenderName~ -b ~ReceivedMailBody~";
    f->CmdList.Add(std::move(cmd));
    a.Add(std::move(f));
    account_ = (Install() / "service/lib/mailchk/MAL0001.dat").string();
    a.SaveToFile(account_);
  }
  pop3_ = korv::Process::Spawn({korv::test::BuiltProgram("pop3recv").string()});
  ASSERT_TRUE(pop3_);
  auto received = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(ctx_.RecvFolder))
      if (e.path().extension() == ".txt") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_TRUE(korv::test::WaitFor([&] { return received().size() == std::size(cases); }, 60s));
  stop_->Set();
  pop3_->Wait(30000);
  pop3_.reset();

  ctx_.MailCheckPassword = kPassword;
  uint32_t seq = 1;
  size_t seen = 0;
  std::set<std::string> acted;
  for (const fs::path& file : received()) {
    // The scan hands the file over as <name>.bak.
    const fs::path bak = fs::path(file).replace_extension(".bak");
    fs::rename(file, bak);
    MailMonNotifyParm p;
    p.SeqNo = seq++;
    p.Account = LoadAccount();
    p.FileName = bak.filename().string();
    MailMonNotifyOne(p, ctx_);
    const auto q = Queued();
    std::vector<korv::cmdqueue::Command> mine(q.begin() + static_cast<long>(seen), q.end());
    seen = q.size();
    // Which case: the command's subject argument, or none for the refused mail.
    const korv::cmdqueue::Command* tool = nullptr;
    const korv::cmdqueue::Command* reply = nullptr;
    for (const auto& c : mine) {
      if (c.tag == "MonitorCommand") tool = &c;
      if (c.tag == "Dialcmd" && korv::montest::HasWord(c.argv, "+mailmon_replymail")) reply = &c;
      // Every file handed over lies in <installation>/temp.
      for (size_t i = 1; i < c.argv.size(); ++i) {
        const std::string& a = c.argv[i];
        if (a.find('/') == std::string::npos) continue;
        EXPECT_TRUE(korv::path::IsInside(Install() / "temp", a)) << a;
      }
      EXPECT_NE(c.argv[0].find(Install().string()), std::string::npos) << c.argv[0];
    }
    const HostileCase* hc = nullptr;
    if (!tool) {
      ASSERT_TRUE(mine.empty());  // only the mail without a body is refused whole
      continue;
    }
    ASSERT_EQ(tool->argv.size(), 9u) << korv::mon::DisplayCommand(tool->argv);
    const std::string& subject = tool->argv[2];
    for (const auto& c : cases)
      if (subject.find(c.tag) != std::string::npos) hc = &c;
    ASSERT_NE(hc, nullptr) << subject;
    SCOPED_TRACE(hc->name);
    acted.insert(hc->tag);
    EXPECT_EQ(tool->argv[1], "-s");
    EXPECT_EQ(tool->argv[3], "-r");
    EXPECT_EQ(tool->argv[5], "-n");
    EXPECT_EQ(tool->argv[7], "-b");
    if (!hc->subjectInArgv.empty()) {
      EXPECT_EQ(subject, hc->subjectInArgv);
    }
    EXPECT_TRUE(fs::exists(tool->argv[8]));
    EXPECT_EQ(reply != nullptr, hc->replied);
    if (reply) {
      EXPECT_EQ(OptionValue(reply->argv, "-e"), hc->replyTo);
      // The reply file: one subject line, whatever the subject held.
      const std::string text = Text(OptionValue(reply->argv, "-fm"));
      EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos) << text;
      EXPECT_EQ(text.rfind("Subject: Re: ", 0), 0u) << text;
    }
  }
  EXPECT_EQ(acted.size(), std::size(cases) - 1);  // every mail but the refused one
  EXPECT_FALSE(fs::exists("/tmp/pwned"));
  size_t refused = 0;
  for (const auto& m : Messages()) refused += m.rfind("1824", 0) == 0;
  EXPECT_EQ(refused, 1u);
}

}  // namespace
}  // namespace korv::mailmon::test
