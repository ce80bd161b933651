// The extended setting dialogs: the group's extended values (a monitored
// text whose following text fills a variable) and the notification timing.
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "korv/filegrped/Grpmain.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr int kMaxExtValues = 100;
constexpr int kEntryRole = Qt::UserRole + 1;

bool SameText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

class ExtRow : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
    return QString::localeAwareCompare(text(c), other.text(c)) < 0;
  }
};

}  // namespace

TfmExtSetting::TfmExtSetting(QWidget* owner, TKorvFileMonGrp* group) : QDialog(owner), group_(group) {
  setObjectName("fmExtSetting");
  setWindowTitle(U("拡張設定"));
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel(U("監視対象文字列の後続の文字列を任意変数に置換します"), this));
  auto* h = new QHBoxLayout;
  lvExtValSet = new QTreeWidget(this);
  lvExtValSet->setObjectName("lvExtValSet");
  lvExtValSet->setRootIsDecorated(false);
  lvExtValSet->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvExtValSet->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvExtValSet->setHeaderLabels({U("監視対象文字列"), U("任意変数"), U("抽出終了文字列")});
  lvExtValSet->setColumnWidth(0, 120);
  lvExtValSet->setColumnWidth(1, 120);
  lvExtValSet->setColumnWidth(2, 100);
  lvExtValSet->header()->setSectionsClickable(true);
  h->addWidget(lvExtValSet, 1);
  auto* side = new QVBoxLayout;
  auto button = [&](const char* name, const char* text) {
    auto* b = new QPushButton(U(text), this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    side->addWidget(b);
    return b;
  };
  btnAdd = button("btnAdd", "追加(&A)");
  btnProp = button("btnProp", "ﾌﾟﾛﾊﾟﾃｨ(&P)");
  btnDel = button("btnDel", "削除(&D)");
  side->addStretch(1);
  auto* count = new QHBoxLayout;
  count->addWidget(new QLabel(U("登録数:"), this));
  lbCount = new QLabel("0", this);
  lbCount->setObjectName("lbCount");
  count->addWidget(lbCount);
  side->addLayout(count);
  h->addLayout(side);
  v->addLayout(h);
  auto* timing = new QGroupBox(U("通知契機の設定"), this);
  auto* tg = new QGridLayout(timing);
  optNtfyNow = new QRadioButton(U("すぐに通知する"), timing);
  optNtfyNow->setObjectName("optNtfyNow");
  tg->addWidget(optNtfyNow, 0, 0, 1, 4);
  optNtfyTypeVal = new QRadioButton(timing);
  optNtfyTypeVal->setObjectName("optNtfyTypeVal");
  cbxNtfyTypeVal = new QComboBox(timing);
  cbxNtfyTypeVal->setObjectName("cbxNtfyTypeVal");
  tg->addWidget(optNtfyTypeVal, 1, 0);
  tg->addWidget(cbxNtfyTypeVal, 1, 1);
  tg->addWidget(new QLabel(U("の日時に通知する"), timing), 1, 2);
  optNtfyTypeValDtl = new QRadioButton(timing);
  optNtfyTypeValDtl->setObjectName("optNtfyTypeValDtl");
  cbxNtfyTypeValDtl_Val = new QComboBox(timing);
  cbxNtfyTypeValDtl_Val->setObjectName("cbxNtfyTypeValDtl_Val");
  auto* dtl = new QHBoxLayout;
  dtl->addWidget(new QLabel(U("の"), timing));
  edtNtfyTypeValDtlItvl = new QLineEdit(timing);
  edtNtfyTypeValDtlItvl->setObjectName("edtNtfyTypeValDtlItvl");
  edtNtfyTypeValDtlItvl->setMaxLength(2);
  dtl->addWidget(edtNtfyTypeValDtlItvl);
  cbxNtfyTypeValDtl_Unit = new QComboBox(timing);
  cbxNtfyTypeValDtl_Unit->setObjectName("cbxNtfyTypeValDtl_Unit");
  cbxNtfyTypeValDtl_Unit->addItems({U("分"), U("時間")});
  dtl->addWidget(cbxNtfyTypeValDtl_Unit);
  cbxNtfyTypeValDtl_UnitType = new QComboBox(timing);
  cbxNtfyTypeValDtl_UnitType->setObjectName("cbxNtfyTypeValDtl_UnitType");
  cbxNtfyTypeValDtl_UnitType->addItems({U("前"), U("後")});
  dtl->addWidget(cbxNtfyTypeValDtl_UnitType);
  dtl->addWidget(new QLabel(U("に通知する"), timing));
  tg->addWidget(optNtfyTypeValDtl, 2, 0);
  tg->addWidget(cbxNtfyTypeValDtl_Val, 2, 1);
  tg->addLayout(dtl, 2, 2, 1, 2);
  v->addWidget(timing);
  v->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));

  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnProp, &QPushButton::clicked, this, [this] { btnPropClick(); });
  connect(lvExtValSet, &QTreeWidget::itemDoubleClicked, this, [this] { btnPropClick(); });
  connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(cbxNtfyTypeValDtl_Unit, &QComboBox::activated, this, [this] { OnUnitChange(); });
  connect(lvExtValSet->header(), &QHeaderView::sectionClicked, this, [this](int c) {
    TKorvWaitCursor wait;
    ascending_ = c != sortColumn_ || !ascending_;
    sortColumn_ = c;
    lvExtValSet->sortItems(c, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
  });

  // The group's values, as copies bound to the rows.
  int dateIndex = -1, detailIndex = -1;
  for (int i = 0; i < group_->ExtValues.Count(); ++i) {
    auto copy = std::make_unique<TKorvFileMonExtInfo>();
    copy->Assign(*group_->GetExtValue(i));
    if (SameText(Q(copy->Target), Q(group_->Ext_Notify_ValDate))) dateIndex = i;
    if (SameText(Q(copy->Target), Q(group_->Ext_Notify_ValDetail))) detailIndex = i;
    cbxNtfyTypeVal->addItem(Q(copy->Target));
    cbxNtfyTypeValDtl_Val->addItem(Q(copy->Target));
    AddRow(std::move(copy));
  }
  lbCount->setText(QString::number(lvExtValSet->topLevelItemCount()));
  (group_->Ext_Notify_Type == 1 ? optNtfyTypeVal : group_->Ext_Notify_Type == 2 ? optNtfyTypeValDtl : optNtfyNow)
      ->setChecked(true);
  const bool rows = lvExtValSet->topLevelItemCount() > 0;
  cbxNtfyTypeVal->setCurrentIndex(dateIndex >= 0 ? dateIndex : rows ? 0 : -1);
  cbxNtfyTypeValDtl_Val->setCurrentIndex(detailIndex >= 0 ? detailIndex : rows ? 0 : -1);
  cbxNtfyTypeValDtl_Unit->setCurrentIndex(group_->Ext_Notify_Unit == 0 ? 0 : 1);
  cbxNtfyTypeValDtl_UnitType->setCurrentIndex(group_->Ext_Notify_UnitType == 1 ? 1 : 0);
  OnUnitChange();
  edtNtfyTypeValDtlItvl->setText(QString::number(group_->Ext_Notify_Interval));
  UpdateControls();
}

TfmExtSetting::~TfmExtSetting() = default;

TKorvFileMonExtInfo* TfmExtSetting::RowEntry(int row) const {
  return static_cast<TKorvFileMonExtInfo*>(lvExtValSet->topLevelItem(row)->data(0, kEntryRole).value<void*>());
}

void TfmExtSetting::ShowRow(QTreeWidgetItem* row, const TKorvFileMonExtInfo& e) {
  row->setText(0, Q(e.Target));
  row->setText(1, Q(e.VarName));
  row->setText(2, Q(e.EndString));
}

void TfmExtSetting::AddRow(std::unique_ptr<TKorvFileMonExtInfo> entry) {
  auto* row = new ExtRow(lvExtValSet);
  row->setData(0, kEntryRole, QVariant::fromValue(static_cast<void*>(entry.get())));
  ShowRow(row, *entry);
  copies_.Add(std::move(entry));
}

void TfmExtSetting::btnAddClick() {
  if (lvExtValSet->topLevelItemCount() >= kMaxExtValues) {
    ShowWarningMessage(U("監視対象文字列がすでに100登録されているため追加できません。"));
    return;
  }
  auto entry = std::make_unique<TKorvFileMonExtInfo>();
  TfmExtValProp dlg(this, this, -1, entry.get());
  if (dlg.exec() != QDialog::Accepted) return;
  AddRow(std::move(entry));
  RefreshTimingLists(true);
  UpdateControls();
}

void TfmExtSetting::btnPropClick() {
  int first = -1;
  for (int i = 0; i < lvExtValSet->topLevelItemCount() && first < 0; ++i)
    if (lvExtValSet->topLevelItem(i)->isSelected()) first = i;
  if (first < 0) return;
  TKorvFileMonExtInfo* entry = RowEntry(first);
  const bool dateChosen = SameText(cbxNtfyTypeVal->currentText(), Q(entry->Target));
  const bool detailChosen = SameText(cbxNtfyTypeValDtl_Val->currentText(), Q(entry->Target));
  TfmExtValProp dlg(this, this, first, entry);
  if (dlg.exec() != QDialog::Accepted) return;
  ShowRow(lvExtValSet->topLevelItem(first), *entry);
  RefreshTimingLists(false);
  // A chosen value whose text changed stays chosen.
  if (dateChosen) cbxNtfyTypeVal->setCurrentIndex(first);
  if (detailChosen) cbxNtfyTypeValDtl_Val->setCurrentIndex(first);
}

void TfmExtSetting::btnDelClick() {
  std::vector<int> rows;
  for (int i = 0; i < lvExtValSet->topLevelItemCount(); ++i)
    if (lvExtValSet->topLevelItem(i)->isSelected()) rows.push_back(i);
  if (rows.empty()) return;
  if (!ShowConfirmMessage(U("選択された%1個の項目を削除してよいですか？").arg(rows.size()), false)) return;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    TKorvFileMonExtInfo* entry = RowEntry(*it);
    delete lvExtValSet->takeTopLevelItem(*it);
    const int index = copies_.IndexOf(entry);
    if (index >= 0) copies_.Delete(index);
  }
  RefreshTimingLists(true);
  UpdateControls();
}

void TfmExtSetting::RefreshTimingLists(bool warn) {
  const std::pair<QComboBox*, QRadioButton*> boxes[] = {{cbxNtfyTypeVal, optNtfyTypeVal},
                                                        {cbxNtfyTypeValDtl_Val, optNtfyTypeValDtl}};
  for (const auto& [box, option] : boxes) {
    const bool hadItems = box->count() > 0;
    const QString text = box->currentText();
    box->clear();
    int match = -1;
    for (int i = 0; i < lvExtValSet->topLevelItemCount(); ++i) {
      const QString t = lvExtValSet->topLevelItem(i)->text(0);
      box->addItem(t);
      if (hadItems && SameText(t, text)) match = i;
    }
    lbCount->setText(QString::number(lvExtValSet->topLevelItemCount()));
    if (box->count() == 0) {
      box->setCurrentIndex(-1);
    } else if (!hadItems) {
      box->setCurrentIndex(0);
    } else if (match >= 0) {
      box->setCurrentIndex(match);
    } else {
      box->setCurrentIndex(0);
      if (option->isChecked() && warn) {
        ShowWarningMessage(U("通知契機として選択されている監視対象文字列が削除されましたので\n再度、選択してください。"));
        box->setFocus(Qt::OtherFocusReason);
      }
    }
  }
}

void TfmExtSetting::UpdateControls() {
  const bool date = cbxNtfyTypeVal->count() > 0, detail = cbxNtfyTypeValDtl_Val->count() > 0;
  optNtfyTypeVal->setEnabled(date);
  cbxNtfyTypeVal->setEnabled(date);
  for (QWidget* w : std::initializer_list<QWidget*>{optNtfyTypeValDtl, cbxNtfyTypeValDtl_Val, edtNtfyTypeValDtlItvl,
                                                    cbxNtfyTypeValDtl_Unit, cbxNtfyTypeValDtl_UnitType})
    w->setEnabled(detail);
  if (!detail) optNtfyNow->setChecked(true);
  const bool rows = lvExtValSet->topLevelItemCount() > 0;
  btnProp->setEnabled(rows);
  btnDel->setEnabled(rows);
  btnAdd->setEnabled(true);
}

void TfmExtSetting::OnUnitChange() {
  const bool hours = cbxNtfyTypeValDtl_Unit->currentIndex() == 1;
  min_ = 1;
  max_ = hours ? 24 : 59;
  bool ok = false;
  int v = edtNtfyTypeValDtlItvl->text().toInt(&ok);
  if (!ok || v <= 0 || v > max_) v = hours ? 1 : 30;
  edtNtfyTypeValDtlItvl->setText(QString::number(v));
}

bool TfmExtSetting::CheckInput() {
  if (!optNtfyTypeValDtl->isChecked()) return true;
  const QString text = edtNtfyTypeValDtlItvl->text();
  bool ok = IsAllDigits(S(text));
  const int v = text.toInt();
  if (!ok || v < min_ || v > max_) {
    edtNtfyTypeValDtlItvl->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("通知契機の間隔値は、%1 - %2 の値を指定してください").arg(min_).arg(max_));
    return false;
  }
  return true;
}

void TfmExtSetting::StoreInput() {
  group_->ExtValues.FreeAll();
  for (int i = 0; i < lvExtValSet->topLevelItemCount(); ++i) {
    auto copy = std::make_unique<TKorvFileMonExtInfo>();
    copy->Assign(*RowEntry(i));
    group_->ExtValues.Add(std::move(copy));
  }
  group_->Ext_Notify_Type = optNtfyTypeVal->isChecked() ? 1 : optNtfyTypeValDtl->isChecked() ? 2 : 0;
  group_->Ext_Notify_ValDate = cbxNtfyTypeVal->isEnabled() ? S(cbxNtfyTypeVal->currentText()) : std::string();
  group_->Ext_Notify_ValDetail =
      cbxNtfyTypeValDtl_Val->isEnabled() ? S(cbxNtfyTypeValDtl_Val->currentText()) : std::string();
  group_->Ext_Notify_Unit = cbxNtfyTypeValDtl_Unit->currentIndex();
  group_->Ext_Notify_UnitType = cbxNtfyTypeValDtl_UnitType->currentIndex();
  const QString text = edtNtfyTypeValDtlItvl->text();
  const int v = text.toInt();
  group_->Ext_Notify_Interval =
      IsAllDigits(S(text)) && v >= min_ && v <= max_ ? v : (group_->Ext_Notify_Unit == 1 ? 1 : 30);
}

void TfmExtSetting::btnOkClick() {
  if (!CheckInput()) return;
  StoreInput();
  accept();
}

// ---- one value

TfmExtValProp::TfmExtValProp(QWidget* owner, TfmExtSetting* setting, int index, TKorvFileMonExtInfo* entry)
    : QDialog(owner), setting_(setting), index_(index), entry_(entry) {
  setObjectName("fmExtValProp");
  setWindowTitle(U("監視対象文字列の設定"));
  auto* v = new QVBoxLayout(this);
  auto* g = new QGridLayout;
  edtExtValMon = new QLineEdit(this);
  edtExtValMon->setObjectName("edtExtValMon");
  g->addWidget(BuddyLabel(U("監視対象文字列(&S):"), edtExtValMon, this), 0, 0);
  edtExtValMon->setMaxLength(128);
  g->addWidget(edtExtValMon, 0, 1, 1, 2);
  edtExtValName = new QLineEdit(this);
  edtExtValName->setObjectName("edtExtValName");
  g->addWidget(BuddyLabel(U("任意変数(&V):"), edtExtValName, this), 1, 0);
  edtExtValName->setMaxLength(128);
  g->addWidget(edtExtValName, 1, 1, 1, 2);
  cbxExtValEndType = new QComboBox(this);
  cbxExtValEndType->setObjectName("cbxExtValEndType");
  g->addWidget(BuddyLabel(U("抽出終了文字列(&E):"), cbxExtValEndType, this), 2, 0);
  cbxExtValEndType->addItems({U("その他"), U("空白")});
  g->addWidget(cbxExtValEndType, 2, 1);
  edtExtValEndType = new QLineEdit(this);
  edtExtValEndType->setObjectName("edtExtValEndType");
  edtExtValEndType->setMaxLength(10);
  g->addWidget(edtExtValEndType, 2, 2);
  v->addLayout(g);
  v->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(cbxExtValEndType, &QComboBox::currentIndexChanged, this,
          [this](int i) { edtExtValEndType->setEnabled(i == 0); });
  edtExtValMon->setText(Q(entry_->Target));
  edtExtValName->setText(entry_->VarName.empty() && index_ < 0 ? QString("??") : Q(entry_->VarName));
  cbxExtValEndType->setCurrentIndex(entry_->EndType == 0 ? 0 : 1);
  edtExtValEndType->setText(Q(entry_->EndString));
  edtExtValEndType->setEnabled(cbxExtValEndType->currentIndex() == 0);
}

bool TfmExtValProp::CheckInput() {
  auto refuse = [](QWidget* w, const QString& text) {
    w->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(text);
    return false;
  };
  if (TrimBlanks(edtExtValMon->text()).isEmpty()) return refuse(edtExtValMon, U("監視対象文字列を指定してください"));
  const QString name = edtExtValName->text();
  if (TrimBlanks(name).isEmpty()) return refuse(edtExtValName, U("任意変数を指定してください"));
  if (TrimBlanks(name).size() <= 2 || !name.startsWith('?') || !name.endsWith('?') || name.count('?') >= 3)
    return refuse(edtExtValName, U("任意変数の指定が不正です"));
  if (cbxExtValEndType->currentIndex() == 0 && TrimBlanks(edtExtValEndType->text()).isEmpty())
    return refuse(edtExtValEndType, U("抽出終了文字列を指定してください"));
  for (int i = 0; i < setting_->lvExtValSet->topLevelItemCount(); ++i) {
    if (i == index_) continue;
    const TKorvFileMonExtInfo* other = setting_->RowEntry(i);
    if (SameText(edtExtValMon->text(), Q(other->Target)))
      return refuse(edtExtValMon, U("監視対象文字列として指定されている文字列はすでに登録されています。\n異なる文字列を指定してください。"));
    if (SameText(name, Q(other->VarName)))
      return refuse(edtExtValName, U("任意変数として指定されている文字列はすでに登録されています。\n異なる文字列を指定してください。"));
  }
  return true;
}

void TfmExtValProp::btnOkClick() {
  if (!CheckInput()) return;
  entry_->Target = S(edtExtValMon->text());
  entry_->VarName = S(edtExtValName->text());
  entry_->EndType = cbxExtValEndType->currentIndex();
  entry_->EndString = S(edtExtValEndType->text());
  accept();
}
