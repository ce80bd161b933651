// deskagentctl: switches the desktop message console on or off.
#include <QApplication>

#include "desktop/dtopregdat.h"
#include "korv/deskagentctl/DtpUse.h"
#include "korv/gui/frame.h"

using korv::desktop::TKorvDtopRegDat;

int main(int argc, char** argv) {
  TKorvDtopRegDat regDat;
  // The title of the boxes before the rights are known.
  try {
    regDat.LoadReadOnly();
  } catch (...) {
    return 1;
  }
  korv::gui::KorvApplication app(
      argc, argv,
      {.name = "deskagentctl", .title = QString::fromStdString(TKorvDtopRegDat::GetAliasProductName()),
       .instanceName = kDtpUseInstanceName, .needsAdmin = true,
       .needAdminText = "管理者権限がないので操作できません", .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  try {
    regDat.Load();
  } catch (...) {
    return 1;
  }
  TfmDtpUse form;
  if (!form.FormCreate()) return 0;
  app.SetMainWindow(&form);
  form.show();
  return app.Exec();
}
