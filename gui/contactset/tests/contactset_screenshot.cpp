// Renders the contact-input unit settings window into
// docs/screenshots/contactset.png (argument: the output file), editing a unit
// stored on a fresh installation.
#include <QApplication>

#include <memory>

#include "RelayMonDat.h"
#include "korv/contactset/SetCmdDlg.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

int main(int argc, char** argv) {
  korv::test::TempInstallation inst(false);
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  TKorvRegDat::Reset();
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QString::fromUtf8(kContactSetTitle));
  TKorvRelayMonItem unit(1, false, 0);
  unit.IPAddress = "192.0.2.20";
  unit.Comment = "サーバ室 扉センサ";
  unit.Relay = "1,3";
  unit.DetectDie = true;
  for (int relay : {1, 3}) {
    auto r = std::make_unique<TKorvRlMonRelayItem>();
    r->SetOn(true);
    r->SetRelayNo(relay);
    auto c = std::make_unique<TKorvRlMonCmdInfo>();
    c->Set("/opt/korvane/program/dialcmd", "-id 0100 0012", "");
    r->Add(std::move(c));
    unit.Add(std::move(r));
  }
  unit.SaveToFile("");
  TSetCmdDlg w({"1", "0", unit.FileKey});
  int code = 0;
  if (!w.Start(code)) return 1;
  w.show();
  QApplication::processEvents();
  return w.grab().save(argc > 1 ? argv[1] : "contactset.png") ? 0 : 1;
}
