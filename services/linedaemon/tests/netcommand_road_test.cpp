// A net's command items on the installation korvinit makes, with no allow
// list: the net saved by the class library the net editor uses, walked by
// korvanesvc, alertcore, the real line daemon and the command queue
// receiver; its mail item reaching an SMTP sink.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <filesystem>
#include <string>

#include "korvstore.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/serviceroad.h"
#include "envdata/option.h"
#include "korvdat.h"
#include "netdat.h"
#include "walkpace.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

std::string Utf8(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
}

class NetCommandRoad : public korv::test::ServiceRoadTest {
 protected:
  void SetUp() override {
    ServiceRoadTest::SetUp();
    if (HasFatalFailure()) return;
    TKorvRegDat().Load();
    out_ = Install().parent_path() / "out";
    fs::create_directories(out_);
    sink_ = korv::test::SmtpSink::Start(Install().parent_path() / "sink");
    ASSERT_TRUE(sink_);
    // The installation mails through a sink on 2525; this test's listens
    // on a free port of its own.
    ASSERT_TRUE(korv::test::UseMailSink(Install(), sink_->Port()));
    ldtest::WalkWithoutPauses();
  }
  std::string Log(const std::string& name) const { return Utf8(Install() / "log" / name); }
  void StartService() {
    std::string error;
    svc_ = korv::test::StartKorvanesvc(*inst_, &error);
    ASSERT_TRUE(svc_) << error;
    ASSERT_TRUE(WaitFor([&] { return Log("smain.log").find("main loop start.") != std::string::npos; }, 120s))
        << Log("smain.log");
    // The command queue's receiver is a child started beside the main loop,
    // and a hand-over finding no receiver fails at once: the roads below
    // start once it listens (it says so after making its pipe).
    ASSERT_TRUE(WaitFor([&] { return Log("mncmdsvc.log").find("Start. MaxProcess[") != std::string::npos; }, 120s))
        << Log("smain.log") << Log("mncmdsvc.log");
  }
  int Dialcmd(const std::string& net) {
    const fs::path msg = Install() / "temp" / ("msg" + net + ".txt");
    korv::test::WriteFileBytes(msg, "Subject: disk alarm " + net + "\r\n\r\ndisk C: low\r\n");
    auto p = korv::Process::Spawn(
        {(Install() / "program" / "dialcmd").string(), "-ni", "001/" + net, "-fm", msg.string()});
    if (!p) return -1;
    auto st = p->Wait(30000);
    return st ? st->ShellCode() : -1;
  }
  static std::unique_ptr<TKorvNetItemCmd> Command(const std::string& title, const std::string& line) {
    auto c = std::make_unique<TKorvNetItemCmd>();
    c->Title = title;
    c->CommandLine = line;
    return c;
  }
  static std::unique_ptr<TKorvNetItem> MailTo(const std::string& user) {
    auto m = std::make_unique<TKorvNetItem>();
    m->Name = user;
    m->KindCode = 2;
    return m;
  }

  fs::path out_;
  std::unique_ptr<korv::test::SmtpSink> sink_;
};

TEST_F(NetCommandRoad, CommandItemsRunOrNameTheirCauseAndTheMailGoes) {
  const std::string group = KorvJoinPath(TKorvRegDat::GetGroupDir(), "group.001");
  const std::string missing = (out_ / "no-such-program").string();
  // Net 0002 as the editor saves it, each command item with its command
  // file: the first with a return-value action on, so the line daemon runs
  // it and waits for its end; the second with none, answered at once and
  // handed to the command queue.
  {
    TKorvNet n("001");
    n.Comment = "commands";
    n.AllNotify = true;  // every item, whatever the one before did
    auto awaited = Command("touch", "/usr/bin/touch " + (out_ / "awaited").string());
    auto onTimeOut = std::make_unique<TKorvNetItemCmdRtnAction>();
    onTimeOut->DoAction = true;
    onTimeOut->CommandType = 4;
    awaited->Actions.Add(std::move(onTimeOut));
    n.Add(std::move(awaited));
    n.Add(Command("missing", missing + " x"));
    n.Add(Command("touch", "/usr/bin/touch " + (out_ / "queued").string()));
    n.Add(MailTo("demo"));
    n.AssignNewId(group, "0002", "001");
  }
  ASSERT_FALSE(fs::exists(Install() / "program" / "korvane.ini") &&
               !korv::profile::KeyNames((Install() / "program" / "korvane.ini").string(), "AllowCommandExecution")
                    .empty())
      << "the installation holds no allow list";
  StartService();
  ASSERT_EQ(Dialcmd("0002"), 0);

  EXPECT_TRUE(WaitFor([&] { return fs::exists(out_ / "awaited") && fs::exists(out_ / "queued"); }, 40s))
      << Log("Message.log") << Log("smain.log") << Log("mncmdsvc.log");
  const auto mails = sink_->Messages(1, 90000);
  ASSERT_EQ(mails.size(), 1u) << Log("Message.log") << Log("smodem1.log");
  std::string mail;
  for (const auto& l : korv::test::PyReadMail(mails[0])) mail += l + "\n";
  EXPECT_NE(mail.find("H Subject: disk alarm 0002\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("H To: demo@localhost\n"), std::string::npos) << mail;

  // The missing program named in its failure line, the others done.
  const std::string cause = "コマンドの実行に失敗しました。プログラム[" + missing + "]が見つかりません。";
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = Log("Message.log");
    size_t n = 0;
    for (size_t at = log.find(cause); at != std::string::npos; at = log.find(cause, at + 1)) ++n;
    return n == 1;
  }, 60s)) << Log("Message.log");
  const std::string log = Log("Message.log");
  EXPECT_NE(log.find("コマンドを実行しました。 戻り値=0"), std::string::npos) << log;
  EXPECT_NE(log.find("メール[demo]への通知が成功しました。"), std::string::npos) << log;
  EXPECT_EQ(Log("mncmdsvc.log").find("Refused"), std::string::npos) << Log("mncmdsvc.log");
}

// A net's own start and end commands, saved in the net's properties: one
// names a program that is not there, the other ends with an error; and a
// command item handed to the command queue that ends with an error. The
// mail goes as ever; Message.log names each command with its cause.
TEST_F(NetCommandRoad, StartAndEndCommandsThatFailAreNamedWithTheirCause) {
  const std::string group = KorvJoinPath(TKorvRegDat::GetGroupDir(), "group.001");
  {
    TKorvNet n("001");
    n.Comment = "start and end";
    n.CmdInit = "/usr/bin/no-such-init --start";
    n.CmdEnd = "/bin/false";
    n.AllNotify = true;  // every item, whatever the one before did
    // A command item with no return-value action: queued, and its end is
    // the command queue's to tell.
    n.Add(Command("fails", "/bin/sh -c \"exit 4\""));
    n.Add(MailTo("demo"));
    n.AssignNewId(group, "0003", "001");
  }
  StartService();
  ASSERT_EQ(Dialcmd("0003"), 0);
  const auto mails = sink_->Messages(1, 90000);
  ASSERT_EQ(mails.size(), 1u) << Log("Message.log") << Log("smain.log");
  const std::string notRun =
      "ネットの開始コマンド[/usr/bin/no-such-init --start]を実行できませんでした。プログラム[/usr/bin/no-such-init]が見つかりません。";
  const std::string ended = "ネットの終了コマンド[/bin/false]がエラーで終了しました。(終了コード 1)";
  // The program as the queue started it (its folder resolved).
  const std::string queued = "sh -c \"exit 4\"]がエラーで終了しました。(終了コード 4)";
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = Log("Message.log");
    return log.find(notRun) != std::string::npos && log.find(ended) != std::string::npos &&
           log.find(queued) != std::string::npos;
  }, 60s)) << Log("Message.log") << Log("mncmdsvc.log");
  EXPECT_NE(Log("Message.log").find("コマンドキューのNetCommandコマンド["), std::string::npos) << Log("Message.log");
  // Each names its notification and net.
  EXPECT_TRUE(std::regex_search(Log("Message.log"), std::regex("通知番号\\[[0-9]+\\] 001,0003 ネットの開始コマンド")))
      << Log("Message.log");
  EXPECT_NE(Log("Message.log").find("メール[demo]への通知が成功しました。"), std::string::npos) << Log("Message.log");
}

}  // namespace
