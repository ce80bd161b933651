// Renders the group editor with a new group on the first offered drive into
// a PNG file:  diskgrped_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTreeWidget>

#include <cstdio>
#include <fstream>

#include "korv/diskgrped/Kvdskgrpmain.h"
#include "korv/gui/frame.h"
#include "korv/test/fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: diskgrped_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "ﾃﾞｨｽｸ容量監視", .instanceName = "", .needsAdmin = false});
  // Two mounts every machine has, so the picture does not show the host's table.
  const std::string info = (inst.Base() / "mountinfo").string();
  std::ofstream(info) << "21 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                      << "22 21 0:20 / /dev/shm rw,relatime - tmpfs tmpfs rw\n";
  TfmDskMonGrp fm;
  fm.ReadDrives = [info] { return korv::drives::ListMonitorDrives(info, "/nonexistent-sys"); };
  if (!fm.FormCreate({})) return 1;
  fm.edtGrpName->setText(QString::fromUtf8("システム領域"));
  fm.edtGrpComment->setText(QString::fromUtf8("ルートの使用量"));
  fm.resize(600, 540);
  fm.show();
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
