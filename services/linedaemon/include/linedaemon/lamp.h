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

// What became of one lamp or board command.
struct LampRun {
  enum class End { Failed, Done, Queued, Started } end = End::Failed;
  std::string target;  // the lamp as the public lines name it ("host:port", "COM3")
  std::string cause;   // why it failed, in words
  bool ok() const { return end != End::Failed; }
};

// Runs a lamp or board command: args[0] is the program name, found where it
// is installed (korv::dev::SignalProgramFolder, the lookup the command
// receiver checks). wait: run and wait (the serial and network lamp
// commands in-process), else queue it (tag "Signal"). The text input, when
// not empty, goes to the program's standard input (such a program is
// started here, not queued: the queue carries no input; when it is not
// waited for and fails, its public line is written under head).
LampRun RunLampCommand(const std::vector<std::string>& args, bool wait, const std::string& input = "",
                       const std::string& head = "");

// The handler of type 29 (main loop).
int mdmn_sysranp();

}  // namespace korv::linedaemon
