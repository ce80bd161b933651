// The failed save of the group editor, in a process of its own: in a
// private mount namespace (made while the process has one thread) the
// settings folder is bound read-only after the load, so the save fails
// even for root. Prints one line per step for the test to read:
//   "box <text>"   a message box shown
//   "visible <0|1> result <n>"  after each OK
// Arguments: the installation's settings folder. Exit 0 when it ran.
#include <sched.h>
#include <sys/mount.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>
#include <string>

#include "forms_test_support.h"
#include "korv/msggrped/Grpmain.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::perror("mount namespace");
    return 3;
  }
  QApplication app(argc, argv);
  TfmGrpMain fm;
  if (!fm.FormCreate({"0", "0100"})) return 4;
  fm.show();
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    std::perror("bind read-only");
    return 5;
  }
  auto report = [&](formstest::BoxAnswerer& boxes) {
    for (const auto& b : boxes.seen) std::printf("box %s\n", b.text.toUtf8().constData());
    std::printf("visible %d result %d\n", fm.isVisible() ? 1 : 0, fm.result());
    std::fflush(stdout);
  };
  fm.edtComment->setText(QString::fromUtf8("読み取り専用"));
  {
    formstest::BoxAnswerer boxes;
    fm.btnOK->click();
    report(boxes);
  }
  ::umount(folder.c_str());
  {
    formstest::BoxAnswerer boxes;
    fm.btnOK->click();
    report(boxes);
  }
  return 0;
}
