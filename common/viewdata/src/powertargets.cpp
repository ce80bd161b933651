// Loading the power monitor's targets and their states for the status viewer.
#include "korv/viewdata/powertargets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "clibutil/qu.h"
#include "clibutil/quhelpers.h"
#include "korv/viewdata/statusdbg.h"

namespace korv::statusview {
namespace {

constexpr const char* kUnit = "PowerMonBridge";

struct IniFree {
  void operator()(QU_INI* ini) const { QU_Ini_Free(ini); }
};
using IniPtr = std::unique_ptr<QU_INI, IniFree>;
struct CsvFree {
  void operator()(QU_CSV* c) const { std::free(c); }
};

// "%d" reading: leading blanks and a sign, then digits; false without digits.
bool ReadDecimal(const char* text, int& value) {
  return text && std::sscanf(text, "%d", &value) == 1;
}

bool OneLetter(const char* text, std::string& out) {
  if (!text || std::strlen(text) != 1) return false;
  const char c = text[0];
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  out.assign(1, static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c));
  return true;
}

// The target file is named by its group; only the file name counts, so the
// name never leads out of the power monitor folder.
std::string FileNameOnly(const std::string& value) {
  const size_t at = value.find_last_of("/\\");
  return at == std::string::npos ? value : value.substr(at + 1);
}

}  // namespace

StateLockTiming& StateLockTimingHook() {
  static StateLockTiming timing;
  return timing;
}

void ClearStateRecord(PowerMonStateRecord& record) {
  std::memset(&record, 0, sizeof record);
  record.state = 255;
  record.usage = 255;
  record.opResult = 255;
}

std::string StateFilePath(const std::string& installPath, int gid) {
  char name[32];
  std::snprintf(name, sizeof name, "PowerMon%04d.dat", gid);
  return installPath + "/statusview/" + name;
}

void ApplyStateRecord(const PowerMonStateRecord& r, TargetInfo& t) {
  t.state = r.state;
  t.usage = r.usage;
  t.opResult = r.opResult != 0;
  t.stateTime = r.stateTime;
  t.opTime = r.opTime;
  if (t.stateTime == 0) t.state = 255;
}

int ReadStateRecords(const std::string& installPath, int gid, int tidFrom, int tidTo,
                     PowerMonStateRecord* out_records) {
  KORV_SV_ASSERT(out_records != NULL, kUnit);
  KORV_SV_ASSERT(0 <= gid, kUnit);
  KORV_SV_ASSERT(0 <= tidFrom, kUnit);
  KORV_SV_ASSERT(tidFrom <= tidTo, kUnit);
  const int n = tidTo - tidFrom + 1;
  for (int i = 0; i < n; ++i) ClearStateRecord(out_records[i]);
  const std::string path = StateFilePath(installPath, gid);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno == ENOENT ? 1005 : 1009;
    DbgPrintf("failed to open file. (code:%d, file:%s)", code, path.c_str());
    return code;
  }
  const off_t start = static_cast<off_t>(tidFrom) * 32;
  const off_t length = static_cast<off_t>(n) * 32;
  const StateLockTiming& timing = StateLockTimingHook();
  const auto began = std::chrono::steady_clock::now();
  struct flock fl{};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  int result = 0;
  bool locked = false;
  for (;;) {
    if (std::chrono::steady_clock::now() - began > std::chrono::milliseconds(timing.timeoutMs)) {
      DbgPrintf("WARNING; wait for locking file timed out.");
      result = 1006;
      break;
    }
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) {
      locked = true;
      break;
    }
    if (errno == EAGAIN || errno == EACCES) {
      if (timing.onRetry) timing.onRetry();
      std::this_thread::sleep_for(std::chrono::milliseconds(timing.retryMs));
      continue;
    }
    if (errno == EINTR) continue;
    DbgPrintf("failed to lock file region. (LE:%d, lock-region:%u-%u)", errno, static_cast<unsigned>(start),
              static_cast<unsigned>(start + length));
    result = 1009;
    break;
  }
  if (locked) {
    size_t got = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out_records);
    while (got < static_cast<size_t>(length)) {
      const ssize_t r = ::pread(fd, dst + got, static_cast<size_t>(length) - got, start + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        DbgPrintf("failed on reading file. (LE:%d, file:%s)", errno, path.c_str());
        result = 1009;
        break;
      }
      if (r == 0) break;  // a short file: the rest stays undetermined
      got += static_cast<size_t>(r);
    }
    // A record cut by the end of the file is not a record.
    if (result == 0 && got % 32 != 0) {
      const size_t whole = got / 32;
      ClearStateRecord(out_records[whole]);
    }
    fl.l_type = F_UNLCK;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0)
      DbgPrintf("failed to unlock file region. (LE:%d, region:%u-%u)", errno, static_cast<unsigned>(start),
                static_cast<unsigned>(start + length));
  }
  ::close(fd);
  return result;
}

int ParseTargetDefLine(const char* targetDefLine, int gid, int tid, const GroupDefaults& d, TargetInfo& t) {
  KORV_SV_ASSERT(targetDefLine != NULL, kUnit);
  std::unique_ptr<QU_CSV, CsvFree> csv(QU_Csv_Create(targetDefLine, ','));
  if (!csv) {
    DbgPrintf("there is no enough memory...");
    return 1001;
  }
  csv->codeType = QU_CODE_SBCS;  // full-width digits are no digits here
  t.gid = gid;
  t.tid = tid;
  QU_CSV* c = csv.get();
  auto readText = [&](std::string& out, size_t size) {
    std::string buf(size + 1, '\0');
    const int rc = QU_Csv_GetNextField(c, buf.data(), size);
    if (rc == 0) out = buf.c_str();
    return rc;
  };
  int ownsDetect = 0, monType = 0, cpuThreshold = 0, ownsOp = 0, pcOp = 0, acOp = 0;
  int cpuCmp = 0, memCmp = 0, diskCmp = 0, memThreshold = 0, diskThreshold = 0;
  std::string drive;
  int rc = readText(t.hostName, 2047);
  if (rc == 1003) return 1003;
#define FIELD(expr, message)            \
  do {                                  \
    if ((rc = (expr)) != 0) {           \
      DbgPrintf(message " (code:%d)", rc); \
      return rc;                        \
    }                                   \
  } while (0)
  FIELD(rc, "failed to read host name field.");
  FIELD(QU_Csv_SkipField(c), "failed to skip user name field.");
  FIELD(QU_Csv_SkipField(c), "failed to skip password field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 1, &t.targetType), "failed to read target type field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 2147483647, &t.comPort), "failed to read COM port number field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 2147483647, &t.outlet), "failed to read outlet number field.");
  FIELD(readText(t.targetName, 2047), "failed to read name of the target.");
  FIELD(QU_Csv_GetNextInt(c, 0, 1, &t.connectionType), "failed to read connection type.");
  FIELD(QU_Csv_SkipField(c), "failed to skip definesLoginInfo field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 1, &ownsDetect), "failed to read ownsDetectCondition field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 6, &monType), "failed to read monType field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 100, &cpuThreshold), "failed to skip CPU usage threashold field.");
  FIELD(QU_Csv_SkipField(c), "failed to skip 'how to get CPU usage' field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 3, &ownsOp), "failed to read ownsOpMethod field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 2, &pcOp), "failed to read pcOpMethod field.");
  FIELD(QU_Csv_SkipField(c), "failed to skip 'terminate apps or not' field.");
  FIELD(QU_Csv_SkipField(c), "failed to skip 'count down length' field.");
  FIELD(QU_Csv_SkipField(c), "failed to skip 'unit of count down length' field.");
  FIELD(QU_Csv_SkipField(c), "failed to skip shutdown reason code field.");
  FIELD(QU_Csv_SkipField(c), "failed to skip shutdown message field.");
  FIELD(QU_Csv_SkipField(c), "failed to skip shutdown message type field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 2, &acOp), "failed to read acOpMethod field.");
  FIELD(QU_Csv_SkipField(c), "failed to skip 'TCP port # for TELNETing power unit' field.");
  FIELD(QU_Csv_SkipField(c), "failed to skip '' field.");
  FIELD(readText(drive, 2048), "failed to skip 'monitor target disk drive letter' field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 1, &cpuCmp), "failed to skip 'how to compare CPU usage and threashould' field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 1, &memCmp), "failed to skip 'how to compare memory usage to threashould' field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 1, &diskCmp), "failed to skip 'how to compare disk usage to threashould' field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 100, &memThreshold), "failed to skip memory usage threashold field.");
  FIELD(QU_Csv_GetNextInt(c, 0, 100, &diskThreshold), "failed to skip disk usage threashold field.");
#undef FIELD
  OneLetter(drive.c_str(), t.driveLetter);
  if (ownsDetect == 1) {
    t.monType = monType;
    if (monType == 4 || monType == 5) {
      t.threshold = memThreshold;
      t.compareMethod = memCmp;
    } else if (monType == 6) {
      t.threshold = diskThreshold;
      t.compareMethod = diskCmp;
    } else {
      t.threshold = cpuThreshold;
      t.compareMethod = cpuCmp;
    }
  } else if (t.targetType == 1) {
    t.monType = d.defaultAcMonType;
    t.threshold = 0;
    t.compareMethod = 0;
  } else {
    t.monType = d.defaultPcMonType;
    if (t.monType == 2) {
      t.threshold = d.defaultCpuThreash;
      t.compareMethod = d.defaultCpuCompMethod;
    } else if (t.monType == 4 || t.monType == 5) {
      t.threshold = d.defaultMemThreash;
      t.compareMethod = d.defaultMemCompMethod;
    } else if (t.monType == 6) {
      t.threshold = d.defaultDiskThreash;
      t.compareMethod = d.defaultDiskCompMethod;
      t.driveLetter = d.defaultDiskDriveLetter;
    }
  }
  if (ownsOp != 0)
    t.opMethod = t.targetType == 1 ? acOp : pcOp;
  else
    t.opMethod = t.targetType == 1 ? d.defaultAcOpMethod : d.defaultPcOpMethod;
  return 0;
}

int LoadTargetFile(const std::string& installPath, const char* targetFilePath, int gid, const char* groupName,
                   const char* groupDesc, const GroupDefaults& defaults, std::vector<TargetInfo>& targets) {
  KORV_SV_ASSERT(targetFilePath != NULL, kUnit);
  KORV_SV_ASSERT(groupName != NULL, kUnit);
  KORV_SV_ASSERT(groupDesc != NULL, kUnit);
  IniPtr ini(QU_Ini_Create());
  if (!ini) {
    DbgPrintf("no memory.");
    return 1001;
  }
  int rc = QU_Ini_LoadFromFile(ini.get(), targetFilePath);
  if (rc != 0) {
    if (rc != 1005) DbgPrintf("failed to load target data file. (code:%d, path:%s)", rc, targetFilePath);
    return NormalizeResultCode(rc);
  }
  if ((rc = QU_Ini_SelectSection(ini.get(), "_Target")) != 0) {
    DbgPrintf("failed to select INI section [%s]; broken file? (code:%d, path:%s)", "_Target", rc, targetFilePath);
    return NormalizeResultCode(rc);
  }
  int count = 0;
  if ((rc = QU_Ini_GetInt(ini.get(), "TargetTotalCount", &count)) != 0) {
    DbgPrintf("failed to get total count of targets; broken file? (code:%d, path:%s)", rc, targetFilePath);
    return NormalizeResultCode(rc);
  }
  for (int i = 0; i < count; ++i) {
    TargetInfo t;
    const std::string key = "TargetInfo" + std::to_string(i);
    const char* line = QU_Ini_GetValue(ini.get(), key.c_str());
    if (!line) {
      DbgPrintf("skipped '%s' value; file may be broken? (file:%s)", key.c_str(), targetFilePath);
      continue;
    }
    if ((rc = ParseTargetDefLine(line, gid, i, defaults, t)) != 0) {
      DbgPrintf("error occured on loading INI. (code:%d, key:%s, file:%s)", rc, key.c_str(), targetFilePath);
      continue;
    }
    t.groupName = groupName;
    t.groupDesc = groupDesc;
    PowerMonStateRecord r;
    if (ReadStateRecords(installPath, gid, i, i, &r) != 0) {
      t.state = 255;
      t.usage = 255;
      t.opResult = true;
      t.stateTime = 0;
      t.opTime = 0;
    } else {
      ApplyStateRecord(r, t);
    }
    targets.push_back(std::move(t));
  }
  return 0;
}

namespace {

int CollectSection(const char* section, const char* key, const char*, const char*, void* context) {
  if (section && !key) static_cast<std::vector<std::string>*>(context)->push_back(section);
  return 0;
}

}  // namespace

int LoadConfig(std::vector<TargetInfo>& targets, std::string& installPath) {
  DbgPrintf("loading target information...");
  targets.clear();
  IniPtr ini(QU_Ini_Create());
  if (!ini) {
    DbgPrintf("no memory!");
    return 1001;
  }
  QU_REGKEY* key = QU_Reg_OpenKey(QU_HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\0100\\PathName", 0);
  if (!key) {
    DbgPrintf("failed to open registry (LE:%d)", 2);
    return 1007;
  }
  char path[260] = {};
  const int regRc = QU_Reg_GetString(key, "PATH00", nullptr, path, 259);
  QU_Reg_CloseKey(key);
  if (regRc != 0) {
    DbgPrintf("failed to read registry (LE:%d)", regRc);
    return 1007;
  }
  installPath = path;
  while (installPath.size() > 1 && (installPath.back() == '/' || installPath.back() == '\\')) installPath.pop_back();
  const std::string folder = installPath + "/service/lib/PowerMon";
  const std::string datPath = folder + "/powermon.dat";
  int rc = QU_Ini_LoadFromFile(ini.get(), datPath.c_str());
  if (rc != 0) {
    DbgPrintf("failed to load '%s'. (code:%d)", datPath.c_str(), rc);
    return NormalizeResultCode(rc);
  }
  int groupCount = 0;
  if ((rc = QU_Ini_GetIntEx(ini.get(), "_$PowerMonCmn", "MonGroupCount", &groupCount)) != 0) {
    // Without the count the walk of the groups ends before its first group.
    DbgPrintf("failed to read group count. (code:%d)", rc);
    DbgPrintf("loaded successfully.");
    return 0;
  }
  std::vector<std::string> sections;
  QU_Ini_Enum(ini.get(), CollectSection, &sections);
  for (const std::string& section : sections) {
    int gid = 0;
    if (!ReadDecimal(section.c_str(), gid)) continue;
    const char* sec = section.c_str();
    const char* id = QU_Ini_GetValueEx(ini.get(), sec, "Id");
    const char* comment = QU_Ini_GetValueEx(ini.get(), sec, "Comment");
    GroupDefaults d;
    struct IntKey {
      const char* key;
      const char* name;
      int* out;
    };
    const IntKey first[] = {{"DftPc_MonType", "defaultPcMonType", &d.defaultPcMonType},
                            {"DftPc_CpuVal", "defaultCpuThreash", &d.defaultCpuThreash},
                            {"DftPc_CpuValRange", "defaultCpuCompMethod", &d.defaultCpuCompMethod},
                            {"DftPc_MemVal", "defaultMemThreash", &d.defaultMemThreash},
                            {"DftPc_MemValRange", "defaultMemCompMethod", &d.defaultMemCompMethod},
                            {"DftPc_DiskVal", "defaultDiskThreash", &d.defaultDiskThreash},
                            {"DftPc_DiskValRange", "defaultDiskCompMethod", &d.defaultDiskCompMethod}};
    auto readInts = [&](const IntKey* keys, size_t n) {
      for (size_t i = 0; i < n; ++i) {
        const int r = QU_Ini_GetIntEx(ini.get(), sec, keys[i].key, keys[i].out);
        if (r != 0) {
          DbgPrintf("failed to get %s. (code:%d, key:%s, file:%s)", keys[i].name, r, keys[i].key, datPath.c_str());
          return r;
        }
      }
      return 0;
    };
    if ((rc = readInts(first, std::size(first))) != 0) return NormalizeResultCode(rc);
    if (!OneLetter(QU_Ini_GetValueEx(ini.get(), sec, "DftPc_DiskDrive"), d.defaultDiskDriveLetter)) {
      rc = QU_Ini_GetValueEx(ini.get(), sec, "DftPc_DiskDrive") ? 1017 : 1003;
      DbgPrintf("failed to get defaultDiskDriveLetter. (code:%d, key:%s, file:%s)", rc, "DftPc_DiskDrive",
                datPath.c_str());
      return rc;
    }
    const IntKey second[] = {{"DftAc_MonType", "defaultAcMonType", &d.defaultAcMonType}};
    if ((rc = readInts(second, std::size(second))) != 0) return NormalizeResultCode(rc);
    // The power monitor settings store the flag as DftUsePowerlib; the
    // service reads either name, and so does the viewer.
    const bool ownName = QU_Ini_GetValueEx(ini.get(), sec, "DftUseKorPower") != nullptr;
    const IntKey flag[] = {{ownName || !QU_Ini_GetValueEx(ini.get(), sec, "DftUsePowerlib") ? "DftUseKorPower"
                                                                                            : "DftUsePowerlib",
                            "defaultOpMethodDefined ", &d.defaultOpMethodDefined}};
    if ((rc = readInts(flag, 1)) != 0) return NormalizeResultCode(rc);
    if (d.defaultOpMethodDefined != 0) {
      const IntKey third[] = {{"DftPc_PwAction", "defaultPcOpMethod", &d.defaultPcOpMethod},
                              {"DftAc_PwAction", "defaultAcOpMethod", &d.defaultAcOpMethod}};
      if ((rc = readInts(third, std::size(third))) != 0) return NormalizeResultCode(rc);
    } else {
      d.defaultPcOpMethod = -1;
      d.defaultAcOpMethod = -1;
    }
    if (const char* file = QU_Ini_GetValueEx(ini.get(), sec, "TargetFile")) {
      const std::string targetPath = folder + "/" + FileNameOnly(file);
      // A group without its name or description (the settings write both) shows them empty.
      LoadTargetFile(installPath, targetPath.c_str(), gid, id ? id : "", comment ? comment : "", d, targets);
    }
  }
  DbgPrintf("loaded successfully.");
  return 0;
}

}  // namespace korv::statusview
