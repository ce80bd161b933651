/*
 * Starts child processes, collects their status, signals them, and moves threads between the fair
 * and the real-time scheduling policies. Process::Spawn checks its options, gathers what the child
 * needs in a Prepared and hands that to PosixSpawn or, for what that cannot do, to ForkExec; both
 * give a pid, or -1 with the failed step. The Process it returns collects the end of the child in
 * ReapLocked and sends signals in SignalLocked, both under mu_, so that a pid already reaped is
 * not signalled. AskRealtimeTurn saves the thread's slice in gSliceBeforeRealtime, from where
 * Spawn and LeaveRealtimeTurn hand it back.
 */
#include "korv/process.h"
#include "korv/rtturn.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace korv {

namespace {

// Read once in each Spawn, so a change affects children started later; a Process that already
// holds a pidfd goes on using it.
std::atomic<bool> gPidfdDisabled{false};

// Straight system calls: the C library's wrappers are missing or unusable
// from C++ in some versions; ENOSYS on old kernels sends us to polling.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

using Clock = std::chrono::steady_clock;

// Remaining milliseconds until deadline as a poll time-out; -1 for no limit.
int PollTimeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  // The cast drops fractions, so 0.4 ms left counts as expired.
  if (left <= 0) return 0;
  // The cap keeps the value inside an int. Wait loops, so an hour left (3600000 ms) is polled as
  // 1000000 ms and then worked out anew.
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

std::optional<Clock::time_point> DeadlineAfter(uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Folders carry execute permission too, hence the test for a regular file. stat follows links, so
// a link to a program counts.
bool IsExecutableFile(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

bool EndsWithExe(const std::string& name) {
  // At least one character must stand before the ending, so FindProgram cannot strip a name down
  // to nothing: "a.EXE" passes, ".exe" does not.
  if (name.size() <= 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".exe";
}

// Descriptors a child keeps open besides 0..2, with their own numbers.
std::vector<int> SortedKeep(const std::vector<int>& keep) {
  // {7, 1, 5, 7} becomes {5, 7}. PosixSpawn walks the gaps between these numbers and depends on
  // the ascending order without duplicates.
  std::vector<int> k;
  for (int fd : keep)
    if (fd > 2) k.push_back(fd);
  std::sort(k.begin(), k.end());
  k.erase(std::unique(k.begin(), k.end()), k.end());
  return k;
}

// Everything the child needs, built before the fork or spawn (no allocation
// may happen in a forked child of a threaded process).
struct Prepared {
  std::string program;
  std::vector<std::string> argStore, envStore;
  // These point into the strings of argStore and envStore, so neither store may change once the
  // pointers are taken.
  std::vector<char*> argv, envp;
  int stdioFd[3] = {-1, -1, -1};  // -1: inherit
  // The destructor closes them on every way out of Spawn, after success too: the child has its own
  // copies by then.
  std::vector<int> ownedFds;      // opened here, closed after the start
  std::vector<int> keep;

  ~Prepared() {
    for (int fd : ownedFds) ::close(fd);
  }
};

bool PrepareEnv(const SpawnOptions& o, Prepared& p) {
  std::vector<std::string> env;
  if (!o.clearEnv)
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : o.env) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    std::string prefix = name + "=";
    // Drops each earlier entry of that name, duplicates included. The prefix holds the '=', so
    // setting PATH leaves PATHEXT alone.
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; }),
              env.end());
    // An empty value gives "NAME=", or with unsetIfEmpty no entry at all, which removes an
    // inherited variable.
    if (!(value.empty() && o.unsetIfEmpty)) env.push_back(prefix + value);
  }
  p.envStore = std::move(env);
  // Pointers are taken only once the list is complete: a growing vector moves its strings, and
  // short ones keep their text inside the object.
  for (auto& e : p.envStore) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  return true;
}

bool PrepareStdio(const StdioSpec& how, int target, Prepared& p, SpawnError& err) {
  static const char* const kSteps[] = {"open stdin", "open stdout", "open stderr"};
  switch (how.mode) {
    case StdioSpec::Mode::Inherit:
      p.stdioFd[target] = -1;
      return true;
    case StdioSpec::Mode::Fd:
      // F_GETFD fails on a number that is not open, so the error is reported here with its
      // stream's name and not by a failed dup2 in the child.
      if (how.fd < 0 || ::fcntl(how.fd, F_GETFD) < 0) {
        err = {EBADF, kSteps[target]};
        return false;
      }
      p.stdioFd[target] = how.fd;
      return true;
    case StdioSpec::Mode::Null:
    case StdioSpec::Mode::File:
    case StdioSpec::Mode::Append: {
      // Keeps this descriptor out of other programs started meanwhile; the copy that dup2 makes on
      // 0, 1 or 2 does not carry the flag.
      int flags = O_CLOEXEC;
      const char* path = "/dev/null";
      if (how.mode == StdioSpec::Mode::Null) {
        flags |= O_RDWR;
      } else {
        path = how.path.c_str();
        if (target == 0)
          flags |= O_RDONLY;
        else
          flags |= O_WRONLY | O_CREAT | (how.mode == StdioSpec::Mode::Append ? O_APPEND : O_TRUNC);
      }
      // Opened in the caller: a relative path counts from the caller's folder, not workingDir, and
      // the caller's rights apply even when the child runs as another account. The mode matters
      // only for a file created here.
      int fd = ::open(path, flags, 0640);
      if (fd < 0) {
        err = {errno, kSteps[target]};
        return false;
      }
      p.ownedFds.push_back(fd);
      p.stdioFd[target] = fd;
      return true;
    }
  }
  return true;
}

// False, with out untouched, for a status that is not an end, such as a stopped child.
bool ParseStatus(int wstatus, ExitStatus& out) {
  if (WIFEXITED(wstatus)) {
    out = {ExitStatus::Kind::Exited, WEXITSTATUS(wstatus), 0};
    return true;
  }
  if (WIFSIGNALED(wstatus)) {
    out = {ExitStatus::Kind::Signaled, 0, WTERMSIG(wstatus)};
    return true;
  }
  return false;
}

// Closes every descriptor from `from` up, except the sorted keep list.
// Runs in a forked child: system calls only.
void CloseAllExcept(int from, const int* keep, size_t nkeep, int maxFd) {
  // With from 3 and keep {5, 9} the rounds close 3 to 4, 6 to 8, and 10 upwards; the extra last
  // round is the open-ended one.
  unsigned lo = static_cast<unsigned>(from);
  for (size_t i = 0; i <= nkeep; ++i) {
    unsigned hi = i < nkeep ? static_cast<unsigned>(keep[i]) - 1 : ~0u;
    // Skips a duplicate or a number below the range. It also catches a kept 0, for which hi has
    // wrapped round to the largest value.
    if (i < nkeep && static_cast<unsigned>(keep[i]) < lo) continue;
    // Kept numbers that follow each other leave no gap: lo 5 and keep 5 give hi 4, so nothing is
    // closed.
    if (hi >= lo) {
      if (::syscall(SYS_close_range, lo, hi, 0) != 0) {
        // Without close_range the descriptors are closed one by one, and the open-ended range must
        // stop at maxFd to finish in reasonable time.
        unsigned top = hi == ~0u ? static_cast<unsigned>(maxFd) : hi;
        for (unsigned fd = lo; fd <= top; ++fd) ::close(static_cast<int>(fd));
      }
    }
    if (i < nkeep) lo = static_cast<unsigned>(keep[i]) + 1;
  }
}

// The kernel's scheduling attributes (sched_setattr(2)), first version.
struct SchedAttr {
  // Must be set before sched_setattr; the kernel reads from it which form of the structure it was
  // given.
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime, deadline, period;
};
static_assert(sizeof(SchedAttr) == 48);

// The fair slice a thread had asked for before it took a real-time turn; its
// children get it back with the fair policy. 0: the kernel's own.
std::atomic<uint64_t> gSliceBeforeRealtime{0};

// Sent through the pipe as raw bytes. It is far below the size up to which a pipe write is atomic,
// so the reader gets it whole or not at all.
struct ChildFailure {
  int step;
  int err;
};

// The index is the step number passed to ChildFail, 7 for execve for example, so a new step
// belongs at the end.
constexpr const char* kForkSteps[] = {"setsid", "setpgid", "dup2",   "chdir", "setgroups",
                                      "setgid", "setuid",  "execve", "prctl", "sched_setattr"};
constexpr int kForkStepCount = static_cast<int>(sizeof kForkSteps / sizeof kForkSteps[0]);

[[noreturn]] void ChildFail(int pipeFd, int step) {
  // errno is copied first, before write can change it. _exit then leaves the parent's exit
  // handlers and unflushed stdio buffers alone.
  ChildFailure f{step, errno};
  ssize_t n = ::write(pipeFd, &f, sizeof f);
  (void)n;
  ::_exit(127);
}

// fork + exec, used when the child must run as another account, get a
// parent-death signal or leave the caller's real-time turn for the fair
// policy with a slice of its own (which posix_spawn cannot do). Only system
// calls between fork and exec. `fair`: the child's attributes, or null to
// keep the caller's.
pid_t ForkExec(const SpawnOptions& o, Prepared& p, const SchedAttr* fair, SpawnError& err) {
  int pipeFds[2];
  // Close-on-exec makes the pipe tell the outcome: a successful execve closes the write end and
  // the parent reads end of file, while a failed step sends a ChildFailure first.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    err = {errno, "pipe"};
    return -1;
  }
  std::vector<int> keep = p.keep;
  // Added to this copy only: CloseAllExcept must spare the write end, but the loop over p.keep
  // must not clear its close-on-exec flag, or the parent would wait until the program ended.
  keep.push_back(pipeFds[1]);
  std::sort(keep.begin(), keep.end());
  long maxFdL = ::sysconf(_SC_OPEN_MAX);
  // A limit of 1024 is used as it is; 1048576, or no limit (-1), becomes 65536.
  int maxFd = maxFdL > 0 && maxFdL < 65536 ? static_cast<int>(maxFdL) : 65536;
  const char* dir = o.workingDir.empty() ? nullptr : o.workingDir.c_str();
  gid_t gid = ::getegid();
  if (o.runGid) {
    gid = *o.runGid;
  } else if (o.runUid) {
    // Never leave the caller's group behind: take the account's own group.
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    // Looked up before the fork, because the account lookup may allocate and take locks.
    if (::getpwuid_r(*o.runUid, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      err = {EINVAL, "run as"};
      return -1;
    }
    gid = pw.pw_gid;
  }
  // Running as the caller's own account changes nothing.
  bool changeUid = o.runUid.has_value() && *o.runUid != ::geteuid();
  // A new account brings the group calls with it even if the group number is the same, so that the
  // caller's supplementary groups are dropped.
  bool changeGid = changeUid || gid != ::getegid();
  uid_t uid = o.runUid ? *o.runUid : ::geteuid();

  // Taken before the fork: the child compares it with getppid to notice that its starter has gone.
  const pid_t starter = ::getpid();

  // Signals are blocked across the fork so that no handler of the parent runs in the child before
  // the loop there has reset them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    int wfd = pipeFds[1];
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      ::signal(sig, SIG_DFL);
    }
    // Lowering a policy needs no privilege, so before the account changes.
    if (fair && ::syscall(SYS_sched_setattr, 0, fair, 0u) != 0) ChildFail(wfd, 9);
    if (o.group == SpawnOptions::Group::NewSession) {
      if (::setsid() < 0) ChildFail(wfd, 0);
    } else if (o.group == SpawnOptions::Group::NewGroup) {
      if (::setpgid(0, 0) != 0) ChildFail(wfd, 1);
    } else if (o.group == SpawnOptions::Group::JoinGroup) {
      if (::setpgid(0, o.joinPgid) != 0) ChildFail(wfd, 1);
    }
    for (int t = 0; t < 3; ++t) {
      int src = p.stdioFd[t];
      if (src < 0) continue;
      // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
      // cleared by hand.
      if (src == t) {
        ::fcntl(t, F_SETFD, 0);
      } else if (::dup2(src, t) < 0) {
        ChildFail(wfd, 2);
      }
    }
    for (int fd : p.keep) ::fcntl(fd, F_SETFD, 0);
    if (dir && ::chdir(dir) != 0) ChildFail(wfd, 3);
    // Must follow the dup2 calls, since their sources above 2 are closed here unless they are
    // kept.
    CloseAllExcept(3, keep.data(), keep.size(), maxFd);
    // Groups first, account last: once setuid has given up root, setgroups and setgid would be
    // refused.
    if (changeGid || changeUid) {
      if (::setgroups(1, &gid) != 0) ChildFail(wfd, 4);
    }
    if (changeGid && ::setgid(gid) != 0) ChildFail(wfd, 5);
    if (changeUid && ::setuid(uid) != 0) ChildFail(wfd, 6);
    // Armed after the change of account, which clears it.
    if (o.parentDeathSignal != 0) {
      if (::prctl(PR_SET_PDEATHSIG, o.parentDeathSignal) != 0) ChildFail(wfd, 8);
      // The starter died before the signal was armed: nobody waits for us.
      if (::getppid() != starter) ::_exit(127);
    }
    // The signal mask survives execve, so it is emptied here, after the handlers were reset;
    // otherwise the program would start with every signal blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
    // Reached only when execve has failed, as it does not return otherwise.
    ChildFail(wfd, 7);
  }
  // Saved at once, because the calls before the test of pid may change errno.
  int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    err = {forkErr, "fork"};
    return -1;
  }
  ChildFailure f{};
  ssize_t n;
  do {
    // Blocks until the child has executed or failed. The parent's own write end has to be closed
    // before this, or end of file would not come.
    n = ::read(pipeFds[0], &f, sizeof f);
  } while (n < 0 && errno == EINTR);
  ::close(pipeFds[0]);
  if (n == static_cast<ssize_t>(sizeof f)) {
    int st;
    // A child that failed before its program ran is reaped here, so the caller gets an error and
    // no zombie stays.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    err = {f.err, kForkSteps[f.step >= 0 && f.step < kForkStepCount ? f.step : 7]};
    return -1;
  }
  return pid;
}

pid_t PosixSpawn(const SpawnOptions& o, Prepared& p, SpawnError& err) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // Destroys both objects on the failure return as well as on success.
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(fa);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&fa, &attr};

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Ignored signals survive exec: a supervisor that ignores SIGINT while it
  // signals its children must not pass that on to the next child it starts.
  sigset_t def, none;
  sigfillset(&def);
  sigdelset(&def, SIGKILL);
  sigdelset(&def, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &none);
  switch (o.group) {
    case SpawnOptions::Group::NewGroup:
      flags |= POSIX_SPAWN_SETPGROUP;
      // Group 0 stands for the child's own pid, which makes it the leader of a new group.
      posix_spawnattr_setpgroup(&attr, 0);
      break;
    case SpawnOptions::Group::JoinGroup:
      flags |= POSIX_SPAWN_SETPGROUP;
      posix_spawnattr_setpgroup(&attr, o.joinPgid);
      break;
    case SpawnOptions::Group::NewSession:
      flags |= POSIX_SPAWN_SETSID;
      break;
    case SpawnOptions::Group::Inherit:
      break;
  }
  posix_spawnattr_setflags(&attr, flags);

  // The child carries out the actions in the order they are added: stdio is copied first, then the
  // folder changes, and closing comes last, as it may close the sources.
  for (int t = 0; t < 3; ++t)
    if (p.stdioFd[t] >= 0) posix_spawn_file_actions_adddup2(&fa, p.stdioFd[t], t);
  // dup2 onto itself clears close-on-exec, so kept descriptors survive.
  for (int fd : p.keep) posix_spawn_file_actions_adddup2(&fa, fd, fd);
  if (!o.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.workingDir.c_str());
  // Close everything else: the gaps between kept descriptors, then the rest.
  int lo = 3;
  // Keep {5, 8} adds closes for 3, 4, 6 and 7, then closes from 9 on.
  for (int fd : p.keep) {
    for (int c = lo; c < fd; ++c) posix_spawn_file_actions_addclose(&fa, c);
    lo = fd + 1;
  }
  posix_spawn_file_actions_addclosefrom_np(&fa, lo);

  pid_t pid = -1;
  // Returns the error number itself and does not use errno. It does not tell the step, so a failed
  // folder change and a failed exec both read "posix_spawn".
  int rc = ::posix_spawn(&pid, p.program.c_str(), &fa, &attr, p.argv.data(), p.envp.data());
  if (rc != 0) {
    err = {rc, "posix_spawn"};
    return -1;
  }
  return pid;
}

}  // namespace

namespace detail {
void SetPidfdDisabled(bool disabled) { gPidfdDisabled = disabled; }
}  // namespace detail

// {ENOENT, "find program"} reads "find program: No such file or directory (2)".
std::string SpawnError::Message() const {
  std::ostringstream s;
  s << step << ": " << std::strerror(code) << " (" << code << ")";
  return s.str();
}

pid_t OwnPid() {
  static std::atomic<pid_t> pid{0};
  static std::once_flag atFork;
  // The handler runs in a forked child and clears the number copied from its parent, so the next
  // call asks the kernel again. Threads that race here store the same value, which is why relaxed
  // order is enough.
  std::call_once(atFork, [] { ::pthread_atfork(nullptr, nullptr, [] { pid.store(0, std::memory_order_relaxed); }); });
  pid_t p = pid.load(std::memory_order_relaxed);
  if (p == 0) {
    p = ::getpid();
    pid.store(p, std::memory_order_relaxed);
  }
  return p;
}

// The link names the real file, so a program started through a symbolic link gives the folder of
// its target. Empty when the link cannot be read.
std::filesystem::path SelfExeDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

std::filesystem::path InvokedExeDir() {
  // AT_EXECFN is the path as given to execve, so a symbolic link gives the link's folder, unlike
  // SelfExeDir. A relative path is completed with the current folder, so the answer holds only
  // while the program has not changed folder.
  if (const char* fn = reinterpret_cast<const char*>(::getauxval(AT_EXECFN)); fn && std::strchr(fn, '/')) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(fn, ec);
    if (!ec) return p.lexically_normal().parent_path();
  }
  return SelfExeDir();
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  std::vector<std::string> names{name};
  // "tool.exe" is also looked for as "tool", after the full name.
  if (EndsWithExe(name)) names.push_back(name.substr(0, name.size() - 4));

  std::vector<std::filesystem::path> dirs;
  if (auto self = SelfExeDir(); !self.empty()) dirs.push_back(self);
  const char* path = std::getenv("PATH");
  // The built-in list serves only when PATH is unset; a PATH that is set but empty leaves just the
  // program's own folder.
  std::string pathList = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::stringstream ss(pathList);
  for (std::string d; std::getline(ss, d, ':');) {
    // An empty entry would mean the current folder: never search it.
    if (!d.empty()) dirs.emplace_back(d);
  }
  // Folders are the outer loop, so "tool" in an earlier folder wins over "tool.exe" in a later
  // one.
  for (const auto& d : dirs)
    for (const auto& n : names)
      if (auto cand = d / n; IsExecutableFile(cand)) return cand.string();
  return {};
}

std::unique_ptr<Process> Process::Spawn(const std::vector<std::string>& argv, const SpawnOptions& options,
                                        SpawnError* error) {
  SpawnError localErr;
  SpawnError& err = error ? *error : localErr;
  err = {};
  if (argv.empty() || argv[0].empty()) {
    err = {EINVAL, "arguments"};
    return nullptr;
  }
  // A group of 0 would make setpgid open a new group, and a negative one is invalid.
  if (options.group == SpawnOptions::Group::JoinGroup && options.joinPgid <= 0) {
    err = {EINVAL, "process group"};
    return nullptr;
  }
  if ((options.runUid && *options.runUid != ::geteuid()) || (options.runGid && *options.runGid != ::getegid())) {
    if (::geteuid() != 0) {
      err = {EPERM, "run as"};
      return nullptr;
    }
  }
  Prepared p;
  // A path with a slash is not checked here: a missing file shows up as a failed exec, and a
  // relative one counts from workingDir, since the child changes folder first.
  p.program = argv[0].find('/') != std::string::npos ? argv[0] : FindProgram(argv[0]);
  if (p.program.empty()) {
    err = {ENOENT, "find program"};
    return nullptr;
  }
  if (!options.workingDir.empty()) {
    struct stat st {};
    if (::stat(options.workingDir.c_str(), &st) != 0) {
      err = {errno, "working directory"};
      return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
      err = {ENOTDIR, "working directory"};
      return nullptr;
    }
  }
  p.argStore = argv;
  for (auto& a : p.argStore) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  if (!PrepareEnv(options, p)) {
    err = {EINVAL, "environment"};
    return nullptr;
  }
  // When a later stream fails, the files already opened for the earlier ones are closed by p.
  if (!PrepareStdio(options.stdinSpec, 0, p, err) || !PrepareStdio(options.stdoutSpec, 1, p, err) ||
      !PrepareStdio(options.stderrSpec, 2, p, err))
    return nullptr;
  p.keep = SortedKeep(options.keepFds);
  for (int fd : p.keep) {
    if (::fcntl(fd, F_GETFD) < 0) {
      err = {EBADF, "keep descriptor"};
      return nullptr;
    }
  }

  // A real-time turn is the caller's own: the child runs as the caller did
  // before it took one.
  SchedAttr fair{};
  // 0 asks about the calling thread, whose policy the child would inherit.
  const bool leaveRealtime = RunsRealtime(0);
  if (leaveRealtime) {
    fair.size = sizeof fair;
    fair.policy = SCHED_OTHER;
    // -1 is a valid nice value, so only errno, cleared beforehand, tells an error.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    fair.nice = errno == 0 ? nice : 0;
    fair.runtime = gSliceBeforeRealtime.load(std::memory_order_relaxed);
  }
  const bool viaFork =
      options.runUid.has_value() || options.runGid.has_value() || options.parentDeathSignal != 0 || leaveRealtime;
  pid_t pid = viaFork ? ForkExec(options, p, leaveRealtime ? &fair : nullptr, err) : PosixSpawn(options, p, err);
  if (pid < 0) return nullptr;

  std::unique_ptr<Process> proc(new Process());
  proc->pid_ = pid;
  switch (options.group) {
    case SpawnOptions::Group::NewGroup:
    case SpawnOptions::Group::NewSession:
      proc->pgid_ = pid;
      // The child's pid is also the number of its group. Terminate and the destructor signal a
      // whole group only under this flag.
      proc->leadsGroup_ = true;
      proc->groupSignalable_ = true;
      break;
    case SpawnOptions::Group::JoinGroup:
      proc->pgid_ = options.joinPgid;
      // SignalGroup may reach a joined group, but the child does not lead it, so Terminate leaves
      // its other members alone.
      proc->groupSignalable_ = true;
      break;
    case SpawnOptions::Group::Inherit:
      // The caller's own group: it is not marked signalable, as a group signal would hit the
      // caller too.
      proc->pgid_ = ::getpgrp();
      break;
  }
  if (!gPidfdDisabled) {
    // The child is ours and not yet reaped, so the pid still names it.
    int fd = PidfdOpen(pid);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      proc->pidfd_ = fd;
    }
  }
  return proc;
}

Process::~Process() {
  if (pid_ > 0 && !detached_) {
    bool running;
    {
      // The lock covers only the check and the kill; Wait takes mu_ itself and would deadlock
      // inside this block.
      std::lock_guard lk(mu_);
      running = !ReapLocked();
      if (running) SignalLocked(SIGKILL, leadsGroup_);
    }
    if (running) Wait(10000);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

// Collects the child's status when it has ended. True once it has.
bool Process::ReapLocked() {
  // Once reaped, the pid may belong to another process, so the stored status is used and waitpid
  // is not asked again.
  if (status_) return true;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    ExitStatus s;
    if (ParseStatus(st, s)) status_ = s;
    return status_.has_value();
  }
  if (r < 0 && errno == ECHILD) {
    // Reaped elsewhere (or SIGCHLD ignored): it has ended, how is unknown.
    status_ = ExitStatus{};
    return true;
  }
  return false;
}

// Gives only what an earlier call has collected; it does not look at the child itself.
std::optional<ExitStatus> Process::Status() const {
  std::lock_guard lk(mu_);
  return status_;
}

bool Process::IsRunning() {
  std::lock_guard lk(mu_);
  // False here means that the child is no longer followed, not that it has ended.
  if (detached_) return false;
  return !ReapLocked();
}

std::optional<ExitStatus> Process::Wait(uint32_t timeoutMs) {
  auto deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (detached_) return std::nullopt;
      // Checked before the time-out, so a wait of 0 ms still notices a child that has ended.
      if (ReapLocked()) return status_;
    }
    int to = PollTimeout(deadline);
    if (deadline && to == 0) return std::nullopt;
    // The pidfd becomes readable when the child ends, and the next round reaps it. mu_ is free
    // meanwhile, so another thread can signal the child.
    if (pidfd_ >= 0) {
      pollfd pfd{pidfd_, POLLIN, 0};
      int r = ::poll(&pfd, 1, to);
      // A poll that keeps failing would otherwise spin.
      if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      // 250 ms left sleeps 10, 4 ms left sleeps 4, no limit sleeps 10.
      int step = to < 0 || to > 10 ? 10 : to;
      std::this_thread::sleep_for(std::chrono::milliseconds(step));
    }
  }
}

// The caller holds mu_ and has just called ReapLocked, so status_ is up to date.
bool Process::SignalLocked(int signal, bool group) {
  if (group && groupSignalable_) {
    // The group may outlive its leader (grandchildren); signal it as long as
    // anything is in it.
    if (::kill(-pgid_, signal) == 0) return true;
    // An empty group with the child not yet reaped falls through to the child alone; any other
    // error ends here with errno set.
    if (errno != ESRCH || status_) return false;
  }
  if (status_) {
    errno = ESRCH;
    return false;
  }
  // A pidfd stays bound to its process even if the number is used again.
  if (pidfd_ >= 0) return PidfdSendSignal(pidfd_, signal) == 0;
  return ::kill(pid_, signal) == 0;
}

bool Process::Kill(int signal) {
  std::lock_guard lk(mu_);
  if (detached_) {
    errno = ESRCH;
    return false;
  }
  ReapLocked();
  return SignalLocked(signal, false);
}

bool Process::SignalGroup(int signal) {
  std::lock_guard lk(mu_);
  if (detached_) {
    errno = ESRCH;
    return false;
  }
  ReapLocked();
  return SignalLocked(signal, true);
}

// True while some process of the child's group is alive (zombies left to a
// parent that does not reap do not count).
bool Process::GroupHasLiveMembers() const {
  if (!leadsGroup_) return false;
  // Signal 0 only tests. Any error but ESRCH, such as EPERM, means that the group has members, so
  // the scan goes on.
  if (::kill(-pgid_, 0) != 0 && errno == ESRCH) return false;
  DIR* d = ::opendir("/proc");
  // Without /proc nothing can be told apart, so the group counts as alive.
  if (!d) return true;
  bool live = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(f, line)) continue;
    // The command name may hold spaces and brackets, so the fields are read after the last ')':
    // "42 (a) b) S 1 40" gives state S, parent 1, group 40.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid_ && state != 'Z' && state != 'X') {
      live = true;
      break;
    }
  }
  ::closedir(d);
  return live;
}

bool Process::WaitGroupEnd(uint32_t timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A child that leads no group gives true at once, and a time-out of 0 still makes one check.
    if (!GroupHasLiveMembers()) return true;
    if (timeoutMs != kInfinite && Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<ExitStatus> Process::Terminate(uint32_t boundMs, int firstSignal) {
  {
    std::lock_guard lk(mu_);
    if (detached_) return std::nullopt;
    ReapLocked();
    SignalLocked(firstSignal, leadsGroup_);
  }
  // One deadline serves the child and then its group: with 3000 ms and a child that ends after
  // 1000, the others have 2000 left.
  auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  auto st = Wait(boundMs);
  // Give the rest of the group what is left of the bound.
  while (leadsGroup_ && Clock::now() < deadline && GroupHasLiveMembers())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard lk(mu_);
    ReapLocked();
    // Sent even when the child has ended, because other processes of its group may have ignored
    // the first signal.
    if (leadsGroup_) ::kill(-pgid_, SIGKILL);
    if (!status_) SignalLocked(SIGKILL, false);
  }
  // Empty only when the child outlived the bound; after SIGKILL it gets up to ten seconds to be
  // collected.
  if (!st) st = Wait(10000);
  return st;
}

// From here on the methods neither reap nor signal the child, and the destructor just closes the
// pidfd.
void Process::Detach() {
  std::lock_guard lk(mu_);
  detached_ = true;
}

WaitResult Process::TryAcquire() {
  std::lock_guard lk(mu_);
  if (detached_) return WaitResult::Failed;
  return ReapLocked() ? WaitResult::Signaled : WaitResult::Timeout;
}

bool AskSchedulerSlice(uint64_t ns) {
  SchedAttr a{};
  // The present attributes are read first, so that setting the slice leaves policy and nice value
  // as they are.
  if (::syscall(SYS_sched_getattr, 0, &a, static_cast<unsigned>(sizeof a), 0u) != 0) return false;
  if (a.policy != SCHED_OTHER && a.policy != SCHED_BATCH) return false;  // a slice is a fair-class setting
  a.size = sizeof a;
  a.flags &= 0x01;  // reset-on-fork kept; nothing that needs a longer form
  a.runtime = ns;
  return ::syscall(SYS_sched_setattr, 0, &a, 0u) == 0;
}

bool AskRealtimeTurn(int priority) {
  SchedAttr a{};
  if (::syscall(SYS_sched_getattr, 0, &a, static_cast<unsigned>(sizeof a), 0u) != 0) return false;
  // Leaves before the store below, so a second call cannot replace the saved fair slice with a
  // real-time thread's value.
  if (a.policy == SCHED_RR || a.policy == SCHED_FIFO) return true;
  const uint64_t slice = a.runtime;
  a.size = sizeof a;
  a.policy = SCHED_RR;
  a.flags &= 0x01;
  a.nice = 0;
  a.priority = static_cast<uint32_t>(priority);
  a.runtime = a.deadline = a.period = 0;
  if (::syscall(SYS_sched_setattr, 0, &a, 0u) != 0) return false;
  // One slot for the whole process: the thread that last took a turn decides the slice handed
  // back.
  gSliceBeforeRealtime.store(slice, std::memory_order_relaxed);
  return true;
}

bool RunsRealtime(pid_t tid) {
  // The flag may be reported together with the policy and would spoil the comparison. A failed
  // call (-1) matches neither policy and gives false.
  const int policy = ::sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
  return policy == SCHED_RR || policy == SCHED_FIFO;
}

// Moves every real-time thread of the process that it can, not only the caller; returns how many,
// or -1 when the threads cannot be listed.
int LeaveRealtimeTurn() {
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return -1;
  int moved = 0;
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long tid = std::strtol(e->d_name, &end, 10);
    // "." and ".." convert to 0 and are skipped here.
    if (tid <= 0 || *end != '\0') continue;
    SchedAttr a{};
    // A thread may end between the listing and this call; it is passed over.
    if (::syscall(SYS_sched_getattr, static_cast<pid_t>(tid), &a, static_cast<unsigned>(sizeof a), 0u) != 0) continue;
    if (a.policy != SCHED_RR && a.policy != SCHED_FIFO) continue;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    a.size = sizeof a;
    a.policy = SCHED_OTHER;
    a.flags &= 0x01;  // reset-on-fork kept
    a.nice = errno == 0 ? nice : 0;
    a.priority = 0;
    a.runtime = gSliceBeforeRealtime.load(std::memory_order_relaxed);
    a.deadline = a.period = 0;
    if (::syscall(SYS_sched_setattr, static_cast<pid_t>(tid), &a, 0u) == 0) ++moved;
  }
  ::closedir(d);
  return moved;
}

uint64_t SchedulerSliceOf(pid_t tid) {
  SchedAttr a{};
  // 0 stands for a failed query as well as for a slice reported as 0.
  if (::syscall(SYS_sched_getattr, tid, &a, static_cast<unsigned>(sizeof a), 0u) != 0) return 0;
  return a.runtime;
}

}  // namespace korv
