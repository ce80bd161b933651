// A medium held on the hold page is held by the real notification service:
// its notification is logged as held and dropped from the stack; once
// released on the page, the next one is carried out and the dropped one
// stays dropped.
#include <QTest>

#include "forms_test_support.h"
#include "korv/opconsole/HostEdit.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "korvrecords/mrb.h"
#include "service_programs.h"
#include "service_road.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;

namespace {

constexpr const char* kPassword = "Hold#Pass2";
// Index of the mail box in mediaH and mediaR. It is not the type number in the daemon's log, for
// which Sent uses KORV_MRB_MAIL.
constexpr int kMail = 5;

class HoldServiceRoad : public korv::test::ServiceRoad {
 protected:
  void SetUp() override {
    ServiceRoad::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so the rest must be
    // stopped here.
    if (HasFatalFailure()) return;
    TKorvRegDat::Reset();
    UseOwnServicePrograms(program_);
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", k), korv::reg::Status::Ok);
    // The hold tab is hidden without this value, and it must be set before the window is made.
    k->SetDword("ShowSuspendTabOnOpconsole", 1);
    ASSERT_TRUE(korv::test::OperatorWithPin(Install(), "demo", kPassword));
    WriteCp932(Install() / "temp" / "m.txt", "本文\n");
  }
  void TearDown() override {
    // The window goes before the installation it works on is torn down.
    win_.reset();
    TKorvRegDat::Reset();
    ServiceRoad::TearDown();
  }
  int Mail() {
    return Run({(program_ / "dialcmd").string(), "-e", "ops@example.com", "-fm", (Install() / "temp" / "m.txt").string()});
  }
  std::string Daemon() const { return korv::test::ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); }
  std::string MessageLog() const {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "Message.log"));
  }
  // The blank after the number is part of the search, so that 1 does not also match 10 or 12.
  bool Sent(int n) const {
    return Daemon().find("mrb type=" + std::to_string(KORV_MRB_MAIL) + " nstkid=" + std::to_string(n) + " ") !=
           std::string::npos;
  }
  // Clicks the button and says yes to the one question expected. A second box, such as a warning,
  // fails the count. The ASSERT leaves only this helper, so callers test HasFatalFailure
  // afterwards.
  void Answer(QPushButton* button) {
    BoxAnswerer boxes({"btnYes"});
    button->click();
    QTest::qWait(30);
    ASSERT_EQ(boxes.seen.size(), 1u);
  }
  std::unique_ptr<TcHostEdit> win_;
};

TEST_F(HoldServiceRoad, AMailHeldOnThePageIsLoggedAndDroppedAndTheNextIsSentAfterTheRelease) {
  Start();
  win_ = std::make_unique<TcHostEdit>();
  win_->show();
  win_->edtUserName->setText("demo");
  win_->edtPassWord->setText(kPassword);
  win_->PageControl1->setCurrentWidget(win_->stHold);
  win_->mediaH[kMail]->click();
  Answer(win_->btnToHold);
  if (HasFatalFailure()) return;

  // The command ends with 0 although mail is held: the hold takes effect later, in the service.
  ASSERT_EQ(Mail(), 0);
  ASSERT_TRUE(korv::test::WaitFor(
      [&] { return MessageLog().find("保留中のため[ops@example.com]へのメールによる通知を行いませんでした。") != std::string::npos; },
      std::chrono::seconds(60)))
      << MessageLog() << SmainLog();
  // Waiting for the empty stack comes first; before that, a missing daemon line could just mean
  // that the mail was not handled yet.
  ASSERT_TRUE(StoredBecomes({})) << SmainLog();
  EXPECT_FALSE(Sent(1)) << Daemon();

  win_->btnDispRelease->click();
  ASSERT_TRUE(win_->mediaR[kMail]->isEnabled());
  win_->mediaR[kMail]->click();
  Answer(win_->btnToRelease);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Mail(), 0);
  // The dropped mail used up number 1, so the one sent after the release carries number 2.
  EXPECT_TRUE(korv::test::WaitFor([&] { return Sent(2); }, std::chrono::seconds(60)))
      << Daemon() << MessageLog() << korv::test::ReadFileBytes(Install() / "lib/kvnnthld.ini");
  // Asked again once the second mail is out, to show that the release did not bring the first one
  // back.
  EXPECT_FALSE(Sent(1)) << Daemon();
}

}  // namespace
