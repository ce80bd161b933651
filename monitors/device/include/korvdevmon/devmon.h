// devmonsvc: the process frame. Start-up, one thread per device kind, the
// wait for the product stop event and the daily restart:
//
//   stop event      the kind threads are left where they are and the
//                   process ends with 0 (nothing saved: a fresh start follows)
//   restart time    unless every kind runs in parallel mode, the first local
//                   midnight more than 600 s away: the kind threads save
//                   their entries' states to DevMon_Status.dat, the process
//                   ends with 1 and the notification service starts it again
//                   with "-R", which takes those states back
//   start failure   -1
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace korv::devmon {

// True when an argument is exactly "-R" (logged).
bool Analyze_CommandLine(const std::vector<std::string>& args);

// The restart time: nullopt to wait without limit (every kind in parallel
// mode, or the calendar conversion failed); else the target local time as
// seconds since 1970.
std::optional<std::time_t> Calculate_WaitEndEventTime(const std::string& devMonDat, std::time_t now);

// The whole program; the exit code.
int DevMonMain(int argc, char** argv);

}  // namespace korv::devmon
