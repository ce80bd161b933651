// SMS items sent by mail through the default installation's internet
// service, in a net saved by the net editor's class with its defaults (no
// SMS text of its own): the request's message goes to the service, read
// back at an aiosmtpd sink with Python's email; without one, or when the
// mail fails, Message.log says why.
#include <gtest/gtest.h>

#include "korvuser.h"
#include "netdat.h"
#include "korvdat.h"
#include "road_fixture.h"

namespace ldtest {
namespace {

class SmsMailRoad : public MediaRoad {
 protected:
  void SetUp() override {
    MediaRoad::SetUp();
    if (HasFatalFailure()) return;
    // The one setting the operator gives the installed internet service:
    // the domain its mail goes to.
    ASSERT_TRUE(korv::test::OwnPagerCompanyValue("Internet", "CenterAddr", "@sms.example.test"));
    {
      TKorvStoreTurn turn(kUserRecord);  // loaded and saved as one writer
      TKorvNetUserList users((Install() / "lib/group/userlib.dat").string());
      users.Load();
      auto u = std::make_unique<TKorvNetUser>();
      u->Name = "alice";
      u->PokebellNumber = "090-1111-2222";
      u->PokebellCorp = "Internet";
      users.Add(std::move(u));
      users.Save();
    }
    // A new net as the editor saves it: the class's defaults, one SMS item.
    TKorvRegDat::Reset();
    ::TKorvNet net("001");
    net.FileName = (Install() / "lib/group/group.001").string();
    net.NetId = "0002";
    auto item = ::TKorvNet::CreateItem(1);
    item->Name = "alice";
    item->KindCode = 1;
    net.Add(std::move(item));
    net.Save();
  }
  // dialcmd with these arguments; its exit code.
  int Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(program_ / "dialcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnError err;
    auto cmd = korv::Process::Spawn(argv, {}, &err);
    if (!cmd) return -1;
    auto rc = cmd->Wait(30000);
    return rc ? rc->ShellCode() : -1;
  }
  std::string File(const std::string& name, const std::string& text) {
    const fs::path p = Install() / "temp" / name;
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(text));
    return p.string();
  }
  bool Lines(const std::string& what, size_t n) {
    return WaitFor([&] { return Count(MessageLog(), what) >= n; }, std::chrono::seconds(60));
  }
  static constexpr const char* kSent = "ポケットベル[alice]への通知が成功しました。";
  static constexpr const char* kEnded = "ネットの通知を終了しました。";
};

TEST_F(SmsMailRoad, TheRequestsMessageGoesOrALineSaysThereIsNone) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink");
  ASSERT_TRUE(sink);
  MailServer(sink->Port());
  // Deliberately not the default (no bound): a short service shows the cut.
  ASSERT_TRUE(korv::test::OwnPagerCompanyValue("Internet", "MaxMessageLength", 12));
  // Deliberately not the default either: the one line is not kept for a call
  // back after each item, so the requests go one after the other.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "Notifytime", 0u));
  StartService("");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string body;  // empty: no mail, the failure line
  };
  const Case cases[] = {
      {"-fm with a subject", {"-ni", "001/0002", "-fm", File("a.txt", "SUB:disk alarm\n\ndisk C: low\n")}, "disk alarm"},
      {"-fm without a header", {"-ni", "001/0002", "-fm", File("b.txt", "\nCPU hot\nsecond line\n")}, "CPU hot"},
      {"-u alone", {"-ni", "001/0002", "-u", "UPS on battery"}, "UPS on batte"},
      {"-fm in Japanese, cut by characters", {"-ni", "001/0002", "-fm", File("c.txt", "ディスクＣの空きが残りわずかです\n")},
       "ディスクＣの空きが残りわ"},
      // mainwin's 発信する: the net ID alone.
      {"the net alone", {"001/0002"}, ""},
  };
  size_t mails = 0, sent = 0, ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Run(c.args), 0);
    ++ended;
    ASSERT_TRUE(Lines(kEnded, ended)) << MessageLog() << SmainLog();
    if (c.body.empty()) {
      EXPECT_EQ(Count(MessageLog(), "ポケットベル[alice]への通知が失敗しました。(SMSで送るメッセージがありません)"), 1u)
          << MessageLog();
      continue;
    }
    ++mails;
    ++sent;
    EXPECT_EQ(Count(MessageLog(), kSent), sent) << MessageLog() << Log();
    const auto files = sink->Messages(mails, 30000);
    ASSERT_EQ(files.size(), mails);
    std::string mail;
    for (const auto& l : korv::test::PyReadMail(files[mails - 1])) mail += l + "\n";
    EXPECT_NE(mail.find("H To: 09011112222@sms.example.test\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("B " + c.body + "\n"), std::string::npos) << mail;
  }
  // No mail without a text.
  EXPECT_EQ(sink->Messages(mails + 1, 2000).size(), mails);
  EXPECT_EQ(Stop(), 0);
}

// A failed mail: the line of the SMS item, of a display board reached by
// mail and of a direct SMS request says what the mail sender saw.
TEST_F(SmsMailRoad, AFailedMailCarriesItsReason) {
  MailServer(korv::test::FreePort());  // nobody listens
  {
    ::TKorvNet net("001");
    net.FileName = (Install() / "lib/group/group.001").string();
    net.NetId = "0003";
    auto board = std::make_unique<::TKorvNetItemBoard>();
    board->IsRemote = true;
    board->RemoteType = 3;  // the command line goes by mail
    board->Location = "board@example.test";
    board->Options[0]->Message = "disk alarm";
    net.Add(std::move(board));
    net.Save();
  }
  // As above: the line is free for the next request at once.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "Notifytime", 0u));
  StartService("");
  ASSERT_EQ(Run({"-ni", "001/0002", "-fm", File("a.txt", "SUB:disk alarm\n\ndisk C: low\n")}), 0);
  ASSERT_TRUE(Lines("ポケットベル[alice]への通知が失敗しました。(メールを送信できませんでした) 宛先[", 1))
      << MessageLog() << Log();
  EXPECT_EQ(Count(MessageLog(), kSent), 0u) << MessageLog();
  ASSERT_EQ(Run({"-ni", "001/0003"}), 0);
  ASSERT_TRUE(Lines("電光掲示板への通知が失敗しました。 宛先[board@example.test]へはメールサーバーに接続できず", 1))
      << MessageLog() << Log();
  // A direct SMS request through the same service.
  ASSERT_EQ(Run({"-b", "090-3333-4444", "-bc", "Internet", "-m", "disk alarm"}), 0);
  ASSERT_TRUE(Lines("ポケットベルによる通知が失敗しました。(メールを送信できませんでした) 宛先[09033334444@sms.example.test]",
                    1))
      << MessageLog() << Log();
  // Each failed item names the unreachable server.
  EXPECT_GE(Count(MessageLog(), "へはメールサーバーに接続できず送信できませんでした("), 3u) << MessageLog();
  EXPECT_EQ(Stop(), 0);
}

// SMTP-AUTH PLAIN asked for over plain SMTP (settings saved before the
// dialogs refused the pair): the SMS item's line names our rule, and the
// server is never given the password.
TEST_F(SmsMailRoad, APasswordKeptOffPlainSmtpIsNamedInTheSmsLine) {
  auto sink = korv::test::SmtpSink::Start(Install() / "sink", {"--auth=acct:secret"});
  ASSERT_TRUE(sink);
  MailServer(sink->Port());
  ASSERT_TRUE(korv::test::MailServerPlainPasswordUnencrypted(Install(), "acct", Cipher("secret")));
  StartService("");
  ASSERT_EQ(Run({"-ni", "001/0002", "-fm", File("a.txt", "SUB:disk alarm\n\ndisk C: low\n")}), 0);
  ASSERT_TRUE(Lines("ポケットベル[alice]への通知が失敗しました。(メールを送信できませんでした) 宛先[09011112222@sms.example."
                    "test]へは送信しませんでした。暗号化されていない接続ではパスワード(PLAIN/LOGIN)を送らない規則です。",
                    1))
      << MessageLog() << Log();
  EXPECT_TRUE(sink->Messages(0, 0).empty());
  EXPECT_FALSE(fs::exists(Install() / "sink" / "auth.log"));
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
}  // namespace ldtest
