// cameraview [host]: live pictures of the cameras of one camera host.
#include <QApplication>
#include <QTimer>

#include "korv/forms/columns.h"
#include "korv/forms/dialogs.h"

#include "korv/cameraview/mainframe.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // A true result ends the program with status 1, before the message box log or the window exists.
  if (RefuseWithoutInstallation()) return 1;
  auto boxes = LogMessageBoxes("cameraview");
  auto lists = korv::forms::FitEveryList();
  korv::cameraview::MainFrame frame(argc > 1 ? argv[1] : "");
  if (!frame.canRun) {
    frame.showMessage(korv::cameraview::kMotionRefusal);
    return 0;
  }
  frame.show();
  // Runs ahead of the event loop and may open modal dialogs of its own; false means an
  // unregistered host or no choice made, and the program ends.
  if (!frame.LoadCameras()) return 0;
  return app.exec();
}
