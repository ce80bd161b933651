// imagebrowse: shows one picture file.
//   imagebrowse [-m name] [-s] [-f file] [-o mode] [-n percent] [-d] [-k] [-c] [-a caption] [-w mode]
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/imagebrowse/Imgvwmain.h"

int main(int argc, char** argv) {
  // The lock is the viewer name's, taken after the request is written.
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "imagebrowse", .title = QString::fromUtf8(kViewerTitle), .instanceName = "",
                                  .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  std::vector<std::string> args(argv + 1, argv + argc);
  TKorvImageViewerMainClass form(args);
  if (!form.Started()) return form.HandedOver() ? 0 : 1;
  app.SetMainWindow(&form);
  return app.Exec();
}
