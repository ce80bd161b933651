// The file monitor group editor driven as a person would, offscreen, by
// whoever runs this program (the road tests run it as another account):
//   filegrped_save_probe new <group name> <file pattern>
//     a new group watching the pattern every second, notified through the
//     demo net 001/0001, saved with OK;
//   filegrped_save_probe edit <interval>
//     the first group of the list opened, its interval set, saved with OK.
// Exit code 0 when the editor took the group and saved it; the editor's own
// code when it refused to open; 3 on a box or a save it did not take.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <string>
#include <vector>

#include "forms_test_support.h"
#include "korv/filegrped/Grpmain.h"

namespace {

QString U(const std::string& s) { return QString::fromStdString(s); }

// The monitoring method: the default kind, the interval in seconds.
void SetInterval(TfmGrpMain& fm, const std::string& seconds) {
  formstest::DialogDriver driver;
  driver.Expect("fmMonMethod", [seconds](QWidget* w) {
    auto* d = static_cast<TfmMonMethod*>(w);
    d->edtInterval->setText(U(seconds));
    d->cmbUnit->setCurrentIndex(0);
    d->btnOK->click();
  });
  fm.btnMethod->click();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return 64;
  formstest::BoxAnswerer boxes;
  TfmGrpMain fm;
  std::vector<std::string> open;
  if (args[0] == "edit") {
    TKorvFileMonGrpList list(FileMonSettingsDir());
    list.LoadGroups();
    if (list.Count() < 1) return 4;
    open.push_back(list.Get(0)->Section);
  }
  if (!fm.FormCreate(open)) return fm.ExitCode();
  fm.show();
  QApplication::processEvents();
  if (args[0] == "new") {
    if (args.size() < 3) return 64;
    fm.edtName->setText(U(args[1]));
    {
      formstest::DialogDriver driver;
      driver.Expect("fmFileProp", [&](QWidget* w) {
        auto* d = static_cast<TfmFileProp*>(w);
        d->edtFileName->setText(U(args[2]));
        d->btnOK->click();
      });
      fm.btnAdd->click();
    }
    SetInterval(fm, "1");
    fm.PageFileMon->setCurrentWidget(fm.tabNet);
    if (!fm.tabNet->chkSendNet->isChecked()) fm.tabNet->chkSendNet->click();
    fm.tabNet->edtNetID->setText("001/0001");
  } else if (args[0] == "edit") {
    SetInterval(fm, args[1]);
  } else {
    return 64;
  }
  fm.btnOK->click();
  for (const auto& b : boxes.seen) std::fprintf(stderr, "box: %s\n", b.text.toStdString().c_str());
  return fm.result() == QDialog::Accepted && boxes.seen.empty() ? 0 : 3;
}
