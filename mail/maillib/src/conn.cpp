#include "conn.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "socklib.h"

namespace korv::maillib {

namespace {

void SockLogCallback(KS_SOCK*, const char* message, void*) { ProtoLog().Put(message ? message : ""); }

}  // namespace

uint32_t MapSockCode(int code) {
  switch (code) {
    case 0: return 0;
    case 1006: return ML_E_TIMEOUT;
    case 1013:
    case 1205: return ML_E_PROTOCOL;
    case 1014: return ML_E_REFUSED;
    case 1201: return ML_E_RESOLVE;
    default: return ML_E_OTHER;
  }
}

std::string& FailureWords() {
  thread_local std::string words;
  return words;
}

const char* CodeName(int code) {
  switch (code) {
    case 0: return "E_OK";
    case 1001: return "E_NOMEMORY";
    case 1006: return "E_TIMEOUT";
    case 1008: return "E_NOT_SUPPORTED";
    case 1013: return "E_HOST_UNREACHABLE";
    case 1014: return "E_CONNECTION_REFUSED";
    case 1020: return "E_CERTIFICATE";
    case 1200: return "E_COMMUNICATION";
    case 1201: return "E_RESOLVE";
    case 1205: return "E_DISCONNECTED";
    case 9001: return "E_NULL_ARGS";
    case 9002: return "E_INVALID_ARGS";
    case 9003: return "E_INVALID_OPERATION";
    default: return "UNKNOWN_ERROR";
  }
}

std::unique_ptr<Connection> Connection::Initialize(const std::string& server, int port, bool tls, bool tlsOption) {
  static const char* fn = "SOCK_Initialize";
  std::unique_ptr<Connection> c(new (std::nothrow) Connection);
  if (!c) {
    ProtoLog().Printf("%s: No memory.(errno:%d, SOCKPARM).", fn, errno);
    return nullptr;
  }
  c->server_ = server;
  c->port_ = port;
  c->sock_ = KS_Sock_Create(tls ? (tlsOption ? KS_SOCK_MODE_TLS_VERIFY : KS_SOCK_MODE_TLS) : KS_SOCK_MODE_PLAIN);
  if (!c->sock_) {
    ProtoLog().Printf("%s: No memory.(errno:%d, KS_Sock)", fn, errno);
    return nullptr;
  }
  const uint32_t connectMs = Dword("Mail\\Config", "ConnectTimeOut").value_or(60000);
  const uint32_t ioMs = Dword("Mail\\Config", "IO_TimeOut").value_or(60000);
  KS_Sock_SetLogMsgCallback(c->sock_, SockLogCallback, nullptr);
  KS_Sock_SetTimeout(c->sock_, KS_SOCK_TIMEOUT_CONNECT, static_cast<int>(connectMs));
  KS_Sock_SetTimeout(c->sock_, KS_SOCK_TIMEOUT_SEND, static_cast<int>(ioMs));
  KS_Sock_SetTimeout(c->sock_, KS_SOCK_TIMEOUT_RECV, static_cast<int>(ioMs));
  c->ioMs_ = static_cast<int>(ioMs);
  // Every reply whole within the I/O time, however the server trickles it.
  c->times = korv::smtpcore::Times::Io(c->ioMs_);
  FailureWords().clear();
  // The certificate must name the server as the settings name it.
  if (tls) KS_Sock_SetOption(c->sock_, KS_SOCK_OPT_SERVER_NAME, server.c_str());
  return c;
}

Connection::~Connection() {
  if (sock_) KS_Sock_Free(sock_);
}

void Connection::SetMapped(int code) { error = MapSockCode(code); }

int Connection::Connect() {
  static const char* fn = "SOCK_Connect";
  ProtoLog().Printf("%s: ---------- Connect Start. [%s:%d] ----------", fn, server_.c_str(), port_);
  // getaddrinfo would keep the low 16 bits of a larger number
  if (port_ < 1 || port_ > 65535) {
    ProtoLog().Printf("%s: Invalid port number. (port:%d, server:%s)", fn, port_, server_.c_str());
    error = ML_E_OTHER;
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string portText = std::to_string(port_);
  int rc = ::getaddrinfo(server_.c_str(), portText.c_str(), &hints, &res);
  if (rc != 0 || !res) {
    ProtoLog().Printf("%s: Failed to getaddrinfo(SLE:%d, name:%s, port:%d)", fn, rc, server_.c_str(), port_);
    error = ML_E_RESOLVE;
    return 0;
  }
  int last = 0;
  char host[NI_MAXHOST] = "";
  for (addrinfo* a = res; a; a = a->ai_next) {
    host[0] = '\0';
    int g = ::getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    if (g != 0) {
      ProtoLog().Printf("%s: Failed to getnameinfo(SLE:%d)", fn, g);
      host[0] = '\0';
    }
    last = KS_Sock_Connect(sock_, a);
    if (last == 0) {
      ::freeaddrinfo(res);
      connected_ = true;
      error = 0;
      return 1;
    }
  }
  ::freeaddrinfo(res);
  ProtoLog().Printf("%s: Failed to connect.(KSC:%d=%s, server:%s, port:%d)", fn, last, CodeName(last), host, port_);
  SetMapped(last);
  return 0;
}

bool Connection::SendData(std::string_view data) {
  int rc = KS_Sock_Send(sock_, data.data(), data.size());
  if (rc != 0) {
    ProtoLog().Printf("%s: Failed to send data.(KSC:%d=%s)", "SOCK_SendData", rc, CodeName(rc));
    SetMapped(rc);
    return false;
  }
  return true;
}

korv::smtpcore::Got Connection::Read(std::string& into, int waitMs) {
  KS_Sock_SetTimeout(sock_, KS_SOCK_TIMEOUT_RECV, std::max(1, waitMs));
  int code = 0;
  KS_SOCKMSG* m = KS_Sock_Recv(sock_, &code);
  if (!m) {
    if (code == 1006) return korv::smtpcore::Got::Late;
    ProtoLog().Printf("%s: Failed to recv data.(KSC:%d=%s)", "SOCK_RecvData", code, CodeName(code));
    SetMapped(code);
    return korv::smtpcore::Got::Failed;
  }
  into.append(reinterpret_cast<const char*>(m->data), m->length);
  KS_SockMsg_Free(m);
  return korv::smtpcore::Got::Bytes;
}

void Connection::Log(std::string_view line) { ProtoLog().Put(std::string(line)); }

bool Connection::Quiet() const {
  if (!connected_ || broken || !buf_.empty()) return false;
  const int fd = KS_Sock_GetNativeHandle(sock_);
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, 0);
  return n == 0;
}

void Connection::Broke(korv::smtpcore::Fault why) {
  broken = true;
  FailureWords() = cause;
  ProtoLog().Printf("%s: %s. [%s:%d]", "SOCK_Dialogue", cause.c_str(), server_.c_str(), port_);
  switch (why) {
    case korv::smtpcore::Fault::Deadline:
      // connected: the server is reached, its reply never came whole
      error = ML_E_PROTOCOL;
      break;
    case korv::smtpcore::Fault::TooLong:
      ProtoLog().Printf("%s: Failed to append recv data.(QUC:%d=%s)", "SOCK_ReceiveLine", 1002, "E_BUF_NOT_ENOUGH");
      error = ML_E_PROTOCOL;
      break;
    case korv::smtpcore::Fault::Tls:
      error = ML_E_TLS;
      break;
    case korv::smtpcore::Fault::Transport:
      if (!error) error = ML_E_OTHER;
      break;
  }
}

bool Connection::StartTls() {
  int rc = KS_Sock_BeginHandshake(sock_);
  if (rc != 0) {
    error = ML_E_TLS;
    FailureWords() = rc == 1020 ? "the server's certificate was refused" : "the TLS handshake failed";
    return false;
  }
  tlsActive = true;
  buf_.clear();
  return true;
}

void Connection::Shutdown() {
  if (connected_) KS_Sock_Disconnect(sock_);
  connected_ = false;
  ProtoLog().Printf("%s: ---------- Shutdown End. [%s] ----------", "SOCK_Shutdown", server_.c_str());
}

}  // namespace korv::maillib
