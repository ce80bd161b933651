// Stack entries from notification requests: the current request record
// (dm_nrb, as it came from the pipe: texts in CP932) becomes a stored and
// chained stack entry, or an entry handed back by re-notification is chained
// again. Runs on the main loop thread.
#pragma once
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "korvnotify/nstk.h"
#include "korvnotify/state.h"

namespace korv::notify {

// What the wake-up needs of one port record of the line daemons.
struct WakePort {
  int pa_number = 0;   // daemon number, index of dm_pipe_modem
  int pa_port = 0;     // COM number; 0 = the daemon without a line
  int ModemType = 0;
  int busy = 0;        // busy mark
};

// Parts of the service that the request handling hands over to. Each may
// be empty: a host or request-file request is then refused (logged) and an
// empty port list wakes no daemon.
struct DrecbHooks {
  // Host request (nrb_byhost / nrb_byaddr) of dm_nrb; its result is returned.
  std::function<int(DmState&)> analyzeHost;
  // Request file (type 5): the checked path of the file (UTF-8); its result is returned.
  std::function<int(DmState&, const std::string&)> nifRequest;
  // The port records of the line daemons, in table order.
  std::function<std::vector<WakePort>(DmState&)> ports;
};
void drecb_set_hooks(DrecbHooks hooks);

// The stack entry of a new notification request made ahead of the main
// loop (on the thread that stored the request): checked, its store record
// and files written. Its debug lines and operation messages wait for the
// main loop, which chains it (drecb_chain_made) and writes them where the
// making would have. Until then only its maker touches it.
// An operation message kept for the main loop: number, value and text;
// notifyIdText: the text is the entry's notification text, made there.
struct MadeMessage {
  int number = 0;
  int value = 0;
  std::string text;
  bool notifyIdText = false;
  std::string text2;  // a second text value, after text
};
struct MadeEntry {
  MadeEntry() = default;
  MadeEntry(const MadeEntry&) = delete;
  MadeEntry& operator=(const MadeEntry&) = delete;
  ~MadeEntry();  // an entry never chained is freed (its stored data stay)
  NSTK* e = nullptr;    // null: none to chain (refused or not stored)
  bool direct = false;  // a direct or indirect entry
  bool made = false;    // drecb_make has run
  int result = 0;       // what beldrecb gives for the request
  std::vector<std::string> lines;
  std::vector<MadeMessage> messages;
};
// Whether a request's entry can be made ahead (a notification or indirect
// request; not a request file or a host request, which the main loop makes).
bool drecb_can_make_ahead(const KorvNrb& nrb);
// False for a net request whose group or net the running service does not
// hold (its entry would be refused with message 560 or 506); true for every
// other request. Safe beside the main loop, as drecb_make.
bool drecb_net_held(DmState& st, const KorvNrb& nrb);
// Makes the entry of a new request as beldrecb would, with net netno; safe
// beside the main loop. st is only read (the default group, the settings
// records, the debug log).
void drecb_make(DmState& st, const KorvNrb& nrb, int netno, MadeEntry& out);
// The entries of several new requests, made as drecb_make makes each, their
// new store records written together (one hold of the store's lock).
struct MakeItem {
  const KorvNrb* nrb = nullptr;
  int netno = 0;
  MadeEntry* out = nullptr;
};
void drecb_make_batch(DmState& st, std::span<const MakeItem> items);
// Main loop: writes the making's lines and messages and chains the entry
// (or re-stacks or deletes it, as its status says). Gives made.result.
int drecb_chain_made(DmState& st, MadeEntry& made);

// Handles dm_nrb (e null) or re-enters e with net number netno. 0 when
// handled (also when refused with a message), -1 when memory runs out or a
// direct entry cannot be stored; host and request-file requests give their
// handler's result.
int beldrecb(DmState& st, int netno, NSTK* e);

// Builds (e null) or re-enters a net entry of net t ("%04d") with status
// code; stores, chains or deletes it and wakes idle line daemons. 0, or -1
// on allocation failure, a failed store of the specified time or a failed
// request-block write.
int drecb_create_nstk(DmState& st, const char* t, int code, NSTK* e);

// Sends a type 12 block to every idle daemon with a line (not ModemType 3)
// while exactly one net entry is pending. 0, or -1 (dm_fatal set) when a
// write fails.
int drecb_wakeup(DmState& st, std::span<const WakePort> ports);

// 1 when the text is three decimal digits with a value from 1 to 998.
int isValidGroupId(const char* text);

}  // namespace korv::notify
