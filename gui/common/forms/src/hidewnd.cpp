#include "korv/forms/hidewnd.h"

#include <QPointer>
#include <QSocketNotifier>

#include "korv/actwin.h"

TKorvHideWnd::TKorvHideWnd(QObject* owner) : QObject(owner) {}

TKorvHideWnd::~TKorvHideWnd() {
  if (HandleAllocated()) TKorvHideWnd::DestroyHandle();
}

long TKorvHideWnd::WndProc(uint32_t, uintptr_t, intptr_t, bool&) { return 0; }

bool TKorvHideWnd::CreateHandle(const std::string& receiverName) {
  return CreateHandleOfClass(kKorvWindowClass, receiverName);
}

bool TKorvHideWnd::CreateHandleOfClass(const std::string& className, const std::string& receiverName) {
  if (HandleAllocated()) DestroyHandle();
  std::unique_ptr<korv::ActivationWindow> w = korv::ActivationWindow::Create(className, receiverName);
  if (!w) return false;
  window_ = std::move(w);
  name_ = receiverName;
  notifier_ = std::make_unique<QSocketNotifier>(window_->Fd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Dispatch(); });
  return true;
}

void TKorvHideWnd::DestroyHandle() {
  notifier_.reset();
  window_.reset();
}

void TKorvHideWnd::Dispatch() {
  // The handler may destroy the window or this object (a closing form):
  // the local reference keeps the socket until the sender has its answer.
  std::shared_ptr<korv::ActivationWindow> window = window_;
  QPointer<TKorvHideWnd> self(this);
  QSocketNotifier* notifier = notifier_.get();
  if (notifier) notifier->setEnabled(false);  // no nested dispatch from modal loops
  korv::ActivationRequest req;
  while (window && window->Receive(&req, 0) == korv::PipeStatus::Ok) {
    bool defaultProcessing = true;
    long result = self ? WndProc(req.msg, req.wParam, req.lParam, defaultProcessing) : 0;
    if (defaultProcessing) result = 0;  // the default processing of a private message
    window->Reply(req, result);
    if (!self || window_ != window) break;
  }
  if (self && notifier_ && notifier_.get() == notifier) notifier_->setEnabled(true);
}

long TKorvSrvIpc::WndProc(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool& defaultProcessing) {
  if (msg != KORV_WM_IPC) return TKorvHideWnd::WndProc(msg, wParam, lParam, defaultProcessing);
  if (OnReceive) {
    OnReceive(this, wParam, lParam);
    defaultProcessing = false;
  }
  return 1;
}

bool TKorvCliIpc::FindReceiver(const std::string& receiverName) {
  return korv::FindActivationWindow(kKorvWindowClass, receiverName);
}

int TKorvCliIpc::Send(const std::string& receiverName, uintptr_t wParam, intptr_t lParam,
                      uint32_t timeoutMs) {
  long result = 0;
  korv::PipeStatus st = korv::SendActivationMessage(kKorvWindowClass, receiverName, KORV_WM_IPC,
                                                    wParam, lParam, timeoutMs, &result);
  return st == korv::PipeStatus::Ok ? 1 : 0;
}
