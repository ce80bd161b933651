// Renders the main window, as the operator sees it with a group and a net
// selected, into a PNG file:   mainwin_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>

#include "NetMonDat.h"
#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/mainwin/fmmain.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

namespace fs = std::filesystem;

// Writes fixture files into a temporary installation, opens the real main window on them, selects
// a group and a net, and saves a picture. Returns 0 when the PNG was written, 1 when saving failed
// and 2 without a file argument.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mainwin_screenshot <file.png>\n");
    return 2;
  }
  // Constructed first and therefore destroyed last, after the window and the application that read
  // from it.
  korv::test::TempInstallation inst;
  // Each numbered section is a net, and Count gives the number of its Entry lines. The entry names
  // must match the sections of userlib.dat below.
  korv::test::OwnGroupFile(inst.Install(), "group.001", "[Settings]\nTitle=本社システム\n"
                              "[0001]\nComment=サーバ障害 一次連絡\nCount=3\nEntry0=taro,0\nEntry1=hanako,2\nEntry2=jiro,1\n"
                              "[0002]\nComment=夜間当番\nCount=1\nEntry0=hanako,2\n"
                              "[0003]\nComment=全員一斉連絡\nCount=2\nEntry0=taro,2\nEntry1=jiro,2\n");
  korv::test::OwnGroupFile(inst.Install(), "group.002", "[Settings]\nTitle=大阪支店\n[0001]\nComment=支店連絡網\nCount=0\n");
  korv::test::OwnGroupFile(inst.Install(), "usergrp.dat", "[$GroupProperty]\nAdminGrp=管理者\n[管理者]\nFileName=userlib.dat\n");
  korv::test::OwnGroupFile(inst.Install(), "userlib.dat", "[taro]\nTelephone1=0311112222\n[hanako]\nMailAddress1=h@example.com\n[jiro]\n");
  for (auto [name, comment] : {std::pair{"本社サーバ群", "ping 監視"}, std::pair{"支店ルータ", "回線監視"}}) {
    TKorvNMonGroup grp;
    grp.ID = name;
    grp.Comment = comment;
    grp.Save((inst.Install() / "lib" / "NetMon" / "netmon_o.dat").string(), true);
  }
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "Korvane", .instanceName = "", .needsAdmin = false});
  TKorvRegDat load;
  // Built without an application object, unlike in the program itself.
  TfmMain fm(nullptr);
  fm.FormCreate();
  fm.resize(860, 560);
  // The net list is filled in response to this selection, so it has to come before topLevelItem(0)
  // is used.
  fm.tvFunction->setCurrentItem(fm.NetRootNode()->child(0));
  fm.lvNetList->setFocus();
  fm.lvNetList->topLevelItem(0)->setSelected(true);
  // Lets pending events run so that the grab shows the finished state.
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
