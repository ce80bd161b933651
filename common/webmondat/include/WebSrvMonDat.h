// The web service monitor definition data: the groups of "websrvmon.dat"
// (interface, ports and addresses, filter conditions, notification block,
// own calendar and schedule), the group list with the monitor-wide values,
// and the filter template "webmonfil.dat". Qt-free: weblist, webgrped and
// their tests link it; webcapture and webfilter read the same files.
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

inline constexpr std::string_view kWebSrvMonFileName = "websrvmon.dat";
inline constexpr std::string_view kWebSrvMonCmnSection = "_$WebSrvMonCmn";
inline constexpr std::string_view kWebSrvMonCalendarFile = "calwebmon.000";
inline constexpr std::string_view kWebSrvMonScheduleFile = "schwebmon.000";
// The edit lock of a group is this, "_" and the section name; the list
// runs once under this name and receives under kWebSrvMonMainLock.
inline constexpr std::string_view kWebSrvMonGrpLock = "KorvaneWebSrvMonMutex_Grp";
inline constexpr std::string_view kWebSrvMonMainLock = "KorvaneWebSrvMonMutex_Main";
// One group of the file, id its section; its editor holds the edit lock.
inline constexpr TKorvRecordKind kWebSrvMonRecord{46, "WebSrvMon", "Webサービス監視グループ",
                                                  "KorvaneWebSrvMonMutex_Grp_", "Webサービス監視の設定ウィンドウ"};
// The common settings: the turn only, no window holds them.
inline constexpr TKorvRecordKind kWebSrvMonCmnRecord{46, "WebSrvMon", "Webサービス監視の共通設定", "", ""};
inline constexpr std::string_view kWebSrvMonReadErrorPrefix = "Webサービス監視情報の読み取りに失敗しました\n詳細:";
inline constexpr std::string_view kWebSrvMonWriteErrorPrefix = "Webサービス監視情報の書き込みに失敗しました\n詳細:";
// The most bytes (CP932) of each text of a filter condition.
inline constexpr size_t kWebFilterTextMax = 2048;

// <install>/lib/WebSrvMon and <install>/data/Template/webmonfil.dat.
std::string WebSrvMonDataDir();
std::string WebSrvMonTemplatePath();

// One filter condition or template entry.
struct TKorvWebSrvmonFilter {
  int32_t Active = 0;
  std::string TagSrt;
  std::string TagEnd;
  std::string String;  // the target with a tilde before and after it
  std::string Value;
  int32_t Type = 0;  // 0 contains, 1 does not
  void Assign(const TKorvWebSrvmonFilter& other) { *this = other; }
};
using TKorvWebSrvmonFilterList = TKorvList<TKorvWebSrvmonFilter>;

// The template entries of one line; false for a comment or unused line.
bool ParseWebFilterTemplateLine(std::string_view line, TKorvWebSrvmonFilter& out);

class TKorvWebSrvmonGrp : public TKorvNotifyCmn {
 public:
  // folder: the web service monitor folder (lib/WebSrvMon). Reads the
  // template; templatePath empty: the installation's.
  explicit TKorvWebSrvmonGrp(std::string folder, std::string templatePath = {});

  // Raises TKorvException kWebSrvMonReadErrorPrefix + cause; the
  // notification block's own texts pass unchanged.
  void Load(const std::string& section);
  // One replacement of the file; a new group draws its section name first.
  // Raises kWebSrvMonWriteErrorPrefix + cause. In the group's store turn
  // (refused while its editor in another program has it open, or when it
  // was loaded outside the turn).
  void Save();
  void AddFilter(int32_t active, const std::string& tagSrt, const std::string& tagEnd, const std::string& target,
                 const std::string& value, int32_t type);
  // The conditions to save made empty (the editor rebuilds them at every save).
  void ClearFiltersToSave();
  // Every setting but the section and the calendar and schedule file names;
  // the other's loaded conditions become the conditions to save.
  void Assign(const TKorvWebSrvmonGrp& other);

  std::string FileName;
  std::string DataDir;
  std::string TemplateFile;  // empty when the file did not exist
  std::string Id;
  std::string Section;
  std::string Comment;
  int32_t ProtocolType = 0;
  int32_t InterfaceNo = 0;
  std::string InterfaceString;
  std::string SrcPort = "80";
  std::string SrcAddr = "*";
  std::string DstPort = "*";
  std::string DstAddr = "*";
  int32_t CalendarType = 0;
  int32_t ScheduleType = 0;
  std::string CalendarFile;
  std::string ScheduleFile;
  std::unique_ptr<TKorvCalender> Calendar;
  std::unique_ptr<TKorvMonSchedule> Schedule;
  int32_t FilterAllType = 0;
  int32_t FilterCnt = 0;
  TKorvWebSrvmonFilterList Filters;                      // as loaded
  std::unique_ptr<TKorvWebSrvmonFilterList> SaveFilters;  // absent until AddFilter or Assign
  TKorvWebSrvmonFilterList Templates;
  TKorvLoadStamp Stamp;  // the turn of the last Load
};

class TKorvWebSrvmonGrpVItem : public TKorvMonGroupRow {};

class TKorvWebSrvmonGrpList
    : public TKorvMonGroupList<TKorvWebSrvmonGrpList, TKorvWebSrvmonGrpVItem, TKorvWebSrvmonGrp> {
 public:
  // Creates the folder (and its parents) when missing.
  explicit TKorvWebSrvmonGrpList(std::string folder, std::string templatePath = {});

  static constexpr std::string_view kCommonSection = kWebSrvMonCmnSection;
  static constexpr const TKorvRecordKind& kRecord = kWebSrvMonRecord;
  static constexpr const TKorvRecordKind& kCommonRecord = kWebSrvMonCmnRecord;
  static constexpr std::string_view kReadErrorPrefix = kWebSrvMonReadErrorPrefix;
  static const std::vector<KorvGroupKey<TKorvWebSrvmonGrpList>>& CommonKeys();
  TKorvWebSrvmonGrp MakeGroup() const { return TKorvWebSrvmonGrp(DataDir, TemplatePath); }
  const std::string& GetTemplateFile() const { return TemplatePath; }

  std::string TemplatePath;
  int32_t ProcPriority = 3;
  int32_t ProtocolType = 0;
  int32_t Backup = 0;
};
