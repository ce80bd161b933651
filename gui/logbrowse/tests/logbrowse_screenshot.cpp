// Renders the log browser on a service log with a search into a PNG file:
//   logbrowse_screenshot <file.png>
#include <QApplication>
#include <QLineEdit>
#include <QTreeView>

#include <cstdio>

#include "envdata/loglist.h"
#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/logbrowse/LogView.h"
#include "korv/test/fixture.h"

// Builds a temporary installation with a made-up service log, opens the real window on it, runs a
// search and saves the picture. The installation and log files have to exist before the window is
// shown, because its first show event reads them. Exit code 2 means a missing argument, 1 a failed
// set-up or save.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: logbrowse_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  std::string log;
  const char* lines[] = {"alertcore:main process started.PID=4120", "init:Time=52", "argv[1]=[001]",
                         "alertcore:NO_MODEM setup completed.", "main loop start.",
                         "ThreadGetRequest: request accepted.(001/0001)", "通知要求を受け付けました。ネットID=0001",
                         "電話通知を開始します。ユーザ=taro", "メール通知を送信しました。宛先=hanako@example.com"};
  int sec = 0;
  for (const char* l : lines) {
    char stamp[32];
    // Nine lines at 7-second steps run from 10:10:00 to 10:10:56.
    std::snprintf(stamp, sizeof stamp, "[2026/12/20 10:%02d:%02d] ", 10 + sec / 60, sec % 60);
    log += stamp + std::string(l) + "\r\n";
    sec += 7;
  }
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "ログビューア", .instanceName = "", .needsAdmin = false,
                                              .needAdminText = ""});
  ::TKorvOptionLogList kinds;
  kinds.Load();
  std::filesystem::create_directories(kinds.LogFolder);
  korv::test::WriteFileBytes(std::filesystem::path(kinds.LogFolder) / "smain.log", korv::codec::TextToCp932(log));
  korv::test::WriteFileBytes(std::filesystem::path(kinds.LogFolder) / "smain.old", korv::codec::TextToCp932(log));
  TfmLogView fm;
  fm.show();
  QApplication::processEvents();
  // Three of the nine lines contain this word.
  fm.edtFilter->setText("通知");
  // Called directly to search at once; it also stops the 500 ms timer that setText() has started.
  fm.FilterTimerTimer();
  // Row 1 is the second line found; the Rows flag extends the selection over both columns.
  fm.lvLogView->selectionModel()->select(fm.lvModel->index(1, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QApplication::processEvents();
  return fm.grab().save(argv[1]) ? 0 : 1;
}
