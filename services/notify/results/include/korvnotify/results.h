// Results that the line daemons write back: reception and routing by block
// type, the results of net-entry notifications, their evaluation with dial
// errors and escalation, confirmations, and the results of direct and
// indirect notifications.
//
// Everything here runs on the main loop thread and works on the shared block
// buffer st.dm_mrb and the current port (the daemon being read).
#pragma once
#include <functional>
#include <string>

#include "alertcore/service.h"
#include "groupinfolib.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/nstk.h"
#include "korvnotify/state.h"
#include "notifystacklib.h"

namespace korv::notify {

// Parts of the service that the result handling hands over to. An empty
// hook falls back to the behaviour given with it; the service sets every
// hook at start (getm_set_hooks) before the first result is read.
struct ResultHooks {
  // Forced stop of a daemon (stop state already set) / taking a closed
  // daemon's port out of service. Empty: nothing happens to the daemon.
  std::function<int(DmState&, pattr*)> merrp;
  std::function<int(DmState&, pattr*)> mclos;
  // The fatal-error routine (error record filled). Empty: dm_fatal is set.
  std::function<void(DmState&)> errp;
  // The stop event was found set during a burst of results. Empty: dm_fatal.
  std::function<void(DmState&)> stop;
  // Event command ("Phone" after a password notice).
  std::function<void(DmState&, const char* event)> eventCommand;
  // Handlers of the line-side events and of the mail-confirmation result
  // (types 10, 11 and 38, 15, 21, 25, 41). Empty: the block is logged and
  // handled as done (0).
  std::function<int(DmState&)> scriptEnd;
  std::function<int(DmState&)> ringReceive;
  std::function<int(DmState&)> faxStack;
  std::function<int(DmState&)> ringEnd;
  std::function<int(DmState&)> confirmAll;
  std::function<int(DmState&)> mailConfirm;
  // Deletion of a cancelled entry that is already unlinked (mode 2). Empty:
  // content files, stored entry and record are deleted and the counter of
  // its status lowered.
  std::function<void(DmState&, NSTK*, int mode)> cancelSub;
  // Net command event ("CmdNotify", "CmdEnd"); user null when none.
  std::function<void(DmState&, const std::string& group, const std::string& netId,
                     const char* event, NSTK*, const NetUser* user)>
      netCommand;
  // A return-value action of the command item of the block in dm_mrb: the
  // configured command line with the return-value text (empty after a
  // time-out). The runner expands its variables from the block's context
  // (id, time, number, contents, group, ~cmdreturnvalue~) and runs it as a
  // "%dialcmd/" request for the entry or as a command. Empty: logged only.
  std::function<void(DmState&, const std::string& commandLine, NSTK*, const std::string& returnText)>
      returnAction;
  // The web-console host position (empty when none is configured).
  std::function<std::string(DmState&)> webSvrPosition;
  // Answer to the requester of a parallel notification.
  std::function<int(DmState&, int code, int requester)> nrbRes;
  // Reads a user of the user file: true when found.
  std::function<bool(const std::string& userId, NetUser&)> userProperty;
  // Statistics records (final: 1 the outcome, 0 an attempt). Empty: the
  // record writer of the notification records, with the current port's line.
  std::function<void(DmState&, NSTK*, const KorGroupEntry*, const KorNetGroup*,
                     const KorNotifyNetStatus*, int final)>
      netRecord;
  std::function<void(DmState&, NSTK*, const KorNotifyDirect*, const KorNotifyDirectStatus*,
                     int final)>
      directRecord;
  std::function<void(DmState&, NSTK*, const KorNotifyIndirect*, const KorNotifyDirectStatus*,
                     int final)>
      indirectRecord;
  // A mail's answer gave its place at the relay back: the mails waiting for
  // one go out now. Empty: they go at the dispatch of the next pass.
  std::function<void(DmState&)> relayRoom;
};
void getm_set_hooks(ResultHooks hooks);
ResultHooks& getm_hooks();

// The port record of the daemon being read (null for results of the IP
// telephone service); stays set until the next call of beldgetm.
pattr* getm_current_port();
void getm_set_current_port(pattr* pa);

// ---- reception -------------------------------------------------------------

// Reads and handles one block of the daemon (a burst while the daemon
// without a line has notifications outstanding). The last handler's result
// (0 or -1), the block size when it ends on an unknown-type echo, -1 on a
// read failure (dm_fatal set).
// handBack (the main loop's reads): each mail answer that frees a place at
// the relay has the waiting mails go out (ResultHooks::relayRoom) before the
// next answer is read; the burst also ends when requests wait to be served.
int beldgetm(DmState& st, pattr* pa, bool handBack = false);
// Routes the block in st.dm_mrb to its handler by type; the handler's result.
int getm_dispatch(DmState& st);
// Type 3: writes the line side's entry IDs into the daemon's report file and
// answers with a type 3 block; 0, or -1 (dm_fatal) when the answer fails.
int getm_nstk_get(DmState& st);
// End of a line send on the current port.
void getm_dialoff(DmState& st);
// Count echo of a result to a daemon with a line; 0, -1 (dm_fatal) on failure.
int getm_nstk_cntput(DmState& st);
// A call out on a line that the service gives up (its daemon stopped
// answering or failed): the block sent for it is handled as its failed
// result (the line's loss as its cause, no echo to the daemon), through
// the handler of its type; the handler's result. The current port and
// st.dm_mrb are as they were on return.
int getm_line_abandoned(DmState& st, pattr* pa, const KorvMrb& sent);

// ---- results of net entries ------------------------------------------------

int getm_tel(DmState& st);
int getm_bell(DmState& st);
int getm_catch(DmState& st);
int getm_sysranp(DmState& st);
int getm_email(DmState& st);
int getm_fax(DmState& st);
int getm_syscomd(DmState& st);
int getm_tp(DmState& st);
int getm_sendagent(DmState& st);
int getm_sysweb(DmState& st);
int getm_sysboard(DmState& st);
int getm_sysdesktop(DmState& st);
int getm_sysmailgroup(DmState& st);
int getm_syscomd_rtn_action(DmState& st, NSTK* e);

// ---- evaluation -------------------------------------------------------------

// Evaluates the result in st.dm_mrb for the entry; 0. The entry may be
// freed (deleted) or moved to the re-stack chain on return.
int getm_notify_error1(DmState& st, NSTK* e);
int getm_notify_error2(DmState& st);
// Message number of the result text (0 none); may change mrb_dialerr.
int getm_error_result(DmState& st);
// Supplementary result text (empty for most results); 0.
int getm_error_result2(DmState& st, std::string& out);
int getm_lineblockage(DmState& st);
bool getm_is_entry_ending(int result);

// ---- confirmation -----------------------------------------------------------

// 1 the entry stays, 0 handled, -1 no entry with that number.
int getm_nstk_delete(DmState& st);

// ---- direct and indirect entries -------------------------------------------

int getm_mail_dial(DmState& st);

}  // namespace korv::notify
