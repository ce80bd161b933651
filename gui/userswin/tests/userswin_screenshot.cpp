// Renders the user window, as the operator sees it with a group of several
// users open, into a PNG file:   userswin_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>

#include <cstdio>
#include <filesystem>

#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/userswin/UserMan.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: userswin_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  korv::test::UseCapacity("$UserGroupMax", 10);
  korv::test::UseAdministrator("山田太郎");
  korv::test::OwnGroupFile(inst.Install(), "usergrp.dat",
             "[$GroupProperty]\nAdminGrp=本社\nCurrentGroup=本社\n[本社]\nFileName=userlib.dat\n[大阪支店]\nFileName=userlib.001\n");
  korv::test::OwnGroupFile(inst.Install(), "userlib.dat",
             "[山田太郎]\nComment=システム管理者\nTelephone1=0311112222\nMailAddress1=yamada@example.jp\n"
             "[鈴木一郎]\nComment=運用担当 一次連絡\nTelephone1=09011112222\nMailAddress1=suzuki@example.jp\n"
             "MailAddress2=suzuki.mobile@example.jp\n"
             "[佐藤花子]\nComment=運用担当 二次連絡\nTelephone1=0322223333\nMailAddress1=sato@example.jp\n");
  korv::test::OwnGroupFile(inst.Install(), "userlib.001", "[田中]\nComment=大阪\n");
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "Korvane", .instanceName = "", .needsAdmin = false});
  TfmUserMan fm;
  fm.resize(760, 320);
  fm.show();
  if (!fm.FormShow()) return 1;
  fm.SelectRows(2, 2);
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
