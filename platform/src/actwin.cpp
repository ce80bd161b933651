/*
 * Passes window-style messages between local processes over Unix datagram sockets, with one socket
 * file for each pair of class name and caption. The owner binds that file through Create, takes
 * requests from Receive and answers them through Reply. SendActivationMessage derives the same
 * path from the two names, connects, sends one fixed-size request and waits for the reply that
 * carries its id. The reply travels to the automatic address the sender bound, which Receive keeps
 * with the request. FindActivationWindow stops after the connect.
 */
#include "korv/actwin.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "korv/sysroot.h"

namespace korv {

using detail::MonotonicNs;
using detail::PollUntil;
using detail::SetError;

namespace {

constexpr uint32_t kRequestMagic = 0x5443414Bu;  // "KACT"
constexpr uint32_t kReplyMagic = 0x5243414Bu;    // "KACR"

// Sent as raw memory, so both processes must agree on the layout; the fixed-width fields add up to
// 4 + 4 + 8 + 8 + 8 = 32 bytes without padding.
struct RequestWire {
  uint32_t magic;
  uint32_t msg;
  uint64_t id;
  uint64_t wParam;
  int64_t lParam;
};
static_assert(sizeof(RequestWire) == 32);

struct ReplyWire {
  uint32_t magic;
  // Fills the four bytes before the 8-byte id that would otherwise be padding; Reply sends it as
  // 0.
  uint32_t reserved;
  uint64_t id;
  int64_t result;
};
static_assert(sizeof(ReplyWire) == 24);

// Class names match without regard to case, captions exactly.
std::string SocketFile(std::string_view className, std::string_view caption) {
  std::string key(className);
  // Only ASCII letters are folded, so the bytes of other UTF-8 characters stay intact: class
  // "MainWnd" with caption "Inbox" gives the key "mainwnd|Inbox".
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  key += '|';
  key += caption;
  return ObjectFileName(key);
}

std::string SocketPath(std::string_view className, std::string_view caption) {
  return (WindowsDir() / SocketFile(className, caption)).string();
}

// The pid goes into the upper half and the clock is mixed in; the counter keeps calls at the same
// clock reading apart.
uint64_t NextId() {
  static std::atomic<uint64_t> counter{0};
  return (static_cast<uint64_t>(::getpid()) << 32) ^
         static_cast<uint64_t>(MonotonicNs()) ^ (++counter << 48) ^ counter;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

struct ActivationWindow::Impl {
  int fd = -1;
  std::string className, caption;
  detail::SocketFileId file;
  pid_t owner = 0;
  // Copy of the newest accepted request for Reply(long); the next accepted one overwrites it even
  // when it is still unanswered.
  ActivationRequest last;
  bool hasLast = false;
};

ActivationWindow::ActivationWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ActivationWindow::~ActivationWindow() {
  if (impl_->fd >= 0) ::close(impl_->fd);
  // A forked child holds a copy of this object: it closes its own descriptor but must leave the
  // socket file to the process that bound it.
  if (impl_->owner == ::getpid()) detail::RemoveSocketFile(impl_->file);
}

std::unique_ptr<ActivationWindow> ActivationWindow::Create(std::string_view className,
                                                           std::string_view caption,
                                                           PipeError* error) {
  if (className.empty() || className.find('\0') != std::string_view::npos ||
      caption.find('\0') != std::string_view::npos) {
    SetError(error, PipeStatus::InvalidArgument, EINVAL, "CreateWindow");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->className = std::string(className);
  impl->caption = std::string(caption);
  impl->owner = ::getpid();
  std::string dir;
  try {
    dir = WindowsDir().string();
  } catch (const std::exception&) {
    SetError(error, PipeStatus::Failed, EIO, "mkdir");
    return nullptr;
  }
  impl->fd = detail::BindNamedSocket(SOCK_DGRAM, dir, SocketFile(className, caption), 0, &impl->file,
                                     error);
  // Only the Impl is freed here, so the destructor that removes the socket file does not run for a
  // window that was never bound.
  if (impl->fd < 0) return nullptr;
  return std::unique_ptr<ActivationWindow>(new ActivationWindow(std::move(impl)));
}

int ActivationWindow::Fd() const { return impl_->fd; }
const std::string& ActivationWindow::ClassName() const { return impl_->className; }
const std::string& ActivationWindow::Caption() const { return impl_->caption; }

// Reads before it polls, so a message already queued is returned without waiting. The start time
// is taken once, so dropped messages do not restart the timeout.
PipeStatus ActivationWindow::Receive(ActivationRequest* request, uint32_t timeoutMs) {
  const int64_t start = MonotonicNs();
  for (;;) {
    RequestWire wire{};
    detail::DatagramInfo info;
    long n = detail::RecvDatagram(impl_->fd, &wire, sizeof wire, 0, &info);
    if (n < 0) {
      if (errno != EAGAIN) return PipeStatus::Failed;
      int r = PollUntil(impl_->fd, POLLIN, timeoutMs, start);
      if (r == 0) return PipeStatus::Timeout;
      if (r < 0) return PipeStatus::Failed;
      continue;
    }
    // The sender's credentials are checked before the content; a refused message is logged and
    // gets no answer.
    if (!info.hasCred || !detail::PeerCredAllowed(info.cred)) {
      PipeLog("window " + impl_->caption + ": refused message from " + detail::PeerCredText(info.cred));
      continue;
    }
    if (info.size != sizeof wire || info.truncated || wire.magic != kRequestMagic) continue;
    ActivationRequest req;
    req.msg = wire.msg;
    req.wParam = static_cast<uintptr_t>(wire.wParam);
    req.lParam = static_cast<intptr_t>(wire.lParam);
    req.sender = info.cred;
    req.replyTo = info.from;
    req.id = wire.id;
    impl_->last = req;
    impl_->hasLast = true;
    // With a null request the message is still consumed, and Reply(long) can answer it from the
    // stored copy.
    if (request != nullptr) *request = std::move(req);
    return PipeStatus::Ok;
  }
}

PipeStatus ActivationWindow::Reply(long result) {
  if (!impl_->hasLast) return PipeStatus::InvalidArgument;
  // Cleared before sending, so each request gets one attempt this way: after Busy, a retry needs
  // the caller's own copy of the request.
  impl_->hasLast = false;
  return Reply(impl_->last, result);
}

PipeStatus ActivationWindow::Reply(const ActivationRequest& request, long result) {
  // An address no longer than the family field has no name to send to. An automatic Linux address
  // passes: 2 bytes of family, a null byte and 5 characters make 8.
  if (request.replyTo.size() <= offsetof(sockaddr_un, sun_path) || request.replyTo.size() > sizeof(sockaddr_un))
    return PipeStatus::InvalidArgument;  // the sender cannot be answered
  if (impl_->hasLast && impl_->last.id == request.id) impl_->hasLast = false;
  sockaddr_un to{};
  std::memcpy(&to, request.replyTo.data(), request.replyTo.size());
  ReplyWire wire{kReplyMagic, 0, request.id, static_cast<int64_t>(result)};
  for (;;) {
    // Never block the owner's (GUI) thread on a sender that stopped reading.
    ssize_t n = ::sendto(impl_->fd, &wire, sizeof wire, MSG_DONTWAIT | MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&to),
                         static_cast<socklen_t>(request.replyTo.size()));
    if (n == static_cast<ssize_t>(sizeof wire)) return PipeStatus::Ok;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ECONNREFUSED || errno == ENOENT || errno == EPERM)) return PipeStatus::NotFound;
    if (n < 0 && errno == EAGAIN) return PipeStatus::Busy;
    return PipeStatus::Failed;
  }
}

bool FindActivationWindow(std::string_view className, std::string_view caption) {
  if (className.empty()) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  FdCloser closer{fd};
  std::string path;
  try {
    path = SocketPath(className, caption);
  } catch (const std::exception&) {
    return false;
  }
  // Connecting sends no datagram, so the window's owner receives nothing. Every connect error
  // counts as "not found", a refused permission included.
  return detail::ConnectNamedSocket(fd, path) == 0;
}

PipeStatus SendActivationMessage(std::string_view className, std::string_view caption, uint32_t msg,
                                 uintptr_t wParam, intptr_t lParam, uint32_t timeoutMs, long* result,
                                 PipeError* error) {
  // Also used for success at the end, with code 0. It stores errno before FdCloser's close could
  // change it.
  auto fail = [error](PipeStatus st, int code, const char* fn) {
    SetError(error, st, code, fn);
    return st;
  };
  if (className.empty()) return fail(PipeStatus::InvalidArgument, EINVAL, "connect");
  std::string path;
  try {
    path = SocketPath(className, caption);
  } catch (const std::exception&) {
    return fail(PipeStatus::Failed, EIO, "mkdir");
  }
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(PipeStatus::Failed, errno, "socket");
  FdCloser closer{fd};
  // An automatic (abstract) address so the owner can answer us.
  sa_family_t family = AF_UNIX;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&family), sizeof family) != 0)
    return fail(PipeStatus::Failed, errno, "bind");
  // Connected: only the window itself can deliver our answer.
  int ce = detail::ConnectNamedSocket(fd, path);
  // No socket file, or a file whose owner is gone, both mean that no window is there, so both are
  // reported as ENOENT.
  if (ce == ENOENT || ce == ECONNREFUSED) return fail(PipeStatus::NotFound, ENOENT, "connect");
  if (ce == EACCES || ce == EPERM) return fail(PipeStatus::AccessDenied, ce, "connect");
  if (ce != 0) return fail(PipeStatus::Failed, ce, "connect");

  // Sending and waiting share one time limit: with 1000 ms, 300 ms spent on a full queue leave 700
  // ms for the answer.
  const int64_t start = MonotonicNs();
  const uint64_t id = NextId();
  RequestWire wire{kRequestMagic, msg, id, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
  for (;;) {
    ssize_t n = ::send(fd, &wire, sizeof wire, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(sizeof wire)) break;
    int e = n < 0 ? errno : EIO;
    if (e == EINTR) continue;
    // The window's receive queue is full; wait for room instead of giving up.
    if (e == EAGAIN) {
      int r = PollUntil(fd, POLLOUT, timeoutMs, start);
      if (r == 0) return fail(PipeStatus::Timeout, ETIMEDOUT, "send");
      if (r < 0) return fail(PipeStatus::Failed, errno, "poll");
      continue;
    }
    if (e == ECONNREFUSED || e == ENOTCONN) return fail(PipeStatus::NotFound, ENOENT, "send");
    return fail(PipeStatus::Failed, e, "send");
  }
  for (;;) {
    int r = PollUntil(fd, POLLIN, timeoutMs, start);
    // The request has already been delivered by now, so a timeout here does not mean that the
    // window did not or will not act on it.
    if (r == 0) return fail(PipeStatus::Timeout, ETIMEDOUT, "recv");
    if (r < 0) return fail(PipeStatus::Failed, errno, "poll");
    ReplyWire reply{};
    ssize_t n = ::recv(fd, &reply, sizeof reply, MSG_DONTWAIT);
    if (n < 0) {
      int e = errno;
      if (e == EINTR || e == EAGAIN) continue;
      // The window went away before it answered.
      if (e == ECONNREFUSED || e == ECONNRESET) return fail(PipeStatus::NotFound, ENOENT, "recv");
      return fail(PipeStatus::Failed, e, "recv");
    }
    // Anything but the answer to this very request is dropped and the wait goes on within the same
    // time limit.
    if (n != static_cast<ssize_t>(sizeof reply) || reply.magic != kReplyMagic || reply.id != id) continue;
    if (result != nullptr) *result = static_cast<long>(reply.result);
    return fail(PipeStatus::Ok, 0, "");
  }
}

}  // namespace korv
