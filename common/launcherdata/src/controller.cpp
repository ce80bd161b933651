// The monitoring check, the service start and stop and the net call-out.
#include "korv/launcher/controller.h"

#include <chrono>
#include <cstdarg>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <tuple>

#include "dialreqlib.h"
#include "svcctllib.h"

namespace korv::launcher {

namespace {

const char* const kTakenOver = "ランチャー起動時から存在するサービス";
const char* const kOther = "ランチャー以外からの起動されたサービス";
const char* const kManualWord = "手動起動のサービス";

std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 2047 bytes is cut off by vsnprintf, so a long name shortens the log line instead of
// overrunning the buffer.
std::string Fmt(const char* f, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

std::tm Local(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

// The -1 lets mktime work out whether summer time applies on that date. mktime also normalises
// fields out of range: day 31 of a 30-day month comes out as day 1 of the next.
std::time_t At(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// False means the status could not be read, and state is then left as it was; callers treat that
// as a failure, not as a stopped service.
bool Query(uint32_t& state) {
  KorvServiceStatus st{};
  uint32_t err = 0;
  if (!KorvGetSrvcStatus(&st, &err)) return false;
  state = st.dwCurrentState;
  return true;
}

}  // namespace

// An interval of 0 is turned away like a missing one: a window end that never moved forward would
// leave the following windows empty.
CLauncherState::CLauncherState(const CLauncherStore& store) {
  // Missing values: a start and a call-out check every minute, so that a
  // start at the full hour is not late by more than a minute.
  if (const int s = store.SIntervalTime(); s > 0) startInterval = s;
  if (const int a = store.AIntervalTime(); a > 0) callInterval = a;
}

CLauncherController::CLauncherController(CScheduleModel& model, CLauncherState& state, CLauncherStore& store,
                                         CLauncherUi& ui, std::function<std::time_t()> clock,
                                         std::function<void(int)> sleep)
    : model_(model), state_(state), store_(store), ui_(ui), clock_(std::move(clock)), sleep_(std::move(sleep)) {}

namespace {

// The two dates a window touches, each as (year, month, day, weekday).
struct Date {
  int y, m, d, wd;
};

// A window inside one day gives a single entry; one from 23:59:30 to 00:00:30 gives both days, so
// a schedule at midnight is tested against the new date. Days lying wholly between the two ends
// are not listed.
std::vector<Date> Dates(std::time_t begin, std::time_t end) {
  std::vector<Date> out;
  for (std::time_t t : {begin, end}) {
    const std::tm tm = Local(t);
    Date d{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday};
    if (out.empty() || out.back().y != d.y || out.back().m != d.m || out.back().d != d.d) out.push_back(d);
  }
  return out;
}

}  // namespace

// Builds the candidate time on the full hour and tests it against the window. With hour 9, a
// window ending at exactly 09:00:00 fires, and the next one, beginning at 09:00:00, does not, so
// adjoining windows neither lose nor repeat a start. A group of kind kNone matches no day and
// never fires.
std::optional<std::time_t> CLauncherController::GroupFires(const CGroupSchedule& g, std::time_t b,
                                                           std::time_t e) const {
  auto in = [&](std::time_t t) { return b < t && t <= e; };
  if (g.kind == kOnce) {
    const std::time_t t = At(g.year, g.month, g.day, g.hour, 0);
    return in(t) ? std::optional<std::time_t>(t) : std::nullopt;
  }
  for (const Date& d : Dates(b, e)) {
    bool day = false;
    if (g.kind == kMonthly) day = d.d == g.day;
    else if (g.kind == kWeekly || g.kind == kDaily) day = g.week[static_cast<size_t>(d.wd)] != 0;
    else if (g.kind == kHoliday) day = store_.IsGroupHoliday(g.groupId, d.y, d.m, d.d);
    if (!day) continue;
    const std::time_t t = At(d.y, d.m, d.d, g.hour, 0);
    if (in(t)) return t;
  }
  return std::nullopt;
}

std::optional<std::time_t> CLauncherController::NetFires(const CGroupSchedule& g, const CNetSchedule& n,
                                                         std::time_t b, std::time_t e) const {
  auto in = [&](std::time_t t) { return b < t && t <= e; };
  if (n.kind == kOnce) {
    const std::time_t t = At(n.year, n.month, n.day, n.hour, n.minute);
    return in(t) ? std::optional<std::time_t>(t) : std::nullopt;
  }
  if (n.kind == kHourly) {
    // The candidate is built in the hour of either edge. For minute 0 and a window from 09:59:30
    // to 10:00:30, the first edge gives 09:00:00, which is outside, and the second gives 10:00:00,
    // which fires.
    for (std::time_t edge : {b, e}) {
      const std::tm tm = Local(edge);
      const std::time_t t = At(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, n.minute);
      if (in(t)) return t;
    }
    return std::nullopt;
  }
  for (const Date& d : Dates(b, e)) {
    bool day = false;
    if (n.kind == kMonthly) day = d.d == n.day;
    else if (n.kind == kWeekly || n.kind == kDaily) day = n.week[static_cast<size_t>(d.wd)] != 0;
    else if (n.kind == kHoliday) day = store_.IsNetHoliday(g.groupId, n.netId, d.y, d.m, d.d);
    if (!day) continue;
    const std::time_t t = At(d.y, d.m, d.d, n.hour, n.minute);
    if (in(t)) return t;
  }
  return std::nullopt;
}

// Runs two passes with separate windows: the start pass picks a due group and restarts the service
// for it, then the call-out pass notifies the nets of the current group. The start pass comes
// first because it sets currentGroup, startedNow and the call window that the second pass reads.
void CLauncherController::Tick() {
  const std::time_t now = Now();
  bool first = false;
  bool doStart = false;
  if (state_.firstCheck) {
    // The first window is one second long, so schedules that came due before the launcher was
    // running are not made up for.
    state_.startBegin = now - 1;
    state_.startEnd = now;
    state_.firstCheck = false;
    first = true;
    doStart = true;
  } else if (now >= state_.startEnd) {
    doStart = true;
  }
  if (doStart) {
    // The loop does not stop at a match: if several groups are due in the window, the last one in
    // the model's order is started. Groups without nets are passed over.
    const CGroupSchedule* start = nullptr;
    std::time_t fired = 0;
    for (const auto& g : model_.Groups())
      if (!g->nets.empty())
        if (auto t = GroupFires(*g, state_.startBegin, state_.startEnd)) {
          start = g.get();
          fired = *t;
        }
    if (start) {
      const CGroupSchedule* current = model_.Group(state_.currentGroup);
      if (!state_.currentGroup.empty() && !first) {
        // Hand-over: the old group's nets due before the start still go out.
        const std::time_t before = fired - 1;
        // For a start at 09:00:00 the old group is served up to 08:59:59. The window then reopens
        // at 08:59:59, so a net due at 09:00:00 sharp belongs to the new group.
        if (state_.callBegin < before) {
          state_.callEnd = before;
          if (current) {
            // Read before StartService runs, while the service can still be working for the old
            // group; NotifyNet refuses the calls if the two differ.
            const std::string running = store_.ReadServiceGroup();
            for (const auto& n : current->nets)
              if (auto t = NetFires(*current, *n, state_.callBegin, state_.callEnd)) NotifyNet(*current, *n, running, *t);
          }
          CloseCallProgress();
          state_.callBegin = before;
        }
        state_.callEnd = now;
      } else {
        state_.callBegin = now - 1;
        state_.callEnd = now;
      }
      // Must be set before StartService, which turns it into the planned date and hour that
      // LogStart prints.
      pendingFire_ = fired;
      firedKind_ = start->kind;
      if (store_.GroupFileExists(start->groupId)) {
        StartService(start->groupId, false);
        state_.takenOver = false;
      } else {
        LogStart("Korvaneサービス自動起動：連絡網グループＩＤが存在しないため、起動を中止", start->groupId, false);
      }
      // Set even when the start failed or was given up. The call-out pass then runs at once, and
      // NotifyNet logs why the nets due are not called.
      state_.startedNow = true;
      state_.currentGroup = start->groupId;
    } else if (first) {
      // With callEnd equal to now, the call-out pass below runs in this same tick if a current
      // group is already set.
      state_.callBegin = now - 1;
      state_.callEnd = now;
    }
    // Windows join end to end and advance from the old end, not from now. With an interval of 1, a
    // tick delayed until 09:05:00 still handles the window ending at 09:00:00, and the next tick
    // takes the one up to 09:01:00, so late ticks catch up window by window.
    state_.startBegin = state_.startEnd;
    state_.startEnd += state_.startInterval * 60;
  }

  // Call-out pass.
  bool forced = false;
  if (state_.startedNow) {
    state_.startedNow = false;
    forced = true;
  } else if (state_.currentGroup.empty() || now < state_.callEnd) {
    return;
  }
  const std::string running = store_.ReadServiceGroup();
  state_.runningGroup = running;
  if (const CGroupSchedule* c = model_.Group(state_.currentGroup)) {
    for (const auto& n : c->nets) {
      if (c->option) {
        // The nets of such a group go out together in the pass right after a start, and their own
        // schedules are not consulted. Later passes have forced false and call none of them.
        if (forced && !state_.takenOver) NotifyNet(*c, *n, running, now);
      } else if (auto t = NetFires(*c, *n, state_.callBegin, state_.callEnd)) {
        NotifyNet(*c, *n, running, *t);
      }
    }
  }
  CloseCallProgress();
  state_.callBegin = state_.callEnd;
  state_.callEnd += state_.callInterval * 60;
}

// The checks run from the service to the net, and the first that fails is logged in place of the
// call. Nothing is dialled unless the running service works for this very group and knows the net.
void CLauncherController::NotifyNet(const CGroupSchedule& g, const CNetSchedule& n, const std::string& running,
                                    std::time_t when) {
  const std::string head = "連絡網への通知      ：";
  if (running.empty()) return LogCall(head + "Korvaneサービスが起動してないため、連絡網への通知を中止", g, n, when);
  if (running != g.groupId)
    return LogCall(head + Fmt("ランチャーが起動したサービスと異なるサービス(連絡網グループＩＤ %s) が起動されているため、連絡網への通知を中止",
                              running.c_str()),
                   g, n, when);
  if (!store_.NetExistsInServiceGroup(g.groupId, n.netId))
    return LogCall(head + "連絡網ＩＤが存在しないため、連絡網への通知を中止", g, n, when);
  LogCall(CallNet(n.netId) ? head : head + "dialcmd実行に失敗", g, n, when);
}

bool CLauncherController::CallNet(const std::string& netId) {
  // The ID is dialled as a number, so leading zeros drop out: "0012" becomes 12.
  const int number = std::atoi(netId.c_str());
  // Opened by the first call and left open, so several calls in a row share one window; whoever
  // calls CallNet has to finish with CloseCallProgress.
  if (!callProgress_) {
    ui_.ShowProgress("連絡網への自動発信中");
    callProgress_ = true;
  }
  return KorvDialReqNet(number, 0, nullptr) != 0;
}

void CLauncherController::CloseCallProgress() {
  if (!callProgress_) return;
  ui_.CloseProgress();
  callProgress_ = false;
}

// Stops a running service, starts it for g, then polls until it reports running. The result is
// logged either way, and the return value is true only if the running state was seen.
bool CLauncherController::StartService(const std::string& g, bool manual) {
  ui_.WaitCursor(true);
  ui_.ShowProgress("Korvaneサービスを起動しています。");
  // Taken before the stop, because the store gives an empty group once the service no longer runs.
  const std::string prev = store_.ReadServiceGroup();
  auto sleep = [&](int ms) {
    if (sleep_) sleep_(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  bool ok = true, stopRequested = false;
  for (int waited = 0;; ) {
    uint32_t st = 0;
    if (!Query(st)) {
      ok = false;
      break;
    }
    if (st == KORV_SERVICE_STOPPED) {
      // Logged only if this call asked for the stop; a service found already stopped leaves no
      // line.
      if (stopRequested && !prev.empty())
        LogStop(state_.manual ? "Korvaneサービス手動停止：" : "Korvaneサービス自動停止：", prev);
      break;
    }
    if (st == KORV_SERVICE_RUNNING && !stopRequested) {
      KorvServiceStatus s{};
      uint32_t err = 0;
      if (!KorvSrvcStop(&s, &err)) {
        LogStop(state_.manual ? "Korvaneサービス手動停止：停止に失敗" : "Korvaneサービス自動停止：停止に失敗", prev);
        ok = false;
        break;
      }
      stopRequested = true;
      continue;
    }
    // The counter grows once per one-second wait, not per query, so the service gets 120 waits in
    // all. A running state still reported after the stop request also ends up here and is waited
    // out.
    if (++waited > kServiceWaitSeconds) {
      ok = false;
      break;
    }
    sleep(1000);
  }
  // Cleared between the two log lines: LogStop above still needs to know that the old service was
  // taken over, while LogStart below describes a service this launcher started.
  state_.takenOver = false;
  std::string refusal;
  if (ok) {
    // The start returns once the service runs: it waits on a thread of its
    // own while the window goes on (sleep_ keeps its events flowing).
    auto started = std::async(std::launch::async, [g] {
      uint32_t err = 0;
      const bool done = KorvSrvcStart(g.c_str(), &err, 0, nullptr) != 0;
      return std::pair<bool, std::string>(done, done ? std::string() : std::string(KorvSrvcRefusal()));
    });
    while (started.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) sleep(100);
    std::tie(ok, refusal) = started.get();
  }
  // Skipped altogether when the stop or the start already failed, since ok is the loop condition.
  for (int waited = 0; ok;) {
    uint32_t st = 0;
    if (!Query(st) || ++waited > kServiceWaitSeconds) {
      ok = false;
      break;
    }
    if (st == KORV_SERVICE_RUNNING) break;
    sleep(1000);
  }
  ui_.CloseProgress();
  // These two may change only now. LogStop, called during the stop above, reads them to describe
  // how the previous service was started, and LogStart below compares lastStarted_ with g.
  state_.manual = manual ? 1 : 0;
  lastStarted_ = g;
  if (!manual) {
    const std::tm t = Local(pendingFire_);
    firedYear_ = t.tm_year + 1900;
    firedMonth_ = t.tm_mon + 1;
    firedDay_ = t.tm_mday;
    firedHour_ = t.tm_hour;
  }
  if (manual) LogStart(ok ? "Korvaneサービス手動起動：" : "Korvaneサービス手動起動：起動に失敗", g, true);
  else LogStart(ok ? "Korvaneサービス自動起動：" : "Korvaneサービス自動起動：起動に失敗", g, false);
  ui_.WaitCursor(false);
  // Why the start was refused (the account, and who may), in the window too.
  if (!refusal.empty()) {
    store_.PutLog("Korvaneサービス起動：" + refusal);
    ui_.Warn(refusal, "Korvaneサービスの起動");
  }
  return ok;
}

// Returns true for a service that is already stopped as well; prev is then empty and no line is
// logged. An unreadable status, a refused request or running out of waits gives false and keeps
// currentGroup.
bool CLauncherController::StopService() {
  const std::string prev = store_.ReadServiceGroup();
  bool requested = false, shown = false, ok = false;
  for (int waited = 0;;) {
    uint32_t st = 0;
    if (!Query(st)) break;
    if (st == KORV_SERVICE_STOPPED) {
      if (!prev.empty()) LogStop("Korvaneサービス手動停止：", prev);
      // Without a current group, Tick makes no call-outs until a group is started again.
      state_.currentGroup.clear();
      ok = true;
      break;
    }
    if (st == KORV_SERVICE_RUNNING) {
      // Unlike in StartService, a service still reported as running after the request counts as a
      // failed stop and is not waited for.
      if (requested) {
        if (!prev.empty()) LogStop("Korvaneサービス手動停止：停止に失敗", prev);
        break;
      }
      KorvServiceStatus s{};
      uint32_t err = 0;
      requested = true;
      if (!KorvSrvcStop(&s, &err)) {
        if (!prev.empty()) LogStop("Korvaneサービス手動停止：停止に失敗", prev);
        if (const std::string refusal = KorvSrvcRefusal(); !refusal.empty()) {
          store_.PutLog("Korvaneサービス停止：" + refusal);
          ui_.Warn(refusal, "Korvaneサービスの停止");
        }
        break;
      }
      ui_.ShowProgress("Korvaneサービスを停止しています。");
      shown = true;
      continue;
    }
    if (++waited > kServiceWaitSeconds) break;
    if (sleep_) sleep_(1000);
    else std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (shown) ui_.CloseProgress();
  return ok;
}

void CLauncherController::StartServiceManually(const std::string& g) {
  if (store_.GroupFileExists(g)) {
    // currentGroup changes only after the call, because LogStop compares the old value with the
    // group being stopped. It is set whatever the start returned.
    StartService(g, true);
    state_.currentGroup = g;
    state_.takenOver = false;
    return;
  }
  ui_.Warn("その連絡網グループＩＤは存在しないので、Korvaneサービスを実行できません。", "ランチャーの設定");
  store_.PutLog(Fmt("%s  %s(%s)", "Korvaneサービス手動起動：連絡網グループＩＤが存在しないため、起動を中止", g.c_str(),
                    kManualWord));
}

// Dials without the checks NotifyNet makes. The log line names the group the service works for,
// which is blank when none runs.
void CLauncherController::CallNetManually(const std::string& netId) {
  const bool ok = CallNet(netId);
  const std::string running = store_.ReadServiceGroup();
  store_.PutLog(Fmt("%s  %s/%s(%s)", ok ? "連絡網への通知      ：" : "連絡網への通知      ：dialcmd実行に失敗", running.c_str(),
                    netId.c_str(), "手動で送信"));
  CloseCallProgress();
}

// The takenOver branch can be reached only from Tick's given-up start, because StartService clears
// the flag before it logs. The schedule is added only if g is the group last started
// automatically.
void CLauncherController::LogStart(const std::string& text, const std::string& g, bool manual) {
  std::string line;
  if (state_.takenOver) {
    line = state_.currentGroup == g ? Fmt("%s  %s(%s)", text.c_str(), g.c_str(), kTakenOver)
                                    : Fmt("%s  %s", text.c_str(), g.c_str());
  } else if (manual) {
    line = lastStarted_ == g ? Fmt("%s  %s(%s)", text.c_str(), g.c_str(), kManualWord)
                             : Fmt("%s  %s", text.c_str(), g.c_str());
  } else if (lastStarted_ != g) {
    line = Fmt("%s  %s", text.c_str(), g.c_str());
  } else if (firedKind_ == kNone) {
    line = Fmt("%s  %s(%s)", text.c_str(), g.c_str(), "未設定");
  } else {
    // The planned time, then the time the start was made.
    const std::tm now = Local(Now());
    // Month 5, day 1, hour 9 print blank-padded as " 5/ 1/  9: 0", with a fixed minute because
    // groups start on the full hour. The actual time that follows is zero-padded.
    line = Fmt("%s  %s(%s %4d/%2d/%2d/ %2d: 0) 起動時刻 %04d/%02d/%02d %02d:%02d:%02d", text.c_str(), g.c_str(),
               KindWord(firedKind_), firedYear_, firedMonth_, firedDay_, firedHour_, now.tm_year + 1900,
               now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  }
  store_.PutLog(line);
}

// Names the origin of the stopped service: taken over, started by hand, started by schedule with
// its planned time, or started from elsewhere when prev is not the group this launcher started
// last.
void CLauncherController::LogStop(const std::string& text, const std::string& prev) {
  std::string line;
  if (state_.takenOver) {
    line = Fmt("%s  %s(%s)", text.c_str(), prev.c_str(), state_.currentGroup == prev ? kTakenOver : kOther);
  } else if (state_.manual) {
    line = Fmt("%s  %s(%s)", text.c_str(), prev.c_str(), prev == lastStarted_ ? kManualWord : kOther);
  } else if (prev == lastStarted_) {
    line = firedKind_ == kNone ? Fmt("%s  %s(%s)", text.c_str(), prev.c_str(), "未設定")
                               : Fmt("%s  %s(%s %4d/%2d/%2d/ %2d: 0)", text.c_str(), prev.c_str(),
                                     KindWord(firedKind_), firedYear_, firedMonth_, firedDay_, firedHour_);
  } else {
    line = Fmt("%s  %s(%s)", text.c_str(), prev.c_str(), kOther);
  }
  store_.PutLog(line);
  // Forgets the start, so that a later stop without a new start in between is not credited to this
  // launcher.
  lastStarted_.clear();
}

void CLauncherController::LogCall(const std::string& text, const CGroupSchedule& g, const CNetSchedule& n,
                                  std::time_t when) {
  // These nets are called because of the service start, so a fixed phrase stands in place of a
  // schedule and time.
  if (g.option) {
    store_.PutLog(Fmt("%s  %s/%s(%s)", text.c_str(), g.groupId.c_str(), n.netId.c_str(), "サービス起動時の自動発信"));
    return;
  }
  // Prints the time at which the schedule came due, which can lie before the moment of the call.
  const std::tm t = Local(when);
  store_.PutLog(Fmt("%s  %s/%s(%s %4d/%2d/%2d/ %2d:%2d)", text.c_str(), g.groupId.c_str(), n.netId.c_str(),
                    KindWord(n.kind), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min));
}

}  // namespace korv::launcher
