// Shared helpers of the fuzz targets: a private scratch folder (with its own
// system root and, on request, an installation) and file writing. Each
// process gets its own folder, removed when the process ends.
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korv/install.h"
#include "korv/registry.h"

namespace korv::fuzz {

namespace detail {
inline std::filesystem::path& ScratchPath() {
  static std::filesystem::path p;
  return p;
}
inline void RemoveScratch() {
  std::error_code ec;
  if (!ScratchPath().empty()) std::filesystem::remove_all(ScratchPath(), ec);
}
}  // namespace detail

// The process's scratch folder; KORVANE_SYSROOT points below it.
inline const std::filesystem::path& Scratch() {
  auto& p = detail::ScratchPath();
  if (p.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvfuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    p = pattern;
    std::filesystem::create_directories(p / "root");
    ::setenv("KORVANE_SYSROOT", (p / "root").c_str(), 1);
    std::atexit(detail::RemoveScratch);
  }
  return p;
}

// A default installation in the scratch folder (made once, and made again
// when a target before, in the same process, emptied the registry).
inline const std::filesystem::path& Installation() {
  static const std::filesystem::path inst = [] {
    std::filesystem::path dir = Scratch() / "inst";
    korv::install::CreateDefault(dir);
    return dir;
  }();
  if (korv::reg::InstallPath() != inst.string()) korv::install::CreateDefault(inst);
  return inst;
}

inline void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}
inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  WriteFile(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Splits the input at every occurrence of sep (pieces may be empty).
inline std::vector<std::string> Pieces(const uint8_t* data, size_t size, std::string_view sep) {
  std::vector<std::string> out;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  for (;;) {
    size_t at = all.find(sep, from);
    if (at == std::string_view::npos) {
      out.emplace_back(all.substr(from));
      return out;
    }
    out.emplace_back(all.substr(from, at - from));
    from = at + sep.size();
  }
}

// The far end of a stream socket pair that sends the given bytes, closes its
// sending side and then reads whatever comes until the near end closes.
// fd() is the near end, for the code under test; it is closed by Close()
// or the destructor, which waits for the far end.
class ScriptedPeer {
 public:
  ScriptedPeer(const uint8_t* data, size_t size) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) std::abort();
    far_ = std::thread([this, data, size] {
      size_t off = 0;
      while (off < size) {
        ssize_t n = ::send(fds_[1], data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::shutdown(fds_[1], SHUT_WR);
      char sink[4096];
      while (::recv(fds_[1], sink, sizeof sink, 0) > 0) {
      }
    });
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  ~ScriptedPeer() { Close(); }
  int fd() const { return fds_[0]; }
  // Hands the near end over: the caller closes it (Close() then only waits).
  int Release() {
    int fd = fds_[0];
    fds_[0] = -1;
    return fd;
  }
  void Close() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
    if (far_.joinable()) far_.join();
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread far_;
};

// A TCP listener on 127.0.0.1 for code that connects by itself: Serve()
// answers the next connections, one answer each, as ScriptedPeer does.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
  }
  int Port() const { return port_; }
  void Serve(const uint8_t* data, size_t size) { Serve(std::vector<std::string>{std::string(reinterpret_cast<const char*>(data), size)}); }
  void Serve(std::vector<std::string> answers) {
    Wait();
    answers_ = std::move(answers);
    peer_ = std::thread([this] {
      // Connections beyond the answers are closed at once.
      for (size_t i = 0;; ++i) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(p, 2, 5000) <= 0 || !(p[0].revents & POLLIN)) return;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        static const std::string kNone;
        const std::string& answer = i < answers_.size() ? answers_[i] : kNone;
        size_t off = 0;
        while (off < answer.size()) {
          ssize_t n = ::send(c, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
          if (n <= 0) break;
          off += static_cast<size_t>(n);
        }
        ::shutdown(c, SHUT_WR);
        char sink[4096];
        while (::recv(c, sink, sizeof sink, 0) > 0) {
        }
        ::close(c);
      }
    });
  }
  // Once the client is done: stops waiting for more connections.
  void Wait() {
    if (!peer_.joinable()) return;
    char one = 1;
    (void)!::write(stop_[1], &one, 1);
    peer_.join();
    while (::poll(std::array<pollfd, 1>{{{stop_[0], POLLIN, 0}}}.data(), 1, 0) > 0) (void)!::read(stop_[0], &one, 1);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::vector<std::string> answers_;
  std::thread peer_;
};

// A failed property of the code under test: abort so the fuzzer keeps the input.
#define KORV_FUZZ_CHECK(cond)                                                        \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

}  // namespace korv::fuzz
