// The message monitor definition data: the groups of "MsgMon.dat" (text-file
// and event-log groups) with their watched files and message strings, event
// logs and event filters and commands, the group list, the text export of a
// group, and the event sources of the three logs as the journal has them.
// Qt-free: the settings programs and the message monitor service link it.
//
// The file is CP932 INI text; every operation opens it as a TKorvMemIniFile
// for its own duration (reads from the copy loaded at the first read, writes
// straight to the file, the file's mutex held meanwhile).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cascdat.h"
#include "korvdat.h"
#include "korvstore.h"
#include "notifyblock.h"

// One group of the file, id its section; its editor holds the edit lock
// (the prefix followed by the section).
inline constexpr TKorvRecordKind kMsgMonRecord{43, "MsgMon", "メッセージ監視グループ", "KorvaneMsgMonMutex_Grp_",
                                               "メッセージ監視の設定ウィンドウ"};
// The common settings: the turn only, no window holds them.
inline constexpr TKorvRecordKind kMsgMonCmnRecord{43, "MsgMon", "メッセージ監視の共通設定", "", ""};

// ---------------------------------------------------------------------------
// Entries

// One command run on a hit: command line and parameters.
class TKorvMsgMonExCmd {
 public:
  // Item 1 the command, item 2 the parameters (empty when missing). A text
  // without any item raises EConvertError.
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvMsgMonExCmd& other);

  std::string Command;
  std::string Parameters;
};

// One message string of a watched file: the text with its anchors ("^" at
// the start, "$" at the end), its joining to the strings before it and its
// negation.
class TKorvMsgMonTerm {
 public:
  // Items text, AND flag, negate flag; a flag item that is no number raises
  // EConvertError (it fails the group's load).
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvMsgMonTerm& other);
  // "ERR で始まる" and its kin.
  std::string GetDescription() const;

  std::string Text;
  bool AndFlag = true;
  bool Negate = false;
};

class TKorvMsgMonTermList : public TKorvList<TKorvMsgMonTerm> {
 public:
  void LoadFromIni(TKorvMemIniFile& ini, const std::string& section);
  void SaveToIni(TKorvMemIniFile& ini, const std::string& section) const;
  // Appends copies of the other list's strings.
  void Assign(const TKorvMsgMonTermList& other) { AppendCopies(other); }
};

// One watched text file.
class TKorvMsgMonFile {
 public:
  void LoadFromIni(TKorvMemIniFile& ini, const std::string& section);
  // Erases the section first.
  void SaveToIni(TKorvMemIniFile& ini, const std::string& section) const;
  // Every field; copies of the other's strings are appended.
  void Assign(const TKorvMsgMonFile& other);
  TKorvMsgMonTerm* GetTerm(int index) const { return Terms.Get(index); }

  std::string FileName;
  int FileType = 0;
  int FileScopeType = 0;
  int FileScope = 1;
  int LineScopeType = 0;
  int LineScope = 1;
  std::string Comment;
  TKorvMsgMonTermList Terms;
};

class TKorvMsgMonFileList : public TKorvList<TKorvMsgMonFile> {
 public:
  // The entries named by Count/Entry%d of the group section.
  void LoadFromIni(TKorvMemIniFile& ini, const std::string& groupSection);
  // Count, Entry%d = "_$MsgMonStr_<group>_<i>" and each entry's section.
  void SaveToIni(TKorvMemIniFile& ini, const std::string& groupSection) const;
  // Frees its own entries, then appends copies.
  void Assign(const TKorvMsgMonFileList& other);
};

// One event filter of an event-log entry.
class TKorvMsgMonEventFilter {
 public:
  // Never raises: a bad or missing item ends the reading, what was read
  // before stays.
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvMsgMonEventFilter& other);
  std::string GetKindName() const;
  std::string GetConditionText() const;

  int Kind = 0;  // 1 event ID, 2 computer, 3 user, 4 category, other description
  std::string Value;
  int Method = 0;  // event ID: 0 equal, 1 at most, 2 at least, 3 range
  std::string Lower = "0";
  std::string Upper = "0";
  bool AndFlag = true;
  bool Negate = false;
};

class TKorvMsgMonEventFilterList : public TKorvList<TKorvMsgMonEventFilter> {
 public:
  void LoadFromIni(TKorvMemIniFile& ini, const std::string& section);
  void SaveToIni(TKorvMemIniFile& ini, const std::string& section) const;
  void Assign(const TKorvMsgMonEventFilterList& other) { AppendCopies(other); }
};

// One watched event log.
class TKorvMsgMonEvent {
 public:
  void LoadFromIni(TKorvMemIniFile& ini, const std::string& section);
  void SaveToIni(TKorvMemIniFile& ini, const std::string& section) const;
  void Assign(const TKorvMsgMonEvent& other);
  TKorvMsgMonEventFilter* GetFilter(int index) const { return Filters.Get(index); }

  std::string LogType;
  bool SourceFilter = false;
  std::string SourceName;
  bool EventTypeFilter = false;
  bool Information = false;
  bool Warnning = false;
  bool Error = false;
  bool Success = false;
  bool Failure = false;
  bool MonStrFilter = false;
  TKorvMsgMonEventFilterList Filters;
};

class TKorvMsgMonEventList : public TKorvList<TKorvMsgMonEvent> {
 public:
  void LoadFromIni(TKorvMemIniFile& ini, const std::string& groupSection);
  void SaveToIni(TKorvMemIniFile& ini, const std::string& groupSection) const;
  void Assign(const TKorvMsgMonEventList& other);
};

// ---------------------------------------------------------------------------
// Groups

inline constexpr std::string_view kMsgMonFileName = "MsgMon.dat";
inline constexpr std::string_view kMsgMonCmnSection = "_$MsgMonCmn";
inline constexpr std::string_view kMsgMonStrPrefix = "_$MsgMonStr";

// "_$MsgMonStr_<group>_<i>".
std::string MsgMonEntrySection(const std::string& groupSection, int index);

class TKorvMsgMonGrp : public TKorvMediaNotifyBlock {
 public:
  // folder: the message monitor settings folder (lib/MsgMon).
  explicit TKorvMsgMonGrp(std::string folder);
  ~TKorvMsgMonGrp();
  TKorvMsgMonGrp(const TKorvMsgMonGrp&) = delete;
  TKorvMsgMonGrp& operator=(const TKorvMsgMonGrp&) = delete;

  // Reads the group of the section; a missing section gives the defaults.
  // Raises TKorvException "読み込みに失敗しました.\n詳細: ...".
  void Load(const std::string& section);
  // Writes the group in one replacement of the file, drawing a free section
  // name first for a new group. Raises "書き込みに失敗しました.\n詳細: ...".
  // In the group's store turn (refused while its editor in another program
  // has it open, or when it was loaded outside the turn).
  void Save();
  // Copies the source's settings, entries of the same kind and commands.
  void Assign(const TKorvMsgMonGrp& source, int kind);
  // The text list of the group; raises "監視グループ情報の出力に失敗しました".
  void Export(const std::string& path, const std::string& name) const;

  TKorvMsgMonFile* GetFile(int index) const { return Files.Get(index); }
  TKorvMsgMonEvent* GetEvent(int index) const { return Events.Get(index); }
  TKorvMsgMonExCmd* GetCommand(int index) const { return Commands.Get(index); }

  const std::string& Folder() const { return folder_; }
  const std::string& DataFile() const { return dataFile_; }

  std::string Section;
  std::string Id, Comment;
  int MonType = 0, MonitorInterval = 60, CalendarType = 0, ScheduleType = 0;
  bool UseTel = false;
  std::string TelNo, TelMessage;
  bool UseBell = false;
  std::string BellNo, BellMessage;
  int BellMsgType = 2;
  std::string BellCorp;
  bool UseMail = false;
  std::string MailAddr, MailFile;
  bool UseCatcher = false;
  std::string CatcherAddress, CatcherNo, CatcherPassword, CatcherFile;
  bool UseNet = false;
  std::string NetID, NetTelMsg, NetBellMsg;
  int NetBellMsgType = 2;
  std::string NetMailFile, NetCatchFile, NetBoardMsg;
  int NetBoardMsgType = 0;
  std::string NetNotifyID, NetWwwFile;
  std::string CalendarFile, ScheduleFile;

  std::unique_ptr<TKorvCalender> Calender;
  std::unique_ptr<TKorvMonSchedule> Schedule;
  TKorvList<TKorvMsgMonExCmd> Commands;
  TKorvMsgMonFileList Files;
  TKorvMsgMonEventList Events;
  TKorvLoadStamp Stamp;  // the turn of the last Load

 private:
  void ExportFileGroup(std::string& out) const;
  void ExportEventGroup(std::string& out) const;
  std::string folder_, dataFile_;
};

// What the window needs of a group without loading it.
class TKorvMsgMonGrpVItem {
 public:
  int MonType = 0;
  std::string Id, Section, Comment;
};

class TKorvMsgMonGrpList : public TKorvList<TKorvMsgMonGrpVItem> {
 public:
  explicit TKorvMsgMonGrpList(std::string folder);

  // The common CalendarType and ScheduleType, then the groups.
  void LoadCommonSettings();
  // Raises "メッセージ監視グループ情報の読込みに失敗しました.\n詳細： ...".
  void LoadGroups();
  void SaveCommonSettings();
  TKorvMsgMonGrpVItem* FindById(const std::string& id) const;
  TKorvMsgMonGrpVItem* FindBySection(const std::string& section) const;
  // The group, its entry sections and its calendar and schedule files. A
  // file that cannot be deleted is reported through onFileError (its name)
  // and the deletion goes on.
  void DeleteGroup(const std::string& section,
                   const std::function<void(const std::string& message)>& onFileError = {});
  // Saves a copy of the group named sourceId under newId (overwriting a
  // group of that name), as a group of the given kind.
  void CopyGroup(const std::string& sourceId, const std::string& newId, int kind);

  const std::string& Folder() const { return folder_; }
  const std::string& DataFile() const { return dataFile_; }
  int CalendarType = 0;
  int ScheduleType = 0;

 private:
  std::string folder_, dataFile_;
};

// ---------------------------------------------------------------------------
// Event logs (the journal)

namespace korv::msgmondata {

// Journal fields (name -> value) of one entry.
using JournalFields = std::vector<std::pair<std::string, std::string>>;

// Where an entry of the journal belongs as an event: its log ("Application",
// "Security", "System"), its type (1 error, 2 warning, 4 information,
// 8 success audit, 16 failure audit) and its source (SYSLOG_IDENTIFIER,
// else _COMM).
struct JournalEventClass {
  std::string logName;
  int type = 4;
  std::string source;
};
JournalEventClass ClassifyJournalEntry(const JournalFields& fields);
// The fields ClassifyJournalEntry reads.
const std::vector<std::string>& JournalClassFields();

// The journal the settings programs list: KORVANE_JOURNAL_DIR when set,
// else the system journal.
std::string JournalDirectory();

}  // namespace korv::msgmondata

class TKorvEventSource {
 public:
  explicit TKorvEventSource(std::string name) : SourceName(std::move(name)) {}
  std::string SourceName;
};

class TKorvEventSourceList : public TKorvList<TKorvEventSource> {
 public:
  TKorvEventSourceList(std::string keyPath, std::string logName)
      : keyPath_(std::move(keyPath)), logName_(std::move(logName)) {}
  // The distinct sources of the log's entries in the journal, sorted. A
  // journal that cannot be read raises "レジストリキー%sが開けません" with the
  // log's key path; the list is empty then.
  void LoadEventSources();
  const std::string& LogName() const { return logName_; }
  const std::string& KeyPath() const { return keyPath_; }
  // Replaces the items by these names, in their order.
  void Fill(const std::set<std::string>& names);

 private:
  std::string keyPath_, logName_;
};

class TKorvEventLog {
 public:
  TKorvEventLog();
  // System, Security, Application in that order, from one walk over the
  // journal; a journal that cannot be read fails the System list first.
  void LoadEventSources();
  // The list of a log name ("Application", "Security", anything else System).
  TKorvEventSourceList& ListOf(std::string_view logName);

  std::string RootKey;
  TKorvEventSourceList System;
  TKorvEventSourceList Security;
  TKorvEventSourceList Application;
};
