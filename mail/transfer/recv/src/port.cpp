// Receive ports: the port records and the port threads, whose connections
// come in through the product's one door (netrecv/door.h).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "kobjlib.h"
#include "korv/front.h"
#include "smtprecv/receiver.h"
#include "svcctllib.h"

namespace korv::mxfer::recv {

PortRecord::~PortRecord() {
  if (svr != nullptr) KorvIP_SOCK_FreeSvrParam(svr);
}

std::unique_ptr<PortRecord> SOCK_InitSvrMainParam(int port, const std::string& folder, const std::string& bind,
                                                  const MailTransferSettings* settings, pid_t managerPid,
                                                  RunControl* run, const RelayPolicy* relay) {
  if (folder.empty() || bind.empty() || settings == nullptr) return nullptr;
  KorvIpLogTarget t{};
  t.logFile = settings->DebugLog.fileName.c_str();
  t.mutexName = settings->DebugLog.mutexName.c_str();
  KorvIpSvrParam* svr = KorvIP_SOCK_AllocSvrParam(KORVIP_PROTO_TCP, port, settings->SelectTimeOut,
                                                  settings->WaitConnectQueCnt, bind.c_str(), &t);
  if (svr == nullptr) {
    LogPrintf(&settings->DebugLog, "%s :KorvIP_SOCK_AllocSvrParam() Failed. Port=%d. ErrCode=%d.",
              "SOCK_InitSvrMainParam", port, static_cast<int>(KorvGetLastError()));
    return nullptr;
  }
  auto p = std::make_unique<PortRecord>();
  p->svr = svr;
  p->port = port;
  p->bind = bind;
  p->folder = folder;
  p->settings = settings;
  p->publicLog = &settings->PublicLog;
  p->debugLog = &settings->DebugLog;
  p->managerPid = managerPid;
  p->run = run;
  p->relay = relay;
  return p;
}

ConnectionRecord::~ConnectionRecord() {
  if (sock) SOCK_Shutdown(*sock);
  if (mailFd >= 0) {
    ::close(mailFd);
    mailFd = -1;
  }
  if (mailMutex && mutexHeld) KorvReleaseMutex(mailMutex.get());
}

std::unique_ptr<ConnectionRecord> SOCK_InitSvrParam(int socket, const PortRecord& port) {
  auto c = std::make_unique<ConnectionRecord>();
  c->sock = SOCK_Initialize();
  c->folder = port.folder;
  c->port = port.port;
  c->portRecord = &port;
  c->settings = port.settings;
  c->sock->fd = socket;
  int one = 1;  // replies are small writes
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  c->sock->serverName = port.settings->SmtpServerName;
  c->sock->port = port.port;
  c->sock->ioTimeoutMs = port.settings->IOTimeOutRecv;
  c->sock->log = &port.settings->CommandLog;
  c->sock->abort = port.run ? &port.run->abort : nullptr;
  return c;
}

namespace {

// What one client can hold of a receive port: the port's sessions
// (RecvThreadCnt) in all, a quarter of them but at least eight per address
// (a relay opens several); each command and mail in the time of one read
// (IOTimeOutRecv) from the last reply, a mail taking longer while it comes
// at 1 KiB/s.
netrecv::DoorBounds PortBounds(const MailTransferSettings& s) {
  netrecv::DoorBounds b;
  b.maxConnections = std::clamp(s.RecvThreadCnt, 1, kReceiverMaxThreads);
  b.maxPerAddress = std::min(b.maxConnections, std::max(8, b.maxConnections / 4));
  const int read = s.IOTimeOutRecv > 0 ? s.IOTimeOutRecv : -1;
  b.dialogue = netrecv::DialogueBounds{read, read, 1024};
  return b;
}

std::string Farewell(netrecv::DropReason why) {
  switch (why) {
    case netrecv::DropReason::Room:
    case netrecv::DropReason::Refused:
      return "421 4.7.0 Too many connections, closing transmission channel\r\n";
    case netrecv::DropReason::Slow:
      return "421 4.4.2 Timeout, closing transmission channel\r\n";
    case netrecv::DropReason::Closing:
      break;
  }
  return "421 4.3.2 Service shutting down, closing transmission channel\r\n";
}

}  // namespace

int TPort(PortRecord& port) {
  static const char* const kMe = "TPort";
  const MailTransferSettings& s = *port.settings;
  KorvIpLogTarget t{};
  t.logFile = s.DebugLog.fileName.c_str();
  t.mutexName = s.DebugLog.mutexName.c_str();
  if (!KorvIP_SOCK_Startup(0, &t)) {
    LogPrintf(port.publicLog, "1928-E メール受信を開始できません,%d,%s,%d,%d", port.port, port.bind.c_str(), 11,
              static_cast<int>(KorvGetLastError()));
    return 11;
  }
  if (KorvIP_SOCK_CreateListenSocket(port.svr, &t) == 0) {
    const int err = static_cast<int>(KorvGetLastError());
    LogPrintf(port.publicLog, "1928-E メール受信を開始できません,%d,%s,%d,%d", port.port, port.bind.c_str(), 12, err);
    // The port and whoever holds it, in the public log and on the terminal.
    std::string line = "メール受信ポート[" + std::to_string(port.port) + "]で待ち受けできません。";
    constexpr int kAddressInUse = 10048;  // the IP library's code of EADDRINUSE
    if (err == kAddressInUse) {
      line += KorvPortHeldText(port.port, false);
    } else {
      line += "[エラーコード " + std::to_string(err) + "]";
    }
    LogPrintf(port.publicLog, "%s", line.c_str());
    korv::front::Refuse(line);
    KorvIP_SOCK_FreeSvrParam(port.svr);
    port.svr = nullptr;
    KorvIP_SOCK_Cleanup();
    return 12;
  }
  LogPrintf(port.publicLog, "1926-I メール受信を開始します,%d,%s", port.port, port.bind.c_str());
  if (port.listening) port.listening->fetch_add(1);
  // Every connection comes in through the product's door, which bounds
  // what one client can hold of the port.
  netrecv::Door door(
      PortBounds(s), [&port](const std::string& line) { LogPrintf(port.debugLog, "%s :%s", "TPort", line.c_str()); },
      [&port](netrecv::Door::Link& link) {
        auto conn = SOCK_InitSvrParam(link.fd(), port);
        if (!conn) {
          LogPrintf(port.debugLog, "%s :SOCK_InitSvrParam() Failed.", "Receive_MailData");
          return;
        }
        conn->sock->door = &link;
        conn->sock->peerAddr = link.address().substr(0, 1024);
        LogPrintf(port.debugLog, "%s :Session Start. Client[%s] Port[%d]", "Receive_MailData", link.peer().c_str(),
                  port.port);
        (void)TRecv(std::move(conn));
      });
  door.SetFarewell(Farewell);
  door.SetPublic([&port](const std::string& addr, const std::string& text) {
    LogPrintf(port.publicLog, "1929-W メール受信の接続を制限しました,%d,%s,%s", port.port, addr.c_str(), text.c_str());
  });
  std::vector<pollfd> fds;
  for (int i = 0; i < port.svr->count; ++i)
    if (port.svr->sockets[i] >= 0) fds.push_back(pollfd{port.svr->sockets[i], POLLIN, 0});
  const size_t listening = fds.size();
  if (port.run) fds.push_back(pollfd{port.run->stop.Fd(), POLLIN, 0});
  const int waitMs = s.SelectTimeOut > 0 ? std::min(s.SelectTimeOut, 1000) : 1000;
  int result = 0;
  for (;;) {
    if (port.run && port.run->stop.IsSet()) break;
    for (auto& p : fds) p.revents = 0;
    const int n = ::poll(fds.data(), fds.size(), waitMs);
    door.Reap();
    if (n < 0 && errno != EINTR) {
      LogPrintf(port.debugLog, "%s :select() Failed. ErrCode=%d.", kMe, errno);
      result = 99;
      break;
    }
    for (size_t i = 0; i < listening && n > 0; ++i)
      if (fds[i].revents & POLLIN) door.Accept(fds[i].fd);
  }
  // Sessions end when their clients quit or their reads time out; those
  // still running after the bound are cut off.
  const int grace = std::max(s.RecvWaitTimeSockThread, 0);
  if (door.Open() > 0) LogPrintf(port.debugLog, "%s :Waiting up to %d ms for %zu sessions.", kMe, grace, door.Open());
  door.Close(grace);
  KorvIP_SOCK_FreeSvrParam(port.svr);
  port.svr = nullptr;
  KorvIP_SOCK_Cleanup();
  LogPrintf(port.publicLog, "1927-I メール受信を終了します,%d,%s", port.port, port.bind.c_str());
  return result;
}

}  // namespace korv::mxfer::recv
