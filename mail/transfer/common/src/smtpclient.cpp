#include "mailxfer/smtpclient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "iplib.h"
#include "mailxfer/boxfile.h"
#include "mailxfer/texts.h"

namespace korv::mxfer {

WorkerRecord::~WorkerRecord() {
  if (lock && lockHeld) KorvReleaseMutex(lock.get());
  lockHeld = false;
  if (session) SOCK_Shutdown(*session);
}

std::unique_ptr<BoxRecord> SOCK_InitCltMainParam(const std::string& folder, DnsCache* cache,
                                                 const MailTransferSettings* settings, pid_t managerPid, int kind,
                                                 RunControl* run) {
  if (folder.empty() || settings == nullptr || settings->SendErrFolder.empty()) return nullptr;
  auto box = std::make_unique<BoxRecord>();
  box->folder = folder.size() > 520 ? folder.substr(0, 520) : folder;
  box->cache = cache;
  box->settings = settings;
  box->managerPid = managerPid;
  box->publicLog = &settings->PublicLog;
  box->debugLog = &settings->DebugLog;
  box->kind = kind;
  box->run = run;
  return box;
}

std::unique_ptr<WorkerRecord> SOCK_InitCltParam(const BoxRecord& box, const std::string& mailFile) {
  auto w = std::make_unique<WorkerRecord>();
  if (!MailMutexName(mailFile, w->lockName)) return nullptr;
  w->cache = box.cache;
  w->mailFile = mailFile;
  w->kind = box.kind;
  w->settings = box.settings;
  w->publicLog = box.publicLog;
  w->debugLog = box.debugLog;
  w->commandLog = &box.settings->CommandLog;
  w->run = box.run;
  return w;
}

void KorSmtp_Sock_FreeCltParm(std::unique_ptr<WorkerRecord>& record) { record.reset(); }

bool KorSmtp_Sock_Startup(const LogTarget* log) {
  KorvIpLogTarget t{};
  if (log) {
    t.logFile = log->fileName.c_str();
    t.mutexName = log->mutexName.c_str();
  }
  return KorvIP_SOCK_Startup(0, log ? &t : nullptr) != 0;
}

void KorSmtp_Sock_Cleanup() { KorvIP_SOCK_Cleanup(); }

void AddTranscript(StringList* transcript, const std::string& text, bool always) {
  if (transcript == nullptr) return;
  if (!always && std::find(transcript->begin(), transcript->end(), text) != transcript->end()) return;
  transcript->push_back(text);
}

int SendWhole(SocketBlock& session, const std::string& text, const char* me) {
  size_t sent = 0;
  int r = SOCK_SendData(session, text.data(), text.size(), sent);
  if (r != 1) return r;
  if (sent != text.size()) {
    LogPrintf(session.log, "%s: Send Data Size Unmatch. [%zu] => [%zu]", me, text.size(), sent);
    return -1;
  }
  return 1;
}

int SOCK_ConnectServer(WorkerRecord& w, SocketBlock& block, StringList* transcript) {
  KorvIpLogTarget t{};
  if (block.log) {
    t.logFile = block.log->fileName.c_str();
    t.mutexName = block.log->mutexName.c_str();
  }
  char addr[KORVIP_ADDR_MAX] = {0};
  int fd = -1;
  int r = KorvIP_SOCK_Connect(&fd, 1, w.server.c_str(), w.port, block.connectTimeoutMs, addr, &t);
  if (r == 1) {
    block.fd = fd;
    block.peerAddr = addr;
    // Commands are small writes after larger ones (".", QUIT): without this
    // each would wait for the peer's delayed acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return 1;
  }
  char text[600];
  std::snprintf(text, sizeof text, "Connectting Smtp Server Failed.[%s/%d][%d]", w.server.c_str(), w.port, r);
  AddTranscript(transcript, text, true);
  return r == -1 ? 0 : -1;
}

int KorSmtp_Sock_Connect(WorkerRecord& w, StringList* transcript) {
  static const char* const kMe = "KorSmtp_Sock_Connect";
  if (!KorSmtp_Sock_Startup(w.commandLog)) {
    AddTranscript(transcript, "WSAStartup, WinSockVersionCheck Failed.[" + std::to_string(KorvGetLastError()) + "]");
    return 0;
  }
  auto block = SOCK_Initialize();
  block->serverName = w.server;
  block->port = w.port;
  block->ioTimeoutMs = w.settings->IOTimeOutSend;
  block->connectTimeoutMs = w.settings->ConnectTimeOut;
  block->log = w.commandLog;
  block->abort = w.run ? &w.run->abort : nullptr;
  int r = SOCK_ConnectServer(w, *block, transcript);
  if (r != 1) {
    LogPrintf(w.commandLog, "%s :SOCK_ConnectServer() Failed. RtnCode=%d. [%s:%d]", kMe, r, w.server.c_str(), w.port);
    KorSmtp_Sock_Cleanup();
    return r;
  }
  std::string line;
  int g;
  while ((g = SmtpRecvReply(*block, "220", line)) == 1) {
  }
  if (g != 0) {
    AddTranscript(transcript, line);
    SOCK_Shutdown(*block);
    KorSmtp_Sock_Cleanup();
    return -1;
  }
  const std::string& host = w.settings->SmtpServerName;
  if (iSMTP_SendEHLO(*block, nullptr, nullptr, host) == 1 || iSMTP_SendHELO(*block, transcript, host) == 1) {
    w.session = std::move(block);
    return 1;
  }
  SOCK_Shutdown(*block);
  KorSmtp_Sock_Cleanup();
  return -1;
}

int SmtpRecvReply(SocketBlock& session, const char* expected, std::string& line) {
  line.clear();
  std::string chunk;
  for (;;) {
    int r = KorSmtp_Sock_ReceiveLine(session, chunk, 2047);
    if (r < 0) {
      SOCK_Shutdown(session);
      return -1;
    }
    if (line.size() < 2047) line += chunk.substr(0, 2047 - line.size());
    if (r == 1) break;
  }
  LogPrintf(session.log, "[R]: %s", line.c_str());
  if (line.size() < 3 || line.compare(0, 3, expected) != 0) return -1;
  return line.size() > 3 && line[3] == '-' ? 1 : 0;
}

int SendProtocol(SocketBlock& session, const std::string& command, const char* expected, StringList* transcript,
                 std::string* reply) {
  static const char* const kMe = "SendProtocol";
  if (reply) reply->clear();
  int s = SendWhole(session, command, kMe);
  if (s != 1) {
    SOCK_Shutdown(session);
    return s;
  }
  std::string first = command.substr(0, command.find_first_of("\r\n"));
  LogPrintf(session.log, "[S]: %s", first.c_str());
  std::string line;
  int r;
  while ((r = SmtpRecvReply(session, expected, line)) == 1) {
  }
  if (reply) *reply = line;
  if (r == 0) return 1;
  // the server ends the session: nothing more can be sent on it
  if (line.compare(0, 3, "421") == 0) SOCK_Shutdown(session);
  if (StartsNoCase(command, "RCPT TO")) {
    AddTranscript(transcript, ExtractMailAddress(first) + "," + line);
  } else {
    AddTranscript(transcript, line);
  }
  return -1;
}

int iSMTP_SendEHLO(SocketBlock& session, const char* keyword, std::string* out, const std::string& host) {
  static const char* const kMe = "iSMTP_SendEHLO";
  const std::string cmd = "EHLO " + host + "\r\n";
  if (SendWhole(session, cmd, kMe) != 1) return -1;
  LogPrintf(session.log, "[S]: EHLO %s", host.c_str());
  std::string line;
  for (;;) {
    int r = SmtpRecvReply(session, "250", line);
    if (r < 0) return -1;
    if (keyword && out && line.size() > 4 && StartsNoCase(std::string_view(line).substr(4), keyword)) *out = line;
    if (r == 0) return 1;
  }
}

int iSMTP_SendHELO(SocketBlock& session, StringList* transcript, const std::string& host) {
  return SendProtocol(session, "HELO " + host + "\r\n", "250", transcript);
}

int iSMTP_SendQUIT(SocketBlock& session, StringList* transcript) {
  return SendProtocol(session, "QUIT\r\n", "221", transcript);
}

int SmtpCloseSession(WorkerRecord& w, bool quit, StringList* transcript) {
  if (!w.session) return 1;
  if (quit) iSMTP_SendQUIT(*w.session, transcript);
  SOCK_Shutdown(*w.session);
  w.session.reset();
  KorSmtp_Sock_Cleanup();
  return 1;
}

}  // namespace korv::mxfer
