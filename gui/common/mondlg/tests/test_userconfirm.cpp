// The user selection dialog on a fixture of user groups, and the mail
// open-confirmation dialog on mail confirmation settings written by their
// own saver.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>

#include "MailMonDat.h"
#include "envdata/mailconf.h"
#include "korv/mondlg/mailconfirm.h"
#include "korv/mondlg/userlist.h"
#include "korv/registry.h"
#include "korvdat.h"
#include "korvuser.h"
#include "mondlg_test_support.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using mondlgtest::FocusName;
using mondlgtest::WriteCp932;

namespace {

// Rows come back in the order shown, so comparing a column checks the sorting as well as the
// content.
QStringList Column(QTreeWidget* v, int col) {
  QStringList out;
  for (int i = 0; i < v->topLevelItemCount(); ++i) out << v->topLevelItem(i)->text(col);
  return out;
}

// The group 管理者 reads userlib.dat and 営業, the current group, reads user2.dat. The odd users each
// serve one check: jiro has no mail address, ghost points to old.dat, which no group names, and
// ume stands in user2.dat without a line under $UserFile.
class UserListTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    korv::test::OwnGroupFile(Install(), "usergrp.dat",
               "[$GroupProperty]\nAdminGrp=管理者\nCurrentGroup=営業\n"
               "[$UserFile]\ntaro=userlib.dat\njiro=userlib.dat\nhanako=user2.dat\nken=user2.dat\nghost=old.dat\n"
               "[管理者]\nFileName=userlib.dat\n[営業]\nFileName=user2.dat\n");
    korv::test::OwnGroupFile(Install(), "userlib.dat", "[taro]\nComment=太郎\nMailAddress1=taro@x\n[jiro]\nComment=次郎\n");
    korv::test::OwnGroupFile(Install(), "user2.dat",
               "[ken]\nComment=健\nMailAddress3=k@x\n[hanako]\nComment=花子\nMailAddress2=h@x\n"
               "[ume]\nComment=梅\nMailAddress1=u@x\n");
    SetUserGroupMax(5);
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // A negative n removes the default value altogether; any other n, 0 included, is stored as the
  // limit. The dialog has to be built after this call to see the change.
  void SetUserGroupMax(int n) {
    if (n < 0)
      ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting", "$UserGroupMax"));
    else
      ASSERT_TRUE(korv::test::UseCapacity("$UserGroupMax", static_cast<uint32_t>(n)));
    TKorvRegDat::Reset();
  }
  // The old selection is dropped first, so the rows named are the only ones selected. A name that
  // is not in the list is passed over silently, and the test notices it only by its later checks.
  static void Select(QTreeWidget* v, const QStringList& names) {
    v->clearSelection();
    for (int i = 0; i < v->topLevelItemCount(); ++i)
      if (names.contains(v->topLevelItem(i)->text(0))) v->topLevelItem(i)->setSelected(true);
  }
};

TEST_F(UserListTest, GroupsShownCurrentGroupAndChosenRows) {
  // With 0 as the last argument the list is not held at three names: a fourth is added further
  // down. LimitAndCheck passes 3 and is stopped there.
  TfmUserListDlg dlg(nullptr, "taro,nobody,ghost", nullptr, 0);
  EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("ユーザの選択"));
  dlg.show();
  EXPECT_TRUE(dlg.GroupsShown());
  EXPECT_FALSE(dlg.cmbGrpList->isHidden());
  QStringList combo;
  for (int i = 0; i < dlg.cmbGrpList->count(); ++i) combo << dlg.cmbGrpList->itemText(i);
  EXPECT_EQ(combo, (QStringList{QString::fromUtf8("管理者"), QString::fromUtf8("営業")}));
  EXPECT_EQ(dlg.cmbGrpList->currentText(), QString::fromUtf8("営業"));
  // Users with a mail address, in file order (not sorted after a refill).
  EXPECT_EQ(Column(dlg.lvUserList, 0), (QStringList{"ken", "hanako", "ume"}));
  EXPECT_EQ(dlg.lvSelUserList->columnCount(), 3);
  // A name without an entry of its own falls back on the user file
  // userlib.dat; one whose file belongs to no group shows no group.
  EXPECT_EQ(Column(dlg.lvSelUserList, 0), (QStringList{"taro", "nobody", "ghost"}));
  EXPECT_EQ(Column(dlg.lvSelUserList, 1), (QStringList{QString::fromUtf8("管理者"), QString::fromUtf8("管理者"), ""}));
  EXPECT_EQ(Column(dlg.lvSelUserList, 2), (QStringList{QString::fromUtf8("太郎"), "", ""}));
  // The first header click sorts ascending.
  dlg.lvUserList->header()->sectionClicked(0);
  EXPECT_EQ(Column(dlg.lvUserList, 0), (QStringList{"hanako", "ken", "ume"}));
  // The administrators' group: jiro has no address.
  dlg.cmbGrpList->setCurrentIndex(0);
  // Setting the index from code does not emit the combo box's activated signal, as a choice by the
  // user would. Calling the handler directly refills the list whichever signal the dialog listens
  // to.
  dlg.cmbGrpListChange();
  EXPECT_EQ(Column(dlg.lvUserList, 0), QStringList{"taro"});
  // taro once only.
  Select(dlg.lvUserList, {"taro"});
  dlg.btnAddUser->click();
  // taro is already among the three chosen rows, so adding the name again must leave the count as
  // it was.
  EXPECT_EQ(dlg.lvSelUserList->topLevelItemCount(), 3);
  dlg.cmbGrpList->setCurrentIndex(1);
  dlg.cmbGrpListChange();
  Select(dlg.lvUserList, {"hanako"});
  // The signal is emitted by hand with row 0 as its item, while the selection is on hanako. The
  // selected user is the one that must go in, which the final Selection confirms.
  emit dlg.lvUserList->itemDoubleClicked(dlg.lvUserList->topLevelItem(0), 0);
  EXPECT_EQ(Column(dlg.lvSelUserList, 1).last(), QString::fromUtf8("営業"));
  // Rows 1 and 2 are nobody and ghost. Both are selected before the one click, so the deletion has
  // to cope with several rows: taro, nobody, ghost, hanako becomes taro, hanako.
  dlg.lvSelUserList->topLevelItem(1)->setSelected(true);
  dlg.lvSelUserList->topLevelItem(2)->setSelected(true);
  dlg.btnDelUser->click();
  dlg.btnOK->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  // The result has the same comma-separated form as the names given to the constructor, in the
  // order of the rows.
  EXPECT_EQ(dlg.Selection, "taro,hanako");
  // The list the dialog used stays readable until it is freed.
  ASSERT_NE(dlg.GroupList(), nullptr);
  EXPECT_EQ(dlg.GroupList()->Count(), 2);
}

TEST_F(UserListTest, LimitAndCheck) {
  // One of the three places is taken by taro, so two of the three users selected below still fit:
  // ken and hanako go in, and ume is refused with a single message.
  TfmUserListDlg dlg(nullptr, "taro", nullptr, 3);
  dlg.show();
  Select(dlg.lvUserList, {"ken", "hanako", "ume"});
  // This must exist before the click. A modal message box runs its own event loop, and the click
  // returns only after the answerer's timer has pressed a button in it.
  BoxAnswerer boxes;
  dlg.btnAddUser->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("指定できるユーザの数は 3 個までです"));
  EXPECT_EQ(Column(dlg.lvSelUserList, 0), (QStringList{"taro", "ken", "hanako"}));
  EXPECT_FALSE(dlg.btnAddUser->isEnabled());
  // Emptying the list serves two checks: the add button comes back once there is room, and OK then
  // has nothing to accept.
  for (int i = 0; i < 3; ++i) dlg.lvSelUserList->topLevelItem(i)->setSelected(true);
  dlg.btnDelUser->click();
  EXPECT_TRUE(dlg.btnAddUser->isEnabled());
  dlg.btnOK->click();
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[1].text, QString::fromUtf8("ユーザを選択してください"));
  EXPECT_EQ(FocusName(&dlg), "lvUserList");
  // The refused OK leaves Selection at the value from the constructor, although the list on screen
  // is empty by now.
  EXPECT_EQ(dlg.Selection, "taro");
}

TEST_F(UserListTest, WithoutUserGroupsTheComboIsHidden) {
  // -1 stands for no limit value at all and 1 for room for a single group; both must give the
  // dialog without groups.
  for (int max : {-1, 1}) {
    SCOPED_TRACE(max);
    SetUserGroupMax(max);
    TfmUserListDlg dlg(nullptr, "taro", nullptr, 0);
    dlg.show();
    EXPECT_FALSE(dlg.GroupsShown());
    EXPECT_TRUE(dlg.cmbGrpList->isHidden());
    EXPECT_TRUE(dlg.lbGrpList->isHidden());
    // Without the group column the comment moves from column 2 to column 1.
    EXPECT_EQ(dlg.lvSelUserList->columnCount(), 2);
    EXPECT_EQ(Column(dlg.lvSelUserList, 1), QStringList{QString::fromUtf8("太郎")});
    // The current user group's users are offered all the same.
    EXPECT_EQ(Column(dlg.lvUserList, 0), (QStringList{"ken", "hanako", "ume"}));
  }
}

TEST_F(UserListTest, BorrowedGroupList) {
  // Declared ahead of the dialog, the list is destroyed after it, so the borrowed pointer stays
  // valid for the dialog's whole life.
  TKorvUserGroupList groups;
  groups.Load(0);
  for (auto& g : groups) g->Load();
  TfmUserListDlg dlg(nullptr, "", &groups, 0);
  dlg.show();
  // Comparing the addresses shows that the dialog works on the caller's list itself and not on a
  // copy.
  EXPECT_EQ(dlg.GroupList(), &groups);
  EXPECT_EQ(Column(dlg.lvUserList, 0), (QStringList{"ken", "hanako", "ume"}));
}

// ---------------------------------------------------------------------------
// Mail open-confirmation

class MailConfirmTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    fs::create_directories(Install() / "lib" / "Network");
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // The settings as the environment settings window saves them.
  static void SaveConfirmation(std::vector<std::string> mailboxes, const std::string& domain) {
    TKorvMailConfirmList list;
    list.Load();
    for (const std::string& m : mailboxes) {
      auto e = std::make_unique<TKorvMailConfirmEntry>();
      e->MailAddress = m;
      list.Add(std::move(e));
    }
    list.WebDomainName = domain;
    list.Save();
  }
  // All flags start on, so a flag that the dialog clears shows up. Reply type 1 is the file kind,
  // while web type 5 matches neither radio button. Whether b@x can be chosen depends on the
  // mailboxes the test has saved.
  static TKorvMailConfirmSetting Settings() {
    TKorvMailConfirmSetting s;
    s.UseMailConfirm = true;
    s.ConfirmReply = true;
    s.ReplyRequestMsgType = 1;
    s.ReplyAddr = "b@x";
    s.ReplyRequestMsg = "reply.txt";
    s.RequestMDN = true;
    s.ConfirmWeb = true;
    s.WebRequestMsgType = 5;
    s.WebRequestMsg = "web text";
    return s;
  }
};

TEST_F(MailConfirmTest, NotSetUpStoresTheUseFlagOff) {
  TKorvMailConfirmSetting s = Settings();
  // The dialog keeps the pointer and writes into s on OK, so the checks after the click read s and
  // not the widgets.
  TfmMailConfirm dlg(&s, nullptr);
  EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("ﾒｰﾙ開封確認"));
  dlg.show();
  EXPECT_FALSE(dlg.chkUseMailConfirm->isChecked());
  EXPECT_FALSE(dlg.chkUseMailConfirm->isEnabled());
  EXPECT_FALSE(dlg.pnlSetting->isEnabled());
  EXPECT_TRUE(dlg.chkConfirmWeb->isChecked());  // keeps its loaded state
  dlg.btnOK->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_FALSE(s.UseMailConfirm);
  EXPECT_TRUE(s.ConfirmReply);
  EXPECT_EQ(s.ReplyAddr, "");  // "b@x" is no mailbox here
  EXPECT_EQ(s.ReplyRequestMsgType, 1);
  EXPECT_EQ(s.ReplyRequestMsg, "reply.txt");
  EXPECT_TRUE(s.RequestMDN);
  EXPECT_TRUE(s.ConfirmWeb);
  EXPECT_EQ(s.WebRequestMsgType, 5);  // neither radio: unchanged
  EXPECT_EQ(s.WebRequestMsg, "web text");
}

TEST_F(MailConfirmTest, MailboxesAndWebDomain) {
  SaveConfirmation({"a@x", "b@x"}, "mconf.example.com");
  TKorvMailConfirmSetting s = Settings();
  TfmMailConfirm dlg(&s, nullptr);
  dlg.show();
  QStringList combo;
  for (int i = 0; i < dlg.cbxReplyAddr->count(); ++i) combo << dlg.cbxReplyAddr->itemText(i);
  EXPECT_EQ(combo, (QStringList{"", "a@x", "b@x"}));
  // The empty entry takes index 0, so the saved mailboxes start at 1 and b@x is at 2.
  EXPECT_EQ(dlg.cbxReplyAddr->currentIndex(), 2);
  EXPECT_TRUE(dlg.chkUseMailConfirm->isEnabled());
  EXPECT_TRUE(dlg.cbxReplyAddr->isEnabled());
  EXPECT_TRUE(dlg.chkConfirmWeb->isEnabled());
  EXPECT_TRUE(dlg.pnlReply->isEnabled());
  EXPECT_TRUE(dlg.btnReplyMsgFile->isEnabled());  // the file kind
  EXPECT_TRUE(dlg.pnlWeb->isEnabled());
  EXPECT_FALSE(dlg.btnWebMsgFile->isEnabled());
  // Hidden and enabled are separate states: the reply controls are not shown, yet they were found
  // enabled above.
  EXPECT_TRUE(dlg.chkConfirmReply->isHidden());
  EXPECT_TRUE(dlg.pnlReply->isHidden());

  // Each click toggles the box. This one turns the use flag off and greys its dependants; the next
  // turns it on again, so OK stores it as true.
  dlg.chkUseMailConfirm->click();
  EXPECT_FALSE(dlg.cbxReplyAddr->isEnabled());
  EXPECT_FALSE(dlg.chkConfirmWeb->isEnabled());
  dlg.chkUseMailConfirm->click();
  dlg.chkConfirmWeb->click();
  EXPECT_FALSE(dlg.pnlWeb->isEnabled());
  dlg.cbxReplyAddr->setCurrentIndex(1);
  dlg.btnOK->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(s.UseMailConfirm);
  EXPECT_EQ(s.ReplyAddr, "a@x");
  EXPECT_FALSE(s.ConfirmWeb);
}

TEST_F(MailConfirmTest, EmptyWebDomainKeepsTheWebStateAndCancelWritesNothing) {
  SaveConfirmation({"a@x"}, "");
  TKorvMailConfirmSetting s = Settings();
  {
    // The inner scope destroys the cancelled dialog before a second one opens on the same
    // settings.
    TfmMailConfirm dlg(&s, nullptr);
    dlg.show();
    EXPECT_FALSE(dlg.chkConfirmWeb->isEnabled());
    EXPECT_TRUE(dlg.chkConfirmWeb->isChecked());
    EXPECT_EQ(dlg.cbxReplyAddr->currentIndex(), -1);  // b@x is no mailbox any more
    // Index 1 is a@x, a real change that Cancel has to discard, leaving b@x in the settings.
    dlg.cbxReplyAddr->setCurrentIndex(1);
    dlg.btnCancel->click();
    EXPECT_EQ(s.ReplyAddr, "b@x");
  }
  TfmMailConfirm dlg(&s, nullptr);
  dlg.show();
  dlg.btnOK->click();
  // The box is disabled but still checked, and OK stores the check mark, not the enabled state.
  // The address becomes empty because nothing is selected in the combo box.
  EXPECT_TRUE(s.ConfirmWeb);
  EXPECT_EQ(s.ReplyAddr, "");
}

}  // namespace
