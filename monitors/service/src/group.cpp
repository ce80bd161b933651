// The service monitor's settings, its check cycle, and what a group does
// with the changes of a cycle.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include "korv/path.h"
#include "korv/registry.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmon/schedule.h"
#include "korvsrvmon/srvmon.h"
#include "korvstats/korvrecord.h"

namespace korv::srvmon {

using helpers::CKorvProfile;

namespace {

const char* const kCommon = "_$SrvMonCmn";
const mon::CustomFileKeys kCustom = {"SrvcMonTel",   "SrvcMonMsg", "SrvcMonSpeech",
                                     "SrvcMonBoard", "SrvcMonFAX", "SrvcMonMsnger"};

bool Exists(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::atomic<bool>& ShutdownSignalled() {
  static std::atomic<bool> flag{false};
  return flag;
}

// ---- group ----

CKorvSrvmonGrp::CKorvSrvmonGrp(const SrvMonLogs& logs, CKorvSrvmonGrpList& list) : m_logs(logs), m_list(list) {
  m_strKind = "srv";
  m_bNoLimitation = true;
}

void CKorvSrvmonGrp::Load(const CKorvProfile& ini, const std::string& section) {
  Section = section;
  const std::string& s = section;
  Id = ini.GetString(s, "Id", "");
  Comment = ini.GetString(s, "Comment", "");
  SrvMonType = ini.GetInt(s, "SrvMonType", 0);
  NotifyStartState = ini.GetBool(s, "NotifyStartState", 1);
  CalendarType = ini.GetInt(s, "CalendarType", 0);
  ScheduleType = ini.GetInt(s, "ScheduleType", 0);
  CalendarFile = ini.GetString(s, "CalendarFile", "");
  ScheduleFile = ini.GetString(s, "ScheduleFile", "");
  RebootStop = ini.GetBool(s, "RebootStop", 0);
  RebootService = ini.GetBool(s, "RebootService", 1);
  RebootWaitTime = ini.GetInt(s, "RebootWaitTime", 60);
  RebootHoldTime = ini.GetInt(s, "RebootHoldTime", 300);
  StopSrv = ini.GetBool(s, "StopSrv", 0);
  StopWaitTime = ini.GetInt(s, "StopWaitTime", 60);
  StopHoldTime = ini.GetInt(s, "StopHoldTime", 300);
  MonAddSrv = ini.GetBool(s, "MonAddSrv", 0);
  ReadNotifySettings(ini);
  const int count = ini.GetInt(s, "Count", 0);
  for (int i = 0; i < count; ++i) {
    helpers::CKorvTokenArray t(ini.GetString(s, "Entry" + std::to_string(i), ""), ',');
    CKorvSrvItem item;
    item.Name = t.At(0);
    item.DispName = t.At(1);
    m_cur.Append(item);
    m_pre.Append(item);
    m_prepre.Append(item);
  }
}

void CKorvSrvmonGrp::ReadNotifySettings(const CKorvProfile& ini) {
  ReadGroupMedia(ini, Section, kCustom);
  // Mail entries without their own file take the service monitor's file.
  for (auto& m : m_mailMsgs)
    if (m.empty()) m = m_list.strStdMailFile;
  if (UseMessenger) m_strMessengerMsg = m_list.strStdMessengerFile;
}

void CKorvSrvmonGrp::LogPrintf(const char* format, va_list args) {
  if (m_logs.debug) m_logs.debug->VPrintf(format, args);
}

void CKorvSrvmonGrp::LogCommandResult(bool success, const std::string& command) {
  m_logs.Debug("%s: bNormal=%d, strExCmd=%s", "CKorvSrvmonGrp::ReportCmdExecResult", success ? 1 : 0,
               command.c_str());
  m_logs.Message(success ? 1260 : 1261, Id.c_str(), command.c_str());
}

bool CKorvSrvmonGrp::HasDeletedEntry() const {
  for (const auto& e : m_cur)
    if (e->bDeleted) return true;
  return false;
}

std::string CKorvSrvmonGrp::GetSrvMethod(const CKorvSrvItem& s) const {
  switch (SrvMonType) {
    case 0: return s.bNowAddSrv ? "開始（追加）" : "開始";
    case 1: return s.bNowAddSrv ? "停止（追加）" : "停止";
    case 2: return "追加";
    case 3: return s.bDeleted ? "削除" : "削除->追加";
    case 4: return s.bNowAddSrv ? "無効（追加）" : "無効";
    case -1: return "全て";
    default: return {};
  }
}

std::string CKorvSrvmonGrp::ActionText() const {
  if ((SrvMonType == 1 || SrvMonType == -1) && RebootService && RebootStop) return "開始";
  if ((SrvMonType == 0 || SrvMonType == -1) && StopSrv && RebootStop) return "停止";
  return {};
}

void CKorvSrvmonGrp::SetSrvMonRecord(const CKorvSrvItem& s) {
  CKorvRecord rec("SrvcMon");
  for (const std::string& f : {s.Name, s.GetStateText(), s.GetAccountName(), s.GetStartTypeText(), s.DispName, Id,
                               Comment, GetSrvMethod(s), ActionText()})
    rec.AddField(f);
  if (!rec.WriteRecord()) {
    m_logs.Debug("[%s] Record File Open Error. Code[%d] File[%s]", "SetSrvMonRecord", errno, "SrvcMon");
    m_logs.Message(1268, Id.c_str());
  }
}

bool CKorvSrvmonGrp::CheckGroupSchedule(bool& inSchedule) {
  const std::string folder = m_list.MonitorFolder();
  std::string schedule;
  // The common files count only while the common section's type says so:
  // the list's dialog set to "none" leaves the file in place.
  if (ScheduleType == 1 && !ScheduleFile.empty() && Exists(path::Join(folder, ScheduleFile)))
    schedule = path::Join(folder, ScheduleFile);
  else if (m_list.ScheduleType == 1 && Exists(path::Join(folder, "schsrv.000")))
    schedule = path::Join(folder, "schsrv.000");
  if (schedule.empty()) {
    inSchedule = true;
    return true;
  }
  std::string calendar;
  if (CalendarType == 1 && !CalendarFile.empty() && Exists(path::Join(folder, CalendarFile)))
    calendar = path::Join(folder, CalendarFile);
  else if (m_list.CalendarType == 1 && Exists(path::Join(folder, "calsrv.000")))
    calendar = path::Join(folder, "calsrv.000");
  else
    calendar = path::Join(m_list.m_strInstall, "service/lib/calender/calgrp.000");
  inSchedule = false;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  inSchedule = mon::CheckSchedule(schedule, mon::IsMonitorDay(calendar, local), local);
  return true;
}

void CKorvSrvmonGrp::SetVariables(const CKorvSrvItem& s) {
  m_vars.RemoveAllObjects();
  auto add = [&](const char* name, std::string value) {
    m_vars.Add(std::make_unique<helpers::CKorvMsgVar>(name, std::move(value)));
  };
  add("~ServiceMethod~", GetSrvMethod(s));
  add("~ServiceName~", s.Name);
  add("~ServiceName1~", Quoted(s.Name));
  add("~Service DisplayName~", s.DispName);
  add("~ServiceDisplayName~", s.DispName);
  add("~Service DisplayName1~", Quoted(s.DispName));
  add("~ServiceDisplayName1~", Quoted(s.DispName));
  add("~Service DisplayDescription~", Comment);
  add("~ServiceDisplayDescription~", Comment);
  add("~Service DisplayDescription1~", Quoted(Comment));
  add("~ServiceDisplayDescription1~", Quoted(Comment));
  add("~ServiceStatus~", s.GetStateText());
  add("~ServiceAccountName~", s.GetAccountName());
  add("~ServiceAccountName1~", Quoted(s.GetAccountName()));
  add("~ServiceStartUp~", s.GetStartTypeText());
  add("~ServiceMonGroupName~", Id);
}

void CKorvSrvmonGrp::NotifyAll(const CKorvSrvItem&) {
  m_bJapanese = true;
  auto report = [&](const char* op, const char* what, int ok, int medium) {
    if (ok)
      m_logs.Debug("[%s] %s Success.", op, what);
    else
      m_logs.Debug("[%s] %s Error. Code[%d]", op, what, errno);
    m_logs.Message(ok ? 1254 : 1255, Id.c_str(), MediumText(SrvText(medium)).c_str());
  };
  if (UseMail) {
    const char* op = "CKorvSrvmonGrp::NotifyToMail";
    for (size_t i = 0; i < m_mailAddrs.size(); ++i)
      m_logs.Debug("[%s] Send Mail. Addr[%s], Msg[%s]", op, m_mailAddrs[i].c_str(), m_mailMsgs[i].c_str());
    report(op, "ToMail", NotifyExToMail(), 1003);
  }
  if (UseNet) {
    const char* op = "CKorvSrvmonGrp::NotifyToNet";
    m_logs.Debug("[%s] Send Net.", op);
    report(op, "ToNet", NotifyToNet(), 1006);
  }
  if (UsePLamp) {
    const char* op = "CKorvSrvmonGrp::NotifyToPLamp";
    m_logs.Debug("[%s] Send PLamp. SW[%d], AutoOff[%d - %d], Relay[%s], Com[%d], Channel[%d], Corp[%d], Remote[%d], "
                 "Addr[%d - %s]. Pass[%s]",
                 op, m_lamp.PLampOn, m_lamp.PLampAutoOff ? 1 : 0, m_lamp.PLampInterval, m_lamp.RelayNo.c_str(),
                 PLampComNo, PLampChannelNo, PLampRelayCorp, PLampRemote ? 1 : 0, PLampType, PLampAddr.c_str(),
                 "********");
    report(op, "ToPLamp", NotifyToPLamp(), 1007);
  }
  if (UseCommand) {
    const char* op = "CKorvSrvmonGrp::NotifyToCmd";
    m_logs.Debug("%s: Start", op);
    for (size_t i = 0; i < m_commands.size(); ++i)
      m_logs.Debug("%s: GrpName=%s. aExeCmd[%d]=%s", op, Id.c_str(), static_cast<int>(i), m_commands[i].c_str());
    ToCmd();
  }
  if (UseMessenger) {
    const char* op = "CKorvSrvmonGrp::NotifyToMessanger";
    m_logs.Debug("[%s] Send Messagenger. To[%s], Msg[%s]", op, MessengerTo.c_str(), m_strMessengerMsg.c_str());
    report(op, "netmsgcmd", NotifyToMessanger(), 1010);
  }
}

// ---- group list ----

CKorvSrvmonGrpList::CKorvSrvmonGrpList(const SrvMonLogs& logs, std::string install)
    : m_logs(logs),
      m_strInstall(std::move(install)),
      m_strDataFile(path::Join(m_strInstall, "service/lib/SrvcMon/SrvMon.dat")),
      m_status(path::Join(m_strInstall, "service/lib/SrvcMon/SrvcMon_Status.dat")) {}

std::string CKorvSrvmonGrpList::MonitorFolder() const { return path::Join(m_strInstall, "service/lib/SrvcMon"); }

void CKorvSrvmonGrpList::Load() {
  m_logs.Debug("CKorvSrvmonGrpList::Load Start(%s)", m_strDataFile.c_str());
  CKorvProfile ini(m_strDataFile);
  MonitorInterval = ini.GetInt(kCommon, "MonitorInterval", 60);
  MonWaitTime = ini.GetInt(kCommon, "MonWaitTime", 300);
  CalendarType = ini.GetInt(kCommon, "CalendarType", 0);
  ScheduleType = ini.GetInt(kCommon, "ScheduleType", 0);
  AllStateToRecord = ini.GetBool(kCommon, "AllStateToRecord", 0);
  m_logs.Debug("iIntervalTime=%d,iSrvMonCalType=%d,iSrvMonSchType=%d", MonitorInterval, CalendarType, ScheduleType);
  try {
    auto custom = [&](const char* kind, std::string& out, const char* line) {
      out = helpers::RequireCustomFile(kind);
      m_logs.Debug(line, out.c_str());
    };
    custom("SrvcMonBoard", strStdBoardFile, "strStdBoardFile = %s");
    custom("SrvcMonFAX", strStdFaxFile, "strStdFaxFile = %s");
    custom("SrvcMonMsg", strStdMailFile, "strStdMailFile = %s");
    strStdMessageFile = strStdMailFile;
    m_logs.Debug("strStdMessageFile = %s", strStdMessageFile.c_str());
    custom("SrvcMonMsnger", strStdMessengerFile, "strStdMessengerFile = %s");
    custom("SrvcMonSpeech", strStdSpeechFile, "strStdSpeechFile = %s");
    custom("SrvcMonTel", strStdTelFile, "strStdTelFile = %s");
  } catch (const helpers::CKorvMissingValue&) {
    m_logs.Debug(" Failure in loading default message.");
    throw;
  }
  {
    std::unique_ptr<reg::Key> k;
    if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Setting\\Other\\SrvcMon", k) != reg::Status::Ok) {
      m_logs.Debug(" Failure in getting default value.");
    } else {
      auto get = [&](const char* name, int& v, const char* line) {
        uint32_t d = 0;
        if (k->GetDword(name, d) == reg::Status::Ok) v = static_cast<int>(d);
        m_logs.Debug(line, v);
      };
      get("PendingWaitCount", PendingWaitCount, "iPendingWaitCount = %d");
      get("PendingWaitInterval", PendingWaitInterval, "iPendingWaitInterval = %d");
      get("RebootStopResultWaitTime", RebootStopResultWaitTime, "iRebootStopWaitTime = %d");
      get("RebootStopExecuteCount", RebootStopExecuteCount, "iRebootStopExeCount = %d");
    }
  }
  m_logs.Debug("Load Mon Group Start");
  LoadGroups(ini);
  m_logs.Debug("Load Mon Group End");
  {
    std::unique_ptr<reg::Key> k;
    uint32_t v = 0;
    if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Config", k) == reg::Status::Ok &&
        k->GetDword("PrvCmdRun", v) == reg::Status::Ok)
      PrvCmdRun = v != 0;
    else
      m_logs.Debug("Get PrvCmdRun Error. [%s]", "Undeterm Error");
  }
}

void CKorvSrvmonGrpList::LoadGroups(const CKorvProfile& ini) {
  m_groups.clear();
  MonSrv.clear();
  std::vector<std::string> sections;
  ini.GetSectionNames(sections);
  m_logs.Debug("There are %d groups", static_cast<int>(sections.size()) - 1);
  for (const auto& s : sections) {
    if (s == kCommon) continue;
    auto g = std::make_unique<CKorvSrvmonGrp>(m_logs, *this);
    g->Load(ini, s);
    m_logs.Debug("Load MonGroup[%s - %s]", s.c_str(), g->Id.c_str());
    for (const auto& e : g->m_cur)
      if (!MonSrv.Find(e->Name)) MonSrv.Append(*e);
    m_logs.Debug("Add MonGroup[%s - %s]", s.c_str(), g->Id.c_str());
    m_groups.push_back(std::move(g));
  }
  for (size_t i = 0; i < MonSrv.size(); ++i)
    m_logs.Debug("MonSrv[%d] = %s", static_cast<int>(i), MonSrv[i]->Name.c_str());
}

bool CKorvSrvmonGrpList::UpdateRestMonSrvList() {
  m_hold.clear();
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Service\\SrvcMon\\Inhibit", k) != reg::Status::Ok)
    return false;
  for (const auto& name : k->ValueNames()) {
    CKorvSrvItem s;
    s.Name = name;
    k->GetString(name, s.DispName);
    m_hold.Append(s);
  }
  return true;
}

bool CKorvSrvmonGrpList::GetUpdateService(std::array<CKorvSrvItemArray, 7>& L, bool first) {
  enum { kRunning, kStartPending, kStopped, kStopPending, kAdded, kDeleted, kDisabled };
  auto cur = std::make_unique<CKorvSrvItemArray>();
  if (!LoadServiceList(*cur)) {
    m_logs.Debug("%s: failure in getting service list.errcode=%u", "GetUpdateService", static_cast<unsigned>(errno));
    return false;
  }
  if (!m_pre) m_pre = std::make_unique<CKorvSrvItemArray>();
  CKorvSrvItemArray& pre = *m_pre;
  if (ShutdownSignalled()) {
    m_logs.Debug("%s: ShutdownEvent occured.", "GetUpdateService");
  } else {
    struct Pass {
      int list;
      const char* line;
      bool (*match)(const CKorvSrvItem&);
    };
    static const Pass kPasses[] = {
        {kDisabled, "%s(dispname=%s) Disabled.", [](const CKorvSrvItem& s) { return s.StartType == 4; }},
        {kStartPending, "%s(dispname=%s) Start Pending.",
         [](const CKorvSrvItem& s) { return s.State() == 2 && s.StartType != 4; }},
        {kRunning, "%s(dispname=%s) Running.", [](const CKorvSrvItem& s) { return s.State() == 4 && s.StartType != 4; }},
        {kStopPending, "%s(%s) Stop Pending.", [](const CKorvSrvItem& s) { return s.State() == 3 && s.StartType != 4; }},
        {kStopped, "%s(%s) Stopped.", [](const CKorvSrvItem& s) { return s.State() == 1 && s.StartType != 4; }},
    };
    for (const Pass& p : kPasses) {
      for (const auto& item : *cur) {
        if (!p.match(*item)) continue;
        const CKorvSrvItem* old = pre.Find(item->Name);
        // Seen so before: no change (the disabled pass compares the start
        // type only, the others the state only).
        if (old && (p.list == kDisabled ? old->StartType == 4 : old->State() == item->State())) continue;
        CKorvSrvItem copy = *item;
        if (!old) copy.bNowAddSrv = !first;
        L[p.list].Append(copy);
        if (!first) m_logs.Debug(p.line, item->Name.c_str(), item->DispName.c_str());
      }
    }
    for (const auto& item : *cur)
      if (!pre.Find(item->Name)) {
        CKorvSrvItem copy = *item;
        copy.bNowAddSrv = true;
        L[kAdded].Append(copy);
      }
    for (const auto& item : pre)
      if (!cur->Find(item->Name)) {
        CKorvSrvItem copy = *item;
        copy.bDeleted = true;
        L[kDeleted].Append(copy);
      }
    for (const auto& a : L[kAdded])
      if (!pre.empty() && !first) m_logs.Debug("%s(dispname=%s) Added.", a->Name.c_str(), a->DispName.c_str());
    for (const auto& d : L[kDeleted])
      if (!cur->empty() && !first) m_logs.Debug("%s(dispname=%s) Deleted.", d->Name.c_str(), d->DispName.c_str());
    if (!L[kAdded].empty() || !L[kDeleted].empty())
      m_logs.Debug("AddSrvCount=%d, DelSrvCount=%d,CurSrvCount=%d", static_cast<int>(L[kAdded].size()),
                   static_cast<int>(L[kDeleted].size()), static_cast<int>(cur->size()));
    if (pre.empty()) {
      m_logs.Debug("aPreSrv->GetSize = 0.So we treat aAddSrv->GetSize as 0");
      L[kAdded].clear();
    }
    if (cur->empty()) {
      m_logs.Debug("aCurSrv->GetSize = 0.So we treat aDelSrv->GetSize as 0");
      L[kDeleted].clear();
    }
    bool any = false;
    for (const auto& l : L) any = any || !l.empty();
    if (any) m_status.Write(MonSrv, *cur);
    for (const auto& g : m_groups) {
      if (!g->MonAddSrv) continue;
      for (const auto& a : L[kAdded])
        if (!MonSrv.Find(a->Name)) MonSrv.Append(*a);
    }
  }
  m_pre = std::move(cur);
  return true;
}

void CKorvSrvmonGrpList::UpdateMonSrv(CKorvSrvmonGrp& g, const CKorvSrvItemArray& list) {
  for (const auto& p : list) {
    const int i = g.m_cur.IndexOf(p->Name);
    if (i >= 0) {
      *g.m_prepre[i] = *g.m_pre[i];
      *g.m_pre[i] = *g.m_cur[i];
      const bool deleted = g.m_cur[i]->bDeleted;
      *g.m_cur[i] = *p;
      g.m_cur[i]->bDeleted = deleted;
    } else if (p->bNowAddSrv && g.MonAddSrv) {
      g.m_cur.Append(*p);
      g.m_pre.Append(*p);
      g.m_prepre.Append(*p);
    }
  }
}

void CKorvSrvmonGrpList::Notify(CKorvSrvmonGrp& g, const CKorvSrvItemArray& list, int kind, bool first) {
  if (list.empty()) return;
  const char* fn = "Notify";
  m_logs.Debug("%s: Start(GrpName=%s, MonType=%d)", fn, g.Id.c_str(), g.SrvMonType);
  CKorvSrvItemArray notified;
  const int type = g.SrvMonType;
  for (const auto& sp : list) {
    CKorvSrvItem s = *sp;
    const int u = g.m_cur.IndexOf(s.Name);
    if (u >= 0) {
      if (type == 3 && kind == 3) g.m_cur[u]->bDeleted = true;
      if (type == 3 && kind == 2) g.m_cur[u]->bDeleted = false;
      if (s.bNowAddSrv && type == -1 && (kind == 0 || kind == 1 || kind == 4)) {
        m_logs.Debug("%s: %s is added. Montype is AllMon. iListKind = %d", fn, s.Name.c_str(), kind);
        continue;
      }
    } else {
      if (first) continue;
      const bool stateKind = kind == 0 || kind == 1 || kind == 4;
      if (type == 0 || type == 1 || type == 4 || (type == -1 && stateKind)) {
        m_logs.Debug("%s: srvname=%s, bMonAddSrv=%d, bNowAddSrv=%d", fn, s.Name.c_str(), g.MonAddSrv ? 1 : 0,
                     s.bNowAddSrv ? 1 : 0);
        if (!(g.MonAddSrv && s.bNowAddSrv)) {
          m_logs.Debug("%s: about %s , we will not notify", fn, s.Name.c_str());
          continue;
        }
        m_logs.Debug("%s: %s is Added Service", fn, s.Name.c_str());
      } else if (type == 3 || (type == -1 && kind == 3)) {
        continue;
      }
    }
    bool recordOnly = false;
    const int m = g.m_pre.IndexOf(s.Name);
    if (m >= 0) {
      const uint32_t ms = g.m_pre[m]->State(), mms = g.m_prepre[m]->State(), cs = s.State();
      m_logs.Debug("サービス：%s, 現在の状態:%u, 以前の状態:%u", s.Name.c_str(), cs, ms);
      const bool startCheck = type == 0 || (type == -1 && kind == 0);
      const bool stopCheck = type == 1 || (type == -1 && kind == 1);
      if (startCheck) {
        if (ms == 2 && cs == 4) {
          if (mms == 4) {
            m_logs.Debug("%s: RUNNNING->PENDING->RUNNING", s.Name.c_str());
            continue;
          }
          m_logs.Debug("%s: Previous state was START_PENDING and current state is RUNNING ", s.Name.c_str());
          recordOnly = true;
        } else if (ms == 4 && cs == 2) {
          m_logs.Debug("%s: Previous state was RUNNING and current state is START_PENDING ", s.Name.c_str());
          continue;
        }
      } else if (stopCheck) {
        if (ms == 3 && cs == 1) {
          if (mms == 1) {
            m_logs.Debug("%s: STOPPED->PENDING->STOPPED", s.Name.c_str());
            continue;
          }
          m_logs.Debug("%s: Previous state was STOP_PENDING and current state is STOPPED ", s.Name.c_str());
          recordOnly = true;
        } else if (ms == 1 && cs == 3) {
          m_logs.Debug("%s: Previous state was STOPPED and current state is STOP_PENDING ", s.Name.c_str());
          continue;
        }
      }
    }
    const std::string state = s.GetStateText();
    m_logs.Message(1252, g.Id.c_str(), state.c_str(), s.Name.c_str(), s.DispName.c_str());
    m_logs.Debug("%s: %s,%s,%s,%s", fn, g.Id.c_str(), state.c_str(), s.Name.c_str(), s.DispName.c_str());
    g.SetSrvMonRecord(s);
    if (m_hold.Find(s.Name)) {
      m_logs.Debug("%s: Now [%s(%s)] is Holded", fn, s.Name.c_str(), s.DispName.c_str());
      m_logs.Message(1269, g.Id.c_str(), s.Name.c_str(), s.DispName.c_str());
      continue;
    }
    if (recordOnly) continue;
    bool inSchedule = false;
    if (!g.CheckGroupSchedule(inSchedule)) {
      m_logs.Debug("[%s] %s : Monitoring Schedule Check Error!", fn, g.Id.c_str());
      m_logs.Message(1270, g.Id.c_str());
      inSchedule = false;
    }
    if (!inSchedule) {
      m_logs.Debug("[%s] %s : Notify Restricted.", fn, g.Id.c_str());
      m_logs.Message(1259, g.Id.c_str());
      continue;
    }
    g.SetVariables(s);
    notified.Append(s);
    g.NotifyAll(s);
  }
  RebootStop(g, kind, notified);
  m_logs.Debug("%s: End", fn);
}

bool CKorvSrvmonGrpList::RunCycle(bool first) {
  UpdateRestMonSrvList();
  std::array<CKorvSrvItemArray, 7> L;
  if (!GetUpdateService(L, first)) {
    m_logs.Debug("GetUpdateService return FALSE.We will not notify");
    return false;
  }
  enum { kRunning, kStartPending, kStopped, kStopPending, kAdded, kDeleted, kDisabled };
  for (auto& gp : m_groups) {
    CKorvSrvmonGrp& g = *gp;
    if (first) {
      m_logs.Debug("group %s first cycle. and bNotifyStartState=%d", g.Id.c_str(), g.NotifyStartState ? 1 : 0);
      if (!g.NotifyStartState) continue;
    }
    for (int i : {kRunning, kStartPending, kStopped, kStopPending, kAdded, kDeleted, kDisabled}) UpdateMonSrv(g, L[i]);
    switch (g.SrvMonType) {
      case 0:
        Notify(g, L[kRunning], 0, first);
        Notify(g, L[kStartPending], 0, first);
        break;
      case 1:
        Notify(g, L[kStopped], 1, first);
        Notify(g, L[kStopPending], 1, first);
        break;
      case 2:
        Notify(g, L[kAdded], 2, first);
        break;
      case 3:
        Notify(g, L[kDeleted], 3, first);
        if (g.HasDeletedEntry()) Notify(g, L[kAdded], 2, first);
        break;
      case 4:
        Notify(g, L[kDisabled], 4, first);
        break;
      case -1:
        Notify(g, L[kRunning], 0, first);
        Notify(g, L[kStartPending], 0, first);
        Notify(g, L[kStopped], 1, first);
        Notify(g, L[kStopPending], 1, first);
        Notify(g, L[kAdded], 2, first);
        Notify(g, L[kDeleted], 3, first);
        Notify(g, L[kDisabled], 4, first);
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace korv::srvmon
