// Words and the one verb of phonecallcmd.
#pragma once
#include <string>
#include <vector>

#include "korvcloud/error.h"
#include "korvcmd/cancel.h"
#include "korvcmd/log.h"

namespace phonecall {

using Args = std::vector<std::string>;
int Cmd(const korvcmd::Cancel& ctx, korvcmd::LogChannel& ch, const Args& args);
int NotifyMain(const korvcmd::Cancel& ctx, korvcmd::LogChannel& ch, const Args& args);
// The command-line error report of every level: 4040, the text, the usage.
int errorMesageCmdArgs(korvcmd::LogChannel& ch, const korv::cloud::Error& err, const std::string& usage);

}  // namespace phonecall
