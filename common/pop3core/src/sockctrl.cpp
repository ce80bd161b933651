#include "pop3core/sockctrl.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "clibutil/errcode.h"
#include "socklib.h"

namespace korv::pop3 {

namespace {

constexpr int kUnexpected = 1000, kTimeout = 1006, kTerminated = 1016, kCommError = 1200, kResolve = 1201;

void SockMessage(KS_SOCK*, const char* message, void* context) {
  const auto* o = static_cast<const SockOptions*>(context);
  if (o && o->logLine && message) o->logLine(message);
}

// Waits for the socket or the thread stop, whichever comes first.
int WaitHandler(KS_SOCK* sock, int kind, void* context) {
  auto* self = static_cast<CSockCtrl*>(context);
  const SockOptions& o = self->Options();
  const int fd = KS_Sock_GetNativeHandle(sock);
  const int limit = KS_Sock_GetTimeout(sock, kind);
  pollfd p[2] = {{fd, static_cast<short>(kind == KS_SOCK_TIMEOUT_RECV ? POLLIN : POLLOUT), 0},
                 {o.termFd, POLLIN, 0}};
  for (;;) {
    int r = ::poll(p, o.termFd >= 0 ? 2 : 1, limit < 0 ? -1 : limit);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      self->Logf("%s: Failed to wait for connection.(SLE:%d)", "CSockCtrl::WaitForIoComplete", errno);
      return kUnexpected;
    }
    if (r == 0) {
      if (kind == KS_SOCK_TIMEOUT_CONNECT)
        self->Logf("%s: Connect Time out.(%s:%d)", "CSockCtrl::WaitForConnect", o.host.c_str(), o.port);
      return kTimeout;
    }
    if (o.termFd >= 0 && (p[1].revents & POLLIN)) {
      self->Logf("%s: Terminate Event Signaled.",
                               kind == KS_SOCK_TIMEOUT_CONNECT ? "CSockCtrl::WaitForConnect" : "CSockCtrl::WaitForIoComplete");
      return kTerminated;
    }
    return 0;  // errors show in the operation itself
  }
}

}  // namespace

namespace {

std::string Secs(int ms) {
  char b[32];
  if (ms % 1000 == 0) std::snprintf(b, sizeof b, "%d s", ms / 1000);
  else std::snprintf(b, sizeof b, "%.1f s", ms / 1000.0);
  return b;
}

}  // namespace

const char* CodeName(int code) {
  const char* n = KorvGetErrorName(code);
  return n && *n ? n : "?";
}

CSockCtrl::CSockCtrl(SockOptions o) : o_(std::move(o)) {
  if (o_.connectTimeoutMs == 0) o_.connectTimeoutMs = 60000;
  if (o_.recvTimeoutMs == 0) o_.recvTimeoutMs = 60000;
}

CSockCtrl::~CSockCtrl() { Shutdown(); }

void CSockCtrl::Logf(const char* format, ...) const {
  if (!o_.logLine) return;
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  o_.logLine(buf);
}

int CSockCtrl::Fail(int code) {
  last_ = code == 0 ? kUnexpected : code;
  if (cause_.empty()) cause_ = std::string("failed (") + CodeName(last_) + ")";
  return o_.build == Build::Recv ? -1 : last_;
}

void CSockCtrl::BeginReply(std::string what) {
  what_ = std::move(what);
  until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(o_.recvTimeoutMs);
  granted_ = 0;
  begun_ = start_ < buf_.size();
}

int CSockCtrl::Connect() {
  const bool mdn = o_.build == Build::Mdn;
  const char* me = mdn ? "CSockCtrl::Connect" : "CSockCtrl::Connect_IPv6";
  if (mdn) Logf("%s: ---------- Connect Start. [%s] ----------", me, o_.host.c_str());
  if (sock_) {
    Logf("%s: Already Connected.", me);
    Shutdown();
  }
  last_ = 0;
  cause_.clear();
  // getaddrinfo would keep the low 16 bits of a larger number
  if (o_.port < 1 || o_.port > 65535) {
    Logf("%s: Invalid port number. (port:%d, server:%s)", me, o_.port, o_.host.c_str());
    cause_ = "the port " + std::to_string(o_.port) + " is no port number";
    return Fail(kUnexpected);
  }
  buf_.clear();
  buf_.reserve(256);
  start_ = scan_ = 0;
  sock_ = KS_Sock_Create(o_.tls ? (o_.verify ? KS_SOCK_MODE_TLS_VERIFY : KS_SOCK_MODE_TLS) : KS_SOCK_MODE_PLAIN);
  if (!sock_) {
    Logf("%s: No memory.(errno:%d, KS_Sock)", me, errno);
    return Fail(kUnexpected);
  }
  KS_Sock_SetLogMsgCallback(sock_, SockMessage, o_.libraryLines ? &o_ : nullptr);
  if (mdn) KS_Sock_SetWaitHandler(sock_, WaitHandler, this);
  KS_Sock_SetTimeout(sock_, KS_SOCK_TIMEOUT_CONNECT, o_.connectTimeoutMs);
  KS_Sock_SetTimeout(sock_, KS_SOCK_TIMEOUT_SEND, o_.recvTimeoutMs);
  KS_Sock_SetTimeout(sock_, KS_SOCK_TIMEOUT_RECV, o_.recvTimeoutMs);
  // The certificate must name the host as configured, not the address it resolved to.
  if (o_.tls) KS_Sock_SetOption(sock_, KS_SOCK_OPT_SERVER_NAME, o_.host.c_str());
  // Only the account's own setting turns the check off, and says so on this socket.
  if (o_.tls) KS_Sock_SetOption(sock_, KS_SOCK_OPT_NO_VERIFY, o_.verify ? "0" : "1");
  const int rc = ConnectAddresses();
  if (rc != 0) {
    const int code = last_;
    Shutdown();
    last_ = code;
    return Fail(code);
  }
  BeginReply("the greeting");
  return 0;
}

int CSockCtrl::ConnectAddresses() {
  const bool mdn = o_.build == Build::Mdn;
  const char* me = mdn ? "CSockCtrl::GetAddrInfoFromHost" : "CSockCtrl::Connect_IPv6";
  addrinfo hints{};
  hints.ai_family = o_.ipv6 ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(o_.port);
  if (int e = ::getaddrinfo(o_.host.c_str(), port.c_str(), &hints, &list); e != 0) {
    Logf("%s: Failed to getaddrinfo(SLE:%d, name:%s, port:%d)", me, e, o_.host.c_str(), o_.port);
    // A name that does not resolve is its own state in every build.
    last_ = kResolve;
    cause_ = "the name " + o_.host + " does not resolve";
    return -1;
  }
  int code = kUnexpected;
  bool ok = false;
  for (addrinfo* a = list; a && !ok; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    char text[NI_MAXHOST] = "";
    if (int e = ::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST); e != 0) {
      Logf("%s: Failed to getnameinfo(SLE:%d)", me, e);
      text[0] = 0;
    }
    numericHost_ = text;
    code = KS_Sock_Connect(sock_, a);
    ok = code == 0;
    if (code == kTerminated) break;
  }
  ::freeaddrinfo(list);
  if (!ok) {
    Logf("%s: Failed to connect.(%s:%d=%s, server:%s, port:%d)", mdn ? "CSockCtrl::Connect" : me, o_.codeTag, code,
                     CodeName(code), numericHost_.c_str(), o_.port);
    last_ = code;
    cause_ = code == kTimeout ? "no connection within " + std::to_string(o_.connectTimeoutMs) + " ms"
             : code == 1014   ? std::string("connection refused")
             : code == 1013   ? std::string("host unreachable")
             : code == kTerminated ? std::string("stopped")
                              : std::string("no connection (") + CodeName(code) + ")";
    return -1;
  }
  return 0;
}

void CSockCtrl::Shutdown() {
  if (!sock_) return;
  KS_Sock_Disconnect(sock_);
  KS_Sock_Free(sock_);
  sock_ = nullptr;
  std::string().swap(buf_);
  start_ = scan_ = 0;
  Logf("%s: ---------- Shutdown End. [%s] ----------", "CSockCtrl::Shutdown", o_.host.c_str());
}

int CSockCtrl::DoHandshake() {
  if (!sock_) return Fail(kUnexpected);
  const int code = KS_Sock_BeginHandshake(sock_);
  if (code != 0) {
    Logf("%s: Failed to KS_Sock_BeginHandshake.(%s:%d=%s)", "CSockCtrl::DoHandshake", o_.codeTag, code, CodeName(code));
    cause_ = code == 1020 ? "the server's certificate was refused" : "the TLS handshake failed";
    return Fail(code);
  }
  // What arrived in the clear after the reply that started TLS is no
  // server's answer inside it: it is dropped, never read as if protected.
  buf_.clear();
  start_ = scan_ = 0;
  return 0;
}

int CSockCtrl::SendData(std::string_view data) {
  if (!sock_) return Fail(kUnexpected);
  const int code = KS_Sock_Send(sock_, data.data(), data.size());
  if (code != 0) {
    Logf("%s: Failed to send data.(%s:%d=%s)", "CSockCtrl::SendData", o_.codeTag, code, CodeName(code));
    cause_ = "the connection broke while sending";
    return Fail(code);
  }
  return 0;
}

int CSockCtrl::ReceiveData() {
  using Clock = std::chrono::steady_clock;
  const std::string secs = Secs(o_.recvTimeoutMs);
  auto late = [&] {
    Logf("%s: No whole reply in time.(%d ms, %s)", "CSockCtrl::ReceiveLine", o_.recvTimeoutMs, what_.c_str());
    const bool greeting = what_ == "the greeting";
    cause_ = begun_ ? (greeting ? what_ : "the reply to " + what_) + " did not end within " + secs
                    : (greeting ? std::string("no greeting") : "no answer to " + what_) + " within " + secs;
    return Fail(kTimeout);
  };
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - Clock::now()).count();
    if (left <= 0) return late();
    KS_Sock_SetTimeout(sock_, KS_SOCK_TIMEOUT_RECV, static_cast<int>(std::min<long long>(left, o_.recvTimeoutMs)));
    int code = 0;
    KS_SOCKMSG* m = KS_Sock_Recv(sock_, &code);
    if (!m) {
      // the wait ended with the reply's time, or a moment before it
      if (code == kTimeout) continue;
      if (code == 0) code = kUnexpected;
      Logf("%s: Failed to recv data.(%s:%d=%s)", "CSockCtrl::ReceiveData", o_.codeTag, code, CodeName(code));
      cause_ = code == kTerminated ? std::string("stopped")
                                   : std::string("the connection closed ") + (begun_ ? "inside " : "before ") +
                                         (what_ == "the greeting" ? what_ : "the reply to " + what_);
      return Fail(code);
    }
    buf_.append(reinterpret_cast<const char*>(m->data), m->length);
    begun_ = begun_ || m->length > 0;
    granted_ += m->length;
    if (granted_ >= kGrantBytes) {
      // a long answer that keeps coming gets the I/O time again
      granted_ = 0;
      until_ = Clock::now() + std::chrono::milliseconds(o_.recvTimeoutMs);
    }
    KS_SockMsg_Free(m);
    return 0;
  }
}


int CSockCtrl::ReceiveLine(std::string& line) {
  bool complete = false;
  if (int rc = ReceivePiece(line, o_.maxLineBytes, &complete); rc != 0) return rc;
  if (!complete) {
    Logf("%s: Line too long.(%zu bytes)", "CSockCtrl::ReceiveLine", buf_.size() - start_ + line.size());
    line.clear();
    cause_ = "a line of the reply to " + what_ + " passed " + std::to_string(o_.maxLineBytes) + " octets";
    return Fail(kCommError);
  }
  return 0;
}

int CSockCtrl::ReceivePiece(std::string& piece, size_t max, bool* complete) {
  piece.clear();
  *complete = false;
  if (!sock_) return Fail(kUnexpected);
  if (max == 0) max = 1;
  for (;;) {
    const size_t from = scan_ > start_ ? scan_ - 1 : start_;
    const size_t at = buf_.find("\r\n", from);
    if (at != std::string::npos && at - start_ <= max) {
      piece.assign(buf_, start_, at - start_);
      *complete = true;
      start_ = at + 2;
      scan_ = start_;
    } else if (buf_.size() - start_ > max &&
               !(at == std::string::npos && buf_.size() - start_ == max + 1 && buf_.back() == '\r')) {
      // Without a line end in the first max + 1 bytes, these max bytes
      // cannot part a CR from its LF. A CR right after them, its LF not
      // here yet, may end their line: it is waited for, so a line of
      // exactly max bytes (the "." line too) arrives whole.
      piece.assign(buf_, start_, max);
      start_ += max;
      scan_ = at != std::string::npos ? at : buf_.size();
    } else {
      scan_ = buf_.size();
      if (int rc = ReceiveData(); rc != 0) return rc;
      continue;
    }
    if (start_ == buf_.size()) {
      buf_.clear();
      start_ = scan_ = 0;
    } else if (start_ > 65536 && start_ * 2 > buf_.size()) {
      buf_.erase(0, start_);
      scan_ -= start_;
      start_ = 0;
    }
    return 0;
  }
}

}  // namespace korv::pop3
