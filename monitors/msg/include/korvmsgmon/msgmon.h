// msgmonsvc: the message monitor. Text-log groups search the lines appended
// to text files for their terms; event-log groups filter the entries of the
// systemd journal, sorted into the logs "Application", "Security" and
// "System". Every hit is logged, recorded, passed through the calendar,
// schedule and hold gate and notified through the flat-style group.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvhelpers/korvhelpers.h"
#include "korvmon/pathnotice.h"
#include "korvmon/frame.h"
#include "korvmon/notifygroup.h"
#include "korvstats/korvlogfile.h"

struct sd_journal;

namespace korv::msgmon {

const mon::StringTable& MsgMonTexts();

// The process's logs and installation.
struct MsgMonContext {
  std::string installPath;
  CKorvLogFile* debugLog = nullptr;
  CKorvLogFile* operationLog = nullptr;
  // Numbered message by its public number (420 ... 434).
  void Message(int number, const std::vector<std::string>& inserts = {}) const;
  // The same, and in Message.log: what a person must act on.
  void Notice(int number, const std::vector<std::string>& inserts) const;
  void Debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// ---- text-log terms and files ----

class CKorvMsgMonTerm {
 public:
  explicit CKorvMsgMonTerm(const std::string& value);
  // The term on a line (bytes as stored), negation applied.
  bool Match(std::string_view line, bool utf8) const;
  // The texts one of which a line must hold for the term to hold there;
  // false when the term can hold without (negated, "^", "$", empty).
  bool NeededTexts(std::vector<std::string>& texts) const;

  std::string m_strSearch;  // as configured, anchors included (UTF-8)
  bool m_bAnd = false;
  bool m_bNegate = false;

 private:
  std::string textUtf8_, textCp932_;
  bool inCp932_ = true;  // CP932 holds the text as itself
  bool always_ = false, start_ = false, end_ = false;
};

// Cuts a line by the line scope, counted in characters of the line's
// encoding (UTF-8 when it is valid UTF-8, else CP932).
std::string CutLineScope(std::string_view line, int type, int scope);
// True when the text is valid UTF-8.
bool IsValidUtf8(std::string_view text);

struct CKorvMsgMonHit {
  std::string line;   // UTF-8, as its scope cut it
  std::string whole;  // UTF-8, the whole line read
  std::vector<std::string> strings;
  std::string JoinStrings() const;
  std::string ListStrings() const;
};

class CKorvMsgMonFile {
 public:
  explicit CKorvMsgMonFile(std::string section) : m_strSection(std::move(section)) {}
  void Load(const helpers::CKorvProfile& ini);
  // The hits among the lines written since the last search.
  void Search(std::vector<CKorvMsgMonHit>& hits, const MsgMonContext& ctx);
  bool MatchLine(std::string_view line, bool utf8) const;
  void CollectMatches(std::string_view line, bool utf8, CKorvMsgMonHit& hit) const;
  // Cuts, tests and collects one line read from the file.
  void TestLine(std::string_view line, std::vector<CKorvMsgMonHit>& hits) const;

  std::string m_strSection, FileName;
  int FileType = 0, FileScopeType = 0, FileScope = 0, LineScopeType = 0, LineScope = 0;
  std::vector<CKorvMsgMonTerm> m_terms;
  // The product log kind (subkey of Setting\Log) whose file this is, empty
  // when none: the message-ID rules act on the detected lines of such a file.
  std::string m_strLogKind;

  // The most of one line that is read and matched; the rest of a longer
  // line is skipped to its end.
  static constexpr size_t kLineBound = 1 << 20;
  // The first line as a bounded fingerprint: its first kLineBound bytes
  // (hashed), and whether it went on past them.
  struct LineFingerprint {
    bool set = false;
    bool longer = false;
    size_t size = 0;
    uint64_t hash = 0;
    bool operator==(const LineFingerprint&) const = default;
  };

  // Search state (memory only).
  uint64_t m_readPos = 0;
  LineFingerprint m_firstLine;
  bool m_haveIdentity = false;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  int64_t m_birth = 0;
  bool m_missingLogged = false;
  // Why the last search could not read the file ("" when it could), and
  // what the public log and Message.log were last told of it.
  std::string m_fault;
  mon::PathNotice m_notice;
};

class CKorvMsgMonSetting;

// The subkey of Setting\Log whose FileName, in the log folder, is this file;
// empty when no log kind names it.
std::string LogKindOfFile(const std::string& file);
// Hands a detected line of a product log to the message-ID rules of the
// message monitor's third tab (msgidlib); 1 when a rule acted.
int CallMessageRules(const std::string& line, const std::string& logKind);

class CKorvMsgMonGroup : public mon::CKorvNotifyGroup {
 public:
  CKorvMsgMonGroup(std::string section, const MsgMonContext& ctx);
  virtual void Load(const helpers::CKorvProfile& ini, const std::string& installPath);
  void LoadNotify(const helpers::CKorvProfile& ini, const std::string& section) override;
  void VLog(const char* format, va_list args) const override;
  void ReportCommandResult(bool success, const std::string& commandLine) override;

  bool IsMonitorDay(const std::tm& local, const CKorvMsgMonSetting& s) const;
  bool CheckSchedule(bool workingDay, const std::tm& local, const CKorvMsgMonSetting& s) const;
  void NotifyHit(const std::string& fileName, const CKorvMsgMonHit& hit);
  void NotifyAll();

  const MsgMonContext& m_ctx;
  std::string m_strSection, Id, Comment;
  int MonitorInterval = 5, CalendarType = 0, ScheduleType = 0;
  std::string CalendarFile, ScheduleFile;
  std::vector<std::unique_ptr<CKorvMsgMonFile>> m_files;
  std::thread m_thread;

 protected:
  // Custom message-file kinds: tel, mail, agent, fax1, fax2, messenger.
  std::array<const char*, 6> m_kinds{"MsgmonTEL", "MsgmonMAIL", "MsgmonAGENT", "MsgmonFAX1", "MsgmonFAX2",
                                     "MsgmonMsnger"};
  std::string CustomFile(const char* kind);
};

// ---- event log (the journal) ----

struct CKorvEventRecord {
  std::string logName;  // Application, Security, System
  time_t generated = 0;
  uint32_t eventId = 0;
  int type = 0;  // 1, 2, 4, 8, 16
  int category = 0;
  std::string computer, source, user = "N/A", message;
  std::string cursor;

  std::string GetMessageLine() const;
  std::string GetTypeName() const;
  std::string GetIdText() const { return std::to_string(eventId & 0xFFFF); }
  std::string GetDateText() const;
  std::string GetTimeText() const;
  std::string GetCategoryText() const { return category == 0 ? "なし" : "不明(" + std::to_string(category) + ")"; }
};

// Journal fields (name -> value) of one entry made into a record.
using JournalFields = std::vector<std::pair<std::string, std::string>>;
CKorvEventRecord RecordFromFields(const JournalFields& fields, uint64_t realtimeUsec);
// The record of the journal's current entry.
CKorvEventRecord JournalEntryRecord(struct sd_journal* j);
// Default text of an entry without a message.
std::string DefaultEventText(const CKorvEventRecord& r);

class CKorvEvlCondition {
 public:
  explicit CKorvEvlCondition(const std::string& value);
  bool Match(const CKorvEventRecord& r) const;
  std::string DisplayText() const;
  static bool MatchText(const std::string& pattern, const std::string& value, bool ignoreCase);

  std::string text;
  int connector = 0, kind = 0, negate = 0, low = 0, high = 0;
};

struct CKorvEventHit {
  CKorvEventRecord record;
  std::vector<std::string> texts;
  std::string Joined() const;
};

class CKorvEvlMonFilter {
 public:
  explicit CKorvEvlMonFilter(std::string section) : m_strSection(std::move(section)) {}
  void Load(const helpers::CKorvProfile& ini);
  // false for a record of another log, source or type, or failing the
  // conditions; an unknown type is reported through ctx.
  bool Match(const CKorvEventRecord& r, const MsgMonContext& ctx) const;
  bool MatchConditions(const CKorvEventRecord& r) const;
  void FindHits(const std::vector<CKorvEventRecord>& records, std::vector<CKorvEventHit>& hits,
                const MsgMonContext& ctx) const;
  bool IsHeld(const CKorvEventHit& hit, const std::string& installPath) const;

  std::string m_strSection, LogType = "System";
  bool SourceFilter = false;
  std::string SourceName;
  bool EventTypeFilter = false, Error = false, Warnning = false, Information = false, Success = false,
       Failure = false, MonStrFilter = false;
  std::vector<CKorvEvlCondition> m_conditions;
};

class CKorvEvlMonGroup : public CKorvMsgMonGroup {
 public:
  CKorvEvlMonGroup(std::string section, const MsgMonContext& ctx);
  void Load(const helpers::CKorvProfile& ini, const std::string& installPath) override;
  void CheckRecords(const std::vector<CKorvEventRecord>& records, const CKorvMsgMonSetting& s);
  void NotifyEvent(const CKorvEventHit& hit);

  std::vector<std::unique_ptr<CKorvEvlMonFilter>> m_filters;
  std::mutex m_hitLock;  // one hit's notification at a time
};

class CKorvMsgMonSetting {
 public:
  explicit CKorvMsgMonSetting(const MsgMonContext& ctx) : m_ctx(ctx) {}
  void Load();
  bool IsMonitorDay(const std::tm& local) const;
  bool CheckSchedule(bool workingDay, const std::tm& local) const;
  std::string MonitorFolder() const;

  const MsgMonContext& m_ctx;
  int CalendarType = 0, ScheduleType = 0;
  std::vector<std::unique_ptr<CKorvMsgMonGroup>> m_textGroups;
  std::vector<std::unique_ptr<CKorvEvlMonGroup>> m_eventGroups;
};

bool IsFileHeld(const std::string& installPath, const std::string& fileName);
bool CheckFileHitGate(const std::tm& now, CKorvMsgMonGroup& g, const CKorvMsgMonFile& f, const CKorvMsgMonSetting& s);
bool CheckEventHitGate(const std::tm& now, CKorvEvlMonGroup& g, const CKorvEvlMonFilter& f, const CKorvEventHit& hit,
                       const CKorvMsgMonSetting& s);

// The worker of a text-log group: until the process stop.
void MsgMonGroupThread(CKorvMsgMonGroup& group, const CKorvMsgMonSetting& s);

// The journal watch: entries already there at start are skipped; new ones
// go to every event-log group, oldest first, until the process stop.
// journalDir: a directory of journal files (empty: the system journal).
// Returns 1 when the journal could not be opened.
int JournalWatch(const CKorvMsgMonSetting& s, const std::string& journalDir);

}  // namespace korv::msgmon
