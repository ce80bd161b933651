// backupkit: the backup console. Boxes and the file dialog through the Qt
// frame when a display exists; without one their texts go to stderr and
// every question is answered with Cancel.
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "korv/front.h"
#include "korv/gui/frame.h"
#include "korv/storeguard.h"
#include "korvbackup/console.h"

namespace {

using korv::backup::CConsoleUi;

constexpr const char* kTitle = "バックアップリストア";

QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// Looks at the environment alone and opens no connection. A variable that is set but empty counts
// as absent, so an empty DISPLAY still gives true when WAYLAND_DISPLAY names something.
bool HaveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// exec blocks until the box is closed, so callers get the answer as a plain return value. Like any
// Qt widget it needs a living QApplication.
QMessageBox::StandardButton Box(QMessageBox::Icon icon, const std::string& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, Q(kTitle), Q(text), buttons);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

// The callbacks open widgets when called, so the result may be used only while the application
// object in main exists.
CConsoleUi WindowUi() {
  CConsoleUi ui;
  // Anything but the Retry button, closing the box included, means giving up.
  ui.retry = [](const std::string& text) {
    return Box(QMessageBox::Warning, text, QMessageBox::Retry | QMessageBox::Cancel) == QMessageBox::Retry;
  };
  ui.question = [](const std::string& text) {
    return Box(QMessageBox::Question, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
  };
  // An empty string is the sign for no choice; it covers both a cancelled dialog and an empty
  // selection.
  ui.select.chooseFile = [](bool backup) {
    QFileDialog dlg(nullptr, backup ? Q("名前を付けて保存") : QString(), QString(), Q("バックアップファイル(*.exp)"));
    dlg.setWindowTitle(backup ? Q("名前を付けて保存") : Q(kTitle));
    // Any name may be typed; the console asks about an existing file itself.
    dlg.setAcceptMode(backup ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite);
    dlg.setOption(QFileDialog::ReadOnly, false);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::string();
    return dlg.selectedFiles().front().toStdString();
  };
  ui.select.stop = [](const std::string& text) { Box(QMessageBox::Critical, text, QMessageBox::Ok); };
  ui.select.yesNoCancel = [](const std::string& text) {
    const auto b = Box(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Three answers in an int: 1 yes, 0 no, -1 cancel. TextUi gives the same -1, so the console
    // handles both alike.
    return b == QMessageBox::Yes ? 1 : b == QMessageBox::No ? 0 : -1;
  };
  ui.stop = [](const std::string& text) { Box(QMessageBox::Critical, text, QMessageBox::Ok); };
  ui.info = [](const std::string& text) { Box(QMessageBox::NoIcon, text, QMessageBox::Ok); };
  ui.advice = [](const std::string& text) { Box(QMessageBox::Warning, text, QMessageBox::Ok); };
  // If no viewer can be started, the path goes to standard output so that the log can still be
  // found, and false reports the failure.
  ui.openLog = [](const std::string& path) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)))) return true;
    std::printf("%s\n", path.c_str());
    return false;
  };
  return ui;
}

// Fills the same callbacks as WindowUi, but none of them waits for input: retry and question say
// no, the file choice is empty and the three-way question is cancelled. A run without a display
// therefore can't hang on a box.
CConsoleUi TextUi() {
  CConsoleUi ui;
  auto say = [](const std::string& text) { std::fprintf(stderr, "%s: %s\n", kTitle, text.c_str()); };
  // The comma operator prints the text first and then yields the answer. say is captured by value
  // because the callbacks outlive this function.
  ui.retry = [say](const std::string& text) { return say(text), false; };
  ui.question = [say](const std::string& text) { return say(text), false; };
  ui.select.chooseFile = [](bool) { return std::string(); };
  ui.select.stop = say;
  ui.select.yesNoCancel = [say](const std::string& text) { return say(text), -1; };
  ui.stop = say;
  ui.info = say;
  ui.advice = say;
  ui.openLog = [](const std::string& path) {
    // The path goes to standard output and the messages to standard error, so a script can pick up
    // the path by itself.
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    return true;
  };
  return ui;
}

}  // namespace

constexpr char kUsage[] =
    "usage: backupkit [-m backup] [-ef <backup set>] [-ow] [-nd] [-ns]\n"
    "       backupkit -m restore [-if <backup set>] [-im net|mail] [-nd] [-ns] [-nvs] [-pyx]\n"
    "Writes a backup set (.exp) of the settings or restores one. Without a set\n"
    "it asks for one (an interactive backup with no arguments); with -ef or -if\n"
    "it runs from the command line. The exit code is the run's result code\n"
    "(0 success), of which the shell sees the low byte (412 as 156); a failed\n"
    "run from the command line says why on standard error, with the whole\n"
    "code; 2: an option it does not know; 230: restored, but files of the set\n"
    "were left (each named on standard error and in restore.log).\n";

int main(int argc, char** argv) {
  // A value from Begin is a finished exit code, so nothing else may run after it.
  if (auto end = korv::front::Begin(argc, argv, {"backupkit", kUsage, 113})) return *end;
  // The restore's own stores pass the guard that holds everyone else's
  // while its plan stands (the frame's start check, the console's run).
  const korv::pending::RestoreTurn turn;
  // Copied before the application object gets argc and argv, since QApplication takes the options
  // it knows out of them.
  const std::vector<std::string> args(argv, argv + argc);
  // Refused before a window or a log exists, so a mistyped option leaves the previous run's logs
  // alone.
  if (const std::string w = korv::backup::UnknownOptionWord(args); !w.empty()) {
    korv::front::Refuse("no such option: \"" + w + "\" (backupkit --help)");
    return 2;
  }
  // This must come before the application object: Qt ends the process when it finds no display to
  // connect to.
  if (!HaveDisplay()) return korv::backup::BackupConsoleMain(args, TextUi());
  korv::gui::KorvApplication app(argc, argv, {.name = "backupkit", .title = Q(kTitle), .instanceName = "", .needsAdmin = false});
  if (!app.Start()) return app.ExitCode();
  return korv::backup::BackupConsoleMain(args, WindowUi());
}
