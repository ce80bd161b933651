// The mail group item dialogs: the users offered, adding users (one entry
// dialog for a whole selection) and typed addresses, deleting, the OK check,
// and the lists read back from the files the class library writes.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include "korvstore.h"
#include "chainedit_test_support.h"
#include "korv/chainedit/MailGrpNotify.h"
#include "korv/chainedit/MailGrpProp.h"
#include "korv/mondlg/qtext.h"
#include "korvuser.h"
#include "netdat.h"

using namespace chainedittest;
using formstest::BoxAnswerer;
using korv::mondlg::S;

namespace {

// Writes a user file and loads it into groups_ before each test. The dialogs are given the address
// of groups_, so it lives in the fixture and outlasts every dialog built in a test body.
class MailGrpTest : public ChainEditTest {
 protected:
  void SetUp() override {
    ChainEditTest::SetUp();
    // 佐藤 has only a fax number, and the others keep their address under number 1, 2 or 3. A filter
    // that looked at the first address alone would lose 鈴木 and 田中.
    ASSERT_TRUE(korv::test::OwnGroupFile(Lib("group") / "userlib.dat",
                                         "[山田]\nTelephone1=0311112222\nMailAddress1=yamada@example.jp\n"
                                         "[鈴木]\nMailAddress2=suzuki@example.jp\n"
                                         "[佐藤]\nFaxNumber=0322223333\n"
                                         "[田中]\nMailAddress3=tanaka@example.jp\n"
                                         "[高橋]\nMailAddress1=takahashi@example.jp\n"));
    groups_.Load(0);
  }
  static std::vector<std::string> Captions(QTreeWidget* v) {
    std::vector<std::string> out;
    for (int i = 0; i < v->topLevelItemCount(); ++i) out.push_back(S(v->topLevelItem(i)->text(0)));
    return out;
  }
  // The same buttons add either the selected users or the typed address, so the tests click into
  // the list or into edtMailAddr first. The selection is built after the click, because the click
  // itself may select a row.
  static void ClickUsers(TfmMailGrp& dlg, const std::vector<int>& rows) {
    QTest::mouseClick(dlg.lvUserList->viewport(), Qt::LeftButton, {}, QPoint(1, 1));
    dlg.lvUserList->clearSelection();
    for (int r : rows) dlg.lvUserList->topLevelItem(r)->setSelected(true);
  }
  TKorvUserGroupList groups_;
};

using V = std::vector<std::string>;

TEST_F(MailGrpTest, UsersWithAMailAddressAreOfferedAndAWholeSelectionTakesOneDialog) {
  TKorvNetItemMailGroup item;
  TfmMailGrp dlg(nullptr, &groups_, &item);
  dlg.show();
  EXPECT_EQ(Captions(dlg.lvUserList), (V{"山田", "鈴木", "田中", "高橋"})) << "佐藤 has no mail address";
  EXPECT_EQ(S(dlg.edtTitle->text()), "メール一括送信");
  EXPECT_FALSE(dlg.btnCalSet->isEnabled());

  int dialogs = 0;
  // Must be registered before btnCc is clicked, since this handler answers and closes the entry
  // dialog.
  OnShow entry("TfmMailGrpNotifyDlg", [&](QWidget* d) {
    ++dialogs;
    auto* e = static_cast<TfmMailGrpNotifyDlg*>(d);
    EXPECT_EQ(S(e->edtUserName->text()), "選択された全てのﾕｰｻﾞ");
    EXPECT_TRUE(e->optMailAddr[0]->isChecked());
    e->optMailAddr[2]->click();
    e->chkUseSchedule->click();
    e->btnOK->click();
  });
  // These rows are 山田, 田中 and 高橋, because 佐藤 takes no row. Leaving out row 1 shows that only
  // selected users are added.
  ClickUsers(dlg, {0, 2, 3});
  dlg.btnCc->click();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(Captions(dlg.lvCcList), (V{"山田", "田中", "高橋"}));
  for (int i = 0; i < 3; ++i) {
    // The position of the radio button is the stored value. Choosing 2 instead of the preset 0
    // proves that the answer is copied into each entry.
    EXPECT_EQ(TfmMailGrp::RowEntry(dlg.lvCcList, i)->UserMailIndex, 2);
    EXPECT_TRUE(TfmMailGrp::RowEntry(dlg.lvCcList, i)->UseUserSchedule);
    // AddrType is 0 for an entry that names a user and 1 for a typed address.
    EXPECT_EQ(TfmMailGrp::RowEntry(dlg.lvCcList, i)->AddrType, 0);
  }
  EXPECT_TRUE(dlg.lvUserList->selectedItems().isEmpty()) << "the user selection is cleared";

  // A typed address goes in alone, whatever users are selected.
  QTest::mouseClick(dlg.edtMailAddr, Qt::LeftButton);
  dlg.edtMailAddr->setText("ops@example.com");
  // Selected in code, without a click into the list, so the address box was still the last place
  // clicked.
  dlg.lvUserList->topLevelItem(1)->setSelected(true);
  dlg.btnTo->click();
  dlg.btnTo->click();  // no duplicate check
  EXPECT_EQ(Captions(dlg.lvToList), (V{"ops@example.com", "ops@example.com"}));
  EXPECT_EQ(TfmMailGrp::RowEntry(dlg.lvToList, 0)->AddrType, 1);
  EXPECT_TRUE(dlg.lvUserList->selectedItems().isEmpty());
  EXPECT_EQ(S(dlg.edtMailAddr->text()), "ops@example.com") << "the typed address stays";
  dlg.edtMailAddr->clear();
  dlg.btnBcc->click();
  EXPECT_EQ(dlg.lvBccList->topLevelItemCount(), 0) << "empty box: nothing";

  // Properties only for a user entry.
  dlg.lvToList->topLevelItem(0)->setSelected(true);
  // Called directly to set the enabled states without opening a menu. The menu items are shared,
  // so the list is passed in.
  dlg.pmNotifyMenuPopup(dlg.lvToList);
  EXPECT_FALSE(dlg.mnPropNotify->isEnabled());
  EXPECT_TRUE(dlg.mnDelNotify->isEnabled());
  // Runs the handler although its menu item is disabled; the unchanged count shows that the
  // handler itself ignores a typed address.
  dlg.mnPropNotifyClick(dlg.lvToList);
  EXPECT_EQ(dialogs, 1);
  dlg.lvCcList->topLevelItem(1)->setSelected(true);
  dlg.pmNotifyMenuPopup(dlg.lvCcList);
  EXPECT_TRUE(dlg.mnPropNotify->isEnabled());
}

TEST_F(MailGrpTest, DeletingSelectsTheRowThatTakesThePlace) {
  TKorvNetItemMailGroup item;
  for (const char* a : {"a@x", "b@x", "c@x", "d@x"}) {
    auto e = std::make_unique<TKorvMailGroupNotify>();
    e->AddrType = 1;
    e->Addr = a;
    item.ToList.Add(std::move(e));
  }
  TfmMailGrp dlg(nullptr, &groups_, &item);
  dlg.show();
  auto* to = dlg.lvToList;
  // With b@x and c@x gone, d@x moves up to row 1, the first deleted position, and gets the
  // selection.
  to->topLevelItem(1)->setSelected(true);
  to->topLevelItem(2)->setSelected(true);
  dlg.mnDelNotifyClick(to);
  EXPECT_EQ(Captions(to), (V{"a@x", "d@x"}));
  ASSERT_EQ(to->selectedItems().size(), 1);
  EXPECT_EQ(to->selectedItems()[0]->text(0), "d@x");
  to->clearSelection();
  // No row follows this one, so the selection falls back to the row above it.
  to->topLevelItem(1)->setSelected(true);  // the last one
  dlg.mnDelNotifyClick(to);
  EXPECT_EQ(to->selectedItems()[0]->text(0), "a@x");
  // Sorting: the first click ascending, the next descending.
  for (const char* a : {"c@x", "b@x"}) {
    QTest::mouseClick(dlg.edtMailAddr, Qt::LeftButton);
    dlg.edtMailAddr->setText(a);
    dlg.btnTo->click();
  }
  // The rows stand as a, c, b here, so the ascending order differs from the order of entry.
  dlg.SortList(to, 0);
  EXPECT_EQ(Captions(to), (V{"a@x", "b@x", "c@x"}));
  dlg.SortList(to, 0);
  EXPECT_EQ(Captions(to), (V{"c@x", "b@x", "a@x"}));
  dlg.btnCancel->click();
  // The list now shows three rows while the item still holds its four: edits stay in the widgets
  // until OK.
  EXPECT_EQ(item.ToList.Count(), 4) << "Cancel writes nothing";
}

TEST_F(MailGrpTest, OkNeedsToCcOrBccAndTheListsReachTheFiles) {
  TKorvStoreTurn turn(kNetRecord);  // one writer: its loads and saves in one turn
  auto item = std::make_unique<TKorvNetItemMailGroup>();
  // Lets the dialog and the checks use the item while the unique_ptr keeps ownership until net.Add
  // takes it.
  TKorvNetItemMailGroup* raw = item.get();
  {
    TfmMailGrp dlg(nullptr, &groups_, raw);
    dlg.show();
    dlg.activateWindow();
    QTest::mouseClick(dlg.edtMailAddr, Qt::LeftButton);
    dlg.edtMailAddr->setText("reply@example.com");
    // A reply address is no destination, so OK must still refuse.
    dlg.btnReplyTo->click();
    BoxAnswerer boxes;
    dlg.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("メール通知先が指定されていません"));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(dlg.focusWidget(), dlg.lvToList);
    EXPECT_EQ(raw->ReplyToList.Count(), 0) << "nothing written";
    OnShow entry("TfmMailGrpNotifyDlg", [](QWidget* d) {
      auto* e = static_cast<TfmMailGrpNotifyDlg*>(d);
      e->optMailAddr[3]->click();
      e->btnOK->click();
    });
    ClickUsers(dlg, {2});
    dlg.btnBcc->click();
    dlg.edtTitle->setText(U("全員"));
    dlg.btnOK->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  EXPECT_EQ(raw->Title, "全員");
  TKorvNet net("001");
  net.Load(GroupFile().string(), "0002");
  net.Add(std::move(item));
  net.Save();
  TKorvNet back("001");
  back.Load(GroupFile().string(), "0002");
  // The added item is the last one. The cast gives null if another type was read back, and the
  // ASSERT then stops before it is used.
  auto* read = dynamic_cast<TKorvNetItemMailGroup*>(back.Get(back.Count() - 1));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Title, "全員");
  ASSERT_EQ(read->BccList.Count(), 1);
  EXPECT_EQ(read->BccList.Get(0)->Addr, "田中");
  EXPECT_EQ(read->BccList.Get(0)->UserMailIndex, 3);
  ASSERT_EQ(read->ReplyToList.Count(), 1);
  EXPECT_EQ(read->ReplyToList.Get(0)->Addr, "reply@example.com");
  EXPECT_EQ(read->ReplyToList.Get(0)->AddrType, 1);
  EXPECT_EQ(read->ToList.Count(), 0);
  EXPECT_TRUE(fs::exists(Lib("group") / read->DetailFile)) << read->DetailFile;
}

}  // namespace
