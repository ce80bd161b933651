// msgeditor [message file]
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/msgeditor/msgeditor.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv, {.name = "msgeditor", .title = "msgeditor", .needsAdmin = false, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  korv::msgeditor::MsgEditorWindow w;
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) w.OpenFile(args.at(1));
  app.SetMainWindow(&w);
  w.show();
  return app.Exec();
}
