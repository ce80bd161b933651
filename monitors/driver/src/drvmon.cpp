// The driver monitor: settings, the check cycle, the changes a group
// reports, its records and its notification.
#include "KvNotify.h"
#include "korvdrvmon/drvmon.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "drvinfolib.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmon/schedule.h"
#include "korvstats/korvrecord.h"
#include "strcipher.h"

namespace korv::drvmon {

using helpers::CKorvProfile;

namespace {

// Section of DrvMon.dat that holds the settings common to all groups. Load() skips it when it
// turns sections into groups, so no group's section may bear this name.
const char* const kCommon = "_$DrvMonCmn";

// Passing an error_code makes a path that cannot be examined count as absent instead of throwing.
// A folder of that name gives false too. The schedule checks rely on this to fall back from one
// file to the next.
bool FileExists(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// Gives an empty string both when nothing is stored and when the decoder reports failure, so a
// caller cannot tell the two apart.
std::string Decipher(const std::string& stored) {
  if (stored.empty()) return {};
  // Sized from the stored text: 16 characters give 16 / 2 + 2 = 10 bytes. The zeros end the string
  // wherever the decoder stops writing.
  std::vector<char> plain(stored.size() / 2 + 2, '\0');
  if (DecodeStrEx(stored.c_str(), plain.data(), plain.size()) != 0) return {};
  std::string out = plain.data();
  std::fill(plain.begin(), plain.end(), '\0');
  return out;
}

// The clock is read once and the same local time serves both the calendar day and the schedule, so
// the two cannot fall on different sides of midnight.
bool CheckCalSchedule(const std::string& calendar, const std::string& schedule) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return mon::CheckSchedule(schedule, mon::IsMonitorDay(calendar, local), local);
}

// The fax-network file when its four settings are all there.
bool UsesFaxNetwork(const std::string& faxNo) {
  // Only a number that begins with a capital F can take this road; for an ordinary number the
  // registry is not opened at all.
  if (faxNo.empty() || faxNo.front() != 'F') return false;
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Setting\\NIFTY", k) != reg::Status::Ok) return false;
  // The first setting that is missing or empty ends the search with false, and NotifyAll then uses
  // the plain fax file.
  for (const char* name : {"UserName", "Password", "AreaCode", "RoadName"}) {
    std::string v;
    if (k->GetString(name, v) != reg::Status::Ok || v.empty()) return false;
  }
  return true;
}

}  // namespace

// ---- items ----

CKorvDrvItem* CKorvDrvItemArray::Find(const std::string& name) const {
  // The search ignores case, so an entry written as DUMMY finds the driver reported as dummy. The
  // first match wins and null means none. The array keeps ownership: the pointer is good only
  // while the entry stays in it.
  for (const auto& p : *this)
    if (helpers::EqualsNoCase(p->Name, name)) return p.get();
  return nullptr;
}

// Appends to the caller's array without clearing it, so pass an empty one. False means the list
// could not be read, which differs from a true result with no entries. It gives main its first
// list and GetUpdateDriver the current one of each cycle.
bool LoadDriverList(CKorvDrvItemArray& out) {
  KorServiceDriverInfo* head = nullptr;
  // Kernel, file system and recognizer drivers.
  if (!KorGetServiceDriverInfoList(&head, 11)) return false;
  for (const KorServiceDriverInfo* p = head; p; p = p->next) {
    CKorvDrvItem d;
    d.Name = p->lpServiceName;
    d.DispName = p->lpDisplayName;
    // The values go in by position, so they must keep the order in which the Status structure
    // declares its members.
    d.Status = {p->dwServiceType, p->dwCurrentState, p->dwControlsAccepted, p->dwWin32ExitCode,
                p->dwServiceSpecificExitCode, p->dwCheckPoint, p->dwWaitHint};
    out.Append(d);
  }
  // The nodes belong to the reader library and are given back through its own function, after the
  // loop has finished walking them.
  FreeServiceDriverInfoList(head);
  return true;
}

// ---- group ----

CKorvDrvmonGrp::CKorvDrvmonGrp(const DrvMonLogs& logs, const CKorvDrvmonGrpList& list) : m_logs(logs), m_list(list) {
  m_bNoLimitation = true;
}

// Fills the group from section s of the settings. A missing key gives zero, empty or off, except
// for the power source device (1) and interval (10). Nothing is checked here: an unknown
// DrvMonType is loaded as it stands and RunCycle then passes over the group.
void CKorvDrvmonGrp::Load(const CKorvProfile& ini, const std::string& s) {
  m_strInstallPath = m_list.m_strInstall;
  auto text = [&](const char* key, const char* def = "") { return ini.GetString(s, key, def); };
  auto integer = [&](const char* key, int def) { return ini.GetInt(s, key, def); };
  auto flag = [&](const char* key) { return ini.GetBool(s, key, 0); };
  Id = text("Id");
  Comment = text("Comment");
  // Chooses the changes the group reports: 0 starts, 1 stops, 2 additions, 3 deletions and the
  // return of a deleted driver, -1 starts, stops and deletions. Without the key the group reports
  // starts.
  DrvMonType = integer("DrvMonType", 0);
  CalendarType = integer("CalendarType", 0);
  ScheduleType = integer("ScheduleType", 0);
  CalendarFile = text("CalendarFile");
  ScheduleFile = text("ScheduleFile");
  MonAddDrv = flag("MonAddDrv");
  m_bUseTel = flag("UseTel");
  m_strTelNo = text("TelNo");
  m_strTelMsg = text("TelMessage");
  m_nTelMsgType = integer("TelMessageType", 0);
  m_bUseBell = flag("UseBell");
  m_strBellNo = text("BellNo");
  m_strBellCorp = text("BellCorp");
  m_nBellMsgType = integer("BellMsgType", 0);
  m_strBellMsg = text("BellMessage");
  // The keys this section shares with the notification block, through its table.
  const TKorvNotifyCmn& b = ReadSharedKeys(ini, s, 0);
  // From here on values come from two places: b for the keys the shared table has parsed, the
  // lambdas for those read by name.
  m_bUseMail = b.UseMail;
  // An address without a message file is kept with an empty one; NotifyAll puts the standard mail
  // file in its place when it sends.
  for (int i = 0; i < b.MailList.Count(); ++i)
    if (const TKorvNotifyMail* m = b.MailList.Get(i)) m_mailEntries.emplace_back(m->Address, m->MessageFile);
  m_bUseAgent = flag("UseCatcher");
  m_strAgentAddr = text("CatcherAddress");
  m_strAgentNo = text("CatcherNo");
  // Held deciphered from here on, so log lines print asterisks in its place. A value that cannot
  // be decoded becomes an empty password.
  m_strAgentPass = Decipher(text("CatcherPassword"));
  m_strAgentMsg = text("CatcherFile");
  m_bUseNet = b.UseNet;
  m_strNetId = text("NetID");
  m_strNotifyId = b.NetNotifyID;
  m_strNetTelMsg = b.NetTelMsg;
  m_nNetTelType = integer("NetTelMsgType", 0);
  m_strNetBellMsg = b.NetBellMsg;
  m_nNetBellType = b.NetBellMsgType;
  m_strNetMailMsg = text("NetMailFile");
  SetNetAgentFiles(text("NetCatchFile"), "");
  m_strNetBoardMsg = b.NetBoardMsg;
  m_nNetBoardType = b.NetBoardMsgType;
  m_strNetWebMsg = text("NetWwwFile");
  m_bUseFax = flag("UseFax");
  m_strFaxNo = text("FaxNo");
  m_bUsePLamp = b.UsePLamp;
  TakeLamp(b);
  m_bUsePwSource = flag("UsePwSource");
  m_nPwDevice = integer("PwSourceDevice", 1);
  m_nPwAction = integer("PwSourceAction", 0);
  m_nPwInterval = integer("PwSourceInterval", 10);
  m_nPwComNo = integer("PwSourceComNo", 0);
  m_nPwChannel = integer("PwSourceChannelNo", 0);
  m_bPwRemote = flag("PwSourceRemote");
  m_nPwType = integer("PwSourceType", 0);
  m_strPwAddr = text("PwSourceAddr");
  m_strPwPass = Decipher(text("PwSourcePass"));
  m_bUseMessenger = b.UseMessenger;
  m_strMessengerTo = b.MessengerTo;
  m_bUseCommand = b.UseCommand;
  m_nExeMethod = b.ExeMethod;
  TakeCommands(ini, s);
  // Count limits what is read: with Count=2 the keys Entry0 and Entry1 are taken and an Entry2 is
  // ignored. An absent, zero or negative Count leaves the group without entries.
  const int count = integer("Count", 0);
  for (int i = 0; i < count; ++i) {
    // "dummy,Dummy" becomes Name "dummy" and DispName "Dummy". Notify matches on the name alone;
    // the display name in records and messages comes from the driver list, not from here.
    helpers::CKorvTokenArray t(ini.GetString(s, "Entry" + std::to_string(i), ""), ',');
    CKorvDrvItem d;
    d.Name = t.At(0);
    d.DispName = t.At(1);
    m_entries.Append(d);
  }
}

// Writes the same pair of messages as the other media, with text 1009 as the medium. The command
// string handed in is not logged.
void CKorvDrvmonGrp::ReportCommandResult(bool success, const std::string&) {
  m_logs.Message(success ? 1057 : 1058, Id.c_str(), DrvText(1009).c_str());
}

// Gives the word for a change, used both in the record and for ~DrvMethod~ in the message texts,
// so the two agree. For types 0 to 3 the group's type settles most of it; type -1 mixes several
// kinds and has to read them from the item.
std::string CKorvDrvmonGrp::GetDrvMethod(const CKorvDrvItem& d) const {
  switch (DrvMonType) {
    case 0: return d.bNowAddDrv ? "開始（追加）" : "開始";
    case 1: return d.bNowAddDrv ? "停止（追加）" : "停止";
    case 2: return "追加";
    // A type 3 group looks at additions only after one of its drivers was deleted, hence "deleted,
    // then added" for an item that is not marked as deleted.
    case 3: return d.bDeleted ? "削除" : "削除->追加";
    case -1:
      // Deletion is tested before the state because a deleted item comes from the previous list
      // and still carries its last state: a driver removed while at 4 would otherwise be called
      // started.
      if (d.bDeleted) return "削除";
      if (d.State() == 4) return d.bNowAddDrv ? "開始（追加）" : "開始";
      if (d.State() == 1) return d.bNowAddDrv ? "停止（追加）" : "停止";
      return {};
    default: return {};
  }
}

// Sends over each medium the group has switched on, one after the other; a failure is logged and
// the next medium is still tried. The parameter is unused: the driver's details reach the texts
// through m_vars, which Notify must fill just before this call.
void CKorvDrvmonGrp::NotifyAll(const CKorvDrvItem&) {
  m_bJapanese = true;
  // errno is read here, right after the send, so the debug line must come before the operation
  // line, whose writing could change it. Put nothing between a send and this call.
  auto result = [&](const char* op, const char* what, int ok, int medium) {
    if (ok)
      m_logs.Debug("[%s] %s Success.", op, what);
    else
      m_logs.Debug("[%s] %s Error. Code[%d]", op, what, errno);
    m_logs.Message(ok ? 1057 : 1058, Id.c_str(), MediumText(DrvText(medium)).c_str());
  };
  if (m_bUseTel) {
    const char* op = "CKorvDrvmonGrp::NotifyToTel";
    m_logs.Debug("[%s] Send Tel. No[%s], Msgtype[%d], Msg[%s]", op, m_strTelNo.c_str(), m_nTelMsgType,
                 m_strTelMsg.c_str());
    // NotifyToTel takes no arguments, so the member carries the standard file to it. Putting the
    // old value back keeps "no file set" recognisable at the next notice.
    const std::string saved = m_strTelMsg;
    if (m_strTelMsg.empty()) m_strTelMsg = m_list.StdTelFile;
    m_logs.Debug("%s: strTelMsg=%s", op, m_strTelMsg.c_str());
    result(op, "ToTel", NotifyToTel(), 1001);
    m_strTelMsg = saved;
  }
  if (m_bUseBell) {
    const char* op = "CKorvDrvmonGrp::NotifyToBell";
    m_logs.Debug("[%s] Send Bell. No[%s], Corp[%s], Msgtype[%d], Msg[%s]", op, m_strBellNo.c_str(),
                 m_strBellCorp.c_str(), m_nBellMsgType, m_strBellMsg.c_str());
    result(op, "ToBell", NotifyToBell(), 1002);
  }
  if (m_bUseMail) {
    const char* op = "CKorvDrvmonGrp::NotifyToMail";
    // Each address gets its own send and its own result line, so one bad address does not hold
    // back the rest. The two members are overwritten on every round.
    for (const auto& [addr, file] : m_mailEntries) {
      m_strMailAddr = addr;
      m_strMailMsg = file.empty() ? m_list.StdMailFile : file;
      m_logs.Debug("[%s] Send Mail. Addr[%s], Msg[%s]", op, m_strMailAddr.c_str(), m_strMailMsg.c_str());
      result(op, "ToMail", NotifyToMail(nullptr), 1003);
    }
  }
  if (m_bUseAgent) {
    const char* op = "CKorvDrvmonGrp::NotifyToAgent";
    m_logs.Debug("[%s] Send Agent. Addr[%s], LineNo[%s], Pass[%s], Msg[%s]", op, m_strAgentAddr.c_str(),
                 m_strAgentNo.c_str(), "********", m_strAgentMsg.c_str());
    const std::string saved = m_strAgentMsg;
    if (m_strAgentMsg.empty()) m_strAgentMsg = m_list.StdAgentFile;
    // Address and line number are independent. With both set two requests go out and two results
    // are logged; with neither, nothing is sent although the medium is on. The prefix turns host1
    // into NET:host1.
    if (!m_strAgentAddr.empty()) result(op, "ToAgent", NotifyToAgent("NET:" + m_strAgentAddr, nullptr), 1004);
    if (!m_strAgentNo.empty()) result(op, "ToAgent", NotifyToAgent(m_strAgentNo, nullptr), 1004);
    m_strAgentMsg = saved;
  }
  if (m_bUseNet) {
    const char* op = "CKorvDrvmonGrp::NotifyToNet";
    m_logs.Debug("[%s] Send Net. ID[%s], NotifyID[%s], TEL[%d-%s]", op, m_strNetId.c_str(), m_strNotifyId.c_str(),
                 m_nNetTelType, m_strNetTelMsg.c_str());
    m_logs.Debug("[%s] , Bell[%d - %s], Mail[%s], Agent[%s]", op, m_nNetBellType, m_strNetBellMsg.c_str(),
                 m_strNetMailMsg.c_str(), m_strNetAgentMsg.c_str());
    result(op, "ToNet", NotifyToNet(nullptr, nullptr), 1006);
  }
  if (m_bUseFax) {
    const char* op = "CKorvDrvmonGrp::NotifyToFax";
    m_logs.Debug("[%s] Send Fax. FaxNo[%s]", op, m_strFaxNo.c_str());
    // Chosen anew at each notice, so a change to the fax network settings in the registry takes
    // effect without a restart.
    m_strFaxMsg = UsesFaxNetwork(m_strFaxNo) ? m_list.StdNiftyFaxFile : m_list.StdFaxFile;
    result(op, "ToFax", NotifyToFax(), 1008);
  }
  if (m_bUsePLamp) {
    const char* op = "CKorvDrvmonGrp::NotifyToPLamp";
    m_logs.Debug("[%s] Send PLamp. SW[%d], AutoOff[%d - %d], Relay[%s], Com[%d], Channel[%d], Corp[%d], Remote[%d], "
                 "Addr[%d - %s]. Pass[%s]",
                 op, m_nPLampOn, m_bPLampAutoOff ? 1 : 0, m_nPLampInterval, m_strRelayNo.c_str(), m_nPLampComNo,
                 m_nPLampChannel, m_nPLampCorp, m_bPLampRemote ? 1 : 0, m_nPLampType, m_strPLampAddr.c_str(),
                 "********");
    result(op, "ToPLamp", NotifyToPLamp(), 1007);
  }
  if (m_bUsePwSource) {
    const char* op = "CKorvDrvmonGrp::NotifyToPwSource";
    m_logs.Debug("[%s] PwSource. iPwDevide[%d], iPwAction[%d], iPwInterval[%d], iPwComNo[%d], iPwChannelNo[%d], "
                 "bPwRemote[%d], iPwRemoteType[%d], strPwRemoteAddr[%s], strPwRemotePass[%s]",
                 op, m_nPwDevice, m_nPwAction, m_nPwInterval, m_nPwComNo, m_nPwChannel, m_bPwRemote ? 1 : 0,
                 m_nPwType, m_strPwAddr.c_str(), "********");
    // Power control has its own messages, 1067 and 1068, which name no medium, so it does not go
    // through the result lambda.
    const int ok = NotifyToPwSource();
    m_logs.Debug(ok ? "[%s] ToPwSource Success." : "[%s] ToPwSource Error. Code[%d]", op, errno);
    m_logs.Message(ok ? 1067 : 1068, Id.c_str());
  }
  if (m_bUseCommand) {
    // Only the command lines are logged here. No result is taken from NotifyToCmd; the line about
    // a command's outcome is written by ReportCommandResult.
    for (size_t i = 0; i < m_commands.size(); ++i)
      m_logs.Debug("%s: GrpName=%s. aExeCmd[%d]=%s", "CKorvDrvmonGrp::NotifyToCmd", Id.c_str(), static_cast<int>(i),
                   m_commands[i].c_str());
    NotifyToCmd();
  }
  if (m_bUseMessenger) {
    const char* op = "CKorvDrvmonGrp::NotifyToMessanger";
    // Groups have no messenger file of their own, so the standard one is set before every send.
    m_strMessengerFile = m_list.strStdMessengerFile;
    m_logs.Debug("[%s] Send Messagenger. To[%s], Msg[%s]", op, m_strMessengerTo.c_str(), m_strMessengerFile.c_str());
    result(op, "netmsgcmd", NotifyToMessanger(), 1010);
  }
}

// ---- group list ----

CKorvDrvmonGrpList::CKorvDrvmonGrpList(const DrvMonLogs& logs, std::string install)
    : m_logs(logs), m_strInstall(std::move(install)) {}

// Settings, schedules and calendars of the list and of its groups are all looked up here, so a
// group's ScheduleFile is joined to this folder.
std::string CKorvDrvmonGrpList::MonitorFolder() const { return path::Join(m_strInstall, "service/lib/DrvMon"); }

// Reads the common settings, the standard message files and then the groups. The files must come
// before the groups, because a group may take StdMailFile while it is added. Groups are appended
// to those already there, so call it once on a new list. A missing standard file leaves as an
// exception, which main reports before it ends.
void CKorvDrvmonGrpList::Load() {
  m_logs.Debug("CKorvDrvmonGrpList::Load Start");
  CKorvProfile ini(path::Join(MonitorFolder(), "DrvMon.dat"));
  // Both times are in seconds. They are stored as read; main raises an interval below 1 to 1 and a
  // negative wait to 0.
  MonitorInterval = ini.GetInt(kCommon, "MonitorInterval", 60);
  MonWaitTime = ini.GetInt(kCommon, "MonWaitTime", 300);
  CalendarType = ini.GetInt(kCommon, "CalendarType", 0);
  ScheduleType = ini.GetInt(kCommon, "ScheduleType", 0);
  m_logs.Debug("iIntervalTime=%d,iDrvMonCalType=%d,iDrvMonSchType=%d", MonitorInterval, CalendarType, ScheduleType);
  const std::pair<const char*, std::string*> files[] = {
      {"DrvmonMAIL", &StdMailFile},  {"DrvmonTEL", &StdTelFile},          {"DrvmonAGENT", &StdAgentFile},
      {"DrvmonFAX1", &StdFaxFile},   {"DrvmonFAX2", &StdNiftyFaxFile},    {"DrvmonMsnger", &strStdMessengerFile}};
  static const char* kLines[] = {"StdMailFile = %s", "StdTelFile = %s", "StdAgentFile = %s",
                                 "StdFaxFile = %s",  "StdNiftyFaxFile = %s", "strStdMessengerFile = %s"};
  // files and kLines are matched by index. A new standard file needs its line at the same place in
  // both, and the bound raised with them.
  for (size_t i = 0; i < 6; ++i) {
    try {
      *files[i].second = helpers::RequireCustomFile(files[i].first);
    } catch (const helpers::CKorvMissingValue& e) {
      m_logs.Debug("default message file %s: %s", files[i].first, e.what());
      // Passed on so that the start ends before any group exists; main takes the name of the
      // missing value from the exception for the operator's log.
      throw;
    }
    m_logs.Debug(kLines[i], files[i].second->c_str());
  }
  m_logs.Debug("Load Mon Group");
  std::vector<std::string> sections;
  ini.GetSectionNames(sections);
  for (const auto& s : sections) {
    // Any other section makes a group, even one without an Id.
    if (s == kCommon) continue;
    auto g = std::make_unique<CKorvDrvmonGrp>(m_logs, *this);
    g->Load(ini, s);
    // A net's mail without a file of its own takes the standard mail text:
    // without one the notice reaches its users as an empty mail.
    if (g->m_bUseNet && g->m_strNetMailMsg.empty()) g->m_strNetMailMsg = StdMailFile;
    m_logs.Debug("Load MonGroup[%s - %s]", s.c_str(), g->Id.c_str());
    m_groups.push_back(std::move(g));
    // g is empty after the move, so the Id has to be read from the element just stored.
    m_logs.Debug("Add MonGroup[%s - %s]", s.c_str(), m_groups.back()->Id.c_str());
  }
  std::unique_ptr<reg::Key> k;
  uint32_t v = 0;
  // The flag changes only when the value could be read; otherwise it keeps what it was initialised
  // with. Any non-zero number counts as true and lets main skip the wait before monitoring.
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Config", k) == reg::Status::Ok &&
      k->GetDword("PrvCmdRun", v) == reg::Status::Ok)
    PrvCmdRun = v != 0;
  else
    m_logs.Debug("Get PrvCmdRun Error. [%s]", "Undeterm Error");
}

// The hold list is rebuilt from restdrv.dat in every monitored cycle, so an edit applies from the
// next one without a restart. The result is always true.
bool CKorvDrvmonGrpList::UpdateRestMonDrvList() {
  m_logs.Trace("%s: Start", "UpdateRestMonDrvList");
  m_hold.clear();
  m_logs.Trace("%s: Init DriverList", "UpdateRestMonDrvList");
  CKorvProfile ini(path::Join(m_strInstall, "service/restdrv.dat"));
  std::vector<std::string> keys;
  ini.GetKeyNames("Restrict_Drv", keys);
  for (const auto& key : keys) {
    CKorvDrvItem d;
    d.Name = key;
    // The key is the driver's name and its value the display name: "loop=Loop device" holds back
    // loop. Without a value the key serves as both.
    d.DispName = ini.GetString("Restrict_Drv", key, key);
    m_hold.Append(d);
  }
  m_logs.Trace("%s: End", "UpdateRestMonDrvList");
  return true;
}

// Compares the current drivers with m_pre, fills the four lists and makes the current list the
// next m_pre. The lists overlap: a new driver that is already running lands in both started and
// added. If the drivers cannot be read, m_pre stays as it was, so the changes are found by the
// next cycle that succeeds.
bool CKorvDrvmonGrpList::GetUpdateDriver(CKorvDrvItemArray& started, CKorvDrvItemArray& stopped,
                                         CKorvDrvItemArray& added, CKorvDrvItemArray& deleted) {
  const char* fn = "GetUpdateDriver";
  m_logs.Trace("%s: Start", fn);
  CKorvDrvItemArray cur;
  if (!LoadDriverList(cur)) {
    m_logs.Debug("%s: failure in getting driver list.errcode=%u", fn, static_cast<unsigned>(errno));
    return false;
  }
  m_logs.Trace("%s: aCurDrv->Load End.", fn);
  // Collects the drivers that are in the given state now and were not at the last check. Going
  // from 3 to 1 counts as stopped, staying at 1 does not. A driver that stops and starts again
  // between two checks goes unseen.
  auto pass = [&](uint32_t state, CKorvDrvItemArray& out, const char* line, int message) {
    for (const auto& item : cur) {
      if (item->State() != state) continue;
      const CKorvDrvItem* old = m_pre.Find(item->Name);
      if (old && old->State() == state) continue;
      // Set on the item in cur before it is appended, so the entry in the started or stopped list
      // carries it. The next cycle builds new items, so the mark holds for one cycle only.
      if (!old) item->bNowAddDrv = true;
      out.Append(*item);
      m_logs.Debug(line, item->Name.c_str(), item->DispName.c_str());
      m_logs.Message(message, item->Name.c_str(), item->DispName.c_str());
    }
  };
  pass(4, started, "%s(dispname=%s) Running.", 1052);
  m_logs.Trace("%s: End Searching Running Drv.", fn);
  pass(1, stopped, "%s(%s) Stopped.", 1053);
  m_logs.Trace("%s: End Searching Stopping Drv.", fn);
  // Additions and deletions go by name alone; a new driver that is still in state 2 is an
  // addition, though neither pass above picked it up.
  for (const auto& item : cur)
    if (!m_pre.Find(item->Name)) added.Append(*item);
  for (const auto& item : m_pre)
    if (!cur.Find(item->Name)) deleted.Append(*item);
  for (const auto& a : added) {
    m_logs.Debug("%s(dispname=%s) Added.", a->Name.c_str(), a->DispName.c_str());
    // Without a previous list every driver looks new, so the operator's log is spared a line for
    // each; the debug log still gets them.
    if (!m_pre.empty()) m_logs.Message(1054, a->Name.c_str(), a->DispName.c_str());
  }
  m_logs.Trace("%s: End making added drvlist.", fn);
  for (const auto& d : deleted) {
    // GetDrvMethod needs this mark to call the change a deletion, in groups of type 3 and -1.
    d->bDeleted = true;
    m_logs.Debug("%s(dispname=%s) Deleted.", d->Name.c_str(), d->DispName.c_str());
    if (!cur.empty()) m_logs.Message(1055, d->Name.c_str(), d->DispName.c_str());
  }
  m_logs.Trace("%s: End making deleted drvlist.", fn);
  if (!added.empty() || !deleted.empty())
    m_logs.Debug("AddDrvCount=%d, DelDrvCount=%d,CurDrvCount=%d", static_cast<int>(added.size()),
                 static_cast<int>(deleted.size()), static_cast<int>(cur.size()));
  // An empty previous list offers nothing to compare with. If it held 0 drivers and 80 are there
  // now, groups of type 2 would otherwise send 80 notices.
  if (m_pre.empty()) {
    m_logs.Debug("aPreDrv->GetSize = 0.So we treat aAddDrv->GetSize as 0");
    added.clear();
  }
  // The same for an empty current list, which would report every driver as deleted. It still
  // becomes m_pre below, so the drivers' return is not announced as additions either.
  if (cur.empty()) {
    m_logs.Debug("aCurDrv->GetSize = 0.So we treat aDelDrv->GetSize as 0");
    deleted.clear();
  }
  // Has to come last, since the comparisons above read both lists.
  m_pre = std::move(cur);
  m_logs.Trace("%s: End", fn);
  return true;
}

// The return value says whether the schedule could be checked, inside whether monitoring is
// allowed now. Look at the return value first: when the schedule file is missing, inside is still
// true. With ScheduleType 0 monitoring is never restricted.
bool CKorvDrvmonGrpList::CheckMonSchedule(bool& inside) const {
  inside = true;
  if (ScheduleType == 0) return true;
  const std::string schedule = path::Join(MonitorFolder(), "schdrv.000");
  std::string calendar = path::Join(MonitorFolder(), "caldrv.000");
  // The monitor's own calendar needs both the setting and the file; failing either, the calendar
  // shared by the installation is used.
  if (CalendarType != 1 || !FileExists(calendar)) calendar = path::Join(m_strInstall, "service/lib/calender/calgrp.000");
  if (!FileExists(schedule)) {
    m_logs.Debug("[%s] Check Schedule Error. File[%s]", "CheckMonSchedule", schedule.c_str());
    return false;
  }
  inside = CheckCalSchedule(calendar, schedule);
  return true;
}

// The group's own schedule goes before the common one, and with neither the group may notify at
// any time. A group whose own file has been deleted thus falls back to schdrv.000, or to no limit
// if the list has ScheduleType 0.
bool CKorvDrvmonGrpList::CheckGroupSchedule(const CKorvDrvmonGrp& g, bool& inside) const {
  inside = true;
  const std::string folder = MonitorFolder();
  std::string schedule;
  if (g.ScheduleType == 1 && !g.ScheduleFile.empty() && FileExists(path::Join(folder, g.ScheduleFile)))
    schedule = path::Join(folder, g.ScheduleFile);
  // The common files count only while the list's dialog sets them: "none"
  // leaves the file in place.
  else if (ScheduleType != 0 && FileExists(path::Join(folder, "schdrv.000")))
    schedule = path::Join(folder, "schdrv.000");
  if (schedule.empty()) return true;
  std::string calendar;
  // The calendar is chosen apart from the schedule, so a group's own schedule may be judged by the
  // common calendar.
  if (g.CalendarType == 1 && !g.CalendarFile.empty() && FileExists(path::Join(folder, g.CalendarFile)))
    calendar = path::Join(folder, g.CalendarFile);
  else if (CalendarType == 1 && FileExists(path::Join(folder, "caldrv.000")))
    calendar = path::Join(folder, "caldrv.000");
  else
    calendar = path::Join(m_strInstall, "service/lib/calender/calgrp.000");
  inside = CheckCalSchedule(calendar, schedule);
  return true;
}

// Writes one record with name, display name and kind of change. A failed write is only logged, so
// the notices still go out.
void CKorvDrvmonGrpList::SetDrvMonRecord(const CKorvDrvmonGrp& g, const CKorvDrvItem& d) {
  CKorvRecord rec("Drvmon");
  for (const std::string& f : {d.Name, d.DispName, g.GetDrvMethod(d)}) rec.AddField(f);
  if (!rec.WriteRecord())
    m_logs.Debug("[%s] Record File Open Error. Code[%d] File[%s]", "SetDrvMonRecord", rec.FailedError(),
                 rec.FailedStep().c_str());
}

// Reports the changes in list to one group; kind says which list it is: 0 started, 1 stopped, 2
// added, 3 deleted. Each driver passes the hold list, the group's entries and the group's
// schedule, in that order, before it is recorded and sent.
void CKorvDrvmonGrpList::Notify(CKorvDrvmonGrp& g, const CKorvDrvItemArray& list, int kind) {
  const char* fn = "Notify";
  m_logs.Trace("%s: Start", fn);
  m_logs.Trace("%s: aDrv->GetSize=%d. iListKind=%d", fn, static_cast<int>(list.size()), kind);
  if (list.empty()) return;
  m_logs.Debug("%s: Start(GrpName=%s, MonType=%d)", fn, g.Id.c_str(), g.DrvMonType);
  for (const auto& sp : list) {
    const CKorvDrvItem& s = *sp;
    // Comes first, so a held driver changes no mark, makes no record and sends nothing.
    // GetUpdateDriver has already logged its change by then.
    if (m_hold.Find(s.Name)) continue;
    if (CKorvDrvItem* u = g.m_entries.Find(s.Name)) {
      // The mark stays on the group's own entry between cycles, and RunCycle reads it to decide
      // whether additions concern the group. It changes before the schedule check, so a deletion
      // in a restricted period is remembered although no notice goes out.
      if (g.DrvMonType == 3 && kind == 3) u->bDeleted = true;
      if (g.DrvMonType == 3 && kind == 2) u->bDeleted = false;
    } else {
      const int t = g.DrvMonType;
      if (t == 0 || t == 1 || (t == -1 && (kind == 0 || kind == 1))) {
        m_logs.Debug("%s: drvname=%s, bMonAddDrv=%d, bNowAddDrv=%d", fn, s.Name.c_str(), g.MonAddDrv ? 1 : 0,
                     s.bNowAddDrv ? 1 : 0);
        // A driver outside the entries passes only if it is new in this cycle and the group
        // watches new drivers. With MonAddDrv=1 the first start of newmod is reported; its later
        // starts are not, since by then it is in m_pre.
        if (!(g.MonAddDrv && s.bNowAddDrv)) {
          m_logs.Debug("%s: about %s , we will not notify", fn, s.Name.c_str());
          continue;
        }
        m_logs.Debug("%s: %s is Added Driver", fn, s.Name.c_str());
      } else if (t == 3 || (t == -1 && kind == 3)) {
        // Deletions count only for listed drivers. Type 2 matches neither condition, so it reports
        // additions without needing entries.
        continue;
      }
    }
    // Checked for each driver, so a restricted period that begins while the list is worked through
    // holds back the remainder.
    bool inside = true;
    if (!CheckGroupSchedule(g, inside)) {
      m_logs.Debug("[%s] %s : Monitoring Schedule Check Error!", fn, g.Id.c_str());
      m_logs.Message(1061);
      break;
    }
    if (!inside) {
      m_logs.Debug("[%s] %s : Notify Restricted.", fn, g.Id.c_str());
      m_logs.Message(1062, g.Id.c_str());
      continue;
    }
    // Written before the sends, so the record stands even if every medium fails. A driver held
    // back above leaves none.
    SetDrvMonRecord(g, s);
    // Removes the previous driver's values. For newmod as an addition, the text
    // "~DrvMethod~|~DriverID~" then becomes "追加|newmod".
    g.m_vars.RemoveAllObjects();
    g.m_vars.Add(std::make_unique<helpers::CKorvMsgVar>("~DrvMethod~", g.GetDrvMethod(s)));
    g.m_vars.Add(std::make_unique<helpers::CKorvMsgVar>("~DriverID~", s.Name));
    g.m_vars.Add(std::make_unique<helpers::CKorvMsgVar>("~DriverName~", s.DispName));
    g.NotifyAll(s);
  }
  m_logs.Debug("%s: End", fn);
  m_logs.Trace("%s: End", fn);
}

// Runs one check. False means the common schedule could not be judged, and main ends the process
// on it. A failure to read the drivers gives true, so the next interval tries again.
bool CKorvDrvmonGrpList::RunCycle() {
  bool inside = true;
  if (!CheckMonSchedule(inside)) {
    m_logs.Debug("Monitoring Schedule Check Error!");
    m_logs.Message(1061);
    return false;
  }
  if (!inside) {
    // Logs the restriction once per period. At an interval of 60 seconds, eight restricted hours
    // would otherwise write 480 such lines.
    if (!m_restrictLogged) {
      m_logs.Debug("Now Driver Monitoring restricted.");
      m_logs.Message(1056);
      m_restrictLogged = true;
    }
    // m_pre is not renewed while restricted, so the first cycle afterwards reports what differs
    // from before the period; changes that cancelled out do not show.
    return true;
  }
  m_restrictLogged = false;
  m_logs.Trace("Start Making RestMonDrv");
  UpdateRestMonDrvList();
  m_logs.Trace("End Making RestMonDrv");
  CKorvDrvItemArray started, stopped, added, deleted;
  m_logs.Trace("Start Making UpdateDrv");
  if (!GetUpdateDriver(started, stopped, added, deleted)) {
    m_logs.Debug("GetUpdateDriver return FALSE.We will not notify");
    return true;
  }
  m_logs.Trace("End Making UpdateDrv");
  m_logs.Trace("Notify Start.");
  for (auto& gp : m_groups) {
    CKorvDrvmonGrp& g = *gp;
    switch (g.DrvMonType) {
      case 0: Notify(g, started, 0); break;
      case 1: Notify(g, stopped, 1); break;
      case 2: Notify(g, added, 2); break;
      case 3: {
        // Deletions go first because they set the marks tested below. When fat disappears its
        // entry is marked and reported; when it returns in a later cycle the mark lets the
        // additions through, and Notify clears it.
        Notify(g, deleted, 3);
        bool marked = false;
        for (const auto& e : g.m_entries) marked = marked || e->bDeleted;
        if (marked) Notify(g, added, 2);
        break;
      }
      case -1:
        // Additions are not passed on as such: a new driver reaches this type only through the
        // started or stopped list.
        Notify(g, started, 0);
        Notify(g, stopped, 1);
        Notify(g, deleted, 3);
        break;
      default: break;
    }
  }
  m_logs.Trace("Notify End.");
  return true;
}

// ---- texts ----

std::string DrvText(int id) {
  static const std::map<int, std::string> table = {
      {1050, "1050-I ドライバ監視を開始します。"},
      {1051, "1051-I ドライバ監視を終了します。"},
      {1052, "1052-I ドライバ[%s,%s]が開始しました。"},
      {1053, "1053-I ドライバ[%s,%s]が停止しました。"},
      {1054, "1054-I ドライバ[%s,%s]が追加されました。"},
      {1055, "1055-I ドライバ[%s,%s]が削除されました。"},
      {1056, "1056-I 現在、監視抑止時間帯です。"},
      {1057, "1057-I [%s] %s に発信しました。"},
      {1058, "1058-E [%s] %s への発信に失敗しました。"},
      {1059, "1059-E レジストリの読み込みエラーが発生しました。[%d]"},
      {1060, "1060-E メモリ不足が発生しました。"},
      {1061, "1061-E ドライバ監視を終了させます。"},
      {1062, "1062-I [%s] 現在、通知抑止時間帯です。"},
      {1063, "1063-I [%s] コマンドを実行しました。実行コマンド[%s]"},
      {1064, "1064-E [%s] コマンドの実行に失敗しました。実行コマンド[%s]"},
      {1067, "1067-I [%s] 電源制御を行いました。"},
      {1068, "1068-E [%s] 電源制御に失敗しました。"},
      {1069, "1069-I 監視を開始するまで%d 秒間待機します"},
      {1070, "1070-I 監視を再開します"},
      {1001, "電話"},
      {1002, "SMS"},
      {1003, "メール"},
      {1004, "エージェント(ネットワーク)"},
      {1006, "連絡網"},
      {1007, "パトランプ"},
      {1008, "ＦＡＸ"},
      {1009, "コマンド"},
      {1010, "メッセンジャー通知"},
  };
  // An unknown id still gives a printable line with its number, 7 as 007E. That line has no
  // conversions, so arguments given to Message are simply not printed.
  auto it = table.find(id);
  if (it != table.end()) return it->second;
  char buf[96];
  std::snprintf(buf, sizeof buf, "999-E メッセージが見つかりません（メッセージＩＤ=%03dE）", id);
  return buf;
}

// The format is found at run time, so the compiler cannot check the arguments against it: 1052
// needs two strings, 1069 one int. Without an operation log nothing happens.
void DrvMonLogs::Message(int id, ...) const {
  if (!operation) return;
  const std::string format = DrvText(id);
  va_list ap;
  va_start(ap, id);
  operation->VPrintf(format.c_str(), ap);
  va_end(ap);
}

// The text and the note are both printed through %s, so a percent sign in either stays as it is.
// Conversions in the text are not filled in, so use this only for texts without any, such as 1061.
void DrvMonLogs::MessageNote(int id, const std::string& note) const {
  if (operation) operation->Printf("%s%s", DrvText(id).c_str(), note.c_str());
}

// Does nothing without a debug log, so callers need not test for one.
void DrvMonLogs::Debug(const char* format, ...) const {
  if (!debug) return;
  va_list ap;
  va_start(ap, format);
  debug->VPrintf(format, ap);
  va_end(ap);
}

// The same for the trace log, which takes the step marks of a cycle while details go to Debug.
void DrvMonLogs::Trace(const char* format, ...) const {
  if (!trace) return;
  va_list ap;
  va_start(ap, format);
  trace->VPrintf(format, ap);
  va_end(ap);
}

}  // namespace korv::drvmon
