// Helpers of the ping tests: runs, network namespaces and loopback set-up.
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pinglib.h"

namespace pingtest {

using Clock = std::chrono::steady_clock;

inline long MsSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

struct PingDeleter {
  void operator()(KS_PING* p) const { KS_Ping_Free(p); }
};
using PingPtr = std::unique_ptr<KS_PING, PingDeleter>;

// Collects what the reply callback reports.
struct Replies {
  std::mutex m;
  std::map<int, std::vector<KS_PING_RESULT>> byIndex;
  static void Callback(void* self, int index, const KS_PING_RESULT* r) {
    auto* me = static_cast<Replies*>(self);
    std::lock_guard lk(me->m);
    me->byIndex[index].push_back(*r);
  }
};

PingPtr MakePing(const std::vector<const char*>& targets, int pauseRequestMs, int pausePassMs, int passes,
                 Replies* replies = nullptr, const KS_PING_LOG* log = nullptr);

// True when ::1 is configured (IPv6 on the loopback).
bool HaveIpv6Loopback();
// Brings "lo" up in the current network namespace.
bool BringLoopbackUp();
// Writes a value to a file under /proc/sys.
bool WriteProcSys(const std::string& path, const std::string& value);

}  // namespace pingtest
