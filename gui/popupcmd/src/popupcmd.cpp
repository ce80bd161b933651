// popupcmd: the desktop pop-up of a received message.
//   popupcmd [-s seconds] -u <addressee> -t <title>
// The message text is read from standard input up to the byte 0x1A (or its
// end), as UTF-8. The pop-up closes when the user confirms it or, with -s,
// after that many seconds. Exit code 0 when shown, 2 for a bad command line.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: popupcmd [-s seconds] -u <addressee> -t <title>  (text on standard input)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 0;
  const char* user = nullptr;
  const char* title = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) return Usage();
    if (std::strcmp(argv[i], "-s") == 0) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (!end || *end || v < 0 || v > 86400) return Usage();
      seconds = static_cast<int>(v);
    } else if (std::strcmp(argv[i], "-u") == 0) {
      user = argv[++i];
    } else if (std::strcmp(argv[i], "-t") == 0) {
      title = argv[++i];
    } else {
      return Usage();
    }
  }
  if (!user || !title) return Usage();
  std::string text;
  for (int c; (c = std::getchar()) != EOF && c != 0x1A;) text.push_back(static_cast<char>(c));

  QApplication app(argc, argv);
  QMessageBox box(QMessageBox::Information, QString::fromUtf8(title), QString::fromUtf8(text.c_str()), QMessageBox::Ok);
  box.setObjectName("fmPopup");
  box.setInformativeText(QString::fromUtf8(user));
  box.setTextFormat(Qt::PlainText);
  if (seconds > 0) QTimer::singleShot(seconds * 1000, &box, [&box] { box.done(QMessageBox::Ok); });
  if (std::getenv("KORV_POPUP_PRINT")) {
    // Tests: what the pop-up shows, then it closes at once.
    std::cout << "title=" << box.windowTitle().toStdString() << "\nuser=" << box.informativeText().toStdString()
              << "\ntext=" << box.text().toStdString() << "\n";
    return 0;
  }
  box.exec();
  return 0;
}
