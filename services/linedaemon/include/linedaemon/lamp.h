// The patrol-lamp worker (type 29): the lamp settings of a net entry or a
// direct request turned into the argument vector of the lamp command of
// the lamp's kind, run in-process (serial and network lamp libraries), as
// a program, or queued; NH-series and ISA units per location in parallel.
#pragma once
#include <string>
#include <vector>

#include "korvrecords/mrb.h"

namespace korv::linedaemon {

struct LampSettings {
  int action = 1;       // 0 off, 1 on, 2 relay pattern
  std::string relays = "1";
  int comport = 0;
  int network = 0;
  std::string address;
  int connKind = 0;     // 0 MsgHarbor by network, 1 MsgHarbor by line, 2 converter
  std::string password; // in the clear, in memory only
  int autoOff = 0;
  int autoOffSec = 0;
  int channel = 0;      // selector channel plus 1
  int kind = 0;         // 1, 2 maker; 3 NH; 4 ISA
  int noWait = 0;
  int listFile = 0;
  int convCorp = 0;
  std::string colors = "20000";
  std::string buzzer = "0";
  std::string user;
  int sound[3] = {0, 1, 0};
};

// The option texts of one request (empty: left out).
struct LampOptions {
  std::string action, relays, com, autoOff, channel, maker, converter, id;
};
LampOptions BuildLampOptions(const LampSettings& s, int nstkid);

// Settings of the direct lamp fields of a request block (the password
// deciphered).
LampSettings LampOfRequest(const KorvMrb& m);

// Runs a lamp command: args[0] is the program name, found in folder (the
// installation's program folder when empty). wait: run and wait (the
// serial and network lamp commands in-process), else queue it. The text
// input, when not empty, goes to the program's standard input. True when
// it ran (or was queued) with exit code 0.
bool RunLampCommand(const std::string& folder, const std::vector<std::string>& args, bool wait,
                    const std::string& input = "");

// The handler of type 29 (main loop).
int mdmn_sysranp();

}  // namespace korv::linedaemon
