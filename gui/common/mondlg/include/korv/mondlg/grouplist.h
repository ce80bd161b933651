// The group list window of a monitor kind: every group of its file with
// the start of the group editor, copy, delete under the group's edit lock,
// the listing file and the kind-wide properties. A kind describes itself
// with TKorvMonGroupListKind and overrides the hooks where it differs.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korv/mondlg/MonProp.h"
#include "korv/mondlg/moncopy.h"

class QAction;
class QGroupBox;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TKorvMonGroupFile;
class TKorvMonGroupRow;

struct TKorvMonGroupListKind {
  const char* objectName = "";
  QString title;
  struct Column {
    QString text;
    int width;
    // A column past the name and the comment: its text for a row.
    std::function<QString(const TKorvMonGroupRow& row)> value = {};
  };
  std::vector<Column> columns;  // the first two are the name and the comment
  // The listing: its button's text (none: no listing), the key keeping the
  // file's name, the name proposed first, and the writing of the file.
  QString outputButton;
  std::string outputKey;
  const char* outputDefault = "";
  std::function<void(TKorvMonGroupFile& list, const std::string& path)> writeListing;
  const char* editor = "";         // the group editor program
  std::string lockPrefix;          // a group's edit lock, before its section
  bool deleteLastRowFirst = true;  // the order of a deletion of several rows
  // The properties: the dialog's caption, the kind's calendar and schedule
  // files (in its folder) and the schedule dialog's title.
  QString propertiesCaption;
  std::string calendarFile;
  std::string scheduleFile;
  QString scheduleTitle;
  const TKorvRecordKind* commonRecord = nullptr;  // the kind's common settings
  // The kind's group list on its folder; raises when the folder cannot be made.
  std::function<std::unique_ptr<TKorvMonGroupFile>()> open;
  // The kind's copy dialog over folder.
  std::function<std::unique_ptr<TfmMonCopy>(QWidget* owner, const QString& sourceName, const std::string& folder)>
      copy;
};

// The copy dialog of a kind whose list type is List, named objectName.
template <class List>
std::unique_ptr<TfmMonCopy> MakeMonGroupCopy(QWidget* owner, const QString& sourceName, const std::string& folder,
                                             TKorvMonCopyKind kind, const char* objectName) {
  SetCopyGroupList<List>(kind, folder);
  auto dlg = std::make_unique<TfmMonCopy>(owner, sourceName, std::move(kind));
  dlg->setObjectName(objectName);
  return dlg;
}

class TfmMonGroupList : public QDialog {
  Q_OBJECT
 public:
  explicit TfmMonGroupList(TKorvMonGroupListKind kind);
  ~TfmMonGroupList() override;

  // Registry data; false when the program must end (the reason was shown).
  virtual bool FormCreate();
  void RefreshList();
  virtual void UpdateButtons();
  void btnAddGrpClick();
  virtual void btnPropGrpClick();
  void btnDelGrpClick();
  void pmnCopyClick();
  void btnOutputClick();
  virtual void btnMonPropClick();
  virtual void btnCloseClick();
  // The listing's file name as the save dialog proposes it.
  std::string OutputFileName() const;

  QGroupBox* gbxMonGrp = nullptr;
  QTreeWidget* lvMonGrp = nullptr;
  QMenu* pmGrpList = nullptr;
  QAction* pmnEdit = nullptr;
  QAction* pmnCopy = nullptr;
  QAction* pmnDelete = nullptr;
  QAction* pmnNew = nullptr;
  QPushButton* btnAddGrp = nullptr;
  QPushButton* btnPropGrp = nullptr;
  QPushButton* btnDelGrp = nullptr;
  QPushButton* btnOutput = nullptr;  // only with a listing
  QPushButton* btnMonProp = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

  // Hooks. The list was just made; false ends the showing without rows.
  virtual bool ListOpened() { return true; }
  // The kind's own values in the properties dialog.
  virtual void KindSettings(TKorvMonKindSettings& settings) = 0;
  // The selection changed (not while Ctrl+A selects every row).
  virtual void SelectionChanged() { UpdateButtons(); }

  void StartEditor(const std::string& section);
  const TKorvMonGroupRow* FirstSelected() const;
  // A failure of fn is shown as an error.
  void ShowingErrors(const std::function<void()>& fn);

  TKorvMonGroupFile* File() const { return list_.get(); }
  const TKorvMonGroupListKind& Kind() const { return kind_; }

 private:
  void Build();

  TKorvMonGroupListKind kind_;
  std::unique_ptr<TKorvMonGroupFile> list_;
  bool selectAll_ = false;
};
