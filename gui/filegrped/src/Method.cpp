// The monitoring method dialog: kind, interval, the two switches and the
// deadline of deadline monitoring.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korv/filegrped/Grpmain.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"

using korv::mondlg::S;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Both ends are included, so 0 to 23 gives 24 entries. The box is editable and takes any text,
// which is why CheckInput tests the text and not the index.
QComboBox* NumberCombo(QWidget* parent, const char* name, int from, int to) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->setEditable(true);
  for (int i = from; i <= to; ++i) c->addItem(QString::number(i));
  return c;
}

// Sets each descendant explicitly, not just the container. Enabling therefore wipes out finer
// settings inside, and calls that narrow single controls have to come after it.
void EnableAll(QWidget* w, bool on) {
  w->setEnabled(on);
  for (QWidget* c : w->findChildren<QWidget*>()) c->setEnabled(on);
}

}  // namespace

// Builds the controls and fills them from the group, which the dialog points to but does not own.
// Nothing is written back until btnOKClick, so Cancel leaves the group as it was.
TfmMonMethod::TfmMonMethod(QWidget* owner, TKorvFileMonGrp* group) : QDialog(owner), group_(group) {
  setObjectName("fmMonMethod");
  setWindowTitle(U("監視方法の設定"));
  auto* v = new QVBoxLayout(this);
  auto* kinds = new QGroupBox(U("監視種別:"), this);
  auto* kh = new QHBoxLayout(kinds);
  auto radio = [](QWidget* p, const char* name, const char* text) {
    auto* r = new QRadioButton(U(text), p);
    r->setObjectName(name);
    return r;
  };
  optMake = radio(kinds, "optMake", "作成監視");
  optDelete = radio(kinds, "optDelete", "削除監視");
  optUpdate = radio(kinds, "optUpdate", "更新監視");
  optArrive = radio(kinds, "optArrive", "期限監視");
  for (QRadioButton* r : {optMake, optDelete, optUpdate, optArrive}) kh->addWidget(r);
  v->addWidget(kinds);
  auto* ih = new QHBoxLayout;
  ih->addWidget(new QLabel(U("監視間隔:"), this));
  edtInterval = new QLineEdit("60", this);
  edtInterval->setObjectName("edtInterval");
  ih->addWidget(edtInterval);
  cmbUnit = new QComboBox(this);
  cmbUnit->setObjectName("cmbUnit");
  cmbUnit->addItems({U("秒"), U("分"), U("時間")});
  ih->addWidget(cmbUnit);
  ih->addStretch(1);
  v->addLayout(ih);
  chkSaveMadeFile = new QCheckBox(U("作成されたﾌｧｲﾙも保管する"), this);
  chkSaveMadeFile->setObjectName("chkSaveMadeFile");
  chkFileArrived = new QCheckBox(U("ｻｰﾋﾞｽ起動時、ﾌｧｲﾙは到着しているものとする"), this);
  chkFileArrived->setObjectName("chkFileArrived");
  v->addWidget(chkSaveMadeFile);
  v->addWidget(chkFileArrived);
  grpArrive = new QGroupBox(U("期限監視の方法:"), this);
  grpArrive->setObjectName("grpArrive");
  auto* ag = new QVBoxLayout(grpArrive);
  auto* pat = new QGroupBox(U("種類:"), grpArrive);
  auto* pg = new QGridLayout(pat);
  optYear = radio(pat, "optYear", "毎年");
  optMonth = radio(pat, "optMonth", "毎月");
  optWeek = radio(pat, "optWeek", "毎週");
  optDay = radio(pat, "optDay", "毎日");
  optHour = radio(pat, "optHour", "毎時");
  optInterval = radio(pat, "optInterval", "時間間隔");
  // The position in this array is the value of ArriveExpType, 0 for yearly up to 5 for the
  // interval. StoreInput has the same order and must change with it. The grid takes three per row:
  // index 4, hourly, lands in row 1, column 1.
  QRadioButton* patterns[] = {optYear, optMonth, optWeek, optDay, optHour, optInterval};
  for (int i = 0; i < 6; ++i) pg->addWidget(patterns[i], i / 3, i % 3);
  ag->addWidget(pat);
  pnlMonth = new QWidget(grpArrive);
  pnlMonth->setObjectName("pnlMonth");
  auto* mh = new QHBoxLayout(pnlMonth);
  mh->addWidget(new QLabel(U("指定月:"), pnlMonth));
  cmbMonth = NumberCombo(pnlMonth, "cmbMonth", 1, 12);
  mh->addWidget(cmbMonth);
  pnlDay = new QWidget(grpArrive);
  pnlDay->setObjectName("pnlDay");
  auto* dh = new QHBoxLayout(pnlDay);
  dh->addWidget(new QLabel(U("指定日:"), pnlDay));
  cmbDay = NumberCombo(pnlDay, "cmbDay", 1, 31);
  dh->addWidget(cmbDay);
  pnlTime = new QWidget(grpArrive);
  pnlTime->setObjectName("pnlTime");
  auto* th = new QHBoxLayout(pnlTime);
  lbTime = new QLabel(U("指定時間:"), pnlTime);
  cmbHour = NumberCombo(pnlTime, "cmbHour", 0, 23);
  lbHour = new QLabel(U("時"), pnlTime);
  cmbMinute = NumberCombo(pnlTime, "cmbMinute", 0, 59);
  cmbMinute->addItem(QString());
  cmbMinute->setEditText("1440");
  lbMinute = new QLabel(U("分"), pnlTime);
  for (QWidget* w : std::initializer_list<QWidget*>{lbTime, cmbHour, lbHour, cmbMinute, lbMinute}) th->addWidget(w);
  auto* row = new QHBoxLayout;
  row->addWidget(pnlMonth);
  row->addWidget(pnlDay);
  row->addWidget(pnlTime);
  ag->addLayout(row);
  grpWeek = new QGroupBox(U("曜日:"), grpArrive);
  grpWeek->setObjectName("grpWeek");
  auto* wh = new QHBoxLayout(grpWeek);
  const char* days[] = {"日", "月", "火", "水", "木", "金", "土"};
  const char* names[] = {"optSun", "optMon", "optTue", "optWed", "optThu", "optFri", "optSat"};
  for (int i = 0; i < 7; ++i) {
    optWeekDay[i] = radio(grpWeek, names[i], days[i]);
    wh->addWidget(optWeekDay[i]);
  }
  ag->addWidget(grpWeek);
  v->addWidget(grpArrive);
  v->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));

  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  for (QRadioButton* r : {optMake, optDelete, optUpdate, optArrive})
    connect(r, &QRadioButton::clicked, this, [this] { UpdateControls(); });
  for (QRadioButton* r : patterns) connect(r, &QRadioButton::clicked, this, [this] { UpdatePatternControls(); });
  connect(chkSaveMadeFile, &QCheckBox::toggled, this, [this](bool on) {
    if (on) OnSaveMadeFile();
  });

  // The values into the controls.
  loading_ = true;
  // A kind that matches none of the other three shows as creation monitoring.
  const int kind = group_->FileMonType;
  (kind == kFileMonUpdate ? optUpdate : kind == kFileMonDelete ? optDelete : kind == kFileMonDeadline ? optArrive : optMake)
      ->setChecked(true);
  const int unit = group_->MonitorIntervalUnit;
  cmbUnit->setCurrentIndex(unit == 1 ? 1 : unit == 2 ? 2 : 0);
  // The group holds the interval in seconds and the unit separately. 7200 with unit 2 shows as 2
  // hours, 300 with unit 1 as 5 minutes. StoreInput multiplies back, so values stored by this
  // dialog divide evenly.
  edtInterval->setText(QString::number(unit == 1 ? group_->MonitorInterval / 60
                                       : unit == 2 ? group_->MonitorInterval / 3600
                                                   : group_->MonitorInterval));
  loading_ = false;
  chkSaveMadeFile->setChecked(group_->Backups.SaveMadeFile);
  chkFileArrived->setChecked(group_->FileArrived);
  // A value outside 0 to 5 would run past the array, so yearly is shown for it.
  const int pattern = group_->ArriveExpType;
  (pattern >= 0 && pattern <= 5 ? patterns[pattern] : optYear)->setChecked(true);
  cmbMonth->setEditText(QString::number(group_->ArriveDateTime.Month));
  cmbDay->setEditText(QString::number(group_->ArriveDateTime.Day));
  cmbHour->setEditText(QString::number(group_->ArriveDateTime.Hour));
  cmbMinute->setEditText(QString::number(group_->ArriveDateTime.Minute));
  // DayOfWeek counts from 1 for Sunday to 7 for Saturday while the array starts at 0: 4 selects
  // index 3, Wednesday. Values outside the range fall back to Sunday.
  const int wd = group_->ArriveDateTime.DayOfWeek;
  optWeekDay[wd >= 1 && wd <= 7 ? wd - 1 : 0]->setChecked(true);
  // Needs the kind and pattern buttons set before it, since their checked state decides what is
  // enabled.
  UpdateControls();
}

// Warns that a large or slowly written file may be backed up unfinished. The notice comes with
// each ticking until the dialog is accepted with the box ticked, which clears AlarmSaveMadeFile in
// btnOKClick.
void TfmMonMethod::OnSaveMadeFile() {
  if (!group_->AlarmSaveMadeFile) return;
  QMessageBox box(QMessageBox::NoIcon, KorvApplicationTitle(),
                  U("作成監視で検出するファイルは，検出した時点の内容を使用します。\n"
                    "ファイルサイズが大きいファイルやネットワーク接続で作成されるファイルなど，\n"
                    "ファイルの作成に時間がかかるファイルをバックアップの対象にすると\n"
                    "未完成のファイルがバックアップされる場合があります。"),
                  QMessageBox::Ok, this);
  box.button(QMessageBox::Ok)->setObjectName("btnOK");
  box.exec();
}

void TfmMonMethod::UpdateControls() {
  chkSaveMadeFile->setEnabled(optMake->isChecked());
  chkFileArrived->setEnabled(optArrive->isChecked());
  EnableAll(grpArrive, optArrive->isChecked());
  // EnableAll has just switched on the whole deadline box, so the fields the chosen pattern does
  // not use must be switched off again afterwards.
  if (optArrive->isChecked()) UpdatePatternControls();
}

void TfmMonMethod::UpdatePatternControls() {
  // The lines below enable the time panel unconditionally, which would undo the greying for the
  // other kinds.
  if (!optArrive->isChecked()) return;
  const bool year = optYear->isChecked(), month = optMonth->isChecked(), week = optWeek->isChecked(),
             day = optDay->isChecked(), hour = optHour->isChecked();
  // Yearly uses month, day and time, monthly day and time, weekly the weekday and time, daily hour
  // and minute, and hourly just the minute.
  EnableAll(pnlMonth, year);
  EnableAll(pnlDay, year || month);
  cmbHour->setEnabled(year || month || week || day);
  lbHour->setEnabled(year || month || week || day);
  for (QWidget* w : std::initializer_list<QWidget*>{lbTime, cmbMinute, lbMinute})
    w->setEnabled(year || month || week || day || hour);
  pnlTime->setEnabled(true);
  for (QRadioButton* r : optWeekDay) r->setEnabled(week);
}

bool TfmMonMethod::CheckInput() {
  // Puts the focus on the faulty field, shows the message and returns false, so a test can refuse
  // in a single return statement.
  auto refuse = [](QWidget* w, const QString& text) {
    w->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(text);
    return false;
  };
  if (!IsAllDigits(S(edtInterval->text()))) return refuse(edtInterval, U("監視間隔の値が不正です"));
  // One day is the limit in each unit: 86400 seconds, 1440 minutes or 24 hours. The index is kept
  // at 0 or above because a combo box without a selection reports -1.
  const int highest[] = {86400, 1440, 24};
  const int top = highest[std::max(0, cmbUnit->currentIndex())];
  bool ok = false;
  const long long interval = edtInterval->text().toLongLong(&ok);
  // ok is false when the digits do not fit a long long, so an overlong number gets the same range
  // message as 0.
  if (!ok || interval < 1 || interval > top)
    return refuse(edtInterval, U("監視間隔は%1 - %2 の値を指定してください").arg(1).arg(top));
  // The deadline fields are greyed for the other kinds, so their contents must not block OK.
  if (!optArrive->isChecked()) return true;
  const bool year = optYear->isChecked(), month = optMonth->isChecked(), week = optWeek->isChecked(),
             day = optDay->isChecked(), hour = optHour->isChecked();
  // Fails for anything but digits and for numbers too large for an int. The callers test the
  // range, and do so after this call because it fills out.
  auto number = [](QComboBox* c, int& out) {
    if (!IsAllDigits(S(c->currentText()))) return false;
    bool good = false;
    out = c->currentText().toInt(&good);
    return good;
  };
  int m = 0, d = 0, h = 0, mi = 0;
  if (year && (!number(cmbMonth, m) || m < 1 || m > 12)) return refuse(cmbMonth, U("指定月が不正です"));
  if (year || month) {
    if (!number(cmbDay, d)) return refuse(cmbDay, U("指定日が不正です"));
    int last = 31;
    // No year is entered, so February allows 29. Yearly on 31 April is refused, while the monthly
    // pattern accepts 31 because it names no month.
    if (year) last = m == 2 ? 29 : (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31;
    if (d < 1 || d > last) return refuse(cmbDay, U("指定日が不正です"));
  }
  if ((year || month || week || day) && (!number(cmbHour, h) || h < 0 || h > 23))
    return refuse(cmbHour, U("指定時間が不正です"));
  if (!number(cmbMinute, mi)) return refuse(cmbMinute, U("指定時間が不正です"));
  if ((year || month || week || day || hour) && (mi < 0 || mi > 59)) return refuse(cmbMinute, U("指定時間が不正です"));
  return true;
}

// Relies on CheckInput having passed: the interval is converted here without another test.
void TfmMonMethod::StoreInput() {
  if (optMake->isChecked()) group_->FileMonType = kFileMonCreate;
  if (optUpdate->isChecked()) group_->FileMonType = kFileMonUpdate;
  if (optDelete->isChecked()) group_->FileMonType = kFileMonDelete;
  if (optArrive->isChecked()) group_->FileMonType = kFileMonDeadline;
  const int unit = std::max(0, cmbUnit->currentIndex());
  const int factor[] = {1, 60, 3600};
  // Back to seconds: 5 with unit 1 gives 300. The limits in CheckInput keep the product at 86400
  // or less, well within an int.
  group_->MonitorInterval = edtInterval->text().toInt() * factor[unit];
  group_->MonitorIntervalUnit = unit;
  group_->Backups.SaveMadeFile = chkSaveMadeFile->isChecked();
  group_->FileArrived = chkFileArrived->isChecked();
  QRadioButton* patterns[] = {optYear, optMonth, optWeek, optDay, optHour, optInterval};
  for (int i = 0; i < 6; ++i)
    if (patterns[i]->isChecked()) group_->ArriveExpType = i;
  // Fields the chosen kind or pattern does not use were not necessarily checked. Text that is not
  // all digits leaves the stored value unchanged.
  auto take = [](QComboBox* c, uint16_t& field) {
    if (IsAllDigits(S(c->currentText()))) field = static_cast<uint16_t>(c->currentText().toInt());
  };
  take(cmbMonth, group_->ArriveDateTime.Month);
  take(cmbDay, group_->ArriveDateTime.Day);
  take(cmbHour, group_->ArriveDateTime.Hour);
  take(cmbMinute, group_->ArriveDateTime.Minute);
  for (int i = 0; i < 7; ++i)
    if (optWeekDay[i]->isChecked()) group_->ArriveDateTime.DayOfWeek = static_cast<uint16_t>(i + 1);
  // Each file carries its own copy of the kind, which has to follow the group's. Files already in
  // the list would otherwise keep the old one.
  for (const auto& f : group_->Files) f->MonType = group_->FileMonType;
}

void TfmMonMethod::btnOKClick() {
  if (!CheckInput()) return;
  StoreInput();
  // Accepting with the box ticked counts as having seen the notice, so OnSaveMadeFile stays quiet
  // for this group from now on.
  if (chkSaveMadeFile->isChecked()) group_->AlarmSaveMadeFile = false;
  accept();
}
