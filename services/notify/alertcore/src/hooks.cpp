// Where the handler libraries plug into the service process (see
// alertcore/hooks.h). Stand-ins marked HOOK remain for the handlers still
// to come; each keeps the service running and logs what it was asked.
#include "alertcore/hooks.h"

#include <cstdio>
#include <cstring>

#include "commiolib.h"
#include "korvnotify/dispatch.h"
#include "korvnotify/drecb.h"
#include "korvnotify/letter.h"
#include "korvnotify/mrb.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/notifyrecord.h"
#include "korvnotify/nstk.h"
#include "korvnotify/results.h"
#include "korvnotify/shellcmd.h"
#include "logcore.h"
#include "regreadlib.h"

namespace korv::notify {

namespace {

std::vector<WakePort> WakePorts(DmState& st) {
  std::vector<WakePort> out;
  for (auto* p = static_cast<pattr*>(ChainFirst(&st.dm_ports)); p;
       p = static_cast<pattr*>(ChainNext(&st.dm_ports)))
    out.push_back(WakePort{p->pa_number, p->pa_port, p->ModemType, p->pa_busy});
  return out;
}

void NetCommand(DmState& st, const std::string& group, const std::string& netId, const char* which,
                NSTK* e, const NetUser* user) {
  if (!e) return;
  UserProperty prop;
  if (user) {
    if (!GetUserProperty(user->UserId, prop)) prop.name = user->UserId;
  }
  bel_shell_netcom(st, group.c_str(), netId.c_str(), which, e, user ? &prop : nullptr);
}

std::string NetIdText(int netno) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", netno);
  return buf;
}

}  // namespace

void dmain_install_handlers(DmState&) {
  drecb_set_hooks(DrecbHooks{
      .analyzeHost = {},
      .nifRequest = {},
      .ports = WakePorts,
  });

  DispatchHooks d;
  d.netCommand = [](DmState& st, NSTK* e, const char* which, const NetUser* user) {
    NetCommand(st, e->ns_group, NetIdText(e->ns_netno), which, e, user);
  };
  d.answerRequester = [](DmState& st, int code, int requester) { drecb_nrb_res(st, code, requester); };
  d.stopCheck = [](DmState& st) { dmain_sigck(st, nullptr, 0); };
  d.webServerConfigured = [](DmState&) {
    char host[512], own[512];
    GetWebSvrPosition(host, sizeof host, own, sizeof own);
    return host[0] != '\0';
  };
  dispatch_set_hooks(std::move(d));

  ResultHooks r;
  r.merrp = [](DmState& st, pattr* pa) { return dmain_merrp(st, pa); };
  r.mclos = [](DmState& st, pattr* pa) { return dmain_mclos(st, pa); };
  r.errp = [](DmState& st) { dmain_errp(st); };
  r.stop = [](DmState& st) { dmain_sigck(st, nullptr, 0); };
  r.eventCommand = [](DmState& st, const char* event) { bel_shell_event_command(st, event); };
  r.netCommand = NetCommand;
  r.shellExec = [](DmState& st, const std::string& commandLine) {
    bel_shell_run_command_text(st, commandLine, nullptr, st.dm_groupid, 0);
  };
  r.webSvrPosition = [](DmState&) {
    char host[512], own[512];
    GetWebSvrPosition(host, sizeof host, own, sizeof own);
    return std::string(host);
  };
  r.nrbRes = [](DmState& st, int code, int requester) { return drecb_nrb_res(st, code, requester); };
  r.userProperty = [](const std::string& userId, NetUser& user) { return GetNetUserProperty(userId, user) != 0; };
  getm_set_hooks(std::move(r));

  // The net walk writes the record of a used-up item itself.
  static bool registered = false;
  if (!registered) {
    getm_register_walk_records();
    registered = true;
  }
}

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
  dmain_install_handlers(st);
  Recv_NrbBinary(st);
  const bool discard =
      RegIniInt(st, "ROOT\\Setting", "ErrDialcmdNoSrvc", 0) != 0 || st.dm_canallstack != 0;
  if (discard) {
    KORDeleteAllNotifyInfo();
    return;
  }
  // Entries stored before the last end come back through the request
  // handling, which chains them and counts them again.
  KorvChain first{}, second{};
  bel_NSTK_ReLoad(st, &first, &second);
  for (KorvChain* chain : {&first, &second}) {
    while (auto* e = static_cast<NSTK*>(ChainFirst(chain))) {
      if (st.dm_ev_stop >= 0 && KORWaitEvent(st.dm_ev_stop, 0) == 0) dmain_sigck(st, nullptr, 0);
      ChainUnlink(chain);
      if (e->ns_parallel == 2) {
        bel_NSTK_free(e);
        continue;
      }
      std::memset(&st.dm_nrb, 0, sizeof st.dm_nrb);
      st.dm_nrb.nrb_type = KORV_NRB_TYPE_NOTIFY;
      beldrecb(st, e->ns_netno, e);
    }
  }
}

void dmain_check_notify_admin(DmState&) {
  // HOOK(administrator notice).
}

void dmain_notify_admin(DmState& st) {
  // HOOK(administrator notice): only the next due time moves on.
  st.dm_next_admin_notice = 0;
}

void dmain_event_command(DmState& st, const char* event) { bel_shell_event_command(st, event); }

void bel_shell_create_process(DmState& st, const std::string& commandLine, bool wait) {
  const std::vector<std::string> argv = SplitCommandWords(commandLine);
  if (argv.empty()) return;
  int status = 0;
  bel_shell_create_process(st, argv, wait, &status);
}

// ---- main loop -------------------------------------------------------------

std::vector<StopTarget> dmain_child_stop_targets(DmState&) { return {}; }
std::vector<int> dmain_child_channels(DmState&) { return {}; }
void dmain_child_ended(DmState&, int) {}

void dmain_release_chain(DmState& st, int which) { bel_NSTK_chain_release(st, which); }

void dmain_release_timespec(DmState& st, time_t now) { bel_NSTK_timespec_release(st, now); }

bool dmain_start_cleanup_thread(DmState&) {
  // HOOK(image clean-up).
  return false;
}

void dmain_check_cleanup_thread(DmState&) {}

// ---- requests --------------------------------------------------------------

void beldrecb(DmState& st, const KorvNrb& nrb, int netid) {
  if (&nrb != &st.dm_nrb) st.dm_nrb = nrb;
  beldrecb(st, netid, nullptr);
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
