// Whether a program stores a file durably, seen from outside: the program
// runs under strace, and the test reads the system calls that store data.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace korv::test {

// Runs the command line (a shell line of fixed text; paths from the fixture)
// under strace and returns its fsync, fdatasync and rename calls in order,
// as strace prints them with the paths of descriptors ("fsync(3</a/b>) = 0").
// exitCode gets the command's exit status.
std::vector<std::string> TraceStoreCalls(const std::string& commandLine, const std::filesystem::path& log,
                                         int* exitCode = nullptr);

// True when the calls hold, in this order: a sync of another file of the
// target's folder, its rename over the target, and a sync of the folder.
// That is a replace that a crash right after it cannot undo.
bool DurablyReplaced(const std::vector<std::string>& calls, const std::filesystem::path& target);

}  // namespace korv::test
