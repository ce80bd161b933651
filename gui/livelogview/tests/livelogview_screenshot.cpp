// Renders the log monitor on a service log with a filter into a PNG file:
//   livelogview_screenshot <file.png>
#include <QApplication>
#include <QTreeWidget>

#include <cstdio>

#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/livelogview/LogRV.h"
#include "korv/test/fixture.h"

// Writes a nine-line service log into a temporary installation, opens the log monitor on it and
// saves a picture of the window. The log has to be on disk before the form is made, since the form
// offers logs whose files exist. Returns 2 without an argument, 1 when saving fails.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: livelogview_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  std::string log;
  const char* lines[] = {"alertcore:main process started.PID=4120", "init:Time=52", "argv[1]=[001]",
                         "alertcore:NO_MODEM setup completed.", "main loop start.",
                         "ThreadGetRequest: request accepted.(001/0001)", "通知要求を受け付けました。ネットID=0001",
                         "電話通知を開始します。ユーザ=taro", "メール通知を送信しました。宛先=hanako@example.com"};
  int sec = 0;
  for (const char* l : lines) {
    char stamp[32];
    // Seven seconds apart, the ninth line gets 10:10:56; a tenth would carry into the minute as
    // 10:11:03.
    std::snprintf(stamp, sizeof stamp, "[2026/12/20 10:%02d:%02d] ", 10 + sec / 60, sec % 60);
    log += stamp + std::string(l) + "\r\n";
    sec += 7;
  }
  std::filesystem::create_directories(inst.Install() / "log");
  korv::test::WriteFileBytes(inst.Install() / "log" / "smain.log", korv::codec::TextToCp932(log));
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "ログモニタ", .instanceName = "", .needsAdmin = false,
                                              .needAdminText = ""});
  // The 1 stands for administrator rights; with 0 the form would refuse and end.
  TfmLogRV fm({}, 1);
  fm.show();
  fm.mnuAutoUpdateClick();
  QApplication::processEvents();
  fm.lvLogContents->setCurrentItem(fm.lvLogContents->topLevelItem(0));
  QApplication::processEvents();
  return fm.grab().save(argv[1]) ? 0 : 1;
}
