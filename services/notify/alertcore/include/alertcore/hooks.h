// Where the work on pending notifications plugs into the service process.
//
// Each function below is called by the start-up, the main loop or the stop
// sequence at its documented place. Most are the handler libraries' own
// entries (cancel, children, direct, lineside, netmon, results, stack);
// src/hooks.cpp forwards the rest and hands every library the service
// routines it calls back. Keep the signatures: the callers do not change.
#pragma once
#include <ctime>
#include <string>
#include <vector>

#include "alertcore/service.h"

namespace korv::notify {

// ---- start-up --------------------------------------------------------------

// Which monitor services and auxiliary programs run (read at start).
void dmain_get_monitor_flags(DmState& st);
// Starts the network monitor and the other child programs, in order, after
// the line daemons.
void dmain_exec_children(DmState& st);
// Moves the IP telephone call scripts: 0 nothing to do or done, 1000 failed.
int dmain_migrate_callscripts(DmState& st);
// The uplink entries (1 and 2 with the group, 3 for the ring thread):
// non-zero on success.
int dmain_uplink_entry(DmState& st, int entry);
// Hands the service's routines to the handler libraries (request
// handling, dispatch, results, cancel, children, network monitor); called
// once at start before the monitor flags are read.
void dmain_install_handlers(DmState& st);
// Recovers the stack at start; reloads the saved request queue too.
void dmain_stack_recovery(DmState& st);
// Administrator notice: settings check at start and the notice itself.
void dmain_check_notify_admin(DmState& st);
void dmain_notify_admin(DmState& st);
// Runs the command configured for an event ("SvcStart", "SvcStop",
// "ModemError").
void dmain_event_command(DmState& st, const char* event);
// Starts a configured command line as a program of its own (no wait).
void bel_shell_create_process(DmState& st, const std::string& commandLine, bool wait, const std::string& label);

// ---- main loop -------------------------------------------------------------

// The running child programs the stop sequence waits for (watch order).
std::vector<StopTarget> dmain_child_stop_targets(DmState& st);
// The end channels of the running child programs, in watch order.
std::vector<int> dmain_child_channels(DmState& st);
// A child whose end channel was found ready: applies its rule.
void dmain_child_ended(DmState& st, int channel);
// Releases the no-notify-time (3) or line-wait (2) chain to the main chain.
void dmain_release_chain(DmState& st, int which);
// Releases the due entries of the time-specified chain.
void dmain_release_timespec(DmState& st, time_t now);
// The dispatch: mode 1 the main stack chain, mode 2 the line-wait chain.
void belnotify(DmState& st, int mode);
// Desktop image clean-up thread: start one / is one still running.
bool dmain_start_cleanup_thread(DmState& st);
void dmain_check_cleanup_thread(DmState& st);

// ---- requests --------------------------------------------------------------

// Makes the stack entries of a notification request (dm_nrb).
void beldrecb(DmState& st, const KorvNrb& nrb, int netid);
// Cancel of pending notifications (control record in dm_crb).
void dmain_nstk_cancel(DmState& st, int mode);
// Hold (non-zero) or release network monitoring of a host.
void dmain_nethold(DmState& st, int hold, const char* key, const char* operatorName);

// ---- results ---------------------------------------------------------------

// (The blocks a line daemon wrote: beldgetm of korvnotify/results.h.)
// The network monitor's record / the IP telephone service's blocks.
void beldgeti(DmState& st);
int beldgetiptel(DmState& st);
// Cancels one stack entry of the main chain whose line was stopped.
void dmain_suspend_line_entry(DmState& st, pattr* pa);

}  // namespace korv::notify
