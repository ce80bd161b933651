#include "korvnotify/shellcmd.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "cmdqueue.h"
#include "devcommon/lampprog.h"
#include "groupinfolib.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korvnotify/hostcheck.h"
#include "korvnotify/tempcopy.h"
#include "korvmon/reqqueue.h"
#include "logcore.h"
#include "msglib.h"
#include "regreadlib.h"

namespace korv::notify {

namespace {

constexpr const char* kCommandLogMutex = "KorvaneSrvExecCommandLogMutex";
constexpr std::string_view kLampOn = "SignalLamp/";
constexpr std::string_view kLampOff = "SignalLamp_OFF/";
constexpr std::string_view kDialcmd = "%dialcmd/";

NetcomDialcmdHook g_dialcmdHook;

// Commands started without waiting: reaped later, each one that ended with
// an error named then; left running at exit.
struct RunningCommand {
  std::unique_ptr<Process> proc;
  CommandName name;
  std::string shown;
};
struct RunningCommands {
  std::vector<RunningCommand> list;
  ~RunningCommands() {
    for (auto& c : list)
      if (c.proc) c.proc->Detach();
  }
};
RunningCommands& Running() {
  static RunningCommands r;
  return r;
}

std::string ServiceIni() {
  char buf[1024] = {};
  if (!KORGetServiceIniPathName(buf, sizeof buf)) return {};
  return buf;
}

std::string IniString(const std::string& section, const std::string& key, uint32_t size) {
  std::string ini = ServiceIni();
  if (ini.empty()) return {};
  return profile::GetString(ini, section, key, "", size).text;
}

std::string Basename(const std::string& p) {
  size_t s = p.find_last_of("/\\");
  return s == std::string::npos ? p : p.substr(s + 1);
}

// Where the lamp command is installed: the one lookup the command receiver checks too.
std::string LampFolder(bool network) { return korv::dev::SignalProgramFolder(network ? "netlampcmd" : "lampmancmd"); }

std::string MsgText(int number) {
  const char* t = KorvMsgText(number);
  return t ? t : "";
}

// Holds the command-log mutex for one start; going on without it when it
// cannot be had.
class CommandLogLock {
 public:
  explicit CommandLogLock(DmState& st, const char* fn) {
    mutex_ = NamedMutex::Create(kCommandLogMutex);
    if (!mutex_) {
      LogPrintf(st.dm_log, "%s:CreateMutex(%s) error.%d", fn, kCommandLogMutex, errno);
      return;
    }
    WaitResult r = mutex_->Lock(kInfinite);
    owned_ = r == WaitResult::Signaled || r == WaitResult::Abandoned;
  }
  ~CommandLogLock() {
    if (mutex_ && owned_) mutex_->Unlock();
  }
  CommandLogLock(const CommandLogLock&) = delete;
  CommandLogLock& operator=(const CommandLogLock&) = delete;

 private:
  std::unique_ptr<NamedMutex> mutex_;
  bool owned_ = false;
};

void KeepRunning(std::unique_ptr<Process> p, const CommandName& name = {}, const std::string& shown = {}) {
  bel_shell_reap();
  Running().list.push_back({std::move(p), name, shown});
}

void PublicLine(const std::string& line) {
  KorvLogHandle log = LogOpen("Message", nullptr);
  if (!log) return;
  LogPut(log, line.c_str());
  LogClose(log);
}

SpawnOptions CommandOptions() {
  SpawnOptions opt;
  opt.group = SpawnOptions::Group::NewGroup;
  opt.stdinSpec = StdioSpec::Null();
  opt.stdoutSpec = StdioSpec::Null();
  opt.stderrSpec = StdioSpec::Null();
  return opt;
}

// "all", or contact numbers 1 to 16 joined by ':'.
bool RelayTextValid(const std::string& relays) {
  if (relays == "all") return true;
  if (relays.empty() || relays.size() > 38) return false;
  size_t i = 0;
  while (i <= relays.size()) {
    size_t j = relays.find(':', i);
    if (j == std::string::npos) j = relays.size();
    std::string n = relays.substr(i, j - i);
    if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos) return false;
    int v = std::atoi(n.c_str());
    if (v < 1 || v > 16) return false;
    i = j + 1;
  }
  return true;
}

int ShellRetryIval() { return KORRegGetDword("Config", "ShellRetryIval", 0, REGREAD_HKEY_LOCAL_MACHINE); }

}  // namespace

std::string GetCommandLineBuffer(const std::string& folder, const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = i == 0 && !folder.empty() ? path::Join(folder, args[0]) : args[i];
    if (!out.empty()) out += ' ';
    if (a.empty() || a.find_first_of(" \t\"") != std::string::npos)
      out += "\"" + a + "\"";
    else
      out += a;
  }
  return out;
}

std::unique_ptr<Process> StartCommand(std::vector<std::string>& argv, const SpawnOptions& opt, std::string* why,
                                      int* code) {
  auto refuse = [&](int err, std::string text) -> std::unique_ptr<Process> {
    if (why) *why = std::move(text);
    if (code) *code = err;
    return nullptr;
  };
  if (argv.empty() || argv[0].empty()) return refuse(EINVAL, "コマンドラインが空です。");
  const std::string inst = korv::reg::InstallPath();
  const std::string named = korv::mon::ResolveProgramPath(argv[0], inst);
  const std::string program = korv::mon::GroupCommandProgram(named, inst);
  if (program.empty()) {
    const int err = errno ? errno : ENOENT;
    return refuse(err, korv::mon::CommandRefusalText(err, named));
  }
  argv[0] = program;
  SpawnError err;
  std::unique_ptr<Process> proc = Process::Spawn(argv, opt, &err);
  if (!proc)
    return refuse(err.code, "プログラム[" + program + "]を起動できませんでした。(エラーコード " + std::to_string(err.code) + ")");
  return proc;
}

void CommandNotRun(const CommandName& name, const std::string& shown, const std::string& cause) {
  PublicLine((name.head.empty() ? "" : name.head + " ") + name.label + "[" + shown + "]を実行できませんでした。" + cause);
}

void CommandEnded(const CommandName& name, const std::string& shown, const ExitStatus& es) {
  std::string cause;
  if (es.Signaled()) cause = "(シグナル " + std::to_string(es.signal) + " で終了)";
  else if (es.Exited() && es.code != 0) cause = "(終了コード " + std::to_string(es.code) + ")";
  else return;
  PublicLine((name.head.empty() ? "" : name.head + " ") + name.label + "[" + shown + "]がエラーで終了しました。" + cause);
}

int bel_shell_exec3(DmState& st, const std::string& folder, const std::vector<std::string>& args,
                    int* status, bool wait, const CommandName& name) {
  static const char* fn = "bel_shell_exec3";
  int dummy = 0;
  int& out = status ? *status : dummy;
  if (args.empty() || args[0].empty()) {
    out = 1;
    return 0;
  }
  LogPrintf(st.dm_log, "%s:start. exec shell=[%s]", fn, args[0].c_str());
  std::vector<std::string> argv = args;
  if (!folder.empty()) argv[0] = path::Join(path::MapWindowsPath(folder), args[0]);
  const std::string shown = GetCommandLineBuffer({}, args);

  std::unique_ptr<Process> proc;
  {
    CommandLogLock lock(st, fn);
    KorvLogHandle cmdlog = LogOpen("Command", nullptr);
    if (!cmdlog) LogPrintf(st.dm_log, "%s:LogOpen(%s) error.%d", fn, "Command", errno);
    std::string why;
    int code = 0;
    proc = StartCommand(argv, CommandOptions(), &why, &code);
    const std::string cmdline = GetCommandLineBuffer({}, argv);
    LogPrintf(st.dm_log, "%s:CmdLine=[%s]", fn, cmdline.c_str());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    if (!proc) {
      LogPrintf(st.dm_log, "%s:CreateProcess(%s) error.code=%d %s", fn, cmdline.c_str(), code, why.c_str());
      if (cmdlog) {
        LogPrintf(cmdlog, MsgText(612).c_str(), code);
        LogPrintf(cmdlog, "%s", why.c_str());
        LogPrintf(cmdlog, MsgText(629).c_str(), cmdline.c_str());
        LogClose(cmdlog);
      }
      CommandNotRun(name, shown, why);
      out = 1;
      return 0;
    }
    if (cmdlog) {
      LogPrintf(cmdlog, "%s", MsgText(613).c_str());
      LogPrintf(cmdlog, MsgText(629).c_str(), cmdline.c_str());
      LogClose(cmdlog);
    }
#pragma GCC diagnostic pop
  }
  if (!wait) {
    out = 0;
    KeepRunning(std::move(proc), name, shown);
    return 1;
  }
  std::optional<ExitStatus> es = proc->Wait(kInfinite);
  if (!es) {
    LogPrintf(st.dm_log, "%s:WaitForMultipleObjects(CLD) error.code=%d", fn, errno);
    out = 2;
    KeepRunning(std::move(proc), name, shown);
    return 0;
  }
  if (es->kind == ExitStatus::Kind::Unknown) {
    LogPrintf(st.dm_log, "%s:GetExitCodeProcess() error.code=%d", fn, ECHILD);
    out = 3;
    return 0;
  }
  out = es->ShellCode();
  LogPrintf(st.dm_log, "%s:ended [%s] exit status=%d", fn, args[0].c_str(), out);
  CommandEnded(name, shown, *es);
  return 1;
}

int bel_shell_create_process(DmState& st, const std::vector<std::string>& argvIn, bool wait,
                             int* status, const CommandName& name) {
  static const char* fn = "bel_shell_create_process";
  int dummy = 0;
  int& out = status ? *status : dummy;
  if (argvIn.empty() || argvIn[0].empty()) {
    out = 1;
    return 0;
  }
  const std::string shown = GetCommandLineBuffer({}, argvIn);
  bool retried = false;
  for (;;) {
    LogPrintf(st.dm_log, "%s:start. WAIT[%d], CMD[%s]", fn, wait ? 1 : 0, shown.c_str());
    std::vector<std::string> argv = argvIn;
    std::string why;
    int code = 0;
    std::unique_ptr<Process> proc = StartCommand(argv, CommandOptions(), &why, &code);
    const std::string cmdline = GetCommandLineBuffer({}, argv);
    const std::string prog = Basename(argv[0]);
    if (!proc) {
      LogPrintf(st.dm_log, "%s:Fail in Create Process.(%d) CMD[%s] %s", fn, code, cmdline.c_str(), why.c_str());
      CommandNotRun(name, shown, why);
      out = 1;
      return 0;
    }
    LogPrintf(st.dm_log, "%s:CreateProcess() Success. CMD[%s]", fn, cmdline.c_str());
    if (!wait) {
      KeepRunning(std::move(proc), name, shown);
      out = 0;
      return 1;
    }
    std::optional<ExitStatus> es = proc->Wait(kInfinite);
    if (!es) {
      LogPrintf(st.dm_log, "%s:Fail in WaitForSingleObject(). Code=%d", fn, errno);
      KeepRunning(std::move(proc), name, shown);
      out = 2;
      return 0;
    }
    if (es->kind == ExitStatus::Kind::Unknown) {
      LogPrintf(st.dm_log, "%s:Fail in GetExitCodeProcess(). Code=%d", fn, ECHILD);
      out = 2;
      return 0;
    }
    int code2 = es->ShellCode();
    LogPrintf(st.dm_log, "%s:Process Ended. Code=%d CMD[%s]", fn, code2, cmdline.c_str());
    out = code2;
    // A killed command is the counterpart of a crashed one: never retried.
    const bool crashed = es->Signaled() || IsExceptionExitCode(static_cast<uint32_t>(code2));
    const bool lampFailed = (prog.find("netlampcmd") != std::string::npos && code2 > 2) ||
                            (prog.find("lampmancmd") != std::string::npos && code2 > 4);
    if (retried || crashed || !lampFailed) {
      CommandEnded(name, shown, *es);
      return 1;
    }
    int ival = ShellRetryIval();
    if (ival < 0) ival = 0;
    LogPrintf(st.dm_log, "%s:Sleep %d sec. & Retry Command. CMD[%s]", fn, ival, cmdline.c_str());
    std::this_thread::sleep_for(std::chrono::seconds(ival));
    retried = true;
  }
}

int bel_shell_exec_sysranp(DmState& st, const std::string& folderIn,
                           const std::vector<std::string>& args, int* status, int mode, std::string* refusal) {
  static const char* fn = "bel_shell_exec_sysranp";
  static const char* tag = "Signal";
  int dummy = 0;
  int& out = status ? *status : dummy;
  if (args.empty() || args[0].empty() || mode != 0) {
    out = 1;
    return 0;
  }
  LogPrintf(st.dm_log, "%s:start. exec shell=[%s]", fn, args[0].c_str());
  std::string folder = folderIn;
  if (folder.empty()) {
    // Without a configured folder the product's own program folder.
    std::string inst = st.dm_instpath[0] ? std::string(st.dm_instpath) : korv::reg::InstallPath();
    folder = path::Join(inst, "program");
  }
  cmdqueue::Command cmd;
  cmd.tag = tag;
  cmd.argv = args;
  cmd.argv[0] = path::Join(path::MapWindowsPath(folder), args[0]);
  std::string cmdline = GetCommandLineBuffer({}, cmd.argv);
  std::string why;
  if (cmdqueue::Put(cmd, &why)) {
    LogPrintf(st.dm_log, "%s:Entry Command Execute File to %s. CMD[%s]", fn, tag, cmdline.c_str());
    out = 0;
    return 1;
  }
  const int err = errno;
  LogPrintf(st.dm_log, "%s:Fail in Entry Command to %s. CMD[%s] (%d) %s", fn, tag, cmdline.c_str(), err, why.c_str());
  if (refusal) {
    *refusal = !why.empty()          ? why
               : err == ENOENT       ? std::string("コマンドキュー(mncmdsvc)が動いていません。")
               : err == ETIMEDOUT    ? std::string("コマンドキュー(mncmdsvc)が応答しません。")
                                     : "エラーコード " + std::to_string(err);
  }
  out = 1;
  return 0;
}

int bel_exec_signal_lamp(DmState& st, std::string_view text, int mode) {
  static const char* fn = "bel_exec_signal_lamp";
  std::string action, target;
  if (text.substr(0, kLampOn.size()) == kLampOn) {
    action = "on";
    target = std::string(text.substr(kLampOn.size()));
  } else if (text.substr(0, kLampOff.size()) == kLampOff) {
    action = "off";
    target = std::string(text.substr(kLampOff.size()));
  } else {
    return 0;
  }
  std::vector<std::string> args;
  std::string folder;
  if (target.substr(0, 3) == "COM") {
    if (!IsComTarget(target, 0)) {
      LogPrintf(st.dm_log, "%s:lamp target format error. [%s]", fn, target.c_str());
      return 0;
    }
    folder = LampFolder(false);
    args = {"lampmancmd", "-l", target, "-a", action, "-s", "all"};
  } else {
    std::string host, port;
    if (!SplitHostPort(target, true, host, port)) {
      LogPrintf(st.dm_log, "%s:lamp target format error. [%s]", fn, target.c_str());
      return 0;
    }
    folder = LampFolder(true);
    args = {"netlampcmd", "-l", host};
    if (!port.empty()) {
      args.push_back("-p");
      args.push_back(port);
    }
    for (const char* a : {"-a", action.c_str(), "-s", "all"}) args.emplace_back(a);
  }
  int status = 0;
  bel_shell_exec_sysranp(st, folder, args, &status, mode);
  return 0;
}

int bel_shell_event_command(DmState& st, const char* event) {
  if (!event || !*event || std::strpbrk(event, "[]\\\r\n")) return 0;
  std::string text = IniString(std::string("ROOT\\Setting\\Command\\") + event, "Command", 1024);
  std::vector<std::string> words = SplitCommandWords(text);
  if (words.empty()) return 0;
  const std::string& first = words[0];
  if (first.rfind(kLampOn, 0) == 0 || first.rfind(kLampOff, 0) == 0) {
    bel_exec_signal_lamp(st, first, 0);
    return 0;
  }
  int status = 0;
  bel_shell_exec3(st, {}, words, &status, false, CommandName{"", std::string("イベント[") + event + "]のコマンド"});
  return 0;
}

std::string NetCommandLabel(std::string_view key) {
  if (key == "CmdInit") return "ネットの開始コマンド";
  if (key == "CmdEnd") return "ネットの終了コマンド";
  if (key == "CmdNotify") return "ネットの通知コマンド";
  if (key == "CmdUser") return "ネットの利用者コマンド";
  if (key == "CmdNoNotify") return "ネットの未通知コマンド";
  return "ネットのコマンド[" + std::string(key) + "]";
}

namespace {

CommandName NameOf(const std::string& label, const NSTK* e, const std::string& group, const std::string& net) {
  CommandName n;
  n.label = label;
  if (e) n.head = "通知番号[" + std::to_string(e->NSTKID) + "]";
  if (!group.empty()) n.head += (n.head.empty() ? "" : " ") + group + (net.empty() ? "" : "," + net);
  return n;
}

// A command line of the configuration: words first, then each word's
// variables, then the dispatch by what the configuration wrote.
int RunConfiguredCommand(DmState& st, const char* fn, const std::string& text,
                         const NotifyVarSet& set, NSTK* e, const CommandName& name) {
  std::vector<std::string> raw = SplitCommandWords(text);
  if (raw.empty()) return 0;
  // Each word on its own: a value can never become a further argument.
  std::vector<std::string> words;
  for (const std::string& w : raw) {
    std::string v;
    if (!set.Solve(w, v, TextOrigin::Admin)) {
      LogPrintf(st.dm_log, "%s: Failed to variable substitution.(LE:%d)", fn, errno);
      return bel_result_from_errno(errno ? errno : EINVAL);
    }
    words.push_back(std::move(v));
  }
  // The kind of command is what the configuration says, never what a value says.
  if (raw[0].rfind(kLampOn, 0) == 0 || raw[0].rfind(kLampOff, 0) == 0) {
    bel_exec_signal_lamp(st, words[0], 0);
  } else if (raw[0].rfind(kDialcmd, 0) == 0) {
    if (words[0].rfind(kDialcmd, 0) != 0) words[0] = raw[0];
    if (g_dialcmdHook)
      g_dialcmdHook(st, words, e);
    else
      LogPrintf(st.dm_log, "%s:no request command runner. [%s] ignored.", fn, text.c_str());
  } else {
    int status = 0;
    bel_shell_exec3(st, {}, words, &status, false, name);
  }
  return 0;
}

}  // namespace

int bel_shell_netcom(DmState& st, const char* groupId, const char* netSection, const char* key,
                     NSTK* e, const UserProperty* user) {
  return bel_shell_netcom(st, groupId, netSection, key, e, [user] { return user; });
}

int bel_shell_netcom(DmState& st, const char* groupId, const char* netSection, const char* key,
                     NSTK* e, const std::function<const UserProperty*()>& user) {
  static const char* fn = "bel_shell_netcom";
  if (!groupId || !netSection || !key || !e) return bel_result_from_errno(EINVAL);
  // The command first: most nets have none, and the entry's contents and the
  // user's settings are read only for one that runs.
  char buf[1024] = {};
  if (!KORGetGroupCommand(groupId, netSection, key, buf)) {
    int err = errno;
    LogPrintf(st.dm_log, "%s:KORGetGroupCommand() error.%d", fn, err);
    return bel_result_from_errno(err);
  }
  if (SplitCommandWords(buf).empty()) return 0;
  auto contents = std::make_unique<KorNotifyContents>();
  const bool hasContents = e->ns_contents != 0;
  if (hasContents && !KORGetNotifyAddInfo(e->NSTKID, contents.get())) {
    int err = errno;
    LogPrintf(st.dm_log, "%s: Failed to KORGetNotifyAddInfo().(LE:%d)", fn, err);
    return bel_result_from_errno(err);
  }
  LetterRecord letter;
  letter.id = std::atoi(netSection);
  letter.time = e->ns_time;
  letter.nstkid = e->NSTKID;
  letter.separator = "\n";
  letter.contents = hasContents ? contents.get() : nullptr;
  letter.groupId = groupId;
  if (const UserProperty* u = user ? user() : nullptr) {
    letter.userName = u->name;
    letter.userExplanation = u->explanation;
  }
  // The variables are built only for a command to convert: most nets have
  // none, and building them reads settings and the registry.
  std::unique_ptr<NotifyVarSet> set = bel_letter_trans_init(st, letter);
  if (!set) {
    LogPrintf(st.dm_log, "%s: Failed to initialize variable information.(LE:%d)", fn, errno);
    return bel_result_from_errno(errno ? errno : ENOMEM);
  }
  char net[16];
  std::snprintf(net, sizeof net, "%04d", std::atoi(netSection));
  return RunConfiguredCommand(st, fn, buf, *set, e, NameOf(NetCommandLabel(key), e, groupId, net));
}

int bel_shell_run_command_text(DmState& st, const std::string& text, NSTK* e,
                               const std::string& groupId, int32_t id,
                               const std::vector<std::pair<std::string, std::string>>& extra) {
  static const char* fn = "bel_shell_run_command_text";
  if (SplitCommandWords(text).empty()) return 0;
  auto contents = std::make_unique<KorNotifyContents>();
  const bool hasContents = e && e->ns_contents != 0;
  if (hasContents && !KORGetNotifyAddInfo(e->NSTKID, contents.get())) {
    int err = errno;
    LogPrintf(st.dm_log, "%s: Failed to KORGetNotifyAddInfo().(LE:%d)", fn, err);
    return bel_result_from_errno(err);
  }
  LetterRecord letter;
  letter.id = id;
  letter.time = e ? e->ns_time : time(nullptr);
  letter.nstkid = e ? e->NSTKID : 0;
  letter.contents = hasContents ? contents.get() : nullptr;
  letter.groupId = groupId;
  letter.extra = extra;
  std::unique_ptr<NotifyVarSet> set = bel_letter_trans_init(st, letter);
  if (!set) {
    LogPrintf(st.dm_log, "%s: Failed to initialize variable information.(LE:%d)", fn, errno);
    return bel_result_from_errno(errno ? errno : ENOMEM);
  }
  return RunConfiguredCommand(st, fn, text, *set, e, NameOf("戻り値の処理コマンド", e, groupId, {}));
}

int bel_shell_run_command_letter(DmState& st, const std::string& text, const LetterRecord& letter, NSTK* e) {
  static const char* fn = "bel_shell_run_command_letter";
  if (SplitCommandWords(text).empty()) return 0;
  std::unique_ptr<NotifyVarSet> set = bel_letter_trans_init(st, letter);
  if (!set) {
    LogPrintf(st.dm_log, "%s: Failed to initialize variable information.(LE:%d)", fn, errno);
    return bel_result_from_errno(errno ? errno : ENOMEM);
  }
  return RunConfiguredCommand(st, fn, text, *set, e, NameOf("戻り値の処理コマンド", e, letter.groupId, {}));
}

void bel_shell_set_dialcmd_hook(NetcomDialcmdHook hook) { g_dialcmdHook = std::move(hook); }

int bel_result_from_syserror(int e) {
  switch (e) {
    case 0: return 0;
    case 5: case 32: return 1011;
    case 1168: return 1003;
    case 2: case 3: return 1005;
    case 6: return 9002;
    case 8: case 14: return 1001;
    case 10: return 1007;
    case 11: return 1004;
    case 234: return 1002;
    case 29: case 30: case 33: return 1009;
    case 50: return 1008;
    default: return 1000;
  }
}

int bel_result_from_errno(int e) {
  switch (e) {
    case 0: return 0;
    case EACCES: case EPERM: case ETXTBSY: case EBUSY: return 1011;
    case ESRCH: return 1003;
    case ENOENT: case ENOTDIR: return 1005;
    case EBADF: case EINVAL: return 9002;
    case ENOMEM: return 1001;
    case ENOEXEC: return 1004;
    case E2BIG: case ERANGE: case ENAMETOOLONG: return 1002;
    case EIO: return 1009;
    case ENOSYS: case EOPNOTSUPP: return 1008;
    default: return 1000;
  }
}

int bel_shell_reap() {
  auto& list = Running().list;
  std::erase_if(list, [](RunningCommand& c) {
    if (!c.proc) return true;
    if (c.proc->IsRunning()) return false;
    if (const auto es = c.proc->Wait(0)) CommandEnded(c.name, c.shown, *es);
    return true;
  });
  return static_cast<int>(list.size());
}

int bel_exec_lamp_direct(DmState& st, std::string_view kind, const std::string& target,
                         const std::string& action, const std::string& relays) {
  static const char* fn = "bel_exec_lamp_direct";
  if (action != "on" && action != "off") return 0;
  if (!RelayTextValid(relays)) {
    LogPrintf(st.dm_log, "%s:RelayNo format error. [%s]", fn, relays.c_str());
    return 0;
  }
  int status = 0;
  if (kind == "COM") {
    if (!IsComTarget(target, 1)) return 0;
    return bel_shell_exec_sysranp(st, LampFolder(false),
                                  {"lampmancmd", "-l", target, "-a", action, "-s", relays}, &status,
                                  0);
  }
  if (!IsValidHostName(target)) {
    LogPrintf(st.dm_log, "%s:To format error. [%s]", fn, target.c_str());
    return 0;
  }
  if (kind == "NET")
    return bel_shell_exec_sysranp(st, LampFolder(true),
                                  {"netlampcmd", "-l", target, "-a", action, "-s", relays}, &status,
                                  0);
  if (kind == "agent")
    return drecb_send_agent_command(st, target, "", {"lampmancmd", "-a", action, "-s", relays});
  return 0;
}

}  // namespace korv::notify
