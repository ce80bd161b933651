// Renders the camera list with two hosts into a PNG file:
//   camlistwin_screenshot <file.png>
#include <QApplication>
#include <QTreeWidget>

#include <cstdio>

#include "korv/camlistwin/Camlist.h"
#include "korv/gui/frame.h"
#include "korv/test/fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: camlistwin_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  TKorvVMonHostList list;
  auto gate = std::make_unique<TKorvVMonHost>("gate-pc");
  gate->Comment = "正門";
  auto cam = std::make_unique<TKorvVMonCamera>();
  cam->Id = 2;
  cam->Title = "北側";
  gate->Cameras.push_back(std::move(cam));
  list.Hosts.push_back(std::move(gate));
  auto store = std::make_unique<TKorvVMonHost>("192.168.0.5");
  store->Port = "41010";
  store->Comment = "倉庫";
  list.Hosts.push_back(std::move(store));
  list.Save();
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "監視カメラの編集", .instanceName = "", .needsAdmin = false});
  TfmCamlst fm;
  fm.show();
  fm.FormShow();
  fm.lvCamList->topLevelItem(0)->setSelected(true);
  QApplication::processEvents();
  return fm.grab().save(argv[1]) ? 0 : 1;
}
