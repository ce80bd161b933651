/*
 * Edits the ordered filter conditions of one event log entry. TfmFilterList fills its rows with
 * copies of filters_, and adding or editing a row opens TfmFilterSet on that row's object.
 * TfmFilterSet loads the filter into its controls when first shown, checks them and stores them
 * back. The rows reach filters_ only through StoreList, when OK is pressed on the list.
 */
#include "korv/msggrped/Filterlist.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TfmFilterSet::TfmFilterSet(TKorvMsgMonEventFilter* filter, QWidget* owner) : TKorvOkDialog(owner), filter_(filter) {
  setObjectName("fmFilterSet");
  setWindowTitle(U("ﾌｨﾙﾀﾘﾝｸﾞ条件の設定"));
  auto* top = new QVBoxLayout(this);
  auto* grpKind = new QGroupBox(U("ﾌｨﾙﾀﾘﾝｸﾞの対象"), this);
  auto* kinds = new QHBoxLayout(grpKind);
  auto radio = [&](const char* name, const char* text) {
    auto* r = new QRadioButton(U(text), grpKind);
    r->setObjectName(name);
    kinds->addWidget(r);
    connect(r, &QRadioButton::clicked, this, [this] { KindChosen(); });
    return r;
  };
  optComment = radio("optComment", "説明");
  optEventID = radio("optEventID", "ｲﾍﾞﾝﾄID");
  optUserName = radio("optUserName", "ﾕｰｻﾞ名");
  optComputerName = radio("optComputerName", "ｺﾝﾋﾟｭｰﾀ名");
  optCategory = radio("optCategory", "分類");
  optComment->setChecked(true);
  top->addWidget(grpKind);

  grpFilterValue = new QGroupBox(U("ﾌｨﾙﾀﾘﾝｸﾞの内容"), this);
  grpFilterValue->setObjectName("grpFilterValue");
  auto* grid = new QGridLayout(grpFilterValue);
  lbMethod = new QLabel(U("値の指定方法"), grpFilterValue);
  cmbMethod = new QComboBox(grpFilterValue);
  cmbMethod->setObjectName("cmbMethod");
  cmbMethod->addItems({U("指定された値と一致する"), U("指定された値以下"), U("指定された値以上"), U("指定された範囲内の値")});
  grid->addWidget(lbMethod, 0, 0);
  grid->addWidget(cmbMethod, 0, 1);
  lbFilterValue = new QLabel(grpFilterValue);
  lbFilterValue->setObjectName("lbFilterValue");
  grid->addWidget(lbFilterValue, 1, 0);
  // The value and the range share one place.
  auto* place = new QWidget(grpFilterValue);
  auto* stack = new QStackedLayout(place);
  // StackAll leaves both panels in the same spot at once, so visibility is governed by setVisible
  // in KindChosen and MethodChosen, not by the stack's current index.
  stack->setStackingMode(QStackedLayout::StackAll);
  pnlValue = new QWidget(place);
  pnlValue->setObjectName("pnlValue");
  auto* pv = new QHBoxLayout(pnlValue);
  pv->setContentsMargins(0, 0, 0, 0);
  edtValue = new QLineEdit(pnlValue);
  edtValue->setObjectName("edtValue");
  lbUnit = new QLabel(pnlValue);
  lbUnit->setObjectName("lbUnit");
  pv->addWidget(edtValue, 1);
  pv->addWidget(lbUnit);
  pnlRange = new QWidget(place);
  pnlRange->setObjectName("pnlRange");
  auto* pr = new QHBoxLayout(pnlRange);
  pr->setContentsMargins(0, 0, 0, 0);
  edtLower = new QLineEdit(pnlRange);
  edtLower->setObjectName("edtLower");
  edtUpper = new QLineEdit(pnlRange);
  edtUpper->setObjectName("edtUpper");
  pr->addWidget(edtLower);
  pr->addWidget(new QLabel(U("から"), pnlRange));
  pr->addWidget(edtUpper);
  pr->addWidget(new QLabel(U("の範囲内の値"), pnlRange));
  stack->addWidget(pnlValue);
  stack->addWidget(pnlRange);
  grid->addWidget(place, 1, 1);
  chkNegate = new QCheckBox(U("条件判定の結果を反転"), grpFilterValue);
  chkNegate->setObjectName("chkNegate");
  grid->addWidget(chkNegate, 2, 0, 1, 2);
  top->addWidget(grpFilterValue);
  auto* comb = new QHBoxLayout;
  comb->addWidget(new QLabel(U("他の条件との組み合わせ"), this));
  cmbCondition = new QComboBox(this);
  cmbCondition->setObjectName("cmbCondition");
  cmbCondition->addItems({U("AND条件"), U("OR条件")});
  comb->addWidget(cmbCondition, 1);
  top->addLayout(comb);
  AddOkCancel(this);
  pnlRange->setVisible(false);
  // activated comes only from the user's choice; ShowSettings sets the index in code and therefore
  // calls MethodChosen itself.
  connect(cmbMethod, &QComboBox::activated, this, [this] { MethodChosen(); });
}

void TfmFilterSet::showEvent(QShowEvent* event) {
  TKorvOkDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  ShowSettings();
}

// These numbers are stored in Kind and index kLabels in KindChosen. They do not follow the order
// of the buttons: ﾕｰｻﾞ名 stands before ｺﾝﾋﾟｭｰﾀ名 but is 3, not 2.
int TfmFilterSet::ChosenKind() const {
  if (optEventID->isChecked()) return 1;
  if (optComputerName->isChecked()) return 2;
  if (optUserName->isChecked()) return 3;
  if (optCategory->isChecked()) return 4;
  return 0;
}

void TfmFilterSet::ShowSettings() {
  switch (filter_->Kind) {
    case 1: optEventID->setChecked(true); break;
    case 2: optComputerName->setChecked(true); break;
    case 3: optUserName->setChecked(true); break;
    case 4: optCategory->setChecked(true); break;
    default: optComment->setChecked(true); break;
  }
  // The kind buttons were set in code, which emits no clicked, so the kind's labels and enabling
  // are applied by hand.
  KindChosen();
  if (filter_->Kind == 1) {
    // A single bound is kept in the field its comparison needs: Method 1 with Upper "100" shows
    // 100 in edtValue followed by 以下, while methods 0 and 2 read Lower.
    switch (filter_->Method) {
      case 0: edtValue->setText(Q(filter_->Lower)); cmbMethod->setCurrentIndex(0); break;
      case 1: edtValue->setText(Q(filter_->Upper)); cmbMethod->setCurrentIndex(1); break;
      case 2: edtValue->setText(Q(filter_->Lower)); cmbMethod->setCurrentIndex(2); break;
      case 3:
        edtLower->setText(Q(filter_->Lower));
        edtUpper->setText(Q(filter_->Upper));
        cmbMethod->setCurrentIndex(3);
        break;
      // An unknown method shows as no choice, and StoreInput then leaves Method and both bounds
      // alone.
      default: cmbMethod->setCurrentIndex(-1); break;
    }
  } else {
    edtValue->setText(Q(filter_->Value));
    // Gives the method box a starting choice should the user switch to ｲﾍﾞﾝﾄID.
    cmbMethod->setCurrentIndex(0);
  }
  MethodChosen();
  chkNegate->setChecked(filter_->Negate);
  cmbCondition->setCurrentIndex(filter_->AndFlag ? 0 : 1);
}

void TfmFilterSet::KindChosen() {
  const int kind = ChosenKind();
  static const char* const kLabels[] = {"説明文字列", "ｲﾍﾞﾝﾄID", "ｺﾝﾋﾟｭｰﾀ名", "ﾕｰｻﾞ名", "分類"};
  lbFilterValue->setText(U(kLabels[kind]));
  lbMethod->setEnabled(kind == 1);
  cmbMethod->setEnabled(kind == 1);
  // Only the event ID has methods, a range and a unit label; the other kinds take one text value.
  if (kind == 1) {
    MethodChosen();
  } else {
    lbUnit->clear();
    pnlValue->setVisible(true);
    pnlRange->setVisible(false);
  }
}

void TfmFilterSet::MethodChosen() {
  if (ChosenKind() != 1) {
    pnlRange->setVisible(false);
    pnlValue->setVisible(true);
    lbUnit->clear();
    return;
  }
  const int m = cmbMethod->currentIndex();
  pnlRange->setVisible(m == 3);
  pnlValue->setVisible(m != 3);
  static const char* const kUnits[] = {"に一致する", "以下", "以上"};
  // kUnits has three entries; index 3 shows its range panel and -1 means no choice, so neither may
  // index it.
  if (m >= 0 && m <= 2) lbUnit->setText(U(kUnits[m]));
}

bool TfmFilterSet::CheckInput() {
  auto refuse = [](QWidget* w, const QString& text) {
    w->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(text);
    return false;
  };
  const char* const kRange = "%d から %d の値を指定してください";
  if (ChosenKind() != 1) {
    if (TrimBlanks(edtValue->text()).isEmpty()) return refuse(edtValue, U("値を指定してください"));
    return true;
  }
  const int m = cmbMethod->currentIndex();
  if (m < 0) return true;
  if (m <= 2) {
    if (TrimBlanks(edtValue->text()).isEmpty()) return refuse(edtValue, U("値を指定してください"));
    if (!CheckIntegerRange(edtValue, 0, 65535, kRange)) return false;
    filter_->Upper = S(edtValue->text());
    return true;
  }
  if (!CheckIntegerRange(edtLower, 0, 65535, kRange)) return false;
  if (!CheckIntegerRange(edtUpper, 0, 65535, kRange)) return false;
  // Both texts have passed the integer check, so toInt gets numbers. Lower must be strictly below
  // upper: 10 to 20 passes, 10 to 10 is refused, as a single value is what method 0 is for.
  if (edtLower->text().trimmed().toInt() >= edtUpper->text().trimmed().toInt())
    return refuse(edtLower, U("範囲の指定が不正です"));
  return true;
}

// Only the fields of the chosen kind and method are written here. With ｲﾍﾞﾝﾄID, 指定された値以上 and 500,
// Kind becomes 1, Method 2 and Lower "500", while Value stays as it was.
void TfmFilterSet::StoreInput() {
  filter_->Kind = ChosenKind();
  if (filter_->Kind == 1) {
    switch (cmbMethod->currentIndex()) {
      case 0: filter_->Method = 0; filter_->Lower = S(edtValue->text()); break;
      case 1: filter_->Method = 1; filter_->Upper = S(edtValue->text()); break;
      case 2: filter_->Method = 2; filter_->Lower = S(edtValue->text()); break;
      case 3:
        filter_->Method = 3;
        filter_->Lower = S(edtLower->text());
        filter_->Upper = S(edtUpper->text());
        break;
      default: break;
    }
  } else {
    filter_->Value = S(edtValue->text());
  }
  filter_->AndFlag = cmbCondition->currentIndex() == 0;
  filter_->Negate = chkNegate->isChecked();
}

// ---- the list

TfmFilterList::TfmFilterList(QWidget* owner, TKorvMsgMonEventFilterList* filters)
    : TKorvRowListDlg(owner, {U("条件"), U("対象"), U("内容")}), filters_(filters) {
  setObjectName("fmFilterList");
  setWindowTitle(U("ﾌｨﾙﾀﾘﾝｸﾞ条件の編集"));
  lvEventList = lvList;
  lvEventList->setObjectName("lvEventList");
  // StoreList has to run before accept, as the caller uses filters_ once exec returns.
  connect(btnOK, &QPushButton::clicked, this, [this] {
    StoreList();
    accept();
  });
}

void TfmFilterList::showEvent(QShowEvent* event) {
  TKorvRowListDlg::showEvent(event);
  if (shown_) return;
  shown_ = true;
  FillList();
  UpdateCaptions();
  UpdateButtons();
}

void TfmFilterList::FillList() {
  ClearRows();
  for (const auto& f : *filters_) {
    // The row works on its own copy, so cancelling the list leaves filters_ as it was. The
    // shared_ptr<void> in the base class still destroys the object as a filter, because
    // make_shared fixed the deleter.
    auto copy = std::make_shared<TKorvMsgMonEventFilter>();
    copy->Assign(*f);
    AppendRow(copy);
  }
}

void TfmFilterList::StoreList() {
  // The rows hold separate copies, so emptying filters_ first does not touch them. Rows are read
  // from top to bottom, which makes the display order the stored order.
  filters_->FreeAll();
  for (int i = 0; i < RowCount(); ++i) {
    auto f = std::make_unique<TKorvMsgMonEventFilter>();
    f->Assign(*static_cast<const TKorvMsgMonEventFilter*>(RowObject(lvList->topLevelItem(i))));
    filters_->Add(std::move(f));
  }
}

// The base class passes plain pointers; the cast holds because FillList and NewObject put nothing
// but TKorvMsgMonEventFilter objects into rows.
bool TfmFilterList::RowAnd(const void* object) const {
  return static_cast<const TKorvMsgMonEventFilter*>(object)->AndFlag;
}

QStringList TfmFilterList::RowTexts(const void* object) const {
  const auto* f = static_cast<const TKorvMsgMonEventFilter*>(object);
  return {Q(f->GetKindName()), Q(f->GetConditionText())};
}

std::shared_ptr<void> TfmFilterList::NewObject() {
  auto f = std::make_shared<TKorvMsgMonEventFilter>();
  TfmFilterSet dlg(f.get(), this);
  if (dlg.exec() != QDialog::Accepted) return nullptr;
  return f;
}

// Edits the row's copy in place; filters_ sees it only at StoreList.
bool TfmFilterList::EditObject(void* object) {
  TfmFilterSet dlg(static_cast<TKorvMsgMonEventFilter*>(object), this);
  return dlg.exec() == QDialog::Accepted;
}
