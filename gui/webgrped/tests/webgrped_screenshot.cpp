// Renders the web service group editor on a group with two conditions into
// a PNG file:
//   webgrped_screenshot <file.png>
// Runs in a temporary installation of its own, with the shipped template.
#include <QApplication>

#include <cstdio>
#include <filesystem>

#include "WebSrvMonDat.h"
#include "korv/gui/frame.h"
#include "korv/test/fixture.h"
#include "korv/webgrped/pktmongrp.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: webgrped_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst(false);
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kWebEditorTitle, .instanceName = "", .needsAdmin = false});
  const std::string folder = (inst.Install() / "lib" / "WebSrvMon").string();
  std::string section;
  {
    TKorvWebSrvmonGrpList list(folder);
    TKorvWebSrvmonGrp g(folder);
    g.Id = "ショップ";
    g.Comment = "販売サイトのエラー応答";
    g.InterfaceString = "10.88.0.1";
    g.DstAddr = "10.88.0.2";
    g.FilterAllType = 1;
    g.AddFilter(1, "<httpcode>", "</httpcode>", "~errorcode~", "500", 0);
    g.AddFilter(0, "<title>", "</title>", "~title~", "maintenance", 1);
    g.Save();
    section = g.Section;
  }
  TfmPktMonGrp fm;
  fm.Interfaces = [] { return std::vector<std::string>{"10.88.0.1", "192.0.2.7"}; };
  if (!fm.FormCreate({section})) return 1;
  fm.show();
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
