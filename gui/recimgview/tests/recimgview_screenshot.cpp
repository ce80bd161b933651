// Renders the recorded image viewer on a camera with three pictures into a PNG file:
//   recimgview_screenshot <file.png>
#include <QApplication>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "korv/gui/frame.h"
#include "korv/recimgview/Mdviewmain.h"
#include "korv/test/fixture.h"
#include "korvimage/codec.h"

// Returns 2 without a file name, 1 when the installation, the encoding or the saving fails, and 0
// once the PNG is written.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: recimgview_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  ::setenv("XDG_CONFIG_HOME", (inst.Base() / "config").c_str(), 1);
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "録画ﾋﾞｭｰｱ", .instanceName = "", .needsAdmin = false, .needAdminText = ""});
  korv::image::Picture p;
  p.width = 320;
  p.height = 240;
  p.rgb.resize(size_t(320) * 240 * 3);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      // Pixels lie row after row, three bytes each and without padding. Red runs from 0 to 254
      // across the width and blue from 0 to 253 down the height.
      unsigned char* px = &p.rgb[(size_t(y) * 320 + x) * 3];
      px[0] = static_cast<unsigned char>(x * 255 / 320);
      px[1] = 120;
      px[2] = static_cast<unsigned char>(y * 255 / 240);
    }
  std::string jpeg;
  if (!korv::image::EncodeJpeg(p, 90, jpeg)) return 1;
  const std::filesystem::path camera = inst.Install() / "Image" / "Motion" / "GATEPC" / "CAM01";
  std::filesystem::create_directories(camera);
  for (const char* n : {"MO_GATEPC_CAM01_north_20261219_101500_0000041_01.jpg",
                        "MO_GATEPC_CAM01_north_20261219_101500_0000042_02.jpg",
                        "MO_GATEPC_CAM01_yard_20261218_090012_0000043_01.jpg"})
    korv::test::WriteFileBytes(camera / n, jpeg);
  TfmMDView fm;
  fm.show();
  fm.FormShow();
  // Making the camera the current node fills the file list, so this has to come after FormShow has
  // built the tree and before a row is chosen below.
  for (QTreeWidgetItemIterator it(fm.tvMachineList); *it; ++it)
    if ((*it)->text(0) == "CAM01") fm.tvMachineList->setCurrentItem(*it);
  fm.lvFileList->setCurrentItem(fm.lvFileList->topLevelItem(0));
  // Lets queued events, such as pending layout work, run before the window is grabbed.
  QApplication::processEvents();
  return fm.grab().save(argv[1]) ? 0 : 1;
}
