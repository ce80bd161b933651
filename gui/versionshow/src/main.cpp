// versionshow: shows the installed product's name and version.
#include <QApplication>
#include <QMessageBox>

#include "desktop/dtopregdat.h"
#include "korv/gui/frame.h"
#include "korvdat.h"

int main(int argc, char** argv) {
  std::string title, product, version, copyright;
  try {
    korv::desktop::TKorvDtopRegDat dtop;
    dtop.LoadReadOnly();
    title = korv::desktop::TKorvDtopRegDat::GetAliasProductName();
  } catch (...) {
  }
  try {
    TKorvRegDat reg;
    product = TKorvRegDat::GetProductName();
    version = TKorvRegDat::GetVersionNumber();
    copyright = TKorvRegDat::GetCopyright();
  } catch (...) {
  }
  if (title.empty()) title = product;
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "versionshow", .title = QString::fromStdString(title), .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                  QString::fromStdString(product + "\nVersion " + version + (copyright.empty() ? "" : "\n" + copyright)),
                  QMessageBox::Ok);
  box.setObjectName("fmVersion");
  box.exec();
  return 0;
}
