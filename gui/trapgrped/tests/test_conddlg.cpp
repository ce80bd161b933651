// The trap condition entry dialogs driven as a person would: the checks of
// each kind in their order with their messages and focus, duplicates, the
// community names dialog, and the variable-binding condition by a table of
// kinds, methods and values, stored and saved as the file keeps it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include "forms_test_support.h"
#include "korv/test/fixture.h"
#include "korv/trapgrped/trapconddlg.h"

namespace {

using formstest::BoxAnswerer;
using formstest::DialogDriver;

// Widgets take QString, so the Japanese literals pass through here; toStdString in the comparisons
// gives UTF-8 back, and both sides of an EXPECT_EQ are then the same encoding.
QString U(const char* s) { return QString::fromUtf8(s); }

// QWidget::focusWidget answers for the window itself, so the check does not need the window to be
// the active one. An empty name means that no child has taken the focus.
QString FocusName(QWidget* window) {
  QWidget* f = window->focusWidget();
  return f ? f->objectName() : QString();
}

// Bounded on purpose: at most 500 rounds, each limited to 10 ms, so a box that does not come ends
// in the caller's next assertion and not in a hang. Nothing is returned, so the caller has to test
// the condition again. A condition that is true at the start processes no events.
void Pump(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

class CondDialogs : public korv::test::KorvTest {};

TEST_F(CondDialogs, EntryChecksInTheirOrder) {
  struct Case {
    // Selects the check and the name used in the messages: in the rows 1 speaks of enterpriseID, 2
    // of specificTrap, 5 of sourceAddress and 6 of ｺﾐｭﾆﾃｨ名.
    int kind;
    const char* typed;
    // Position in Entries of the entry being changed, -1 for a new one. The duplicate check passes
    // over that position: 1.3.6.1.4.1.99 is refused with -1 and accepted with 0.
    int editIndex;
    const char* message;  // nullptr: accepted as typed
  } cases[] = {
      {1, "   ", -1, "enterpriseID を指定してください"},
      {1, " 1.3.6.1", -1, "enterpriseIDの指定が不正です"},  // the content is checked as typed
      {1, "1.3.6.a", -1, "enterpriseIDの指定が不正です"},
      {1, "...", -1, nullptr},
      {1, "1.3.6.1.4.1.99", -1, "このenterpriseID は既に登録されています"},
      {1, "1.3.6.1.4.1.99", 0, nullptr},  // changed to its own text
      {2, "0012", -1, nullptr},
      {2, "-1", -1, "specificTrapの指定が不正です"},
      {3, " 10.0.0.1 ", -1, nullptr},  // any non-blank text, blanks kept
      {5, "", -1, "sourceAddress を指定してください"},
      {6, "PUBLIC", -1, "このｺﾐｭﾆﾃｨ名 は既に登録されています"},  // other case
      {6, "PUBLIC", 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " [" + c.typed + "]");
    // Has to exist before the click that raises a box. A new one for each row keeps the count of
    // one below free of boxes from earlier rows.
    BoxAnswerer boxes;
    TfmTrapProp dlg(nullptr, c.kind);
    // Kind 6 has "public" at index 1, so "PUBLIC" with EditIndex 1 meets just its own entry and
    // passes, while with -1 it collides although the case differs.
    dlg.Entries = c.kind == 6 ? QStringList{"private", "public"} : QStringList{"1.3.6.1.4.1.99"};
    dlg.EditIndex = c.editIndex;
    dlg.show();
    dlg.edtProp->setText(U(c.typed));
    dlg.btnOK->click();
    // Rows expected to pass do not wait, as the condition holds at once; the others wait until the
    // box has been recorded.
    Pump([&] { return !c.message || !boxes.seen.empty(); });
    if (c.message) {
      // An assertion and not an expectation, because seen[0] is read next and would not exist in
      // an empty list.
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text.toStdString(), c.message);
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
      EXPECT_TRUE(dlg.isVisible());
      EXPECT_EQ(FocusName(&dlg), "edtProp");
    } else {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      EXPECT_EQ(dlg.Value.toStdString(), c.typed);
    }
  }
  // Both are called on the class with a kind alone, no dialog needed. The & in the label is Qt's
  // mark for the shortcut letter.
  EXPECT_EQ(TfmTrapProp::CaptionOf(2).toStdString(), "specificTrapの指定");
  EXPECT_EQ(TfmTrapProp::LabelOf(5).toStdString(), "sourceAddress(&C):");
}

// Two dialogs run one after the other on the same group: the first stores its list while all names
// are chosen, the second is refused, and the group must then still hold what the first one stored.
TEST_F(CondDialogs, CommunityNamesStoredAlsoWithAllAndRefusedEmptyWhenSpecified) {
  TKorvSnmpMonGrp g((Install() / "lib" / "SnmpMon").string());
  g.MonitorCommunityName = true;
  g.CommunityNames.Add(std::make_unique<TKorvSnmpCommunity>("public"));
  g.CommunityNames.Add(std::make_unique<TKorvSnmpCommunity>("Alpha"));
  {
    BoxAnswerer boxes;
    DialogDriver driver;
    // Registered before the button is clicked, since the entry dialog opens from that click. The
    // handler is found by object name, and the static_cast relies on that name belonging to a
    // TfmTrapProp; nothing checks the type at run time.
    driver.Expect("fmTrapProp", [](QWidget* w) {
      auto* d = static_cast<TfmTrapProp*>(w);
      EXPECT_EQ(d->windowTitle().toStdString(), "ｺﾐｭﾆﾃｨ名の指定");
      EXPECT_EQ(d->lbTrapProp->text().toStdString(), "ｺﾐｭﾆﾃｨ名(&C):");
      d->edtProp->setText(U("監視 用"));
      d->btnOK->click();
    });
    TfmComName dlg(g, nullptr);
    dlg.show();
    ASSERT_EQ(dlg.lvComNameList->topLevelItemCount(), 2);
    EXPECT_EQ(dlg.lvComNameList->topLevelItem(0)->text(0), "Alpha");  // sorted, case counts
    EXPECT_TRUE(dlg.optComSpecify->isChecked());
    EXPECT_FALSE(dlg.btnPropComName->isEnabled());
    dlg.btnAddComName->click();
    Pump([&] { return driver.Done(); });
    ASSERT_EQ(dlg.lvComNameList->topLevelItemCount(), 3);
    EXPECT_EQ(dlg.lvComNameList->topLevelItem(2)->text(0), U("監視 用"));  // appended, not sorted again
    // Choosing all names disables the list but must not drop it: the group below gets
    // MonitorCommunityName false together with the three names.
    dlg.optComAll->setChecked(true);
    EXPECT_FALSE(dlg.lvComNameList->isEnabled());
    dlg.btnOK->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.seen.empty());
  }
  // Read after the dialog has been destroyed, so these are the group's own values. The names were
  // added as public, Alpha and are stored in the order of the list, with Alpha first.
  EXPECT_FALSE(g.MonitorCommunityName);
  ASSERT_EQ(g.CommunityNames.Count(), 3);
  EXPECT_EQ(g.CommunityNames.Get(0)->Value, "Alpha");
  EXPECT_EQ(g.CommunityNames.Get(2)->Value, "監視 用");

  BoxAnswerer boxes;
  TfmComName dlg(g, nullptr);
  dlg.show();
  // The group now says all names, so the new dialog has to be switched to the specified ones
  // before the list is used; a disabled button would ignore click().
  dlg.optComSpecify->setChecked(true);
  dlg.lvComNameList->selectAll();
  dlg.btnDelComName->click();
  EXPECT_EQ(dlg.lvComNameList->topLevelItemCount(), 0);
  dlg.btnOK->click();
  Pump([&] { return !boxes.seen.empty(); });
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), "ｺﾐｭﾆﾃｨ名を指定してください");
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(g.CommunityNames.Count(), 3);  // nothing stored
}

TEST_F(CondDialogs, BindingChecksByKindAndMethod) {
  struct Case {
    const char* kind;  // radio object name
    // Index in cmbComp. Methods 0 to 3 compare with edtValue, 4 and 5 with the range in edtMin and
    // edtMax.
    int method;
    // optInt takes the signed 32-bit range, so 2147483648 is one too many; the unsigned kinds end
    // at 4294967295. Leading zeros differ as well: "007" passes for optInt and is refused for
    // optGauge.
    const char *value, *low, *high;
    const char* message;  // nullptr: accepted
    // The field at fault. In a range the low end is looked at before the high end: "x" to "5"
    // stops at edtMin, "1" to "" at edtMax. Low must be below high, so 5 to 5 is refused, again at
    // edtMin.
    const char* focus;
  } cases[] = {
      {"optInt", 0, "-2147483648", "", "", nullptr, nullptr},
      {"optInt", 1, "2147483647", "", "", nullptr, nullptr},
      {"optInt", 0, "2147483648", "", "", "-2147483648 から2147483647 の値を指定してください", "edtValue"},
      {"optInt", 0, "-", "", "", "-2147483648 から2147483647 の値を指定してください", "edtValue"},
      {"optInt", 0, "+5", "", "", "-2147483648 から2147483647 の値を指定してください", "edtValue"},
      {"optInt", 2, "007", "", "", nullptr, nullptr},
      {"optInt", 4, "", "x", "5", "-2147483648 から2147483647 の値を指定してください", "edtMin"},
      {"optInt", 4, "", "1", "", "-2147483648 から2147483647 の値を指定してください", "edtMax"},
      {"optInt", 5, "", "5", "5", "範囲の指定が不正です", "edtMin"},
      {"optUInt", 0, "4294967295", "", "", nullptr, nullptr},
      {"optCounter", 3, "4294967296", "", "", "0 から4294967295 の値を指定してください", "edtValue"},
      {"optGauge", 0, "007", "", "", "0 から4294967295 の値を指定してください", "edtValue"},
      {"optTime", 5, "", "9", "3", "範囲の指定が不正です", "edtMin"},
      {"optString", 0, "", "", "", "文字列を指定してください", "edtValue"},
      {"optIPAddr", 0, "", "", "", "IpAddress を指定してください", "edtValue"},
      {"optOID", 0, "", "", "", "OIDを指定してください", "edtValue"},
      {"optOID", 0, "1.3 x", "", "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.method) + " [" + c.value + c.low + "," + c.high + "]");
    BoxAnswerer boxes;
    TKorvSnmpBinding b;
    TfmVLBindings dlg(b, nullptr);
    dlg.show();
    // Filled in every row because an empty object ID is refused with a message of its own, which
    // would stand in the way of the value checks.
    dlg.edtObjectId->setText("1.3.6.1.4.1.99.1");
    // Must come before the kind is clicked: the kind group is disabled while no value comparison
    // is wanted.
    dlg.chkValue->setChecked(true);
    // The table's kind has to be the exact object name, as findChild gives nullptr for an unknown
    // one.
    dlg.findChild<QRadioButton*>(c.kind)->click();
    EXPECT_EQ(dlg.cmbComp->currentIndex(), 0);  // a kind click resets the method
    dlg.cmbComp->setCurrentIndex(c.method);
    EXPECT_EQ(dlg.pnlRange->isVisibleTo(&dlg), c.method >= 4);
    dlg.edtValue->setText(U(c.value));
    dlg.edtMin->setText(U(c.low));
    dlg.edtMax->setText(U(c.high));
    dlg.btnOK->click();
    Pump([&] { return !c.message || !boxes.seen.empty(); });
    if (c.message) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text.toStdString(), c.message);
      EXPECT_EQ(FocusName(&dlg).toStdString(), c.focus);
      EXPECT_TRUE(dlg.isVisible());
    } else {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
  }
  BoxAnswerer boxes;
  TKorvSnmpBinding b;
  TfmVLBindings dlg(b, nullptr);
  dlg.show();
  // Nothing has been entered, and one box alone appears: the object ID's.
  dlg.btnOK->click();
  Pump([&] { return !boxes.seen.empty(); });
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), "ｵﾌﾞｼﾞｪｸﾄIDを指定してください");
}

TEST_F(CondDialogs, BindingStoredAsEnteredAndShownAgainFromTheFileForm) {
  struct Case {
    const char* kind;
    int method;
    const char *value, *low, *high;
    bool andCond;
    // Object ID, connective (1 for optAnd, 0 for optOr), kind, method and two operands. Numeric
    // kinds write the method index plus one, so index 4 with 10 to 20 gives "5,10,20"; optString
    // and optIPAddr write index 0 as 0. A single number leaves -1 in the last place for optInt and
    // 4294967295 for optUInt; text leaves it empty.
    const char* saved;  // ToCommaText
    const char* label;  // the label after the value or range
  } cases[] = {
      {"optInt", 4, "", "10", "20", true, "1.3,1,1,5,10,20", "の範囲内"},
      {"optInt", 0, "-5", "", "", false, "1.3,0,1,1,-5,-1", "に一致する"},
      {"optUInt", 2, "4000000000", "", "", true, "1.3,1,2,3,4000000000,4294967295", "以下"},
      {"optCounter", 5, "", "100", "200", false, "1.3,0,3,6,100,200", "の範囲外"},
      {"optString", 0, "link down", "", "", false, "1.3,0,6,0,\"link down\",", "が含まれる"},
      {"optIPAddr", 0, "192.0.2.1", "", "", true, "1.3,1,8,0,192.0.2.1,", "に一致する"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    TKorvSnmpBinding b;
    {
      TfmVLBindings dlg(b, nullptr);
      dlg.show();
      dlg.edtObjectId->setText("1.3");
      dlg.chkValue->setChecked(true);
      dlg.findChild<QRadioButton*>(c.kind)->click();
      dlg.cmbComp->setCurrentIndex(c.method);
      // Read after both the kind and the method are set, since it depends on both: index 0 reads
      // に一致する for optInt but が含まれる for optString.
      EXPECT_EQ((c.method >= 4 ? dlg.lbRange : dlg.lbValueKind)->text().toStdString(), c.label);
      dlg.edtValue->setText(U(c.value));
      dlg.edtMin->setText(U(c.low));
      dlg.edtMax->setText(U(c.high));
      (c.andCond ? dlg.optAnd : dlg.optOr)->click();
      dlg.btnOK->click();
      ASSERT_EQ(dlg.result(), QDialog::Accepted);
    }
    EXPECT_EQ(b.ToCommaText(), c.saved);
    // A new object filled from the text alone, so whatever the dialog shows next has come through
    // the saved form.
    TKorvSnmpBinding back;
    back.FromCommaText(b.ToCommaText());
    TfmVLBindings again(back, nullptr);
    EXPECT_TRUE(again.findChild<QRadioButton*>(c.kind)->isChecked());
    EXPECT_EQ(again.cmbComp->currentIndex(), c.method);
    EXPECT_EQ(again.optAnd->isChecked(), c.andCond);
    // The fifth element returns to the field its method uses: with "5,10,20" edtMin shows 10 and
    // edtValue stays empty, with "1,-5,-1" edtValue shows -5 and edtMin stays empty.
    EXPECT_EQ(again.edtValue->text().toStdString(), c.value);
    EXPECT_EQ(again.edtMin->text().toStdString(), c.low);
  }
  // Without a value comparison the file keeps three elements; read again the
  // dialog shows Integer32 with its first method, the value part disabled.
  TKorvSnmpBinding b;
  {
    TfmVLBindings dlg(b, nullptr);
    dlg.show();
    dlg.edtObjectId->setText("1.3.6 x");
    dlg.findChild<QRadioButton*>("optString")->click();
    EXPECT_FALSE(dlg.grpKind->isEnabled());
    dlg.btnOK->click();
  }
  // The third element is 0 where the rows above have a kind number, and no operands follow. The
  // blank in the object ID brings the quotes, as it does for "link down".
  EXPECT_EQ(b.ToCommaText(), "\"1.3.6 x\",0,0");
  TKorvSnmpBinding back;
  back.FromCommaText(b.ToCommaText());
  TfmVLBindings again(back, nullptr);
  EXPECT_TRUE(again.optInt->isChecked());
  EXPECT_EQ(again.cmbComp->currentIndex(), 0);
  EXPECT_FALSE(again.chkValue->isChecked());
}

}  // namespace
