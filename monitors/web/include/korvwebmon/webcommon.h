// What webcapture and webfilter share: the command line, the main
// information read at start (folders, the definition file, the group
// sections, the interfaces to capture on), the five logs, the end of the
// worker threads and the frame of both programs' main routine.
//
// Both programs run under webmonmgr ("-i <its pid>") and end when that
// process ends, when the end event is set, or when one of their worker
// threads ends by itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korv/processwatch.h"
#include "korv/sync.h"
#include "mailxfer/runtime.h"

namespace korv::webmon {

inline constexpr const char* kEndEventName = "Korvane_WebSrvMonSvc_Notify_Event_End";
inline constexpr const char* kCapMutexName = "KorvaneWebSrvCapMutex";
inline constexpr const char* kFilMutexName = "KorvaneWebSrvFilMutex";
// How both programs end when another copy holds their place.
inline constexpr int kAnotherCopy = 2;
inline constexpr const char* kCommonSection = "_$WebSrvMonCmn";
inline constexpr const char* kCapPrefix = "WEBCAP";
inline constexpr const char* kFilPrefix = "WEBFIL";
// One record of a capture or group file: an IPv4 packet from its header,
// zero-filled to this size.
inline constexpr size_t kRecordSize = 65535;

// ---- logs -------------------------------------------------------------------------

// One log: the logcore kind, its file (empty: the kind's own file) and the
// named mutex every writer of both programs takes for a line.
struct LogRecord {
  std::string name;
  std::string file;
  std::string mutex;
  // Above this many bytes the file becomes the previous generation (".old")
  // before the next block; 0: renewed by the kind's settings only.
  uint64_t maxBytes = 0;
};

// The packet data log holds the text of every packet checked: it is bounded
// by size, not only renewed by date.
inline constexpr uint64_t kDataLogMaxBytes = 8ull << 20;

struct WebLogs {
  LogRecord pub{"WebSrvMon", "", "Korvane_WevSrvMon_Mutex_Log"};
  LogRecord capture{"System", "kvwebdbgcap.log", "Korvane_WevSrvMon_Mutex_Capture_DbgLog"};
  LogRecord filter{"System", "kvwebdbgfil.log", "Korvane_WevSrvMon_Mutex_Filter_DbgLog"};
  LogRecord setting{"System", "kvwebdbgset.log", "Korvane_WevSrvMon_Mutex_Setting_DbgLog"};
  LogRecord data{"System", "kvwebdbgdat.log", "Korvane_WevSrvMon_Mutex_PktData_DbgLog", kDataLogMaxBytes};
};
const WebLogs& Logs();

// One line of at most 4095 characters under the log's named mutex. A
// "System" log gets the process and thread marks; the public log the line
// as it is. Nothing without a record or a format.
void LogPrintfTo(const LogRecord* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void VLogPrintfTo(const LogRecord* log, const char* format, va_list args);
// Lines that belong together (one packet's text) in one hold of the mutex:
// no other writer's line comes between them, and a renewal for the size
// bound falls before the block, never inside it.
void LogLinesTo(const LogRecord* log, const std::vector<std::string>& lines);

// ---- main information --------------------------------------------------------------

// Thread priorities of ProcPriority.
enum ProcPriority { kRealtime = 0, kHigh = 1, kAboveNormal = 2, kNormal = 3, kBelowNormal = 4 };

struct MainInfo {
  pid_t managerPid = -1;
  std::string installPath;   // PATH00
  std::string mailBoxPath;   // MsgBoxPath
  uint32_t waitEndThreadTime = 60000;
  std::string defFolder;     // <install>/service/lib/WebSrvMon
  std::string defFile;       // <defFolder>/websrvmon.dat
  int procPriority = kNormal;
  std::string recvBox;       // <mail box>/WebBox/RecvBox
  std::string backupBox;     // <mail box>/WebBox/Backup
  std::string templatePath;  // <install>/service/data/Template/webmonfil.dat
  std::vector<std::string> sections;    // monitor groups, file order
  std::vector<std::string> interfaces;  // their non-empty InterfaceString values
  std::vector<std::string> localAddrs;  // this computer's IPv4 addresses
  std::vector<std::string> captureIfs;  // interfaces that are local addresses, each once
};

// "-i <pid>": the first one counts; -1 without it.
pid_t ParseManagerPid(int argc, char** argv);

// 0; 1 without info; 2 a list cannot be made; 3 the installation folder or
// the mail box folder is empty or missing.
int KorPkt_Cmn_MainInfo_Init(MainInfo* info, pid_t managerPid, const LogRecord* log);
// The main information to the settings log.
void KorWebMon_Cmn_MainInfo_OutLog(const MainInfo& info, const LogRecord* log);

// The IPv4 addresses of this computer's interfaces, dotted.
std::vector<std::string> LocalIPv4Addresses();

// True when the text equals one of the list, without regard to case.
bool ContainsNoCase(const std::vector<std::string>& list, const std::string& text);

// ---- threads ----------------------------------------------------------------------

using Thread = mxfer::TransferThread;
using ThreadSlots = mxfer::ThreadSlots;

// The in-process stop of a program: set by its main routine once it has
// decided to end, seen by every worker's wait beside the end event.
mxfer::StopSignal& ProcessStop();

// Clears the ended threads, then waits up to timeoutMs for the others.
// 0 when all have ended (slots emptied), -1 on a time-out (slots kept).
int Wait_EndThread(ThreadSlots& threads, uint32_t timeoutMs, const LogRecord* log);

// The named objects a worker watches: the manager process, the end event
// and the process's own stop. Ready() after Open succeeded.
struct EndWatch {
  std::unique_ptr<ProcessWatch> manager;
  std::unique_ptr<NamedEvent> end;
  // 0; 1 the manager cannot be opened; 2 the end event cannot be opened.
  // Messages go to log as the main routine writes them, under the name me.
  int Open(pid_t managerPid, const LogRecord* log, const char* me);
  // The objects to wait on: manager, end event, in-process stop.
  std::vector<Waitable*> Objects();
};

// ---- the main routine of both programs -------------------------------------------

struct ProgramSpec {
  const char* name;       // "webcapture"
  const char* mutexName;  // single instance
  const LogRecord* debugLog;
  int exitNoManager;      // OpenProcess failed
  int exitNoEndEvent;
  int exitManagerEnded;
  int exitThreadEnded;
  // Step 5: the program's own preparation.
  std::function<void(MainInfo&)> prepare;
  // Step 8: starts the workers into threads; a non-zero return is the exit
  // code the program ends with after waiting for the threads it started.
  std::function<int(MainInfo&, ThreadSlots&)> start;
};

int RunProgram(const ProgramSpec& prog, int argc, char** argv);

}  // namespace korv::webmon
