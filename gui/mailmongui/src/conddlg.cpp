#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "MailMonRules.h"
#include "clibutil/parseint.h"
#include "korv/codec.h"
#include "korv/forms/dialogs.h"
#include "korv/mailmongui/mailmongui.h"

namespace {

constexpr const char* kNumberWarning = "-2147483.648から2147483.647までの数値を半角で指定してください";

// The values of a numeric filter string: separated by ';' and blanks, each
// optionally quoted; a ';' at the very end adds an empty value.
std::vector<std::string> SplitValues(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = text.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < n) {
    while (i < n && blank(text[i])) ++i;
    if (i >= n) break;
    std::string v;
    if (text[i] == '"') {
      ++i;
      while (i < n && text[i] != '"') v += text[i++];
      if (i < n) ++i;
    } else {
      while (i < n && text[i] != ';' && !blank(text[i])) v += text[i++];
    }
    out.push_back(v);
    while (i < n && blank(text[i])) ++i;
    if (i < n && text[i] == ';') {
      ++i;
      if (i >= n) out.emplace_back();
    }
  }
  return out;
}

}  // namespace

TfmConditionDlg::TfmConditionDlg(QWidget* owner, TKorvMlMonCondition* condition)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), condition_(condition) {
  setObjectName("fmConditionDlg");
  setWindowTitle(QString::fromUtf8("ﾌｨﾙﾀﾘﾝｸﾞ条件の設定"));
  setModal(true);
  auto* top = new QVBoxLayout(this);
  auto* g = new QGridLayout;
  int r = 0;
  auto label = [&](const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    g->addWidget(l, r, 0);
    return l;
  };
  auto combo = [&](const char* name, std::initializer_list<const char*> items) {
    auto* c = new QComboBox(this);
    c->setObjectName(name);
    for (const char* i : items) c->addItem(QString::fromUtf8(i));
    g->addWidget(c, r++, 1);
    return c;
  };
  QLabel* lblTarget = label("評価対象(&O):");
  cbxTarget = new QComboBox(this);
  cbxTarget->setObjectName("cbxTarget");
  cbxTarget->setMaxVisibleItems(9);
  for (const char* t : kConditionTargets) cbxTarget->addItem(QString::fromUtf8(t));
  g->addWidget(cbxTarget, r++, 1);
  lblFieldName = label("フィールド名(&F)");
  edtFieldName = new QLineEdit(this);
  edtFieldName->setObjectName("edtFieldName");
  edtFieldName->setMaxLength(64);
  g->addWidget(edtFieldName, r++, 1);
  lblFilterString = label("ﾌｨﾙﾀﾘﾝｸﾞ文字列(&S):");
  edtFilterString = new QLineEdit(this);
  edtFilterString->setObjectName("edtFilterString");
  edtFilterString->setMaxLength(4096);
  g->addWidget(edtFilterString, r++, 1);
  chkStrForNumeric = new QCheckBox(QString::fromUtf8("数値として評価する(&N)"), this);
  chkStrForNumeric->setObjectName("chkStrForNumeric");
  g->addWidget(chkStrForNumeric, r++, 1);
  lblCondition = label("評価方法(&T):");
  cbxCondition = new QComboBox(this);
  cbxCondition->setObjectName("cbxCondition");
  g->addWidget(cbxCondition, r++, 1);
  chkCharCaseNoCheck = new QCheckBox(QString::fromUtf8("大文字/小文字を区別しない(&C)"), this);
  chkCharCaseNoCheck->setObjectName("chkCharCaseNoCheck");
  g->addWidget(chkCharCaseNoCheck, r++, 1);
  chkCharWidthNoCheck = new QCheckBox(QString::fromUtf8("全角/半角を区別しない(&W)"), this);
  chkCharWidthNoCheck->setObjectName("chkCharWidthNoCheck");
  g->addWidget(chkCharWidthNoCheck, r++, 1);
  lblPriority = label("重要度(&M):");
  cbxPriority = combo("cbxPriority", {"無し", "重要度高", "重要度やや高", "通常", "重要度やや低", "重要度低"});
  lblOpenReq = label("開封通知要求(&R):");
  cbxOpenReq = combo("cbxOpenReq", {"有", "無"});
  lblDeliveryError = label("配送状態ﾍｯﾀﾞｰ(&D)");
  cmbDeliveryError = combo("cmbDeliveryError", {"有", "無"});
  const std::pair<QLabel*, QWidget*> buddies[] = {
      {lblTarget, cbxTarget},      {lblFieldName, edtFieldName}, {lblFilterString, edtFilterString},
      {lblCondition, cbxCondition}, {lblPriority, cbxPriority},   {lblOpenReq, cbxOpenReq},
      {lblDeliveryError, cmbDeliveryError}};
  for (const auto& [l, w] : buddies) SetBuddy(l, w);
  top->addLayout(g);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  row->addWidget(btnOK);
  row->addWidget(btnCancel);
  top->addLayout(row);
  FillMethods(false);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(cbxTarget, qOverload<int>(&QComboBox::activated), this, [this] { cbxTargetChange(); });
  connect(chkStrForNumeric, &QCheckBox::clicked, this, [this] { chkStrForNumericClick(); });
}

void TfmConditionDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!property("shown").toBool()) {
    setProperty("shown", true);
    FormShow();
  }
}

void TfmConditionDlg::FillMethods(bool numeric) {
  cbxCondition->clear();
  if (numeric)
    for (const char* m : kConditionNumberMethods) cbxCondition->addItem(QString::fromUtf8(m));
  else
    for (const char* m : kConditionTextMethods) cbxCondition->addItem(QString::fromUtf8(m));
  cbxCondition->setCurrentIndex(0);
  numericMethods_ = numeric;
}

void TfmConditionDlg::FormShow() {
  showing_ = true;
  const TKorvMlMonCondition& c = *condition_;
  cbxTarget->setCurrentIndex(c.Target);
  edtFilterString->setText(QString::fromStdString(c.FilterString));
  cbxCondition->setCurrentIndex(c.Condition);
  chkCharCaseNoCheck->setChecked(c.CharCaseNoCheck);
  chkCharWidthNoCheck->setChecked(c.CharWidthNoCheck);
  chkStrForNumeric->setChecked(c.StrForNumeric);
  cbxPriority->setCurrentIndex(c.Priority);
  cbxOpenReq->setCurrentIndex(c.OpenReq ? 0 : 1);
  cmbDeliveryError->setCurrentIndex(c.DeliveryError == 1 ? 0 : 1);
  edtFieldName->setText(QString::fromStdString(c.FieldName));
  cbxTargetChange();
  cbxCondition->setCurrentIndex(c.Condition);
  showing_ = false;
}

void TfmConditionDlg::cbxTargetChange() {
  const int t = cbxTarget->currentIndex();
  const bool text = t < 7 || t > 9;
  for (QWidget* w : std::initializer_list<QWidget*>{lblFilterString, edtFilterString, lblCondition, cbxCondition,
                                                    chkCharCaseNoCheck, chkCharWidthNoCheck})
    w->setEnabled(text);
  lblPriority->setEnabled(t == 7);
  cbxPriority->setEnabled(t == 7);
  lblOpenReq->setEnabled(t == 8);
  cbxOpenReq->setEnabled(t == 8);
  lblDeliveryError->setEnabled(t == 9);
  cmbDeliveryError->setEnabled(t == 9);
  chkStrForNumeric->setEnabled(t == 10);
  lblFieldName->setEnabled(t == 10);
  edtFieldName->setEnabled(t == 10);
  if ((t == 4 || t == 5 || t == 6) && !showing_) chkCharCaseNoCheck->setChecked(true);
  chkStrForNumericChange(text);
}

void TfmConditionDlg::chkStrForNumericChange(bool enableTextChecks) {
  if (cbxTarget->currentIndex() == 10 && chkStrForNumeric->isChecked()) {
    if (!numericMethods_) FillMethods(true);
    chkCharCaseNoCheck->setEnabled(false);
    chkCharWidthNoCheck->setEnabled(false);
    return;
  }
  if (numericMethods_) FillMethods(false);
  chkCharCaseNoCheck->setEnabled(enableTextChecks);
  chkCharWidthNoCheck->setEnabled(enableTextChecks);
}

void TfmConditionDlg::chkStrForNumericClick() { chkStrForNumericChange(!chkStrForNumeric->isChecked()); }

void TfmConditionDlg::btnOKClick() {
  const int t = cbxTarget->currentIndex();
  if (t != 7 && t != 8 && t != 9 && edtFilterString->text().trimmed().isEmpty()) {
    edtFilterString->setFocus();
    ShowWarningMessage(QString::fromUtf8("ﾌｨﾙﾀﾘﾝｸﾞ文字列を指定してください"));
    return;
  }
  if (t == 10) {
    const QString name = edtFieldName->text().trimmed();
    if (name.isEmpty()) {
      edtFieldName->setFocus();
      ShowWarningMessage(QString::fromUtf8("ﾌｨｰﾙﾄﾞ名を指定してください"));
      return;
    }
    // Character by character: a ':' or '~' is never part of another
    // character in UTF-8 (the check on the stored CP932 form agrees).
    if (name.contains(':') || name.contains('~')) {
      edtFieldName->setFocus();
      ShowWarningMessage(QString::fromUtf8("ﾌｨｰﾙﾄﾞ名には:(コロン)および~(チルダ)は使用できません"));
      return;
    }
    if (chkStrForNumeric->isChecked()) {
      const auto values = SplitValues(edtFilterString->text().trimmed().toStdString());
      const int m = cbxCondition->currentIndex();
      bool ok = !((m == 2 || m == 3) && values.size() > 1);
      for (size_t i = 0; ok && i < values.size(); ++i) {
        int v = 0;
        ok = parse_shifted_num(values[i].c_str(), 1, &v) == 1;
      }
      if (!ok) {
        edtFilterString->setFocus();
        ShowWarningMessage(QString::fromUtf8(kNumberWarning));
        return;
      }
    }
  }
  TKorvMlMonCondition& c = *condition_;
  c.Target = t;
  c.FilterString = edtFilterString->text().toStdString();
  c.Condition = cbxCondition->currentIndex();
  c.CharCaseNoCheck = chkCharCaseNoCheck->isChecked();
  c.CharWidthNoCheck = chkCharWidthNoCheck->isChecked();
  c.Priority = cbxPriority->currentIndex();
  c.OpenReq = cbxOpenReq->currentIndex() == 0;
  c.DeliveryError = cmbDeliveryError->currentIndex() == 0 ? 1 : 0;
  if (t == 10) {
    c.StrForNumeric = chkStrForNumeric->isChecked();
    c.FieldName = edtFieldName->text().trimmed().toStdString();
  }
  accept();
}
