// The user window on a CP932 fixture installation: the grid, the user
// commands through the property dialog, the in-place edit and the group
// commands, with the user files, usergrp.dat and the service copies read back.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QScreen>
#include <QWheelEvent>

#include "korv/forms/calmain.h"
#include <QAction>
#include <QToolButton>
#include "korv/userswin/GrpDlg.h"
#include "userswin_test_support.h"

using namespace userswintest;
using formstest::BoxAnswerer;

namespace {

// Fills every page of the dialog for a user named name.
void FillAllPages(TfmUserProp& d, const QString& name) {
  // Array positions count from 0 here while the file keys count from 1: edtTel[3] is read back as
  // Telephone4, edtMail[2] as MailAddress3, TelAnswer[1] as TelAnswerIndex2 and CertifyTel[2] as
  // CertifyTel3. The password goes into both fields.
  d.edtUserName->setText(name);
  d.edtComment->setText(QString::fromUtf8("全ページ"));
  d.edtPass->setText("2468");
  d.edtPassRe->setText("2468");
  d.optCalSpecify->setChecked(true);
  d.optSchOther->setChecked(true);
  d.edtSchOther->setText(QString::fromUtf8("山田太郎"));
  // The loop index becomes the last digit, so the numbers run from 0311110000 to 0311110003 and a
  // mix-up between fields would show in the file.
  for (int i = 0; i < 4; ++i) d.edtTel[i]->setText(QString("031111000%1").arg(i));
  d.chkTel[3]->setChecked(true);
  d.edtTelRepeat->setText("5");
  // Item 1 is read back from the user file as Lang "en".
  d.cbxTelLang->setCurrentIndex(1);
  d.edtMail[0]->setText("a@example.jp");
  d.edtMail[2]->setText("c@example.jp");
  d.edtFax->setText("0322220000");
  d.edtCatchNAddr->setText("agent.example.jp");
  d.edtCatchLineNum->setText("1");
  d.edtCatchPass->setText("secret");
  d.Answer.TelAnswer[1] = true;
  d.Answer.CertifyTel[2] = false;
}

}  // namespace

// Checks what the window shows before anything is changed. Rows from RowOf and UserOfRow count
// from 1 and the table's items from 0, hence the row - 1 throughout these tests.
TEST_F(UsersWinTest, TheFixtureLoadsIntoGridAndDialog) {
  TfmUserMan& w = Open();
  EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Korvane - ユーザ管理"));
  EXPECT_EQ(w.cmbGrpList->count(), 3);  // 標準, 保守, 空
  EXPECT_TRUE(w.cmbGrpList->isVisible());
  const int row = RowOf("山田太郎");
  ASSERT_GT(row, 0);
  EXPECT_EQ(w.sgUserList->item(row - 1, 5)->text(), "0312345678");
  EXPECT_EQ(w.sgUserList->horizontalHeaderItem(2)->text(), QString::fromUtf8("ﾒｰﾙｱﾄﾞﾚｽ1"));
  EXPECT_TRUE(w.statusBar()->currentMessage().startsWith(QString::fromUtf8("ｸﾞﾙｰﾌﾟ内のﾕｰｻﾞ数:")));
  // Sorted by name without regard to case.
  std::vector<std::string> names;
  for (int r = 1; r <= w.sgUserList->rowCount(); ++r) names.push_back(w.UserOfRow(r)->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"suzuki", "山田太郎"}));

  // The checks inside prop run only if the dialog really opens. Without this flag a window that
  // never showed it would pass.
  bool shown = false;
  prop = [&](TfmUserProp& d) {
    shown = true;
    // A disabled field and a read-only one both pass; what counts is that the name of an existing
    // user cannot be typed over.
    EXPECT_FALSE(d.edtUserName->isEnabled() && !d.edtUserName->isReadOnly());
    EXPECT_EQ(d.edtTel[3]->text(), "sip:yamada@example.jp");
    EXPECT_TRUE(d.chkTel[3]->isChecked());
    EXPECT_EQ(d.edtTelRepeat->text(), "3");
    EXPECT_EQ(d.cbxTelLang->currentIndex(), 0);
    EXPECT_TRUE(d.optCalSpecify->isChecked());
    // The mark is set but locked: the administrator cannot be unmarked from his own properties.
    EXPECT_FALSE(d.chkAdmin->isEnabled());
    EXPECT_TRUE(d.chkAdmin->isChecked());
    EXPECT_FALSE(d.Answer.CertifyTel[1]);
    EXPECT_TRUE(d.Answer.TelAnswer[1]);
  };
  // ShowProperties works on the selected rows, so the selection has to come first.
  w.SelectRows(row, row);
  w.ShowProperties();
  EXPECT_TRUE(shown);
}

// Drives one dialog through a refused OK, a corrected name and the calendar window, then reads
// each entry back from lib/group and compares the service's copies byte for byte.
TEST_F(UsersWinTest, NewUserFromEveryPageReachesFilesAndCopies) {
  TfmUserMan& w = Open();
  prop = [&](TfmUserProp& d) {
    FillAllPages(d, QString::fromUtf8("新 規"));  // a blank inside is refused
    BoxAnswerer boxes;
    d.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("ユーザ名が不正です(使えない文字「空白」)"));
    // A result of 0 means the refused OK left the dialog open, so the same dialog can be corrected
    // and confirmed below.
    EXPECT_EQ(d.result(), 0);
    // Blanks around the name are dropped, unlike the one inside it above: the entry is looked up
    // as 新規 further down.
    d.edtUserName->setText(QString::fromUtf8("  新規  "));
    // The answer is armed before the click, because that click is what brings up the calendar
    // window.
    WhenShown<TfmCalMain>([](TfmCalMain* cal) { cal->btnOK->click(); });
    d.btnCalSpecify->click();
    d.btnOK->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
  };
  w.NewUser();
  const fs::path lib = GroupDir() / "userlib.dat";
  EXPECT_EQ(Value(lib, "新規", "Comment"), "全ページ");
  EXPECT_EQ(Value(lib, "新規", "Telephone4"), "0311110003");
  EXPECT_EQ(Value(lib, "新規", "IsIPphone4"), "1");
  EXPECT_EQ(Value(lib, "新規", "Lang"), "en");
  EXPECT_EQ(Value(lib, "新規", "TelephoneRepeat"), "5");
  EXPECT_EQ(Value(lib, "新規", "MailAddress3"), "c@example.jp");
  EXPECT_EQ(Value(lib, "新規", "FaxNumber"), "0322220000");
  EXPECT_EQ(Value(lib, "新規", "CalenderType"), "1");
  // The two schedule entries belong together: type 2 comes from optSchOther, and ScheduleRef then
  // names the user whose schedule applies.
  EXPECT_EQ(Value(lib, "新規", "ScheduleType"), "2");
  EXPECT_EQ(Value(lib, "新規", "ScheduleRef"), "山田太郎");
  EXPECT_EQ(Value(lib, "新規", "TelAnswerIndex2"), "1");
  EXPECT_EQ(Value(lib, "新規", "CertifyTel3"), "0");
  // Both passwords are stored encoded, so they are decoded before the comparison instead of being
  // matched as text.
  TKorvCrypt crypt;
  EXPECT_EQ(crypt.Decode(Value(lib, "新規", "Password")), "2468");
  EXPECT_EQ(crypt.Decode(Value(lib, "新規", "MsgHarborPass")), "secret");
  EXPECT_EQ(Bytes(Install() / "lib/calender/新規.tca"), Bytes(Install() / "service/lib/calender/新規.tca"));
  EXPECT_EQ(Bytes(SvcGroupDir() / "userlib.dat"), Bytes(lib));
  EXPECT_EQ(Bytes(SvcGroupDir() / "usergrp.dat"), Bytes(GroupDir() / "usergrp.dat"));
  EXPECT_GT(RowOf("新規"), 0);
  EXPECT_TRUE(w.IsRowSelection());
}

// An in-place edit is committed when the current cell changes, not when the text does. The test
// follows one edit committed by moving to another column and one committed by closing the window.
TEST_F(UsersWinTest, GridEditWritesTheTrimmedValueAndTheCopy) {
  TfmUserMan& w = Open();
  const int row = RowOf("suzuki");
  // The cell must be the current one before its text is set, since leaving it is what triggers the
  // write.
  w.sgUserList->setCurrentCell(row - 1, 5);
  w.sgUserList->item(row - 1, 5)->setText("  0399990000 ");
  w.sgUserList->setCurrentCell(row - 1, 1);  // leaving the cell commits it
  EXPECT_EQ(Value(GroupDir() / "userlib.dat", "suzuki", "Telephone1"), "0399990000");
  // Only the stored value is trimmed; the cell keeps the blanks as typed.
  EXPECT_EQ(w.sgUserList->item(row - 1, 5)->text(), "  0399990000 ");  // until the next refresh
  EXPECT_EQ(Bytes(SvcGroupDir() / "userlib.dat"), Bytes(GroupDir() / "userlib.dat"));
  // The comment, committed at close.
  w.sgUserList->item(row - 1, 1)->setText(QString::fromUtf8("閉じる時"));
  w.close();
  EXPECT_EQ(Value(GroupDir() / "userlib.dat", "suzuki", "Comment"), "閉じる時");
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(kRoot + "\\Window\\userswin", k), korv::reg::Status::Ok);
  // Eleven values: seven column widths, ColEntry0 to ColEntry6, and the four for the window's
  // left, top, width and height.
  EXPECT_EQ(k->ValueNames().size(), 11u);
}

// A second process holds the mutex that guards the service's copy, so the window's own write
// succeeds and the copying runs into its time limit.
TEST_F(UsersWinTest, AHeldCopyMutexEndsTheEditWithTheWriteMessage) {
  TfmUserMan& w = Open();
  const std::string marker = (inst_->Base() / "held").string();
  auto holder = korv::test::ForkChild([marker] {
    std::string prog = korv::test::BuiltProgram("classlib_probe").string();
    ::execl(prog.c_str(), prog.c_str(), "mutexall-hold", "KorvaneUserMutex_userlib.dat", marker.c_str(), "8000",
            nullptr);
    // Reached only when execl fails, since a successful call replaces the child's program.
    return 127;
  });
  // The edit may start only once the helper has the mutex. Without this wait the window could take
  // it first and the edit would simply succeed.
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(marker + ".locked"); }));
  // Shortens the wait to one second so that the edit gives up while the helper is still holding
  // the mutex.
  SetServiceCopyWaitBound(std::chrono::seconds(1));
  const int row = RowOf("suzuki");
  BoxAnswerer boxes;
  const auto t0 = std::chrono::steady_clock::now();
  w.sgUserList->setCurrentCell(row - 1, 1);
  w.sgUserList->item(row - 1, 1)->setText(QString::fromUtf8("待つ"));
  w.sgUserList->setCurrentCell(row - 1, 2);
  // Shows that the edit really waited for the mutex and did not fail at once; 900 ms leaves 100 ms
  // of slack under the one-second bound.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_TRUE(boxes.seen[0].text.startsWith(QString::fromUtf8(kUserWriteErrorPrefix.data())));
  EXPECT_EQ(Value(GroupDir() / "userlib.dat", "suzuki", "Comment"), "待つ");  // lib/group first
  // A failed copy does not undo the user file: the new comment stays in lib/group, and no copy is
  // created in the service's directory.
  EXPECT_FALSE(fs::exists(SvcGroupDir() / "userlib.dat"));
  ::kill(holder.pid, SIGTERM);
  korv::test::WaitChild(holder);
}

// A deletion reaches the service's copy, and so does a later edit of
// another user.
TEST_F(UsersWinTest, DeleteKeepsTheAdministratorAndReachesTheCopies) {
  TfmUserMan& w = Open();
  w.SelectAllRows();
  BoxAnswerer boxes({"btnYes"});
  w.DeleteUsers();
  // One confirmation covers both selected users; the second box is the refusal for the
  // administrator. The other user is deleted all the same.
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("選択された 2 人のユーザを削除してよろしいですか？\n"
                                                   "ユーザを削除したときは、連絡網から削除して下さい"));
  EXPECT_EQ(boxes.seen[1].text, QString::fromUtf8("ユーザ 山田太郎 はシステム管理者です。\n"
                                                  "別のユーザをシステム管理者にしてから削除して下さい"));
  EXPECT_EQ(w.sgUserList->rowCount(), 1);
  EXPECT_EQ(Value(GroupDir() / "userlib.dat", "suzuki", "Comment"), "<none>");
  EXPECT_NE(Value(GroupDir() / "userlib.dat", "山田太郎", "Comment"), "<none>");
  EXPECT_FALSE(fs::exists(Install() / "lib/calender/suzuki.tca"));
  EXPECT_EQ(Value(SvcGroupDir() / "userlib.dat", "suzuki", "Comment"), "<none>");
  // The row is looked up again because the deletion moved the remaining user.
  const int row = RowOf("山田太郎");
  w.sgUserList->setCurrentCell(row - 1, 2);
  w.sgUserList->item(row - 1, 2)->setText(QString::fromUtf8("later@example.test"));
  w.sgUserList->setCurrentCell(row - 1, 3);
  EXPECT_EQ(Value(SvcGroupDir() / "userlib.dat", "山田太郎", "MailAddress1"), "later@example.test");
  // The same answerer is still listening, so an unchanged count of 2 means the later edit raised
  // no message.
  EXPECT_EQ(boxes.seen.size(), 2u);
}

// Takes one group through its whole life: created, filled with a user, renamed over an existing
// group, deleted. Each step starts from the state the step before left behind, so their order
// matters.
TEST_F(UsersWinTest, GroupsAreCreatedRenamedAndDeleted) {
  TfmUserMan& w = Open();
  WhenShown<TfmNewGrp>([](TfmNewGrp* d) {
    d->edtGrpName->setText(QString::fromUtf8("新しい班"));
    d->btnOK->click();
  });
  w.NewGroup();
  ASSERT_NE(w.CurrentGroup(), nullptr);
  EXPECT_EQ(w.CurrentGroup()->GroupName, "新しい班");
  // Kept as a copy because the file name outlives the group's first name: after the rename the
  // same file is expected under the new one.
  const std::string file = w.CurrentGroup()->FileName;
  EXPECT_TRUE(file.starts_with("userlib.")) << file;
  EXPECT_EQ(Value(GroupDir() / "usergrp.dat", "新しい班", "FileName"), file);
  EXPECT_EQ(Value(GroupDir() / "usergrp.dat", "$GroupProperty", "CurrentGroup"), "新しい班");
  EXPECT_EQ(w.cmbGrpList->currentText(), QString::fromUtf8("新しい班"));

  // A user in the new group: its file and the $UserFile key.
  prop = [](TfmUserProp& d) {
    d.edtUserName->setText("Alpha");
    d.btnOK->click();
  };
  w.NewUser();
  // usergrp.dat records in $UserFile which file holds a user outside the default group, so
  // creating a user there has to update two files.
  EXPECT_EQ(Value(GroupDir() / "usergrp.dat", "$UserFile", "Alpha"), file);
  EXPECT_EQ(Value(GroupDir() / file, "Alpha", "Comment"), "");
  EXPECT_EQ(Bytes(SvcGroupDir() / file), Bytes(GroupDir() / file));

  // Rename over 保守グループ (confirmed): one entry left with the new name.
  WhenShown<TfmGrpNameChange>([](TfmGrpNameChange* d) {
    d->edtNewGrpName->setText(QString::fromUtf8("保守グループ"));
    d->btnOK->click();
  });
  {
    // The answerer lives only in this block, so its list holds the boxes of this one command.
    BoxAnswerer boxes({"btnYes"});
    w.RenameGroup();
    ASSERT_EQ(boxes.seen.size(), 1u);
    // Replacing a group destroys its users, so a bare Enter must not confirm it.
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  }
  // Three groups from the fixture and the new one make four; the rename removes the group it
  // replaces, which leaves three.
  EXPECT_EQ(w.cmbGrpList->count(), 3);
  EXPECT_EQ(w.cmbGrpList->findText(QString::fromUtf8("保守グループ")), w.cmbGrpList->currentIndex());
  // The renamed group keeps its own file. The replaced group's file, userlib.001, is deleted, and
  // the $UserFile entry checked below goes as well.
  EXPECT_EQ(Value(GroupDir() / "usergrp.dat", "保守グループ", "FileName"), file);
  EXPECT_EQ(Value(GroupDir() / "usergrp.dat", "新しい班", "FileName"), "<none>");
  EXPECT_FALSE(fs::exists(GroupDir() / "userlib.001"));
  EXPECT_EQ(Value(GroupDir() / "usergrp.dat", "$UserFile", "佐藤花子"), "<none>");

  // Delete it (confirmed): the item before it becomes current.
  {
    BoxAnswerer boxes({"btnYes"});
    w.DeleteGroup();
  }
  EXPECT_EQ(w.cmbGrpList->count(), 2);
  EXPECT_EQ(Value(GroupDir() / "usergrp.dat", "保守グループ", "FileName"), "<none>");
  EXPECT_FALSE(fs::exists(GroupDir() / file));
  // The administrator group stays.
  w.ChangeGroup("標準のユーザグループ");
  // No answer is prepared: the administrator group is refused with a single message, without a
  // confirmation before it.
  BoxAnswerer boxes;
  w.DeleteGroup();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("管理者グループは削除できません"));
}

TEST_F(UsersWinTest, CopyKeepsThePasswordUntilItIsChanged) {
  TKorvCrypt crypt;
  {
    // The password is put into the file before the window opens and reads it, and the block ends
    // the ini object first.
    TKorvMemIniFile f((GroupDir() / "userlib.dat").string());
    f.WriteString("suzuki", "Password", crypt.Encode("1357"));
  }
  TfmUserMan& w = Open();
  const int row = RowOf("suzuki");
  w.SelectRows(row, row);
  // CopyUser shows two dialogs in turn, the destination group and then the user's properties, so
  // both answers are prepared before the call. The group offered first is the current one.
  WhenShown<TfmDestGrp>([](TfmDestGrp* d) {
    EXPECT_EQ(d->cmbDestGroup->currentText(), QString::fromUtf8("標準のユーザグループ"));
    d->cmbDestGroup->setCurrentIndex(1);  // 保守グループ
    d->btnOK->click();
  });
  prop = [](TfmUserProp& d) {
    d.edtUserName->setText("suzuki2");
    // The copied password is filled in, but it still belongs to the source user, so the first OK
    // is refused as a duplicate until it is changed or cleared.
    EXPECT_EQ(d.edtPass->text(), "1357");
    {
      BoxAnswerer boxes;
      d.btnOK->click();
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text,
                QString::fromUtf8("入力されたパスワードは他のユーザが使用しています。\n別のパスワードを入力して下さい"));
    }
    d.edtPass->clear();
    d.edtPassRe->clear();
    BoxAnswerer yes({"btnYes"});  // no password although telephones are set
    d.btnOK->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
  };
  w.CopyUser();
  // Copying also switches the window to the destination group, which is why the new user can be
  // found in the grid below.
  EXPECT_EQ(w.CurrentGroup()->GroupName, "保守グループ");
  EXPECT_EQ(Value(GroupDir() / "userlib.001", "suzuki2", "Comment"),
            Value(GroupDir() / "userlib.dat", "suzuki", "Comment"));
  EXPECT_EQ(Value(GroupDir() / "usergrp.dat", "$UserFile", "suzuki2"), "userlib.001");
  EXPECT_GT(RowOf("suzuki2"), 0);
  EXPECT_TRUE(w.IsRowSelection());
}

// With a limit of one group the window hides its group controls, although usergrp.dat still holds
// three groups. Both settings are made before Open so that they are in place when the window
// starts.
TEST_F(UsersWinTest, GroupControlsFollowTheGroupLimitAndUnsortedFilesKeepTheirOrder) {
  ASSERT_TRUE(korv::test::UseCapacity("$UserGroupMax", 1));
  Key("Setting\\userswin")->SetDword("SortNone", 1);
  TfmUserMan& w = Open();
  EXPECT_FALSE(w.cmbGrpList->isVisible());
  EXPECT_FALSE(w.mnuNewGroup->isVisible());
  EXPECT_LT(w.sbtnNew->x(), 40);  // where the group controls were
  EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromUtf8("ﾕｰｻﾞ数:2"));
  // Sorted, suzuki would be in row 1, as the first test shows; the order here is that of the file.
  EXPECT_EQ(w.UserOfRow(1)->Name, "山田太郎");  // file order
  prop = [](TfmUserProp& d) {
    d.edtUserName->setText("aaa");
    d.btnOK->click();
  };
  w.NewUser();
  // Sorting would put "aaa" first, so finding it in the last row shows that a new user is appended
  // when sorting is off.
  EXPECT_EQ(w.UserOfRow(w.sgUserList->rowCount())->Name, "aaa");  // the last row
  // Copy still asks for the destination: usergrp.dat holds three groups.
  w.SelectRows(1, 1);
  bool asked = false;
  WhenShown<TfmDestGrp>([&](TfmDestGrp* d) {
    asked = true;
    d->btnCancel->click();
  });
  w.CopyUser();
  EXPECT_TRUE(asked);
}

// Goes through the refusals of both group dialogs and then one rename that succeeds.
TEST_F(UsersWinTest, GroupNameChecks) {
  ASSERT_TRUE(korv::test::UseCapacity("$UserGroupMax", 3));
  TfmUserMan& w = Open();
  {
    BoxAnswerer boxes;
    // The fixture already fills the limit of three, so the refusal comes from the command itself;
    // no answer for the name dialog is prepared.
    w.NewGroup();  // three groups already
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("これ以上グループを作成することはできません"));
  }
  struct Case {
    const char* name;
    const char* message;
  } newCases[] = {{"  ", "グループ名を指定してください"},
                  {"保守グループ", "同じ名前のグループがすでに存在します。"},
                  {"ok ", "グループ名が不正です。"},
                  {"a*b", "グループ名が不正です。"}};
  for (const auto& c : newCases) {
    // Built directly and not through NewGroup, which would stop at the group limit before the name
    // could be checked.
    TfmNewGrp d(&w, w.Groups());
    d.edtGrpName->setText(QString::fromUtf8(c.name));
    BoxAnswerer boxes;
    d.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u) << c.name;
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.message)) << c.name;
    EXPECT_NE(d.result(), QDialog::Accepted);
  }
  w.ChangeGroup("保守グループ");
  // Taken after ChangeGroup, so that anything the change of group stores is not mistaken for an
  // effect of the refused renames below.
  const std::string current = Bytes(GroupDir() / "usergrp.dat");
  // In a rename a trailing blank does not make a new name: the current name with a blank added is
  // answered as unchanged. The new-group dialog rejects "ok " as invalid instead.
  Case renameCases[] = {{"", "グループ名を指定してください"},
                        {"保守グループ ", "別の名前を指定してください"},
                        {"標準のユーザグループ", "標準のユーザグループ は管理者グループです。\n別の名前を指定してください"},
                        {"x/y", "グループ名が不正です。"}};
  for (const auto& c : renameCases) {
    TfmGrpNameChange d(&w, w.Groups(), w.CurrentGroup());
    d.edtNewGrpName->setText(QString::fromUtf8(c.name));
    BoxAnswerer boxes;
    d.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u) << c.name;
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.message)) << c.name;
  }
  EXPECT_EQ(Bytes(GroupDir() / "usergrp.dat"), current);
  // The administrator group renamed: AdminGrp follows.
  w.ChangeGroup("標準のユーザグループ");
  WhenShown<TfmGrpNameChange>([](TfmGrpNameChange* d) {
    d->edtNewGrpName->setText(QString::fromUtf8("本社"));
    d->btnOK->click();
  });
  w.RenameGroup();
  // AdminGrp refers to the group by name, so a rename that left it alone would detach the
  // administrator group.
  EXPECT_EQ(Value(GroupDir() / "usergrp.dat", "$GroupProperty", "AdminGrp"), "本社");
  EXPECT_EQ(w.cmbGrpList->currentText(), QString::fromUtf8("本社"));
}

// Covers the switch between row mode, in which user commands act, and cell mode, in which they do
// nothing.
TEST_F(UsersWinTest, KeysOfTheGrid) {
  TfmUserMan& w = Open();
  QTest::keyClick(w.sgUserList, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(w.IsRowSelection());
  w.SelectRows(1, 1);
  QTest::keyClick(w.sgUserList, Qt::Key_Down);
  EXPECT_TRUE(w.IsRowSelection());
  // The second row is now the selection: Delete asks about one user.
  BoxAnswerer boxes({"btnNo"});
  QTest::keyClick(w.sgUserList, Qt::Key_Delete);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_TRUE(boxes.seen[0].text.startsWith(QString::fromUtf8("選択された 1 人のユーザを")));
  EXPECT_EQ(w.sgUserList->rowCount(), 2);
  // A click in an editable column leaves row mode: no user command acts.
  w.sgUserList->cellPressed(0, 2);
  EXPECT_FALSE(w.IsRowSelection());
  BoxAnswerer none;
  w.DeleteUsers();
  EXPECT_TRUE(none.seen.empty());
}

namespace {

// Many users in the default group, so a page holds fewer rows than the grid.
void WriteManyUsers(const fs::path& lib, int count) {
  // Adds to the users already in the file. Names are padded to two digits, so that u02 sorts
  // before u10 and text order equals number order.
  TKorvMemIniFile f(lib.string());
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "u%02d", i);
    f.WriteString(name, "Comment", "c");
    f.WriteString(name, "Telephone1", "03000000" + std::to_string(i));
  }
}

// Row and column count from 0. The point is in viewport coordinates, as a click on the viewport
// needs, and lies outside the visible area for a row scrolled out of view.
QPoint CellCentre(QTableWidget* grid, int row, int column) {
  return grid->visualItemRect(grid->item(row, column)).center();
}

// Qt counts 120 for one notch of an ordinary wheel, negative when turning down. sendEvent delivers
// the event before it returns, so callers can check the result at once.
void Wheel(QTableWidget* grid, int delta) {
  QWidget* vp = grid->viewport();
  const QPoint pos = vp->rect().center();
  QWheelEvent e(pos, vp->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(vp, &e);
}

}  // namespace

TEST_F(UsersWinTest, TheWheelAndPageKeysKeepRowMode) {
  WriteManyUsers(GroupDir() / "userlib.dat", 40);
  TfmUserMan& w = Open();
  ShowActive(w);
  QTableWidget* g = w.sgUserList;
  const int count = g->rowCount();
  // The 40 users written above and the two of the fixture. The number has to exceed a page for the
  // page keys to have somewhere to go.
  ASSERT_EQ(count, 42);
  // Selection() counts rows from 1 and columns from 0, while currentRow() counts from 0: selected
  // row 3 goes with current row 2.
  auto rowOnly = [&](int row) {
    const auto s = w.Selection();
    return w.IsRowSelection() && s.top == row && s.bottom == row && g->currentColumn() == 0 &&
           g->currentRow() == row - 1;
  };
  QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, CellCentre(g, 0, 0));
  ASSERT_TRUE(rowOnly(1));
  // Every step starts from the row the one before it reached: 1, then 2, 3 and back to 2. With all
  // rows selected, moving down starts at row 42 and stays there, and moving up starts at row 1.
  struct Step {
    const char* what;
    std::function<void()> act;
    int row;  // the one selected row afterwards
  } steps[] = {
      {"wheel down", [&] { Wheel(g, -120); }, 2},
      {"wheel down again", [&] { Wheel(g, -120); }, 3},
      {"wheel up", [&] { Wheel(g, 120); }, 2},
      {"all rows, wheel down: from the bottom row", [&] {
         QTest::keyClick(g, Qt::Key_A, Qt::ControlModifier);
         Wheel(g, -120);
       }, count},
      {"all rows, wheel up: from the top row", [&] {
         QTest::keyClick(g, Qt::Key_A, Qt::ControlModifier);
         Wheel(g, 120);
       }, 1},
      {"wheel up on the first row", [&] { Wheel(g, 120); }, 1},
      {"all rows, Down: from the bottom row", [&] {
         QTest::keyClick(g, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClick(g, Qt::Key_Down);
       }, count},
      {"all rows, Up: from the top row", [&] {
         QTest::keyClick(g, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClick(g, Qt::Key_Up);
       }, 1},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_TRUE(rowOnly(step.row)) << step.what << ": rows " << w.Selection().top << "-" << w.Selection().bottom
                                   << ", cell " << g->currentRow() << "," << g->currentColumn();
  }
  // A Shift+click extends the selection from its top row; Down and the wheel
  // go on from its edges.
  for (auto [how, act, row] : {std::tuple<const char*, std::function<void()>, int>{
                                   "Down", [&] { QTest::keyClick(g, Qt::Key_Down); }, 6},
                               {"wheel up", [&] { Wheel(g, 120); }, 1}}) {
    // Table rows 1 and 4 are selected rows 2 to 5. Down goes on from the lower edge, 5 to 6, and
    // the wheel goes up from the upper edge, 2 to 1.
    QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, CellCentre(g, 1, 0));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(g, 4, 0));
    ASSERT_TRUE(w.IsRowSelection()) << how;
    EXPECT_EQ(w.Selection().top, 2) << how;
    EXPECT_EQ(w.Selection().bottom, 5) << how;
    // With seven columns this is column 5: a row selection leaves out the last column.
    EXPECT_EQ(w.Selection().right, g->columnCount() - 2) << how;
    act();
    EXPECT_TRUE(rowOnly(row)) << how;
  }
  // A page down and back up in row mode: one row selected, in column 0, the
  // one shown at the page's end; the view follows it.
  QTest::keyClick(g, Qt::Key_PageDown);
  // How far a page goes depends on the height of window and rows, so the row is read back and only
  // its direction is checked.
  const int paged = w.Selection().top;
  EXPECT_GT(paged, 2);
  EXPECT_TRUE(rowOnly(paged));
  // The row needs to be only partly visible to pass.
  EXPECT_TRUE(g->viewport()->rect().intersects(g->visualItemRect(g->item(paged - 1, 0))));
  QTest::keyClick(g, Qt::Key_PageDown);
  EXPECT_GT(w.Selection().top, paged);
  EXPECT_TRUE(rowOnly(w.Selection().top));
  QTest::keyClick(g, Qt::Key_PageUp);
  QTest::keyClick(g, Qt::Key_PageUp);
  EXPECT_TRUE(rowOnly(1));
  EXPECT_FALSE(w.IsEditing());
  // Delete still acts on the row the keys reached.
  Wheel(g, -120);
  BoxAnswerer no({"btnNo"});
  QTest::keyClick(g, Qt::Key_Delete);
  ASSERT_EQ(no.seen.size(), 1u);
  EXPECT_TRUE(no.seen[0].text.startsWith(QString::fromUtf8("選択された 1 人のユーザを")));
}

TEST_F(UsersWinTest, LeftAndRightSwitchInPlaceEditing) {
  TfmUserMan& w = Open();
  ShowActive(w);
  QTableWidget* g = w.sgUserList;
  // Column 6 of seven. It and column 0 are the two where the steps below expect editing to be off.
  const int last = g->columnCount() - 1;
  const int row = RowOf("suzuki");
  ASSERT_GT(row, 0);
  QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, CellCentre(g, row - 1, 1));
  ASSERT_EQ(g->currentColumn(), 1);
  EXPECT_TRUE(w.IsEditing());
  EXPECT_FALSE(w.IsRowSelection());
  // The steps form one walk from column 1: 0, 1, 2, 3, 4, 5, 6, 5, 4. Editing goes off on reaching
  // either end and comes back on leaving it.
  struct Step {
    Qt::Key key;
    int column;  // the current column afterwards
    bool editing;
  } steps[] = {
      {Qt::Key_Left, 0, false},          // from column 1
      {Qt::Key_Right, 1, true},          // left of the last but one column
      {Qt::Key_Right, 2, true},
      {Qt::Key_Right, 3, true},
      {Qt::Key_Right, 4, true},
      {Qt::Key_Right, 5, true},
      {Qt::Key_Right, last, false},      // from the last but one column
      {Qt::Key_Left, last - 1, true},    // from the last column
      {Qt::Key_Left, last - 2, true},
  };
  for (const auto& step : steps) {
    QTest::keyClick(g, step.key);
    EXPECT_EQ(g->currentColumn(), step.column) << step.key << " to " << step.column;
    EXPECT_EQ(w.IsEditing(), step.editing) << step.key << " to " << step.column;
    EXPECT_FALSE(w.IsRowSelection()) << step.key << " to " << step.column;
    EXPECT_EQ(w.Selection().left, step.column);
    EXPECT_EQ(w.Selection().top, row);
  }
  // Where editing is on, typing edits the cell; Left from the telephone
  // column commits it into the user file.
  QTest::keyClick(g, Qt::Key_Right);
  ASSERT_EQ(g->currentColumn(), 5);
  // The first key goes to the grid and opens the editor with that digit already in it; only then
  // can the editor be found. The other nine digits complete 0459998888.
  QTest::keyClick(g, Qt::Key_0);
  auto* editor = g->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "459998888");
  QTest::keyClick(editor, Qt::Key_Return);
  QTest::keyClick(g, Qt::Key_Left);
  EXPECT_EQ(Value(GroupDir() / "userlib.dat", "suzuki", "Telephone1"), "0459998888");
  // Where it is off, typing changes nothing.
  QTest::keyClick(g, Qt::Key_Right);
  QTest::keyClick(g, Qt::Key_Right);
  ASSERT_EQ(g->currentColumn(), last);
  QTest::keyClicks(g, "xyz");
  EXPECT_EQ(g->item(row - 1, last)->text(), "");
  // From row mode Right goes to column 1 with editing still off.
  QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, CellCentre(g, row - 1, 0));
  ASSERT_TRUE(w.IsRowSelection());
  // The same key from column 0 outside row mode turned editing on in the walk above; coming from
  // row mode it only leaves that mode.
  QTest::keyClick(g, Qt::Key_Right);
  EXPECT_EQ(g->currentColumn(), 1);
  EXPECT_FALSE(w.IsEditing());
  EXPECT_FALSE(w.IsRowSelection());
}

TEST_F(UsersWinTest, PlacementAndColumnWidthsAreKeptInTheRegistry) {
  const std::string key = kRoot + "\\Window\\userswin";
  std::unique_ptr<korv::reg::Key> k;
  // The key must not exist yet, otherwise the first window would not show the default placement.
  ASSERT_NE(korv::reg::Key::Open(key, k), korv::reg::Status::Ok);
  // Whole-number division as in the expected placement: a window 701 wide on a screen of 1920
  // stands at 609.
  auto centred = [](const QWidget& w) {
    const QRect screen = QApplication::primaryScreen()->geometry();
    return w.x() == (screen.width() - w.width()) / 2 && w.y() == (screen.height() - w.height()) / 2;
  };
  TfmUserMan& w = Open();
  EXPECT_TRUE(centred(w));
  w.move(30, 40);
  w.resize(700, 420);
  w.sgUserList->setColumnWidth(1, 150);
  w.close();
  ASSERT_EQ(korv::reg::Key::Open(key, k), korv::reg::Status::Ok);
  std::vector<std::string> names = k->ValueNames();
  // Sorted so that the comparison does not depend on the order in which the registry lists the
  // names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ColEntry0", "ColEntry1", "ColEntry2", "ColEntry3", "ColEntry4",
                                             "ColEntry5", "ColEntry6", "WindowHeight", "WindowLeft", "WindowTop",
                                             "WindowWidth"}));
  uint32_t v = 0;
  ASSERT_EQ(k->GetDword("ColEntry1", v), korv::reg::Status::Ok);
  EXPECT_EQ(v, 150u);
  ASSERT_EQ(k->GetDword("WindowWidth", v), korv::reg::Status::Ok);
  EXPECT_EQ(v, 700u);
  // The next start takes them back.
  win.reset();
  TfmUserMan& again = Open();
  EXPECT_EQ(again.pos(), QPoint(30, 40));
  EXPECT_EQ(again.size(), QSize(700, 420));
  EXPECT_EQ(again.sgUserList->columnWidth(1), 150);
  // One of the four window values missing: centred again; a missing column
  // width leaves that column and the following ones as they are.
  ASSERT_EQ(k->DeleteValue("WindowTop"), korv::reg::Status::Ok);
  ASSERT_EQ(k->DeleteValue("ColEntry0"), korv::reg::Status::Ok);
  // Only closing may save the placement. If destroying the window did so too, the two values just
  // deleted would be back before the third start.
  win.reset();
  TfmUserMan& third = Open();
  EXPECT_TRUE(centred(third));
  // ColEntry1 still holds 150 but is not applied, because reading stops at the missing ColEntry0.
  EXPECT_NE(third.sgUserList->columnWidth(1), 150);
}
