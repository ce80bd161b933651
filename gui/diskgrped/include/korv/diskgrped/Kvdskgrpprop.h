// The threshold dialog of one drive: its figures, the threshold by rate or
// volume within bounds from the drive's size, and the three warning levels
// on track bars kept in order. Only "設定" changes the setting.
#pragma once

#include <QDialog>

#include "korv/diskgrped/DiskcapSetting.h"
#include "korvdisk.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTreeWidget;

class TfmDskProp : public QDialog {
  Q_OBJECT
 public:
  TfmDskProp(QWidget* owner, const korv::drives::MonitorDrive& drive, TKorvDiskcapSetting* setting);

  void FormShow();
  void UpdateRanges();
  void edtLimitRateEnter();
  void edtLimitRateExit();
  void edtLimitVolEnter();
  void edtLimitVolExit();
  void cbxLimitByChange();
  void trkLevelChange();
  void btnOKClick();
  const diskgrped::DiskcapBounds& Bounds() const { return bounds_; }
  const diskgrped::LevelTrack& Track() const { return track_; }
  // Level 1 to 3 as shown.
  int64_t LevelValue(int level) const { return value_[level]; }

  QTreeWidget* lvDiskDetail = nullptr;
  QLabel* lbRate = nullptr;
  QLineEdit* edtLimitRate = nullptr;
  QLabel* lbPercent = nullptr;
  QLabel* lbVol = nullptr;
  QLineEdit* edtLimitVol = nullptr;
  QComboBox* cbxLimitBy = nullptr;
  QSlider* trkLevel[4] = {};      // 1 to 3
  QLineEdit* edtLevel[4] = {};    // 1 to 3
  QLineEdit* edtByLev[4] = {};    // 1 to 3
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* ActiveBox() const;
  void ActiveBounds(int64_t& minimum, int64_t& maximum, int64_t& def) const;

  const korv::drives::MonitorDrive& drive_;
  TKorvDiskcapSetting* setting_;
  diskgrped::DiskcapBounds bounds_;
  // The levels' exact values; the track bars show them through track_.
  diskgrped::LevelTrack track_;
  int64_t value_[4] = {};
  int64_t lastRate_ = 0, lastVol_ = 0;
  bool ordering_ = false;
};
