/*
 * Builds the launcher's small windows in code: a message box with a yes-or-no result, an editor
 * for two minute intervals, a weekday chooser and a plain text panel. The two editors fill their
 * widgets from the caller's variables in the constructor and write back only in accept(), so
 * Cancel or Escape leaves those variables as they were. The variables must outlive the dialog.
 * Widgets carry object names, by which the tests find and answer them.
 */
#include "korv/traylauncher/SmallDlgs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korv/forms/updown.h"
#include "korv/forms/dialogs.h"

namespace korv::traylauncher {

namespace {

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

// OK and Cancel at the dialog's lower right.
QHBoxLayout* OkCancelRow(QPushButton* ok, QPushButton* cancel) {
  // The row has no parent yet; the addLayout call in each dialog takes ownership of it.
  auto* r = new QHBoxLayout;
  r->addStretch(1);
  r->addWidget(ok);
  r->addWidget(cancel);
  return r;
}

}  // namespace

// Returns true only when the first button (OK or Yes) ended the box. Without an owner the box
// attaches to the active window, which may itself be null.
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
  // Escape or closing the box counts as the second button and gives false. With OK alone it counts
  // as OK, so that box returns true however it is closed.
  box.setEscapeButton(second ? second : first);
  box.exec();
  return box.clickedButton() == first;
}

CIntervalDlg::CIntervalDlg(int& start, int& call, bool readOnly, QWidget* owner)
    : QDialog(owner), start_(start), call_(call) {
  setObjectName("CIntervalDlg");
  setWindowTitle("監視時間間隔の設定");
  auto* box = new QGroupBox("監視時間間隔", this);
  auto* grid = new QGridLayout(box);
  auto* l1 = new QLabel("Korvaneサービス自動起動(&S):", box);
  edStart = new QLineEdit(box);
  edStart->setObjectName("edStart");
  // Two characters are enough for 60 but still admit 0 and 61 to 99, which accept() has to refuse.
  edStart->setMaxLength(2);
  SetDigitsWidth(edStart, 2);
  SetBuddy(l1, edStart);
  spStart = new TKorvEditUpDown(edStart, "spStart", 1, 60);
  auto* m1 = new QLabel("分", box);
  auto* l2 = new QLabel("自動発信(&A):", box);
  edCall = new QLineEdit(box);
  edCall->setObjectName("edCall");
  edCall->setMaxLength(2);
  SetDigitsWidth(edCall, 2);
  SetBuddy(l2, edCall);
  spCall = new TKorvEditUpDown(edCall, "spCall", 1, 60);
  auto* m2 = new QLabel("分", box);
  grid->addWidget(l1, 0, 0);
  grid->addWidget(edStart, 0, 1);
  grid->addWidget(spStart, 0, 2);
  grid->addWidget(m1, 0, 3);
  grid->addWidget(l2, 1, 0);
  grid->addWidget(edCall, 1, 1);
  grid->addWidget(spCall, 1, 2);
  grid->addWidget(m2, 1, 3);
  grid->setHorizontalSpacing(2);
  // Only the low 16 bits are shown: 65551 (0x1000F) appears as 15.
  spStart->SetPosition(start & 0xFFFF);
  spCall->SetPosition(call & 0xFFFF);
  auto* ok = Button(this, "btnOK", "OK");
  ok->setDefault(true);
  auto* cancel = Button(this, "btnCancel", "ｷｬﾝｾﾙ");
  auto* top = new QVBoxLayout(this);
  top->addWidget(box);
  top->addLayout(OkCancelRow(ok, cancel));
  top->setSizeConstraint(QLayout::SetFixedSize);
  // accept() is virtual, so this connection to the base class still runs the check in
  // CIntervalDlg::accept.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // OK stays enabled so that a read-only dialog still has a button to close it.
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
    // toInt clears ok for text such as "1x", and "61" parses but fails the range. Comparing with
    // Position() also refuses text that the spin has not taken over.
    return !e->text().isEmpty() && ok && v == s->Position() && v >= 1 && v <= 60;
  };
  if (!valid(edStart, spStart) || !valid(edCall, spCall)) {
    LauncherBox("入力された監視間隔時間は不正な値です。１から６０までの値を入力して下さい。", Buttons::Ok, this);
    // Both fields are checked before either is stored, so a refusal changes neither value and the
    // dialog stays open for correction.
    return;
  }
  start_ = spStart->Position();
  call_ = spCall->Position();
  QDialog::accept();
}

// Index 0 is Sunday in both flags and days. With one set, radio buttons allow a single day;
// otherwise check boxes allow any combination.
CWeekdaysDlg::CWeekdaysDlg(korv::launcher::Weekdays& flags, bool readOnly, bool one, QWidget* owner)
    : QDialog(owner), flags_(flags), readOnly_(readOnly) {
  setObjectName(one ? "CWeekdayDlg" : "CWeekdaysDlg");
  setWindowTitle("曜日の設定");
  auto* top = new QVBoxLayout(this);
  top->addWidget(new QLabel("プログラムを実行する曜日を選択してください。", this));
  auto* list = new QVBoxLayout;
  list->setContentsMargins(20, 0, 0, 0);
  static const char* const kTexts[7] = {"日曜日(&U)", "月曜日(&M)", "火曜日(&T)", "水曜日(&W)",
                                        "木曜日(&H)", "金曜日(&F)", "土曜日(&S)"};
  for (int i = 0; i < 7; ++i) {
    // Radio buttons under one parent exclude each other. If flags has several days set in this
    // mode, the last one stays checked: {0,1,0,1,0,0,0} shows Wednesday.
    QAbstractButton* b = one ? static_cast<QAbstractButton*>(new QRadioButton(kTexts[i], this))
                             : static_cast<QAbstractButton*>(new QCheckBox(kTexts[i], this));
    b->setObjectName(QString("day%1").arg(i));
    b->setChecked(flags[i] != 0);
    b->setEnabled(!readOnly);
    days[i] = b;
  }
  // Monday first on screen, Sunday last.
  for (int row = 0; row < 7; ++row) list->addWidget(days[(row + 1) % 7]);
  top->addLayout(list);
  auto* ok = Button(this, "btnOK", "OK");
  ok->setDefault(true);
  auto* cancel = Button(this, "btnCancel", "ｷｬﾝｾﾙ");
  cancel->setEnabled(!readOnly);
  top->addLayout(OkCancelRow(ok, cancel));
  top->setSizeConstraint(QLayout::SetFixedSize);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CWeekdaysDlg::accept() {
  // A read-only dialog still closes with OK, but the caller's flags are not touched.
  if (!readOnly_)
    for (int i = 0; i < 7; ++i) flags_[i] = days[i]->isChecked() ? 1 : 0;
  QDialog::accept();
}

// Shows at most 100 characters of text in a frameless popup with no buttons.
CProgressDlg::CProgressDlg(const QString& text, QWidget* owner) : QDialog(owner, Qt::Popup | Qt::FramelessWindowHint) {
  setObjectName("CProgressDlg");
  label = new QLabel(text.left(100), this);
  label->setObjectName("lblText");
  label->setAlignment(Qt::AlignCenter);
  label->setMinimumSize(260, 60);
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(8, 0, 8, 0);
  top->addWidget(label);
  top->setSizeConstraint(QLayout::SetFixedSize);
  // Closing deletes the object, so it must be created with new and its pointer not used after the
  // close.
  setAttribute(Qt::WA_DeleteOnClose);
}

}  // namespace korv::traylauncher
