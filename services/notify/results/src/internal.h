// Helpers shared by the result handlers.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "korvnotify/results.h"
#include "korvrecords/textfield.h"
#include "logcore.h"

namespace korv::notify::results_detail {

// The current port has a COM line.
bool ComPort();

// One operation-log line whose format is built by the caller (message texts
// joined or wrapped), starting with the text of message number, which the
// journal gets with its class.
void MsgFormat(DmState& st, int number, const std::string& format, ...);

// The note a mail reply's text asks for beside its result (the attachments
// that could not go, the recipients refused, a mail sent again), ready to
// be appended to a format; empty when none.
std::string MissingAttachmentNote(const KorvMrb& m);
// The note on the recipients alone, as a value (a failure's line).
std::string MailSendNote(const KorvMrb& m);
// For a call on a modem line whose script failed (result 306) or would
// have played a recording that is not there (118): the note naming the box
// file or the recording the daemon put in the block's text; empty for any
// other result.
std::string MissingScriptNote(const KorvMrb& m);
// Why the line daemon did not run or queue a command (its text), for the
// command's failure line; escaped where the caller uses it as a format.
std::string CommandNote(const KorvMrb& m, bool escaped = true);

// Group ID of an entry (the service's default when the entry names none).
std::string GroupOf(const DmState& st, const NSTK* e);
// "%04d" of the entry's net number.
std::string NetIdOf(const NSTK* e);
// A text field of a record up to its terminator or its size.
std::string Bounded(const char* text, size_t size);
// A request record's text field, as UTF-8 (the size given is its own).
template <size_t N, size_t L>
std::string Bounded(const records::TextField<N, L>& field, size_t = N) {
  return records::FieldText(field);
}

// True when e is an element of the chain (walks the chain; cursor moved).
bool InChain(KorvChain* chain, const NSTK* e);
// Makes e the chain's current element when it is in the chain.
void SeekIfIn(KorvChain* chain, NSTK* e);

// Stops the current port's daemon with the stop state given; forgets the
// current port when the daemon's port is gone afterwards.
void StopCurrentDaemon(DmState& st, int stopState);

// Deletes a cancelled entry that is already unlinked (mode 2).
void CancelSub(DmState& st, NSTK* e, int mode);

// The net item of a result: read and freed with the record.
struct EntryGuard {
  std::unique_ptr<KorGroupEntry> entry = std::make_unique<KorGroupEntry>();
  bool read = false;
  ~EntryGuard() {
    if (read) KORFreeGroupEntryN(entry.get());
  }
  bool Read(const std::string& group, const std::string& netId, int n) {
    read = KORGetGroupEntryN(group.c_str(), netId.c_str(), n, entry.get()) != 0;
    return read;
  }
};

// Statistics records: the hook when one is set, else the record writer
// (with the line of the current port).
void NetRecord(DmState& st, NSTK* e, const KorNetGroup* net, const KorNotifyNetStatus* status,
               int final);
void DirectRecord(DmState& st, NSTK* e, const KorNotifyDirect* dest,
                  const KorNotifyDirectStatus* status, int final);
void IndirectRecord(DmState& st, NSTK* e, const KorNotifyIndirect* dest,
                    const KorNotifyDirectStatus* status, int final);

// Log date of an entry "%02d/%02d/%02d.%02d:%02d:%02d" (year - 1900 ...).
std::string DeleteDate(const NSTK* e);

}  // namespace korv::notify::results_detail
