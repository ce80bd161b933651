// Renders the presence viewer with a few rows in their states:
//   presenceview_screenshot <file.png>
#include <QApplication>

#include <cstdio>

#include "korv/gui/frame.h"
#include "korv/presenceview/PrsView.h"
#include "korv/test/fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: presenceview_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "", .title = QStringLiteral("ﾌﾟﾚｾﾞﾝｽ状況一覧ﾋﾞｭｰｱ"), .instanceName = "",
                                  .needsAdmin = false});
  TfmMain fm;
  fm.setWindowTitle(QStringLiteral("ﾌﾟﾚｾﾞﾝｽ状況一覧ﾋﾞｭｰｱ"));
  fm.cbxUsrGrp->addItem(QStringLiteral("標準のユーザグループ"));
  const char* rows[][4] = {{"yamada", "201", "在席中", "pbx.example"},
                           {"yamada", "9300", "情報取得失敗", "gw.example"},
                           {"suzuki", "202@pbx.example", "不在中", ""},
                           {"tanaka", "203", "情報取得中", "pbx.example"}};
  for (auto& r : rows) {
    auto* item = new QTreeWidgetItem(fm.lvMain);
    for (int c = 0; c < 4; ++c) item->setText(c, QString::fromUtf8(r[c]));
  }
  fm.show();
  QApplication::processEvents();
  return fm.grab().save(argv[1]) ? 0 : 1;
}
