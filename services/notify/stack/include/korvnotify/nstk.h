// The in-memory stack table: one NSTK record per pending notification, held
// in the five chains of the service state (main stack, line-wait,
// no-notify-time, time-specified and re-stack chains). The persistent part
// of every entry lives in the notification stack library; a record is freed
// only after its stored entry has been deleted.
//
// Only the main loop thread touches the chains and the records.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "chainlib.h"
#include "korvnotify/state.h"
#include "notifystacklib.h"

namespace korv::notify {

// ns_status values.
enum NstkStatus : int32_t {
  kNsNet = 1,            // net notification
  kNsRestack = 2,        // net ended, kept for re-notification
  kNsVoiceMail = 3,      // indirect, waits VMTelTime (only found in the store)
  kNsDelete = 4,         // to be deleted
  kNsDialback = 5,       // indirect, waits dialback_time (only found in the store)
  kNsNiftyFax = 6,       // indirect, waits niftyfax_time (only found in the store)
  kNsDirect = 7,         // direct notification to a given destination
  kNsIndirect = 8,       // one medium of a user named by user ID
  kNsEndedFiles = 10,    // ended, content files still to be deleted
};

inline constexpr size_t kWaitAddrSize = 260;

struct NSTK {
  KorvChainLink links;   // chainlib's; never touched here
  char marker[5];        // "NSTK"
  // 100,000 stacked entries are 100,000 of these records: the flags the
  // service alone sets are kept narrow, and each record to 200 bytes (a
  // 208-byte block of the allocator).
  // Reloaded at a start: the first block sent repeats the stored attempt
  // (a line daemon that already answered it answers from its record).
  int8_t ns_resume;
  // The priority under which the chain's index of sendable entries holds
  // the entry (0: not held). Kept by the chain index only.
  int8_t ns_insend;
  int8_t ns_hold;
  // What the dispatch walks look at, next to the links: a walk over a long
  // stack reads one cache line of each entry it passes.
  int32_t ap;            // 1 (first) to 5; 0 becomes 3 when chained
  int16_t ns_port;       // the line it is out at (99: held for a line)
  int8_t ns_parwait;
  int8_t ns_notified;
  int32_t ns_netno;
  int32_t ns_requester;
  int16_t ns_status;     // NstkStatus
  int8_t ns_stage;
  int8_t ns_cancelled;
  int32_t ns_dialerr;
  KorNotifyDateTime nstktime;
  uint16_t nstktime_msec;  // milliseconds of nstktime
  int32_t ns_time;
  int32_t ns_lasttime;
  int32_t DirecNotify;
  int32_t ns_contents;
  int32_t ns_value3;
  int32_t ns_value4;
  int32_t ns_delfiles;
  int32_t ns_notifyid;   // -2 not yet read, -1 none
  int32_t NSTKID;
  int32_t ns_parallel;
  int32_t ns_value8;
  int32_t ns_parcount;
  NSTK* ns_parent;
  NSTK* ns_sibnext;
  NSTK* ns_sibprev;
  // What it waits for in the line-wait chain; few entries ever wait, so the
  // text (at most kWaitAddrSize bytes with its zero) is made by the first
  // NstkSetWaitAddr and freed with the record. Null until then.
  char* ns_waitaddr;
  int16_t ns_parpos;
  int8_t ns_waitkind;
  int8_t ns_nocal;
  int32_t ns_groupno;
  char ns_group[7];
  // Two flags in the byte after the group text, to keep the record small.
  uint8_t ns_keepfiles : 1;
  // The public log has said that the entry's net calendar or schedule
  // cannot be read (said once; the entry waits for the next hour).
  uint8_t ns_calsaid : 1;
  int32_t ns_seq;
  int32_t ns_spectime;   // -1 none
  int32_t ns_value10;
  // Where the entry stands in the chain InsertRequestByPriority put it in:
  // the index generation, a label that grows along the chain and the chain
  // (the generation and the chain belong together), and the next entry
  // under the same hash of its number in that chain's index. Kept by the
  // chain index only.
  uint32_t ns_epoch;
  uint64_t ns_order;
  const KorvChain* ns_chain;
  NSTK* ns_idnext;
};

// A new zero-filled record with the marker and ns_stage 1. Without noNumber
// it also gets a new notification number (under dm_stack_lock) and the
// current local time. Null when memory or a number cannot be had (the
// error record's code is set to 10 for memory).
NSTK* bel_NSTK_alloc(DmState& st, bool noNumber);
// Frees a record that is in no chain.
void bel_NSTK_free(NSTK* e);

// Chains the record by priority: lower ap first; within one ap arrival
// order unless a later record carries a smaller number and a time that is
// not later.
void InsertRequestByPriority(NSTK* e, KorvChain* chain);
// The first element of the chain whose priority is ap or later (null when
// none): elements before it are all of earlier priorities. Constant time
// while the chain changed only by InsertRequestByPriority.
NSTK* bel_NSTK_first_of_priority(KorvChain* chain, int ap);
// First record of the chain with that number (made the current element), or
// null. Constant time on a chain whose sendable entries are indexed.
NSTK* bel_NSTK_search(int nstkid, KorvChain* chain);

// Takes e out of chain, which holds it, keeping the chain's indexes current
// (a chain changed by chainlib directly has its indexes rebuilt at their
// next use). The chain's cursor is cleared.
void NstkUnlink(NSTK* e, KorvChain* chain);
// The chain that holds e when InsertRequestByPriority put it there and it
// has not left since; null when not known (e may still be in a chain that
// chainlib filled directly).
KorvChain* NstkChainOf(const NSTK* e);

// Sendable by its own fields: nothing holds it back, it is not out at a
// line, it waits for no children, and its priority is one the dispatch
// walks (1 to 5). The dispatch still applies its time and first-walk rules.
bool NstkSendable(const NSTK* e);
// Called after any change of the fields NstkSendable reads (ns_hold,
// ns_port, ns_parwait, the children of a parent): the index of the chain
// holding e follows.
void NstkSendableChanged(NSTK* e);

// Walks the sendable entries of one priority of a chain in chain order;
// the first use on a chain makes it keep an index of its sendable entries
// and of its numbers. Entries may leave, join or change while a walk runs:
// Next gives the first sendable entry after the last one it gave.
class NstkSendWalk {
 public:
  NstkSendWalk(KorvChain* chain, int ap);
  ~NstkSendWalk();
  NstkSendWalk(const NstkSendWalk&) = delete;
  NstkSendWalk& operator=(const NstkSendWalk&) = delete;
  NSTK* Next();
  // Used by the index when it relabels the chain.
  uint64_t pos = 0;

 private:
  KorvChain* chain_;
  int ap_;
};

// Checks the chain's indexes against the chain itself (rebuilt first when
// the chain changed outside them): the labels grow,
// every entry's tags name the chain, each sendable entry is held under its
// priority and no other, the number index matches. Empty when all hold,
// else what is wrong. For tests and the service's debug check.
std::string NstkCheckIndex(KorvChain* chain);
// How often an index was rebuilt because its chain changed outside it
// (a chainlib call that should have been NstkUnlink).
unsigned long NstkIndexRebuilds();
// How often a chain was labelled anew because an insert found no free label
// (each is a walk of the whole chain).
unsigned long NstkRelabels();
// Unlinks the current record of the chain and frees it; 0.
int bel_NSTK_delete(KorvChain* chain);
// Unlinks and frees every record of the chain; 0.
int ClearChain(KorvChain* chain);

// Rebuilds chains from the stack store: status 1, 3, 5, 6, 7 and 8 into
// mainChain, any other into second (or mainChain when second is null);
// status 4 and 10 entries are deleted from the store instead. 1.
int bel_NSTK_ReLoad(DmState& st, KorvChain* mainChain, KorvChain* second);

// Writes the entry IDs of matching records into `file` (mode 1: section
// given, 2: every record, 3: section "USER/"+userId); the number of matches,
// -1 on a write failure.
int bel_NSTK_flush(DmState& st, const std::string& file, KorvChain* first, KorvChain* second,
                   int mode, std::string_view section, std::string_view userId);

// Removes the current record of the main stack chain whose stored data
// cannot be used: copy of the sequence file, counters, content files,
// stored entry, record.
void DeleteInvalidNSTK(DmState& st, NSTK* e);

// Seconds an entry waits after its last result (ns_lasttime) before it is
// taken again, by its stage.
int dispatch_wait_seconds(const DmState& st, const NSTK* e);

// Deletes the content files the entry's contents name (nothing when
// ns_keepfiles is set); 0.
int bel_NSTK_delete_contents(DmState& st, const NSTK* e);
// Deletes every file of a "+"-joined list; 0.
int bel_NSTK_delete_file_sub(DmState& st, std::string_view fileList);

// Time-specified chain: insert by ascending ns_spectime (arrival order among
// equals) and update dm_next_time; release every due record to the main
// stack chain.
void bel_NSTK_timespec_insert(DmState& st, NSTK* e);
void bel_NSTK_timespec_release(DmState& st, time_t now);
// Moves every record of the line-wait chain (2) or the no-notify-time
// chain (3) back to the main stack chain by priority.
void bel_NSTK_chain_release(DmState& st, int which);

// Sets ns_waitaddr; a longer destination (all of a user's addresses) is
// cut at a character boundary, never past the field.
void NstkSetWaitAddr(NSTK* e, std::string_view dest);
// ns_waitaddr, or "" when never set.
inline const char* NstkWaitAddr(const NSTK* e) { return e->ns_waitaddr ? e->ns_waitaddr : ""; }

// Seconds since 1970 of a local date and time (daylight flag of now).
int32_t NstkLocalSeconds(const KorNotifyDateTime& t);
// The local date and time of seconds since 1970.
KorNotifyDateTime NstkLocalTime(time_t t);

}  // namespace korv::notify
