// Renders the statistics report viewer on a few days of network records into
// a PNG file:  reportview_screenshot <file.png>
#include <QApplication>
#include <QTreeWidget>

#include <cstdio>
#include <ctime>

#include "korv/gui/frame.h"
#include "korv/registry.h"
#include "korv/reportview/fMain.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvstats/recordwriter.h"

// Sets up a temporary installation with network records, opens the viewer on it, selects the
// network node and saves a picture of the window. The records must exist before the window is
// built, as its constructor reads the report kinds. Returns 2 for a missing argument and 1 when
// the setup or the saving fails.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reportview_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  // The installation's network record, switched on, in the folder it names.
  if (!korv::test::RecordsOn("network")) return 1;
  for (int day = 1; day <= 5; ++day) {
    std::tm t{};
    // Years count from 1900 and months from 0.
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 14 + day;
    t.tm_hour = 9;
    t.tm_isdst = -1;
    korv::stats::RecordWriteOptions o;
    o.settings = [](std::string_view kind) { return korv::stats::ReadRecordSettingsFromRegistry(kind); };
    o.now = std::mktime(&t);
    o.createFolders = true;
    const std::vector<std::string> rec = {"web01", "down", "192.0.2.10", "応答なし"};
    // Writes 60, 120, up to 300 records, so the files differ in size.
    for (int n = 0; n < day * 60; ++n) korv::stats::Korv_Add_Record("network", rec, o);
  }
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "統計情報ビューア", .instanceName = "",
                                              .needsAdmin = false, .needAdminText = ""});
  TfMain fm;
  fm.show();
  // Selecting the node fills the file list through the window's own signal.
  for (QTreeWidgetItemIterator it(fm.tvReptDir); *it; ++it)
    if ((*it)->text(0) == "ネットワーク監視") fm.tvReptDir->setCurrentItem(*it);
  QApplication::processEvents();
  return fm.grab().save(argv[1]) ? 0 : 1;
}
