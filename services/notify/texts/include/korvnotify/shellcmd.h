// The command runner of the service: event commands, net commands, the
// lamp commands and the commands of return-value actions.
//
// Commands are argument vectors. A command line from the configuration is
// split into words first (SplitCommandWords); variables are then expanded
// in each word on its own, so no value can add or remove an argument, and
// the program is started directly (never through a shell) or queued as a
// vector through cmdqueue.
//
// Everything runs on the main loop thread of the service.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korv/cmdline.h"
#include "korv/process.h"
#include "korvnotify/letter.h"
#include "korvnotify/nstk.h"
#include "korvnotify/state.h"

namespace korv::notify {

// The word split of every command line (korv/cmdline.h).
using korv::SplitCommandWords;

// The command as the logs show it: the program in double quotes when it
// holds a blank, then the arguments, separated by single blanks.
std::string GetCommandLineBuffer(const std::string& folder, const std::vector<std::string>& args);

// What the public line of a command calls it: the notification it belongs
// to ("通知番号[12] 001,0004", may be empty) and what it is ("ネットの開始コマンド").
struct CommandName {
  std::string head;
  std::string label = "コマンド";
};

// The one road of every command the service starts: argv[0] resolved as a
// configured program (~KorvInstPath~ replaced, a Windows-style path mapped,
// a ".exe" the file lacks dropped), checked as the administrator's own
// setting (korv::mon::GroupCommandProgram: an absolute path or a name of the
// installation's program folder, an existing plain file that may be run),
// then started as an argument vector with opt; argv[0] becomes the program
// started. Null when it did not start, *why the cause as the public line
// says it and *code the error.
std::unique_ptr<Process> StartCommand(std::vector<std::string>& argv, const SpawnOptions& opt, std::string* why,
                                      int* code = nullptr);
// The public line (Message.log) of a command of the road that could not run
// ("<head> <label>[<command>]を実行できませんでした。<cause>") or ended with
// an error ("...がエラーで終了しました。(終了コード 2)"); an ordinary end
// writes nothing.
void CommandNotRun(const CommandName& name, const std::string& shown, const std::string& cause);
void CommandEnded(const CommandName& name, const std::string& shown, const ExitStatus& es);

// Runs args[0] (in folder when not empty) with the other arguments through
// the road above; the public "Command" log gets messages 613/612 and 629
// under the mutex "KorvaneSrvExecCommandLogMutex", Message.log a line named
// by name when it cannot run or ends with an error (a command not waited
// for: when it is collected). 1 when started (status = exit code when
// waited for, else 0); 0 with status 1 (not started), 2 (waiting failed)
// or 3 (exit code not available).
int bel_shell_exec3(DmState& st, const std::string& folder, const std::vector<std::string>& args,
                    int* status, bool wait, const CommandName& name = {});

// Starts argv with one retry of a lamp command whose exit code says the
// lamp did not answer (netlampcmd above 2, lampmancmd above 4, after
// ShellRetryIval seconds; never for a crashed command). 1 when started
// (status = last exit code when waited for, else 0); 0 with status 1 or 2.
int bel_shell_create_process(DmState& st, const std::vector<std::string>& argv, bool wait,
                             int* status, const CommandName& name = {});

// Mode 0: queues the command with cmdqueue under the tag "Signal"; 1 and
// status 0 when queued, 0 and status 1 when not, with *refusal (may be
// null) why in words. An empty folder takes the installation's program
// folder.
int bel_shell_exec_sysranp(DmState& st, const std::string& folder,
                           const std::vector<std::string>& args, int* status, int mode,
                           std::string* refusal = nullptr);

// "SignalLamp/<target>" or "SignalLamp_OFF/<target>": the lamp command for
// the target ("COM<n>", or host / host:port after the host check) goes to
// bel_shell_exec_sysranp. 0; a target that fails the check is logged and
// nothing runs.
int bel_exec_signal_lamp(DmState& st, std::string_view text, int mode);

// The command of an event ("SvcStart", "SvcStop", "ModemError", "Phone"),
// when one is set; not converted. 0.
int bel_shell_event_command(DmState& st, const char* event);
// What the public lines call the net command of key ("CmdInit": "ネットの開始コマンド").
std::string NetCommandLabel(std::string_view key);

// The net command key ("CmdInit", "CmdNotify", "CmdUser", "CmdEnd") of the
// net section of group groupId for entry e, its variables expanded per
// word. 0 when handled or none is set, else a result code of
// bel_result_from_errno.
int bel_shell_netcom(DmState& st, const char* groupId, const char* netSection, const char* key,
                     NSTK* e, const UserProperty* user);
// The same with the user asked for only when a command is set.
int bel_shell_netcom(DmState& st, const char* groupId, const char* netSection, const char* key,
                     NSTK* e, const std::function<const UserProperty*()>& user);

// Any other command line of the configuration (return-value actions of
// command items and the like) for entry e (may be null): the same word
// split, the variables of the entry (letter: id, group, the entry's
// contents and time) plus extra ("~cmdreturnvalue~", ...) expanded per
// word, and the same dispatch (lamp, "%dialcmd/", program). 0, or a result
// code of bel_result_from_errno.
int bel_shell_run_command_text(DmState& st, const std::string& text, NSTK* e,
                               const std::string& groupId, int32_t id,
                               const std::vector<std::pair<std::string, std::string>>& extra = {});

// A command line with the variables of a letter (the context a result
// block gives): the same word split, expansion per word and dispatch as
// bel_shell_run_command_text; "%dialcmd/" requests go with the entry e.
int bel_shell_run_command_letter(DmState& st, const std::string& text, const LetterRecord& letter, NSTK* e);

// "%dialcmd/" net commands go here with the expanded words (the first
// still begins with "%dialcmd/"). Without a hook they are logged and dropped.
using NetcomDialcmdHook =
    std::function<void(DmState&, const std::vector<std::string>& words, NSTK* e)>;
void bel_shell_set_dialcmd_hook(NetcomDialcmdHook hook);

// Result code of a system error code of the original platform (table of
// the net command) and of an errno value.
int bel_result_from_syserror(int systemError);
int bel_result_from_errno(int err);

// Collects the commands started without waiting that have ended; the
// number still running. The main loop may call it now and then; every
// start calls it too.
int bel_shell_reap();

// The lamp command of an immediate lamp line of a request file, with the
// target already split: kind "COM" (target "COM<n>", n > 0), "NET" (host)
// or "agent" (host). The network lamp command has no password option, so
// a password of the line is never passed. COM and NET are queued through
// bel_shell_exec_sysranp; agent sends "lampmancmd -a <action> -s <relays>"
// to the agent at host (drecb_send_agent_command). 1 when handed over.
int bel_exec_lamp_direct(DmState& st, std::string_view kind, const std::string& target,
                         const std::string& action, const std::string& relays);

}  // namespace korv::notify
