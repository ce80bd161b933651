// Shared helpers of the fuzz targets: a private scratch folder (with its own
// system root and, on request, an installation) and file writing. Each
// process gets its own folder, removed when the process ends.
#pragma once
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korv/install.h"
#include "korv/process.h"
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

// A TCP listener on 127.0.0.1 (on a free port, or the one given) for code
// that connects by itself: Serve() answers the next connections, one answer
// each, as ScriptedPeer does.
class LoopbackServer {
 public:
  explicit LoopbackServer(uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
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
