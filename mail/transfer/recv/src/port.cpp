// Receive ports: the port records, the port threads and the admission of
// connections.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kobjlib.h"
#include "smtprecv/receiver.h"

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

int Receive_MailData(PortRecord& port, int socket, ThreadSlots& connections, const std::string& clientAddr) {
  static const char* const kMe = "Receive_MailData";
  const size_t count = std::min<size_t>(static_cast<size_t>(std::max(port.settings->RecvThreadCnt, 0)),
                                        connections.size());
  size_t freeSlot = count;
  for (size_t i = 0; i < count; ++i) {
    if (connections[i] && !Is_ActiveThread(connections[i].get(), port.debugLog)) {
      connections[i]->Join();
      connections[i].reset();
    }
    if (!connections[i] && freeSlot == count) freeSlot = i;
  }
  auto drop = [&] {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return -1;
  };
  if (freeSlot == count) {
    LogPrintf(port.debugLog, "SMTP session exceeded of max session(max:%d)", port.settings->RecvThreadCnt);
    return drop();
  }
  auto conn = SOCK_InitSvrParam(socket, port);
  if (!conn) {
    LogPrintf(port.debugLog, "%s :SOCK_InitSvrParam() Failed.", kMe);
    return drop();
  }
  conn->sock->peerAddr = clientAddr.substr(0, 1024);
  ConnectionRecord* raw = conn.release();
  connections[freeSlot] = TransferThread::Start([raw] { return TRecv(std::unique_ptr<ConnectionRecord>(raw)); });
  if (!connections[freeSlot]) {
    delete raw;  // closes the socket
    LogPrintf(port.debugLog, "%s :_beginthreadex() Failed.", kMe);
    return -1;
  }
  LogPrintf(port.debugLog, "%s :Session Start. Slot[%zu] Client[%s] Port[%d]", kMe, freeSlot, clientAddr.c_str(),
            port.port);
  return 0;
}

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
    LogPrintf(port.publicLog, "1928-E メール受信を開始できません,%d,%s,%d,%d", port.port, port.bind.c_str(), 12,
              static_cast<int>(KorvGetLastError()));
    KorvIP_SOCK_FreeSvrParam(port.svr);
    port.svr = nullptr;
    KorvIP_SOCK_Cleanup();
    return 12;
  }
  LogPrintf(port.publicLog, "1926-I メール受信を開始します,%d,%s", port.port, port.bind.c_str());
  ThreadSlots connections(kReceiverMaxThreads);
  int result = 0;
  for (;;) {
    if (port.run && port.run->stop.IsSet()) break;
    int sock = -1;
    char peer[KORVIP_ADDR_MAX] = {0};
    int r = KorvIP_SOCK_Accept_Socket(&sock, port.svr, peer, &t);
    if (r == 1) continue;
    if (r < 0) {
      LogPrintf(port.debugLog, "%s :KorvIP_SOCK_Accept_Socket() Failed. ErrCode=%d.", kMe,
                static_cast<int>(KorvGetLastError()));
      result = 99;
      break;
    }
    Receive_MailData(port, sock, connections, peer);
  }
  // Connections end when their clients quit or their reads time out; those
  // still running after the bound are cut off.
  if (Wait_EndThread(connections, connections.size(), static_cast<uint32_t>(std::max(s.RecvWaitTimeSockThread, 0)),
                     port.debugLog) != 0) {
    LogPrintf(port.debugLog, "%s :Connections still running after %d ms: cut off.", kMe, s.RecvWaitTimeSockThread);
    if (port.run) port.run->abort.Set();
    JoinAll(connections);
  }
  KorvIP_SOCK_FreeSvrParam(port.svr);
  port.svr = nullptr;
  KorvIP_SOCK_Cleanup();
  LogPrintf(port.publicLog, "1927-I メール受信を終了します,%d,%s", port.port, port.bind.c_str());
  return result;
}

}  // namespace korv::mxfer::recv
