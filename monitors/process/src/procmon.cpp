#include "KvNotify.h"
#include "korvprocmon/procmon.h"

#include <signal.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

#include "korv/path.h"
#include "korv/process.h"
#include "korvmon/reqqueue.h"
#include "korvmon/schedule.h"
#include "korvstats/korvrecord.h"
#include "procinfolib.h"
#include "strcipher.h"

namespace korv::procmon {

using helpers::CKorvProfile;

namespace {

const std::map<int, std::string>& Texts() {
  static const std::map<int, std::string> table = {
      {750, "750-I プロセス監視を開始します。"},
      {751, "751-I プロセス監視を終了します。"},
      {752, "752-I プロセス[%s(%d)]が生成されました。"},
      {753, "753-I プロセス[%s(%d)]が終了しました。"},
      {754, "754-I 現在、監視抑止時間帯です。"},
      {755, "755-I [%s] %s に発信しました。"},
      {756, "756-E [%s] %s への発信に失敗しました。"},
      {757, "757-E レジストリの読み込みエラーが発生しました。[%d]"},
      {758, "758-E メモリ不足が発生しました。"},
      {759, "759-E プロセス監視を終了させます。"},
      {760, "760-I [%s] 現在、通知抑止時間帯です。"},
      {761, "761-I [%s] コマンドを実行しました。実行コマンド[%s]"},
      {762, "762-E [%s] コマンドの実行に失敗しました。実行コマンド[%s]"},
      {763, "763-I [%s] プロセスを強制終了しました。プロセス名[%s]"},
      {764, "764-E [%s] プロセスの強制終了に失敗しました。プロセス名[%s]"},
      {765, "765-W プロセスの一覧取得に失敗しました。"},
      {1001, "電話"},
      {1002, "SMS"},
      {1003, "メール"},
      {1004, "エージェント(ネットワーク)"},
      {1006, "連絡網"},
      {1007, "パトランプ"},
      {1008, "ＦＡＸ"},
      {1009, "コマンド"},
  };
  return table;
}

bool SameName(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string DecodePassword(const std::string& stored) {
  if (stored.empty()) return {};
  std::vector<char> plain(stored.size() / 2 + 2, '\0');
  if (DecodeStrEx(stored.c_str(), plain.data(), plain.size()) != 0) return {};
  std::string out = plain.data();
  std::fill(plain.begin(), plain.end(), '\0');
  return out;
}

bool FileExists(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

bool CheckCalSchedule(const std::string& calendar, const std::string& schedule) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const bool working = mon::IsMonitorDay(calendar, local);
  return mon::CheckSchedule(schedule, working, local);
}

}  // namespace

std::string ProcText(int id) {
  const auto it = Texts().find(id);
  if (it != Texts().end()) return it->second;
  char buf[96];
  std::snprintf(buf, sizeof buf, "999-E メッセージが見つかりません（メッセージＩＤ=%03dE）", id);
  return buf;
}

std::string ChangeText(int type) {
  if (type == 0) return "生成";
  if (type == 1) return "消滅";
  return {};
}

void ProcMonLogs::Message(int id, ...) const {
  if (!operation) return;
  const std::string format = ProcText(id);
  va_list ap;
  va_start(ap, id);
  operation->VPrintf(format.c_str(), ap);
  va_end(ap);
}

void ProcMonLogs::MessageNote(int id, const std::string& note) const {
  if (operation) operation->Printf("%s%s", ProcText(id).c_str(), note.c_str());
}

void ProcMonLogs::Debug(const char* format, ...) const {
  if (!debug) return;
  va_list ap;
  va_start(ap, format);
  debug->VPrintf(format, ap);
  va_end(ap);
}

PidFd::~PidFd() {
  if (fd_ >= 0) ::close(fd_);
}

bool LoadProcList(CKorvProcList& list, const std::string& procRoot) {
  list.clear();
  for (auto& p : procinfo::GetProcessDataList(procRoot)) {
    if (p.pid == 0) continue;
    list.push_back(CKorvProcItem{std::move(p.name), p.pid, p.startTime, nullptr});
  }
  return !list.empty();
}

// ---- group ----

CKorvPrmonGrp::CKorvPrmonGrp(const ProcMonLogs& logs, std::string installPath) : logs_(logs) {
  m_strInstallPath = std::move(installPath);
}

void CKorvPrmonGrp::VLog(const char* format, va_list args) const {
  if (logs_.debug) logs_.debug->VPrintf(format, args);
}

void CKorvPrmonGrp::Load(const CKorvProfile& ini, const std::string& s) {
  Id = ini.GetString(s, "Id", "");
  Comment = ini.GetString(s, "Comment", "");
  ProcMonType = ini.GetInt(s, "ProcMonType", 0);
  CalendarType = ini.GetInt(s, "CalendarType", 0);
  ScheduleType = ini.GetInt(s, "ScheduleType", 0);
  CalendarFile = ini.GetString(s, "CalendarFile", "");
  ScheduleFile = ini.GetString(s, "ScheduleFile", "");
  KillProcess = ini.GetBool(s, "KillProcess", 0);
  const int count = ini.GetInt(s, "MonProcessCount", 0);
  for (int i = 0; i < count; ++i) {
    std::string name = ini.GetString(s, "MonProcess" + std::to_string(i), "");
    if (!name.empty()) MonProcess.push_back(std::move(name));
  }
  LoadNotify(ini, s);
}

void CKorvPrmonGrp::LoadNotify(const CKorvProfile& ini, const std::string& s) {
  auto text = [&](const char* key, const char* def = "") { return ini.GetString(s, key, def); };
  auto integer = [&](const char* key, int def) { return ini.GetInt(s, key, def); };
  auto flag = [&](const char* key) { return ini.GetBool(s, key, 0); };
  // The keys this section shares with the notification block, through its table.
  const TKorvNotifyCmn& b = ReadSharedKeys(ini, s, 0);
  m_bNoLimitation = true;
  if ((m_bUseTel = flag("UseTel"))) {
    m_strTelNo = text("TelNo");
    m_nTelMsgType = integer("TelMessageType", 0);
    m_strTelMsg = text("TelMessage");
  }
  if ((m_bUseBell = flag("UseBell"))) {
    m_strBellNo = text("BellNo");
    m_strBellCorp = text("BellCorp");
    m_nBellMsgType = integer("BellMsgType", 0);
    m_strBellMsg = text("BellMessage");
  }
  if ((m_bUseMail = b.UseMail)) {
    m_strMailAddr = text("MailAddr");
    m_strMailMsg = text("MailFile");
  }
  if ((m_bUseAgent = flag("UseCatcher"))) {
    m_strAgentAddr = text("CatcherAddress");
    m_strAgentNo = text("CatcherNo");
    m_strAgentPass = DecodePassword(text("CatcherPassword"));
    m_strAgentMsg = text("CatcherFile");
  }
  if ((m_bUseNet = b.UseNet)) {
    m_strNetId = text("NetID");
    m_strNotifyId = b.NetNotifyID;
    m_nNetTelType = integer("NetTelMsgType", 0);
    m_strNetTelMsg = b.NetTelMsg;
    m_nNetBellType = b.NetBellMsgType;
    m_strNetBellMsg = b.NetBellMsg;
    m_strNetMailMsg = text("NetMailFile");
    SetNetAgentFiles(text("NetCatchFile"), "");
  }
  if ((m_bUseFax = flag("UseFax"))) m_strFaxNo = text("FaxNo");
  if ((m_bUsePLamp = b.UsePLamp)) TakeLamp(b);
  if ((m_bUseCommand = b.UseCommand)) TakeCommands(ini, s);
}

void CKorvPrmonGrp::ReportCommandResult(bool success, const std::string& commandLine) {
  logs_.Message(success ? 761 : 762, Id.c_str(), commandLine.c_str());
}

bool CKorvPrmonGrp::Watches(const std::string& name) const {
  for (const auto& n : MonProcess)
    if (SameName(n, name)) return true;
  return false;
}

void CKorvPrmonGrp::SetProcessVariables(const CKorvProcItem& item) {
  const std::string value = item.ProcName + "(" + std::to_string(item.ProcId) + "," + ChangeText(ProcMonType) + ")";
  m_vars.RemoveAllObjects();
  m_vars.Add(std::make_unique<helpers::CKorvMsgVar>("~UserInformation~", value));
  m_vars.Add(std::make_unique<helpers::CKorvMsgVar>("~ProcessName~", value));
}

int CKorvPrmonGrp::StartCommands(const CKorvProcItem& item) {
  static const char* op = "NotifyToCmd";
  SetProcessVariables(item);
  // The words are fixed here, on the monitor's thread; the action's thread
  // only starts them and reaps them.
  struct Entry {
    std::vector<std::string> argv;
    std::string shown;
    dialcmdline::Copies copies;
  };
  std::vector<Entry> entries;
  for (const auto& e : m_commands) {
    Entry entry;
    entry.argv = mon::CommandEntryArgv(e, m_vars, m_strInstallPath, entry.shown);
    Log("[%s] Execute Command. Cmd[%s]", "ExecuteCommandThread", entry.shown.c_str());
    std::string why;
    if (!mon::MakeRequestCopies(entry.argv, m_strInstallPath, entry.copies, why)) {
      Log("[%s] Request Files Not Copied. %s Cmd[%s]", "ExecuteCommandThread", why.c_str(), entry.shown.c_str());
      ReportCommandResult(false, entry.shown);
      continue;
    }
    // The check the command queue applies to a group's command.
    const std::string program = mon::GroupCommandProgram(entry.argv[0], m_strInstallPath);
    if (program.empty()) {
      Log("[%s] Create Process Error. Code[%d], Cmd[%s]", "ExecuteCommandThread", errno, entry.shown.c_str());
      dialcmdline::RemoveCopies(entry.copies);
      ReportCommandResult(false, entry.shown);
      continue;
    }
    entry.argv[0] = program;
    entries.push_back(std::move(entry));
  }
  try {
    std::thread([this, entries = std::move(entries)] {
      // A notification request is reported once dialcmd's exit code says
      // whether it was taken; any other command when it has started.
      std::vector<std::pair<std::unique_ptr<Process>, const Entry*>> requests;
      std::vector<std::unique_ptr<Process>> started;
      for (const auto& e : entries) {
        SpawnOptions opt;
        opt.group = SpawnOptions::Group::NewSession;
        opt.stdinSpec = StdioSpec::Null();
        opt.stdoutSpec = StdioSpec::Null();
        opt.stderrSpec = StdioSpec::Null();
        SpawnError err;
        auto proc = Process::Spawn(e.argv, opt, &err);
        if (!proc) {
          Log("[%s] Create Process Error. Code[%d], Cmd[%s]", "ExecuteCommandThread", err.code, e.shown.c_str());
          dialcmdline::RemoveCopies(e.copies);
          ReportCommandResult(false, e.shown);
          continue;
        }
        if (dialcmdline::IsRequestProgram(e.argv[0])) {
          requests.emplace_back(std::move(proc), &e);
          continue;
        }
        Log("[%s] Execute Command End. Code[%d], Cmd[%s]", "ExecuteCommandThread", 0, e.shown.c_str());
        ReportCommandResult(true, e.shown);
        started.push_back(std::move(proc));
      }
      for (auto& [p, e] : requests) {
        std::optional<ExitStatus> st;
        while (!(st = p->Wait(60000))) {
        }
        const int code = st->ShellCode();
        Log("[%s] Execute Command End. Code[%d], Cmd[%s]", "ExecuteCommandThread", code, e->shown.c_str());
        if (code != 0) {
          Log("[%s] Request Not Taken. Code[%d] %s Cmd[%s]", "ExecuteCommandThread", code,
              dialcmdline::ExitText(code).c_str(), e->shown.c_str());
          dialcmdline::RemoveCopies(e->copies);
        }
        ReportCommandResult(code == 0, e->shown);
      }
      // Reaped here; the monitor never waits for them.
      for (auto& p : started)
        while (!p->Wait(60000)) {
        }
    }).detach();
  } catch (const std::system_error& e) {
    Log("[%s] Create Thread Error. errno[%d], doserrno[%d]", op, e.code().value(), 0);
    logs_.Message(756, Id.c_str(), ProcText(1009).c_str());
    return 0;
  }
  Log("[%s] Create ExCmd Thread.", op);
  logs_.Message(755, Id.c_str(), ProcText(1009).c_str());
  return 1;
}

// ---- group list ----

CKorvPrmonGrpList::CKorvPrmonGrpList(const ProcMonLogs& logs, std::string installPath)
    : logs_(logs), installPath_(std::move(installPath)) {
  procinfo::SetLogCallback([debug = logs.debug](const std::string& line) {
    if (debug) debug->Printf("%s", line.c_str());
  });
}

std::string CKorvPrmonGrpList::MonitorFolder() const { return path::Join(installPath_, "service/lib/ProcMon"); }

void CKorvPrmonGrpList::Load() {
  CKorvProfile ini(path::Join(MonitorFolder(), "ProcMon.dat"));
  MonitorInterval = ini.GetInt("_$ProcMonCmn", "MonitorInterval", 60);
  CalendarType = ini.GetInt("_$ProcMonCmn", "CalendarType", 0);
  ScheduleType = ini.GetInt("_$ProcMonCmn", "ScheduleType", 0);
  logs_.Debug("PrcMon Common Info : Intval[%d], Cal[%d], Sch[%d]", MonitorInterval, CalendarType, ScheduleType);
  StdMailFile = helpers::RequireCustomFile("PrmonMAIL");
  logs_.Debug("StdMailFile = %s", StdMailFile.c_str());
  StdTelFile = helpers::RequireCustomFile("PrmonTEL");
  logs_.Debug("StdTelFile = %s", StdTelFile.c_str());
  StdAgentFile = helpers::RequireCustomFile("PrmonAGENT");
  logs_.Debug("StdAgentFile = %s", StdAgentFile.c_str());
  StdFaxFile = helpers::RequireCustomFile("PrmonFAX1");
  logs_.Debug("StdFaxFile = %s", StdFaxFile.c_str());
  StdNiftyFaxFile = helpers::RequireCustomFile("PrmonFAX2");
  logs_.Debug("StdNiftyFaxFile = %s", StdNiftyFaxFile.c_str());
  logs_.Debug("Load Mon Group");
  LoadGroups(ini);
}

void CKorvPrmonGrpList::LoadGroups(const CKorvProfile& ini) {
  m_groups.clear();
  std::vector<std::string> sections;
  ini.GetSectionNames(sections);
  for (const auto& s : sections) {
    if (s == "_$ProcMonCmn") continue;
    auto g = std::make_unique<CKorvPrmonGrp>(logs_, installPath_);
    g->Load(ini, s);
    // The default files of the kinds the group leaves empty.
    if (g->m_strTelMsg.empty()) g->m_strTelMsg = StdTelFile;
    if (g->m_strMailMsg.empty()) g->m_strMailMsg = StdMailFile;
    if (g->m_strAgentMsg.empty()) g->m_strAgentMsg = StdAgentFile;
    // A net's mail without a file of its own takes the standard mail text:
    // without one the notice reaches its users as an empty mail.
    if (g->m_bUseNet && g->m_strNetMailMsg.empty()) g->m_strNetMailMsg = StdMailFile;
    if (g->m_bUseFax) {
      g->m_strFaxMsg = StdFaxFile;
      if (!g->m_strFaxNo.empty() && g->m_strFaxNo.front() == 'F') {
        std::string user, pass, area, road;
        try {
          helpers::CKorvRegKey key;
          key.Open("SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\NIFTY");
          user = key.GetString("UserName", "");
          pass = key.GetString("Password", "");
          area = key.GetString("AreaCode", "");
          road = key.GetString("RoadName", "");
        } catch (const helpers::CKorvRegException&) {
          user.clear();
        }
        if (!user.empty() && !pass.empty() && !area.empty() && !road.empty()) g->m_strFaxMsg = StdNiftyFaxFile;
        std::fill(pass.begin(), pass.end(), '\0');
      }
    }
    logs_.Debug("Load MonGroup[%s - %s]", s.c_str(), g->Id.c_str());
    m_groups.push_back(std::move(g));
    logs_.Debug("Add MonGroup[%s - %s]", s.c_str(), m_groups.back()->Id.c_str());
  }
}

bool CKorvPrmonGrpList::InMonitorSet(const std::string& name) const {
  for (const auto& n : m_monitorSet)
    if (SameName(n, name)) return true;
  return false;
}

bool CKorvPrmonGrpList::UpdateMonProcList() {
  m_monitorSet.clear();
  std::vector<std::string> held;
  CKorvProfile rest(path::Join(installPath_, "service/restproc.dat"));
  rest.GetKeyNames("Restrict_Proc", held);
  for (const auto& g : m_groups)
    for (const auto& name : g->MonProcess) {
      bool skip = InMonitorSet(name);
      for (const auto& h : held) skip = skip || SameName(h, name);
      if (!skip) m_monitorSet.push_back(name);
    }
  return true;
}

bool CKorvPrmonGrpList::LoadFirstList() {
  CKorvProcList first;
  if (!LoadProcList(first, m_procRoot)) return false;
  UpdateMonProcList();
  m_previous.clear();
  HoldWatched(first);
  m_previous = std::move(first);
  return true;
}

void CKorvPrmonGrpList::HoldWatched(CKorvProcList& list) const {
  for (auto& item : list) {
    if (!InMonitorSet(item.ProcName)) continue;
    for (const auto& old : m_previous)
      if (old.Handle && old.ProcId == item.ProcId && old.StartTime == item.StartTime) {
        item.Handle = old.Handle;
        break;
      }
    if (item.Handle) continue;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(item.ProcId), 0));
    if (fd < 0) continue;
    // The pid may have been reused between the listing and the open.
    procinfo::ProcessData now;
    if (procinfo::ReadProcess(m_procRoot, item.ProcId, now) && now.startTime == item.StartTime)
      item.Handle = std::make_shared<PidFd>(fd);
    else
      ::close(fd);
  }
}

bool CKorvPrmonGrpList::GetUpdateProcess(CKorvProcList& created, CKorvProcList& ended) {
  CKorvProcList now;
  if (!LoadProcList(now, m_procRoot)) {
    logs_.Debug("%s: Failed to load process list. (LE:%d)", "GetUpdateProcess", errno);
    logs_.Message(765);
    return false;
  }
  HoldWatched(now);
  auto holds = [](const CKorvProcList& list, const CKorvProcItem& item) {
    for (const auto& i : list)
      if (i.ProcId == item.ProcId && i.ProcName == item.ProcName) return true;
    return false;
  };
  for (const auto& item : now) {
    if (holds(m_previous, item) || !InMonitorSet(item.ProcName)) continue;
    created.push_back(item);
    logs_.Debug("%s(%d) Created.", item.ProcName.c_str(), static_cast<int>(item.ProcId));
    logs_.Message(752, item.ProcName.c_str(), static_cast<int>(item.ProcId));
  }
  for (const auto& item : m_previous) {
    if (holds(now, item) || !InMonitorSet(item.ProcName)) continue;
    ended.push_back(item);
    logs_.Debug("%s(%d) Deleted.", item.ProcName.c_str(), static_cast<int>(item.ProcId));
    logs_.Message(753, item.ProcName.c_str(), static_cast<int>(item.ProcId));
  }
  m_previous = std::move(now);
  return true;
}

bool CKorvPrmonGrpList::CheckMonSchedule(bool& inside) {
  inside = true;
  if (ScheduleType == 0) return true;
  const std::string schedule = path::Join(MonitorFolder(), "schproc.000");
  std::string calendar = path::Join(MonitorFolder(), "calproc.000");
  if (CalendarType != 1 || !FileExists(calendar)) calendar = path::Join(installPath_, "service/lib/calender/calgrp.000");
  inside = CheckCalSchedule(calendar, schedule);
  return true;
}

bool CKorvPrmonGrpList::CheckGroupSchedule(const CKorvPrmonGrp& g, bool& inside) {
  inside = true;
  std::string schedule;
  if (g.ScheduleType == 1 && !g.ScheduleFile.empty() && FileExists(path::Join(MonitorFolder(), g.ScheduleFile)))
    schedule = path::Join(MonitorFolder(), g.ScheduleFile);
  // The common files count only while the list's dialog sets them: "none"
  // leaves the file in place.
  else if (ScheduleType != 0 && FileExists(path::Join(MonitorFolder(), "schproc.000")))
    schedule = path::Join(MonitorFolder(), "schproc.000");
  if (schedule.empty()) return true;
  std::string calendar;
  if (g.CalendarType == 1 && !g.CalendarFile.empty() && FileExists(path::Join(MonitorFolder(), g.CalendarFile)))
    calendar = path::Join(MonitorFolder(), g.CalendarFile);
  else if (CalendarType == 1 && FileExists(path::Join(MonitorFolder(), "calproc.000")))
    calendar = path::Join(MonitorFolder(), "calproc.000");
  else
    calendar = path::Join(installPath_, "service/lib/calender/calgrp.000");
  inside = CheckCalSchedule(calendar, schedule);
  return true;
}

void CKorvPrmonGrpList::SetPrMonRecord(const CKorvPrmonGrp& g, const CKorvProcItem& item) {
  // Process names are chosen by any local user: the monitors' field rule
  // quotes a name that holds a comma, a blank or a quote.
  CKorvRecord rec("Process", {}, stats::MonitorRecordField);
  for (const std::string& f : {item.ProcName, std::to_string(item.ProcId), ChangeText(g.ProcMonType)}) rec.AddField(f);
  if (!rec.WriteRecord())
    logs_.Debug("[%s] Record File Open Error. Code[%d] File[%s]", "SetPrMonRecord", rec.FailedError(),
                rec.FailedStep().c_str());
}

void CKorvPrmonGrpList::KillProcess(const CKorvPrmonGrp& g, const CKorvProcItem& item) {
  static const char* op = "KillProcess";
  const int pid = static_cast<int>(item.ProcId);
  if (!item.Handle) {
    logs_.Debug("[%s] OpenProcess Error. Code[%d], Name[%s], ID[%d]", op, ESRCH, item.ProcName.c_str(), pid);
    logs_.Message(764, g.Id.c_str(), item.ProcName.c_str());
    return;
  }
  if (::syscall(SYS_pidfd_send_signal, item.Handle->Fd(), SIGKILL, nullptr, 0) != 0) {
    logs_.Debug("[%s] TerminateProcess Error. Code[%d], Name[%s], ID[%d]", op, errno, item.ProcName.c_str(), pid);
    logs_.Message(764, g.Id.c_str(), item.ProcName.c_str());
    return;
  }
  logs_.Debug("[%s] TerminateProcess Complite. Name[%s], ID[%d]", op, item.ProcName.c_str(), pid);
  logs_.Message(763, g.Id.c_str(), item.ProcName.c_str());
}

void CKorvPrmonGrpList::Notify(CKorvPrmonGrp& g, const CKorvProcList& list) {
  auto report = [&](int ok, int medium) {
    logs_.Message(ok ? 755 : 756, g.Id.c_str(), g.MediumText(ProcText(medium)).c_str());
  };
  for (const auto& item : list) {
    if (!g.Watches(item.ProcName)) continue;
    bool inside = true;
    if (!CheckGroupSchedule(g, inside)) {
      logs_.Debug("[%s] %s : Monitoring Schedule Check Error!", "Notify", g.Id.c_str());
      logs_.Message(759);
      return;
    }
    if (!inside) {
      logs_.Debug("[%s] %s : Notify Restricted.", "Notify", g.Id.c_str());
      logs_.Message(760, g.Id.c_str());
      continue;
    }
    SetPrMonRecord(g, item);
    g.SetProcessVariables(item);
    if (g.m_bUseTel) {
      if (g.m_nTelMsgType != 0)
        logs_.Debug("[%s] TelMsgType Error. No Notify Tel.", "NotifyToTel");
      else
        report(g.NotifyToTel(), 1001);
    }
    if (g.m_bUseBell) report(g.NotifyToBell(), 1002);
    if (g.m_bUseMail) report(g.NotifyToMail(nullptr), 1003);
    if (g.m_bUseAgent) {
      if (!g.m_strAgentAddr.empty()) report(g.NotifyToAgent("NET:" + g.m_strAgentAddr, nullptr), 1004);
      if (!g.m_strAgentNo.empty()) report(g.NotifyToAgent(g.m_strAgentNo, nullptr), 1004);
    }
    if (g.m_bUseNet) report(g.NotifyToNet(nullptr, nullptr), 1006);
    if (g.m_bUseFax) report(g.NotifyToFax(), 1008);
    if (g.m_bUsePLamp) report(g.NotifyToPLamp(), 1007);
    if (g.m_bUseCommand) g.StartCommands(item);
    if (g.KillProcess) KillProcess(g, item);
  }
}

bool CKorvPrmonGrpList::RunCycle() {
  bool inside = true;
  if (!CheckMonSchedule(inside)) {
    logs_.Debug("Monitoring Schedule Check Error!");
    logs_.Message(759);
    return false;
  }
  if (!inside) {
    if (!m_restrictLogged) {
      logs_.Debug("Now Process Monitoring restricted.");
      logs_.Message(754);
      m_restrictLogged = true;
    }
    return true;
  }
  m_restrictLogged = false;
  UpdateMonProcList();
  CKorvProcList created, ended;
  if (GetUpdateProcess(created, ended))
    for (auto& g : m_groups) Notify(*g, g->ProcMonType != 0 ? ended : created);
  return true;
}

}  // namespace korv::procmon
