// The user window: the users of one user group in a grid, the user commands
// (new, copy, delete, properties), in-place edits of the list columns, and
// the user group commands (create, delete, rename).
#pragma once

#include <QMainWindow>

#include <memory>
#include <string>

#include "korv/userswin/UserProp.h"
#include "korvuser.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QTableWidget;
class QToolButton;
class QKeyEvent;
class QWheelEvent;
class TKorvRegDat;
namespace korv::gui {
struct ProgramInfo;
}

// How the program starts: its log, title, rights and run-once lock (the
// window's receiver has the lock's name).
korv::gui::ProgramInfo UsersWinProgram();

class TfmUserMan : public QMainWindow, public TUserPropOwner {
  Q_OBJECT
 public:
  TfmUserMan();
  ~TfmUserMan() override;

  // Start-up after the rights and the lock: registry data, groups, grid,
  // window placement. False when the data could not be loaded (the window
  // then offers no user command).
  bool FormShow();

  // TUserPropOwner
  void AddUserToView(std::unique_ptr<TKorvNetUser>&& user) override;
  void UpdateUserInView(TKorvNetUser& user) override;
  bool IsUserLimitReached() const override;
  TKorvUserGroupList& Groups() override { return groups_; }
  TKorvNetUserList* CurrentGroup() override { return current_; }
  int UserMax() const override;
  int UserTotalMax() const override;

  // The commands, as the menus run them.
  void NewUser();
  void CopyUser();
  void DeleteUsers();
  void ShowProperties();
  void NewGroup();
  void DeleteGroup();
  void RenameGroup();
  void ChangeGroup(const std::string& name);
  void RefreshGrid();
  // Selection: rows (1-based data rows) in row mode, as a click in column 0 does.
  void SelectRows(int top, int bottom);
  void SelectAllRows();
  bool IsRowSelection() const { return selLeft_ == 0 && selRight_ != 0; }
  // The remembered selection: columns and 1-based data rows.
  struct GridSelection {
    int left, top, right, bottom;
  };
  GridSelection Selection() const { return {selLeft_, selTop_, selRight_, selBottom_}; }
  // In-place editing of the list columns is on.
  bool IsEditing() const;
  // The user of a data row (1-based), or null.
  TKorvNetUser* UserOfRow(int row) const;
  // Commits the cell last entered (as leaving it or closing does).
  void CommitCell();

  // Runs the property dialog (tests replace it to drive the dialog).
  std::function<void(TfmUserProp&)> RunPropDialog;

  QWidget* pnlToolbar = nullptr;
  QToolButton* sbtnNew = nullptr;
  QToolButton* sbtnCopy = nullptr;
  QToolButton* sbtnDelete = nullptr;
  QToolButton* sbtnProp = nullptr;
  QToolButton* sbtnPass = nullptr;
  QLabel* lblGroup = nullptr;
  QComboBox* cmbGrpList = nullptr;
  QTableWidget* sgUserList = nullptr;
  QMenu* mnuUser = nullptr;
  QMenu* popUser = nullptr;
  QAction* mnuNewGroup = nullptr;
  QAction* mnuDeleteGroup = nullptr;
  QAction* mnuRenameGroup = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TUserGrid;
  // The grid's keys and wheel: true when handled here; otherwise the grid
  // does its usual move and GridMoved follows it.
  bool GridKeyPress(QKeyEvent* key);
  void GridMoved();
  bool GridWheel(QWheelEvent* wheel);
  void MoveRowSelection(int row);
  void Build();
  void ShowGroupControls(bool visible);
  void ShowServiceCopyFailure(const EKorvServiceCopy& e);
  void WriteRow(int row, TKorvNetUser* user);
  void WidenLastColumn();
  void OpenProp(TKorvNetUser* existing, std::unique_ptr<TKorvNetUser> fresh);
  void OnCellPressed(int row, int column);
  void SetEditing(bool on);
  void ReadPlacement();
  void WritePlacement();
  int SelectedDataRow() const;  // the one data row of a one-row selection, else 0

  std::unique_ptr<TKorvRegDat> regDat_;
  // The users' edit lock, held while the window is open: it edits any user
  // at any time, so the other writers refuse the users meanwhile.
  TKorvEditLock editLock_{kUserRecord, ""};
  TKorvUserGroupList groups_;
  TKorvNetUserList* current_ = nullptr;
  TKorvNetUserList* addTo_ = nullptr;  // the group a copy goes to
  bool sort_ = true;
  bool loaded_ = false;
  int selLeft_ = -1, selTop_ = 0, selRight_ = -1, selBottom_ = 0;
  int editRow_ = -1, editCol_ = -1;  // the cell last entered (table coordinates)
  Qt::KeyboardModifiers pressModifiers_;  // of the last click in the grid
  enum class Follow { None, Cell, Row } follow_ = Follow::None;  // how a grid move updates the selection
  QList<QAction*> groupActions_;
};
