// Cancel of pending notifications and the network-monitor hold: what the
// main loop runs for a control record (CRB) of mode 8 and mode 12.
//
// Plugging in: dmain_nstk_cancel and dmain_nethold replace the stand-ins of
// alertcore/hooks.h (same signatures). Before the first pass the service
// installs the CancelHooks (cancel_set_hooks) so that the polls of a long
// cancel serve the line daemons, the network monitor and the IP telephone
// service, and hands dmain_nstk_cancel_sub / dmain_nstk_isbusy to the result
// handling and the dispatch, which drop entries the same way.
//
// Everything runs on the main loop thread; only the request queue is shared
// (always under dm_reqq_lock).
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "alertcore/service.h"
#include "korvnotify/nstk.h"
#include "korvnotify/state.h"
#include "korvrecords/crb.h"
#include "korvrecords/mrb.h"

namespace korv::notify {

// Where the cancel hands over to the rest of the service. An empty reader
// leaves its source out of the polls (its input then waits for the main
// loop); the others have the defaults given.
struct CancelHooks {
  // Reads and handles what a ready line daemon wrote (beldgetm).
  std::function<void(DmState&, pattr*)> daemonResult;
  // Reads the network monitor's record (beldgeti).
  std::function<void(DmState&)> netmonResult;
  // Reads the IP telephone service's block (beldgetiptel).
  std::function<void(DmState&)> iptelResult;
  // Turns the request in st.dm_nrb into stack entries. Default: beldrecb of
  // the stack library with nrb_netid and no entry.
  std::function<void(DmState&)> stackRequest;
  // Answers the requester of a parallel request (drecb_nrb_res): 0 sent.
  // Default: the answer record on the requester's reply pipe.
  std::function<int(DmState&, int code, int requester)> answerRequester;
  // Writes one request block to a daemon's channel: 0 when the whole block
  // went. Default: MrbWrite.
  std::function<int(int channel, const KorvMrb&)> writeBlock;
  // A queued request block taken out of the queue before the cancel
  // (handled: its entries were made). Default: nothing.
  std::function<void(DmState&, const ReqBlk*, bool handled)> requestTaken;
};
void cancel_set_hooks(CancelHooks hooks);
// Back to the defaults (tests).
void cancel_reset_hooks();

// ---- cancel ----------------------------------------------------------------

// Runs the cancel of the control record in st.dm_crb (mode 2). A request
// block that cannot be written to a line daemon sets dm_fatal (the service
// ends after the pass).
void dmain_nstk_cancel(DmState& st, int mode);
// The same with its result: 0, or -1 when a block could not be written.
int dmain_nstk_cancel_run(DmState& st, int mode);
// Stacks the queued NRBs that are not newer than the control record.
void dmain_nrb_cancel(DmState& st);
// 1 when the entry matches cancel kind `kind` with the key of crb (kind 2
// also its group); kind 3 may update ns_notifyid.
int isNSTKCancelType(NSTK* e, int kind, const KorvCrb& crb);
// 1 when the entry (or, for the head of a parallel group, any entry of its
// group) is being sent on a line.
int dmain_nstk_isbusy(const NSTK* e);
// Removes an entry that the caller has unlinked from its chain: counter,
// sibling list, content files (not for a child), stored data, the answer
// of a parallel head, the record. A parallel head takes the children still
// in its list with it (unlinked from whichever stack chain holds them, so
// the cursors of the stack chains move); a caller walking a chain starts
// its walk again after removing a head that had children. Every caller
// passes mode 2.
void dmain_nstk_cancel_sub(DmState& st, int mode, NSTK* e);
// The public log line (operation message 303) of a cancelled entry;
// canceller (the account that wrote the control record) and claimed (the
// operator its writer named, or null): CP932 as in the control record.
void dmain_nstk_cancel_msgput(DmState& st, const char* canceller, NSTK* e, const char* claimed = nullptr);
// The medium name and the destination of the log line (UTF-8).
void CancelMediumAndDestination(DmState& st, NSTK* e, std::string& medium, std::string& dest);

// ---- network-monitor hold --------------------------------------------------

// Hold (non-zero) or release of key (CP932, as in the control record),
// logged with operatorName (CP932).
void dmain_nethold(DmState& st, int hold, const char* key, const char* operatorName);
// The same for the control record in st.dm_crb.
void dmain_netmon_nethd(DmState& st);
// Texts below are UTF-8; the operator is crb_operator of st.dm_crb.
void dmain_netmon_hold(DmState& st, std::string_view host);
void dmain_netmon_genhold(DmState& st, std::string_view prefix);
void dmain_netmon_release(DmState& st, std::string_view host);
void dmain_netmon_genrelease(DmState& st, std::string_view prefix);
// The hold file (service/netmon_hd.dat of the installation).
std::string NetmonHoldFile(const DmState& st);

}  // namespace korv::notify
