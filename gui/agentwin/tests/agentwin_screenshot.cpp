// Renders the message agent window on its servers page into a PNG file:
//   agentwin_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>
#include <QTabWidget>

#include <cstdio>
#include <filesystem>

#include "korv/agentwin/NfgDlg.h"
#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: agentwin_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  const std::string root(korv::reg::kProductRoot);
  for (auto [name, disp, index] : {std::tuple{"Lamp", "信号灯", 1}, {"Board", "電光掲示板", 2}, {"Fax", "FAX", 3}}) {
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Create(root + "\\Setting\\Agent\\" + name, k);
    k->SetString("DispName", disp);
    k->SetDword("Index", static_cast<uint32_t>(index));
  }
  std::string ini = "[Common]\r\nPortNo=35000\r\nShowIntervalConfMsg=0\r\n[Own]\r\nAddr=127.0.0.1\r\n[Lamp]\r\nUseAgent=1\r\nCount=2\r\n"
                    "Entry0=srv01,0\r\nEntry1=03-1234-5678,1\r\n[Board]\r\nUseAgent=0\r\nCount=0\r\n";
  // The settings have to lie on disk before the window is made, because FormShow loads them.
  if (!korv::test::OwnNetworkSettings(inst.Install(), ini)) return 1;
  // Qt needs its application object before the first widget. Start is not called here, so the
  // object just carries the application.
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "", .title = "Korvane", .instanceName = "", .needsAdmin = false});
  TfmNfgDlg fm;
  // A fixed service state keeps the picture independent of the computer it is made on. It has to
  // be set before FormShow.
  fm.QueryService = [](KorvServiceStatus* s, uint32_t*) {
    s->dwCurrentState = KORV_SERVICE_STOPPED;
    return 1;
  };
  fm.show();
  if (!fm.FormShow()) return 1;
  fm.resize(420, 380);
  fm.pgcPages->setCurrentIndex(TfmNfgDlg::kServers);
  // Pending layout and paint events are handled first, so the picture shows the new size and page.
  QApplication::processEvents();
  // The program ends with 0 if the PNG was written, with 1 if not.
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
