// The command worker and the pool that runs awaited commands.
#pragma once

namespace korv::linedaemon {

// mrb_type 32: starts the command worker on dm_mrb (always a thread).
int mdmn_syscomd();
// The waiting thread of the daemon without a line: takes awaited commands
// from the wait list and runs each in an execution thread, never more at
// once than MnCmdMaxProcessCount (Setting\ExeCmd\CommandExecution, default
// 50, at most 64). Never returns.
void mdmn_thd_syscomd_waitcomplete();
// Starts that thread once.
void StartCommandWaitThread();

}  // namespace korv::linedaemon
