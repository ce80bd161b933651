// Renders the credits screen while an entry is shown:
//   creditroll_screenshot <file.png>
#include <QApplication>

#include <cstdio>

#include "korv/creditroll/StaffRoll.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: creditroll_screenshot <file.png>\n");
    return 2;
  }
  QApplication app(argc, argv);
  TfrmStaffRoll f;
  f.FormLoad();
  f.Timer1->stop();
  f.Timer2->stop();
  for (int i = 0; i < 114 * 2 + 20; ++i) f.Timer1Timer();
  for (int i = 0; i < 40; ++i) f.Timer2Timer();
  QApplication::processEvents();
  return f.grab().save(argv[1]) ? 0 : 1;
}
