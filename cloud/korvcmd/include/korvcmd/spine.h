// The run of a cloud command: default configuration, log folder, debug log
// written by a logger thread from the log channel (1,024 lines), an interrupt
// watcher (signalfd on SIGINT and SIGTERM) that cancels the run, the command
// itself under a fault guard, and the orderly end. One implementation; each
// command gives its table.
#pragma once
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "korvcloud/error.h"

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

using Verb = int (*)(const Cancel&, LogChannel&, const std::vector<std::string>&);
struct SubCommand {
  const char* word;
  Verb run;
};
// One level of a command's grammar: its -h, then the first word, lower-cased,
// picks the handler, which gets the words after it. A command-line error
// goes to cmdLineError, whose result is the level's.
int RunLevel(const Cancel& ctx, LogChannel& ch, const std::vector<std::string>& args, const char* usage,
             std::initializer_list<SubCommand> subs,
             const std::function<int(const korv::cloud::Error&)>& cmdLineError);

// A verb's usage text with its -h line completed.
std::string UsageText(const std::string& format);
// Words joined by single blanks.
std::string JoinWords(const std::vector<std::string>& words, size_t from = 0);
// The verb's configuration file (its -profile or the default) read by load,
// with the debug lines of the verbs; the error goes to the configuration report.
korv::cloud::Status LoadConfigFile(LogChannel& ch, const std::string& path,
                                   const std::function<korv::cloud::Status(std::istream&)>& load);

}  // namespace korvcmd
