// The file monitor definition data: the groups of "FileMon.dat" with their
// monitored files, backup destinations, commands and extended values, the
// group list with the common section, the merged list of monitored files
// that the hold dialog shows, the text export of a group's files and the
// hold-list key that filemonsvc and the hold library share.
// Qt-free: filegrped, filegrplist, fileholdlib and filemonsvc link it.
//
// The file is CP932 INI text; every operation opens it as a TKorvMemIniFile
// for its own duration, and every save, delete, copy and common-section
// write is one batch: the file is replaced once, so a failure (or a crash)
// leaves the old contents.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cascdat.h"
#include "korvdat.h"
#include "korvstore.h"
#include "notifyblock.h"

inline constexpr std::string_view kFileMonFileName = "FileMon.dat";
inline constexpr std::string_view kFileMonCmnSection = "_$FileMonCmn";
inline constexpr std::string_view kFileMonCommonCalendar = "calfile.000";
inline constexpr std::string_view kFileMonCommonSchedule = "schfile.000";

// The list window's run-once lock and receiver, and the prefix of a group
// editor's edit lock and receiver ("KorvaneFileMonMutex_Grp_<key>").
inline constexpr char kFileMonMainMutex[] = "KorvaneFileMonMutex_Main";
inline constexpr char kFileMonGrpLockPrefix[] = "KorvaneFileMonMutex_Grp";
// One group of the file, id its section; its editor holds the edit lock
// (MakeGroupMutexName).
inline constexpr TKorvRecordKind kFileMonRecord{42, "FileMon", "ファイル監視グループ", "KorvaneFileMonMutex_Grp_",
                                                "ファイル監視の設定ウィンドウ"};
// The common settings: the turn only, no window holds them.
inline constexpr TKorvRecordKind kFileMonCmnRecord{42, "FileMon", "ファイル監視の共通設定", "", ""};
std::string MakeGroupMutexName(const std::string& section);
// A section key: four digits, 0000 to 9998.
bool IsFileMonSectionKey(std::string_view key);

// Monitoring kinds (FileMonType).
enum TKorvFileMonKind { kFileMonCreate = 0, kFileMonUpdate = 1, kFileMonDelete = 2, kFileMonDeadline = 4 };

// "作成監視", "更新監視", "削除監視", "期限監視"; any other kind the first.
std::string FileMonKindText(int kind);

// <install>/lib/FileMon and <install>/service/lib/FileMon.
std::string FileMonSettingsDir();
std::string FileMonServiceDir();

// True when the product service runs or its state cannot be read.
bool KorvIsServiceActive();

// The hold-list key of a configured path: the path mapped to this platform,
// split at its last "/" into folder and name ("*.*" when it ends in a
// folder), and joined again. filemonsvc and the hold library both use it.
std::pair<std::string, std::string> FileMonSplitPath(std::string_view configured);
std::string FileMonHoldKey(std::string_view folder, std::string_view pattern);
std::string FileMonHoldKey(std::string_view configured);

// ---------------------------------------------------------------------------
// Entries

// One monitored file (MonFile%d, seven items).
class TKorvFileMonFileInfo {
 public:
  virtual ~TKorvFileMonFileInfo() = default;
  std::string ToText() const;
  // Takes the items present, from the last to the first; an item that
  // should be a number and is none raises EConvertError.
  void FromText(std::string_view text);
  void Assign(const TKorvFileMonFileInfo& other);

  int NotifyLength = 520;
  bool DeleteOnDetect = false;
  std::string FileName;
  int NotifyPart = 0;
  bool ExtraFlag = false;
  std::string ExtraText;
  std::string Comment;
  // Read by the file monitor, set by no window: written only when one of
  // them is there, so a save keeps what the file holds.
  bool SubFolders = false;              // search the folders below too
  int LocationType = 2;                 // 0 documents, 1 desktop, 2 plain path
  std::vector<std::string> LaterItems;  // items after those, carried unchanged
  int MonType = 0;  // kind of the group it came from; not stored
};

// The same with the kinds it is monitored under (the hold dialog's rows).
class TKorvFileMonFileInfoForGUI : public TKorvFileMonFileInfo {
 public:
  TKorvFileMonFileInfoForGUI() : MethodTexts{"作成監視"} {}
  std::vector<std::string> MethodTexts;
};

// One backup destination (BackupEntry%d, five items).
class TKorvFileMonBackup {
 public:
  virtual ~TKorvFileMonBackup() = default;
  std::string ToText() const;
  void FromText(std::string_view text);
  void Assign(const TKorvFileMonBackup& other);

  int Kind = 0;  // 0 local folder, 1 file server
  std::string Folder;
  std::string ServerAddress;
  std::string Password;  // enciphered
  bool Overwrite = false;
};

class TKorvFileMonBackupList : public TKorvList<TKorvFileMonBackup> {
 public:
  void Load(TKorvMemIniFile& ini, const std::string& section);
  void Save(TKorvMemIniFile& ini, const std::string& section) const;
  TKorvFileMonBackup* GetItem(int index) const { return Get(index); }
  void Assign(const TKorvFileMonBackupList& other);

  bool SaveMadeFile = false;
  bool FileTreatment = false;
};

// One command (ExeCommand%d): item 0 the command, item 1 its parameters.
class TKorvFileMonExCmd {
 public:
  virtual ~TKorvFileMonExCmd() = default;
  std::string ToText() const;
  // A text without any item raises std::out_of_range.
  void FromText(std::string_view text);
  void Assign(const TKorvFileMonExCmd& other);

  std::string Command;
  std::string Parameter;
};

// One extended value (Ext_ValMon%d and its three companions).
class TKorvFileMonExtInfo {
 public:
  virtual ~TKorvFileMonExtInfo() = default;
  void Assign(const TKorvFileMonExtInfo& other);

  std::string Target;
  std::string VarName;
  int EndType = 1;  // 0 ends at EndString, 1 at a blank
  std::string EndString;
};

// ---------------------------------------------------------------------------
// Groups

// The system time record of ArriveDateTime (weekday 1 Sunday to 7 Saturday).
struct TKorvFileMonTime {
  uint16_t Year = 0, Month = 0, DayOfWeek = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Milliseconds = 0;
};

class TKorvFileMonGrp : public TKorvMediaNotifyBlock {
 public:
  // folder: the file monitor folder (lib/FileMon).
  explicit TKorvFileMonGrp(std::string folder);
  virtual ~TKorvFileMonGrp();
  TKorvFileMonGrp(const TKorvFileMonGrp&) = delete;
  TKorvFileMonGrp& operator=(const TKorvFileMonGrp&) = delete;

  // Raises TKorvException "読み込みに失敗しました.\n詳細: ..."; the values
  // read before the failure stay.
  void Load(const std::string& section);
  // One replacement of the file (calendar and schedule written first); a
  // new group draws its section key. Raises "書き込みに失敗しました.\n詳細: ...";
  // the group and the file are then unchanged. In the group's store turn
  // (refused while its editor in another program has it open, or when it
  // was loaded outside the turn).
  void Save();
  // Every setting but DataFile, Section, CalendarFile and ScheduleFile.
  void Assign(const TKorvFileMonGrp& other);
  // Raises "監視ファイル一覧の出力に失敗しました。詳細:..."
  void ExportFileList(const std::string& path) const;

  TKorvFileMonFileInfo* GetFile(int index) const { return Files.Get(index); }
  TKorvFileMonExCmd* GetCommand(int index) const { return Commands.Get(index); }
  TKorvFileMonExtInfo* GetExtValue(int index) const { return ExtValues.Get(index); }
  const std::string& Folder() const { return folder_; }

  std::string DataFile;
  std::string Section;

  std::string Id, Comment;
  int FileMonType = 0;
  int MonitorInterval = 60;
  int MonitorIntervalUnit = 0;
  bool AlarmSaveMadeFile = true;
  int ArriveExpType = 5;
  TKorvFileMonTime ArriveDateTime;
  bool FileArrived = true;
  std::string FilterString;
  bool FilterCondition = false;
  int CalendarType = 0, ScheduleType = 0;
  bool UseTel = false;
  std::string TelNo, TelMessage;
  bool UseBell = false;
  std::string BellNo, BellMessage;
  int BellMsgType = 2;
  std::string BellCorp;
  bool UseMail = false;
  std::string MailAddr, MailFile;
  int MailType = 0, MailFileAttach = 0;
  bool UseCatcher = false;
  std::string CatcherAddress, CatcherNo, CatcherPassword, CatcherFile;
  int CatcherType = 0, AgentFileAttach = 0;
  bool SaveFile = false;
  std::string SaveFolder;
  bool ExistOverWrite = false;
  bool UseNet = false;
  std::string NetID, NetTelMsg, NetBellMsg;
  int NetBellMsgType = 2;
  std::string NetMailFile;
  int NetMailType = 0;
  std::string NetCatchFile;
  int NetCatchType = 0;
  std::string NetBoardMsg;
  int NetBoardMsgType = 0;
  std::string NetNotifyID;
  int NetFileAttach = 0;
  std::string NetWwwFile;
  int NetWwwMsgType = 0;
  bool UseBackUp = false;
  int Ext_Notify_Type = 0;
  std::string Ext_Notify_Val;
  std::string Ext_Notify_ValDate, Ext_Notify_ValDetail;
  int Ext_Notify_Interval = 1, Ext_Notify_Unit = 1, Ext_Notify_UnitType = 0;
  std::string CalendarFile, ScheduleFile;

  std::unique_ptr<TKorvCalender> Calendar;
  std::unique_ptr<TKorvMonSchedule> Schedule;
  TKorvList<TKorvFileMonFileInfo> Files;
  TKorvFileMonBackupList Backups;
  TKorvList<TKorvFileMonExCmd> Commands;
  TKorvList<TKorvFileMonExtInfo> ExtValues;
  TKorvLoadStamp Stamp;  // the turn of the last Load

 private:
  std::string folder_;
};

// What the lists need of a group without loading it.
class TKorvFileMonGrpVItem {
 public:
  virtual ~TKorvFileMonGrpVItem() = default;
  std::string Id, Section, Comment;
  int FileMonType = 0;
};

class TKorvFileMonGrpList : public TKorvList<TKorvFileMonGrpVItem> {
 public:
  explicit TKorvFileMonGrpList(std::string folder);

  // The common section, then the groups.
  void LoadCommonSettings();
  // Raises "ファイル監視グループ情報の読込みに失敗しました.\n詳細： ...".
  void LoadGroups();
  void SaveCommonSettings();
  TKorvFileMonGrpVItem* FindMonGroup(const std::string& name) const;
  TKorvFileMonGrpVItem* FindMonGroupByKey(const std::string& section) const;
  // The section, its own calendar and schedule files and the view item. A
  // file that cannot be deleted is reported through onFileError and the
  // deletion goes on; a name that would leave the folder is never deleted.
  void DeleteGroup(const std::string& section,
                   const std::function<void(const std::string& message)>& onFileError = {});
  // Stores a copy of the group named sourceName as newName (overwriting a
  // group of that name, which keeps its section key).
  void CopyGroup(const std::string& sourceName, const std::string& newName);
  // One entry per MonFile%d of every group of the service's copy while the
  // service runs (or its state is unknown), else of the settings file.
  // Raises "監視ファイル一覧の読込みに失敗しました.\n詳細： ...".
  void LoadFileEntries();
  void LoadFileEntries(const std::string& dataFile);
  // One entry per file name (without regard to case), kinds joined.
  void MergeFileEntries();
  TKorvFileMonFileInfoForGUI* GetFileEntry(int index) const { return FileEntries.Get(index); }

  std::string Folder;
  std::string DataFile;
  int MonitorInterval = 60;
  int CalendarType = 0;
  int ScheduleType = 0;
  TKorvList<TKorvFileMonFileInfoForGUI> FileEntries;
};
