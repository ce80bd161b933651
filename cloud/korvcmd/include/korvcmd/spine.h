// The run of a cloud command: default configuration, log folder, debug log
// written by a logger thread from the log channel (1,024 lines), an interrupt
// watcher (signalfd on SIGINT and SIGTERM) that cancels the run, the command
// itself under a fault guard, and the orderly end. One implementation; each
// command gives its table.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "korvcmd/cancel.h"
#include "korvcmd/log.h"

namespace korvcmd {

struct CommandTable {
  std::string programName;   // "lineworkscmd"
  std::string debugLogName;  // "lineworkscmddbg.log"
  std::function<void()> loadDefaultConf;  // sets LogPath, LogSizeLimit, ... ; errors ignored
  std::function<int(const Cancel&, LogChannel&, const std::vector<std::string>&)> cmd;
};

int RunCommand(const CommandTable& table, int argc, char** argv);

}  // namespace korvcmd
