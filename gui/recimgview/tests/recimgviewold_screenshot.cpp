// Renders the older recorded image viewer with three pictures into a PNG file:
//   recimgviewold_screenshot <file.png>
#include <QApplication>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>

#include "korv/gui/frame.h"
#include "korv/recimgview/Mdviewold.h"
#include "korv/test/fixture.h"
#include "korvimage/codec.h"

// Exit codes are 2 for a missing file name, 1 for a failed preparation or save, and 0 for a
// written PNG.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: recimgviewold_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "映像ﾛｸﾞﾋﾞｭｰｱ", .instanceName = "", .needsAdmin = false});
  // The form is made before the pictures because its MotionFolder says where they have to go; it
  // reads them later, in FormShow.
  TfmMDViewOld fm;
  korv::image::Picture p;
  p.width = 320;
  p.height = 240;
  p.rgb.resize(size_t(320) * 240 * 3);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      unsigned char* px = &p.rgb[(size_t(y) * 320 + x) * 3];
      px[0] = static_cast<unsigned char>(x * 255 / 320);
      px[1] = static_cast<unsigned char>(y * 255 / 240);
      px[2] = 160;
    }
  std::string jpeg;
  if (!korv::image::EncodeJpeg(p, 90, jpeg)) return 1;
  // All three lie directly in the motion folder, with no machine or camera folders, so no tree
  // node has to be chosen before the list has rows.
  for (const char* n : {"MD_GATEPC_01_north_20261219_101500_0042_0001.jpg", "MD_GATEPC_01_north_20261219_101500_0042_0002.jpg",
                        "MD_GATEPC_02_yard_20261218_090012_1234_0001.jpg"})
    korv::test::WriteFileBytes(std::filesystem::path(fm.MotionFolder()) / n, jpeg);
  fm.show();
  fm.FormShow();
  // The first row becomes current so that the grabbed window shows a picture beside the list.
  fm.lvFileList->setCurrentItem(fm.lvFileList->topLevelItem(0));
  QApplication::processEvents();
  return fm.grab().save(argv[1]) ? 0 : 1;
}
