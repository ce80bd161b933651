// Preloaded into a program: counts each call that makes, renames or removes
// a file or folder (mkostemp and its kin, mkdir, rename, unlink, rmdir,
// remove and their *at forms), in the process named by KORV_FAULT_PROGRAM
// only. KORV_FAULT_TRACE names a file that gets one line a call ("number
// TAB call TAB path [TAB second path]"), each path with what differs from
// run to run made alike (a temporary's six random characters "XXXXXX", a
// time stamp "#"). KORV_FAULT_KILL="call TAB path TAB k" kills the process
// with SIGKILL just before its k-th such call on that path.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

extern char* program_invocation_short_name;

namespace {

std::atomic<long> calls{0};

bool Counted() {
  static const bool on = [] {
    const char* p = std::getenv("KORV_FAULT_PROGRAM");
    return p && program_invocation_short_name && std::strcmp(p, program_invocation_short_name) == 0;
  }();
  return on;
}

// A name relative to a folder descriptor, as a whole path.
std::string At(int dirFd, const char* name) {
  if (!name) return {};
  if (name[0] == '/' || dirFd == AT_FDCWD) {
    if (name[0] == '/') return name;
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + name : std::string(name);
  }
  char link[64], dir[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
  const ssize_t n = ::readlink(link, dir, sizeof dir - 1);
  if (n <= 0) return name;
  dir[n] = 0;
  return std::string(dir) + "/" + name;
}

bool Alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A path as alike from run to run as its meaning: ".name.ab12CD" and
// "backupab12CD" (temporaries made from a six-X template) get their X back,
// a run of twelve or more digits (a time stamp) becomes "#".
std::string Alike(const std::string& path) {
  std::string out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string c = path.substr(at, end - at);
    const bool six = c.size() > 7 && std::all_of(c.end() - 6, c.end(), Alnum);
    if (six && c[0] == '.' && c[c.size() - 7] == '.') c.replace(c.size() - 6, 6, "XXXXXX");
    else if (six && c.size() == 12 && c.compare(0, 6, "backup") == 0) c.replace(6, 6, "XXXXXX");
    std::string d;
    for (size_t i = 0; i < c.size();) {
      size_t j = i;
      while (j < c.size() && c[j] >= '0' && c[j] <= '9') ++j;
      if (j - i >= 12) {
        d += '#';
        i = j;
      } else if (j > i) {
        d.append(c, i, j - i);
        i = j;
      } else {
        d += c[i++];
      }
    }
    out += d;
    if (end == path.size()) break;
    out += '/';
    at = end + 1;
  }
  return out;
}

std::mutex lock;
std::map<std::string, long> seen;  // call TAB path -> calls so far

void Point(const char* call, const std::string& rawA, const std::string& rawB = {}) {
  if (!Counted()) return;
  const int saved = errno;
  const std::string a = Alike(rawA), b = Alike(rawB);
  std::lock_guard<std::mutex> hold(lock);
  const long n = ++calls;
  const std::string key = std::string(call) + "\t" + a;
  const long k = ++seen[key];
  if (const char* kill = std::getenv("KORV_FAULT_KILL"); kill && key + "\t" + std::to_string(k) == kill) ::kill(::getpid(), SIGKILL);
  if (const char* trace = std::getenv("KORV_FAULT_TRACE")) {
    std::string line = std::to_string(n) + "\t" + call + "\t" + a + "\t" + std::to_string(k);
    if (!b.empty()) line += "\t" + b;
    line += "\n";
    const int fd = ::open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
  errno = saved;
}

template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int mkostemp(char* tmpl, int flags) {
  Point("mkostemp", tmpl);
  static auto real = Real<int (*)(char*, int)>("mkostemp");
  return real(tmpl, flags);
}
int mkstemp(char* tmpl) {
  Point("mkstemp", tmpl);
  static auto real = Real<int (*)(char*)>("mkstemp");
  return real(tmpl);
}
int mkostemps(char* tmpl, int suffix, int flags) {
  Point("mkostemps", tmpl);
  static auto real = Real<int (*)(char*, int, int)>("mkostemps");
  return real(tmpl, suffix, flags);
}
char* mkdtemp(char* tmpl) {
  Point("mkdtemp", tmpl);
  static auto real = Real<char* (*)(char*)>("mkdtemp");
  return real(tmpl);
}
int mkdir(const char* path, mode_t mode) {
  Point("mkdir", At(AT_FDCWD, path));
  static auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  return real(path, mode);
}
int mkdirat(int dirFd, const char* path, mode_t mode) {
  Point("mkdir", At(dirFd, path));
  static auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
  return real(dirFd, path, mode);
}
int rename(const char* from, const char* to) {
  Point("rename", At(AT_FDCWD, from), At(AT_FDCWD, to));
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}
int renameat(int fromFd, const char* from, int toFd, const char* to) {
  Point("rename", At(fromFd, from), At(toFd, to));
  static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  return real(fromFd, from, toFd, to);
}
int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned flags) {
  Point("rename", At(fromFd, from), At(toFd, to));
  static auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(fromFd, from, toFd, to, flags);
}
int unlink(const char* path) {
  Point("unlink", At(AT_FDCWD, path));
  static auto real = Real<int (*)(const char*)>("unlink");
  return real(path);
}
int unlinkat(int dirFd, const char* path, int flags) {
  Point((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", At(dirFd, path));
  static auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  return real(dirFd, path, flags);
}
int rmdir(const char* path) {
  Point("rmdir", At(AT_FDCWD, path));
  static auto real = Real<int (*)(const char*)>("rmdir");
  return real(path);
}
int remove(const char* path) {
  Point("remove", At(AT_FDCWD, path));
  static auto real = Real<int (*)(const char*)>("remove");
  return real(path);
}

}  // extern "C"
