// The trap condition entry dialogs.
#include "korv/trapgrped/trapconddlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

void OkCancel(QDialog* dlg, QBoxLayout* layout, QPushButton*& ok, QPushButton*& cancel) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  ok = new QPushButton("OK", dlg);
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  cancel = new QPushButton(U("キャンセル"), dlg);
  cancel->setObjectName("btnCancel");
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  QObject::connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
}

QString Trimmed(const QString& s) {
  int b = 0, e = static_cast<int>(s.size());
  while (b < e && s[b].unicode() <= ' ') ++b;
  while (e > b && s[e - 1].unicode() <= ' ') --e;
  return s.mid(b, e - b);
}

}  // namespace

// ---------------------------------------------------------------------------
// TfmTrapProp

QString TfmTrapProp::KindNameOf(int kind) {
  static const char* const k[] = {"enterpriseID", "specificTrap", "agentAddress", "variableBindings", "sourceAddress",
                                  "ｺﾐｭﾆﾃｨ名"};
  return kind >= 1 && kind <= 6 ? U(k[kind - 1]) : QString();
}

QString TfmTrapProp::CaptionOf(int kind) { return kind == 4 ? QString() : KindNameOf(kind) + U("の指定"); }

QString TfmTrapProp::LabelOf(int kind) {
  static const char* const k[] = {"enterpriseID(&E):", "specificTrap(&S):", "agentAddress(&A):", "", "sourceAddress(&C):",
                                  "ｺﾐｭﾆﾃｨ名(&C):"};
  return kind >= 1 && kind <= 6 ? U(k[kind - 1]) : QString();
}

TfmTrapProp::TfmTrapProp(QWidget* owner, int kind) : QDialog(owner), Kind(kind), KindName(KindNameOf(kind)) {
  setObjectName("fmTrapProp");
  auto* layout = new QVBoxLayout(this);
  lbTrapProp = new QLabel(this);
  lbTrapProp->setObjectName("lbTrapProp");
  edtProp = new QLineEdit(this);
  edtProp->setObjectName("edtProp");
  SetBuddy(lbTrapProp, edtProp);
  layout->addWidget(lbTrapProp);
  layout->addWidget(edtProp);
  OkCancel(this, layout, btnOK, btnCancel);
  setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
}

void TfmTrapProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  edtProp->setText(Value);
  edtProp->setFocus();
}

bool TfmTrapProp::CheckInput() {
  const QString typed = edtProp->text();
  const QString trimmed = Trimmed(typed);
  auto refuse = [&](const QString& text) {
    ShowWarningMessage(text);
    edtProp->setFocus();
    return false;
  };
  if (trimmed.isEmpty()) return refuse(KindName + U(" を指定してください"));
  if (Kind == 1) {
    for (QChar c : typed)
      if (!(c.unicode() >= '0' && c.unicode() <= '9') && c != '.') return refuse(U("enterpriseIDの指定が不正です"));
  } else if (Kind == 2 && !IsAllDigits(typed.toStdString())) {
    return refuse(U("specificTrapの指定が不正です"));
  }
  for (int i = 0; i < Entries.size(); ++i)
    if (i != EditIndex && QString::localeAwareCompare(Entries[i].toLower(), trimmed.toLower()) == 0)
      return refuse(U("この") + KindName + U(" は既に登録されています"));
  return true;
}

void TfmTrapProp::accept() {
  if (!CheckInput()) return;
  Value = edtProp->text();
  QDialog::accept();
}

// ---------------------------------------------------------------------------
// TfmComName

TfmComName::TfmComName(TKorvSnmpMonGrp& group, QWidget* owner) : QDialog(owner), group_(group) {
  setObjectName("fmComName");
  setWindowTitle(U("ｺﾐｭﾆﾃｨ名の指定"));
  auto* layout = new QVBoxLayout(this);
  auto* box = new QGroupBox(U("ｺﾐｭﾆﾃｨ名(&C):"), this);
  auto* grid = new QGridLayout(box);
  optComAll = new QRadioButton(U("全て"), box);
  optComAll->setObjectName("optComAll");
  optComSpecify = new QRadioButton(U("指定する"), box);
  optComSpecify->setObjectName("optComSpecify");
  lvComNameList = new QTreeWidget(box);
  lvComNameList->setObjectName("lvComNameList");
  lvComNameList->setColumnCount(1);
  lvComNameList->setHeaderLabels({U("ｺﾐｭﾆﾃｨ名")});
  lvComNameList->setRootIsDecorated(false);
  lvComNameList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvComNameList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvComNameList->installEventFilter(this);
  btnAddComName = new QPushButton(U("追加(&R)"), box);
  btnAddComName->setObjectName("btnAddComName");
  btnPropComName = new QPushButton(U("ﾌﾟﾛﾊﾟﾃｨ(&T)"), box);
  btnPropComName->setObjectName("btnPropComName");
  btnDelComName = new QPushButton(U("削除(&U)"), box);
  btnDelComName->setObjectName("btnDelComName");
  grid->addWidget(optComAll, 0, 0);
  grid->addWidget(optComSpecify, 1, 0);
  grid->addWidget(lvComNameList, 2, 0, 3, 1);
  grid->addWidget(btnAddComName, 2, 1);
  grid->addWidget(btnPropComName, 3, 1);
  grid->addWidget(btnDelComName, 4, 1);
  layout->addWidget(box);
  OkCancel(this, layout, btnOK, btnCancel);
  connect(optComAll, &QRadioButton::toggled, this, &TfmComName::ApplyChoice);
  connect(optComSpecify, &QRadioButton::toggled, this, &TfmComName::ApplyChoice);
  connect(lvComNameList, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (!selectingAll_) UpdateButtons();
  });
  connect(lvComNameList, &QTreeWidget::itemDoubleClicked, this, &TfmComName::EditName);
  connect(lvComNameList->header(), &QHeaderView::sectionClicked, this, &TfmComName::SortByHead);
  connect(btnAddComName, &QPushButton::clicked, this, &TfmComName::AddName);
  connect(btnPropComName, &QPushButton::clicked, this, &TfmComName::EditName);
  connect(btnDelComName, &QPushButton::clicked, this, &TfmComName::DeleteNames);
}

void TfmComName::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  (group_.MonitorCommunityName ? optComSpecify : optComAll)->setChecked(true);
  lvComNameList->clear();
  for (int i = 0; i < group_.CommunityNames.Count(); ++i)
    lvComNameList->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromStdString(group_.CommunityNames.Get(i)->Value)}));
  lvComNameList->sortItems(0, Qt::AscendingOrder);
  ascending_ = true;
  UpdateButtons();
  ApplyChoice();
}

bool TfmComName::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvComNameList && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_A && key->modifiers() == Qt::ControlModifier) {
      selectingAll_ = true;
      lvComNameList->selectAll();
      selectingAll_ = false;
      UpdateButtons();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

QStringList TfmComName::Names() const {
  QStringList out;
  for (int i = 0; i < lvComNameList->topLevelItemCount(); ++i) out << lvComNameList->topLevelItem(i)->text(0);
  return out;
}

void TfmComName::UpdateButtons() {
  btnPropComName->setEnabled(lvComNameList->isEnabled() && lvComNameList->selectedItems().size() == 1);
  btnDelComName->setEnabled(lvComNameList->isEnabled() && lvComNameList->topLevelItemCount() > 0);
}

void TfmComName::ApplyChoice() {
  const bool on = optComSpecify->isEnabled() && optComSpecify->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lvComNameList, btnAddComName, btnPropComName, btnDelComName})
    w->setEnabled(on);
  if (on) UpdateButtons();
}

void TfmComName::AddName() {
  TfmTrapProp dlg(this, 6);
  dlg.setWindowTitle(TfmTrapProp::CaptionOf(6));
  dlg.lbTrapProp->setText(TfmTrapProp::LabelOf(6));
  dlg.Entries = Names();
  if (dlg.exec() != QDialog::Accepted) return;
  lvComNameList->setSortingEnabled(false);
  lvComNameList->addTopLevelItem(new QTreeWidgetItem(QStringList{dlg.Value}));
  UpdateButtons();
}

void TfmComName::EditName() {
  const QList<QTreeWidgetItem*> selected = lvComNameList->selectedItems();
  if (selected.size() != 1) return;
  TfmTrapProp dlg(this, 6);
  dlg.setWindowTitle(TfmTrapProp::CaptionOf(6));
  dlg.lbTrapProp->setText(TfmTrapProp::LabelOf(6));
  dlg.Value = selected.front()->text(0);
  dlg.EditIndex = lvComNameList->indexOfTopLevelItem(selected.front());
  dlg.Entries = Names();
  if (dlg.exec() == QDialog::Accepted) selected.front()->setText(0, dlg.Value);
}

void TfmComName::DeleteNames() {
  for (QTreeWidgetItem* item : lvComNameList->selectedItems()) delete item;
  UpdateButtons();
}

void TfmComName::SortByHead() {
  ascending_ = !ascending_;
  lvComNameList->sortItems(0, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

bool TfmComName::CheckInput() {
  if (optComSpecify->isEnabled() && optComSpecify->isChecked() && lvComNameList->topLevelItemCount() == 0) {
    ShowWarningMessage(U("ｺﾐｭﾆﾃｨ名を指定してください"));
    return false;
  }
  return true;
}

void TfmComName::StoreInput() {
  group_.MonitorCommunityName = optComSpecify->isChecked();
  group_.CommunityNames.FreeAll();
  for (const QString& n : Names()) group_.CommunityNames.Add(std::make_unique<TKorvSnmpCommunity>(n.toStdString()));
}

void TfmComName::accept() {
  if (!CheckInput()) return;
  StoreInput();
  QDialog::accept();
}

// ---------------------------------------------------------------------------
// TfmVLBindings

TfmVLBindings::TfmVLBindings(TKorvSnmpBinding& binding, QWidget* owner) : QDialog(owner), binding_(binding) {
  setObjectName("fmVLBindings");
  setWindowTitle(U("variableBindingsの指定"));
  auto* layout = new QVBoxLayout(this);
  auto* idRow = new QHBoxLayout;
  auto* lbId = new QLabel(U("ｵﾌﾞｼﾞｪｸﾄID(&B):"), this);
  edtObjectId = new QLineEdit(this);
  edtObjectId->setObjectName("edtObjectId");
  SetBuddy(lbId, edtObjectId);
  idRow->addWidget(lbId);
  idRow->addWidget(edtObjectId);
  layout->addLayout(idRow);
  chkValue = new QCheckBox(U("通報対象のTrap値を指定する(&S):"), this);
  chkValue->setObjectName("chkValue");
  layout->addWidget(chkValue);

  grpKind = new QGroupBox(U("値の種類(&K):"), this);
  auto* kinds = new QGridLayout(grpKind);
  auto radio = [&](QRadioButton*& r, const char* text, const char* name, int row, int col) {
    r = new QRadioButton(U(text), grpKind);
    r->setObjectName(name);
    kinds->addWidget(r, row, col);
    connect(r, &QRadioButton::clicked, this, &TfmVLBindings::OnKindClick);
  };
  radio(optInt, "Integer32", "optInt", 0, 0);
  radio(optUInt, "UInteger32", "optUInt", 0, 1);
  radio(optCounter, "counter", "optCounter", 0, 2);
  radio(optGauge, "gauge", "optGauge", 0, 3);
  radio(optTime, "time", "optTime", 1, 0);
  radio(optString, "string", "optString", 1, 1);
  radio(optIPAddr, "IpAddress", "optIPAddr", 1, 2);
  radio(optOID, "OID", "optOID", 1, 3);
  optInt->setChecked(true);
  layout->addWidget(grpKind);

  auto* grpValue = new QGroupBox(U("通知対象のTrap値(&V):"), this);
  auto* vl = new QVBoxLayout(grpValue);
  pnlMethod = new QWidget(grpValue);
  pnlMethod->setObjectName("pnlMethod");
  auto* ml = new QHBoxLayout(pnlMethod);
  auto* lbMethod = new QLabel(U("値の指定方法(&M):"), pnlMethod);
  cmbComp = new QComboBox(pnlMethod);
  cmbComp->setObjectName("cmbComp");
  SetBuddy(lbMethod, cmbComp);
  ml->addWidget(lbMethod);
  ml->addWidget(cmbComp);
  vl->addWidget(pnlMethod);
  pnlValue = new QWidget(grpValue);
  pnlValue->setObjectName("pnlValue");
  auto* pv = new QHBoxLayout(pnlValue);
  edtValue = new QLineEdit(pnlValue);
  edtValue->setObjectName("edtValue");
  lbValueKind = new QLabel(pnlValue);
  lbValueKind->setObjectName("lbValueKind");
  pv->addWidget(edtValue);
  pv->addWidget(lbValueKind);
  vl->addWidget(pnlValue);
  pnlRange = new QWidget(grpValue);
  pnlRange->setObjectName("pnlRange");
  auto* pr = new QHBoxLayout(pnlRange);
  edtMin = new QLineEdit(pnlRange);
  edtMin->setObjectName("edtMin");
  edtMax = new QLineEdit(pnlRange);
  edtMax->setObjectName("edtMax");
  lbRange = new QLabel(pnlRange);
  lbRange->setObjectName("lbRange");
  pr->addWidget(edtMin);
  pr->addWidget(new QLabel(U("から"), pnlRange));
  pr->addWidget(edtMax);
  pr->addWidget(lbRange);
  vl->addWidget(pnlRange);
  layout->addWidget(grpValue);

  auto* grpComb = new QGroupBox(U("他のｵﾌﾞｼﾞｪｸﾄとの組み合わせ条件(&C):"), this);
  auto* cl = new QHBoxLayout(grpComb);
  optOr = new QRadioButton(U("OR条件"), grpComb);
  optOr->setObjectName("optOr");
  optAnd = new QRadioButton(U("AND条件"), grpComb);
  optAnd->setObjectName("optAnd");
  optOr->setChecked(true);
  cl->addWidget(optOr);
  cl->addWidget(optAnd);
  layout->addWidget(grpComb);
  OkCancel(this, layout, btnOK, btnCancel);

  connect(chkValue, &QCheckBox::toggled, this, &TfmVLBindings::OnValueCheck);
  connect(cmbComp, &QComboBox::currentIndexChanged, this, &TfmVLBindings::OnMethodChange);
  ShowSettings();
}

int TfmVLBindings::CheckedKind() const {
  const QRadioButton* order[] = {optInt, optUInt, optCounter, optGauge, optTime, optString, optOID, optIPAddr};
  for (int k = 0; k < 8; ++k)
    if (order[k]->isChecked()) return k + 1;
  return 1;
}

void TfmVLBindings::FillMethods(int kind) {
  const QSignalBlocker block(cmbComp);
  cmbComp->clear();
  if (kind >= 1 && kind <= 5) {
    for (const char* t : {"指定された値と一致する", "指定された値と一致しない", "指定された値以下", "指定された値以上",
                          "指定された範囲内の値", "指定された範囲外の値"})
      cmbComp->addItem(U(t));
  } else if (kind == 6) {
    cmbComp->addItem(U("指定された文字列が含まれる"));
  } else {
    cmbComp->addItem(U("指定された値と一致する"));
  }
}

void TfmVLBindings::ShowSettings() {
  const TKorvSnmpBinding& b = binding_;
  edtObjectId->setText(QString::fromStdString(b.ObjectId));
  chkValue->setChecked(b.ValueSpecified);
  const int kind = b.ValueKind >= 2 && b.ValueKind <= 8 ? b.ValueKind : 1;
  QRadioButton* order[] = {optInt, optUInt, optCounter, optGauge, optTime, optString, optOID, optIPAddr};
  order[kind - 1]->setChecked(true);
  FillMethods(kind);
  const bool numeric = kind <= 5;
  {
    const QSignalBlocker block(cmbComp);
    cmbComp->setCurrentIndex(numeric && b.Compare >= 1 && b.Compare <= 6 ? b.Compare - 1 : 0);
  }
  QString value, low, high;
  if (kind == 1) {
    value = low = QString::fromStdString(IntToText(static_cast<int32_t>(b.MinValue)));
    high = QString::fromStdString(IntToText(static_cast<int32_t>(b.MaxValue)));
  } else if (numeric) {
    value = low = QString::fromStdString(UIntToText(b.MinValue));
    high = QString::fromStdString(UIntToText(b.MaxValue));
  } else {
    value = QString::fromStdString(b.TextValue);
  }
  if (!numeric || (b.Compare >= 1 && b.Compare <= 4)) {
    edtValue->setText(value);
  } else {
    edtMin->setText(low);
    edtMax->setText(high);
  }
  (b.Combination != 0 ? optAnd : optOr)->setChecked(true);
  OnValueCheck();
  OnMethodChange();
}

void TfmVLBindings::OnValueCheck() {
  const bool on = chkValue->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{grpKind, pnlMethod, pnlValue, pnlRange}) SetControlsEnabled(w, on);
}

void TfmVLBindings::OnMethodChange() {
  const int at = cmbComp->currentIndex();
  const bool range = at == 4 || at == 5;
  pnlRange->setVisible(range);
  pnlValue->setVisible(!range);
  static const char* const kValue[] = {"に一致する", "に一致しない", "以下", "以上"};
  if (at == 0) lbValueKind->setText(U(optString->isChecked() ? "が含まれる" : "に一致する"));
  else if (at >= 1 && at <= 3) lbValueKind->setText(U(kValue[at]));
  if (at == 4) lbRange->setText(U("の範囲内"));
  else if (at == 5) lbRange->setText(U("の範囲外"));
}

void TfmVLBindings::OnKindClick() {
  FillMethods(CheckedKind());
  cmbComp->setCurrentIndex(0);
  OnMethodChange();
}

bool TfmVLBindings::IsIntegerText(const QString& text) {
  if (text.isEmpty() || text == "-") return false;
  for (int i = 0; i < text.size(); ++i)
    if (!(text[i].unicode() >= '0' && text[i].unicode() <= '9') && !(i == 0 && text[i] == '-')) return false;
  return true;
}

bool TfmVLBindings::IsInt32InRange(const QString& text) {
  if (!IsIntegerText(text)) return false;
  bool ok = false;
  const qlonglong v = text.toLongLong(&ok);
  // Digits beyond 64 bits do not convert: out of range too.
  return ok && v >= -2147483648LL && v <= 2147483647LL;
}

bool TfmVLBindings::IsUInt32InRange(const QString& text) {
  const std::string s = text.toStdString();
  return IsAllDigits(s) && UIntToText(TextToUInt(s)) == s;
}

bool TfmVLBindings::CheckInput() {
  auto refuse = [](QLineEdit* at, const QString& text) {
    if (at) at->setFocus();
    ShowWarningMessage(text);
    return false;
  };
  if (edtObjectId->text().isEmpty()) return refuse(nullptr, U("ｵﾌﾞｼﾞｪｸﾄIDを指定してください"));
  if (!chkValue->isChecked()) return true;
  const int kind = CheckedKind();
  const int at = cmbComp->currentIndex();
  if (kind == 1) {
    const QString bad = U("-2147483648 から2147483647 の値を指定してください");
    if (at == 4 || at == 5 || at < 0) {
      if (!IsInt32InRange(edtMin->text())) return refuse(edtMin, bad);
      if (!IsInt32InRange(edtMax->text())) return refuse(edtMax, bad);
      if (edtMin->text().toLongLong() >= edtMax->text().toLongLong()) return refuse(edtMin, U("範囲の指定が不正です"));
    } else if (!IsInt32InRange(edtValue->text())) {
      return refuse(edtValue, bad);
    }
  } else if (kind <= 5) {
    const QString bad = U("0 から4294967295 の値を指定してください");
    if (at >= 0 && at <= 3) {
      if (!IsUInt32InRange(edtValue->text())) return refuse(edtValue, bad);
    } else {
      if (!IsUInt32InRange(edtMin->text())) return refuse(edtMin, bad);
      if (!IsUInt32InRange(edtMax->text())) return refuse(edtMax, bad);
      if (TextToUInt(edtMin->text().toStdString()) >= TextToUInt(edtMax->text().toStdString()))
        return refuse(edtMin, U("範囲の指定が不正です"));
    }
  } else if (edtValue->text().isEmpty()) {
    return refuse(edtValue, U(kind == 6 ? "文字列を指定してください" : kind == 8 ? "IpAddress を指定してください"
                                                                                   : "OIDを指定してください"));
  }
  return true;
}

void TfmVLBindings::StoreInput() {
  TKorvSnmpBinding& b = binding_;
  b.ObjectId = edtObjectId->text().toStdString();
  b.ValueSpecified = chkValue->isChecked();
  const int kind = CheckedKind();
  b.ValueKind = kind;
  const bool numeric = kind <= 5;
  b.Compare = numeric ? cmbComp->currentIndex() + 1 : 0;
  auto take = [&](QLineEdit* edit, uint32_t& field) {
    if (kind == 1) {
      if (IsIntegerText(edit->text())) field = static_cast<uint32_t>(static_cast<int32_t>(edit->text().toLongLong()));
    } else if (IsAllDigits(edit->text().toStdString())) {
      field = TextToUInt(edit->text().toStdString());
    }
  };
  if (b.Compare >= 0 && b.Compare <= 4) {
    if (numeric) take(edtValue, b.MinValue);
    else b.TextValue = edtValue->text().toStdString();
  } else {
    take(edtMin, b.MinValue);
    take(edtMax, b.MaxValue);
  }
  b.Combination = optAnd->isChecked() ? 1 : 0;
}

void TfmVLBindings::accept() {
  if (!CheckInput()) return;
  StoreInput();
  QDialog::accept();
}
