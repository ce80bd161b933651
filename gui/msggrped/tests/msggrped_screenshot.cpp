// Renders the group editor with a text-file group open into a PNG file:
//   msggrped_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>

#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/msggrped/Grpmain.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

// Writes a data file with one group, section 0100 and its two watched files, then opens that group
// in the editor and grabs the window. The file has to be in place before FormCreate, which loads
// the group by its section name. The exit code is 2 without an argument, 1 when the group does not
// open or the picture cannot be saved, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: msggrped_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  std::unique_ptr<korv::reg::Key> bell;
  korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\PokeBell", bell);
  // Count has to match the Entry lines below it: Count=2 goes with Entry0 and Entry1, and each of
  // these names a section further down.
  const std::string text =
      "[0100]\r\nId=アプリログ\r\nComment=業務ログの監視\r\nMonType=0\r\nMonitorInterval=30\r\nCount=2\r\n"
      "Entry0=_$MsgMonStr_0100_0\r\nEntry1=_$MsgMonStr_0100_1\r\n"
      "[_$MsgMonStr_0100_0]\r\nFileName=/var/log/app/app.log\r\nComment=業務アプリ\r\nCount=1\r\nEntry0=^ERROR,1,0\r\n"
      "[_$MsgMonStr_0100_1]\r\nFileName=/var/log/app/batch.log\r\nComment=夜間バッチ\r\nCount=0\r\n";
  fs::create_directories(inst.Install() / "lib" / "MsgMon");
  korv::test::WriteFileBytes(inst.Install() / "lib" / "MsgMon" / "MsgMon.dat", korv::codec::TextToCp932(text));
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "メッセージ監視", .instanceName = "", .needsAdmin = false});
  TfmGrpMain fm;
  if (!fm.FormCreate({"0", "0100"})) return 1;
  fm.resize(640, 520);
  fm.show();
  fm.lvFileList->topLevelItem(0)->setSelected(true);
  // Lets the pending events of the show and the selection run before the picture is taken.
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
