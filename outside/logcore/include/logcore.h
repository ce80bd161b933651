/* logcore: the product's log files.
 *
 * A log is named by its kind ("System", "Message", "Command", ...) and an
 * optional file name. Files lie in the log folder: the value "LogFolder" of
 * <root>\Setting\Log when it is set, else the "log" folder of the
 * installation (PATH00), else "log" below the system root. The file is the
 * given file name (only its last path component is used, so a log never
 * lands outside the folder); without one, the value "FileName" of the kind's
 * key <root>\Setting\Log\<kind>, else "<kind>.log" (a leading '$' dropped).
 *
 * A kind whose name starts with '$' is written only while debugging is on:
 * the DWORD "Debug" of <root>\Config is 1, or the environment has
 * KORVANE_DEBUG=1. Its handle is valid but writes nothing otherwise.
 *
 * Each line is stored in CP932 with CR LF as
 *   "[yyyy/mm/dd hh:mm:ss] " + decorations + text
 * (the 22-byte head the log viewers read). Decorations, switched on per
 * handle: "[.mmm]" milliseconds (LogOutMSec), "[PID=n]" (LogOutPID),
 * "[TID=n]" (LogOutTID), followed by one blank. A line is cut at
 * LOGCORE_MAX_LINE bytes at a character boundary. Each line is one append,
 * so lines of many threads and processes never mix.
 *
 * Renewal: the kind's "RefreshType"/"RefreshCycle" (defaults 2 and 1) of
 * <root>\Setting\Log\<kind>: 0 never, 1/2/3 every n days/weeks/months from
 * the first line of the file, 4 when the file would pass n kB. The file is
 * then renamed to the previous generation (".log" replaced by ".old") and a
 * new one is begun.
 *
 * Each line of the public message log (the kind "Message") is also sent
 * once to the systemd journal, in UTF-8: PRIORITY 3 for a message of class
 * E, 4 for W, else 6; KORVANE_MESSAGE_NUMBER its number when it has one
 * (LogPutNumbered, or a text that begins "NNNN-E"); SYSLOG_IDENTIFIER the
 * program. The file keeps its CP932 lines.
 *
 * Every written line is also told to the program's front line (the reason
 * of an end on an error, korv/front.h).
 *
 * Writes never block for long and never fail visibly; results are error codes
 * of the shared table (0 OK) for callers that look.
 *
 * Entries by number: 1 LogOpen, 2 LogPutLevel, 3 LogPut, 4 LogPrintf,
 * 5 LogClose, 6 LogPrintfDbg, 7 LogDelete, 8 LogOutPID, 9 LogOutTID,
 * 10 LogOpenEx, 12 LogOutMSec, 13 LogPut_For_Korcalme.
 */
#ifndef KORV_LOGCORE_H
#define KORV_LOGCORE_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 = no log. Writes to 0 or to a closed handle are ignored. */
typedef void* KorvLogHandle;

/* Registry roots for LogOpenEx (the values of the predefined keys). */
typedef uintptr_t KorvLogRoot;
#define LOGCORE_HKEY_CURRENT_USER ((KorvLogRoot)0x80000001u)
#define LOGCORE_HKEY_LOCAL_MACHINE ((KorvLogRoot)0x80000002u)

enum {
  LOGCORE_OK = 0,
  LOGCORE_E_IOERROR = 1009,
  LOGCORE_E_NULL_ARGS = 9001,
  LOGCORE_E_INVALID_ARGS = 9002,
  LOGCORE_MAX_LINE = 16384, /* bytes of one stored line, CR LF included */
};

/* Entry 1: a log of the product root. logName must not be empty; fileName
 * may be null or empty. 0 when the log cannot be opened. */
KorvLogHandle LogOpen(const char* logName, const char* fileName);
/* Entry 10: the same with the settings of another registry root, for
 * example (LOGCORE_HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantora soft\\Korvane\\Korvane"). */
KorvLogHandle LogOpenEx(KorvLogRoot root, const char* keyPath, const char* logName,
                        const char* fileName);
/* The same in a folder of the caller's (absolute; null or empty: the rule
 * above); the kind's settings still come from keyPath. A log kept by
 * another product's setting, such as the desktop agent's LogPath. */
KorvLogHandle LogOpenIn(KorvLogRoot root, const char* keyPath, const char* logName,
                        const char* folder, const char* fileName);
/* Entry 5. */
int LogClose(KorvLogHandle log);

/* Opens the log's file now (made when missing), as its first line would:
 * for a program whose first line must then cost only its write, e.g. one
 * written under a lock that other processes wait for. Muted logs: nothing. */
int LogOpenFileNow(KorvLogHandle log);
/* Whether the files of the logs this process opens from now on are watched
 * (1, the default). 0: each line looks at the file's name instead, and a
 * change by anyone is seen at once. For a program that runs one short task
 * and writes a few lines (a command started once per request): a watch
 * saves it those looks but costs it more, a thread, and at the end of the
 * process a wait of some milliseconds until the kernel lets the watch go. */
int LogWatchFiles(int on);
/* Entry 3: one line of text (UTF-8). A line end at its end is dropped. */
int LogPut(KorvLogHandle log, const char* text);
/* The same for a numbered message of a catalogue (kind 'E' error, 'W'
 * warning, 'I' or 0 information): the file holds the text as LogPut writes
 * it; a line of the public message log goes to the journal with the
 * priority of its kind and its number. LogPut finds both in a text that
 * begins with them ("0756-E ..."). */
int LogPutNumbered(KorvLogHandle log, int number, char kind, const char* text);
/* Several lines (UTF-8, count of them) in one write, each decorated as by
 * LogPut: a writer with many lines at once pays one file check for all. */
int LogPutLines(KorvLogHandle log, const char* const* texts, int count);
/* The lines the calling thread writes from now on are kept and written
 * together, one write per file, at LogWriteHeld (or as soon as 64 kB are
 * kept): a loop that logs for each of many items pays one write. Each
 * line keeps the time it was logged at. Scopes nest; the outermost
 * LogWriteHeld writes. */
int LogHoldLines(void);
int LogWriteHeld(void);
/* Ends every scope of the calling thread and writes what it held: for a
 * program about to end its process from inside one. */
int LogEndHolding(void);
/* Entry 4: one line formatted printf-style. */
int LogPrintf(KorvLogHandle log, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* Entry 6: the same as entry 4 (the debug logs' spelling). */
int LogPrintfDbg(KorvLogHandle log, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* Entry 2: one formatted line with a level; every level is written. */
int LogPutLevel(KorvLogHandle log, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* Entry 13: one prepared line; flag 0 leaves out the decorations. */
int LogPut_For_Korcalme(KorvLogHandle log, const char* text, int flag);
int LogVPrintf(KorvLogHandle log, const char* format, va_list args);

/* Entries 8, 9 and 12: switch on a decoration of every following line. */
int LogOutPID(KorvLogHandle log);
int LogOutTID(KorvLogHandle log);
int LogOutMSec(KorvLogHandle log);

/* Entry 7: removes the log's file (and nothing else), so that the next line
 * begins a new file. 0 also when there was no file. */
int LogDelete(const char* logName, const char* fileName);
/* The same for the log file at path (a program that keeps its own log
 * folder): every writer, in this process at once, leaves the removed file
 * at its next line. */
int LogDeleteFile(const char* path);
/* Renames the log's file to its previous generation now, as a renewal
 * does: for a program that bounds a log by a rule of its own. Every writer
 * of the log, in any process, leaves the file at its next line (a rename
 * by other means is seen only soon after). 0 also when there was no file. */
int LogRenewNow(const char* logName, const char* fileName);

#ifdef __cplusplus
}  /* extern "C" */

#include <filesystem>
#include <string>
#include <string_view>

namespace korv::logcore {

// The log folder and the file a log of the product root would write.
std::filesystem::path LogFolder();
std::filesystem::path LogFilePath(std::string_view logName, std::string_view fileName = {});
// True while logs whose name starts with '$' are written.
bool DebugEnabled();

// Holds the lines of this thread for one write per file while it lives.
class HeldLines {
 public:
  HeldLines() { LogHoldLines(); }
  ~HeldLines() { LogWriteHeld(); }
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;
};

// Owns a log handle; closes it on scope exit.
class Log {
 public:
  Log() = default;
  Log(const char* logName, const char* fileName) : h_(LogOpen(logName, fileName)) {}
  ~Log() { if (h_) LogClose(h_); }
  Log(Log&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Log& operator=(Log&& o) noexcept {
    if (this != &o) { if (h_) LogClose(h_); h_ = o.h_; o.h_ = nullptr; }
    return *this;
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  explicit operator bool() const { return h_ != nullptr; }
  KorvLogHandle Handle() const { return h_; }
  int Put(const std::string& line) const { return LogPut(h_, line.c_str()); }

 private:
  KorvLogHandle h_ = nullptr;
};

}  // namespace korv::logcore
#endif

#endif /* KORV_LOGCORE_H */
