// A program built on the application frame, for the tests that start it
// twice. Its marker file gets one line per event:
//   "owner <pid>"              it holds the instance lock and runs
//   "second <exit code>"       it found the lock taken and ends
//   "msg <wParam> <lParam> minimized=<0|1> visible=<0|1>"  message 1124
//   "reload"                   message 1124 with wParam 1
// Arguments: --name NAME --marker FILE [--minimized]; or --admin-check,
// which exits 0 with administrator rights and 1 without.
#include <unistd.h>

#include <QTimer>
#include <QWidget>

#include <cstring>
#include <fstream>
#include <string>

#include "korv/gui/frame.h"

namespace {
std::string g_marker;
void Mark(const std::string& line) {
  std::ofstream out(g_marker, std::ios::app);
  out << line << "\n";
}
}  // namespace

int main(int argc, char** argv) {
  std::string name;
  bool minimized = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--admin-check") == 0) return korv::gui::HasAdminRights() ? 0 : 1;
    if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc) name = argv[++i];
    else if (std::strcmp(argv[i], "--marker") == 0 && i + 1 < argc) g_marker = argv[++i];
    else if (std::strcmp(argv[i], "--minimized") == 0) minimized = true;
  }
  korv::gui::KorvApplication app(argc, argv, {.name = "formsprobe", .title = "Probe",
                                              .instanceName = name, .needsAdmin = false});
  if (!app.Start()) {
    Mark("second " + std::to_string(app.ExitCode()));
    return app.ExitCode();
  }
  QWidget window;
  window.setWindowTitle("Probe");
  window.resize(200, 100);
  app.SetMainWindow(&window);
  app.OnReload = [] { Mark("reload"); };
  app.OnMessage = [&window](uintptr_t wParam, intptr_t lParam) {
    Mark("msg " + std::to_string(wParam) + " " + std::to_string(lParam) +
         " minimized=" + (window.isMinimized() ? "1" : "0") +
         " visible=" + (window.isVisible() ? "1" : "0"));
  };
  if (minimized)
    window.showMinimized();
  else
    window.show();
  Mark("owner " + std::to_string(::getpid()));
  return app.Exec();
}
