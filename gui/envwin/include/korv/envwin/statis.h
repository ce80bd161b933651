// How one kind of statistics record is written: on or off, the file cycle,
// the name prefix, the folder, the extension, the quoting of numbers and
// the record of every repetition. OK writes into the kind after the checks;
// a missing folder is created (asked first when it lies outside the
// installation).
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TKorvStatis;

class TfmStatProp : public QDialog {
  Q_OBJECT
 public:
  TfmStatProp(QWidget* owner, TKorvStatis* statis);

  void UpdateControls();
  bool CheckInput();
  void btnOkClick();
  void btnFolderClick();

  // The folder chooser (start) -> folder or empty; replaceable for tests.
  std::function<QString(const QString&)> ChooseFolder;

  QLineEdit* edtDispName = nullptr;
  QCheckBox* chkOutput = nullptr;
  QRadioButton* optDay = nullptr;
  QRadioButton* optMonth = nullptr;
  QRadioButton* optYear = nullptr;
  QLabel* lblPrefix = nullptr;
  QLineEdit* edtPrefix = nullptr;
  QLabel* lblFolder = nullptr;
  QLineEdit* edtFolder = nullptr;
  QPushButton* btnFolder = nullptr;
  QLabel* lblExtent = nullptr;
  QLineEdit* edtExtent = nullptr;
  QCheckBox* chkQuote = nullptr;
  QCheckBox* chkAllNotify = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvStatis* statis_;
  std::string install_;
};

// True when the folder is the installation folder or lies below it, by
// whole path components of the canonical paths (links resolved where they
// exist), not by a text search.
bool IsInInstallation(const std::string& folder, const std::string& install);
