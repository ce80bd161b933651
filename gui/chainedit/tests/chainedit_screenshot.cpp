// Renders the net editor, as the operator sees it with a net of several
// kinds open, into a PNG file:   chainedit_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>

#include "korv/chainedit/defNet.h"
#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace fs = std::filesystem;


// Exits with 0 once the picture is saved, 1 if the net does not open or saving fails, and 2
// without a file name.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: chainedit_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  // Count must match the Entry lines, numbered from 0: five entries here, Entry0 to Entry4.
  korv::test::OwnGroupFile(inst.Install(), "group.001", "[Settings]\nTitle=本社システム\n"
                              "[0001]\nComment=サーバ障害 一次連絡\nReNotify=2\nCount=5\n"
                              "Entry0=山田,0\nEntry1=山田,2\nEntry2=,256,サービス再起動,\"/usr/bin/systemctl restart web\",0\n"
                              "Entry3=鈴木,1\nEntry4=,261,メール開封確認,5,0,,0,0,0,0,,,,0\n");
  // The user group's FileName leads to userlib.dat, written next, whose sections are the users
  // named in the entries.
  korv::test::OwnGroupFile(inst.Install(), "usergrp.dat", "[$GroupProperty]\nAdminGrp=管理者\n[管理者]\nFileName=userlib.dat\n");
  korv::test::OwnGroupFile(inst.Install(), "userlib.dat",
                          "[山田]\nTelephone1=0311112222\nMailAddress1=yamada@example.jp\n[鈴木]\nPokebellNumber=09011112222\n"
                          "[佐藤]\nFaxNumber=0322223333\nMailAddress1=sato@example.jp\n");
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "連絡網", .instanceName = "", .needsAdmin = false});
  TfmDefNet fm;
  // Group 001 and section 0001 of the file written above.
  if (!fm.OnFormCreate({"001", "0001"})) return 1;
  fm.resize(820, 480);
  fm.OnAllOpen();
  fm.lvNet->setFocus();
  // Index 2 is the third top-level row, so the net must yield at least three.
  fm.lvNet->topLevelItem(2)->setSelected(true);
  fm.UpdateButtons();
  // Delivers events still queued by the calls above before the picture is taken. The form is never
  // shown; grab renders it off screen.
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
