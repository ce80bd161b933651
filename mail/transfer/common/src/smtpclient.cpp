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

namespace {

constexpr size_t kReplyLine = 2047;

std::string Cut(const std::string& line) { return line.substr(0, kReplyLine); }

// A step's outcome as SendProtocol gives it: 1 the wanted reply; -1 another
// (named in the transcript; a 421 ends the session) or a session that broke
// after the command went (shut down); the failed send's result otherwise.
int Judged(SocketBlock& session, const SessionWire& w, smtpcore::Step st, const smtpcore::Reply& r,
           StringList* transcript, std::string* reply, const std::string* rcpt = nullptr) {
  const std::string line = Cut(r.Last());
  if (reply) *reply = line;
  if (st == smtpcore::Step::Ok) return 1;
  if (st == smtpcore::Step::Lost) {
    SOCK_Shutdown(session);
    session.cause = w.cause;
    if (!w.cause.empty()) LogPrintf(session.log, "%s: %s. [%s:%d]", "SmtpSession", w.cause.c_str(), session.peerAddr.c_str(), session.port);
    if (w.sendResult != 1) return w.sendResult;
    // the transcript names why no reply came
    AddTranscript(transcript, w.cause.empty() ? std::string("the connection broke") : w.cause);
    return -1;
  }
  // the server ends the session: nothing more can be sent on it
  if (line.compare(0, 3, "421") == 0) SOCK_Shutdown(session);
  AddTranscript(transcript, rcpt ? *rcpt + "," + line : line);
  return -1;
}

}  // namespace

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
  w.connectCause.clear();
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
  const uint32_t why = KorvGetLastError();
  // A name that does not resolve is a server not reached, never this machine.
  const bool unresolved = r == 0 && (why == KORVIP_WSAHOST_NOT_FOUND || why == KORVIP_WSATRY_AGAIN ||
                                     static_cast<int>(why) == KORVIP_E_NO_ADDRESS);
  w.connectCause = unresolved ? std::string(kUnresolvedCause) : "接続できません(" + std::to_string(why) + ")";
  char text[600];
  std::snprintf(text, sizeof text, "Connectting Smtp Server Failed.[%s/%d][%d]%s", w.server.c_str(), w.port, r,
                unresolved ? " the server name does not resolve" : "");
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
  SessionWire wire(*block);
  smtpcore::Reply reply;
  if (smtpcore::Greeting(wire, reply) != smtpcore::Step::Ok) {
    AddTranscript(transcript, reply.complete ? Cut(reply.Last()) : wire.cause);
    w.connectCause = reply.complete ? "応答を受け付けませんでした(" + Cut(reply.Last()) + ")" : wire.cause;
    if (!reply.complete) LogPrintf(w.commandLog, "%s: %s. [%s:%d]", kMe, wire.cause.c_str(), w.server.c_str(), w.port);
    SOCK_Shutdown(*block);
    KorSmtp_Sock_Cleanup();
    return -1;
  }
  const std::string& host = w.settings->SmtpServerName;
  const smtpcore::Step hello = smtpcore::Hello(wire, host, reply);
  if (hello == smtpcore::Step::Ok) {
    w.session = std::move(block);
    return 1;
  }
  Judged(*block, wire, hello, reply, transcript, nullptr);
  w.connectCause = hello == smtpcore::Step::Lost ? wire.cause : "EHLOとHELOを受け付けませんでした(" + Cut(reply.Last()) + ")";
  SOCK_Shutdown(*block);
  KorSmtp_Sock_Cleanup();
  return -1;
}

SessionWire::SessionWire(SocketBlock& session) : s_(session) {
  if (s_.bufPos > 0) {
    s_.buffer.erase(0, s_.bufPos);
    s_.bufPos = 0;
  }
  // Every reply whole within the send I/O time, however the server trickles it.
  times = smtpcore::Times::Io(s_.ioTimeoutMs);
}

bool SessionWire::Write(std::string_view bytes) {
  sendResult = SendWhole(s_, std::string(bytes), "SendProtocol");
  return sendResult == 1;
}

smtpcore::Got SessionWire::Read(std::string& into, int waitMs) {
  const size_t have = into.size();
  into.resize(have + kSockReadChunk);
  size_t got = 0;
  const int io = s_.ioTimeoutMs;
  s_.ioTimeoutMs = std::max(1, std::min(waitMs, io));
  const int r = SOCK_RecvData(s_, into.data() + have, kSockReadChunk, got);
  s_.ioTimeoutMs = io;
  into.resize(have + (r == 1 ? got : 0));
  if (r == 1 && got > 0) return smtpcore::Got::Bytes;
  if (r == -1 && s_.timedOut) return smtpcore::Got::Late;
  into.clear();
  return smtpcore::Got::Failed;
}

void SessionWire::Log(std::string_view line) {
  constexpr std::string_view kReceived = "[R]: ";
  if (line.substr(0, kReceived.size()) == kReceived && line.size() > kReceived.size() + kReplyLine)
    line = line.substr(0, kReceived.size() + kReplyLine);
  LogPrintf(s_.log, "%.*s", static_cast<int>(line.size()), line.data());
}

namespace {

// One step of the core on the session, judged as SendProtocol judges.
template <typename Step>
int Run(SocketBlock& session, StringList* transcript, std::string* reply, const std::string* rcpt, Step step) {
  SessionWire w(session);
  smtpcore::Reply r;
  const smtpcore::Step st = step(w, r);
  return Judged(session, w, st, r, transcript, reply, rcpt);
}

}  // namespace

int iSMTP_SendHELO(SocketBlock& session, StringList* transcript, const std::string& host) {
  return Run(session, transcript, nullptr, nullptr,
             [&](smtpcore::Wire& w, smtpcore::Reply& r) { return smtpcore::Helo(w, host, r); });
}

int SmtpMailFrom(SocketBlock& session, const std::string& path, smtpcore::PathForm form, StringList* transcript) {
  return Run(session, transcript, nullptr, nullptr,
             [&](smtpcore::Wire& w, smtpcore::Reply& r) { return smtpcore::MailFrom(w, path, r, form); });
}

int SmtpRcptTo(SocketBlock& session, const std::string& path, smtpcore::PathForm form, StringList* transcript,
               std::string* reply) {
  return Run(session, transcript, reply, &path,
             [&](smtpcore::Wire& w, smtpcore::Reply& r) { return smtpcore::RcptTo(w, path, r, form); });
}

int SmtpData(SocketBlock& session, StringList* transcript) {
  return Run(session, transcript, nullptr, nullptr, smtpcore::Data);
}

int SmtpDataOut::Sent(bool ok) {
  if (ok) return 1;
  s_.cause = w_.cause;
  SOCK_Shutdown(s_);
  return w_.sendResult != 1 ? w_.sendResult : -1;
}

int SmtpDataOut::Raw(std::string_view bytes) { return Sent(body_.Raw(bytes)); }

int SmtpDataOut::Line(std::string_view line) { return Sent(body_.Line(line)); }

int SmtpDataOut::Finish(StringList* transcript, bool* inDoubt) {
  smtpcore::Reply r;
  if (inDoubt) *inDoubt = false;
  switch (body_.Finish(r)) {
    case smtpcore::Body::End::Taken:
      return 1;
    case smtpcore::Body::End::Refused:
      if (r.Last().size() >= 3) return Judged(s_, w_, smtpcore::Step::Refused, r, transcript, nullptr);
      // no SMTP reply to the end: nothing is known of the mail
      if (inDoubt) *inDoubt = true;
      w_.cause = "the reply to the end of the mail is no SMTP reply";
      return Judged(s_, w_, smtpcore::Step::Lost, r, transcript, nullptr);
    case smtpcore::Body::End::LostBeforeEnd:
      break;
    case smtpcore::Body::End::LostAfterEnd:
      if (inDoubt) *inDoubt = true;
      break;
  }
  return Judged(s_, w_, smtpcore::Step::Lost, r, transcript, nullptr);
}

int iSMTP_SendQUIT(SocketBlock& session, StringList* transcript) {
  return Run(session, transcript, nullptr, nullptr, smtpcore::Quit);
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
