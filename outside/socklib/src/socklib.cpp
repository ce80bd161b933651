// One TCP client connection over a non-blocking socket, with TLS through
// OpenSSL. SSL calls are serialised per socket by a lock that is never held
// while waiting, so one thread may receive while another sends.
#include "socklib.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "korv/lazylib.h"

namespace {

// OpenSSL is opened at the first TLS handshake (korv/lazylib.h): the lines,
// mail clients and monitors on this layer stay resident and most connections
// are plain. Every entry below is asked for through T() only once Tls() has
// found them all (KS_Sock_BeginHandshake; a socket has TLS state only after it).
struct TlsEntries {
  // Each pointer takes its type from the OpenSSL header through decltype, so a changed signature
  // shows at compile time. A new member needs a matching Bind line in Tls(), or it stays null and
  // the first call through it crashes. Several OpenSSL calls are macros over SSL_ctrl,
  // SSL_CTX_ctrl or the OPENSSL_sk functions, which is why those appear here.
  decltype(&::BIO_clear_flags) BIO_clear_flags = nullptr;
  decltype(&::BIO_get_data) BIO_get_data = nullptr;
  decltype(&::BIO_get_new_index) BIO_get_new_index = nullptr;
  decltype(&::BIO_meth_new) BIO_meth_new = nullptr;
  decltype(&::BIO_meth_set_create) BIO_meth_set_create = nullptr;
  decltype(&::BIO_meth_set_ctrl) BIO_meth_set_ctrl = nullptr;
  decltype(&::BIO_meth_set_read) BIO_meth_set_read = nullptr;
  decltype(&::BIO_meth_set_write) BIO_meth_set_write = nullptr;
  decltype(&::BIO_new) BIO_new = nullptr;
  decltype(&::BIO_set_data) BIO_set_data = nullptr;
  decltype(&::BIO_set_flags) BIO_set_flags = nullptr;
  decltype(&::BIO_set_init) BIO_set_init = nullptr;
  decltype(&::ERR_clear_error) ERR_clear_error = nullptr;
  decltype(&::ERR_error_string_n) ERR_error_string_n = nullptr;
  decltype(&::ERR_get_error) ERR_get_error = nullptr;
  decltype(&::ERR_peek_error) ERR_peek_error = nullptr;
  decltype(&::OPENSSL_sk_free) OPENSSL_sk_free = nullptr;
  decltype(&::OPENSSL_sk_new_null) OPENSSL_sk_new_null = nullptr;
  decltype(&::OPENSSL_sk_num) OPENSSL_sk_num = nullptr;
  decltype(&::OPENSSL_sk_pop_free) OPENSSL_sk_pop_free = nullptr;
  decltype(&::OPENSSL_sk_push) OPENSSL_sk_push = nullptr;
  decltype(&::OPENSSL_sk_value) OPENSSL_sk_value = nullptr;
  decltype(&::PEM_read_X509) PEM_read_X509 = nullptr;
  decltype(&::SSL_CTX_ctrl) SSL_CTX_ctrl = nullptr;
  decltype(&::SSL_CTX_free) SSL_CTX_free = nullptr;
  decltype(&::SSL_CTX_load_verify_locations) SSL_CTX_load_verify_locations = nullptr;
  decltype(&::SSL_CTX_new) SSL_CTX_new = nullptr;
  decltype(&::SSL_CTX_set_default_verify_paths) SSL_CTX_set_default_verify_paths = nullptr;
  decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify = nullptr;
  decltype(&::SSL_connect) SSL_connect = nullptr;
  decltype(&::SSL_ctrl) SSL_ctrl = nullptr;
  decltype(&::SSL_free) SSL_free = nullptr;
  decltype(&::SSL_get0_param) SSL_get0_param = nullptr;
  decltype(&::SSL_get1_peer_certificate) SSL_get1_peer_certificate = nullptr;
  decltype(&::SSL_get_error) SSL_get_error = nullptr;
  decltype(&::SSL_get_verify_result) SSL_get_verify_result = nullptr;
  decltype(&::SSL_new) SSL_new = nullptr;
  decltype(&::SSL_read) SSL_read = nullptr;
  decltype(&::SSL_set1_host) SSL_set1_host = nullptr;
  decltype(&::SSL_set_bio) SSL_set_bio = nullptr;
  decltype(&::SSL_shutdown) SSL_shutdown = nullptr;
  decltype(&::SSL_write) SSL_write = nullptr;
  decltype(&::TLS_client_method) TLS_client_method = nullptr;
  decltype(&::X509_VERIFY_PARAM_set1_ip_asc) X509_VERIFY_PARAM_set1_ip_asc = nullptr;
  decltype(&::X509_cmp) X509_cmp = nullptr;
  decltype(&::X509_free) X509_free = nullptr;
  decltype(&::X509_verify_cert_error_string) X509_verify_cert_error_string = nullptr;
};

// Gives the bound table, or null with the reason in why. The library is opened once, on the first
// call; the static initialisation makes simultaneous first callers wait for one result. A failure
// is kept too, so later calls give the same answer without another attempt.
const TlsEntries* Tls(std::string* why = nullptr) {
  static std::string reason;
  static const std::optional<TlsEntries> tls = []() -> std::optional<TlsEntries> {
    void* lib = korv::lazylib::Open(KORV_SSL_SONAME, &reason);
    if (!lib) return std::nullopt;
    TlsEntries e;
    // The chain stops at the first name that cannot be bound, leaving the later pointers null. The
    // whole table is therefore given up, not handed out in part.
    const bool bound =
        korv::lazylib::Bind(lib, e.BIO_clear_flags, "BIO_clear_flags") &&
        korv::lazylib::Bind(lib, e.BIO_get_data, "BIO_get_data") &&
        korv::lazylib::Bind(lib, e.BIO_get_new_index, "BIO_get_new_index") &&
        korv::lazylib::Bind(lib, e.BIO_meth_new, "BIO_meth_new") &&
        korv::lazylib::Bind(lib, e.BIO_meth_set_create, "BIO_meth_set_create") &&
        korv::lazylib::Bind(lib, e.BIO_meth_set_ctrl, "BIO_meth_set_ctrl") &&
        korv::lazylib::Bind(lib, e.BIO_meth_set_read, "BIO_meth_set_read") &&
        korv::lazylib::Bind(lib, e.BIO_meth_set_write, "BIO_meth_set_write") &&
        korv::lazylib::Bind(lib, e.BIO_new, "BIO_new") &&
        korv::lazylib::Bind(lib, e.BIO_set_data, "BIO_set_data") &&
        korv::lazylib::Bind(lib, e.BIO_set_flags, "BIO_set_flags") &&
        korv::lazylib::Bind(lib, e.BIO_set_init, "BIO_set_init") &&
        korv::lazylib::Bind(lib, e.ERR_clear_error, "ERR_clear_error") &&
        korv::lazylib::Bind(lib, e.ERR_error_string_n, "ERR_error_string_n") &&
        korv::lazylib::Bind(lib, e.ERR_get_error, "ERR_get_error") &&
        korv::lazylib::Bind(lib, e.ERR_peek_error, "ERR_peek_error") &&
        korv::lazylib::Bind(lib, e.OPENSSL_sk_free, "OPENSSL_sk_free") &&
        korv::lazylib::Bind(lib, e.OPENSSL_sk_new_null, "OPENSSL_sk_new_null") &&
        korv::lazylib::Bind(lib, e.OPENSSL_sk_num, "OPENSSL_sk_num") &&
        korv::lazylib::Bind(lib, e.OPENSSL_sk_pop_free, "OPENSSL_sk_pop_free") &&
        korv::lazylib::Bind(lib, e.OPENSSL_sk_push, "OPENSSL_sk_push") &&
        korv::lazylib::Bind(lib, e.OPENSSL_sk_value, "OPENSSL_sk_value") &&
        korv::lazylib::Bind(lib, e.PEM_read_X509, "PEM_read_X509") &&
        korv::lazylib::Bind(lib, e.SSL_CTX_ctrl, "SSL_CTX_ctrl") &&
        korv::lazylib::Bind(lib, e.SSL_CTX_free, "SSL_CTX_free") &&
        korv::lazylib::Bind(lib, e.SSL_CTX_load_verify_locations, "SSL_CTX_load_verify_locations") &&
        korv::lazylib::Bind(lib, e.SSL_CTX_new, "SSL_CTX_new") &&
        korv::lazylib::Bind(lib, e.SSL_CTX_set_default_verify_paths, "SSL_CTX_set_default_verify_paths") &&
        korv::lazylib::Bind(lib, e.SSL_CTX_set_verify, "SSL_CTX_set_verify") &&
        korv::lazylib::Bind(lib, e.SSL_connect, "SSL_connect") &&
        korv::lazylib::Bind(lib, e.SSL_ctrl, "SSL_ctrl") &&
        korv::lazylib::Bind(lib, e.SSL_free, "SSL_free") &&
        korv::lazylib::Bind(lib, e.SSL_get0_param, "SSL_get0_param") &&
        korv::lazylib::Bind(lib, e.SSL_get1_peer_certificate, "SSL_get1_peer_certificate") &&
        korv::lazylib::Bind(lib, e.SSL_get_error, "SSL_get_error") &&
        korv::lazylib::Bind(lib, e.SSL_get_verify_result, "SSL_get_verify_result") &&
        korv::lazylib::Bind(lib, e.SSL_new, "SSL_new") &&
        korv::lazylib::Bind(lib, e.SSL_read, "SSL_read") &&
        korv::lazylib::Bind(lib, e.SSL_set1_host, "SSL_set1_host") &&
        korv::lazylib::Bind(lib, e.SSL_set_bio, "SSL_set_bio") &&
        korv::lazylib::Bind(lib, e.SSL_shutdown, "SSL_shutdown") &&
        korv::lazylib::Bind(lib, e.SSL_write, "SSL_write") &&
        korv::lazylib::Bind(lib, e.TLS_client_method, "TLS_client_method") &&
        korv::lazylib::Bind(lib, e.X509_VERIFY_PARAM_set1_ip_asc, "X509_VERIFY_PARAM_set1_ip_asc") &&
        korv::lazylib::Bind(lib, e.X509_cmp, "X509_cmp") &&
        korv::lazylib::Bind(lib, e.X509_free, "X509_free") &&
        korv::lazylib::Bind(lib, e.X509_verify_cert_error_string, "X509_verify_cert_error_string");
    if (!bound) {
      reason = std::string(KORV_SSL_SONAME) + " lacks an entry this layer calls";
      return std::nullopt;
    }
    return e;
  }();
  if (!tls && why) *why = reason;
  return tls ? &*tls : nullptr;
}

// Dereferences without a test, so it may be used only after Tls() has given a table. The code
// below keeps to this by calling it behind a non-null ssl or ctx, or after the check in
// KS_Sock_BeginHandshake.
const TlsEntries& T() { return *Tls(); }

enum : int {
  kOk = 0,
  kTimeout = 1006,
  kNotSupported = 1008,
  kHostUnreachable = 1013,
  kConnRefused = 1014,
  kCertInvalid = 1020,
  kCommError = 1200,
  kDisconnected = 1205,
  kNullArgs = 9001,
  kInvalidArgs = 9002,
  kInvalidOperation = 9003,
  kNoMemory = 1001,
};

// Upper limit of one receive: 40000 waiting bytes need at least three KS_Sock_Recv calls, and
// callers must join the pieces themselves.
constexpr size_t kRecvChunk = 16384;
constexpr int kDefaultTimeoutMs = 60000;

// Read and written under its lock. Sockets copy the two texts when created, so a later change does
// not reach sockets that already exist.
struct Defaults {
  std::mutex lock;
  std::string caFile;
  std::string pinnedFile;
};
Defaults& ProcessDefaults() {
  static Defaults d;
  return d;
}

}  // namespace

struct KS_SOCK {
  int mode = 0;
  int fd = -1;
  // Indexed by the KS_SOCK_TIMEOUT_ kinds. Atomic, so a value may change while another thread is
  // sending or receiving; a wait already begun keeps the limit it loaded.
  std::atomic<int> timeouts[3] = {kDefaultTimeoutMs, kDefaultTimeoutMs, kDefaultTimeoutMs};
  // Set when the peer is found gone, by either the sending or the receiving thread, and seen by
  // both. The descriptor stays open and connected stays true until KS_Sock_Disconnect, which also
  // clears this flag.
  std::atomic<bool> disconnected{false};
  bool connected = false;
  std::string peerAddress;  // numeric text of the connected address
  std::string caFile, pinnedFile, serverName;
  bool noVerify = false;
  KS_SOCK_LOGMSG_CALLBACK logCb = nullptr;
  void* logCtx = nullptr;
  KS_SOCK_WAIT_HANDLER waitCb = nullptr;
  void* waitCtx = nullptr;
  // Serialises the calls on ssl. It is not recursive, so code that holds it must not enter a
  // function that takes it again.
  std::mutex sslLock;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;  // set once TLS is up
};

namespace {

void Log(KS_SOCK* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Log(KS_SOCK* s, const char* fmt, ...) {
  // Lines are cut to 1023 characters. SslResult logs while its caller holds sslLock, so a callback
  // must not send, receive or disconnect on the same TLS socket: that would lock a mutex its own
  // thread already holds.
  if (!s->logCb) return;
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  s->logCb(s, line, s->logCtx);
}

// Empties the thread's OpenSSL error queue, oldest entry first, joined with "; ". Emptying matters
// as much as the text: SSL_get_error looks at that queue, and a leftover entry would colour the
// verdict on a later call.
std::string SslErrors() {
  std::string out;
  unsigned long e;
  char buf[256];
  while ((e = T().ERR_get_error()) != 0) {
    T().ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

// Folds system errors into the shared codes. For example ECONNRESET and EPIPE both become 1205,
// which makes the senders and receivers mark the socket as disconnected, while an unlisted value
// such as EACCES becomes 1200.
int MapErrno(int err) {
  switch (err) {
    case ECONNREFUSED:
      return kConnRefused;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return kHostUnreachable;
    case ETIMEDOUT:
      return kTimeout;
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
      return kDisconnected;
    case ENOMEM:
    case ENOBUFS:
      return kNoMemory;
    default:
      return kCommError;
  }
}

using Clock = std::chrono::steady_clock;

// Waits until the socket can be read (kind RECV) or written, within the
// time-out of that kind counted from start; the wait handler decides
// instead when one is set.
int WaitReady(KS_SOCK* s, int kind, bool wantWrite, Clock::time_point start) {
  // With a handler the time-outs stored in the socket are not applied here. The handler is told
  // the direction actually needed: a receive whose TLS layer must write first is reported as
  // KS_SOCK_TIMEOUT_SEND. A connect keeps its own kind.
  if (s->waitCb) {
    int what = kind == KS_SOCK_TIMEOUT_CONNECT ? kind : wantWrite ? KS_SOCK_TIMEOUT_SEND : KS_SOCK_TIMEOUT_RECV;
    return s->waitCb(s, what, s->waitCtx);
  }
  int limit = s->timeouts[kind].load();
  for (;;) {
    int wait = -1;
    // The limit covers the whole operation, not one poll: with 3000 ms and a start 1200 ms ago,
    // poll gets 1800. A limit of 0 gives 1006 without polling, and -1 polls without end.
    if (limit >= 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (spent >= limit) return kTimeout;
      wait = static_cast<int>(limit - spent);
    }
    pollfd p{s->fd, static_cast<short>(wantWrite ? POLLOUT : POLLIN), 0};
    int r = ::poll(&p, 1, wait);
    if (r > 0) return kOk;  // errors and hang-ups show in the next call
    if (r == 0) return kTimeout;
    // A signal only interrupts the poll; the loop goes round and works out the remaining time
    // afresh.
    if (errno != EINTR) return MapErrno(errno);
  }
}

// --- a socket BIO that never raises SIGPIPE --------------------------------

int BioWrite(BIO* b, const char* buf, int len) {
  // The BIO's data pointer holds the descriptor number itself, not an address;
  // KS_Sock_BeginHandshake stores it there.
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(T().BIO_get_data(b)));
  // Retry flags left from an earlier call would make a real failure look like one that only needs
  // repeating.
  T().BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  ssize_t n = ::send(fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n < 0) {
    // The flags turn this -1 into SSL_ERROR_WANT_WRITE, so the caller waits and repeats. Without
    // them OpenSSL reports SSL_ERROR_SYSCALL, and SslResult judges by errno.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) T().BIO_set_flags(b, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
    return -1;
  }
  return static_cast<int>(n);
}

int BioRead(BIO* b, char* buf, int len) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(T().BIO_get_data(b)));
  T().BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  ssize_t n = ::recv(fd, buf, static_cast<size_t>(len), 0);
  // A result of 0, the peer's end of stream, passes through with no retry flag set, so OpenSSL
  // treats it as the end and not as a reason to wait.
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) T().BIO_set_flags(b, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    return -1;
  }
  return static_cast<int>(n);
}

// OpenSSL flushes the BIO during the handshake and takes 0 as failure. Nothing is buffered here,
// so the flush has no work and reports success; other commands are answered with 0.
long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* b) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  T().BIO_set_init(b, 1);
  return 1;
}

// One method table is built on first use and shared by all TLS sockets for the life of the
// process, so it is not freed with a socket.
BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = T().BIO_meth_new(T().BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korv socket");
    if (m) {
      T().BIO_meth_set_write(m, BioWrite);
      T().BIO_meth_set_read(m, BioRead);
      T().BIO_meth_set_ctrl(m, BioCtrl);
      T().BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

// Releases TLS state before the descriptor it works on. SSL_free also frees the attached BIO, but
// this BIO has no destroy function that would close the descriptor, hence the separate close. The
// function takes no lock and leaves the disconnected flag to its callers. It may be called again
// on a closed socket.
void CloseSocket(KS_SOCK* s) {
  if (s->ssl) {
    T().SSL_free(s->ssl);
    s->ssl = nullptr;
  }
  if (s->ctx) {
    T().SSL_CTX_free(s->ctx);
    s->ctx = nullptr;
  }
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  s->connected = false;
}

// Classifies the failure of an SSL call. want gets the direction to wait
// for when the call only needs to be repeated.
int SslResult(KS_SOCK* s, int ret, const char* what, int* want) {
  // Must run right after the failed call, on the same thread and before the error queue is
  // emptied. errno is saved next, because the calls that follow may change it.
  int err = T().SSL_get_error(s->ssl, ret);
  int sysErr = errno;
  *want = 0;
  switch (err) {
    case SSL_ERROR_WANT_READ:
      *want = 1;
      return kOk;
    case SSL_ERROR_WANT_WRITE:
      *want = 2;
      return kOk;
    case SSL_ERROR_ZERO_RETURN:
      T().ERR_clear_error();
      return kDisconnected;
    case SSL_ERROR_SYSCALL: {
      std::string detail = SslErrors();
      // A system failure without an errno is an end of stream with no TLS close notice, and counts
      // as the peer having left.
      if (sysErr == 0 || MapErrno(sysErr) == kDisconnected) return kDisconnected;
      Log(s, "%s: system error %d (%s)", what, sysErr, detail.c_str());
      return MapErrno(sysErr);
    }
    case SSL_ERROR_SSL: {
      // The code is peeked first because SslErrors() removes it from the queue. A peer that drops
      // the connection without a close notice shows up here as an unexpected end of file; it is
      // reported as 1205, not as a TLS error.
      unsigned long e = T().ERR_peek_error();
      std::string detail = SslErrors();
      if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return kDisconnected;
      Log(s, "%s: TLS error (%s)", what, detail.c_str());
      return kCommError;
    }
    default:
      Log(s, "%s: TLS error %d (%s)", what, err, SslErrors().c_str());
      return kCommError;
  }
}

// On success the caller owns the stack and the certificates in it and frees both with
// OPENSSL_sk_pop_free. An unreadable file, or one without a certificate, gives false and leaves
// out untouched.
bool LoadPinned(const std::string& file, STACK_OF(X509) * *out) {
  FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return false;
  STACK_OF(X509)* certs = reinterpret_cast<STACK_OF(X509)*>(T().OPENSSL_sk_new_null());
  while (X509* x = T().PEM_read_X509(f, nullptr, nullptr, nullptr)) T().OPENSSL_sk_push(reinterpret_cast<OPENSSL_STACK*>(certs), x);
  // The loop ends when PEM_read_X509 finds no further certificate, which leaves an error in the
  // queue even for a good file.
  T().ERR_clear_error();
  std::fclose(f);
  if (T().OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(certs)) == 0) {
    T().OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(certs));
    return false;
  }
  *out = certs;
  return true;
}

bool IsAddressLiteral(const std::string& name) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

extern "C" {

KS_SOCK* KS_Sock_Create(int mode) {
  if (mode != KS_SOCK_MODE_PLAIN && mode != KS_SOCK_MODE_TLS && mode != KS_SOCK_MODE_TLS_VERIFY) {
    errno = EINVAL;
    return nullptr;
  }
  auto* s = new (std::nothrow) KS_SOCK;
  if (!s) return nullptr;
  s->mode = mode;
  // the mode says whether the server is judged: 14 not, 15 verified
  s->noVerify = mode == KS_SOCK_MODE_TLS;
  Defaults& d = ProcessDefaults();
  // The defaults are copied under their lock, so another thread setting them cannot be caught
  // halfway through a text.
  std::lock_guard<std::mutex> g(d.lock);
  s->caFile = d.caFile;
  s->pinnedFile = d.pinnedFile;
  return s;
}

void KS_Sock_Free(KS_SOCK* sock) {
  if (!sock) return;
  KS_Sock_Disconnect(sock);
  delete sock;
}

int KS_Sock_SetLogMsgCallback(KS_SOCK* sock, KS_SOCK_LOGMSG_CALLBACK callback, void* context) {
  if (!sock) return kNullArgs;
  sock->logCb = callback;
  sock->logCtx = context;
  return kOk;
}

int KS_Sock_SetWaitHandler(KS_SOCK* sock, KS_SOCK_WAIT_HANDLER handler, void* context) {
  if (!sock) return kNullArgs;
  sock->waitCb = handler;
  sock->waitCtx = context;
  return kOk;
}

int KS_Sock_SetTimeout(KS_SOCK* sock, int kind, int milliseconds) {
  if (!sock) return kNullArgs;
  if (kind < 0 || kind > 2) return kInvalidArgs;
  // Negative values are all stored as -1, the form that KS_Sock_GetTimeout documents; 0 is kept
  // and means no waiting.
  sock->timeouts[kind] = milliseconds < 0 ? -1 : milliseconds;
  return kOk;
}

int KS_Sock_GetTimeout(KS_SOCK* sock, int kind) {
  if (!sock || kind < 0 || kind > 2) return -1;
  return sock->timeouts[kind].load();
}

int KS_Sock_SetOption(KS_SOCK* sock, int option, const char* value) {
  // Null and the empty text are the same here: both clear a text option.
  std::string v = value ? value : "";
  if (!sock) {
    Defaults& d = ProcessDefaults();
    std::lock_guard<std::mutex> g(d.lock);
    // Only the two certificate files can be process defaults. A server name or the switch for
    // verification given with a null socket is answered with 9002.
    if (option == KS_SOCK_OPT_CA_FILE)
      d.caFile = v;
    else if (option == KS_SOCK_OPT_PINNED_CERT_FILE)
      d.pinnedFile = v;
    else
      return kInvalidArgs;
    return kOk;
  }
  switch (option) {
    case KS_SOCK_OPT_CA_FILE:
      sock->caFile = v;
      return kOk;
    case KS_SOCK_OPT_PINNED_CERT_FILE:
      sock->pinnedFile = v;
      return kOk;
    case KS_SOCK_OPT_SERVER_NAME:
      sock->serverName = v;
      return kOk;
    case KS_SOCK_OPT_NO_VERIFY:
      // Only the exact text "1" turns verification off. Any other value, null included, turns it
      // on, even for a socket created with KS_SOCK_MODE_TLS.
      sock->noVerify = v == "1";
      return kOk;
    default:
      return kInvalidArgs;
  }
}

// Also while a connect is under way, so a wait handler can watch it.
int KS_Sock_GetNativeHandle(KS_SOCK* sock) { return sock && sock->fd >= 0 ? sock->fd : -1; }

// Makes one attempt on one address. The socket is non-blocking from the start, so connect()
// normally returns at once with EINPROGRESS and the time-out is kept by WaitReady. Calling it on a
// connected socket gives 9003; KS_Sock_Disconnect must come first.
int KS_Sock_Connect(KS_SOCK* sock, const struct addrinfo* address) {
  if (!sock || !address || !address->ai_addr) return kNullArgs;
  if (sock->connected) return kInvalidOperation;
  CloseSocket(sock);
  sock->disconnected = false;
  int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    address->ai_protocol);
  if (fd < 0) {
    Log(sock, "KS_Sock_Connect: socket() failed (errno:%d)", errno);
    return MapErrno(errno);
  }
  sock->fd = fd;
  char host[NI_MAXHOST] = "";
  getnameinfo(address->ai_addr, address->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
  // Kept as numeric text because it stands in for the server name in the TLS handshake when
  // KS_SOCK_OPT_SERVER_NAME is not set.
  sock->peerAddress = host;
  auto start = Clock::now();
  int rc = kOk;
  if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      rc = MapErrno(errno);
    } else {
      rc = WaitReady(sock, KS_SOCK_TIMEOUT_CONNECT, true, start);
      if (rc == kOk) {
        // A writable socket only says that the attempt has ended. SO_ERROR tells how: 0 for a
        // connection, ECONNREFUSED for a refusal, which becomes 1014.
        int soErr = 0;
        socklen_t len = sizeof soErr;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
        if (soErr != 0) rc = MapErrno(soErr);
      }
    }
  }
  if (rc != kOk) {
    Log(sock, "KS_Sock_Connect: cannot connect to %s (code:%d)", host, rc);
    CloseSocket(sock);
    // 1205 means that an existing connection was lost. A reset during the attempt, when there was
    // none yet, is therefore reported as 1014.
    return rc == kDisconnected ? kConnRefused : rc;
  }
  // Every caller speaks in commands that each wait for a reply: a small
  // write after a larger one (a mail's final dot, QUIT) must not wait for
  // the peer's delayed acknowledgement.
  if (address->ai_socktype == SOCK_STREAM) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  sock->connected = true;
  return kOk;
}

// Prepares a context according to how the server is to be judged, ties a new SSL object to the
// connected descriptor, drives SSL_connect to its end, and compares the pinned certificate last.
// It needs a connected socket without TLS state; a second call after success gives 9003.
int KS_Sock_BeginHandshake(KS_SOCK* sock) {
  if (!sock) return kNullArgs;
  if (sock->mode == KS_SOCK_MODE_PLAIN) return kNotSupported;
  if (!sock->connected || sock->ssl) return kInvalidOperation;
  if (sock->disconnected) return kDisconnected;
  std::string why;
  if (!Tls(&why)) {
    Log(sock, "KS_Sock_BeginHandshake: TLS cannot be used (%s)", why.c_str());
    return kNotSupported;
  }

  SSL_CTX* ctx = T().SSL_CTX_new(T().TLS_client_method());
  if (!ctx) return kNoMemory;
  T().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  STACK_OF(X509)* pinned = nullptr;
  // Verification switched off wins over a pinned file, and a pinned file wins over the CA and name
  // checks. The CA file is looked at only when neither applies.
  const bool usePin = !sock->pinnedFile.empty() && !sock->noVerify;
  if (sock->noVerify) {
    T().SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  } else if (usePin) {
    if (!LoadPinned(sock->pinnedFile, &pinned)) {
      Log(sock, "KS_Sock_BeginHandshake: cannot read the pinned certificate file %s", sock->pinnedFile.c_str());
      T().SSL_CTX_free(ctx);
      return kCertInvalid;
    }
    // The chain is not judged: the exact certificate is compared below.
    T().SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  } else {
    T().SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // A CA file replaces the system's trust store for this connection; the two are not combined.
    int ok = sock->caFile.empty() ? T().SSL_CTX_set_default_verify_paths(ctx)
                                  : T().SSL_CTX_load_verify_locations(ctx, sock->caFile.c_str(), nullptr);
    if (ok != 1) {
      Log(sock, "KS_Sock_BeginHandshake: cannot load trusted certificates (%s)", SslErrors().c_str());
      T().SSL_CTX_free(ctx);
      return kCertInvalid;
    }
  }
  SSL* ssl = T().SSL_new(ctx);
  BIO* bio = ssl ? T().BIO_new(SocketBioMethod()) : nullptr;
  if (!ssl || !bio) {
    if (ssl) T().SSL_free(ssl);
    T().SSL_CTX_free(ctx);
    // pinned is null unless a pinned file was loaded; OPENSSL_sk_pop_free accepts that.
    T().OPENSSL_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(pinned), reinterpret_cast<OPENSSL_sk_freefunc>(T().X509_free));
    return kNoMemory;
  }
  T().BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(sock->fd)));
  // One BIO serves both directions, and the SSL object now owns it. From here SSL_free releases
  // it, so it must not be freed separately.
  T().SSL_set_bio(ssl, bio, bio);
  // Partial writes let SSL_write report progress, which KS_Sock_SendEx counts in done. The moving
  // buffer mode allows a write to be repeated from another address, as when a caller goes on with
  // the rest from a copy after a time-out.
  T().SSL_ctrl(ssl, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
  const std::string name = sock->serverName.empty() ? sock->peerAddress : sock->serverName;
  if (!usePin && !sock->noVerify) {
    // An address must match an IP entry of the certificate and a host name a DNS name, so each
    // kind needs its own setter.
    if (IsAddressLiteral(name)) {
      T().X509_VERIFY_PARAM_set1_ip_asc(T().SSL_get0_param(ssl), name.c_str());
    } else {
      T().SSL_set1_host(ssl, name.c_str());
    }
  }
  // SNI carries host names only, so address texts are left out. It is sent even when the server is
  // not judged, since a server may choose its certificate by it.
  if (!name.empty() && !IsAddressLiteral(name)) T().SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(name.c_str()));

  {
    std::lock_guard<std::mutex> g(sock->sslLock);
    // The socket now owns both objects, and the failure path below frees them through these
    // fields.
    sock->ctx = ctx;
    sock->ssl = ssl;
  }
  auto start = Clock::now();
  int rc = kOk;
  // Each pass makes one SSL_connect step under the lock and then waits with the lock released.
  // start is not renewed, so a receive limit of 60000 ms bounds the whole handshake, not each
  // round trip. On success rc is still 0 from the pass before.
  for (;;) {
    int want = 0;
    {
      std::lock_guard<std::mutex> g(sock->sslLock);
      T().ERR_clear_error();
      int r = T().SSL_connect(ssl);
      if (r == 1) break;
      rc = SslResult(sock, r, "KS_Sock_BeginHandshake", &want);
    }
    if (rc != kOk) break;
    rc = WaitReady(sock, want == 2 ? KS_SOCK_TIMEOUT_SEND : KS_SOCK_TIMEOUT_RECV, want == 2, start);
    if (rc != kOk) break;
  }
  if (rc == kOk && usePin) {
    // The handshake has succeeded, but the socket is not yet accepted: one certificate in the file
    // must equal the server's exactly. The call hands over a reference of its own, freed below,
    // and a null peer counts as no match.
    X509* peer = T().SSL_get1_peer_certificate(ssl);
    bool match = false;
    for (int i = 0; peer && i < T().OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(pinned)); ++i)
      if (T().X509_cmp(peer, static_cast<X509*>(T().OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(pinned), i))) == 0) match = true;
    T().X509_free(peer);
    if (!match) {
      Log(sock, "KS_Sock_BeginHandshake: the server certificate is not the pinned one");
      rc = kCertInvalid;
    }
  } else if (rc != kOk && rc != kTimeout) {
    // SSL_connect reports a refused certificate as a general TLS error. The verify result tells
    // the cases apart and turns the code into 1020. A time-out keeps its own code.
    long v = T().SSL_get_verify_result(ssl);
    if (v != X509_V_OK) {
      Log(sock, "KS_Sock_BeginHandshake: certificate refused (%s)", T().X509_verify_cert_error_string(v));
      rc = kCertInvalid;
    }
  }
  T().OPENSSL_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(pinned), reinterpret_cast<OPENSSL_sk_freefunc>(T().X509_free));
  // Failure removes the TLS state but leaves the TCP connection open and connected set, so the
  // socket must go through KS_Sock_Disconnect before it can connect again.
  if (rc != kOk) {
    std::lock_guard<std::mutex> g(sock->sslLock);
    T().SSL_free(sock->ssl);
    sock->ssl = nullptr;
    T().SSL_CTX_free(sock->ctx);
    sock->ctx = nullptr;
    if (rc == kDisconnected) sock->disconnected = true;
  }
  return rc;
}

int KS_Sock_Send(KS_SOCK* sock, const void* data, size_t length) {
  size_t sent = 0;
  return KS_Sock_SendEx(sock, data, length, &sent);
}

// Loops until all bytes are handed on. Progress goes straight to the next write without a wait;
// only a write that would block reaches WaitReady, so the time-out is checked only there. A length
// of 0 on a connected socket succeeds without a write.
int KS_Sock_SendEx(KS_SOCK* sock, const void* data, size_t length, size_t* sent) {
  if (sent) *sent = 0;
  if (!sock || (!data && length)) return kNullArgs;
  if (sock->disconnected) return kDisconnected;
  if (!sock->connected) return kInvalidOperation;
  const auto* p = static_cast<const unsigned char*>(data);
  size_t done = 0;
  auto start = Clock::now();
  int rc = kOk;
  while (done < length) {
    int want = 0;
    if (sock->ssl) {
      std::lock_guard<std::mutex> g(sock->sslLock);
      T().ERR_clear_error();
      // SSL_write takes its length as an int, so one call offers at most 1073741824 bytes; a
      // larger buffer goes out over several passes.
      size_t chunk = length - done > (1u << 30) ? (1u << 30) : length - done;
      int r = T().SSL_write(sock->ssl, p + done, static_cast<int>(chunk));
      if (r > 0) {
        done += static_cast<size_t>(r);
        continue;
      }
      rc = SslResult(sock, r, "KS_Sock_Send", &want);
    } else {
      ssize_t r = ::send(sock->fd, p + done, length - done, MSG_NOSIGNAL);
      if (r > 0) {
        done += static_cast<size_t>(r);
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        want = 2;
      } else {
        rc = MapErrno(errno);
      }
    }
    // A TLS write may first have to read from the peer (want 1). The wait then looks for
    // readability but still runs against the send time-out.
    if (rc == kOk) rc = WaitReady(sock, KS_SOCK_TIMEOUT_SEND, want != 1, start);
    if (rc != kOk) break;
  }
  // Set on failure as well: if 5000 of 8000 bytes went out before a 1006, the caller can go on at
  // offset 5000. A time-out leaves the connection usable and is not logged.
  if (sent) *sent = done;
  if (rc == kDisconnected) sock->disconnected = true;
  if (rc != kOk && rc != kTimeout) Log(sock, "KS_Sock_Send: failed (code:%d)", rc);
  return rc;
}

// Gives whatever one successful read delivers, from 1 to 16384 bytes, without waiting to fill the
// buffer. The read is tried before any wait, which matters with TLS: decrypted bytes may already
// sit inside the SSL object while poll sees nothing on the descriptor.
KS_SOCKMSG* KS_Sock_Recv(KS_SOCK* sock, int* code) {
  int dummy;
  if (!code) code = &dummy;
  if (!sock) {
    *code = kNullArgs;
    return nullptr;
  }
  if (sock->disconnected) {
    *code = kDisconnected;
    return nullptr;
  }
  if (!sock->connected) {
    *code = kInvalidOperation;
    return nullptr;
  }
  // Both blocks are obtained before reading, so a lack of memory cannot lose bytes already taken
  // from the connection.
  auto* msg = static_cast<KS_SOCKMSG*>(std::calloc(1, sizeof(KS_SOCKMSG)));
  unsigned char* buf = static_cast<unsigned char*>(std::malloc(kRecvChunk));
  if (!msg || !buf) {
    std::free(msg);
    std::free(buf);
    *code = kNoMemory;
    return nullptr;
  }
  auto start = Clock::now();
  int rc = kOk;
  for (;;) {
    int want = 0;
    if (sock->ssl) {
      std::lock_guard<std::mutex> g(sock->sslLock);
      T().ERR_clear_error();
      int r = T().SSL_read(sock->ssl, buf, static_cast<int>(kRecvChunk));
      if (r > 0) {
        msg->length = static_cast<size_t>(r);
        break;
      }
      rc = SslResult(sock, r, "KS_Sock_Recv", &want);
    } else {
      ssize_t r = ::recv(sock->fd, buf, kRecvChunk, 0);
      if (r > 0) {
        msg->length = static_cast<size_t>(r);
        break;
      }
      // recv gives 0 when the peer has closed its side in good order; errno means nothing then, so
      // this case is tested first.
      if (r == 0) {
        rc = kDisconnected;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        want = 1;
      } else {
        rc = MapErrno(errno);
      }
    }
    // TLS may need to write before it can read on; that wait also counts against the receive
    // time-out.
    if (rc == kOk) rc = WaitReady(sock, KS_SOCK_TIMEOUT_RECV, want == 2, start);
    if (rc != kOk) break;
  }
  if (rc != kOk) {
    std::free(buf);
    std::free(msg);
    if (rc == kDisconnected) sock->disconnected = true;
    *code = rc;
    return nullptr;
  }
  // The buffer passes to the message, and KS_SockMsg_Free releases both. It keeps its full 16384
  // bytes, so length alone says how much is data.
  msg->data = buf;
  *code = kOk;
  return msg;
}

void KS_SockMsg_Free(KS_SOCKMSG* message) {
  if (!message) return;
  std::free(message->data);
  std::free(message);
}

// The lock keeps the close notice from mixing with an SSL call on another thread. When the peer is
// already known to be gone, the notice is skipped. Calling this on a socket that is not connected
// does no harm and gives 0.
int KS_Sock_Disconnect(KS_SOCK* sock) {
  if (!sock) return kNullArgs;
  std::lock_guard<std::mutex> g(sock->sslLock);
  if (sock->ssl && !sock->disconnected) {
    T().ERR_clear_error();
    T().SSL_shutdown(sock->ssl);  // best effort: the close notice, no waiting
    T().ERR_clear_error();
  }
  CloseSocket(sock);
  // Cleared so that calls on the closed socket give 9003, for not connected, and no longer 1205.
  sock->disconnected = false;
  return kOk;
}

}  // extern "C"
