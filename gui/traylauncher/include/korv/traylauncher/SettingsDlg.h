// The launcher's settings dialog: the groups and nets as a tree, the mode
// buttons, manual service start and stop and call-out, and on the right the
// schedule editor of the selected group or net.
#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <memory>
#include <string>

#include "korv/launcher/controller.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class TKorvEditUpDown;

namespace korv::traylauncher {

class CLauncherWnd;

// The item an editor works on: a group, or a net of it.
struct CItem {
  std::string group, net;
  bool IsNet() const { return !net.empty(); }
};

class CLauncherSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  CLauncherSettingsDlg(korv::launcher::CScheduleModel& model, korv::launcher::CLauncherState& state,
                       korv::launcher::CLauncherStore& store, CLauncherWnd& wnd, bool repair,
                       QWidget* owner = nullptr);

  // Used by the main window after each check.
  void SetIdLabel(const QString& id);
  void SetDescription(const QString& text);
  void SelectGroup(const std::string& g);

  void accept() override;

  // The editor.
  void ShowItem(const CItem& item, int kind);
  void ShowItem(const CItem& item) { ShowItem(item, StoredKind(item)); }
  bool Save(const CItem& item);
  bool Stored(bool stored);
  bool Changed(const CItem& item) const;
  bool LeaveTest(const CItem& item);
  bool ModeSwitchTest(const CItem& item);
  int SelectedKind() const;
  CItem Selected() const;
  void RepairOverlaps();

  // Buttons and menus.
  void OnDefine();
  void OnMonitor();
  void OnUpdate();
  void OnInterval();
  void OnWeekdays();
  void ShowMenu(QTreeWidgetItem* item, const QPoint& global);
  // The tree's context menu of the item (group or net), enabled as it is shown.
  std::unique_ptr<QMenu> BuildMenu(const CItem& item);
  void Release(const CItem& item);

  QPushButton *btnMonitor, *btnDefine, *btnOK, *btnCancel, *btnUpdate, *btnWeekday, *btnInterval, *btnHelp;
  QLabel *lblCaption, *lblDescription, *lblId;
  QTreeWidget* tree;
  QGroupBox *grpKind, *grpWhen, *grpDate, *grpTime;
  // Once, monthly, weekly, daily, hourly, holiday.
  std::array<QRadioButton*, 6> rbKind{};
  QCheckBox* chkOption;
  QLineEdit *edYear, *edMonth, *edDay, *edHour, *edMinute;
  TKorvEditUpDown *spYear, *spMonth, *spDay, *spHour, *spMinute;
  korv::launcher::Weekdays week{};

 private:
  int StoredKind(const CItem& item) const;
  bool Editable(const CItem& item) const;
  bool Validate();
  bool SpinStep(TKorvEditUpDown* spin, int steps);
  void SetDefaultTime(bool group);
  void TakeOverWeek(const CItem& item);
  void FillTree();
  void RefreshTree();
  void OnSelectionChanged(QTreeWidgetItem* now, QTreeWidgetItem* before);
  void UpdateLabels(const CItem& item);
  void EditChanged(QLineEdit* edit);
  static CItem ItemOf(const QTreeWidgetItem* item);
  QTreeWidgetItem* FindItem(const CItem& item) const;
  int Field(QLineEdit* edit) const;  // -1 for an empty or unreadable text

  korv::launcher::CScheduleModel& model_;
  korv::launcher::CLauncherState& state_;
  korv::launcher::CLauncherStore& store_;
  CLauncherWnd& wnd_;
  bool initialising_ = true;
  bool suppress_ = false;
  QString shownId_;
};

}  // namespace korv::traylauncher
