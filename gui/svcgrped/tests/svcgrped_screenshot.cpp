// Renders the service group editor on a group of three services into a PNG
// file (the services as the machine lists them):
//   svcgrped_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>

#include <cstdio>
#include <filesystem>

#include "SrvMonDat.h"
#include "korv/gui/frame.h"
#include "korv/svcgrped/srvmongrp.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: svcgrped_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kSrvEditorTitle, .instanceName = "", .needsAdmin = false});
  const std::string folder = (inst.Install() / "lib" / "SrvcMon").string();
  std::string section;
  {
    TKorvSrvmonGrpList list(folder);
    TKorvSrvmonGrp g(folder);
    g.Id = "基幹サービス";
    g.Comment = "ssh と cron の停止";
    g.MonType = 1;
    for (const auto& [n, d] : {std::pair<const char*, const char*>{"ssh", "OpenBSD Secure Shell server"},
                               {"cron", "Regular background program processing daemon"},
                               {"korvtest-gone", "Removed service"}}) {
      auto e = std::make_unique<TKorvSrvmonMonSrv>();
      e->ServiceName = n;
      e->DisplayName = d;
      g.MonSrvs.Add(std::move(e));
    }
    g.Save();
    section = g.Section;
  }
  TfmSrvMonGrp fm;
  if (!fm.FormCreate({section})) return 1;
  fm.show();
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
