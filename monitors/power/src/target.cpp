#include "korvpowermon/target.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "powerlib/powerlib.h"
#include "wmilib.h"

namespace korv::powermon {

namespace {

bool Known(int v) { return v != -1; }

bool InRange(int v, int t, int d) { return d == 0 ? v <= t : v >= t; }

// Whether the value moved across the threshold, either way.
bool Crossed(int pv, int v, int t, int d) {
  if (d == 0) return (pv > t && v <= t) || (pv <= t && v > t);
  return (pv < t && v >= t) || (pv >= t && v < t);
}

template <class... A>
void Debug(const MeasureContext& ctx, const char* format, A... args) {
  if (ctx.debugLog) LogPrintfDbg(ctx.debugLog, format, args...);
}

// Waits up to ms for the stop; true when it came (or the wait failed: fails).
int WaitStop(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, fd >= 0 ? 1 : 0, ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

}  // namespace

void MonitorTarget::SetState(int s) {
  prevState = state;
  state = s;
  if (prevState != state) TouchChangeTime();
}

void MonitorTarget::SetOthersState(bool allStopped) {
  prevOthers = others;
  others = allStopped ? 2 : 1;
}

bool MonitorTarget::CheckCondition(bool report) const {
  if (monitorType == kOthersStopped) {
    if (!report && (prevOthers == 0 || prevOthers == others)) return false;
    return others == 2;
  }
  if (monitorType == kDetectRunning || monitorType == kDetectStopped) {
    // A name that does not resolve is told where a stop would be, as
    // itself: the target is not known to run.
    if (report || (prevState != kUnknown && state != kUnknown && prevState != state))
      return monitorType == kDetectRunning ? state == kRunning : state == kStopped || state == kUnresolved;
    return false;
  }
  return false;
}

int ComputerTarget::Threshold() const {
  return monitorType == kCpuUse ? cpuThreshold : monitorType == kDiskUse ? diskThreshold : memThreshold;
}

int ComputerTarget::Direction() const {
  return monitorType == kCpuUse ? cpuDirection : monitorType == kDiskUse ? diskDirection : memDirection;
}

bool ComputerTarget::CheckCondition(bool report) const {
  if (!IsUsageType()) return MonitorTarget::CheckCondition(report);
  const int t = Threshold(), d = Direction();
  if (!report && (prevState == kUnknown || state == kUnknown)) return false;
  if (state != kRunning) return false;
  if (report || prevState == kStopped) {
    if (!Known(value)) return usageFailure == 1;
    return InRange(value, t, d);
  }
  if (Known(prevValue) && Known(value)) return !InRange(prevValue, t, d) && InRange(value, t, d);
  if (Known(prevValue)) return usageFailure == 1 && !InRange(prevValue, t, d);
  if (Known(value)) return InRange(value, t, d) && usageFailure != 1;
  return false;
}

void ComputerTarget::ApplyChangeRule() {
  const int t = Threshold(), d = Direction();
  if (Known(prevValue) != Known(value) || (Known(prevValue) && Crossed(prevValue, value, t, d)))
    TouchChangeTime();
}

bool ComputerTarget::Monitor(const MeasureContext& ctx) {
  switch (monitorType) {
    case kCpuUse:
      return WinGetCpuUsage(ctx);
    case kVirtualMemoryUse:
    case kPhysicalMemoryUse:
      return WinGetMemoryUsage(ctx);
    case kDiskUse:
      return WinGetDiskUsage(ctx);
    default:
      return false;
  }
}

int ComputerTarget::ReadByWmi(const MeasureContext& ctx) {
  KorWmiSession* s = nullptr;
  if (!KorWMI_Init(ctx.accessLog, &s)) {
    Debug(ctx, "[WinGetComInfoByWMI] KorWMI_Init() error. Code=%u", KorvGetLastError());
    return -1;
  }
  std::string user = "<null>", domain = "<null>";
  if (remote) {
    const auto bs = account.find('\\');
    if (bs == std::string::npos) {
      user = account;
      domain = address;
    } else {
      domain = account.substr(0, bs);
      user = account.substr(bs + 1);
    }
  }
  Debug(ctx, "[WinGetComInfoByWMI] ConnectServer Remote[%d] User[%s] Pass[%s] Domain[%s].", remote, user.c_str(),
        remote ? "****" : "<null>", domain.c_str());
  bool connected = false;
  const int attempts = remote ? 2 : 1;
  for (int attempt = 0; attempt < attempts && !connected; ++attempt) {
    const bool withCredentials = remote != 0;
    connected = withCredentials ? KorWMI_ConnectServer(s, address.c_str(), user.c_str(), password.c_str(),
                                                       domain.c_str()) != 0
                                : KorWMI_ConnectServer(s, nullptr, nullptr, nullptr, nullptr) != 0;
    if (connected) break;
    const uint32_t e = KorvGetLastError();
    if (withCredentials && e == KORWMI_E_LOCAL_HOST) {
      Debug(ctx, "[WinGetComInfoByWMI] Name[%s] Addr[%s] is Localhost. retry.", name.c_str(), address.c_str());
      remote = 0;  // for good: this computer is the local one
      continue;
    }
    Debug(ctx, "[WinGetComInfoByWMI] KorWMI_ConnectServer() error. Code=%u", e);
    break;
  }
  int v = -1;
  if (connected) {
    KORWMI_COMINFO info{};
    if (monitorType == kCpuUse) {
      if (KorWMI_GetCpuUsage(s, &info))
        v = info.cpuUsage;
      else
        Debug(ctx, "[WinGetComInfoByWMI] KorWMI_GetCpuUsage() error. Code=%u", KorvGetLastError());
    } else if (monitorType == kVirtualMemoryUse || monitorType == kPhysicalMemoryUse) {
      if (KorWMI_GetMemoryInfo(s, &info))
        v = monitorType == kVirtualMemoryUse ? info.virtMemUsage : info.physMemUsage;
      else
        Debug(ctx, "[WinGetComInfoByWMI] KorWMI_GetMemoryInfo() error. Code=%u", KorvGetLastError());
    } else if (monitorType == kDiskUse) {
      if (KorWMI_GetDiskInfo(s, DriveText().c_str(), &info))
        v = info.diskUsage;
      else
        Debug(ctx, "[WinGetComInfoByWMI] KorWMI_GetDiskInfo() error. Code=%u", KorvGetLastError());
    } else {
      Debug(ctx, "%s", "[WinGetComInfoByWMI] invalid monitor type.");
    }
  }
  KorWMI_Term(s);
  return v;
}

int ComputerTarget::ReadBySnmp(const MeasureContext& ctx) {
  int count = 0, code = 0;
  PowerStorageEntry* table = Powerlib_SnmpQueryStorageInfo(address.c_str(), nullptr, &count, &code);
  if (!table) {
    Debug(ctx, "[WinGetComInfoBySNMP] KorPower_SnmpQueryStorageInfo() error. Code=%d", code);
    return -1;
  }
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(drive.empty() ? 'c' : drive[0])));
  int found = -1;
  for (int i = 0; i < count && found < 0; ++i) {
    const int type = table[i].type;
    if (monitorType == kVirtualMemoryUse && type == 3) found = i;
    if (monitorType == kPhysicalMemoryUse && type == 2) found = i;
    if (monitorType == kDiskUse && ((type >= 4 && type <= 8) || type == 10)) {
      const char* d = table[i].description;
      if (d && std::tolower(static_cast<unsigned char>(d[0])) == letter) found = i;
    }
  }
  int v = -1;
  if (found < 0) {
    Debug(ctx, "[WinGetComInfoBySNMP] Not found type[%d] storage.", monitorType);
  } else {
    int percent = -1;
    const int r = Powerlib_SnmpCalcStorageUsage(table, found, &percent);
    if (r != 0)
      Debug(ctx, "[WinGetComInfoBySNMP] KorPower_SnmpCalcStorageUsage() error. Code=%d", r);
    else
      v = percent;
  }
  Powerlib_SnmpFreeStorageInfo(table, count);
  return v;
}

bool ComputerTarget::WinGetCpuUsage(const MeasureContext& ctx) {
  if (kind != kComputer) {
    Debug(ctx, "[WinGetCpuUsage] Name[%s] Addr[%s] is AC. return false.", name.c_str(), address.c_str());
    return false;
  }
  prevValue = value;
  // At or above: every sample must be in range, so the smallest counts.
  const bool atOrAbove = cpuDirection != 0;
  value = atOrAbove ? 101 : -1;
  for (int i = 0; i < ctx.cpuGetCount; ++i) {
    if (i > 0) {
      const int w = WaitStop(ctx.stopFd, ctx.cpuGetInterval * 1000);
      if (w < 0) Debug(ctx, "[WinGetCpuUsage] WaitForSingleObject() error. Code=%d", errno);
      if (w != 0) {
        value = -1;
        return false;
      }
    }
    int sample = -1;
    if (infoSource == 1) {
      Debug(ctx, "[WinGetCpuUsageByWMI]<%d> Name[%s] Addr[%s] start.", i + 1, name.c_str(), address.c_str());
      sample = ReadByWmi(ctx);
      if (sample >= 0)
        Debug(ctx, "[WinGetCpuUsageByWMI]<%d> Name[%s] Addr[%s] CpuVal[%d%%].", i + 1, name.c_str(), address.c_str(),
              sample);
      else
        Debug(ctx, "[WinGetCpuUsageByWMI]<%d> Name[%s] Addr[%s] ended.(abnormal)", i + 1, name.c_str(),
              address.c_str());
    } else {
      Debug(ctx, "[WinGetCpuUsageBySNMP]<%d> KorPower_WinGetCpuUsage() Name[%s] Addr[%s] start.", i + 1, name.c_str(),
            address.c_str());
      int percent = -1;
      const int r = Powerlib_WinGetCpuUsage(address.c_str(), nullptr, &percent);
      if (r == 0) {
        sample = percent;
        Debug(ctx, "[WinGetCpuUsageBySNMP]<%d> Name[%s] Addr[%s] CpuVal[%d%%].", i + 1, name.c_str(), address.c_str(),
              sample);
      } else {
        Debug(ctx, "[WinGetCpuUsageBySNMP]<%d> KorPower_WinGetCpuUsage() Name[%s] Addr[%s] error. Code=%d", i + 1,
              name.c_str(), address.c_str(), r);
      }
    }
    if (sample < 0) {
      value = -1;
      break;
    }
    value = atOrAbove ? std::min(value, sample) : std::max(value, sample);
  }
  Debug(ctx, "[WinGetCpuUsage] Name[%s] Addr[%s] Max-CpuVal[%d%%].", name.c_str(), address.c_str(), value);
  ApplyChangeRule();
  return true;
}

bool ComputerTarget::WinGetMemoryUsage(const MeasureContext& ctx) {
  if (kind != kComputer) {
    Debug(ctx, "[WinGetMemoryUsage] Name[%s] Addr[%s] is AC. return false.", name.c_str(), address.c_str());
    return false;
  }
  prevValue = value;
  const char* way = infoSource == 1 ? "WinGetMemoryUsageByWMI" : "WinGetMemoryUsageBySNMP";
  Debug(ctx, "[%s] Name[%s] Addr[%s] start.", way, name.c_str(), address.c_str());
  value = infoSource == 1 ? ReadByWmi(ctx) : ReadBySnmp(ctx);
  if (value >= 0)
    Debug(ctx, "[%s] Name[%s] Addr[%s] MemVal[%d%%].", way, name.c_str(), address.c_str(), value);
  else
    Debug(ctx, "[%s] Name[%s] Addr[%s] ended.(abnormal)", way, name.c_str(), address.c_str());
  Debug(ctx, "[WinGetMemoryUsage] Name[%s] Addr[%s] MemVal[%d%%].", name.c_str(), address.c_str(), value);
  ApplyChangeRule();
  return true;
}

bool ComputerTarget::WinGetDiskUsage(const MeasureContext& ctx) {
  if (kind != kComputer) {
    Debug(ctx, "[WinGetDiskUsage] Name[%s] Addr[%s] is AC. return false.", name.c_str(), address.c_str());
    return false;
  }
  prevValue = value;
  const char* way = infoSource == 1 ? "WinGetDiskUsageByWMI" : "WinGetDiskUsageBySNMP";
  Debug(ctx, "[%s] Name[%s] Addr[%s] Drive[%s] start.", way, name.c_str(), address.c_str(), drive.c_str());
  value = infoSource == 1 ? ReadByWmi(ctx) : ReadBySnmp(ctx);
  if (value >= 0)
    Debug(ctx, "[%s] Name[%s] Addr[%s] Drive[%s] DiskVal[%d%%].", way, name.c_str(), address.c_str(), drive.c_str(),
          value);
  else
    Debug(ctx, "[%s] Name[%s] Addr[%s] Drive[%s] ended.(abnormal)", way, name.c_str(), address.c_str(),
          drive.c_str());
  Debug(ctx, "[WinGetDiskUsage] Name[%s] Addr[%s] Drive[%s] DiskVal[%d%%].", name.c_str(), address.c_str(),
        drive.c_str(), value);
  ApplyChangeRule();
  return true;
}

}  // namespace korv::powermon

// ---- power actions ----------------------------------------------------------------------

namespace korv::powermon {

namespace {

constexpr int kWakeOnLanPort = 9;

int32_t Now() { return static_cast<int32_t>(::time(nullptr)); }

// A stored text file (CP932) as UTF-8 lines, each ended by CR LF.
bool ReadMessageFile(const MeasureContext& ctx, const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Debug(ctx, "[GetShutdownMessage] CFileException. File[%s] cause[%d] Code[%d]", path.c_str(), 2, errno);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text += korv::codec::TextFileToUtf8(line) + "\r\n";
  }
  if (in.bad()) {
    Debug(ctx, "[GetShutdownMessage] CFileException. File[%s] cause[%d] Code[%d]", path.c_str(), 1, errno);
    return false;
  }
  return true;
}

}  // namespace

bool MonitorTarget::RunPowerAction(const MeasureContext& ctx) {
  const bool ok = PowerAction(ctx);
  actionFailed = !ok;
  return ok;
}

int DeviceTarget::ComNumber() const {
  std::string a = address;
  if (a.size() >= 3 && std::tolower(static_cast<unsigned char>(a[0])) == 'c' &&
      std::tolower(static_cast<unsigned char>(a[1])) == 'o' && std::tolower(static_cast<unsigned char>(a[2])) == 'm')
    a = a.substr(3);
  return std::atoi(a.c_str());
}

bool DeviceTarget::RcGetPowerState(const MeasureContext& ctx) {
  Debug(ctx, "[RcGetPowerState] KorPower_RcGetPowerState() Name[%s] Addr[%s] start.", name.c_str(), address.c_str());
  int states[4] = {};
  int count = 4;
  const bool network = connectionType == 0;
  const int r = network ? Powerlib_RcGetPowerStatus(address.c_str(), port, 1, password.c_str(), states, &count)
                        : Powerlib_RcGetPowerStatus(nullptr, 0, ComNumber(), password.c_str(), states, &count);
  prevState = state;
  state = kUnknown;
  bool ok = false;
  if (r == 0 && outlet >= 1 && outlet <= count) {
    const bool on = states[outlet - 1] != 0;
    Debug(ctx, "[RcGetPowerState] Name[%s] Addr[%s] Consent[%d] State[%s].", name.c_str(), address.c_str(), outlet,
          on ? "ON" : "OFF");
    state = on ? kRunning : kStopped;
    ok = true;
  } else if (r == 0) {
    Debug(ctx, "[RcGetPowerState] Name[%s] Addr[%s] Consent[%d] state[unknwon]. Max[%d]", name.c_str(),
          address.c_str(), outlet, count);
  } else {
    Debug(ctx, "[RcGetPowerState] KorPower_RcGetPowerState() Name[%s] Addr[%s] Consent[%d] error. Code=%d",
          name.c_str(), address.c_str(), outlet, r);
  }
  if (state != prevState) TouchChangeTime();
  return ok;
}

bool DeviceTarget::RcShutdown(const MeasureContext& ctx) {
  actionSkipped = false;
  skipMessage = 0;
  if ((powerAction == 0 && state != kRunning) || (powerAction == 2 && state != kStopped)) {
    actionSkipped = true;
    skipMessage = kSkipNotInState;
    return true;
  }
  static const int kCommand[] = {2, 3, 1};
  const int command = kCommand[powerAction >= 0 && powerAction <= 2 ? powerAction : 0];
  Debug(ctx, "[RcShutdown] KorPower_RcShutdown() Name[%s] Addr[%s] start.", name.c_str(), address.c_str());
  const int outlets[1] = {outlet};
  const int r = connectionType == 0
                    ? Powerlib_RcShutdown(address.c_str(), port, 0, password.c_str(), outlets, 1, command)
                    : Powerlib_RcShutdown(nullptr, 0, ComNumber(), password.c_str(), outlets, 1, command);
  if (r == 0) {
    static const char* const kWord[] = {"OFF", "REBOOT", "BOOT"};
    Debug(ctx, "[RcShutdown] Name[%s] Addr[%s] Consent[%d] %s successful.", name.c_str(), address.c_str(), outlet,
          kWord[command == 2 ? 0 : command == 3 ? 1 : 2]);
  } else {
    Debug(ctx, "[RcShutdown] KorPower_RcShutdown() Name[%s] Addr[%s] Consent[%d] Act[%d] error. Code=%d", name.c_str(),
          address.c_str(), outlet, command, r);
  }
  actionAttempted = true;
  actionTime = Now();
  return r == 0;
}

bool ComputerTarget::PowerAction(const MeasureContext& ctx) {
  if (state == kUnresolved) {
    // Whether it runs is not known: nothing is switched.
    actionSkipped = true;
    skipMessage = kSkipUnresolved;
    return true;
  }
  return powerAction == 2 ? WinWakeOnLAN(ctx) : WinShutdown(ctx);
}

bool ComputerTarget::GetShutdownMessage(const MeasureContext& ctx, std::string& text) const {
  text.clear();
  if (messageType != 1) {
    text = message;
    return true;
  }
  return ReadMessageFile(ctx, message, text);
}

bool ComputerTarget::GetStdCntdwnMsg(const MeasureContext& ctx, int action, std::string& text) const {
  const std::string key = std::string(korv::reg::kProductRoot) + "\\Setting\\CustomFile\\" +
                          (action == 1 ? "PowerMonMsgRbt" : "PowerMonMsgShd");
  std::unique_ptr<korv::reg::Key> k;
  std::string file;
  const korv::reg::Status st = korv::reg::Key::Open(key, k);
  if (st != korv::reg::Status::Ok || k->GetString("CustomFileName", file) != korv::reg::Status::Ok) {
    Debug(ctx, "[GetStdCntdwnMsg] CKorvRegException. Code[%d] LastCC[%d]", static_cast<int>(st), errno);
    return false;
  }
  std::string path = file;
  for (char& c : path)
    if (c == '\\') c = '/';
  path = korv::reg::InstallPath() + "/" + path;
  std::string read;
  text = ReadMessageFile(ctx, path, read) ? read : "shutdown from Korvane";
  return true;
}

bool ComputerTarget::WinShutdown(const MeasureContext& ctx) {
  actionSkipped = false;
  skipMessage = 0;
  if (kind != kComputer) {
    Debug(ctx, "[WinShutdown] Name[%s] Addr[%s] is AC. return false.", name.c_str(), address.c_str());
    return false;
  }
  if (state != kRunning) {
    actionSkipped = true;
    skipMessage = kSkipNotInState;
    return true;
  }
  const uint32_t reason = Powerlib_GetSystemReasonCode(reasonIndex);
  const int type = powerAction == 1 ? 3 : 2;
  std::string text;
  GetShutdownMessage(ctx, text);
  if (text.empty()) GetStdCntdwnMsg(ctx, powerAction, text);
  Debug(ctx, "[WinShutdown] KorPower_WinShutdown() Name[%s] Addr[%s] start.", name.c_str(), address.c_str());
  const int r = Powerlib_WinShutdown(address.c_str(), account.c_str(), password.c_str(), type, text.c_str(),
                                     waitSeconds, reason, forceClose != 0);
  if (r == 0)
    Debug(ctx, "[WinShutdown] Name[%s] Addr[%s] %s successful.", name.c_str(), address.c_str(),
          type == 3 ? "REBOOT" : "SHUTDOWN");
  else
    Debug(ctx, "[WinShutdown] KorPower_WinShutdown() Name[%s] Addr[%s] Act[%d] error. Code=%d", name.c_str(),
          address.c_str(), type, r);
  actionAttempted = true;
  actionTime = Now();
  return r == 0;
}

bool ComputerTarget::WinWakeOnLAN(const MeasureContext& ctx) {
  actionSkipped = false;
  if (kind != kComputer) {
    Debug(ctx, "[WinWakeOnLAN] Name[%s] Addr[%s] is AC. return false.", name.c_str(), address.c_str());
    return false;
  }
  if (state != kStopped) {
    actionSkipped = true;
    skipMessage = kSkipNotInState;
    return true;
  }
  if (mac.empty()) {
    actionSkipped = true;
    skipMessage = kSkipNoMac;
    Debug(ctx, "[WinWakeOnLAN]  MACAddr not specify. Name[%s] Addr[%s]", name.c_str(), address.c_str());
    return true;
  }
  Debug(ctx, "[WinWakeOnLAN] KorPower_WakeOnLAN() Name[%s] Addr[%s] MACAddr[%s] start.", name.c_str(),
        address.c_str(), mac.c_str());
  const int r = Powerlib_WakeOnLAN(mac.c_str(), nullptr, kWakeOnLanPort);
  if (r == 0)
    Debug(ctx, "[WinWakeOnLAN] Name[%s] Addr[%s] successful.", name.c_str(), address.c_str());
  else
    Debug(ctx, "[WinWakeOnLAN] KorPower_WakeOnLAN() Name[%s] Addr[%s] error. Code=%d", name.c_str(), address.c_str(),
          r);
  actionAttempted = true;
  actionTime = Now();
  return r == 0;
}

}  // namespace korv::powermon
