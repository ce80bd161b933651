// A POP3 look-alike of a test's own on a free loopback port, for replies no
// real server sends: its body runs on a thread with the listening socket,
// and Join (or the end of the object) ends and joins it, whatever the test's end.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace korv::pop3::test {

class LoopbackServer {
 public:
  ~LoopbackServer() { Join(); }
  // The port, or -1; body may be empty (a server that listens and never answers).
  int Start(std::function<void(int listener)> body) {
    Join();
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd_, 1) != 0) return -1;
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    if (body) thread_ = std::thread([this, body = std::move(body)] { body(lfd_); });
    return ntohs(a.sin_port);
  }
  void Join() {
    if (lfd_ >= 0) ::shutdown(lfd_, SHUT_RDWR);  // a server still in accept() returns
    if (thread_.joinable()) thread_.join();
    if (lfd_ >= 0) ::close(lfd_);
    lfd_ = -1;
  }

 private:
  int lfd_ = -1;
  std::thread thread_;
};

}  // namespace korv::pop3::test
