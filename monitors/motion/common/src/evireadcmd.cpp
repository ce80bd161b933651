#include "korvmotion/evireadcmd.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "bcblog.h"

TKorvEVIReadCmd::TKorvEVIReadCmd(CKorvCOM* port, bool startSuspended, bool log,
                                 korv::NamedEvent* endEvent, std::vector<EVIRoute> routes)
    : port_(port), endEvent_(endEvent), routes_(std::move(routes)) {
  if (log) {
    log_ = std::make_unique<TKorvBCBLog>("EVIRead", "", false);
    Log("------------ EVI Cmd Read Thread Start ------------");
  }
  if (!startSuspended) Start();
}

TKorvEVIReadCmd::~TKorvEVIReadCmd() { Stop(); }

void TKorvEVIReadCmd::Start() {
  if (thread_.joinable()) return;
  running_ = true;
  thread_ = std::thread([this] { Execute(); });
}

void TKorvEVIReadCmd::Stop() {
  terminated_ = true;
  if (endEvent_) endEvent_->Set();
  if (thread_.joinable()) thread_.join();
}

void TKorvEVIReadCmd::Log(const char* format, ...) {
  if (!log_) return;
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  log_->Put(buf);
}

void TKorvEVIReadCmd::Execute() {
  Log("EVICom[%08x]", static_cast<unsigned>(reinterpret_cast<uintptr_t>(port_)));
  while (!terminated_) {
    uint8_t buf[17] = {};
    const int n = port_->ReadReply(buf, 16, endEvent_);
    if (n < 0) {
      Log("Received Data Error(%d)", port_->GetLastErrorCode());
      running_ = false;
      return;
    }
    if (n == 0) continue;
    const int camera = buf[0] == 0x88 ? 1 : (buf[0] >> 4) - 8;
    EVIRoute* route = nullptr;
    for (auto& r : routes_) {
      if (r.cameraNo == camera) {
        route = &r;
        break;
      }
    }
    if (route == nullptr) {
      Log("Receive Data Invalid CamNo[%d]", camera);
      continue;
    }
    ssize_t w;
    do {
      w = ::write(route->pipeWrite, buf, static_cast<size_t>(n));
    } while (w < 0 && errno == EINTR);
    if (w != n) {
      Log("WriteFile Error : Code(%d)", w < 0 ? errno : EIO);
      continue;
    }
    if (!route->dataEvent->Set()) {
      Log("SetEvent Error : Code(%d) Handle[%08x]", errno,
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(route->dataEvent)));
      continue;
    }
    const int count = route->counter->fetch_add(1) + 1;
    if (count < 1) Log("Invalid Sync Count.[%d]", count);
    Log("Receive Data Sucsess. : [%s][%d]", TKorvEVICtrl::HexText(buf, n).c_str(), count);
  }
  Log("------------ EVI Cmd Read Thread End ------------");
  running_ = false;
}
