// The driver and process monitor definition data: the groups of
// "DrvMon.dat" and "ProcMon.dat" with their common sections, and the hold
// lists "restdrv.dat" and "restproc.dat" of the running service. Qt-free:
// the group lists, the group editors and their tests link it; drvmonsvc and
// procmonsvc read the same files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KvNotify.h"
#include "cascdat.h"
#include "korvdat.h"
#include "korvstore.h"

inline constexpr std::string_view kDrvMonFileName = "DrvMon.dat";
inline constexpr std::string_view kDrvMonCmnSection = "_$DrvMonCmn";
inline constexpr std::string_view kDrvMonCalendarFile = "caldrv.000";
inline constexpr std::string_view kDrvMonScheduleFile = "schdrv.000";
inline constexpr std::string_view kDrvMonMainLock = "KorvaneDrvMonMutex_Main";
// One group of a file, id its section; its editor holds the edit lock (the
// prefix followed by the section). The common settings have the turn only.
inline constexpr TKorvRecordKind kDrvMonRecord{48, "DrvMon", "ドライバ監視グループ", "KorvaneDrvMonMutex_Grp_",
                                               "ドライバ監視の設定ウィンドウ"};
inline constexpr TKorvRecordKind kDrvMonCmnRecord{48, "DrvMon", "ドライバ監視の共通設定", "", ""};
inline constexpr std::string_view kDrvMonGrpLockPrefix = kDrvMonRecord.LockPrefix;
inline constexpr std::string_view kDrvHoldFileName = "restdrv.dat";
inline constexpr std::string_view kDrvHoldSection = "Restrict_Drv";

inline constexpr std::string_view kProcMonFileName = "ProcMon.dat";
inline constexpr std::string_view kProcMonCmnSection = "_$ProcMonCmn";
inline constexpr std::string_view kProcMonCalendarFile = "calproc.000";
inline constexpr std::string_view kProcMonScheduleFile = "schproc.000";
inline constexpr std::string_view kProcMonMainLock = "KorvaneProcMonMutex_Main";
inline constexpr TKorvRecordKind kProcMonRecord{49, "ProcMon", "プロセス監視グループ", "KorvaneProcMonMutex_Grp_",
                                                "プロセス監視の設定ウィンドウ"};
inline constexpr TKorvRecordKind kProcMonCmnRecord{49, "ProcMon", "プロセス監視の共通設定", "", ""};
inline constexpr std::string_view kProcMonGrpLockPrefix = kProcMonRecord.LockPrefix;
inline constexpr std::string_view kProcHoldFileName = "restproc.dat";
inline constexpr std::string_view kProcHoldSection = "Restrict_Proc";

inline constexpr std::string_view kGrpReadErrorPrefix = "読み込みに失敗しました.\n詳細: ";
inline constexpr std::string_view kGrpWriteErrorPrefix = "書き込みに失敗しました.\n詳細: ";
inline constexpr std::string_view kGrpListErrorPrefix = "一覧の取得に失敗しました\n詳細: ";
inline constexpr std::string_view kGrpCopySourceMissing = "コピー元が見つかりません";

// A group key names a section: four digits, "0000" to "9998".
bool IsDrvProcGroupKey(std::string_view key);

// One driver: its service name (its identity) and display name.
class TKorvDrvmonMonDrv {
 public:
  TKorvDrvmonMonDrv() = default;
  TKorvDrvmonMonDrv(std::string name, std::string displayName)
      : Name(std::move(name)), DisplayName(std::move(displayName)) {}
  // A missing item keeps its text; items past the second are ignored.
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvDrvmonMonDrv& o) { Name = o.Name, DisplayName = o.DisplayName; }
  std::string Name, DisplayName;
};

class TKorvDrvmonMonDrvList : public TKorvList<TKorvDrvmonMonDrv> {
 public:
  // The drivers of the system in the library's order; false (nothing
  // added) when it cannot list them.
  bool LoadSystemDrivers();
  TKorvDrvmonMonDrv* Find(const TKorvDrvmonMonDrv& entry, bool matchCase) const;
  void AppendFrom(const TKorvDrvmonMonDrvList& other) { AppendCopies(other); }
  TKorvDrvmonMonDrv* GetItem(int index) const { return Get(index); }
};

class TKorvDrvmonMail {
 public:
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvDrvmonMail& o) { Address = o.Address, MessageFile = o.MessageFile; }
  std::string Address, MessageFile;
};

class TKorvDrvmonMailList : public TKorvList<TKorvDrvmonMail> {
 public:
  void AppendFrom(const TKorvDrvmonMailList& other) { AppendCopies(other); }
  TKorvDrvmonMail* GetItem(int index) const { return Get(index); }
};

// One command run on a hit; the process monitor stores the same form.
class TKorvDrvmonExCmd {
 public:
  // Command is item 0, Parameter item 1 (empty when there is none).
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvDrvmonExCmd& o) { Command = o.Command, Parameter = o.Parameter; }
  std::string Command, Parameter;
};
using TKorvPrmonExCmd = TKorvDrvmonExCmd;
using TKorvDpCommandList = TKorvList<TKorvDrvmonExCmd>;

// The notification settings both monitors store under the same keys.
struct TKorvDpNotify {
  bool UseTel = false;
  std::string TelNo, TelMessage;
  int32_t TelMessageType = 0;
  bool UseBell = false;
  std::string BellNo, BellMessage;
  int32_t BellMsgType = 2;
  std::string BellCorp;
  bool UseCatcher = false;
  std::string CatcherAddress, CatcherNo, CatcherPassword, CatcherFile;
  bool UseNet = false;
  std::string NetID, NetTelMsg;
  int32_t NetTelMsgType = 0;
  std::string NetBellMsg;
  int32_t NetBellMsgType = 2;
  std::string NetMailFile, NetCatchFile, NetNotifyID;
  bool NetNoNofifyID = false;
  bool UseFax = false;
  std::string FaxNo;
  bool UseCommand = false;
  TKorvDpCommandList CommandList;
  int32_t ExeMethod = 0;
  bool UsePLamp = false;
  int32_t PLampOn = 1;
  bool PLampAutoOff = false;
  int32_t PLampInterval = 60;
  std::string RelayNo = "0";
  int32_t PLampComNo = 0, PLampChannelNo = 0, PLampRelayCorp = 0;
  bool PLampRemote = false;
  std::string PLampAddr;
  int32_t PLampType = 0;
  std::string PLampPass;
  // The keys a test added to the notification block's table.
  TKorvNotifyAddedKeys NotifyAdded;
};

// One driver monitor group. The passwords are kept as stored (enciphered);
// the editor deciphers and enciphers them.
class TKorvDrvmonGrp : public TKorvDpNotify {
 public:
  // folder: the definition file's folder; calendarDir: where the group's own
  // calendar and schedule lie (the settings folder; the folder when empty).
  explicit TKorvDrvmonGrp(std::string folder, std::string calendarDir = {});
  // Raises kGrpReadErrorPrefix + cause; the members read so far keep their values.
  void Load(const std::string& section);
  // One replacement of the file (calendar and schedule files first); a new
  // group draws its section. Raises kGrpWriteErrorPrefix + cause. In the
  // group's store turn (refused while its editor in another program has it
  // open, or when it was loaded outside the turn).
  void Save();
  // Everything but DataFile, Section and the calendar and schedule file names.
  void Assign(const TKorvDrvmonGrp& source);

  std::string Folder, CalendarDir, DataFile;
  std::string Id, Section, Comment;
  int32_t DrvMonType = -1;  // -1 all, 0 start, 1 stop, 2 addition, 3 deletion
  int32_t CalendarType = 0, ScheduleType = 0;
  std::string CalendarFile, ScheduleFile;
  std::unique_ptr<TKorvCalender> Calendar;
  std::unique_ptr<TKorvMonSchedule> Schedule;
  bool UseMail = false;
  TKorvDrvmonMailList MailList;
  int32_t NetBoardMsgType = 0;
  std::string NetBoardMsg, NetWwwFile;
  bool UseMessenger = false;
  std::string MessengerTo;
  bool UsePwSource = false;
  int32_t PwSourceDevice = 1, PwSourceAction = 0, PwSourceInterval = 10, PwSourceComNo = 0,
          PwSourceChannelNo = 0;
  bool PwSourceRemote = false;
  std::string PwSourceAddr;
  int32_t PwSourceType = 0;
  std::string PwSourcePass;
  TKorvDrvmonMonDrvList DriverList;
  bool MonAddDrv = false;
  TKorvLoadStamp Stamp;  // the turn of the last Load
  static constexpr const TKorvRecordKind& kRecord = kDrvMonRecord;
};

class TKorvDrvmonGrpVItem {
 public:
  std::string Id, Section, Comment;
  int32_t DrvMonType = 0;
};

class TKorvDrvmonGrpList : public TKorvList<TKorvDrvmonGrpVItem> {
 public:
  explicit TKorvDrvmonGrpList(std::string folder, std::string calendarDir = {});
  // The common values (the inner message unchanged on failure), then the groups.
  void Load();
  // Raises kGrpListErrorPrefix + cause (no rows then).
  void LoadGroups();
  // The four common values in one replacement of the file.
  void SaveCommonSettings();
  TKorvDrvmonGrpVItem* FindById(const std::string& id) const;
  TKorvDrvmonGrpVItem* FindByName(const std::string& section) const;
  // Removes the group's calendar and schedule files (a file that cannot be
  // removed goes to onFileError and the deletion goes on), then the section.
  void DeleteGroup(const std::string& section,
                   const std::function<void(const std::string&)>& onFileError = {});
  // Saves a copy of the group named sourceId as newId; an existing newId
  // keeps its section. Raises kGrpCopySourceMissing.
  void CopyGroup(const std::string& sourceId, const std::string& newId);

  std::string Folder, CalendarDir, DataFile;
  int32_t MonitorInterval = 60, CalendarType = 0, ScheduleType = 0, MonWaitTime = 300;
};

// One process monitor group.
class TKorvPrmonGrp : public TKorvDpNotify {
 public:
  explicit TKorvPrmonGrp(std::string folder, std::string calendarDir = {});
  void Load(const std::string& section);
  void Save();
  // Everything but DataFile, Section and the calendar and schedule file names.
  void Assign(const TKorvPrmonGrp& source);

  std::string Folder, CalendarDir, DataFile;
  std::string Id, Section, Comment;
  int32_t ProcMonType = 0;  // 0 creation, 1 disappearance
  int32_t CalendarType = 0, ScheduleType = 0;
  std::string CalendarFile, ScheduleFile;
  std::unique_ptr<TKorvCalender> Calendar;
  std::unique_ptr<TKorvMonSchedule> Schedule;
  bool UseMail = false;
  std::string MailAddr, MailFile;
  TKorvStrings ProcessList;
  // End each reported process after its notice. No window sets it (it is
  // put in the file by hand); every save keeps it, as the monitor reads it.
  bool KillProcess = false;
  TKorvLoadStamp Stamp;  // the turn of the last Load
  static constexpr const TKorvRecordKind& kRecord = kProcMonRecord;
};

class TKorvPrmonGrpVItem {
 public:
  std::string Id, Section, Comment;
  int32_t ProcMonType = 0;
};

class TKorvPrmonGrpList : public TKorvList<TKorvPrmonGrpVItem> {
 public:
  explicit TKorvPrmonGrpList(std::string folder, std::string calendarDir = {});
  void Load();
  void LoadGroups();
  // MonitorInterval, CalendarType, ScheduleType (no waiting time).
  void SaveCommonSettings();
  TKorvPrmonGrpVItem* FindById(const std::string& id) const;
  TKorvPrmonGrpVItem* FindByName(const std::string& section) const;
  void DeleteGroup(const std::string& section,
                   const std::function<void(const std::string&)>& onFileError = {});
  void CopyGroup(const std::string& sourceId, const std::string& newId);

  std::string Folder, CalendarDir, DataFile;
  int32_t MonitorInterval = 60, CalendarType = 0, ScheduleType = 0;
};

// The hold list of the running service: one section, key = the held
// driver's service name (value its display name) or process name (value
// "1"). Each change is one replacement of the file.
class TKorvHoldList {
 public:
  TKorvHoldList(std::string path, std::string_view section) : Path(std::move(path)), Section(section) {}
  // The keys with their values in file order; an absent file gives none.
  std::vector<std::pair<std::string, std::string>> Read() const;
  void Hold(const std::vector<std::pair<std::string, std::string>>& entries) const;
  void Resume(const std::vector<std::string>& keys) const;
  void ResumeAll() const;

  std::string Path, Section;
};
