// The relay thread: the only owner of the SIP port in the process. Local
// clients (registrations, calls) talk to it over the local socket; it sends
// their messages to the host of the To (request) or From (response) header
// and hands every datagram from the network to the client of its Call-ID.
#include <netinet/in.h>
#include <time.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "clibutil/errcode.h"
#include "clibutil/qumsg.h"
#include "context.h"
#include "kobjlib.h"
#include "sipdigest.h"

extern "C" int KorvSip_BeginThread_Register(std::vector<void*>* handles, KorvLogHandle log);
extern "C" void KorvSip_WaitRegisterThreads(std::vector<void*>* handles);

namespace siplib {
namespace {

constexpr const char* kTag = "KorvSip_Thread_SipMessage";

struct RelayClient {
  std::string callId;
  KorvLSock* sock = nullptr;
  QU_SIPADDR dest{};
};

struct Relay {
  SipMainInfo* ctx = nullptr;
  KorvLogHandle log = nullptr;
  std::mutex lock;
  std::vector<RelayClient> clients;
  KorvLSockSvr* server = nullptr;
  PollEvent changed;  // a client was added
  std::atomic<bool> acceptEnded{false};
};

std::string HeaderValue(QU_MSG* msg, const char* name, int* rc) {
  size_t len = QU_Msg_GetHeaderValueLength(msg, name);
  if (len == 0) {
    *rc = E_NOT_FOUND;
    return {};
  }
  std::string v(len + 1, '\0');
  *rc = QU_Msg_GetHeaderValue(msg, name, v.data(), v.size());
  v.resize(len);
  return v;
}

// "Call-ID" also finds its compact form "i", in any case.
std::string CallIdOf(QU_MSG* msg, int* rc) { return HeaderValue(msg, "Call-ID", rc); }

// A request of a method outside the table (INFO, UPDATE, REFER...) still
// belongs to its dialog, which answers it: its Call-ID from the text.
bool ExtensionRequestCallId(const char* text, std::string* callId) {
  const std::string_view t(text);
  const size_t eol = t.find("\r\n");
  if (eol == std::string_view::npos || !t.substr(0, eol).ends_with(" SIP/2.0")) return false;
  *callId = sipdigest::HeaderValue(t, "Call-ID");
  while (!callId->empty() && (callId->back() == ' ' || callId->back() == '\t')) callId->pop_back();
  return !callId->empty();
}

void AcceptThread(Relay* r) {
  const char* tag = "LSockAcceptThread";
  int rc = Korv_LSockSvr_Listen(r->server, kRelayName, 65535);
  if (rc != 0) {
    LogTo(r->log, "%s: Failed to listen on the local socket.(code:%d)", tag, rc);
    r->acceptEnded = true;
    r->changed.Set();
    return;
  }
  LogTo(r->log, "Korv_Cmu: accept ready.");
  int failures = 0;
  for (;;) {
    if (StopSignalled(r->ctx) || AbnormalEnd().IsSet()) break;
    int code = 0;
    KorvLSock* c = Korv_LSockSvr_Accept(r->server, 250, &code);
    if (c) {
      std::lock_guard<std::mutex> lk(r->lock);
      RelayClient rc2;
      rc2.sock = c;
      r->clients.push_back(rc2);
      r->changed.Set();
      LogTo(r->log, "%s: client accepted.", tag);
      failures = 0;
      continue;
    }
    if (code == KORV_LSOCK_E_TIMEOUT) {
      failures = 0;
      continue;
    }
    LogTo(r->log, "%s: Failed to accept local socket connection.(code:%d)", tag, code);
    if (++failures >= 10) break;
  }
  LogTo(r->log, "%s: ended.", tag);
  r->acceptEnded = true;
  r->changed.Set();
}

// What RelayToClient says of a datagram that is no SIP message.
constexpr int kJunk = -1;

int RelayToClient(Relay* r, const char* text, size_t len) {
  const char* tag = "RelaySipMsgToClient";
  int rc = 0;
  std::string callId;
  QU_MSG* msg = QU_Msg_CreateFromStringEx(text, QU_SIP_LENIENT, &rc);
  if (!msg && rc == E_NOT_SUPPORTED_REQUESTTYPE && ExtensionRequestCallId(text, &callId)) {
    rc = 0;
  } else if (!msg) {
    // From the network: a datagram that is no SIP message is the door's to
    // count (one line a minute per sender), never a line of its own.
    if (rc != E_NOMEMORY) return kJunk;
    LogTo(r->log, "%s: Failed to QU_Msg_CreateFromString()(QUC:%d=%s)", tag, rc, QU_GetErrorName(rc));
    return rc;
  } else {
    callId = CallIdOf(msg, &rc);
    QU_Msg_Free(msg);
  }
  if (rc == E_NOT_FOUND) return 0;  // no Call-ID: dropped
  if (rc != 0) {
    LogTo(r->log, "%s: Failed to get 'Call-ID' Header value.(QUC:%d=%s)", tag, rc, QU_GetErrorName(rc));
    return 1000;
  }
  std::lock_guard<std::mutex> lk(r->lock);
  for (RelayClient& c : r->clients) {
    if (c.callId != callId) continue;
    int s = Korv_LSock_Send(c.sock, text, len);
    if (s != 0) {
      LogTo(r->log, "%s: Failed to local socket sending.(code:%d)", tag, s);
      return 1000;
    }
    return 0;
  }
  return 0;  // nobody's: dropped
}

// Notes the Call-ID and the destination of a client's message.
int NoteClient(Relay* r, RelayClient& c, const char* text) {
  const char* tag = "SetDestinationAddr";
  int rc = 0;
  QU_MSG* msg = QU_Msg_CreateFromStringEx(text, QU_SIP_LENIENT, &rc);
  if (!msg) return rc == E_NOMEMORY || rc == E_BADFORMAT ? rc : E_BAD_DATA;
  std::string callId = CallIdOf(msg, &rc);
  if (rc != 0) {
    QU_Msg_Free(msg);
    return rc == E_NOT_FOUND ? E_BAD_DATA : rc == E_NOMEMORY ? rc : 1000;
  }
  if (c.callId != callId) {
    const char* name = QU_Msg_GetStatusCode(msg) != 0 ? "From" : "To";
    std::string v = HeaderValue(msg, name, &rc);
    if (rc != 0) {
      LogTo(r->log, "%s; Failed to get '%s' Header value length.", tag, name);
      QU_Msg_Free(msg);
      return E_BAD_DATA;
    }
    QU_SIPADDR a;
    rc = QU_SipAddr_FromStringEx(v.c_str(), 0, &a, QU_SIP_LENIENT);
    if (rc != 0) {
      LogTo(r->log, "%s; Failed to StringToAddr.(QUC:%d=%s, string:%s)", tag, rc, QU_GetErrorName(rc), v.c_str());
      QU_Msg_Free(msg);
      return E_BAD_DATA;
    }
    if (a.port == 0) a.port = r->ctx->svrPort;
    c.callId = callId;
    c.dest = a;
  }
  QU_Msg_Free(msg);
  return 0;
}

// A transport error on a request is a 503 from the server that could not be
// reached (RFC 3261 8.1.3.1, 18.4): the INVITE whose datagram met an ICMP
// error is answered so, with a mark that lets the call move on to the next
// server at once. Other requests (ACK, BYE, REGISTER) go on to their timers.
std::string TransportErrorAnswer(std::string_view request, const std::string& err) {
  if (request.substr(0, 7) != "INVITE ") return {};
  auto is = [](std::string_view name, const char* full, const char* compact) {
    auto eq = [&](const char* w) { return name.size() == std::strlen(w) && strncasecmp(name.data(), w, name.size()) == 0; };
    return eq(full) || (compact && eq(compact));
  };
  std::string out = "SIP/2.0 503 Service Unavailable\r\n";
  size_t pos = request.find("\r\n");
  bool callId = false;
  while (pos != std::string_view::npos) {
    const size_t b = pos + 2;
    const size_t e = request.find("\r\n", b);
    if (e == std::string_view::npos || e == b) break;
    const std::string_view line = request.substr(b, e - b);
    std::string_view name = line.substr(0, line.find(':'));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (is(name, "Via", "v") || is(name, "From", "f") || is(name, "To", "t") || is(name, "CSeq", nullptr) ||
        is(name, "Call-ID", "i")) {
      out.append(line).append("\r\n");
      callId = callId || is(name, "Call-ID", "i");
    }
    pos = e;
  }
  if (!callId) return {};
  out += std::string(kTransportErrorHeader) + ": " + err + "\r\nContent-Length: 0\r\n\r\n";
  return out;
}

// The ICMP errors queued on a SIP socket, each met by its original datagram.
void DrainTransportErrors(Relay* r, int fd) {
  korv::netrecv::ReadSendErrors(fd, [r](const char* data, size_t n, int err, const sockaddr_storage& to) {
    const std::string answer = TransportErrorAnswer(std::string_view(data, n), std::to_string(err));
    if (answer.empty()) return;
    LogTo(r->log, "%s: transport error %d on an INVITE to [%s]: answered as 503.", kTag, err,
          korv::netrecv::PeerText(to).c_str());
    RelayToClient(r, answer.data(), answer.size());
  });
}

int SendToServer(Relay* r, const RelayClient& c, const char* text, size_t len) {
  if (c.dest.host[0] == '\0' || c.dest.port == 0) return E_INVALID_ADDRESS;
  std::string host = c.dest.host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  KorvIpLogTarget quiet{};
  if (KorvIP_SOCK_Sendto(r->ctx->sipSock, KORVIP_PROTO_UDP, host.c_str(), c.dest.port, nullptr, nullptr, text,
                         static_cast<int>(len), &quiet) != 1) {
    const int err = static_cast<int>(KorvGetLastError());
    LogTo(r->log, "%s; Failed to send sip message to sip server.(code:%d, addr:%s@%s:%d)", "RelaySipMsgToSipServer",
          err, c.dest.user, c.dest.host, c.dest.port);
    // A server name that gives no address: the call is told so at once,
    // never left to wait as for a server that does not answer.
    if (err == KORVIP_WSAHOST_NOT_FOUND || err == KORVIP_WSATRY_AGAIN || err == KORVIP_WSANO_RECOVERY) {
      const std::string answer = TransportErrorAnswer(std::string_view(text, len), kTransportUnresolved);
      if (!answer.empty()) {
        LogTo(r->log, "%s: the name of the SIP server [%s] does not resolve: answered as 503.", kTag, c.dest.host);
        // The caller holds the clients' lock: straight to the one who asked.
        Korv_LSock_Send(c.sock, answer.data(), answer.size());
      }
    }
    return 1000;
  }
  return 0;
}

// How long the SIP port stays open after the last call without a SIP line.
constexpr auto kOpenAfterLastCall = std::chrono::seconds(2);

// Opens the SIP port, its ICMP errors queued (a server port with nobody
// listening comes back to us so).
bool OpenSipPort(SipMainInfo* ctx) {
  if (!KorvSip_CreateSipListenSocket(ctx)) return false;
  for (int i = 0; i < KORVIP_SOCK_SLOTS; ++i) {
    const int fd = ctx->sipSock->sockets[i];
    if (fd < 0) continue;
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
  }
  return true;
}

}  // namespace
}  // namespace siplib

using namespace siplib;

extern "C" unsigned KorvSip_Thread_SipMessage(KorvLogHandle log) {
  Relay r;
  r.log = log;
  SetDoorLog(log);
  SetRelayState(0);
  SipMainInfo* ctx = KorvSip_Create_MainInfo();
  if (!ctx) {
    LogTo(log, "%s: Failed to KorvSip_Create_MainInfo().(LE:%d)", kTag, static_cast<int>(KorvGetLastError()));
    SetRelayState(-1);
    return 1001;
  }
  r.ctx = ctx;
  std::vector<void*> regThreads;
  unsigned result = 0;
  bool byStop = false;
  std::thread acceptThread;
  AbnormalEnd().Reset();
  do {
    if (!KorvSip_Load_FixedInfo(ctx)) {
      LogTo(log, "%s: Failed to KorvSip_Load_FixedInfo().(code:%d, LE:%d)", kTag, ctx->lastError.load(),
            static_cast<int>(KorvGetLastError()));
      result = 1000;
      break;
    }
    ctx->log = log;
    // The SIP port is open for good only where a SIP line is set up (a
    // server to register with and take calls from); else only while a call
    // or registration is a client, and a while after the last one.
    const bool lineSetUp = !ctx->plain.empty() || !ctx->gateway.empty();
    if (lineSetUp && !OpenSipPort(ctx)) {
      result = 1000;
      break;
    }
    if (!lineSetUp) LogTo(log, "%s: no SIP line set up: the SIP port opens for calls only.", kTag);
    int code = 0;
    r.server = Korv_LSockSvr_Create(1, &code);
    if (!r.server) {
      LogTo(log, "%s: Failed to create Local server socket.(code:%d)", kTag, code);
      result = 1000;
      break;
    }
    auto lastClient = std::chrono::steady_clock::now();
    acceptThread = std::thread(AcceptThread, &r);
    if (int rc = KorvSip_BeginThread_Register(&regThreads, log); rc != 0) {
      LogTo(log, "%s: Failed to KorvSip_BeginThread_Register().(KSC:%d=%s)", kTag, rc, KorvGetErrorName(rc));
      result = 1000;
      break;
    }
    LogTo(log, "%s: start register threads.", kTag);
    SetRelayState(1);
    const int stopFd = ctx->stopEvent->PollFd();
    bool stopping = false;
    std::vector<char> buf(kMsgBuf + 1);
    for (;;) {
      if (!lineSetUp) {
        bool clients;
        {
          std::lock_guard<std::mutex> lk(r.lock);
          clients = !r.clients.empty();
        }
        const auto now = std::chrono::steady_clock::now();
        if (clients) lastClient = now;
        if (clients && !ctx->sipSock && !OpenSipPort(ctx)) {
          result = 1000;
          break;
        }
        if (!clients && ctx->sipSock && now - lastClient > kOpenAfterLastCall) {
          SetListenPort(0);
          KorvIP_SOCK_FreeSvrParam(ctx->sipSock);
          ctx->sipSock = nullptr;
          LogTo(log, "%s: no call: the SIP port is closed.", kTag);
        }
      }
      std::vector<pollfd> fds;
      for (int i = 0; ctx->sipSock && i < KORVIP_SOCK_SLOTS; ++i)
        if (ctx->sipSock->sockets[i] >= 0) fds.push_back({ctx->sipSock->sockets[i], POLLIN, 0});
      const size_t nSip = fds.size();
      fds.push_back({r.changed.Fd(), POLLIN, 0});
      if (!stopping) fds.push_back({stopFd, POLLIN, 0});
      {
        std::lock_guard<std::mutex> lk(r.lock);
        for (const RelayClient& c : r.clients) fds.push_back({Korv_LSock_GetFd(c.sock), POLLIN, 0});
      }
      int n = ::poll(fds.data(), fds.size(), 1000);
      if (n < 0 && errno != EINTR) {
        LogTo(log, "%s: Failed to receive SIP message.(code:%d, LE:%d)", kTag, 2, errno);
        if (WaitStop(ctx, 2000)) stopping = true;
      }
      r.changed.Reset();
      if (!stopping) {
        ctx->stopEvent->DrainPollFd();
        if (ctx->stopEvent->IsSet()) stopping = byStop = true;
      }
      for (size_t i = 0; i < nSip; ++i) {
        if (fds[i].revents & POLLERR) DrainTransportErrors(&r, fds[i].fd);
        if (!(fds[i].revents & POLLIN)) continue;
        SipDoor().Drain(fds[i].fd, [&r](const char* data, size_t n, const sockaddr_storage& from) {
          if (RelayToClient(&r, data, n) == kJunk) SipDoor().Junk(from);
        });
      }
      SipDoor().Flush();
      {
        std::lock_guard<std::mutex> lk(r.lock);
        for (size_t i = r.clients.size(); i-- > 0;) {
          RelayClient& c = r.clients[i];
          uint32_t bytes = 0;
          int rc = Korv_LSock_Peek(c.sock, &bytes);
          if (rc != 0) {
            if (rc != KORV_LSOCK_E_PEER_GONE) LogTo(log, "%s: Failed to Korv_LSock_Peek().(code:%d)", kTag, rc);
            Korv_LSock_Close(c.sock);
            r.clients.erase(r.clients.begin() + static_cast<long>(i));
            continue;
          }
          if (bytes == 0) continue;
          uint32_t got = 0;
          rc = Korv_LSock_Recv(c.sock, buf.data(), kMsgBuf, &got);
          if (rc != 0) {
            LogTo(log, "%s: Failed to Korv_LSock_Recv().(code:%d)", kTag, rc);
            Korv_LSock_Close(c.sock);
            r.clients.erase(r.clients.begin() + static_cast<long>(i));
            continue;
          }
          buf[got] = '\0';
          if (int nc = NoteClient(&r, c, buf.data()); nc != 0) {
            LogTo(log, "%s: Failed to set call-id.(KSC:%d=%s)", kTag, nc, KorvGetErrorName(nc));
            continue;
          }
          if (int sc = SendToServer(&r, c, buf.data(), got); sc != 0) {
            LogTo(log, "%s: Failed to send sip message.(KSC:%d=%s)", kTag, sc, KorvGetErrorName(sc));
            continue;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (stopping && r.clients.empty()) {
          result = 0;
          break;
        }
      }
      if (!stopping && r.acceptEnded) {
        LogTo(log, "%s: 'Local socket listen' thread ended.", kTag);
        result = 1000;
        break;
      }
    }
  } while (false);
  {
    uint16_t port = 0;
    if (KorvSip_RelayState(&port, nullptr) == 0) SetRelayState(-1);
  }
  if (!byStop) AbnormalEnd().Set();
  if (acceptThread.joinable()) acceptThread.join();
  KorvSip_WaitRegisterThreads(&regThreads);
  {
    std::lock_guard<std::mutex> lk(r.lock);
    for (RelayClient& c : r.clients) Korv_LSock_Close(c.sock);
    r.clients.clear();
  }
  Korv_LSockSvr_Close(r.server);
  SetListenPort(0);
  SipDoor().Flush(true);
  RtpDoor().Flush(true);
  SetDoorLog(nullptr);
  KorvSip_Free_MainInfo(ctx);
  return result;
}
