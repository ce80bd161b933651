// The frame every media worker of the daemon shares (mail, commands,
// desktop, agent, web, MsgHarbor, lamps, boards, pagers, letters).
//
// Contract:
// - The main loop reads a block into dm_mrb and calls mdmn_media_dispatch.
//   A handler of a media type returns at once after StartWorker; from
//   then on the block belongs to its worker.
// - StartWorker copies dm_mrb for the worker. In the daemon without a line
//   every worker runs in a detached thread of its own; in a daemon with a
//   line a worker started with inlineWithLine runs on the main loop thread
//   (the line is then the worker's until it returns). A thread whose
//   worker returned waits a while for the next block.
// - A worker answers its block exactly once, by WriteWorkerResult (or
//   mdmn_thd_tel_errp of daemon.h for its error answers). WriteMrb is
//   serialised, so threads never interleave blocks on the pipe.
// - A worker reads dm_ fields only when it runs inline; threads use their
//   own copy of the block and the read-only settings.
#pragma once
#include <cstddef>
#include "korvrecords/textfield.h"
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "korvrecords/mrb.h"
#include "linedaemon/letter.h"

namespace korv::linedaemon {

using MrbPtr = std::unique_ptr<KorvMrb>;
using WorkerBody = int (*)(MrbPtr);

// Starts body on a copy of dm_mrb: inline when inlineWithLine and the
// daemon has a line, else in a detached thread (a start refused for lack
// of resources is tried again every second; any other failure, and a
// failed copy, end the daemon). starter and threadName name the log lines.
// Returns 0.
int StartWorker(const char* starter, const char* threadName, WorkerBody body, bool inlineWithLine);

// Writes a worker's whole result block; a short write ends the daemon
// (fn names the log line), unless the service's end of the pipe is gone.
// The answer of a stamped block is kept on record first (answered.h).
void WriteWorkerResult(const KorvMrb& m, const char* fn);

// Workers started and not yet returned; the wait for none (false when the
// time ran out first).
int WorkersInFlight();
bool WaitWorkersDone(uint32_t timeoutMs);

// The service is gone (killed, or stopping after its wrapper died): the
// next start must not wait for this daemon. From now on no mail writes its
// final dot; one about to is given up unanswered, with its record
// withdrawn, for the next start to send; a mail whose dot went out gets
// the short grace the daemon still runs for its answer. The daemon without
// a line only (one with a line finishes its call).
void StartAbandoning();
bool Abandoning();
// How long the daemon still runs once it gave up its mails.
inline constexpr uint32_t kAbandonGraceMs = 1000;
// Whether the service's wrapper, which started the service, still runs.
bool WrapperRuns();

// Carries out a block of a media type held in dm_mrb: true when a worker
// of this daemon took it, false when the type has none here.
bool mdmn_media_dispatch(int type);

// ---- fields of a request block ------------------------------------------------

// A CP932 text field of the block as UTF-8 (up to its first NUL or size).
std::string MrbStr(const char* field, size_t size);
// A request record's text field, in either stored form (the size given is its own).
template <size_t N, size_t L>
std::string MrbStr(const ::korv::records::TextField<N, L>& f, size_t = N) {
  return ::korv::records::FieldText(f);
}
#define MRB_STR(f) ::korv::linedaemon::MrbStr((f), sizeof(f))
std::string GroupIdOf(const KorvMrb& m);
std::string NetIdOf(const KorvMrb& m);
// The letter context of a request: notify ID, time, notification number,
// separator, contents (when the block carries them) and group.
LetterTransContext ContextOf(const KorvMrb& m, const char* separator);
// "HH:MM:SS" of the notification time.
std::string TimeOf(const KorvMrb& m);

// ---- settings and files -----------------------------------------------------------

// <install>/service/lib/Network/network.dat (the service's copy).
std::string NetworkDat();
// Common/Password of network.dat, deciphered (at most 48 characters);
// empty when none is set or it does not decipher. Never logged.
std::string NetworkDatPassword();
// The installation folder joined with CustomFileName of
// ROOT\Setting\CustomFile\<name>; empty when none is set.
std::string CustomFile(const std::string& name);
// Creates an empty file <prefix>XXXXXX<ext> in service/Temp (0600); its
// path, empty on failure (errno set).
std::string MakeTempFile(const std::string& prefix, const std::string& ext = ".tmp");
// Opens a file named by a request or a setting for reading, never
// following a link at its end; regular files only. Null with errno set.
FILE* OpenNoFollow(const std::string& path);
// The lines of a CP932 text file as UTF-8 (CR LF or LF removed, each line
// cut to maxLine bytes); false with errno set when it cannot be read.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines, size_t maxLine = 4095);
// Splits a "+"-joined list; empty names skipped.
std::vector<std::string> SplitPlus(const std::string& list);

}  // namespace korv::linedaemon
