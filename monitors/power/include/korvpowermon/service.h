// The power monitor service: its logs, the service-wide settings of
// powermon.dat, one thread per group, the status viewer server and the
// supervision until the product stop event is set.
#pragma once
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "korvmon/frame.h"
#include "korvpowermon/group.h"
#include "korvpowermon/target.h"
#include "korvpowermon/viewer.h"
#include "logcore.h"

namespace korv {
class NamedEvent;
}

namespace korv::powermon {

class PowerMonitorGroup;

// Exit codes of powermonsvc.
enum { kExitStopped = 0, kExitInit = 1, kExitLoad = 2, kExitRun = 3, kExitFrame = 4 };

class PowerMonitorService {
 public:
  PowerMonitorService();
  ~PowerMonitorService();
  PowerMonitorService(const PowerMonitorService&) = delete;
  PowerMonitorService& operator=(const PowerMonitorService&) = delete;

  bool Init();
  bool LoadSettings();
  bool Run();
  bool StartGroups();
  // Joins every group thread that was started.
  bool WaitGroupsEnd();
  void SignalAbort() { abort_.Set(); }

  void DebugLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void VDebugLog(const char* format, va_list args);
  // Public message id of the string table, filled printf-style.
  void PublicLog(int id, ...);
  void PublicLine(const std::string& line);

  // True once the product stop event is set (or the process stop seen).
  bool StopRequested() const;
  // Readable once the service stops / once a group aborted.
  int StopFd() const { return mon::ProcessStop().Fd(); }
  int AbortFd() const { return abort_.Fd(); }
  bool Aborted() const { return abort_.IsSet(); }

  KorvLogHandle DebugHandle() const { return debug_; }
  KorvLogHandle AccessHandle() const { return access_; }
  MeasureContext Measure() const;
  const ServiceDefaults& Defaults() const { return defaults_; }
  const std::string& InstallPath() const { return install_; }
  int PingTimeoutMs() const { return pingTimeoutMs_; }
  int PingRetry() const { return pingRetry_; }
  int RecvTimeoutMs() const { return recvTimeoutMs_; }
  StatusViewerServer* Viewer() { return viewer_.get(); }
  bool NotifyViewerUpdate(int group, int index);
  const std::vector<std::unique_ptr<PowerMonitorGroup>>& Groups() const { return groups_; }
  // Called by a group thread when it ends.
  void GroupEnded() { groupEnded_.Set(); }

  // The debug log's file, opened for the crash guard (-1 when none).
  int CrashFd() const { return crashFd_; }

 private:
  bool WaitForEnd();
  void LogRegFailure(const char* key, long result, unsigned long last);

  std::unique_ptr<korv::NamedEvent> stop_;
  ServiceDefaults defaults_;
  std::string install_;
  int recvTimeoutMs_ = 4000;
  int netMonTimeout_ = 3;
  int cpuGetCount_ = 5, cpuGetInterval_ = 2;
  KorvLogHandle debug_ = nullptr, access_ = nullptr, public_ = nullptr;
  int crashFd_ = -1;
  bool inited_ = false, loaded_ = false, ipStarted_ = false;
  std::vector<std::unique_ptr<PowerMonitorGroup>> groups_;
  mon::StopSignal abort_;
  mon::StopSignal groupEnded_;
  int pingTimeoutMs_ = 3000, pingRetry_ = 3;
  std::unique_ptr<StatusViewerServer> viewer_;
};

// The crash guard of the group threads: a fault writes its address and the
// stack to the debug log and ends the process with exit code 3.
void InstallCrashGuard(int debugFd);

// The process: Init, LoadSettings and Run; the exit code.
int PowerMonMain();

}  // namespace korv::powermon
