// Renders the image viewer showing a picture at 50 % into a PNG file:
//   imagebrowse_screenshot <file.png>
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "korv/gui/frame.h"
#include "korv/imagebrowse/Imgvwmain.h"
#include "korv/test/fixture.h"
#include "korvimage/codec.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: imagebrowse_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  ::setenv("XDG_CONFIG_HOME", (inst.Install() / "config").c_str(), 1);
  korv::image::Picture p;
  p.width = 480;
  p.height = 320;
  // Three bytes a pixel without row padding: 480 * 320 * 3 = 460800.
  p.rgb.resize(size_t(p.width) * p.height * 3);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint8_t* px = &p.rgb[(size_t(y) * p.width + x) * 3];
      // The ramps stay within a byte: at most 40 + 479 / 3 = 199 here and 80 + 319 / 3 = 186
      // below.
      px[0] = uint8_t(40 + x / 3);
      px[1] = uint8_t(80 + y / 3);
      // A checkerboard of 40-pixel squares, so that wrong scaling shows at a glance.
      px[2] = uint8_t(((x / 40 + y / 40) % 2) ? 200 : 120);
    }
  std::string jpeg;
  korv::image::EncodeJpeg(p, 90, jpeg);
  const std::string file = (inst.Install() / "MO_gate_20261219.jpg").string();
  korv::test::WriteFileBytes(file, jpeg);
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kViewerTitle, .instanceName = "", .needsAdmin = false});
  TKorvImageViewerMainClass fm({"-s", "-f", file, "-o", "1", "-n", "50"});
  // Lets pending layout and paint events run before the window is grabbed.
  QApplication::processEvents();
  const bool ok = fm.grab().save(argv[1]);
  fm.ExitViewer();
  // 1 tells that the PNG could not be written, 2 above that no target was given.
  return ok ? 0 : 1;
}
