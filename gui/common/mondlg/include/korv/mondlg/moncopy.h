// The group copy dialog of the monitor group lists: asks for the new name,
// checks it, asks before overwriting a group of that name, refuses while
// that group is open in its editor (its edit lock is held), and has the
// kind's group list make the copy.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

struct TKorvMonCopyKind {
  QString caption;              // "SNMP監視のコピー", ...
  bool colonCaptions = false;   // "コピー元(&S):" on group boxes (the trap list)
  std::string lockPrefix;       // the kind's group lock, before the section
  // The refusal while that group is open, %1 the name; empty: "%1の情報は編集中のため，上書きできません".
  QString lockedText;
  // Loads a fresh group list; the section of the group whose Id is id
  // exactly, or empty. Raises when the file cannot be read.
  std::function<std::string(const std::string& id)> findSection;
  // The kind's copy; raises its error.
  std::function<void(const std::string& from, const std::string& to)> copy;
};

// Sets findSection and copy from a group list type: a fresh List on
// folder, read whole, making the copy.
template <class List>
void SetCopyGroupList(TKorvMonCopyKind& kind, const std::string& folder) {
  kind.findSection = [folder](const std::string& id) {
    List list(folder);
    list.LoadCommonSettings();
    const auto* row = list.FindById(id);
    return row ? row->Section : std::string();
  };
  kind.copy = [folder](const std::string& from, const std::string& to) {
    List list(folder);
    list.LoadCommonSettings();
    list.CopyGroup(from, to);
  };
}

class TfmMonCopy : public QDialog {
 public:
  TfmMonCopy(QWidget* owner, const QString& sourceName, TKorvMonCopyKind kind);
  void btnOKClick();

  QLineEdit* edtCopyFrom = nullptr;
  QLineEdit* edtCopyTo = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvMonCopyKind kind_;
};
