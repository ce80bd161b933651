// The repeat count dialog.
#include "korv/envwin/repeat.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "bprop_common.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

namespace {

struct RepeatField {
  int group;  // 0 direct, 1 net, 2 both, 3 interval
  const char* label;
  QLineEdit* TfmRepeat::*edit;
  const char* name;
  int TKorvOption::*value;
  int maximum;
  const char* message;
};

// In the order of the form.
const RepeatField kFields[] = {
    {0, "電話(&T):", &TfmRepeat::edtTel, "edtTel", &TKorvOption::TelRepeat, 99,
     "電話繰り返し回数には %d - %dの値を指定して下さい"},
    {0, "SMS (&P):", &TfmRepeat::edtBell, "edtBell", &TKorvOption::BellRepeat, 99,
     "SMS繰り返し回数には %d - %dの値を指定して下さい"},
    {1, "ﾊﾟﾄﾗﾝﾌﾟ(&S):", &TfmRepeat::edtSignal, "edtSignal", &TKorvOption::RepeatSignal, 99,
     "ﾊﾟﾄﾗﾝﾌﾟ繰り返し回数には %d - %dの値を指定して下さい"},
    {1, "表示ﾎﾞｰﾄﾞ(&B):", &TfmRepeat::edtBoard, "edtBoard", &TKorvOption::RepeatBoard, 99,
     "表示ﾎﾞｰﾄﾞ繰り返し回数には %d - %dの値を指定して下さい"},
    {1, "Web通知(&W):", &TfmRepeat::edtWeb, "edtWeb", &TKorvOption::RepeatWeb, 99,
     "Web通知繰り返し回数には %d - %dの値を指定して下さい"},
    {1, "ﾃﾞｽｸﾄｯﾌﾟ\n通知(&D):", &TfmRepeat::edtDeskTop, "edtDeskTop", &TKorvOption::RepeatDeskTop, 99,
     "ﾃﾞｽｸﾄｯﾌﾟ通知繰り返し回数には %d - %dの値を指定して下さい"},
    {2, "ﾒｰﾙ(&M):", &TfmRepeat::edtMail, "edtMail", &TKorvOption::RepeatMail, 99,
     "ﾒｰﾙ繰り返し回数には %d - %dの値を指定して下さい"},
    {2, "ｴｰｼﾞｪﾝﾄ(&A):", &TfmRepeat::edtAgent, "edtAgent", &TKorvOption::RepeatAgent, 99,
     "ｴｰｼﾞｪﾝﾄ繰り返し回数には %d - %dの値を指定して下さい"},
    {2, "FAX(&F):", &TfmRepeat::edtFax, "edtFax", &TKorvOption::RepeatFAX, 99,
     "FAX通知繰り返し回数には %d - %dの値を指定して下さい"},
    {3, "直接発信の繰り返し間隔(&R):", &TfmRepeat::edtRepeatTimeDirect, "edtRepeatTimeDirect",
     &TKorvOption::RepeatTimeDirect, 30, "直接発信の場合の繰り返しの間隔には %d - %dの値を指定して下さい"},
};

// The order of the checks: desktop before web, agent before mail.
constexpr int kCheckOrder[] = {0, 1, 2, 3, 5, 4, 7, 6, 8, 9};

}  // namespace

TfmRepeat::TfmRepeat(QWidget* owner, TKorvOption* option) : QDialog(owner, DialogFlags()), option_(option) {
  setObjectName("fmRepeat");
  setModal(true);
  setWindowTitle(U("繰り返し回数の設定"));
  auto* top = new QVBoxLayout(this);
  auto* counts = new QGroupBox(U("繰り返し回数の設定(&C)"), this);
  auto* cl = new QVBoxLayout(counts);
  QGroupBox* groups[4] = {new QGroupBox(U("直接発信の繰り返し回数"), counts),
                          new QGroupBox(U("連絡網発信の繰り返し回数"), counts),
                          new QGroupBox(U("連絡網発信と直接発信の繰り返し回数"), counts),
                          new QGroupBox(U("繰り返し間隔の設定(&I)"), this)};
  QGridLayout* layouts[4];
  for (int g = 0; g < 4; ++g) layouts[g] = new QGridLayout(groups[g]);
  for (int g = 0; g < 3; ++g) cl->addWidget(groups[g]);
  top->addWidget(counts);
  top->addWidget(groups[3]);
  for (const RepeatField& f : kFields) {
    QGroupBox* grp = groups[f.group];
    QGridLayout* gl = layouts[f.group];
    const int r = gl->rowCount();
    auto* label = new QLabel(U(f.label), grp);
    auto* edit = new QLineEdit(grp);
    edit->setObjectName(f.name);
    edit->setMaxLength(4);
    edit->setFixedWidth(60);
    edit->setAlignment(Qt::AlignRight);
    SetBuddy(label, edit);
    QSpinBox* ud = AttachUpDown(edit, (std::string("ud") + (f.name + 3)).c_str(), 1, f.maximum);
    edit->setProperty("upDown", QVariant::fromValue(static_cast<QObject*>(ud)));
    this->*f.edit = edit;
    gl->addWidget(label, r, 0);
    gl->addWidget(edit, r, 1);
    gl->addWidget(ud, r, 2);
    if (f.group == 3) gl->addWidget(new QLabel(U("分"), grp), r, 3);
  }
  AddOkCancel(this, top, btnOk, btnCancel);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  for (const RepeatField& f : kFields) {
    QLineEdit* edit = this->*f.edit;
    SetUpDown(edit, qobject_cast<QSpinBox*>(edit->property("upDown").value<QObject*>()), option_->*f.value);
  }
}

void TfmRepeat::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

bool TfmRepeat::CheckInput() {
  for (int i : kCheckOrder) {
    const RepeatField& f = kFields[i];
    if (!CheckIntegerRange(this->*f.edit, 1, f.maximum, f.message)) return false;
  }
  return true;
}

void TfmRepeat::btnOkClick() {
  if (!CheckInput()) return;
  for (const RepeatField& f : kFields) option_->*f.value = (this->*f.edit)->text().trimmed().toInt();
  accept();
}
