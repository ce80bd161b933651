// The power monitor definition data: the groups of "powermon.dat" with their
// host list files (<section>.dat, written through inilib), the monitored
// hosts in stored and exchange form, the group list with the common section,
// copy and delete of whole groups and the readable group listing.
// Qt-free: powergrped and powerlist link it.
//
// Every access to powermon.dat is one TKorvMemIniFile for the operation's
// duration; a group save writes its host list file first and then the
// section, the notification block and the group count as one batch.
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

inline constexpr std::string_view kPowerMonFileName = "powermon.dat";
inline constexpr std::string_view kPowerMonCmnSection = "_$PowerMonCmn";
inline constexpr std::string_view kPowerMonTargetSection = "_Target";
inline constexpr std::string_view kPowerMonCommonCalendar = "calpwrmon.000";
inline constexpr std::string_view kPowerMonCommonSchedule = "schpwrmon.000";
inline constexpr int kPowerMonMaxHosts = 5000;

inline constexpr char kPowerMonMainMutex[] = "KorvanePowerMonMutex_Main";
inline constexpr char kPowerMonGrpLockPrefix[] = "KorvanePowerMonMutex_Grp";
// "KorvanePowerMonMutex_Grp_<section>".
std::string MakePowerMonGroupMutexName(const std::string& section);
// One group of the file, id its section; its editor holds the edit lock
// (MakePowerMonGroupMutexName).
inline constexpr TKorvRecordKind kPowerMonRecord{44, "PowerMon", "稼動状況監視グループ", "KorvanePowerMonMutex_Grp_",
                                                 "稼動状況監視の設定ウィンドウ"};
// The common settings: the turn only, no window holds them.
inline constexpr TKorvRecordKind kPowerMonCmnRecord{44, "PowerMon", "稼動状況監視の共通設定", "", ""};

// <install>/lib/PowerMon and <install>/service/lib/PowerMon.
std::string PowerMonSettingsDir();
std::string PowerMonServiceDir();

// Monitor types of groups and hosts.
enum TKorvPowermonMonType {
  kPwrMonUp = 0,
  kPwrMonDown = 1,
  kPwrMonCpu = 2,
  kPwrMonOtherDown = 3,
  kPwrMonVirtualMem = 4,
  kPwrMonPhysicalMem = 5,
  kPwrMonDisk = 6,
};

// Stored form: all 30 fields, the password enciphered (host list files).
// Exchange form: fields 0-25, thresholds by monitor type (text files the
// user imports and exports).
enum class TKorvHostForm { Stored, Exchange };

class TKorvPowermonHost {
 public:
  virtual ~TKorvPowermonHost() = default;

  // False (the host unusable) for a refused record.
  bool FromText(std::string_view text, TKorvHostForm form);
  std::string ToText(TKorvHostForm form) const;
  void Assign(const TKorvPowermonHost& other);
  // "" or blanks 0; COM1..COM16 (any case) 1-16; a number 0-16; else def.
  static int ParseComNo(std::string_view field, int def);

  std::string HostAddr;
  std::string Account;
  std::string Password;  // plain
  int HostType = 0;      // 0 computer, 1 device
  int ComNo = 1;
  int SocketNo = 0;
  std::string HostName;
  int ConnectType = 0;  // 0 network, 1 serial line
  bool SetLogin = false;
  bool SetMon = false;
  int MonType = 0;
  int CpuVal = 20;
  int CpuFail = 0;
  bool SetAction = false;
  int PwAction = 0;
  int PwWaitApp = 0;
  int PwWaitTime = 60;
  int PwWaitTimeUnit = 0;
  int PwShutdownCode = 0;
  std::string PwCntdwnMsg;
  int PwCntdwnMsgType = 0;
  int AcPwAction = 0;
  int NetPort = 0;
  std::string MacAddr;
  std::string DiskDrive = "C";
  int CpuValRange = 0;
  int MemValRange = 0;
  int DiskValRange = 0;
  int MemVal = 20;
  int DiskVal = 20;
};

// What one read of a host list file gave, for the reader to tell the user.
struct TKorvHostListRead {
  bool read = false;          // the file was opened and read
  int taken = 0;              // hosts appended
  std::vector<int> refused;   // records that form no host: TargetInfo numbers, or lines (from 1)
  int overLimit = 0;          // hosts beyond kPowerMonMaxHosts, not taken
};

class TKorvPowermonHostList : public TKorvList<TKorvPowermonHost> {
 public:
  // Appends the accepted hosts of the file (at most kPowerMonMaxHosts in
  // the list); false when the file cannot be read. report, when given,
  // gets what was taken and what not.
  bool LoadFromFile(const std::string& path, TKorvHostForm form, TKorvHostListRead* report = nullptr);
  // Stored form: false on any failure (the old file stays). Exchange form:
  // a new file, mode 0600; a failure raises TKorvException.
  bool SaveToFile(const std::string& path, TKorvHostForm form) const;
};

class TKorvPowermonGrp : public TKorvNotifyCmn {
 public:
  // folder: the power monitor folder (lib/PowerMon).
  explicit TKorvPowermonGrp(std::string folder);
  ~TKorvPowermonGrp() override;

  // Raises "稼動状況監視情報の読み取りに失敗しました\n詳細:..." (the
  // notification block with its own text). The hosts are not read.
  void Load(const std::string& section);
  // False when the host list file cannot be written or copied: nothing of
  // the section changes and a new group stays new. Raises
  // "稼動状況監視情報の書き込みに失敗しました\n詳細:..." otherwise. In the
  // group's store turn (refused while its editor in another program has
  // it open, or when it was loaded outside the turn).
  bool Save(bool copyHostFile = false);
  // Empty path: the group's own host list file; else an exchange file.
  // The list is replaced by what could be read; the result says what that
  // was, for the caller to tell the user.
  TKorvHostListRead LoadHostList(const std::string& exchangePath = "");
  // The file LoadHostList() reads.
  std::string HostListPath() const;
  // Every setting but the file names, the section and the hosts.
  void Assign(const TKorvPowermonGrp& other);

  // The listing texts of the group list window.
  std::string IntervalText() const;
  static std::string RangeText(int range);
  static std::string ConditionText(int type, int value, int range, const std::string& drive);
  // The group's block of the listing (lines end with CR LF, UTF-8).
  std::string Summary() const;

  const std::string& Folder() const { return folder_; }
  std::string FileName;
  std::string Section;
  std::string Id, Comment;
  int CalendarType = 0, ScheduleType = 0;
  std::string CalendarFile, ScheduleFile;
  std::unique_ptr<TKorvCalender> Calendar;
  std::unique_ptr<TKorvMonSchedule> Schedule;
  bool RecordOnly = false;
  std::string RecordMailAddr;
  int MonitorIntervalType = 0, MonitorCycleValue = 1, MonitorCycleUnit = 1, MonitorFixHour = 0,
      MonitorFixMin = 0;
  bool NotifyStart = false;
  std::string TargetFile;
  std::string DftPc_Account, DftPc_Passwrd;
  int DftPc_MonType = 0, DftPc_CpuVal = 20, DftPc_CpuValRange = 0, DftPc_MemVal = 20, DftPc_MemValRange = 0,
      DftPc_DiskVal = 20, DftPc_DiskValRange = 0;
  std::string DftPc_DiskDrive = "C";
  int DftPc_CpuFail = 0;
  std::string DftAc_Passwrd;
  int DftAc_MonType = 0;
  bool SetGetComInfoWay = false;
  int GetComInfoWay = 0;
  bool DftUsePowerlib = false;
  int DftPc_PwAction = 0, DftPc_PwWaitApp = 0, DftPc_PwShutdownCode = 0, DftPc_PwWaitTime = 60,
      DftPc_PwWaitTimeUnit = 0;
  std::string DftPc_PwCntdwnMsg;
  int DftPc_PwCntdwnMsgType = 0, DftAc_PwAction = 0;
  std::unique_ptr<TKorvPowermonHostList> Hosts;
  TKorvLoadStamp Stamp;  // the turn of the last Load

 private:
  bool SaveHostList(const std::string& section, bool copyHostFile);
  std::string folder_;
};

// "機器" for a device, "ｺﾝﾋﾟｭｰﾀ" for a computer.
std::string HostKindText(const TKorvPowermonHost& host);

class TKorvPowermonGrpVItem {
 public:
  virtual ~TKorvPowermonGrpVItem() = default;
  std::string Id, Section, Comment, TargetFile;
};

class TKorvPowermonGrpList : public TKorvList<TKorvPowermonGrpVItem> {
 public:
  // Creates the folder when it is missing.
  explicit TKorvPowermonGrpList(std::string folder);

  // The common section (corrected), then the rows.
  void LoadCommonSettings();
  // Raises "稼動状況監視情報の読み取りに失敗しました\n詳細:...".
  void LoadItems();
  void SaveCommonSettings();
  TKorvPowermonGrpVItem* FindById(const std::string& name) const;
  TKorvPowermonGrpVItem* FindBySection(const std::string& section) const;
  // The section, its calendar and schedule files (only the names are read;
  // a file that cannot be deleted goes to onFileError) and its host list.
  void DeleteGroup(const std::string& section,
                   const std::function<void(const std::string& message)>& onFileError = {});
  // False when the target's host list could not be made (nothing stored).
  bool CopyGroup(const std::string& sourceName, const std::string& targetName);
  // The listing of the rows as loaded; raises a TKorvException.
  void WriteListing(const std::string& path) const;

  std::string Folder;
  std::string FileName;
  int CalendarType = 0, ScheduleType = 0, CpuGetCount = 5, CpuGetInterval = 2, DftAc_NetPort = 23,
      PingTimeout = 3, PingRetry = 3, GetComInfoWay = 0;
};

TKorvPowermonGrpVItem* FindMonGroup(const TKorvPowermonGrpList& list, const std::string& name);
TKorvPowermonGrpVItem* FindMonGroupByKey(const TKorvPowermonGrpList& list, const std::string& section);

// The hold list <install>/service/powermonrest.dat: section "Restrict_Group",
// one key "1" per held group name. Every access holds
// "KorvanePowerMonMutex_RestFile", which powermonsvc takes too, waited for
// at most 10 s.
inline constexpr char kPowerMonRestMutex[] = "KorvanePowerMonMutex_RestFile";
inline constexpr std::string_view kPowerMonRestSection = "Restrict_Group";
class TKorvPowermonHoldFile {
 public:
  explicit TKorvPowermonHoldFile(std::string path) : Path(std::move(path)) {}
  // The held names in file order (keys whose value is a nonzero integer).
  // Raises "稼動状況監視の抑止と監視情報の読み取りに失敗しました\n[最新の
  // 情報に更新]ボタンより再度読み取りを行ってください。" without the lock.
  std::vector<std::string> Load() const;
  // Replaces the section in one write (none when nothing is held). Raises
  // "稼動状況監視の抑止と監視情報の書き込みに失敗しました" when the lock
  // or the write fails; the file is then unchanged.
  void Store(const std::vector<std::string>& held) const;
  static std::string DefaultPath();  // <install>/service/powermonrest.dat

  std::string Path;
};

bool IsDriveLetter(std::string_view text);
int DriveLetterToIndex(std::string_view text);
std::string DriveIndexToLetter(int index);
