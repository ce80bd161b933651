/*
 * Runs a scripted TCP server on loopback and builds picture records for its replies. One thread
 * accepts connections and starts a serving thread for each, which reads a message, logs it, asks
 * the script for a reply and sends that or acts out its fault. One mutex guards the log and the
 * list of open descriptors. To stop a blocked call, other threads shut its socket down; the thread
 * using the socket closes it.
 */
#include "watchsim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "korv/camgx/wire.h"

namespace watchsim {

using korv::camgx::kHeaderSize;

namespace {
void Put32(std::vector<uint8_t>& v, size_t off, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[off + i] = uint8_t(x >> (8 * i));
}
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// recv may hand over part of a message, so this loops until n bytes are in. A close or error
// midway gives false; n of 0 succeeds without reading, as for an empty payload.
bool ReadAll(int fd, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}
bool WriteAll(int fd, const void* buf, size_t n) {
  const auto* p = static_cast<const uint8_t*>(buf);
  while (n) {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and by default end
    // the process.
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}
}  // namespace

std::vector<uint8_t> InfoFor(int32_t w, int32_t h, uint16_t bits, uint32_t state, uint32_t alert,
                             uint32_t compression, uint32_t headerSize) {
  std::vector<uint8_t> v(104, 0);
  Put32(v, 0, state);
  v[4] = uint8_t(w);
  v[5] = uint8_t(w >> 8);
  // The picture size holds the height without its sign, while the bitmap header below keeps it:
  // -480 is stored here as E0 01.
  const int32_t ah = h < 0 ? -h : h;
  v[6] = uint8_t(ah);
  v[7] = uint8_t(ah >> 8);
  Put32(v, 12, alert);
  Put32(v, 60, headerSize);
  Put32(v, 64, uint32_t(w));
  Put32(v, 68, uint32_t(h));
  v[72] = 1;
  v[74] = uint8_t(bits);
  v[75] = uint8_t(bits >> 8);
  Put32(v, 76, compression);
  return v;
}

bool SplitBmp(const std::vector<uint8_t>& file, std::vector<uint8_t>& info, std::vector<uint8_t>& pixels,
              uint32_t state, uint32_t alert) {
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  const uint32_t off = Get32(&file[10]);
  if (off > file.size()) return false;
  const int32_t w = int32_t(Get32(&file[18]));
  const int32_t h = int32_t(Get32(&file[22]));
  const uint16_t bits = uint16_t(file[28] | file[29] << 8);
  info = InfoFor(w, h, bits, state, alert, Get32(&file[30]), Get32(&file[14]));
  // Replaces the header InfoFor built with the file's own, so fields it leaves zero are carried
  // over too.
  std::memcpy(&info[60], &file[14], 40);
  pixels.assign(file.begin() + off, file.end());
  return true;
}

Server::Server(Script script, bool ipv6) : script_(std::move(script)) {
  listen_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ::listen(listen_, 16);
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&s), &len);
  port_ = ntohs(s.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

// The acceptor is joined first, so threads_ can no longer grow; then the drop wakes threads
// blocked in recv. The joins run without mu_, which each serving thread needs to finish.
Server::~Server() {
  stop_ = true;
  StopAccepting();
  if (acceptor_.joinable()) acceptor_.join();
  DropAll();
  for (auto& t : threads_) t.join();
}

void Server::StopAccepting() {
  std::lock_guard<std::mutex> g(mu_);
  if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
}

void Server::DropAll() {
  std::lock_guard<std::mutex> g(mu_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

std::vector<Received> Server::Log() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

void Server::Accept() {
  for (;;) {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    if (stop_) {
      ::close(fd);
      break;
    }
    std::lock_guard<std::mutex> g(mu_);
    open_.push_back(fd);
    const int n = connections_++;
    threads_.emplace_back([this, fd, n] { Serve(fd, n); });
  }
  std::lock_guard<std::mutex> g(mu_);
  ::close(listen_);
  listen_ = -1;
}

void Server::Serve(int fd, int connection) {
  for (;;) {
    uint8_t raw[kHeaderSize];
    if (!ReadAll(fd, raw, sizeof raw)) break;
    const auto h = korv::camgx::DecodeHeader(raw);
    Received m;
    m.cls = h.cls;
    m.code = h.code;
    // Checked before the resize, so a bad length cannot ask for a huge buffer; exactly 1048576
    // bytes still passes.
    if (h.length < 0 || h.length > (1 << 20)) break;
    m.payload.resize(size_t(h.length));
    if (!ReadAll(fd, m.payload.data(), m.payload.size())) break;
    {
      // Logged before the reply, so a client that has its answer finds its message in Log(). The
      // lock ends before the script runs, so a script may call Log() itself.
      std::lock_guard<std::mutex> g(mu_);
      log_.push_back(m);
    }
    if (m.cls == korv::camgx::kGoodbye) break;
    const Reply r = script_(m, connection);
    if (r.delayMs) {
      // Sleep in slices so that a drop or the end cuts the delay short.
      for (int t = 0; t < r.delayMs && !stop_; t += 20) {
        // Further requests do not shorten the delay, as only a hang-up or error is watched for. A
        // delay of 50 takes three slices, about 60 ms.
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 20) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
      }
    }
    if (r.close) break;
    if (r.stallAfterHeader) {
      korv::camgx::MsgHeader out;
      out.length = r.lengthField ? *r.lengthField : int32_t(r.payload.size());
      out.status = r.status;
      out.code = m.code;
      out.cls = m.cls;
      uint8_t head[kHeaderSize];
      korv::camgx::EncodeHeader(out, head);
      if (!WriteAll(fd, head, sizeof head)) break;
    }
    if (r.silent || r.stallAfterHeader) {
      // Read on until the peer goes, answering nothing.
      uint8_t sink[256];
      while (!stop_ && ::recv(fd, sink, sizeof sink, 0) > 0) {
      }
      break;
    }
    korv::camgx::MsgHeader out;
    out.length = r.lengthField ? *r.lengthField : int32_t(r.payload.size());
    out.status = r.status;
    out.code = m.code;
    out.cls = m.cls;
    // Sized by the real payload even when lengthField differs: a claimed 100 with 10 bytes sent
    // leaves the client waiting for 90.
    std::vector<uint8_t> bytes(kHeaderSize + r.payload.size());
    korv::camgx::EncodeHeader(out, bytes.data());
    std::copy(r.payload.begin(), r.payload.end(), bytes.begin() + kHeaderSize);
    if (!WriteAll(fd, bytes.data(), bytes.size())) break;
  }
  std::lock_guard<std::mutex> g(mu_);
  // Removed before the close, under the same lock, so DropAll cannot shut down a reused number.
  std::erase(open_, fd);
  ::close(fd);
}

Server::Script Serving(std::function<std::vector<uint8_t>()> info,
                       std::function<std::vector<uint8_t>()> pixels) {
  // info and pixels run anew at each matching query, on the connection's thread, so with several
  // connections they may run at the same time.
  return [info, pixels](const Received& m, int) {
    Reply r;
    if (m.cls == korv::camgx::kQuery && m.code == korv::camgx::kInfo) r.payload = info();
    if (m.cls == korv::camgx::kQuery && m.code == korv::camgx::kPicture) r.payload = pixels();
    return r;
  };
}

}  // namespace watchsim
