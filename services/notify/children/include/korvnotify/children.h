// The monitor services and auxiliary programs the notification service runs
// beside its line daemons: which of them run (decided once at start from
// their definition files and settings), their start, the watch of their end
// with the fixed rule per program (start again, stop watching, or end the
// service), and the part of the stop that ends them all.
//
// Every child shares the service's process group, so the console control
// event of the stop (SIGINT to the group) reaches all of them at once.
// Everything here runs on the service's main thread.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korv/process.h"

#include "korvnotify/state.h"

namespace korv::notify::children {

// The programs in start order. The watch order is the same without
// NetMonSvc (its end is seen on its pipe).
enum class Child : int {
  NetMonSvc = 0,
  AgentSvc,
  ContactMonSvc,
  ProcMonSvc,
  FileMonSvc,
  LinkMaker,
  MsgMonSvc,
  GpsMonSvc,
  DrvMonSvc,
  MnCmdSvc,
  DevMonSvc,
  SvcMonSvc,
  TrapMonSvc,
  DiskMonSvc,
  PbDetect,
  MdnMonSvc,
  MailMonSvc,
  MailXferMgr,
  Pop3Recv,
  WebMonMgr,
  IpPhoneSvc,
  PowerMonSvc,
  Korvaned,
  Count
};
inline constexpr int kChildCount = static_cast<int>(Child::Count);

// The executable's name as the logs show it ("procmonsvc.exe").
const char* ChildExeName(Child c);
// The program's own name ("procmonsvc"); the failed step when its end stops the service.
const char* ChildName(Child c);
// The error number the service ends with when the program's rule says "end".
int ChildEndErrorNumber(Child c);

// What the network-monitor run condition needs of the host definition file.
struct NetMonSummary {
  int groups = 0;           // host groups (sections)
  bool anyParent = false;   // some group has ParentCount above 0
};

// The calls that leave this library. fatal fills the error record and runs
// the fatal-error routine; sigck is the termination request with a program's
// path. Both end the service and must not return (a test may make them
// return: the caller then stops what it was doing).
struct Hooks {
  std::function<void(DmState&, const char* function, int code, int selector)> fatal;
  std::function<void(DmState&, const char* name, int number)> sigck;
  // The mail-confirmation status file conversion run before mdnmonsvc
  // starts: non-zero on success.
  std::function<int()> mailConfConvert;
  // Whether mail confirmation records are kept (their cleanup is work for
  // the MDN monitor); unset: none.
  std::function<bool()> mailConfRecords;
  // Loads the network-monitor host definition file (and keeps the list for
  // the network-monitor link): false when it could not be loaded. Unset: the
  // section names and ParentCount of the file are read here.
  std::function<bool(DmState&, const std::string& path, NetMonSummary& out)> loadNetMon;
};
// Unset members keep their defaults: fatal logs the error and ends the
// process with exit code 0, sigck likewise; mailConfConvert succeeds.
void SetHooks(Hooks hooks);

// Decides every run flag (once at start, after the port table). Sets
// st.dm_netmon_off when the network monitor is not used.
void dmain_get_monitor_flags(DmState& st);

// The run flag of one program.
bool RunFlag(Child c);
void SetRunFlag(Child c, bool run);
// The running process of a program (nullptr when none is watched).
korv::Process* ChildProcess(Child c);

// Start functions, one per program, in the start order of dmain_exec_children.
void dmain_exec_ipsta_mon_d(DmState& st);  // netmonsvc, waits for its set-up record
void dmain_exec_agentd(DmState& st);
void dmain_exec_rmond(DmState& st);        // contactmonsvc
void dmain_exec_prmon(DmState& st);        // procmonsvc
void dmain_exec_flmon(DmState& st);        // filemonsvc, then linkmaker
void dmain_exec_msmon(DmState& st);        // msgmonsvc
void dmain_exec_gpsmon(DmState& st);
void dmain_exec_drvmon(DmState& st);
void dmain_exec_mncmd(DmState& st);
void dmain_exec_devmon(DmState& st, bool restart = false);  // "-R" when restarted
void dmain_exec_srvmon(DmState& st);       // svcmonsvc
void dmain_exec_snmpmon(DmState& st);      // trapmonsvc
void dmain_exec_dskmon(DmState& st);       // diskmonsvc
void dmain_exec_ctcard(DmState& st);       // pbdetect
void dmain_exec_mdmnmon(DmState& st);      // mdnmonsvc
void dmain_exec_mlmn(DmState& st);         // mailmonsvc
void dmain_exec_mta(DmState& st);          // mailxfermgr -t
void dmain_exec_pop3recv(DmState& st);
void dmain_exec_webmon(DmState& st);       // webmonmgr
void dmain_exec_ipphonesvc(DmState& st);   // waits for its set-up block
void dmain_exec_pwcmn(DmState& st);        // powermonsvc
void dmain_exec_korvaned(DmState& st);

// Every start function above, in order (the service calls it right after
// starting its line daemons).
void dmain_exec_children(DmState& st);

// The parts of the installation that are not running although it
// configures them, each with why ("agentsvc: its port 35000 is held by
// pid 42 (python3)"): the service says it runs without them. A part is
// noted as its start or the rule of its end leaves it out for good.
void NoteNotRunning(const std::string& part, const std::string& why);
std::vector<std::string> PartsNotRunning();

// The end channels of the watched programs, in watch order, for the main
// loop's select.
std::vector<int> dmain_child_channels(DmState& st);
// A channel of dmain_child_channels was found ready: the program ended;
// logs it and applies its rule. Unknown channels are ignored.
void dmain_child_ended(DmState& st, int channel);

// How a program whose end stops the service ended, as Message.log's 324
// says it ("終了コード 1", "シグナル 9 (SIGKILL)"; a return of 0 there is an
// error end all the same: "異常終了（戻り値 0）").
std::string ChildEndText(const std::optional<korv::ExitStatus>& status);
// The pipe to a watched program failed (read or write): when the program
// has ended (waited for up to waitMs), Message.log's 324 names it and how it
// ended, unless its end channel said so first; true when it has ended.
bool dmain_child_pipe_lost(DmState& st, Child c, uint32_t waitMs);

// Tells mailmonsvc to stop through its kill event and stops watching it.
void KillMailMonSrvc(DmState& st);

// A process the stop waits for, with its name and number for the log.
struct StopEntry {
  std::string name;
  int number = 0;
  korv::Process* proc = nullptr;
};
// netmonsvc while it runs ("koridmn.exe", 0); empty otherwise.
std::vector<StopEntry> dmain_netmon_stop_target(DmState& st);
// The watched programs in watch order (number 0).
std::vector<StopEntry> dmain_child_stop_targets(DmState& st);

// The part of the stop that ends the children. stopWasSet: the stop event
// was already set when the stop began (then a short pause lets the children
// see it first). Sends the console control event to the process group (this
// process ignores it from now on), sets the stop event when it was not set,
// runs saveQueue, waits at most boundMs for every process of the list and
// kills what is still running, logging each. Gives the number killed.
inline constexpr uint32_t kChildStopBoundMs = 240000;
int dmain_stop_processes(DmState& st, const std::vector<StopEntry>& list, bool stopWasSet,
                         uint32_t boundMs = kChildStopBoundMs,
                         const std::function<void()>& saveQueue = {});

// Closes every channel and forgets every process (end of the stop).
void dmain_close_children(DmState& st);

// Programs that the service finds beside its own executable (mdnmonsvc to
// powermonsvc) are looked for in this folder instead; empty: beside the
// executable, then PATH. For in-process tests.
void SetProgramFolder(const std::string& folder);

// The path a program is started from.
std::string ChildProgramPath(const DmState& st, Child c);

// On: a program whose file is not in the installation at all counts as not
// configured (logged once, not watched) instead of ending the service; a
// file that is there but cannot be started still ends it. Off by default.
void SetSkipAbsentPrograms(bool skip);

}  // namespace korv::notify::children
