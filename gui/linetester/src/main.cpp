// linetester: tries the command lines of dialcmd, msgboxcmd and the lamp commands by
// hand. Ends silently when the installation folder cannot be read.
#include <QApplication>
#include <QMessageBox>

#include "korv/forms/columns.h"
#include "korv/forms/dialogs.h"

#include "korv/linetester/window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (RefuseWithoutInstallation()) return 1;
  auto boxes = LogMessageBoxes("linetester");
  auto lists = korv::forms::FitEveryList();
  korv::linetester::ProductPaths paths;
  std::vector<std::string> warnings;
  if (!korv::linetester::ReadProductPaths(paths, true, &warnings)) return 0;
  for (const auto& w : warnings)
    QMessageBox::warning(nullptr, "linetester", QString::fromStdString(w));
  korv::linetester::LineTesterWindow window(paths);
  window.show();
  return app.exec();
}
