// Starting other programs from a graphical program: from an argument vector
// (never through a shell), in a process group of their own, not waited for.
// Started programs are kept and reaped as they end, so none is left as a
// zombie and none is killed when its starter ends.
#pragma once

#include <string>
#include <vector>

namespace korv {
struct SpawnError;
}

// False when the program could not be started (error says why).
bool KorvLaunchDetached(const std::vector<std::string>& argv, korv::SpawnError* error = nullptr);
// The same with input on the program's standard input (then closed): how a
// secret reaches a program without standing in its argument vector.
bool KorvLaunchDetachedWithInput(const std::vector<std::string>& argv, const std::string& input,
                                 korv::SpawnError* error = nullptr);
// Reaps the programs started here that have ended (every launch does it too).
void KorvReapLaunched();
// How many programs started here still run (tests).
int KorvLaunchedRunning();
