// The exclusion and filter-string dialogs on the rules of the fixture files:
// input checks as tables, edits through double clicks, Cancel leaving the
// rule alone, and OK followed to what the rule class writes.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "korv/msgmonwin/Filterdlg.h"
#include "msgmonwin_test_support.h"

namespace {

using namespace msgmonwintest;

// Opens the exclusion and filter dialogs directly on the criteria of a fixture rule and works them
// through their widgets. The dialogs edit rows of their own; the rule's ExcludeIds or FilterStrs
// change when OK is accepted, and Cancel drops the edits. OK does not end the path: the tests call
// Save() on the rule before they read the file back with IniValue.
class RuleCriteria : public MsgMonWinTest {
 protected:
  void SetUp() override {
    MsgMonWinTest::SetUp();
    WriteFixtures();
    list_ = std::make_unique<TKorvMsgIdList>(Calme().string(), MsgId().string());
    list_->Load();
  }
  // Finds a fixture rule by its section name and reports a missing one by that name. The pointer
  // comes from list_, so it is used only while the list stands.
  TKorvMsgId* Rule(const std::string& name) {
    TKorvMsgId* r = list_->FindBySection(name);
    EXPECT_NE(r, nullptr) << name;
    return r;
  }
  std::unique_ptr<TKorvMsgIdList> list_;
};

TEST_F(RuleCriteria, ExclusionEntriesAreCheckedBeforeTheyAreRegistered) {
  TKorvMsgId* rule = Rule("ALL-0001");
  struct Case {
    bool range;
    const char *id, *from, *to;
    const char* message;  // null: registered
    const char* focus;
  };
  // The limits lie in neighbouring cases: 4294967295, the largest 32-bit value, is accepted and
  // 4294967296 refused; the range 5 to 5 is refused and 5 to 6 accepted. Blanks alone count as a
  // missing number, while a blank before digits makes it invalid.
  const Case cases[] = {
      {false, "", "", "", "ﾒｯｾｰｼﾞ番号の指定がありません", "edtId"},
      {false, "  ", "", "", "ﾒｯｾｰｼﾞ番号の指定がありません", "edtId"},
      {false, " 12", "", "", "ﾒｯｾｰｼﾞ番号の指定が不正です", "edtId"},
      {false, "1a", "", "", "ﾒｯｾｰｼﾞ番号の指定が不正です", "edtId"},
      {false, "4294967296", "", "", "ﾒｯｾｰｼﾞ番号の指定が不正です", "edtId"},
      {false, "4294967295", "", "", nullptr, nullptr},
      {true, "", "", "6", "ﾒｯｾｰｼﾞ番号の指定がありません", "edtFrom"},
      {true, "", "5", "x", "ﾒｯｾｰｼﾞ番号の指定が不正です", "edtTo"},
      {true, "", "5", "5", "ﾒｯｾｰｼﾞ番号の範囲が不正です", "edtFrom"},
      {true, "", "5", "6", nullptr, nullptr},
  };
  TfmExcludeId dlg(rule->ExcludeIds, nullptr);
  dlg.show();
  QApplication::processEvents();
  ASSERT_TRUE(dlg.chkNoNotify->isChecked());
  // The fixture rule already has entries, so the row checks count from here.
  const int before = dlg.lvFilterStr->topLevelItemCount();
  EXPECT_EQ(dlg.lvFilterStr->topLevelItem(1)->text(0), U("\"100\"から\"200\"まで"));
  int added = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "|" + c.from + "|" + c.to);
    (c.range ? dlg.optRange : dlg.optEach)->click();
    dlg.edtId->setText(U(c.id));
    dlg.edtFrom->setText(U(c.from));
    dlg.edtTo->setText(U(c.to));
    // A new answerer for each case, so that seen holds the boxes of this click alone.
    BoxAnswerer boxes;
    dlg.btnAdd->click();
    if (!c.message) {
      EXPECT_TRUE(boxes.seen.empty());
      ++added;
    } else {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.message));
      // After a refusal the focus goes to the field at fault: edtTo for the range 5 to "x", but
      // edtFrom when both ends are numbers and their order is wrong.
      EXPECT_EQ(dlg.focusWidget()->objectName(), U(c.focus));
    }
    EXPECT_EQ(dlg.lvFilterStr->topLevelItemCount(), before + added);
  }
  // The two accepted cases are appended in table order, at before and before + 1.
  EXPECT_EQ(dlg.lvFilterStr->topLevelItem(before)->text(0), U("4294967295"));
  EXPECT_EQ(dlg.lvFilterStr->topLevelItem(before + 1)->text(0), U("\"5\"から\"6\"まで"));
  // Until OK the rule keeps its entries.
  EXPECT_EQ(rule->ExcludeIds.Count(), before);
  dlg.btnCancel->click();
  EXPECT_EQ(rule->ExcludeIds.Count(), before);
}

TEST_F(RuleCriteria, ARangeTurnedIntoANumberKeepsItsLastValueAndOkReachesTheFile) {
  TKorvMsgId* rule = Rule("ALL-0001");
  TfmExcludeId dlg(rule->ExcludeIds, nullptr);
  dlg.show();
  QApplication::processEvents();
  QTreeWidgetItem* range = dlg.lvFilterStr->topLevelItem(1);
  // The double click loads the entry into the input fields and marks it as the one being edited.
  dlg.ItemDoubleClick(range);
  EXPECT_TRUE(dlg.optRange->isChecked());
  EXPECT_EQ(dlg.edtFrom->text(), "100");
  EXPECT_EQ(dlg.edtTo->text(), "200");
  // Add replaces the marked entry when that same row is selected; otherwise it appends a new one,
  // as the second half of this test shows.
  range->setSelected(true);
  dlg.optEach->click();
  dlg.edtId->setText("150");
  dlg.btnAdd->click();
  EXPECT_EQ(range->text(0), "150");
  // A marked item, then another one selected: a new entry instead.
  dlg.ItemDoubleClick(dlg.lvFilterStr->topLevelItem(0));
  dlg.lvFilterStr->clearSelection();
  dlg.lvFilterStr->topLevelItem(2)->setSelected(true);
  // Row 0 is marked but row 2 is selected, so 77 becomes a row of its own at the end.
  dlg.edtId->setText("77");
  const int rows = dlg.lvFilterStr->topLevelItemCount();
  dlg.btnAdd->click();
  EXPECT_EQ(dlg.lvFilterStr->topLevelItemCount(), rows + 1);
  // Delete the first two, then OK.
  dlg.lvFilterStr->clearSelection();
  // Rows 0 and 2 are removed, which makes the former row 1, now 150, the first entry.
  dlg.lvFilterStr->topLevelItem(0)->setSelected(true);
  dlg.lvFilterStr->topLevelItem(2)->setSelected(true);
  ASSERT_TRUE(dlg.btnDel->isEnabled());
  dlg.btnDel->click();
  dlg.btnOK->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  rule->Save();
  EXPECT_EQ(IniValue(MsgId(), "ALL-0001", "ExcludeMsgIdSpecify"), "1");
  EXPECT_EQ(IniValue(MsgId(), "ALL-0001", "ExcludeMsgIdCount"), std::to_string(rule->ExcludeIds.Count()));
  // The leading 0 stands for a single number. 150 is the new value, and 200 is the end of the
  // former range 100 to 200, which stays in the entry although the list shows just "150".
  EXPECT_EQ(IniValue(MsgId(), "ALL-0001", "ExcludeMsgIdEntry0"), "0,150,200");
  // 77 was appended last, so it is found under the highest entry index, Count() - 1.
  EXPECT_EQ(IniValue(MsgId(), "ALL-0001", "ExcludeMsgIdEntry" + std::to_string(rule->ExcludeIds.Count() - 1)),
            "0,77,9999");
}

TEST_F(RuleCriteria, ExclusionOffAcceptsAnEmptyListOnAndRefusesIt) {
  TKorvMsgId* rule = Rule("10-20-0042");
  {
    TfmExcludeId dlg(rule->ExcludeIds, nullptr);
    dlg.show();
    QApplication::processEvents();
    EXPECT_FALSE(dlg.edtId->isEnabled());
    EXPECT_FALSE(dlg.btnAdd->isEnabled());
    // Switching the exclusion on enables the input for the chosen kind alone: edtId first, then
    // edtFrom once the range option is clicked.
    dlg.chkNoNotify->click();
    EXPECT_TRUE(dlg.edtId->isEnabled());
    EXPECT_FALSE(dlg.edtFrom->isEnabled());
    dlg.optRange->click();
    EXPECT_FALSE(dlg.edtId->isEnabled());
    EXPECT_TRUE(dlg.edtFrom->isEnabled());
    BoxAnswerer boxes;
    // With the exclusion on and no entry, OK is refused and the dialog stays open. The focus lands
    // in edtFrom because the range option is chosen.
    dlg.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("ﾒｯｾｰｼﾞ番号を指定してください"));
    EXPECT_EQ(dlg.focusWidget()->objectName(), "edtFrom");
    EXPECT_TRUE(dlg.isVisible());
    // With the exclusion off again the same empty list is accepted.
    dlg.chkNoNotify->click();
    dlg.btnOK->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  EXPECT_FALSE(rule->ExcludeIds.ExcludeMsgIdSpecify);
  EXPECT_EQ(rule->ExcludeIds.Count(), 0);
}

TEST_F(RuleCriteria, FilterStringsOfOtherTypesShowAndAreStoredAgainAsContains) {
  TKorvMsgId* rule = Rule("1001-E");
  TfmFilterStr dlg(rule->FilterStrs, nullptr);
  dlg.show();
  QApplication::processEvents();
  EXPECT_TRUE(dlg.chkUseFilter->isChecked());
  // Index 1 means that all strings must match; index 0, chosen further down, is saved as
  // Notify_IncludeAll=0.
  EXPECT_EQ(dlg.cmbSpecifyType->currentIndex(), 1);
  // The file counts three, the third entry is missing: an empty string.
  ASSERT_EQ(dlg.lvFilterStr->topLevelItemCount(), 3);
  EXPECT_EQ(dlg.lvFilterStr->topLevelItem(0)->text(0), U("\"容量, 不足\"を含む"));
  const QString type3 = dlg.lvFilterStr->topLevelItem(1)->text(0);
  EXPECT_TRUE(type3.contains("temp"));
  QTreeWidgetItem* item = dlg.lvFilterStr->topLevelItem(1);
  dlg.ItemDoubleClick(item);
  EXPECT_EQ(dlg.edtFilterStr->text(), "temp");
  // The stored type has no counterpart in the combo box, so nothing is selected there.
  EXPECT_EQ(dlg.cmbFilterType->currentIndex(), -1);
  item->setSelected(true);
  // With no type selected, Add stores the string as "contains": the row text changes and the file
  // later holds "temp,0".
  dlg.btnAdd->click();
  EXPECT_EQ(item->text(0), U("\"temp\"を含む"));
  // Checks.
  {
    BoxAnswerer boxes;
    dlg.edtFilterStr->setText("   ");
    dlg.btnAdd->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("文字列を指定してください"));
  }
  // A new one, not contained; selected on its own.
  dlg.edtFilterStr->setText(U("無視"));
  // Index 1 is "does not contain" and is written as the 1 in "無視,1".
  dlg.cmbFilterType->setCurrentIndex(1);
  dlg.btnAdd->click();
  // The edited row was still selected before this click. Add appended a row and moved the
  // selection to it, so a further Add does not depend on the old row.
  ASSERT_EQ(dlg.lvFilterStr->selectedItems().size(), 1);
  EXPECT_EQ(dlg.lvFilterStr->selectedItems().front()->text(0), U("\"無視\"を含まない"));
  dlg.cmbSpecifyType->setCurrentIndex(0);
  dlg.btnOK->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_FALSE(rule->FilterStrs.Notify_IncludeAll);
  rule->Save();
  // The three entries counted at the start plus the appended one; the edit of "temp" replaced its
  // row and added none.
  EXPECT_EQ(IniValue(Calme(), "1001-E", "MsgIdFilterCount"), "4");
  EXPECT_EQ(IniValue(Calme(), "1001-E", "MsgIdFilterEntry1"), "temp,0");
  EXPECT_EQ(IniValue(Calme(), "1001-E", "MsgIdFilterEntry3"), U("無視,1").toStdString());
  EXPECT_EQ(IniValue(Calme(), "1001-E", "Notify_IncludeAll"), "0");
}

TEST_F(RuleCriteria, FilterCancelLeavesTheRuleAndOnWithoutStringsIsRefused) {
  TKorvMsgId* rule = Rule("2001-W");
  ASSERT_FALSE(rule->FilterStrs.MsgIdSpecify);
  {
    TfmFilterStr dlg(rule->FilterStrs, nullptr);
    dlg.show();
    QApplication::processEvents();
    EXPECT_FALSE(dlg.edtFilterStr->isEnabled());
    // The string input is disabled until the filter is switched on.
    dlg.chkUseFilter->click();
    EXPECT_TRUE(dlg.edtFilterStr->isEnabled());
    BoxAnswerer boxes;
    // A filter that is on needs at least one string, so OK is refused here.
    dlg.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("ﾌｨﾙﾀ文字列を指定してください"));
    // A valid string is added before Cancel, so the checks below show that both the switch and the
    // new row are dropped, not just an empty edit.
    dlg.edtFilterStr->setText("x");
    dlg.btnAdd->click();
    dlg.btnCancel->click();
  }
  EXPECT_FALSE(rule->FilterStrs.MsgIdSpecify);
  EXPECT_EQ(rule->FilterStrs.Count(), 0);
}

}  // namespace
