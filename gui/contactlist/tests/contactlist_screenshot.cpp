// Renders the contact-input list window into docs/screenshots/contactlist.png
// (argument: the output file) on a fresh installation holding a few units.
#include <QApplication>
#include <QTreeWidget>

#include "RelayMonDat.h"
#include "korv/contactlist/RelayMonList.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

// Saves units into a temporary installation, opens the list window on them and grabs it with the
// first network row selected. The units are written before the window is shown, because showing it
// reads the list. A failed setup step or an image that cannot be saved gives exit code 1.
int main(int argc, char** argv) {
  korv::test::TempInstallation inst(false);
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  TKorvRegDat::Reset();
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QString::fromUtf8(kContactListTitle));
  auto unit = [](int type, const char* address, int com, bool sel, int chan, const char* comment, const std::string& key) {
    TKorvRelayMonItem u(type, sel, chan);
    u.IPAddress = address;
    u.ComNo = com;
    u.Port = type == 1 ? "6001" : "";
    u.Comment = comment;
    u.FileKey = key;
    u.SaveToFile(key.empty() ? "" : u.FindFileOfAddress(address));
    return u.FileKey;
  };
  const std::string key = unit(1, "192.0.2.20", 1, true, 1, "サーバ室 扉センサ", "");
  unit(1, "192.0.2.20", 1, true, 3, "サーバ室 温度警報", key);
  unit(1, "192.0.2.31", 1, false, 0, "電源盤", "");
  unit(2, "", 2, false, 0, "UPS 接点", "");
  TfmRelayMon w;
  if (!w.FormCreate()) return 1;
  w.show();
  QApplication::processEvents();
  w.lvHost_Conv->topLevelItem(0)->setSelected(true);
  QApplication::processEvents();
  return w.grab().save(argc > 1 ? argv[1] : "contactlist.png") ? 0 : 1;
}
