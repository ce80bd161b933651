// Where the handler libraries plug into the service process (see
// alertcore/hooks.h). The handlers live in the libraries of the notify
// folder; this file hands each the routines of the service it calls back.
#include "alertcore/hooks.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "commiolib.h"
#include "kobjlib.h"
#include "mailconflib.h"
#include "korvnotify/cancel.h"
#include "korvnotify/children.h"
#include "korvnotify/dialcmdexec.h"
#include "korvnotify/direct.h"
#include "korvnotify/dispatch.h"
#include "korvnotify/drecb.h"
#include "korvnotify/letter.h"
#include "korvnotify/lineside.h"
#include "korvnotify/mrb.h"
#include "korvnotify/netmonlink.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/nifreq.h"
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
  // The user's settings are read only for a net that has the command.
  UserProperty prop;
  bel_shell_netcom(st, group.c_str(), netId.c_str(), which, e, [&]() -> const UserProperty* {
    if (!user) return nullptr;
    if (!GetUserProperty(user->UserId, prop)) prop.name = user->UserId;
    return &prop;
  });
}

std::string NetIdText(int netno) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", netno);
  return buf;
}

// The request block last written to each line daemon: a call that the
// line's supervision gives up is answered for from it.
std::array<std::unique_ptr<KorvMrb>, kMaxLineDaemons + 1> g_sent;

int WriteAndKeep(DmState& st, int channel, const KorvMrb& m) {
  if (channel < 0) return -1;
  const int w = KOR_SIM_WRITE(channel, &m, KORV_MRB_SIZE);
  if (w != KORV_MRB_SIZE) return w;
  for (int n = 1; n <= kMaxLineDaemons; ++n) {
    if (st.dm_pipe_modem[static_cast<size_t>(n)] != channel) continue;
    auto& kept = g_sent[static_cast<size_t>(n)];
    if (!kept) kept = std::make_unique<KorvMrb>();
    *kept = m;
    break;
  }
  return w;
}

}  // namespace

void dmain_install_handlers(DmState& st) {
  drecb_set_hooks(DrecbHooks{
      .analyzeHost = [](DmState& st) { return netmon::drecb_analyze_host(st); },
      .nifRequest = [](DmState& st, const std::string& path) { return netmon::drecb_nifspecy_report(st, path); },
      .ports = WakePorts,
  });
  bel_shell_set_dialcmd_hook([](DmState& st, const std::vector<std::string>& words, NSTK* e) {
    netmon::bel_exec_dialcmd_words(st, words, e);
  });
  // A mail confirmation that stayed unconfirmed notifies the other nets of its item.
  notify_GRD_set_other_nets([](DmState& st, NSTK* e, const KorGrpMailConfirm& item) {
    netmon::bel_notify_net_list(st, item, e);
  });
  netmon::SetFatalRoutine([](DmState& st, const char* step, int number) { dmain_fatal(st, step, number); });

  children::SetHooks(children::Hooks{
      .fatal = [](DmState& st, const char* function, int code, int selector) {
        dmain_fatal(st, function, code, selector);
      },
      .sigck = [](DmState& st, const char* name, int number) { dmain_sigck(st, name, number); },
      .mailConfConvert =
          [] {
            // The records library converts under its own record lock; its reason goes on as errno.
            const int ok = ::MailConfConvertV1toV2();
            if (!ok) errno = static_cast<int>(KorvGetLastError());
            return ok;
          },
      .mailConfRecords = [] { return ::MailConfRecordsExist() != 0; },
      .loadNetMon = [](DmState& st, const std::string& path, children::NetMonSummary& out) {
        return netmon::dmain_load_netmon_groups(st, path, &out.groups, &out.anyParent);
      },
  });
  // The default installation has none of the monitor programs yet: one that
  // is not installed counts as not configured.
  children::SetSkipAbsentPrograms(true);

  cancel_set_hooks(CancelHooks{
      .daemonResult = [](DmState& st, pattr* pa) { beldgetm(st, pa); },
      .netmonResult = [](DmState& st) { beldgeti(st); },
      .iptelResult = [](DmState& st) { beldgetiptel(st); },
      .stackRequest = {},
      .answerRequester = [](DmState& st, int code, int requester) { return drecb_nrb_res(st, code, requester); },
      .writeBlock = {},
      .requestTaken = [](DmState&, const ReqBlk* blk, bool handled) { dmain_reqq_taken(blk, handled); },
  });

  direct_set_hooks(DirectHooks{
      .now = {},
      .writeBlock = [&st](int channel, const KorvMrb& m) { return WriteAndKeep(st, channel, m); },
      .sendToCatcher = {},
      .reloadRequests = [](DmState& st) { return Recv_NrbBinary(st); },
      .stopCheck = [](DmState& st) { dmain_sigck(st, nullptr, 0); },
  });

  DispatchHooks d;
  d.writeBlock = [&st](int channel, const KorvMrb& m) { return WriteAndKeep(st, channel, m); };
  d.netCommand = [](DmState& st, NSTK* e, const char* which, const NetUser* user) {
    NetCommand(st, e->ns_group, NetIdText(e->ns_netno), which, e, user);
  };
  d.nstkIsBusy = [](DmState&, NSTK* e) { return dmain_nstk_isbusy(e); };
  d.nstkCancelSub = [](DmState& st, NSTK* e, int mode) { dmain_nstk_cancel_sub(st, mode, e); };
  d.answerRequester = [](DmState& st, int code, int requester) { drecb_nrb_res(st, code, requester); };
  d.stopCheck = [](DmState& st) { dmain_sigck(st, nullptr, 0); };
  d.webServerConfigured = [](DmState&) {
    char host[512], own[512];
    GetWebSvrPosition(host, sizeof host, own, sizeof own);
    return host[0] != '\0';
  };
  direct_fill_dispatch_hooks(d);
  dispatch_set_hooks(std::move(d));

  ResultHooks r;
  r.merrp = [](DmState& st, pattr* pa) { return dmain_merrp(st, pa); };
  r.mclos = [](DmState& st, pattr* pa) { return dmain_mclos(st, pa); };
  r.errp = [](DmState& st) { dmain_errp(st); };
  r.stop = [](DmState& st) { dmain_sigck(st, nullptr, 0); };
  r.eventCommand = [](DmState& st, const char* event) { bel_shell_event_command(st, event); };
  r.cancelSub = [](DmState& st, NSTK* e, int mode) { dmain_nstk_cancel_sub(st, mode, e); };
  r.netCommand = NetCommand;
  r.returnAction = [](DmState& st, const std::string& commandLine, NSTK* e, const std::string& returnText) {
    // The context is the block's: its net, time, number, contents and group.
    const KorvMrb& m = st.dm_mrb;
    auto contents = std::make_unique<KorNotifyContents>();
    LetterRecord letter;
    letter.id = m.mrb_id;
    letter.time = m.mrb_nstktime;
    letter.nstkid = m.mrb_nstkid;
    letter.separator = "\n";
    if (m.mrb_addinfo) {
      ContentsFromWire(m.mrb_notifyinfo, *contents);
      letter.contents = contents.get();
    }
    letter.groupId = MrbGroupId(m);
    if (letter.groupId.empty()) letter.groupId = st.dm_groupid;
    letter.extra = {{"~cmdreturnvalue~", returnText}};
    bel_shell_run_command_letter(st, commandLine, letter, e);
  };
  r.webSvrPosition = [](DmState&) {
    char host[512], own[512];
    GetWebSvrPosition(host, sizeof host, own, sizeof own);
    return std::string(host);
  };
  r.nrbRes = [](DmState& st, int code, int requester) { return drecb_nrb_res(st, code, requester); };
  r.userProperty = [](const std::string& userId, NetUser& user) { return GetNetUserProperty(userId, user) != 0; };
  r.relayRoom = [](DmState& st) {
    // The lines of the mails handed out here in one write, as a pass's.
    logcore::HeldLines held;
    dispatch_relay_room(st);
  };
  lineside_plug_result_hooks(r);
  getm_set_hooks(std::move(r));

  // The net walk writes the record of a used-up item itself.
  static bool registered = false;
  if (!registered) {
    getm_register_walk_records();
    registered = true;
  }
}

// ---- start-up --------------------------------------------------------------

void dmain_get_monitor_flags(DmState& st) { children::dmain_get_monitor_flags(st); }

void dmain_exec_children(DmState& st) { children::dmain_exec_children(st); }

int dmain_uplink_entry(DmState&, int) {
  // No uplink is attached to this installation: every entry succeeds and
  // changes nothing.
  return 1;
}

void dmain_event_command(DmState& st, const char* event) { bel_shell_event_command(st, event); }

void bel_shell_create_process(DmState& st, const std::string& commandLine, bool wait, const std::string& label) {
  const std::vector<std::string> argv = SplitCommandWords(commandLine);
  if (argv.empty()) return;
  int status = 0;
  bel_shell_create_process(st, argv, wait, &status, CommandName{"", label});
}

// ---- main loop -------------------------------------------------------------

std::vector<StopTarget> dmain_child_stop_targets(DmState& st) {
  std::vector<StopTarget> out;
  for (const auto& e : children::dmain_child_stop_targets(st)) out.push_back(StopTarget{e.name, e.number, e.proc});
  return out;
}
std::vector<int> dmain_child_channels(DmState& st) { return children::dmain_child_channels(st); }
void dmain_child_ended(DmState& st, int channel) { children::dmain_child_ended(st, channel); }

void dmain_release_chain(DmState& st, int which) { bel_NSTK_chain_release(st, which); }

void dmain_release_timespec(DmState& st, time_t now) { bel_NSTK_timespec_release(st, now); }

// ---- requests --------------------------------------------------------------

void beldrecb(DmState& st, const KorvNrb& nrb, int netid) {
  if (&nrb != &st.dm_nrb) st.dm_nrb = nrb;
  beldrecb(st, netid, nullptr);
}

// ---- results ---------------------------------------------------------------

void beldgeti(DmState& st) { netmon::beldgeti(st); }

void dmain_suspend_line_entry(DmState& st, pattr* pa) {
  static const char* const kMe = "dmain_merrp";
  for (auto* e = static_cast<NSTK*>(ChainFirst(&st.dm_stack)); e; e = static_cast<NSTK*>(ChainNext(&st.dm_stack))) {
    if (e->ns_port != pa->pa_number) continue;
    LogPrintf(st.dm_log, "%s:suspend noitfy=[%04d]", kMe, e->ns_netno);
    // No result will come from the line: the call ends failed, logged,
    // recorded and evaluated like any other, before the entry is walked on.
    const auto& sent = g_sent[static_cast<size_t>(pa->pa_number)];
    if (sent && sent->mrb_nstkid == e->NSTKID) {
      pa->pa_lastnstkid = e->NSTKID;
      pa->pa_lasttime = ::time(nullptr);
      getm_line_abandoned(st, pa, *sent);
      return;
    }
    e->ns_port = 0;
    NstkSendableChanged(e);
    --st.dm_psndcnt;
    LogPrintf(st.dm_log, "%s:dm_psndcnt = %d", kMe, st.dm_psndcnt);
    pa->pa_lastnstkid = e->NSTKID;
    pa->pa_lasttime = ::time(nullptr);
    if (e->ns_cancelled) {
      NstkUnlink(e, &st.dm_stack);
      dmain_nstk_cancel_sub(st, 2, e);
    }
    return;
  }
}

}  // namespace korv::notify
