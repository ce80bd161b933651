// HOOK: stand-ins for the handlers that plug into the service process (see
// alertcore/hooks.h). Each keeps the service running and logs what it was
// asked; replace a body when its handler exists.
#include "alertcore/hooks.h"

#include <cstring>

#include "commiolib.h"
#include "korvnotify/mrb.h"
#include "logcore.h"

namespace korv::notify {

// ---- start-up --------------------------------------------------------------

void dmain_get_monitor_flags(DmState& st) {
  // HOOK(child programs): no monitor service or auxiliary program runs yet;
  // the network monitor is therefore off and its pipe not selected.
  st.dm_netmon_off = 1;
}

void dmain_exec_children(DmState&) {
  // HOOK(child programs): start the network monitor and the other children.
}

int dmain_migrate_callscripts(DmState&) {
  // HOOK(call-script migration): nothing to migrate.
  return 0;
}

int dmain_uplink_entry(DmState&, int) {
  // HOOK(uplink): the uplink entries succeed.
  return 1;
}

void dmain_stack_recovery(DmState& st) {
  // HOOK(stack recovery): the stack store is reloaded here; the saved
  // request queue is part of the recovery.
  Recv_NrbBinary(st);
}

void dmain_check_notify_admin(DmState&) {
  // HOOK(administrator notice).
}

void dmain_notify_admin(DmState& st) {
  // HOOK(administrator notice): only the next due time moves on.
  st.dm_next_admin_notice = 0;
}

void dmain_event_command(DmState& st, const char* event) {
  // HOOK(commands): the command configured for the event is run here.
  LogPrintf(st.dm_log, "dmain_event_command:%s.", event);
}

void bel_shell_create_process(DmState& st, const std::string& commandLine, bool) {
  // HOOK(commands): the command is started here as a program of its own.
  LogPrintf(st.dm_log, "bel_shell_create_process:not run [%s]", commandLine.c_str());
}

// ---- main loop -------------------------------------------------------------

std::vector<StopTarget> dmain_child_stop_targets(DmState&) { return {}; }
std::vector<int> dmain_child_channels(DmState&) { return {}; }
void dmain_child_ended(DmState&, int) {}

void dmain_release_chain(DmState&, int) {
  // HOOK(stack table): move the chain's entries to the main stack chain.
}

void dmain_release_timespec(DmState& st, time_t) {
  // HOOK(stack table): release the due time-specified entries.
  st.dm_next_time = -1;
}

void belnotify(DmState&, int) {
  // HOOK(dispatch): dispatch the entries of the chain (mode 1 main, 2 line-wait).
}

bool dmain_start_cleanup_thread(DmState&) {
  // HOOK(image clean-up).
  return false;
}

void dmain_check_cleanup_thread(DmState&) {}

// ---- requests --------------------------------------------------------------

void beldrecb(DmState& st, const KorvNrb& nrb, int netid) {
  // HOOK(stack entries from requests): the request becomes stack entries
  // here and the requester is answered.
  LogPrintf(st.dm_log, "beldrecb:request nstkid=%d type=%d net=%d group=[%.3s] (not stacked)", nrb.nrb_nstkid,
            nrb.nrb_type, netid, nrb.nrb_groupid);
}

void dmain_nstk_cancel(DmState& st, int mode) {
  // HOOK(cancel).
  LogPrintf(st.dm_log, "dmain_nstk_cancel:mode=%d kind=%d operator=[%s]", mode, st.dm_crb.crb_kind,
            st.dm_crb.crb_operator);
}

void dmain_nethold(DmState& st, int hold, const char* key, const char* operatorName) {
  // HOOK(network-monitor hold).
  LogPrintf(st.dm_log, "dmain_nethold:%s [%.*s] operator=[%s]", hold ? "hold" : "release", 64, key, operatorName);
}

// ---- results ---------------------------------------------------------------

void beldgetm(DmState& st, pattr* pa) {
  // HOOK(result reception): read, check and dispatch the daemon's blocks.
  const int pipe = st.dm_pipe_modem[static_cast<size_t>(pa->pa_number)];
  if (MrbRead(pipe, st.dm_mrb) != 0) {
    LogPrintf(st.dm_log, "beldgetm:READ(MRB[%d]) error.[%s][%d]", pa->pa_number - 1, KORGetIOErrorFunc(pipe),
              KORGetIOErrorCode(pipe));
    st.dm_fatal = 1;
    return;
  }
  LogPrintf(st.dm_log, "beldgetm:MRB[%d] mrb_type=%d mrb_rcode=%d mrb_result=%d", pa->pa_number - 1,
            st.dm_mrb.mrb_type, st.dm_mrb.mrb_rcode, st.dm_mrb.mrb_result);
}

void beldgeti(DmState& st) {
  // HOOK(network-monitor link).
  if (KOR_SIM_READ(st.dm_pipe_isd, st.dm_irb.data(), static_cast<int>(kIrbSize)) != static_cast<int>(kIrbSize))
    st.dm_fatal = 1;
}

void beldgetiptel(DmState& st) {
  // HOOK(IP telephone link).
  if (MrbRead(st.dm_pipe_iptel, st.dm_mrb) != 0) st.dm_fatal = 1;
}

void dmain_suspend_line_entry(DmState&, pattr*) {
  // HOOK(stack table): the entry of the main chain served on this line is
  // suspended and, when cancelled meanwhile, cancelled here.
}

}  // namespace korv::notify
