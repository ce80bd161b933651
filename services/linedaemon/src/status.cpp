// The modem status file service/DevMon_ModemInfo.dat and the line check.
#include <ctime>

#include "korv/profile.h"
#include "korv/sync.h"
#include "linedaemon/daemon.h"
#include "linedaemon/modem.h"
#include "linedaemon/reply.h"
#include "linedaemon/state.h"

namespace korv::linedaemon {

void mdmn_put_modem_status(int status, int code, const char* text) {
  LdState& d = Dm();
  if (d.dm_portno == 0) return;
  const std::string file = InstFile("service/DevMon_ModemInfo.dat");
  auto mutex = korv::NamedMutex::Create("Korvane_Modem_Status_Mutex");
  if (!mutex) {
    Log("Modem Status Lock error! Code=[%d]", errno);
    return;
  }
  const korv::WaitResult w = mutex->Lock(korv::kInfinite);
  if (w != korv::WaitResult::Signaled && w != korv::WaitResult::Abandoned) {
    Log("Modem Status Lock wait error! Code=[%d]", errno);
    return;
  }
  korv::profile::WriteString(file, d.dm_portname, "Status", std::to_string(status));
  korv::profile::WriteString(file, d.dm_portname, "ErrorCode", std::to_string(code));
  if (code == 4) korv::profile::WriteString(file, d.dm_portname, "ResponseData", text ? text : "");
  d.dm_lastcheck = std::time(nullptr);
  if (status != d.dm_modem_status)
    Log("Modem Status.[%s] Code=[%d] Data=[%s]", status == 2 ? "Down" : status == 1 ? "Use" : "Active", code,
        text ? text : "");
  d.dm_modem_status = status;
  mutex->Unlock();
}

void mdmn_check_modem_status(int interval) {
  LdState& d = Dm();
  if (d.dm_portno == 0 || d.dm_mdfd < 0) return;
  if (interval && std::time(nullptr) - d.dm_lastcheck < d.dm_check_interval) return;
  const int ch = d.dm_mdfd;
  std::string rc;
  if (!IsTpLine()) {
    if (bel_modem_write_nolog(ch, "AT") != 0) {
      mdmn_put_modem_status(2, d.dm_line_lost ? 3 : 2, nullptr);
      return;
    }
    for (int rings = 0;; ++rings) {
      // Rings without end are no answer either.
      if (rings >= ReplyReader::kMaxUnanswered || bel_modem_getrc_nolog(ch, rc, 13) != 0) {
        mdmn_put_modem_status(2, 3, nullptr);
        return;
      }
      if (rc == "RING") {
        Log("[RING]");
        continue;  // counted by the reader
      }
      if (rc == "OK")
        mdmn_put_modem_status(0, 0, nullptr);
      else
        mdmn_put_modem_status(2, 4, rc.c_str());
      return;
    }
  }
  if (bel_tp_write_nolog(ch, TpCommand(6000), 1) != 0) {
    mdmn_put_modem_status(2, d.dm_line_lost ? 3 : 2, nullptr);
    return;
  }
  if (bel_tp_getrc_nolog(ch, rc, 13) != 0) {
    mdmn_put_modem_status(2, 3, nullptr);
    return;
  }
  const int n = bel_modem_rcode(rc);
  if (n == kRcGood || n == kRcGood1) {
    mdmn_put_modem_status(0, 0, nullptr);
    return;
  }
  bool ring2 = false;
  if (n == kRcRing1) {
    Log("[RING1]");
    mdmn_tp_ring1();
    d.dm_ringset_no = 1;
    mdmn_tp_ring_report();
  } else if (n == kRcRing2) {
    Log("[RING2]");
    d.dm_ringset_no = 1;
    mdmn_tp_ring_report();
    ring2 = true;
  } else {
    mdmn_put_modem_status(2, 4, rc.c_str());
    return;
  }
  // Reading on after a ring: the status answer may still come.
  int status = 0, code = 0;
  std::string data;
  for (int lines = 0; lines < ReplyReader::kMaxUnanswered; ++lines) {
    if (bel_tp_getrc(ch, rc, 13) != 0) break;
    if (rc == "RING LOST") {
      Log("[RING LOST]");
      continue;
    }
    if (rc == "GOOD1") break;
    status = 2;
    code = 4;
    data = rc;
    break;
  }
  if (ring2) mdmn_tp_ring2();
  mdmn_put_modem_status(status, code, code == 4 ? data.c_str() : nullptr);
}

}  // namespace korv::linedaemon
