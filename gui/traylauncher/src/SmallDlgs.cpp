#include "korv/traylauncher/SmallDlgs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "korv/forms/updown.h"
#include "korv/forms/dialogs.h"

namespace korv::traylauncher {

namespace {

QPushButton* Button(QWidget* parent, const char* name, const QString& text, const QRect& r) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setGeometry(r);
  return b;
}

QLabel* Label(QWidget* parent, const QString& text, const QRect& r) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(r);
  return l;
}

}  // namespace

bool LauncherBox(const QString& text, Buttons buttons, QWidget* owner) {
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kCaption), text, QMessageBox::NoButton,
                  owner ? owner : QApplication::activeWindow());
  box.setObjectName("KorvMessageBox");
  QPushButton* first = nullptr;
  QPushButton* second = nullptr;
  switch (buttons) {
    case Buttons::Ok:
      first = box.addButton("OK", QMessageBox::AcceptRole);
      first->setObjectName("btnOK");
      break;
    case Buttons::OkCancel:
      first = box.addButton("OK", QMessageBox::AcceptRole);
      first->setObjectName("btnOK");
      second = box.addButton("ｷｬﾝｾﾙ", QMessageBox::RejectRole);
      second->setObjectName("btnCancel");
      break;
    case Buttons::YesNo:
      first = box.addButton("はい(&Y)", QMessageBox::YesRole);
      first->setObjectName("btnYes");
      second = box.addButton("いいえ(&N)", QMessageBox::NoRole);
      second->setObjectName("btnNo");
      break;
  }
  box.setDefaultButton(first);
  box.setEscapeButton(second ? second : first);
  box.exec();
  return box.clickedButton() == first;
}

CIntervalDlg::CIntervalDlg(int& start, int& call, bool readOnly, QWidget* owner)
    : QDialog(owner), start_(start), call_(call) {
  setObjectName("CIntervalDlg");
  setWindowTitle("監視時間間隔の設定");
  setFixedSize(300, 150);
  auto* box = new QGroupBox("監視時間間隔", this);
  box->setGeometry(10, 8, 280, 90);
  auto* l1 = Label(box, "Korvaneサービス自動起動(&S):", QRect(10, 22, 170, 22));
  edStart = new QLineEdit(box);
  edStart->setObjectName("edStart");
  edStart->setGeometry(185, 22, 40, 22);
  edStart->setMaxLength(2);
  SetBuddy(l1, edStart);
  spStart = new TKorvEditUpDown(edStart, "spStart", 1, 60);
  spStart->move(226, 22);
  auto* m1 = Label(box, "分", QRect(252, 22, 20, 22));
  auto* l2 = Label(box, "自動発信(&A):", QRect(10, 54, 170, 22));
  edCall = new QLineEdit(box);
  edCall->setObjectName("edCall");
  edCall->setGeometry(185, 54, 40, 22);
  edCall->setMaxLength(2);
  SetBuddy(l2, edCall);
  spCall = new TKorvEditUpDown(edCall, "spCall", 1, 60);
  spCall->move(226, 54);
  auto* m2 = Label(box, "分", QRect(252, 54, 20, 22));
  spStart->SetPosition(start & 0xFFFF);
  spCall->SetPosition(call & 0xFFFF);
  auto* ok = Button(this, "btnOK", "OK", QRect(110, 110, 85, 25));
  ok->setDefault(true);
  auto* cancel = Button(this, "btnCancel", "ｷｬﾝｾﾙ", QRect(205, 110, 85, 25));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  if (readOnly) {
    for (QWidget* w : std::initializer_list<QWidget*>{spStart, spCall, edStart, edCall, box, l1, l2, m1, m2, cancel})
      w->setEnabled(false);
  }
}

void CIntervalDlg::accept() {
  // The text must be the number the spin holds (1 to 60).
  auto valid = [](QLineEdit* e, TKorvEditUpDown* s) {
    bool ok = false;
    const int v = e->text().left(10).trimmed().toInt(&ok);
    return !e->text().isEmpty() && ok && v == s->Position() && v >= 1 && v <= 60;
  };
  if (!valid(edStart, spStart) || !valid(edCall, spCall)) {
    LauncherBox("入力された監視間隔時間は不正な値です。１から６０までの値を入力して下さい。", Buttons::Ok, this);
    return;
  }
  start_ = spStart->Position();
  call_ = spCall->Position();
  QDialog::accept();
}

CWeekdaysDlg::CWeekdaysDlg(korv::launcher::Weekdays& flags, bool readOnly, bool one, QWidget* owner)
    : QDialog(owner), flags_(flags), readOnly_(readOnly) {
  setObjectName(one ? "CWeekdayDlg" : "CWeekdaysDlg");
  setWindowTitle("曜日の設定");
  setFixedSize(280, 250);
  Label(this, "プログラムを実行する曜日を選択してください。", QRect(10, 8, 260, 20));
  static const char* const kTexts[7] = {"日曜日(&U)", "月曜日(&M)", "火曜日(&T)", "水曜日(&W)",
                                        "木曜日(&H)", "金曜日(&F)", "土曜日(&S)"};
  // Monday first on screen, Sunday last.
  for (int i = 0; i < 7; ++i) {
    const int row = (i + 6) % 7;
    QAbstractButton* b = one ? static_cast<QAbstractButton*>(new QRadioButton(kTexts[i], this))
                             : static_cast<QAbstractButton*>(new QCheckBox(kTexts[i], this));
    b->setObjectName(QString("day%1").arg(i));
    b->setGeometry(30, 34 + row * 24, 200, 22);
    b->setChecked(flags[i] != 0);
    b->setEnabled(!readOnly);
    days[i] = b;
  }
  auto* ok = Button(this, "btnOK", "OK", QRect(90, 210, 85, 25));
  ok->setDefault(true);
  auto* cancel = Button(this, "btnCancel", "ｷｬﾝｾﾙ", QRect(185, 210, 85, 25));
  cancel->setEnabled(!readOnly);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CWeekdaysDlg::accept() {
  if (!readOnly_)
    for (int i = 0; i < 7; ++i) flags_[i] = days[i]->isChecked() ? 1 : 0;
  QDialog::accept();
}

CProgressDlg::CProgressDlg(const QString& text, QWidget* owner) : QDialog(owner, Qt::Popup | Qt::FramelessWindowHint) {
  setObjectName("CProgressDlg");
  setFixedSize(260, 60);
  label = new QLabel(text.left(100), this);
  label->setObjectName("lblText");
  label->setAlignment(Qt::AlignCenter);
  label->setGeometry(0, 0, 260, 60);
  setAttribute(Qt::WA_DeleteOnClose);
}

}  // namespace korv::traylauncher
