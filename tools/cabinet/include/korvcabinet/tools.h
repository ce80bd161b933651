// The two programs over the cabinet module: the cabinet tool (packs the
// files of a list into one cabinet, unpacks a cabinet below a folder) and
// the log collection console (gathers logs, settings and the newest record
// files into one cabinet). Exit codes: 0 done, -1 failed.
#pragma once

#include <string>
#include <vector>

namespace korv::cabinet {

// args[0] is the program name.
int RunCabTool(const std::vector<std::string>& args);
int RunLogCollect(const std::vector<std::string>& args);

// "dir/base.ext" split as the programs need it; false when the folder, the
// base name or the extension is missing.
bool SplitCabinetPath(const std::string& path, std::string* folder, std::string* name);

}  // namespace korv::cabinet
