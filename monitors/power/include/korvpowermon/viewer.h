// The channel to the operation status viewer: a local message socket
// server "Korvane_statusview_PowerMon"; each rewrite of a status record is
// announced to every connected viewer as an 8-byte update (kind 0, group
// number, target index; little-endian).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct KorvLSockSvr;
struct KorvLSock;

namespace korv::powermon {

inline constexpr const char* kViewerServerName = "Korvane_statusview_PowerMon";

// The update message of (group, target index).
std::array<unsigned char, 8> ViewerUpdate(int group, int index);

class StatusViewerServer {
 public:
  StatusViewerServer() = default;
  ~StatusViewerServer() { Stop(); }
  StatusViewerServer(const StatusViewerServer&) = delete;
  StatusViewerServer& operator=(const StatusViewerServer&) = delete;

  bool Create();
  bool Listen(const char* name = kViewerServerName, int backlog = 8);
  bool StartAccept();
  // Sends the block to every viewer; gone viewers are dropped. False when
  // a send failed otherwise (that viewer stays).
  bool Broadcast(const void* data, size_t size);
  bool NotifyViewerUpdate(int group, int index);
  // Ends the accept thread and closes the server and every viewer.
  void Stop();
  int LastError() const { return error_; }
  // Readable once the accept thread has ended.
  int AcceptEndFd() const { return endFd_; }
  size_t ViewerCount();

 private:
  void AcceptLoop();
  KorvLSockSvr* server_ = nullptr;
  std::mutex mu_;
  std::vector<KorvLSock*> viewers_;
  std::atomic<bool> stop_{false};
  std::thread accept_;
  int endFd_ = -1;
  std::atomic<int> error_{0};
};

}  // namespace korv::powermon
