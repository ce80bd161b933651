// The agent's real message receiver (netrecvlib) on a loopback port, with
// the agent password in the installation's network.dat: the peer of the
// SERVICE kind's keep-alive requests.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "netrecvlib.h"

namespace devmontest {

class AgentCatcher {
 public:
  ~AgentCatcher() { Stop(); }
  // Listens on port (0: a free one) until Stop.
  bool Start(int port = 0) {
    if (running_) return true;
    if (!stop_) stop_ = korv::NamedEvent::Create(NETRECV_STOP_EVENT, true, false);
    if (!stop_) return false;
    stop_->Reset();
    port_ = port ? port : korv::test::FreePort();
    param_ = {1, port_, text_};
    if (::pthread_create(&thread_, nullptr, NetRecv_Thread, &param_) != 0) return false;
    running_ = true;
    return korv::test::WaitFor([&] { return Listening(); }, std::chrono::seconds(10));
  }
  void Stop() {
    if (!running_) return;
    stop_->Set();
    ::pthread_join(thread_, nullptr);
    running_ = false;
  }
  int Port() const { return port_; }
  bool Listening() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

 private:
  std::unique_ptr<korv::NamedEvent> stop_;
  int port_ = 0;
  char text_[NETRECV_TEXT_SIZE] = {};
  NETRECV_PARAM param_{};
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace devmontest
