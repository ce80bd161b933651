// The periodic notice to the administrator as this window saves it, on the
// installation korvinit makes: the real service tree (korvanesvc,
// alertcore, the line daemon, the command queue receiver) runs its command
// and mails the administrator at an aiosmtpd sink every cycle; without an
// administrator the window's OK and the service's public log say why.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "korvstore.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/envwin/envdlg.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "korvuser.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

QString U(const char* s) { return QString::fromUtf8(s); }

std::string Utf8(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
}

size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class PeriodicNotice : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    TKorvRegDat load;
    sink_ = korv::test::SmtpSink::Start(Install().parent_path() / "sink");
    ASSERT_TRUE(sink_);
    // The installation mails through a sink on 2525; this test's listens
    // on a free port of its own.
    ASSERT_TRUE(korv::test::UseMailSink(Install(), sink_->Port()));
    ticks_ = Install().parent_path() / "ticks";
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    svc_.reset();
    sink_.reset();
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::string Log(const std::string& name) const { return Utf8(Install() / "log" / name); }
  // The administrator chosen as the user window stores it.
  void ChooseAdministrator(const std::string& name) {
    TKorvStoreTurn turn76(kUserRecord);  // loaded and saved as one writer
    TKorvNetUserList users(KorvJoinPath(TKorvRegDat::GetGroupDir(), "userlib.dat"));
    users.Load();
    users.Admin = users.FindNetUser(name);
    ASSERT_NE(users.Admin, nullptr);
    users.Admin->IsAdmin = true;
    users.Save();
  }
  // The General page: notice every second (the shortest the page offers)
  // by mail and by the command; OK. The boxes OK showed.
  std::vector<QString> SaveNotice(std::string command = "") {
    if (command.empty()) command = "/bin/sh -c \"echo tick >> " + ticks_.string() + "\"";
    auto w = std::make_unique<TfmEnvDlg>();
    w->QueryService = [](KorvServiceStatus* s, uint32_t*) {
      s->dwCurrentState = 1;
      return 1;
    };
    w->Launch = [](const std::vector<std::string>&) { return true; };
    formstest::BoxAnswerer boxes;
    EXPECT_TRUE(w->FormCreate());
    w->show();
    QTest::mouseClick(w->chkNotifyAdmin, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(w->chkNotifyAdmin->isChecked());
    w->edtNotifyAdmin->setText("1");
    w->cbxNotiryAdmin->setCurrentIndex(w->cbxNotiryAdmin->count() - 1);
    EXPECT_EQ(w->cbxNotiryAdmin->currentText(), U("秒"));
    w->chkByMail->setChecked(true);
    QTest::mouseClick(w->chkByCmd, Qt::LeftButton, {}, QPoint(5, 5));
    w->edtExeCmd->setText(QString::fromStdString(command));
    QTest::mouseClick(w->btnOk, Qt::LeftButton);
    std::vector<QString> out;
    for (const auto& b : boxes.seen) out.push_back(b.text);
    return out;
  }
  void StartService() {
    std::string error;
    svc_ = korv::test::StartKorvanesvc(*inst_, &error);
    ASSERT_TRUE(svc_) << error;
    ASSERT_TRUE(WaitFor([&] { return Log("smain.log").find("main loop start.") != std::string::npos; }, 120s))
        << Log("smain.log");
  }

  fs::path ticks_;
  std::unique_ptr<korv::test::SmtpSink> sink_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(PeriodicNotice, CommandRunsAndTheMailReachesTheAdministratorEachCycle) {
  ChooseAdministrator("demo");
  const auto boxes = SaveNotice();
  for (const auto& b : boxes) ADD_FAILURE() << b.toStdString();
  StartService();
  EXPECT_TRUE(WaitFor([&] { return Lines(ReadFileBytes(ticks_)) >= 3; }, 90s))
      << Log("Message.log") << Log("smodem1.log") << Log("mncmdsvc.log");
  const auto mails = sink_->Messages(3, 90000);
  ASSERT_GE(mails.size(), 3u) << Log("Message.log") << Log("smodem1.log");
  for (const auto& m : mails) {
    SCOPED_TRACE(m.string());
    EXPECT_EQ(korv::test::StrictMailFaults(m), std::vector<std::string>{}) << ReadFileBytes(m);
    std::string mail;
    for (const auto& l : korv::test::PyReadMail(m)) mail += l + "\n";
    EXPECT_NE(mail.find("H To: demo@localhost\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("H Subject: Korvane 定期通知\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Korvaneの通知サービスは動作しています。"), std::string::npos) << mail;
    EXPECT_EQ(mail.find("~date~"), std::string::npos) << mail;
  }
  EXPECT_EQ(Log("Message.log").find("定期通知を行いません"), std::string::npos) << Log("Message.log");
  EXPECT_EQ(Log("Message.log").find("失敗しました"), std::string::npos) << Log("Message.log");
}

TEST_F(PeriodicNotice, WithoutAnAdministratorOkAndThePublicLogSayWhy) {
  const auto boxes = SaveNotice();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], U("管理者へのメールによる定期通知は行われません。管理者ユーザーが選ばれていません。"));
  StartService();
  // The command half goes on.
  EXPECT_TRUE(WaitFor([&] { return Lines(ReadFileBytes(ticks_)) >= 2; }, 90s)) << Log("Message.log");
  const std::string said = "管理者へのメールによる定期通知を行いません。管理者ユーザーが選ばれていません。";
  const std::string log = Log("Message.log");
  EXPECT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(log.find(said), log.rfind(said)) << "once per start\n" << log;
  EXPECT_TRUE(sink_->Messages(0, 0).empty());
}

// A command naming a program that is not there: each cycle's failure line
// names it and why.
TEST_F(PeriodicNotice, AMissingProgramIsNamedInEachCyclesFailureLine) {
  ChooseAdministrator("demo");
  const std::string missing = (Install().parent_path() / "no-such-program").string();
  SaveNotice(missing + " now");
  StartService();
  const std::string line = "コマンドによる通知が失敗しました。プログラム[" + missing + "]が見つかりません。";
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = Log("Message.log");
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n >= 2;
  }, 90s)) << Log("Message.log");
}

}  // namespace
