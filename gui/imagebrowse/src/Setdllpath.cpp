/*
 * Asks the user for the folder that holds a given library file and loads the library from it.
 * Every change of the path field checks for the file, which switches OK and stores the folder; OK
 * then loads through korv::LoadTrustedLibrary. The handle waits in library_ until TakeLibrary
 * passes it on.
 */
#include "korv/imagebrowse/Setdllpath.h"

#include <dlfcn.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

#include "korv/forms/dialogs.h"
#include "korv/trustedlib.h"
#include "korv/imagebrowse/Imgvwmain.h"
#include "korvdat.h"

TForm5::TForm5(std::string settingsFile, std::string fileName, QWidget* owner)
    : QDialog(owner), settingsFile_(std::move(settingsFile)), fileName_(std::move(fileName)) {
  setObjectName("Form5");
  setWindowTitle("フォルダ設定");
  setFixedSize(345, 89);
  auto* label = new QLabel("DLLの場所 ：", this);
  label->setGeometry(8, 14, 80, 16);
  txDllPath = new QLineEdit(this);
  txDllPath->setObjectName("txDllPath");
  txDllPath->setGeometry(88, 10, 225, 22);
  bOpenDialog = new QPushButton("-", this);
  bOpenDialog->setObjectName("bOpenDialog");
  bOpenDialog->setGeometry(317, 11, 20, 20);
  bDllOk = new QPushButton("OK", this);
  bDllOk->setObjectName("bDllOk");
  bDllOk->setGeometry(176, 52, 75, 25);
  bDllOk->setEnabled(false);
  bDllCancel = new QPushButton("キャンセル", this);
  bDllCancel->setObjectName("bDllCancel");
  bDllCancel->setGeometry(262, 52, 75, 25);
  connect(txDllPath, &QLineEdit::textChanged, this, [this] { txDllPathChange(); });
  connect(bOpenDialog, &QPushButton::clicked, this, [this] { bOpenDialogClick(); });
  connect(bDllOk, &QPushButton::clicked, this, [this] { bDllOkClick(); });
  connect(bDllCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Hands the handle to the caller, who then owns it; a second call returns null until another OK
// loads again.
void* TForm5::TakeLibrary() {
  void* h = library_;
  library_ = nullptr;
  return h;
}

void TForm5::txDllPathChange() {
  const std::string folder = txDllPath->text().toStdString();
  std::error_code ec;
  // The error_code overload reports an unreadable path as false instead of throwing. The empty
  // test stops a blank field from matching fileName_ in the current directory.
  const bool there = !folder.empty() && std::filesystem::is_regular_file(std::filesystem::path(folder) / fileName_, ec);
  bDllOk->setEnabled(there);
  // Kept at once: the next start finds the library even when this one is cancelled.
  if (there) TKorvIniFile(settingsFile_).WriteString(kHandOver, "DllPath", folder);
}

void TForm5::bOpenDialogClick() {
  TfmFolder folder(this);
  // setText emits textChanged, so a picked folder passes the same check as a typed one.
  if (folder.exec() == QDialog::Accepted) txDllPath->setText(QString::fromStdString(folder.GetDirectory()));
}

void TForm5::bDllOkClick() {
  std::string why;
  void* h = korv::LoadTrustedLibrary(std::filesystem::path(txDllPath->text().toStdString()) / fileName_, &why);
  if (!h) return;  // stays open, as the user may pick another folder
  // Drops the handle of an earlier OK that nobody took.
  if (library_) ::dlclose(library_);
  library_ = h;
  accept();
}
