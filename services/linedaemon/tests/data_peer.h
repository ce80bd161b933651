// The far end of a simulated modem data call: a TCP listener on loopback
// that the modem simulator connects when the call is made or answered
// (transcript "data <port>"). Closing it is the carrier's loss.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace ldtest {

class DataPeer {
 public:
  DataPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 4) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~DataPeer() {
    Close();
    if (listen_ >= 0) ::close(listen_);
  }
  DataPeer(const DataPeer&) = delete;
  DataPeer& operator=(const DataPeer&) = delete;

  int Port() const { return port_; }

  // The simulator's connection (the call) within ms.
  bool Accept(int ms = 30000) {
    Close();
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0;
  }
  bool Send(const std::string& bytes) {
    size_t off = 0;
    while (conn_ >= 0 && off < bytes.size()) {
      const ssize_t w = ::send(conn_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return conn_ >= 0;
  }
  // What came until text (empty: the end of the call) or ms passed.
  std::string ReadUntil(const std::string& text, int ms = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (conn_ >= 0 && (text.empty() || got_.find(text) == std::string::npos)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) != 1) break;
      char buf[4096];
      const ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
      if (n <= 0) {
        Close();
        break;
      }
      got_.append(buf, static_cast<size_t>(n));
    }
    return got_;
  }
  // Everything until the simulator ends the call.
  std::string ReadToEnd(int ms = 30000) { return ReadUntil("", ms); }
  void Close() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
  }
  // Forgets what was read (a new call).
  void Reset() { got_.clear(); }

 private:
  int listen_ = -1;
  int conn_ = -1;
  int port_ = 0;
  std::string got_;
};

}  // namespace ldtest
