// Renders the window's two pages into PNG files:
//   remotecmdset_screenshot <agent.png> [<telephone.png>]
#include <QApplication>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>

#include "korv/gui/frame.h"
#include "korv/remotecmdset/CmdProp.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: remotecmdset_screenshot <agent.png> [<telephone.png>]\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  TKorvAgentExeCmd cmds;
  for (const char* name : {"backup.sh", "report.sh", "diskcheck"}) {
    auto item = std::make_unique<TKorvAgentCmdItem>();
    item->CmdName = name;
    item->Allow = true;
    cmds.Add(std::move(item));
  }
  cmds.Save();
  TKorvAgentProtocol prot;
  prot.Load();
  prot.SetExeMail(true);
  prot.Save();
  TKorvPortCmdList numbers(TKorvRegDat::GetLibDir() + "/Command/cmddef1.ini");
  for (const auto& [no, comment] : {std::pair{"0042", "警報の確認"}, std::pair{"9000", "夜間バックアップ"}}) {
    auto n = std::make_unique<TKorvPortCmdNo>();
    n->CmdNo = no;
    n->Comment = comment;
    numbers.Add(std::move(n));
  }
  numbers.Save();
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "", .title = kRemoteCmdTitle, .instanceName = "", .needsAdmin = false});
  TfmCmdProp fm;
  if (!fm.FormCreate()) return 1;
  fm.FormShow();
  fm.show();
  fm.lvExeCmd->topLevelItem(0)->setSelected(true);
  QApplication::processEvents();
  if (!fm.grab().save(argv[1])) return 1;
  if (argc > 2) {
    fm.Pages->setCurrentWidget(fm.tabPort);
    fm.lvCmdNoList->topLevelItem(0)->setSelected(true);
    QApplication::processEvents();
    if (!fm.grab().save(argv[2])) return 1;
  }
  return 0;
}
