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
#include <string>

namespace {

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

constexpr size_t kRecvChunk = 16384;
constexpr int kDefaultTimeoutMs = 60000;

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
  std::atomic<int> timeouts[3] = {kDefaultTimeoutMs, kDefaultTimeoutMs, kDefaultTimeoutMs};
  std::atomic<bool> disconnected{false};
  bool connected = false;
  std::string peerAddress;  // numeric text of the connected address
  std::string caFile, pinnedFile, serverName;
  bool noVerify = false;
  KS_SOCK_LOGMSG_CALLBACK logCb = nullptr;
  void* logCtx = nullptr;
  KS_SOCK_WAIT_HANDLER waitCb = nullptr;
  void* waitCtx = nullptr;
  std::mutex sslLock;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;  // set once TLS is up
};

namespace {

void Log(KS_SOCK* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Log(KS_SOCK* s, const char* fmt, ...) {
  if (!s->logCb) return;
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  s->logCb(s, line, s->logCtx);
}

std::string SslErrors() {
  std::string out;
  unsigned long e;
  char buf[256];
  while ((e = ERR_get_error()) != 0) {
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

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
  if (s->waitCb) {
    int what = kind == KS_SOCK_TIMEOUT_CONNECT ? kind : wantWrite ? KS_SOCK_TIMEOUT_SEND : KS_SOCK_TIMEOUT_RECV;
    return s->waitCb(s, what, s->waitCtx);
  }
  int limit = s->timeouts[kind].load();
  for (;;) {
    int wait = -1;
    if (limit >= 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (spent >= limit) return kTimeout;
      wait = static_cast<int>(limit - spent);
    }
    pollfd p{s->fd, static_cast<short>(wantWrite ? POLLOUT : POLLIN), 0};
    int r = ::poll(&p, 1, wait);
    if (r > 0) return kOk;  // errors and hang-ups show in the next call
    if (r == 0) return kTimeout;
    if (errno != EINTR) return MapErrno(errno);
  }
}

// --- a socket BIO that never raises SIGPIPE --------------------------------

int BioWrite(BIO* b, const char* buf, int len) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  ssize_t n = ::send(fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(b);
    return -1;
  }
  return static_cast<int>(n);
}

int BioRead(BIO* b, char* buf, int len) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  ssize_t n = ::recv(fd, buf, static_cast<size_t>(len), 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(b);
    return -1;
  }
  return static_cast<int>(n);
}

long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korv socket");
    if (m) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

void CloseSocket(KS_SOCK* s) {
  if (s->ssl) {
    SSL_free(s->ssl);
    s->ssl = nullptr;
  }
  if (s->ctx) {
    SSL_CTX_free(s->ctx);
    s->ctx = nullptr;
  }
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  s->connected = false;
}

// Classifies the failure of an SSL call. want gets the direction to wait
// for when the call only needs to be repeated.
int SslResult(KS_SOCK* s, int ret, const char* what, int* want) {
  int err = SSL_get_error(s->ssl, ret);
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
      ERR_clear_error();
      return kDisconnected;
    case SSL_ERROR_SYSCALL: {
      std::string detail = SslErrors();
      if (sysErr == 0 || MapErrno(sysErr) == kDisconnected) return kDisconnected;
      Log(s, "%s: system error %d (%s)", what, sysErr, detail.c_str());
      return MapErrno(sysErr);
    }
    case SSL_ERROR_SSL: {
      unsigned long e = ERR_peek_error();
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

bool LoadPinned(const std::string& file, STACK_OF(X509) * *out) {
  FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return false;
  STACK_OF(X509)* certs = sk_X509_new_null();
  while (X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr)) sk_X509_push(certs, x);
  ERR_clear_error();
  std::fclose(f);
  if (sk_X509_num(certs) == 0) {
    sk_X509_free(certs);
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
  sock->timeouts[kind] = milliseconds < 0 ? -1 : milliseconds;
  return kOk;
}

int KS_Sock_GetTimeout(KS_SOCK* sock, int kind) {
  if (!sock || kind < 0 || kind > 2) return -1;
  return sock->timeouts[kind].load();
}

int KS_Sock_SetOption(KS_SOCK* sock, int option, const char* value) {
  std::string v = value ? value : "";
  if (!sock) {
    Defaults& d = ProcessDefaults();
    std::lock_guard<std::mutex> g(d.lock);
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
      sock->noVerify = v == "1";
      return kOk;
    default:
      return kInvalidArgs;
  }
}

// Also while a connect is under way, so a wait handler can watch it.
int KS_Sock_GetNativeHandle(KS_SOCK* sock) { return sock && sock->fd >= 0 ? sock->fd : -1; }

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
  sock->peerAddress = host;
  auto start = Clock::now();
  int rc = kOk;
  if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      rc = MapErrno(errno);
    } else {
      rc = WaitReady(sock, KS_SOCK_TIMEOUT_CONNECT, true, start);
      if (rc == kOk) {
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

int KS_Sock_BeginHandshake(KS_SOCK* sock) {
  if (!sock) return kNullArgs;
  if (sock->mode == KS_SOCK_MODE_PLAIN) return kNotSupported;
  if (!sock->connected || sock->ssl) return kInvalidOperation;
  if (sock->disconnected) return kDisconnected;

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return kNoMemory;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  STACK_OF(X509)* pinned = nullptr;
  const bool usePin = !sock->pinnedFile.empty() && !sock->noVerify;
  if (sock->noVerify) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  } else if (usePin) {
    if (!LoadPinned(sock->pinnedFile, &pinned)) {
      Log(sock, "KS_Sock_BeginHandshake: cannot read the pinned certificate file %s", sock->pinnedFile.c_str());
      SSL_CTX_free(ctx);
      return kCertInvalid;
    }
    // The chain is not judged: the exact certificate is compared below.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    int ok = sock->caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                                  : SSL_CTX_load_verify_locations(ctx, sock->caFile.c_str(), nullptr);
    if (ok != 1) {
      Log(sock, "KS_Sock_BeginHandshake: cannot load trusted certificates (%s)", SslErrors().c_str());
      SSL_CTX_free(ctx);
      return kCertInvalid;
    }
  }
  SSL* ssl = SSL_new(ctx);
  BIO* bio = ssl ? BIO_new(SocketBioMethod()) : nullptr;
  if (!ssl || !bio) {
    if (ssl) SSL_free(ssl);
    SSL_CTX_free(ctx);
    sk_X509_pop_free(pinned, X509_free);
    return kNoMemory;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(sock->fd)));
  SSL_set_bio(ssl, bio, bio);
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  const std::string name = sock->serverName.empty() ? sock->peerAddress : sock->serverName;
  if (!usePin && !sock->noVerify) {
    if (IsAddressLiteral(name)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
    } else {
      SSL_set1_host(ssl, name.c_str());
    }
  }
  if (!name.empty() && !IsAddressLiteral(name)) SSL_set_tlsext_host_name(ssl, name.c_str());

  {
    std::lock_guard<std::mutex> g(sock->sslLock);
    sock->ctx = ctx;
    sock->ssl = ssl;
  }
  auto start = Clock::now();
  int rc = kOk;
  for (;;) {
    int want = 0;
    {
      std::lock_guard<std::mutex> g(sock->sslLock);
      ERR_clear_error();
      int r = SSL_connect(ssl);
      if (r == 1) break;
      rc = SslResult(sock, r, "KS_Sock_BeginHandshake", &want);
    }
    if (rc != kOk) break;
    rc = WaitReady(sock, want == 2 ? KS_SOCK_TIMEOUT_SEND : KS_SOCK_TIMEOUT_RECV, want == 2, start);
    if (rc != kOk) break;
  }
  if (rc == kOk && usePin) {
    X509* peer = SSL_get1_peer_certificate(ssl);
    bool match = false;
    for (int i = 0; peer && i < sk_X509_num(pinned); ++i)
      if (X509_cmp(peer, sk_X509_value(pinned, i)) == 0) match = true;
    X509_free(peer);
    if (!match) {
      Log(sock, "KS_Sock_BeginHandshake: the server certificate is not the pinned one");
      rc = kCertInvalid;
    }
  } else if (rc != kOk && rc != kTimeout) {
    long v = SSL_get_verify_result(ssl);
    if (v != X509_V_OK) {
      Log(sock, "KS_Sock_BeginHandshake: certificate refused (%s)", X509_verify_cert_error_string(v));
      rc = kCertInvalid;
    }
  }
  sk_X509_pop_free(pinned, X509_free);
  if (rc != kOk) {
    std::lock_guard<std::mutex> g(sock->sslLock);
    SSL_free(sock->ssl);
    sock->ssl = nullptr;
    SSL_CTX_free(sock->ctx);
    sock->ctx = nullptr;
    if (rc == kDisconnected) sock->disconnected = true;
  }
  return rc;
}

int KS_Sock_Send(KS_SOCK* sock, const void* data, size_t length) {
  size_t sent = 0;
  return KS_Sock_SendEx(sock, data, length, &sent);
}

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
      ERR_clear_error();
      size_t chunk = length - done > (1u << 30) ? (1u << 30) : length - done;
      int r = SSL_write(sock->ssl, p + done, static_cast<int>(chunk));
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
    if (rc == kOk) rc = WaitReady(sock, KS_SOCK_TIMEOUT_SEND, want != 1, start);
    if (rc != kOk) break;
  }
  if (sent) *sent = done;
  if (rc == kDisconnected) sock->disconnected = true;
  if (rc != kOk && rc != kTimeout) Log(sock, "KS_Sock_Send: failed (code:%d)", rc);
  return rc;
}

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
      ERR_clear_error();
      int r = SSL_read(sock->ssl, buf, static_cast<int>(kRecvChunk));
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
      if (r == 0) {
        rc = kDisconnected;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        want = 1;
      } else {
        rc = MapErrno(errno);
      }
    }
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
  msg->data = buf;
  *code = kOk;
  return msg;
}

void KS_SockMsg_Free(KS_SOCKMSG* message) {
  if (!message) return;
  std::free(message->data);
  std::free(message);
}

int KS_Sock_Disconnect(KS_SOCK* sock) {
  if (!sock) return kNullArgs;
  std::lock_guard<std::mutex> g(sock->sslLock);
  if (sock->ssl && !sock->disconnected) {
    ERR_clear_error();
    SSL_shutdown(sock->ssl);  // best effort: the close notice, no waiting
    ERR_clear_error();
  }
  CloseSocket(sock);
  sock->disconnected = false;
  return kOk;
}

}  // extern "C"
