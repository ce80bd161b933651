// userswin: the user window. No arguments. Without administrator rights it
// says so and ends (1); a second start brings the running window to the
// front and ends (0).
#include <QApplication>

#include <string>

#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"
#include "korv/userswin/UserMan.h"
#include "korvdat.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv, UsersWinProgram());
  std::string product;
  if (ReadProductName(product)) KorvSetApplicationTitle(QString::fromStdString(product));
  if (!app.Start()) return app.ExitCode();
  TfmUserMan form;
  app.SetMainWindow(&form);
  form.show();
  form.FormShow();
  app.Log("running");
  return app.Exec();
}
