// The extended setting dialogs on a group: the value checks in their order,
// the timing lists after adds and deletes, the interval unit, and what OK
// leaves in the group and its save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "forms_test_support.h"
#include "korv/filegrped/Grpmain.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;

QString U(const char* s) { return QString::fromUtf8(s); }

// folder_ is filled from Install() only after the base SetUp has run, so test bodies can use it
// but a constructor cannot. Each test builds its own group on that folder.
class ExtSetting : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "FileMon";
  }
  // Puts a value straight into the group, so none of the entry dialog's checks run on it. The
  // tests call it before they build the setting dialog, whose rows come from the group.
  void Add(TKorvFileMonGrp& g, const char* target, const char* name) {
    auto x = std::make_unique<TKorvFileMonExtInfo>();
    x->Target = target;
    x->VarName = name;
    g.ExtValues.Add(std::move(x));
  }
  fs::path folder_;
};

TEST_F(ExtSetting, NewGroupStartsAtOnceWithTheTimingDisabled) {
  TKorvFileMonGrp g(folder_.string());
  TfmExtSetting d(nullptr, &g);
  EXPECT_TRUE(d.optNtfyNow->isChecked());
  // Both other kinds of timing depend on a value in the list, and an empty group has none to
  // offer.
  EXPECT_FALSE(d.optNtfyTypeVal->isEnabled());
  EXPECT_FALSE(d.optNtfyTypeValDtl->isEnabled());
  EXPECT_EQ(d.edtNtfyTypeValDtlItvl->text(), "1");
  EXPECT_EQ(d.cbxNtfyTypeValDtl_Unit->currentText(), U("時間"));
  EXPECT_EQ(d.cbxNtfyTypeValDtl_UnitType->currentText(), U("前"));
  // The first value enables both kinds and is chosen in both lists.
  DialogDriver driver;
  // Registered before the click, because the entry dialog opens and closes within btnAdd's
  // click(): the lines after it already see the new value.
  driver.Expect("fmExtValProp", [](QWidget* w) {
    auto* p = static_cast<TfmExtValProp*>(w);
    // A new entry starts with just the two marks, which OK refuses until a name stands between
    // them.
    EXPECT_EQ(p->edtExtValName->text(), "??");
    EXPECT_FALSE(p->edtExtValEndType->isEnabled());
    p->edtExtValMon->setText(U("金額:"));
    p->edtExtValName->setText("?KIN?");
    p->btnOK->click();
  });
  d.btnAdd->click();
  EXPECT_TRUE(d.optNtfyTypeVal->isEnabled());
  EXPECT_EQ(d.cbxNtfyTypeVal->currentText(), U("金額:"));
  EXPECT_EQ(d.cbxNtfyTypeValDtl_Val->currentText(), U("金額:"));
}

TEST_F(ExtSetting, ValueChecksInTheirOrder) {
  TKorvFileMonGrp g(folder_.string());
  Add(g, "Key:", "?K?");
  TfmExtSetting d(nullptr, &g);
  struct Case {
    const char* target;
    const char* name;
    int endType;
    const char* end;
    // Each row breaks one rule. A blank counts as empty, a leading blank before the first mark is
    // not trimmed away, and the end text is demanded for end type 0 but not for 1. Duplicates
    // ignore case: "KEY:" meets the stored "Key:", and "?k?" meets "?K?".
    const char* message;
  } cases[] = {
      {" ", "?A?", 1, "", "監視対象文字列を指定してください"},
      {"t", " ", 1, "", "任意変数を指定してください"},
      {"t", "??", 1, "", "任意変数の指定が不正です"},
      {"t", "A?", 1, "", "任意変数の指定が不正です"},
      {"t", "?A", 1, "", "任意変数の指定が不正です"},
      {"t", "?A?B?", 1, "", "任意変数の指定が不正です"},
      {"t", " ?A?", 1, "", "任意変数の指定が不正です"},
      {"t", "?A?", 0, " ", "抽出終了文字列を指定してください"},
      {"KEY:", "?A?", 1, "", "監視対象文字列として指定されている文字列はすでに登録されています。\n異なる文字列を指定してください。"},
      {"t", "?k?", 1, "", "任意変数として指定されている文字列はすでに登録されています。\n異なる文字列を指定してください。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TKorvFileMonExtInfo entry;
    // Row -1 stands for a new entry, so no row is left out of the duplicate search.
    TfmExtValProp p(&d, &d, -1, &entry);
    p.edtExtValMon->setText(U(c.target));
    p.edtExtValName->setText(U(c.name));
    p.cbxExtValEndType->setCurrentIndex(c.endType);
    p.edtExtValEndType->setText(U(c.end));
    BoxAnswerer boxes;
    p.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
    // A refused OK must leave the caller's entry untouched.
    EXPECT_EQ(entry.Target, "");
  }
  // Its own row is skipped when editing.
  TfmExtValProp p(&d, &d, 0, d.RowEntry(0));
  p.btnOK->click();
  EXPECT_EQ(p.result(), QDialog::Accepted);
}

TEST_F(ExtSetting, DeletingTheChosenValueWarnsAndOkStoresTimingAndOrder) {
  TKorvFileMonGrp g(folder_.string());
  Add(g, "b:", "?B?");
  Add(g, "a:", "?A?");
  Add(g, "c:", "?C?");
  g.Ext_Notify_Type = 1;
  // Stored in upper case on purpose: the dialog still selects "a:".
  g.Ext_Notify_ValDate = "A:";
  TfmExtSetting d(nullptr, &g);
  EXPECT_TRUE(d.optNtfyTypeVal->isChecked());
  EXPECT_EQ(d.cbxNtfyTypeVal->currentText(), "a:");
  // Rows are in the order added until a header is clicked, so row 1 is "a:", the chosen value.
  d.lvExtValSet->topLevelItem(1)->setSelected(true);
  {
    // The one answer confirms the deletion; the second box is the warning.
    BoxAnswerer boxes({"btnYes"});
    d.btnDel->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text,
              U("通知契機として選択されている監視対象文字列が削除されましたので\n再度、選択してください。"));
  }
  // The choice falls back to the first value left.
  EXPECT_EQ(d.cbxNtfyTypeVal->currentText(), "b:");
  // Units: hours turn 30 into 1; minutes keep 5; an empty interval becomes 30.
  d.edtNtfyTypeValDtlItvl->setText("30");
  d.cbxNtfyTypeValDtl_Unit->setCurrentIndex(1);
  d.OnUnitChange();
  EXPECT_EQ(d.edtNtfyTypeValDtlItvl->text(), "1");
  d.edtNtfyTypeValDtlItvl->setText("5");
  d.cbxNtfyTypeValDtl_Unit->setCurrentIndex(0);
  d.OnUnitChange();
  EXPECT_EQ(d.edtNtfyTypeValDtlItvl->text(), "5");
  d.optNtfyTypeValDtl->setChecked(true);
  // One past the upper limit for minutes. The refusal keeps the dialog open, so the same one is
  // corrected below.
  d.edtNtfyTypeValDtlItvl->setText("60");
  {
    BoxAnswerer boxes;
    d.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("通知契機の間隔値は、1 - 59 の値を指定してください"));
  }
  d.edtNtfyTypeValDtlItvl->setText("15");
  // With "a:" gone the list is "b:", "c:", so index 1 is "c:".
  d.cbxNtfyTypeValDtl_Val->setCurrentIndex(1);
  // Sorted by the variable: stored in that order.
  d.lvExtValSet->header()->sectionClicked(1);
  d.btnOK->click();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  ASSERT_EQ(g.ExtValues.Count(), 2);
  EXPECT_EQ(g.GetExtValue(0)->VarName, "?B?");
  // 2 is the kind with an interval; 1, set at the top, is the plain value.
  EXPECT_EQ(g.Ext_Notify_Type, 2);
  EXPECT_EQ(g.Ext_Notify_Interval, 15);
  EXPECT_EQ(g.Ext_Notify_Unit, 0);
  EXPECT_EQ(g.Ext_Notify_ValDetail, "c:");
  g.Id = "x";
  g.Save();
  // A second object reads the saved entry, so nothing can come from g's memory.
  TKorvFileMonGrp back(folder_.string());
  back.Load(g.Section);
  // The loaded value carries single quotes, unlike the bare "c:" that OK put in
  // Ext_Notify_ValDetail.
  EXPECT_EQ(back.Ext_Notify_Val, "'c:'");
  EXPECT_EQ(back.ExtValues.Count(), 2);
}

}  // namespace
