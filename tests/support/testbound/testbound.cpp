// korvtestbound: runs one test command within a memory bound on its whole
// process tree and a time bound, so that a runaway test fails alone instead
// of starving the machine and its neighbours.
//
//   korvtestbound [--memory MIB] [--time SECONDS] [--] command args...
//
// What counts is the memory the test's processes hold of their own
// (anonymous memory), never the page cache of files they read or write: a
// test that packs a large tree is not its files. Where this machine lets us
// make a memory cgroup (v2 beside our own cgroup, v1 beneath it) the tree
// runs in one of its own, whose anonymous memory is read ten times a second
// (the tree is ended when it is over the bound) and whose hard limit, twice
// the bound, stops a runaway between two readings. Elsewhere the launcher
// becomes the tree's subreaper and polls the anonymous resident memory of
// every process of the tree ten times a second, ending the tree when it is
// over the bound. The test sees KORV_TEST_TIME_BOUND (seconds)
// and KORV_TEST_MEMORY_BOUND (MiB), so that it can report what it waits for
// before the time bound ends it.
//
// Exit: the command's own code (128 + signal when killed); 124 when the time
// bound ended it; a nonzero code when it went over the memory bound, even if
// it then exited 0; 127 when it could not be started. A test that goes over
// a bound gets one line on standard error naming the bound and the peak;
// what it leaves running is ended and shown.
// Each test gets a TMPDIR of its own inside the one it was given (else
// /tmp), with /tmp's mode for the peers' accounts: what the test and the
// programs it starts leave there (scratch, Qt's and PulseAudio's runtime
// folders, caches) is removed once its tree has ended, never across a mount.
// With KORV_TEST_BOUNDS_LOG naming a file, one line per run is appended to
// it: wall and CPU seconds, peak memory, largest process, bounds, processes
// left running, result, command.
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kName = "korvtestbound";
constexpr const char* kPrefix = "korvtest-";

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteText(const fs::path& p, const std::string& text) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// The value of "key N" in a flat keyed file (memory.events, memory.oom_control).
unsigned long long KeyedValue(const fs::path& p, const std::string& key) {
  std::istringstream in(ReadText(p));
  std::string k;
  unsigned long long v = 0;
  while (in >> k >> v)
    if (k == key) return v;
  return 0;
}

std::string Mib(unsigned long long bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

struct Mount {
  std::string root, point, type, options;
};

std::vector<Mount> CgroupMounts() {
  std::vector<Mount> out;
  std::istringstream in(ReadText("/proc/self/mountinfo"));
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root point options [optional...] - type source super
    std::istringstream f(line);
    std::string id, parent, dev, root, point, opts, word;
    f >> id >> parent >> dev >> root >> point >> opts;
    while (f >> word && word != "-") {
    }
    std::string type, source, super;
    f >> type >> source >> super;
    if (type == "cgroup" || type == "cgroup2") out.push_back({root, point, type, super});
  }
  return out;
}

// Our own cgroup in the hierarchy of the given controller ("" for v2).
std::optional<std::string> OwnCgroup(const std::string& controller) {
  std::istringstream in(ReadText("/proc/self/cgroup"));
  std::string line;
  while (std::getline(in, line)) {
    const auto a = line.find(':');
    const auto b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string list = line.substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    if (controller.empty() ? (line.compare(0, a, "0") == 0 && list.empty())
                           : ("," + list + ",").find("," + controller + ",") != std::string::npos)
      return path;
  }
  return std::nullopt;
}

// Where our cgroup of a hierarchy lies in the file system, when its mount shows it.
std::optional<fs::path> OwnFolder(const Mount& m, const std::string& path) {
  if (m.root == "/") return fs::path(m.point) / path.substr(1);
  if (path == m.root) return fs::path(m.point);
  if (path.compare(0, m.root.size() + 1, m.root + "/") == 0) return fs::path(m.point) / path.substr(m.root.size() + 1);
  return std::nullopt;
}

bool PidAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::vector<pid_t> Members(const fs::path& dir) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == "cgroup.procs") {
      std::istringstream in(ReadText(it->path()));
      for (pid_t p; in >> p;) out.push_back(p);
    }
  return out;
}

// Removes a cgroup of ours and everything beneath it, deepest first.
void RemoveTree(const fs::path& dir) {
  std::vector<fs::path> dirs;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) dirs.push_back(it->path());
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) ::rmdir(it->c_str());
  ::rmdir(dir.c_str());
}

// Every process left in the cgroup, ended; true once it is empty.
bool EmptyCgroup(const fs::path& dir, bool hasKill) {
  for (int round = 0; round < 100; ++round) {
    const auto pids = Members(dir);
    if (pids.empty()) return true;
    if (hasKill)
      WriteText(dir / "cgroup.kill", "1");
    else
      for (pid_t p : pids) ::kill(p, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Members(dir).empty();
}

// A bound made by an earlier run that was killed before it could remove
// it: what still runs in it is what that test left, and ends now.
void SweepStale(const fs::path& parent) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(parent, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kPrefix)));
    if (owner <= 0 || PidAlive(owner)) continue;
    if (EmptyCgroup(e.path(), fs::exists(e.path() / "cgroup.kill"))) RemoveTree(e.path());
  }
}

std::string UniqueName() {
  std::random_device rd;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%d-%08x", kPrefix, static_cast<int>(::getpid()), rd());
  return buf;
}

// Every process beneath pid (not pid itself), through the kernel's lists of
// each thread's children.
std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> out, todo{pid};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
      std::istringstream in(ReadText(task.path() / "children"));
      for (pid_t c; in >> c;) {
        out.push_back(c);
        todo.push_back(c);
      }
    }
  }
  return out;
}

// Resident memory of a process that is its own (not file pages it shares).
unsigned long long OwnResident(pid_t pid) {
  std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/statm"));
  unsigned long long size = 0, resident = 0, shared = 0;
  if (!(in >> size >> resident >> shared) || shared > resident) return 0;
  return (resident - shared) * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}

class Bound {
 public:
  enum class Kind { Cgroup2, Cgroup1, Polled };

  explicit Bound(unsigned long long limit) : limit_(limit) {
    const char* mode = std::getenv("KORV_TEST_BOUND_MODE");
    const bool forcePoll = mode && std::string(mode) == "poll";
    if (!forcePoll && (MakeV2() || MakeV1())) return;
    // Orphans of the tree come to us, so that none leaves the bound.
    kind_ = Kind::Polled;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  ~Bound() {
    if (!top_.empty()) RemoveTree(top_);
  }
  Kind kind() const { return kind_; }
  bool Polled() const { return kind_ == Kind::Polled; }
  std::string Describe() const {
    if (Polled())
      return "memory bound " + Mib(limit_) +
             " on the test's process tree (no memory cgroup here: its own resident memory, polled)";
    return "memory bound " + Mib(limit_) + " on the test's process tree (its anonymous memory)";
  }
  // In the child before exec.
  bool Enter() const {
    if (Polled()) return true;
    return WriteText(leaf_ / "cgroup.procs", std::to_string(::getpid()));
  }
  // Ten times a second: the tree's own memory and its peak; a tree over its
  // bound is ended.
  void Sample() {
    if (!Polled()) {
      // v1's "total_rss" is the anonymous memory of the cgroup and those beneath it.
      const unsigned long long anon = kind_ == Kind::Cgroup2 ? KeyedValue(top_ / "memory.stat", "anon")
                                                             : KeyedValue(top_ / "memory.stat", "total_rss");
      if (anon >= peak_) {
        peak_ = anon;
        const fs::path stat = top_ / "memory.stat";
        files_ = KeyedValue(stat, kind_ == Kind::Cgroup2 ? "file" : "total_cache");
        shmem_ = KeyedValue(stat, kind_ == Kind::Cgroup2 ? "shmem" : "total_shmem");
      }
      if (anon > limit_) {
        ++overKills_;
        EmptyCgroup(top_, kind_ == Kind::Cgroup2 && fs::exists(top_ / "cgroup.kill"));
      }
    } else {
      unsigned long long sum = 0;
      const auto tree = Descendants(::getpid());
      for (pid_t p : tree) sum += OwnResident(p);
      peak_ = std::max(peak_, sum);
      if (sum > limit_) {
        ++overKills_;
        for (pid_t p : tree) ::kill(p, SIGKILL);
      }
    }
  }
  unsigned long long Peak() const { return peak_; }
  // Beside the peak: the page cache of the tree's files then, and the part of
  // it in tmpfs files (not counted).
  std::string PeakFiles() const {
    if (Polled()) return "";
    return ", files' pages then " + Mib(files_) + " (in tmpfs " + Mib(shmem_) + ", not counted)";
  }
  // Ended by the bound: by our readings, or by the kernel at the hard limit.
  unsigned long long OomKills() const {
    unsigned long long kernel = 0;
    if (kind_ == Kind::Cgroup2) kernel = KeyedValue(top_ / "memory.events", "oom_kill");
    if (kind_ == Kind::Cgroup1) kernel = KeyedValue(top_ / "memory.oom_control", "oom_kill");
    return kernel + (overKills_ > 0 ? 1 : 0);
  }
  // The test's processes still there (polled: all beneath us).
  std::vector<pid_t> Left() const { return Polled() ? Descendants(::getpid()) : Members(top_); }
  void EndAll() const {
    if (!Polled()) {
      EmptyCgroup(top_, fs::exists(top_ / "cgroup.kill"));
      return;
    }
    for (int round = 0; round < 100; ++round) {
      const auto left = Descendants(::getpid());
      for (pid_t p : left) ::kill(p, SIGKILL);
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (left.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  bool MakeV2() {
    for (const auto& m : CgroupMounts()) {
      if (m.type != "cgroup2") continue;
      const auto own = OwnCgroup("");
      if (!own) return false;
      const auto ownDir = OwnFolder(m, *own);
      if (!ownDir || !fs::exists(*ownDir / "cgroup.controllers")) return false;
      // Our own cgroup holds processes (ours among them), so no cgroup with
      // a controller may lie beneath it: ours goes beside it. At the top of
      // the hierarchy (the machine's root cgroup) beneath it is allowed.
      const fs::path parent = (*ownDir == fs::path(m.point)) ? *ownDir : ownDir->parent_path();
      if (ReadText(parent / "cgroup.controllers").find("memory") == std::string::npos) return false;
      if (ReadText(parent / "cgroup.subtree_control").find("memory") == std::string::npos &&
          !WriteText(parent / "cgroup.subtree_control", "+memory"))
        return false;
      SweepStale(parent);
      const fs::path top = parent / UniqueName();
      if (::mkdir(top.c_str(), 0755) != 0) return false;
      top_ = top;
      // The test runs in a leaf, so that a bounded run inside it (a test of
      // this program) can put its own cgroup beside it and stay within ours.
      const fs::path leaf = top / "run";
      if (!WriteText(top / "cgroup.subtree_control", "+memory") || ::mkdir(leaf.c_str(), 0755) != 0 ||
          !WriteText(top / "memory.max", std::to_string(HardLimit()))) {
        RemoveTree(top_);
        top_.clear();
        return false;
      }
      if (fs::exists(top / "memory.swap.max")) WriteText(top / "memory.swap.max", "0");
      leaf_ = leaf;
      kind_ = Kind::Cgroup2;
      return true;
    }
    return false;
  }
  bool MakeV1() {
    for (const auto& m : CgroupMounts()) {
      if (m.type != "cgroup" || ("," + m.options + ",").find(",memory,") == std::string::npos) continue;
      const auto own = OwnCgroup("memory");
      if (!own) return false;
      const auto ownDir = OwnFolder(m, *own);
      if (!ownDir || !fs::exists(*ownDir / "memory.limit_in_bytes")) return false;
      // Beneath our own: what limits us limits the test too.
      SweepStale(*ownDir);
      const fs::path top = *ownDir / UniqueName();
      if (::mkdir(top.c_str(), 0755) != 0) return false;
      top_ = top;
      if (!WriteText(top / "memory.limit_in_bytes", std::to_string(HardLimit()))) {
        RemoveTree(top_);
        top_.clear();
        return false;
      }
      if (fs::exists(top / "memory.memsw.limit_in_bytes"))
        WriteText(top / "memory.memsw.limit_in_bytes", std::to_string(HardLimit()));
      leaf_ = top;
      kind_ = Kind::Cgroup1;
      return true;
    }
    return false;
  }

  // The kernel's limit: a runaway's growth between two readings stops there.
  // Page cache of files on disk is reclaimed beneath it; files on a tmpfs
  // (a /tmp in memory) cannot be, and count towards it: the test's own
  // anonymous memory and its tmpfs files together may hold twice the bound
  // and another GiB.
  unsigned long long HardLimit() const { return 2 * limit_ + (1ULL << 30); }

  unsigned long long limit_;
  Kind kind_ = Kind::Polled;
  unsigned long long overKills_ = 0;
  fs::path top_, leaf_;
  unsigned long long peak_ = 0, files_ = 0, shmem_ = 0;
};

// One line about a process still running: what it is and where it waits.
std::string ProcessLine(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::string cmd = ReadText(proc / "cmdline");
  for (char& c : cmd)
    if (c == '\0' || c == '\n' || c == '\r' || c == '\t') c = ' ';
  while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
  if (cmd.size() > 300) cmd = cmd.substr(0, 300) + "...";
  const std::string stat = ReadText(proc / "stat");
  const auto close = stat.rfind(')');
  const char state = (close != std::string::npos && close + 2 < stat.size()) ? stat[close + 2] : '?';
  std::string wchan = ReadText(proc / "wchan");
  if (wchan.empty() || wchan == "0") wchan = "-";
  return "pid " + std::to_string(pid) + " state " + state + " waiting in " + wchan + ": " + cmd;
}

// "<TMPDIR or /tmp>/t.XXXXXX", short as sockets are named below it; empty
// when none can be made (the test then keeps the TMPDIR it was given).
std::string OwnTempDir() {
  const char* given = std::getenv("TMPDIR");
  std::string dir = std::string(given && *given ? given : "/tmp") + "/t.XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return {};
  if (::chmod(dir.c_str(), 01777) != 0) {
    ::rmdir(dir.c_str());
    return {};
  }
  return dir;
}

int notRemoved = 0;

// The folder and what it holds, deepest first, on its own file system only:
// a mount a test left below it is not followed.
void RemoveTempDir(const std::string& dir) {
  if (dir.empty()) return;
  notRemoved = 0;
  ::nftw(
      dir.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) {
        if (::remove(path) != 0) ++notRemoved;
        return 0;
      },
      32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  if (notRemoved > 0)
    std::fprintf(stderr, "%s: %d entries of the test's TMPDIR %s could not be removed\n", kName, notRemoved,
                 dir.c_str());
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: %s [--memory MIB] [--time SECONDS] [--] command args...\n", kName);
  std::exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long memoryMib = 1024;
  double timeBound = 60;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--memory" && i + 1 < argc) {
      memoryMib = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--time" && i + 1 < argc) {
      timeBound = std::strtod(argv[++i], nullptr);
    } else if (a.rfind("--", 0) == 0) {
      Usage();
    } else {
      break;
    }
  }
  if (i >= argc || memoryMib == 0 || timeBound <= 0) Usage();

  // Our end signals come through sigtimedwait; the test starts with none blocked.
  sigset_t waited, old;
  sigemptyset(&waited);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&waited, s);
  sigprocmask(SIG_BLOCK, &waited, &old);
  // When whoever runs the tests goes, the test goes with us.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);

  Bound bound(memoryMib << 20);
  ::setenv("KORV_TEST_TIME_BOUND", std::to_string(static_cast<long>(timeBound)).c_str(), 1);
  ::setenv("KORV_TEST_MEMORY_BOUND", std::to_string(memoryMib).c_str(), 1);

  const std::string tempDir = OwnTempDir();
  if (!tempDir.empty()) ::setenv("TMPDIR", tempDir.c_str(), 1);

  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror(kName);
    RemoveTempDir(tempDir);
    return 127;
  }
  if (child == 0) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (!bound.Enter()) {
      const char msg[] = "korvtestbound: could not enter the memory bound\n";
      (void)!::write(2, msg, sizeof msg - 1);
      ::_exit(127);
    }
    ::execvp(argv[i], argv + i);
    const std::string msg = std::string(kName) + ": cannot start " + argv[i] + ": " + std::strerror(errno) + "\n";
    (void)!::write(2, msg.data(), msg.size());
    ::_exit(127);
  }

  int status = 0;
  bool ended = false, timedOut = false, stopped = false;
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeBound));
  std::vector<std::string> atDeadline;
  while (!ended) {
    const struct timespec tick {0, 100 * 1000 * 1000};
    const int sig = sigtimedwait(&waited, nullptr, &tick);
    bound.Sample();
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
      stopped = true;
      ::kill(child, SIGKILL);
    }
    // Polled, orphans of the tree are ours to collect too.
    int st = 0;
    for (pid_t w; (w = ::waitpid(-1, &st, WNOHANG)) > 0;)
      if (w == child) {
        status = st;
        ended = true;
      }
    if (ended) break;
    if (!timedOut && Clock::now() >= deadline) {
      timedOut = true;
      for (pid_t p : bound.Left()) atDeadline.push_back(ProcessLine(p));
      if (atDeadline.empty()) atDeadline.push_back(ProcessLine(child));
      ::kill(child, SIGTERM);
      for (pid_t p : bound.Left()) ::kill(p, SIGTERM);
    }
    if (timedOut && Clock::now() >= deadline + std::chrono::seconds(3)) {
      ::kill(child, SIGKILL);
      bound.EndAll();
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();

  // Whatever the test left running belongs to its tree and ends with it.
  std::vector<std::string> left;
  for (pid_t p : bound.Left()) left.push_back(ProcessLine(p));
  bound.EndAll();
  RemoveTempDir(tempDir);

  struct rusage ru {};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  const unsigned long long largest = static_cast<unsigned long long>(ru.ru_maxrss) * 1024;
  const double cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  const unsigned long long peak = bound.Peak();
  const unsigned long long oomKills = bound.OomKills();

  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::string verdict = "ok";
  const std::string peaks = "peak " + Mib(peak) + bound.PeakFiles() + ", largest process resident " + Mib(largest);
  if (oomKills > 0) {
    verdict = "over the memory bound";
    std::fprintf(stderr, "%s: the test went over its %s: %s; %llu process(es) ended by the bound\n", kName,
                 bound.Describe().c_str(), peaks.c_str(), oomKills);
    if (code == 0) code = 1;
  } else if (timedOut) {
    verdict = "over the time bound";
    std::fprintf(stderr, "%s: the test went over its time bound of %.0f s and was ended (%s); still running then:\n",
                 kName, timeBound, peaks.c_str());
    for (const auto& l : atDeadline) std::fprintf(stderr, "  %s\n", l.c_str());
    code = 124;
  } else if (stopped) {
    verdict = "stopped";
  }
  if (!left.empty() && !timedOut) {
    std::fprintf(stderr, "%s: the test left %zu process(es) running, ended now:\n", kName, left.size());
    for (const auto& l : left) std::fprintf(stderr, "  %s\n", l.c_str());
  }
  if (const char* log = std::getenv("KORV_TEST_BOUNDS_LOG"); log && *log) {
    std::string cmd;
    for (int k = i; k < argc; ++k) cmd += (k > i ? " " : "") + std::string(argv[k]);
    char line[512];
    std::snprintf(line, sizeof line,
                  "wall %.2f cpu %.2f peak_mib %.1f largest_mib %.1f code %d bound_mib %llu bound_s %.0f left %zu %s |",
                  wall, cpu, peak / 1048576.0, largest / 1048576.0, code, memoryMib, timeBound, left.size(),
                  verdict.c_str());
    const std::string text = std::string(line) + " " + cmd + "\n";
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, text.data(), text.size());
      ::close(fd);
    }
  }
  return stopped && code == 0 ? 1 : code;
}
