// initsetup: the first settings of a new installation, run by the
// installer. No argument or "-m"; any other single argument is refused.
// Exit code 0 after 完了 or ｷｬﾝｾﾙ, 1 for a refused argument or a failed start.
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/initsetup/InitSetUp.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "initsetup", .title = QStringLiteral("Korvane ｾｯﾄｱｯﾌﾟ"),
                                  .instanceName = "", .needsAdmin = false, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  QStringList args = QApplication::arguments();
  args.removeFirst();
  return RunInitSetUp(args);
}
