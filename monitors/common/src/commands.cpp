// The command action of a group: the command list run on a thread of its
// own, inside the service (waiting for each command) or queued.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "korv/cmdline.h"
#include "korv/process.h"
#include "korvmon/notifygroup.h"
#include "korvmon/reqqueue.h"

namespace korv::mon {

namespace {

// These three are shared by all groups of the process: NotifyToCmd changes g_running under g_mu,
// and WaitCommandThreads sleeps on g_cv until the count is 0.
std::mutex g_mu;
std::condition_variable g_cv;
int g_running = 0;

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that itself contains the
  // searched text is not replaced again. The searched text must not be empty, since it would match
  // at every position.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

}  // namespace

int RunningCommandThreads() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_running;
}

// Counts the threads of every group, not of one, and gives false when some still run after the
// bound. The threads are detached, so this count and not a join tells that they are done.
bool WaitCommandThreads(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> g(g_mu);
  return g_cv.wait_for(g, bound, [] { return g_running == 0; });
}

std::vector<std::string> CKorvNotifyGroup::CommandArgv(const std::string& entry, const helpers::CKorvMsgVarArray& vars,
                                                       std::string& shown) const {
  return CommandEntryArgv(entry, vars, m_strInstallPath, shown);
}

std::vector<std::string> CommandEntryArgv(const std::string& entry, const helpers::CKorvMsgVarArray& vars,
                                          const std::string& installPath, std::string& shown) {
  helpers::CKorvTokenArray fields(entry, ',');
  const std::string program = ReplaceAll(fields.At(0), "~KorvInstPath~", installPath);
  std::vector<std::string> argv = {ResolveProgramPath(program, installPath)};
  shown = "\"" + program + "\"";
  if (fields.size() >= 2) {
    // The words are split before their variables are expanded, so a value with blanks such as
    // "disk full" stays one argument. The shown text is expanded as a whole and serves the logs
    // only.
    for (auto& word : SplitCommandWords(fields[1])) argv.push_back(helpers::ExpandVariables(vars, word));
    shown += " " + helpers::ExpandVariables(vars, fields[1]);
  }
  return argv;
}

// Takes the entries in list order; a failed one is logged and reported, and the loop goes on with
// the next. The return value is 0 whatever happened, so the outcomes are known only through
// ReportCommandResult.
int CKorvNotifyGroup::ExecuteCommandThread(const helpers::CKorvMsgVarArray& vars) {
  static const char* op = "ExecuteCommandThread";
  for (const auto& entry : m_commands) {
    std::string shown;
    std::vector<std::string> argv = CommandArgv(entry, vars, shown);
    if (argv[0].empty()) {
      Log("[%s] Create Process Error. Code[%d], Cmd[%s]", op, ENOENT, shown.c_str());
      ReportCommandResult(false, shown);
      continue;
    }
    dialcmdline::Copies copies;
    std::string why;
    if (!MakeRequestCopies(argv, m_strInstallPath, copies, why)) {
      Log("[%s] Request Files Not Copied. %s Cmd[%s]", op, why.c_str(), shown.c_str());
      ReportCommandResult(false, shown);
      continue;
    }
    if (m_nExeMethod == 1) {
      // The check the command queue applies to a group's command.
      const std::string program = GroupCommandProgram(argv[0], m_strInstallPath);
      SpawnError err;
      std::unique_ptr<Process> proc;
      if (program.empty()) {
        // GroupCommandProgram leaves its reason in errno, which has to be taken before another
        // call changes it. The null proc then leads to the same error branch as a failed spawn.
        err.code = errno;
      } else {
        argv[0] = program;
        SpawnOptions opt;
        opt.group = SpawnOptions::Group::NewGroup;
        opt.stdoutSpec = StdioSpec::Null();
        opt.stderrSpec = StdioSpec::Null();
        proc = Process::Spawn(argv, opt, &err);
      }
      if (!proc) {
        Log("[%s] Create Process Error. Code[%d], Cmd[%s]", op, err.code, shown.c_str());
        dialcmdline::RemoveCopies(copies);
        ReportCommandResult(false, shown);
        continue;
      }
      // Waits without limit: the next entry starts only after this program has ended.
      auto st = proc->Wait(kInfinite);
      const int code = st ? st->ShellCode() : -1;
      Log("[%s] Execute Command End. Code[%d], Cmd[%s]", op, code, shown.c_str());
      // A notification request is done only when dialcmd took it.
      const bool refused = dialcmdline::IsRequestProgram(argv[0]) && code != 0;
      if (refused) {
        Log("[%s] Request Not Taken. Code[%d] %s Cmd[%s]", op, code, dialcmdline::ExitText(code).c_str(),
            shown.c_str());
        dialcmdline::RemoveCopies(copies);
      }
      // A program other than dialcmd counts as done once it ran, whatever its exit code; with
      // dialcmd, code 2 for example is reported as a failure.
      ReportCommandResult(!refused, shown);
      continue;
    }
    // Queued, the request is started later: dialcmd's refusal would reach nobody.
    if (const std::string refused = m_bCheckRequests ? RequestRefusal(argv) : std::string(); !refused.empty()) {
      Log("[%s] dialcmd Refuses The Request. %s Cmd[%s]", op, refused.c_str(), shown.c_str());
      dialcmdline::RemoveCopies(copies);
      ReportCommandResult(false, shown + "(dialcmdが受け付けません: " + refused + ")");
      continue;
    }
    const char* where = "";
    if (QueueGroupCommand(argv, &where)) {
      Log("[%s] Cmd Entry(%s). Cmd[%s]", op, where, shown.c_str());
      ReportCommandResult(true, shown);
    } else {
      // The errno of QueueGroupCommand is logged before RemoveCopies, whose file calls may change
      // it.
      Log("[%s] Cmd Entry Error. Code[%d], Cmd[%s]", op, errno, shown.c_str());
      dialcmdline::RemoveCopies(copies);
      ReportCommandResult(false, shown);
    }
  }
  return 0;
}

int CKorvNotifyGroup::NotifyToCmd() {
  static const char* op = "NotifyToCmd";
  // The thread works on its own copy of the variables, so the caller may fill m_vars for the next
  // hit while commands still run.
  std::shared_ptr<helpers::CKorvMsgVarArray> copy(m_vars.Clone());
  std::promise<long> started;
  std::future<long> tid = started.get_future();
  {
    std::lock_guard<std::mutex> g(g_mu);
    // Counted before the thread exists, so a wait that begins right after this call cannot miss
    // it.
    ++g_running;
  }
  try {
    // The thread uses this group's settings and log through this, so the group has to live until
    // the thread has ended.
    std::thread([this, copy, &started] {
      started.set_value(static_cast<long>(::syscall(SYS_gettid)));
      ExecuteCommandThread(*copy);
      std::lock_guard<std::mutex> g(g_mu);
      --g_running;
      g_cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard<std::mutex> g(g_mu);
      --g_running;
    }
    Log("[%s] AfxBeginThread error. code=%d", op, e.code().value());
    return 0;
  }
  // The promise lives on this stack, so the call waits here until the thread has given its id. The
  // 1 returned means that the thread started, not that a command succeeded.
  Log("[%s] Cmd-Execute Thread started.ThreadId=[%ld]", op, tid.get());
  return 1;
}

}  // namespace korv::mon
