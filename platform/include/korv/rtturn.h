// Leaving the real-time turn that AskRealtimeTurn (korv/process.h) takes.
#pragma once

namespace korv {

// Puts every thread of this process that runs under a real-time policy back
// under the fair policy, each with its own nice value and the slice asked for
// before the turn. Gives the number of threads moved; -1 when the thread list
// could not be read.
int LeaveRealtimeTurn();

}  // namespace korv
