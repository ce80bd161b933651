// Named commands, child programs with text on their input, digit voice
// files, and location lists of devices.
#pragma once
#include <string>
#include <vector>

#include "strlistlib.h"

namespace korv::linedaemon {

// Runs the named command of the settings ("ROOT\Setting\Command\<name>",
// key Command): split into words, variables expanded per word, started
// (never through a shell) or handed to the patrol-lamp command. 0.
int bel_shell_syscom(const std::string& name);
// Starts a command line (split into words) with text on its input; waits
// for its end or the daemon's stop event. 0 with *exitCode, 1016 when the
// stop event came first, 1000 on failure.
int bel_shell_exec_pipe(const std::string& commandLine, int* exitCode, const std::string& text);
// Joins the digit voice files of digits (then the closing file) into out.
int belvmake(const std::string& digits, const std::string& out, const char* closingFile);
// Fills list with the addresses of a location text (file, "+" list or one
// address with a port); a result code of the shared table.
int ParseLocationStrings(const std::string& location, int fileMode, int listMode, KORV_STRINGLIST* list,
                         std::string& port);
// Runs a command line (words, no shell) as the service's command runner
// does: 1 when started (and waited for with wait).
int RunCommandWords(const std::vector<std::string>& words, bool wait, int* status,
                    const std::string& label = "コマンド");

}  // namespace korv::linedaemon
