// The ordered condition lists of the group editor (message strings of a
// file, event filters of a log): each row owns a copy of its entry; the
// first row's condition column is empty, every other shows "AND" or "OR";
// rows move up and down, sort by a column, and OK stores them in display
// order.
#pragma once

#include <QDialog>
#include <QTreeWidget>

#include <map>
#include <memory>

class QMenu;
class QAction;
class QPushButton;

class TKorvRowListDlg : public QDialog {
  Q_OBJECT
 public:
  // columns: the headers, the condition column first.
  TKorvRowListDlg(QWidget* owner, const QStringList& columns);

  void UpdateCaptions();
  void UpdateButtons();
  void AddClick();
  void PropClick();
  void DeleteSelected();
  void MoveUp();
  void MoveDown();
  void SortList(int column);
  void SelectAll();
  int RowCount() const { return lvList->topLevelItemCount(); }

  QTreeWidget* lvList = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnProp = nullptr;
  QPushButton* btnDel = nullptr;
  QPushButton* btnTermUp = nullptr;
  QPushButton* btnTermDown = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QMenu* pmnuTermList = nullptr;
  QAction* pmnuProp = nullptr;
  QAction* pmnuDel = nullptr;
  QAction* pmnuAdd = nullptr;
  int SortColumn = 0;
  bool SortAscending = true;

 protected:
  // The entry of a row (owned by the dialog) and what the row shows.
  void* RowObject(QTreeWidgetItem* row) const;
  QTreeWidgetItem* AppendRow(std::shared_ptr<void> object);
  void ClearRows();
  // The row's AND flag and the texts of the columns after the first.
  virtual bool RowAnd(const void* object) const = 0;
  virtual QStringList RowTexts(const void* object) const = 0;
  // Edits a new entry: the object, or null when the edit was cancelled.
  virtual std::shared_ptr<void> NewObject() = 0;
  // Edits the row's entry in place: true on OK.
  virtual bool EditObject(void* object) = 0;
  void CaptionRow(QTreeWidgetItem* row);
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::map<const QTreeWidgetItem*, std::shared_ptr<void>> objects_;
  bool selectingAll_ = false;
};
