/*
 * Joins mutex names as prefix_section, and reports the service as active when its status query
 * succeeds with the running state.
 */
#include "korv/mondlg/grouplock.h"

#include "svcctllib.h"

std::string MakeGroupMutexName(const std::string& prefix, const std::string& section) {
  return prefix + "_" + section;
}

bool IsServiceActive() {
  KorvServiceStatus status{};
  uint32_t error = 0;
  if (!KorvGetSrvcStatus(&status, &error)) return false;
  return status.dwCurrentState == KORV_SERVICE_RUNNING;
}
