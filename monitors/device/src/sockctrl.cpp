#include "korvdevmon/sockctrl.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "clibutil/errcode.h"
#include "kobjlib.h"
#include "korvdevmon/common.h"
#include "logcore.h"
#include "pop3core/dialogue.h"
#include "smtpcore/smtpcore.h"
#include "socklib.h"

namespace korv::devmon {

namespace {

constexpr int kDefaultTimeoutMs = 60000;

void SockLogCallback(KS_SOCK*, const char* message, void* context) {
  static_cast<CSockCtrl*>(context)->PutLog("%s", message);
}

}  // namespace

CSockCtrl::CSockCtrl(std::string host, int port, int connectTimeoutMs, int ioTimeoutMs, bool tls, bool verify,
                     std::string logFile)
    : host_(std::move(host)),
      port_(port),
      connectTimeout_(connectTimeoutMs ? connectTimeoutMs : kDefaultTimeoutMs),
      ioTimeout_(ioTimeoutMs ? ioTimeoutMs : kDefaultTimeoutMs),
      option_(tls ? (verify ? KS_SOCK_MODE_TLS_VERIFY : KS_SOCK_MODE_TLS) : KS_SOCK_MODE_PLAIN),
      logFile_(std::move(logFile)) {}

CSockCtrl::~CSockCtrl() { Shutdown(); }

namespace {

// One line of a connection log, under the log's own named mutex so the
// lines of every thread and process using that file never mix.
void PutLogLine(const std::string& logFile, const char* text) {
  const std::string name = "Korvane_WinsockControl_Log_Mutex_" + logFile;
  auto mutex = korv::kobj::CreateMutex(name.c_str());
  if (!mutex) return;
  korv::kobj::MutexLock lock(mutex.get());
  if (!lock.Locked()) return;
  KorvLogHandle log = LogOpen("System", logFile.c_str());
  LogPrintfDbg(log, "[%ld] %s", static_cast<long>(::syscall(SYS_gettid)), text);
  LogClose(log);
}

void PutLogLineV(const std::string& logFile, const char* format, va_list ap) {
  char buf[2048];
  std::vsnprintf(buf, sizeof buf, format, ap);
  PutLogLine(logFile, buf);
}

}  // namespace

void CSockCtrl::PutLog(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  PutLogLineV(logFile_, format, ap);
  va_end(ap);
}

int CSockCtrl::Connect() {
  static const char* const kMe = "CSockCtrl::Connect";
  PutLog("%s: ---------- Connect Start. [%s] ----------", kMe, host_.c_str());
  Shutdown();
  buffer_ = std::make_unique<std::string>();
  buffer_->reserve(256);
  sock_ = KS_Sock_Create(option_);
  if (!sock_) {
    PutLog("%s: No memory.(errno:%d, KS_Sock)", kMe, errno);
    buffer_.reset();
    return 1001;
  }
  KS_Sock_SetLogMsgCallback(sock_, SockLogCallback, this);
  KS_Sock_SetTimeout(sock_, KS_SOCK_TIMEOUT_CONNECT, connectTimeout_);
  KS_Sock_SetTimeout(sock_, KS_SOCK_TIMEOUT_SEND, ioTimeout_);
  KS_Sock_SetTimeout(sock_, KS_SOCK_TIMEOUT_RECV, ioTimeout_);
  if (option_ != KS_SOCK_MODE_PLAIN) {
    KS_Sock_SetOption(sock_, KS_SOCK_OPT_SERVER_NAME, host_.c_str());
    // The entry's certificate check is off: the operator chose so.
    if (option_ == KS_SOCK_MODE_TLS) KS_Sock_SetOption(sock_, KS_SOCK_OPT_NO_VERIFY, "1");
  }
  addrinfo hints{};
  hints.ai_family = Proc().ipv6 ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(port_);
  const int gai = ::getaddrinfo(host_.c_str(), port.c_str(), &hints, &list);
  if (gai != 0) {
    PutLog("%s: Failed to getaddrinfo(SLE:%d, name:%s, port:%d)", "CSockCtrl::GetAddrInfoFromHost", gai,
           host_.c_str(), port_);
    Shutdown();
    return 1201;
  }
  int rc = 0;
  bool tried = false;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    tried = true;
    rc = KS_Sock_Connect(sock_, a);
    if (rc == 0) break;
  }
  ::freeaddrinfo(list);
  if (!tried) rc = 1201;  // nothing to connect to is no connection
  if (rc != 0) {
    PutLog("%s: Failed to connect.(KSC:%d=%s, server:%s, port:%d)", kMe, rc, KorvGetErrorName(rc), host_.c_str(), port_);
    Shutdown();
  }
  return rc;
}

int CSockCtrl::DoHandshake() {
  if (!sock_) return 9003;
  const int rc = KS_Sock_BeginHandshake(sock_);
  if (rc != 0) PutLog("%s: Failed to KS_Sock_BeginHandshake.(KSC:%d=%s)", "CSockCtrl::DoHandshake", rc, KorvGetErrorName(rc));
  return rc;
}

int CSockCtrl::SendData(const void* data, size_t length) {
  if (!sock_) return 9003;
  const int rc = KS_Sock_Send(sock_, data, length);
  if (rc != 0) PutLog("%s: Failed to send data.(KSC:%d=%s)", "CSockCtrl::SendData", rc, KorvGetErrorName(rc));
  return rc;
}

int CSockCtrl::ReceiveData(int waitMs) {
  if (!sock_ || !buffer_) return 9003;
  KS_Sock_SetTimeout(sock_, KS_SOCK_TIMEOUT_RECV, waitMs > 0 ? std::min(waitMs, ioTimeout_) : ioTimeout_);
  int code = 0;
  KS_SOCKMSG* m = KS_Sock_Recv(sock_, &code);
  ++receives_;
  if (!m) {
    if (code == 0) code = 1200;
    PutLog("%s: Failed to recv data.(KSC:%d=%s)", "CSockCtrl::ReceiveData", code, KorvGetErrorName(code));
    return code;
  }
  buffer_->append(reinterpret_cast<const char*>(m->data), m->length);
  KS_SockMsg_Free(m);
  return 0;
}

int CSockCtrl::ReceiveLine(std::string& line) {
  line.clear();
  if (!buffer_) return 9003;
  size_t pos;
  // A whole line within the I/O time, however the server trickles it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ioTimeout_);
  while ((pos = buffer_->find("\r\n")) == std::string::npos) {
    // A server that never ends its line cannot fill the memory.
    if (buffer_->size() > 64 * 1024) return 1002;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 1006;
    if (int rc = ReceiveData(static_cast<int>(left))) return rc;
  }
  line = buffer_->substr(0, pos);
  buffer_->erase(0, pos + 2);
  return 0;
}

void CSockCtrl::Shutdown() {
  const bool had = sock_ || buffer_;
  if (sock_) {
    KS_Sock_Disconnect(sock_);
    KS_Sock_Free(sock_);
    sock_ = nullptr;
  }
  buffer_.reset();
  if (had) PutLog("%s: ---------- Shutdown End. [%s] ----------", "CSockCtrl::Shutdown", host_.c_str());
}

// ---- POP3 ---------------------------------------------------------------------

namespace {

constexpr const char* kPop3Log = "Devmn_Pop3.log";
// As the check's reader always had it: far above any POP3 reply.
constexpr size_t kPop3MaxLineBytes = 64 * 1024;

void Pop3Log(const std::string& line) { PutLogLine(kPop3Log, line.c_str()); }

void Pop3Logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Pop3Logf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  PutLogLineV(kPop3Log, format, ap);
  va_end(ap);
}

}  // namespace

CPop3Ctrl::CPop3Ctrl(const std::string& host, std::string account, std::string password, int port,
                     int connectTimeoutMs, int ioTimeoutMs, bool tls, bool verify)
    : host_(host),
      account_(std::move(account)),
      password_(std::move(password)),
      port_(port),
      connectTimeout_(connectTimeoutMs ? connectTimeoutMs : kDefaultTimeoutMs),
      ioTimeout_(ioTimeoutMs ? ioTimeoutMs : kDefaultTimeoutMs),
      tls_(tls),
      verify_(verify) {}

CPop3Ctrl::~CPop3Ctrl() = default;

int CPop3Ctrl::Connect(bool tlsFromStart) {
  Close();
  korv::pop3::SockOptions s;
  s.build = korv::pop3::Build::Mdn;  // the codes of the shared table, the resolver's included
  s.host = host_;
  s.port = port_;
  s.connectTimeoutMs = connectTimeout_;
  s.recvTimeoutMs = ioTimeout_;
  s.tls = tls_;
  s.verify = verify_;
  s.ipv6 = Proc().ipv6;
  s.logLine = Pop3Log;
  s.maxLineBytes = kPop3MaxLineBytes;
  korv::pop3::DialogueOptions d;
  d.user = account_;
  d.sent = Pop3Log;
  d.received = [](const std::string& l) { Pop3Log("[R]: " + l); };
  dlg_ = std::make_unique<korv::pop3::Pop3Dialogue>(std::move(s), std::move(d));
  if (int rc = dlg_->Open()) return rc;
  if (tlsFromStart) {
    if (int rc = dlg_->Handshake()) {
      Pop3Logf("%s: Failed to Handshake.(KSC:%d=%s)", "Connect", rc, KorvGetErrorName(rc));
      Close();
      return rc;
    }
    Pop3Logf("%s: <<< SSL Start. [%s] >>>", "Connect", host_.c_str());
  }
  const int rc = dlg_->Greeting();
  if (rc != 0) Close();
  return rc;
}

int CPop3Ctrl::CheckSSL() {
  if (!dlg_) return 9003;
  bool handshakeFailed = false;
  if (int rc = dlg_->StartTls(nullptr, &handshakeFailed)) {
    if (handshakeFailed) Pop3Logf("%s: Failed to Handshake.(KSC:%d=%s", "CheckSSL", rc, KorvGetErrorName(rc));
    return rc;
  }
  Pop3Logf("%s: <<< SSL Start. [%s] >>>", "CheckSSL", host_.c_str());
  return 0;
}

int CPop3Ctrl::Login() { return dlg_ && dlg_->UserPass(password_) == 0 ? 1 : 0; }
int CPop3Ctrl::Verify() { return dlg_ && dlg_->Noop() == 0 ? 1 : 0; }
int CPop3Ctrl::QuitPop3() { return dlg_ && dlg_->Quit() == 0 ? 1 : 0; }
void CPop3Ctrl::Close() {
  if (dlg_) dlg_->Close();
}
std::string CPop3Ctrl::Cause() const { return dlg_ ? dlg_->Cause() : std::string(); }

// ---- SMTP ---------------------------------------------------------------------

CSmtpCtrl::CSmtpCtrl(const std::string& host, int port, int connectTimeoutMs, int ioTimeoutMs, bool tls, bool verify)
    : sock_(host, port, connectTimeoutMs, ioTimeoutMs, tls, verify, "Devmn_SMTP.log") {}

CSmtpCtrl::~CSmtpCtrl() = default;

namespace {

// The SMTP core's wire over the check's connection and its log.
class SmtpWire : public smtpcore::Wire {
 public:
  explicit SmtpWire(CSockCtrl& s) : s_(s) { times = smtpcore::Times::Io(s_.IoTimeout()); }
  bool Write(std::string_view bytes) override { return s_.SendData(bytes.data(), bytes.size()) == 0; }
  smtpcore::Got Read(std::string&, int waitMs) override {
    const int rc = s_.ReceiveData(waitMs);
    return rc == 0 ? smtpcore::Got::Bytes : rc == 1006 ? smtpcore::Got::Late : smtpcore::Got::Failed;
  }
  void Broke(smtpcore::Fault) override { s_.PutLog("%s: %s.", "CSmtpCtrl", cause.c_str()); }
  std::string& Pending() override { return s_.Pending() ? *s_.Pending() : none_; }
  void Log(std::string_view line) override { s_.PutLog("%.*s", static_cast<int>(line.size()), line.data()); }

 private:
  CSockCtrl& s_;
  std::string none_;
};

std::string HostName() {
  char buf[65] = {};
  if (::gethostname(buf, 64) != 0) return {};
  return buf;
}

}  // namespace

int CSmtpCtrl::Connect(bool tlsFromStart) {
  if (sock_.Connect() != 0) return 0;
  if (tlsFromStart) {
    if (int rc = sock_.DoHandshake()) {
      sock_.PutLog("%s: Failed to Handshake.(KSC:%d=%s)", "Connect", rc, KorvGetErrorName(rc));
      Close();
      return 0;
    }
    sock_.PutLog("%s: <<< SSL Start. [%s] >>>", "Connect", sock_.Host().c_str());
  }
  SmtpWire w(sock_);
  smtpcore::Reply r;
  if (smtpcore::Greeting(w, r) != smtpcore::Step::Ok) {
    Close();
    return 0;
  }
  return 1;
}

int CSmtpCtrl::Greeting() {
  const std::string host = HostName();
  if (host.empty()) return 0;
  SmtpWire w(sock_);
  smtpcore::Reply r;
  if (smtpcore::Hello(w, host, r) != smtpcore::Step::Ok) return 0;
  return smtpcore::Noop(w, r) == smtpcore::Step::Ok ? 1 : 0;
}

int CSmtpCtrl::Quit() {
  SmtpWire w(sock_);
  smtpcore::Reply r;
  return smtpcore::Quit(w, r) == smtpcore::Step::Ok ? 1 : 0;
}

void CSmtpCtrl::Close() { sock_.Shutdown(); }

}  // namespace korv::devmon
