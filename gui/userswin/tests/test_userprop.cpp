// The property dialog's checks as tables (message, focus, files unchanged),
// the administrator password dialog, a korvinit installation, and the
// program as a real process.
#include <signal.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "korv/forms/hidewnd.h"
#include "korv/gui/frame.h"
#include "korv/mondlg/authentic.h"
#include "korv/process.h"
#include "korv/forms/updown.h"
#include "korv/sync.h"
#include "korv/userswin/GrpDlg.h"
#include "updown_test_support.h"
#include "userswin_test_support.h"
#include "korvuser.h"

using namespace userswintest;
using formstest::BoxAnswerer;

namespace {

// One refused input and the answer the dialog must give. fill makes the single mistake under test,
// what names the case in a failure message, and message is the full UTF-8 text of the box. A null
// focus means that the focus is not checked, which the telephone page's table uses and the first
// table does not.
struct CheckCase {
  const char* what;
  std::function<void(TfmUserProp&)> fill;
  const char* message;
  const char* focus;  // object name of the control that has the focus afterwards
};

}  // namespace

// Each case opens a fresh dialog through NewUser(), makes one mistake and clicks OK. The page must
// answer with exactly one warning, put the focus on the field at fault, stay unaccepted and leave
// the user file as it was.
TEST_F(UsersWinTest, NewUserChecksRefuseWithMessageAndFocus) {
  const CheckCase cases[] = {
      {"empty name", [](TfmUserProp& d) { d.edtUserName->setText("   "); }, "ユーザ名を指定して下さい", "edtUserName"},
      {"blank inside", [](TfmUserProp& d) { d.edtUserName->setText("a b"); }, "ユーザ名が不正です(使えない文字「空白」)",
       "edtUserName"},
      {"reserved", [](TfmUserProp& d) { d.edtUserName->setText("a/b"); }, "ユーザ名が不正です(使えない文字「/」)",
       "edtUserName"},
      {"bracket", [](TfmUserProp& d) { d.edtUserName->setText("a]"); }, "ユーザ名が不正です(使えない文字「]」)",
       "edtUserName"},
      // A user's name is a name of the user file and of the requests: é is
      // refused, and the refusal says which character.
      {"a character the user file keeps no name with",
       [](TfmUserProp& d) { d.edtUserName->setText(QString::fromUtf8("josé")); }, "ユーザ名が不正です(使えない文字「é」)",
       "edtUserName"},
      {"duplicate in another group",
       [](TfmUserProp& d) { d.edtUserName->setText(QString::fromUtf8("佐藤花子")); }, "同じ名前のユーザがすでに存在します",
       "edtUserName"},
      {"duplicate, other case", [](TfmUserProp& d) { d.edtUserName->setText("SUZUKI"); },
       "同じ名前のユーザがすでに存在します", "edtUserName"},
      {"three digits",
       [](TfmUserProp& d) {
         // The name has to be acceptable, or the empty-name message would come instead of the
         // password's. The re-entry field stays empty here, so "123" breaks two rules, and the
         // case also fixes that the digits message is the one shown.
         d.edtUserName->setText("x");
         d.edtPass->setText("123");
       },
       "パスワードには4桁の数字を指定して下さい", "edtPass"},
      {"letter",
       [](TfmUserProp& d) {
         d.edtUserName->setText("x");
         // Four characters long, so the length alone does not refuse it: the letter must.
         d.edtPass->setText("12a4");
       },
       "パスワードには4桁の数字を指定して下さい", "edtPass"},
      {"re-entry differs",
       [](TfmUserProp& d) {
         d.edtUserName->setText("x");
         d.edtPass->setText("1234");
         // Both entries are four digits and pass that check, so the comparison is what remains to
         // refuse them.
         d.edtPassRe->setText("1235");
       },
       "パスワードとパスワード再入力が一致しません", "edtPassRe"},
  };
  TfmUserMan& w = Open();
  for (const auto& c : cases) {
    // Read again for each case, so a case is compared with the file as it stood just before its
    // own dialog.
    const std::string before = Bytes(GroupDir() / "userlib.dat");
    // prop is the fixture's hook, run on the property dialog while NewUser() below has it open. It
    // must be set before that call. Capturing c and before by reference is fine because the hook
    // runs within the same turn of the loop.
    prop = [&](TfmUserProp& d) {
      c.fill(d);
      // The answerer has to exist before the click, because the message box opens inside click()
      // and must be answered for the click to return.
      BoxAnswerer boxes;
      d.btnOK->click();
      // ASSERT here leaves the lambda and not the test, so the loop goes on with the next case. It
      // also guards seen[0] below against an empty list.
      ASSERT_EQ(boxes.seen.size(), 1u) << c.what;
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.message)) << c.what;
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
      ASSERT_NE(d.focusWidget(), nullptr) << c.what;
      EXPECT_EQ(d.focusWidget()->objectName(), c.focus) << c.what;
      EXPECT_NE(d.result(), QDialog::Accepted) << c.what;
    };
    w.NewUser();
    // The comparison covers the whole file, so a changed key of another user would show as well as
    // an added section.
    EXPECT_EQ(Bytes(GroupDir() / "userlib.dat"), before) << c.what;
  }
}

// The telephone page is checked when the user leaves it, without OK. Each case spoils one field,
// tries to switch to the mail page and expects one message with the telephone page still current.
TEST_F(UsersWinTest, TelephonePageChecks) {
  const CheckCase cases[] = {
      {"repeat 0", [](TfmUserProp& d) { d.edtTelRepeat->setText("0"); }, "電話繰り返し回数には 1 - 30の値を指定して下さい",
       "edtTelRepeat"},
      {"repeat 31", [](TfmUserProp& d) { d.edtTelRepeat->setText("31"); },
       "電話繰り返し回数には 1 - 30の値を指定して下さい", "edtTelRepeat"},
      {"SMS number without a kind", [](TfmUserProp& d) {
         d.edtBellNo->setText("09000000000");
         d.cbxBellCompany->setCurrentIndex(-1);  // the installation's services offered, none chosen
       },
       "SMSの種類を選択して下さい", "cbxBellCompany"},
      {"SMS repeat", [](TfmUserProp& d) { d.edtBellRepeat->setText("x"); },
       "SMS繰り返し回数には  1 - 30の値を指定して下さい", "edtBellRepeat"},
      {"four files",
       [](TfmUserProp& d) {
         d.rbtnBellFile->setChecked(true);
         // Four paths joined by "+", one more than the three allowed. The file button is checked
         // first because it decides how the message field is read.
         d.edtBellMessage->setText("/a+/b+/c+/d");
       },
       "指定できるファイルは 3つまでです", nullptr},  // the message field is read-only here: no focus
      {"SMS code",
       [](TfmUserProp& d) {
         // With the code button chosen the message must be a code, and the letter in "12a" spoils
         // it. The same field held file names in the case above.
         d.rbtnBellCode->setChecked(true);
         d.edtBellMessage->setText("12a");
       },
       "SMSメッセージが不正です", nullptr},
  };
  TfmUserMan& w = Open();
  for (const auto& c : cases) {
    prop = [&](TfmUserProp& d) {
      ShowActive(d);
      // An acceptable name keeps the first page from being the one that refuses. It is also the
      // name looked up in the file at the end.
      d.edtUserName->setText("telcheck");
      d.pgcProp->setCurrentIndex(TfmUserProp::kTelephone);
      // Without this the later check that the page did not change could pass or fail for the wrong
      // reason: the telephone page must really be the one being left.
      ASSERT_EQ(d.pgcProp->currentIndex(), TfmUserProp::kTelephone);
      c.fill(d);
      BoxAnswerer boxes;
      d.pgcProp->setCurrentIndex(TfmUserProp::kMail);  // leaving the page checks it
      ASSERT_EQ(boxes.seen.size(), 1u) << c.what;
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.message)) << c.what;
      EXPECT_EQ(d.pgcProp->currentIndex(), TfmUserProp::kTelephone) << c.what;
      // This return ends the hook for this case; the loop carries on.
      if (c.focus == nullptr) return;
      ASSERT_NE(d.focusWidget(), nullptr) << c.what;
      EXPECT_EQ(d.focusWidget()->objectName(), c.focus) << c.what;
    };
    w.NewUser();
  }
  EXPECT_EQ(Value(GroupDir() / "userlib.dat", "telcheck", "Comment"), "<none>");
}

// Values outside the range are put into the user file first, and the dialog must show them moved
// to the nearer end: 45 becomes 30, 0 becomes 1 and 150 becomes 99. Saving then writes the
// corrected values back.
TEST_F(UsersWinTest, RepeatCountsAreUpDownBoxesWithTheirRanges) {
  struct Case {
    const char* edit;
    const char* upDown;
    int minimum, maximum;
    const char* key;
    const char* stored;  // outside the range: shown at the nearer end
    const char* shown;
    bool onShownPage;  // the voice-mail page is never shown
  } cases[] = {
      {"edtTelRepeat", "udTelRepeat", 1, 30, "TelephoneRepeat", "45", "30", true},
      {"edtBellRepeat", "udBellRepeat", 1, 30, "PokebellRepeatNumber", "0", "1", true},
      {"edtVMailNum", "udVMailNum", 0, 99, "VMailbox", "150", "99", false},
  };
  const fs::path lib = GroupDir() / "userlib.dat";
  {
    // The braces end the ini object before Open() loads the users, so the window starts from the
    // spoiled values.
    TKorvMemIniFile f(lib.string());
    for (const auto& c : cases) f.WriteString("suzuki", c.key, c.stored);
  }
  TfmUserMan& w = Open();
  prop = [&](TfmUserProp& d) {
    ShowActive(d);
    d.pgcProp->setCurrentIndex(TfmUserProp::kTelephone);
    for (const auto& c : cases) {
      auto* edit = d.findChild<QLineEdit*>(c.edit);
      auto* ud = d.findChild<TKorvEditUpDown*>(c.upDown);
      ASSERT_TRUE(edit && ud) << c.edit;
      // Each up-down control must be tied to its own edit; a swapped pair would give a count the
      // wrong range.
      EXPECT_EQ(ud->Associate(), edit) << c.edit;
      EXPECT_EQ(ud->minimum(), c.minimum) << c.edit;
      EXPECT_EQ(ud->maximum(), c.maximum) << c.edit;
      EXPECT_EQ(edit->text(), c.shown) << c.edit;
      // The arrows and keys need a box that is on screen, so the voice-mail count is checked for
      // range and text and skipped from here on.
      if (!c.onShownPage) continue;
      // The arrows stop at the ends; the Down key in the box and the down
      // arrow each step one.
      const int end = ud->value();
      // The second argument is true for the up arrow. At 30 this clicks up and at 1 it clicks
      // down, in both cases outwards, so the text must not change.
      formstest::ClickSpinArrow(ud, end == c.maximum);
      EXPECT_EQ(edit->text(), c.shown) << c.edit;
      edit->setFocus();
      // Now inwards, once by key and once by arrow. From 30 that gives 29 and then 28, which is
      // end - 2; from 1 it gives 2 and then 3, which is end + 2.
      QTest::keyClick(edit, end == c.maximum ? Qt::Key_Down : Qt::Key_Up);
      formstest::ClickSpinArrow(ud, end != c.maximum);
      EXPECT_EQ(edit->text(), QString::number(end == c.maximum ? end - 2 : end + 2)) << c.edit;
      // A typed number follows into the box and the arrows go on from it.
      edit->setText("7");
      // One step up from the typed 7 gives 8. If the control had kept its own old value, the
      // result would be near the end of the range instead. Both shown boxes finish at 8, the value
      // expected in the file below.
      formstest::ClickSpinArrow(ud, true);
      EXPECT_EQ(edit->text(), "8") << c.edit;
    }
    BoxAnswerer yes({"btnYes"});  // no password, but a telephone number
    d.btnOK->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
  };
  const int row = RowOf("suzuki");
  // RowOf counts users from 1, so a result above 0 means that the user was found.
  ASSERT_GT(row, 0);
  w.SelectRows(row, row);
  w.ShowProperties();
  EXPECT_EQ(Value(lib, "suzuki", "TelephoneRepeat"), "8");
  EXPECT_EQ(Value(lib, "suzuki", "PokebellRepeatNumber"), "8");
  // The voice-mail box was not touched, yet OK replaces the stored 150 with the 99 it was cut to.
  EXPECT_EQ(Value(lib, "suzuki", "VMailbox"), "99");
  // The notification service reads the copy.
  EXPECT_EQ(Value(SvcGroupDir() / "userlib.dat", "suzuki", "TelephoneRepeat"), "8");
}

TEST_F(UsersWinTest, IpMarksWithoutNumbersAreDroppedAndLanguageNormalised) {
  {
    TKorvMemIniFile f((GroupDir() / "userlib.dat").string());
    // Stored in capitals on purpose: the dialog must still recognise the language, and saving must
    // write it back in small letters.
    f.WriteString("suzuki", "Lang", "JA");
  }
  TfmUserMan& w = Open();
  const int row = RowOf("suzuki");
  w.SelectRows(row, row);
  prop = [](TfmUserProp& d) {
    EXPECT_EQ(d.cbxTelLang->currentIndex(), 0);
    // The boxes count from 0 and the stored keys from 1, so chkTel[1] belongs to telephone 2 and
    // to IsIPphone2.
    d.chkTel[1]->setChecked(true);  // telephone 2 is empty
    // Two answers are ready: Yes for a question and OK for a notice. The notice listing the
    // dropped marks is the last box, so it is read with back() whatever came before it.
    BoxAnswerer boxes({"btnYes", "btnOK"});
    d.btnOK->click();
    ASSERT_GE(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen.back().text.endsWith(QString::fromUtf8("\n\n電話番号2\n"))) << boxes.seen.back().text.toStdString();
  };
  w.ShowProperties();
  EXPECT_EQ(Value(GroupDir() / "userlib.dat", "suzuki", "IsIPphone2"), "0");
  EXPECT_EQ(Value(GroupDir() / "userlib.dat", "suzuki", "Lang"), "ja");
}

// The count goes from 2 to 4. The refused "suzuki" adds nothing, "four" makes 3 through Add, and
// "five" makes 4 through OK. The next NewUser() must then answer with a box instead of a user.
TEST_F(UsersWinTest, AddClosesAtTheGroupLimitAndGoesOnAfterAFailure) {
  ASSERT_TRUE(korv::test::UseCapacity("$UserMax", 4));  // the group holds 2
  TfmUserMan& w = Open();
  prop = [](TfmUserProp& d) {
    d.edtUserName->setText("suzuki");  // refused by the page check
    {
      // The inner block ends this answerer once its one refusal is counted, so the later clicks do
      // not add to it.
      BoxAnswerer boxes;
      d.btnAdd->click();
      ASSERT_EQ(boxes.seen.size(), 1u);
    }
    d.edtUserName->setText("four");
    d.btnAdd->click();
    // A result of 0 means that the dialog has not been accepted: Add stored the user and left the
    // dialog open for another.
    EXPECT_EQ(d.result(), 0);  // 3 of 4: goes on with an empty user
    EXPECT_TRUE(d.edtUserName->text().isEmpty());
    // With 3 of 4 users stored, Add would have no room for a further empty user afterwards. OK
    // remains the way to store the last one.
    EXPECT_FALSE(d.btnAdd->isEnabled());  // one more fills the group
    d.edtUserName->setText("five");
    d.btnOK->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
  };
  w.NewUser();
  EXPECT_EQ(w.CurrentGroup()->Count(), 4);
  BoxAnswerer boxes;
  w.NewUser();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("これ以上ユーザを追加することはできません"));
}

// 山田太郎 is the administrator here. The password rule is first tested by itself, then through the
// property dialog: a wrong entry gives a message and keeps the question open, the right one
// settles it, and moving to the second password field must not ask again.
TEST_F(UsersWinTest, AdministratorPasswordIsAskedOnceAndChecked) {
  TKorvCrypt crypt;
  {
    TKorvMemIniFile f((GroupDir() / "userlib.dat").string());
    f.WriteString("山田太郎", "Password", crypt.Encode("9876"));
  }
  struct Case {
    const char* typed;
    bool ok;
  } cases[] = {{"9876", true}, {" 9876", false}, {"", false}, {"98765", false}};
  // The comparison is exact: a leading space, an empty text and one digit too many are each
  // refused. The check reads the files and needs no open window.
  for (const auto& c : cases) EXPECT_EQ(TfmAuthentic::IsAdminPassword(c.typed), c.ok) << c.typed;

  TfmUserMan& w = Open();
  const int row = RowOf("山田太郎");
  w.SelectRows(row, row);
  int asked = 0;
  prop = [&](TfmUserProp& d) {
    ShowActive(d);
    // Set up before the focus moves, because the password dialog appears from inside the event
    // processing that follows and has to be answered from there.
    WhenShown<TfmAuthentic>([&](TfmAuthentic* a) {
      ++asked;
      a->edtPassWord->setText("1111");
      BoxAnswerer boxes;
      a->btnOK->click();
      EXPECT_EQ(boxes.seen.size(), 1u);
      a->edtPassWord->setText("9876");
      a->btnOK->click();
    });
    d.edtPass->setFocus();
    // The question comes through the event loop after the focus change, so the condition runs the
    // events itself and ends when the authentication is no longer pending.
    korv::test::WaitFor([&] {
      QApplication::processEvents();
      return !d.AuthenticationPending();
    });
    EXPECT_FALSE(d.AuthenticationPending());
    d.edtPassRe->setFocus();
    // Several rounds of events give a second question time to appear; asked would then be 2.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    // Closed with done() and not with the Cancel button, which for this user warns about the SMS
    // kind and stays open.
    d.done(QDialog::Rejected);
  };
  w.ShowProperties();
  EXPECT_EQ(asked, 1);
}

// The files are changed between calls and the same static check is asked again. An empty entry may
// pass only where an empty password was really enciphered and stored; an unreadable text, a
// section not found or a file not there must refuse it.
TEST_F(UsersWinTest, TheAdministratorPasswordDialogFailsClosed) {
  TKorvCrypt crypt;
  {
    TKorvMemIniFile f((GroupDir() / "userlib.dat").string());
    f.WriteString("山田太郎", "Password", crypt.Encode(""));
  }
  // Stored empty: an empty field passes.
  EXPECT_TRUE(TfmAuthentic::IsAdminPassword(""));
  // A stored text that does not decipher is no empty password.
  {
    TKorvMemIniFile f((GroupDir() / "userlib.dat").string());
    f.WriteString("山田太郎", "Password", "not-a-cipher-text");
  }
  EXPECT_FALSE(TfmAuthentic::IsAdminPassword(""));
  // The administrator's section is looked up in the file usergrp.dat names.
  {
    // 佐藤花子 is in the other group's file, so the check passes only if it follows the group list to
    // userlib.001 and does not stop at userlib.dat.
    TKorvMemIniFile f((GroupDir() / "userlib.001").string());
    f.WriteString("佐藤花子", "Password", crypt.Encode("5555"));
  }
  ASSERT_TRUE(korv::test::UseAdministrator("佐藤花子"));
  EXPECT_TRUE(TfmAuthentic::IsAdminPassword("5555"));
  // No section for the administrator: refused, an empty field too.
  ASSERT_TRUE(korv::test::UseAdministrator("誰もいない"));
  EXPECT_FALSE(TfmAuthentic::IsAdminPassword(""));
  // No user file at all.
  ASSERT_TRUE(korv::test::UseAdministrator("山田太郎"));
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "lib/group/userlib.dat"));
  EXPECT_FALSE(TfmAuthentic::IsAdminPassword(""));
}

TEST_F(UsersWinTest, AKorvinitInstallationLoadsAndTakesAUser) {
  // The installation as a new site has it: only what korvinit made.
  fs::remove_all(Install() / "lib/group");
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  // What this class holds is shared by the whole process. It is cleared after the new installation
  // is made and before Open(), so that nothing from the removed group files is carried over.
  TKorvRegDat::Reset();
  TfmUserMan& w = Open();
  ASSERT_NE(w.CurrentGroup(), nullptr);
  EXPECT_EQ(w.CurrentGroup()->GroupName, "標準のユーザグループ");
  const int row = RowOf("demo");
  ASSERT_GT(row, 0);
  // RowOf counts from 1 and the table's items from 0, hence row - 1. Column 2 shows the first mail
  // address.
  EXPECT_EQ(w.sgUserList->item(row - 1, 2)->text(), "demo@localhost");
  w.SelectRows(row, row);
  prop = [](TfmUserProp& d) {
    // The copy starts with the fields of "demo", and an existing name is refused, so a new name is
    // needed before OK. The first address is left alone and must arrive in "demo2" unchanged.
    d.edtUserName->setText("demo2");
    d.edtMail[1]->setText("second@localhost");
    d.btnOK->click();
  };
  w.CopyUser();
  const fs::path lib = GroupDir() / "userlib.dat";
  EXPECT_EQ(Value(lib, "demo2", "MailAddress1"), "demo@localhost");
  EXPECT_EQ(Value(lib, "demo2", "MailAddress2"), "second@localhost");
  EXPECT_EQ(Value(lib, "demo", "MailAddress1"), "demo@localhost");
  EXPECT_EQ(Bytes(SvcGroupDir() / "userlib.dat"), Bytes(lib));
  EXPECT_EQ(Value(GroupDir() / "usergrp.dat", "標準のユーザグループ", "FileName"), "userlib.dat");
}

// Both starts are real processes. The second must find the first by its mutex name, end with the
// exit code for a program already running and leave the first one alive.
TEST_F(UsersWinTest, ASecondProgramBringsTheFirstForwardAndEnds) {
  auto start = [] {
    korv::SpawnOptions opt;
    opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    opt.stderrSpec = korv::StdioSpec::Null();
    korv::SpawnError err;
    // EXPECT and not ASSERT: ASSERT returns without a value and cannot be used in a lambda that
    // returns the process. The callers test the pointer.
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("userswin").string()}, opt, &err);
    EXPECT_TRUE(p) << err.Message();
    return p;
  };
  auto first = start();
  ASSERT_TRUE(first);
  // The second start must wait until the first can be found as a receiver, or the two would race
  // for the role of the first program.
  ASSERT_TRUE(korv::test::WaitFor([] { return TKorvCliIpc::FindReceiver("KorvaneUserManMutex"); },
                                  std::chrono::seconds(60)));
  auto second = start();
  ASSERT_TRUE(second);
  auto status = second->Wait(30000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited());
  EXPECT_EQ(status->code, korv::gui::kExitAlreadyRunning);
  EXPECT_TRUE(first->IsRunning());
  first->Terminate(10000, SIGTERM);
  // The name must be gone before the test ends, since the next test takes the role of the first
  // program itself.
  EXPECT_TRUE(korv::test::WaitFor([] { return !korv::NamedMutex::Exists("KorvaneUserManMutex"); },
                                  std::chrono::seconds(10)));
}

TEST_F(UsersWinTest, ASecondProgramRestoresAndActivatesTheFirstWindow) {
  // This process makes the first start, through the program's own frame;
  // the second start is the real program.
  int argc = 1;
  char name[] = "userswin";
  char* argv[] = {name, nullptr};
  korv::gui::KorvApplication app(argc, argv, UsersWinProgram());
  ASSERT_TRUE(app.Start());
  TfmUserMan& w = Open();
  app.SetMainWindow(&w);
  QWidget other;
  other.resize(200, 100);
  // Another window takes the activation before the main window is minimised, so that the change
  // back can be seen.
  ShowActive(other);
  w.showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.isMinimized() && QApplication::activeWindow() == &other; }, 30000));

  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto second = korv::Process::Spawn({korv::test::BuiltProgram("userswin").string()}, opt, &err);
  ASSERT_TRUE(second) << err.Message();
  // The second start waits for the first window's answer: events run meanwhile.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !second->IsRunning(); }, 60000));
  ASSERT_TRUE(second->Status().has_value());
  EXPECT_TRUE(second->Status()->Exited());
  EXPECT_EQ(second->Status()->code, korv::gui::kExitAlreadyRunning);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isMinimized() && QApplication::activeWindow() == &w; }, 30000));
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.isActiveWindow());
}

// Making another user the administrator needs the present administrator's password. On success the
// new name must be in the registry setting, in usergrp.dat and in the service's copy of that file.
TEST_F(UsersWinTest, TheAdministratorMarkMovesAfterTheAdministratorsPassword) {
  TKorvCrypt crypt;
  {
    TKorvMemIniFile f((GroupDir() / "userlib.dat").string());
    f.WriteString("山田太郎", "Password", crypt.Encode("9876"));
  }
  TfmUserMan& w = Open();
  const int row = RowOf("suzuki");
  w.SelectRows(row, row);
  prop = [](TfmUserProp& d) {
    ASSERT_TRUE(d.chkAdmin->isEnabled());
    // Cancelled: the box keeps its state and the question comes again.
    WhenShown<TfmAuthentic>([](TfmAuthentic* a) { a->btnCancel->click(); });
    d.chkAdmin->click();
    EXPECT_FALSE(d.chkAdmin->isChecked());
    EXPECT_TRUE(d.AuthenticationPending());
    WhenShown<TfmAuthentic>([](TfmAuthentic* a) {
      a->edtPassWord->setText("9876");
      a->btnOK->click();
    });
    d.chkAdmin->click();
    EXPECT_TRUE(d.chkAdmin->isChecked());
    EXPECT_FALSE(d.AuthenticationPending());
    BoxAnswerer yes({"btnYes"});  // no password of its own
    d.btnOK->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
  };
  w.ShowProperties();
  std::string admin;
  const auto setting = Key("Setting");
  setting->GetString("Admin User Name", admin);
  EXPECT_EQ(admin, "suzuki");
  EXPECT_EQ(Value(GroupDir() / "usergrp.dat", "$GroupProperty", "Admin User Name"), "suzuki");
  EXPECT_EQ(Bytes(SvcGroupDir() / "usergrp.dat"), Bytes(GroupDir() / "usergrp.dat"));
}

// The two small dialogs work directly on the settings object given to them, so it is declared
// outside their blocks and read after they are gone. The second half compares Cancel for a user
// with an SMS number and one without.
TEST_F(UsersWinTest, SmallDialogsAndCancelWithAnSmsNumber) {
  TUserAnswerSettings settings;
  {
    TfmAnsServ d(nullptr, settings);
    EXPECT_FALSE(d.edtWaitTime->isEnabled());
    // The waiting time has a meaning only with a telephone answer chosen; marking one telephone
    // enables the field.
    d.chkTel[2]->setChecked(true);
    EXPECT_TRUE(d.edtWaitTime->isEnabled());
    // 0 and 61 lie just outside the range of 1 to 60, and "x" is no number. The dialog stays open
    // after each refusal, so the same one is used again.
    for (const char* bad : {"0", "61", "x"}) {
      d.edtWaitTime->setText(bad);
      BoxAnswerer boxes;
      d.btnOK->click();
      ASSERT_EQ(boxes.seen.size(), 1u) << bad;
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("メッセージ通知までの待機時間は1 - 60の値を指定してください"));
    }
    d.edtWaitTime->setText("30");
    d.btnOK->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  EXPECT_TRUE(settings.TelAnswer[2]);
  EXPECT_EQ(settings.TelWaitTime, 30);
  {
    TfmCertify d(nullptr, settings);
    d.chkTel[0]->setChecked(false);
    d.btnOK->click();
  }
  EXPECT_FALSE(settings.CertifyTel[0]);

  // 山田太郎 holds an SMS number and no SMS kind is configured: Cancel warns and stays.
  TfmUserMan& w = Open();
  const int row = RowOf("山田太郎");
  w.SelectRows(row, row);
  prop = [](TfmUserProp& d) {
    bool rejected = false;
    // The flag is local to the hook, so the dialog must be closed before the hook returns for the
    // signal to reach it.
    QObject::connect(&d, &QDialog::rejected, [&] { rejected = true; });
    {
      BoxAnswerer boxes;
      d.btnCancel->click();
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_TRUE(boxes.seen[0].text.startsWith(QString::fromUtf8("SMSの種類が未選択です")));
      EXPECT_EQ(d.pgcProp->currentIndex(), TfmUserProp::kTelephone);
      EXPECT_FALSE(rejected);
    }
    // With the number cleared there is no kind left to ask for, and the dialog can be closed.
    d.edtBellNo->clear();
    d.done(QDialog::Rejected);
  };
  w.ShowProperties();
  // A user without an SMS number cancels at once.
  const int other = RowOf("suzuki");
  w.SelectRows(other, other);
  prop = [](TfmUserProp& d) {
    bool rejected = false;
    QObject::connect(&d, &QDialog::rejected, [&] { rejected = true; });
    BoxAnswerer boxes;
    d.btnCancel->click();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(rejected);
  };
  w.ShowProperties();
}

TEST_F(UsersWinTest, EveryCaptionWithAnAcceleratorLeadsToItsControl) {
  // A caption without its control shows the "&" itself.
  auto check = [](QWidget& w) {
    // Covers labels at any depth. Buttons and check boxes are left out because they carry their
    // own accelerator, while a label needs a buddy to pass the focus to.
    for (QLabel* l : w.findChildren<QLabel*>())
      if (l->text().contains('&')) EXPECT_NE(l->buddy(), nullptr) << w.objectName().toStdString() << ": " << l->text().toStdString();
  };
  TfmUserMan& w = Open();
  prop = [&](TfmUserProp& d) {
    check(d);
    // These dialogs are built and not shown: captions and buddies must be in place once the
    // constructor has run.
    TfmAnsServ ans(&d, d.Answer);
    check(ans);
    TfmCertify cert(&d, d.Answer);
    check(cert);
  };
  w.NewUser();
  TfmNewGrp newGrp(&w, w.Groups());
  check(newGrp);
  TfmGrpNameChange rename(&w, w.Groups(), w.CurrentGroup());
  check(rename);
  TfmDestGrp dest(&w, w.Groups(), w.CurrentGroup()->GroupName);
  check(dest);
}

namespace {

// The name and comment edits take their keys' sizes as every writer and
// reader of users counts them (two bytes a kanji) and no more; the user is
// stored with exactly what was typed.
TEST_F(UsersWinTest, NameAndCommentTakeTheirKeysSize) {
  auto kanji = [](size_t n, const char* ch) {
    QString s;
    for (size_t i = 0; i < n; ++i) s += QString::fromUtf8(ch);
    return s;
  };
  // SizeOf gives bytes and a kanji counts as two, so a size of 20, for example, would give 10
  // kanji. The size must be even, or the single byte left over would let the "x" below fit.
  const QString name = kanji(kUserKeyTable.SizeOf("UserName") / 2, "名");
  const QString comment = kanji(kUserKeyTable.SizeOf("Comment") / 2, "備");
  TfmUserMan& w = Open();
  prop = [&](TfmUserProp& d) {
    d.edtUserName->insert(name);  // pasted
    QTest::keyClicks(d.edtUserName, "x");
    EXPECT_EQ(d.edtUserName->text(), name) << "a byte past the size is refused";
    // Inserted in one go with one kanji too many: the part that fits must stay, and the text must
    // not be refused as a whole.
    d.edtComment->insert(comment + QString::fromUtf8("余"));
    EXPECT_EQ(d.edtComment->text(), comment) << "the kanji past the size is cut off";
    BoxAnswerer boxes;
    d.btnOK->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
  };
  w.NewUser();
  // The lookup uses the full name, so a name cut short on the way to the file would not be found.
  EXPECT_EQ(Value(GroupDir() / "userlib.dat", name.toStdString(), "Comment"), comment.toStdString());
}

}  // namespace
