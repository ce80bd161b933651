// The command worker: command items are queued to the desktop or the
// service, or, when their end is awaited, run here by a bounded pool.
#include "linedaemon/command.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "cmdqueue.h"
#include "deskcmdqueue.h"
#include "groupinfolib.h"
#include "korv/cmdline.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korvmon/reqqueue.h"
#include "korvnotify/shellcmd.h"
#include "linedaemon/daemon.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "logcore.h"
#include "regreadlib.h"
#include "varconvlib.h"

namespace korv::linedaemon {

namespace {

constexpr const char* kSettingsKey = "Setting\\ExeCmd\\CommandExecution";
constexpr int kMaxPool = 64;

// A net's command item and the service's own direct commands (the periodic
// administrator notice, a host group's command) are the administrator's
// settings: the command queue runs them under this tag after the check
// applied here before they are queued or started (an existing program that
// may be run). CommandExecution's allow list stays for outside requests.
constexpr const char* kNetCommandTag = "NetCommand";

std::string QueueFailureText(int code) {
  switch (code) {
    case ENOENT: return "コマンドを受け付けるサービス(mncmdsvc)が動いていません。";
    case ETIMEDOUT: return "コマンドを受け付けるサービス(mncmdsvc)が応答しません。";
    case ECONNREFUSED: return "コマンドを受け付けるサービス(mncmdsvc)がコマンドを拒否しました。";
    default: return Fmt("コマンドを受け付けるサービス(mncmdsvc)に渡せませんでした。(エラーコード %d)", code);
  }
}

// One awaited command.
struct WaitEntry {
  int logOn = 1;
  std::vector<std::string> argv;
  std::string shown;   // the command as logs show it
  int waitSeconds = 60;
  MrbPtr block;
};

struct WaitList {
  std::mutex lock;
  std::condition_variable wake;      // new entries
  std::condition_variable slotFree;  // an execution ended
  std::deque<std::unique_ptr<WaitEntry>> entries;
  int running = 0;
  int maxRunning = 50;
  int logOn = 1;
  bool started = false;
};

WaitList& Waits() {
  static WaitList w;
  return w;
}

// One line of the public command log, under the mutex the service shares.
void CommandLogPut(int on, const std::vector<std::string>& lines) {
  if (!on) return;
  std::unique_ptr<korv::NamedMutex> mutex = korv::NamedMutex::Create("KorvaneSrvExecCommandLogMutex");
  bool owned = false;
  if (mutex) {
    const auto r = mutex->Lock(korv::kInfinite);
    owned = r == korv::WaitResult::Signaled || r == korv::WaitResult::Abandoned;
  }
  KorvLogHandle log = LogOpen("Command", nullptr);
  if (log) {
    for (const auto& l : lines) LogPrintf(log, "%s", l.substr(0, 2047).c_str());
    LogClose(log);
  }
  if (owned) mutex->Unlock();
}

void ExecuteCommand(std::unique_ptr<WaitEntry> e) {
  static const char* fn = "mdm_thd_ExecuteCommand";
  KorvMrb& m = *e->block;
  m.mrb_cmdwait = 1;
  m.mrb_cmdtimeout = 0;
  korv::SpawnOptions opt;
  opt.group = korv::SpawnOptions::Group::NewGroup;
  opt.stdinSpec = korv::StdioSpec::Null();
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  std::string why;
  int errCode = 0;
  std::unique_ptr<korv::Process> proc = korv::notify::StartCommand(e->argv, opt, &why, &errCode);
  std::vector<std::string> logLines;
  const std::string gid = GroupIdOf(m), nid = NetIdOf(m);
  if (proc) {
    Log("%s: Create Process Success. PID = %d [%s]", fn, static_cast<int>(proc->Pid()), e->shown.c_str());
    m.mrb_rcode = KORV_MRB_RC_OK;
    m.mrb_result = 0;
    const auto st = proc->Wait(static_cast<uint32_t>(e->waitSeconds) * 1000u);
    const std::string started = MsgText(613);
    logLines.push_back(started);
    if (!st) {
      Log("%s: TimeOut WaitForSingleObject(). Waittime[%d] ", fn, e->waitSeconds);
      m.mrb_cmdtimeout = 1;
      proc->Detach();  // it keeps running
      logLines.push_back(Fmt("%s (%s)(%s) 戻り値=不明(TIMEOUT)", started.c_str(), gid.c_str(), nid.c_str()));
    } else {
      Log("%s: End Event Signaled.", fn);
      m.mrb_cmdretval = st->ShellCode();
      Log("%s: Command Ended(%d). Cmd[%s]", fn, m.mrb_cmdretval, e->shown.c_str());
      logLines.push_back(Fmt("%s (%s)(%s) 戻り値=%d", started.c_str(), gid.c_str(), nid.c_str(), m.mrb_cmdretval));
    }
  } else {
    Log("%s: Fail in Create Process.(%d) [%s]", fn, errCode, e->shown.c_str());
    m.mrb_rcode = KORV_MRB_RC_FAIL;
    m.mrb_result = 212;
    // The service's result line of the item says why.
    SetMrbText(m, why);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    logLines.push_back(Fmt(MsgText(612).c_str(), errCode));
#pragma GCC diagnostic pop
  }
  WriteWorkerResult(m, fn);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  logLines.push_back(Fmt(MsgText(629).c_str(), e->shown.c_str()));
#pragma GCC diagnostic pop
  CommandLogPut(e->logOn, logLines);
}

int mdmn_thd_syscomd(MrbPtr block) {
  static const char* fn = "mdmn_thd_syscomd";
  KorvMrb& m = *block;
  Log("%s: start. NSTKID=<%d>", fn, m.mrb_nstkid);
  std::string line;
  bool wait = false;
  int waitSeconds = 0;
  if (m.mrb_direct) {
    line = MRB_STR(m.mrb_dest.direct.u.Command.Text);
  } else {
    const std::string gid = GroupIdOf(m), nid = NetIdOf(m);
    KorGroupProperty g;
    std::memset(&g, 0, sizeof g);
    if (!KORGetGroupProperty(gid.c_str(), nid.c_str(), &g)) {
      Log("%s:KORGetGroupProperty() error.%d", fn, errno);
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    KorGroupEntry e;
    std::memset(&e, 0, sizeof e);
    if (!KORGetGroupEntryN(gid.c_str(), nid.c_str(), m.mrb_entryno, &e)) {
      Log("%s:KORGetGroupEntryN() error.%d", fn, errno);
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    if (e.Kind != KOR_GRPKIND_COMMAND) {
      Log("%s:GrpEntryNo is Invalid. No=%d Media=%d", fn, m.mrb_entryno, e.Kind);
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    line = e.u.Command.CommandLine;
    // An item waits for the end when one of its two return-value actions
    // is on (the entry's wait flags): the service counts only those as
    // awaited, and an item saved with no action is answered at once.
    wait = e.u.Command.Action[0].DoAction != 0 || e.u.Command.Action[1].DoAction != 0;
    waitSeconds = e.u.Command.WaitEndTime * (e.u.Command.WaitEndTimeUnit ? 60 : 1);
  }
  // Words first, then the variables of each word: no value can add an
  // argument or reach a shell.
  LetterTransContext ctx = ContextOf(m, "\r\n");
  VarSetPtr set = bel_letter_trans_init(ctx);
  std::vector<std::string> argv = korv::SplitCommandWords(line);
  if (set) {
    set->SetMode(KORV_VARMODE_HEADER);
    for (auto& w : argv) {
      std::string out;
      if (bel_letter_trans2(w, out, ctx, set.get()) == 0 && !out.empty()) w = out;
    }
  }
  const std::string shown = korv::notify::GetCommandLineBuffer({}, argv);
  SetMrbText(m, "");
  // The same check whichever way the command is started: here, by the
  // desktop or by the command queue.
  std::string refused;
  int refusedCode = ENOENT;
  if (argv.empty() || argv[0].empty()) {
    refused = "コマンドラインが空です。";
  } else {
    const std::string program = korv::mon::GroupCommandProgram(argv[0], Dm().instPath);
    refusedCode = errno;
    if (program.empty()) refused = korv::mon::CommandRefusalText(refusedCode, argv[0]);
    else argv[0] = program;
  }
  if (!refused.empty()) {
    Log("%s:Command Refused. %s CMD[%s]", fn, refused.c_str(), shown.c_str());
    int logOn = 1;
    {
      std::lock_guard<std::mutex> hold(Waits().lock);
      logOn = Waits().logOn;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    CommandLogPut(logOn, {Fmt(MsgText(612).c_str(), refusedCode), refused, Fmt(MsgText(629).c_str(), shown.c_str())});
#pragma GCC diagnostic pop
    m.mrb_rcode = KORV_MRB_RC_FAIL;
    m.mrb_result = 212;
    SetMrbText(m, refused);
    m.mrb_cmdwait = 0;
    m.mrb_cmdtimeout = 0;
    WriteWorkerResult(m, fn);
    Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
    return 0;
  }
  if (wait) {
    auto entry = std::make_unique<WaitEntry>();
    entry->argv = std::move(argv);
    entry->shown = shown;
    entry->waitSeconds = waitSeconds > 0 ? waitSeconds : 0;
    entry->block = std::move(block);
    WaitList& w = Waits();
    {
      std::lock_guard<std::mutex> hold(w.lock);
      w.entries.push_back(std::move(entry));
    }
    w.wake.notify_one();
    Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
    return 0;
  }
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  bool queued = false;
  if (Dm().DesktopAgentUse == 1) {
    if (DeskCmd_MakeCommandExecuteFile("CommandExecution", args.data(), 1)) {
      Log("%s:Entry Command Execute File to DTP. CMD[%s]", fn, shown.c_str());
      queued = true;
    } else {
      Log("%s:Fail in Entry Command to DTP.(%d) CMD[%s]", fn, errno, shown.c_str());
    }
  }
  if (!queued) {
    if (MkCmd_MakeCommandExecuteFile(kNetCommandTag, args.data(), 1, 0)) {
      Log("%s:Entry Command Execute File. CMD[%s]", fn, shown.c_str());
      m.mrb_rcode = KORV_MRB_RC_OK;
      m.mrb_result = 0;
    } else {
      const int code = errno;
      Log("%s:Not Entry Command Execute File.(%d) CMD[%s]", fn, code, shown.c_str());
      m.mrb_rcode = KORV_MRB_RC_FAIL;
      m.mrb_result = 212;
      SetMrbText(m, QueueFailureText(code));
    }
  }
  m.mrb_cmdwait = 0;
  m.mrb_cmdtimeout = 0;
  WriteWorkerResult(m, fn);
  Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
  return 0;
}

}  // namespace

int mdmn_syscomd() { return StartWorker("mdmn_syscomd", "mdmn_thd_syscomd", mdmn_thd_syscomd, false); }

void mdmn_thd_syscomd_waitcomplete() {
  static const char* fn = "mdmn_thd_syscomd_waitcomplete";
  WaitList& w = Waits();
  {
    // A missing value takes its default: the daemon keeps serving.
    int32_t max = KORRegGetDword(kSettingsKey, "MnCmdMaxProcessCount", -1, REGREAD_HKEY_LOCAL_MACHINE);
    if (max < 0) {
      Log("%s: Fail in Query Registry.(%d) VALUE[%s]", fn, ENOENT, "MnCmdMaxProcessCount");
      max = 50;
    }
    if (max > kMaxPool) max = kMaxPool;
    if (max < 1) max = 1;
    int32_t logOn = KORRegGetDword(kSettingsKey, "CommandLogOut", -1, REGREAD_HKEY_LOCAL_MACHINE);
    if (logOn < 0) {
      Log("%s: Fail in Query Registry.(%d) VALUE[%s]", fn, ENOENT, "CommandLogOut");
      logOn = 1;
    }
    std::lock_guard<std::mutex> hold(w.lock);
    w.maxRunning = max;
    w.logOn = logOn != 0;
  }
  Log("%s: start. MnCmdMaxProcessCount=%d", fn, w.maxRunning);
  std::unique_lock<std::mutex> hold(w.lock);
  for (;;) {
    w.wake.wait_for(hold, std::chrono::milliseconds(1000), [&] { return !w.entries.empty(); });
    while (!w.entries.empty()) {
      // A free slot first; entries wait in the list meanwhile.
      w.slotFree.wait(hold, [&] { return w.running < w.maxRunning; });
      std::unique_ptr<WaitEntry> e = std::move(w.entries.front());
      w.entries.pop_front();
      e->logOn = w.logOn;
      ++w.running;
      WaitEntry* raw = e.release();
      try {
        std::thread([raw] {
          ExecuteCommand(std::unique_ptr<WaitEntry>(raw));
          WaitList& wl = Waits();
          {
            std::lock_guard<std::mutex> g(wl.lock);
            --wl.running;
          }
          wl.slotFree.notify_all();
        }).detach();
      } catch (const std::system_error& ex) {
        std::unique_ptr<WaitEntry> back(raw);
        --w.running;
        Log("%s: Fail in _beginthreadex().(%d)", fn, ex.code().value());
        back->block->mrb_dialerr = 0;
        mdmn_thd_tel_errp(0, *back->block, 213);
      }
    }
  }
}

void StartCommandWaitThread() {
  WaitList& w = Waits();
  {
    std::lock_guard<std::mutex> hold(w.lock);
    if (w.started) return;
    w.started = true;
  }
  std::thread([] { mdmn_thd_syscomd_waitcomplete(); }).detach();
}

}  // namespace korv::linedaemon
