// The watch client of one camera: logs on, selects the camera, asks the
// server to watch, then fetches record and picture at its interval on a
// thread of its own, and reconnects after a disconnection. Every step goes
// to the camera's trace log. Events reach the owner through callbacks that
// run on the client's thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "korv/camgx/net.h"
#include "korv/camgx/picture.h"
#include "korv/camgx/trace.h"

namespace korv::camgx {

enum WatchNotice : int { kConnected = 1124, kDisconnected = 1125, kServerWatching = 1126, kAlert = 1128 };

struct WatchEvents {
  std::function<void(int slot, int notice, uint32_t value)> notice;
  std::function<void(int slot, const Picture& picture, uint32_t alert)> picture;
  // The first connection failed: the error text for the owner to show.
  std::function<void(int slot, const std::string& text)> connectFailed;
};

class WatchClient : public GxError {
 public:
  WatchClient(int slot, std::unique_ptr<GxNet> net, std::unique_ptr<GxTrace> trace, WatchEvents events);
  ~WatchClient();
  void SetInterval(unsigned ms) { interval_ = ms; }
  // Connects, starts watching and fetches, all on the client's thread.
  void Start(const std::string& host, uint32_t camera);

  bool Connect(const std::string& host, uint32_t camera);
  bool StartWatch();
  bool RequestInfo();
  bool RequestImage();
  void Disconnect();
  bool Reconnect();

  int State() const { return state_; }
  GxTrace& Trace() { return *trace_; }
  const std::string& Host() const { return host_; }
  uint32_t Camera() const { return camera_; }
  unsigned reconnectPauseMs = 5000;
  unsigned reconnectAttempts = 5;

 private:
  void Run();
  void FetchLoop();
  // False when the client is being stopped.
  bool Pause(unsigned ms);

  int slot_;
  uint32_t camera_ = 1;
  std::string host_;
  std::unique_ptr<GxTrace> trace_;
  std::atomic<int> state_{0};
  std::recursive_mutex lock_;
  GxClient client_;
  GxBuffer info_;
  GxBuffer picture_;
  InfoRecord record_;
  WatchEvents events_;
  std::atomic<bool> autoReconnect_{true};
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> interval_{100};
  std::mutex waitMu_;
  std::condition_variable waitCv_;
  std::thread worker_;
};

}  // namespace korv::camgx
