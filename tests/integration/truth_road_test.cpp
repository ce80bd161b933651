// Results that read as success while nothing happened, on an installation
// korvinit made, with the real service tree in a network namespace of the
// test's own and an aiosmtpd sink on the installation's mail server port
// (mails read by Python's email package): dialcmd refuses, before the
// receipt and naming the option, a file its options name that is not there
// and a mail confirmation the installation has no mailbox for; the web
// console's stores keep a text CP932 lacks as every store does, refuse a
// name too long for its key saying so, answer each refusal, and say that
// the running service takes the speech settings at its next start.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "envdata/mailconf.h"
#include "korv/codec.h"
#include "korv/test/dialcmd.h"
#include "korv/test/fixture.h"
#include "korv/test/installedtree.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

const std::string kNote = "実行中のサービスには、サービスを再起動すると反映されます。";
const std::string kStartMark = "KorvWBH-Error_103 Takes Effect At Next Service Start.";

class TruthRoad : public korv::test::InstalledTreeTest {
 protected:
  // dialcmd's exit code; what it said goes to said.
  int Dialcmd(const std::vector<std::string>& args, std::string* said = nullptr) {
    const fs::path out = inst_->Base() / ("dialcmd" + std::to_string(++runs_) + ".out");
    const int code = korv::test::RunDialcmd(Install() / "program" / "dialcmd", args, {}, {}, out);
    if (said) *said = korv::codec::TextFileToUtf8(ReadFileBytes(out));
    return code;
  }
  std::string Why() const { return Logs({"Message.log", "smain.log", "smodem1.log", "dial.log", "Dialcmd.log"}); }
  bool MessageLogHas(const std::string& what) const {
    return korv::test::WaitFor([&] { return Log("Message.log").find(what) != std::string::npos; },
                               std::chrono::seconds(60));
  }
  // A web-console request as the agent stores it: in CP932 while CP932
  // holds it, else in UTF-8 after its byte-order mark. From a requester of
  // its own, whose reply the running service's agent may mail.
  korv::test::WebRun Web(const std::string& program, const std::string& code, const std::vector<std::string>& body) {
    requester_ = "console" + std::to_string(++runs_) + "@example.test";
    std::string text = "Subject: _%Korvane_WEBCONSOLE_Message\r\nFrom: " + requester_ +
                       "\r\n_%Korvane_WEBCONSOLE_REQUEST: " + code + "\r\n\r\n";
    for (const std::string& l : body) text += l + "\r\n";
    return korv::test::RunWebProgram(Install(), program, korv::codec::StoredText(text),
                                     "wcreq" + std::to_string(runs_) + ".txt");
  }
  // The body of the last request's reply (CR LF lines): from the OutBox, or,
  // once the agent took it from there, from the mail it sent the requester.
  std::string Reply(const korv::test::WebRun& run) {
    if (const std::string b = run.ReplyBody(); !b.empty()) return b;
    std::string text;
    korv::test::WaitFor(
        [&] {
          for (const fs::path& m : sink_->Messages(0, 0)) {
            const auto lines = korv::test::PyReadMail(m);
            bool mine = false;
            for (const std::string& l : lines) mine = mine || (l.rfind("H To: ", 0) == 0 && l.find(requester_) != std::string::npos);
            if (!mine) continue;
            for (const std::string& l : lines)
              if (l.rfind("B ", 0) == 0) text += l.substr(2) + "\r\n";
            return true;
          }
          return false;
        },
        std::chrono::seconds(60));
    return text;
  }
  // The service ended and its log of this start gone, so that the next
  // start's line is its own.
  void StopService() {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    svc_.reset();
    std::error_code ec;
    fs::remove(Install() / "log" / "smain.log", ec);
  }
  int runs_ = 0;
  std::string requester_;
};

// dialcmd's requests whose file or confirmation nothing could carry out:
// each refused before the receipt, the option named on the terminal (and,
// where a monitor may have handed it over, in Message.log); none is mailed.
// With a confirmation mailbox (the site's own, set as the mail settings
// window saves it) the same confirmation goes out with the mail.
TEST_F(TruthRoad, DialcmdRefusesWhatItCouldNotCarryOutNamingTheOption) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::string msg = korv::test::MessageFile(Install(), "msg.txt", "Subject: disk alarm\n\ndisk C: low\n").string();
  const std::string missing = (Install() / "temp" / "nosuch.bin").string();
  struct Refusal {
    std::vector<std::string> args;
    std::string said;
    bool messageLog;
  };
  const std::vector<Refusal> refusals = {
      {{"-ni", "001/0001", "-fm", msg, "-fa", missing}, "dialcmd: -fa: ファイルがありません [" + missing + "]", false},
      {{"-ni", "001/0001", "-fm", msg, "-fim", missing}, "dialcmd: -fim: ファイルがありません [" + missing + "]", false},
      {{"-ni", "001/0001", "-fm", msg, "-fav", missing}, "dialcmd: -fav: ファイルがありません [" + missing + "]", false},
      {{"-ni", "001/0001", "-fm", msg, "-fs1", missing}, "dialcmd: -fs1: ファイルがありません [" + missing + "]", false},
      {{"-ni", "001/0001", "-fm", msg, "-mdn", "on"},
       "dialcmd: -mdn on: 確認の返信先(-mde)かWebページでの確認(-mdw)を指定します", true},
      {{"-e", "to@example.test", "-fm", msg, "-mdn", "ON", "-mde", "reply@example.test"},
       "dialcmd: -mde: メール確認の受信メールボックス(環境設定のメール開封確認)にない宛先です [reply@example.test]", true},
      {{"-e", "to@example.test", "-fm", msg, "-mdn", "on", "-mdw"},
       "dialcmd: -mdw: メール確認のWebドメイン名(環境設定のメール開封確認)が設定されていません", true},
      {{"-ni", "001/000*", "-fm", msg, "-mdn", "on", "-mde", "reply@example.test"},
       "dialcmd: -mdn on: 複数の連絡網(-ni の一覧かパターン)への通知要求にはメールの確認を付けられません", true},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.said);
    std::string said;
    EXPECT_EQ(Dialcmd(r.args, &said), 1) << said << Why();
    EXPECT_NE(said.find(r.said), std::string::npos) << said;
    if (r.messageLog)
      EXPECT_TRUE(MessageLogHas("を受け付けませんでした: " + r.said.substr(std::string("dialcmd: ").size())))
          << Log("Message.log");
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(sink_->Messages(0, 0).empty()) << "a refused request was mailed\n" << Why();

  // Deliberately not default: a confirmation mailbox, the one place the
  // line daemon takes replies to; the service takes it at its next start.
  StopService();
  TKorvRegDat::Reset();
  {
    TKorvMailConfirmList settings;
    settings.Load();
    auto e = std::make_unique<TKorvMailConfirmEntry>();
    e->MailAddress = "reply@example.test";
    e->Pop3Server = "127.0.0.1";
    e->Pop3Account = "reply";
    settings.Add(std::move(e));
    settings.Save();
  }
  ASSERT_NO_FATAL_FAILURE(StartService());
  std::string said;
  ASSERT_EQ(Dialcmd({"-e", "to@example.test", "-fm", msg, "-mdn", "on", "-mde", "reply@example.test"}, &said), 0)
      << said << Why();
  const auto mails = sink_->Messages(1, 120000);
  ASSERT_EQ(mails.size(), 1u) << Why();
  bool asked = false;
  for (const std::string& l : korv::test::PyReadMail(mails[0]))
    asked = asked || l == "H Disposition-Notification-To: reply@example.test";
  EXPECT_TRUE(asked) << ReadFileBytes(mails[0]);
}

// The web console's stores on the running service: SpeechSet says that the
// line daemon takes the speech settings at its next start; MMSet, NMSet and
// RMSet keep a comment CP932 lacks characters of, as the net store does,
// and their lists show it; a user name of fifteen kanji is refused as too
// long for its key, with the sizes, in a reply.
TEST_F(TruthRoad, WebConsoleStoresKeepEveryTextAndAnswerEachRefusal) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  {
    const auto run = Web("wcspeech", "SpeechSet", {"[Zoradozerez]", "Speed=5"});
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    EXPECT_TRUE(run.Logged(kNote)) << ::testing::PrintToString(run.logLines);
    const std::string reply = Reply(run);
    EXPECT_EQ(reply.rfind(kStartMark + "\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("Speed=5"), std::string::npos) << reply;
  }
  const std::string comment = "café €5";
  struct Store {
    std::string program, code;
    std::vector<std::string> body;
    std::string list;
    std::vector<std::string> listBody;
  };
  const std::vector<Store> stores = {
      {"wcmailmon", "MMSet", {"[Own]", "FileKey=", "Account=acc1", "Comment=" + comment, "POP3address=127.0.0.1"},
       "MMList", {}},
      {"wcnetmon", "NMSet", {"[NetMon]", "Key=", "ID=網監視", "Comment=" + comment, "Count=1", "Host0=gw,127.0.0.2"},
       "NMList", {}},
      {"wcrelaymon", "RMSet", {"[Common]", "IPAddress=192.0.2.20", "FileKey=0042", "Comment=" + comment, "Relay=3"},
       "RMList", {}},
  };
  for (const Store& s : stores) {
    SCOPED_TRACE(s.code);
    const auto run = Web(s.program, s.code, s.body);
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    const auto list = Web(s.program, s.list, s.listBody);
    ASSERT_EQ(list.exitCode, 0) << ::testing::PrintToString(list.logLines);
    const std::string reply = Reply(list);
    EXPECT_NE(reply.find("Comment=" + comment + "\r\n"), std::string::npos) << reply;
  }
  const std::string kanji = "障害対応担当者第一班長代理補佐役";  // 16 characters, 32 bytes
  const std::string name = kanji.substr(0, kanji.size() - 3);        // 15, 30 bytes
  const auto run = Web("wcuser", "UEntry", {"[$Korvane_Admin_User]", "UserName=demo", "[Common]", "UserName=" + name});
  EXPECT_EQ(run.exitCode, 255);
  const std::string reply = Reply(run);
  EXPECT_EQ(reply, "KorvWBH-Error_107 Value Refused.\r\nユーザ情報の読み込みに失敗しました。詳細: [Common] UserName "
                   "ユーザのUserNameが長すぎます(20バイトまで、30バイトあります)\r\n")
      << ::testing::PrintToString(run.logLines);
}

}  // namespace
