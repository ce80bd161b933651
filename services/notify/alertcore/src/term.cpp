// Fatal errors and the one way the service ends: the stop sequence.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "korv/front.h"
#include "alertcore/hooks.h"
#include "alertcore/service.h"
#include "commiolib.h"
#include "korv/process.h"
#include "korvnotify/children.h"
#include "korvnotify/direct.h"
#include "korvnotify/lineside.h"
#include "korvnotify/netmonlink.h"
#include "logcore.h"
#include "notifystacklib.h"

namespace korv::notify {

namespace {
bool g_inTerm = false;
// What the process ends with: 0 after a requested stop, 1 when a fatal
// error or a child's rule ended the service (the wrapper reports it).
int g_exitCode = 0;

// The bound for the children at stop; the tests shorten it through the
// environment (never set in an installation).
uint32_t ChildStopBoundMs() {
  if (const char* v = std::getenv("KORV_TEST_CHILD_STOP_BOUND_MS")) {
    char* end = nullptr;
    const unsigned long ms = std::strtoul(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0 && ms <= children::kChildStopBoundMs) return static_cast<uint32_t>(ms);
  }
  return children::kChildStopBoundMs;
}
}  // namespace

int dmain_error_kind(int code, int runtimeError) {
  if (code == 22) {
    if (runtimeError == 5) return 11;
    if (runtimeError == 28) return 10;
    return 99;
  }
  if (code == 51) return runtimeError == 12 ? 10 : 99;
  return 99;
}

int dmain_error_message(int selector) {
  switch (selector) {
    case 6: return 310;
    case 7: return 324;
    case 10: return 314;
    case 11: return 315;
    case 12: return 317;
    case 13: return 318;
    case 14: return 319;
    case 15: return 320;
    case 16: return 321;
    case 18: return 323;
    case 20: return 322;
    case 30: return 210;
    case 31: return 211;
    default: return 316;
  }
}

void dmain_fatal(DmState& st, const char* function, int code, int selector) {
  const int saved = errno;
  dmain_set_errinfo(st, function, code, selector);
  errno = saved;
  dmain_errp(st);
}

void dmain_errp(DmState& st) {
  const int rt = errno;
  // Seen while a requested stop runs (a child that ended on the stop
  // event first): part of the stop, not a failure of its own.
  if (g_inTerm || (st.dm_ev_stop >= 0 && KORWaitEvent(st.dm_ev_stop, 0) != 258)) dmain_term(st);
  g_exitCode = 1;
  LogPrintf(st.dm_log, "%s:func=%s, errno=%d LastError=%d", "dmain_errp", st.dm_errinfo.function, rt, rt);
  // A line daemon's death shows first as a failed read or write of its
  // pipe: the log names the daemon and how it ended.
  const bool pipeIo = std::strcmp(st.dm_errinfo.function, "read") == 0 || std::strcmp(st.dm_errinfo.function, "write") == 0;
  dmain_log_ended_daemons(st, "dmain_errp", pipeIo ? 1000 : 0);
  if (st.dm_errinfo.selector == 0) st.dm_errinfo.selector = dmain_error_kind(st.dm_errinfo.code, rt);
  const int msg = dmain_error_message(st.dm_errinfo.selector);
  if (msg == 310 || msg == 324)
    dmain_msg(st, msg, "", std::strerror(0));
  else if (msg == 323)
    dmain_msg(st, msg, std::strerror(0));
  else
    dmain_msg(st, msg);
  dmain_term(st);
}

void dmain_sigck(DmState& st, const char* name, int number) {
  if (!name) {
    LogPrintf(st.dm_log, "dmain_sigck:start.Service Process Termination Start.");
    dmain_event_command(st, "SvcStop");
  } else {
    LogPrintf(st.dm_log, "dmain_sigck:%s[%d] Terminated. Service Termination Start.", name, number);
    g_exitCode = 1;
  }
  dmain_term(st);
}

void dmain_term(DmState& st) {
  static const char* const kMe = "dmain_term";
  // Reached from inside a pass that holds its lines: they go out first,
  // and the stop sequence's own lines each at once (it ends with _exit).
  LogEndHolding();
  if (g_inTerm) {
    // A failure inside the stop sequence: the sequence already runs.
    std::fflush(nullptr);
    korv::front::Ended(g_exitCode);
    ::_exit(g_exitCode);
  }
  g_inTerm = true;
  LogPrintf(st.dm_log, "%s:started.", kMe);

  if (RequestThreadRunning()) {
    int r = StopRequestThread(st, 60000);
    if (r == 0)
      LogPrintf(st.dm_log, "%s: ThreadGetRequest thread ended.", kMe);
    else if (r == 1)
      LogPrintf(st.dm_log, "%s: Failed to wait timeout for ThreadGetRequest thread ended.", kMe);
    else
      LogPrintf(st.dm_log, "%s: Failed to wait for ThreadGetRequest thread ended.(LE:%d)", kMe, errno);
  } else {
    StopRequestThread(st, 0);  // joins a thread that has ended on its own
  }
  const bool stopWasSet = st.dm_ev_stop >= 0 && KORWaitEvent(st.dm_ev_stop, 0) == 0;

  CloseRequestPipes();
  KORClosePipe(st.dm_pipe_crb2);
  st.dm_pipe_crb2 = -1;

  // netmonsvc first, then the line daemons, then the other children.
  std::vector<children::StopEntry> targets = children::dmain_netmon_stop_target(st);
  for (auto& t : DaemonStopTargets(st)) targets.push_back({t.name, t.number, t.proc});
  for (auto& t : dmain_child_stop_targets(st)) targets.push_back({t.name, t.number, t.proc});
  if (targets.size() > 64) targets.resize(64);

  children::dmain_stop_processes(st, targets, stopWasSet, ChildStopBoundMs(), [&st] { dmain_save_nrb(st); });
  // The next start repeats the attempts of these entries only.
  dmain_save_inflight(st);
  // What the entries wrote goes to disk; the journal is then empty.
  JournalStopFlusher();
  JournalClose();
  KORSetNotifyStackSpareFiles(0);
  dmain_join_cleanup_thread();
  children::dmain_close_children(st);
  netmon::FreeHostGroups();
  LogPrintf(st.dm_log, "%s:Termination Process. All Ended.", kMe);
  dmain_msg(st, 301);

  if (st.dm_pipe_isd >= 0) KORClosePipe(st.dm_pipe_isd);
  st.dm_pipe_isd = -1;

  while (auto* pa = static_cast<pattr*>(ChainFirst(&st.dm_ports))) {
    const int n = pa->pa_number;
    LogPrintf(st.dm_log, "%s:pa_number=%d Free start.", kMe, n);
    ChainUnlink(&st.dm_ports);
    delete pa;
    LogPrintf(st.dm_log, "%s:pa_number=%d Free end.", kMe, n);
  }
  LogPrintf(st.dm_log, "%s:All pattr Free", kMe);

  LogClose(st.dm_msglog);
  st.dm_msglog = nullptr;
  if (g_exitCode != 0) LogPrintf(st.dm_log, "%s:exit code %d.", kMe, g_exitCode);
  LogPrintf(st.dm_log, "%s:main process ended.", st.dm_progname);
  LogClose(st.dm_log);
  st.dm_log = nullptr;
  std::fflush(nullptr);
  // Children have ended or been killed; nothing else needs unwinding.
  korv::front::Ended(g_exitCode);
  ::_exit(g_exitCode);
}

}  // namespace korv::notify
