// The remote shell client: BSD rsh on TCP 514 from a reserved source port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "clibutil/errcode.h"
#include "devcommon/devlog.h"
#include "isarelaylib/isarelaylib.h"
#include "korv/sync.h"
#include "logcore.h"

namespace {

struct Wsa {
  int code;
  const char* name;
};

// errno as the socket error of the original platform, for the log lines.
Wsa ToWsa(int err) {
  switch (err) {
    case 0: return {0, "OK"};
    case EWOULDBLOCK: return {10035, "WSAEWOULDBLOCK"};
    case EINPROGRESS: return {10036, "WSAEINPROGRESS"};
    case EALREADY: return {10037, "WSAEALREADY"};
    case ENOTSOCK: return {10038, "WSAENOTSOCK"};
    case EMSGSIZE: return {10040, "WSAEMSGSIZE"};
    case EAFNOSUPPORT: return {10047, "WSAEAFNOSUPPORT"};
    case EADDRINUSE: return {10048, "WSAEADDRINUSE"};
    case EADDRNOTAVAIL: return {10049, "WSAEADDRNOTAVAIL"};
    case ENETDOWN: return {10050, "WSAENETDOWN"};
    case ENETUNREACH: return {10051, "WSAENETUNREACH"};
    case ECONNABORTED: return {10053, "WSAECONNABORTED"};
    case ECONNRESET: return {10054, "WSAECONNRESET"};
    case ENOBUFS: return {10055, "WSAENOBUFS"};
    case ENOTCONN: return {10057, "WSAENOTCONN"};
    case ETIMEDOUT: return {10060, "WSAETIMEDOUT"};
    case ECONNREFUSED: return {10061, "WSAECONNREFUSED"};
    case EHOSTDOWN: return {10064, "WSAEHOSTDOWN"};
    case EHOSTUNREACH: return {10065, "WSAEHOSTUNREACH"};
    case EACCES: return {10013, "(UNKNOWN_CODE)"};
    default: return {err, "(UNKNOWN_CODE)"};
  }
}

const char* ResolverName(int rc) {
  switch (rc) {
    case EAI_NONAME: return "WSAHOST_NOT_FOUND";
    case EAI_AGAIN: return "WSATRY_AGAIN";
    case EAI_NODATA: return "WSANO_DATA";
    default: return "(UNKNOWN_CODE)";
  }
}

long long NowSec() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

void Log(const RshParams* p, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(const RshParams* p, const char* format, ...) {
  if (!format || !p->logHandle || !p->logMutex) return;
  va_list args;
  va_start(args, format);
  std::string line = korv::dev::CutUtf8("rsh) " + korv::dev::VFormat(4095, format, args), 4095);
  va_end(args);
  auto* m = static_cast<korv::NamedMutex*>(p->logMutex);
  auto w = m->Lock(korv::kInfinite);
  if (w == korv::WaitResult::Signaled || w == korv::WaitResult::Abandoned) {
    LogPut_For_Korcalme(p->logHandle, line.c_str(), 1);
    m->Unlock();
  }
}

int SetNonBlocking(const RshParams* p, int fd, bool on) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, on ? fl | O_NONBLOCK : fl & ~O_NONBLOCK) < 0) {
    Wsa w = ToWsa(errno);
    Log(p, "Failed to %s FIONBIO. (SLE:%d=%s)", on ? "enable" : "disable", w.code, w.name);
    return 1000;
  }
  return 0;
}

int ConnectFrom(const RshParams* p, const char* host, const addrinfo* a, int sourcePort, int timeoutMs, int* out) {
  int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
  if (fd < 0) {
    Wsa w = ToWsa(errno);
    Log(p, "Failed to get a socket. (SLE:%d=%s)", w.code, w.name);
    return 1000;
  }
  char numHost[128] = "", numPort[32] = "";
  if (::getnameinfo(a->ai_addr, a->ai_addrlen, numHost, sizeof numHost, numPort, sizeof numPort,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    Wsa w = ToWsa(errno);
    Log(p, "WARNING: Failed to get numeric expression of the address. (SLE:%d=%s)", w.code, w.name);
    std::strcpy(numHost, "***.***.***.***");
  }
  sockaddr_storage local{};
  socklen_t localLen;
  if (a->ai_family == AF_INET6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&local);
    s6->sin6_family = AF_INET6;
    s6->sin6_addr = in6addr_any;
    s6->sin6_port = htons(static_cast<uint16_t>(sourcePort));
    localLen = sizeof(sockaddr_in6);
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&local);
    s4->sin_family = AF_INET;
    s4->sin_addr.s_addr = htonl(INADDR_ANY);
    s4->sin_port = htons(static_cast<uint16_t>(sourcePort));
    localLen = sizeof(sockaddr_in);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), localLen) != 0) {
    int err = errno;
    Wsa w = ToWsa(err);
    Log(p, "Failed to bind port %d. (SLE:%d=%s)", sourcePort, w.code, w.name);
    ::close(fd);
    return err == EADDRINUSE ? 1012 : 1202;
  }
  if (int rc = SetNonBlocking(p, fd, true)) {
    ::close(fd);
    return rc;
  }
  Log(p, "Connecting to [%s]:%s (%s) from port %d...", numHost, numPort, host, sourcePort);
  int err = 0;
  if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
    err = errno;
    if (err == EINPROGRESS || err == EWOULDBLOCK) {
      pollfd pfd{fd, POLLOUT, 0};
      int r = ::poll(&pfd, 1, timeoutMs);
      if (r == 0) {
        ::close(fd);
        return 1203;
      }
      if (r > 0) {
        int soerr = 0;
        socklen_t len = sizeof soerr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
        err = soerr;
      }
    }
  }
  if (err != 0) {
    Wsa w = ToWsa(err);
    if (err != EADDRINUSE) Log(p, "Failed to connect. (SLE:%d=%s)", w.code, w.name);
    ::close(fd);
    switch (err) {
      case EADDRINUSE: return 1012;
      case EADDRNOTAVAIL:
      case ENETUNREACH:
      case EHOSTUNREACH: return 1013;
      case ETIMEDOUT: return 1203;
      case ECONNREFUSED: return 1014;
      default: return 1000;
    }
  }
  if (SetNonBlocking(p, fd, false) != 0) Log(p, "WARNING: Failed to disable non-blocking IO.");
  *out = fd;
  return 0;
}

int Connect(const RshParams* p, const char* host, int port, int timeoutMs, int* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  std::string serv = std::to_string(port);
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host, serv.c_str(), &hints, &res);
  if (rc == EAI_NONAME || rc == EAI_ADDRFAMILY) {
    // Only the loopback configured: the address-configured filter drops it.
    hints.ai_flags = 0;
    rc = ::getaddrinfo(host, serv.c_str(), &hints, &res);
  }
  if (rc != 0) {
    Log(p, "Failed to resolve the name of the given address. (rc:%d=%s, host:%s, serv:%s)", rc, ResolverName(rc), host,
        serv.c_str());
    return 1201;
  }
  for (addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    bool allInUse = true;
    for (int sp = 1023; sp >= 1011; --sp) {
      int r = ConnectFrom(p, host, a, sp, timeoutMs, out);
      if (r == 1012) continue;
      allInUse = false;
      if (r == 0) {
        ::freeaddrinfo(res);
        return 0;
      }
      Log(p, "Failed to connect. (MPC:%d=%s)", r, QU_GetErrorName(r));
      ::freeaddrinfo(res);
      return r;
    }
    if (allInUse) Log(p, "No source TCP port was available.");
  }
  ::freeaddrinfo(res);
  Log(p, "No sockets were available for the given address.");
  return 1012;
}

int Receive(const RshParams* p, int fd, int timeoutSec, char* buf, size_t capacity, size_t* count) {
  long long start = NowSec();
  *count = 0;
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, 100);
    if (r < 0 && errno != EINTR) {
      Wsa w = ToWsa(errno);
      Log(p, "Failed to receive message. (SLE:%d=%s)", w.code, w.name);
      return 1009;
    }
    if (r > 0) {
      if (*count >= capacity) return 0;
      ssize_t n = ::recv(fd, buf + *count, capacity - *count, 0);
      if (n < 0) return 1009;
      if (n == 0) return 0;
      *count += static_cast<size_t>(n);
      if (*count >= capacity) return 0;
    }
    if (NowSec() - start > timeoutSec) return 1006;
  }
}

}  // namespace

extern "C" int KorvRsh_Exec(const RshParams* params, const char* host, const char* command, char* reply,
                            size_t replySize) {
  if (!params || !host || !command || !reply) return 9001;
  const RshParams* p = params;
  if (!*p->localUser || !*p->remoteUser) {
    Log(p, "User name must not be empty string(s). (local:%s, remote:%s)", p->localUser, p->remoteUser);
    return 9002;
  }
  if (p->connTimeout < 1 || p->recvTimeout < 1) {
    Log(p, "Timeout value must be greater than 0. (conn:%d, recv:%d)", p->connTimeout, p->recvTimeout);
    return 9002;
  }
  if (replySize == 0) return 9002;
  if (::strnlen(p->localUser, 17) > 16) {
    Log(p, "Local user name must be shorter than 16 bytes. (user:%.17s)", p->localUser);
    return 9002;
  }
  if (::strnlen(p->remoteUser, 17) > 16) {
    Log(p, "Remote user name must be shorter than 16 bytes. (user:%.17s)", p->remoteUser);
    return 9002;
  }
  reply[0] = '\0';
  int fd = -1;
  if (int rc = Connect(p, host, 514, p->connTimeout * 1000, &fd)) return rc;
  std::string req;
  req.append("0", 1).push_back('\0');
  req.append(p->localUser).push_back('\0');
  req.append(p->remoteUser).push_back('\0');
  req.append(command).push_back('\0');
  int rc = 0;
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    Wsa w = ToWsa(errno);
    Log(p, "Failed to send message. (SLE:%d=%s)", w.code, w.name);
    rc = 1009;
  } else {
    std::vector<char> buf(replySize + 2);
    size_t count = 0;
    rc = Receive(p, fd, p->recvTimeout, buf.data(), replySize + 1, &count);
    if (rc != 0) {
      Log(p, "Failed to receive message. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
      if (rc == 1006) rc = 1200;
    } else {
      size_t n = count > 0 ? count - 1 : 0;
      if (n > replySize) n = replySize;
      if (n) std::memcpy(reply, buf.data() + 1, n);
      reply[n] = '\0';
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  return rc;
}
