// The schedule model and its overlap rules.
#include "korv/launcher/model.h"

namespace korv::launcher {

// The result points into the group's own list, and SetNet swaps in a new object for a net it
// already holds. A pointer taken here is dead after a SetNet on the same net ID.
const CNetSchedule* CGroupSchedule::Net(const std::string& netId) const {
  for (const auto& n : nets)
    if (n->netId == netId) return n.get();
  return nullptr;
}

// The groups sit behind unique_ptr, so a pointer from here survives the vector's growth, and
// SetGroup edits a known group in place. Load destroys them all.
const CGroupSchedule* CScheduleModel::Group(const std::string& g) const {
  for (const auto& r : groups_)
    if (r->groupId == g) return r.get();
  return nullptr;
}

CGroupSchedule* CScheduleModel::MutableGroup(const std::string& g) {
  for (auto& r : groups_)
    if (r->groupId == g) return r.get();
  return nullptr;
}

bool CScheduleModel::HasNet(const std::string& g, const std::string& n) const {
  const CGroupSchedule* r = Group(g);
  return r && r->Net(n);
}

// An empty result can mean an unknown group as well as a group with no title.
std::string CScheduleModel::GroupTitle(const std::string& g) const {
  const CGroupSchedule* r = Group(g);
  return r ? r->title : std::string();
}

bool CScheduleModel::AnyScheduled() const {
  for (const auto& r : groups_)
    if (r->kind != kNone) return true;
  return false;
}

namespace {

// Any nonzero flag counts as set. Index 0 is Sunday, because the same arrays are indexed with
// WeekdayOf.
bool ShareWeekday(const Weekdays& a, const Weekdays& b) {
  for (size_t i = 0; i < 7; ++i)
    if (a[i] && b[i]) return true;
  return false;
}

// A daily schedule carries a weekday mask just as a weekly one does, so the overlap rules treat
// the two alike.
bool Weekly(int kind) { return kind == kWeekly || kind == kDaily; }

}  // namespace

// Two schedules collide when their hours are equal and some date can suit both. Weekly with Monday
// set at hour 9 against once on 2024-05-06 at hour 9: WeekdayOf gives 1, week[1] is set, so they
// conflict. The holiday cases ask the store, which reads the calendar files anew on each call.
bool CScheduleModel::Conflicts(const CGroupSchedule& c, const CGroupSchedule& e) const {
  if (c.kind == kNone || e.kind == kNone || c.hour != e.hour) return false;
  const CLauncherStore& s = store_;
  switch (c.kind) {
    case kOnce:
      if (e.kind == kOnce) return c.year == e.year && c.month == e.month && c.day == e.day;
      if (e.kind == kMonthly) return e.day == c.day;
      if (Weekly(e.kind)) return e.week[static_cast<size_t>(WeekdayOf(c.year, c.month, c.day))] != 0;
      if (e.kind == kHoliday) return s.IsGroupHoliday(e.groupId, c.year, c.month, c.day);
      return false;
    case kMonthly:
      // A monthly schedule runs in each month, so against a single date the day of the month alone
      // decides; year and month play no part.
      if (e.kind == kOnce || e.kind == kMonthly) return e.day == c.day;
      if (Weekly(e.kind)) return true;  // every weekday falls on that day some month
      if (e.kind == kHoliday) return s.CanFallOnDay(e.groupId, c.day);
      return false;
    case kWeekly:
    case kDaily:
      if (e.kind == kOnce) return c.week[static_cast<size_t>(WeekdayOf(e.year, e.month, e.day))] != 0;
      if (e.kind == kMonthly) return true;
      if (Weekly(e.kind)) return ShareWeekday(c.week, e.week);
      if (e.kind == kHoliday) return s.HasHolidayOnWeekdays(e.groupId, c.week);
      return false;
    case kHoliday:
      if (e.kind == kOnce) return s.IsGroupHoliday(c.groupId, e.year, e.month, e.day);
      if (e.kind == kMonthly) return s.CanFallOnDay(c.groupId, e.day);
      if (Weekly(e.kind)) return s.HasHolidayOnWeekdays(c.groupId, e.week);
      if (e.kind == kHoliday) return s.ShareHoliday(e.groupId, c.groupId);
      return false;
    default:
      return false;
  }
}

// On a conflict the other group's ID comes back and the model is unchanged; nullopt means the
// schedule was stored. The group's own entry is skipped in the check, so a group can move without
// colliding with its former slot.
std::optional<std::string> CScheduleModel::SetGroup(CGroupSchedule c) {
  std::optional<std::string> conflict;
  for (const auto& e : groups_)
    if (e->groupId != c.groupId && Conflicts(c, *e)) conflict = e->groupId;  // the last one in model order
  if (conflict) return conflict;
  CGroupSchedule* r = MutableGroup(c.groupId);
  if (!r) {
    groups_.push_back(std::make_unique<CGroupSchedule>(std::move(c)));
    return std::nullopt;
  }
  // Copied field by field to keep r->nets: the candidates built here have no nets, and assigning
  // the whole object would drop those of the group. Date fields the new kind doesn't use are
  // overwritten too, with the candidate's defaults.
  r->kind = c.kind;
  r->year = c.year;
  r->month = c.month;
  r->day = c.day;
  r->week = c.week;
  r->hour = c.hour;
  r->title = c.title;
  r->option = c.option;
  return std::nullopt;
}

namespace {
// Fields that the kind doesn't need keep the defaults of CGroupSchedule; each setter then fills in
// its own.
CGroupSchedule Candidate(const std::string& g, const std::string& title, int kind, bool option) {
  CGroupSchedule c;
  c.groupId = g;
  c.title = title;
  c.kind = kind;
  c.option = option;
  return c;
}
}  // namespace

// No overlap check is needed, since Conflicts is false for kNone, so the result is nullopt in both
// branches. An existing entry keeps its old date, week and hour, which Conflicts ignores while the
// kind is kNone.
std::optional<std::string> CScheduleModel::SetGroupNone(const std::string& g, const std::string& title) {
  if (CGroupSchedule* r = MutableGroup(g)) {
    r->option = false;
    r->kind = kNone;
    r->title = title;
  } else {
    groups_.push_back(std::make_unique<CGroupSchedule>(Candidate(g, title, kNone, false)));
  }
  return std::nullopt;
}

std::optional<std::string> CScheduleModel::SetGroupOnce(const std::string& g, const std::string& title, int y, int mo,
                                                        int d, int h, bool option) {
  CGroupSchedule c = Candidate(g, title, kOnce, option);
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  return SetGroup(std::move(c));
}

std::optional<std::string> CScheduleModel::SetGroupMonthly(const std::string& g, const std::string& title, int d, int h,
                                                           bool option) {
  CGroupSchedule c = Candidate(g, title, kMonthly, option);
  c.day = d;
  c.hour = h;
  return SetGroup(std::move(c));
}

std::optional<std::string> CScheduleModel::SetGroupWeekly(const std::string& g, const std::string& title,
                                                          const Weekdays& w, int h, bool option) {
  CGroupSchedule c = Candidate(g, title, kWeekly, option);
  c.week = w;
  c.hour = h;
  return SetGroup(std::move(c));
}

std::optional<std::string> CScheduleModel::SetGroupDaily(const std::string& g, const std::string& title,
                                                         const Weekdays& w, int h, bool option) {
  CGroupSchedule c = Candidate(g, title, kDaily, option);
  c.week = w;
  c.hour = h;
  return SetGroup(std::move(c));
}

// Only the hour is stored; the dates come from the group's calendar when Conflicts asks the store.
std::optional<std::string> CScheduleModel::SetGroupHoliday(const std::string& g, const std::string& title, int h,
                                                           bool option) {
  CGroupSchedule c = Candidate(g, title, kHoliday, option);
  c.hour = h;
  return SetGroup(std::move(c));
}

// False means the group isn't in the model. Load leans on this to drop the nets of groups it left
// out.
bool CScheduleModel::SetNet(const std::string& g, const CNetSchedule& net) {
  CGroupSchedule* r = MutableGroup(g);
  if (!r) return false;
  for (auto& n : r->nets)
    if (n->netId == net.netId) {
      // Replaced in its slot, so the order of the nets stays the same.
      n = std::make_unique<CNetSchedule>(net);
      return true;
    }
  r->nets.push_back(std::make_unique<CNetSchedule>(net));
  return true;
}

// Looks only for pairs in which one side is a holiday group, and returns the other group first and
// the holiday group second. With A once and B holiday on a shared date and hour, the result is {A,
// B}. Overlaps between two groups of other kinds aren't reported.
std::optional<std::pair<std::string, std::string>> CScheduleModel::FindOverlap() const {
  for (const auto& i : groups_)
    for (const auto& j : groups_)
      if (j != i && j->kind == kHoliday && Conflicts(*j, *i)) return std::make_pair(i->groupId, j->groupId);
  return std::nullopt;
}

// Groups are added without the check in SetGroup, so overlaps already in the file are loaded as
// they stand. The store isn't const because a holiday entry without a calendar is rewritten in the
// file.
void CScheduleModel::Load(CLauncherStore& s) {
  const int count = s.CountGroups();
  groups_.clear();
  defaultGroup_.clear();
  std::vector<std::string> ids, titles;
  // CountGroups gives -1 for a file with an unexpected section name; ids then stays empty, both
  // loops do nothing and the model ends up empty.
  if (count > 0) s.ReadGroups(ids, titles);
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string& g = ids[i];
    CGroupSchedule c = Candidate(g, titles[i], s.GroupKind(g), s.GroupOption(g) != 0);
    switch (c.kind) {
      case kOnce:
        c.hour = s.GroupInt(g, "hour");
        c.day = s.GroupInt(g, "day");
        c.month = s.GroupInt(g, "month");
        c.year = s.GroupInt(g, "year");
        break;
      case kMonthly:
        c.hour = s.GroupInt(g, "hour");
        c.day = s.GroupInt(g, "day");
        break;
      case kWeekly:
      case kDaily:
        s.GroupWeek(g, c.week);  // a missing week leaves no weekday set
        c.hour = s.GroupInt(g, "hour");
        break;
      case kHoliday:
        if (s.HasGroupCalendar(g)) {
          c.hour = s.GroupInt(g, "hour");
        } else {
          // Without a calendar there are no dates to run on, so the group becomes unscheduled in
          // the file as well as in the model. The rewrite also removes its stored hour and option.
          s.WriteGroupNone(g, c.title);
          c.kind = kNone;
          c.option = false;
        }
        break;
      case kNone:
        c.option = false;
        break;
      default:
        continue;  // unknown or missing kind: left out with its nets
    }
    groups_.push_back(std::make_unique<CGroupSchedule>(std::move(c)));
  }
  // A second pass, because SetNet needs the group to be in the model already. It also walks the
  // IDs of groups left out above; SetNet refuses their nets.
  for (const std::string& g : ids) {
    std::vector<std::string> netIds, names;
    s.ReadNetItems(g, netIds, names);
    for (size_t i = 0; i < netIds.size(); ++i) {
      const std::string& n = netIds[i];
      CNetSchedule net;
      net.netId = n;
      net.name = names[i];
      net.kind = s.NetKind(g, n);
      switch (net.kind) {
        case kOnce:
          net.minute = s.NetInt(g, n, "minute");
          net.hour = s.NetInt(g, n, "hour");
          net.day = s.NetInt(g, n, "day");
          net.month = s.NetInt(g, n, "month");
          net.year = s.NetInt(g, n, "year");
          break;
        case kMonthly:
          net.minute = s.NetInt(g, n, "minute");
          net.hour = s.NetInt(g, n, "hour");
          net.day = s.NetInt(g, n, "day");
          break;
        case kWeekly:
        case kDaily:
          s.NetWeek(g, n, net.week);
          net.minute = s.NetInt(g, n, "minute");
          net.hour = s.NetInt(g, n, "hour");
          break;
        case kHourly:
          net.minute = s.NetInt(g, n, "minute");
          break;
        case kHoliday:
          if (s.HasNetCalendar(g, n)) {
            net.hour = s.NetInt(g, n, "hour");
            net.minute = s.NetInt(g, n, "minute");
          } else {
            s.WriteNetNone(g, n, net.name);
            net.kind = kNone;
          }
          break;
        case kNone:
          break;
        default:
          continue;
      }
      SetNet(g, net);
    }
  }
  const std::string d = s.DefaultGroup();
  // A default group that wasn't loaded leaves defaultGroup_ empty.
  if (HasGroup(d)) defaultGroup_ = d;
}

// The order matters: SyncGroups brings the schedule file up to date before Load reads it, and
// SyncCalendars supplies the calendars that decide whether holiday entries survive. On false the
// model keeps its former content, though a sync step may already have written files.
bool Reload(CScheduleModel& model, CLauncherStore& store) {
  if (!store.IsInstalled() || !store.SyncGroups() || !store.SyncCalendars()) return false;
  model.Load(store);
  return true;
}

}  // namespace korv::launcher
