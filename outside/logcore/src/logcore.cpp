// A process keeps each log file open between lines (one descriptor per
// file, whatever the handles). A line is one append with O_APPEND, in the
// file when the call returns, and no other system call while the file is
// unchanged: a file renamed or removed by anyone is seen by the process's
// file watch (soon after), a renewal or removal by a writer of the log
// through the number the writers share (at once); the file is then left
// and the name opened anew. A process that watches no file (LogWatchFiles)
// looks at the name before each line instead.
#include "korv/filemode.h"
#include "logcore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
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
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "korv/codec.h"
#include "korv/codecreplace.h"
#include "korv/folderwatch.h"
#include "korv/front.h"
#include "korv/journal.h"
#include "korv/path.h"
#include "korv/process.h"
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

// Whether the files opened from now on are watched (LogWatchFiles).
std::atomic<bool> g_watchFiles{true};

// Where a log goes and how it is renewed, resolved from the registry.
struct Settings {
  fs::path file;
  fs::path oldFile;
  bool muted = false;  // a '$' log while debugging is off
  bool message = false;  // the public message log: each line also to the journal
  bool operation = false;  // an operator's log (not "System", the debug logs' kind)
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
  out.message = EqualNoCase(logName, "Message");
  out.operation = !EqualNoCase(logName, "System") && logName.front() != '$';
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

bool FileKnownOpen(const fs::path& file);

// The codec's reader says here, in the public message log, how many bytes
// of a text it read were no character.
void TellUnreadable(std::string_view source, size_t replaced);

KorvLogHandle Open(KorvLogRoot root, const char* keyPath, const char* logName,
                   const char* fileName, const char* folder = nullptr) {
  if (keyPath == nullptr || logName == nullptr || *logName == '\0') return nullptr;
  static std::once_flag told;
  std::call_once(told, [] { korv::codec::SetUnreadableHook(&TellUnreadable); });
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
    // A file open and watched in this process is still at its name: its
    // folder is there (programs that open a log for every line would look
    // at the folder before each).
    if (!state->settings.muted && !FileKnownOpen(state->settings.file)) {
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

// The thread's id, asked once per thread (and again in a forked child).
long ThreadId() {
  thread_local pid_t askedIn = 0;
  thread_local long tid = 0;
  const pid_t pid = korv::OwnPid();
  if (askedIn != pid) {
    tid = static_cast<long>(::syscall(SYS_gettid));
    askedIn = pid;
  }
  return tid;
}

// "[yyyy/mm/dd hh:mm:ss] " and the decorations the handle asks for, added
// to out (a busy writer's lines build no text of their own for it).
void AppendHead(std::string& out, unsigned options) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // The stamp of the second: a busy writer puts many lines in each.
  thread_local std::time_t stampOf = -1;
  thread_local char stamp[32];
  thread_local size_t stampSize = 0;
  if (t != stampOf) {
    struct tm tm {};
    localtime_r(&t, &tm);
    const int n = std::snprintf(stamp, sizeof(stamp), "[%04d/%02d/%02d %02d:%02d:%02d] ", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    stampSize = n > 0 ? std::min(size_t(n), sizeof(stamp) - 1) : 0;
    stampOf = t;
  }
  out.append(stamp, stampSize);
  if (options == 0) return;
  char buf[128];
  if (options & kOptMSec) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
              1000;
    std::snprintf(buf, sizeof(buf), "[.%03d]", int(ms));
    out += buf;
  }
  if (options & kOptPid) {
    std::snprintf(buf, sizeof(buf), "[PID=%ld]", long(korv::OwnPid()));
    out += buf;
  }
  if (options & kOptTid) {
    std::snprintf(buf, sizeof(buf), "[TID=%ld]", ThreadId());
    out += buf;
  }
  out += ' ';
}

std::string LineHead(unsigned options) {
  std::string head;
  AppendHead(head, options);
  return head;
}

// A control character (a tab aside) that a line holds, often from a peer's
// bytes: shown as \xNN, so a terminal reading the log obeys none of them and
// no text can begin a line of its own.
bool ShownEscaped(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!ShownEscaped(c)) {
      out += ch;
      continue;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

// Appends a line's text and CR LF to out, where the line (its head
// already there) began at start.
void AppendBody(std::string& out, size_t start, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const size_t head = out.size() - start;
  // Most lines are plain ASCII, the same bytes in CP932: no conversion needed.
  if (std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x80 && !ShownEscaped(u);
      })) {
    // Cut at the limit: every byte is a character.
    out.append(text.substr(0, std::min(text.size(), size_t(LOGCORE_MAX_LINE - 2) - std::min(head, size_t(LOGCORE_MAX_LINE - 2)))));
  } else {
    // A character CP932 lacks (and a byte that is no UTF-8) shows as the
    // mark, never as a '?' that could be the text's own.
    std::string stored;
    if (!korv::codec::TryFromUtf8(korv::codec::ReplaceForCp932(EscapeControls(text)), korv::codec::Codepage::Cp932,
                                  stored))
      stored = "\x81\xac";  // the mark itself; the replaced text always converts
    out += stored;
    const std::string_view line(out.data() + start, out.size() - start);
    out.resize(start + korv::codec::CutCp932(line, LOGCORE_MAX_LINE - 2));
  }
  out += "\r\n";
}

// Appends one stored line (head, text, CR LF) to out.
void AppendLine(std::string& out, std::string_view head, std::string_view text) {
  const size_t start = out.size();
  out += head;
  AppendBody(out, start, text);
}

// Appends one stored line with a head of now to out.
void AppendLineNow(std::string& out, unsigned options, std::string_view text) {
  const size_t start = out.size();
  AppendHead(out, options);
  AppendBody(out, start, text);
}

std::string BuildLine(std::string_view text, unsigned options) {
  std::string line;
  line.reserve(std::min(text.size() + 64, size_t(LOGCORE_MAX_LINE)));
  AppendLineNow(line, options, text);
  return line;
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

// ---- what the writers of one log file share ---------------------------------

// A small file per log in the objects folder, mapped by every process that
// writes the log: which file the name now leads to, a number raised each
// time it leads to another one (a renewal, a removal, a file replaced by
// someone else and found by a writer), and the bytes written into it. A
// line compares the number with its own and adds its bytes: no system call.
struct SharedLogState {
  uint32_t magic;
  uint32_t version;
  uint64_t dev;  // the file at the name; 0 and 0: none known
  uint64_t ino;
  uint64_t generation;
  uint64_t size;
};
constexpr uint32_t kSharedMagic = 0x4b4c4f47;  // "KLOG"
constexpr size_t kSharedBytes = 4096;

uint64_t Load(uint64_t& v) { return std::atomic_ref<uint64_t>(v).load(std::memory_order_acquire); }
void Store(uint64_t& v, uint64_t x) { std::atomic_ref<uint64_t>(v).store(x, std::memory_order_release); }

std::string SharedName(const std::string& logFile) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a: the same name in every process
  for (unsigned char c : logFile) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "logcore.%016llx", static_cast<unsigned long long>(h));
  return name;
}

class SharedLog {
 public:
  // Null when the objects folder cannot hold it: the writers then look at
  // the log's name before every line.
  static std::shared_ptr<SharedLog> Open(const std::string& logFile) {
    std::error_code ec;
    const fs::path path = korv::ObjectsDir() / SharedName(logFile);
    const int fd = korv::files::OpenOrCreate(path, korv::files::Kind::File, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat st {};
    bool ok = korv::files::FstatNoTimes(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && st.st_size < static_cast<off_t>(kSharedBytes)) {
      // Made now (or by another writer just now): its whole page.
      ok = ::flock(fd, LOCK_EX) == 0 && korv::files::FstatNoTimes(fd, &st) == 0 &&
           (st.st_size >= static_cast<off_t>(kSharedBytes) || ::ftruncate(fd, kSharedBytes) == 0);
      ::flock(fd, LOCK_UN);
    }
    void* map = ok ? ::mmap(nullptr, kSharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (map == MAP_FAILED) return nullptr;
    auto shared = std::shared_ptr<SharedLog>(new SharedLog(static_cast<SharedLogState*>(map), path.string()));
    // A state of another layout is begun anew (under the lock).
    if (std::atomic_ref<uint32_t>(shared->s_->magic).load() != kSharedMagic) {
      Lock lk(*shared);
      if (!lk) return nullptr;
      if (shared->s_->magic != kSharedMagic || shared->s_->version != 1) {
        Store(shared->s_->dev, 0);
        Store(shared->s_->ino, 0);
        Store(shared->s_->size, 0);
        std::atomic_ref<uint64_t>(shared->s_->generation).fetch_add(1);
        shared->s_->version = 1;
        std::atomic_ref<uint32_t>(shared->s_->magic).store(kSharedMagic);
      }
    }
    return shared;
  }
  ~SharedLog() { ::munmap(s_, kSharedBytes); }
  SharedLog(const SharedLog&) = delete;
  SharedLog& operator=(const SharedLog&) = delete;

  SharedLogState& State() { return *s_; }
  uint64_t Generation() { return Load(s_->generation); }
  uint64_t Size() { return Load(s_->size); }
  void Wrote(size_t n) { std::atomic_ref<uint64_t>(s_->size).fetch_add(n, std::memory_order_relaxed); }

  // The writers' lock of the log: renewals, removals and a new file at the
  // name are one at a time across processes (and threads: a flock of one
  // open file would not keep two threads apart).
  class Lock {
   public:
    explicit Lock(SharedLog& s) : inProcess_(Mutex()) {
      fd_ = ::open(s.path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
    ~Lock() {
      if (fd_ >= 0) ::close(fd_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    explicit operator bool() const { return fd_ >= 0; }

   private:
    static std::mutex& Mutex() {
      static auto* mu = new std::mutex;
      return *mu;
    }
    std::lock_guard<std::mutex> inProcess_;
    int fd_ = -1;
  };

 private:
  SharedLog(SharedLogState* s, std::string path) : s_(s), path_(std::move(path)) {}
  SharedLogState* s_;
  std::string path_;
};

// ---- open log files ------------------------------------------------------------

// Descriptors of log files are kept above the numbers a program's own
// opens are given (the lowest free one): a descriptor that someone closes
// by mistake is then not handed to the next file that program opens, and
// the next line finds it closed (EBADF) instead of writing into that file.
int KeepAside(int fd) {
  static const int base = [] {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 512;
    return static_cast<int>(std::min<rlim_t>(rl.rlim_cur / 2, 4096));
  }();
  if (fd >= base || base < 16) return fd;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, base);
  if (high < 0) return fd;
  ::close(fd);
  return high;
}

// An open descriptor of a log file and what is known of the file behind it.
struct Descriptor {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::shared_ptr<SharedLog> shared;         // null: the name is looked at before every line
  std::unique_ptr<korv::FileWatch> watch;    // a rename, removal or replacement by anyone
  std::atomic<uint64_t> generation{0};       // the shared number this file was found under
  std::atomic<long> firstDate{0};            // yyyymmdd of the file's first line, 0 while not read
  std::atomic<int64_t> renewAt{0};           // when a renewal by age is due; 0 not known, -1 never
  std::atomic<bool> lost{false};             // the number is no longer ours
  Descriptor(int f, const struct stat& st) : fd(f), dev(st.st_dev), ino(st.st_ino) {}
  ~Descriptor() {
    watch.reset();
    if (!lost.load()) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  // Whether a line may go to this file without a look at it: the file is
  // watched, nothing changed under it, and no writer found another file at
  // the name meanwhile.
  bool Trusted() const {
    return shared && watch && !watch->Changed() && watch->Live() && !lost.load(std::memory_order_relaxed) &&
           shared->Generation() == generation.load(std::memory_order_relaxed);
  }
};

// Log files stay open between lines: opening and closing per line was most of
// a line's cost. One descriptor per file and process, shared by every handle
// of it (also handles opened for one line). A line makes no system call but
// its write while the file is unchanged: the process is told of a file
// renamed or removed by anyone (the watch), and the writers of a log share
// the number that a renewal or removal raises; the file is then left and
// the name opened anew.
class FileTable {
 public:
  std::shared_ptr<Descriptor> Find(const std::string& path) {
    std::shared_lock lock(mu_);
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : it->second;
  }
  // Keeps d for path unless another thread put one of the same file there first.
  std::shared_ptr<Descriptor> Keep(const std::string& path, std::shared_ptr<Descriptor> d) {
    std::unique_lock lock(mu_);
    auto& slot = files_[path];
    if (slot && slot->dev == d->dev && slot->ino == d->ino && slot->Trusted()) return slot;
    if (!slot && files_.size() > kMaxOpen) Trim();
    slot = std::move(d);
    return slot;
  }
  void Forget(const std::string& path, const Descriptor* d) {
    std::unique_lock lock(mu_);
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
  std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Descriptor>> files_;
};

FileTable& Files() {
  static auto* files = new FileTable;
  return *files;
}

bool FileKnownOpen(const fs::path& file) {
  const auto d = Files().Find(file.native());
  return d && d->Trusted();
}

bool SameFile(const struct stat& a, const Descriptor& d) {
  return a.st_dev == d.dev && a.st_ino == d.ino;
}

// Under the writers' lock: d's file is the one at the name, and the shared
// state says so (raising the number when it named another). False when the
// name leads elsewhere now.
bool Register(Descriptor& d, const std::string& path) {
  SharedLog::Lock lock(*d.shared);
  struct stat named {};
  if (korv::files::StatNoTimes(path.c_str(), &named) != 0 || !SameFile(named, d)) return false;
  if (!lock) {
    d.shared.reset();  // the lock file is gone: lines look at the name
    return true;
  }
  SharedLogState& s = d.shared->State();
  if (Load(s.dev) != uint64_t(d.dev) || Load(s.ino) != uint64_t(d.ino)) {
    Store(s.dev, uint64_t(d.dev));
    Store(s.ino, uint64_t(d.ino));
    std::atomic_ref<uint64_t>(s.generation).fetch_add(1, std::memory_order_acq_rel);
  }
  // The file's own size when a writer takes it up: someone other than the
  // log's writers may have written or cut it (at most a line of another
  // writer's counted twice).
  Store(s.size, uint64_t(named.st_size));
  d.generation.store(Load(s.generation));
  return true;
}

// The descriptor of the file now at the log's name; size gets the bytes
// in it (as far as the writers know).
std::shared_ptr<Descriptor> Current(const Settings& s, uint64_t& size) {
  const std::string& path = s.file.native();
  auto d = Files().Find(path);
  if (d && d->Trusted()) {
    size = d->shared->Size();
    return d;
  }
  std::shared_ptr<SharedLog> shared = d ? d->shared : nullptr;
  if (d && !d->lost.load()) {
    // Looked at: the change may have left the name with this file (its
    // attributes changed, another writer found it anew).
    if (d->watch) d->watch->Clear();
    struct stat named {}, mine {};
    if (korv::files::StatNoTimes(path.c_str(), &named) == 0 && SameFile(named, *d) && named.st_nlink > 0) {
      if (korv::files::FstatNoTimes(d->fd, &mine) == 0 && SameFile(mine, *d)) {
        if (d->shared && d->shared->Generation() != d->generation.load() && !Register(*d, path)) {
          Files().Forget(path, d.get());
          d.reset();
        }
        if (d) {
          if (d->watch && !d->watch->Live()) {
            // A forked child: watched by a reader of its own.
            d->watch.reset();
            d->watch = korv::FileWatch::Create(d->fd, s.file.parent_path());
          }
          size = d->shared ? d->shared->Size() : uint64_t(named.st_size);
          return d;
        }
      } else {
        // The number was closed behind our back and given to another file: not
        // ours to write to or to close.
        d->lost.store(true);
      }
    }
  }
  if (d) Files().Forget(path, d.get());
  if (!shared) shared = SharedLog::Open(path);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = OpenForAppend(s);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (korv::files::FstatNoTimes(fd, &st) != 0) {
      ::close(fd);
      return nullptr;
    }
    auto nd = std::make_shared<Descriptor>(KeepAside(fd), st);
    nd->shared = shared;
    // Watched before it is registered: a change after the look under the
    // lock is then seen.
    if (nd->shared && g_watchFiles.load(std::memory_order_relaxed))
      nd->watch = korv::FileWatch::Create(nd->fd, s.file.parent_path());
    if (nd->shared && !Register(*nd, path)) continue;  // replaced meanwhile: the new one
    size = nd->shared ? nd->shared->Size() : uint64_t(st.st_size);
    return Files().Keep(path, std::move(nd));
  }
  return nullptr;
}

// When a renewal by age falls due for a file whose first line has the date
// y/m/d: the local midnight that many days, weeks or months later.
int64_t RenewalTime(const Settings& s, int y, int m, int d) {
  const uint32_t cycle = s.refreshCycle == 0 ? 1 : s.refreshCycle;
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_isdst = -1;
  if (s.refreshType == 3) {
    tm.tm_mday = 1;
    tm.tm_mon += int(std::min<uint32_t>(cycle, 12 * 1000));
  } else {
    tm.tm_mday += int(std::min<uint64_t>(uint64_t(cycle) * (s.refreshType == 2 ? 7 : 1), 366 * 1000));
  }
  const std::time_t t = std::mktime(&tm);
  return t == std::time_t(-1) ? -1 : int64_t(t);
}

bool RenewalDue(Descriptor& d, uint64_t size, const Settings& s, size_t lineSize) {
  if (size == 0) return false;
  const uint32_t cycle = s.refreshCycle == 0 ? 1 : s.refreshCycle;
  switch (s.refreshType) {
    case 4:
      return size + lineSize > uint64_t(cycle) * 1024;
    case 1:
    case 2:
    case 3: {
      int64_t at = d.renewAt.load(std::memory_order_relaxed);
      if (at == 0) {
        int y = 0, m = 0, dd = 0;
        if (FirstLineDate(d.fd, y, m, dd)) {
          d.firstDate.store(y * 10000L + m * 100 + dd);
          at = RenewalTime(s, y, m, dd);
        } else {
          at = -1;  // no date to count from: never by age
        }
        d.renewAt.store(at);
      }
      return at > 0 && int64_t(std::time(nullptr)) >= at;
    }
    default:
      return false;
  }
}

// A log is renewed at a size bound whatever its renewal setting: a fault
// that repeats in a loop writes megabytes a second, and renewal by age alone
// would let one program fill the disk. A debug log keeps at most its bound
// twice (the file and .old); an operator's log has a far larger bound and the
// new file says why it began. The public message log is never cut.
constexpr uint64_t kDebugLogBound = 32ull * 1024 * 1024;
constexpr uint64_t kOperationLogBound = 256ull * 1024 * 1024;

uint64_t SizeBound(const Settings& s) {
  if (s.message) return 0;
  return s.operation ? kOperationLogBound : kDebugLogBound;
}

bool OverSizeBound(const Settings& s, uint64_t size, size_t lineSize) {
  const uint64_t bound = SizeBound(s);
  return bound != 0 && size > 0 && size + lineSize > bound;
}

// Renames the file to its previous generation. Only one process renews: the
// others find the name pointing at a new file once they hold the lock.
// True when this call renamed it.
bool Renew(Descriptor& d, const Settings& s) {
  if (d.shared) {
    SharedLog::Lock lock(*d.shared);
    if (lock) {
      struct stat current {};
      if (korv::files::StatNoTimes(s.file.c_str(), &current) == 0 && SameFile(current, d) &&
          ::rename(s.file.c_str(), s.oldFile.c_str()) == 0) {
        SharedLogState& st = d.shared->State();
        Store(st.dev, 0);
        Store(st.ino, 0);
        Store(st.size, 0);
        std::atomic_ref<uint64_t>(st.generation).fetch_add(1, std::memory_order_acq_rel);
        return true;
      }
      return false;
    }
  }
  static auto* inProcess = new std::mutex;
  std::lock_guard hold(*inProcess);
  if (::flock(d.fd, LOCK_EX) != 0) return false;
  struct stat current {};
  const bool renamed = korv::files::StatNoTimes(s.file.c_str(), &current) == 0 && SameFile(current, d) &&
                       ::rename(s.file.c_str(), s.oldFile.c_str()) == 0;
  ::flock(d.fd, LOCK_UN);
  return renamed;
}

int WriteLine(const Settings& s, const std::string& given) {
  // A descriptor found closed (EBADF) is left and the line written again
  // into the file at the name.
  std::string bounded;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string& line = bounded.empty() ? given : bounded;
    uint64_t size = 0;
    auto d = Current(s, size);
    if (!d) return LOGCORE_E_IOERROR;
    const bool overBound = OverSizeBound(s, size, line.size());
    if (overBound || (s.refreshType != 0 && RenewalDue(*d, size, s, line.size()))) {
      if (Renew(*d, s) && overBound && s.operation) {
        AppendLine(bounded, LineHead(0),
                   "ログが上限の大きさ(" + std::to_string(SizeBound(s) / (1024 * 1024)) + "MB)に達したため、それまでの行を" +
                       s.oldFile.filename().string() + "に移しました。");
        bounded += given;
      }
      d = Current(s, size);
      if (!d) return LOGCORE_E_IOERROR;
    }
    const std::string& out = bounded.empty() ? given : bounded;
    // One write with O_APPEND: the line lands whole at the end of the file,
    // and is the file's once the call returns.
    size_t done = 0;
    bool closed = false;
    while (done < out.size()) {
      ssize_t n = ::write(d->fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EBADF && done == 0) {
        d->lost.store(true);
        closed = true;
        break;
      }
      if (n <= 0) {
        // Next line opens the name again (a full disk, a file gone bad).
        Files().Forget(s.file.native(), d.get());
        return LOGCORE_E_IOERROR;
      }
      done += size_t(n);
    }
    if (closed) {
      Files().Forget(s.file.native(), d.get());
      continue;
    }
    if (d->shared) d->shared->Wrote(out.size());
    return LOGCORE_OK;
  }
  return LOGCORE_E_IOERROR;
}

int WriteHeldFiles();

// Lines held by this thread (LogHoldLines): per file, in their order. A
// thread that ends (or a process that exits) inside a scope still writes them.
struct Held {
  int depth = 0;
  size_t bytes = 0;
  std::vector<std::pair<std::shared_ptr<LogState>, std::string>> files;
  // The texts of files written, emptied, for the next scope's files: a
  // loop that holds its lines each pass grows none of them anew.
  std::vector<std::string> spare;
  ~Held() {
    if (!files.empty()) {
      try {
        WriteHeldFiles();
      } catch (...) {
      }
    }
  }
};
thread_local Held t_held;
constexpr size_t kHeldMax = 64 * 1024;

int WriteHeldFiles() {
  int rc = LOGCORE_OK;
  std::vector<std::pair<std::shared_ptr<LogState>, std::string>> files;
  files.swap(t_held.files);
  t_held.bytes = 0;
  for (auto& [state, lines] : files)
    if (int r = WriteLine(state->settings, lines); r != LOGCORE_OK) rc = r;
  for (auto& f : files) {
    if (t_held.spare.size() >= 4 || f.second.capacity() > kHeldMax * 2) continue;
    f.second.clear();
    t_held.spare.push_back(std::move(f.second));
  }
  return rc;
}

// The line goes out now, or into what this thread holds.
int Emit(const std::shared_ptr<LogState>& state, std::string line) {
  if (t_held.depth <= 0) return WriteLine(state->settings, line);
  auto it = std::find_if(t_held.files.begin(), t_held.files.end(),
                         [&](const auto& f) { return f.first->settings.file == state->settings.file; });
  t_held.bytes += line.size();
  if (it == t_held.files.end()) t_held.files.emplace_back(state, std::move(line));
  else it->second += line;
  return t_held.bytes >= kHeldMax ? WriteHeldFiles() : LOGCORE_OK;
}

// "0756-E ..." of the message log: its number and the journal's priority of
// its class (E error 3, W warning 4, anything else 6).
int MessagePriority(std::string_view text, std::string_view& number) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  const size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  number = {};
  if (at == digits || at - digits > 6 || at + 1 >= text.size() || text[at] != '-') return 6;
  number = text.substr(digits, at - digits);
  const char kind = text[at + 1];
  return kind == 'E' ? 3 : kind == 'W' ? 4 : 6;
}

// What every written line also does: the program's front line learns it,
// and a line of the message log goes to the journal once, in UTF-8 (the
// file keeps CP932 for its readers).
void Spread(const Settings& s, std::string_view text, int number = -1, char kind = 0) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  korv::front::NoteLogLine(s.file, text, s.operation);
  if (!s.message || text.empty()) return;
  std::string utf8;
  if (!korv::codec::IsValidUtf8(text)) utf8 = korv::codec::TextFromCp932(text);
  const std::string_view shown = utf8.empty() ? text : std::string_view(utf8);
  std::string_view numberText;
  int prio = MessagePriority(shown, numberText);
  std::string given;
  if (number >= 0) {
    given = std::to_string(number);
    numberText = given;
    prio = kind == 'E' ? 3 : kind == 'W' ? 4 : 6;
  }
  const std::string priority(1, static_cast<char>('0' + prio));
  std::vector<korv::journal::Field> fields{{"MESSAGE", shown}, {"PRIORITY", priority}};
  if (!numberText.empty()) fields.emplace_back("KORVANE_MESSAGE_NUMBER", numberText);
  (void)korv::journal::Send(fields);
}

// A line held by this thread goes straight into what it holds for its
// file; otherwise out now.
int EmitNow(const std::shared_ptr<LogState>& state, std::string_view text, unsigned options) {
  if (t_held.depth <= 0) return WriteLine(state->settings, BuildLine(text, options));
  auto it = std::find_if(t_held.files.begin(), t_held.files.end(),
                         [&](const auto& f) { return f.first->settings.file == state->settings.file; });
  if (it == t_held.files.end()) {
    std::string text;
    if (!t_held.spare.empty()) {
      text = std::move(t_held.spare.back());
      t_held.spare.pop_back();
    } else {
      text.reserve(4096);
    }
    t_held.files.emplace_back(state, std::move(text));
    it = std::prev(t_held.files.end());
  }
  const size_t before = it->second.size();
  AppendLineNow(it->second, options, text);
  t_held.bytes += it->second.size() - before;
  return t_held.bytes >= kHeldMax ? WriteHeldFiles() : LOGCORE_OK;
}

int Put(const std::shared_ptr<LogState>& state, std::string_view text, bool decorate, int number = -1,
        char kind = 0) {
  if (!state) return LOGCORE_E_INVALID_ARGS;
  if (state->settings.muted) return LOGCORE_OK;
  try {
    const int rc = EmitNow(state, text, decorate ? state->options.load() : 0);
    Spread(state->settings, text, number, kind);
    return rc;
  } catch (...) {
    return LOGCORE_E_IOERROR;
  }
}

int Put(KorvLogHandle h, std::string_view text, bool decorate, int number = -1, char kind = 0) {
  return Put(Table().Get(h), text, decorate, number, kind);
}

int PutLines(KorvLogHandle h, const char* const* texts, int count) {
  auto state = Table().Get(h);
  if (!state) return LOGCORE_E_INVALID_ARGS;
  if (state->settings.muted || count <= 0) return LOGCORE_OK;
  try {
    // Lines written together carry the same time.
    const std::string head = LineHead(state->options.load());
    std::string lines;
    for (int i = 0; i < count; ++i)
      if (texts[i]) AppendLine(lines, head, texts[i]);
    const int rc = lines.empty() ? LOGCORE_OK : Emit(state, std::move(lines));
    for (int i = 0; i < count; ++i)
      if (texts[i]) Spread(state->settings, texts[i]);
    return rc;
  } catch (...) {
    return LOGCORE_E_IOERROR;
  }
}

int OpenFileNow(KorvLogHandle h) {
  auto state = Table().Get(h);
  if (!state) return LOGCORE_E_INVALID_ARGS;
  if (state->settings.muted) return LOGCORE_OK;
  try {
    uint64_t size = 0;
    auto d = Current(state->settings, size);
    if (!d) return LOGCORE_E_IOERROR;
    // The first line's date, read now; a renewal stays with a line.
    if (state->settings.refreshType != 0) (void)RenewalDue(*d, size, state->settings, 0);
    // And the zone the line's time is shown in, which the first local
    // time of a process reads.
    (void)LineHead(state->options.load());
    return LOGCORE_OK;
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

namespace korv::logcore {
namespace {
// Under the writers' lock: the log's file renamed or removed, and every
// writer told to leave it.
int ReplaceAsidePath(const std::filesystem::path& file, bool renew);

int ReplaceAside(const char* logName, const char* fileName, bool renew) {
  if (logName == nullptr || *logName == '\0') return LOGCORE_E_NULL_ARGS;
  try {
    std::filesystem::path file = LogFilePath(logName, fileName != nullptr ? fileName : "");
    if (file.empty()) return LOGCORE_E_INVALID_ARGS;
    return ReplaceAsidePath(file, renew);
  } catch (...) {
    return LOGCORE_E_IOERROR;
  }
}

int ReplaceAsidePath(const std::filesystem::path& file, bool renew) {
  try {
    std::shared_ptr<SharedLog> shared = SharedLog::Open(file.native());
    int rc = LOGCORE_OK;
    {
      std::optional<SharedLog::Lock> lock;
      if (shared) lock.emplace(*shared);
      const int r = renew ? ::rename(file.c_str(), OldGeneration(file).c_str()) : ::unlink(file.c_str());
      if (r != 0 && errno != ENOENT) rc = LOGCORE_E_IOERROR;
      if (shared && *lock) {
        SharedLogState& st = shared->State();
        Store(st.dev, 0);
        Store(st.ino, 0);
        Store(st.size, 0);
        std::atomic_ref<uint64_t>(st.generation).fetch_add(1);
      }
    }
    Files().Forget(file.native(), nullptr);
    return rc;
  } catch (...) {
    return LOGCORE_E_IOERROR;
  }
}
void TellUnreadable(std::string_view source, size_t replaced) {
  KorvLogHandle h = LogOpen("Message", nullptr);
  if (h == nullptr) return;
  const std::string line = (source.empty() ? std::string("読み込んだテキスト") : std::string(source)) + "に文字でないバイトが" +
                           std::to_string(replaced) + "個あり、置換文字(U+FFFD)として読みました。";
  (void)Put(h, line, true);
  LogClose(h);
}
}  // namespace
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

int LogOpenFileNow(KorvLogHandle log) { return korv::logcore::OpenFileNow(log); }

int LogWatchFiles(int on) {
  korv::logcore::g_watchFiles.store(on != 0);
  return LOGCORE_OK;
}

int LogPut(KorvLogHandle log, const char* text) {
  if (text == nullptr) return LOGCORE_E_NULL_ARGS;
  return Put(log, text, true);
}

int LogPutNumbered(KorvLogHandle log, int number, char kind, const char* text) {
  if (text == nullptr) return LOGCORE_E_NULL_ARGS;
  return Put(log, text, true, number < 0 ? -1 : number, kind);
}

int LogPutLines(KorvLogHandle log, const char* const* texts, int count) {
  if (texts == nullptr && count > 0) return LOGCORE_E_NULL_ARGS;
  return korv::logcore::PutLines(log, texts, count);
}

int LogVPrintf(KorvLogHandle log, const char* format, va_list args) {
  if (format == nullptr) return LOGCORE_E_NULL_ARGS;
  const auto state = korv::logcore::Table().Get(log);
  if (!state) return LOGCORE_E_INVALID_ARGS;
  // A muted log formats nothing.
  if (state->settings.muted) return LOGCORE_OK;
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
  return korv::logcore::Put(state, text, true);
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

int LogHoldLines(void) {
  ++korv::logcore::t_held.depth;
  return LOGCORE_OK;
}

int LogWriteHeld(void) {
  auto& held = korv::logcore::t_held;
  if (held.depth <= 0) return LOGCORE_OK;
  if (--held.depth > 0) return LOGCORE_OK;
  try {
    return korv::logcore::WriteHeldFiles();
  } catch (...) {
    return LOGCORE_E_IOERROR;
  }
}

int LogEndHolding(void) {
  korv::logcore::t_held.depth = 0;
  try {
    return korv::logcore::WriteHeldFiles();
  } catch (...) {
    return LOGCORE_E_IOERROR;
  }
}

int LogOutPID(KorvLogHandle log) { return korv::logcore::SetOption(log, korv::logcore::kOptPid); }
int LogOutTID(KorvLogHandle log) { return korv::logcore::SetOption(log, korv::logcore::kOptTid); }
int LogOutMSec(KorvLogHandle log) {
  return korv::logcore::SetOption(log, korv::logcore::kOptMSec);
}

int LogRenewNow(const char* logName, const char* fileName) {
  return korv::logcore::ReplaceAside(logName, fileName, true);
}

int LogDelete(const char* logName, const char* fileName) {
  return korv::logcore::ReplaceAside(logName, fileName, false);
}

int LogDeleteFile(const char* path) {
  if (path == nullptr || *path == '\0') return LOGCORE_E_NULL_ARGS;
  return korv::logcore::ReplaceAsidePath(path, false);
}

}  // extern "C"
