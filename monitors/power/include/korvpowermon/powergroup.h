// A power monitor group at run time: its notification settings on the
// monitor group base, its thread and the cycle of that thread (sweep,
// suppression, conditions, power-control threads, status records, wait).
#pragma once
#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvmon/monitorgroup.h"
#include "korvpowermon/group.h"
#include "korvpowermon/statusfile.h"
#include "korvpowermon/target.h"

class CKorvRecord;

namespace korv::powermon {

class PowerMonitorService;

// The custom message files of the power monitor.
mon::CustomFileKeys PowerCustomKeys();

// The next fixed check after now: today at hour:min:00 when that is still
// ahead (by the minute), else tomorrow at that time (local time).
std::time_t NextFixedTime(std::time_t now, int hour, int min);

// A thread's exit code while it runs.
inline constexpr int kStillActive = 259;

class PowerMonitorGroup : public mon::CMonitorGroup {
 public:
  explicit PowerMonitorGroup(PowerMonitorService& service);
  ~PowerMonitorGroup() override;

  // Reads the group's section, its notification settings and its targets.
  bool Load(const helpers::CKorvProfile& ini, const std::string& section);
  void ReadNotifySettings(const helpers::CKorvProfile& ini) override;
  void LogPrintf(const char* format, va_list args) override;
  void LogCommandResult(bool success, const std::string& command) override;

  bool StartThread();
  void Join();
  int ThreadExitCode() const { return started_ ? exitCode_.load() : -1; }
  bool Started() const { return started_; }

  const std::string& Name() const { return def.name; }
  const std::string& Id() const { return def.id; }
  // The group number of the status file: the section name as a decimal.
  int Number() const;
  std::string CalendarPath() const;
  std::string SchedulePath() const;

  // Creates (empties) the group's status file.
  bool OpenStatusFile();
  // The thread body; non-zero at a stop or abort, 0 when the status file
  // cannot be opened.
  int MonitorLoop();
  // One cycle after the sweep (steps of a cycle from the suppression check
  // to the status records). firstPass and wasSuppressed as the loop keeps them.
  void RunCycle(bool firstPass, bool& wasSuppressed);
  bool SweepTargets();
  // 0 to go on, 1 at a stop or abort.
  int WaitForMonitorCycle();
  bool CheckSuppression(std::time_t now, int& messageId);
  bool IsHeld();
  bool IsOutsideSchedule(std::time_t now);
  bool IsStopRequested() const;
  void EvaluateOthersDown();
  MonitorTarget* FindByAddress(const std::string& address);
  void SetGroupVariables();

  // The cycle's status file (tests read it).
  StatusFile* Status() { return status_.get(); }

  GroupDefinition def;
  std::vector<std::unique_ptr<MonitorTarget>> targets;

 private:
  bool StartMonitorThread(MonitorTarget& t);
  bool StartPowerControlThread(MonitorTarget& t);
  void PowerControl(MonitorTarget& t);
  void ReportActionResult(MonitorTarget& t);
  void JoinMonitorThreads();
  void JoinPowerThreads();
  void RecordOnlyReport(CKorvRecord& writer, bool& inWindow, int& messageId, bool recordsOk);
  // Waits up to ms for the stop or the abort: 1 when one came, 0 after the time.
  int WaitStopOrAbort(long long ms);

  PowerMonitorService& svc_;
  std::thread thread_;
  bool started_ = false;
  std::atomic<int> exitCode_{kStillActive};
  std::vector<std::thread> monitorThreads_, powerThreads_;
  std::unique_ptr<StatusFile> status_;
  std::time_t lastWake_ = 0;
};

// The notification of one target's event: a copy of the group's settings
// with a variable list of its own.
class PowerNotifyGroup : public mon::CMonitorGroup {
 public:
  PowerNotifyGroup(PowerMonitorService& service, std::string groupName);
  // Settings come from the group through CopyNotifySettings, not from the file.
  void ReadNotifySettings(const helpers::CKorvProfile&) override {}
  void LogPrintf(const char* format, va_list args) override;
  void LogCommandResult(bool success, const std::string& command) override;

  void SetTargetVariables(const PowerMonitorGroup& g, const MonitorTarget& t);
  // Net, mail, lamp, commands, messenger, each reported.
  void NotifyTargetEvent(const PowerMonitorGroup& g, const MonitorTarget& t);

 private:
  PowerMonitorService& svc_;
  std::string name_;
};

}  // namespace korv::powermon
