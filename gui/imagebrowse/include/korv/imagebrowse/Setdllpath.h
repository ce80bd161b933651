// "フォルダ設定": asks for the image library's folder when the viewer
// cannot load it at start-up.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

class TForm5 : public QDialog {
  Q_OBJECT
 public:
  // settingsFile: where the folder is kept as "DllPath"; fileName: the
  // library's file inside the folder.
  TForm5(std::string settingsFile, std::string fileName, QWidget* owner = nullptr);
  // The handle loaded by OK (null when none); the caller owns it.
  void* TakeLibrary();
  QLineEdit* txDllPath = nullptr;
  QPushButton* bOpenDialog = nullptr;
  QPushButton* bDllOk = nullptr;
  QPushButton* bDllCancel = nullptr;

 private:
  void txDllPathChange();
  void bOpenDialogClick();
  void bDllOkClick();
  std::string settingsFile_, fileName_;
  void* library_ = nullptr;
};
