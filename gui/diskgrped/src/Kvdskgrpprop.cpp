// The threshold dialog of the ticked drive.
#include "korv/diskgrped/Kvdskgrpprop.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "korv/diskgrped/Kvdskgrpmain.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"

using korv::mondlg::Q;
using korv::mondlg::S;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Accepts text made up of digits only, at most 18 of them, so std::stoll cannot overflow: the
// largest int64_t has 19 digits. On false, out keeps its old value, and the enter handlers rely on
// that to hold on to the last good number.
bool ReadValue(const QLineEdit* box, int64_t& out) {
  const std::string text = S(box->text());
  if (!IsAllDigits(text) || text.size() > 18) return false;
  out = std::stoll(text);
  return true;
}

QString MbKb(uint64_t mb, uint64_t kb) { return QString("%1 MB (%2 kB)").arg(mb).arg(kb); }

}  // namespace

// Every widget and connection must be in place before FormShow runs, because FormShow fills the
// list, sets the sliders and sets the focus. The setting behind the pointer is only read until
// btnOKClick writes to it, so Cancel leaves it as it was. It must outlive the dialog.
TfmDskProp::TfmDskProp(QWidget* owner, const korv::drives::MonitorDrive& drive, TKorvDiskcapSetting* setting)
    : QDialog(owner), drive_(drive), setting_(setting) {
  setObjectName("fmDskProp");
  setWindowTitle(U("ﾃﾞｨｽｸ容量監視のﾌﾟﾛﾊﾟﾃｨ"));
  auto* top = new QVBoxLayout(this);
  lvDiskDetail = new QTreeWidget(this);
  lvDiskDetail->setObjectName("lvDiskDetail");
  lvDiskDetail->setRootIsDecorated(false);
  lvDiskDetail->setHeaderLabels({U("項目"), U("内容")});
  lvDiskDetail->setColumnWidth(0, 110);
  top->addWidget(lvDiskDetail);
  auto* limit = new QGroupBox(U("しきい値設定"), this);
  auto* lh = new QHBoxLayout(limit);
  lbRate = new QLabel(U("率 :"), limit);
  edtLimitRate = new QLineEdit(limit);
  edtLimitRate->setObjectName("edtLimitRate");
  lbPercent = new QLabel("%", limit);
  lbVol = new QLabel(U("容量値 :"), limit);
  edtLimitVol = new QLineEdit(limit);
  edtLimitVol->setObjectName("edtLimitVol");
  cbxLimitBy = new QComboBox(limit);
  cbxLimitBy->setObjectName("cbxLimitBy");
  cbxLimitBy->addItems({"MB", "kB"});
  for (QWidget* w : {static_cast<QWidget*>(lbRate), static_cast<QWidget*>(edtLimitRate),
                     static_cast<QWidget*>(lbPercent), static_cast<QWidget*>(lbVol),
                     static_cast<QWidget*>(edtLimitVol), static_cast<QWidget*>(cbxLimitBy)})
    lh->addWidget(w);
  top->addWidget(limit);
  auto* notify = new QGroupBox(U("警告段階の監視値設定"), this);
  auto* ng = new QGridLayout(notify);
  // The widget arrays are indexed by level, 1 to 3, with level 3 in the top row. Index 0 has no
  // slider, because Level[0] of the setting is the threshold itself.
  for (int level = 3, row = 0; level >= 1; --level, ++row) {
    ng->addWidget(new QLabel(U("ﾚﾍﾞﾙ%1:").arg(level), notify), row, 0);
    trkLevel[level] = new QSlider(Qt::Horizontal, notify);
    trkLevel[level]->setObjectName(QString("trkLevel%1").arg(level));
    trkLevel[level]->setTickPosition(QSlider::TicksBelow);
    edtLevel[level] = new QLineEdit(notify);
    edtLevel[level]->setObjectName(QString("edtLevel%1").arg(level));
    edtLevel[level]->setReadOnly(true);
    edtByLev[level] = new QLineEdit(notify);
    edtByLev[level]->setObjectName(QString("edtByLev%1").arg(level));
    edtByLev[level]->setReadOnly(true);
    SetDigitsWidth(edtByLev[level], 3);  // the unit: "%", "MB" or "kB"
    ng->addWidget(trkLevel[level], row, 1);
    ng->addWidget(edtLevel[level], row, 2);
    ng->addWidget(edtByLev[level], row, 3);
    // valueChanged also fires when code moves a slider. The ordering_ flag is what keeps
    // trkLevelChange quiet while the dialog sets the sliders itself.
    connect(trkLevel[level], &QSlider::valueChanged, this, [this] { trkLevelChange(); });
  }
  top->addWidget(notify);
  top->addLayout(MakeOkCancelRow(this, btnOK, btnCancel, U("設定")));
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  // activated comes only from a choice by the user, so the setCurrentIndex call in FormShow does
  // not run cbxLimitByChange.
  connect(cbxLimitBy, qOverload<int>(&QComboBox::activated), this, [this] { cbxLimitByChange(); });
  edtLimitRate->installEventFilter(this);
  edtLimitVol->installEventFilter(this);
  FormShow();
}

// Entering a threshold box records its number and leaving it compares the two. The event still
// goes on to QDialog, so the box handles its focus as usual.
bool TfmDskProp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (watched == edtLimitRate) edtLimitRateEnter();
    if (watched == edtLimitVol) edtLimitVolEnter();
  } else if (event->type() == QEvent::FocusOut) {
    if (watched == edtLimitRate) edtLimitRateExit();
    if (watched == edtLimitVol) edtLimitVolExit();
  }
  return QDialog::eventFilter(watched, event);
}

// Shows the drive's figures, then loads the setting in a fixed order: bounds, threshold, track,
// levels. Each step needs the result of the one before it.
void TfmDskProp::FormShow() {
  const uint64_t totalMB = diskgrped::TotalMBOf(drive_), totalKB = diskgrped::TotalKBOf(drive_);
  // Free space is capped at the total, so the list cannot show more free than there is.
  const uint64_t freeMB = std::min(diskgrped::FreeMBOf(drive_), totalMB);
  const uint64_t freeKB = std::min(diskgrped::FreeKBOf(drive_), totalKB);
  const int rate = diskgrped::UsageRateOf(drive_);
  const std::pair<const char*, QString> rows[] = {
      {"ドライブ名", Q(drive_.rootPath)},
      {"ラベル名", Q(drive_.label)},
      {"ファイルシステム", Q(drive_.fileSystem)},
      {"総容量", MbKb(totalMB, totalKB)},
      {"使用量", MbKb(diskgrped::UsedMBOf(drive_), diskgrped::UsedKBOf(drive_))},
      {"未使用量", MbKb(freeMB, freeKB)},
      {"使用率", QString("%1 %").arg(rate)},
      {"未使用率", QString("%1 %").arg(100 - rate)},
  };
  for (const auto& [item, value] : rows) new QTreeWidgetItem(lvDiskDetail, {U(item), value});
  bounds_ = diskgrped::ComputeBounds(setting_->DiskcapMonType, totalMB, totalKB, drive_.systemDrive);
  // Level[0] is a volume when DiskcapMonBy is 1 and a rate otherwise. It goes into the matching
  // box, and the other box shows the default from bounds_.
  const bool byVol = setting_->DiskcapMonBy == 1;
  cbxLimitBy->setCurrentIndex(setting_->DiskcapLimitType == 0 ? 0 : 1);
  if (byVol) {
    edtLimitVol->setText(QString::number(setting_->Level[0]));
    edtLimitRate->setText(QString::number(bounds_.defaultRate));
  } else {
    edtLimitRate->setText(QString::number(setting_->Level[0]));
    edtLimitVol->setText(QString::number(cbxLimitBy->currentIndex() == 1 ? bounds_.defaultKB : bounds_.defaultMB));
  }
  ReadValue(edtLimitRate, lastRate_);
  ReadValue(edtLimitVol, lastVol_);
  // This call builds track_ from the threshold. It must come before the loop below, which clamps
  // the stored levels to that track and replaces the provisional values set here.
  UpdateRanges();
  ordering_ = true;
  for (int level = 3; level >= 1; --level) {
    // A stored level outside the track moves to the nearer end: with lo 80 and hi 95, a stored 70
    // becomes 80.
    value_[level] = std::clamp(setting_->Level[level], track_.lo, track_.hi);
    trkLevel[level]->setValue(track_.PositionOf(value_[level]));
  }
  ordering_ = false;
  // Slider signals were ignored during the loop, so one direct call now puts the levels in order
  // and fills their text boxes.
  trkLevelChange();
  (byVol ? edtLimitVol : edtLimitRate)->setFocus(Qt::OtherFocusReason);
}

QLineEdit* TfmDskProp::ActiveBox() const { return setting_->DiskcapMonBy == 1 ? edtLimitVol : edtLimitRate; }

// Picks the limits in the unit of the box that ActiveBox returns. The three cases are rate, kB and
// MB, and both functions must agree on what DiskcapMonBy means.
void TfmDskProp::ActiveBounds(int64_t& minimum, int64_t& maximum, int64_t& def) const {
  if (setting_->DiskcapMonBy != 1) {
    minimum = bounds_.minRate, maximum = bounds_.maxRate, def = bounds_.defaultRate;
  } else if (cbxLimitBy->currentIndex() == 1) {
    minimum = bounds_.minKB, maximum = bounds_.maxKB, def = bounds_.defaultKB;
  } else {
    minimum = bounds_.minMB, maximum = bounds_.maxMB, def = bounds_.defaultMB;
  }
}

// Rebuilds the slider track after the threshold or unit changes, while each level keeps its
// relative place. If the track ran from 50 to 100 and a level stood at 75, its share is 0.5; on a
// new track from 80 to 100 it lands on 80 + 0.5 * 20 = 90.
void TfmDskProp::UpdateRanges() {
  double relative[4] = {};
  // A track without width would mean dividing by zero. The share then stays 0 and the level starts
  // at the low end.
  for (int level = 1; level <= 3; ++level)
    if (track_.hi != 0 && track_.hi != track_.lo)
      relative[level] = double(value_[level] - track_.lo) / double(track_.hi - track_.lo);
  // Changing a range can move a slider and emit valueChanged. Without the flag, trkLevelChange
  // would work on a half-updated set of sliders.
  ordering_ = true;
  for (int level = 1; level <= 3; ++level) trkLevel[level]->setRange(0, 0);
  QLineEdit* box = ActiveBox();
  int64_t minimum = 0, maximum = 0, def = 0, value = 0;
  ActiveBounds(minimum, maximum, def);
  // An unreadable or out-of-range threshold is replaced by the default. The remembered value
  // follows, so leaving the box later does not count the default as a new entry.
  if (!ReadValue(box, value) || value > maximum || value < minimum) {
    box->setText(QString::number(def));
    value = def;
    (box == edtLimitRate ? lastRate_ : lastVol_) = def;
  }
  // For type 1 the levels lie between the minimum and the threshold, otherwise between the
  // threshold and the maximum. With bounds 1 to 99 and threshold 80, that gives 1 to 80 or 80 to
  // 99.
  const int64_t lo = setting_->DiskcapMonType == 1 ? minimum : value;
  const int64_t hi = setting_->DiskcapMonType == 1 ? value : maximum;
  track_ = diskgrped::LevelTrack::Of(lo, hi);
  for (int level = 1; level <= 3; ++level) {
    QSlider* t = trkLevel[level];
    value_[level] = lo + static_cast<int64_t>(relative[level] * double(hi - lo));
    value_[level] = std::clamp(value_[level], track_.lo, track_.hi);
    // The range goes first, because QSlider clamps setValue to the range it has at that moment.
    t->setRange(track_.minimum, track_.maximum);
    t->setValue(track_.PositionOf(value_[level]));
    const int span = track_.maximum - track_.minimum;
    // A fifth of the span, rounded up: a span of 19 gives 3 + 1 = 4, a span of 100 gives 20.
    t->setTickInterval(span / 5 + (span % 5 ? 1 : 0));
  }
  ordering_ = false;
  const bool byRate = setting_->DiskcapMonBy != 1;
  lbRate->setEnabled(byRate);
  edtLimitRate->setEnabled(byRate);
  lbPercent->setEnabled(byRate);
  lbVol->setEnabled(!byRate);
  edtLimitVol->setEnabled(!byRate);
  cbxLimitBy->setEnabled(!byRate);
  const QString unit = byRate ? "%" : cbxLimitBy->currentText();
  for (int level = 1; level <= 3; ++level) edtByLev[level]->setText(unit);
  box->setToolTip(U("設定可能な値：%1 ～ %2").arg(minimum).arg(maximum));
  // The text shows the exact value_, not the slider position. Scaling by one common factor cannot
  // swap two levels, so no new ordering is needed here.
  for (int level = 1; level <= 3; ++level) edtLevel[level]->setText(QString::number(value_[level]));
}

void TfmDskProp::edtLimitRateEnter() { ReadValue(edtLimitRate, lastRate_); }
void TfmDskProp::edtLimitVolEnter() { ReadValue(edtLimitVol, lastVol_); }

// Returning early on an unchanged number avoids another scaling pass, whose truncation could shift
// the levels. Text that is not a number goes to UpdateRanges, which puts the default in its place.
void TfmDskProp::edtLimitRateExit() {
  int64_t v = 0;
  const bool numeric = ReadValue(edtLimitRate, v);
  if (numeric && v == lastRate_) return;
  if (numeric) lastRate_ = v;
  UpdateRanges();
}

void TfmDskProp::edtLimitVolExit() {
  int64_t v = 0;
  const bool numeric = ReadValue(edtLimitVol, v);
  if (numeric && v == lastVol_) return;
  if (numeric) lastVol_ = v;
  UpdateRanges();
}

// The number in the box is not converted. UpdateRanges reads it in the new unit and falls back to
// that unit's default when it is out of range.
void TfmDskProp::cbxLimitByChange() {
  UpdateRanges();
  edtLimitVol->setFocus(Qt::OtherFocusReason);
}

void TfmDskProp::trkLevelChange() {
  // The setValue calls below emit valueChanged again, so this check stops the handler from
  // re-entering itself.
  if (ordering_) return;
  ordering_ = true;
  // A bar the user moved takes the value of its position; the others keep
  // their exact values.
  for (int level = 1; level <= 3; ++level)
    if (trkLevel[level]->value() != track_.PositionOf(value_[level]))
      value_[level] = track_.ValueAt(trkLevel[level]->value());
  // ApplyLevelOrder may change more than the moved level, so all three sliders and text boxes are
  // refreshed from value_ afterwards.
  diskgrped::ApplyLevelOrder(setting_->DiskcapMonType, value_[1], value_[2], value_[3]);
  for (int level = 1; level <= 3; ++level) trkLevel[level]->setValue(track_.PositionOf(value_[level]));
  ordering_ = false;
  for (int level = 1; level <= 3; ++level) edtLevel[level]->setText(QString::number(value_[level]));
}

// Checks the threshold against the same limits as UpdateRanges, but refuses it instead of
// replacing it. Nothing is written to the setting before the check passes, so a refusal leaves it
// whole and the dialog open.
void TfmDskProp::btnOKClick() {
  QLineEdit* box = ActiveBox();
  int64_t minimum = 0, maximum = 0, def = 0, value = 0;
  ActiveBounds(minimum, maximum, def);
  const QString refusal = U("しきい値は %1 - %2 の値を指定してください").arg(minimum).arg(maximum);
  if (!ReadValue(box, value) || value < minimum || value > maximum) {
    box->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(refusal);
    return;
  }
  // The unit is stored only when monitoring by volume; monitoring by rate leaves the earlier unit
  // in the setting.
  if (setting_->DiskcapMonBy == 1) setting_->DiskcapLimitType = cbxLimitBy->currentIndex();
  setting_->Level[0] = value;
  for (int level = 1; level <= 3; ++level) setting_->Level[level] = value_[level];
  accept();
}
