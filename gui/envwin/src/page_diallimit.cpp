// The dial restriction page: the rules of the rule set held by the settings
// root (edited in place through the rule dialog) and the common condition
// of the rules without one of their own.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "dialrulelib.h"
#include "envwin_util.h"
#include "korv/envwin/envdlg.h"
#include "korv/envwin/notifyid.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

namespace {

// Enforced by UpdateRuleControls, which disables both ways of adding once the list has this many
// rows.
constexpr int kMaxRules = 10000;

// Null when there are no settings or no rule set. The methods of this page test for that and then
// show an empty list or do nothing.
KorvDlim* RuleSet(TKorvOption* option) {
  return option != nullptr && option->DialLimit ? option->DialLimit->Handle() : nullptr;
}

// "連絡網IDが..." and the other parts of a rule's target; "全て" for a rule
// that covers everything.
QString RuleTargetText(KorvDlimRule* rule) {
  QStringList parts;
  // The getter may return null for a part that is not set; it is treated like an empty text, and
  // the part is left out.
  const QString nid = Q(Korv_DlimRule_GetNid(rule) ? Korv_DlimRule_GetNid(rule) : "");
  const QString notifyId = Q(Korv_DlimRule_GetNotifyID(rule) ? Korv_DlimRule_GetNotifyID(rule) : "");
  const QString node = Q(Korv_DlimRule_GetNode(rule) ? Korv_DlimRule_GetNode(rule) : "");
  if (!nid.isEmpty()) parts << U("連絡網IDが%1").arg(nid);
  if (!notifyId.isEmpty()) parts << U("通知IDが%1").arg(notifyId);
  if (!node.isEmpty()) parts << U("ノード名が%1").arg(node);
  int32_t ap[KORV_DLIM_AP_COUNT] = {};
  Korv_DlimRule_GetAp(rule, ap);
  QStringList set;
  for (int i = 0; i < KORV_DLIM_AP_COUNT; ++i)
    if (ap[i] != 0) set << QString::number(i + 1);
  // A rule with every priority set is not limited by priority, so the part is dropped. With
  // network "001/1000" and priorities 1 and 2 the text is "連絡網IDが001/1000、優先度が1,2"; with all
  // priorities and no other part it is "全て".
  if (set.size() < KORV_DLIM_AP_COUNT) parts << U("優先度が%1").arg(set.join(','));
  if (parts.isEmpty()) return U("全て");
  return parts.join(U("、"));
}

}  // namespace

void TfmEnvDlg::BuildDialLimitPage() {
  QWidget* sheet = Page(EnvPage::DialLimit);
  auto* layout = new QVBoxLayout(sheet);
  auto* row = new QHBoxLayout;
  lvRule = MakeReportList(sheet, "lvRule", {{"LID", 50}, {"対象", 220}, {"発生頻度", 110}, {"説明", 150}});
  // The header reports clicks on its sections only when they are clickable, and sorting depends on
  // that signal.
  lvRule->header()->setSectionsClickable(true);
  lvRule->setContextMenuPolicy(Qt::CustomContextMenu);
  row->addWidget(lvRule, 1);
  auto* bl = new QVBoxLayout;
  auto button = [&](QPushButton*& b, const char* name, const char* text) {
    b = new QPushButton(U(text), sheet);
    b->setObjectName(name);
    b->setAutoDefault(false);
    bl->addWidget(b);
  };
  button(btnRuleProp, "btnRuleProp", "プロパティ(&P)");
  button(btnRuleAdd, "btnRuleAdd", "追加(&N)");
  button(btnRuleDel, "btnRuleDel", "削除(&D)");
  bl->addStretch();
  row->addLayout(bl);
  layout->addLayout(row, 1);

  grpCond = new QGroupBox(U("共通設定"), sheet);
  grpCond->setObjectName("grpCond");
  auto* gl = new QGridLayout(grpCond);
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), grpCond);
  lblSecond = new QLabel(U("単位時間(秒)(&T)"), grpCond);
  // The 0 stays visible when there is no rule set to load from. It lies outside the permitted
  // range, but the page's check does not look at the fields in that case.
  edtSecond = new QLineEdit(U("0"), grpCond);
  edtSecond->setObjectName("edtSecond");
  edtSecond->setMaxLength(5);
  lbCount = new QLabel(U("回数(&C)"), grpCond);
  edtCount = new QLineEdit(U("0"), grpCond);
  edtCount->setObjectName("edtCount");
  edtCount->setMaxLength(4);
  for (QLineEdit* e : {edtSecond, edtCount}) {
    e->setValidator(digits);
    e->setAlignment(Qt::AlignRight);
    e->setFixedWidth(70);
  }
  SetBuddy(lblSecond, edtSecond);
  SetBuddy(lbCount, edtCount);
  chkDialcmd = new QCheckBox(U("発信制限したdialcmdコマンドも数える(&R)"), grpCond);
  chkDialcmd->setObjectName("chkDialcmd");
  gl->addWidget(lblSecond, 0, 0);
  gl->addWidget(edtSecond, 0, 1);
  gl->addWidget(lbCount, 0, 2);
  gl->addWidget(edtCount, 0, 3);
  gl->addWidget(chkDialcmd, 1, 0, 1, 4);
  gl->setColumnStretch(4, 1);
  layout->addWidget(grpCond);

  PopNotifyId = new QMenu(lvRule);
  PopNotifyId->setObjectName("PopNotifyId");
  pmenuIdChange = PopNotifyId->addAction(U("プロパティ(&P)"));
  pmenuIdChange->setObjectName("pmenuIdChange");
  pmenuIdDel = PopNotifyId->addAction(U("削除(&D)"));
  pmenuIdDel->setObjectName("pmenuIdDel");
  PopNotifyId->addSeparator();
  pmenuIdAdd = PopNotifyId->addAction(U("追加(&N)"));
  pmenuIdAdd->setObjectName("pmenuIdAdd");

  // The button, the menu entry and the double click share one handler, which tests the selection
  // itself. The double click does not depend on the button being enabled.
  connect(btnRuleProp, &QPushButton::clicked, this, [this] { btnRulePropClick(); });
  connect(pmenuIdChange, &QAction::triggered, this, [this] { btnRulePropClick(); });
  connect(lvRule, &QTreeWidget::itemDoubleClicked, this, [this] { btnRulePropClick(); });
  connect(btnRuleAdd, &QPushButton::clicked, this, [this] { btnRuleAddClick(); });
  connect(pmenuIdAdd, &QAction::triggered, this, [this] { btnRuleAddClick(); });
  connect(btnRuleDel, &QPushButton::clicked, this, [this] { btnRuleDelClick(); });
  connect(pmenuIdDel, &QAction::triggered, this, [this] { btnRuleDelClick(); });
  connect(lvRule, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateRuleControls(); });
  connect(lvRule->header(), &QHeaderView::sectionClicked, this, [this](int c) { lvRuleColumnClick(c); });
  connect(lvRule, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Brings the menu entries in line with the current selection before they are shown. The
    // position arrives in viewport coordinates, hence the mapping through the viewport.
    UpdateRuleControls();
    PopNotifyId->popup(lvRule->viewport()->mapToGlobal(at));
  });
  // Rules without a condition of their own show the common values, so a finished edit has to
  // redraw the rows. The rebuild drops the selection and returns the rows to the order of the rule
  // set.
  connect(edtSecond, &QLineEdit::editingFinished, this, [this] { FillRuleList(); });
  connect(edtCount, &QLineEdit::editingFinished, this, [this] { FillRuleList(); });

  SetPageRoutines(EnvPage::DialLimit, {.load = [this] { LoadDialLimitPage(); },
                                       .validate = [this] { return ValidateDialLimitPage(); },
                                       .store = [this] { StoreDialLimitPage(); }});
}

void TfmEnvDlg::LoadDialLimitPage() {
  KorvDlim* set = RuleSet(option_.get());
  if (set != nullptr) {
    // The fields must be filled before FillRuleList runs, because FillRuleRow takes the common
    // condition from them and not from the rule set.
    edtSecond->setText(QString::number(Korv_Dlim_GetCondSecond(set)));
    edtCount->setText(QString::number(Korv_Dlim_GetCondCount(set)));
    chkDialcmd->setChecked(Korv_Dlim_GetMeth(set) == 1);
  }
  // Without a rule set (its file could not be read; the load said so) the
  // page offers nothing to edit.
  Page(EnvPage::DialLimit)->setEnabled(set != nullptr);
  FillRuleList();
}

void TfmEnvDlg::FillRuleRow(QTreeWidgetItem* row, KorvDlimRule* rule) {
  // The row holds a pointer to the rule inside the set. btnRuleDelClick therefore removes the row
  // before the rule.
  SetRowData(row, rule);
  row->setText(0, QString::number(Korv_DlimRule_GetLid(rule)));
  row->setText(1, RuleTargetText(rule));
  int seconds = Korv_DlimRule_GetCondSecond(rule);
  int count = Korv_DlimRule_GetCondCount(rule);
  // Without a usable time span both numbers come from the common fields, even if the rule has a
  // count. With 60 and 3 entered there, the column shows "60秒間に3回".
  if (seconds <= 0) {
    seconds = edtSecond->text().trimmed().toInt();
    count = edtCount->text().trimmed().toInt();
  }
  row->setText(2, U("%1秒間に%2回").arg(seconds).arg(count));
  const char* comment = Korv_DlimRule_GetComment(rule);
  row->setText(3, Q(comment ? comment : ""));
}

void TfmEnvDlg::FillRuleList() {
  lvRule->setUpdatesEnabled(false);
  lvRule->clear();
  if (KorvDlim* set = RuleSet(option_.get())) {
    const int count = Korv_Dlim_Get_Rule_Count(set);
    for (int i = 0; i < count; ++i) {
      KorvDlimRule* rule = nullptr;
      // An entry that cannot be read is skipped, so the list may have fewer rows than the set has
      // rules.
      if (Korv_Dlim_Get_RuleByEntry(set, i, &rule) != 0 || rule == nullptr) continue;
      FillRuleRow(new QTreeWidgetItem(lvRule), rule);
    }
  }
  lvRule->setUpdatesEnabled(true);
  // Clearing the list removed the selection and perhaps the last row, and the buttons depend on
  // both.
  UpdateRuleControls();
}

// Must follow every change in the number of rows, since no signal connected here reports it. The
// common condition can be edited only while there is a rule, which matches the exception in
// ValidateDialLimitPage.
void TfmEnvDlg::UpdateRuleControls() {
  const int rows = lvRule->topLevelItemCount();
  const int selected = static_cast<int>(lvRule->selectedItems().size());
  for (QWidget* w : std::initializer_list<QWidget*>{grpCond, lblSecond, edtSecond, lbCount, edtCount, chkDialcmd})
    w->setEnabled(rows > 0);
  btnRuleProp->setEnabled(selected == 1);
  pmenuIdChange->setEnabled(selected == 1);
  btnRuleDel->setEnabled(selected >= 1);
  pmenuIdDel->setEnabled(selected >= 1);
  btnRuleAdd->setEnabled(rows < kMaxRules);
  pmenuIdAdd->setEnabled(rows < kMaxRules);
}

void TfmEnvDlg::btnRulePropClick() {
  const auto rows = lvRule->selectedItems();
  if (rows.size() != 1 || !option_->DialLimit) return;
  QTreeWidgetItem* row = rows.front();
  TfmNotifyIdDlg dlg(this, option_->DialLimit.get(), RowData<KorvDlimRule>(row));
  if (dlg.exec() == QDialog::Accepted) {
    // The dialog changed the rule in place, so the same row is filled again from it. After a
    // cancel the row is left alone.
    FillRuleRow(row, dlg.Rule());
    SelectRow(lvRule, row);
    UpdateRuleControls();
  }
  lvRule->setFocus();
}

void TfmEnvDlg::btnRuleAddClick() {
  if (RuleSet(option_.get()) == nullptr) return;
  // The null rule asks the dialog for a new one. By the time exec() returns Accepted, the dialog
  // has already added it to the set, so only the row is missing here.
  TfmNotifyIdDlg dlg(this, option_->DialLimit.get(), nullptr);
  if (dlg.exec() == QDialog::Accepted) {
    // Drops the earlier selection so that the new rule ends up as the only selected row, ready for
    // the properties button.
    lvRule->clearSelection();
    if (dlg.Rule() != nullptr) {
      auto* row = new QTreeWidgetItem(lvRule);
      FillRuleRow(row, dlg.Rule());
      UpdateRuleControls();
      SelectRow(lvRule, row);
    }
  }
  lvRule->setFocus();
}

void TfmEnvDlg::btnRuleDelClick() {
  KorvDlim* set = RuleSet(option_.get());
  if (set == nullptr) return;
  lvRule->setUpdatesEnabled(false);
  // The selection is taken first: removing the current row moves the
  // selection on to its neighbour.
  QList<QTreeWidgetItem*> doomed;
  for (int i = lvRule->topLevelItemCount() - 1; i >= 0; --i)
    if (lvRule->topLevelItem(i)->isSelected()) doomed << lvRule->topLevelItem(i);
  for (QTreeWidgetItem* row : doomed) {
    // The ID is read while the rule still exists. The row goes next, as its removal can raise a
    // selection change, and the rule last, so no row is left pointing to a deleted rule.
    const int lid = Korv_DlimRule_GetLid(RowData<KorvDlimRule>(row));
    delete row;
    Korv_Dlim_Delete_Rule(set, lid);
  }
  lvRule->setUpdatesEnabled(true);
  lvRule->setFocus();
  UpdateRuleControls();
}

void TfmEnvDlg::lvRuleColumnClick(int column) {
  // A click on another column starts ascending; a second click on the same column turns the order
  // round.
  ruleAscending_ = column != ruleSortColumn_ ? true : !ruleAscending_;
  ruleSortColumn_ = column;
  SortRules();
}

// Rows compared by the text of the sort column (the limit IDs as text too).
void TfmEnvDlg::SortRules() {
  lvRule->setUpdatesEnabled(false);
  // Rows taken out of the list belong to this method until addTopLevelItems hands them back, so
  // there must be no return in between.
  QList<QTreeWidgetItem*> rows;
  while (lvRule->topLevelItemCount() > 0) rows << lvRule->takeTopLevelItem(0);
  const int column = ruleSortColumn_;
  const bool ascending = ruleAscending_;
  // Stable, so rows with equal text keep their present order: sorting by comment and then by
  // frequency leaves equal frequencies ordered by comment. Descending swaps the comparison instead
  // of reversing the result, which would turn equal rows round.
  std::stable_sort(rows.begin(), rows.end(), [column, ascending](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = QString::localeAwareCompare(a->text(column), b->text(column));
    return ascending ? c < 0 : c > 0;
  });
  lvRule->addTopLevelItems(rows);
  lvRule->setUpdatesEnabled(true);
}

bool TfmEnvDlg::ValidateDialLimitPage() {
  // With no rule the condition's fields are disabled: a stored value the
  // operator cannot correct must not hold the page.
  if (RuleSet(option_.get()) == nullptr || lvRule->topLevelItemCount() == 0) return true;
  // The second field is looked at only once the first has passed. The limits are the same as for a
  // rule's own condition in the rule dialog.
  return CheckIntegerRange(edtSecond, 1, 86400, "単位時間は %d - %d の値を指定して下さい") &&
         CheckIntegerRange(edtCount, 1, 3600, "回数は %d - %d の値を指定してください");
}

// Stores the common condition only; the rule dialog and the delete button have already changed the
// rules in the set. With an empty list the fields went unchecked, and the values loaded into them
// are written back.
void TfmEnvDlg::StoreDialLimitPage() {
  KorvDlim* set = RuleSet(option_.get());
  if (set == nullptr) return;
  Korv_Dlim_SetCondSecond(set, edtSecond->text().trimmed().toInt());
  Korv_Dlim_SetCondCount(set, edtCount->text().trimmed().toInt());
  Korv_Dlim_SetMeth(set, chkDialcmd->isChecked() ? 1 : 0);
}
