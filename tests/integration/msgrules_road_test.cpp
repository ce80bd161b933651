// The message-ID rules of the message monitor window on their road, on an
// installation that korvinit made: a rule typed in the window's third tab
// (offscreen) and a text-log group watching the disk monitor's public log;
// korvanesvc runs alertcore, which copies the settings to the service
// folder and starts msgmonsvc; a numbered line appended to the log is
// detected, handed to the rules, and the rule's mail reaches an SMTP sink
// (aiosmtpd) through the real mailsendcmd; the tab's mail hold stops it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "Kormsgid.h"
#include "Kormsgmon.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/msgmonwin/Msgidprop.h"
#include "korv/msgmonwin/Msgmon.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

class MessageRulesRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    TKorvRegDat::Reset();
    program_ = Install() / "program";
    // Real copies where a program finds its children beside itself; the
    // line daemon double takes the real daemon's place (the rules mail on
    // their own).
    const std::pair<const char*, const char*> files[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
        {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"msgmonsvc", "msgmonsvc"},
        {"mailsendcmd", "mailsendcmd"}};
    for (const auto& [from, to] : files) {
      fs::remove(program_ / to);
      fs::copy_file(BuiltProgram(from), program_ / to);
    }
    sink_ = korv::test::SmtpSink::Start(inst_->Base() / "sink");
    ASSERT_TRUE(sink_);
    // The site's mail server: the sink (the installation names none); the
    // rules' mail needs its address too.
    ASSERT_TRUE(korv::test::UseSmtpSink(Install(), sink_->Port()));
    ASSERT_TRUE(korv::test::OwnMailAddress(Install(), "127.0.0.1"));
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  void StartService() {
    std::string err;
    svc_ = korv::test::StartKorvanesvc(*inst_, &err);
    ASSERT_TRUE(svc_) << err;
    ASSERT_TRUE(WaitFor([&] { return Utf8(Log() / "mmondbg.log").find("GroupID=[nofile]") != std::string::npos; },
                        60s))
        << Utf8(Log() / "smain.log") << ReadFileBytes(inst_->Base() / "svc.out");
  }
  void Stop() {
    svc_->Kill(SIGTERM);
    ASSERT_TRUE(svc_->Wait(60000));
    svc_.reset();
  }
  fs::path Log() const { return Install() / "log"; }
  static std::string Utf8(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  // A line as the disk monitor writes it into its public log.
  void DiskMonitorSays(const std::string& text) {
    std::ofstream out(Log() / "DiskcapMon.log", std::ios::app | std::ios::binary);
    out << korv::codec::TextToCp932("[2026/12/28 09:00:00] " + text + "\r\n");
  }
  // Lines detected (by either group) so far.
  bool Detected(size_t times) {
    return WaitFor(
        [&] {
          const std::string op = Utf8(Log() / "MsgMon.log");
          size_t n = 0;
          for (size_t at = op.find("422-I"); at != std::string::npos; at = op.find("422-I", at + 1)) ++n;
          return n >= times;
        },
        30s);
  }

  fs::path program_;
  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(MessageRulesRoad, ARuleTypedInTheWindowMailsTheDetectedLineAndItsHoldStopsIt) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "msgrules_road_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  // Groups watch the disk monitor's public log for its messages: one only
  // detects 1402-I; one mails 1403-I with its own message file, deleted
  // since, and so must queue nothing and say which file it lacked.
  const fs::path watched = Log() / "DiskcapMon.log";
  const fs::path gone = Install() / "data" / "deleted-message.txt";
  korv::test::WriteFileBytes(watched, "");
  for (const char* id : {"disk", "nofile"}) {
    TKorvMsgMonGrp g((Install() / "lib/MsgMon").string());
    g.Id = id;
    g.MonitorInterval = 1;
    if (g.Id == "nofile") {
      g.UseMail = true;
      g.MailAddr = "group@example.test";
      g.MailFile = gone.string();
    }
    auto f = std::make_unique<TKorvMsgMonFile>();
    f->FileName = watched.string();
    auto term = std::make_unique<TKorvMsgMonTerm>();
    term->Text = g.Id == "nofile" ? "1403-I" : "1402-I";
    f->Terms.Add(std::move(term));
    g.Files.Add(std::move(f));
    g.Save();
  }
  // The rule: message 1402-I by mail to rules@localhost, typed in the window.
  TfmMsgMon fm;
  ASSERT_TRUE(fm.FormCreate({"2"}));
  fm.show();
  QApplication::processEvents();
  ASSERT_TRUE(fm.OnRuleTab());
  {
    // Typed as its number alone, the rule would never match: refused by name.
    formstest::DialogDriver driver;
    driver.Expect("fmMsgIdProp", [](QWidget* w) {
      auto* d = static_cast<TfmMsgIdProp*>(w);
      d->edtMsgId->setText("1402");
      formstest::BoxAnswerer boxes;
      d->btnOK->click();
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_NE(boxes.seen[0].text.toStdString().find("メッセージID \"1402\" にクラス文字がありません"), std::string::npos);
      EXPECT_TRUE(d->isVisible());
      d->btnCancel->click();
    });
    fm.btnAdd->click();
    ASSERT_TRUE(driver.Done());
    EXPECT_EQ(Utf8(Install() / "lib/MsgMon/korcalme.dat").find("[1402]"), std::string::npos);
  }
  {
    formstest::DialogDriver driver;
    driver.Expect("fmMsgIdProp", [](QWidget* w) {
      auto* d = static_cast<TfmMsgIdProp*>(w);
      d->edtMsgId->setText("1402-I");
      ASSERT_TRUE(d->chkSendMail->isEnabled());
      d->chkSendMail->click();
      d->btnMailAdd->click();
      d->btnOK->click();
    });
    driver.Expect("fmMailProp", [](QWidget* w) {
      auto* m = static_cast<TfmMsgIdMailProp*>(w);
      m->edtMailAddr->setText("rules@localhost");
      m->btnOK->click();
    });
    formstest::BoxAnswerer boxes;
    fm.btnAdd->click();
    ASSERT_TRUE(driver.Done());
    for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
  }
  ASSERT_NE(Utf8(Install() / "lib/MsgMon/korcalme.dat").find("[1402-I]"), std::string::npos)
      << Utf8(Install() / "lib/MsgMon/korcalme.dat");

  StartService();
  std::this_thread::sleep_for(1500ms);  // the group's first look at the file
  DiskMonitorSays("1402-I ディスク容量の監視を開始しました。");
  DiskMonitorSays("1403-I ディスク容量の監視を終了しました。");
  ASSERT_TRUE(Detected(2)) << Utf8(Log() / "MsgMon.log") << Utf8(Log() / "mmondbg.log");
  const auto mails = sink_->Messages(1, 60000);
  ASSERT_EQ(mails.size(), 1u) << Utf8(Log() / "korcalme.log") << Utf8(Log() / "mmondbg.log");
  EXPECT_EQ(korv::test::StrictMailFaults(mails[0]), std::vector<std::string>{}) << ReadFileBytes(mails[0]);
  const auto mail = korv::test::PyReadMail(mails[0]);
  std::string text;
  for (const auto& l : mail) text += l + "\n";
  EXPECT_NE(text.find("H To: rules@localhost\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1402-I"), std::string::npos) << text;
  const std::string op = Utf8(Log() / "MsgMon.log");
  EXPECT_NE(op.find("424-E [nofile] メール(通知文ファイル=" + gone.string() + ") への発信に失敗しました。"), std::string::npos)
      << op;
  EXPECT_EQ(op.find("423-I [nofile]"), std::string::npos) << op;
  EXPECT_EQ(Utf8(Log() / "smain.log").find("nrb.entry."), std::string::npos) << "no request reached the service";

  // The tab's mail hold reaches the running service's copy at once: the
  // next detected line mails nothing.
  ASSERT_TRUE(fm.chkHoldMail->isEnabled());
  fm.chkHoldMail->click();
  DiskMonitorSays("1402-I ディスク容量の監視を開始しました。");
  ASSERT_TRUE(Detected(3)) << Utf8(Log() / "MsgMon.log");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(sink_->Messages(0, 0).size(), 1u) << "held: no second mail";
  Stop();
}

}  // namespace
