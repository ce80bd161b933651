// Renders the calendar editor, as a program shows it, into a PNG file:
//   forms_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>

#include <cstdio>
#include <memory>

#include "cascdat.h"
#include "korv/forms/calmain.h"
#include "korv/gui/frame.h"
#include "korv/test/fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: forms_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "Korvane", .instanceName = "", .needsAdmin = false});
  TKorvCalender cal;
  cal.WeekDayOff[0] = cal.WeekDayOff[6] = true;
  for (int d : {3, 4, 5, 6}) {
    auto e = std::make_unique<TKorvHoliday>(2024, 5, d);
    e->IsHoliday = true;
    cal.Add(std::move(e));
  }
  auto w = std::make_unique<TKorvHoliday>(2024, 5, 25);
  cal.Add(std::move(w));  // a working Saturday
  TfmCalMain fm(nullptr, &cal);
  fm.setWindowTitle(QString::fromUtf8("Korvane - カレンダー"));
  fm.show();
  fm.SetShownMonth(2024, 5);
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
