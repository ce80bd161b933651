// MsgMon.dat: groups, monitored files, terms, filters and the notification
// block; the calendar, schedule and hold gates; the program's texts.
#include <cstdarg>
#include <cstring>

#include "KvNotify.h"
#include "korvmon/safeio.h"
#include "korv/path.h"
#include "korvhelpers/msgformat.h"
#include "korvmon/schedule.h"
#include "korvmsgmon/msgmon.h"
#include "strcipher.h"

namespace korv::msgmon {

using helpers::CKorvProfile;

// The table is built on the first call and lives until the process ends, so callers may keep the
// reference. Keys 1 to 15 are message numbers less 419. Keys from 4001 name the media that
// NotifyAll reports, and 4020 to 4023 are the labels CKorvEvlCondition::DisplayText puts before a
// condition. The order of %1, %2 and so on in a text must match the insert lists at the calls of
// Message.
const mon::StringTable& MsgMonTexts() {
  static const mon::StringTable table = {
      {1, "420-I メッセージ監視を開始します。"},
      {2, "421-I メッセージ監視を終了します。"},
      {3, "422-I 監視条件を満たすメッセージを検出しました。ファイル名=%1 監視文字列=%2"},
      {4, "423-I [%1] %2 に発信しました。"},
      {5, "424-E [%1] %2 への発信に失敗しました。"},
      {6, "425-I [%1] コマンドを実行しました。実行コマンド[%2]"},
      {7, "426-E [%1] コマンドの実行に失敗しました。実行コマンド[%2]"},
      {8, "427-I [%1] 現在、監視抑止時間帯です。"},
      {9, "428-I [%1] 監視抑止されているため、発信を抑止しました。ファイル名=%2"},
      {10, "429-E メッセージ監視を終了させます。"},
      {11, "430-I イベントを検出しました。ログ=%1 ソース=%2 種類=%3 ID=%4"},
      {12, "431-I [%1] 監視抑止されているため、発信を抑止しました。"},
      {13, "432-W イベント種類が不明なイベントを検出しました。ログ=%1 ソース=%2 種類=不明(%3) ID=%4"},
      {14, "433-E イベントログが読み込めないため、監視を中止しました。ログ=%1"},
      {15, "434-W [%1] 監視するファイル %2 を読めません（%3）。読めるようになるまで、このファイルの行は検出されません。"},
      {4001, "SMS"},
      {4002, "メール"},
      {4003, "FAX"},
      {4004, "エージェント"},
      {4005, "コマンド"},
      {4006, "パトランプ"},
      {4007, "連絡網"},
      {4008, "電話"},
      {4009, "Web通知メディア"},
      {4010, "表示ボード"},
      {4011, "電源制御ユニット"},
      {4012, "Messengerサービス"},
      {4020, "イベントID"},
      {4021, "コンピュータ名"},
      {4022, "ユーザ名"},
      {4023, "分類"},
  };
  return table;
}

// Callers pass the number printed in the text, and the shift by 419 turns it into the table key:
// 422 becomes 3, the hit message, and 434 becomes 15. A new message must keep both numbers in
// step. Without an operation log nothing is written.
void MsgMonContext::Message(int number, const std::vector<std::string>& inserts) const {
  if (operationLog) mon::PutMessageLog(*operationLog, MsgMonTexts(), number - 419, inserts);
}

void MsgMonContext::Notice(int number, const std::vector<std::string>& inserts) const {
  if (operationLog) mon::PutMessageLogAndService(*operationLog, "メッセージ監視", MsgMonTexts(), number - 419, inserts);
}

// The check comes before va_start, so the early return leaves no argument list open. Callers
// evaluate their arguments even when there is no debug log.
void MsgMonContext::Debug(const char* format, ...) const {
  if (!debugLog) return;
  va_list ap;
  va_start(ap, format);
  mon::LogLine(*debugLog, format, ap);
  va_end(ap);
}

// ---- settings ----

std::string CKorvMsgMonSetting::MonitorFolder() const { return path::Join(m_ctx.installPath, "service/lib/MsgMon"); }

void CKorvMsgMonSetting::Load() {
  CKorvProfile ini(path::Join(MonitorFolder(), "MsgMon.dat"));
  CalendarType = ini.GetInt("_$MsgMonCmn", "CalendarType", 0);
  ScheduleType = ini.GetInt("_$MsgMonCmn", "ScheduleType", 0);
  std::vector<std::string> sections;
  ini.GetSectionNames(sections);
  for (const auto& s : sections) {
    // Whatever passes this test is loaded as a group. A section that serves a file or a filter
    // must therefore carry _$MsgMonStr somewhere in its name, or it would become a group of its
    // own with default values.
    if (s == "_$MsgMonCmn" || s.find("_$MsgMonStr") != std::string::npos) continue;
    // A section without MonType reads as 0 and becomes a text-log group; any other value makes an
    // event-log group.
    if (ini.GetInt(s, "MonType", 0) == 0) {
      auto g = std::make_unique<CKorvMsgMonGroup>(s, m_ctx);
      g->Load(ini, m_ctx.installPath);
      m_textGroups.push_back(std::move(g));
    } else {
      auto g = std::make_unique<CKorvEvlMonGroup>(s, m_ctx);
      g->Load(ini, m_ctx.installPath);
      m_eventGroups.push_back(std::move(g));
    }
  }
}

bool CKorvMsgMonSetting::IsMonitorDay(const std::tm& local) const {
  // Type 1 selects the message monitor's own calendar; any other value, the default 0 included,
  // falls back to the calendar shared under service/lib/calender.
  const std::string cal = CalendarType == 1 ? path::Join(MonitorFolder(), "calfile.000")
                                            : path::Join(m_ctx.installPath, "service/lib/calender/calgrp.000");
  return mon::IsMonitorDay(cal, local);
}

bool CKorvMsgMonSetting::CheckSchedule(bool workingDay, const std::tm& local) const {
  // Without a schedule of its own the service is open at all times, and workingDay then has no
  // effect.
  if (ScheduleType != 1) return true;
  return mon::CheckSchedule(path::Join(MonitorFolder(), "schfile.000"), workingDay, local);
}

// ---- text-log group ----

CKorvMsgMonGroup::CKorvMsgMonGroup(std::string section, const MsgMonContext& ctx)
    : m_ctx(ctx), m_strSection(std::move(section)) {}

void CKorvMsgMonGroup::Load(const CKorvProfile& ini, const std::string& installPath) {
  m_strInstallPath = installPath;
  const std::string& s = m_strSection;
  Id = ini.GetString(s, "Id", "");
  Comment = ini.GetString(s, "Comment", "");
  MonitorInterval = ini.GetInt(s, "MonitorInterval", 5);
  CalendarType = ini.GetInt(s, "CalendarType", 0);
  ScheduleType = ini.GetInt(s, "ScheduleType", 0);
  CalendarFile = ini.GetString(s, "CalendarFile", "");
  ScheduleFile = ini.GetString(s, "ScheduleFile", "");
  const int count = ini.GetInt(s, "Count", 0);
  for (int n = 0; n < count; ++n) {
    auto f = std::make_unique<CKorvMsgMonFile>(ini.GetString(s, "Entry" + std::to_string(n), ""));
    // The terms come from Load, so the file must be loaded before the test for an empty list
    // below.
    f->Load(ini);
    // A file without terms is not monitored.
    if (!f->m_terms.empty()) m_files.push_back(std::move(f));
  }
  LoadNotify(ini, s);
}

void CKorvMsgMonGroup::VLog(const char* format, va_list args) const {
  if (m_ctx.debugLog) m_ctx.debugLog->VPrintf(format, args);
}

// Fills the inserts of 425 and 426 in their order: the group id as %1, the command line as %2.
void CKorvMsgMonGroup::ReportCommandResult(bool success, const std::string& commandLine) {
  m_ctx.Message(success ? 425 : 426, {Id, commandLine});
}

// A registry error is logged and answered with an empty name, so one missing notification text
// does not stop the loading of the group's other settings.
std::string CKorvMsgMonGroup::CustomFile(const char* kind) {
  try {
    return helpers::GetCustomFile(kind);
  } catch (const helpers::CKorvRegException& e) {
    Log("[%s] 通知文ファイル名取得エラー コード=%d", "LoadNotify", static_cast<int>(e.m_lRegError));
    return {};
  }
}

namespace {

// An empty stored value and a value that cannot be decoded both give an empty password, so the
// caller cannot tell them apart.
std::string DecodePassword(const std::string& stored) {
  if (stored.empty()) return {};
  // The buffer takes half the stored length plus two bytes: a stored value of 16 characters gets
  // 10. The size is passed on to the decoder as its limit.
  std::vector<char> plain(stored.size() / 2 + 2, '\0');
  if (DecodeStrEx(stored.c_str(), plain.data(), plain.size()) != 0) return {};
  std::string out = plain.data();
  // The working buffer is cleared once its content is copied, so the plain text does not stay
  // behind in freed memory.
  std::fill(plain.begin(), plain.end(), '\0');
  return out;
}

}  // namespace

// Each medium's use flag is read first, and its other keys are read just when the flag is set, so
// the fields of an unused medium keep their earlier values. m_kinds must be filled before this
// call: entry 0 is the telephone text, 1 mail, 2 agent, 3 and 4 the two fax texts, 5 Messenger.
// Event-log groups set their own names in the constructor.
void CKorvMsgMonGroup::LoadNotify(const CKorvProfile& ini, const std::string& s) {
  auto text = [&](const char* key, const char* def = "") { return ini.GetString(s, key, def); };
  auto integer = [&](const char* key, int def) { return ini.GetInt(s, key, def); };
  auto flag = [&](const char* key, int def = 0) { return ini.GetBool(s, key, def); };
  auto orCustom = [&](std::string value, const char* kind) { return value.empty() ? CustomFile(kind) : value; };
  // The keys this section shares with the notification block, through its table.
  const TKorvNotifyCmn& b = ReadSharedKeys(ini, s, 2);
  if ((m_bUseTel = flag("UseTel"))) {
    m_strTelNo = text("TelNo");
    m_nTelMsgType = integer("TelMessageType", 0);
    // A text set in the group wins; the custom file for the kind is looked up when the group
    // leaves it empty.
    m_strTelMsg = orCustom(text("TelMessage"), m_kinds[0]);
  }
  if ((m_bUseBell = flag("UseBell"))) {
    m_strBellNo = text("BellNo");
    m_strBellCorp = text("BellCorp", "Docomo1");
    m_nBellMsgType = integer("BellMsgType", 2);
    m_strBellMsg = text("BellMessage");
  }
  if ((m_bUseMail = b.UseMail)) {
    m_strMailAddr = text("MailAddr");
    (void)integer("MailType", 0);
    m_strMailMsg = orCustom(text("MailFile"), m_kinds[1]);
  }
  if ((m_bUseAgent = flag("UseCatcher"))) {
    m_strAgentAddr = text("CatcherAddress");
    m_strAgentNo = text("CatcherNo");
    m_strAgentPass = DecodePassword(text("CatcherPassword"));
    (void)integer("CatcherType", 0);
    m_strAgentMsg = orCustom(text("CatcherFile"), m_kinds[2]);
  }
  if ((m_bUseNet = b.UseNet)) {
    m_strNetId = text("NetID");
    m_strNotifyId = b.NetNotifyID;
    m_nNetTelType = integer("NetTelMsgType", 0);
    m_strNetTelMsg = orCustom(b.NetTelMsg, m_kinds[0]);
    m_nNetBellType = b.NetBellMsgType;
    m_strNetBellMsg = b.NetBellMsg;
    (void)integer("NetMailType", 0);
    m_strNetMailMsg = orCustom(text("NetMailFile"), m_kinds[1]);
    (void)integer("NetCatchType", 0);
    // Unlike the other texts, the agent's gets both names, the group's own file and the custom
    // one, whether or not the first is empty.
    SetNetAgentFiles(text("NetCatchFile"), CustomFile(m_kinds[2]));
    m_nNetBoardType = b.NetBoardMsgType;
    m_strNetBoardMsg = b.NetBoardMsg;
    m_strNetWebMsg = text("NetWwwFile");
  }
  if ((m_bUseFax = flag("UseFax"))) {
    m_strFaxNo = text("FaxNo");
    const char* kind = m_kinds[3];
    // A fax number starting with F takes the second fax text, but just when user, password, area
    // and road are all set in the registry. If one is missing, the first fax text stays in use.
    if (!m_strFaxNo.empty() && m_strFaxNo.front() == 'F') {
      std::string user, pass, area, road;
      try {
        helpers::CKorvRegKey key;
        key.Open("SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\NIFTY");
        user = key.GetString("UserName", "");
        pass = key.GetString("Password", "");
        area = key.GetString("AreaCode", "");
        road = key.GetString("RoadName", "");
      } catch (const helpers::CKorvRegException&) {
        // One empty value is enough to fail the test below, so a key that cannot be read leaves
        // the first fax text chosen.
        user.clear();
      }
      if (!user.empty() && !pass.empty() && !area.empty() && !road.empty()) kind = m_kinds[4];
      // The password was needed just to see whether it is set, so it is overwritten here.
      std::fill(pass.begin(), pass.end(), '\0');
    }
    m_strFaxMsg = CustomFile(kind);
  }
  if ((m_bUsePLamp = b.UsePLamp)) TakeLamp(b);
  if ((m_bUseCommand = b.UseCommand)) {
    m_nExeMethod = b.ExeMethod;
    TakeCommands(ini, s);
  }
  if ((m_bUsePwSource = flag("UsePwSource"))) {
    m_nPwDevice = integer("PwSourceDevice", 1);
    m_nPwAction = integer("PwSourceAction", 0);
    m_nPwInterval = integer("PwSourceInterval", 10);
    m_nPwComNo = integer("PwSourceComNo", 0);
    m_nPwChannel = integer("PwSourceChannelNo", 0);
    m_bPwRemote = flag("PwSourceRemote");
    m_nPwType = integer("PwSourceType", 0);
    m_strPwAddr = text("PwSourceAddr");
    m_strPwPass = DecodePassword(text("PwSourcePass"));
  }
  if ((m_bUseMessenger = b.UseMessenger)) {
    m_strMessengerTo = b.MessengerTo;
    m_strMessengerFile = CustomFile(m_kinds[5]);
  }
}

bool CKorvMsgMonGroup::IsMonitorDay(const std::tm& local, const CKorvMsgMonSetting& s) const {
  // The choice runs from the narrowest level outwards: the group's calendar for type 1, else the
  // service's own, else the shared one.
  if (CalendarType == 1) return mon::IsMonitorDay(path::Join(s.MonitorFolder(), CalendarFile), local);
  return s.IsMonitorDay(local);
}

// A group without its own schedule follows the service's, which is open at all times unless its
// type is 1.
bool CKorvMsgMonGroup::CheckSchedule(bool workingDay, const std::tm& local, const CKorvMsgMonSetting& s) const {
  if (ScheduleType == 1) return mon::CheckSchedule(path::Join(s.MonitorFolder(), ScheduleFile), workingDay, local);
  return s.CheckSchedule(workingDay, local);
}

// The media are tried one after another, and a failure is reported without stopping the ones that
// follow. A nonzero result gives 423, zero gives 424, with the group id and the medium's name as
// inserts.
void CKorvMsgMonGroup::NotifyAll() {
  auto report = [&](int result, int medium) {
    m_ctx.Message(result ? 423 : 424, {Id, MediumText(mon::LoadResString(MsgMonTexts(), medium))});
  };
  if (m_bUseTel) report(NotifyToTel(), 4008);
  if (m_bUseBell) report(NotifyToBell(), 4001);
  if (m_bUseMail) report(NotifyToMail(nullptr), 4002);
  if (m_bUseAgent) {
    // Address and number are independent targets: a group with both set sends twice and writes two
    // reports. The NET: prefix sets the address apart from a number.
    if (!m_strAgentAddr.empty()) report(NotifyToAgent("NET:" + m_strAgentAddr, nullptr), 4004);
    if (!m_strAgentNo.empty()) report(NotifyToAgent(m_strAgentNo, nullptr), 4004);
  }
  if (m_bUseNet) report(NotifyToNet(nullptr, nullptr), 4007);
  if (m_bUseFax) report(NotifyToFax(), 4003);
  if (m_bUsePLamp) report(NotifyToPLamp(), 4006);
  // No report is made here, because commands have their own messages, 425 and 426, written by
  // ReportCommandResult.
  if (m_bUseCommand) NotifyToCmd();
  if (m_bUsePwSource) report(NotifyToPwSource(), 4011);
  if (m_bUseMessenger) report(NotifyToMessanger(), 4012);
}

void CKorvMsgMonGroup::NotifyHit(const std::string& fileName, const CKorvMsgMonHit& hit) {
  // The variables belong to the group and outlast a hit, so the earlier hit's values must go
  // before the new ones are added and NotifyAll builds its texts.
  m_vars.RemoveAllObjects();
  m_bJapanese = true;
  m_vars.Add(std::make_unique<helpers::CKorvMsgVar>("~MsgMonFileName~", fileName));
  m_vars.Add(std::make_unique<helpers::CKorvMsgVar>("~MsgMonFindLine~", hit.line));
  m_vars.Add(std::make_unique<helpers::CKorvMsgVar>("~MsgMonFindString~", hit.ListStrings()));
  NotifyAll();
}

// ---- gates ----

bool IsFileHeld(const std::string& installPath, const std::string& fileName) {
  // The file name itself is the key; a name that is not listed reads as 0 and is not held. The
  // profile is set up for each query, with no answer kept from an earlier hit.
  CKorvProfile ini(path::Join(installPath, "service/restmsgm.dat"));
  return ini.GetBool("Restrict_File", fileName, 0);
}

bool CheckFileHitGate(const std::tm& now, CKorvMsgMonGroup& g, const CKorvMsgMonFile& f, const CKorvMsgMonSetting& s) {
  // The day does not close the gate by itself. It is handed to the schedule check, which decides;
  // with no schedule at either level a day off still passes.
  const bool day = g.IsMonitorDay(now, s);
  if (!g.CheckSchedule(day, now, s)) {
    g.m_ctx.Debug("Notify deter time.");
    g.m_ctx.Message(427, {g.Id});
    return false;
  }
  // The hold is tested after the schedule, so a hit outside the schedule is reported as 427 even
  // if its file is held too.
  if (IsFileHeld(g.m_ctx.installPath, f.FileName)) {
    g.m_ctx.Debug("Manual Holding. [%s]", f.FileName.c_str());
    g.m_ctx.Message(428, {g.Id, f.FileName});
    return false;
  }
  g.m_ctx.Debug("Notify is OK. [%s]", f.FileName.c_str());
  return true;
}

// Follows the same order as CheckFileHitGate, schedule before hold, but the hold depends on the
// event's log, source and type, and is reported as 431 because there is no file name to give.
bool CheckEventHitGate(const std::tm& now, CKorvEvlMonGroup& g, const CKorvEvlMonFilter& f, const CKorvEventHit& hit,
                       const CKorvMsgMonSetting& s) {
  const bool day = g.IsMonitorDay(now, s);
  if (!g.CheckSchedule(day, now, s)) {
    g.m_ctx.Debug("Notify deter time.");
    g.m_ctx.Message(427, {g.Id});
    return false;
  }
  if (f.IsHeld(hit, g.m_ctx.installPath)) {
    g.m_ctx.Debug("Manual Holding.");
    g.m_ctx.Message(431, {g.Id});
    return false;
  }
  g.m_ctx.Debug("Notify is OK.");
  return true;
}

}  // namespace korv::msgmon
