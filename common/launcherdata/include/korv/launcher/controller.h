// The launcher's monitoring check: starts the notification service for the
// group whose start schedule came due (stopping it first) and has the
// running service call out the current group's nets whose schedules came
// due. Service control through svcctllib, call-outs through dialreqlib
// entry 1, every action one line of the launcher log.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "korv/launcher/model.h"

namespace korv::launcher {

struct CLauncherState {
  explicit CLauncherState(const CLauncherStore& store);

  bool firstCheck = false;
  bool startedNow = false;
  int manual = 0;          // of the last start
  bool takenOver = false;  // the running service was not started by this launcher
  bool monitorMode = false, startupDefine = false, keepDeletedGroup = false;
  int startInterval = 1, callInterval = 1;  // minutes
  // Windows hold the times t with begin < t <= end.
  std::time_t startBegin = 0, startEnd = 0, callBegin = 0, callEnd = 0;
  std::string currentGroup;
  std::string runningGroup;
};

// What the checks show: the wait cursor, the progress window, a warning box.
class CLauncherUi {
 public:
  virtual ~CLauncherUi() = default;
  virtual void WaitCursor(bool on) = 0;
  virtual void ShowProgress(const std::string& text) = 0;
  virtual void CloseProgress() = 0;
  virtual void Warn(const std::string& text, const std::string& caption) = 0;
};

class CLauncherController {
 public:
  // clock: the current time (null: the system clock); sleep: one wait of the
  // service polls (null: a real sleep).
  CLauncherController(CScheduleModel& model, CLauncherState& state, CLauncherStore& store, CLauncherUi& ui,
                      std::function<std::time_t()> clock = nullptr, std::function<void(int ms)> sleep = nullptr);

  void Tick();
  bool StartService(const std::string& g, bool manual);
  bool StopService();
  bool CallNet(const std::string& netId);
  void CloseCallProgress();
  void StartServiceManually(const std::string& g);
  void CallNetManually(const std::string& netId);

  // The first candidate time of the schedule in (begin, end], if any.
  std::optional<std::time_t> GroupFires(const CGroupSchedule& g, std::time_t begin, std::time_t end) const;
  std::optional<std::time_t> NetFires(const CGroupSchedule& g, const CNetSchedule& n, std::time_t begin,
                                      std::time_t end) const;

  // Each wait for the service is bounded (a service that never reaches a state).
  static constexpr int kServiceWaitSeconds = 120;

 private:
  void LogStart(const std::string& text, const std::string& g, bool manual);
  void LogStop(const std::string& text, const std::string& prev);
  void LogCall(const std::string& text, const CGroupSchedule& g, const CNetSchedule& n, std::time_t when);
  void NotifyNet(const CGroupSchedule& g, const CNetSchedule& n, const std::string& running, std::time_t when);
  std::time_t Now() const { return clock_ ? clock_() : std::time(nullptr); }

  CScheduleModel& model_;
  CLauncherState& state_;
  CLauncherStore& store_;
  CLauncherUi& ui_;
  std::function<std::time_t()> clock_;
  std::function<void(int)> sleep_;
  bool callProgress_ = false;
  std::string lastStarted_;
  int firedKind_ = 0, firedYear_ = 0, firedMonth_ = 0, firedDay_ = 0, firedHour_ = 0;
  std::time_t pendingFire_ = 0;
};

}  // namespace korv::launcher
