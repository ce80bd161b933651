#include "korv/pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "korv/sysroot.h"

namespace korv {

namespace {

std::mutex g_logMu;
PlatformLogHook g_logHook;

// Connection set-up records. The client speaks first so that a bare
// connect() (a liveness probe, a client that gave up) never reaches the
// server's caller; the server answers with its verdict and record size.
constexpr char kClientMagic[4] = {'K', 'P', 'C', '1'};
constexpr char kServerMagic[4] = {'K', 'P', 'S', '1'};
constexpr uint32_t kVerdictAccepted = 1;
constexpr uint32_t kVerdictRefused = 2;
// Flag beside the verdict: the server answers each record with a receipt.
constexpr uint32_t kVerdictReceipts = 0x100;
constexpr uint32_t kVerdictMask = 0xFF;

struct Hello {
  char magic[4];
  uint32_t verdict;
  uint64_t recordSize;
};
static_assert(sizeof(Hello) == 16);

// How long an accepted socket may take to say hello (a real client has
// already sent it by the time we accept), and how long a client waits for
// a free server's answer at the least, even with a time-out of 0.
constexpr uint32_t kHelloGraceMs = 250;
constexpr uint32_t kMinAnswerWaitMs = 100;
constexpr int kBacklog = 64;
// How often a waiting client checks that the server's name still exists.
constexpr uint32_t kNameCheckMs = 200;

// The server's answer to our hello. A server that refuses closes at once,
// often with our hello unread, and the kernel then reports a reset first:
// the verdict it sent before that still waits behind it.
ssize_t RecvAnswer(int fd, Hello& answer) {
  ssize_t n = ::recv(fd, &answer, sizeof answer, MSG_DONTWAIT);
  if (n < 0 && errno == ECONNRESET) n = ::recv(fd, &answer, sizeof answer, MSG_DONTWAIT);
  return n;
}

// Sizes the socket buffers so one record of recordSize fits in one send.
bool SizeBuffers(int fd, size_t recordSize) {
  size_t want = recordSize * 4 + 8192;
  int v = static_cast<int>(std::min<size_t>(want, INT_MAX / 2));
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, sizeof v);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof v);
  auto effective = [fd] {
    int cur = 0;
    socklen_t len = sizeof cur;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &cur, &len) != 0) return size_t{0};
    return static_cast<size_t>(cur);
  };
  const size_t need = recordSize + 1024;
  if (effective() >= need) return true;
  // Above the system's wmem_max only a privileged process may go.
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &v, sizeof v);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &v, sizeof v);
  return effective() >= need;
}

// A server's new connection: the record size it carries, the client's
// (within bounds) when the buffers take it, else the server's own.
size_t SizeForClient(int fd, uint64_t asked, size_t own) {
  const size_t wanted = std::max<size_t>(own, std::min<uint64_t>(asked, kPipeMaxRecordSize));
  if (SizeBuffers(fd, wanted) || wanted == own) return wanted;
  (void)SizeBuffers(fd, own);
  return own;
}

PeerCred ReadPeerCred(int fd) {
  struct ucred uc {};
  socklen_t len = sizeof uc;
  PeerCred pc;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &uc, &len) == 0) {
    pc.pid = uc.pid;
    pc.uid = uc.uid;
    pc.gid = uc.gid;
  } else {
    pc.pid = 0;
    pc.uid = static_cast<uid_t>(-1);
    pc.gid = static_cast<gid_t>(-1);
    return pc;
  }
  // The groups first: a peer without supplementary groups (root's
  // services, most commands) spares the group database's lookup.
  gid_t groups[256];
  socklen_t glen = sizeof groups;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &glen) == 0 && glen >= sizeof(gid_t)) {
    if (const long korvane = KorvaneGid(); korvane >= 0)
      for (size_t i = 0; i < glen / sizeof(gid_t); ++i)
        if (groups[i] == static_cast<gid_t>(korvane)) pc.korvaneMember = true;
  }
  return pc;
}

bool CredAllowed(const PeerCred& pc) {
  if (pc.uid == static_cast<uid_t>(-1)) return false;
  return pc.korvaneMember || PeerAllowed(pc.uid, pc.gid, pc.pid);
}

std::string CredText(const PeerCred& pc) {
  return "pid=" + std::to_string(pc.pid) + " uid=" + std::to_string(pc.uid) +
         " gid=" + std::to_string(pc.gid);
}

bool ValidName(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos;
}

// Pipe names match without regard to case, as on the original platform.
std::string PipeFileName(std::string_view name) { return detail::FoldedFileName(name); }

// A path for sockaddr_un; a path too long for sun_path goes through
// /proc/self/fd/<folder>/<file>, the folder held open meanwhile.
class UnixAddr {
 public:
  explicit UnixAddr(const std::string& path) {
    std::memset(&addr_, 0, sizeof addr_);
    addr_.sun_family = AF_UNIX;
    std::string use = path;
    if (path.size() >= sizeof addr_.sun_path) {
      auto slash = path.rfind('/');
      std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
      dirFd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dirFd_ < 0) {
        errno_ = errno;
        return;
      }
      use = "/proc/self/fd/" + std::to_string(dirFd_) + "/" + path.substr(slash + 1);
      if (use.size() >= sizeof addr_.sun_path) {
        errno_ = ENAMETOOLONG;
        return;
      }
    }
    std::memcpy(addr_.sun_path, use.data(), use.size());
    len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + use.size() + 1);
  }
  ~UnixAddr() {
    if (dirFd_ >= 0) ::close(dirFd_);
  }
  UnixAddr(const UnixAddr&) = delete;
  UnixAddr& operator=(const UnixAddr&) = delete;
  bool ok() const { return len_ != 0; }
  int error() const { return errno_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t len() const { return len_; }

 private:
  sockaddr_un addr_;
  socklen_t len_ = 0;
  int dirFd_ = -1;
  int errno_ = 0;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { int f = fd_; fd_ = -1; return f; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
 private:
  int fd_;
};

}  // namespace

// ---------------------------------------------------------------- helpers

void SetPipeLogHook(PlatformLogHook hook) {
  std::lock_guard<std::mutex> lk(g_logMu);
  g_logHook = std::move(hook);
}

void PipeLog(const std::string& line) {
  std::lock_guard<std::mutex> lk(g_logMu);
  if (g_logHook) {
    g_logHook(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

const char* PipeStatusName(PipeStatus status) {
  switch (status) {
    case PipeStatus::Ok: return "Ok";
    case PipeStatus::NotFound: return "NotFound";
    case PipeStatus::Busy: return "Busy";
    case PipeStatus::Timeout: return "Timeout";
    case PipeStatus::BrokenPipe: return "BrokenPipe";
    case PipeStatus::Truncated: return "Truncated";
    case PipeStatus::TooLarge: return "TooLarge";
    case PipeStatus::AlreadyExists: return "AlreadyExists";
    case PipeStatus::AccessDenied: return "AccessDenied";
    case PipeStatus::InvalidArgument: return "InvalidArgument";
    case PipeStatus::Failed: return "Failed";
  }
  return "Unknown";
}

namespace detail {

std::string FoldedFileName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ObjectFileName(folded);
}

void SetError(PipeError* error, PipeStatus status, int code, const char* function) {
  if (error == nullptr) return;
  error->status = status;
  error->code = status == PipeStatus::Ok ? 0 : code;
  error->function = status == PipeStatus::Ok ? "" : function;
}

int64_t MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int PollUntil(int fd, short events, uint32_t timeoutMs, int64_t startNs, short* revents) {
  for (;;) {
    int waitMs = -1;
    if (timeoutMs != kInfinite) {
      int64_t left = static_cast<int64_t>(timeoutMs) * 1000000LL - (MonotonicNs() - startNs);
      waitMs = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, INT_MAX));
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, waitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && revents != nullptr) *revents = p.revents;
    return r;
  }
}

int ConnectNamedSocket(int fd, const std::string& path) {
  UnixAddr addr(path);
  if (!addr.ok()) return addr.error() != 0 ? addr.error() : ENAMETOOLONG;
  for (;;) {
    if (::connect(fd, addr.get(), addr.len()) == 0) return 0;
    if (errno == EINTR) continue;
    return errno;
  }
}

int BindNamedSocket(int type, const std::string& dir, const std::string& file, int backlog,
                    SocketFileId* id, PipeError* error) {
  const std::string path = dir + "/" + file;
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) {
    SetError(error, errno == EACCES ? PipeStatus::AccessDenied : PipeStatus::Failed, errno, "open");
    return -1;
  }
  // One creator at a time per folder: the liveness probe, the removal of a
  // stale file and the new bind must not interleave with another creator's.
  while (::flock(dirFd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      SetError(error, PipeStatus::Failed, errno, "flock");
      return -1;
    }
  }
  Fd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) {
    SetError(error, PipeStatus::Failed, errno, "socket");
    return -1;
  }
  // A datagram receiver checks every sender's credentials. The kernel adds
  // them only to datagrams sent while the option is on, so it is set before
  // the name can be found: one sent in between would come without them.
  if (type == SOCK_DGRAM) {
    int one = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) {
      SetError(error, PipeStatus::Failed, errno, "setsockopt");
      return -1;
    }
  }
  UnixAddr addr(path);
  if (!addr.ok()) {
    SetError(error, PipeStatus::InvalidArgument, addr.error() ? addr.error() : ENAMETOOLONG, "bind");
    return -1;
  }
  if (backlog > 0) {
    // A listening socket is bound under a private name and renamed into place only once it
    // takes connections: a client never finds the name of a server that would refuse it.
    struct stat cur {};
    if (::fstatat(dirFd.get(), file.c_str(), &cur, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISSOCK(cur.st_mode)) {
        SetError(error, PipeStatus::AlreadyExists, EEXIST, "bind");
        return -1;
      }
      Fd probe(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (probe.get() < 0) {
        SetError(error, PipeStatus::Failed, errno, "socket");
        return -1;
      }
      int ce = ConnectNamedSocket(probe.get(), path);
      if (ce == 0 || ce == EAGAIN || ce == EINPROGRESS) {
        SetError(error, PipeStatus::AlreadyExists, EADDRINUSE, "bind");
        return -1;
      }
      if (ce != ECONNREFUSED && ce != ENOENT) {
        SetError(error, ce == EACCES ? PipeStatus::AccessDenied : PipeStatus::Failed, ce, "connect");
        return -1;
      }
      // Nobody answers: a file left by a process that died; the rename below replaces it.
    }
    static std::atomic<unsigned> serial{0};
    const std::string tmpFile = ".bind." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    (void)::unlinkat(dirFd.get(), tmpFile.c_str(), 0);
    UnixAddr tmpAddr(dir + "/" + tmpFile);
    if (!tmpAddr.ok()) {
      SetError(error, PipeStatus::InvalidArgument, tmpAddr.error() ? tmpAddr.error() : ENAMETOOLONG, "bind");
      return -1;
    }
    if (::bind(fd.get(), tmpAddr.get(), tmpAddr.len()) != 0) {
      SetError(error, errno == EACCES ? PipeStatus::AccessDenied : PipeStatus::Failed, errno, "bind");
      return -1;
    }
    if (::listen(fd.get(), backlog) != 0) {
      SetError(error, PipeStatus::Failed, errno, "listen");
      ::unlinkat(dirFd.get(), tmpFile.c_str(), 0);
      return -1;
    }
    (void)::fchmodat(dirFd.get(), tmpFile.c_str(), 0660, 0);
    if (long gid = KorvaneGid(); gid >= 0)
      (void)::fchownat(dirFd.get(), tmpFile.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid),
                       AT_SYMLINK_NOFOLLOW);
    if (::renameat(dirFd.get(), tmpFile.c_str(), dirFd.get(), file.c_str()) != 0) {
      SetError(error, PipeStatus::Failed, errno, "rename");
      ::unlinkat(dirFd.get(), tmpFile.c_str(), 0);
      return -1;
    }
  }
  for (int attempt = 0; backlog <= 0; ++attempt) {
    if (::bind(fd.get(), addr.get(), addr.len()) == 0) break;
    int e = errno;
    if (e != EADDRINUSE || attempt >= 2) {
      SetError(error, e == EACCES ? PipeStatus::AccessDenied : PipeStatus::Failed, e, "bind");
      return -1;
    }
    struct stat st {};
    if (::fstatat(dirFd.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISSOCK(st.st_mode)) {
      SetError(error, PipeStatus::AlreadyExists, EEXIST, "bind");
      return -1;
    }
    Fd probe(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (probe.get() < 0) {
      SetError(error, PipeStatus::Failed, errno, "socket");
      return -1;
    }
    int ce = ConnectNamedSocket(probe.get(), path);
    if (ce == 0 || ce == EAGAIN || ce == EINPROGRESS) {
      SetError(error, PipeStatus::AlreadyExists, EADDRINUSE, "bind");
      return -1;
    }
    if (ce != ECONNREFUSED && ce != ENOENT) {
      SetError(error, ce == EACCES ? PipeStatus::AccessDenied : PipeStatus::Failed, ce, "connect");
      return -1;
    }
    // Nobody answers: a file left by a process that died.
    if (::unlinkat(dirFd.get(), file.c_str(), 0) != 0 && errno != ENOENT) {
      SetError(error, PipeStatus::Failed, errno, "unlink");
      return -1;
    }
  }
  (void)::fchmodat(dirFd.get(), file.c_str(), 0660, 0);
  long gid = KorvaneGid();
  if (gid >= 0) {
    // Only possible for root or a member; the mode alone still restricts.
    (void)::fchownat(dirFd.get(), file.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid),
                     AT_SYMLINK_NOFOLLOW);
  }
  struct stat st {};
  if (id != nullptr) {
    id->path = path;
    if (::fstatat(dirFd.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      id->dev = st.st_dev;
      id->ino = st.st_ino;
    }
  }
  SetError(error, PipeStatus::Ok, 0, "");
  return fd.release();
}

long RecvDatagram(int fd, void* buffer, size_t capacity, int flags, DatagramInfo* info) {
  sockaddr_un from{};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
  iovec iov{buffer, capacity};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    // MSG_TRUNC: the result is the datagram's whole length.
    n = ::recvmsg(fd, &msg, flags | MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  if (info != nullptr) {
    info->size = static_cast<size_t>(n);
    info->truncated = (msg.msg_flags & MSG_TRUNC) != 0 || static_cast<size_t>(n) > capacity;
    info->hasCred = false;
    info->cred = PeerCred{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
        struct ucred uc {};
        std::memcpy(&uc, CMSG_DATA(c), sizeof uc);
        info->hasCred = true;
        info->cred.pid = uc.pid;
        info->cred.uid = uc.uid;
        info->cred.gid = uc.gid;
      }
    }
    if (msg.msg_namelen > offsetof(sockaddr_un, sun_path))
      info->from.assign(reinterpret_cast<const char*>(&from), msg.msg_namelen);
    else
      info->from.clear();
  }
  return static_cast<long>(n);
}

bool PeerCredAllowed(const PeerCred& cred) { return CredAllowed(cred); }
std::string PeerCredText(const PeerCred& cred) { return CredText(cred); }

void RemoveSocketFile(const SocketFileId& id) {
  if (id.path.empty()) return;
  struct stat st {};
  // A successor may already own the name; only our own file goes.
  if (::lstat(id.path.c_str(), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino)
    ::unlink(id.path.c_str());
}

}  // namespace detail

using detail::MonotonicNs;
using detail::PollUntil;
using detail::SetError;

namespace {

enum class AnswerWait { Accepted, Refused, Dropped, Vanished, TimedOut, Failed };

// Waits for the server's answer to our hello on fd (sent at startNs) and
// reads it. Its socket may outlive the server in a stray descriptor, so the
// wait also watches that the name still leads to the one connected to.
AnswerWait AwaitAnswer(int fd, const std::string& path, bool haveBound, const struct stat& bound, int64_t start,
                       uint32_t answerWait, Hello& answer) {
  int r = 0;
  for (;;) {
    const int64_t sliceStart = MonotonicNs();
    uint32_t slice = kNameCheckMs;
    if (answerWait != kInfinite) {
      int64_t leftMs = static_cast<int64_t>(answerWait) - (sliceStart - start) / 1000000;
      if (leftMs <= 0) leftMs = 0;
      slice = static_cast<uint32_t>(std::min<int64_t>(leftMs, kNameCheckMs));
    }
    r = PollUntil(fd, POLLIN, slice, sliceStart);
    if (r != 0) break;
    if (answerWait != kInfinite && MonotonicNs() - start >= static_cast<int64_t>(answerWait) * 1000000LL) break;
    struct stat now {};
    // A new server's file may get the freed inode number of the old one;
    // its change time (set when it was put in place) still differs.
    if (haveBound && (::stat(path.c_str(), &now) != 0 || now.st_ino != bound.st_ino || now.st_dev != bound.st_dev ||
                      now.st_ctim.tv_sec != bound.st_ctim.tv_sec || now.st_ctim.tv_nsec != bound.st_ctim.tv_nsec))
      return AnswerWait::Vanished;
  }
  if (r == 0) return AnswerWait::TimedOut;
  if (r < 0) return AnswerWait::Failed;
  const ssize_t n = RecvAnswer(fd, answer);
  if (n == static_cast<ssize_t>(sizeof answer) && std::memcmp(answer.magic, kServerMagic, 4) == 0) {
    if ((answer.verdict & kVerdictMask) == kVerdictRefused) return AnswerWait::Refused;
    if ((answer.verdict & kVerdictMask) == kVerdictAccepted) return AnswerWait::Accepted;
  }
  // Dropped while queued: the server went away or discarded us.
  return AnswerWait::Dropped;
}

// The record size of a connection the server accepted, its buffers sized
// again when the server's records are larger than ours.
size_t AcceptedSize(int fd, size_t recordSize, const Hello& answer) {
  const size_t size = std::max<size_t>(recordSize, std::min<uint64_t>(answer.recordSize, kPipeMaxRecordSize));
  if (size != recordSize) (void)SizeBuffers(fd, size);
  return size;
}

}  // namespace

// ---------------------------------------------------------------- connection

struct PipeConnection::Impl {
  int fd = -1;
  std::string name;
  bool serverSide = false;
  size_t recordSize = 0;
  PeerCred peer;
  bool receipts = false;  // client side: the server sends receipts
  std::shared_ptr<std::atomic<bool>> busy;  // the server's "client connected" flag
  mutable std::mutex errMu;
  PipeError err;
  // Client side, made by PipeConnectAhead: the server's answer to the hello
  // is read when the connection is first used.
  bool answerPending = false;
  std::string path;
  bool haveBound = false;
  struct stat bound {};
  int64_t helloAt = 0;
  uint32_t answerWait = 0;
  PipeStatus Settle();

  PipeStatus Fail(PipeStatus st, int code, const char* fn) {
    std::lock_guard<std::mutex> lk(errMu);
    SetError(&err, st, code, fn);
    return st;
  }
  PipeStatus Good() {
    std::lock_guard<std::mutex> lk(errMu);
    SetError(&err, PipeStatus::Ok, 0, "");
    return PipeStatus::Ok;
  }
};

PipeConnection::PipeConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The server's answer to the hello, read now if it is still owed; a
// connection the server refused, dropped or left unanswered is closed.
PipeStatus PipeConnection::Impl::Settle() {
  if (!answerPending) return PipeStatus::Ok;
  answerPending = false;
  Hello answer{};
  const AnswerWait w = AwaitAnswer(fd, path, haveBound, bound, helloAt, answerWait, answer);
  PipeStatus st = PipeStatus::Ok;
  int code = 0;
  switch (w) {
    case AnswerWait::Accepted:
      recordSize = AcceptedSize(fd, recordSize, answer);
      receipts = (answer.verdict & kVerdictReceipts) != 0;
      return PipeStatus::Ok;
    case AnswerWait::Refused: st = PipeStatus::AccessDenied, code = EACCES; break;
    case AnswerWait::Vanished: st = PipeStatus::NotFound, code = ENOENT; break;
    case AnswerWait::Failed: st = PipeStatus::Failed, code = errno; break;
    case AnswerWait::TimedOut:
    case AnswerWait::Dropped: st = PipeStatus::Busy, code = EBUSY; break;
  }
  ::close(fd);
  fd = -1;
  return Fail(st, code, "connect");
}

PipeConnection::~PipeConnection() { Close(); }

void PipeConnection::Close() {
  if (impl_->fd >= 0) {
    ::close(impl_->fd);
    impl_->fd = -1;
  }
  if (impl_->busy) {
    impl_->busy->store(false);
    impl_->busy.reset();
  }
}

bool PipeConnection::IsOpen() const { return impl_->fd >= 0; }
int PipeConnection::Fd() const { return impl_->fd; }
bool PipeConnection::IsServerSide() const { return impl_->serverSide; }
const std::string& PipeConnection::Name() const { return impl_->name; }
size_t PipeConnection::RecordSize() const {
  (void)impl_->Settle();
  return impl_->recordSize;
}
PeerCred PipeConnection::PeerCredentials() const { return impl_->peer; }
bool PipeConnection::PeerSendsReceipts() const {
  (void)impl_->Settle();
  return impl_->receipts;
}

PipeError PipeConnection::LastError() const {
  std::lock_guard<std::mutex> lk(impl_->errMu);
  return impl_->err;
}

PipeStatus PipeConnection::Send(std::span<const std::byte> record, uint32_t timeoutMs) {
  return Send(record.data(), record.size(), timeoutMs);
}

PipeStatus PipeConnection::Send(const void* data, size_t size, uint32_t timeoutMs) {
  if (PipeStatus st = impl_->Settle(); st != PipeStatus::Ok) return st;
  const int fd = impl_->fd;
  if (fd < 0) return impl_->Fail(PipeStatus::InvalidArgument, EBADF, "send");
  if (size == 0 || data == nullptr) return impl_->Fail(PipeStatus::InvalidArgument, EINVAL, "send");
  const int64_t start = MonotonicNs();
  for (;;) {
    ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      // A sequenced-packet socket takes a record whole or not at all.
      if (static_cast<size_t>(n) != size) return impl_->Fail(PipeStatus::Failed, EIO, "send");
      return impl_->Good();
    }
    int e = errno;
    switch (e) {
      case EINTR:
        continue;
      case EAGAIN: {
        int r = PollUntil(fd, POLLOUT, timeoutMs, start);
        if (r == 0) return impl_->Fail(PipeStatus::Timeout, ETIMEDOUT, "send");
        if (r < 0) return impl_->Fail(PipeStatus::Failed, errno, "poll");
        continue;
      }
      case EPIPE:
      case ECONNRESET:
      case ECONNREFUSED:
      case ENOTCONN:
        return impl_->Fail(PipeStatus::BrokenPipe, EPIPE, "send");
      case EMSGSIZE:
      case ENOBUFS:
        return impl_->Fail(PipeStatus::TooLarge, EMSGSIZE, "send");
      default:
        return impl_->Fail(PipeStatus::Failed, e, "send");
    }
  }
}

PipeStatus PipeConnection::Recv(std::span<std::byte> buffer, size_t* size, uint32_t timeoutMs) {
  return Recv(buffer.data(), buffer.size(), size, timeoutMs);
}

PipeStatus PipeConnection::Recv(void* buffer, size_t capacity, size_t* size, uint32_t timeoutMs) {
  if (size != nullptr) *size = 0;
  if (PipeStatus st = impl_->Settle(); st != PipeStatus::Ok) return st;
  const int fd = impl_->fd;
  if (fd < 0) return impl_->Fail(PipeStatus::InvalidArgument, EBADF, "recvmsg");
  if (buffer == nullptr || capacity == 0) return impl_->Fail(PipeStatus::InvalidArgument, EINVAL, "recvmsg");
  const int64_t start = MonotonicNs();
  for (;;) {
    iovec iov{buffer, capacity};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n > 0) {
      if (size != nullptr) *size = static_cast<size_t>(n);
      if ((msg.msg_flags & MSG_TRUNC) != 0) return impl_->Fail(PipeStatus::Truncated, EMSGSIZE, "recvmsg");
      return impl_->Good();
    }
    // Empty records are never sent, so zero bytes is the peer's end.
    if (n == 0) return impl_->Fail(PipeStatus::BrokenPipe, EPIPE, "recvmsg");
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN) {
      int r = PollUntil(fd, POLLIN, timeoutMs, start);
      if (r == 0) return impl_->Fail(PipeStatus::Timeout, ETIMEDOUT, "recvmsg");
      if (r < 0) return impl_->Fail(PipeStatus::Failed, errno, "poll");
      continue;
    }
    if (e == ECONNRESET || e == ENOTCONN || e == EPIPE)
      return impl_->Fail(PipeStatus::BrokenPipe, EPIPE, "recvmsg");
    return impl_->Fail(PipeStatus::Failed, e, "recvmsg");
  }
}

PipeStatus PipeConnection::PeekRecordSize(size_t* size, uint32_t timeoutMs) {
  if (size != nullptr) *size = 0;
  if (PipeStatus st = impl_->Settle(); st != PipeStatus::Ok) return st;
  const int fd = impl_->fd;
  if (fd < 0) return impl_->Fail(PipeStatus::InvalidArgument, EBADF, "recv");
  const int64_t start = MonotonicNs();
  for (;;) {
    char dummy;
    // MSG_TRUNC makes the kernel report the whole record's length.
    ssize_t n = ::recv(fd, &dummy, sizeof dummy, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (n > 0) {
      if (size != nullptr) *size = static_cast<size_t>(n);
      return impl_->Good();
    }
    if (n == 0) return impl_->Fail(PipeStatus::BrokenPipe, EPIPE, "recv");
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN) {
      int r = PollUntil(fd, POLLIN, timeoutMs, start);
      if (r == 0) return impl_->Fail(PipeStatus::Timeout, ETIMEDOUT, "recv");
      if (r < 0) return impl_->Fail(PipeStatus::Failed, errno, "poll");
      continue;
    }
    if (e == ECONNRESET || e == ENOTCONN || e == EPIPE) return impl_->Fail(PipeStatus::BrokenPipe, EPIPE, "recv");
    return impl_->Fail(PipeStatus::Failed, e, "recv");
  }
}

// ---------------------------------------------------------------- server

struct PipeServer::Impl {
  int fd = -1;
  std::string name;
  size_t recordSize = 0;
  detail::SocketFileId file;
  pid_t owner = 0;
  std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
  bool receipts = false;
  // AcceptReady: accepted sockets still waiting for their hello.
  struct Pending {
    int fd = -1;
    PeerCred peer;
    int64_t since = 0;
  };
  std::vector<Pending> pending;
};

PipeServer::PipeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeServer::~PipeServer() {
  for (auto& p : impl_->pending) ::close(p.fd);
  if (impl_->fd >= 0) ::close(impl_->fd);
  // A forked child must not take the name away from its parent.
  if (impl_->owner == ::getpid()) detail::RemoveSocketFile(impl_->file);
}

std::unique_ptr<PipeServer> PipeServer::Create(std::string_view name, size_t maxRecordSize,
                                               PipeError* error) {
  if (!ValidName(name)) {
    SetError(error, PipeStatus::InvalidArgument, EINVAL, "CreatePipe");
    return nullptr;
  }
  if (maxRecordSize == 0) maxRecordSize = kPipeDefaultRecordSize;
  if (maxRecordSize > kPipeMaxRecordSize) {
    SetError(error, PipeStatus::TooLarge, EMSGSIZE, "CreatePipe");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->name = std::string(name);
  impl->recordSize = maxRecordSize;
  impl->owner = ::getpid();
  std::string dir;
  try {
    dir = PipesDir().string();
  } catch (const std::exception&) {
    SetError(error, PipeStatus::Failed, EIO, "mkdir");
    return nullptr;
  }
  impl->fd = detail::BindNamedSocket(SOCK_SEQPACKET, dir, PipeFileName(name), kBacklog,
                                     &impl->file, error);
  if (impl->fd < 0) return nullptr;
  return std::unique_ptr<PipeServer>(new PipeServer(std::move(impl)));
}

int PipeServer::ListenFd() const { return impl_->fd; }
bool PipeServer::HasClient() const { return impl_->busy->load(); }
void PipeServer::SetSendsReceipts(bool on) { impl_->receipts = on; }
const std::string& PipeServer::Name() const { return impl_->name; }
size_t PipeServer::RecordSize() const { return impl_->recordSize; }
const std::string& PipeServer::Path() const { return impl_->file.path; }

std::unique_ptr<PipeConnection> PipeServer::Accept(uint32_t timeoutMs, PipeError* error) {
  if (impl_->busy->load()) {
    SetError(error, PipeStatus::Busy, EBUSY, "accept");
    return nullptr;
  }
  const int64_t start = MonotonicNs();
  for (;;) {
    Fd conn(::accept4(impl_->fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) {
      int e = errno;
      if (e == EINTR || e == ECONNABORTED) continue;
      if (e != EAGAIN) {
        SetError(error, PipeStatus::Failed, e, "accept");
        return nullptr;
      }
      int r = PollUntil(impl_->fd, POLLIN, timeoutMs, start);
      if (r == 0) {
        SetError(error, PipeStatus::Timeout, ETIMEDOUT, "accept");
        return nullptr;
      }
      if (r < 0) {
        SetError(error, PipeStatus::Failed, errno, "poll");
        return nullptr;
      }
      continue;
    }

    PeerCred peer = ReadPeerCred(conn.get());
    Hello answer{};
    std::memcpy(answer.magic, kServerMagic, 4);
    answer.recordSize = impl_->recordSize;
    if (!CredAllowed(peer)) {
      answer.verdict = kVerdictRefused;
      (void)::send(conn.get(), &answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL);
      PipeLog("pipe " + impl_->name + ": refused client " + CredText(peer));
      continue;
    }

    // The client's hello; a connection without one (a probe, a client that
    // gave up while queued) is dropped here.
    Hello hello{};
    if (PollUntil(conn.get(), POLLIN, kHelloGraceMs, MonotonicNs()) <= 0) continue;
    ssize_t n = ::recv(conn.get(), &hello, sizeof hello, MSG_DONTWAIT);
    if (n != static_cast<ssize_t>(sizeof hello) || std::memcmp(hello.magic, kClientMagic, 4) != 0) continue;

    const size_t recordSize = SizeForClient(conn.get(), hello.recordSize, impl_->recordSize);

    answer.verdict = kVerdictAccepted | (impl_->receipts ? kVerdictReceipts : 0);
    if (::send(conn.get(), &answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof answer))
      continue;  // gone already

    auto impl = std::make_unique<PipeConnection::Impl>();
    impl->fd = conn.release();
    impl->name = impl_->name;
    impl->serverSide = true;
    impl->recordSize = recordSize;
    impl->peer = peer;
    impl->busy = impl_->busy;
    impl_->busy->store(true);
    SetError(error, PipeStatus::Ok, 0, "");
    return std::make_unique<PipeConnection>(std::move(impl));
  }
}

std::vector<std::unique_ptr<PipeConnection>> PipeServer::AcceptReady() {
  std::vector<std::unique_ptr<PipeConnection>> out;
  const int64_t now = MonotonicNs();
  for (;;) {
    const int c = ::accept4(impl_->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // EAGAIN: nobody else waits
    }
    Impl::Pending p;
    p.fd = c;
    p.peer = ReadPeerCred(c);
    p.since = now;
    if (!CredAllowed(p.peer)) {
      Hello answer{};
      std::memcpy(answer.magic, kServerMagic, 4);
      answer.recordSize = impl_->recordSize;
      answer.verdict = kVerdictRefused;
      (void)::send(c, &answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL);
      PipeLog("pipe " + impl_->name + ": refused client " + CredText(p.peer));
      ::close(c);
      continue;
    }
    impl_->pending.push_back(p);
  }
  auto& pending = impl_->pending;
  for (size_t i = 0; i < pending.size();) {
    Impl::Pending& p = pending[i];
    Hello hello{};
    const ssize_t n = ::recv(p.fd, &hello, sizeof hello, MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN && now - p.since < static_cast<int64_t>(kHelloGraceMs) * 1000000LL) {
      ++i;
      continue;
    }
    Fd conn(p.fd);
    const PeerCred peer = p.peer;
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    // A probe, a client that gave up, or one that never spoke: dropped.
    if (n != static_cast<ssize_t>(sizeof hello) || std::memcmp(hello.magic, kClientMagic, 4) != 0) continue;
    const size_t recordSize = SizeForClient(conn.get(), hello.recordSize, impl_->recordSize);
    Hello answer{};
    std::memcpy(answer.magic, kServerMagic, 4);
    answer.recordSize = impl_->recordSize;
    answer.verdict = kVerdictAccepted | (impl_->receipts ? kVerdictReceipts : 0);
    if (::send(conn.get(), &answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof answer))
      continue;
    auto impl = std::make_unique<PipeConnection::Impl>();
    impl->fd = conn.release();
    impl->name = impl_->name;
    impl->serverSide = true;
    impl->recordSize = recordSize;
    impl->peer = peer;
    out.push_back(std::make_unique<PipeConnection>(std::move(impl)));
  }
  return out;
}

std::vector<int> PipeServer::PendingFds() const {
  std::vector<int> fds;
  for (const auto& p : impl_->pending) fds.push_back(p.fd);
  return fds;
}

int64_t PipeServer::PendingDeadlineNs() const {
  int64_t at = 0;
  for (const auto& p : impl_->pending) {
    const int64_t d = p.since + static_cast<int64_t>(kHelloGraceMs) * 1000000LL;
    if (at == 0 || d < at) at = d;
  }
  return at;
}

// ---------------------------------------------------------------- client

namespace {

std::unique_ptr<PipeConnection> Connect(std::string_view name, uint32_t timeoutMs, PipeError* error,
                                        size_t recordSize, bool ahead) {
  if (!ValidName(name)) {
    SetError(error, PipeStatus::InvalidArgument, EINVAL, "connect");
    return nullptr;
  }
  if (recordSize == 0) recordSize = kPipeDefaultRecordSize;
  if (recordSize > kPipeMaxRecordSize) {
    SetError(error, PipeStatus::TooLarge, EMSGSIZE, "connect");
    return nullptr;
  }
  std::string path;
  try {
    path = (PipesDir() / PipeFileName(name)).string();
  } catch (const std::exception&) {
    SetError(error, PipeStatus::Failed, EIO, "mkdir");
    return nullptr;
  }
  const int64_t start = MonotonicNs();
  auto timedOut = [&] {
    return timeoutMs != kInfinite &&
           MonotonicNs() - start >= static_cast<int64_t>(timeoutMs) * 1000000LL;
  };
  const uint32_t answerWait = timeoutMs == kInfinite ? kInfinite : std::max(timeoutMs, kMinAnswerWaitMs);

  for (;;) {
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
      SetError(error, PipeStatus::Failed, errno, "socket");
      return nullptr;
    }
    // The file we connect to, taken first: a server that leaves the name
    // while we connect is then seen like one that leaves it later.
    struct stat bound {};
    const bool haveBound = ::stat(path.c_str(), &bound) == 0;
    int ce = detail::ConnectNamedSocket(fd.get(), path);
    if (ce == ENOENT || ce == ECONNREFUSED) {
      SetError(error, PipeStatus::NotFound, ENOENT, "connect");
      return nullptr;
    }
    if (ce == EACCES || ce == EPERM) {
      SetError(error, PipeStatus::AccessDenied, ce, "connect");
      return nullptr;
    }
    if (ce == EAGAIN) {
      // The server's queue is full: every waiting place is taken.
      if (timedOut()) {
        SetError(error, PipeStatus::Busy, EBUSY, "connect");
        return nullptr;
      }
      ::usleep(10000);
      continue;
    }
    if (ce != 0) {
      SetError(error, PipeStatus::Failed, ce, "connect");
      return nullptr;
    }

    // Talk only to a server run by a permitted account.
    PeerCred server = ReadPeerCred(fd.get());
    if (!CredAllowed(server)) {
      PipeLog("pipe " + std::string(name) + ": refused server " + CredText(server));
      SetError(error, PipeStatus::AccessDenied, EACCES, "connect");
      return nullptr;
    }
    (void)SizeBuffers(fd.get(), recordSize);

    Hello hello{};
    std::memcpy(hello.magic, kClientMagic, 4);
    hello.recordSize = recordSize;
    if (::send(fd.get(), &hello, sizeof hello, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello)) {
      // A server that refuses us answers at once and closes, maybe before our
      // hello went out: its verdict still waits in our queue. Trying again
      // would only queue us where nobody answers.
      Hello early{};
      if (RecvAnswer(fd.get(), early) == static_cast<ssize_t>(sizeof early) &&
          std::memcmp(early.magic, kServerMagic, 4) == 0 && (early.verdict & kVerdictMask) == kVerdictRefused) {
        SetError(error, PipeStatus::AccessDenied, EACCES, "connect");
        return nullptr;
      }
      if (timedOut()) {
        SetError(error, PipeStatus::Busy, EBUSY, "connect");
        return nullptr;
      }
      ::usleep(10000);
      continue;
    }

    if (ahead) {
      // The answer is read when the connection is first used.
      auto impl = std::make_unique<PipeConnection::Impl>();
      impl->fd = fd.release();
      impl->name = std::string(name);
      impl->serverSide = false;
      impl->recordSize = recordSize;
      impl->peer = server;
      impl->answerPending = true;
      impl->path = path;
      impl->haveBound = haveBound;
      impl->bound = bound;
      impl->helloAt = start;
      impl->answerWait = answerWait;
      SetError(error, PipeStatus::Ok, 0, "");
      return std::make_unique<PipeConnection>(std::move(impl));
    }
    Hello answer{};
    const AnswerWait w = AwaitAnswer(fd.get(), path, haveBound, bound, start, answerWait, answer);
    if (w == AnswerWait::Vanished) continue;  // connect again: NotFound, or the new server
    if (w == AnswerWait::TimedOut) {
      SetError(error, PipeStatus::Busy, EBUSY, "connect");
      return nullptr;
    }
    if (w == AnswerWait::Failed) {
      SetError(error, PipeStatus::Failed, errno, "poll");
      return nullptr;
    }
    if (w == AnswerWait::Refused) {
      SetError(error, PipeStatus::AccessDenied, EACCES, "connect");
      return nullptr;
    }
    if (w == AnswerWait::Accepted) {
      auto impl = std::make_unique<PipeConnection::Impl>();
      impl->recordSize = AcceptedSize(fd.get(), recordSize, answer);
      impl->fd = fd.release();
      impl->name = std::string(name);
      impl->serverSide = false;
      impl->peer = server;
      impl->receipts = (answer.verdict & kVerdictReceipts) != 0;
      SetError(error, PipeStatus::Ok, 0, "");
      return std::make_unique<PipeConnection>(std::move(impl));
    }
    // Dropped while queued (the server went away or discarded us): start over.
    if (timedOut()) {
      SetError(error, PipeStatus::Busy, EBUSY, "connect");
      return nullptr;
    }
    ::usleep(10000);
  }
}

}  // namespace

std::unique_ptr<PipeConnection> PipeConnect(std::string_view name, uint32_t timeoutMs, PipeError* error,
                                            size_t recordSize) {
  return Connect(name, timeoutMs, error, recordSize, false);
}

std::unique_ptr<PipeConnection> PipeConnectAhead(std::string_view name, uint32_t timeoutMs, PipeError* error,
                                                 size_t recordSize) {
  return Connect(name, timeoutMs, error, recordSize, true);
}

bool PipeExists(std::string_view name) {
  if (!ValidName(name)) return false;
  Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return false;
  int ce = detail::ConnectNamedSocket(fd.get(), (PipesDir() / PipeFileName(name)).string());
  return ce == 0 || ce == EAGAIN;
}

}  // namespace korv
