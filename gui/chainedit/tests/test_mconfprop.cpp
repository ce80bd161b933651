// The mail confirmation item dialog: the other-net entry rule, the check
// order of OK, the selection ticking, what OK writes, and the candidates the
// window hands over (the mail rows above the item).
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "chainedit_test_support.h"
#include "korv/chainedit/MConfProp.h"
#include "korv/chainedit/defNet.h"
#include "korv/mondlg/qtext.h"
#include "netdat.h"

using namespace chainedittest;
using formstest::BoxAnswerer;
using korv::mondlg::S;

namespace {

// An entry is an optional three-digit part with a slash, then four digits, or digits closed by one
// star; a star alone passes too. 01/0001 and 001/123 fail on length, 0000 and 9999 on value, 12*3
// on the place of the star. A trailing blank is not trimmed away.
TEST(OtherNetEntry, Rule) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"0001", true},  {"001/0001", true}, {"12*", true},     {"001/*", true},  {"*", true},
               {"/0001", false}, {"000/0001", false}, {"0000", false},  {"12*3", false},  {"1/2/3", false},
               {"", false},      {"001/", false},     {"9999", false},  {"0a01", false},  {"1**", false},
               {"999/0001", false}, {"0001 ", false}, {"01/0001", false}, {"001/123", false}};
  for (const Case& c : cases) EXPECT_EQ(IsValidOtherNetEntry(c.text), c.ok) << c.text;
}

class MConfPropTest : public ChainEditTest {};

// Each case gets a new item and dialog, so nothing carries over from the case before. A case
// either names one warning and the widget that gets the focus, or has an empty warning and must be
// accepted.
TEST_F(MConfPropTest, ChecksStopAtTheFirstFaultWithFocusAndNothingWritten) {
  struct Case {
    const char* wait;
    bool specific;
    bool tick;  // tick the first user
    bool other;
    const char* netIds;
    // msg/CON.txt is refused because CON is a reserved device name on Windows, even with a folder
    // before it and an extension after it.
    const char* message;
    bool infoFile;
    // With the file option on, a reserved name is also found behind a plus sign, as in a.txt+NUL.
    const char* info;
    std::string warning;  // "" passes
    const char* focus;
  } cases[] = {
      {"0", false, false, false, "", "", false, "", "待ち時間には 1 - 60 の値を指定して下さい", "edtWaitTime"},
      {"61", false, false, false, "", "", false, "", "待ち時間には 1 - 60 の値を指定して下さい", "edtWaitTime"},
      {"5", true, false, false, "", "", false, "", "ユーザ名が指定されていません", "lvWaitUserList"},
      {"5", true, true, true, "  ", "", false, "", "連絡網IDが指定されていません", "edtNoConfNetId"},
      {"5", false, false, true, "0001,0002,0003,0004,0005,0006", "", false, "", "連絡網IDが5個以上指定されています",
       "edtNoConfNetId"},
      {"5", false, false, true, "001/0001,,0002", "", false, "", "連絡網IDの形式が間違っています", "edtNoConfNetId"},
      {"5", false, false, true, "001/0001 12*3", "", false, "", "連絡網IDの形式が間違っています", "edtNoConfNetId"},
      {"5", false, false, true, "0001", "msg/CON.txt", false, "", "このファイル名は指定できません",
       "edtNoConfNetMessage"},
      {"5", false, false, true, "0001", "", true, "a.txt+NUL", "このファイル名は指定できません",
       "edtNoConfNetUserInfo"},
      // Passing cases: five entries, an empty message, a reserved name as plain text.
      {"60", false, false, true, "0001,0002,0003,001/0004,12*", "", false, "NUL", "", nullptr},
      {"1", true, true, false, "bad,,text", "CON", true, "NUL", "", nullptr},
  };
  // The dialogs receive the address of this list, so it is declared outside the loop.
  const std::vector<std::string> users{"山田", "鈴木"};
  for (const Case& c : cases) {
    TKorvNetItemMailConfirm item;
    TfmMConfProp dlg(nullptr, &users, &item);
    dlg.show();
    dlg.activateWindow();
    dlg.edtWaitTime->setText(c.wait);
    if (c.specific) dlg.optWaitSpecific->click();
    if (c.tick) dlg.lvWaitUserList->topLevelItem(0)->setCheckState(0, Qt::Checked);
    if (c.other) dlg.chkNoConfOtherNotify->click();
    dlg.edtNoConfNetId->setText(U(c.netIds));
    dlg.edtNoConfNetMessage->setText(U(c.message));
    if (c.infoFile) dlg.optUserInfoFile->click();
    dlg.edtNoConfNetUserInfo->setText(U(c.info));
    BoxAnswerer boxes;
    dlg.btnOK->click();
    if (c.warning.empty()) {
      EXPECT_TRUE(boxes.seen.empty()) << c.netIds << " " << (boxes.seen.empty() ? "" : S(boxes.seen[0].text));
      EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.netIds;
      // In the last case the other-net action is off, so its malformed IDs and reserved names are
      // not checked, yet the ID text is still stored.
      EXPECT_EQ(item.NotifyNetID, c.netIds) << "stored as typed";
      continue;
    }
    ASSERT_EQ(boxes.seen.size(), 1u) << c.warning;
    EXPECT_EQ(S(boxes.seen[0].text), c.warning);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    // Compared by object name, because the table is filled before any dialog exists.
    EXPECT_EQ(dlg.focusWidget()->objectName(), c.focus) << c.warning;
    // 1 is the value of a new item. The refused cases type 0, 61 or 5, so a write would show here.
    EXPECT_EQ(item.WaitConfirmTime, 1) << "nothing written";
    EXPECT_EQ(item.NotifyNetID, "");
  }
}

TEST_F(MConfPropTest, TickingOneSelectedRowTicksTheSelectionAndOkStoresTheRows) {
  const std::vector<std::string> users{"山田", "鈴木", "佐藤", "田中"};
  TKorvNetItemMailConfirm item;
  item.SelectUsers = {"gone", "田中"};  // a name no longer offered is dropped by OK
  // Condition 2 makes the dialog open with the user list enabled, without a click on
  // optWaitSpecific.
  item.ConfirmCondition = 2;
  TfmMConfProp dlg(nullptr, &users, &item);
  dlg.show();
  auto* list = dlg.lvWaitUserList;
  EXPECT_TRUE(list->isEnabled());
  EXPECT_EQ(list->topLevelItem(3)->checkState(0), Qt::Checked);
  for (int i : {0, 1, 2}) list->topLevelItem(i)->setSelected(true);
  // The new state of row 1 spreads to the selected rows 0 and 2. Row 3 is outside the selection
  // and keeps its tick until OK.
  list->topLevelItem(1)->setCheckState(0, Qt::Checked);
  for (int i : {0, 1, 2}) EXPECT_EQ(list->topLevelItem(i)->checkState(0), Qt::Checked) << i;
  list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  for (int i : {0, 1, 2}) EXPECT_EQ(list->topLevelItem(i)->checkState(0), Qt::Unchecked) << i;
  list->clearSelection();
  list->topLevelItem(2)->setCheckState(0, Qt::Checked);  // not selected: only itself
  EXPECT_EQ(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
  dlg.optWaitUserAnyone->click();
  dlg.optNoConfStopNotify->click();
  dlg.edtTitle->setText(U("確認"));
  dlg.edtWaitTime->setText("15");
  dlg.btnOK->click();
  // Stored in the order of the rows: 佐藤 is row 2 and 田中 row 3.
  EXPECT_EQ(item.SelectUsers, (std::vector<std::string>{"佐藤", "田中"}));
  EXPECT_EQ(item.UserScope, 1);
  EXPECT_EQ(item.NoConfirmAction, 1);
  EXPECT_EQ(item.ConfirmAction, 0);
  EXPECT_EQ(item.WaitConfirmTime, 15);
  EXPECT_EQ(item.GetSummary(), "選択されたユーザが開封するまで15分待つ");
}

TEST_F(MConfPropTest, TheWindowOffersTheMailRowsAboveTheItem) {
  // Mail confirmation is configured: the "確認" root offers the item.
  fs::create_directories(Install() / "lib" / "Network");
  // Has to come before OnFormCreate, which fills the destination tree with the second root checked
  // below.
  ASSERT_TRUE(korv::test::UseWebConfirmation(Install(), "example.jp"));
  TfmDefNet w;
  ASSERT_TRUE(w.OnFormCreate({"001", "0001"}));
  ASSERT_EQ(w.tvDest->topLevelItemCount(), 2);
  QTreeWidgetItem* confirm = w.tvDest->topLevelItem(1);
  EXPECT_EQ(confirm->text(0), U("確認"));
  ASSERT_EQ(confirm->childCount(), 1);
  // Add 山田's mail at row 3, then the confirmation below 鈴木's mail (last).
  QTreeWidgetItem* yamadaMail = w.FindDestination(U("山田"), U("メール"));
  w.tvDest->setCurrentItem(yamadaMail);
  yamadaMail->setSelected(true);
  // The drop handler is called directly with the target row, which puts this mail above the one of
  // 鈴木.
  w.lvNetDragDrop(w.tvDest, 3);
  std::vector<std::string> offered;
  // The handler fills offered by reference and must be registered before OnAddItem opens the
  // dialog. It ticks the first row offered, so the summary at the end also depends on the order of
  // the candidates.
  OnShow dlgShow("TfmMConfProp", [&](QWidget* d) {
    auto* dlg = static_cast<TfmMConfProp*>(d);
    for (int i = 0; i < dlg->lvWaitUserList->topLevelItemCount(); ++i)
      offered.push_back(S(dlg->lvWaitUserList->topLevelItem(i)->text(0)));
    dlg->optWaitSpecific->click();
    dlg->lvWaitUserList->topLevelItem(0)->setCheckState(0, Qt::Checked);
    dlg->btnOK->click();
  });
  w.tvDest->setCurrentItem(confirm->child(0));
  confirm->child(0)->setSelected(true);
  w.OnAddItem();
  // The confirmation goes in last. Going up from there, the mail of 鈴木 comes first and that of 山田
  // at row 3 later.
  EXPECT_EQ(offered, (std::vector<std::string>{"鈴木", "山田"})) << "nearest first";
  const int last = w.lvNet->topLevelItemCount() - 1;
  // The handler leaves the wait time alone, so the one minute is the preset value of a new item.
  EXPECT_EQ(w.lvNet->topLevelItem(last)->text(2), U("鈴木が開封するまで1分待つ"));
}

}  // namespace
