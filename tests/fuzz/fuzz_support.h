// Shared helpers of the fuzz targets: a private scratch folder (with its own
// system root and, on request, an installation) and file writing. Each
// process gets its own folder, removed when the process ends.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korv/install.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/serial.h"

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

// The length of the whole UTF-8 sequence at the text's start (1 to 4), or 0
// when it starts with no valid one (a stray byte, an overlong form, a
// surrogate, past U+10FFFF): the rule of an independent reader.
inline size_t Utf8SequenceAt(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else return 0;
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}

// Whether pos falls between two units of the text: whole UTF-8 sequences,
// and each stray byte a unit of its own.
inline bool Utf8UnitBoundary(std::string_view s, size_t pos) {
  size_t i = 0;
  while (i < pos) {
    const size_t n = Utf8SequenceAt(s.substr(i));
    i += n ? n : 1;
  }
  return i == pos;
}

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

// The scratch installation made whole by the built "korvinit create", for
// targets that read what an installation's own programs wrote: the default
// one with korvinit's demo settings, its transfer key, the desktop agent's
// folders and the program links. Each call runs korvinit over it again (a
// target calls it once, from its setup); one registry holds one
// installation, so this is the same folder as Installation().
inline const std::filesystem::path& KorvinitInstallation() {
  const std::filesystem::path& inst = Installation();
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  auto init = korv::Process::Spawn({KORV_FUZZ_KORVINIT, "create", inst.string()}, o);
  const auto st = init ? init->Wait(120000) : std::nullopt;
  if (!st || !st->Exited() || st->code != 0) {
    std::fprintf(stderr, "fuzz: %s create %s failed\n", KORV_FUZZ_KORVINIT, inst.c_str());
    std::abort();
  }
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

// Moves the calling thread (and the threads it starts later) into a network
// namespace of its own with only the loopback up, once: code that connects
// to ports named by the input (a passive FTP port, the remote shell's fixed
// port) then reaches nothing but the target's own listeners. False where
// the process may not make one (no CAP_SYS_ADMIN); the caller then keeps
// to ports it listens on itself.
inline bool PrivateNetwork() {
  static const bool ok = [] {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "lo");
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (up) {
      ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
      up = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    ::close(fd);
    return up;
  }();
  return ok;
}

// What a folder tree holds: files with their bytes, folders, and links with
// their targets (never followed). Same() tells whether code under test left
// the tree as it was (the first difference in *why); Restore() puts it back
// after a run that may write anywhere in it. Entries below a skipped folder
// (given relative to the root: logs, locks) are neither compared nor
// restored.
class TreeSnapshot {
 public:
  explicit TreeSnapshot(std::filesystem::path root, std::vector<std::filesystem::path> skip = {})
      : root_(std::move(root)), skip_(std::move(skip)) {
    Walk([&](const std::filesystem::path& rel, const Entry& e) { entries_.emplace(rel, e); });
  }
  bool Same(std::string* why = nullptr) const {
    size_t seen = 0;
    bool same = true;
    Walk([&](const std::filesystem::path& rel, const Entry& e) {
      auto it = entries_.find(rel);
      if (same && (it == entries_.end() || !(it->second == e))) {
        same = false;
        if (why) *why = (it == entries_.end() ? "new: " : "changed: ") + rel.string();
      }
      if (it != entries_.end()) ++seen;
    });
    if (same && seen != entries_.size()) {
      same = false;
      if (why) *why = "something was removed below " + root_.string();
    }
    return same;
  }
  void Restore() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> extra;
    Walk([&](const fs::path& rel, const Entry& e) {
      auto it = entries_.find(rel);
      if (it == entries_.end() || it->second.kind != e.kind) extra.push_back(rel);
    });
    for (const fs::path& rel : extra) fs::remove_all(root_ / rel, ec);
    for (const auto& [rel, e] : entries_) {
      const fs::path p = root_ / rel;
      if (e.kind == Entry::Folder) {
        fs::create_directories(p, ec);
      } else if (e.kind == Entry::Link) {
        if (fs::read_symlink(p, ec) != e.bytes) {
          fs::remove(p, ec);
          fs::create_symlink(e.bytes, p, ec);
        }
      } else if (Read(p) != e.bytes || !fs::is_regular_file(fs::symlink_status(p, ec))) {
        fs::remove(p, ec);
        fs::create_directories(p.parent_path(), ec);
        std::ofstream(p, std::ios::binary) << e.bytes;
        fs::permissions(p, e.perms, ec);
      }
    }
  }

 private:
  struct Entry {
    enum Kind { File, Folder, Link, Other } kind = Other;
    std::string bytes;  // a file's bytes, a link's target
    std::filesystem::perms perms{};
    bool operator==(const Entry& o) const { return kind == o.kind && bytes == o.bytes && perms == o.perms; }
  };
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  template <typename F>
  void Walk(F f) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const fs::path rel = it->path().lexically_relative(root_);
      bool skipped = false;
      for (const fs::path& s : skip_) skipped = skipped || rel == s || rel.string().rfind(s.string() + "/", 0) == 0;
      if (skipped) {
        it.disable_recursion_pending();
        continue;
      }
      const fs::file_status st = it->symlink_status(ec);
      Entry e;
      e.perms = st.permissions();
      if (fs::is_symlink(st)) {
        e.kind = Entry::Link;
        e.bytes = fs::read_symlink(it->path(), ec).string();
        e.perms = {};
      } else if (fs::is_directory(st)) {
        e.kind = Entry::Folder;
      } else if (fs::is_regular_file(st)) {
        e.kind = Entry::File;
        e.bytes = Read(it->path());
      }
      f(rel, e);
    }
  }
  std::filesystem::path root_;
  std::vector<std::filesystem::path> skip_;
  std::map<std::filesystem::path, Entry> entries_;
};

// A folder of the scratch folder with a file and a folder in it, and the
// links to them that a hostile input would like code under test to follow,
// planted where that code reads or writes. Check() aborts, naming what,
// when anything in the folder changed or a planted link no longer stands
// as planted. Links are planted before a snapshot of their folder is taken.
class Outside {
 public:
  explicit Outside(const std::string& name, std::string_view text = "not the destination's\n")
      : dir_(Scratch() / name), text_(text) {
    std::filesystem::create_directories(dir_ / "folder");
    WriteFile(File(), text_);
    tree_ = std::make_unique<TreeSnapshot>(dir_);
  }
  std::filesystem::path File() const { return dir_ / "secret.txt"; }
  std::filesystem::path Folder() const { return dir_ / "folder"; }
  const std::string& Text() const { return text_; }
  // "planted.txt" to the file and "planteddir" to the folder, in dir.
  void Plant(const std::filesystem::path& dir) {
    PlantLink(dir / "planted.txt", File());
    PlantLink(dir / "planteddir", Folder());
  }
  // A link of that name to the file, or to what is given.
  void PlantLink(const std::filesystem::path& link, const std::filesystem::path& to = {}) {
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_directories(link.parent_path(), ec);
    std::filesystem::create_symlink(to.empty() ? File() : to, link);
    links_.emplace_back(link, to.empty() ? File() : to);
  }
  void Check() const {
    std::string why;
    if (!tree_->Same(&why)) {
      std::fprintf(stderr, "outside: %s\n", why.c_str());
      std::abort();
    }
    for (const auto& [link, to] : links_) {
      std::error_code ec;
      if (std::filesystem::read_symlink(link, ec) != to) {
        std::fprintf(stderr, "outside: the link %s was replaced or removed\n", link.c_str());
        std::abort();
      }
    }
  }

 private:
  std::filesystem::path dir_;
  std::string text_;
  std::unique_ptr<TreeSnapshot> tree_;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> links_;
};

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

namespace detail {
// A listening TCP socket on 127.0.0.1 (on a free port, or the one given).
inline int ListenOnLoopback(uint16_t port, int* bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  *bound = ntohs(a.sin_port);
  return fd;
}
}  // namespace detail

// A TCP listener on 127.0.0.1 (on a free port, or the one given) for code
// that connects by itself: Serve() answers the next connections, one answer
// each, as ScriptedPeer does; piece above 0 sends each answer in writes of
// that many bytes, each its own segment.
class LoopbackServer {
 public:
  explicit LoopbackServer(uint16_t port = 0) {
    fd_ = detail::ListenOnLoopback(port, &port_);
    if (::pipe2(stop_, O_CLOEXEC) != 0) std::abort();
  }
  int Port() const { return port_; }
  void Serve(const uint8_t* data, size_t size, size_t piece = 0) {
    Serve(std::vector<std::string>{std::string(reinterpret_cast<const char*>(data), size)}, piece);
  }
  void Serve(std::vector<std::string> answers, size_t piece = 0) {
    Wait();
    answers_ = std::move(answers);
    peer_ = std::thread([this, piece] {
      // Connections beyond the answers are closed at once.
      for (size_t i = 0;; ++i) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(p, 2, 5000) <= 0 || !(p[0].revents & POLLIN)) return;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        static const std::string kNone;
        const std::string& answer = i < answers_.size() ? answers_[i] : kNone;
        if (piece > 0) {
          int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        size_t off = 0;
        while (off < answer.size()) {
          const size_t n0 = piece > 0 ? std::min(piece, answer.size() - off) : answer.size() - off;
          ssize_t n = ::send(c, answer.data() + off, n0, MSG_NOSIGNAL);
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

namespace detail {

// Whether a thread of the process other than the calling one sleeps in
// poll() for input of a descriptor that isLine accepts, or in read() of
// it, with no byte of it unread: the code under test waits for its peer.
inline bool WaitsForInput(const std::function<bool(int)>& isLine) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string self = std::to_string(::syscall(SYS_gettid));
  bool waiting = false;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    if (task.path().filename() == self) continue;
    std::ifstream in(task.path() / "syscall");
    long nr = -1;
    unsigned long a[3] = {};
    if (!(in >> nr >> std::hex >> a[0] >> a[1] >> a[2])) continue;  // "running"
    std::vector<int> fds;
    if (nr == SYS_read) {
      fds.push_back(static_cast<int>(a[0]));
    } else if (nr == SYS_poll || nr == SYS_ppoll) {
      pollfd p[8];
      const size_t n = std::min<unsigned long>(a[1], 8);
      iovec local{p, n * sizeof(pollfd)}, remote{reinterpret_cast<void*>(a[0]), n * sizeof(pollfd)};
      // Through the kernel: the other thread's stack is no memory of ours.
      if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(n * sizeof(pollfd)))
        continue;
      for (size_t i = 0; i < n; ++i)
        if (p[i].events & POLLIN) fds.push_back(p[i].fd);
    }
    for (int fd : fds) {
      if (fd < 0 || !isLine(fd)) continue;
      int unread = 0;
      if (::ioctl(fd, FIONREAD, &unread) != 0 || unread != 0) return false;
      waiting = true;
    }
  }
  return waiting;
}

// The far end's loop: drains fd (keeping up to 1 MiB of what came), sends
// the next answer whenever the code waits for input (three looks in a
// row, a millisecond apart, so bytes on their way are not missed), and
// returns when the answers are used up and the code waits again, or at
// the stop.
class Pacer {
 public:
  explicit Pacer(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  void Run(int fd, const std::function<bool(int)>& isLine, const std::atomic<bool>& stop) {
    std::string out;
    size_t outAt = 0;
    int looks = 0;
    // A socket or a pseudo-terminal's master, neither of them blocking.
    auto take = [fd](char* b, size_t n) {
      ssize_t r = ::recv(fd, b, n, MSG_DONTWAIT);
      if (r < 0 && errno == ENOTSOCK) r = ::read(fd, b, n);
      return r;
    };
    auto give = [fd](const char* b, size_t n) {
      ssize_t r = ::send(fd, b, n, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r < 0 && errno == ENOTSOCK) r = ::write(fd, b, n);
      return r;
    };
    while (!stop) {
      char buf[4096];
      bool moved = false;
      ssize_t n;
      while ((n = take(buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> l(mu_);
        if (written_.size() < (1u << 20)) written_.append(buf, static_cast<size_t>(n));
        moved = true;
      }
      if (n == 0) return;  // the code closed the connection
      while (outAt < out.size()) {
        n = give(out.data() + outAt, out.size() - outAt);
        if (n <= 0) break;
        outAt += static_cast<size_t>(n);
        moved = true;
      }
      looks = !moved && outAt == out.size() && WaitsForInput(isLine) ? looks + 1 : 0;
      if (looks >= 3) {
        looks = 0;
        if (next_ >= answers_.size()) return;
        out = answers_[next_++];
        outAt = 0;
      }
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 1);
    }
  }
  size_t Sent() const { return next_.load(); }
  std::string Written() const {
    std::lock_guard<std::mutex> l(mu_);
    return written_;
  }

 private:
  std::vector<std::string> answers_;
  std::atomic<size_t> next_{0};
  mutable std::mutex mu_;
  std::string written_;
};

}  // namespace detail

// The far end of a serial line (a pseudo-terminal) for code that reads it
// as a device: the next answer goes out whenever the code waits for input
// and has read all that came, so what the code sees never depends on
// timing; what it writes is drained. When the answers are used up the line
// hangs up. The code opens Path() itself, or borrows a descriptor from
// OpenLine().
class PtyPeer {
 public:
  explicit PtyPeer(std::vector<std::string> answers) : pacer_(std::move(answers)) {
    pair_ = korv::PtyPair::Create(true);
    if (!pair_) std::abort();
    path_ = pair_->SlavePath();
    far_ = std::thread([this] {
      pacer_.Run(pair_->MasterFd(), [this](int fd) { return IsLine(fd); }, stop_);
      pair_.reset();  // the hang-up
    });
  }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;
  ~PtyPeer() {
    stop_ = true;
    if (far_.joinable()) far_.join();
    for (int fd : lent_) ::close(fd);
  }
  const std::string& Path() const { return path_; }
  // A descriptor of the line (raw, no echo), closed with the peer.
  int OpenLine() {
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) std::abort();
    lent_.push_back(fd);
    return fd;
  }
  size_t Sent() const { return pacer_.Sent(); }
  std::string Written() const { return pacer_.Written(); }

 private:
  bool IsLine(int fd) const {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec) == path_;
  }
  detail::Pacer pacer_;
  std::unique_ptr<korv::PtyPair> pair_;
  std::string path_;
  std::vector<int> lent_;
  std::atomic<bool> stop_{false};
  std::thread far_;
};

// A TCP listener on 127.0.0.1 whose next connection gets its answers one
// at a time, as PtyPeer gives them; when they are used up it closes its
// sending side and reads until the client closes.
class PacedServer {
 public:
  PacedServer() { fd_ = detail::ListenOnLoopback(0, &port_); }
  ~PacedServer() {
    Wait();
    ::close(fd_);
  }
  int Port() const { return port_; }
  void Serve(std::vector<std::string> answers) {
    Wait();
    stop_ = false;
    pacer_ = std::make_unique<detail::Pacer>(std::move(answers));
    peer_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      while (!stop_ && ::poll(&p, 1, 10) == 0) {
      }
      if (stop_) return;
      sockaddr_in client{};
      socklen_t len = sizeof client;
      const int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&client), &len, SOCK_CLOEXEC);
      if (c < 0) return;
      // The code's end of the connection: the one whose address is the client's.
      auto isLine = [&](int fd) {
        sockaddr_in mine{};
        socklen_t n = sizeof mine;
        return ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &n) == 0 && mine.sin_family == AF_INET &&
               mine.sin_port == client.sin_port && mine.sin_addr.s_addr == client.sin_addr.s_addr;
      };
      pacer_->Run(c, isLine, stop_);
      ::shutdown(c, SHUT_WR);
      char sink[4096];
      pollfd q{c, POLLIN, 0};
      while (!stop_) {
        if (::poll(&q, 1, 10) > 0 && ::recv(c, sink, sizeof sink, 0) <= 0) break;
      }
      ::close(c);
    });
  }
  // Once the client is done: stops serving. A connection the client made
  // but gave up before it was served is closed, so the next Serve() gets a
  // connection of its own.
  void Wait() {
    stop_ = true;
    if (peer_.joinable()) peer_.join();
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      ::close(c);
    }
  }
  size_t Sent() const { return pacer_ ? pacer_->Sent() : 0; }
  std::string Written() const { return pacer_ ? pacer_->Written() : std::string(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::unique_ptr<detail::Pacer> pacer_;
  std::thread peer_;
};

// The complete CR LF lines of a stream, as a reader of it must see them.
inline std::vector<std::string> CrLfLines(std::string_view s) {
  std::vector<std::string> out;
  for (size_t at; (at = s.find("\r\n")) != std::string_view::npos; s.remove_prefix(at + 2))
    out.emplace_back(s.substr(0, at));
  return out;
}

// A failed property of the code under test: abort so the fuzzer keeps the input.
#define KORV_FUZZ_CHECK(cond)                                                        \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

}  // namespace korv::fuzz
