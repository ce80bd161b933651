// The service start form: runs the configured file delete command, cancels
// every pending notification when asked, starts the desktop message console
// when the desktop agent is in use, starts the product service with the
// chosen group (restarting it when it runs, after asking) and polls its state
// once a second until it runs.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "svcctllib.h"

class QLabel;
class QTimer;

// The service-control entries the form calls; svcctllib's by default.
struct TKorvServiceStartControl {
  std::function<int(KorvServiceStatus*, uint32_t*)> GetStatus = KorvGetSrvcStatus;
  std::function<int(KorvServiceStatus*, uint32_t*)> Stop = KorvSrvcStop;
  std::function<int(const char*, uint32_t*, uint32_t, const char* const*)> Start = KorvSrvcStart;
};

class TfmSStart : public QDialog {
  Q_OBJECT
 public:
  explicit TfmSStart(QWidget* owner);
  ~TfmSStart() override;

  // The text of a service-control error number (the stop form's table).
  static QString ServiceErrorText(uint32_t code);

  // param: the group ID (three digits, or empty for the service's default
  // group), a comma, and "1" to cancel every pending notification first or
  // "0". True when the service was seen running.
  bool Execute(const std::string& param);
  // One poll of the service state (the timer's event).
  void TimerTimer();

  // Installation folder, product name and the component folders.
  void ReadComponentPaths();
  void StartDesktopConsole();
  // FiledelcmdCommand of Setting\Other: comma text, the program and its
  // arguments; each word's root variable expanded; started, not waited for.
  void RunFileDeleteCommand();
  // The first of %korvaneroot%, %pcconsoleroot%, %camwatchroot% (any case)
  // found in the word, its first occurrence replaced by its folder.
  std::string ExpandRootVariables(const std::string& word) const;
  // Saves the stack's sequence file as korvnstk.bak and, when that worked,
  // runs cancelcmd -c -admin and waits for it. True when it ran.
  bool CancelAllPending();

  QLabel* Label1 = nullptr;
  QTimer* Timer = nullptr;

  KorvServiceStatus ss{};
  std::string GroupId;
  std::string InstallPath;
  std::string ProductName;
  std::string DesktopAgentPath;    // Consolier component
  std::string MotionDetectorPath;  // Kinewatch component
  bool Starting = true;            // false while stopping for a restart
  bool NotStarted = true;
  TKorvServiceStartControl Control;

 protected:
  void reject() override;
};

// The start form's trace: one line to the log "System", file "SStart.log",
// under the named mutex "Mutex_For_startsvc_DbgLog" (waited for at most 10 s).
void WriteStartDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
