// Renders the progress window in its packing phase into a PNG file:
//   logcollectgui_screenshot <file.png>
#include <QApplication>
#include <QLabel>

#include <cstdio>

#include "korv/gui/frame.h"
#include "korv/logcollectgui/Status.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: logcollectgui_screenshot <file.png>\n");
    return 2;
  }
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "問題調査用資料の採取", .instanceName = "",
                                              .needsAdmin = false, .needAdminText = ""});
  TfmStatus fm;
  fm.show();
  // Run is not called, so the labels are set by hand to their packing look.
  fm.lbGetReg->setEnabled(true);
  fm.lbFCI->setEnabled(true);
  QFont bold = fm.lbFCI->font();
  bold.setBold(true);
  fm.lbFCI->setFont(bold);
  // Handles the events show and the font change queued, before the window is grabbed.
  QApplication::processEvents();
  // The suffix of the name picks the image format; an unknown one or a failed write exits with 1.
  return fm.grab().save(argv[1]) ? 0 : 1;
}
