// Renders the message editor with a composed message into
// docs/screenshots/msgeditor.png (argument: the output file).
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "korv/msgeditor/msgeditor.h"
#include "korv/test/fixture.h"

// Builds a scratch installation first, then fills three fields by widget name and grabs the
// window. The exit code is 0 when the image was saved and 1 when setup or saving failed.
int main(int argc, char** argv) {
  korv::test::TempInstallation inst(false);
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  QApplication app(argc, argv);
  // Chosen before the window is built; without this family, Qt's default font stays.
  if (QFontDatabase::families().contains("Noto Sans CJK JP")) {
    QFont f("Noto Sans CJK JP");
    f.setPointSize(9);
    QApplication::setFont(f);
  }
  korv::msgeditor::MsgEditorWindow w;
  w.findChild<QComboBox*>("cmbTo")->setEditText("ops@example.jp");
  w.findChild<QLineEdit*>("edtSubject")->setText("サーバ停止のお知らせ");
  w.findChild<QPlainTextEdit*>("edtBody")->setPlainText("サーバが停止しました。\n確認してください。");
  w.show();
  QApplication::processEvents();
  return w.grab().save(argc > 1 ? argv[1] : "msgeditor.png") ? 0 : 1;
}
