// The power monitor's targets as the status viewer shows them: read from
// powermon.dat, the groups' target definition files and the state files
// PowerMon<gid>.dat that powermonsvc writes (<install>/statusview).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korv::statusview {

struct TargetInfo {
  int gid = 1;
  int tid = 1;
  std::string groupName;
  std::string groupDesc;
  std::string targetName;
  int targetType = 0;      // 0 computer, 1 device
  int connectionType = 0;  // 0 host name, 1 serial port
  std::string hostName;
  int comPort = 0;
  int outlet = 0;
  int monType = 0;
  int threshold = 0;
  int compareMethod = 0;
  std::string driveLetter;
  int state = 0;  // KORV_POWERSTATE_* (korvrecords/monstatus.h): 0 not operating, 1 operating, 2 name not resolved, 255 undetermined
  int64_t stateTime = 0;
  int usage = 0;
  bool opResult = true;
  int64_t opTime = 0;
  int opMethod = -1;  // 0 shutdown, 1 reboot, 2 power on, -1 none
};

struct GroupDefaults {
  int defaultPcMonType = 0;
  int defaultAcMonType = 0;
  int defaultOpMethodDefined = 0;
  int defaultPcOpMethod = -1;
  int defaultAcOpMethod = -1;
  int defaultCpuThreash = 0, defaultCpuCompMethod = 0;
  int defaultMemThreash = 0, defaultMemCompMethod = 0;
  int defaultDiskThreash = 0, defaultDiskCompMethod = 0;
  std::string defaultDiskDriveLetter;
};

#pragma pack(push, 1)
struct PowerMonStateRecord {
  uint16_t gid;
  uint16_t tid;
  uint8_t state;
  uint8_t reserved1;
  uint8_t usage;
  uint8_t opResult;
  int64_t stateTime;  // read whole: 32-bit halves go wrong after 2038
  int64_t opTime;
  uint8_t reserved2[8];
};
#pragma pack(pop)
static_assert(sizeof(PowerMonStateRecord) == 32);
static_assert(offsetof(PowerMonStateRecord, stateTime) == 8 && offsetof(PowerMonStateRecord, opTime) == 16);
static_assert(std::endian::native == std::endian::little, "the records are little-endian");

void ClearStateRecord(PowerMonStateRecord& record);

// How the state reader waits for powermonsvc's lock of a record: tried
// every retryMs, given up (1006) after timeoutMs. onRetry sees every wait.
struct StateLockTiming {
  int retryMs = 250;
  int timeoutMs = 30000;
  std::function<void()> onRetry;
};
StateLockTiming& StateLockTimingHook();

// Records tidFrom..tidTo of group gid: 0; 1005 no state file; 1006 the lock
// was not had in time; 1009 another file error. Records past the end of the
// file read as undetermined.
int ReadStateRecords(const std::string& installPath, int gid, int tidFrom, int tidTo,
                     PowerMonStateRecord* out_records);

// One line of a target definition file (UTF-8): 0, 1001, 1003 (no field)
// or the code of the first field that failed. The user name and the
// password are passed over unread.
int ParseTargetDefLine(const char* targetDefLine, int gid, int tid, const GroupDefaults& defaults,
                       TargetInfo& target);

// Appends the targets of one group, each with its state: 0, else the
// normalised code of the file's failure.
int LoadTargetFile(const std::string& installPath, const char* targetFilePath, int gid, const char* groupName,
                   const char* groupDesc, const GroupDefaults& defaults, std::vector<TargetInfo>& targets);

// Replaces targets by the targets of every group (the caller holds the
// list's lock): 0, else an error code (the groups read before it stay).
int LoadConfig(std::vector<TargetInfo>& targets, std::string& installPath);

// The state file of a group.
std::string StateFilePath(const std::string& installPath, int gid);
// Applies a record to a target (state undetermined while stateTime is 0).
void ApplyStateRecord(const PowerMonStateRecord& record, TargetInfo& target);

}  // namespace korv::statusview
