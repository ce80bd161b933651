// The desktop message console's hidden main window: start-up, tray icon and
// its menu, the messages of the watch thread and the windows, the end
// sequences and the restart with "-r".
#pragma once

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/deskenv.h"
#include "desktop/deskmsg.h"
#include "desktop/inboxwatch.h"

class QAction;
class QMenu;
class QTimer;
class QSocketNotifier;
class TKorvLocker;
class TKorvRegDat;
class TfmMsgView;
class TfmEnv;
class TfmMsg;

namespace korv {
class NamedEvent;
class Process;
namespace desktop {
class TKorvDeskWorkerThreads;
class TKorvDtopRegDat;
}  // namespace desktop
}  // namespace korv

inline constexpr const char* kConsoleMutex = "Mutex_For_Korvane_Deskconsole_window";
inline constexpr const char* kTerminateDeskwatchEvent = "Korvane_DesktopClient_Terminate_Deskwatch_Event";
inline constexpr const char* kDeskconsoleEndEvent = "Korvane_DesktopClient_Deskconsole_End_Event";
inline constexpr const char* kRecvBufEvent = "Korvane_DesktopClient_Deskconsole_RecvBuf_Event";
inline constexpr const char* kMemoryShortText = "メモリ不足のため終了します";

// A request to change the tray icon: the unconfirmed count, and a tip to
// show instead of the computed one.
struct TKorvTaskTrayIcon {
  explicit TKorvTaskTrayIcon(int count) : Count(count) {}
  int Count = 0;
  std::string Text;
};

// Why the console ends with a restart.
struct TKorvDeskconsoleEnd {
  bool bDayChange = false;
  bool bPortChange = false;
  bool bTrayIconError = false;
};

// The notification area as the console uses it.
class TKorvTrayHost {
 public:
  virtual ~TKorvTrayHost() = default;
  // Add shows the program's own icon. Modify's image: 0 no unconfirmed
  // message, 1 unconfirmed ones, any other the program's own icon.
  virtual bool Add(const std::string& tip) = 0;
  virtual bool Modify(int image, const std::string& tip) = 0;
  virtual void Remove() = 0;
  // False while no notification area is there.
  virtual bool Available() const = 0;
  std::function<void()> OnDoubleClick;
  std::function<void()> OnContextMenu;
};
// The tray of the desktop session.
std::unique_ptr<TKorvTrayHost> MakeSystemTray();
// A tip cut to the icon record's 63 bytes (CP932) on a character boundary.
std::string CutTrayTip(const std::string& utf8);

// Process-wide values of the console, read by its windows.
struct TKorvConsoleGlobals {
  bool RebootMode = false;
  int StartNetworkPort = 0;
  bool SelectFirstOnShow = false;
  korv::NamedEvent* DeskconsoleEndEvent = nullptr;
  korv::NamedEvent* RecvBufEvent = nullptr;
};
TKorvConsoleGlobals& ConsoleGlobals();
// Sets the event when held.
void SignalEvent(korv::NamedEvent* ev);
void ResetEvent(korv::NamedEvent* ev);
// Waits up to ms; true when it was signalled.
bool WaitEvent(korv::NamedEvent* ev, uint32_t ms);

class TfmMain : public QWidget, public korv::desktop::TKorvDeskTopSink {
  Q_OBJECT
 public:
  explicit TfmMain(QWidget* parent = nullptr);
  ~TfmMain() override;

  // The start-up; false when the console must end now.
  bool FormCreate(int argc, char** argv);

  // Tray (icon, tips, menu).
  bool SetTrayIcon();
  void ChangeIcon(const TKorvTaskTrayIcon& r);
  void OnChangeIcon(std::unique_ptr<TKorvTaskTrayIcon> r);
  void ShowReceiveStopState();
  void InitMenuState();
  void TrayWndProc();
  void onTaskIcon(int mouseMessage);
  void pmnuListPopup();
  void pmnuMViewClick();
  void pmnuStopWhenDispClick();
  void pmnuAutoDispClick();
  void pmnuNoBeepClick();
  void pmnuNoWavClick();
  void pmnuNoReadClick();
  void pmnuNoAllClick();
  void mnuDelClick();
  void mnuAllDelClick();
  void ShowEnvWindow();
  void pmnuAllStopClick();
  void pmnuVersionClick();
  void pmnuEndClick();

  // Messages.
  void MsgViewOpen(std::unique_ptr<korv::desktop::TKorvDeskTopMsg> msg, bool force, bool selectFirst);
  void OnRecvMsgMain(std::unique_ptr<korv::desktop::TKorvDeskTopMsg> msg);
  void ApplyEnvDat();
  void OnExecuteSpeechset();
  void OnNowDeleteMsg();
  void PostChangeIcon(std::unique_ptr<TKorvTaskTrayIcon> r);

  // End.
  void DeskconsoleEnd(const TKorvDeskconsoleEnd* r);
  void EndCompanions();
  void DeskconsoleEndForDeskwatch();
  void OnDtpEndSession(int message);
  void SaveMsgViewPlacement();

  // The watch thread's side (any thread): queued to the main thread.
  void OnRecvMsg(std::unique_ptr<korv::desktop::TKorvDeskTopMsg> msg) override;
  void OnEndForWatch() override;
  void OnEndClient() override;

  // Seams: what ending the message loop, the process end and the tray do.
  std::function<void()> QuitLoop;
  std::function<void(int)> ExitProcess;
  std::function<std::unique_ptr<TKorvTrayHost>()> MakeTray;
  // Called after the settings are loaded (tests shorten the waits).
  std::function<void(korv::desktop::TKorvDeskTopEnv&)> SettingsLoaded;
  // Tests answer the service question here.
  std::function<bool(uint32_t& state)> ServiceState;

  bool bEnding = false;
  TfmMsgView* MsgView() const { return msgView_.get(); }
  TfmEnv* EnvForm() const { return envForm_.get(); }
  TfmMsg* MsgForm() const { return msgForm_.get(); }
  korv::desktop::TKorvDeskTopEnv* Env() const { return env_.get(); }
  korv::desktop::TKorvDeskTopMsgList* List() const { return list_.get(); }
  TKorvTrayHost* Tray() const { return tray_.get(); }
  QMenu* pmnuList = nullptr;
  QAction *pmnuMView = nullptr, *pmnuStopSet = nullptr, *pmnuStopWhenDisp = nullptr, *pmnuDispMethod = nullptr,
          *pmnuFront = nullptr, *pmnuAutoDisp = nullptr, *N4 = nullptr, *pmnuNoBeep = nullptr, *pmnuNoWav = nullptr,
          *pmnuNoRead = nullptr, *pmnuNoAll = nullptr, *mnuDel = nullptr, *mnuAllDel = nullptr, *pmnuEnv = nullptr,
          *pmnuAllStop = nullptr, *pmnuVersion = nullptr, *pmnuEndBar = nullptr, *pmnuEnd = nullptr;
  // The tip last given to the tray, and its image (0 or 1).
  std::string TrayTip;
  int TrayImage = 0;
  bool Started() const { return started_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildMenu();
  bool Fail();
  void StartDeskwatch();
  void FlushBufferedMessages();
  void WatchSignals();
  void Deliver(std::function<void()> f);
  // Waits up to ms for the watch thread; false (and left running) on time-out.
  bool JoinWatch(uint32_t ms);
  std::vector<std::function<void()>> pending_;

  std::unique_ptr<TKorvRegDat> regDat_;
  std::unique_ptr<korv::desktop::TKorvDtopRegDat> dtopRegDat_;
  std::unique_ptr<korv::desktop::TKorvDeskTopEnv> env_;
  std::unique_ptr<korv::desktop::TKorvDeskTopMsgList> list_;
  std::unique_ptr<TKorvLocker> lock_;
  std::unique_ptr<korv::NamedEvent> endEvent_, endEventMonProc_, deskconsoleEnd_, recvBuf_;
  std::unique_ptr<korv::Process> deskwatch_;
  std::unique_ptr<korv::desktop::TKorvDeskWorkerThreads> workers_;
  std::unique_ptr<korv::desktop::TKorvInboxWatch> watch_;
  std::unique_ptr<TKorvTrayHost> tray_;
  std::unique_ptr<TfmEnv> envForm_;
  std::unique_ptr<TfmMsg> msgForm_;
  std::unique_ptr<TfmMsgView> msgView_;
  QTimer* trayPoll_ = nullptr;
  bool trayWasAvailable_ = false;
  bool started_ = false;
  QSocketNotifier* signalNotifier_ = nullptr;
};
