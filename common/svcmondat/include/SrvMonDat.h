// The service monitor definition data: the groups of "SrvMon.dat" (the
// watched services, restart and stop rules, notification block, own
// calendar and schedule), the group list with the monitor-wide settings,
// the listing, and the services of this machine as the settings see them.
// Qt-free: svclist, svcgrped and their tests link it; svcmonsvc reads the
// same file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "KvNotify.h"
#include "cascdat.h"
#include "korvdat.h"
#include "korvstore.h"
#include "mongrplist.h"

inline constexpr std::string_view kSrvMonFileName = "SrvMon.dat";
inline constexpr std::string_view kSrvMonCmnSection = "_$SrvMonCmn";
inline constexpr std::string_view kSrvMonCalendarFile = "calsrv.000";
inline constexpr std::string_view kSrvMonScheduleFile = "schsrv.000";
// Edit lock of one group, followed by its section name; the list's lock and receiver.
inline constexpr TKorvRecordKind kSrvMonRecord{45, "SrvMon", "サービス監視グループ", "KorvaneSrvMonMutex_Grp_",
                                               "サービス監視の設定ウィンドウ"};
// The common settings: the turn only, no window holds them.
inline constexpr TKorvRecordKind kSrvMonCmnRecord{45, "SrvMon", "サービス監視の共通設定", "", ""};
inline constexpr std::string_view kSrvMonGrpLockPrefix = kSrvMonRecord.LockPrefix;
inline constexpr std::string_view kSrvMonMainLock = "KorvaneSrvMonMutex_Main";
inline constexpr std::string_view kSrvMonReadErrorPrefix = "サービス監視情報の読み取りに失敗しました\n詳細:";
inline constexpr std::string_view kSrvMonWriteErrorPrefix = "サービス監視情報の書き込みに失敗しました\n詳細:";
// The service-type mask of services in a process of their own and in a shared one.
inline constexpr uint32_t kSrvMonServiceMask = 48;
// The product's own service, never offered for watching.
inline constexpr std::string_view kSrvMonOwnService = "korvane";

// <install>/lib/SrvcMon.
std::string SrvMonDataDir();

// One watched service.
class TKorvSrvmonMonSrv {
 public:
  // The two names from an Entry%d value; a missing one is left empty.
  void ParseEntry(std::string_view text);
  // The names only; Exists keeps its value.
  void Assign(const TKorvSrvmonMonSrv& other) {
    ServiceName = other.ServiceName;
    DisplayName = other.DisplayName;
  }
  std::string ServiceName;
  std::string DisplayName;
  bool Exists = true;  // never stored: cleared for a service the system no longer has

  // As the service monitor's status file tells it (SrvcMon_Status.dat).
  int32_t State = 0;      // 1 stopped, 2 start pending, 3 stop pending, 4 running
  int32_t StartType = 0;  // 4 disabled
  int32_t StateTime = 0;  // seconds since 1970 (UTC) of the present state
  // Fields [0] state, [1] start type, [3] display name and [6] state time of
  // a status value, each only when present (leading digits; none: 0).
  void FromStatusText(std::string_view value);
  // "無効", "停止状態", "開始途中", "停止途中", "開始状態" or empty.
  std::string StateText() const;
  // Local "%04d/%02d/%02d %02d:%02d:%02d"; empty when it cannot be converted.
  std::string TimeText() const;
};

// The Entry%d value of a watched service.
std::string MakeMonSrvEntry(const TKorvSrvmonMonSrv& entry);

class TKorvSrvmonMonSrvList : public TKorvList<TKorvSrvmonMonSrv> {
 public:
  // Appends one entry per key of section SrvcMon, read under the monitor's
  // mutex "KorvaneSrvMonMutex_ForStatusFile". The wait is bounded (30 s):
  // false when the mutex is not obtained, the file is missing or a read
  // fails (entries appended before a failure stay), so that callers never
  // take an unread file for a file without services.
  bool LoadStatusFile(const std::string& path);
  // The first entry whose ServiceName equals entry's (locale-aware; with or
  // without case); null when there is none.
  TKorvSrvmonMonSrv* Find(const TKorvSrvmonMonSrv& entry, bool withCase) const;
};

// <install>/service/lib/SrvcMon/SrvcMon_Status.dat
std::string SrvMonStatusFilePath();
// Test hook: the bound of the status-file mutex wait (30000 ms).
void SetSrvMonStatusWaitForTest(uint32_t milliseconds);

// Suppressed services: REG_SZ values of Service\SrvcMon\Inhibit (name =
// service name, data = display name); the service monitor reports a change
// of such a service as held instead of notifying it.
inline constexpr std::string_view kSrvMonInhibitKey = "Service\\SrvcMon\\Inhibit";
// Moves the suppressed services out of status into suppressed (names from
// the status entry). A value whose service status does not list is deleted,
// but only when statusRead: an unread status file deletes nothing and the
// suppressed services are listed from the registry alone. The key is
// created when missing; a key that cannot be opened raises TKorvException
// "レジストリキー%sが開けません".
void SplitSuppressedServices(TKorvSrvmonMonSrvList& status, bool statusRead, TKorvSrvmonMonSrvList& suppressed);
// One value written or deleted; false on a registry error.
bool SuppressMonitoredService(const TKorvSrvmonMonSrv& entry);
bool ResumeSuppressedService(std::string_view serviceName);
// Deletes every value of the key, also of services not shown; errors ignored.
void ResumeAllSuppressedServices();

// The services of this machine, appended in the library's order; false
// (the list unchanged, error set to the system's error number) when they
// cannot be listed.
bool EnumSystemServices(TKorvSrvmonMonSrvList& list, uint32_t* error = nullptr);
// Locale-aware, case ignored; an absent side compares equal.
int CompareMonSrvName(const TKorvSrvmonMonSrv* a, const TKorvSrvmonMonSrv* b);
void SortMonSrvList(TKorvSrvmonMonSrvList& list);
// Binary search of a list sorted with CompareMonSrvName, case ignored.
TKorvSrvmonMonSrv* FindMonSrv(const TKorvSrvmonMonSrvList& list, std::string_view name);

// The state and start type of one service, as the system lists it.
struct TKorvServiceStatusConfig {
  uint32_t CurrentState = 0;  // 1 stopped ... 7 paused
  uint32_t StartType = 0;     // 4 disabled
};
// False (error set) when the service is not there or the system cannot be asked.
bool QueryServiceStatusAndConfig(std::string_view serviceName, TKorvServiceStatusConfig& out, uint32_t* error = nullptr);

class TKorvSrvmonGrp : public TKorvNotifyCmn {
 public:
  // folder: the service monitor folder (lib/SrvcMon).
  explicit TKorvSrvmonGrp(std::string folder);

  // Raises TKorvException kSrvMonReadErrorPrefix + cause; the notification
  // block's own texts pass unchanged.
  void Load(const std::string& section);
  // One replacement of the file; a new group draws its section name first.
  // Raises kSrvMonWriteErrorPrefix + cause. In the group's store turn
  // (refused while its editor in another program has it open, or when it
  // was loaded outside the turn).
  void Save();
  // Every setting but the section and the calendar and schedule file names;
  // kind 2 takes no services.
  void Assign(const TKorvSrvmonGrp& other);
  // The group's block of the listing (CR LF line ends).
  void ExportText(std::string& out) const;

  std::string FileName;
  std::string DataDir;
  std::string Id;
  std::string Section;
  std::string Comment;
  int32_t MonType = 1;  // -1 all, 0 start, 1 stop, 2 added, 3 deleted, 4 disabled
  bool NotifyStartState = false;
  int32_t CalendarType = 0;
  int32_t ScheduleType = 0;
  std::string CalendarFile;
  std::string ScheduleFile;
  std::unique_ptr<TKorvCalender> Calendar;
  std::unique_ptr<TKorvMonSchedule> Schedule;
  bool RebootStop = false;
  bool RebootService = false;
  int32_t RebootWaitTime = 60;
  int32_t RebootHoldTime = 300;
  bool StopSrv = false;
  int32_t StopWaitTime = 60;
  int32_t StopHoldTime = 300;
  TKorvSrvmonMonSrvList MonSrvs;
  bool MonAddSrv = false;
  TKorvLoadStamp Stamp;  // the turn of the last Load
};

// A copy of every entry of from, in order.
void CopyMonitoredServices(TKorvSrvmonMonSrvList& to, const TKorvSrvmonMonSrvList& from);

// What the list window shows of a group.
class TKorvSrvmonGrpVItem : public TKorvMonGroupRow {
 public:
  int32_t MonType = 0;
};

class TKorvSrvmonGrpList : public TKorvMonGroupList<TKorvSrvmonGrpList, TKorvSrvmonGrpVItem, TKorvSrvmonGrp> {
 public:
  // Creates the folder (and its parents) when missing, and a file holding
  // the common section with its defaults when there is no file.
  explicit TKorvSrvmonGrpList(std::string folder);

  static constexpr std::string_view kCommonSection = kSrvMonCmnSection;
  static constexpr const TKorvRecordKind& kRecord = kSrvMonRecord;
  static constexpr const TKorvRecordKind& kCommonRecord = kSrvMonCmnRecord;
  static constexpr std::string_view kReadErrorPrefix = kSrvMonReadErrorPrefix;
  static const std::vector<KorvGroupKey<TKorvSrvmonGrpList>>& CommonKeys();
  static void FillRow(TKorvMemIniFile& ini, const std::string& section, TKorvSrvmonGrpVItem& item);
  static std::string ListingText(const std::vector<const TKorvSrvmonGrp*>& groups);

  int32_t MonitorInterval = 60;
  int32_t MonWaitTime = 300;
};

// "全て監視", "開始監視", ... for the list's column (any other kind: "全て監視").
const char* SrvMonTypeColumnText(int32_t type);
// "全て", "サービス開始を監視", ... for the listing (any other kind: empty).
const char* SrvMonTypeListingText(int32_t type);
// The listing text of the groups (UTF-8, CR LF).
std::string SrvMonListingText(const std::vector<const TKorvSrvmonGrp*>& groups);
