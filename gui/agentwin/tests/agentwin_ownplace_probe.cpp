// Runs the own place tests of the agent window where the test put it (its
// own host name, /etc/hosts and network): prints "default=<address>" and,
// for each further argument, "same <place>=<0|1>" against the own place
// given as the first argument.
//   agentwin_ownplace_probe <own place> [<place>...]
#include <QApplication>
#include <QLineEdit>

#include <cstdio>

#include "korv/agentwin/NfgDlg.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QApplication app(argc, argv);
  TfmNfgDlg w;
  w.edtOwnAddr->setText(QString::fromLocal8Bit(argv[1]));
  std::printf("default=%s\n", w.GetDefaultOwnAddress().c_str());
  for (int i = 2; i < argc; ++i) std::printf("same %s=%d\n", argv[i], w.IsSamePlaceAsOwn(argv[i]) ? 1 : 0);
  return 0;
}
