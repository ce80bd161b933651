// Child processes: started from an argument vector (never through a shell),
// supervised through a pidfd, stopped through their process group.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korv/sync.h"

namespace korv {

// Where one of the child's standard descriptors goes.
struct StdioSpec {
  enum class Mode {
    Inherit,  // the caller's descriptor
    Null,     // /dev/null
    File,     // a file, created (0640) or truncated
    Append,   // a file, created (0640) or appended to
    Fd,       // a descriptor of the caller (duplicated into the child)
  };
  Mode mode = Mode::Inherit;
  std::filesystem::path path;  // File, Append
  int fd = -1;                 // Fd

  static StdioSpec Inherit() { return {}; }
  static StdioSpec Null() { return {Mode::Null, {}, -1}; }
  static StdioSpec ToFile(std::filesystem::path p, bool append = false) {
    return {append ? Mode::Append : Mode::File, std::move(p), -1};
  }
  static StdioSpec FromFd(int d) { return {Mode::Fd, {}, d}; }
};

struct SpawnOptions {
  // Empty: the caller's working directory.
  std::filesystem::path workingDir;

  // The child's environment: the caller's (or nothing when clearEnv), then
  // env applied in order ("NAME", "value"); an entry with an empty value
  // and unsetIfEmpty removes NAME.
  bool clearEnv = false;
  std::vector<std::pair<std::string, std::string>> env;
  bool unsetIfEmpty = false;

  // Process group of the child. NewGroup (default) makes the child lead a
  // group of its own, so SignalGroup and Terminate reach it and everything it
  // starts without touching the caller. JoinGroup puts it into joinPgid (a
  // group of the caller's session that already exists); Inherit keeps it in
  // the caller's group (SignalGroup then signals the child alone);
  // NewSession makes it lead a new session and group.
  enum class Group { NewGroup, JoinGroup, Inherit, NewSession };
  Group group = Group::NewGroup;
  pid_t joinPgid = 0;

  StdioSpec stdinSpec = StdioSpec::Null();
  StdioSpec stdoutSpec = StdioSpec::Inherit();
  StdioSpec stderrSpec = StdioSpec::Inherit();

  // Every descriptor above 2 is closed in the child except those listed here
  // (kept under the same number).
  std::vector<int> keepFds;

  // Run as another account (services dropping privileges). Only honoured
  // when the caller is root; otherwise Spawn fails with EPERM. Supplementary
  // groups are cleared (set to runGid alone).
  std::optional<uid_t> runUid;
  std::optional<gid_t> runGid;

  // Sent to the child when the thread that started it ends (the kernel's
  // parent-death signal: the thread, not the process, so start such a child
  // from a thread that lives as long as the caller). A child whose starter
  // is already gone when the signal is armed ends at once. 0: none.
  int parentDeathSignal = 0;
};

// Why a spawn failed: errno-style code (ENOENT for a missing program) and
// the step that failed ("find program", "open stdout", "posix_spawn", ...).
struct SpawnError {
  int code = 0;
  std::string step;
  std::string Message() const;  // "<step>: <strerror text> (<code>)"
};

struct ExitStatus {
  enum class Kind { Exited, Signaled, Unknown };
  Kind kind = Kind::Unknown;
  int code = 0;    // exit code 0..255 (a child's exit(-1) is seen as 255)
  int signal = 0;  // the signal that ended it (Signaled)

  bool Exited() const { return kind == Kind::Exited; }
  bool Signaled() const { return kind == Kind::Signaled; }
  // The code a shell would show: the exit code, or 128 + signal.
  int ShellCode() const { return kind == Kind::Signaled ? 128 + signal : code; }
};

// A started child. Waitable: signalled once the child has ended, so it can be
// put into WaitAny beside events and pipes. Not copyable; safe to use from
// several threads.
//
// Destroying a Process that has neither ended (and been waited for) nor been
// detached kills its group with SIGKILL and reaps it.
class Process final : public Waitable {
 public:
  // Starts argv[0] with arguments argv[1..]. A name without '/' is looked up
  // with FindProgram. nullptr on failure, *error says why.
  static std::unique_ptr<Process> Spawn(const std::vector<std::string>& argv,
                                        const SpawnOptions& options = {},
                                        SpawnError* error = nullptr);

  ~Process() override;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  // The child's process group (its pid unless started with JoinGroup/Inherit).
  pid_t Pgid() const { return pgid_; }
  // The pidfd, readable once the child has ended; -1 when the kernel has no
  // pidfd (then IsRunning/Wait poll).
  int PidFd() const { return pidfd_; }

  // True while the child has not ended. Reaps it when it has.
  bool IsRunning();
  // Waits up to timeoutMs (kInfinite: no limit) for the child to end;
  // nullopt on time-out. Once ended, gives the same status every time.
  std::optional<ExitStatus> Wait(uint32_t timeoutMs = kInfinite);
  // The status once the child has been seen ending.
  std::optional<ExitStatus> Status() const;

  // Sends a signal to the child alone. False when it has already ended or
  // the signal could not be sent (errno set).
  bool Kill(int signal = SIGKILL);
  // Sends a signal to the child's process group (only when the child leads
  // a group of its own or joined one; else to the child alone).
  bool SignalGroup(int signal);
  // The console control event: SIGINT to the process group.
  bool SendConsoleCtrl() { return SignalGroup(SIGINT); }
  // Stops the whole group: firstSignal to the group, waits up to boundMs
  // for the child, then SIGKILL to whatever of the group is left. Gives
  // the child's status (nullopt only when even SIGKILL could not reap it).
  std::optional<ExitStatus> Terminate(uint32_t boundMs, int firstSignal = SIGINT);
  // Waits up to timeoutMs until no process of the child's group is alive
  // (the child itself included); true once none is. Only for a child that
  // leads a group of its own: for any other, true at once.
  bool WaitGroupEnd(uint32_t timeoutMs);

  // Lets the child run on unsupervised: the destructor leaves it alone.
  void Detach();

  // Waitable
  int PollFd() const override { return pidfd_; }
  WaitResult TryAcquire() override;

 private:
  Process() = default;
  bool ReapLocked();
  bool SignalLocked(int signal, bool group);
  bool GroupHasLiveMembers() const;

  pid_t pid_ = -1;
  pid_t pgid_ = -1;
  int pidfd_ = -1;
  bool detached_ = false;
  bool leadsGroup_ = false;       // NewGroup / NewSession
  bool groupSignalable_ = false;  // leadsGroup_ or JoinGroup
  std::optional<ExitStatus> status_;
  mutable std::mutex mu_;
};

// This process's id, asked of the kernel once and anew in a child forked
// since (getpid is a system call each time).
pid_t OwnPid();

// The folder of the running executable (resolved through /proc/self/exe).
std::filesystem::path SelfExeDir();
// The folder of the path the program was started by, links in it kept: a
// program linked into an installation's program folder finds that folder,
// not the build folder behind the link. SelfExeDir() when the kernel gave
// no such path; empty when neither is known.
std::filesystem::path InvokedExeDir();

// Finds a program the way the services start their helpers: a name with '/'
// is taken as it is; otherwise the folder of the running executable first,
// then PATH. A trailing ".exe" (any case) is tried without it as well.
// Empty when nothing executable is found.
std::string FindProgram(const std::string& name);

// The scheduler slice (nanoseconds) this thread asks for, nice value and
// policy kept; inherited by the threads and children made after. False when
// the kernel refused it; a kernel without per-thread slices ignores it.
bool AskSchedulerSlice(uint64_t ns);
// The slice the kernel gives thread `tid` (0: the calling one); 0 when it
// keeps none per thread or the thread is unknown.
uint64_t SchedulerSliceOf(pid_t tid);

// Puts the calling thread under the kernel's round-robin real-time policy at
// `priority` (1: the lowest), so that once woken it runs at once, on a CPU
// whose work is ordinary, instead of waiting its turn behind that work; the
// threads it makes after inherit it. Its nice value and slice are kept for
// the children it starts: Spawn never hands a real-time turn on (a child runs
// under the fair policy with the caller's nice value and the slice this
// thread had asked for before). False when the kernel refused it (no
// privilege); the thread then runs on as before.
bool AskRealtimeTurn(int priority);
// True when thread `tid` (0: the calling one) runs under a real-time policy.
bool RunsRealtime(pid_t tid);

namespace detail {
// Tests only: supervise children as on a kernel without pidfd (polling).
void SetPidfdDisabled(bool disabled);
}  // namespace detail

}  // namespace korv
