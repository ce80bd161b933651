// outletcmd: switches one outlet of a remote power controller.
//
//   outletcmd -x device -m on|off|TmrOff|offon [-t seconds] [-l COMn] [-c outlet] [-i host[:port]]
//
// -m: on, off, off after the interval (TmrOff), off and on again after the
// interval (offon). -l: the controller on a COM port; -i: on the network
// (port 23 unless given), its log-in password the first line of standard
// input, so that it never shows in a process list. -c: the outlet (1 when
// not given). Exit code 0 when the controller did it, 1 on bad arguments,
// 2 when the controller could not be reached or refused.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "korv/front.h"
#include "logcore.h"
#include "powerlib/powerlib.h"

namespace {

bool Number(const std::string& text, int& out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  out = std::atoi(text.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"outletcmd", "usage: outletcmd -x <device> -m on|off|TmrOff|offon [-t <seconds>] [-l COM<n>] [-c <outlet>]\n"
    "                 [-i <host>[:<port>]]\n"
    "Switches one outlet of a remote power controller (-i: its password the first\n"
    "line of standard input). Exit code 0 done, 1 bad arguments, 2 the controller\n"
    "could not be reached or refused.", 2})) return *end;
  korv::logcore::Log log("System", "outletcmd.log");
  auto bad = [&](const char* what) {
    LogPrintf(log.Handle(), "outletcmd: %s", what);
    std::fprintf(stderr, "outletcmd: %s\n", what);
    korv::front::Told();
    return 1;
  };
  int device = 0, interval = 0, com = 0, outlet = 1, port = 23;
  std::string mode, host;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (i + 1 >= argc) return bad("an option without its value.");
    const std::string v = argv[++i];
    if (k == "-x") {
      if (!Number(v, device)) return bad("bad device number.");
    } else if (k == "-m") {
      mode = v;
    } else if (k == "-t") {
      if (!Number(v, interval)) return bad("bad interval.");
    } else if (k == "-l") {
      if (v.size() < 4 || v.compare(0, 3, "COM") != 0 || !Number(v.substr(3), com) || com < 1)
        return bad("bad COM port.");
    } else if (k == "-c") {
      if (!Number(v, outlet) || outlet < 1) return bad("bad outlet number.");
    } else if (k == "-i") {
      host = v;
      const size_t colon = host.rfind(':');
      if (colon != std::string::npos) {
        if (!Number(host.substr(colon + 1), port) || port < 1 || port > 65535) return bad("bad port.");
        host.erase(colon);
      }
      if (host.empty()) return bad("bad address.");
    } else {
      return bad("unknown option.");
    }
  }
  int first = 0, second = -1;  // powerlib actions: 1 power up, 0 power down
  if (mode == "on") {
    first = 1;
  } else if (mode == "off" || mode == "TmrOff") {
    first = 0;
  } else if (mode == "offon") {
    first = 0;
    second = 1;
  } else {
    return bad("unknown action.");
  }
  if (host.empty() && com == 0) return bad("neither a COM port nor an address.");
  std::string password;
  if (!host.empty()) std::getline(std::cin, password);

  LogPrintf(log.Handle(), "outletcmd: device[%d] action[%s] interval[%d] com[%d] outlet[%d] addr[%s:%d]", device,
            mode.c_str(), interval, com, outlet, host.c_str(), port);
  int rc = Powerlib_Init(log.Handle(), -1, 4000);
  if (rc != 0) {
    LogPrintf(log.Handle(), "outletcmd: powerlib not ready. code=%d", rc);
    return 2;
  }
  auto act = [&](int action) {
    const int outlets[1] = {outlet};
    const int r = Powerlib_RcShutdown(host.empty() ? nullptr : host.c_str(), port, host.empty() ? com : 0,
                                      password.c_str(), outlets, 1, action);
    LogPrintf(log.Handle(), "outletcmd: outlet %d %s: code=%d", outlet, action == 1 ? "on" : "off", r);
    return r;
  };
  if (mode == "TmrOff") std::this_thread::sleep_for(std::chrono::seconds(interval));
  rc = act(first);
  if (rc == 0 && second >= 0) {
    std::this_thread::sleep_for(std::chrono::seconds(interval));
    rc = act(second);
  }
  std::fill(password.begin(), password.end(), '\0');
  Powerlib_Term();
  return rc == 0 ? 0 : 2;
}
