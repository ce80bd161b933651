// The frame every graphical program starts from:
//
//   int main(int argc, char** argv) {
//     korv::gui::KorvApplication app(argc, argv, {.name = "korvmain",
//         .title = "Korvane", .instanceName = "KorvaneKORVDefMutex"});
//     if (!app.Start()) return app.ExitCode();
//     TfmMain form;
//     app.SetMainWindow(&form);
//     form.show();
//     return app.Exec();
//   }
//
// A program started on a system root without installation says so (on the
// terminal and in a box, with the way out) and ends at its construction,
// having made and read nothing. Start-up sets the title that message boxes carry and a font with Japanese
// glyphs, writes the start and end of the run to the program's log, checks
// administrator rights, refuses a program that stores settings while a
// restore is pending, shows what the platform's writers say (a store
// refused while a restore is pending, a store the running service takes at
// its next start: korv/storeguard.h), and makes the program run once: the first start
// holds the edit lock of instanceName and a receiver of that name; a second
// start sends it message 1124 with wParam 0 (to the front) and ends.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

class TKorvLocker;
class TKorvSrvIpc;

namespace korv::gui {

struct ProgramInfo {
  std::string name;          // program name: its log is "<name>dbg.log"
  QString title;             // application title: message boxes, windows
  std::string instanceName;  // run-once lock and receiver name; empty: no limit
  bool needsAdmin = true;    // refuse to run without administrator rights
  std::string needAdminText;  // the refusal's text; empty: kNeedAdminText
  // The program stores into the installation (settings, lists, message
  // files): it refuses to start while a restore is pending, since the
  // service's start would roll its store back. Viewers and the main window
  // (the service's start, which settles the restore, is made there) say no.
  bool storesSettings = true;
};

// The receiver of the product's main window: settings programs post it
// message 1124 with wParam 1 after a save, so it reloads its lists.
inline constexpr char kMainWindowReceiver[] = "KorvanemainwinMutex";

// The message of a refused start.
inline constexpr char kNeedAdminText[] = "操作には，管理者権限が必要です";

// Exit codes of a start that ends at once.
inline constexpr int kExitAlreadyRunning = 0;  // the running program was told to come forward
inline constexpr int kExitNoAdminRights = 1;
inline constexpr int kExitRestorePending = 3;  // a storing program while a restore is pending
inline constexpr int kExitNoInstallation = 1;  // the system root holds no installation
inline constexpr int kExitNoDisplay = 2;       // no display to show the window on (said on stderr)

// A store about to be made (a dialog's OK) while a restore of the
// installation is pending: shows the refusal, naming the pending restore
// and the way out, writes it to the program's log, and returns true: the
// caller stores nothing. False: no restore is pending.
bool RefuseStoreWhileRestorePending();

// Administrator rights: the effective user is root, or a member of the
// korvane group with write access to the system root.
bool HasAdminRights();
// The rule itself, for given credentials.
bool IsAdministrator(uid_t euid, const std::vector<gid_t>& groups, long korvaneGid,
                     bool sysRootWritable);

class KorvApplication {
 public:
  KorvApplication(int& argc, char** argv, ProgramInfo info);
  ~KorvApplication();  // logs the end of the run
  KorvApplication(const KorvApplication&) = delete;
  KorvApplication& operator=(const KorvApplication&) = delete;

  // Rights check and single-instance lock. False: the program must end now
  // with ExitCode() (the reason was shown, or the running one was told).
  bool Start();
  int ExitCode() const { return exitCode_; }

  // The window that message 1124 / wParam 0 brings to the front.
  void SetMainWindow(QWidget* window);
  // What message 1124 / wParam 1 does (reload the lists).
  std::function<void()> OnReload;
  // Called for every message 1124 received, after the frame's own action.
  std::function<void(uintptr_t wParam, intptr_t lParam)> OnMessage;

  int Exec();
  QApplication& App() { return *static_cast<QApplication*>(QCoreApplication::instance()); }
  const ProgramInfo& Info() const { return info_; }
  bool OwnsInstance() const;

  // Restores a window and puts it in front.
  static void BringToFront(QWidget* window);
  // One line in the program's log.
  void Log(const std::string& text) const;

 private:
  void OnIpc(uintptr_t wParam, intptr_t lParam);

  ProgramInfo info_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QObject> boxWatch_;  // writes each message box shown to the log
  std::unique_ptr<QObject> listWatch_;  // keeps every list's columns fitted to its rows
  std::unique_ptr<QObject> frameWatch_;  // the first window's show; a box of the program's own naming a refused store
  std::unique_ptr<TKorvLocker> lock_;
  std::unique_ptr<TKorvSrvIpc> receiver_;
  QPointer<QWidget> mainWindow_;
  int exitCode_ = 0;
};

}  // namespace korv::gui
