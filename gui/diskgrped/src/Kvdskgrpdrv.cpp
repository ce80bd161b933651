// The drive list of the general page: the drives a group may watch, one of
// them ticked, and when the threshold goes back to its defaults because the
// drive, the kind or the unit changed.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>

#include "korv/diskgrped/Kvdskgrpmain.h"
#include "korv/diskgrped/Kvdskgrpprop.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"

using korv::drives::MonitorDrive;
using korv::mondlg::Q;

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// Replaces drives_ as a whole. The rows of lvDiskMonList hold indexes into it and TickedDrive
// hands out pointers into it, so a reload must be followed by FillDriveList, and a drive pointer
// taken earlier must not be used afterwards. Without a ReadDrives callable the list is empty.
void TfmDskMonGrp::LoadDiskDrives() { drives_ = ReadDrives ? ReadDrives() : std::vector<MonitorDrive>{}; }

// Rebuilds the rows from drives_. With restore set, the drive held in setting_ is ticked again,
// or, if it is gone, the user is warned and the setting lets go of it. Without restore nothing is
// ticked and setting_ is left as it is.
void TfmDskMonGrp::FillDriveList(bool restore) {
  // Creating, ticking and colouring rows emits itemChanged. The flag keeps lvDiskMonListChange
  // out, which would otherwise take the restored tick for a user's choice and could put the stored
  // thresholds back to defaults.
  filling_ = true;
  lvDiskMonList->setUpdatesEnabled(false);
  lvDiskMonList->clear();
  if (drives_.empty()) ShowErrorMessage(U("監視可能ディスク情報の取得に失敗しました。"));
  QTreeWidgetItem* match = nullptr;
  for (size_t i = 0; i < drives_.size(); ++i) {
    const MonitorDrive& d = drives_[i];
    auto* row = new QTreeWidgetItem(lvDiskMonList,
                                    {Q(d.rootPath), Q(d.label), QString::number(diskgrped::TotalMBOf(d)),
                                     QString::number(diskgrped::UsageRateOf(d)), Q(d.fileSystem)});
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Unchecked);
    // The row remembers its index in drives_. TickedDrive and lvDiskMonListChange go from the row
    // to the drive through it.
    row->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
    // A stored drive is the same mount point of the same size and role.
    if (!setting_->RootPath.empty() && !match && d.rootPath == setting_->RootPath &&
        static_cast<int64_t>(diskgrped::TotalMBOf(d)) == setting_->TotalVolMB &&
        d.systemDrive == setting_->SystemDrive)
      match = row;
  }
  if (restore && match) match->setCheckState(0, Qt::Checked);
  lvDiskMonList->setUpdatesEnabled(true);
  RedrawDriveList();
  filling_ = false;
  if (!setting_->RootPath.empty() && restore && !match) {
    ShowWarningMessage(U("監視するディスクが存在しません\n再度監視するディスクを選択してください"));
    setting_->ClearDrive();
  }
}

// Returns the first ticked row, or null. KeepOneDriveTicked sees to it that there is no second
// one.
QTreeWidgetItem* TfmDskMonGrp::TickedRow() const {
  for (int i = 0; i < lvDiskMonList->topLevelItemCount(); ++i)
    if (lvDiskMonList->topLevelItem(i)->checkState(0) == Qt::Checked) return lvDiskMonList->topLevelItem(i);
  return nullptr;
}

const MonitorDrive* TfmDskMonGrp::TickedDrive() const {
  QTreeWidgetItem* row = TickedRow();
  if (!row) return nullptr;
  const auto i = row->data(0, Qt::UserRole).toULongLong();
  return i < drives_.size() ? &drives_[i] : nullptr;
}

// With no tick every row is black. With one, the ticked row stays black and the others turn grey.
void TfmDskMonGrp::RedrawDriveList() {
  const bool any = TickedRow() != nullptr;
  // FillDriveList calls this while it is still filling, so the flag goes back to its former value
  // and not simply to false.
  const bool wasFilling = filling_;
  filling_ = true;  // colours change the items; that is no tick
  for (int i = 0; i < lvDiskMonList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lvDiskMonList->topLevelItem(i);
    const QColor colour = !any || row->checkState(0) == Qt::Checked ? QColor(Qt::black) : QColor(128, 128, 128);
    for (int c = 0; c < row->columnCount(); ++c) row->setForeground(c, colour);
  }
  filling_ = wasFilling;
}

// Leaves item as the one ticked row and returns the number of ticks found before the others were
// taken away: moving the tick from one drive to another gives 2, a first tick gives 1.
int TfmDskMonGrp::KeepOneDriveTicked(QTreeWidgetItem* item) {
  int n = 0;
  for (int i = 0; i < lvDiskMonList->topLevelItemCount(); ++i)
    if (lvDiskMonList->topLevelItem(i)->checkState(0) == Qt::Checked) ++n;
  if (n >= 2)
    for (int i = 0; i < lvDiskMonList->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = lvDiskMonList->topLevelItem(i);
      // This emits itemChanged again for the other row. inChange_, set by the caller, stops that
      // nested call.
      if (row != item && row->checkState(0) == Qt::Checked) row->setCheckState(0, Qt::Unchecked);
    }
  lvDiskMonList->setCurrentItem(item);
  RedrawDriveList();
  return n;
}

// Reacts to a tick set or removed by the user. A new tick either keeps the thresholds in setting_
// or replaces them with defaults for the drive, depending on what differs from the setting.
// Removing the tick leaves setting_ alone, so ticking the same drive again can keep its
// thresholds.
void TfmDskMonGrp::lvDiskMonListChange(QTreeWidgetItem* item) {
  if (loading_ || filling_ || inChange_ || !item) return;
  inChange_ = true;
  int n = 0;
  const bool only = chkRecordOnly->isChecked();
  bool openDialog = false;
  if (item->checkState(0) == Qt::Checked) {
    n = KeepOneDriveTicked(item);
    const MonitorDrive& r = drives_[item->data(0, Qt::UserRole).toULongLong()];
    if (n > 0) {
      TKorvDiskcapSetting& s = *setting_;
      const int kind = cbxMonType->currentIndex(), unit = cbxMonBy->currentIndex();
      if (s.RootPath.empty()) {
        s.DiskcapMonType = kind;
        s.DiskcapMonBy = unit;
        s.SetDefaults(r);
        openDialog = !only;
      } else if (kind != s.DiskcapMonType || unit != s.DiskcapMonBy) {
        // The combo boxes do not write to setting_ while no drive is ticked, so a kind or unit
        // chosen in that time is noticed and taken over here.
        s.DiskcapMonType = kind;
        s.DiskcapMonBy = unit;
        s.SetDefaults(r);
        if (!only) ShowWarningMessage(U("監視種別または監視条件が変更されているため、\nしきい値を標準値に設定します。"));
      } else if (s.DiskcapMonBy == 1) {
        // Unit 1 is an amount in MB or kB, which only makes sense for the disk it was set for.
        // Another mount point, another total size or another system role therefore brings the
        // defaults back.
        if (r.rootPath != s.RootPath) {
          s.SetDefaults(r);
          if (!only) ShowWarningMessage(U("監視ディスクが変更されました。\nしきい値を標準値に設定します。"));
        } else if (static_cast<int64_t>(diskgrped::TotalMBOf(r)) != s.TotalVolMB || r.systemDrive != s.SystemDrive) {
          s.SetDefaults(r);
          if (!only) ShowWarningMessage(U("監視ディスク情報が変更されているため、\nしきい値を標準値に設定します。"));
        }
      } else {
        // Percentages carry over to another drive, so only the drive data is replaced and the
        // levels stay.
        s.AssignDrive(r);
        // A system drive has tighter bounds for the first level: at most 90 % used, or at least 10
        // % free. A used level of 95 moved onto it falls back to the defaults, while 90 stays.
        if (r.systemDrive && ((kind == 1 && s.Level[0] > 90) || (kind == 0 && s.Level[0] < 10))) {
          s.SetDefaults(r);
          if (!only) ShowWarningMessage(U("設定済みのしきい値は不正です。\nしきい値を標準値に設定します。"));
        }
      }
    }
  } else {
    RedrawDriveList();
  }
  btnPropDisk->setEnabled(n >= 1 && !only);
  inChange_ = false;
  // Opened last, once inChange_ is cleared and the button state is set, because the dialog runs
  // its own event loop.
  if (openDialog) btnPropDiskClick();
}

void TfmDskMonGrp::cbxMonTypeChange() {
  if (loading_) return;
  const MonitorDrive* d = TickedDrive();
  // Without a ticked drive there is nothing to compute defaults from. The choice stays in the
  // combo box until lvDiskMonListChange compares it with setting_.
  if (!d) return;
  if (warn_) ShowWarningMessage(U("監視種別が変更されました。\nしきい値を標準値に設定します。"));
  setting_->DiskcapMonType = cbxMonType->currentIndex();
  setting_->DiskcapMonBy = cbxMonBy->currentIndex();
  setting_->SetDefaults(*d);
}

void TfmDskMonGrp::cbxMonByChange() {
  if (loading_) return;
  const MonitorDrive* d = TickedDrive();
  if (!d) return;
  if (warn_) ShowWarningMessage(U("監視単位が変更されました。\nしきい値を標準値に設定します"));
  setting_->DiskcapMonType = cbxMonType->currentIndex();
  setting_->DiskcapMonBy = cbxMonBy->currentIndex();
  setting_->SetDefaults(*d);
}

void TfmDskMonGrp::btnReloadModemClick() {
  const MonitorDrive* d = TickedDrive();
  const bool restore = d != nullptr;
  // Must come before LoadDiskDrives, which invalidates d. It also makes FillDriveList look for the
  // drive ticked now and not for the one stored earlier.
  if (d) setting_->AssignDrive(*d);
  LoadDiskDrives();
  FillDriveList(restore);
  // FillDriveList ticks with the change handler shut out, so the button has to be set here.
  btnPropDisk->setEnabled(TickedRow() && !chkRecordOnly->isChecked());
}

void TfmDskMonGrp::btnPropDiskClick() {
  if (chkRecordOnly->isChecked()) return;
  const MonitorDrive* d = TickedDrive();
  if (!d) return;
  TfmDskProp dlg(this, *d, setting_.get());
  dlg.exec();
}
