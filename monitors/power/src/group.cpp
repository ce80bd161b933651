#include "korvpowermon/group.h"

#include <cstdlib>
#include <optional>

#include "inilib.h"
#include "kobjlib.h"
#include "korvhelpers/korvhelpers.h"
#include "strcipher.h"

namespace korv::powermon {

namespace {

constexpr uint32_t kInvalidTarget = 0x20000002;

// A field as a decimal number (0 when it is none).
int Num(const std::string& s) { return std::atoi(s.c_str()); }

std::optional<std::string> Decipher(const std::string& stored) {
  if (stored.empty()) return std::string();
  std::string plain;
  if (korv::strcipher::Decode(stored, plain) != 0) return std::nullopt;
  return plain;
}

bool Within(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

GroupDefinition ReadGroupDefinition(const helpers::CKorvProfile& ini, const std::string& sec,
                                    const ServiceDefaults& service) {
  GroupDefinition g;
  g.id = sec;
  g.name = ini.GetString(sec, "Id", "");
  g.comment = ini.GetString(sec, "Comment", "");
  g.calendarKind = ini.GetInt(sec, "CalendarType", 0);
  if (g.calendarKind == 1) {
    g.calendarFile = ini.GetString(sec, "CalendarFile", "");
    if (g.calendarFile.empty()) g.calendarKind = 0;
  }
  g.scheduleKind = ini.GetInt(sec, "ScheduleType", 0);
  if (g.scheduleKind == 1) {
    g.scheduleFile = ini.GetString(sec, "ScheduleFile", "");
    if (g.scheduleFile.empty()) g.scheduleKind = 0;
  }
  g.recordOnly = ini.GetBool(sec, "RecordOnly", 0);
  if (g.recordOnly) {
    const std::string a = ini.GetString(sec, "RecordMailAddr", "");
    if (!a.empty()) g.recordMailAddr = "\"" + a + "\"";
  }
  g.intervalKind = ini.GetInt(sec, "MonitorIntervalType", 0);
  if (g.intervalKind == 1) {
    g.fixHour = ini.GetInt(sec, "MonitorFixHour", 0);
    g.fixMin = ini.GetInt(sec, "MonitorFixMin", 0);
  } else {
    const int value = ini.GetInt(sec, "MonitorCycleValue", 1);
    const int unit = ini.GetInt(sec, "MonitorCycleUnit", 1);
    g.cycleSeconds = value * (unit == 0 ? 60 : unit == 2 ? 86400 : 3600);
  }
  g.notifyStart = ini.GetBool(sec, "NotifyStart", 0);
  g.pcAccount = ini.GetString(sec, "DftPc_Account", "");
  g.pcPassword = Decipher(ini.GetString(sec, "DftPc_Passwrd", "")).value_or("");
  g.pcMonType = ini.GetInt(sec, "DftPc_MonType", 0);
  const int t = g.pcMonType;
  if (t == kCpuUse || t == kVirtualMemoryUse || t == kPhysicalMemoryUse || t == kDiskUse)
    g.pcCpuFail = ini.GetInt(sec, "DftPc_CpuFail", 0);
  g.infoSource = ini.GetInt(sec, "SetGetComInfoWay", 0) != 0
                     ? ini.GetInt(sec, "GetComInfoWay", service.getComInfoWay)
                     : service.getComInfoWay;
  if (t == kCpuUse) {
    g.pcCpuVal = ini.GetInt(sec, "DftPc_CpuVal", 20);
    g.pcCpuRange = ini.GetInt(sec, "DftPc_CpuValRange", 0);
  }
  if (t == kVirtualMemoryUse || t == kPhysicalMemoryUse) {
    g.pcMemVal = ini.GetInt(sec, "DftPc_MemVal", 20);
    g.pcMemRange = ini.GetInt(sec, "DftPc_MemValRange", 0);
  }
  if (t == kDiskUse) {
    g.pcDiskVal = ini.GetInt(sec, "DftPc_DiskVal", 20);
    g.pcDiskRange = ini.GetInt(sec, "DftPc_DiskValRange", 0);
    g.pcDiskDrive = ini.GetString(sec, "DftPc_DiskDrive", "C");
  }
  g.acPassword = Decipher(ini.GetString(sec, "DftAc_Passwrd", "")).value_or("");
  g.acMonType = ini.GetInt(sec, "DftAc_MonType", 0);
  // The settings programs store the flag as DftUsePowerlib.
  g.usePower = ini.GetBool(sec, "DftUseKorPower", ini.GetBool(sec, "DftUsePowerlib", 0));
  if (g.usePower) {
    g.pcPwAction = ini.GetInt(sec, "DftPc_PwAction", 0);
    g.pcPwWaitApp = ini.GetInt(sec, "DftPc_PwWaitApp", 0);
    g.pcPwWaitTime = ini.GetInt(sec, "DftPc_PwWaitTime", 60);
    if (ini.GetInt(sec, "DftPc_PwWaitTimeUnit", 0) == 1) g.pcPwWaitTime *= 60;
    g.pcPwShutdownCode = ini.GetInt(sec, "DftPc_PwShutdownCode", 0);
    g.pcPwMsgType = ini.GetInt(sec, "DftPc_PwCntdwnMsgType", 0);
    g.pcPwMsg = ini.GetString(sec, "DftPc_PwCntdwnMsg", "");
    g.acPwAction = ini.GetInt(sec, "DftAc_PwAction", 0);
  }
  g.targetFile = ini.GetString(sec, "TargetFile", "");
  return g;
}

std::string GroupCalendarPath(const GroupDefinition& g, const ServiceDefaults& s) {
  if (g.calendarKind == 1 && !g.calendarFile.empty()) return s.libFolder + "/PowerMon/" + g.calendarFile;
  if (s.calendarType == 1) return s.libFolder + "/PowerMon/calpwrmon.000";
  return s.libFolder + "/calender/calgrp.000";
}

std::string GroupSchedulePath(const GroupDefinition& g, const ServiceDefaults& s) {
  if (g.scheduleKind == 1 && !g.scheduleFile.empty()) return s.libFolder + "/PowerMon/" + g.scheduleFile;
  if (s.scheduleType == 1) return s.libFolder + "/PowerMon/schpwrmon.000";
  return {};
}

std::unique_ptr<MonitorTarget> ParseTargetInfo(int n, const std::string& line, const GroupDefinition& g,
                                               const ServiceDefaults& s) {
  const helpers::CKorvTokenArray f(line, ',');
  if (f.size() < 22) return nullptr;
  const int kind = Num(f[3]);
  if (kind != kComputer && kind != kDevice) return nullptr;
  const std::optional<std::string> ownPassword = Decipher(f[2]);
  if (!ownPassword) return nullptr;
  std::unique_ptr<MonitorTarget> t;
  ComputerTarget* pc = nullptr;
  if (kind == kComputer) {
    auto c = std::make_unique<ComputerTarget>();
    pc = c.get();
    t = std::move(c);
  } else {
    t = std::make_unique<DeviceTarget>();
  }
  t->index = n;
  t->outlet = Num(f[5]);
  t->name = f[6];
  t->connectionType = Num(f[7]);
  if (t->connectionType == 0) {
    t->address = f[0];
  } else {
    t->address = f[4];
    DeviceTarget probe;
    probe.address = f[4];
    if (!Within(probe.ComNumber(), 1, 16)) return nullptr;
  }
  // Account and password.
  if (Num(f[8]) == 0) {
    if (pc) {
      pc->account = g.pcAccount;
      t->password = g.pcPassword;
    } else {
      t->password = g.acPassword;
    }
  } else {
    if (pc) pc->account = f[1];
    t->password = *ownPassword;
  }
  // Monitoring.
  if (Num(f[9]) != 0) {
    t->monitorType = Num(f[10]);
    if (pc ? !Within(t->monitorType, 0, 6) : !(t->monitorType == 0 || t->monitorType == 1 || t->monitorType == 3))
      return nullptr;
    if (pc) {
      const int type = t->monitorType;
      auto opt = [&](size_t i, int def) { return f.size() > i && !f[i].empty() ? Num(f[i]) : def; };
      if (type == kCpuUse) {
        pc->cpuThreshold = Num(f[11]);
        pc->cpuDirection = opt(25, 0);
        if (!Within(pc->cpuThreshold, 0, 100) || !Within(pc->cpuDirection, 0, 1)) return nullptr;
      }
      if (pc->IsUsageType()) pc->usageFailure = Num(f[12]);
      if (type == kVirtualMemoryUse || type == kPhysicalMemoryUse) {
        pc->memDirection = opt(26, 0);
        pc->memThreshold = opt(28, 20);
        if (!Within(pc->memThreshold, 0, 100) || !Within(pc->memDirection, 0, 1)) return nullptr;
      }
      if (type == kDiskUse) {
        pc->drive = f.size() > 24 && !f[24].empty() ? f[24] : "C";
        pc->diskDirection = opt(27, 0);
        pc->diskThreshold = opt(29, 20);
        if (!Within(pc->diskThreshold, 0, 100) || !Within(pc->diskDirection, 0, 1)) return nullptr;
      }
    }
  } else if (pc) {
    pc->monitorType = g.pcMonType;
    pc->cpuThreshold = g.pcCpuVal;
    pc->usageFailure = g.pcCpuFail;
    pc->cpuDirection = g.pcCpuRange;
    pc->memThreshold = g.pcMemVal;
    pc->memDirection = g.pcMemRange;
    pc->diskThreshold = g.pcDiskVal;
    pc->diskDirection = g.pcDiskRange;
    pc->drive = g.pcDiskDrive.empty() ? "C" : g.pcDiskDrive;
  } else {
    t->monitorType = g.acMonType;
  }
  // Power control.
  if (Num(f[13]) != 0) {
    t->powerControl = true;
    if (pc) {
      pc->powerAction = Num(f[14]);
      pc->forceClose = Num(f[15]);
      pc->waitSeconds = Num(f[16]);
      if (!Within(pc->powerAction, 0, 2) || !Within(pc->forceClose, 0, 1) || !Within(pc->waitSeconds, 0, 60))
        return nullptr;
      if (Num(f[17]) == 1) pc->waitSeconds *= 60;
      pc->reasonIndex = Num(f[18]);
      pc->message = f[19];
      pc->messageType = Num(f[20]);
    } else {
      t->powerAction = Num(f[21]);
      if (!Within(t->powerAction, 0, 2)) return nullptr;
    }
  } else if (g.usePower) {
    t->powerControl = true;
    if (pc) {
      pc->powerAction = g.pcPwAction;
      pc->forceClose = g.pcPwWaitApp;
      pc->waitSeconds = g.pcPwWaitTime;
      pc->reasonIndex = g.pcPwShutdownCode;
      pc->messageType = g.pcPwMsgType;
      pc->message = g.pcPwMsg;
    } else {
      t->powerAction = g.acPwAction;
    }
  }
  if (!pc && t->connectionType == 0)
    t->port = f.size() > 22 && !f[22].empty() ? Num(f[22]) : s.deviceNetPort;
  if (pc) {
    pc->mac = f.size() > 23 ? f[23] : "";
    pc->infoSource = g.infoSource;
  }
  return t;
}

bool LoadTargets(const std::string& path, const GroupDefinition& g, const ServiceDefaults& s,
                 std::vector<std::unique_ptr<MonitorTarget>>& targets, KorvLogHandle log) {
  auto debug = [log](const char* format, auto... args) {
    if (log) LogPrintfDbg(log, format, args...);
  };
  KvnIni* ini = KvnIni_Create();
  if (!ini) {
    debug("[loadtarget] KvnIni_Create() error. Code=%u errno=%d", KorvGetLastError(), errno);
    return false;
  }
  if (const int r = KvnIni_LoadFromFile(ini, path.c_str()); r != 0) {
    debug("[loadtarget] KvnIni_LoadFromFile(%s) error. rc=%d", path.c_str(), r);
    KvnIni_Free(ini);
    return false;
  }
  int count = 0;
  if (const int r = KvnIni_GetIntEx(ini, "_Target", "TargetTotalCount", &count); r == 1003) {
    count = 0;
  } else if (r != 0) {
    debug("[loadtarget] KvnIni_GetIntEx() F(%s) S(%s) K(%s) error. rc=%d", path.c_str(), "_Target",
          "TargetTotalCount", r);
    KvnIni_Free(ini);
    return false;
  }
  for (int n = 0; n < count; ++n) {
    const char* line = KvnIni_GetStringEx(ini, "_Target", ("TargetInfo" + std::to_string(n)).c_str());
    if (!line) continue;
    const std::string text = line;
    auto t = ParseTargetInfo(n, text, g, s);
    if (!t) {
      // The line is logged as it stands, except for its password field.
      helpers::CKorvTokenArray f(text, ',');
      if (f.size() > 2 && !f[2].empty()) f[2] = "****";
      debug("[load] GroupName=[%s] target info is invalid.[%s]", g.name.c_str(), f.Join(',').c_str());
      KorvSetLastError(kInvalidTarget);
      continue;
    }
    targets.push_back(std::move(t));
  }
  KvnIni_Free(ini);
  return true;
}

}  // namespace korv::powermon
