// The file monitor: groups of monitored folders read from FileMon.dat, the
// snapshots that find created, updated, deleted and late files, the values
// taken from detected files, the backups, and the notification of a hit.
//
// File facts on this platform: a name is hidden when it begins with ".",
// "system" when it is not a regular file, read-only when no write bit is
// set; the creation time is the birth time where the file system keeps
// one, else the change time. Symbolic links are never listed, read, backed
// up or deleted, and the descent into sub-folders never follows one.
// Patterns match names without regard to ASCII case, with "*" and "?" as
// wildcards; "*.*" matches every name.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "korvhelpers/korvhelpers.h"
#include "korvhelpers/msgvar.h"
#include "korvmon/frame.h"
#include "korvmon/notifygroup.h"
#include "korvstats/korvlogfile.h"
#include "korvstats/korvrecord.h"

namespace korv::filemon {

// Monitor types (FileMonType).
enum MonType { kCreate = 0, kUpdate = 1, kDelete = 2, kDeadline = 4, kCreateOrUpdate = 5 };

// Attribute bits of a file status.
inline constexpr uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrFolder = 0x10,
                         kAttrArchive = 0x20, kAttrNormal = 0x80;

// What every part of the monitor shares in one process.
struct FileMonContext {
  std::string installPath;
  CKorvLogFile* debugLog = nullptr;      // "fmondbg.log", thread ids
  CKorvLogFile* operationLog = nullptr;  // "FlMon", numbered messages
  CKorvLogFile* backupLog = nullptr;     // "FlMonBackup"
  std::string ownAddress;
  std::string agentPort;
  std::string computerName;
  std::string systemDrive = "/";

  std::string TempFolder() const;
  void Debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void Message(int id, const std::vector<std::string>& inserts = {}) const;
  // The same, and in Message.log: what a person must act on.
  void Notice(int id, const std::vector<std::string>& inserts) const;
  void BackupMessage(int id, const std::vector<std::string>& inserts) const;
};

// The program's texts: messages 400-419, type names 4200-4204, medium names.
const mon::StringTable& FileMonTexts();

// One monitored value (Ext_ValMon%d and its settings) and what a file gave.
struct CKorvMonValue {
  std::string key;      // searched in the file's lines; the lookup name
  std::string name;     // name in the value file and as variable
  int endType = 1;      // 1: ends at the first blank; other: at endText
  std::string endText;
  std::string value;    // at most 256 bytes (CP932)
  bool found = false;
};

class CKorvFMonGroup;

// One found file.
class CKorvFileStatus {
 public:
  std::time_t creationTime = 0;
  std::time_t lastWriteTime = 0;
  long lastWriteNsec = 0;  // within the second: a rewrite in the second of the last look counts
  std::time_t lastAccessTime = 0;
  uint64_t size = 0;
  uint8_t attributes = 0;
  std::string path;
  std::vector<CKorvMonValue> values;

  // A copy without the values (as a hit).
  CKorvFileStatus CopyStatus() const;

  // Content filter of .txt files: true when the words (comma-separated)
  // occur (all of them with allWords). Other files and unreadable files match.
  bool isMatchFilter(const std::string& words, bool allWords, const CKorvFMonGroup& group) const;

  void AttachMonValues(const std::vector<CKorvMonValue>& definitions);
  bool ExtractMonValue(const CKorvFMonGroup& group);
  bool AddValueVariables(helpers::CKorvMsgVarArray& vars) const;
  // The value file ("name=value" lines of the found values) in the folder;
  // empty without values or on a file error.
  std::string MakeArbitraryVarFile(const std::string& folder, const CKorvFMonGroup& group) const;
};

// One monitored folder and pattern of a group (MonFile%d).
class CKorvFMonEntry {
 public:
  // Reads the entry text; folder variables of the documents and desktop
  // folders resolved through the group list (messages 418/419).
  void Parse(const std::string& text, const class CKorvFMonGroupList& list, const FileMonContext& ctx);

  int pathLength = 0;
  bool deleteAfterDetect = false;
  std::string folder;   // without a trailing "/"; empty: the entry finds nothing
  std::string pattern;  // "*.*" when the path ends in "/"
  int pathSide = 0;     // 1: the path length counts from the right
  bool subFolders = false;
  int locationType = 2;

  // folder + "/" + pattern: the key of the hold list.
  std::string HoldKey() const;

  // Snapshots: the previous one and the current one.
  std::vector<CKorvFileStatus> previous;
  std::vector<CKorvFileStatus> current;
  void TakeSnapshot(int type, const CKorvFMonGroupList& list);
  void ClearPrevious() { previous.clear(); }
};

// Listing of one folder (files only) and of its sub-folders, depth first.
void ListFolder(std::vector<CKorvFileStatus>& list, const std::string& folder, const std::string& pattern, int type);
void ListSubFolders(std::vector<CKorvFileStatus>& list, const std::string& root, const std::string& folder,
                    const std::string& pattern, int type, const CKorvFMonGroupList& groupList);
// Windows-style wildcard match without regard to ASCII case.
bool MatchPattern(std::string_view pattern, std::string_view name);

// The searches of one check cycle; hits are appended. The open test of
// the files found is one test for them all (see OpenTestAll).
void FindCreated(CKorvFMonEntry& entry, std::vector<CKorvFileStatus>& hits, const CKorvFMonGroupList& list,
                 const FileMonContext& ctx);
void FindUpdated(CKorvFMonEntry& entry, std::vector<CKorvFileStatus>& hits, const CKorvFMonGroupList& list,
                 const FileMonContext& ctx);

// A file the cycle's look found new (not in the previous snapshot, not
// empty) or updated (a later last-write time), before its open test.
struct OpenCandidate {
  CKorvFMonEntry* entry = nullptr;
  size_t index = 0;          // in entry->current
  bool created = true;       // else an update
  bool failed = false;       // the open test failed: left for the next cycle
  // Between tries: whether a lease can be asked for, and the facts of the
  // first try where not.
  bool lease = true;
  int64_t firstSize = -1;
  int64_t firstSec = 0, firstNsec = 0;
};
// Appends the candidates of an entry for the created (kCreate), updated
// (kUpdate) or both (kCreateOrUpdate) searches; new empty files leave the
// snapshot (they count as new again next cycle).
void FindCandidates(CKorvFMonEntry& entry, int type, std::vector<OpenCandidate>& out);
// The open test of a cycle's candidates, the group list's count of tries
// for each: every candidate is tried, the interval is waited once, and each
// is tried again; a candidate that passes its last try is handed to found
// at once. A candidate that fails is left for the next cycle (a new file
// leaves the snapshot, an update keeps the previous facts), and so is every
// one not yet found when the process stop comes. Call LeaveFailed after.
void OpenTestAll(std::vector<OpenCandidate>& candidates, const CKorvFMonGroupList& list, const FileMonContext& ctx,
                 const std::function<void(OpenCandidate&)>& found);
// Takes the new files that failed their test out of their snapshots.
void LeaveFailed(std::vector<OpenCandidate>& candidates);
void FindDeleted(CKorvFMonEntry& entry, std::vector<CKorvFileStatus>& hits);
// True when nobody has the file open for writing (a read lease can be
// taken), tried the group list's number of times at its interval; where a
// lease is refused, when size and last-write time stay the same.
bool IsFileStable(const std::string& path, const CKorvFMonGroupList& list, const FileMonContext& ctx);
// Deletes the detected files of an entry that deletes what it reported, each
// delete (or the reason a file stays) a line of the group's public log.
void DeleteDetectedFiles(const std::vector<CKorvFileStatus>& hits, const std::string& groupId,
                         const FileMonContext& ctx);

// A backup location (BackupEntry%d).
class CKorvFMonBackupLocation {
 public:
  void Parse(const std::string& text);
  bool Exec(const std::string& path, CKorvFMonGroup& group, const CKorvFMonEntry& entry);

  int type = 0;  // 0 local folder, 1 file server
  std::string folder;
  std::string address;
  std::string port;
  std::string password;  // clear text
  int nameMode = 0;
  std::string sharedPath;

 private:
  bool BackupLocal(const std::string& path, CKorvFMonGroup& group, const CKorvFMonEntry& entry, std::string& out);
  bool BackupServer(const std::string& path, CKorvFMonGroup& group, const CKorvFMonEntry& entry, std::string& out);
};

// Creates a folder and its missing parents (the root stops the walk).
bool MakeBackupFolder(const std::string& path);
// The folder variables of a detected path: the folder without the leading
// and trailing "/", and the part of it below the entry's folder.
std::string FileFolderVariable(const std::string& path);
std::string FileFolder2Variable(const std::string& path, const std::string& entryFolder);

// One group (a section of FileMon.dat).
class CKorvFMonGroup : public mon::CKorvNotifyGroup {
 public:
  CKorvFMonGroup(std::string section, CKorvFMonGroupList& list, const FileMonContext& ctx);
  ~CKorvFMonGroup() override;

  // Reads the group keys, the entries, the values and the notification block.
  void Load(const helpers::CKorvProfile& ini);
  void LoadNotify(const helpers::CKorvProfile& ini, const std::string& section) override;
  void VLog(const char* format, va_list args) const override;
  void ReportCommandResult(bool success, const std::string& commandLine) override;

  // The path of a customised message file, empty (logged) when not set.
  std::string GetCustomFileName(const std::string& kind);
  // The head lines of a mail whose text is the detected file: its subject.
  std::vector<std::string> DetectedFileMailHead(const std::string& hitPath);

  bool IsMonitorDay(const std::tm& local) const;
  bool CheckSchedule(bool workingDay, const std::tm& local) const;

  // The notification of one hit (Part of the group thread's gate).
  void Notify(CKorvFileStatus& status, const CKorvFMonEntry& entry);
  // Embedded command requests of a detected text file.
  void ContentCheck(const std::string& path);
  void ContentCmdExec(const std::string& commandText);
  // The value/time helpers of a hit.
  bool GetMatchValMon(const std::vector<CKorvMonValue>& values, std::string& timeText) const;
  bool CreateAttach(const std::string& source, std::string& attachment);
  bool CreateCompressAttach(const std::string& source, std::string& attachment);

  const FileMonContext& Context() const { return ctx_; }
  CKorvFMonGroupList& List() const { return list_; }

  std::string m_strSection;
  std::string m_strId;
  std::string m_strComment;
  std::string m_strFilterString;
  bool m_bFilterCondition = false;
  int m_nFileArrived = 1;
  int m_nCalendarType = 0;
  std::string m_strCalendarFile;
  int m_nScheduleType = 0;
  std::string m_strScheduleFile;
  int m_nMonitorInterval = 5;
  int m_nFileMonType = 0;
  int m_nArriveExpType = 1;
  int m_nArriveMonth = 0, m_nArriveDay = 1, m_nArriveHour = 0, m_nArriveMinute = 0, m_nArriveWeekDay = 0;
  std::vector<std::unique_ptr<CKorvFMonEntry>> m_entries;
  std::vector<CKorvMonValue> m_values;
  int m_nExtNotifyType = 0;
  std::string m_strExtNotifyVal;
  int m_nExtNotifyInterval = 1;
  int m_nExtNotifyUnit = 1;
  int m_nExtNotifyUnitType = 0;

  int m_nMailAttach = 0;
  int m_nAgentAttach = 0;
  int m_nNetAttach = 0;

  bool m_bUseBackup = false;
  bool m_bFileTreatment = true;  // true: the detected file stays
  std::vector<CKorvFMonBackupLocation> m_backups;
  int m_nBackupRetryNum = 2;
  int m_nBackupRetryInterval = 2;

  // The group thread while it runs.
  std::thread m_thread;
  std::atomic<bool> m_ended{false};

 private:
  CKorvFMonGroupList& list_;
  const FileMonContext& ctx_;
};

// Every group and the common settings.
class CKorvFMonGroupList {
 public:
  explicit CKorvFMonGroupList(const FileMonContext& ctx) : ctx_(ctx) {}
  // Registry settings and FileMon.dat; a registry error leaves no groups.
  void Load(bool reload = false);

  bool IsExcludedExtension(const std::string& path) const;
  bool IsExcludedFolder(const std::string& root, const std::string& subFolder) const;
  bool IsMonitorDay(const std::tm& local) const;
  bool CheckSchedule(bool workingDay, const std::tm& local) const;
  // The hold list: <install>/service/restfile.dat, section Restrict_File.
  bool IsEntryHeld(const CKorvFMonEntry& entry) const;
  std::string MonitorFolder() const;

  std::atomic<int> m_nTryOpenCount{2};
  int m_nTryOpenInterval = 500;
  std::vector<std::string> m_excludedExtensions;  // with the leading dot
  std::vector<std::string> m_excludedFolders;
  std::string m_strCurrentUser;
  std::string m_strDocumentsPath;
  std::string m_strDesktopPath;
  int m_nCalendarType = 0;
  int m_nScheduleType = 0;
  std::vector<std::unique_ptr<CKorvFMonGroup>> m_groups;

 private:
  const FileMonContext& ctx_;
};

// Parses a date (and time) text of a monitored value; false when it does
// not read whole as one of the accepted forms.
bool ParseDateString(const std::string& text, std::tm& out, const CKorvFMonGroup* group = nullptr);

// ---- group thread ----
std::string GetMonTypeName(const CKorvFMonGroup& group);
// The next check of a deadline group after now.
std::time_t CalcNextCheckTime(const CKorvFMonGroup& group, std::time_t now);
bool IsFFMoveRunning(const FileMonContext& ctx);
bool TakeForcedCopyAndMove(const FileMonContext& ctx);
bool CheckNotifyGate(CKorvFMonGroup& group, const CKorvFMonEntry& entry, const CKorvFileStatus& status);
// One group's loop; returns when the process stop is set.
void FileMonGroupThread(CKorvFMonGroup& group);
// One check cycle of every entry (the loop body; for the tests and the bench).
void CheckCycle(CKorvFMonGroup& group, CKorvRecord& record, bool& deadlineHandled, bool forcedCopy);

}  // namespace korv::filemon
