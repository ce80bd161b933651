// The restart and stop action: one thread per service, excluded per
// service by a named mutex, with pending waits, a delay, trials and the
// result in the logs, the event log and the status file.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "eventlib.h"
#include "korv/sync.h"
#include "korv/unitctl.h"
#include "korvmon/frame.h"
#include "korvsrvmon/srvmon.h"

namespace korv::srvmon {

namespace {

std::mutex g_threadsMu;
std::condition_variable g_threadsCv;
int g_threads = 0;

// Waits on the shutdown and the stop together: 0 shutdown, 1 stop, 258 the time passed.
unsigned WaitEvents(int64_t ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(ms, 0));
  for (;;) {
    if (ShutdownSignalled()) return 0;
    if (mon::ProcessStop().IsSet()) return 1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 258;
    if (mon::ProcessStop().Sleep(std::min(left, std::chrono::milliseconds(100)))) return 1;
  }
}

uint32_t QueryState(const std::string& name) {
  const unit::Status st = unit::Query(name);
  switch (st.state) {
    case unit::State::Active: return 4;
    case unit::State::Activating: return 2;
    case unit::State::Deactivating: return 3;
    case unit::State::Inactive: return 1;
    default: return 0;
  }
}

}  // namespace

bool WaitActionThreads(int ms) {
  std::unique_lock<std::mutex> lock(g_threadsMu);
  return g_threadsCv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_threads == 0; });
}

void CKorvSrvmonGrpList::RebootStop(CKorvSrvmonGrp& g, int kind, const CKorvSrvItemArray& list) {
  const char* fn = "RebootStop";
  if (!g.RebootStop || !(g.StopSrv || g.RebootService)) return;
  int action = -1, delay = 0;
  if ((g.SrvMonType == 0 || (g.SrvMonType == -1 && kind == 0)) && g.StopSrv) {
    action = 1;
    delay = g.StopWaitTime;
  } else if ((g.SrvMonType == 1 || (g.SrvMonType == -1 && kind == 1)) && g.RebootService) {
    action = 0;
    delay = g.RebootWaitTime;
  }
  if (action < 0) return;
  m_logs.Debug("%s: 再起動や停止:(%d,%d),監視種別:%d,iListKind=%d,グループ%s,動作:%d,待ち時間%d,個数:%d 個", fn,
               g.StopSrv ? 1 : 0, g.RebootService ? 1 : 0, g.SrvMonType, kind, g.Id.c_str(), action, delay,
               static_cast<int>(list.size()));
  const long now = static_cast<long>(std::time(nullptr));
  const int hold = action == 0 ? g.RebootHoldTime : g.StopHoldTime;
  for (const auto& s : list) {
    const long last = m_status.LastActionTime(s->Name);
    if (last >= 0) {
      const long passed = now - last;
      m_logs.Debug("%s: grpName=%s,srvname=%s,Action=%d,lpPassTime=%ld,iRebootHoldTime=%d,iStopHoldTime=%d", fn,
                   g.Id.c_str(), s->Name.c_str(), action, passed, g.RebootHoldTime, g.StopHoldTime);
      if (passed <= hold) {
        m_logs.Debug("%s: まだ抑止時間中(%s)(CurTime=%ld)(ActTime=%ld)(%s)", fn, g.Id.c_str(), now, last,
                     s->Name.c_str());
        continue;
      }
    }
    auto a = std::make_unique<RebootStopAction>();
    a->service = *s;
    a->delay = delay;
    a->groupId = g.Id;
    a->action = action;
    a->logs = &m_logs;
    a->status = &m_status;
    a->pendingWaitCount = PendingWaitCount;
    a->pendingWaitInterval = PendingWaitInterval;
    a->resultWaitTime = RebootStopResultWaitTime;
    a->executeCount = RebootStopExecuteCount;
    {
      std::lock_guard<std::mutex> lock(g_threadsMu);
      ++g_threads;
    }
    try {
      std::thread([a = std::move(a)] {
        a->ExecuteRebootStop();
        std::lock_guard<std::mutex> lock(g_threadsMu);
        --g_threads;
        g_threadsCv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      m_logs.Debug("%s: beginthreadex error", fn);
      std::lock_guard<std::mutex> lock(g_threadsMu);
      --g_threads;
    }
  }
}

void RebootStopAction::ExecuteRebootStop() {
  const char* fn = "CKorvSrvRebootStop::ExecuteRebootStop";
  // Test and take in one step: two groups acting on one service at once
  // cannot both get past this.
  auto mutex = NamedMutex::CreateExclusive("KorvaneServiceMonRebootStop_" + service.Name);
  if (!mutex) {
    logs->Debug("%s: (%s)Thread already exist", fn, service.Name.c_str());
    return;
  }
  logs->Debug("%s: Start", fn);
  if (Wait()) {
    const unsigned w = WaitEvents(static_cast<int64_t>(delay) * 1000);
    if (w != 258) {
      logs->Debug("%s: ShutDown or EndService(%u)", fn, w);
    } else {
      for (int n = 1; n <= executeCount; ++n) {
        logs->Debug("%s: %dth execution trial", fn, n);
        if (!Wait()) {
          ReportFailure();
          break;
        }
        if (Execute()) {
          ReportSuccess();
          status->StampAction(service.Name, action);
          break;
        }
        if (n == executeCount) ReportFailure();
      }
    }
  }
  mutex->Unlock();
}

bool RebootStopAction::Wait() {
  const char* fn = "CKorvSrvRebootStop::Wait";
  logs->Debug("%s: WaitCount = %d, WaitTime = %d", fn, pendingWaitCount, pendingWaitInterval);
  for (int i = 0;;) {
    const uint32_t state = QueryState(service.Name);
    if (action == 0) {
      if (state == 1) return true;
      if (state == 2 || state == 4) {
        logs->Debug("%s: %s Already started", fn, service.Name.c_str());
        status->StampAction(service.Name, action);
        return false;
      }
      logs->Debug("%s: Now %s SERVICE_STOP_PENDING(%d th check)", fn, service.Name.c_str(), i);
    } else {
      if (state == 4) return true;
      if (state == 1 || state == 3) {
        logs->Debug("%s: %s Already stopped", fn, service.Name.c_str());
        status->StampAction(service.Name, action);
        return false;
      }
      logs->Debug("%s: %s Now SERVICE_START_PENDING(%d th check)", fn, service.Name.c_str(), i);
    }
    const unsigned w = WaitEvents(static_cast<int64_t>(pendingWaitInterval) * 1000);
    if (w != 258) {
      logs->Debug("%s: WaitForMultipleObjects returned %u", fn, w);
      return false;
    }
    ++i;
    if (pendingWaitCount > 0 && i >= pendingWaitCount) {
      logs->Debug("%s: over iPendingWaitCount", fn);
      return false;
    }
  }
}

bool RebootStopAction::Execute() {
  const char* fn = "CKorvSrvRebootStop::Execute";
  logs->Debug("%s: cmdline=%s %s %s. iRebootStopWaitTime=%d", fn, action == 1 ? "StopUnit" : "StartUnit",
              unit::UnitName(service.Name).c_str(), "replace", resultWaitTime);
  // The job's end stands for the command's; 0 waits without a bound.
  const uint32_t ms = resultWaitTime > 0 ? static_cast<uint32_t>(resultWaitTime) * 1000u : 0xFFFFFFFEu;
  const unit::Status st = action == 1 ? unit::Stop(service.Name, ms) : unit::Start(service.Name, ms);
  if (ShutdownSignalled() || mon::ProcessStop().IsSet()) {
    logs->Debug("%s: WaitForMultipleObjects returned %u", fn, ShutdownSignalled() ? 0u : 1u);
    return false;
  }
  if (st.state == unit::State::Unknown && st.error != 0) {
    logs->Debug("%s: failure in executing(errcode = %u) %s", fn, static_cast<unsigned>(st.error),
                st.errorMessage.c_str());
    return false;
  }
  if (st.state == unit::State::Activating || st.state == unit::State::Deactivating) {
    logs->Debug("%s: timeout error", fn);
    return false;
  }
  const uint32_t state = QueryState(service.Name);
  if ((action == 0 && state == 4) || (action == 1 && state == 1)) {
    logs->Debug("%s: succeed in booting or stopping", fn);
    return true;
  }
  logs->Debug("%s: failure in booting or stopping(state=%d)(action=%d)", fn, static_cast<int>(state), action);
  return false;
}

void RebootStopAction::ReportSuccess() {
  logs->Message(action == 0 ? 1264 : 1266, groupId.c_str(), service.Name.c_str(), service.DispName.c_str());
  const char* texts[] = {service.DispName.c_str()};
  EventLog_Report(EVENTLOG_TYPE_INFORMATION, action == 0 ? 0x40000019u : 0x4000001Au, 1, texts);
}

void RebootStopAction::ReportFailure() {
  logs->Message(action == 0 ? 1265 : 1267, groupId.c_str(), service.Name.c_str(), service.DispName.c_str());
}

}  // namespace korv::srvmon
