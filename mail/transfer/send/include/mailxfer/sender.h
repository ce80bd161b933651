// The relay sender: reading and moving transfer mail files, the mail
// monitor's returns, relay attempts through servers and by MX, the SMTP
// mail transaction, header encoders and the returned-mail report, the
// workers, the box threads and the main routine.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "mailxfer/dnscache.h"
#include "mailxfer/runtime.h"
#include "mailxfer/settings.h"
#include "mailxfer/smtpclient.h"

namespace korv::mxfer::send {

inline constexpr const char* kInstanceMutex = "Korvane_SmtpClient_Mutex_Exists";
inline constexpr const char* kCacheMutexStem = "Korvane_SmtpDns_Mutex_Access";
inline constexpr int kMaxBoxRecords = 60;

// ---- reading and moving mail files (transfer boxes) -------------------------------

// Reads a file piece by piece (lines cut at a size); knows whether a piece
// begins a line, so that only line starts are taken for keywords.
class PieceReader {
 public:
  explicit PieceReader(FILE* f) : f_(f) {}
  // false at the end; piece keeps its line feed when it has one.
  bool Next(std::string& piece, size_t max);
  bool AtLineStart() const { return lineStart_; }

 private:
  FILE* f_;
  bool lineStart_ = true;
  bool nextStart_ = true;
};

bool IsMlMailFile(const std::string& path);
bool ReadMailInfo(WorkerRecord& w, std::string& sender, StringList& list, std::string& msgId, int mode);
bool ReadMlMailInfo(WorkerRecord& w, std::string& sender, StringList& list, std::string& msgId, int mode);
int IsMailMonitorAddress(const WorkerRecord& w, const std::string& address);
bool IsAllRcptSent(const StringList& recipients, const StringList& sent);
bool ExistsSendRcptToByDomain(const StringList& recipients, const StringList& sent, const std::string& domain);
// The first comma-separated field of a sent or refused entry.
std::string EntryRecipient(const std::string& entry);
// The recipients of such entries, for lookups (a mail may have thousands).
std::unordered_set<std::string> EntryRecipients(const StringList& entries);
std::string DomainOf(const std::string& address);
bool CopyToNextBox(const WorkerRecord& w, const std::string& source, const std::string& target, const StringList& sent,
                   const StringList& transcript, const LogTarget* log);
void FinishMailFile(const std::string& source, const MailTransferContext& ctx, bool backup, bool& mwFlag,
                    const std::string& backupFolder, const LogTarget* log);
// "<f5>_<f6>_<f7>_<f8>_<f9>.eml" of an ML name, the five fields of a plain one.
std::string ReceivedMailName(const std::string& path);

// ---- mail-monitor returns ------------------------------------------------------------

bool CheckReturnFromMw(const std::string& path, const MailTransferContext& ctx, bool backupByMWatch,
                       const std::string& backupFolder, bool& mwFlag, const LogTarget* publicLog,
                       const LogTarget* debugLog);

// ---- relay attempts ----------------------------------------------------------------------

void CheckOwnServers(const WorkerRecord& w, StringList& own, const LogTarget* log);
bool IsOwnServer(const StringList& own, const std::string& name);
// True when a configured server is usable at all (not every one is this machine).
bool HaveUsableServer(const WorkerRecord& w, const StringList& own);
struct RelayLists {
  StringList recipients, sent, refused, transcript;
  // Why the last attempt left recipients open, in words for their public
  // lines (the server's name that does not resolve, the connection, the
  // reply that never came).
  std::string cause;
  // Recipients whose mail's final dot got no reply: the server may hold it
  // ("recipient,cause").
  StringList doubt;
};
// The server stage; true when every recipient is sent.
bool RelayServerStage(WorkerRecord& w, RelayLists& l, const StringList& own);
// The MX stage: 0 done (every recipient sent or nothing left to do), -1 the
// domains could not be read or the socket layer not started.
int RelayMxStage(WorkerRecord& w, RelayLists& l);

// ---- SMTP mail transaction -------------------------------------------------------------

// doubt (may be null) gets "recipient,cause" for each recipient of a
// transaction whose final dot got no reply.
int SMTP_Send(WorkerRecord& w, StringList& sent, StringList& refused, const StringList& targets,
              StringList& transcript, StringList* doubt = nullptr);
int SMTP_SendBy(WorkerRecord& w, const std::string& domain, StringList& sent, StringList& refused,
                const StringList& targets, StringList& transcript, StringList* doubt = nullptr);

// ---- header encoders (Shift_JIS in, 7-bit header text out) ---------------------------

// nullopt when a character cannot be converted.
std::optional<std::string> iSMTP_BufferKanjiConvToJis(std::string_view sjis, bool encodedWord, const LogTarget* log);
std::optional<std::string> iSMTP_ConvSjisToJis(std::string_view twoBytes, const LogTarget* log);
std::string iSMTP_EncodeBase64(std::string_view data, const LogTarget* log);
std::optional<std::string> iSMTP_ConvKanaHalfToFull(std::string_view kana, const LogTarget* log);

// ---- returned mail -------------------------------------------------------------------------

// The report to the sender of an undeliverable mail; from ErrMailFromAddr,
// or from the null reverse path "MAIL FROM:<>" when none is configured.
int SMTP_SendRtn(WorkerRecord& w, const std::string& recipient, const std::string& msgId, const StringList& failed,
                 const StringList& transcript);

// ---- workers, box threads, program ------------------------------------------------------

int TSend(WorkerRecord& w);
int TRsnd(WorkerRecord& w);
int TRtrn(WorkerRecord& w);
// One box: its exit code.
int TMbox(BoxRecord& box);
int MailXferMain(int argc, char** argv);

// The box name of a mail path: the folder component after the box's top folder.
std::string BoxNameOf(const std::string& path);

}  // namespace korv::mxfer::send
