// Renders the message monitor window on its rule tab into a PNG file:
//   msgmonwin_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>

#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/msgmonwin/Msgmon.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace fs = std::filesystem;

// Fills a temporary installation with two monitor groups and four message rules, opens the window
// on them, selects the first rule and saves what the window shows. The data must be written before
// FormCreate, which reads it. The exit code is 2 without a file argument, 1 when the window cannot
// be set up or the picture cannot be saved, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: msgmonwin_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  const fs::path folder = inst.Install() / "lib" / "MsgMon";
  fs::create_directories(folder);
  // The literals are UTF-8, while the data files are CP932.
  auto write = [&](const char* name, const std::string& text) {
    korv::test::WriteFileBytes(folder / name, korv::codec::TextToCp932(text));
  };
  write("MsgMon.dat", "[0100]\r\nId=アプリログ\r\nComment=業務ログの監視\r\nMonType=0\r\n"
                      "[0200]\r\nId=システム\r\nComment=システムイベント\r\nMonType=1\r\n");
  korv::test::OwnMessageIdCommon(
      inst.Install(),
      korv::codec::TextToCp932(
          "[_$KorcalmeCmn]\r\nHoldSyslog=1\r\nNotifyType=1\r\nIndexAlreadySet=1\r\n"
          "[1001-E]\r\nComment=ディスク障害\r\nSimpleMsg=ﾃﾞｨｽｸ満杯\r\nListIndex=0\r\n"
          "[2001-W]\r\nKorvaneCmd=/opt/korvane/bin/fix.sh\r\nComment=製品ルール\r\nListIndex=2\r\n"),
      "lib");
  // ListIndex 1 and 3 fit between the 0 and 2 of the rules above, so the two files together number
  // four rules without a duplicate.
  write("kormsgid.dat", "[ALL-0001]\r\nComment=全メッセージ\r\nListIndex=1\r\n"
                        "[10-20-0042]\r\nComment=範囲ルール\r\nSimpleMsg=範囲\r\nListIndex=3\r\n");
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kMsgMonTitle, .instanceName = "", .needsAdmin = false});
  TfmMsgMon fm;
  if (!fm.FormCreate({"2"})) return 1;
  fm.show();
  fm.lvMsgId->topLevelItem(0)->setSelected(true);
  // Lets the pending show, layout and selection events run before the window is grabbed.
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
