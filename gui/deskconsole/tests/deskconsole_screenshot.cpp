// Renders the message list window with lit lamps into
// docs/screenshots/deskconsole.png (argument: the output file) on a fresh
// installation with received messages (two of one hour, one of a machine of
// a long name).
#include <QApplication>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include "desktop/dtopregdat.h"
#include "korv/codec.h"
#include "korv/deskconsole/ClientMain.h"
#include "korv/deskconsole/MsgView.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace {
struct NoTray : TKorvTrayHost {
  bool Add(const std::string&) override { return true; }
  bool Modify(int, const std::string&) override { return true; }
  void Remove() override {}
  bool Available() const override { return true; }
};
std::string Cp932(const std::string& utf8) {
  std::string out;
  for (char c : utf8) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return korv::codec::TextToCp932(out);
}
}  // namespace

int main(int argc, char** argv) {
  korv::test::TempInstallation inst(false);
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  if (!korv::test::DesktopAgentInUse()) return 1;
  QApplication app(argc, argv);
  if (QFontDatabase::families().contains("Noto Sans CJK JP")) {
    QFont f("Noto Sans CJK JP");
    f.setPointSize(9);
    QApplication::setFont(f);
  }
  korv::desktop::TKorvDtopRegDat dat;
  dat.Load();
  const std::string att = korv::desktop::TKorvDtopRegDat::GetMsgBoxDir() + "/AttFiles";
  struct M {
    const char* name;
    const char* body;
    const char* text;
  } msgs[] = {
      {"webserv_20261219_083000_1_000_7-0000.tld", "[PatoLamp]\nUsePatoLamp=1\nSwitch=1\nFrame=1\n", nullptr},
      {"dbserv_20261219_101500_1_000_7-0000.dat", "[PatoLamp]\nUsePatoLamp=1\nSwitch=1\nFrame=2\n", nullptr},
      {"dbserv_20261219_105959_1_000_7-0000.dat", "[PatoLamp]\nUsePatoLamp=1\nSwitch=1\nFrame=2\n", nullptr},
      {"監視サーバー-アプリケーション-データベース-一次系-東京第二データセンター_20261219_101501_1_000_7-0000.dat",
       "[PatoLamp]\nUsePatoLamp=1\nSwitch=1\nFrame=2\n", nullptr},
      {"監視機_20261219_113000_1_000_7-0000.dat",
       "[PatoLamp]\nUsePatoLamp=1\nSwitch=2\nFrame=1,3,6\nFrame_0=0,255,0,0,0,\nFrame_2=0,255,200,0,0,\n"
       "Frame_5=0,0,200,0,0,\nUsePlampMesssage=1\nPlampMessage=監視機_20261219_113000_MSG.txt\n",
       "Subject: ディスク容量\n\nサーバ 監視機 のディスク /var の空きが 5% を下回りました。\n"
       "対応をお願いします。\n"},
  };
  for (const auto& m : msgs) {
    korv::test::WriteFileBytes(att + "/" + m.name, Cp932(m.body));
    const std::string name = m.name;
    korv::profile::WriteString(att + "/RecvMsg.ini", name.substr(0, name.find('_')), name,
                               name.ends_with(".tld") ? "1" : "0");
  }
  korv::test::WriteFileBytes(att + "/監視機_20261219_113000_MSG.txt", Cp932(msgs[4].text));
  TfmMain form;
  form.MakeTray = [] { return std::make_unique<NoTray>(); };
  char name[] = "deskconsole";
  char* args[] = {name};
  if (!form.FormCreate(1, args)) return 1;
  TfmMsgView* v = form.MsgView();
  v->show();
  v->resize(710, 452);
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  v->lvMsgList->setCurrentItem(v->lvMsgList->topLevelItem(0));
  v->DesktopLampAction(v->RowMsg(v->lvMsgList->topLevelItem(0)), true);
  v->tmFlushTimer->stop();
  QApplication::processEvents();
  const bool ok = v->grab().save(argc > 1 ? argv[1] : "deskconsole.png");
  form.DeskconsoleEnd(nullptr);
  return ok ? 0 : 1;
}
