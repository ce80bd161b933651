// Renders the operation window into docs/screenshots/opconsole.png
// (argument: the output file) on a fresh installation with two monitored
// hosts, the host page in front.
#include <QApplication>
#include <QFontDatabase>

#include "korv/codec.h"
#include "korv/opconsole/HostEdit.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

int main(int argc, char** argv) {
  korv::test::TempInstallation inst(false);
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  if (!korv::test::UseNetMonitorKind(0, 0)) return 1;
  std::filesystem::create_directories(inst.Install() / "lib/NetMon");
  korv::test::WriteFileBytes(inst.Install() / "lib/NetMon/netmon_o.dat",
                             korv::codec::TextToCp932("[本社]\r\nHost0=web01,192.168.10.11,本社LAN\r\n"
                                                      "Host1=db01,192.168.10.12,本社LAN\r\n"));
  QApplication app(argc, argv);
  if (QFontDatabase::families().contains("Noto Sans CJK JP")) {
    QFont f("Noto Sans CJK JP");
    f.setPointSize(9);
    QApplication::setFont(f);
  }
  TcHostEdit w;
  w.show();
  w.edtUserName->setText("demo");
  w.PageControl1->setCurrentWidget(w.Kanshisousa);
  QApplication::processEvents();
  return w.grab().save(argc > 1 ? argv[1] : "opconsole.png") ? 0 : 1;
}
