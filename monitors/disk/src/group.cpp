// A disk group: its definition, the check of its drive with the level
// logic, the records, and the notification of a level change.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <map>
#include <vector>
#include <cstdarg>
#include <cstdio>

#include "korv/path.h"
#include "korv/registry.h"
#include "korvdiskmon/diskmon.h"
#include "korvmon/pathnotice.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmon/frame.h"
#include "korvmon/schedule.h"
#include "korvstats/korvrecord.h"

namespace korv::diskmon {

using helpers::CKorvProfile;

namespace {

// Runs the disk groups, one thread to a group. The list reads the definitions and hands a group a
// copy of its drive; the group's thread then repeats CheckCycle until the process stop is
// signalled. A cycle refreshes the drive, compares it with the definition, turns the measured
// value into level changes, and writes records, log messages and notifications. What outlasts a
// cycle is the previous result code, the last seen names, and the level table with its reached
// flags, so a state that persists is not told again. InitInstance has to come before Run, and the
// stop before the list is destroyed.
const mon::CustomFileKeys kCustom = {"DiskcapMonTel",   "DiskcapMonMsg", "DiskcapMonSpeech",
                                     "DiskcapMonBoard", "DiskcapMonFAX", "DiskcapMonMsnger"};
const char* kLevelNames[4] = {"しきい値", "レベル１", "レベル２", "レベル３"};

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 bytes is cut off, so this suits short pieces only.
std::string Fmt(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

std::string U64(uint64_t v) { return std::to_string(v); }

}  // namespace

// ---- level table ----

CKorvNotifyLevelTable::CKorvNotifyLevelTable() {
  // The order of the two pushes is what Item() counts on: the setting made with true sits at 2 *
  // level and serves a level reached, the one made with false follows it and serves a return.
  // Level 2 thus has items 4 and 5.
  for (int level = 0; level < 4; ++level) {
    items.push_back(std::make_unique<mon::CKorvLevelNotifySetting>(level, true));
    items.push_back(std::make_unique<mon::CKorvLevelNotifySetting>(level, false));
  }
}

void CKorvNotifyLevelTable::ReadLevelSettings(const CKorvProfile& ini, const std::string& section,
                                              mon::CMonitorGroup& group) {
  const bool mailAll = ini.GetBool(section, "NotifyMailAll", 0);
  const bool msgAll = ini.GetBool(section, "NotifyMsgAll", 0);
  for (auto& item : items) item->Read(ini, section, group, kCustom, mailAll, msgAll);
}

// Compares this check's reachedNow with reached, which is kept between checks, and marks the
// changes. With used-rate limits 90, 60, 70 and 80, a rise from 50 to 85 marks levels 1, 2 and 3
// and tells level 3 only; a later fall to 65 tells that levels 3 and 2 were left. Check must have
// cleared notify and isReturn first, or an old return would be told again.
void CKorvNotifyLevelTable::DecideNotifyLevels() {
  auto& T = levels[0];
  auto& L1 = levels[1];
  auto& L2 = levels[2];
  auto& L3 = levels[3];
  for (CKorvNotifyLevel* l : {&T, &L3, &L2, &L1}) {
    if (l->reachedNow && !l->reached) {
      l->notify = true;
      l->reached = true;
    } else if (l->reachedNow) {
      l->notify = false;
    } else if (l->reached) {
      l->notify = true;
      l->isReturn = true;
      l->reached = false;
    } else {
      l->notify = false;
    }
  }
  // A rise past several levels tells the highest one reached; a disk freed
  // past several at once tells each level it left, the threshold among them,
  // so none of their "left" notices is lost.
  CKorvNotifyLevel* reach = nullptr;
  // The first hit wins, so this order is the ranking: threshold, then level 3 down to level 1.
  for (CKorvNotifyLevel* l : {&T, &L3, &L2, &L1})
    if (l->notify && !l->isReturn) {
      reach = l;
      break;
    }
  // The lower levels lose their notice but keep reached, so they are not announced at the next
  // check, and their return can still be told later.
  for (CKorvNotifyLevel* l : {&T, &L3, &L2, &L1})
    if (l != reach && !l->isReturn) l->notify = false;
  bool any = false;
  for (CKorvNotifyLevel* l : {&T, &L3, &L2, &L1}) {
    // Counts the one level told as reached; levels passed on the way up do not count.
    if (l->notify && !l->isReturn) ++l->reachCount;
    any = any || l->notify;
  }
  if (any && !notified) lastNotifiedValue = detected;
}

// ---- definitions ----

CKorvDiskcapmonGrp::CKorvDiskcapmonGrp(const DiskMonLogs& logs, std::string monitorFolder)
    : m_logs(logs), m_strMonitorFolder(std::move(monitorFolder)) {
  m_strKind = "dsk";
}

// The order matters: the key readers look up Section, and the level limits are copied from Limit,
// which ReadGroupKeys fills.
void CKorvDiskcapmonGrp::Read(const CKorvProfile& ini, const std::string& section) {
  Section = section;
  ReadGroupKeys(ini);
  ReadNotifySettings(ini);
  m_table.ReadLevelSettings(ini, section, *this);
  for (int i = 0; i < 4; ++i) {
    m_table.levels[i].name = kLevelNames[i];
    m_table.levels[i].index = i;
    m_table.levels[i].limit = Limit[i];
  }
}

void CKorvDiskcapmonGrp::ReadGroupKeys(const CKorvProfile& ini) {
  const std::string& s = Section;
  Id = ini.GetString(s, "Id", "");
  Comment = ini.GetString(s, "Comment", "");
  RecordOnly = ini.GetBool(s, "RecordOnly", 0);
  ReadInterval(ini);
  CalendarType = ini.GetInt(s, "CalendarType", 0);
  if (CalendarType == 1) CalendarFile = ini.GetString(s, "CalendarFile", "");
  ScheduleType = ini.GetInt(s, "ScheduleType", 0);
  if (ScheduleType == 1) ScheduleFile = ini.GetString(s, "ScheduleFile", "");
  RootPath = ini.GetString(s, "RootPath", "");
  LabelName = ini.GetString(s, "LabelName", "");
  FileSystem = ini.GetString(s, "FileSystem", "");
  FileSysFlag = ini.GetInt(s, "FileSysFlag", 0);
  DriveType = ini.GetInt(s, "DriveType", 0);
  TotalVolMB = ini.GetInt64(s, "TotalVolMB", 0);
  SystemDrive = ini.GetBool(s, "SystemDrive", 0);
  DiskcapMonType = ini.GetInt(s, "DiskcapMonType", 1);
  DiskcapMonBy = ini.GetInt(s, "DiskcapMonBy", 0);
  // The unit of the limits comes from DiskcapMonBy and DiskcapLimitType; the defaults are meant as
  // percentages, which is the default measure too.
  Limit[0] = ini.GetInt64(s, "DiskcapLimitLev0", 90);
  DiskcapLimitType = ini.GetInt(s, "DiskcapLimitType", 0);
  Limit[1] = ini.GetInt64(s, "DiskcapLimitLev1", 60);
  Limit[2] = ini.GetInt64(s, "DiskcapLimitLev2", 70);
  Limit[3] = ini.GetInt64(s, "DiskcapLimitLev3", 80);
}

// Types 0 to 4 give milliseconds, so a count of 2 with type 2 is 7200000. Type 5 keeps the plain
// number of months, which RunThread must not use as a time. Any other type gives 30 seconds
// whatever the count.
void CKorvDiskcapmonGrp::ReadInterval(const CKorvProfile& ini) {
  MonitorInterval = ini.GetInt(Section, "MonitorInterval", 30);
  MonitorIntervalType = ini.GetInt(Section, "MonitorIntervalType", 0);
  static const int64_t kFactor[] = {1000, 60000, 3600000, 86400000, 604800000};
  // Held in 64 bits: weeks and days overflow 32-bit milliseconds.
  if (MonitorIntervalType >= 0 && MonitorIntervalType <= 4)
    Interval = static_cast<int64_t>(MonitorInterval) * kFactor[MonitorIntervalType];
  else if (MonitorIntervalType == 5)
    Interval = MonitorInterval;
  else
    Interval = 30000;
}

void CKorvDiskcapmonGrp::ReadNotifySettings(const CKorvProfile& ini) { ReadGroupMedia(ini, Section, kCustom); }

void CKorvDiskcapmonGrp::LogPrintf(const char* format, va_list args) {
  if (m_logs.debug) m_logs.debug->VPrintf(format, args);
}

void CKorvDiskcapmonGrp::LogCommandResult(bool success, const std::string& command) {
  // Both texts take the group id and the command, in that order, so one argument list serves
  // either.
  m_logs.Message(success ? 7 : 8, Id.c_str(), command.c_str());
}

// The group's own calendar goes first, then the one shared by all groups if the common section
// asks for it, then the installed default. GetSchedulePath follows the same order.
std::string CKorvDiskcapmonGrp::GetCalendarPath() const {
  if (CalendarType != 0) return path::Join(m_strMonitorFolder, CalendarFile);
  CKorvProfile ini(path::Join(m_strMonitorFolder, "DiskcapMon.dat"));
  if (ini.GetInt("_$DiskcapMonCmn", "CalendarType", 0) != 0) return path::Join(m_strMonitorFolder, "caldiskcap.000");
  return path::Join(m_strInstallPath, "service/lib/calender/calgrp.000");
}

std::string CKorvDiskcapmonGrp::GetSchedulePath() const {
  if (ScheduleType != 0) return path::Join(m_strMonitorFolder, ScheduleFile);
  CKorvProfile ini(path::Join(m_strMonitorFolder, "DiskcapMon.dat"));
  if (ini.GetInt("_$DiskcapMonCmn", "ScheduleType", 0) != 0) return path::Join(m_strMonitorFolder, "schdiskcap.000");
  return path::Join(m_strInstallPath, "service/lib/schedule");
}

// The calendar's answer is an input to the schedule. Both use m_checkTime, set once before the
// cycle, so all levels told by one check are judged at the same moment even if sending takes long.
bool CKorvDiskcapmonGrp::IsNotifyTime() const {
  const bool working = mon::IsMonitorDay(GetCalendarPath(), m_checkTime);
  return mon::CheckSchedule(GetSchedulePath(), working, m_checkTime);
}

std::string CKorvDiskcapmonGrp::DriveLetter() const { return NormalizeRoot(RootPath); }
std::string CKorvDiskcapmonGrp::UnitText() const {
  return DiskcapMonBy == 0 ? "%" : (DiskcapLimitType != 0 ? "kB" : "MB");
}
std::string CKorvDiskcapmonGrp::MethodText() const { return DiskcapMonType != 0 ? "使用監視" : "未使用監視"; }
std::string CKorvDiskcapmonGrp::MeasureText() const {
  return DiskcapMonBy == 0 ? "率(%)" : (DiskcapLimitType != 0 ? "容量値(kB)" : "容量値(MB)");
}

// ---- check ----

int CKorvDiskcapmonGrp::CompareDriveSettings() const {
  // The first difference found is the one returned, so a changed size hides a changed label. Check
  // lets 10 and 11 go on to the levels, while 8 and 9 suspend them.
  if (m_drive->TotalMB() != static_cast<uint64_t>(TotalVolMB)) return 8;
  // Tested one way only: a group defined for the system drive is not stopped when its drive no
  // longer is one.
  if (!SystemDrive && m_drive->systemDrive) return 9;
  if (!helpers::EqualsNoCase(m_drive->fsName, FileSystem)) return 10;
  if (!helpers::EqualsNoCase(m_drive->label, LabelName)) return 11;
  return 0;
}

// Measures used or free space in the group's unit and tests it against one level. It only ever
// sets reachedNow, never clears it, so Check has to reset the flag before each round.
void CKorvDiskcapmonGrp::CheckLimit(CKorvNotifyLevel& level) {
  const char* fn = "CheckLimit";
  Log("%s:Start.", fn);
  const int64_t L = level.limit;
  const CKorvDiskInfo& d = *m_drive;
  int64_t v = 0;
  bool reached = false;
  const bool used = DiskcapMonType != 0;
  if (DiskcapMonBy == 0) {
    v = used ? d.UsedRate() : d.FreeRate();
    // Equality counts as reached. Watching use with a limit of 70, a rate of 72 is reached;
    // watching free space with a limit of 10, a rate of 8 is reached and 11 is not.
    reached = used ? (v >= L || v < 0) : (v >= 0 && v <= L);
    if (reached) Log(used ? "%s:NotifyLevel%d[%ld<=%d]" : "%s:NotifyLevel%d[%ld>=%d]", fn, level.index,
                     static_cast<long>(level.limit), static_cast<int>(v));
  } else {
    const bool kb = DiskcapLimitType != 0;
    const uint64_t u = used ? (kb ? d.UsedKB() : d.UsedMB()) : (kb ? d.FreeKB() : d.FreeMB());
    v = static_cast<int64_t>(u);
    // Compared over 64 bits: a negative limit is never reached by a used
    // value and always by a free one's upper bound, as unsigned before.
    const uint64_t lu = static_cast<uint64_t>(L);
    reached = used ? (u >= lu) : (u <= lu);
    if (reached) Log(used ? "%s:NotifyLevel%d[%ld<=%" PRIu64 "]" : "%s:NotifyLevel%d[%ld>=%" PRIu64 "]", fn,
                     level.index, static_cast<long>(level.limit), u);
  }
  if (reached) {
    level.reachedNow = true;
    level.detection = kReachedText;
  } else {
    // Set even for a level that was never reached; the text shows only if DecideNotifyLevels picks
    // the level.
    level.detection = kReturnedText;
  }
  // The measure does not depend on the level, so the four calls of one check store the same value
  // here.
  m_table.detected = v;
  Log("%s:End.", fn);
}

// Returns 0 for a drive as defined, 1 to 7 from UpdateDiskInfo and 8 to 11 from
// CompareDriveSettings. For record-only groups, 12 to 16 mean the same as 0 and 8 to 11, but with
// the used MB unchanged since the last record.
int CKorvDiskcapmonGrp::Check() {
  m_table.detected = 0;
  for (auto& l : m_table.levels) {
    l.reachedNow = false;
    l.isReturn = false;
    l.notify = false;
    l.detection.clear();
  }
  const int u = m_drive->UpdateDiskInfo(m_logs.debug);
  // Leaving here keeps the reached flags as they were, so a level crossed while the drive could
  // not be read is still seen as a change at the next good check.
  if (u != 0) return u;
  const int a = CompareDriveSettings();
  if (!RecordOnly) {
    // A new file system or label does not stop the watch; CheckCycle only logs it. After 8 or 9
    // the limits are not tested, and the reached flags stay as they are.
    if (a == 0 || a == 10 || a == 11) {
      for (int i = 0; i < 4; ++i) CheckLimit(m_table.levels[i]);
      m_table.DecideNotifyLevels();
    }
    return a;
  }
  if (static_cast<int64_t>(m_drive->UsedMB()) != m_table.lastUsedMB) return a;
  switch (a) {
    case 8: return 13;
    case 9: return 14;
    case 10: return 15;
    case 11: return 16;
    default: return 12;
  }
}

// Since only the value 1 suspends notification, a failure, which gives 0, lets notices go out. The
// value is read again for each level told, so a change of the key takes effect without a restart.
uint32_t CKorvDiskcapmonGrp::GetMonMode() {
  const std::string key = std::string(reg::kProductRoot) + "\\Service\\DiskcapMon\\Inhibit";
  std::unique_ptr<reg::Key> k;
  uint32_t v = 0;
  reg::Status st = reg::Key::Open(key, k);
  if (st == reg::Status::Ok) st = k->GetDword("MonMode", v);
  if (st != reg::Status::Ok) {
    Log("GetMonMode:OpenKey() error. Key=[%s\\%s]. ReadUInteger() error. Value=[%s] Code=%d", "DiskcapMon", "Inhibit",
        "MonMode", static_cast<int>(st));
    return 0;
  }
  return v;
}

// Runs one check and acts on its code. The caller passes the code returned last time as p, or 99
// on the first call, and messages about a stopped drive are logged only when the code differs from
// it. F and B carry the last seen file system and label from cycle to cycle. m_drive must be set.
int CKorvDiskcapmonGrp::CheckCycle(int p, std::string& F, std::string& B) {
  const char* fn = "CheckCycle";
  Log("%s:Start.[%s]", fn, RootPath.c_str());
  const int r = Check();
  m_result = r;
  Log("%s:Check()=%d.", fn, r);
  const std::string drive = DriveLetter();
  // Storing the new name after the message is what makes a change be logged once instead of at
  // every cycle. It is not called for codes 1 to 7, where the names may be left over from an
  // earlier check.
  auto compareNames = [&] {
    if (!helpers::EqualsNoCase(F, m_drive->fsName)) {
      m_logs.Message(26, Id.c_str(), drive.c_str(), F.c_str(), m_drive->fsName.c_str());
      F = m_drive->fsName;
    }
    if (!helpers::EqualsNoCase(B, m_drive->label)) {
      m_logs.Message(27, Id.c_str(), drive.c_str(), B.c_str(), m_drive->label.c_str());
      B = m_drive->label;
    }
  };
  // Indexed by the result code 1 to 7; entry 0 only fills the place.
  static const char* kStopLines[8] = {nullptr,
                                      "%s:Stop Monitering.[GetDriveType()=DRIVE_REMOTE]",
                                      "%s:Stop Monitering.[GetDriveType()=DRIVE_REMOVABLE]",
                                      "%s:Stop Monitering.[GetDriveType()=DRIVE_CDROM]",
                                      "%s:Stop Monitering.[GetDriveType()=DRIVE_UNKNOWN]",
                                      "%s:Stop Monitering.[GetDriveType()=DRIVE_NO_ROOT_DIR]",
                                      "%s:Stop Monitering.[GetVolumeInformation()=Failed]",
                                      "%s:Stop Monitering.[GetDiskFreeSpaceEx()=Failed]"};
  const CKorvDiskInfo& d = *m_drive;
  if (r >= 1 && r <= 7) {
    // A root that is not there or cannot be read is a person's to mend:
    // said in Message.log too, once per change.
    if (p != r && r >= 5)
      m_logs.Notice(16 + r, Id.c_str(), drive.c_str());
    else if (p != r)
      m_logs.Message(16 + r, Id.c_str(), drive.c_str());
    Log(kStopLines[r], fn);
  } else if (RecordOnly) {
    Log("%s:Record Only.", fn);
    // Says that watching resumes after a cycle that could not read the drive. The level branch
    // below also counts 8 and 9, which stop the watch there but not here.
    if (p >= 1 && p <= 7) m_logs.Message(28, Id.c_str(), drive.c_str());
    compareNames();
    // No record is written while use stands still, except on the first cycle, where p is 99. A
    // changed drive with unchanged use gets a record when its code first appears: 12 then 13
    // writes one, 13 then 13 does not.
    if ((r == 12 && p != 99) || (r >= 13 && r <= 16 && p == r)) {
      Log("%s:Stop Monitering.[UsedDiskVolumeIsSame]", fn);
    } else {
      CKorvRecord rec("DiskcapMon2", {}, stats::MonitorRecordField);
      rec.SetDriveName(drive);
      // Subtracted as signed 64-bit values, so freed space comes out negative: 500 MB after 620 MB
      // gives -120.
      const int32_t increase = static_cast<int32_t>(static_cast<int64_t>(d.UsedMB()) - m_table.lastUsedMB);
      for (const std::string& f :
           {drive, U64(d.TotalMB()), U64(d.UsedMB()), std::to_string(d.UsedRate()), U64(d.FreeMB()),
            std::to_string(d.FreeRate()), std::to_string(increase), d.fsName, d.label, Id})
        rec.AddField(f);
      if (!rec.WriteRecord()) m_logs.Message(11, Id.c_str());
      m_table.lastUsedMB = static_cast<int32_t>(d.UsedMB());
    }
  } else if (r == 8 || r == 9) {
    if (p != r) m_logs.Message(r == 8 ? 24 : 25, Id.c_str(), drive.c_str());
    Log(r == 8 ? "%s:Stop Monitering.[TotalDislVolumeIsChanged]" : "%s:Stop Monitering.[ChangedToSystemDrive]", fn);
  } else {
    if (p >= 1 && p <= 9) m_logs.Message(28, Id.c_str(), drive.c_str());
    compareNames();
    // The threshold first, then the levels from the top: the order a disk
    // being freed leaves them.
    std::vector<CKorvNotifyLevel*> told;
    for (int i : {0, 3, 2, 1})
      if (m_table.levels[i].notify) told.push_back(&m_table.levels[i]);
    if (told.empty()) Log("%s:Stop Monitering.[NoNotifyLevel]", fn);
    // Taken before the loop, because the loop moves lastNotifiedValue; the records of several
    // levels left in one check thus show the same difference. It is "0" until a first notification
    // has gone out.
    const std::string change =
        m_table.notified ? std::to_string(static_cast<long>(m_table.detected) - m_table.lastNotifiedValue) : "0";
    for (CKorvNotifyLevel* chosen : told) {
      mon::CKorvLevelNotifySetting& item = m_table.Item(chosen->index, chosen->isReturn);
      // A MaxUsedMB of 0 means no value yet. It is raised only while a level change is being
      // recorded, not at each check.
      if (MaxUsedMB == 0 || d.UsedMB() > MaxUsedMB) MaxUsedMB = d.UsedMB();
      const bool kb = DiskcapLimitType != 0;
      CKorvRecord rec("DiskcapMon1", {}, stats::MonitorRecordField);
      rec.SetDriveName(drive);
      // The fields carry no names, so their order is the record's layout; adding one in the middle
      // moves all that follow.
      for (const std::string& f :
           {drive, Id, MethodText(), MeasureText(), std::to_string(m_table.detected), chosen->detection, chosen->name,
            std::to_string(chosen->limit), U64(kb ? d.TotalKB() : d.TotalMB()), U64(kb ? d.UsedKB() : d.UsedMB()),
            std::to_string(d.UsedRate()), U64(MaxUsedMB), U64(kb ? d.FreeKB() : d.FreeMB()),
            std::to_string(d.FreeRate()), change, d.fsName, d.label})
        rec.AddField(f);
      if (!rec.WriteRecord()) m_logs.Message(11, Id.c_str());
      Log(chosen->isReturn ? "%s:Notify.[Level%d,Return]" : "%s:Notify.[Level%d,Reach]", fn, item.m_nLevel);
      // The record and this message come before the tests for suspension, so a change met in a
      // quiet period still leaves its trace.
      m_logs.Message(3, Id.c_str(), drive.c_str(), chosen->name.c_str(), static_cast<long>(chosen->limit),
                     UnitText().c_str(), chosen->detection.c_str());
      // The reached flags have already moved on, so a change met while notification is suspended
      // or outside its hours is not sent later.
      if (GetMonMode() == 1) {
        m_logs.Message(10, Id.c_str());
        Log("%s:Notify Suspended by Setting.", fn);
      } else if (IsNotifyTime()) {
        Notify(item, *chosen);
        // Moves only when Notify has run, so the next difference counts from the last value
        // notified, not the last one recorded.
        m_table.lastNotifiedValue = m_table.detected;
        m_table.notified = true;
      } else {
        m_logs.Message(9, Id.c_str());
        Log("%s:Monitor Suspended by TimeZone.", fn);
      }
    }
  }
  Log("%s:End.[%s]", fn, RootPath.c_str());
  return m_result;
}

// ---- notification ----

void CKorvDiskcapmonGrp::SetDiskVariables(const CKorvNotifyLevel& level) {
  const CKorvDiskInfo& d = *m_drive;
  const bool kb = DiskcapLimitType != 0;
  auto add = [&](const char* name, std::string value) {
    m_vars.Add(std::make_unique<helpers::CKorvMsgVar>(name, std::move(value)));
  };
  add("~DiskcapMethod~", MethodText());
  add("~DiskcapMonBy~", MeasureText());
  add("~DiskcapLevel~", level.name);
  add("~DiskcapLevelValue~", std::to_string(level.limit));
  add("~DiskcapDetectValue~", std::to_string(m_table.detected));
  add("~DiskcapDetectReason~", level.detection);
  add("~DiskcapValueUnit~", UnitText());
  // The count belongs to levels reached; a return shows "-" instead. The comparison is by text, so
  // detection must be set from kReachedText itself.
  add("~DiskcapReachCount~", level.detection == kReachedText ? std::to_string(level.reachCount) : "-");
  add("~DiskcapDiskDriveName~", DriveLetter());
  add("~DiskcapVolTotal~", kb ? U64(d.TotalKB()) + " kB" : U64(d.TotalMB()) + " MB");
  add("~DiskcapRateCrtUsed~", std::to_string(d.UsedRate()) + " %");
  add("~DiskcapRateCrtFree~", std::to_string(d.FreeRate()) + " %");
  add("~DiskcapVolCrtUsedMB~", U64(d.UsedMB()) + " MB");
  add("~DiskcapVolMaxUsedMB~", U64(MaxUsedMB) + " MB");
  add("~DiskcapVolCrtFreeMB~", U64(d.FreeMB()) + " MB");
  add("~DiskcapPreComparity~",
      m_table.notified ? std::to_string(static_cast<long>(m_table.detected) - m_table.lastNotifiedValue) : "0");
  add("~DiskcapDiskDriveFsys~", d.fsName);
  add("~DiskcapDiskDriveLabel~", d.label);
  add("~DiskcapExplanation~", Comment);
  add("~DiskcapExplanation1~", "\"" + Comment + "\"");
  add("~DiskcapMonGroupName~", Id);
}

// Sends one level change through the media in turn. A medium is used only if both the group's
// switch and the level's own are on, and a failure in one does not keep the others from being
// tried.
void CKorvDiskcapmonGrp::Notify(mon::CKorvLevelNotifySetting& item, CKorvNotifyLevel& level) {
  m_vars.RemoveAllObjects();
  m_bJapanese = true;
  SetDiskVariables(level);
  // A nonzero result logs message 5, sent; zero logs message 6, failed. The medium's name is
  // itself a text of DiskText, ids 13 to 16.
  auto report = [&](int result, int medium) {
    m_logs.Message(result ? 5 : 6, Id.c_str(), MediumText(DiskText(medium)).c_str());
  };
  if (UseNet && item.NotifyNet) {
    if (item.UseNetBase) {
      Log("[NotifyToNet] Use Default Net Setting.");
      // The sending calls take no arguments, so the setting has to be copied into the group's
      // member first. The copy is made afresh each time, since the level told before may have left
      // its own setting there; lamp and command work the same way.
      m_net = m_defNet;
    } else {
      Log("[NotifyToNet] Use Specified Net Setting.");
      m_net = item.net;
    }
    report(NotifyToNet(), 13);
  } else {
    Log("Not Notify Net.");
  }
  if (UseMail && item.NotifyMail)
    report(NotifyExToMail(), 14);
  else
    Log("Not Notify E-Mail.");
  if (UsePLamp && item.NotifyPLamp) {
    if (item.UsePLampBase) {
      Log("[NotifyToPLamp] Use Default PLamp Setting.");
      m_lamp = m_defLamp;
    } else {
      Log("[NotifyToPLamp] Use Specified PLamp Setting.");
      m_lamp = item.lamp;
    }
    report(NotifyToPLamp(), 15);
  } else {
    Log("Not Notify PLamp.");
  }
  if (UseCommand && item.NotifyCmd) {
    if (item.UseCmdBase) {
      Log("[ToCmd] Use Default Command Setting.");
      m_commands = m_defCommands;
    } else {
      Log("[ToCmd] Use Specified Command Setting.");
      m_commands = item.commands;
    }
    // Not passed through report: messages 7 and 8 for commands are written by LogCommandResult.
    ToCmd();
  } else {
    Log("Not Notify Command.");
  }
  if (UseMessenger && item.NotifyMsg)
    report(NotifyToMessanger(), 16);
  else
    Log("Not Notify Messenger.");
  m_vars.RemoveAllObjects();
}

// ---- the group's thread ----

std::tm NextMonthStart(const std::tm& local) {
  std::tm next{};
  next.tm_year = local.tm_mon == 11 ? local.tm_year + 1 : local.tm_year;
  next.tm_mon = local.tm_mon == 11 ? 0 : local.tm_mon + 1;
  next.tm_mday = 1;
  // Lets mktime find out whether summer time applies on that day. The zero left by the initialiser
  // would mean standard time and shift the wait by an hour where it does apply.
  next.tm_isdst = -1;
  return next;
}

// The thread's body: prepares the state kept between cycles, then checks and waits in turn. The
// stop is looked at before the first check and during each wait, so a stop during a check takes
// effect once that check is over.
void CKorvDiskcapmonGrp::RunThread() {
  const char* fn = "GrpEvntHandler";
  Log("%s:Start.", fn);
  const mon::StopSignal& stop = mon::ProcessStop();
  // No listed drive matched the root. The empty entry lets the cycles run and report the reason,
  // and a mount that appears later is picked up by UpdateDiskInfo.
  if (!m_drive) {
    m_drive = std::make_unique<CKorvDiskInfo>();
    m_drive->rootPath = RootPath;
    Log("%s:DiskInfo Doesn't Exists.New It.", fn);
  }
  // Started from the definition rather than the drive, so a name that already differs at the start
  // is logged in the first cycle that compares names.
  std::string F = FileSystem, B = LabelName;
  // 99 is none of Check's codes, so the first result always counts as a change.
  int previous = 99;
  // The baseline for the first record's increase is the use measured when the drives were listed,
  // or 0 if nothing was measured.
  m_table.lastUsedMB = static_cast<int32_t>(m_drive->totalBytes ? m_drive->UsedMB() : 0);
  std::string init = Fmt("%s:InitData[%s, ", fn, RootPath.c_str());
  init += DiskcapMonType != 0 ? "Used, " : "Free, ";
  init += DiskcapMonBy == 0 ? "Rate, " : (DiskcapLimitType != 0 ? "kB, " : "MB, ");
  init += Fmt("Lev0=%ld, Lev1=%ld, Lev2=%ld, Lev3=%ld]", static_cast<long>(Limit[0]), static_cast<long>(Limit[1]),
              static_cast<long>(Limit[2]), static_cast<long>(Limit[3]));
  Log("%s", init.c_str());
  // Wait results as the log has always shown them: 0 signalled, 258 time-out.
  auto released = [&](bool signalled) {
    Log("%s:WaitForSingleObject() Release.[RetCode=%d,Code=%d]", fn, signalled ? 0 : 258, 0);
    return signalled;
  };
  if (released(stop.IsSet())) {
    Log("%s:Received Service Stop Event.[Before Monitor Start]", fn);
    Log("%s:End.[RetCode=%d]", fn, m_result);
    return;
  }
  auto localNow = [] {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
  };
  for (;;) {
    m_checkTime = localNow();
    if (MonitorIntervalType != 5) {
      // Checked before waiting, so a group is checked as soon as the service starts.
      previous = CheckCycle(previous, F, B);
      // An interval of 0 would check without a pause: one second at least.
      if (released(stop.Sleep(std::chrono::milliseconds(std::max<int64_t>(Interval, 1000))))) break;
      Log("%s:WAIT_TIMEOUT.", fn);
      continue;
    }
    // Started on the 15th, a monthly group first waits for the 1st; started on the 1st, it checks
    // at once.
    if (m_checkTime.tm_mday == 1) previous = CheckCycle(previous, F, B);
    bool stopped = false;
    // At least one month start between checks, whatever the count says.
    const int months = std::max(MonitorInterval, 1);
    // Waits from one month start to the next and reads the clock again each time, as months differ
    // in length. With a count of 3, a wait begun on 15 January passes 1 February and 1 March and
    // ends on 1 April.
    for (int i = 0; i < months && !stopped; ++i) {
      std::tm now = localNow();
      std::tm next = NextMonthStart(now);
      const std::time_t nowT = std::mktime(&now), nextT = std::mktime(&next);
      const int64_t waitMs = static_cast<int64_t>(nextT - nowT) * 1000;
      char a[32], b[32];
      std::strftime(a, sizeof a, "%Y/%m/%d %H:%M:%S", &now);
      std::strftime(b, sizeof b, "%Y/%m/%d %H:%M:%S", &next);
      Log("%s:Wait by Month. CurrentTime[%s], NextMonTime[%s], Interval[%lld]", fn, a, b,
          static_cast<long long>(waitMs));
      // A negative difference, possible if the clock is set while this runs, becomes no wait.
      if (released(stop.Sleep(std::chrono::milliseconds(std::max<int64_t>(waitMs, 0))))) stopped = true;
      else Log("%s:WAIT_TIMEOUT.", fn);
    }
    if (stopped) break;
  }
  Log("%s:Received Service Stop Event.", fn);
  Log("%s:End.[RetCode=%d]", fn, m_result);
}

// ---- the group list ----

CKorvDiskcapmonGrpList::CKorvDiskcapmonGrpList(const DiskMonLogs& logs) : m_logs(logs) {}

CKorvDiskcapmonGrpList::~CKorvDiskcapmonGrpList() {
  // A std::thread destroyed while joinable ends the process, hence the join. It has no time limit:
  // it returns when the group's loop has seen the stop, so the stop must be signalled before this.
  for (auto& g : m_groups)
    if (g->m_thread.joinable()) g->m_thread.join();
}

int CKorvDiskcapmonGrpList::InitInstance() {
  m_strMonitorFolder = path::Join(helpers::GetInstallPath(), "service/lib/DiskcapMon");
  CKorvProfile ini(path::Join(m_strMonitorFolder, "DiskcapMon.dat"));
  m_drives = std::make_unique<CKorvDiskInfoList>();
  // Must run before LoadGroups, which copies the groups' drives out of this list.
  m_drives->EnumDrives(m_logs.debug);
  LoadGroups(ini);
  return 1;
}

void CKorvDiskcapmonGrpList::LoadGroups(const CKorvProfile& ini) {
  std::vector<std::string> sections;
  ini.GetSectionNames(sections);
  for (const auto& s : sections) {
    // The section of common settings, read by GetCalendarPath and GetSchedulePath; it defines no
    // group.
    if (s == "_$DiskcapMonCmn") continue;
    auto g = std::make_unique<CKorvDiskcapmonGrp>(m_logs, m_strMonitorFolder);
    g->Read(ini, s);
    // Each group gets its own copy of its drive, so two groups on one drive
    // never update the same entry.
    const std::string root = NormalizeRoot(g->RootPath);
    // Both sides are normalised, so "/data/" in a definition finds the mount "/data". With no
    // match m_drive stays null and RunThread makes an entry.
    for (const auto& d : *m_drives)
      if (NormalizeRoot(d->rootPath) == root) g->m_drive = std::make_unique<CKorvDiskInfo>(*d);
    m_groups.push_back(std::move(g));
  }
}

// Starts the threads and returns without waiting; the destructor joins them. A thread holds a
// plain pointer to its group, so no group may be removed from m_groups while its thread runs.
void CKorvDiskcapmonGrpList::Run() {
  for (auto& g : m_groups) {
    CKorvDiskcapmonGrp* grp = g.get();
    g->m_thread = std::thread([grp] {
      grp->RunThread();
      // Set after RunThread has returned, so true means the group no longer touches its data.
      grp->m_ended = true;
    });
  }
}

// ---- texts ----

std::string DiskText(int id) {
  // Texts used as formats fix the arguments of their callers: id 3 takes a long for %ld, hence the
  // casts there. A changed placeholder needs every call of that id changed with it. The table is
  // built once and only read afterwards, so the group threads can share it.
  static const std::map<int, std::string> table = {
      {1, "1400-I ディスク容量監視を開始します。"},
      {2, "1401-I ディスク容量監視を終了します。"},
      {3, "1402-I [%s] %sドライブで%s(%ld%s)の%s。"},
      {5, "1403-I [%s] %sに発信しました。"},
      {6, "1404-E [%s] %sへの発信ができませんでした。"},
      {7, "1405-I [%s] コマンドを実行しました。実行コマンド[%s]"},
      {8, "1406-E [%s] コマンドの実行ができませんでした。実行コマンド[%s]"},
      {9, "1407-I [%s] 現在、監視抑止時間帯です。"},
      {10, "1410-I [%s] 現在、監視抑止中です。"},
      {11, "1408-E [%s] 統計情報の出力ができませんでした。"},
      {12, "1409-E ディスク容量監視を終了させます。"},
      {13, "連絡網"},
      {14, "メール"},
      {15, "パトランプ"},
      {16, "Messangerサービス"},
      {17, "1411-E [%s] %sドライブはネットワークドライブのため監視を中断します。"},
      {18, "1412-E [%s] %sドライブは取り外し可能なドライブのため監視を中断します。"},
      {19, "1413-E [%s] %sドライブはCD-ROMドライブのため監視を中断します。"},
      {20, "1414-E [%s] %sドライブの種類を判別できませんでしたので監視を中断します。"},
      {21, "1415-E [%s] %sドライブは存在しませんので監視を中断します。"},
      {22, "1416-E [%s] %sドライブのドライブ情報が取得できませんでしたので監視を中断します。"},
      {23, "1417-E [%s] %sドライブのディスク容量情報が取得できませんでしたので監視を中断します。"},
      {24, "1418-E [%s] %sドライブの総容量が変更されているため監視を中断します。"},
      {25, "1419-E [%s] %sドライブがシステムドライブに変更されたため監視を中断します。"},
      {26, "1420-I [%s] %sドライブのファイルシステムが[%s]から[%s]に変更されました。"},
      {27, "1421-I [%s] %sドライブのラベル名が[%s]から[%s]に変更されました。"},
      {28, "1422-I [%s] %sドライブの監視を再開します。"},
  };
  auto it = table.find(id);
  // An unknown id gives an empty text, which Message and Notice take as nothing to write.
  return it == table.end() ? std::string() : it->second;
}

// The arguments are not checked against the text by the compiler, as the format is looked up at
// run time. Without an operation log the message is dropped.
void DiskMonLogs::Message(int id, ...) const {
  const std::string format = DiskText(id);
  if (!operation || format.empty()) return;
  va_list ap;
  va_start(ap, id);
  operation->VPrintf(format.c_str(), ap);
  va_end(ap);
}

// Formatted once into a buffer because the line goes to two places and a va_list cannot be read
// twice. Lines are cut at 1023 bytes, and the service message is put out even when there is no
// operation log.
void DiskMonLogs::Notice(int id, ...) const {
  const std::string format = DiskText(id);
  if (format.empty()) return;
  va_list ap;
  va_start(ap, id);
  char line[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(line, sizeof line, format.c_str(), ap);
#pragma GCC diagnostic pop
  va_end(ap);
  if (operation) operation->Write(line);
  mon::PutServiceMessage("ディスク容量監視", line);
}

}  // namespace korv::diskmon
