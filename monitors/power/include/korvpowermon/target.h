// The targets of a power monitor group: computers (ping, and optionally
// their processor, memory or drive use) and outlets of remote power
// controllers (devices). This part holds their fields, the conditions that
// raise a target's event and the measurement of a computer's use.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "logcore.h"

namespace korv::powermon {

enum TargetKind { kComputer = 0, kDevice = 1 };
// kUnresolved: the computer's name does not resolve; neither running nor stopped.
enum TargetState { kUnknown = 0, kRunning = 1, kStopped = 2, kUnresolved = 3 };
enum MonitorType {
  kDetectRunning = 0,
  kDetectStopped = 1,
  kCpuUse = 2,
  kOthersStopped = 3,
  kVirtualMemoryUse = 4,
  kPhysicalMemoryUse = 5,
  kDiskUse = 6,
};

// What a measurement needs of the service.
struct MeasureContext {
  KorvLogHandle debugLog = nullptr;
  KorvLogHandle accessLog = nullptr;
  int stopFd = -1;        // readable once the service stops
  int cpuGetCount = 5;
  int cpuGetInterval = 2;  // seconds
};

class MonitorTarget {
 public:
  explicit MonitorTarget(int kind) : kind(kind) {}
  virtual ~MonitorTarget() = default;

  // The per-cycle work of the target's monitor thread.
  virtual bool Monitor(const MeasureContext& ctx) = 0;
  // The target's power action; false when it failed.
  virtual bool PowerAction(const MeasureContext& ctx) = 0;
  // Runs the action and keeps whether it failed.
  bool RunPowerAction(const MeasureContext& ctx);
  virtual bool CheckCondition(bool report) const;
  virtual int Value() const { return 0; }
  bool IsUsageType() const {
    return kind == kComputer && (monitorType == kCpuUse || monitorType == kVirtualMemoryUse ||
                                 monitorType == kPhysicalMemoryUse || monitorType == kDiskUse);
  }

  void SetState(int s);
  void SetOthersState(bool allStopped);
  void TouchChangeTime() { changeTime = static_cast<int32_t>(::time(nullptr)); }
  bool IsNotStopped() const { return state != kStopped; }

  int index = 0;
  std::string name;
  int kind;
  int connectionType = 0;  // 0 network, other serial
  std::string address;
  int port = 0;
  int outlet = 0;
  std::string password;
  int monitorType = 0;
  bool powerControl = false;
  int powerAction = 0;  // 0 shutdown / off, 1 reboot, 2 power on
  int prevState = kUnknown, state = kUnknown;
  int prevOthers = 0, others = 0;
  bool actionFailed = false, actionAttempted = false, actionSkipped = false;
  int skipMessage = 0;
  int32_t changeTime = 0, actionTime = 0;
};

// Skip messages of an action that was not carried out.
enum { kSkipNotInState = 120, kSkipNoMac = 122, kSkipUnresolved = 129 };

// The power controller's outlet that a device target stands for.
class DeviceTarget : public MonitorTarget {
 public:
  DeviceTarget() : MonitorTarget(kDevice) {}
  bool Monitor(const MeasureContext& ctx) override { return RcGetPowerState(ctx); }
  bool PowerAction(const MeasureContext& ctx) override { return RcShutdown(ctx); }
  bool RcGetPowerState(const MeasureContext& ctx);
  bool RcShutdown(const MeasureContext& ctx);
  // The COM port of a serial controller: "COM3", "com3" or "3".
  int ComNumber() const;
};

class ComputerTarget : public MonitorTarget {
 public:
  ComputerTarget() : MonitorTarget(kComputer) {}
  bool Monitor(const MeasureContext& ctx) override;
  bool PowerAction(const MeasureContext& ctx) override;
  bool WinShutdown(const MeasureContext& ctx);
  bool WinWakeOnLAN(const MeasureContext& ctx);
  // The countdown message of the shutdown (the text, or the file it names).
  bool GetShutdownMessage(const MeasureContext& ctx, std::string& text) const;
  // The product's standard message of the action.
  bool GetStdCntdwnMsg(const MeasureContext& ctx, int action, std::string& text) const;
  bool CheckCondition(bool report) const override;
  int Value() const override { return value; }

  bool WinGetCpuUsage(const MeasureContext& ctx);
  bool WinGetMemoryUsage(const MeasureContext& ctx);
  bool WinGetDiskUsage(const MeasureContext& ctx);
  // Threshold and direction of the monitor type.
  int Threshold() const;
  int Direction() const;
  // The drive as the computer is asked for it ("D" gives "D:").
  std::string DriveText() const { return drive.size() < 2 ? drive + ":" : drive; }

  std::string account;
  int cpuThreshold = 0;
  int usageFailure = 0;  // 1: a value that cannot be read is a hit
  int cpuDirection = 0;  // 0 at or below, 1 at or above
  int memDirection = 0;
  int memThreshold = 0;
  std::string drive = "C";
  int diskDirection = 0;
  int diskThreshold = 0;
  int remote = 1;
  int prevValue = -1, value = -1;
  std::string mac;
  int infoSource = 0;  // 1 WMI, other SNMP
  int forceClose = 0;
  int waitSeconds = 0;
  int reasonIndex = 0;
  int messageType = 0;  // 1: message names a text file
  std::string message;

 private:
  // One reading of the type's figure; -1 when it cannot be had.
  int ReadByWmi(const MeasureContext& ctx);
  int ReadBySnmp(const MeasureContext& ctx);
  void ApplyChangeRule();
};

}  // namespace korv::powermon
