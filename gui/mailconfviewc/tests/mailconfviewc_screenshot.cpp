// Renders the counter on a few records:   mailconfviewc_screenshot <file.png>
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "korv/gui/frame.h"
#include "korv/mailconfviewc/CounterMain.h"
#include "korv/test/fixture.h"
#include "mailconflib.h"

// Exits with 0 when the picture was saved, 1 when saving failed and 2 when no file name was given.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mailconfviewc_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "ﾒｰﾙ開封状況", .instanceName = "", .needsAdmin = false});
  const time_t now = std::time(nullptr);
  // ago counts days back from now, 86400 seconds each: six records fall on today, two on yesterday
  // and one three days back, so the day blocks get different totals.
  const struct {
    int ago;
    uint8_t send, open;
  } recs[] = {{0, 1, 1}, {0, 1, 1}, {0, 1, 0}, {0, 2, 0}, {0, 0, 0}, {0, 1, 1}, {1, 1, 1}, {1, 4, 0}, {3, 1, 1}};
  for (const auto& r : recs) {
    MailStatusRec m;
    std::memset(&m, 0, sizeof m);
    m.AcceptID = 1;
    m.SendTime = static_cast<uint32_t>(now - r.ago * 86400);
    m.SendStatus = r.send;
    m.OpenStatus = r.open;
    std::snprintf(m.ToAddr, sizeof m.ToAddr, "user@example.jp");
    SetMailStatus(&m);
  }
  TfmMain fm;
  // FormShow is not run here, so the path of the records is set by hand before they are counted.
  fm.Info.RecordsFile = (inst.Install() / "MCONF/Mlcffile.dat").string();
  fm.DoUpdateAllCnt();
  fm.pcMain->setCurrentIndex(3);
  fm.show();
  QApplication::processEvents();
  return fm.grab().save(argv[1]) ? 0 : 1;
}
