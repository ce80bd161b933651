// Renders the trap group editor on a group with conditions into a PNG file,
// and its patrol lamp page into a second one when named:
//   trapgrped_screenshot <file.png> [<lamp-page.png>]
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QTabWidget>

#include <cstdio>
#include <filesystem>

#include "SnmpMonDat.h"
#include "korv/gui/frame.h"
#include "korv/grppages/notifypages.h"
#include "korv/test/fixture.h"
#include "korv/trapgrped/snmpprop.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trapgrped_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kTrapEditorTitle, .instanceName = "", .needsAdmin = false});
  std::string section;
  fs::create_directories(inst.Install() / "lib" / "SnmpMon");
  {
    TKorvSnmpMonGrp g((inst.Install() / "lib" / "SnmpMon").string());
    g.Id = "スイッチ";
    g.Comment = "フロアスイッチのリンク断";
    g.MonitorAllTrap = false;
    g.MonitorGenericTrap = true;
    g.Generic.LinkDown = true;
    g.MonitorCommunityName = true;
    g.CommunityNames.Add(std::make_unique<TKorvSnmpCommunity>("public"));
    g.UsePLamp = true;
    g.RelayNo = "1,2";
    g.PLampAutoOff = true;
    g.PLampRemote = true;
    g.PLampAddr = "lamp.example";
    g.PLampPortNo = "10000";
    g.Save();
    section = g.Section;
  }
  TfmSnmpProp fm;
  if (!fm.FormCreate({section})) return 1;
  fm.show();
  QApplication::processEvents();
  if (!fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) return 1;
  if (argc < 3) return 0;
  fm.Page->setCurrentWidget(fm.Pages().tabPLamp);
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
