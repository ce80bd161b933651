// trapevented: the trap event editor window. The events of one trapd.conf
// in the list pane, the selected one's text in the text pane; the export of
// chosen events' action lines into an export file that the configured text
// editor opens, and the import of the edited file back into trapd.conf.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QStringList>

#include <string>

#include "trapdconf.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

inline constexpr char kTrapEventedTitle[] = "trapevented";

// The stored choice of putting the installation path before EXEC commands.
class CFullPathSetting {
 public:
  // A fresh reading of EventConfviewFullPath: true when the path is not added.
  bool Read();
  // Writes the opposite of the kept choice; false (message shown) on failure.
  bool Toggle();
  bool NoPath() const { return noPath_; }

 private:
  bool noPath_ = false;
};

// The trapd.conf path dialog (setting mode at start, change mode from the menu).
class CTrapdPathDlg : public QDialog {
 public:
  CTrapdPathDlg(QWidget* owner, bool changeMode, const QString& path);
  QString Path() const;
  void accept() override;

 private:
  QLineEdit* edtPath_;
};

// The export/import file dialog.
class CExportFileDlg : public QDialog {
 public:
  CExportFileDlg(QWidget* owner, bool importMode, const QString& path);
  QString Path() const;
  void accept() override;

 private:
  bool import_;
  QLineEdit* edtPath_;
};

class CExportFilterDlg : public QDialog {
 public:
  CExportFilterDlg(QWidget* owner, const std::array<bool, 4>& filter);
  std::array<bool, 4> Filter() const;

 private:
  std::array<QCheckBox*, 4> boxes_{};
};

class CEditorDlg : public QDialog {
 public:
  CEditorDlg(QWidget* owner, const QString& program);
  QString Program() const;

 private:
  QLineEdit* edtProgram_;
};

class CMainFrame : public QMainWindow {
 public:
  CMainFrame();

  // Start steps: registry, command line, installation paths, trapd.conf.
  // False: the program ends (the reason was shown, or the user cancelled).
  bool StartDocument(const QStringList& arguments);
  // Saves the paths and the editor when the window closes.
  void SaveSettingsOnClose();

  void OnImport();
  void OnExport();
  void OnSelectAll();
  void OnChangeTrapdPath();
  void OnExportFilter();
  void OnEditorSetting();
  void OnToggleFullPath();
  bool AskExportFile(bool importMode);
  void RunEditor();
  void Refresh();

  korv::trapevent::CTrapeventedDoc& Doc() { return doc_; }
  QListWidget* List() const { return lvEvents_; }
  QPlainTextEdit* Text() const { return edtEvent_; }
  QAction* ActionById(int id) const;
  std::string editorProgram = "notepad.exe";
  CFullPathSetting fullPath;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FillList();
  void OnItemChanged();
  void UpdateTitle();
  void UpdateLeftPaneActions();

  korv::trapevent::CTrapeventedDoc doc_;
  QListWidget* lvEvents_;
  QPlainTextEdit* edtEvent_;
  QAction *actImport_, *actExport_, *actExit_, *actFilter_, *actEditor_, *actPath_, *actFullPath_, *actSelectAll_;
  bool leftActive_ = true;
};
