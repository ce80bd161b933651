// trapimport: trapd.conf export and import (see trapimport.h). Boxes go to
// the desktop when there is one, and always to standard error, since the
// setup program also runs it without a desktop.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "korv/front.h"
#include "korv/storeguard.h"
#include "trapimport/trapimport.h"

namespace {

bool HaveDesktop() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && std::string(platform).starts_with("offscreen")) return false;
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"trapimport", std::string("usage: ") + korv::trapimport::kUsage +
                                                 "\nExports or imports the node manager's trap configuration.\n"
                                                 "Exit code 0 done, 1 option error, 2 file error, 4 unexpected.\n",
                                                 korv::trapimport::kUnexpected}))
    return *end;
  std::vector<std::string> args(argv, argv + argc);
  // A store refused while a restore is pending is said by the import's own
  // box, which goes to standard error as well.
  korv::pending::SetRefusalSayer([](const std::string&) {});
  std::unique_ptr<QApplication> app;
  const bool desktop = HaveDesktop();
  auto show = [&](const korv::trapimport::Box& box) {
    std::fprintf(stderr, "%s%s%s\n", box.caption.c_str(), box.caption.empty() ? "" : ": ", box.text.c_str());
    korv::front::Told();
    if (!desktop) return;
    if (!app) app = std::make_unique<QApplication>(argc, argv);
    const QMessageBox::Icon icon = box.icon == korv::trapimport::Icon::Warning       ? QMessageBox::Warning
                                   : box.icon == korv::trapimport::Icon::Information ? QMessageBox::Information
                                                                                     : QMessageBox::NoIcon;
    QMessageBox m(icon, QString::fromStdString(box.caption), QString::fromStdString(box.text), QMessageBox::Ok);
    m.exec();
  };
  return korv::trapimport::Run(args, show);
}
