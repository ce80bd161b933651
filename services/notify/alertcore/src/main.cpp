// alertcore: the notification service process.
#include "alertcore/service.h"
#include "korv/process.h"

int main(int argc, char** argv) {
  // Beside work that keeps every CPU busy, each stage of a request (the
  // intake, its committer, the main loop) would otherwise wait its turn
  // behind that work on the CPU of the stage that woke it. Taken before any
  // thread, which all share it; the children it starts run as before (fair
  // policy, the service's nice value and slice). Without the privilege the
  // service runs on as before.
  (void)korv::AskRealtimeTurn(1);
  static korv::notify::DmState state;
  korv::notify::dmain_main(state, argc, argv);
}
