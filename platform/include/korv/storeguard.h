// The two rules every store into the installation passes, kept where every
// writer of the platform asks them (the INI writes of korv/profile.h, the
// registry's changes of korv/registry.h, the durable replace of
// korv/filemode.h and korvfilewrite.h, and its deletes and renames), so that
// no program can go around them:
//
// 1. While a restore of the installation is pending (its plan
//    temp/RestorePending/files.plan stands: a restore runs, or one was broken
//    off), a store into the installation is refused: the rollback of the
//    restore, at the service's next start or the next restore, would undo it
//    without a word. The refusal names the pending restore and the way out.
//    Passed meanwhile: the restore itself and the start that settles it
//    (a RestoreTurn), and the run-time files of RunTimeFiles() (logs; the
//    service's stack, journal, sequence and status files; mail in transit,
//    recorded images, work files), which no restore puts back.
// 2. A store of a file the running service reads only at its start (its
//    copies of lib/ and data/, made at each start, and the files that
//    decide which monitors it starts) is said to take effect at the next
//    start, while the service runs: a box, a reply code or a terminal line,
//    by whoever installed the sayer (StartReadSayer).
#pragma once

#include <cerrno>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korv::pending {

inline constexpr const char* kPendingFolderName = "RestorePending";
inline constexpr const char* kFilePlanName = "files.plan";

// <installation>/temp/RestorePending; empty without an installation.
std::string PendingFolderOf(const std::string& installFolder);
// A restore's plan is there (a restore runs, or one was broken off).
bool IsPending(const std::string& installFolder);
bool IsPendingFolder(const std::string& pendingFolder);
// The pending folder is there, with or without a plan.
bool HasPendingFolder(const std::string& installFolder);

// Empty while no restore of the installation is pending; else the text of a
// store refused meanwhile, naming the pending restore and the way out.
std::string StoreRefusal(const std::string& installFolder);
// The same for the installation the registry names.
std::string StoreRefusal();

// The errno of a store refused by this rule.
inline constexpr int kRefusedErrno = EROFS;

// Whether a path relative to a folder ('/' between names) matches a
// pattern: ASCII case folded, '*' any run within one name, "**" any number
// of names, a last "/**" at least one name below the folder.
bool MatchesPattern(std::string_view pattern, std::string_view relative);

// A file the writers pass while a restore is pending: its pattern,
// relative to the installation folder, '/' between names, matched without
// regard to ASCII case ("*" within one name, a last "/**" for all below),
// and what it is.
struct RunTimeFile {
  std::string_view pattern;
  std::string_view what;
};
std::span<const RunTimeFile> RunTimeFiles();
// relative: a path below the installation folder, as above.
bool IsRunTimeFile(std::string_view relative);

// For the writers: empty when a store at path (a file or folder, absolute
// or relative to the working folder) may be made; else the refusal, which
// is also the thread's LastRefusal and goes to the refusal sayer.
std::string RefuseFileStore(const std::string& path);
// The same for a change of the registry key keyPath ("HKEY_LOCAL_MACHINE\..."):
// refused below the product's keys.
std::string RefuseRegistryStore(std::string_view keyPath);
// The refusal RefuseRegistryStore would give, without telling anyone (a
// writer that refuses only when the key is missing asks this first).
std::string RegistryRefusalText(std::string_view keyPath);

// While one lives in the process, its stores pass: the restore and the
// service's start that settles a pending one hold it.
class RestoreTurn {
 public:
  RestoreTurn();
  ~RestoreTurn();
  RestoreTurn(const RestoreTurn&) = delete;
  RestoreTurn& operator=(const RestoreTurn&) = delete;
};
bool InRestoreTurn();

// The text of the last store this thread had refused (empty when none).
const std::string& LastRefusal();
// What a writer's caller reports for a failed store's errno: the refusal for
// kRefusedErrno after one, else the system's text.
std::string ErrorText(int err);

// Who says a refusal: by default the program's front line on standard error
// (korv/front.h: a command program's terminal, once a run); the window
// frame shows a box, the web console answers the requester. nullptr: the
// default.
using RefusalSayer = void (*)(const std::string& text);
void SetRefusalSayer(RefusalSayer sayer);

}  // namespace korv::pending

namespace korv::startread {

// A file the running service reads only at its start: pattern as for
// RunTimeFile, what reads it. The first two rows (lib/**, data/**) count
// where the service's copy of the file (service/lib, service/data, made at
// each start) is there: the running service reads that copy, and the file
// itself only when it has none. The others decide at the start which
// monitors run, copy or none.
struct StartRead {
  std::string_view pattern;
  std::string_view what;
};
std::span<const StartRead> StartReadFiles();
// The exceptions below lib/ and data/: read anew by the running service, or
// saved together with the service's copy by their writers.
std::span<const StartRead> LiveFiles();
// relative to the installation folder install: what reads it only at the
// start, or nullptr.
const StartRead* ReadAtStart(const std::string& install, std::string_view relative);
// The registry values the service or a program it starts reads only at its
// start (whether a monitor runs, a monitor's own settings, the line daemon's
// speech settings): key below the product root ("..\\<key>": beside it,
// below the maker's key), value name ("*": every value of the key).
struct StartValue {
  std::string_view key, value, what;
};
std::span<const StartValue> StartReadValues();
// The files of the system folder (korv::SystemDir()) read only at the
// start: name in the folder, what reads it.
std::span<const StartRead> StartReadSystemFiles();

// The service holds its run lock (it runs, starts or stops).
bool ServiceRuns();

// A store the running service takes only at its next start: the file (or
// registry value) and what reads it.
struct Waiting {
  std::string stored;
  std::string what;
};
// Told at each such store, as it is made (the note is given later, at the
// end of the save: a writer that renews the service's copy of the file
// right after, as the user and calendar writers do, waits for nothing):
// the window frame shows the note once its event loop turns, the web
// console answers with its reply code at the end of the run, a command
// program has TerminalSayer (korv::front::Begin puts it, UseTerminalSayer). nullptr: nobody
// (a program that never passed Begin).
using StartReadSayer = void (*)(const Waiting& stored);
void SetStartReadSayer(StartReadSayer sayer);
// The stores made since the last call that still wait for the next start
// (their copy was not renewed since); the list is emptied.
std::vector<Waiting> TakeWaiting();
// The terminal's form: at the end of the program, the note on standard
// error when a store still waits.
void TerminalSayer(const Waiting& stored);
// SetStartReadSayer(TerminalSayer) for korv::front::Begin, without making a
// program that never opens the registry link it.
void UseTerminalSayer();
// The note every sayer shows.
inline constexpr std::string_view kRestartNote = "実行中のサービスには、サービスを再起動すると反映されます。";

// For the writers: after a store at path succeeded (file, absolute or
// relative) or of a registry value, the sayer is told when the running
// service reads it only at its start; a store of the service's copy of a
// file (service/lib, service/data) takes back what its file's store waited for.
void StoredFile(const std::string& path);
void StoredValue(std::string_view keyPath, std::string_view valueName);
// For the registry's writer: a sayer listens and the value is one of
// StartReadValues (so that the writer looks whether its store changes it).
bool WatchesValue(std::string_view keyPath, std::string_view valueName);

}  // namespace korv::startread
