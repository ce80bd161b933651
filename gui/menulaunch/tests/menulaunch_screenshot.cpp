// Renders the launcher on a small definition file:
//   menulaunch_screenshot <file.png>
#include <QApplication>

#include <cstdio>
#include <filesystem>

#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/menulaunch/LauncherMain.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: menulaunch_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  std::unique_ptr<korv::reg::Key> info;
  korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\ProductsInfo", info);
  info->SetString("ProductName", "Korvane");
  info->SetDword("ProductModel", 1);
  std::filesystem::create_directories(inst.Install() / "program");
  korv::test::WriteFileBytes(inst.Install() / "program" / "kvnlauncher.csv",
                             korv::codec::Utf8ToCp932("設定,0\r\nメインウィンドウ,1,mainwin\r\n環境設定,1,envwin\r\n"
                                                      "ユーザ,1,userswin\r\nツール,0\r\nパスワード暗号文字列生成ツール,1,pwcipher\r\n"
                                                      "ｴﾗｰﾒｰﾙ,1,errmailview\r\n"));
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "Korvane", .instanceName = "", .needsAdmin = false});
  TForm1 fm;
  if (!fm.OnFormCreate()) return 1;
  fm.show();
  fm.OnFullExpand();
  QApplication::processEvents();
  return fm.grab().save(argv[1]) ? 0 : 1;
}
