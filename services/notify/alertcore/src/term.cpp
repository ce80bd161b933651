// Fatal errors and the one way the service ends: the stop sequence.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "alertcore/hooks.h"
#include "alertcore/service.h"
#include "commiolib.h"
#include "korv/process.h"
#include "logcore.h"

namespace korv::notify {

namespace {
bool g_inTerm = false;
}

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
  if (g_inTerm || (st.dm_ev_stop >= 0 && KORWaitEvent(st.dm_ev_stop, 0) != 258)) dmain_term(st);
  LogPrintf(st.dm_log, "%s:func=%s, errno=%d LastError=%d", "dmain_errp", st.dm_errinfo.function, rt, rt);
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
  }
  dmain_term(st);
}

void dmain_term(DmState& st) {
  static const char* const kMe = "dmain_term";
  if (g_inTerm) {
    // A failure inside the stop sequence: the sequence already runs.
    std::fflush(nullptr);
    ::_exit(0);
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

  KORClosePipe(st.dm_pipe_crb);
  KORClosePipe(st.dm_pipe_nrb);
  KORClosePipe(st.dm_pipe_crb2);
  st.dm_pipe_crb = st.dm_pipe_nrb = st.dm_pipe_crb2 = -1;

  std::vector<StopTarget> targets = DaemonStopTargets(st);
  for (auto& t : dmain_child_stop_targets(st)) targets.push_back(t);
  if (targets.size() > 64) targets.resize(64);

  if (stopWasSet) std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The console control event: every process of our group (the line daemons
  // and the other children share it) gets SIGINT; we ignore our own.
  ::signal(SIGINT, SIG_IGN);
  ::kill(0, SIGINT);
  LogPrintf(st.dm_log, "%s:GenerateConsoleCtrlEvent(CTRL_C)", kMe);

  if (!stopWasSet && st.dm_ev_stop >= 0) {
    KORSetEvent(st.dm_ev_stop);
    LogPrintf(st.dm_log, "%s:SetEvent(KORV_EVENT_STOPSRVC)", kMe);
  }

  dmain_save_nrb(st);

  if (!targets.empty()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(240000);
    for (auto& t : targets) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      t.proc->Wait(static_cast<uint32_t>(std::max<int64_t>(0, left.count())));
    }
    for (auto& t : targets) {
      if (t.proc->IsRunning()) {
        t.proc->Kill(SIGKILL);
        t.proc->Wait(5000);
        LogPrintf(st.dm_log, "%s:TeminateProcess(%s:%d)", kMe, t.name.c_str(), t.number);
      }
    }
  }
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
  LogPrintf(st.dm_log, "%s:main process ended.", st.dm_progname);
  LogClose(st.dm_log);
  st.dm_log = nullptr;
  std::fflush(nullptr);
  // Children have ended or been killed; nothing else needs unwinding.
  ::_exit(0);
}

}  // namespace korv::notify
