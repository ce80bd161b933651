#include <unistd.h>

#include <chrono>
#include <memory>

#include "korv/registry.h"
#include "request_command.h"
#include "svcctllib.h"

namespace dialcmd {

int RequestCommand::GetKorvServiceStatus(KorvServiceStatus* out) {
  KorvServiceStatus status{};
  uint32_t error = 0;
  const bool ok = KorvGetSrvcStatus(&status, &error);
  if (out) *out = status;
  if (!ok) {
    const char* fn = "GetKorvServiceStatus";
    switch (error) {
      case 5: SysLog("%s: Get Service Status Error.-- Access Denied", fn); break;
      case 1053: SysLog("%s: Get Service Status Error.-- Request Time Out", fn); break;
      case 123: case 1060: SysLog("%s: Get Service Status Error.-- Service Not Found", fn); break;
      default: SysLog("%s: Get Service Status Error.-- Undeterm[%d]", fn, static_cast<int>(error));
    }
    return -1;
  }
  switch (status.dwCurrentState) {
    case KORV_SERVICE_START_PENDING: return 2;
    case KORV_SERVICE_RUNNING: return 4;
    default: return 1;
  }
}

// A service that stays start pending must not hold the request (and every
// program that runs this command) for ever. The service says how long its
// start may take (the wait hint) and moves its check point as it goes; a
// stretch without news longer than the hint, and a grace for its own
// clean-up, means it is stuck. Before the first hint the wrapper may still
// be waiting for an earlier copy to end, so that stretch gets a long bound.
int RequestCommand::WaitWhileStartPending() {
  using Clock = std::chrono::steady_clock;
  constexpr uint32_t kNoHintMs = 600000;
  constexpr uint32_t kGraceMs = 15000;
  uint32_t hint = 0, checkPoint = 0;
  auto since = Clock::now();
  for (;;) {
    ::sleep(1);
    KorvServiceStatus status{};
    const int s = GetKorvServiceStatus(&status);
    if (s != 2) return s;
    if (status.dwWaitHint != hint || status.dwCheckPoint != checkPoint) {
      hint = status.dwWaitHint;
      checkPoint = status.dwCheckPoint;
      since = Clock::now();
    }
    const auto bound = std::chrono::milliseconds(static_cast<int64_t>(hint != 0 ? hint : kNoHintMs) + kGraceMs);
    if (Clock::now() - since > bound) {
      SysLog("Korvane Service Start Time Out -- Start Pending over %d sec.",
             static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
      return s;
    }
  }
}

bool RequestCommand::CheckServiceState(const RequestOptions& o) {
  int state = GetKorvServiceStatus();
  if (state == -1) { result = 4; return true; }
  if (state == 2 || state == 4) { result = 0; return true; }
  result = 4;
  uint32_t noSrvc = 0, runSrvc = 0;
  const std::string key = std::string(kProductRootKey) + "\\Setting";
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\" + key, k) != korv::reg::Status::Ok) {
    SysLog("Registry Open Error -- Key[%s],Code[%d]", key.c_str(), 2);
  } else {
    if (auto st = k->GetDword("ErrDialcmdNoSrvc", noSrvc); st != korv::reg::Status::Ok) {
      noSrvc = 0;
      SysLog("Registry Query Error -- Key[%s],Code[%d]", "ErrDialcmdNoSrvc", st == korv::reg::Status::NotFound ? 2 : 13);
    }
    if (auto st = k->GetDword("ErrDialcmdRunSrvc", runSrvc); st != korv::reg::Status::Ok) {
      runSrvc = 0;
      SysLog("Registry Query Error -- Key[%s],Code[%d]", "ErrDialcmdRunSrvc", st == korv::reg::Status::NotFound ? 2 : 13);
      SysLog("Korvane Service Auto Start Off.");
    }
  }
  bool np2 = o.Has(O_np) && ReadNumber(o.Val(O_np)) == 2;
  if (runSrvc == 1 || np2) {
    std::string group;
    GetCurrentNetGroupId(group);
    uint32_t error = 0;
    bool up = false;
    if (!KorvSrvcStart(group.c_str(), &error, 0, nullptr) && error != 1056) {
      SysLog(" Service Start Error -- Code[%d]", static_cast<int>(error));
    } else {
      int s = WaitWhileStartPending();
      if (s == 4) {
        SysLog("Korvane Service Start Completed.");
        result = 0;
        up = true;
      } else if (s != -1) {
        SysLog("Korvane Service Start Incompleted.");
      }
    }
    if (up) return true;
    if (noSrvc != 0) {
      SysLog("Korvane Service Stop. This dialcmd is ignore.");
      result = 4;
      return false;
    }
    result = 0;
    return true;
  }
  if (noSrvc != 0) {
    SysLog("Korvane Service Stop. This dialcmd is ignore.");
    result = 3;
    return false;
  }
  result = 0;
  return true;
}

}  // namespace dialcmd
