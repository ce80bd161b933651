// The disk monitor definition data: the groups of "DiskcapMon.dat" (drive,
// kind of check, threshold and three levels, interval, calendar and
// schedule, and the notifications of the eight occasions), the group list
// and the settings list text. Qt-free: disklist and diskgrped link it.
//
// Sizes and limits are 64-bit: in kB they pass 32 bits on drives over 2 TiB.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KvNotify.h"
#include "cascdat.h"
#include "korvdat.h"
#include "korvstore.h"

inline constexpr std::string_view kDiskcapMonFileName = "DiskcapMon.dat";
inline constexpr std::string_view kDiskcapMonCmnSection = "_$DiskcapMonCmn";
inline constexpr std::string_view kDiskcapMonCalendarFile = "caldiskcap.000";
inline constexpr std::string_view kDiskcapMonScheduleFile = "schdiskcap.000";
// One group of the file, id its section; its editor holds the edit lock
// (the prefix followed by the section).
inline constexpr TKorvRecordKind kDiskcapMonRecord{41, "DiskcapMon", "ディスク容量監視グループ",
                                                   "KorvaneDiskcapMonMutex_Grp_", "ディスク容量監視の設定ウィンドウ"};
// The common settings: the turn only, no window holds them.
inline constexpr TKorvRecordKind kDiskcapMonCmnRecord{41, "DiskcapMon", "ディスク容量監視の共通設定", "", ""};
inline constexpr std::string_view kDiskcapMonGrpLockPrefix = kDiskcapMonRecord.LockPrefix;
inline constexpr std::string_view kDiskcapMonMainLock = "KorvaneDiskcapMonMutex_Main";

// The notifications of one level (0 the threshold, 1 to 3 the warning
// levels) on reaching it or on returning from it.
class TKorvDiskNotifyInfo {
 public:
  TKorvDiskNotifyInfo(int level, bool reach);
  TKorvDiskNotifyInfo(const TKorvDiskNotifyInfo&) = delete;
  TKorvDiskNotifyInfo& operator=(const TKorvDiskNotifyInfo&) = delete;

  // Keys "Reach<level>_<name>" or "Return<level>_<name>"; reading defaults to
  // the current values. A bad command entry raises TKorvException behind
  // kNotifyCmdReadErrorPrefix (kNotifyCmdWriteErrorPrefix on writing).
  void ReadFromIni(TKorvMemIniFile& ini, const std::string& section);
  void WriteToIni(TKorvMemIniFile& ini, const std::string& section) const;
  // Every field; the lists are replaced by copies of the source's.
  void Assign(const TKorvDiskNotifyInfo& source);
  // "しきい値：監視値に到達した時" and its kin.
  std::string Caption() const;
  std::string KeyName(std::string_view name) const;

  int Level;
  bool Reach;
  bool NotifyNet;
  bool UseNetBase = true;
  std::vector<std::string> NetIDList;
  std::string NetNotifyID;
  int NetUserInfoType = 0;
  std::string NetUserInfo;
  bool NetConfirm = false;
  bool UseNetSetting = false;
  std::string NetTelMsg, NetBellMsg;
  int NetBellMsgType = 2;
  std::string NetMessage;
  bool NetMailAttach = false;
  std::string NetMailAttachFile;
  bool NetMailCompressAttachFile = false;
  std::string NetBoardMsg;
  int NetBoardMsgType = 0;
  std::string NetFaxMsg;
  TKorvNotifyDesktop Desktop;
  bool NotifyPLamp;
  bool UsePLampBase = true;
  int PLampOn = 1;
  bool PLampAutoOff = false;
  int PLampInterval = 60;
  std::string RelayNo = "0";
  bool NotifyCmd;
  bool UseCmdBase = true;
  TKorvNotifyCmdList CmdList;
  bool NotifyMail;
  bool NotifyMsg;
};

// A level block's keys bound to its members, in the order the section
// stores them (each behind its KeyName prefix).
const TKorvRecordKeys<TKorvDiskNotifyInfo>& DiskLevelKeys();

// The eight blocks in file order: level 0 reach, level 0 return, ...,
// level 3 return; and the mail and message page switches.
class TKorvDiskNotifyInfoList {
 public:
  TKorvDiskNotifyInfoList();
  static constexpr int kCount = 8;
  TKorvDiskNotifyInfo& Item(int index) const { return *items_.at(static_cast<size_t>(index)); }
  TKorvDiskNotifyInfo& Of(int level, bool reach) const { return Item(2 * level + (reach ? 0 : 1)); }
  void ReadFromIni(TKorvMemIniFile& ini, const std::string& section);
  void WriteToIni(TKorvMemIniFile& ini, const std::string& section) const;
  void Assign(const TKorvDiskNotifyInfoList& source);

  bool NotifyMailAll = false;
  bool NotifyMsgAll = false;

 private:
  std::vector<std::unique_ptr<TKorvDiskNotifyInfo>> items_;
};

class TKorvDiskcapmonGrp : public TKorvNotifyCmn {
 public:
  // folder: the definition folder (lib/DiskcapMon).
  explicit TKorvDiskcapmonGrp(std::string folder);

  // A missing section gives every default under that name. Raises
  // TKorvException "ディスク容量監視情報の読み取りに失敗しました\n詳細:...";
  // the common notification block's own texts pass unchanged.
  void Load(const std::string& section);
  // One replacement of the file; a new group draws its section name first.
  // Raises "ディスク容量監視情報の書き込みに失敗しました\n詳細:..."; in the
  // group's store turn (refused while its editor in another program has
  // it open, or when it was loaded outside the turn).
  void Save();
  // Every setting but the section and the calendar and schedule file names.
  void Assign(const TKorvDiskcapmonGrp& source);
  // The group's block of the settings list text (LF line ends; the writer
  // of the file turns them into CR LF).
  void WriteReport(std::string& out) const;

  const std::string& Folder() const { return folder_; }
  const std::string& DataFile() const { return dataFile_; }

  std::string Section;
  std::string Id, Comment;
  int MonitorInterval = 30;
  int MonitorIntervalType = 0;  // 0 s, 1 min, 2 h, 3 days, 4 weeks, 5 months
  bool RecordOnly = false;
  int CalendarType = 0, ScheduleType = 0;
  std::string CalendarFile, ScheduleFile;
  std::unique_ptr<TKorvCalender> Calender;
  std::unique_ptr<TKorvMonSchedule> Schedule;

  std::string RootPath;  // the mount point
  std::string LabelName, FileSystem;
  int FileSysFlag = 0;
  int DriveType = 0;
  int64_t TotalVolMB = 0;
  bool SystemDrive = false;
  int DiskcapMonType = 1;    // 0 free, 1 used
  int DiskcapMonBy = 0;      // 0 percent, 1 capacity
  int DiskcapLimitType = 0;  // 0 MB, other kB
  int64_t DiskcapLimitLev0 = 90;
  int64_t DiskcapLimitLev1 = 60;
  int64_t DiskcapLimitLev2 = 70;
  int64_t DiskcapLimitLev3 = 80;
  TKorvDiskNotifyInfoList Levels;
  TKorvLoadStamp Stamp;  // the turn of the last Load

 private:
  std::string folder_, dataFile_;
};

// What the list window shows of a group.
class TKorvDiskcapmonGrpVItem {
 public:
  std::string Section, Id, Comment;
  int DiskcapMonType = 0;
  bool RecordOnly = false;
};

class TKorvDiskcapmonGrpList : public TKorvList<TKorvDiskcapmonGrpVItem> {
 public:
  // Creates the folder (and its parents) when missing.
  explicit TKorvDiskcapmonGrpList(std::string folder);

  void LoadCommonSettings();
  // Raises "ディスク容量監視情報の読み取りに失敗しました\n詳細:..."; the list is
  // empty then.
  void LoadGroups();
  void SaveCommonSettings();
  TKorvDiskcapmonGrpVItem* FindById(const std::string& id) const;
  TKorvDiskcapmonGrpVItem* FindBySection(const std::string& section) const;
  // Erases the section and removes the calendar and schedule files it names
  // (a missing file is no error; any other failure is reported through
  // onFileError and the deletion goes on).
  void DeleteGroup(const std::string& section,
                   const std::function<void(const std::string& message)>& onFileError = {});
  // Saves a copy of the group named sourceId as newId; an existing newId
  // keeps its section. Raises "コピー元が見つかりません".
  void CopyGroup(const std::string& sourceId, const std::string& newId);
  // The settings list of every group in list order, written whole (CP932,
  // CR LF). A group that cannot be loaded fails it before anything is
  // written.
  void WriteReport(const std::string& path) const;

  const std::string& Folder() const { return folder_; }
  const std::string& DataFile() const { return dataFile_; }
  int CalendarType = 0;
  int ScheduleType = 0;

 private:
  std::string folder_, dataFile_;
};

// The settings list text of the groups (UTF-8, CR LF).
std::string DiskcapMonReportText(const std::vector<const TKorvDiskcapmonGrp*>& groups);
