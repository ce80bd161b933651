// The power monitor's groups of the status viewer's tests, saved by the
// power monitor settings' own data class, and the power controller
// simulator's script they watch.
#pragma once
#include <string>
#include <vector>

#include "Pwrmondat.h"

namespace svtest {

// Outlet 2 is off at the first pass and is switched on; outlet 3 is on.
inline constexpr char kController[] =
    "on connect -> Remote Power Controller\\r\\n\n"
    "\\r\\n -> Password:\n"
    "Rc7secret\\r\\n -> Rc7secret\\r\\nOK\\r\\n\n"
    "PROMPT=0\\r\\n -> OK\\r\\n\n"
    "VER\\r\\n -> VER 2.10\\r\\n\n"
    "POS\\r\\n -> POS 1011\\r\\n times=2\n"
    "POS\\r\\n -> POS 1111\\r\\n\n"
    "PON2\\r\\n -> PON2 220 done\\r\\n\n"
    "Q\\r\\n -> none\n";

// One power monitor group saved by the settings' data class into the
// service's folder of the installation.
struct Host {
  std::string addr, name;
  int type = 1;  // device
  int outlet = 1;
  int port = 0;
  std::string password;
  int monType = 0;
  int acAction = -1;  // -1: none of its own
  int connect = 0;
  int com = 1;
};

inline std::string SaveGroup(const std::string& id, const std::string& comment, const std::vector<Host>& hosts,
                             int cycleMinutes = 1, bool notifyStart = false) {
  TKorvPowermonGrp g(PowerMonServiceDir());
  g.Id = id;
  g.Comment = comment;
  g.MonitorCycleUnit = 0;
  g.MonitorCycleValue = cycleMinutes;
  g.DftAc_MonType = 0;
  g.NotifyStart = notifyStart;
  g.Hosts = std::make_unique<TKorvPowermonHostList>();
  for (const Host& h : hosts) {
    auto host = std::make_unique<TKorvPowermonHost>();
    host->HostAddr = h.addr;
    host->HostName = h.name;
    host->HostType = h.type;
    host->SocketNo = h.outlet;
    host->ConnectType = h.connect;
    host->ComNo = h.com;
    host->NetPort = h.port;
    host->SetLogin = !h.password.empty();
    host->Password = h.password;
    host->SetMon = true;
    host->MonType = h.monType;
    host->SetAction = h.acAction >= 0;
    host->AcPwAction = h.acAction < 0 ? 0 : h.acAction;
    g.Hosts->Add(std::move(host));
  }
  if (!g.Save()) return {};
  return g.Section;
}

}  // namespace svtest
