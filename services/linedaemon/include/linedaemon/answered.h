// The answers this daemon gave to the service's request blocks, kept on
// disk so that a block sent again after a restart of the service (same
// entry, same destination, same attempt) is answered from its record and
// the medium is not started a second time: a second call or mail to a
// person.
//
// Contract:
// - Only blocks that carry an attempt stamp (mrb_arg not 0 in a request
//   type) are kept and looked up; any other block goes its normal way. A
//   block is found under its stamp, or under another one while the answer
//   kept was never written to the service (a restart that counted the
//   attempt anew sends the same block under a new stamp).
// - An answer is appended and synced before it is written to the pipe, so
//   an answer the service may have seen is always on record.
// - Each daemon number has its own record file, written by one daemon at a
//   time: AnswerBookOpen waits for an earlier daemon of the same number to
//   end (it finishes its blocks in hand first, within its own bound of 5
//   minutes; the wait allows that and 2 more), then reads the records of
//   every daemon number, so a block resent to another line is known too.
// - A mail's transactions are kept in the same file (see MailOnRecord),
//   each a whole number of answer records long.
// - The files are compacted at open: records older than 30 days go, at
//   most the newest 100,000 per daemon are kept, and transactions an
//   answer of their block settled go (a mail in doubt stays until one
//   says that it went).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvrecords/mrb.h"

namespace korv::linedaemon {

// Opens the record of daemon number no in folder (created when missing).
// False when the folder cannot be made or the record not opened; the
// daemon then runs without it (logged).
// How many records a daemon keeps: the newest keepNewest at open, and at
// run time once its file holds more than compactAbove.
struct AnswerBookLimits {
  size_t keepNewest = 100000;
  size_t compactAbove = 200000;
};
bool AnswerBookOpen(const std::string& folder, int no, uint32_t waitOldMs = 420000, AnswerBookLimits limits = {});
// Ends the use (tests); the daemon's own end releases it too.
void AnswerBookClose();

// The stored answer of a stamped request block: in holds the block as it
// came, out gets it with the stored outcome. False when none is stored.
// given: whether that answer was written to a service before.
bool AnswerBookFind(const KorvMrb& in, KorvMrb& out, bool* given = nullptr);
// Keeps the answer of a stamped request block (nothing for another block
// or one already kept). False when it could not be synced.
bool AnswerBookKeep(const KorvMrb& answer);

// A mail goes out in transactions: before a transaction's final dot its
// recipients and the mail's Message-ID are put on record ("sending"), and
// after the server's 250 that they have it ("sent"); each synced. The
// block's answer settles them. An attempt that failed with recipients
// whose final dot got no reply puts them on record ("in doubt") before its
// answer, and only an answer that the mail went settles those. A block
// that comes again without its answer (the daemon ended while the mail
// went out), or as a later attempt, finds what its earlier sends left: the
// recipients the server confirmed, those whose mail's end went out with no
// confirmation, and the Message-ID to send it again under.
struct MailOnRecord {
  std::string messageId;  // empty: nothing on record
  std::vector<std::string> sent;
  std::vector<std::string> inDoubt;
};
MailOnRecord AnswerBookMailOnRecord(const KorvMrb& m);
// False when the record could not be synced (logged).
bool AnswerBookMailSending(const KorvMrb& m, const std::vector<std::string>& rcpts, const std::string& messageId);
bool AnswerBookMailSent(const KorvMrb& m, const std::vector<std::string>& rcpts, const std::string& messageId);
bool AnswerBookMailInDoubt(const KorvMrb& m, const std::vector<std::string>& rcpts, const std::string& messageId);
// The mail of that attempt, on record as sending, was given up before its
// final dot went out: the server never had it.
bool AnswerBookMailWithdrawn(const KorvMrb& m, const std::vector<std::string>& rcpts, const std::string& messageId);

// The answer of a stamped block was written to the service: a block sent
// again under another attempt stamp is a new attempt from now on (before,
// one with the same number, sequence, entry and medium is the same block).
void AnswerBookDelivered(const KorvMrb& m);

// Whether the answer of a stamped block is on record.
bool AnswerBookHolds(const KorvMrb& m);

// Records in the book (this daemon's and the others' read at open).
size_t AnswerBookSize();

}  // namespace korv::linedaemon
