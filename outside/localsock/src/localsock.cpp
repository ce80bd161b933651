// Local message sockets over Unix SOCK_SEQPACKET, one file per name under
// <system root>/lsock, peers checked by their credentials.
#include "localsock.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "korv/pipe.h"
#include "korv/sysroot.h"

// An fd of -1 marks a server that is not listening: Accept refuses it and Close has no file to
// remove. The id is filled in by the bind and kept because Close needs it to remove the socket
// file.
struct KorvLSockSvr {
  int fd = -1;
  int sysError = 0;
  korv::detail::SocketFileId id;
};

// Serves both ends of a connection: Accept hands it out with fd already set, a client gets its fd
// from Connect. While fd is -1, send, peek and receive return 9002.
struct KorvLSock {
  int fd = -1;
  int sysError = 0;
};

namespace {

std::string SocketDir() {
  const std::string dir = (korv::SysRoot() / "lsock").string();
  korv::EnsureDir(dir);
  return dir;
}

// The kernel supplies these credentials, so they do not depend on anything the peer sends. A
// failed query counts as a refusal.
bool PeerOk(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  korv::PeerCred pc;
  pc.pid = cred.pid;
  pc.uid = cred.uid;
  pc.gid = cred.gid;
  if (korv::detail::PeerCredAllowed(pc)) return true;
  korv::PipeLog("localsock: refused peer " + korv::detail::PeerCredText(pc));
  return false;
}

// A peer that connected and left without a word (a liveness probe of
// another server on the name) is not a client.
bool GoneAlready(int fd) {
  // MSG_PEEK leaves a first message queued for the real receive, and MSG_DONTWAIT keeps a silent
  // client from blocking the accept loop. That client gives -1 with EAGAIN, not 0, and is kept.
  char one;
  ssize_t n = ::recv(fd, &one, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0;
}

void GrowBuffers(int fd) {
  // Room for two messages of the largest size, 2 * 131072 = 262144 bytes. The results are ignored
  // because the connection can work with smaller buffers; a message too big for them fails in send
  // with EMSGSIZE.
  const int size = 2 * KORV_LSOCK_MAX_MESSAGE;
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Records the errno value and hands the code back, so that a failing branch is a single return. An
// err of 0 goes with outcomes that are not system errors, such as a time-out.
int Fail(int* sysError, int err, int code) {
  *sysError = err;
  return code;
}

}  // namespace

extern "C" {

KorvLSockSvr* Korv_LSockSvr_Create(int type, int* code) {
  int dummy = 0;
  // With a null code the reference binds to dummy, so the paths below can set rc without a test.
  int& rc = code ? *code : dummy;
  if (type != 1) {
    rc = KORV_LSOCK_E_INVALID_ARGS;
    return nullptr;
  }
  auto* s = new (std::nothrow) KorvLSockSvr;
  rc = s ? KORV_LSOCK_OK : KORV_LSOCK_E_NOMEMORY;
  return s;
}

int Korv_LSockSvr_Listen(KorvLSockSvr* server, const char* name, int backlog) {
  if (!server || !name) return KORV_LSOCK_E_NULL_ARGS;
  // A server listens once: while fd is open a second call is refused and the first binding stays
  // as it is.
  if (!*name || server->fd >= 0) return KORV_LSOCK_E_INVALID_ARGS;
  // Zero, negative and too large values all become SOMAXCONN.
  if (backlog <= 0 || backlog > SOMAXCONN) backlog = SOMAXCONN;
  korv::PipeError err;
  int fd = korv::detail::BindNamedSocket(SOCK_SEQPACKET, SocketDir(), korv::detail::FoldedFileName(name), backlog,
                                         &server->id, &err);
  if (fd < 0) {
    server->sysError = err.code;
    if (err.status == korv::PipeStatus::AlreadyExists) return KORV_LSOCK_E_ADDRESS_IN_USE;
    if (err.status == korv::PipeStatus::AccessDenied) return KORV_LSOCK_E_ACCESS_DENIED;
    return KORV_LSOCK_E_UNEXPECTED;
  }
  server->fd = fd;
  server->sysError = 0;
  return KORV_LSOCK_OK;
}

KorvLSock* Korv_LSockSvr_Accept(KorvLSockSvr* server, uint32_t milliseconds, int* code) {
  int dummy = 0;
  int& rc = code ? *code : dummy;
  if (!server) {
    rc = KORV_LSOCK_E_NULL_ARGS;
    return nullptr;
  }
  if (server->fd < 0) {
    rc = KORV_LSOCK_E_INVALID_ARGS;
    return nullptr;
  }
  // Taken once, before the loop, and passed to each poll, so that the time limit counts from here
  // and does not start anew after a refused client.
  const int64_t start = korv::detail::MonotonicNs();
  for (;;) {
    short rev = 0;
    int p = korv::detail::PollUntil(server->fd, POLLIN, milliseconds, start, &rev);
    if (p == 0) {
      rc = KORV_LSOCK_E_TIMEOUT;
      return nullptr;
    }
    if (p < 0) {
      rc = Fail(&server->sysError, errno, KORV_LSOCK_E_UNEXPECTED);
      return nullptr;
    }
    int fd = ::accept4(server->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors concern one attempt, for example a client that gave up between the poll and
      // the accept, so the wait goes on.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      rc = Fail(&server->sysError, errno, KORV_LSOCK_E_UNEXPECTED);
      return nullptr;
    }
    // A dropped client is not reported to the caller; the loop goes back to wait for the next one.
    if (!PeerOk(fd) || GoneAlready(fd)) {
      ::close(fd);
      continue;
    }
    GrowBuffers(fd);
    auto* s = new (std::nothrow) KorvLSock;
    // Until an object holds it, the descriptor has no owner and must be closed here.
    if (!s) {
      ::close(fd);
      rc = KORV_LSOCK_E_NOMEMORY;
      return nullptr;
    }
    s->fd = fd;
    server->sysError = 0;
    rc = KORV_LSOCK_OK;
    return s;
  }
}

void Korv_LSockSvr_Close(KorvLSockSvr* server) {
  if (!server) return;
  if (server->fd >= 0) {
    // The file goes before the descriptor closes. In the other order a client could find the name
    // with nobody listening and get 2001 instead of 1003.
    korv::detail::RemoveSocketFile(server->id);
    ::close(server->fd);
  }
  delete server;
}

int Korv_LSockSvr_GetFd(const KorvLSockSvr* server) { return server ? server->fd : -1; }

KorvLSock* Korv_LSock_Create(int type, int* code) {
  int dummy = 0;
  int& rc = code ? *code : dummy;
  if (type != 1) {
    rc = KORV_LSOCK_E_INVALID_ARGS;
    return nullptr;
  }
  auto* s = new (std::nothrow) KorvLSock;
  if (!s) {
    rc = KORV_LSOCK_E_NOMEMORY;
    return nullptr;
  }
  rc = KORV_LSOCK_OK;
  return s;
}

int Korv_LSock_Connect(KorvLSock* sock, const char* name) {
  if (!sock || !name) return KORV_LSOCK_E_NULL_ARGS;
  if (!*name) return KORV_LSOCK_E_INVALID_ARGS;
  // Connecting again gives up the old connection first, so a failure further down leaves the
  // object closed, not on its former peer.
  if (sock->fd >= 0) {
    ::close(sock->fd);
    sock->fd = -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(&sock->sysError, errno, KORV_LSOCK_E_UNEXPECTED);
  GrowBuffers(fd);
  // The name has to be folded exactly as in Listen, or the two sides would use different files.
  const std::string path = SocketDir() + "/" + korv::detail::FoldedFileName(name);
  int err = korv::detail::ConnectNamedSocket(fd, path);
  if (err != 0) {
    ::close(fd);
    if (err == ENOENT) return Fail(&sock->sysError, err, KORV_LSOCK_E_NOT_FOUND);
    if (err == ECONNREFUSED) return Fail(&sock->sysError, err, KORV_LSOCK_E_REFUSED);
    if (err == EACCES || err == EPERM) return Fail(&sock->sysError, err, KORV_LSOCK_E_ACCESS_DENIED);
    return Fail(&sock->sysError, err, KORV_LSOCK_E_UNEXPECTED);
  }
  // Checked before fd is stored, so a refused server never becomes usable through the object.
  // EACCES is supplied by hand, as a refusal need not come from a failed system call.
  if (!PeerOk(fd)) {
    ::close(fd);
    return Fail(&sock->sysError, EACCES, KORV_LSOCK_E_ACCESS_DENIED);
  }
  sock->fd = fd;
  sock->sysError = 0;
  return KORV_LSOCK_OK;
}

int Korv_LSock_Send(KorvLSock* sock, const void* data, size_t length) {
  if (!sock || !data) return KORV_LSOCK_E_NULL_ARGS;
  if (sock->fd < 0 || length == 0) return KORV_LSOCK_E_INVALID_ARGS;
  if (length > KORV_LSOCK_MAX_MESSAGE) return KORV_LSOCK_E_BUF_NOT_ENOUGH;
  for (;;) {
    // MSG_NOSIGNAL turns the SIGPIPE for a peer that has gone into EPIPE, which is reported as
    // 2000 below.
    ssize_t n = ::send(sock->fd, data, length, MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(length)) {
      sock->sysError = 0;
      return KORV_LSOCK_OK;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN))
      return Fail(&sock->sysError, errno, KORV_LSOCK_E_PEER_GONE);
    if (n < 0 && errno == EMSGSIZE) return Fail(&sock->sysError, errno, KORV_LSOCK_E_BUF_NOT_ENOUGH);
    // When n is not negative the count was short and errno says nothing about it, so EIO is
    // recorded instead.
    return Fail(&sock->sysError, n < 0 ? errno : EIO, KORV_LSOCK_E_UNEXPECTED);
  }
}

int Korv_LSock_Peek(KorvLSock* sock, uint32_t* bytes) {
  if (!sock || !bytes) return KORV_LSOCK_E_NULL_ARGS;
  *bytes = 0;
  if (sock->fd < 0) return KORV_LSOCK_E_INVALID_ARGS;
  for (;;) {
    char one;
    // MSG_TRUNC makes recv return the whole message length although there is room for one byte: a
    // waiting message of 500 bytes gives n = 500 and stays queued.
    ssize_t n = ::recv(sock->fd, &one, 1, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
    if (n > 0) {
      *bytes = static_cast<uint32_t>(n);
      sock->sysError = 0;
      return KORV_LSOCK_OK;
    }
    if (n == 0) return Fail(&sock->sysError, 0, KORV_LSOCK_E_PEER_GONE);
    if (errno == EINTR) continue;
    // Nothing waits but the peer is still there, so this is a success with *bytes left at 0.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      sock->sysError = 0;
      return KORV_LSOCK_OK;
    }
    if (errno == ECONNRESET || errno == ENOTCONN) return Fail(&sock->sysError, errno, KORV_LSOCK_E_PEER_GONE);
    return Fail(&sock->sysError, errno, KORV_LSOCK_E_UNEXPECTED);
  }
}

int Korv_LSock_RecvTimed(KorvLSock* sock, void* buffer, size_t size, uint32_t* length, uint32_t milliseconds) {
  if (!sock || !buffer || !length) return KORV_LSOCK_E_NULL_ARGS;
  *length = 0;
  if (sock->fd < 0 || size == 0) return KORV_LSOCK_E_INVALID_ARGS;
  const int64_t start = korv::detail::MonotonicNs();
  for (;;) {
    // Without a limit the poll is skipped and recv itself blocks, unless the caller has made the
    // descriptor non-blocking.
    if (milliseconds != 0xFFFFFFFFu) {
      int p = korv::detail::PollUntil(sock->fd, POLLIN, milliseconds, start);
      if (p == 0) return Fail(&sock->sysError, 0, KORV_LSOCK_E_TIMEOUT);
      if (p < 0) return Fail(&sock->sysError, errno, KORV_LSOCK_E_UNEXPECTED);
    }
    // MSG_TRUNC gives the real length even when the buffer is smaller. With size 100 and a message
    // of 150 bytes, n is 150, *length becomes 100 and the result is 1002.
    ssize_t n = ::recv(sock->fd, buffer, size, MSG_TRUNC);
    if (n > 0) {
      *length = static_cast<uint32_t>(static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size);
      sock->sysError = 0;
      return static_cast<size_t>(n) > size ? KORV_LSOCK_E_BUF_NOT_ENOUGH : KORV_LSOCK_OK;
    }
    if (n == 0) return Fail(&sock->sysError, 0, KORV_LSOCK_E_PEER_GONE);
    // Goes round again with the same start, so an interruption does not lengthen the time limit.
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ECONNRESET || errno == ENOTCONN) return Fail(&sock->sysError, errno, KORV_LSOCK_E_PEER_GONE);
    return Fail(&sock->sysError, errno, KORV_LSOCK_E_UNEXPECTED);
  }
}

int Korv_LSock_Recv(KorvLSock* sock, void* buffer, size_t size, uint32_t* length) {
  return Korv_LSock_RecvTimed(sock, buffer, size, length, 0xFFFFFFFFu);
}

int Korv_LSock_GetFd(const KorvLSock* sock) { return sock ? sock->fd : -1; }
int Korv_LSock_GetSysError(const KorvLSock* sock) { return sock ? sock->sysError : 0; }
int Korv_LSockSvr_GetSysError(const KorvLSockSvr* server) { return server ? server->sysError : 0; }

void Korv_LSock_Close(KorvLSock* sock) {
  if (!sock) return;
  if (sock->fd >= 0) ::close(sock->fd);
  delete sock;
}

}  // extern "C"
