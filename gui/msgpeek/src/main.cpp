// msgpeek: browses the mail boxes.   msgpeek [-a] [-p]
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/msgpeek/PeekMain.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "msgpeek", .title = QStringLiteral("MessageViewer"), .instanceName = "",
                                  .needsAdmin = false, .storesSettings = false});
  // Checked before the window is built, so a refused start ends without any box being read.
  if (!app.Start()) return app.ExitCode();
  std::vector<std::string> args;
  // Starts at 1 because PeekMain expects the options without the program name in front.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  korv::msgpeek::PeekMain form(args);
  app.SetMainWindow(&form);
  form.resize(900, 600);
  form.show();
  app.Log("window shown");
  return app.Exec();
}
