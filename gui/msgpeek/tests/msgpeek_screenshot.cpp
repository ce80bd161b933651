// Renders the message view on a few mails into a PNG file:
//   msgpeek_screenshot <file.png>
#include <QApplication>
#include <QTreeWidget>

#include <cstdio>
#include <memory>

#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/msgpeek/PeekMain.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: msgpeek_screenshot <file.png>\n");
    return 2;
  }
  // Must live until the picture is saved, because the window reads the message files below it when
  // InBox is selected.
  korv::test::TempInstallation inst;
  using korv::reg::Key;
  const std::string root(korv::reg::kProductRoot);
  for (const char* box : {"InBox", "OutWaiting", "TrashBox"}) {
    std::unique_ptr<Key> k;
    Key::Create(root + "\\Mail\\MailView\\" + box, k);
  }
  const auto in = inst.Install() / "mail" / "InBox";
  std::filesystem::create_directories(in);
  // The list takes the date from the file name: 20261220093000 becomes 2026/12/20 09:30:00 and
  // sorts above the second mail of 2026/12/19.
  korv::test::WriteFileBytes(in / "M_20261220093000_100_1.txt", korv::codec::TextToCp932(
      "Subject: サーバー監視: 応答なし\r\nFrom: korvane@example.jp\r\nTo: operator@example.jp\r\n\r\n"
      "web01 が 3 回続けて応答しませんでした。\r\n"));
  korv::test::WriteFileBytes(in / "M_20261219180500_100_2.txt", korv::codec::TextToCp932(
      "Subject: 定時報告\r\nFrom: korvane@example.jp\r\nTo: operator@example.jp\r\n\r\nすべて正常です。\r\n"));
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "MessageViewer", .instanceName = "", .needsAdmin = false});
  korv::msgpeek::PeekMain w({});
  w.resize(900, 560);
  w.show();
  // Selecting InBox fills the list, which in turn selects its newest mail and shows the text, so
  // all three panes have content.
  for (int i = 0; i < w.Tree()->topLevelItemCount(); ++i)
    if (w.Tree()->topLevelItem(i)->text(0) == "InBox") w.Tree()->setCurrentItem(w.Tree()->topLevelItem(i));
  // Lets waiting layout and paint events run before the window is grabbed.
  QApplication::processEvents();
  return w.grab().save(argv[1]) ? 0 : 1;
}
