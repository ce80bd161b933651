// The launcher's schedules in memory: every notification group with its
// service start schedule and the call-out schedules of its nets. The service
// works for one group at a time, so no two group start schedules may fire in
// the same hour of the same day: each group change is checked against the
// others, and FindOverlap finds holiday schedules whose calendars changed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korv/launcher/store.h"

namespace korv::launcher {

struct CNetSchedule {
  int kind = kNone;
  int year = 0, month = 0, day = 0;
  Weekdays week{};
  int hour = 0;
  std::string netId, name;
  int minute = 0;
};

struct CGroupSchedule {
  int kind = kNone;
  int year = 0, month = 0, day = 0;
  Weekdays week{};
  int hour = 0;
  std::string groupId, title;
  std::vector<std::unique_ptr<CNetSchedule>> nets;
  bool option = false;  // call out every net when the launcher starts the service for the group

  const CNetSchedule* Net(const std::string& netId) const;
};

class CScheduleModel {
 public:
  explicit CScheduleModel(const CLauncherStore& store) : store_(store) {}

  // Rebuilt from the schedule file (holiday schedules without a calendar become kind 0 there too).
  void Load(CLauncherStore& store);

  const std::vector<std::unique_ptr<CGroupSchedule>>& Groups() const { return groups_; }
  const CGroupSchedule* Group(const std::string& g) const;
  bool HasGroup(const std::string& g) const { return Group(g) != nullptr; }
  bool HasNet(const std::string& g, const std::string& n) const;
  std::string GroupTitle(const std::string& g) const;
  const std::string& DefaultGroup() const { return defaultGroup_; }
  bool AnyScheduled() const;

  // Group setters: the ID of a conflicting group, or nothing when applied.
  std::optional<std::string> SetGroupNone(const std::string& g, const std::string& title);
  std::optional<std::string> SetGroupOnce(const std::string& g, const std::string& title, int y, int mo, int d, int h,
                                          bool option);
  std::optional<std::string> SetGroupMonthly(const std::string& g, const std::string& title, int d, int h, bool option);
  std::optional<std::string> SetGroupWeekly(const std::string& g, const std::string& title, const Weekdays& w, int h,
                                            bool option);
  std::optional<std::string> SetGroupDaily(const std::string& g, const std::string& title, const Weekdays& w, int h,
                                           bool option);
  std::optional<std::string> SetGroupHoliday(const std::string& g, const std::string& title, int h, bool option);

  // Net setters: false when the group is not in the model.
  bool SetNet(const std::string& g, const CNetSchedule& net);

  // (a group, a holiday group that conflicts with it) or nothing.
  std::optional<std::pair<std::string, std::string>> FindOverlap() const;

  // Whether candidate c could fire in the same hour of the same day as e.
  bool Conflicts(const CGroupSchedule& c, const CGroupSchedule& e) const;

 private:
  std::optional<std::string> SetGroup(CGroupSchedule candidate);
  CGroupSchedule* MutableGroup(const std::string& g);

  const CLauncherStore& store_;
  std::vector<std::unique_ptr<CGroupSchedule>> groups_;
  std::string defaultGroup_;
};

// Mirrors the settings programs' files and loads the model; false (model
// unchanged) without an installation or when the mirroring fails.
bool Reload(CScheduleModel& model, CLauncherStore& store);

}  // namespace korv::launcher
