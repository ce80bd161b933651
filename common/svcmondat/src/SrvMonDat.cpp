// Service monitor groups: watched services, load, save, copy, delete, the
// group list, the listing and the services of this machine.
#include "SrvMonDat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "drvinfolib.h"
#include "korvstartsettings.h"
#include "monhelper.h"
#include "mongrpops.h"

namespace {

void Line(std::string& out, const std::string& s) { out += s + "\r\n"; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  const int r = std::strcoll(Lower(a).c_str(), Lower(b).c_str());
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

}  // namespace

std::string SrvMonDataDir() { return KorvJoinPath(TKorvRegDat::GetInstallDir(), "lib/SrvcMon"); }

// ---------------------------------------------------------------------------
// Watched services

void TKorvSrvmonMonSrv::ParseEntry(std::string_view text) {
  const std::vector<std::string> e = KorvSplitCommaText(text);
  ServiceName = e.size() > 0 ? e[0] : std::string();
  DisplayName = e.size() > 1 ? e[1] : std::string();
}

std::string MakeMonSrvEntry(const TKorvSrvmonMonSrv& entry) {
  // Two fields always: an empty display name leaves the value ending in a comma.
  return KorvCommaText({entry.ServiceName, entry.DisplayName});
}

void CopyMonitoredServices(TKorvSrvmonMonSrvList& to, const TKorvSrvmonMonSrvList& from) {
  if (&to == &from) return;
  to.FreeAll();
  to.AppendCopies(from);
}

bool EnumSystemServices(TKorvSrvmonMonSrvList& list, uint32_t* error) {
  KorServiceDriverInfo* head = nullptr;
  errno = 0;
  if (KorGetServiceDriverInfoList(&head, kSrvMonServiceMask) == 0) {
    if (error) *error = static_cast<uint32_t>(errno);
    return false;
  }
  for (const KorServiceDriverInfo* p = head; p; p = p->next) {
    auto e = std::make_unique<TKorvSrvmonMonSrv>();
    e->ServiceName = p->lpServiceName ? p->lpServiceName : "";
    e->DisplayName = p->lpDisplayName ? p->lpDisplayName : "";
    list.Add(std::move(e));
  }
  FreeServiceDriverInfoList(head);
  return true;
}

int CompareMonSrvName(const TKorvSrvmonMonSrv* a, const TKorvSrvmonMonSrv* b) {
  if (!a || !b) return 0;
  return CompareNoCase(a->ServiceName, b->ServiceName);
}

void SortMonSrvList(TKorvSrvmonMonSrvList& list) {
  auto& items = list.Items();
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return CompareMonSrvName(a.get(), b.get()) < 0;
  });
}

TKorvSrvmonMonSrv* FindMonSrv(const TKorvSrvmonMonSrvList& list, std::string_view name) {
  int low = 0, high = list.Count() - 1;
  while (high >= low) {
    const int mid = (low + high) / 2;
    TKorvSrvmonMonSrv* e = list.Get(mid);
    const int c = e ? CompareNoCase(name, e->ServiceName) : 0;
    if (c == 0) return e;
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return nullptr;
}

bool QueryServiceStatusAndConfig(std::string_view serviceName, TKorvServiceStatusConfig& out, uint32_t* error) {
  KorServiceDriverInfo* head = nullptr;
  errno = 0;
  if (KorGetServiceDriverInfoList(&head, kSrvMonServiceMask) == 0) {
    if (error) *error = static_cast<uint32_t>(errno);
    return false;
  }
  bool found = false;
  for (const KorServiceDriverInfo* p = head; p && !found; p = p->next) {
    // The system manager's unit names are exact; the stored name is as listed.
    if (p->lpServiceName && serviceName == p->lpServiceName) {
      out.CurrentState = p->dwCurrentState;
      out.StartType = p->dwStartType;
      found = true;
    }
  }
  FreeServiceDriverInfoList(head);
  if (!found && error) *error = 1060;  // the service does not exist
  return found;
}

// ---------------------------------------------------------------------------
// Groups

TKorvSrvmonGrp::TKorvSrvmonGrp(std::string folder)
    : FileName(KorvJoinPath(folder, kSrvMonFileName)), DataDir(std::move(folder)) {}

void TKorvSrvmonGrp::Load(const std::string& section) {
  Stamp.Take(kSrvMonRecord, section);
  TKorvMemIniFile ini(FileName);
  Section = section;
  const std::string& s = section;
  KorvWithErrorPrefix(kSrvMonReadErrorPrefix, [&] {
    Id = ini.ReadString(s, "Id", Id);
    Comment = ini.ReadString(s, "Comment", Comment);
    MonType = ini.ReadInteger(s, "SrvMonType", MonType);
    NotifyStartState = ini.ReadBool(s, "NotifyStartState", NotifyStartState);
    CalendarType = ini.ReadInteger(s, "CalendarType", CalendarType);
    ScheduleType = ini.ReadInteger(s, "ScheduleType", ScheduleType);
    CalendarFile = ini.ReadString(s, "CalendarFile", CalendarFile);
    ScheduleFile = ini.ReadString(s, "ScheduleFile", ScheduleFile);
    RebootStop = ini.ReadBool(s, "RebootStop", RebootStop);
    RebootService = ini.ReadBool(s, "RebootService", RebootService);
    RebootWaitTime = ini.ReadInteger(s, "RebootWaitTime", RebootWaitTime);
    RebootHoldTime = ini.ReadInteger(s, "RebootHoldTime", RebootHoldTime);
    StopSrv = ini.ReadBool(s, "StopSrv", StopSrv);
    StopWaitTime = ini.ReadInteger(s, "StopWaitTime", StopWaitTime);
    StopHoldTime = ini.ReadInteger(s, "StopHoldTime", StopHoldTime);
    MonAddSrv = ini.ReadBool(s, "MonAddSrv", MonAddSrv);
  });
  TKorvNotifyCmn::ReadFromIni(ini, s);
  KorvWithErrorPrefix(kSrvMonReadErrorPrefix, [&] {
    KorvLoadGroupCalendars(DataDir, CalendarFile, ScheduleFile, Calendar, Schedule);
    MonSrvs.FreeAll();
    const int count = ini.ReadInteger(s, "Count", 0);
    for (int i = 0; i < count; ++i) {
      auto e = std::make_unique<TKorvSrvmonMonSrv>();
      e->ParseEntry(ini.ReadString(s, "Entry" + std::to_string(i), ""));
      MonSrvs.Add(std::move(e));
    }
  });
}

void TKorvSrvmonGrp::Save() {
  // A group is stored only where its service can start on it.
  if (const std::string missing = KorvMissingStartSetting(KorvStartKind::Service); !missing.empty())
    throw TKorvException(std::string(kSrvMonWriteErrorPrefix) + KorvMissingStartSettingText(missing));
  TKorvEntrySaveTurn turn(kSrvMonRecord, Section, &Stamp);
  TKorvMemIniFile ini(FileName);
  std::string section = Section;
  std::string calFile = CalendarFile, schFile = ScheduleFile;
  // One replacement of the file: a failure leaves it as it was.
  ini.BeginUpdate();
  if (section.empty()) {
    section = KorvFreeGroupSection(ini);
    turn.Drawn(section);
  }
  const std::string& s = section;
  KorvWithErrorPrefix(kSrvMonWriteErrorPrefix, [&] {
    KorvClearSection(ini, s);
    ini.WriteString(s, "Id", Id);
    ini.WriteString(s, "Comment", Comment);
    ini.WriteInteger(s, "SrvMonType", MonType);
    ini.WriteBool(s, "NotifyStartState", NotifyStartState);
    ini.WriteInteger(s, "CalendarType", CalendarType);
    ini.WriteInteger(s, "ScheduleType", ScheduleType);
    ini.WriteBool(s, "RebootStop", RebootStop);
    ini.WriteBool(s, "RebootService", RebootService);
    ini.WriteInteger(s, "RebootWaitTime", RebootWaitTime);
    ini.WriteInteger(s, "RebootHoldTime", RebootHoldTime);
    ini.WriteBool(s, "StopSrv", StopSrv);
    ini.WriteInteger(s, "StopWaitTime", StopWaitTime);
    ini.WriteInteger(s, "StopHoldTime", StopHoldTime);
    ini.WriteBool(s, "MonAddSrv", MonAddSrv);
    if (MonType == 2) {
      ini.WriteInteger(s, "Count", 0);
    } else {
      ini.WriteInteger(s, "Count", MonSrvs.Count());
      for (int i = 0; i < MonSrvs.Count(); ++i)
        ini.WriteString(s, "Entry" + std::to_string(i), MakeMonSrvEntry(*MonSrvs.Get(i)));
    }
  });
  TKorvNotifyCmn::WriteToIni(ini, s);
  KorvWithErrorPrefix(kSrvMonWriteErrorPrefix, [&] {
    KorvSaveGroupCalendars(ini, DataDir, s, Calendar, Schedule, calFile, schFile);
    UpdateMonGroupCount(FileName, kSrvMonCmnSection);
    ini.UpdateFile();
  });
  // Only a stored group takes its new name and files.
  Section = section;
  CalendarFile = calFile;
  ScheduleFile = schFile;
}

void TKorvSrvmonGrp::Assign(const TKorvSrvmonGrp& o) {
  if (&o == this) return;
  Id = o.Id;
  Comment = o.Comment;
  MonType = o.MonType;
  NotifyStartState = o.NotifyStartState;
  CalendarType = o.CalendarType;
  ScheduleType = o.ScheduleType;
  MonAddSrv = o.MonAddSrv;
  RebootStop = o.RebootStop;
  RebootService = o.RebootService;
  RebootWaitTime = o.RebootWaitTime;
  RebootHoldTime = o.RebootHoldTime;
  StopSrv = o.StopSrv;
  StopWaitTime = o.StopWaitTime;
  StopHoldTime = o.StopHoldTime;
  TKorvNotifyCmn::Assign(o);
  MonSrvs.FreeAll();
  if (o.MonType != 2) CopyMonitoredServices(MonSrvs, o.MonSrvs);
  KorvCopyGroupCalendars(Calendar, Schedule, o.Calendar, o.Schedule);
}

const char* SrvMonTypeColumnText(int32_t type) {
  switch (type) {
    case 0: return "開始監視";
    case 1: return "停止監視";
    case 2: return "追加監視";
    case 3: return "削除監視";
    case 4: return "無効監視";
    default: return "全て監視";
  }
}

const char* SrvMonTypeListingText(int32_t type) {
  switch (type) {
    case -1: return "全て";
    case 0: return "サービス開始を監視";
    case 1: return "サービス停止を監視";
    case 2: return "サービス追加を監視";
    case 3: return "サービス削除を監視";
    case 4: return "サービス無効を監視";
    default: return "";
  }
}

void TKorvSrvmonGrp::ExportText(std::string& out) const {
  Line(out, std::string(51, '-'));
  Line(out, "[" + Id + "]");
  Line(out, std::string("監視方法=") + SrvMonTypeListingText(MonType));
  if (MonSrvs.Count() == 0) {
    Line(out, "監視サービス=なし");
  } else {
    for (int i = 0; i < MonSrvs.Count(); ++i)
      // 13 blanks: the width of "監視サービス=" in Shift-JIS.
      Line(out, (i == 0 ? std::string("監視サービス=") : std::string(13, ' ')) + MonSrvs.Get(i)->DisplayName);
  }
  Line(out, "");
}

std::string SrvMonListingText(const std::vector<const TKorvSrvmonGrp*>& groups) {
  std::string out;
  Line(out, ";[監視グループ名]");
  Line(out, ";監視方法=グループ内で設定した方法");
  Line(out, ";監視するサービス=サービス名");
  Line(out, ";" + std::string(17, ' ') + "サービス名");
  Line(out, ";" + std::string(17, ' ') + "・");
  Line(out, ";" + std::string(17, ' ') + "・");
  Line(out, "");
  for (const TKorvSrvmonGrp* g : groups) g->ExportText(out);
  return out;
}

// ---------------------------------------------------------------------------
// The group list

TKorvSrvmonGrpList::TKorvSrvmonGrpList(std::string folder) : TKorvMonGroupList(std::move(folder), kSrvMonFileName) {
  if (!KorvFileExists(FileName)) SaveCommonSettings();
}

const std::vector<KorvGroupKey<TKorvSrvmonGrpList>>& TKorvSrvmonGrpList::CommonKeys() {
  static const std::vector<KorvGroupKey<TKorvSrvmonGrpList>> keys = {
      {"MonitorInterval", &TKorvSrvmonGrpList::MonitorInterval},
      {"CalendarType", &TKorvSrvmonGrpList::CalendarType},
      {"ScheduleType", &TKorvSrvmonGrpList::ScheduleType},
      {"MonWaitTime", &TKorvSrvmonGrpList::MonWaitTime},
  };
  return keys;
}

void TKorvSrvmonGrpList::FillRow(TKorvMemIniFile& ini, const std::string& section, TKorvSrvmonGrpVItem& item) {
  item.MonType = ini.ReadInteger(section, "SrvMonType", 0);
}

std::string TKorvSrvmonGrpList::ListingText(const std::vector<const TKorvSrvmonGrp*>& groups) {
  return SrvMonListingText(groups);
}
