// The agent service agentsvc: received messages, web-console requests, the
// OutBox and held-back messages. Texts of message files are CP932 bytes;
// paths and log texts UTF-8.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace korv {
class NamedEvent;
}

namespace korv::agent {

// ---- logs ----
void Pub(const char* format, ...) __attribute__((format(printf, 1, 2)));  // agent.log
void Dbg(const char* format, ...) __attribute__((format(printf, 1, 2)));  // agentdbg.log
std::string U8(const std::string& cp932);
// A destination for a public message: longer than 255 bytes shows 251 and "....".
std::string ShortDest(const std::string& dest);

// ---- settings ----
std::optional<uint32_t> RegInt(const char* key, const char* value, std::optional<uint32_t> def = std::nullopt);
std::optional<std::string> RegText(const char* key, const char* value);
std::string NetworkDat();  // <inst>/service/lib/Network/network.dat, "" without installation
// A value of network.dat in the form of the agent's CP932 files and wire
// (CP932 while CP932 holds it exactly, else whole in UTF-8), and as text.
std::string IniText(const std::string& section, const std::string& key, const std::string& def = "");
std::string IniUtf8(const std::string& section, const std::string& key, const std::string& def = "");
int IniInt(const std::string& section, const std::string& key, int def);
int OwnKind();
std::string HostName();  // "Korvane" when unknown
// The agent password (deciphered), "" when none is set.
std::string AgentPassword();

// ---- the stop broadcast ----
bool TerminateRequested();
extern const char* const kTerminateEvent;

// Waiting for a folder: a change (or, with extra, that auto-reset event),
// the stop broadcast, the time running out, or the folder gone. Waits in
// short slices and uses one inotify instance per watched folder only; without
// one (the system's instances used up) every time-out counts as a change.
enum class Wake { Change, Timeout, Stop, Gone };
class FolderWaiter {
 public:
  explicit FolderWaiter(std::string folder);
  ~FolderWaiter();
  Wake Wait(uint32_t seconds, NamedEvent* extra = nullptr);
  bool Watching() const;

 private:
  struct Impl;
  Impl* impl_;
};

// ---- message files ----
struct Headers {
  std::string to, underTo, from, subject, messageId;  // CP932 values
};
// nullopt when the file cannot be opened or read.
std::optional<Headers> ReadHeaders(const std::string& path);
// The banner line and the note appended to a message.
bool AppendNote(const std::string& path, const std::string& noteUtf8);
// The name with the extension replaced by the first free "001".."999" ("000").
std::string ChangeFileName(const std::string& path);
// Moves a file into a folder under its own name (replace: an existing one goes).
bool MoveInto(const std::string& path, const std::string& folder, bool replace, std::string* dest = nullptr);
std::vector<std::string> TxtFiles(const std::string& folder, bool anyCase);
// True when a listed message is no longer there (another program, such as a
// web-console MsgDel, deleted it after the listing): it is passed over, no
// broken mail. The debug line names the box's kind of message and the file.
bool MessageGone(const std::string& path, const char* what);
// Address kind: 2 "#", 3 "*", 1 otherwise.
int AddressKind(const std::string& addr);

// ---- workers (each returns true for a normal end) ----
bool RecvWatcher(int origin);  // 0 TempPOP3, 1 TempAgent
bool SendWatcher();
bool SendWaitWatcher();
bool ScheduleThread();
bool NetReceiveSlot();

// One scan of a receive box (testable on its own).
struct RecvSettings {
  int mode = 1, period = 0, noHeader = 0;
  std::string ext = "log", saveFolder;
};
bool RecvMailExistCheckAndExec(int origin, const std::string& watched, const std::string& inbox,
                               const std::string& outbox, const std::string& trash, const RecvSettings& s);
// Relay decision of Part "received messages": result and the sender's kind.
int RelayDecision(const Headers& h, int origin, int* senderKind);
bool EditRedirectSendMailFile(const std::string& path, const std::string& dest, int medium, int senderKind);

// Web console.
bool IsWebConsoleSubject(const std::string& subject);
void RequestDispatch(const std::string& path, const std::string& trash);
void ReplyHandOver(const std::string& path);
bool WebCommandRun(const std::string& path, int origin);
// The program of a request code ("wcnet" for "NList"), nullopt when unlisted.
std::optional<std::string> RequestProgram(const std::string& code);

// Sending.
bool SendMailExistCheckAndExec(const std::string& outbox, const std::string& sendOut, const std::string& sendErr,
                               const std::string& trash, const std::string& waiting, int keepAgent, int keepMail);
bool EditSendMailFile(const std::string& src, const std::string& dst, const std::string& leaveOut, bool addPassword);
std::string DateHeaderValue(std::time_t t);
// doubtId: the Message-ID of a mail a server may hold (its end never
// answered): kept with the retry count, so the retry goes under it.
int SendErrorRetry(const std::string& path, const std::string& sendErr, const std::string& waiting,
                   const std::string& doubtId = {});

// Send conditions and the schedule file.
struct TimeRec {
  int32_t wday = 0, year = 0, mon = 0, day = 0, hour = 0, min = 0;
};
struct SchedRecord {
  std::string name;
  int32_t kind = 0;  // 0 Only 1 Week 2 Day 3 Month 4 Interval 5 Retry
  TimeRec cond, ref;
};
inline constexpr size_t kSchedRecordSize = 316;
inline constexpr size_t kSchedHeadSize = 24;
TimeRec Now();
TimeRec FromTm(const std::tm& tm);
// 0 valid, 1 no line, 2 invalid, -1 unreadable.
int GetSendCondition(const std::string& path, SchedRecord& rec);
int AnalyzeSendCondition(const std::string& line, SchedRecord& rec);
bool IsDue(const TimeRec& now, const SchedRecord& rec);
// The next occurrence a repeating condition waits for (for the tests and logs).
TimeRec DueTime(const SchedRecord& rec);
std::string EncodeRecord(const SchedRecord& r);
std::optional<SchedRecord> DecodeRecord(const std::string& bytes);
int AddManegeRecord(const std::string& sched, const SchedRecord& r, bool lock);
int GetAndExistCheckManData(const std::string& sched, const std::string& name, SchedRecord* out);
int ExistManegeFileEntryCheck(const std::string& sched, const std::string& name);
int MakeMoveSendBoxFile(const std::string& waiting, const std::string& name, int kind, std::string& made,
                        std::string& dest, std::string& subject);
bool RecvWaitBoxMailExistCheck(const std::string& waiting, const std::string& outbox, const std::string& trash,
                               const std::string& sched);
int SendConditionCheckAndSetMail(const std::string& sched, const std::string& waiting);
bool ManegeFileRemakeCheck(const std::string& sched, const std::string& waiting, const std::string& outbox,
                           const std::string& trash);
TimeRec AddMinutes(TimeRec t, int minutes);
int DaysInMonth(int year, int month);

// The service: start-up, supervision, stop. The exit code.
int RunAgent();

}  // namespace korv::agent
