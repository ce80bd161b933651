// Direct and indirect notifications (one request block carries the whole
// notification), the standby service's question to the main installation,
// the split of a parallel net entry into one child per telephone item, and
// the recovery of the stack store at start.
//
// Everything here runs on the main loop thread, except the alive check's
// network send, which blocks for at most its connect and answer time-outs.
#pragma once
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "korvnotify/dispatch.h"
#include "korvnotify/nstk.h"
#include "korvnotify/state.h"
#include "korvrecords/mrb.h"
#include "sendnotify.h"

namespace korv::notify {

// Where this library hands over to other parts of the service. Members left
// empty keep the default given with each.
struct DirectHooks {
  // The wall clock. Default: time().
  std::function<time_t()> now;
  // Writes one request block to a channel; the bytes written. Default:
  // KOR_SIM_WRITE of the whole block.
  std::function<int(int channel, const KorvMrb&)> writeBlock;
  // Sends a message file to the message catcher(s) at the "+"-joined
  // address text (sendnotify entry 1; port null: the default port): 0 when
  // delivered. Default: KormSendn_To_MessCatch.
  std::function<int(const char* addr, const char* file, int broadcast, int flag, const char* port)>
      sendToCatcher;
  // Reloads the saved request queue nrb.dat (Recv_NrbBinary). Default: none.
  std::function<int(DmState&)> reloadRequests;
  // The stop event was found set during recovery; the service ends here
  // (dmain_sigck with no name). Default: the walk stops, the entries not yet
  // walked stay in the store.
  std::function<void(DmState&)> stopCheck;
};
void direct_set_hooks(DirectHooks hooks);
void direct_reset();

// Sets the dispatch's directDispatch, standbyMainAlive and parallelSplit
// members to this library's handlers.
void direct_fill_dispatch_hooks(DispatchHooks& h);

// ---- direct and indirect dispatch ------------------------------------------

// An entry of status 3, 5, 6, 7 or 8 (the current element of the main stack
// chain): 0 a request block was written; 1 the entry was moved to the
// line-wait chain or deleted; -1 failure (unreadable data removes the entry;
// an unsupported medium or a failed write sets dm_fatal; a calendar failure
// leaves it for a later cycle).
int notify_mail(DmState& st, NSTK* e);

// ---- standby ---------------------------------------------------------------

// 1 when this service is a standby and the main installation's message
// catcher accepted the alive-check message; 0 otherwise (every failure).
int isActiveMainKorvane(DmState& st);
// Operation message 577 (user media) or 578 (other media) for an entry
// dropped because the main service answered; other kinds write nothing.
void LogStandbyMessage(DmState& st, int kind, const NSTK* e, std::string_view destUser);

// ---- parallel notification --------------------------------------------------

// Splits a parallel net entry into one child per telephone item of its net:
// the number of items examined, or -1 when the net properties cannot be
// read or memory runs out. A failure on the way deletes the children made
// so far; the parent goes on alone either way.
int notify_make_parallel(DmState& st, NSTK* parent);

// ---- recovery at start -------------------------------------------------------

// Looks at the sequence file before anything is numbered in this start: one
// missing, not a file, unreadable, empty or spoilt is made anew (what stood
// there kept aside), numbering going on after the last number in use (known:
// the numbers the caller's journal and book hold; the store's are added),
// and one behind that number is moved on; Message.log says what was found
// and done. currentLayout: the files only the current layout writes (the
// request journal, the number book) stood before this start, so a file
// without its FormatType line was cut short, not an earlier build's.
// dm_seqfile keeps what was found for the recovery.
void dmain_check_sequence(DmState& st, const std::vector<int32_t>& known, bool currentLayout = false);
// Why a start discards what earlier starts left (Message.log's words).
const char* dmain_discard_reason(bool noSrvc, bool canAll);
// Reloads the saved requests, then re-enters every stored stack entry that
// still fits (or discards the stored stack when asked to). An entry whose
// block may still be unanswered repeats its stored attempt: after an
// orderly stop those named by dmain_save_inflight, else every entry.
void dmain_stack_recovery(DmState& st);
// At an orderly stop: names the entries whose block is out and unanswered
// (service/korvinflight.dat, synced). False when it could not be written.
bool dmain_save_inflight(DmState& st);

}  // namespace korv::notify
