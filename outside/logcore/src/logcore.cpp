// A process keeps each log file open between lines (one descriptor per
// file, whatever the handles); a file removed or renamed under it is noticed
// at the next line, which opens the name anew. A line is one append with
// O_APPEND, in the file when the call returns.
#include "korv/filemode.h"
#include "logcore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/text.h"

namespace korv::logcore {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kOptPid = 1, kOptTid = 2, kOptMSec = 4;
constexpr std::string_view kProductKeyPath = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
constexpr size_t kMaxFormatted = 64 * 1024;
constexpr auto kSettingsLifetime = std::chrono::seconds(5);

// Where a log goes and how it is renewed, resolved from the registry.
struct Settings {
  fs::path file;
  fs::path oldFile;
  bool muted = false;  // a '$' log while debugging is off
  uint32_t refreshType = 2;
  uint32_t refreshCycle = 1;
};

struct LogState {
  Settings settings;
  std::atomic<unsigned> options{0};
};

using korv::text::EqualNoCase;

std::string ReadString(const std::string& keyPath, std::string_view name) {
  std::unique_ptr<reg::Key> key;
  std::string value;
  if (reg::Key::Open(keyPath, key) == reg::Status::Ok && key) key->GetString(name, value);
  return value;
}

bool ReadDword(const std::string& keyPath, std::string_view name, uint32_t& out) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(keyPath, key) != reg::Status::Ok || !key) return false;
  return key->GetDword(name, out) == reg::Status::Ok;
}

// The last component of a name given as a file name: a log never leaves its folder.
std::string BaseName(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  return std::string(name);
}

fs::path OldGeneration(const fs::path& file) {
  std::string name = file.filename().string();
  if (name.size() > 4 && EqualNoCase(std::string_view(name).substr(name.size() - 4), ".log"))
    name = name.substr(0, name.size() - 4) + ".old";
  else
    name += ".old";
  return file.parent_path() / name;
}

fs::path FolderFor(const std::string& base) {
  std::string folder = ReadString(base + "\\Setting\\Log", "LogFolder");
  if (!folder.empty()) {
    fs::path p(korv::path::MapWindowsPath(folder));
    if (p.is_absolute()) return p;
  }
  std::string install = reg::InstallPath();
  if (!install.empty()) return fs::path(install) / "log";
  return korv::SysRoot() / "log";
}

bool DebugOn(const std::string& base) {
  const char* env = std::getenv("KORVANE_DEBUG");
  if (env != nullptr && std::string_view(env) == "1") return true;
  uint32_t v = 0;
  return ReadDword(base + "\\Config", "Debug", v) && v == 1;
}

// Resolves one log; false when the names cannot make a file inside the log folder.
bool Resolve(const std::string& base, std::string_view logName, std::string_view fileName,
             const std::string& folder, Settings& out) {
  korv::reg::ReadView view;  // the settings of one log as one reading
  const std::string kindKey = base + "\\Setting\\Log\\" + std::string(logName);
  std::string file = BaseName(fileName);
  if (file.empty()) file = BaseName(ReadString(kindKey, "FileName"));
  if (file.empty()) {
    std::string_view stem = logName;
    if (!stem.empty() && stem.front() == '$') stem.remove_prefix(1);
    file = BaseName(stem) + ".log";
  }
  if (!korv::path::IsSafeFileName(file) || file == ".log") return false;
  out.file = (folder.empty() ? FolderFor(base) : fs::path(folder)) / file;
  out.oldFile = OldGeneration(out.file);
  out.muted = logName.front() == '$' && !DebugOn(base);
  uint32_t v = 0;
  if (ReadDword(kindKey, "RefreshType", v)) out.refreshType = v;
  if (ReadDword(kindKey, "RefreshCycle", v)) out.refreshCycle = v;
  return true;
}

// Opening a log reads the registry; programs that open a log for every line
// would otherwise pay that each time, so resolved settings are kept briefly.
class SettingsCache {
 public:
  bool Get(const std::string& base, std::string_view logName, std::string_view fileName,
           const std::string& folder, Settings& out) {
    auto key = std::make_tuple(korv::SysRoot().string(), base, std::string(logName),
                               std::string(fileName), folder);
    auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(key);
      if (it != entries_.end() && now - it->second.when < kSettingsLifetime) {
        out = it->second.settings;
        return true;
      }
    }
    Settings s;
    if (!Resolve(base, logName, fileName, folder, s)) return false;
    std::lock_guard lock(mu_);
    if (entries_.size() > 256) entries_.clear();
    entries_[key] = Entry{s, now};
    out = std::move(s);
    return true;
  }

 private:
  struct Entry {
    Settings settings;
    std::chrono::steady_clock::time_point when;
  };
  std::mutex mu_;
  std::map<std::tuple<std::string, std::string, std::string, std::string, std::string>, Entry> entries_;
};

SettingsCache& Cache() {
  static auto* cache = new SettingsCache;
  return *cache;
}

class HandleTable {
 public:
  KorvLogHandle Add(std::shared_ptr<LogState> s) {
    std::lock_guard lock(mu_);
    uintptr_t id = next_;
    next_ += 4;
    logs_.emplace(id, std::move(s));
    return reinterpret_cast<KorvLogHandle>(id);
  }
  std::shared_ptr<LogState> Get(KorvLogHandle h) {
    std::lock_guard lock(mu_);
    auto it = logs_.find(reinterpret_cast<uintptr_t>(h));
    return it == logs_.end() ? nullptr : it->second;
  }
  bool Remove(KorvLogHandle h) {
    std::lock_guard lock(mu_);
    return logs_.erase(reinterpret_cast<uintptr_t>(h)) != 0;
  }

 private:
  std::mutex mu_;
  uintptr_t next_ = 0x2000;
  std::unordered_map<uintptr_t, std::shared_ptr<LogState>> logs_;
};

HandleTable& Table() {
  static auto* table = new HandleTable;
  return *table;
}

std::string RootName(KorvLogRoot root) {
  if (root == LOGCORE_HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (root == LOGCORE_HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  return {};
}

KorvLogHandle Open(KorvLogRoot root, const char* keyPath, const char* logName,
                   const char* fileName, const char* folder = nullptr) {
  if (keyPath == nullptr || logName == nullptr || *logName == '\0') return nullptr;
  std::string rootName = RootName(root);
  std::string_view path(keyPath);
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (rootName.empty() || path.empty()) return nullptr;
  std::string dir;
  if (folder != nullptr && *folder != '\0') {
    const fs::path p(korv::path::MapWindowsPath(folder));
    if (!p.is_absolute()) return nullptr;
    dir = p.string();
  }
  try {
    auto state = std::make_shared<LogState>();
    if (!Cache().Get(rootName + "\\" + std::string(path), logName,
                     fileName != nullptr ? fileName : "", dir, state->settings))
      return nullptr;
    if (!state->settings.muted) {
      const fs::path folder = state->settings.file.parent_path();
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) {
        korv::EnsureDir(folder);
        if (!fs::is_directory(folder, ec)) return nullptr;
      }
    }
    return Table().Add(std::move(state));
  } catch (...) {
    return nullptr;
  }
}

long ThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// "[yyyy/mm/dd hh:mm:ss] " and the decorations the handle asks for.
std::string LineHead(unsigned options) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // The stamp of the second: a busy writer puts many lines in each.
  thread_local std::time_t stampOf = -1;
  thread_local std::string stamp;
  if (t != stampOf) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char text[64];
    const int n = std::snprintf(text, sizeof(text), "[%04d/%02d/%02d %02d:%02d:%02d] ", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    stamp.assign(text, size_t(n));
    stampOf = t;
  }
  char buf[128];
  std::string head = stamp;
  if (options & kOptMSec) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
              1000;
    std::snprintf(buf, sizeof(buf), "[.%03d]", int(ms));
    head += buf;
  }
  if (options & kOptPid) {
    std::snprintf(buf, sizeof(buf), "[PID=%ld]", long(::getpid()));
    head += buf;
  }
  if (options & kOptTid) {
    std::snprintf(buf, sizeof(buf), "[TID=%ld]", ThreadId());
    head += buf;
  }
  if (options != 0) head += ' ';
  return head;
}

std::string BuildLine(std::string_view text, unsigned options) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string line = LineHead(options);
  // Most lines are plain ASCII, the same bytes in CP932: no conversion needed.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    line += text;
  else
    line += korv::codec::Utf8ToCp932(text);
  line.resize(korv::codec::CutCp932(line, LOGCORE_MAX_LINE - 2));
  line += "\r\n";
  return line;
}

// Days since 1970-01-01 of a civil date.
long DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + long(doe) - 719468;
}

// The date of the file's first line, when it starts with a time stamp.
bool FirstLineDate(int fd, int& y, int& m, int& d) {
  char buf[22];
  ssize_t n = ::pread(fd, buf, sizeof(buf), 0);
  if (n < 21 || buf[0] != '[' || buf[5] != '/' || buf[8] != '/' || buf[20] != ']') return false;
  auto num = [&](int from, int len) {
    int v = 0;
    for (int i = from; i < from + len; ++i) {
      if (buf[i] < '0' || buf[i] > '9') return -1;
      v = v * 10 + (buf[i] - '0');
    }
    return v;
  };
  y = num(1, 4);
  m = num(6, 2);
  d = num(9, 2);
  return y > 0 && m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

int OpenForAppend(const Settings& s) {
  const char* path = s.file.c_str();
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path, O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);  // read: the first line's date
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = korv::files::Create(path, korv::files::Kind::File, O_RDWR | O_APPEND);
    if (fd >= 0) {
      ::fchmod(fd, 0660);  // umask may have narrowed it
      long gid = korv::KorvaneGid();
      if (gid >= 0 && ::fchown(fd, uid_t(-1), gid_t(gid)) != 0) {
        // keep our own group; the folder's mode still limits access
      }
      return fd;
    }
    if (errno == ENOENT) korv::EnsureDir(s.file.parent_path());
    else if (errno != EEXIST) return -1;
  }
  return -1;
}

// An open descriptor of a log file and what is known of the file behind it.
struct Descriptor {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::atomic<long> firstDate{0};  // yyyymmdd of the file's first line, 0 while not read
  std::atomic<bool> lost{false};     // the number now belongs to another file
  Descriptor(int f, const struct stat& st) : fd(f), dev(st.st_dev), ino(st.st_ino) {}
  ~Descriptor() {
    if (!lost.load()) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// Log files stay open between lines: opening and closing per line was most of
// a line's cost. One descriptor per file and process, shared by every handle
// of it (also handles opened for one line); a line looks at the name first,
// so a file removed or renamed by anyone is left and the name opened anew.
class FileTable {
 public:
  std::shared_ptr<Descriptor> Find(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : it->second;
  }
  // Keeps d for path unless another thread put one of the same file there first.
  std::shared_ptr<Descriptor> Keep(const std::string& path, std::shared_ptr<Descriptor> d) {
    std::lock_guard lock(mu_);
    auto& slot = files_[path];
    if (slot && slot->dev == d->dev && slot->ino == d->ino) return slot;
    if (!slot && files_.size() > kMaxOpen) Trim();
    slot = std::move(d);
    return slot;
  }
  void Forget(const std::string& path, const Descriptor* d) {
    std::lock_guard lock(mu_);
    auto it = files_.find(path);
    if (it != files_.end() && (d == nullptr || it->second.get() == d)) files_.erase(it);
  }

 private:
  static constexpr size_t kMaxOpen = 64;
  // Closes the files no line is being written to (a program that names its
  // logs by date leaves the old names behind).
  void Trim() {
    for (auto it = files_.begin(); it != files_.end();) {
      if (it->second.use_count() == 1) it = files_.erase(it);
      else ++it;
    }
  }
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Descriptor>> files_;
};

FileTable& Files() {
  static auto* files = new FileTable;
  return *files;
}

// Renewals of this process one at a time: two threads sharing a descriptor
// share its flock too, and must not both rename.
std::mutex& RenewalMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

bool SameFile(const struct stat& a, const Descriptor& d) {
  return a.st_dev == d.dev && a.st_ino == d.ino;
}

// The descriptor of the file now at the log's name; st gets the file's state.
std::shared_ptr<Descriptor> Current(const Settings& s, struct stat& st) {
  const std::string& path = s.file.native();
  auto d = Files().Find(path);
  if (d && ::stat(path.c_str(), &st) == 0 && SameFile(st, *d)) {
    struct stat mine {};
    if (::fstat(d->fd, &mine) == 0 && SameFile(mine, *d)) return d;
    // The number was closed behind our back and given to another file: not
    // ours to write to or to close.
    d->lost.store(true);
  }
  if (d) Files().Forget(path, d.get());
  int fd = OpenForAppend(s);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  return Files().Keep(path, std::make_shared<Descriptor>(fd, st));
}

bool RenewalDue(Descriptor& d, const struct stat& st, const Settings& s, size_t lineSize) {
  if (st.st_size == 0) return false;
  const uint32_t cycle = s.refreshCycle == 0 ? 1 : s.refreshCycle;
  switch (s.refreshType) {
    case 4:
      return uint64_t(st.st_size) + lineSize > uint64_t(cycle) * 1024;
    case 1:
    case 2:
    case 3: {
      long date = d.firstDate.load();
      if (date == 0) {
        int y = 0, m = 0, dd = 0;
        if (!FirstLineDate(d.fd, y, m, dd)) return false;
        date = y * 10000L + m * 100 + dd;
        d.firstDate.store(date);
      }
      const int y = int(date / 10000), m = int(date / 100 % 100), dd = int(date % 100);
      std::time_t t = std::time(nullptr);
      struct tm now {};
      localtime_r(&t, &now);
      if (s.refreshType == 3)
        return (now.tm_year + 1900) * 12L + now.tm_mon - (y * 12L + (m - 1)) >= long(cycle);
      long days = DaysFromCivil(now.tm_year + 1900, unsigned(now.tm_mon + 1), unsigned(now.tm_mday)) -
                  DaysFromCivil(y, unsigned(m), unsigned(dd));
      return days >= long(cycle) * (s.refreshType == 2 ? 7 : 1);
    }
    default:
      return false;
  }
}

// Renames the file to its previous generation. Only one process renews: the
// others find the name pointing at a new file once they hold the lock.
void Renew(const Descriptor& d, const Settings& s) {
  std::lock_guard inProcess(RenewalMutex());
  if (::flock(d.fd, LOCK_EX) != 0) return;
  struct stat current {};
  if (::stat(s.file.c_str(), &current) == 0 && SameFile(current, d))
    ::rename(s.file.c_str(), s.oldFile.c_str());
  ::flock(d.fd, LOCK_UN);
}

int WriteLine(const Settings& s, const std::string& line) {
  struct stat st {};
  auto d = Current(s, st);
  if (!d) return LOGCORE_E_IOERROR;
  if (s.refreshType != 0 && RenewalDue(*d, st, s, line.size())) {
    Renew(*d, s);
    d = Current(s, st);
    if (!d) return LOGCORE_E_IOERROR;
  }
  // One write with O_APPEND: the line lands whole at the end of the file,
  // and is the file's once the call returns.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(d->fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Next line opens the name again (a full disk, a file gone bad).
      Files().Forget(s.file.native(), d.get());
      return LOGCORE_E_IOERROR;
    }
    done += size_t(n);
  }
  return LOGCORE_OK;
}

int Put(KorvLogHandle h, std::string_view text, bool decorate) {
  auto state = Table().Get(h);
  if (!state) return LOGCORE_E_INVALID_ARGS;
  if (state->settings.muted) return LOGCORE_OK;
  try {
    return WriteLine(state->settings, BuildLine(text, decorate ? state->options.load() : 0));
  } catch (...) {
    return LOGCORE_E_IOERROR;
  }
}

int PutLines(KorvLogHandle h, const char* const* texts, int count) {
  auto state = Table().Get(h);
  if (!state) return LOGCORE_E_INVALID_ARGS;
  if (state->settings.muted || count <= 0) return LOGCORE_OK;
  try {
    const unsigned options = state->options.load();
    std::string lines;
    for (int i = 0; i < count; ++i)
      if (texts[i]) lines += BuildLine(texts[i], options);
    return lines.empty() ? LOGCORE_OK : WriteLine(state->settings, lines);
  } catch (...) {
    return LOGCORE_E_IOERROR;
  }
}

int SetOption(KorvLogHandle h, unsigned option) {
  auto state = Table().Get(h);
  if (!state) return LOGCORE_E_INVALID_ARGS;
  state->options.fetch_or(option);
  return LOGCORE_OK;
}

}  // namespace

fs::path LogFolder() {
  return FolderFor("HKEY_LOCAL_MACHINE\\" + std::string(kProductKeyPath));
}

fs::path LogFilePath(std::string_view logName, std::string_view fileName) {
  Settings s;
  if (logName.empty() ||
      !Resolve("HKEY_LOCAL_MACHINE\\" + std::string(kProductKeyPath), logName, fileName, {}, s))
    return {};
  return s.file;
}

bool DebugEnabled() { return DebugOn("HKEY_LOCAL_MACHINE\\" + std::string(kProductKeyPath)); }

}  // namespace korv::logcore

using korv::logcore::Put;

extern "C" {

KorvLogHandle LogOpen(const char* logName, const char* fileName) {
  return korv::logcore::Open(LOGCORE_HKEY_LOCAL_MACHINE,
                             std::string(korv::logcore::kProductKeyPath).c_str(), logName,
                             fileName);
}

KorvLogHandle LogOpenEx(KorvLogRoot root, const char* keyPath, const char* logName,
                        const char* fileName) {
  return korv::logcore::Open(root, keyPath, logName, fileName);
}

KorvLogHandle LogOpenIn(KorvLogRoot root, const char* keyPath, const char* logName,
                        const char* folder, const char* fileName) {
  return korv::logcore::Open(root, keyPath, logName, fileName, folder);
}

int LogClose(KorvLogHandle log) {
  return korv::logcore::Table().Remove(log) ? LOGCORE_OK : LOGCORE_E_INVALID_ARGS;
}

int LogPut(KorvLogHandle log, const char* text) {
  if (text == nullptr) return LOGCORE_E_NULL_ARGS;
  return Put(log, text, true);
}

int LogPutLines(KorvLogHandle log, const char* const* texts, int count) {
  if (texts == nullptr && count > 0) return LOGCORE_E_NULL_ARGS;
  return korv::logcore::PutLines(log, texts, count);
}

int LogVPrintf(KorvLogHandle log, const char* format, va_list args) {
  if (format == nullptr) return LOGCORE_E_NULL_ARGS;
  if (!korv::logcore::Table().Get(log)) return LOGCORE_E_INVALID_ARGS;
  // Most lines fit the buffer on the stack; a longer one is formatted again.
  char small[1024];
  std::vector<char> large;
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return LOGCORE_E_INVALID_ARGS;
  const char* formatted = small;
  if (size_t(n) >= sizeof small) {
    large.resize(std::min(size_t(n), korv::logcore::kMaxFormatted) + 1);
    va_copy(copy, args);
    std::vsnprintf(large.data(), large.size(), format, copy);
    va_end(copy);
    formatted = large.data();
  }
  std::string_view text(formatted);
  text = text.substr(0, korv::codec::CutUtf8(text, text.size()));
  return Put(log, text, true);
}

int LogPrintf(KorvLogHandle log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = LogVPrintf(log, format, args);
  va_end(args);
  return rc;
}

int LogPrintfDbg(KorvLogHandle log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = LogVPrintf(log, format, args);
  va_end(args);
  return rc;
}

int LogPutLevel(KorvLogHandle log, int /*level*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = LogVPrintf(log, format, args);
  va_end(args);
  return rc;
}

int LogPut_For_Korcalme(KorvLogHandle log, const char* text, int flag) {
  if (text == nullptr) return LOGCORE_E_NULL_ARGS;
  return Put(log, text, flag != 0);
}

int LogOutPID(KorvLogHandle log) { return korv::logcore::SetOption(log, korv::logcore::kOptPid); }
int LogOutTID(KorvLogHandle log) { return korv::logcore::SetOption(log, korv::logcore::kOptTid); }
int LogOutMSec(KorvLogHandle log) {
  return korv::logcore::SetOption(log, korv::logcore::kOptMSec);
}

int LogDelete(const char* logName, const char* fileName) {
  if (logName == nullptr || *logName == '\0') return LOGCORE_E_NULL_ARGS;
  try {
    std::filesystem::path file =
        korv::logcore::LogFilePath(logName, fileName != nullptr ? fileName : "");
    if (file.empty()) return LOGCORE_E_INVALID_ARGS;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return LOGCORE_E_IOERROR;
    korv::logcore::Files().Forget(file.native(), nullptr);
    return LOGCORE_OK;
  } catch (...) {
    return LOGCORE_E_IOERROR;
  }
}

}  // extern "C"
