/*
 * Passes single messages between processes over Unix datagram sockets. A server binds a socket
 * file under a case-folded name and reads from it; a writer makes a new socket for each message,
 * connects to that file and sends once. The server hands out a message only if its sender's
 * credentials pass PeerCredAllowed, and logs and drops the others. Read and NextMessageSize leave
 * their outcome in the server for LastError, while Create and MailslotWrite report through the
 * caller's PipeError.
 */
#include "korv/mailslot.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "korv/sysroot.h"

namespace korv {

using detail::MonotonicNs;
using detail::PollUntil;
using detail::SetError;

namespace {

bool ValidName(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos;
}

// Asks for twice the message size plus 8192, so 1000 bytes ask for 10192. The cap keeps the value
// within an int, and if the call fails the socket keeps the buffer it had.
void SizeBuffer(int fd, int opt, size_t size) {
  int v = static_cast<int>(std::min<size_t>(size * 2 + 8192, INT_MAX / 2));
  (void)::setsockopt(fd, SOL_SOCKET, opt, &v, sizeof v);
}

}  // namespace

struct MailslotServer::Impl {
  int fd = -1;
  std::string name;
  size_t maxMessage = 0;
  // Path, device and inode noted at bind, by which the destructor tells this socket file from one
  // a successor put under the same name.
  detail::SocketFileId file;
  pid_t owner = 0;
  mutable std::mutex errMu;
  PipeError err;

  PipeStatus Set(PipeStatus st, int code, const char* fn) {
    std::lock_guard<std::mutex> lk(errMu);
    SetError(&err, st, code, fn);
    return st;
  }
};

MailslotServer::MailslotServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MailslotServer::~MailslotServer() {
  if (impl_->fd >= 0) ::close(impl_->fd);
  // After a fork the child holds a copy of this object; the pid check keeps its destructor from
  // removing the name the parent still serves.
  if (impl_->owner == ::getpid()) detail::RemoveSocketFile(impl_->file);
}

std::unique_ptr<MailslotServer> MailslotServer::Create(std::string_view name, size_t maxMessage,
                                                       PipeError* error) {
  if (!ValidName(name)) {
    SetError(error, PipeStatus::InvalidArgument, EINVAL, "CreateMailslot");
    return nullptr;
  }
  if (maxMessage == 0) maxMessage = kPipeDefaultRecordSize;
  if (maxMessage > kPipeMaxRecordSize) {
    SetError(error, PipeStatus::TooLarge, EMSGSIZE, "CreateMailslot");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->name = std::string(name);
  impl->maxMessage = maxMessage;
  impl->owner = ::getpid();
  std::string dir;
  try {
    dir = MailslotsDir().string();
  } catch (const std::exception&) {
    SetError(error, PipeStatus::Failed, EIO, "mkdir");
    return nullptr;
  }
  // Backlog 0 selects the plain bind, as datagram sockets do not listen. The callee fills in error
  // on failure and success alike.
  impl->fd = detail::BindNamedSocket(SOCK_DGRAM, dir, detail::FoldedFileName(name), 0, &impl->file, error);
  if (impl->fd < 0) return nullptr;
  SizeBuffer(impl->fd, SO_RCVBUF, maxMessage);
  return std::unique_ptr<MailslotServer>(new MailslotServer(std::move(impl)));
}

int MailslotServer::Fd() const { return impl_->fd; }
const std::string& MailslotServer::Name() const { return impl_->name; }
size_t MailslotServer::MaxMessage() const { return impl_->maxMessage; }

PipeError MailslotServer::LastError() const {
  std::lock_guard<std::mutex> lk(impl_->errMu);
  return impl_->err;
}

PipeStatus MailslotServer::Read(std::span<std::byte> buffer, size_t* size, uint32_t timeoutMs,
                                PeerCred* sender) {
  return Read(buffer.data(), buffer.size(), size, timeoutMs, sender);
}

// Tries the socket before polling, so a message already queued is returned even with a time-out of
// 0. The start time is taken once, so each poll gets just what is left of timeoutMs.
PipeStatus MailslotServer::Read(void* buffer, size_t capacity, size_t* size, uint32_t timeoutMs,
                                PeerCred* sender) {
  if (size != nullptr) *size = 0;
  if (buffer == nullptr && capacity != 0) return impl_->Set(PipeStatus::InvalidArgument, EINVAL, "recvmsg");
  const int64_t start = MonotonicNs();
  for (;;) {
    detail::DatagramInfo info;
    long n = detail::RecvDatagram(impl_->fd, buffer, capacity, 0, &info);
    if (n < 0) {
      int e = errno;
      if (e != EAGAIN) return impl_->Set(PipeStatus::Failed, e, "recvmsg");
      int r = PollUntil(impl_->fd, POLLIN, timeoutMs, start);
      if (r == 0) return impl_->Set(PipeStatus::Timeout, ETIMEDOUT, "recvmsg");
      if (r < 0) return impl_->Set(PipeStatus::Failed, errno, "poll");
      continue;
    }
    if (!info.hasCred || !detail::PeerCredAllowed(info.cred)) {
      PipeLog("mailslot " + impl_->name + ": refused message from " + detail::PeerCredText(info.cred));
      continue;
    }
    // A 5000-byte message read into 4096 bytes sets size to 4096 and returns Truncated; the other
    // 904 bytes are lost, because a datagram leaves the queue whole.
    if (size != nullptr) *size = std::min(info.size, capacity);
    if (sender != nullptr) *sender = info.cred;
    if (info.truncated) return impl_->Set(PipeStatus::Truncated, EMSGSIZE, "recvmsg");
    return impl_->Set(PipeStatus::Ok, 0, "");
  }
}

// Peeks without waiting: an empty queue gives Timeout at once. A refused message must be taken
// off, or the next peek would find the same one again.
PipeStatus MailslotServer::NextMessageSize(size_t* size) {
  if (size != nullptr) *size = 0;
  for (;;) {
    detail::DatagramInfo info;
    char dummy;
    long n = detail::RecvDatagram(impl_->fd, &dummy, sizeof dummy, MSG_PEEK, &info);
    if (n < 0) {
      if (errno == EAGAIN) return impl_->Set(PipeStatus::Timeout, ETIMEDOUT, "recvmsg");
      return impl_->Set(PipeStatus::Failed, errno, "recvmsg");
    }
    if (!info.hasCred || !detail::PeerCredAllowed(info.cred)) {
      // Not ours to see: take it off the queue.
      (void)detail::RecvDatagram(impl_->fd, &dummy, sizeof dummy, 0, nullptr);
      PipeLog("mailslot " + impl_->name + ": refused message from " + detail::PeerCredText(info.cred));
      continue;
    }
    if (size != nullptr) *size = info.size;
    return impl_->Set(PipeStatus::Ok, 0, "");
  }
}

PipeStatus MailslotWrite(std::string_view name, std::string_view data, PipeError* error,
                         uint32_t timeoutMs) {
  return MailslotWrite(name, std::as_bytes(std::span<const char>(data.data(), data.size())), error,
                       timeoutMs);
}

PipeStatus MailslotWrite(std::string_view name, std::span<const std::byte> data, PipeError* error,
                         uint32_t timeoutMs) {
  // Serves for success too: SetError clears code and function for Ok, and ignores a null error.
  auto fail = [error](PipeStatus st, int code, const char* fn) {
    SetError(error, st, code, fn);
    return st;
  };
  if (!ValidName(name)) return fail(PipeStatus::InvalidArgument, EINVAL, "connect");
  if (data.size() > kPipeMaxRecordSize) return fail(PipeStatus::TooLarge, EMSGSIZE, "send");
  std::string path;
  try {
    path = (MailslotsDir() / detail::FoldedFileName(name)).string();
  } catch (const std::exception&) {
    return fail(PipeStatus::Failed, EIO, "mkdir");
  }
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(PipeStatus::Failed, errno, "socket");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  SizeBuffer(fd, SO_SNDBUF, data.size());
  int ce = detail::ConnectNamedSocket(fd, path);
  // A refused connect means the socket file exists but no receiver is behind it, which for the
  // writer equals no mailslot.
  if (ce == ENOENT || ce == ECONNREFUSED) return fail(PipeStatus::NotFound, ENOENT, "connect");
  if (ce == EACCES || ce == EPERM) return fail(PipeStatus::AccessDenied, ce, "connect");
  if (ce != 0) return fail(PipeStatus::Failed, ce, "connect");
  const int64_t start = MonotonicNs();
  for (;;) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return fail(PipeStatus::Ok, 0, "");
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN) {
      // The reader's queue is full; wait for room, within the time-out.
      int r = PollUntil(fd, POLLOUT, timeoutMs, start);
      // Busy rather than Timeout: the mailslot exists, but its queue had no room within timeoutMs.
      if (r == 0) return fail(PipeStatus::Busy, EAGAIN, "send");
      if (r < 0) return fail(PipeStatus::Failed, errno, "poll");
      continue;
    }
    if (e == ECONNREFUSED || e == ENOTCONN || e == EPIPE) return fail(PipeStatus::NotFound, ENOENT, "send");
    if (e == EMSGSIZE || e == ENOBUFS) return fail(PipeStatus::TooLarge, EMSGSIZE, "send");
    return fail(PipeStatus::Failed, e, "send");
  }
}

}  // namespace korv
