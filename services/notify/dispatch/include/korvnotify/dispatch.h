// Dispatch of pending stack entries: once per main-loop cycle the entries
// whose turn has come are taken by priority, the net's next item is found,
// the group calendar and schedule are applied, a line daemon (or the IP
// telephone service) is chosen and one request block is written to it.
//
// Runs on the main loop thread only and never waits: an entry that cannot go
// now stays in a chain (line-wait, no-notify-time, time-specified) until a
// later cycle.
#pragma once
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "alertcore/service.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/nstk.h"
#include "korvnotify/state.h"
#include "korvrecords/mrb.h"
#include "notifystacklib.h"

namespace korv::notify {

// What a request needs of a line (port record).
enum LineKind : int {
  kLineNone = 0,       // the line daemon without a line ("NO_MODEM")
  kLineVoice = 1,      // voice modem
  kLineModem = 2,      // voice or communication modem
  kLineTp = 3,         // TP device
  kLineTpPager = 4,    // TP device that reported line capability 2
  kLineMail = 5,       // the line-less daemon, for a mail to the relay
};

// Where the dispatch hands over to parts of the service that live elsewhere.
// Every member may be left empty; the default is given with each.
struct DispatchHooks {
  // The wall clock (seconds since 1970). Default: time().
  std::function<time_t()> now;
  // Writes one request block to a channel; the bytes written. This is the
  // only output of the dispatch. Default: KOR_SIM_WRITE of 21,948 bytes.
  std::function<int(int channel, const KorvMrb&)> writeBlock;
  // Standby service whose main service answers: the entry is dropped.
  // Default: not a standby.
  std::function<bool(DmState&)> standbyMainAlive;
  // Splits a parallel entry into its children. Default: nothing.
  std::function<void(DmState&, NSTK*)> parallelSplit;
  // Direct and indirect entries (status 3, 5, 6, 7, 8): 0 sent, 1 kept or
  // moved, -1 failure. Default: logged and kept.
  std::function<int(DmState&, NSTK*)> directDispatch;
  // Net commands "CmdInit", "CmdUser", "CmdEnd" (user null outside user
  // items). Default: none run.
  std::function<void(DmState&, NSTK*, const char* which, const NetUser* user)> netCommand;
  // Cancel support for a parallel parent: busy check and removal (mode 2).
  // Default: not busy; removal deletes the entry.
  std::function<int(DmState&, NSTK*)> nstkIsBusy;
  std::function<void(DmState&, NSTK*, int mode)> nstkCancelSub;
  // Answer to the requester of a parallel parent. Default: none.
  std::function<void(DmState&, int code, int requester)> answerRequester;
  // The stop event was found set while checking for input (never returns
  // in the service). Default: nothing.
  std::function<void(DmState&)> stopCheck;
  // The web console host's address is configured. Default: the registry
  // value Setting\WebSvrPosition\WebSvrPosition is not empty.
  std::function<bool(DmState&)> webServerConfigured;
  // The net walk. Default: notify_GRD_get.
  std::function<int(DmState&, NSTK*, int mode, int* itemNo, KorNetGroup*, KorNotifyNetStatus*,
                    std::string* dest, NetUser* user)>
      netWalk;
};
// Installs the hooks (members left empty keep their defaults).
void dispatch_set_hooks(DispatchHooks hooks);
// Forgets the hooks, the current line and the hour of the last cycle.
void dispatch_reset();

// ---- main loop entry ---------------------------------------------------------

// One dispatch cycle of the main loop: hourly release of the no-notify-time
// and line-wait chains, release of due time-specified entries, the line-wait
// chain, then the main stack chain.
void dmain_dispatch_cycle(DmState& st);

// mode 1: main stack chain, 2: line-wait chain. Up to five passes by priority.
void belnotify(DmState& st, int mode);
// One pass over the chain for priority ap: the number of request blocks
// written, or a negative value on a fatal error.
int belnotify_pass(DmState& st, int mode, int ap);
// A net entry (the current element of the main stack chain): 0 a block was
// written, 1 the entry was moved, kept or deleted, -1 failure.
int notify_event(DmState& st, NSTK* e);

// ---- lines -------------------------------------------------------------------

// Chooses the current line: 0 chosen, 1 NotifyMaxCount reached (or no
// line-less daemon), -1 no free line of the kind.
int notify_check(DmState& st, time_t now, NSTK* e, bool needsLine, int lineKind);
// The line chosen by the last successful notify_check (null none).
pattr* dispatch_current_line();
// 0 when the first other line with the same device name is busy; else 1.
int isLineDeviceFree(DmState& st, const pattr* line);
// 1 when another busy line calls the same number; else records it on the
// line and gives 0.
int isNumberInUse(DmState& st, pattr* line, int lineKind, std::string_view dest);
// 0 when a line for a waiting entry is free now; else -1.
int isLineFreeForWait(DmState& st, time_t now, NSTK* e, int lineKind, std::string_view dest);
// Whether a line record serves a line kind.
bool LineQualifies(const pattr* line, int lineKind);

// ---- mails to the relay ----------------------------------------------------------

// Mail and mail-group blocks that need no line go to the installation's
// relay through the line-less daemon: several at once, up to
// MailRelayConcurrency (ROOT\Setting), not limited by NotifyMaxCount.
bool IsRelayMail(int mrbType, bool needsLine);
// 0 when one more mail may go now (the line-less daemon becomes the current
// line), 1 when the bound is reached or there is no line-less daemon.
int mail_check(DmState& st);
// Whether an entry of the line-wait chain could go now (a line, the
// line-less limit or the relay's bound has room).
bool dispatch_linewait_may_move(const DmState& st);
// A mail's answer freed a place at the relay: while the bound has room, the
// first mail the line-wait chain's walk would move goes out at once, one
// after another. The relay's line of mails is kept full between passes, not
// refilled only once a burst of answers is handled.
void dispatch_relay_room(DmState& st);

// ---- media -------------------------------------------------------------------

// Whether a telephone call needs the TP device (voice files ending ".tp").
// 1, or 0 when the net properties cannot be read (dm_fatal set).
int isUseTP(DmState& st, bool direct, const char* group, const char* net,
            const KorNotifyContents* contents, bool* useTP);
// 1 when the user's telephone number of that index is an IP telephone.
int isIPPhoneNumber(const NetUser& user, int index);
// 1 when the command item of the block has an action after its end.
int isWaitCommandUse(const KorvMrb& m, const char* group);

// ---- input and limits ----------------------------------------------------------

// Non-zero when a pipe of the main loop has input waiting.
int CheckReceiveMrb(DmState& st);
// The service can send nothing more now (lines and line-less limit used).
bool dispatch_is_full(const DmState& st, int mode);
// dispatch_wait_seconds: korvnotify/nstk.h.

}  // namespace korv::notify
