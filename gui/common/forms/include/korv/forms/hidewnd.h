// Single-instance activation: a hidden receiver window of the class
// "KorvaneWindow" named after a lock (TKorvHideWnd, TKorvSrvIpc), and the
// sender that finds it by name and sends it message 1124 (TKorvCliIpc).
// The window is the platform's activation socket; the Qt program listens
// on it with a socket notifier, so messages are handled on the GUI thread.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
namespace korv {
class ActivationWindow;
}

inline constexpr char kKorvWindowClass[] = "KorvaneWindow";
// The private message: the first user message (1024) plus 100.
inline constexpr uint32_t KORV_WM_IPC = 1024 + 100;
// wParam of KORV_WM_IPC.
inline constexpr uintptr_t KORV_IPC_TO_FRONT = 0;
inline constexpr uintptr_t KORV_IPC_RELOAD = 1;

// A hidden window that is never shown; derived classes handle its messages.
class TKorvHideWnd : public QObject {
  Q_OBJECT
 public:
  explicit TKorvHideWnd(QObject* owner);
  ~TKorvHideWnd() override;

  // Handles one message. The base handles nothing: returns 0, flag left set.
  virtual long WndProc(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool& defaultProcessing);
  // Creates the window under the receiver name; false when it cannot be made
  // (another live window of that name, or no socket).
  virtual bool CreateHandle(const std::string& receiverName);
  // The same under another window class (windows other programs look for
  // by their own class name).
  bool CreateHandleOfClass(const std::string& className, const std::string& receiverName);
  virtual void DestroyHandle();

  bool HandleAllocated() const { return static_cast<bool>(window_); }
  const std::string& ReceiverName() const { return name_; }

 private:
  void Dispatch();

  std::shared_ptr<korv::ActivationWindow> window_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::string name_;
};

// The receiver: message 1124 goes to OnReceive(this, wParam, lParam).
class TKorvSrvIpc : public TKorvHideWnd {
  Q_OBJECT
 public:
  using ReceiveHandler = std::function<void(TKorvSrvIpc* sender, uintptr_t wParam, intptr_t lParam)>;

  explicit TKorvSrvIpc(QObject* owner) : TKorvHideWnd(owner) {}
  long WndProc(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool& defaultProcessing) override;

  ReceiveHandler OnReceive;  // unset after construction
};

// The sender.
class TKorvCliIpc {
 public:
  // How long Send waits for the receiver's handler to return.
  static constexpr uint32_t kSendTimeoutMs = 10000;

  // True when a live receiver of that name exists.
  static bool FindReceiver(const std::string& receiverName);
  // Sends message 1124 and waits until the receiver's handler has returned:
  // 1 then; 0 when no receiver exists or it did not answer within timeoutMs.
  static int Send(const std::string& receiverName, uintptr_t wParam, intptr_t lParam,
                  uint32_t timeoutMs = kSendTimeoutMs);
};
