// One pass of the main loop: scheduling first, then one select over every
// input, served in a fixed order.
#include <malloc.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "alertcore/hooks.h"
#include "alertcore/service.h"
#include "commiolib.h"
#include "groupinfolib.h"
#include "korv/profile.h"
#include "korvnotify/dispatch.h"
#include "korvnotify/lineside.h"
#include "korvnotify/results.h"
#include "korvnotify/shellcmd.h"
#include "logcore.h"
#include "settings_scope.h"
#include "korv/localtime.h"

namespace korv::notify {

namespace {

struct PassState {
  std::tm prev{};
  bool firstPass = true;
  int32_t prevSum = 0;
};
PassState g_pass;

std::tm LocalNow(time_t now) {
  std::tm t{};
  korv::LocalTime(now, t);
  return t;
}

// The road tests set KORV_TEST_CHECK_STACK_INDEX: after each step that
// changes entries the main chain's indexes are checked against the chain (a
// walk over all of it, so never in an installation).
void CheckStackIndex(DmState& st, const char* step) {
  static const bool on = [] {
    const char* v = std::getenv("KORV_TEST_CHECK_STACK_INDEX");
    return v && *v == '1';
  }();
  if (!on) return;
  static unsigned long rebuilds = NstkIndexRebuilds();
  if (NstkIndexRebuilds() != rebuilds) {
    rebuilds = NstkIndexRebuilds();
    LogPrintf(st.dm_log, "alertcore:stack index rebuilt during %s", step);
  }
  const std::string wrong = NstkCheckIndex(&st.dm_stack);
  if (!wrong.empty()) LogPrintf(st.dm_log, "alertcore:stack index wrong after %s: %s", step, wrong.c_str());
}

// A burst of requests leaves their freed blocks (some 22 KB each) inside
// the request thread's heap, where they stay resident beside a full stack:
// once the queue is empty again after many were freed, the free pages go
// back to the system. While requests come faster than they are served the
// queue does not run empty; at a burst's end it does, and its blocks go
// then (at most four times a second: a trim walks every heap).
void ReturnFreedBlocks(DmState& st) {
  static uint64_t freedAtTrim = 0;
  static int64_t lastTrimMs = 0;
  constexpr uint64_t kBlocks = 256;
  constexpr int64_t kGapMs = 250;
  const uint64_t freed = FreedReqBlks();
  if (freed - freedAtTrim < kBlocks) return;
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const int64_t nowMs = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  if (lastTrimMs != 0 && nowMs - lastTrimMs < kGapMs) return;
  {
    std::lock_guard<std::mutex> g(st.dm_reqq_lock);
    if (st.dm_reqq.first) return;
  }
  freedAtTrim = freed;
  lastTrimMs = nowMs;
  DropKeptReqBlks();
  (void)::malloc_trim(0);
}

// The settings reads from one wake of the loop to its next wait are one
// scope (the dispatch after the requests served, the checks of the next
// pass): each settings file is looked at once between two waits, and what
// others change shows after the next wait. Wakes that follow one another
// with no wait between them (requests coming as fast as they are served)
// share one scope for up to a second: under such a stream a change shows
// within a second, not at once, and the files are not looked at again for
// every ten requests (the select's wait is the pause). Never destroyed: the
// service may end inside a pass, after the thread's own reader state is gone.
SettingsStream& WakeScope() {
  static auto* stream = new SettingsStream;
  return *stream;
}

std::vector<pattr*> Ports(DmState& st) {
  std::vector<pattr*> out;
  for (auto* p = static_cast<pattr*>(ChainFirst(&st.dm_ports)); p;
       p = static_cast<pattr*>(ChainNext(&st.dm_ports)))
    out.push_back(p);
  return out;
}

}  // namespace

void dmain_loop_init(DmState& st) {
  g_pass.prev = LocalNow(::time(nullptr));
  g_pass.firstPass = true;
  const int32_t sum = st.dm_nstkcnt + st.dm_rnstkcnt;
  g_pass.prevSum = sum <= 0 ? 1 : 0;
}

void dmain_pass(DmState& st) {
  if (!WakeScope().Open()) WakeScope().Begin(std::chrono::steady_clock::now());
  // 0. Free pages of a burst's request blocks (also on a quiet pass after
  // the burst: the last requests' blocks are freed by then).
  ReturnFreedBlocks(st);

  // 1. Hung line daemons.
  dmain_check_hung_lines(st, ::time(nullptr));

  // 2. Administrator notice.
  {
    const time_t now = ::time(nullptr);
    if (st.setting && st.setting->NotifyAdmin != 0 && st.dm_next_admin_notice > 0 &&
        now >= st.dm_next_admin_notice)
      dmain_notify_admin(st);
  }

  // 3. Stack sum notice to the web console host.
  {
    const int32_t sum = st.dm_nstkcnt + st.dm_rnstkcnt;
    if (sum != g_pass.prevSum) {
      NoticeWebServer(st, sum);
      g_pass.prevSum = sum;
    }
  }

  // 4. A new hour releases the no-notify-time and line-wait chains.
  const time_t nowT = ::time(nullptr);
  const std::tm now = LocalNow(nowT);
  if ((st.dm_linewait.first || st.dm_nonotify.first) &&
      (now.tm_year != g_pass.prev.tm_year || now.tm_mon != g_pass.prev.tm_mon ||
       now.tm_mday != g_pass.prev.tm_mday || now.tm_hour != g_pass.prev.tm_hour)) {
    dmain_release_chain(st, 3);
    dmain_release_chain(st, 2);
  }

  // 5. Time-specified entries that are due.
  if (st.dm_next_time >= 0 && st.dm_next_time <= nowT) dmain_release_timespec(st, nowT);

  // 6 and 7. Dispatch.
  {
    SettingsReadScope scope;
    // The lines of the requests dispatched in this pass in one write.
    logcore::HeldLines held;
    if (st.dm_linewait.first && dispatch_linewait_may_move(st)) belnotify(st, 2);
    if (st.dm_stack.first) belnotify(st, 1);
  }
  // Items that found no line program end with their dial error now.
  if (!st.dm_selfresults.empty()) beldselfresults(st);
  CheckStackIndex(st, "dispatch");

  // 8. Desktop image clean-up.
  dmain_check_cleanup_thread(st);
  if (g_pass.firstPass || now.tm_year != g_pass.prev.tm_year || now.tm_mon != g_pass.prev.tm_mon)
    dmain_start_cleanup_thread(st);

  // 9. Daily commands at 23 o'clock.
  if (g_pass.prev.tm_hour != 23 && now.tm_hour == 23) {
    const int count = RegIniInt(st, "ROOT\\Setting\\Other", "$DaylyExecuteCommandCount", 0);
    for (int n = 1; n <= count; ++n) {
      const std::string cmd =
          RegIniString(st, "ROOT\\Setting\\Other", "DaylyExecuteCommand" + std::to_string(n), "", 1054);
      if (!cmd.empty()) bel_shell_create_process(st, cmd, false, "定時コマンド" + std::to_string(n));
    }
    if (!g_pass.firstPass) UpdateOwnIPAddressInformation(st, nullptr);
  }

  // 10.
  g_pass.prev = now;
  g_pass.firstPass = false;
  // Commands started without waiting are collected once a pass.
  bel_shell_reap();

  // 11. The select set, in serving order.
  KorSimFdSet set;
  KOR_SIM_FD_ZERO(&set);
  KOR_SIM_FD_SET(st.dm_ev_stop, &set);
  KOR_SIM_FD_SET(st.dm_reqthread_end, &set);
  const std::vector<int> children = dmain_child_channels(st);
  for (int ch : children) KOR_SIM_FD_SET(ch, &set);
  const std::vector<pattr*> ports = Ports(st);
  for (pattr* p : ports)
    if (p->pa_stop == 0) KOR_SIM_FD_SET(st.dm_pipe_modem[static_cast<size_t>(p->pa_number)], &set);
  if (!st.dm_netmon_off && st.dm_pipe_isd >= 0) KOR_SIM_FD_SET(st.dm_pipe_isd, &set);
  KOR_SIM_FD_SET(st.dm_ev_reqq, &set);
  KOR_SIM_FD_SET(st.dm_pipe_crb2, &set);
  if (st.dm_pipe_iptel >= 0) KOR_SIM_FD_SET(st.dm_pipe_iptel, &set);

  // 12. Time-out.
  long timeout = 1;
  if (!st.dm_stack.first) {
    timeout = st.config && st.config->maininterval > 0 ? st.config->maininterval : 10;
    if (st.dm_next_time != -1) {
      const time_t t = ::time(nullptr);
      const long left = st.dm_next_time > t ? static_cast<long>(st.dm_next_time - t) : 0;
      timeout = std::min(timeout, left);
    }
  }
  st.dm_skip_daemon_reads = 0;
  timeval tv{timeout, 0};

  // 13. Select.
  const auto selectBegan = std::chrono::steady_clock::now();
  const int r = KOR_SIM_SELECT(set.count, &set, nullptr, nullptr, &tv);
  WakeScope().Begin(selectBegan);
  if (r < 0) {
    LogPrintf(st.dm_log, "%s:SELECT() error. [%s][%s][%d]", st.dm_progname, KORGetSELECTErrorName(&set),
              KORGetSELECTErrorFunc(&set), KORGetSELECTErrorCode(&set));
    dmain_fatal(st, "select", 24);
  }
  if (r == 0) return;

  // 14. Stop.
  if (KOR_SIM_FD_ISSET(st.dm_ev_stop, &set)) dmain_sigck(st, nullptr, 0);

  // 15. The request thread ended.
  if (KOR_SIM_FD_ISSET(st.dm_reqthread_end, &set)) {
    LogPrintf(st.dm_log, "alertcore:ThreadGetRequest thread terminated.(%08x)", 1u);
    StopRequestThread(st, 1000);
    LogPrintf(st.dm_log, "alertcore:ThreadGetRequest thread rc=[%d]", RequestThreadExitCode());
    dmain_errp(st);
  }

  // 16. Ended children.
  for (int ch : children)
    if (KOR_SIM_FD_ISSET(ch, &set)) dmain_child_ended(st, ch);

  // 17. The request queue.
  if (KOR_SIM_FD_ISSET(st.dm_ev_reqq, &set)) {
    SettingsReadScope scope;
    logcore::HeldLines held;
    dmain_serve_reqq(st);
    CheckStackIndex(st, "intake");
  }

  // 18. The second control pipe.
  if (KOR_SIM_FD_ISSET(st.dm_pipe_crb2, &set)) dmain_read_crb2(st);

  // 19. Line daemons.
  if (!st.dm_skip_daemon_reads) {
    for (pattr* p : ports) {
      // A handler earlier in this pass may have removed the port.
      bool present = false;
      for (pattr* q : Ports(st)) present = present || q == p;
      if (!present || p->pa_stop != 0) continue;
      if (KOR_SIM_FD_ISSET(st.dm_pipe_modem[static_cast<size_t>(p->pa_number)], &set)) beldgetm(st, p, true);
    }
    CheckStackIndex(st, "results");
  }

  // 20. The network monitor.
  if (!st.dm_skip_daemon_reads && st.dm_pipe_isd >= 0 && KOR_SIM_FD_ISSET(st.dm_pipe_isd, &set)) beldgeti(st);

  // 21. The IP telephone service.
  if (st.dm_pipe_iptel >= 0 && KOR_SIM_FD_ISSET(st.dm_pipe_iptel, &set)) beldgetiptel(st);

  // 22.
  if (st.dm_fatal == 1) {
    LogPrintf(st.dm_log, "%s:Faital error ocurred.", st.dm_progname);
    dmain_fatal(st, "read", 21);
  }
}

}  // namespace korv::notify
