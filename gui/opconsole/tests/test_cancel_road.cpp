// The cancel page against a real notification service on a korvinit
// installation: pending entries handed in by dialcmd, listed through
// notifyinfolib, chosen by the options and cancelled through dialcancel
// one by one or all at once through cancelcmd.
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include "forms_test_support.h"
#include "korv/opconsole/HostEdit.h"
#include "korv/profile.h"
#include "korvdat.h"
#include "service_programs.h"
#include "service_road.h"
#include "korv/test/nondefault.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::opconsole::CallOutOption;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
constexpr const char* kPassword = "Demo#Pass1";

class CancelRoad : public korv::test::ServiceRoad {
 protected:
  void SetUp() override {
    ServiceRoad::SetUp();
    if (HasFatalFailure()) return;
    TKorvRegDat::Reset();
    UseOwnServicePrograms(program_);
    ASSERT_TRUE(korv::test::OperatorWithPin(Install(), "demo", kPassword));
    ASSERT_TRUE(korv::test::OwnGroupValue(UserFile("lib"), "hanako", "MailAddress1", "hanako@example.com"));
    ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/group/userlib.dat"));
    WriteGroup("001", "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n[0002]\nCount=1\nEntry0=hanako,2\n");
    WriteCp932(Install() / "temp" / "m.txt", "本文\n");
    // The cancel program records its arguments, then runs.
    fs::remove(program_ / "cancelcmd");
    korv::test::WriteFileBytes(program_ / "cancelcmd", "#!/bin/sh\necho \"$@\" > '" + Argv().string() + "'\nexec '" +
                                                           korv::test::BuiltProgram("cancelcmd").string() + "' \"$@\"\n");
    fs::permissions(program_ / "cancelcmd", fs::perms::owner_all);
  }
  void TearDown() override {
    win_.reset();
    TKorvRegDat::Reset();
    ServiceRoad::TearDown();
  }
  std::string UserFile(const char* root) const { return (Install() / root / "group/userlib.dat").string(); }
  fs::path Argv() const { return inst_->Base() / "cancelcmd.argv"; }
  void Fill() {
    Start();
    ASSERT_EQ(Later({"-ni", "001/0001", "-id", "0042", "-v", "disk low"}), 0);
    ASSERT_TRUE(StoredBecomes({1})) << SmainLog();
    ASSERT_EQ(Later({"-ni", "0002", "-v", "disk low"}), 0);
    ASSERT_TRUE(StoredBecomes({1, 2}));
    ASSERT_EQ(Later({"-p", "045-123-456", "-v", "disk low"}), 0);
    ASSERT_TRUE(StoredBecomes({1, 2, 3}));
    ASSERT_EQ(Later({"-e", "Ops@Example.com", "-fm", (Install() / "temp" / "m.txt").string()}), 0);
    ASSERT_TRUE(StoredBecomes({1, 2, 3, 4}));
    win_ = std::make_unique<TcHostEdit>();
    win_->show();
    win_->edtUserName->setText("demo");
    win_->edtPassWord->setText(kPassword);
  }
  std::map<uint32_t, QTreeWidgetItem*> Rows() const {
    std::map<uint32_t, QTreeWidgetItem*> out;
    for (int i = 0; i < win_->WaitDispatchListView->topLevelItemCount(); ++i)
      out[win_->WaitDispatchListView->topLevelItem(i)->text(1).toUInt()] = win_->WaitDispatchListView->topLevelItem(i);
    return out;
  }
  std::unique_ptr<TcHostEdit> win_;
};

TEST_F(CancelRoad, TheServicesEntriesAreListedChosenAndCancelledOneByOne) {
  Fill();
  if (HasFatalFailure()) return;
  EXPECT_EQ(win_->edtStatus->text(), U("現在グループ001で起動中"));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1]->text(2), "0042");
  EXPECT_EQ(rows[1]->text(3), U("連絡網"));
  EXPECT_EQ(rows[1]->text(4), "0001");
  EXPECT_EQ(rows[1]->text(5), "001");
  EXPECT_EQ(rows[2]->text(2), " ");
  EXPECT_EQ(rows[3]->text(3), U("電話"));
  EXPECT_EQ(rows[3]->text(4), "045-123-456");
  EXPECT_EQ(rows[4]->text(3), U("メール"));
  EXPECT_TRUE(rows[1]->text(0).contains(U("年")));
  // The options the entries offer, and what they choose.
  EXPECT_TRUE(win_->options[CallOutOption::Net]->isEnabled());
  EXPECT_TRUE(win_->options[CallOutOption::NotifyId]->isEnabled());
  EXPECT_TRUE(win_->options[CallOutOption::Mail]->isEnabled());
  EXPECT_TRUE(win_->options[CallOutOption::Tel]->isEnabled());
  EXPECT_FALSE(win_->options[CallOutOption::Bell]->isEnabled());
  EXPECT_FALSE(win_->options[CallOutOption::Fax]->isEnabled());
  win_->options[CallOutOption::Tel]->click();
  QTest::keyClicks(win_->OptionEdit, "045*");
  EXPECT_EQ(win_->SelectedSequences(), std::vector<uint32_t>{3});
  win_->options[CallOutOption::Mail]->click();
  QTest::keyClicks(win_->OptionEdit, "*@EXAMPLE.COM");
  EXPECT_EQ(win_->SelectedSequences(), std::vector<uint32_t>{4});
  win_->options[CallOutOption::Net]->click();
  QTest::keyClicks(win_->OptionEdit, "000*");
  EXPECT_EQ(win_->SelectedSequences().size(), 2u);
  win_->options[CallOutOption::Seq]->click();
  QTest::keyClicks(win_->OptionEdit, "2");
  EXPECT_EQ(win_->SelectedSequences(), std::vector<uint32_t>{2});
  // Cancel the chosen rows: 2 and 3.
  Rows()[3]->setSelected(true);
  {
    BoxAnswerer boxes({"btnYes"});
    win_->CancelButton->click();
    QTest::qWait(50);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("選択したものの発信を取り消してもよいですか？"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  }
  EXPECT_TRUE(StoredBecomes({1, 4})) << SmainLog();
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_EQ(win_->ChosenOption(), CallOutOption::Mouse);

  // The password changes behind the window's back: the service's check
  // refuses it, one warning, no row tried.
  for (auto& [seq, item] : Rows()) item->setSelected(true);
  bool changed = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && !changed &&
                                                      box->text() == U("選択したものの発信を取り消してもよいですか？")) {
        changed = true;
        ASSERT_TRUE(korv::test::OwnGroupValue(UserFile("service/lib"), "demo", "Password", TKorvCrypt().Encode("other")));
        box->setProperty("formstestSeen", true);
        QTimer::singleShot(0, box->findChild<QPushButton*>("btnYes"), &QPushButton::click);
      }
  });
  poll.start(5);
  BoxAnswerer boxes;
  win_->CancelButton->click();
  QTest::qWait(50);
  poll.stop();
  ASSERT_TRUE(changed);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("ユーザ名、パスワードが未登録または間違いのため発信取消できません"));
  EXPECT_EQ(Rows().size(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Stored(), (std::vector<int>{1, 4}));
}

TEST_F(CancelRoad, CancelAllRunsTheCancelProgramWithoutThePasswordInItsArguments) {
  Fill();
  if (HasFatalFailure()) return;
  // The cancel program with a wrong password on its input cancels nothing.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  korv::SpawnOptions o;
  o.stdinSpec = korv::StdioSpec::FromFd(fds[0]);
  auto p = korv::Process::Spawn({(program_ / "cancelcmd").string(), "-u", "demo", "-p", "-"}, o);
  ::close(fds[0]);
  ASSERT_TRUE(p);
  ASSERT_EQ(::write(fds[1], "wrong\n", 6), 6);
  ::close(fds[1]);
  auto st = p->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 1);
  EXPECT_EQ(Stored(), (std::vector<int>{1, 2, 3, 4}));

  win_->options[CallOutOption::All]->click();
  EXPECT_EQ(win_->SelectedSequences().size(), 4u);
  BoxAnswerer boxes({"btnYes"});
  win_->CancelButton->click();
  QTest::qWait(50);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("画面に表示されていない発信も全て取り消されます。\nよろしいですか？"));
  EXPECT_EQ(win_->WaitDispatchListView->topLevelItemCount(), 0);
  EXPECT_TRUE(StoredBecomes({})) << SmainLog();
  ASSERT_TRUE(korv::test::WaitFor([&] { return korv::test::ReadFileBytes(Argv()).ends_with('\n'); }));
  EXPECT_EQ(korv::test::ReadFileBytes(Argv()), "-u demo -p -\n");
  // A reload shows what is left: nothing.
  win_->ReNew_Page1->click();
  EXPECT_EQ(win_->WaitDispatchListView->topLevelItemCount(), 0);
  EXPECT_FALSE(win_->CancelButton->isEnabled());
}

}  // namespace
