// A power monitor group as the settings program defines it: its section of
// powermon.dat (interval, calendar and schedule, record-only, the defaults
// of its targets) and its target file (section _Target, lines
// TargetInfo<n> of comma-separated fields).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "korvpowermon/target.h"
#include "logcore.h"

namespace korv::helpers {
class CKorvProfile;
}

namespace korv::powermon {

// What the service's common section gives the groups.
struct ServiceDefaults {
  std::string libFolder;     // <install>/service/lib
  int calendarType = 0;      // _$PowerMonCmn
  int scheduleType = 0;
  int getComInfoWay = 0;
  int deviceNetPort = 23;    // DftAc_NetPort
};

struct GroupDefinition {
  std::string id;       // the section name
  std::string name;     // Id
  std::string comment;
  int calendarKind = 0, scheduleKind = 0;
  std::string calendarFile, scheduleFile;
  bool recordOnly = false;
  std::string recordMailAddr;  // kept in double quotes
  int intervalKind = 0;        // 1 fixed time of day
  int cycleSeconds = 0, fixHour = 0, fixMin = 0;
  bool notifyStart = false;
  // Computer defaults.
  std::string pcAccount, pcPassword;
  int pcMonType = 0, pcCpuVal = 0, pcCpuFail = 0, pcCpuRange = 0, pcMemVal = 0, pcMemRange = 0, pcDiskVal = 0,
      pcDiskRange = 0;
  std::string pcDiskDrive;
  int infoSource = 0;
  // Device defaults.
  std::string acPassword;
  int acMonType = 0;
  // Power control defaults.
  bool usePower = false;
  int pcPwAction = 0, pcPwWaitApp = 0, pcPwWaitTime = 0, pcPwShutdownCode = 0, pcPwMsgType = 0;
  std::string pcPwMsg;
  int acPwAction = 0;
  std::string targetFile;
};

// Reads the group's section; keys that are absent give their defaults.
GroupDefinition ReadGroupDefinition(const helpers::CKorvProfile& ini, const std::string& section,
                                    const ServiceDefaults& service);

// The calendar file of the group (always one); its schedule file, or empty.
std::string GroupCalendarPath(const GroupDefinition& g, const ServiceDefaults& s);
std::string GroupSchedulePath(const GroupDefinition& g, const ServiceDefaults& s);

// One target of line TargetInfo<n>, or null for an invalid line.
std::unique_ptr<MonitorTarget> ParseTargetInfo(int n, const std::string& line, const GroupDefinition& g,
                                               const ServiceDefaults& s);

// Reads the target file; invalid lines are logged and skipped. False when
// the file cannot be read or counted.
bool LoadTargets(const std::string& path, const GroupDefinition& g, const ServiceDefaults& s,
                 std::vector<std::unique_ptr<MonitorTarget>>& targets, KorvLogHandle debugLog);

}  // namespace korv::powermon
