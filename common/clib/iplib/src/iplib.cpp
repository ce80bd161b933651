// IPv4/IPv6 socket helpers over POSIX sockets.
#include "iplib.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "korv/registry.h"

namespace {

constexpr const char* kRegRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
constexpr const char* kOwnLog = "iplibdbg.log";
constexpr const char* kOwnLogMutex = "KorvIP_Log_Mutex_IplibDbgLog";
constexpr uint32_t kLogMutexWaitMs = 10;
// Longest line kept, terminator not counted: the buffer in Log is one byte larger and vsnprintf
// cuts what goes beyond it.
constexpr size_t kMaxLogLine = 4095;
constexpr size_t kOwnAddrMaxChars = 63;  // REG_SZ of at most 64 bytes
// Time-out of the connect a stream send makes for itself.
constexpr int kSendConnectTimeoutMs = 10000;

constexpr const char* kTagStartup = "SOCK_Startup(v6)";
constexpr const char* kTagConnect = "SOCK_Connect(v6)";
constexpr const char* kTagResolve = "SOCK_GetIPAddrFromHost(v6)";
constexpr const char* kTagSendto = "SOCK_Sendto(v6)";
constexpr const char* kTagListen = "Create_ListenSocket(v6)";
constexpr const char* kTagNotListen = "Create_NotListenSocket(v6)";
constexpr const char* kTagAccept = "Accept_Socket(v6)";
constexpr const char* kTagAlloc = "SOCK_AllocSvrParam";

// ---- last error --------------------------------------------------------------

// Socket errors in the numbering the callers know.
int SocketCode(int err) {
  // EAGAIN stands alone because EWOULDBLOCK has the same value on Linux, and a second case label
  // would not compile. EPIPE and ESHUTDOWN share 10058, so the mapping cannot be reversed exactly.
  switch (err) {
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EACCES:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
      return 10024;
    case EAGAIN:
      return 10035;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
      return 10054;
    case EPIPE:
      return 10058;
    case ENOBUFS:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETIMEDOUT:
      return KORVIP_WSAETIMEDOUT;
    case ECONNREFUSED:
      return KORVIP_WSAECONNREFUSED;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return KORVIP_WSAEHOSTUNREACH;
    default:
      // Errors without a socket number pass through unchanged. KorvIP_ErrorText relies on this: a
      // system errno stays small and is not mistaken for a code in the 10000 range.
      return err;
  }
}

// Turns a getaddrinfo result into the callers' numbering. Call it before anything else can change
// errno, since EAI_SYSTEM means that the real reason is in errno; the callers here do so before
// they log.
int ResolverCode(int gai) {
  switch (gai) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return KORVIP_WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return KORVIP_WSATRY_AGAIN;
    case EAI_MEMORY:
      return 8;  // not enough memory
    case EAI_SYSTEM:
      return SocketCode(errno);
    case EAI_SERVICE:
      return 10109;
    case EAI_SOCKTYPE:
      return 10044;
    case EAI_FAMILY:
      return 10047;
    default:
      return KORVIP_WSANO_RECOVERY;
  }
}

// The library codes are negative and are stored as unsigned, so -6 becomes 4294967290 in the
// thread's last error. Readers cast back to a signed int to see -6 again.
void SetLast(int code) { KorvSetLastError(static_cast<uint32_t>(code)); }

// ---- logging -------------------------------------------------------------------

void WriteLocked(const char* file, const char* mutexName, const KorvIpLogTarget* opts, const char* line) {
  // The named mutex is created or opened for each line and held across open, write and close, so
  // writers using the same mutex name take turns on the file. Without the mutex the line is
  // dropped and the caller gets no sign of it.
  KorvHandle m = KorvXPCreateMutex(nullptr, 0, mutexName);
  if (!m) return;
  const uint32_t w = KorvWaitForSingleObject(m, kLogMutexWaitMs);
  // An abandoned mutex, whose owner ended without releasing it, still passes ownership to the
  // waiter. It therefore counts as obtained and has to be released below like a normal one.
  if (w == KORV_WAIT_OBJECT_0 || w == KORV_WAIT_ABANDONED) {
    KorvLogHandle h = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, kRegRoot, "System", file);
    if (h) {
      if (opts && opts->outPID) LogOutPID(h);
      if (opts && opts->outTID) LogOutTID(h);
      if (opts && opts->outMSec) LogOutMSec(h);
      LogPut(h, line);
      LogClose(h);
    }
    // Released even when the log could not be opened; otherwise other writers would time out and
    // lose their lines while this thread lives on.
    KorvReleaseMutex(m);
  }
  KorvCloseHandle(m);
}

// Routes one line; keeps the thread's last error as it was.
void Log(const KorvIpLogTarget* t, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(const KorvIpLogTarget* t, const char* format, ...) {
  // Callers set the last error, log, and then return or read errno again. The logging calls in
  // between may change both values, so both are saved here and put back at the end.
  const uint32_t saved = KorvGetLastError();
  const int savedErrno = errno;
  char line[kMaxLogLine + 1];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  // The first match wins: an open handle, then a file with its mutex name, then the library's own
  // log. A target that names a file but no mutex falls through to the last test, so it is written
  // to the own log when force is set and dropped otherwise.
  if (t && t->hLog) {
    LogPut(t->hLog, line);
  } else if (t && t->logFile && *t->logFile && t->mutexName && *t->mutexName) {
    WriteLocked(t->logFile, t->mutexName, t, line);
  } else if (!t || t->force) {
    WriteLocked(kOwnLog, kOwnLogMutex, t, line);
  }
  KorvSetLastError(saved);
  errno = savedErrno;
}

// ---- addresses ---------------------------------------------------------------

struct AddrInfoDeleter {
  void operator()(addrinfo* a) const noexcept {
    if (a) freeaddrinfo(a);
  }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Numeric text only, so no name lookup is made and the call does not wait on a name server. On
// failure the text is empty; pass rc where an empty text must be told apart, as ResolveOrdered
// does.
std::string NumericHost(const sockaddr* sa, socklen_t len, int* rc = nullptr) {
  char host[NI_MAXHOST];
  int r = getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
  if (rc) *rc = r;
  return r == 0 ? host : "";
}

std::string NumericPort(const sockaddr* sa, socklen_t len) {
  char serv[NI_MAXSERV];
  return getnameinfo(sa, len, nullptr, 0, serv, sizeof serv, NI_NUMERICSERV) == 0 ? serv : "";
}

// Cuts the text at 64 bytes and always terminates it, so a non-null out must have room for
// KORVIP_ADDR_MAX bytes. A null out is accepted, which lets callers pass optional buffers straight
// through.
void CopyOut(char* out, const std::string& text) {
  if (!out) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(KORVIP_ADDR_MAX - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

int Resolve(const char* host, const char* service, int socktype, bool passive, AddrInfoPtr& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  // With a null host, AI_PASSIVE makes getaddrinfo give the wildcard addresses that a server binds
  // to. Without the flag a null host would give loopback.
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host, service, &hints, &res);
  // On failure res is not to be used or freed, so out is emptied instead. On success the list
  // lives as long as out, and the ai pointers that callers walk point into it.
  out.reset(rc == 0 ? res : nullptr);
  return rc;
}

// The comparison is exact: "addr_any" in small letters would be taken for a host name and sent to
// the resolver.
bool IsAnyAddress(const char* bind) { return !bind || !*bind || std::strcmp(bind, "ADDR_ANY") == 0; }

// Owns one descriptor and closes it on scope exit, which covers the many continue and return paths
// of the loops below. Zero is a valid descriptor, so only negative values mean empty. Copying is
// disabled because two owners would close the same number twice, the second time perhaps hitting a
// descriptor that was reused meanwhile.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who must close it from then on.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool SetBlocking(int fd, bool blocking) {
  // The present flags are read first so that only O_NONBLOCK changes and the others keep their
  // state.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Connects a non-blocking socket within the time-out: 0, or the errno.
int ConnectWithin(int fd, const sockaddr* sa, socklen_t len, int timeoutMs, bool* timedOut, bool* immediate) {
  *timedOut = false;
  *immediate = false;
  // The socket must already be non-blocking, or this call itself would wait for the system's own
  // time-out. An immediate success, common for datagram sockets, needs no wait.
  if (::connect(fd, sa, len) == 0) return 0;
  if (errno != EINPROGRESS) {
    *immediate = true;
    return errno;
  }
  pollfd p{fd, POLLOUT, 0};
  int n;
  do {
    // Any negative time-out waits without limit; 0 looks once and gives up at once if the connect
    // is still pending. A wait interrupted by a signal starts again with the full time-out.
    n = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n == 0) {
    *timedOut = true;
    return ETIMEDOUT;
  }
  // A failed wait sets the same flag as an expired one. The flags choose the log wording in
  // KorvIP_SOCK_Connect; the returned errno tells the two cases apart.
  if (n < 0) {
    *timedOut = true;
    return errno;
  }
  int err = 0;
  socklen_t elen = sizeof err;
  // Writable means that the connect has ended, not that it succeeded. SO_ERROR gives the outcome:
  // 0 when connected, or for example ECONNREFUSED.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0) return errno;
  return err;
}

// Creates the sockets of a server record: bound, and listening when asked.
int CreateServerSockets(KorvIpSvrParam* rec, bool listening, const KorvIpLogTarget* log) {
  const char* tag = listening ? kTagListen : kTagNotListen;
  if (!rec) {
    Log(nullptr, "%s: Invalid Param.", tag);
    SetLast(KORVIP_E_NO_RECORD);
    return 0;
  }
  const bool any = IsAnyAddress(rec->bindAddr);
  const int socktype = rec->protocol == KORVIP_PROTO_TCP ? SOCK_STREAM : SOCK_DGRAM;
  AddrInfoPtr res;
  const std::string port = std::to_string(rec->port);
  // For a wildcard bind the resolver gives one address per family it offers, so the loop makes an
  // IPv4 and an IPv6 socket where both exist.
  int rc = Resolve(any ? nullptr : rec->bindAddr, port.c_str(), socktype, true, res);
  if (rc != 0) {
    SetLast(ResolverCode(rc));
    Log(log, "%s: Fail in getaddrinfo(). RtnCode = %d. ErrCode = %d.", tag, rc, static_cast<int>(KorvGetLastError()));
    return 0;
  }
  int made = 0;
  std::string chosenPort;  // with port 0: the port the first socket got
  // New sockets are appended behind those the record already holds, and the loop stops when the
  // slots are full. A failure on one address moves on to the next, except for a fixed port that is
  // in use.
  for (addrinfo* ai = res.get(); ai && rec->count < KORVIP_SOCK_SLOTS; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    const std::string addr = NumericHost(ai->ai_addr, ai->ai_addrlen);
    Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (fd.get() < 0) {
      SetLast(SocketCode(errno));
      Log(log, "%s: socket() Failed. ErrCode=%d. [%s].", tag, static_cast<int>(KorvGetLastError()), addr.c_str());
      continue;
    }
    Log(log, "%s: socket() Success. [Addr:%s]. [Port:%s]. [Wait:%s]", tag, addr.c_str(), port.c_str(),
        any ? "INADDR_ANY,IN6ADDR_ANY_INIT" : rec->bindAddr);
    const int one = 1;
    // Each family gets its own socket, so an IPv6 one stays IPv6 only.
    if (ai->ai_family == AF_INET6) (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // Lets a restarted server bind its port while old connections still linger in TIME_WAIT. It is
    // kept off datagram sockets, where on Linux it would let a second socket with the same option
    // bind the same port.
    if (listening) (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage sa{};
    // Works on a copy because the port may be rewritten below, while the resolver's entry must
    // keep its port 0 for the second try.
    std::memcpy(&sa, ai->ai_addr, ai->ai_addrlen);
    bool bound = false;
    // Port 0 asks the system for a free port, and later sockets then try to share the first one's.
    // If the IPv6 socket got 40123, the IPv4 one tries 40123 too. If that is taken, the address is
    // restored from the resolver's entry and bound with port 0, so it gets some other free port.
    if (rec->port == 0 && !chosenPort.empty()) {
      const uint16_t p = static_cast<uint16_t>(std::atoi(chosenPort.c_str()));
      if (sa.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&sa)->sin_port = htons(p);
      else
        reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port = htons(p);
      bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), ai->ai_addrlen) == 0;
      if (!bound) std::memcpy(&sa, ai->ai_addr, ai->ai_addrlen);
    }
    if (!bound && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), ai->ai_addrlen) != 0) {
      // Kept in a local because the test for EADDRINUSE comes after other calls that could change
      // errno.
      const int err = errno;
      SetLast(SocketCode(err));
      Log(log, "%s: bind() Failed. ErrCode=%d.", tag, static_cast<int>(KorvGetLastError()));
      if (err == EADDRINUSE && rec->port != 0) {
        // Someone else holds this port in one family: holding it in the other would split
        // the port's traffic between two owners, so the record gets none of it.
        for (int i = rec->count - made; i < rec->count; ++i) {
          ::close(rec->sockets[i]);
          rec->sockets[i] = -1;
        }
        // Takes back only what this call added. With count 3 and made 2, the loop clears slots 1
        // and 2, count returns to 1, and the socket that was there before stays open. The current
        // socket is closed by its Fd.
        rec->count -= made;
        return 0;
      }
      continue;
    }
    Log(log, "%s: bind() Success.", tag);
    if (listening) {
      if (::listen(fd.get(), rec->backlog) != 0) {
        SetLast(SocketCode(errno));
        Log(log, "%s: listen() Failed. ErrCode=%d.", tag, static_cast<int>(KorvGetLastError()));
        continue;
      }
      Log(log, "%s: listen() Success.", tag);
    }
    if (rec->port == 0 && chosenPort.empty()) {
      sockaddr_storage got{};
      socklen_t glen = sizeof got;
      // The port picked by the system is known only after bind, so it is read back from the
      // socket. If this fails, chosenPort stays empty and the next address also asks for any free
      // port.
      if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&got), &glen) == 0)
        chosenPort = NumericPort(reinterpret_cast<sockaddr*>(&got), glen);
    }
    // The record owns the descriptor from here, and KorvIP_SOCK_FreeSvrParam closes it. Slots
    // below count are thus filled in order.
    rec->sockets[rec->count++] = fd.release();
    ++made;
    Log(log, "%s: ai_family[ %s ].", tag, ai->ai_family == AF_INET ? "AF_INET" : "AF_INET6");
  }
  // The result is the record's total, including sockets it held before this call, but 0 when this
  // call added none.
  return made > 0 ? rec->count : 0;
}

// The family is read from the socket itself because the record does not store it. AF_UNSPEC on
// failure matches neither IPv4 nor IPv6, so KorvIP_SOCK_Sendto passes over such a slot.
int SocketFamily(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return AF_UNSPEC;
  return ss.ss_family;
}

bool SendAll(int fd, const uint8_t* data, size_t len, const sockaddr* to, socklen_t tolen, bool stream) {
  size_t off = 0;
  while (off < len) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, whatever the program does
    // with SIGPIPE.
    ssize_t n = stream ? ::send(fd, data + off, len - off, MSG_NOSIGNAL)
                       : ::sendto(fd, data + off, len - off, MSG_NOSIGNAL, to, tolen);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A datagram goes out whole in one call, and a second call would be a second datagram. A
    // stream may take only part: of 1000 bytes with 600 accepted, the next round sends the 400
    // from offset 600.
    if (!stream) return static_cast<size_t>(n) == len;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Strips spaces and tabs at both ends. The result is a view into the caller's text and is valid
// only as long as that text is.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Host and port of one server list item.
void SplitItem(std::string_view item, std::string& host, std::string& port, bool* hasPort) {
  *hasPort = false;
  port.clear();
  // Text up to and including an opening bracket is dropped, then "]:" marks the end of an IPv6
  // host. "[fe80::1]:8080" becomes "fe80::1]:8080" and splits into host "fe80::1" and port "8080".
  const size_t lb = item.find('[');
  if (lb != std::string_view::npos) item = item.substr(lb + 1);
  const size_t rb = item.find("]:");
  if (rb != std::string_view::npos) {
    host = std::string(item.substr(0, rb));
    port = std::string(item.substr(rb + 2));
    *hasPort = true;
  } else {
    // Without "]:" exactly one colon separates host and port, as in "mail:25". Two or more colons
    // mean a bare IPv6 address, so "fe80::1" stays whole and has no port.
    const size_t colons = static_cast<size_t>(std::count(item.begin(), item.end(), ':'));
    if (colons == 1) {
      const size_t c = item.find(':');
      host = std::string(item.substr(0, c));
      port = std::string(item.substr(c + 1));
      *hasPort = true;
    } else {
      // A name, an IPv4 address or a bare IPv6 address; "[::1]" has no port.
      if (lb != std::string_view::npos && !item.empty() && item.back() == ']') item.remove_suffix(1);
      host = std::string(item);
    }
  }
  host = std::string(Trim(host));
  port = std::string(Trim(port));
}

// Opens the key that holds the stored own address; create makes it when it does not exist, which
// only the writer asks for. Null stands for every status other than Ok, so callers test just the
// pointer.
std::unique_ptr<korv::reg::Key> OpenOther(bool create) {
  std::unique_ptr<korv::reg::Key> key;
  const std::string path = std::string(korv::reg::kProductRoot) + "\\Setting\\Other";
  const auto st = create ? korv::reg::Key::Create(path, key) : korv::reg::Key::Open(path, key);
  return st == korv::reg::Status::Ok ? std::move(key) : nullptr;
}

// Resolves into ordered numeric texts; 0 or a library/resolver code.
int ResolveOrdered(const char* host, std::vector<std::string>& out, const KorvIpLogTarget* log) {
  AddrInfoPtr res;
  int rc = Resolve(host, nullptr, 0, false, res);
  if (rc != 0) {
    const int code = ResolverCode(rc);
    Log(log, "%s: Fail in getaddrinfo(%s). RtnCode = %d. ErrCode = %d.", kTagResolve, host, rc, code);
    return code;
  }
  std::vector<std::string> global6, link6, v4;
  for (addrinfo* ai = res.get(); ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    int nrc = 0;
    std::string text = NumericHost(ai->ai_addr, ai->ai_addrlen, &nrc);
    if (nrc != 0) {
      Log(log, "%s: Fail in getnameinfo(). RtnCode = %d.", kTagResolve, nrc);
      continue;
    }
    // The resolver gives each address once per socket type.
    if (std::find(out.begin(), out.end(), text) != out.end()) continue;
    // During the loop out serves as the list of texts already seen; it is cleared and refilled in
    // group order below. Callers pass it empty.
    out.push_back(text);
    // A colon occurs only in IPv6 texts, so it tells the families apart without another look at
    // the entry.
    if (text.find(':') == std::string::npos)
      v4.push_back(std::move(text));
    else if (strncasecmp(text.c_str(), "fe80", 4) == 0)
      link6.push_back(std::move(text));
    else
      global6.push_back(std::move(text));
  }
  out.clear();
  for (auto* group : {&global6, &link6, &v4})
    for (auto& t : *group) out.push_back(std::move(t));
  // Zero therefore promises at least one address, and callers use front() without a test of their
  // own.
  return out.empty() ? KORVIP_E_NO_ADDRESS : 0;
}

}  // namespace

extern "C" {

int KorvIP_SOCK_Startup(uint16_t version, const KorvIpLogTarget* log) {
  // The version carries the major number in the low byte and the minor in the high byte, so 2.2 is
  // 0x0202.
  const uint16_t wanted = version == 0 ? 0x0202 : version;
  if (wanted != 0x0202) {
    Log(log, "%s: Invalid WinSock Version. WSA[%d.%d]", kTagStartup, 2, 2);
    SetLast(KORVIP_E_VERSION);
    return 0;
  }
  // A send to a peer that has gone must fail, not end the program.
  struct sigaction sa {};
  // Only the default action is replaced. A handler or an ignore already set by the program stays,
  // so calling start-up again changes nothing more.
  if (::sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    (void)::sigaction(SIGPIPE, &ign, nullptr);
  }
  SetLast(0);
  return 1;
}

// Start-up keeps no count and holds no resource, so there is nothing to undo; SIGPIPE stays
// ignored.
int KorvIP_SOCK_Cleanup(void) { return 0; }

const char* KorvIP_ErrorText(int32_t code) {
  // Each thread has its own text, so one thread's call does not overwrite what another still
  // prints. The pointer is good until the same thread calls again.
  thread_local std::string text;
  switch (code) {
    case KORVIP_WSAHOST_NOT_FOUND: text = ::gai_strerror(EAI_NONAME); return text.c_str();
    case KORVIP_WSATRY_AGAIN: text = ::gai_strerror(EAI_AGAIN); return text.c_str();
    case KORVIP_WSANO_RECOVERY: text = ::gai_strerror(EAI_FAIL); return text.c_str();
    case KORVIP_E_VERSION: return "socket layer version not supported";
    case KORVIP_E_CONNECT_ARGS:
    case KORVIP_E_RESOLVE_ARGS: return "invalid arguments";
    case KORVIP_E_NOMEMORY: return std::strerror(ENOMEM);
    case KORVIP_E_NO_ADDRESS: return "the name has no address";
    case KORVIP_E_PROTOCOL:
    case KORVIP_E_SVR_PROTOCOL: return "protocol type not TCP or UDP";
    case KORVIP_E_NO_SERVER: return "no server address";
    case KORVIP_E_NO_DATA: return "nothing to send";
    case KORVIP_E_NO_RECORD: return "no server record";
    default: break;
  }
  // A socket error in the callers' numbering: the system's own text of it.
  if (code >= 10000 && code < 11000)
    for (int e = 1; e < 256; ++e)
      if (SocketCode(e) == code) {
        // The search runs SocketCode backwards by trying errno values upwards, and the lowest
        // match wins. For 10060 it stops at ETIMEDOUT and gives its text; for 10058 it finds EPIPE
        // before ESHUTDOWN.
        text = std::strerror(e);
        return text.c_str();
      }
  // Reached by plain system error numbers, by socket codes without a matching errno, and by
  // unlisted negative codes, which give a text such as "error -7".
  text = code > 0 ? std::strerror(code) : "error " + std::to_string(code);
  return text.c_str();
}

int KorvIP_IsIPvSix(void) {
  static std::once_flag once;
  static int value = 0;
  // The registry is read by the first caller while others wait, and the value then holds until the
  // process ends. A changed setting takes effect at the next start. A missing key or value leaves
  // 0.
  std::call_once(once, [] {
    std::unique_ptr<korv::reg::Key> key;
    const std::string path = std::string(korv::reg::kProductRoot) + "\\ProductsInfo\\ProductOption";
    uint32_t v = 0;
    if (korv::reg::Key::Open(path, key) == korv::reg::Status::Ok &&
        key->GetDword("IPv6Enable", v) == korv::reg::Status::Ok)
      value = v != 0 ? 1 : 0;
  });
  return value;
}

int KorvIP_SOCK_GetIPAddrFromHost(const char* host, void* out, int firstOnly, const KorvIpLogTarget* log) {
  if (!host || !*host || !out) {
    SetLast(KORVIP_E_RESOLVE_ARGS);
    return 0;
  }
  std::vector<std::string> addrs;
  try {
    if (int rc = ResolveOrdered(host, addrs, log)) {
      SetLast(rc);
      return 0;
    }
  } catch (const std::bad_alloc&) {
    SetLast(KORVIP_E_NOMEMORY);
    return 0;
  }
  if (firstOnly) {
    // out is used as a char buffer or as a string list depending on firstOnly alone. The compiler
    // cannot check the void pointer, so a mismatch would write into the wrong kind of object.
    CopyOut(static_cast<char*>(out), addrs.front());
  } else {
    auto* list = static_cast<KORV_STRINGLIST*>(out);
    for (const auto& a : addrs) {
      // If an entry cannot be added the call fails, but addresses appended before it stay in the
      // caller's list.
      if (!Korv_StringList_Add(list, a.c_str())) {
        SetLast(KORVIP_E_NOMEMORY);
        return 0;
      }
    }
  }
  SetLast(0);
  return 1;
}

int KorvIP_SOCK_Connect(int* sock, int type, const char* host, int port, int timeoutMs, char* outAddr,
                        const KorvIpLogTarget* log) {
  if (!sock || !host || !*host || (type != KORVIP_PROTO_TCP && type != KORVIP_PROTO_UDP) || port < 0 || port > 65535) {
    SetLast(KORVIP_E_CONNECT_ARGS);
    return -1;
  }
  AddrInfoPtr res;
  const std::string service = std::to_string(port);
  int rc = Resolve(host, service.c_str(), type == KORVIP_PROTO_TCP ? SOCK_STREAM : SOCK_DGRAM, false, res);
  if (rc != 0) {
    SetLast(ResolverCode(rc));
    Log(log, "%s: Fail in getaddrinfo(%s). RtnCode = %d. ErrCode = %d.", kTagConnect, host, rc,
        static_cast<int>(KorvGetLastError()));
    return 0;
  }
  int result = 0;
  int last = 0;
  // Tries the addresses in the resolver's order, not in the grouped order of
  // KorvIP_SOCK_GetIPAddrFromHost. The time-out counts per address, so three silent addresses at
  // 5000 ms take about 15 seconds.
  for (addrinfo* ai = res.get(); ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    const std::string addr = NumericHost(ai->ai_addr, ai->ai_addrlen);
    const char* a = addr.c_str();
    Log(log, "%s: ---------- Connect Start. [%s-%d] ----------", kTagConnect, a, port);
    Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    bool ok = false;
    if (fd.get() < 0) {
      last = SocketCode(errno);
      Log(log, "%s: Fail in socket(). ErrCode = %d", kTagConnect, last);
      result = -1;
    } else if (!SetBlocking(fd.get(), false)) {
      last = SocketCode(errno);
      Log(log, "%s: Fail in ioctlsocket(). ErrCode = %d", kTagConnect, last);
      result = -1;
    } else {
      bool timedOut = false, immediate = false;
      const int err = ConnectWithin(fd.get(), ai->ai_addr, ai->ai_addrlen, timeoutMs, &timedOut, &immediate);
      last = SocketCode(err);
      if (err == 0) {
        ok = true;
      } else if (timedOut) {
        Log(log, "%s: Fail in WSAWaitForMultipleEvents(%s-%d). RtnCode = %d. ErrCode = %d.", kTagConnect, a, port, 258,
            last);
      } else if (immediate) {
        Log(log, "%s: Fail in Connect(%s-%d). RtnCode = %d. ErrCode = %d.", kTagConnect, a, port, -1, last);
      } else {
        Log(log, "%s: Fail in Connect(%s-%d). After WSAEnumNetworkEvents(). ErrCode = %d", kTagConnect, a, port, last);
      }
      // The last address tried decides the result. If the IPv6 socket cannot be made and the IPv4
      // connect is then refused, result goes from -1 to 0 and the last error tells of the refusal.
      if (!ok) result = 0;
    }
    if (ok) {
      *sock = fd.release();
      // Ownership passes to *sock, whose earlier content is overwritten without being closed. The
      // socket stays non-blocking, so a caller wanting blocking reads must switch it back.
      CopyOut(outAddr, addr);
      SetLast(0);
      return 1;
    }
    // release() empties the wrapper, so its destructor does not close the same number again at the
    // end of this round.
    if (fd.get() >= 0) ::close(fd.release());
    Log(log, "%s: ---------- Shutdown End. [%s-%d] ----------", kTagConnect, a, port);
  }
  SetLast(last);
  return result;
}

int KorvIP_SOCK_Sendto(KorvIpSvrParam* record, int protocol, const char* server, int port, char* outAddr, int* outIsV4,
                       const void* data, int length, const KorvIpLogTarget* log) {
  if (protocol != KORVIP_PROTO_TCP && protocol != KORVIP_PROTO_UDP) {
    SetLast(KORVIP_E_PROTOCOL);
    return -1;
  }
  if (!server || !*server) {
    SetLast(KORVIP_E_NO_SERVER);
    return -1;
  }
  if (!data || length <= 0) {
    SetLast(KORVIP_E_NO_DATA);
    return -1;
  }
  const bool stream = protocol == KORVIP_PROTO_TCP;
  AddrInfoPtr res;
  const std::string service = std::to_string(port);
  int rc = Resolve(server, service.c_str(), stream ? SOCK_STREAM : SOCK_DGRAM, false, res);
  if (rc != 0) {
    SetLast(ResolverCode(rc));
    Log(log, "%s: Fail in getaddrinfo(%s). RtnCode = %d. ErrCode = %d.", kTagSendto, server, rc,
        static_cast<int>(KorvGetLastError()));
    return 0;
  }
  int last = 0;
  for (addrinfo* ai = res.get(); ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    const std::string addr = NumericHost(ai->ai_addr, ai->ai_addrlen);
    // Written before the try, so after a failure the caller sees the last address reached, even
    // one passed over because the record has no socket of its family.
    CopyOut(outAddr, addr);
    if (outIsV4) *outIsV4 = ai->ai_family == AF_INET ? 1 : 0;
    int fd = -1;
    Fd own;
    if (record) {
      // Takes the first slot whose socket has the address's family. The descriptor is only
      // borrowed: own stays empty, so it is neither shut down nor closed here.
      for (int i = 0; i < KORVIP_SOCK_SLOTS && fd < 0; ++i)
        if (record->sockets[i] >= 0 && SocketFamily(record->sockets[i]) == ai->ai_family) fd = record->sockets[i];
      if (fd < 0) continue;  // no socket of this family
    } else {
      Fd s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
      if (s.get() < 0) {
        last = SocketCode(errno);
        Log(log, "%s: Fail in socket(). ErrCode = %d", kTagSendto, last);
        continue;
      }
      if (stream) {
        bool timedOut = false, immediate = false;
        if (!SetBlocking(s.get(), false)) {
          last = SocketCode(errno);
          continue;
        }
        if (int err =
                ConnectWithin(s.get(), ai->ai_addr, ai->ai_addrlen, kSendConnectTimeoutMs, &timedOut, &immediate)) {
          last = SocketCode(err);
          Log(log, "%s: Fail in sendto(%s-%d). ErrCode = %d", kTagSendto, addr.c_str(), port, last);
          continue;
        }
        // The socket was non-blocking only to bound the connect. SendAll treats EAGAIN as a
        // failure, so a large block would break off as soon as the send buffer was full.
        SetBlocking(s.get(), true);
      }
      own.reset(s.release());
      fd = own.get();
    }
    const bool ok = SendAll(fd, static_cast<const uint8_t*>(data), static_cast<size_t>(length), ai->ai_addr,
                            ai->ai_addrlen, stream);
    // errno is read before shutdown, which could overwrite it.
    if (!ok) last = SocketCode(errno);
    if (own.get() >= 0) ::shutdown(own.get(), SHUT_RDWR);
    if (ok) {
      SetLast(0);
      return 1;
    }
    Log(log, "%s: Fail in sendto(%s-%d). ErrCode = %d", kTagSendto, addr.c_str(), port, last);
  }
  // If no address led to a try, for instance a record with IPv4 sockets and a server with only
  // IPv6 addresses, last is still 0 and the caller gets KORVIP_E_NO_ADDRESS.
  SetLast(last != 0 ? last : KORVIP_E_NO_ADDRESS);
  return 0;
}

KorvIpSvrParam* KorvIP_SOCK_AllocSvrParam(int protocol, int port, int waitMs, int backlog, const char* bindAddr,
                                          const KorvIpLogTarget* log) {
  if (protocol != KORVIP_PROTO_TCP && protocol != KORVIP_PROTO_UDP) {
    Log(log, "%s: Invalid Protocol Type [%d].", kTagAlloc, protocol);
    SetLast(KORVIP_E_SVR_PROTOCOL);
    return nullptr;
  }
  auto* rec = static_cast<KorvIpSvrParam*>(std::calloc(1, sizeof(KorvIpSvrParam)));
  if (!rec) {
    SetLast(8);
    Log(log, "%s: GlobalAlloc() Failed. ErrCode=%d.", kTagAlloc, 8);
    return nullptr;
  }
  // calloc leaves zeros, and 0 is a valid descriptor. Without this loop KorvIP_SOCK_FreeSvrParam
  // would shut down and close descriptor 0 once for each unused slot.
  for (int& s : rec->sockets) s = -1;
  rec->protocol = protocol;
  rec->port = port;
  rec->waitMs = waitMs;
  rec->backlog = backlog;
  // For a wildcard, bindAddr stays null, and CreateServerSockets reads that as the wildcard again.
  // Any other text is copied, so the caller may free its own.
  if (!IsAnyAddress(bindAddr)) {
    rec->bindAddr = ::strdup(bindAddr);
    if (!rec->bindAddr) {
      std::free(rec);
      SetLast(8);
      Log(log, "%s: GlobalAlloc() Failed. ErrCode=%d.", kTagAlloc, 8);
      return nullptr;
    }
  }
  SetLast(0);
  return rec;
}

void KorvIP_SOCK_FreeSvrParam(KorvIpSvrParam* record) {
  if (!record) return;
  // Goes through all slots instead of stopping at count, because KorvIP_SOCK_Connect can put a
  // socket straight into a slot without raising count.
  for (int& s : record->sockets) {
    if (s >= 0) {
      ::shutdown(s, SHUT_RDWR);
      ::close(s);
      s = -1;
    }
  }
  std::free(record->bindAddr);
  std::free(record);
}

int KorvIP_SOCK_CreateListenSocket(KorvIpSvrParam* record, const KorvIpLogTarget* log) {
  return CreateServerSockets(record, true, log);
}

int KorvIP_SOCK_CreateNotListenSocket(KorvIpSvrParam* record, const KorvIpLogTarget* log) {
  return CreateServerSockets(record, false, log);
}

int KorvIP_SOCK_AdoptSockets(KorvIpSvrParam* record, const int* fds, int count) {
  // Nothing bound: the bind's failure becomes the record's error, as a
  // bind of our own would have said it.
  if (count <= 0) {
    // Nothing here sets errno, so the caller must pass on a failed bind at once, before another
    // call changes it.
    SetLast(SocketCode(errno));
    return 0;
  }
  int taken = 0;
  for (int i = 0; i < count; ++i) {
    // Ownership of the descriptors passes in either case: those that find no slot, or all of them
    // with a null record, are closed here, and the caller must not use them again. With 63 slots
    // filled and 3 offered, 1 is taken and 2 are closed.
    if (!record || record->count >= KORVIP_SOCK_SLOTS) {
      ::close(fds[i]);
      continue;
    }
    record->sockets[record->count++] = fds[i];
    ++taken;
  }
  return taken;
}

int KorvIP_SOCK_Accept_Socket(int* sock, KorvIpSvrParam* record, char* outPeer, const KorvIpLogTarget* log) {
  if (!sock || !record) {
    SetLast(KORVIP_E_NO_RECORD);
    return -1;
  }
  std::vector<pollfd> fds;
  for (int s : record->sockets) {
    if (s < 0) continue;
    // The same descriptor in two slots is watched once; otherwise one waiting connection could be
    // reported for both entries.
    if (std::none_of(fds.begin(), fds.end(), [s](const pollfd& p) { return p.fd == s; }))
      fds.push_back(pollfd{s, POLLIN, 0});
  }
  if (fds.empty()) {
    Log(log, "%s: No listen() Socket.", kTagAccept);
    SetLast(KORVIP_E_NO_RECORD);
    return -1;
  }
  int n;
  do {
    // A negative wait time waits without limit, and 0 only looks. Nothing in time gives 1 and
    // leaves *sock, outPeer and the last error as they were.
    n = ::poll(fds.data(), fds.size(), record->waitMs < 0 ? -1 : record->waitMs);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return 1;
  if (n < 0) {
    SetLast(SocketCode(errno));
    Log(log, "%s: select() Failed. ErrCode=%d.", kTagAccept, static_cast<int>(KorvGetLastError()));
    return -1;
  }
  Log(log, "%s: select() Success.", kTagAccept);
  // One connection is taken per call, from the first ready socket in slot order. Others stay
  // queued in the system, and the next call finds them at once.
  for (const pollfd& p : fds) {
    if (!(p.revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    int fd = ::accept4(p.fd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    if (fd < 0) {
      SetLast(SocketCode(errno));
      Log(log, "%s: accept() Failed. ErrCode=%d.", kTagAccept, static_cast<int>(KorvGetLastError()));
      return -1;
    }
    const std::string addr = NumericHost(reinterpret_cast<sockaddr*>(&peer), plen);
    CopyOut(outPeer, addr);
    Log(log, "%s: accept() request(from %s) Received.", kTagAccept, addr.c_str());
    if (!SetBlocking(fd, true)) {
      SetLast(SocketCode(errno));
      Log(log, "%s: ioctlsocket() Failed. ErrCode=%d.", kTagAccept, static_cast<int>(KorvGetLastError()));
      ::close(fd);
      return -1;
    }
    Log(log, "%s: ioctlsocket() Success.", kTagAccept);
    *sock = fd;
    SetLast(0);
    return 0;
  }
  Log(log, "%s: accept() Failed.( FD_ISSET() Failed. )", kTagAccept);
  return -1;
}

int KorvIP_SplitAddrPort(const char* text, KORV_STRINGLIST* list, char* portText, int* port, int defaultPort,
                         int* defaultUsed) {
  if (!text || !*text || !list) return 0;
  std::vector<std::string_view> items;
  std::string_view all(text);
  size_t pos = 0;
  for (;;) {
    const size_t plus = all.find('+', pos);
    // Splitting at '+' always gives at least one item, so the port logic below has a last item to
    // look at. "a:25+" gives "a:25" and an empty one.
    items.push_back(all.substr(pos, plus == std::string_view::npos ? std::string_view::npos : plus - pos));
    if (plus == std::string_view::npos) break;
    pos = plus + 1;
  }
  int added = 0;
  std::string host, itemPort;
  bool hasPort = false;
  for (size_t i = 0; i < items.size(); ++i) {
    SplitItem(items[i], host, itemPort, &hasPort);
    // An item without a host is skipped, but SplitItem has still updated hasPort and itemPort, so
    // an empty last item counts for the port.
    if (!host.empty() && Korv_StringList_Add(list, host.c_str())) ++added;
  }
  // Only the last item's port counts.
  std::string portOut = hasPort && !itemPort.empty() ? itemPort : std::to_string(defaultPort);
  // "a:25+b:110" gives port 110 for the whole list; "a:25+b" and "a:25+b:" both give the default,
  // since the last item has no port text.
  const bool usedDefault = !(hasPort && !itemPort.empty());
  if (portText) {
    const size_t n = std::min(portOut.size(), static_cast<size_t>(KORVIP_PORT_TEXT_MAX - 1));
    std::memcpy(portText, portOut.data(), n);
    portText[n] = '\0';
  }
  // Converted from the full text, not from the copy in portText that may have been cut. Text that
  // does not start with a number gives 0, and defaultUsed still says 0.
  if (port) *port = usedDefault ? defaultPort : std::atoi(portOut.c_str());
  if (defaultUsed) *defaultUsed = usedDefault ? 1 : 0;
  return added;
}

int KorvIP_SetOwnIPAddr(const char* address) {
  // A text that is too long is refused, not cut. An empty one is accepted and works as a reset,
  // because KorvIP_GetOwnIPAddr ignores an empty value and searches again.
  if (!address || std::strlen(address) > kOwnAddrMaxChars) return 0;
  auto key = OpenOther(true);
  return key && key->SetString("$OwnIPAddress", address) == korv::reg::Status::Ok ? 1 : 0;
}

int KorvIP_IsLoopbackAddr(const char* address) {
  if (!address) return 0;
  in_addr v4{};
  if (::inet_pton(AF_INET, address, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127 ? 1 : 0;
  in6_addr v6{};
  // Text that is no plain numeric address counts as not loopback. That includes an address with a
  // scope, such as "fe80::1%eth0", which inet_pton does not accept.
  if (::inet_pton(AF_INET6, address, &v6) != 1) return 0;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return 1;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127 ? 1 : 0;
}

int KorvIP_GetInterfaceAddr(char* out) {
  if (!out) return 0;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return 0;
  std::string v4, v6;
  for (ifaddrs* a = all; a; a = a->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before its family is
    // read. Interfaces that are down are passed over.
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP)) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET && v4.empty()) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
      if (!KorvIP_IsLoopbackAddr(buf)) v4 = buf;
    } else if (a->ifa_addr->sa_family == AF_INET6 && v6.empty()) {
      const in6_addr& s = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr;
      // A link-local address is usable only together with its interface, which the plain text from
      // inet_ntop does not name.
      if (IN6_IS_ADDR_LINKLOCAL(&s)) continue;
      ::inet_ntop(AF_INET6, &s, buf, sizeof buf);
      if (!KorvIP_IsLoopbackAddr(buf)) v6 = buf;
    }
  }
  ::freeifaddrs(all);
  const std::string& pick = !v4.empty() ? v4 : v6;
  if (pick.empty()) return 0;
  CopyOut(out, pick);
  return 1;
}

int KorvIP_GetOwnIPAddr(char* out) {
  if (!out) return 0;
  if (auto key = OpenOther(false)) {
    std::string v;
    // A stored address is returned as it is, without a check that the machine still has it. It
    // stays in force until KorvIP_SetOwnIPAddr changes it.
    if (key->GetString("$OwnIPAddress", v) == korv::reg::Status::Ok && !v.empty()) {
      CopyOut(out, v);
      return 1;
    }
  }
  if (!KorvIP_SOCK_Startup(0, nullptr)) return 0;
  // One byte more than gethostname may fill, and zeroed, so the name is terminated even when the
  // system cuts it.
  char name[1025] = {};
  std::vector<std::string> addrs;
  int found = 0;
  if (::gethostname(name, sizeof name - 1) == 0) {
    try {
      if (ResolveOrdered(name, addrs, nullptr) == 0) {
        std::string own;
        for (const auto& a : addrs) {
          if (!KorvIP_IsLoopbackAddr(a.c_str())) {
            own = a;
            break;
          }
        }
        char iface[KORVIP_ADDR_MAX] = {};
        if (own.empty()) own = KorvIP_GetInterfaceAddr(iface) ? std::string(iface) : addrs.front();
        // The result of storing is not looked at: the address found is returned all the same, and
        // if it was not stored the next call repeats the search.
        KorvIP_SetOwnIPAddr(own.c_str());
        CopyOut(out, own);
        found = 1;
      }
    } catch (const std::bad_alloc&) {
    }
  }
  KorvIP_SOCK_Cleanup();
  return found;
}

}  // extern "C"
