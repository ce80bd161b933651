// The relay sender's SMTP client session: the records that carry a box and
// a mail file through the worker threads, opening a session (connect,
// greeting, EHLO or HELO), the steps of a mail transaction, and QUIT, each
// spoken by the SMTP core over the session's socket. Failure replies are
// collected in a transcript for the returned mail.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

#include "mailxfer/runtime.h"
#include "mailxfer/settings.h"
#include "mailxfer/sock.h"
#include "smtpcore/smtpcore.h"

namespace korv::mxfer {

struct DnsCache;  // the MX cache of the sender

inline constexpr int kBoxSend = 0;
inline constexpr int kBoxReturn = 1;
inline constexpr int kBoxResend = 2;

// The cause words of a server whose name does not resolve.
inline constexpr const char* kUnresolvedCause = "名前解決できません";

// One watched box folder of one kind.
struct BoxRecord {
  std::string folder;
  DnsCache* cache = nullptr;
  const MailTransferSettings* settings = nullptr;
  pid_t managerPid = 0;
  const LogTarget* publicLog = nullptr;
  const LogTarget* debugLog = nullptr;
  int kind = kBoxSend;
  RunControl* run = nullptr;
};

struct FileCloser {
  void operator()(FILE* f) const noexcept {
    if (f) std::fclose(f);
  }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// One mail file being handled by a worker.
struct WorkerRecord {
  std::string server;      // host name or address to connect to (256)
  std::string serverAddr;  // its address (31)
  int port = 25;
  std::unique_ptr<SocketBlock> session;
  DnsCache* cache = nullptr;
  std::string mailFile;
  std::string lockName;
  kobj::UniqueHandle lock;  // the per-file mutex while held
  bool lockHeld = false;
  UniqueFile openMail;
  int kind = kBoxSend;
  UniqueFile templateFile;
  const MailTransferSettings* settings = nullptr;
  const LogTarget* publicLog = nullptr;
  const LogTarget* commandLog = nullptr;
  const LogTarget* debugLog = nullptr;
  RunControl* run = nullptr;
  // Why the last session could not be opened, in words for the public
  // log ("名前解決できません" when the server's name does not resolve).
  std::string connectCause;
  ~WorkerRecord();
};

std::unique_ptr<BoxRecord> SOCK_InitCltMainParam(const std::string& folder, DnsCache* cache,
                                                 const MailTransferSettings* settings, pid_t managerPid, int kind,
                                                 RunControl* run);
std::unique_ptr<WorkerRecord> SOCK_InitCltParam(const BoxRecord& box, const std::string& mailFile);
// Releases the lock, closes the files and frees the record.
void KorSmtp_Sock_FreeCltParm(std::unique_ptr<WorkerRecord>& record);

// Socket layer start-up and clean-up (one clean-up per successful start-up).
bool KorSmtp_Sock_Startup(const LogTarget* log);
void KorSmtp_Sock_Cleanup();

// Adds a failure text once (always, when always is set).
void AddTranscript(StringList* transcript, const std::string& text, bool always = false);

// 1 connected, 0 failure, -1 time-out or unresolvable name.
int SOCK_ConnectServer(WorkerRecord& w, SocketBlock& block, StringList* transcript);
// 1 session open (greeting and EHLO/HELO done), 0 start-up or session block
// failed, -1 refused greeting or hello, or the connect result.
int KorSmtp_Sock_Connect(WorkerRecord& w, StringList* transcript);
int iSMTP_SendHELO(SocketBlock& session, StringList* transcript, const std::string& host);
int iSMTP_SendQUIT(SocketBlock& session, StringList* transcript);
// Sends QUIT when quit is set, closes the socket, frees the session: 1.
int SmtpCloseSession(WorkerRecord& w, bool quit, StringList* transcript);
// Sends text whole; -1 and a log line on a short send; else the send result.
int SendWhole(SocketBlock& session, const std::string& text, const char* me);

// The steps of a mail transaction: 1 when the final reply has the expected
// code; -1 another reply (named in the transcript; a 421 ends the session),
// a broken connection (shut down: its fd is -1 afterwards; the core's cause
// in the transcript) or a short send; else the send result. The relay writes its paths with a blank after the
// colon; its returned mails without.
int SmtpMailFrom(SocketBlock& session, const std::string& path, smtpcore::PathForm form, StringList* transcript);
// reply (may be null) gets the reply line.
int SmtpRcptTo(SocketBlock& session, const std::string& path, smtpcore::PathForm form, StringList* transcript,
               std::string* reply = nullptr);
int SmtpData(SocketBlock& session, StringList* transcript);

// The SMTP core's wire over a session: what it read waits in the session's
// buffer; reply lines are logged cut as the relay has always cut them.
class SessionWire : public smtpcore::Wire {
 public:
  explicit SessionWire(SocketBlock& session);
  bool Write(std::string_view bytes) override;
  smtpcore::Got Read(std::string& into, int waitMs) override;
  std::string& Pending() override { return s_.buffer; }
  void Log(std::string_view line) override;
  int sendResult = 1;  // the last send's result (SOCK_SendData's, -1 for a short one)

 private:
  SocketBlock& s_;
};

// The data of a mail after the 354, bytes as stored (dots already doubled)
// or lines made here (dot-stuffed), in writes of 64 KiB; Finish sends the
// rest with the final dot and judges the 250 as the steps do.
class SmtpDataOut {
 public:
  explicit SmtpDataOut(SocketBlock& session) : s_(session), w_(session), body_(w_, 65536) {}
  // 1, or the failed send's result (the session is shut down).
  int Raw(std::string_view bytes);
  int Line(std::string_view line);
  // inDoubt (may be null): the final dot went out and no reply came, so the
  // server may hold the mail.
  int Finish(StringList* transcript, bool* inDoubt = nullptr);

 private:
  int Sent(bool ok);
  SocketBlock& s_;
  SessionWire w_;
  smtpcore::Body body_;
};

}  // namespace korv::mxfer
