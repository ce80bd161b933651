#include "korvpowermon/viewer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "localsock.h"

namespace korv::powermon {

namespace {
constexpr int kThreadNotStarted = 0x20000001;
constexpr uint32_t kAcceptSliceMs = 250;
}  // namespace

std::array<unsigned char, 8> ViewerUpdate(int group, int index) {
  std::array<unsigned char, 8> m{};
  const auto g = static_cast<uint16_t>(group), i = static_cast<uint16_t>(index);
  m[4] = static_cast<unsigned char>(g & 0xFF);
  m[5] = static_cast<unsigned char>(g >> 8);
  m[6] = static_cast<unsigned char>(i & 0xFF);
  m[7] = static_cast<unsigned char>(i >> 8);
  return m;
}

bool StatusViewerServer::Create() {
  int code = 0;
  server_ = Korv_LSockSvr_Create(1, &code);
  if (!server_) error_ = code;
  return server_ != nullptr;
}

bool StatusViewerServer::Listen(const char* name, int backlog) {
  const int r = server_ ? Korv_LSockSvr_Listen(server_, name, backlog) : KORV_LSOCK_E_INVALID_ARGS;
  if (r != 0) error_ = r;
  return r == 0;
}

bool StatusViewerServer::StartAccept() {
  if (accept_.joinable()) return true;
  if (endFd_ < 0) endFd_ = ::eventfd(0, EFD_CLOEXEC);
  try {
    accept_ = std::thread([this] { AcceptLoop(); });
  } catch (const std::system_error&) {
    error_ = kThreadNotStarted;
    return false;
  }
  return true;
}

void StatusViewerServer::AcceptLoop() {
  while (!stop_) {
    int code = 0;
    KorvLSock* s = Korv_LSockSvr_Accept(server_, kAcceptSliceMs, &code);
    if (s) {
      std::lock_guard<std::mutex> lk(mu_);
      viewers_.push_back(s);
      continue;
    }
    if (code == KORV_LSOCK_E_TIMEOUT) continue;
    error_ = code;
    break;
  }
  const uint64_t one = 1;
  (void)!::write(endFd_, &one, sizeof one);
}

bool StatusViewerServer::Broadcast(const void* data, size_t size) {
  std::lock_guard<std::mutex> lk(mu_);
  bool ok = true;
  for (auto it = viewers_.begin(); it != viewers_.end();) {
    const int r = Korv_LSock_Send(*it, data, size);
    if (r == KORV_LSOCK_E_PEER_GONE || r == KORV_LSOCK_E_INVALID_ARGS) {
      Korv_LSock_Close(*it);
      it = viewers_.erase(it);
      continue;
    }
    if (r != 0) {
      error_ = r;
      ok = false;
    }
    ++it;
  }
  return ok;
}

bool StatusViewerServer::NotifyViewerUpdate(int group, int index) {
  const auto m = ViewerUpdate(group, index);
  return Broadcast(m.data(), m.size());
}

size_t StatusViewerServer::ViewerCount() {
  std::lock_guard<std::mutex> lk(mu_);
  return viewers_.size();
}

void StatusViewerServer::Stop() {
  stop_ = true;
  if (accept_.joinable()) accept_.join();
  if (server_) {
    Korv_LSockSvr_Close(server_);
    server_ = nullptr;
  }
  std::lock_guard<std::mutex> lk(mu_);
  for (KorvLSock* s : viewers_) Korv_LSock_Close(s);
  viewers_.clear();
  if (endFd_ >= 0) {
    ::close(endFd_);
    endFd_ = -1;
  }
}

}  // namespace korv::powermon
