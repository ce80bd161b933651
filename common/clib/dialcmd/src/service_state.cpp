#include <unistd.h>

#include <memory>

#include "korv/registry.h"
#include "request_command.h"
#include "svcctllib.h"

namespace dialcmd {

int RequestCommand::GetKorvServiceStatus() {
  KorvServiceStatus status{};
  uint32_t error = 0;
  if (!KorvGetSrvcStatus(&status, &error)) {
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
      int s;
      do {
        ::sleep(1);
        s = GetKorvServiceStatus();
      } while (s == 2);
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
