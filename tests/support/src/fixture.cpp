#include "korv/test/fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "korv/install.h"
#include "korv/install_desktop.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sysroot.h"

namespace korv::test {

namespace fs = std::filesystem;

std::string TempTemplate(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

TempInstallation::TempInstallation(bool createInstallation) {
  std::string templ = TempTemplate("korvtest-XXXXXX");
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  base_ = fs::path(buf.data());
  sysroot_ = base_ / "sysroot";
  install_ = base_ / "Korvane";

  if (const char* old = std::getenv("KORVANE_SYSROOT")) {
    hadOldSysroot_ = true;
    oldSysroot_ = old;
  }
  // A watcher that outlives a crashed or killed test: when the pipe closes
  // without the word of an orderly end, it kills what still runs on this root.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    SpawnOptions o;
    o.stdinSpec = StdioSpec::FromFd(fds[0]);
    o.stdoutSpec = StdioSpec::Null();
    o.stderrSpec = StdioSpec::Null();
    o.env = {{"KORVANE_SYSROOT", ""}};
    o.unsetIfEmpty = true;
    static const char* kWatch =
        "IFS= read -r said\n"
        "[ \"$said\" = done ] && exit 0\n"
        "for round in 1 2; do\n"
        "  for f in $(grep -lzxF \"KORVANE_SYSROOT=$1\" /proc/[0-9]*/environ 2>/dev/null); do\n"
        "    p=${f#/proc/}; kill -KILL \"${p%/environ}\" 2>/dev/null\n"
        "  done\n"
        "done\n"
        "exit 0\n";
    guard_ = Process::Spawn({"/bin/sh", "-c", kWatch, "korvtest-watch", sysroot_.string()}, o);
    ::close(fds[0]);
    if (guard_)
      guardFd_ = fds[1];
    else
      ::close(fds[1]);
  }
  ::setenv("KORVANE_SYSROOT", sysroot_.c_str(), 1);
  // Made as the installation's set-up makes it: no other code makes a root.
  if (!korv::MakeSysRoot()) throw std::runtime_error("cannot make the test's system root " + sysroot_.string());
  if (createInstallation) CreateAsKorvinit(install_);
}

void CreateAsKorvinit(const fs::path& install) {
  install::CreateDefault(install);
  install::CreateExampleSettings(install);
  install::CreateDesktopAgent(install, false);
}

namespace {

// True when the process's environment names this root as its system root.
bool RunsOnRoot(pid_t pid, const std::string& wanted) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(in, entry, '\0'))
    if (entry == wanted) return true;
  return false;
}

}  // namespace

std::vector<pid_t> ProcessesOnRoot(const fs::path& sysroot) {
  const std::string wanted = "KORVANE_SYSROOT=" + sysroot.string();
  const pid_t self = ::getpid();
  std::vector<pid_t> found;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0' || pid == self) continue;
      if (RunsOnRoot(static_cast<pid_t>(pid), wanted)) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
  }
  return found;
}

int EndProcessesOnRoot(const fs::path& sysroot) {
  // Services started for a test in a session of their own (the service
  // control, a dialcmd that starts the service) are nobody's child the test
  // holds; they carry the root in their environment, which nothing else does.
  std::set<pid_t> ended;
  for (int round = 0; round < 50; ++round) {
    const std::vector<pid_t> found = ProcessesOnRoot(sysroot);
    if (found.empty()) break;
    // Stopped first so that none starts another while the rest go.
    for (pid_t pid : found) ::kill(pid, SIGSTOP);
    for (pid_t pid : found)
      if (::kill(pid, SIGKILL) == 0) ended.insert(pid);
    // Own children are reaped by their Process objects; give the rest time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return static_cast<int>(ended.size());
}

namespace {

bool EndsWithNoCase(const std::string& s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only what the programs log, never settings or data: a file in a folder
// named log or logs, a *.log (with its numbered generations) anywhere, and
// a log's previous generation (*.old of a log or debug log).
bool IsLogFile(const fs::path& rel) {
  for (auto it = rel.begin(); it != rel.end() && std::next(it) != rel.end(); ++it) {
    const std::string dir = Lower(it->string());
    if (dir == "log" || dir == "logs") return true;
  }
  const std::string name = Lower(rel.filename().string());
  if (EndsWithNoCase(name, ".log") || name.find(".log.") != std::string::npos) return true;
  return EndsWithNoCase(name, ".old") &&
         (name.find("log") != std::string::npos || name.find("dbg") != std::string::npos ||
          name.find("debug") != std::string::npos);
}

// The archive folder of one root: <program>/<Suite.Test>.XXXXXX, so that a
// sweep names the test whose programs wrote a line.
fs::path NewArchiveFolder(const fs::path& archive) {
  auto clean = [](std::string s) {
    for (char& c : s)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    return s.empty() ? std::string("_") : s;
  };
  std::error_code ec;
  std::string program = fs::read_symlink("/proc/self/exe", ec).filename().string();
  std::string test = "outside-a-test";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    test = std::string(info->test_suite_name()) + "." + info->name();
  const fs::path parent = archive / clean(program);
  fs::create_directories(parent, ec);
  std::string templ = (parent / (clean(test) + ".XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) return {};
  return templ;
}

}  // namespace

void KeepLogs(const fs::path& base, const fs::path& archive) {
  std::error_code ec;
  if (!fs::is_directory(base, ec)) return;
  const fs::path dest = NewArchiveFolder(archive);
  if (dest.empty()) {
    std::fprintf(stderr, "test root %s: no archive folder for its logs in %s\n", base.c_str(), archive.c_str());
    return;
  }
  std::ofstream note(dest / kLogArchiveNote);
  note << "root " << base.string() << "\n";
  fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    // Links are never followed: installations link their programs into the build.
    if (!it->is_regular_file(fe) || it->is_symlink(fe)) continue;
    const fs::path rel = it->path().lexically_relative(base);
    if (!IsLogFile(rel)) continue;
    const fs::path to = dest / "root" / rel;
    fs::create_directories(to.parent_path(), fe);
    // A second name keeps the bytes without copying them; a copy only
    // across file systems, and only up to the bound.
    fs::create_hard_link(it->path(), to, fe);
    if (!fe) continue;
    const auto size = it->file_size(fe);
    if (!fe && size <= kLogArchiveCopyMax && fs::copy_file(it->path(), to, fe) && !fe) continue;
    note << "skipped " << rel.string() << " (" << size << " bytes)\n";
  }
}

TempInstallation::~TempInstallation() {
  if (int n = EndProcessesOnRoot(sysroot_); n > 0)
    std::fprintf(stderr, "test root %s: ended %d process(es) left running on it\n", base_.c_str(), n);
  if (guardFd_ >= 0) {
    // Ended in order: the watcher has nothing left to do.
    (void)!::write(guardFd_, "done\n", 5);
    ::close(guardFd_);
  }
  if (guard_) guard_->Wait(10000);
  if (const char* archive = std::getenv(kLogArchiveEnv); archive && *archive) KeepLogs(base_, archive);
  if (hadOldSysroot_)
    ::setenv("KORVANE_SYSROOT", oldSysroot_.c_str(), 1);
  else
    ::unsetenv("KORVANE_SYSROOT");
  if (std::getenv("KORV_KEEP_TEST_ROOT") == nullptr) {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
}

void KorvTest::SetUp() { inst_ = std::make_unique<TempInstallation>(); }
void KorvTest::TearDown() { inst_.reset(); }

std::tm CivilTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

Child ForkChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 1;
    try {
      rc = body();
    } catch (...) {
      rc = 99;
    }
    std::fflush(nullptr);
    ::_exit(rc & 0xFF);
  }
  return Child{pid};
}

int WaitChild(Child& child, std::chrono::milliseconds timeout) {
  if (child.pid <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) {
      child.pid = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0) {
      child.pid = -1;
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      child.pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

fs::path BuiltProgram(const std::string& name) { return fs::path(KORV_BIN_DIR) / name; }

int EndCode(korv::Process& p, uint32_t timeoutMs) {
  const auto st = p.Wait(timeoutMs);
  if (!st) {
    ADD_FAILURE() << "did not end within " << timeoutMs << " ms";
    return kDidNotEnd;
  }
  return st->ShellCode();
}

bool KorvinitCreate(const fs::path& install) {
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  auto init = korv::Process::Spawn({BuiltProgram("korvinit").string(), "create", install.string()}, o);
  if (!init) return false;
  auto st = init->Wait(60000);
  return st && st->Exited() && st->code == 0;
}

std::unique_ptr<korv::Process> StartKorvanesvc(const TempInstallation& inst, std::string* error) {
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst.Base() / "svc.out", true);
  korv::SpawnError err;
  auto p = korv::Process::Spawn({(inst.Install() / "program" / "korvanesvc").string(), "001"}, opt, &err);
  if (!p && error) *error = err.Message();
  return p;
}

bool UseOwnAgentPort(const fs::path& install) {
  const int port = FreePort();
  if (port <= 0) return false;
  const fs::path net = install / "lib" / "Network" / "network.dat";
  return korv::profile::WriteString(net.string(), "Common", "PortNo", std::to_string(port));
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

namespace {
// The fields of a /proc/<pid>/stat after "pid (comm) " (comm may hold blanks
// and parentheses); empty when the process is gone.
std::string StatFields(const fs::path& stat) {
  const std::string text = ReadFileBytes(stat);
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? std::string() : text.substr(close + 2);
}
}  // namespace

char ProcessState(pid_t pid) {
  const std::string fields = StatFields("/proc/" + std::to_string(pid) + "/stat");
  return fields.empty() ? '?' : fields[0];
}

std::vector<pid_t> GroupMembers(pid_t pgid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (auto& d : fs::directory_iterator("/proc", ec)) {
    const std::string name = d.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(StatFields(d.path() / "stat").c_str(), "%c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z') out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

bool HoldsNumber(std::string_view text, std::string_view number) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t at = text.find(number); at != std::string_view::npos; at = text.find(number, at + 1)) {
    const size_t end = at + number.size();
    if ((at == 0 || !digit(text[at - 1])) && (end >= text.size() || !digit(text[end]))) return true;
  }
  return false;
}

std::string OwnProcessListCommand(const fs::path& out) {
  // Walks each process's parents up to this one; ps's columns are pid,
  // ppid, then the command line with its own blanks.
  return "ps -e -o pid= -o ppid= -o args= | awk -v root=" + std::to_string(::getpid()) +
         " '{ pid = $1; par[pid] = $2; sub(/^ *[0-9]+ +[0-9]+ /, \"\"); line[pid] = $0 }"
         " END { for (p in line) { q = p; n = 0; while (q != root && (q in par) && q > 1 && n++ < 4096) q = par[q];"
         " if (q == root) print line[p] } }' >> '" +
         out.string() + "'";
}

std::string ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const fs::path& p, std::string_view bytes) {
  // Installations made by korvinit link their programs into the build: a
  // test that puts its own file in place must not write through the link.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(p, ec))) fs::remove(p, ec);
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // As a product writer does: the programs' kept settings files are looked at again.
  korv::profile::SettingsChanged();
}

bool SetImmutable(const fs::path& p, bool on) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

namespace {
// A test that reaches the machine's system root fails: it would leave files
// in /var/lib/korvane (logs, objects) and see other runs' state.
void OnDefaultRoot() {
  if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
    ADD_FAILURE() << "the machine's system root was used: the test needs a root of its own (KorvTest, TempInstallation)";
}
[[maybe_unused]] const bool kDefaultRootWatched = (korv::detail::SetDefaultRootHook(&OnDefaultRoot), true);
}  // namespace

std::string OnOwnRoot(std::string text) {
  const std::string from = "/var/lib/korvane", to = SysRoot().string();
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

fs::path FixtureOnOwnRoot(const fs::path& src) {
  const fs::path file = SysRoot().parent_path() / ("fixture-" + src.filename().string());
  WriteFileBytes(file, OnOwnRoot(ReadFileBytes(src)));
  return file;
}

bool InOtherNetns(int pid) {
  return WaitFor(
      [&] {
        std::error_code a, b;
        const auto mine = std::filesystem::read_symlink("/proc/self/ns/net", a);
        const auto its = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", b);
        return !a && !b && mine != its;
      },
      std::chrono::seconds(5));
}

std::vector<pid_t> StartedPids(const std::string& smainLog) {
  static const std::regex re("process started\\.PID=(\\d+)");
  std::vector<pid_t> out;
  for (auto it = std::sregex_iterator(smainLog.begin(), smainLog.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(static_cast<pid_t>(std::stoi((*it)[1])));
  return out;
}

}  // namespace korv::test
