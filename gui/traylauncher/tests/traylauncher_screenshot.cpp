// Renders the launcher's settings dialog on a small installation:
//   traylauncher_screenshot <file.png>
#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>

#include "korv/gui/frame.h"
#include "korv/test/fixture.h"
#include "korv/traylauncher/LauncherWnd.h"
#include "korv/traylauncher/SettingsDlg.h"
#include "netdat.h"

// Builds a throwaway installation with two groups and three nets, then saves a picture of the
// settings dialog. The group files are written before the window is created, so they are on disk
// by the time it starts. The exit code is 2 without a file name, 1 when the installation, the
// window or the picture fails, and 0 once the picture is saved.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: traylauncher_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst(false);
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  const std::string groups = (inst.Install() / "lib" / "group").string();
  std::filesystem::create_directories(groups);
  for (const auto& [g, title, nets] :
       {std::tuple<std::string, std::string, std::vector<std::pair<std::string, std::string>>>{
            "001", "営業部", {{"0001", "山田"}, {"0002", "鈴木"}}},
        {"002", "夜間", {{"0003", "佐藤"}}}}) {
    TKorvGroup grp(g);
    grp.Title = title;
    grp.SaveSettings(groups);
    for (const auto& [id, comment] : nets) {
      TKorvNet n(g);
      n.NetId = id;
      n.FileName = grp.GroupFilePath(groups);
      n.Comment = comment;
      n.Save();
    }
  }
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "ランチャーの設定", .instanceName = "", .needsAdmin = false});
  korv::traylauncher::CLauncherWnd wnd;
  if (!wnd.Create()) return 1;
  // Keeps the start-up timer from firing while processEvents runs below.
  wnd.StartupTimer().stop();
  korv::traylauncher::CLauncherSettingsDlg dlg(wnd.Model(), wnd.State(), wnd.Store(), wnd, false);
  dlg.tree->expandAll();
  dlg.rbKind[3]->click();
  dlg.edHour->setText("9");
  dlg.show();
  // Lets the pending layout and paint events run before the dialog is grabbed.
  QApplication::processEvents();
  return dlg.grab().save(argv[1]) ? 0 : 1;
}
