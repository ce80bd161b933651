// alertcore: the notification service process.
#include <sys/resource.h>

#include <algorithm>

#include "korv/front.h"
#include "alertcore/service.h"
#include "korv/process.h"
#include "korv/resident.h"

namespace {

// Where nothing bounds the turn (the unit sets LimitRTTIME=), the service
// bounds it itself: a real-time thread that uses this much CPU without once
// blocking gets SIGXCPU, and the service goes back to the fair policy
// (start.cpp); the hard limit ends it should that fail.
constexpr rlim_t kRealtimeSoftUs = 1000000;
constexpr rlim_t kRealtimeHardUs = 10000000;

void BoundRealtimeTurn() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_RTTIME, &rl) != 0 || rl.rlim_cur != RLIM_INFINITY) return;
  rl.rlim_max = rl.rlim_max == RLIM_INFINITY ? kRealtimeHardUs : rl.rlim_max;
  rl.rlim_cur = std::min(kRealtimeSoftUs, rl.rlim_max);
  (void)::setrlimit(RLIMIT_RTTIME, &rl);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"alertcore", "usage: alertcore [<group ID>] [/PrvCmdRun] [/CanAllStack]\n"
    "The notification service: started by its wrapper korvanesvc (run that one),\n"
    "runs until the stop event is set.", 1})) return *end;
  korv::resident::Begin();
  // Beside work that keeps every CPU busy, each stage of a request (the
  // intake, its committer, the main loop) would otherwise wait its turn
  // behind that work on the CPU of the stage that woke it. Taken before any
  // thread, which all share it; the children it starts run as before (fair
  // policy, the service's nice value and slice). Without the privilege the
  // service runs on as before.
  if (korv::AskRealtimeTurn(1)) BoundRealtimeTurn();
  static korv::notify::DmState state;
  korv::notify::dmain_main(state, argc, argv);
}
