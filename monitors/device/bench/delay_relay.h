// A TCP relay that holds every piece of data for a fixed time in each
// direction, as a network path with that one-way delay would: the mail
// servers on loopback then answer the way servers across a network do.
// One epoll thread serves every connection; the order of the bytes is kept,
// an end of file is passed on after the same delay. The TCP handshake is
// not delayed (the client's connect returns at once), so each check is one
// round trip shorter than across a real path.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace benchrelay {

class DelayRelay {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DelayRelay(std::chrono::milliseconds oneWay) : delay_(oneWay) {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Watch(wake_);
  }
  ~DelayRelay() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
      thread_.join();
    }
    for (auto& [fd, port] : listeners_) ::close(fd);
    for (auto& [fd, dir] : dirs_) ::close(fd);
    ::close(wake_);
    ::close(ep_);
  }
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  // A loopback port that leads to the upstream port; 0 on failure. Call
  // before Start.
  int Add(int upstreamPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (fd >= 0) ::close(fd);
      return 0;
    }
    listeners_[fd] = upstreamPort;
    Watch(fd);
    return ntohs(a.sin_port);
  }

  void Start() { thread_ = std::thread([this] { Run(); }); }

 private:
  struct Piece {
    Clock::time_point due;
    std::string bytes;  // empty: the end of file
  };
  // One direction of a connection: what was read from `from`, due for `to`.
  struct Direction {
    int to = -1;
    bool ended = false;     // end of file read
    bool delivered = false;  // end of file passed on
    std::deque<Piece> queue;
  };

  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }
  void Watch(int fd) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e);
  }
  static void NoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  void Accept(int listenFd) {
    const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    const int u = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(listeners_[listenFd]);
    if (u < 0 || ::connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(c);
      if (u >= 0) ::close(u);
      return;
    }
    NoDelay(c);
    NoDelay(u);
    dirs_[c].to = u;
    dirs_[u].to = c;
    Watch(c);
    Watch(u);
  }

  void Read(int fd) {
    Direction& d = dirs_[fd];
    char buf[16384];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    Piece p{Clock::now() + delay_, {}};
    if (n > 0) {
      p.bytes.assign(buf, static_cast<size_t>(n));
    } else {
      // End of file or a reset: nothing more from this side.
      d.ended = true;
      ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    }
    d.queue.push_back(std::move(p));
  }

  // Passes on what is due; returns the next due time (max when none).
  Clock::time_point Deliver() {
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    std::vector<int> done;
    for (auto& [fd, d] : dirs_) {
      while (!d.queue.empty() && d.queue.front().due <= now) {
        Piece& p = d.queue.front();
        if (p.bytes.empty()) {
          ::shutdown(d.to, SHUT_WR);
          d.delivered = true;
        } else {
          for (size_t off = 0; off < p.bytes.size();) {
            const ssize_t n = ::send(d.to, p.bytes.data() + off, p.bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;  // the other side is gone; its own end follows
            off += static_cast<size_t>(n);
          }
        }
        d.queue.pop_front();
      }
      if (!d.queue.empty() && d.queue.front().due < next) next = d.queue.front().due;
      if (d.delivered && dirs_[d.to].delivered) done.push_back(fd);
    }
    for (int fd : done) {
      auto it = dirs_.find(fd);
      if (it == dirs_.end()) continue;
      const int other = it->second.to;
      ::close(fd);
      ::close(other);
      dirs_.erase(fd);
      dirs_.erase(other);
    }
    return next;
  }

  void Run() {
    for (;;) {
      const auto next = Deliver();
      int timeout = -1;
      if (next != Clock::time_point::max()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        timeout = static_cast<int>(std::max<long long>(0, wait));
      }
      epoll_event ev[64];
      const int n = ::epoll_wait(ep_, ev, 64, timeout);
      for (int i = 0; i < n; ++i) {
        const int fd = ev[i].data.fd;
        if (fd == wake_) return;
        if (listeners_.count(fd)) Accept(fd);
        else if (dirs_.count(fd)) Read(fd);
      }
    }
  }

  std::chrono::milliseconds delay_;
  int ep_ = -1, wake_ = -1;
  std::map<int, int> listeners_;     // listening fd -> upstream port
  std::map<int, Direction> dirs_;    // connection fd -> its direction out
  std::thread thread_;
};

}  // namespace benchrelay
