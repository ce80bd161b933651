// diskmonsvc: the disk capacity monitor. Each group watches one mounted
// file system (its mount point is the group's RootPath) against a threshold
// and three levels of used or free capacity, in percent, MB or kB; a level
// reached or left is recorded, logged and notified through the level-style
// group base.
//
// Drives are the mounts of /proc/self/mountinfo measured as df measures
// them (korv/diskspace.h): free is what ordinary programs may still write,
// used the blocks in use, the use used / (used + free); the blocks kept
// for root count as neither.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korv/diskspace.h"
#include "korvdisk.h"
#include "korvmon/monitorgroup.h"
#include "korvstats/korvlogfile.h"

namespace korv::diskmon {

// Drive type codes.
enum DriveType { kUnknown = 0, kNoRootDir = 1, kRemovable = 2, kFixed = 3, kRemote = 4, kCdRom = 5, kRamDisk = 6 };

// Mounts and their drive types: the class library's (korvdisk.h).
using MountEntry = korv::drives::MountEntry;
using korv::drives::FindMount;
using korv::drives::MountDriveType;
using korv::drives::ParseMountInfo;
// A group's RootPath as a mount point: a Windows-style path mapped, a
// trailing "/" dropped (except for "/").
std::string NormalizeRoot(const std::string& rootPath);

// 00:00:00 on the 1st of the month after the local time's month.
std::tm NextMonthStart(const std::tm& local);

// The operation log's numbered messages (printf-style texts by id).
std::string DiskText(int id);

// The process's two logs.
struct DiskMonLogs {
  CKorvLogFile* debug = nullptr;      // "diskmondbg.log", thread ids
  CKorvLogFile* operation = nullptr;  // "DiskcapMon"
  void Message(int id, ...) const;
  // The same, and in Message.log: what a person must act on.
  void Notice(int id, ...) const;
};

class CKorvDiskInfo {
 public:
  bool Init(const std::string& root, bool systemDrive);
  // 0 fine; 4 type unknown, 5 no such mount, 2 removable, 1 network,
  // 3 CD-ROM, 6 no volume information, 7 no capacity.
  int UpdateDiskInfo(CKorvLogFile* debug);
  void LogInfo(CKorvLogFile* debug) const;

  uint64_t TotalMB() const;
  uint64_t FreeMB() const { return freeBytes >> 20; }
  uint64_t TotalKB() const;
  uint64_t FreeKB() const { return freeBytes >> 10; }
  uint64_t UsedMB() const { return usedBytes >> 20; }
  uint64_t UsedKB() const { return usedBytes >> 10; }
  // df's "Use%" (korv::disk::UsedPercent).
  int UsedRate() const;
  int FreeRate() const { return 100 - UsedRate(); }

  std::string rootPath;
  std::string label;
  std::string fsName;
  uint32_t fsFlags = 0;
  int driveType = kUnknown;
  bool systemDrive = false;
  uint64_t totalBytes = 0;
  uint64_t usedBytes = 0;
  uint64_t freeBytes = 0;  // free to ordinary programs

  // Where mounts and sysfs are read (tests may point them elsewhere).
  std::string mountInfoPath = "/proc/self/mountinfo";
  std::string sysRoot = "/sys";

 private:
  bool ReadVolume(int& type);
  void Take(const korv::disk::Space& s);
};

class CKorvDiskInfoList : public std::vector<std::unique_ptr<CKorvDiskInfo>> {
 public:
  // The drives at this time (not removable, network or CD-ROM), logged.
  void EnumDrives(CKorvLogFile* debug, const std::string& mountInfoPath = "/proc/self/mountinfo");
};

struct CKorvNotifyLevel {
  std::string name;
  std::string detection;
  int index = 0;
  int64_t limit = 0;  // kB values pass 32 bits on large drives
  bool reachedNow = false;
  bool reached = false;
  bool notify = false;
  bool isReturn = false;
  int reachCount = 0;
};

inline constexpr const char* kReachedText = "監視値に到達しました";
inline constexpr const char* kReturnedText = "監視値以前に戻りました";

class CKorvNotifyLevelTable {
 public:
  CKorvNotifyLevelTable();
  void ReadLevelSettings(const helpers::CKorvProfile& ini, const std::string& section, mon::CMonitorGroup& group);
  mon::CKorvLevelNotifySetting& Item(int level, bool isReturn) { return *items[2 * level + (isReturn ? 1 : 0)]; }
  // The one-change rule of a check.
  void DecideNotifyLevels();

  std::vector<std::unique_ptr<mon::CKorvLevelNotifySetting>> items;
  int32_t lastUsedMB = 0;
  int64_t detected = 0;
  int64_t lastNotifiedValue = 0;
  bool notified = false;
  std::array<CKorvNotifyLevel, 4> levels;
};

class CKorvDiskcapmonGrp : public mon::CMonitorGroup {
 public:
  explicit CKorvDiskcapmonGrp(const DiskMonLogs& logs, std::string monitorFolder);

  void Read(const helpers::CKorvProfile& ini, const std::string& section);
  void ReadGroupKeys(const helpers::CKorvProfile& ini);
  void ReadInterval(const helpers::CKorvProfile& ini);
  void ReadNotifySettings(const helpers::CKorvProfile& ini) override;
  void LogPrintf(const char* format, va_list args) override;
  void LogCommandResult(bool success, const std::string& command) override;

  std::string GetCalendarPath() const;
  std::string GetSchedulePath() const;
  bool IsNotifyTime() const;

  int CheckCycle(int previous, std::string& fsName, std::string& label);
  int Check();
  int CompareDriveSettings() const;
  void CheckLimit(CKorvNotifyLevel& level);
  void Notify(mon::CKorvLevelNotifySetting& item, CKorvNotifyLevel& level);
  void SetDiskVariables(const CKorvNotifyLevel& level);
  // The Inhibit key's MonMode (0 on any registry failure).
  uint32_t GetMonMode();

  // Text helpers of messages, records and variables.
  std::string DriveLetter() const;  // the mount point
  std::string UnitText() const;     // "%", "kB" or "MB"
  std::string MethodText() const;
  std::string MeasureText() const;

  // Runs the group until the stop (the thread's body).
  void RunThread();

  const DiskMonLogs& m_logs;
  std::string m_strMonitorFolder;
  std::string Id, Section, Comment;
  bool RecordOnly = false;
  int64_t Interval = 30000;  // ms; months for type 5
  int MonitorInterval = 30;
  int MonitorIntervalType = 0;
  int CalendarType = 0, ScheduleType = 0;
  std::string CalendarFile, ScheduleFile;
  std::string RootPath, LabelName, FileSystem;
  int FileSysFlag = 0, DriveType = 0;
  int64_t TotalVolMB = 0;
  bool SystemDrive = false;
  int DiskcapMonType = 1, DiskcapMonBy = 0, DiskcapLimitType = 0;
  std::array<int64_t, 4> Limit{90, 60, 70, 80};
  uint64_t MaxUsedMB = 0;
  CKorvNotifyLevelTable m_table;
  std::unique_ptr<CKorvDiskInfo> m_drive;
  std::tm m_checkTime{};
  int m_result = 0;
  std::thread m_thread;
  std::atomic<bool> m_ended{false};
};

class CKorvDiskcapmonGrpList {
 public:
  explicit CKorvDiskcapmonGrpList(const DiskMonLogs& logs);
  ~CKorvDiskcapmonGrpList();
  int InitInstance();
  void LoadGroups(const helpers::CKorvProfile& ini);
  // Starts the group threads and waits for the stop; joins them (bounded).
  void Run();

  const DiskMonLogs& m_logs;
  std::string m_strMonitorFolder;
  std::vector<std::unique_ptr<CKorvDiskcapmonGrp>> m_groups;
  std::unique_ptr<CKorvDiskInfoList> m_drives;
  int m_result = 0;
};

}  // namespace korv::diskmon
