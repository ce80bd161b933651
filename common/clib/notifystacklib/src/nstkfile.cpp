#include "nstkfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "clibutil/qu.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/sysroot.h"

namespace korv::nstk {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

struct IniFree {
  void operator()(QU_INI* d) const { QU_Ini_Free(d); }
};
using IniDoc = std::unique_ptr<QU_INI, IniFree>;

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// errno for a result of the INI documents.
int ErrnoOf(int rc) {
  switch (rc) {
    case E_NOMEMORY: return ENOMEM;
    case E_ACCESS_DENIED: return EACCES;
    case E_FILE_NOT_FOUND: return ENOENT;
    case E_INVALID_ARGS: return EINVAL;
    default: return EIO;
  }
}

struct Collect {
  Collect(std::string_view n, Section* o) : name(n), out(o) {}
  std::string_view name;
  Section* out;
  std::vector<std::string> matching;  // section names equal to `name` but for case
  bool first = true;
  std::string firstName;
};

int CollectProc(const char* section, const char* key, const char* value, const char*, void* ctx) {
  auto* c = static_cast<Collect*>(ctx);
  if (!SameName(section, c->name)) return 0;
  if (!key) {
    c->matching.emplace_back(section);
    if (c->first) {
      c->first = false;
      c->firstName = section;
    }
    return 0;
  }
  // With duplicates the first section wins, as the profile functions read it.
  if (c->out && c->firstName == section) c->out->Set(key, value ? value : "");
  return 0;
}

int CountProc(const char*, const char* key, const char*, const char*, void* ctx) {
  if (!key) ++*static_cast<int*>(ctx);
  return 0;
}

// Opens and locks the file that currently stands at the path (made when
// missing); `fd` may come open already from the caller's first look. A
// writer that waited on an inode a rename has since replaced tries again.
// `writable`: the file is open for writing.
bool LockCurrent(const std::string& path, Fd& fd, bool& created, bool& writable, struct stat& locked) {
  for (bool first = true;; first = false) {
    created = false;
    writable = first && fd.get() >= 0;  // the caller's look opens it writable
    if (!writable) {
      // Writable where we may: a small file of a non-synced writer is then
      // rewritten in place.
      fd.Reset(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
      writable = fd.get() >= 0;
    }
    if (fd.get() < 0 && (errno == EACCES || errno == EPERM))
      fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
      if (errno != ENOENT) return false;
      fd.Reset(korv::files::Create(path.c_str(), korv::files::Kind::File, O_RDONLY | O_NONBLOCK));
      if (fd.get() < 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      created = true;
      ShareFile(fd.get());
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return false;
    }
    while (::flock(fd.get(), LOCK_EX) != 0)
      if (errno != EINTR) return false;
    struct stat now;
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      locked = now;
      return true;
    }
  }
}

// Loads the document from the locked file itself: the same bytes a load by
// name reads, without opening the file a second time.
int LoadLocked(QU_INI* doc, int fd, const std::string& path, size_t& size) {
  std::string bytes;
  if (!korv::path::ReadWholeFd(fd, bytes)) return E_IOERROR;
  size = bytes.size();
  const std::string text = korv::codec::StoredTextToUtf8(bytes);
  // The text form ends at a NUL; a damaged file holding one is read by name.
  if (text.find('\0') != std::string::npos) return QU_Ini_LoadFromFile(doc, path.c_str());
  return QU_Ini_LoadFromText(doc, text.c_str());
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// ---- kept entry files ----------------------------------------------------

// What is known of a file on disk: a copy is good while these stay.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
};

Identity IdentityOf(const struct stat& st) { return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

bool operator==(const Identity& a, const Identity& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec;
}

class KeptFiles {
 public:
  bool On() const { return limit_.load(std::memory_order_relaxed) > 0; }
  void SetLimit(size_t n) {
    std::lock_guard<std::mutex> g(mu_);
    limit_.store(n);
    if (n == 0) {
      byName_.clear();
      order_.clear();
    }
    Trim();
  }
  // The kept section of the file when the file is still the one kept.
  bool Find(const std::string& file, const Identity& now, const std::string& name, Section& out) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = byName_.find(file);
    if (it == byName_.end()) return false;
    Item& item = *it->second;
    if (!(item.id == now) || !SameName(item.section, name)) {
      order_.erase(it->second);
      byName_.erase(it);
      return false;
    }
    order_.splice(order_.begin(), order_, it->second);
    out = item.keys;
    return true;
  }
  void Keep(const std::string& file, const Identity& id, const std::string& name, const Section& keys) {
    if (!On()) return;
    std::lock_guard<std::mutex> g(mu_);
    auto it = byName_.find(file);
    if (it != byName_.end()) {
      Item& item = *it->second;
      item.id = id;
      item.section = name;
      item.keys = keys;
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.push_front(Item{file, id, name, keys});
    byName_.emplace(file, order_.begin());
    Trim();
  }
  bool Has(const std::string& file) {
    std::lock_guard<std::mutex> g(mu_);
    return byName_.count(file) != 0;
  }
  void Forget(const std::string& file) {
    if (!On()) return;
    std::lock_guard<std::mutex> g(mu_);
    auto it = byName_.find(file);
    if (it == byName_.end()) return;
    order_.erase(it->second);
    byName_.erase(it);
  }

 private:
  struct Item {
    std::string file;
    Identity id;
    std::string section;
    Section keys;
  };
  void Trim() {
    while (order_.size() > limit_.load()) {
      byName_.erase(order_.back().file);
      order_.pop_back();
    }
  }
  std::mutex mu_;
  std::atomic<size_t> limit_{0};
  std::list<Item> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Item>::iterator> byName_;
};

KeptFiles& Kept() {
  static auto* kept = new KeptFiles;
  return *kept;
}

// Whether the document holds section `name` (in any letter case) and
// nothing else: only such a file is rendered again from its section alone.
bool SoleSection(QU_INI* doc, const std::string& name) {
  struct Count {
    const std::string* name;
    int sections = 0;
    bool other = false;
  } c{&name};
  QU_Ini_Enum(
      doc,
      [](const char* section, const char* key, const char*, const char*, void* ctx) {
        auto* k = static_cast<Count*>(ctx);
        if (!SameName(section, *k->name)) k->other = true;
        else if (!key) ++k->sections;
        return 0;
      },
      &c);
  return !c.other && c.sections == 1;
}

}  // namespace

const std::string* Section::Find(std::string_view key) const {
  for (const auto& kv : items_)
    if (SameName(kv.first, key)) return &kv.second;
  return nullptr;
}

void Section::Set(std::string_view key, std::string value) {
  for (auto& kv : items_)
    if (SameName(kv.first, key)) {
      kv.second = std::move(value);
      return;
    }
  items_.emplace_back(std::string(key), std::move(value));
}

void Section::Remove(std::string_view key) {
  std::erase_if(items_, [&](const auto& kv) { return SameName(kv.first, key); });
}

std::optional<std::string> Section::Text(std::string_view key) const {
  const std::string* v = Find(key);
  if (!v) return std::nullopt;
  std::string_view s = Trim(*v);
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    s = s.substr(1, s.size() - 2);
  return std::string(s);
}

std::string Section::String(std::string_view key, std::string_view def) const {
  auto t = Text(key);
  return t ? *t : std::string(def);
}

int Section::Int(std::string_view key, int def) const {
  auto t = Text(key);
  if (!t) return def;
  const char* p = t->c_str();
  while (IsBlank(*p)) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

namespace {

// A read of a kept file: the kept section while the file is unchanged, else
// the file read through one descriptor (what is kept is what was read).
LoadStatus LoadKept(const std::string& file, const std::string& name, Section& out) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      Kept().Forget(file);
      return LoadStatus::Missing;
    }
  } else if (S_ISREG(st.st_mode) && Kept().Find(file, IdentityOf(st), name, out)) {
    return LoadStatus::Ok;
  }
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return LoadStatus::Missing;
    return LoadStatus::Error;
  }
  struct stat at {};
  if (::fstat(fd.get(), &at) != 0) return LoadStatus::Error;
  if (!S_ISREG(at.st_mode)) {
    errno = S_ISDIR(at.st_mode) ? EISDIR : EINVAL;
    return LoadStatus::Error;
  }
  IniDoc doc(QU_Ini_Create());
  if (!doc) {
    errno = ENOMEM;
    return LoadStatus::Error;
  }
  size_t size = 0;
  const int rc = LoadLocked(doc.get(), fd.get(), file, size);
  if (rc != E_OK) {
    errno = ErrnoOf(rc);
    return LoadStatus::Error;
  }
  Collect c(name, &out);
  QU_Ini_Enum(doc.get(), CollectProc, &c);
  struct stat after {};
  if (::fstat(fd.get(), &after) == 0 && IdentityOf(after) == IdentityOf(at) &&
      static_cast<off_t>(size) == at.st_size && SoleSection(doc.get(), name))
    Kept().Keep(file, IdentityOf(at), name, out);
  return LoadStatus::Ok;
}

}  // namespace

void SetEntryCache(size_t files) { Kept().SetLimit(files); }
void ForgetKept(const std::string& file) { Kept().Forget(file); }

LoadStatus LoadSection(const std::string& file, const std::string& name, Section& out, bool kept) {
  out = Section();
  if (kept && Kept().On()) return LoadKept(file, name, out);
  IniDoc doc(QU_Ini_Create());
  if (!doc) {
    errno = ENOMEM;
    return LoadStatus::Error;
  }
  int rc = QU_Ini_LoadFromFile(doc.get(), file.c_str());
  if (rc == E_FILE_NOT_FOUND) return LoadStatus::Missing;
  if (rc != E_OK) {
    errno = ErrnoOf(rc);
    return LoadStatus::Error;
  }
  Collect c(name, &out);
  QU_Ini_Enum(doc.get(), CollectProc, &c);
  return LoadStatus::Ok;
}

namespace {

// The document's text as the INI documents write it; false with errno.
bool RenderDoc(QU_INI* doc, std::string& out) {
  char* text = nullptr;
  size_t size = 0;
  FILE* mem = ::open_memstream(&text, &size);
  if (!mem) return false;
  const int rc = QU_Ini_SaveToStream(doc, mem);
  std::fclose(mem);
  std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  if (rc != E_OK) {
    errno = ErrnoOf(rc);
    return false;
  }
  out.assign(text ? text : "", size);
  return true;
}

// The file as the INI documents write it: one section.
bool RenderSection(const std::string& name, const Section& sec, std::string& out) {
  IniDoc doc(QU_Ini_Create());
  if (!doc) {
    errno = ENOMEM;
    return false;
  }
  for (const auto& [key, value] : sec.Items()) {
    const int rc = QU_Ini_SetValueEx(doc.get(), name.c_str(), key.c_str(), value.c_str());
    if (rc != E_OK) {
      errno = ErrnoOf(rc);
      return false;
    }
  }
  return RenderDoc(doc.get(), out);
}

}  // namespace

bool UpdateSection(const std::string& file, const std::string& name,
                   const std::function<bool(Section&)>& change, bool kept) {
  const bool keep = kept && Kept().On();
  // A file that is not there yet is made in one step, without a lock file
  // to replace (a rename over an existing file makes the file system write
  // the new data at once). A kept file that is not kept is most likely a
  // new entry's: it is made at once, without first looking for the name
  // (a look for a name that is not there is a search of the whole folder);
  // making it fails harmlessly when it is there after all.
  Fd lock;
  if (keep && !Kept().Has(file)) {
    Section sec;
    if (!change(sec)) return false;
    if (!sec.Empty()) {
      std::string text;
      if (!RenderSection(name, sec, text)) return false;
      struct stat made {};
      const int rc = CreateFileExclusive(file, text, WritesDurable(), &made);
      if (rc < 0) return false;
      if (rc > 0) {
        Kept().Keep(file, IdentityOf(made), name, sec);
        return true;
      }
    }
  }
  lock.Reset(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (lock.get() < 0 && errno == ENOENT) {
    Section sec;
    if (!change(sec)) return false;
    if (sec.Empty()) return true;
    std::string text;
    if (!RenderSection(name, sec, text)) return false;
    struct stat made {};
    const int rc = CreateFileExclusive(file, text, WritesDurable(), keep ? &made : nullptr);
    if (rc < 0) return false;
    if (rc > 0) {
      if (keep) Kept().Keep(file, IdentityOf(made), name, sec);
      return true;
    }
    // Somebody made it meanwhile: the locked way below.
  }
  bool created = false, writable = false;
  struct stat locked {};
  if (!LockCurrent(file, lock, created, writable, locked)) return false;
  auto dropCreated = [&] {
    if (created) ::unlink(file.c_str());
  };
  // The file as kept, while it is the one on disk: not read and parsed again.
  // It is kept again only once written.
  Section sec;
  const bool fromKept = keep && !created && Kept().Find(file, IdentityOf(locked), name, sec);
  if (keep) Kept().Forget(file);
  IniDoc doc;
  Collect c(name, &sec);
  size_t oldSize = static_cast<size_t>(locked.st_size);
  if (!fromKept) {
    doc.reset(QU_Ini_Create());
    if (!doc) {
      dropCreated();
      errno = ENOMEM;
      return false;
    }
    int rc = LoadLocked(doc.get(), lock.get(), file, oldSize);
    if (rc != E_OK && rc != E_FILE_NOT_FOUND) {
      dropCreated();
      errno = ErrnoOf(rc);
      return false;
    }
    QU_Ini_Enum(doc.get(), CollectProc, &c);
  }
  if (!change(sec)) {
    const int e = errno;
    dropCreated();
    errno = e;
    return false;
  }
  std::string text;
  bool sole = false;
  if (fromKept) {
    // The file holds this section alone: it is written from the section.
    if (sec.Empty()) {
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) return false;
      NoteWritten(file, true);
      return true;
    }
    if (!RenderSection(name, sec, text)) return false;
    sole = true;
  } else {
    for (const std::string& old : c.matching) QU_Ini_DeleteSection(doc.get(), old.c_str());
    for (const auto& [key, value] : sec.Items()) {
      const int rc = QU_Ini_SetValueEx(doc.get(), name.c_str(), key.c_str(), value.c_str());
      if (rc != E_OK) {
        dropCreated();
        errno = ErrnoOf(rc);
        return false;
      }
    }
    int sections = 0;
    QU_Ini_Enum(doc.get(), CountProc, &sections);
    if (sections == 0) {
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) return false;
      NoteWritten(file, true);  // the folder's change
      return true;
    }
    if (!RenderDoc(doc.get(), text)) {
      const int e = errno;
      dropCreated();
      errno = e;
      return false;
    }
    sole = keep && SoleSection(doc.get(), name);
  }
  // A writer that does not sync (the service, which can rebuild what a
  // crash takes) rewrites a small file in place: one page written by one
  // write() lands whole or not at all when the process is killed, and a
  // shorter text is padded with blanks so that no old tail is left behind.
  // (What was read under the lock is the file's whole length: writers in
  // place hold the lock, others put a new file in its place.)
  constexpr size_t kPage = 4096;
  if (!WritesDurable() && !created && writable && text.size() <= kPage && oldSize <= kPage) {
    std::string page = text;
    if (page.size() < oldSize) page.append(oldSize - page.size(), ' ');
    if (::pwrite(lock.get(), page.data(), page.size(), 0) == static_cast<ssize_t>(page.size())) {
      NoteWritten(file, false);
      struct stat now {};
      if (sole && ::fstat(lock.get(), &now) == 0) Kept().Keep(file, IdentityOf(now), name, sec);
      return true;
    }
  }
  struct stat made {};
  if (!ReplaceFile(file, text, WritesDurable(), sole ? &made : nullptr)) {
    const int e = errno;
    dropCreated();
    errno = e;
    return false;
  }
  if (sole) Kept().Keep(file, IdentityOf(made), name, sec);
  return true;  // the lock goes with the old inode when `lock` closes
}

namespace {
std::atomic<bool> g_durable{true};
}  // namespace

bool WritesDurable() { return g_durable.load(std::memory_order_relaxed); }
void SetWritesDurable(bool durable) { g_durable.store(durable); }

namespace {
std::mutex g_writtenMu;
std::set<std::string> g_writtenFiles, g_writtenFolders;

std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
}

// 0, or the errno of a failed sync (a file deleted meanwhile needs none).
int SyncPath(const std::string& path, bool folder) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0)));
  if (fd.get() < 0) return errno == ENOENT ? 0 : errno;
  const int rc = folder ? ::fsync(fd.get()) : ::fdatasync(fd.get());
  return rc == 0 ? 0 : errno;
}
}  // namespace

std::string AsideName(const std::string& install, int n, const char* name) {
  const std::string folder = install + "/service/Temp";
  EnsureFolder(folder);
  const time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return folder + "/" + name + "." + stamp + (n ? "." + std::to_string(n) : "");
}

void NoteWritten(const std::string& file, bool folderToo) {
  if (WritesDurable()) return;
  std::lock_guard<std::mutex> g(g_writtenMu);
  g_writtenFiles.insert(file);
  if (folderToo) g_writtenFolders.insert(FolderOf(file));
}

namespace {

// Syncs a group of files and folders by name at once: the group is shared
// out among a few threads kept for it (and the caller), so that the file
// system takes their syncs together (one commit of its journal for many)
// rather than one after another. The errno of a failed sync, or 0.
class GroupSync {
 public:
  int Run(const std::vector<std::pair<std::string, bool>>& paths) {
    if (paths.empty()) return 0;
    Group group{&paths};
    std::unique_lock<std::mutex> lk(mu_);
    // One group at a time (the callers are the service's flusher and its stop).
    turn_.wait(lk, [&] { return current_ == nullptr; });
    if (owner_ != korv::OwnPid()) {
      // A forked child: the threads are the parent's.
      for (auto& t : threads_) t.detach();
      threads_.clear();
      owner_ = korv::OwnPid();
    }
    const size_t want = std::min(paths.size() - 1, kThreads);
    try {
      while (threads_.size() < want) threads_.emplace_back([this] { Work(); });
    } catch (...) {
      // fewer helpers: the caller does the rest
    }
    current_ = &group;
    ++round_;
    // As many helpers as the group has paths for: waking all of them for a
    // few files costs each a futex round for nothing.
    for (size_t i = 0; i < want; ++i) work_.notify_one();
    lk.unlock();
    Take(group);
    lk.lock();
    // Every helper has left the group before it goes.
    finished_.wait(lk, [&] { return group.done == paths.size() && busy_ == 0; });
    current_ = nullptr;
    turn_.notify_all();
    return group.err;
  }

 private:
  static constexpr size_t kThreads = 15;
  struct Group {
    const std::vector<std::pair<std::string, bool>>* paths;
    std::atomic<size_t> next{0};
    size_t done = 0;  // under mu_
    int err = 0;      // under mu_
  };

  // Syncs paths of the group until none is left.
  void Take(Group& g) {
    for (;;) {
      const size_t i = g.next.fetch_add(1);
      if (i >= g.paths->size()) return;
      const int e = SyncPath((*g.paths)[i].first, (*g.paths)[i].second);
      std::lock_guard<std::mutex> lk(mu_);
      if (e != 0) g.err = e;
      if (++g.done == g.paths->size()) finished_.notify_all();
    }
  }
  void Work() {
    (void)::pthread_setname_np(::pthread_self(), "nstksync");
    std::unique_lock<std::mutex> lk(mu_);
    uint64_t seen = 0;
    for (;;) {
      work_.wait(lk, [&] { return current_ != nullptr && round_ != seen; });
      seen = round_;
      Group* g = current_;
      ++busy_;
      lk.unlock();
      Take(*g);
      lk.lock();
      if (--busy_ == 0) finished_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable work_, finished_, turn_;
  std::vector<std::thread> threads_;
  pid_t owner_ = 0;
  Group* current_ = nullptr;
  uint64_t round_ = 0;
  size_t busy_ = 0;
};

GroupSync& Syncer() {
  static auto* s = new GroupSync;  // threads may still wait at exit
  return *s;
}

}  // namespace

bool SyncWritten(size_t maxByName) {
  std::set<std::string> files, folders;
  {
    std::lock_guard<std::mutex> g(g_writtenMu);
    files.swap(g_writtenFiles);
    folders.swap(g_writtenFolders);
  }
  if (files.empty() && folders.empty()) return true;
  int err = 0;
  if (files.size() + folders.size() <= maxByName) {
    // Syncing them alone does not wait for whatever else the machine has
    // written to the same disk. The files first: a name synced into its
    // folder then leads to data on disk.
    std::vector<std::pair<std::string, bool>> paths;
    for (const std::string& f : files) paths.emplace_back(f, false);
    err = Syncer().Run(paths);
    paths.clear();
    for (const std::string& d : folders) paths.emplace_back(d, true);
    if (int e = Syncer().Run(paths)) err = e;
  } else {
    // Very many: one sync of the file system costs less than one per file.
    const std::string& any = files.empty() ? *folders.begin() : FolderOf(*files.begin());
    Fd fd(::open(any.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (fd.get() < 0 || ::syncfs(fd.get()) != 0) err = errno ? errno : EIO;
  }
  if (err == 0) return true;
  std::lock_guard<std::mutex> g(g_writtenMu);
  g_writtenFiles.insert(files.begin(), files.end());
  g_writtenFolders.insert(folders.begin(), folders.end());
  errno = err;
  return false;
}

void EnsureFolder(const std::string& dir) { korv::EnsureDir(dir); }

void ShareFile(int fd) { (void)korv::files::Adopt(fd, korv::files::Kind::File); }

// ---- spare files --------------------------------------------------------------

namespace {

// Empty files made ahead by a thread of their own for each folder a stack
// file is made in. On some file systems finding room for a new file takes
// long (it skips every file freed in the last seconds) and holds the folder
// meanwhile; a spare turns the making of a stack file into a write and a
// link. A spare is a file without a name, kept open (O_TMPFILE): written,
// linked into place and closed, it leaves nothing to remove. Where the file
// system has no such files, spares are named ones in a subfolder, whose
// names the thread removes once they are linked.
constexpr const char* kSpareFolder = "/.nstkspare";

struct Spare {
  int fd = -1;       // an unnamed spare, open for writing
  std::string name;  // a named one
};

struct SparePool {
  std::mutex mu;
  std::condition_variable cv;
  size_t want = 0;  // per folder; 0: off
  pid_t owner = 0;
  std::map<std::string, std::deque<Spare>> ready;
  std::set<std::string> named;    // folders whose file system makes no unnamed files
  bool allNamed = false;          // KORV_NSTK_NAMED_SPARES=1: as on such a file system
  std::vector<std::string> used;  // names of spares linked into place
  std::thread thread;
  bool stop = false;
  uint64_t seq = 0;
};
// Never destroyed: a process may end (exit) with the thread still running.
SparePool& g_spares = *new SparePool;
constexpr size_t kUsedBatch = 16;

void Discard(Spare& s) {
  if (s.fd >= 0) ::close(s.fd);
  if (!s.name.empty()) ::unlink(s.name.c_str());
}

// Spare names a killed process left behind (a used one is a second name of
// a stack file).
void RemoveLeftSpares(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const long pid = std::strtol(e->d_name, nullptr, 10);
    if (pid == ::getpid()) continue;
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// A new unnamed spare of the folder; -1 with errno.
int MakeUnnamed(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0660);
  if (fd >= 0) ShareFile(fd);
  return fd;
}

bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

void SpareMain() {
  (void)::pthread_setname_np(::pthread_self(), "nstkspare");
  std::unique_lock<std::mutex> lk(g_spares.mu);
  std::set<std::string> prepared;
  while (!g_spares.stop) {
    if (!g_spares.used.empty()) {
      std::vector<std::string> done;
      done.swap(g_spares.used);
      lk.unlock();
      for (const std::string& n : done) ::unlink(n.c_str());
      lk.lock();
      continue;
    }
    std::string folder;
    for (auto& [f, q] : g_spares.ready)
      if (q.size() < g_spares.want) {
        folder = f;
        break;
      }
    if (folder.empty()) {
      g_spares.cv.wait(lk);
      continue;
    }
    bool named = g_spares.allNamed || g_spares.named.count(folder) != 0;
    const std::string dir = folder + kSpareFolder;
    const std::string name = dir + "/" + std::to_string(korv::OwnPid()) + "." + std::to_string(++g_spares.seq);
    const bool first = prepared.insert(folder).second;
    lk.unlock();
    Spare spare;
    if (!named) {
      // The folder may be asked for before its first file makes it.
      if (first) korv::EnsureDir(folder);
      spare.fd = MakeUnnamed(folder);
      named = spare.fd < 0 && NoUnnamedFiles(errno);
    }
    if (named) {
      if (first || !g_spares.named.count(folder)) {
        korv::EnsureDir(dir);
        RemoveLeftSpares(dir);
      }
      Fd fd(korv::files::Create(name.c_str(), korv::files::Kind::File, O_WRONLY));
      if (fd.get() >= 0) spare.name = name;
    }
    lk.lock();
    if (named) g_spares.named.insert(folder);
    if (spare.fd >= 0 || !spare.name.empty()) {
      g_spares.ready[folder].push_back(std::move(spare));
    } else {
      // The folder is gone or refuses: asked again at its next use.
      g_spares.ready.erase(folder);
      prepared.erase(folder);
    }
  }
}

// A spare of the folder, or none (none ready, the folder not one of the
// pool's, the pool off, or a forked child).
Spare TakeSpare(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_spares.mu);
  if (g_spares.want == 0 || g_spares.owner != korv::OwnPid()) return {};
  auto it = g_spares.ready.find(folder);
  if (it == g_spares.ready.end() || it->second.empty()) return {};
  Spare s = std::move(it->second.front());
  it->second.pop_front();
  // Refilled in batches: a wake-up for every file taken would cost the taker.
  if (it->second.size() == g_spares.want / 2) g_spares.cv.notify_one();
  return s;
}

bool IsSpare(const std::string& name) { return name.find(std::string(kSpareFolder) + "/") != std::string::npos; }

// A named spare written and linked into place (or given up): its name goes.
void SpareUsed(std::string name) {
  std::lock_guard<std::mutex> g(g_spares.mu);
  if (g_spares.owner != korv::OwnPid() || !g_spares.thread.joinable()) {
    ::unlink(name.c_str());
    return;
  }
  g_spares.used.push_back(std::move(name));
  if (g_spares.used.size() >= kUsedBatch) g_spares.cv.notify_one();
}

}  // namespace

void KeepSparesIn(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_spares.mu);
  if (g_spares.want == 0 || g_spares.owner != korv::OwnPid() || g_spares.ready.count(folder)) return;
  g_spares.ready[folder];
  g_spares.cv.notify_one();
}

void SetSpareFiles(size_t perFolder) {
  std::thread old;
  std::vector<Spare> drop;
  {
    std::lock_guard<std::mutex> g(g_spares.mu);
    const bool mine = g_spares.owner == korv::OwnPid();
    if (perFolder > 0 && mine && g_spares.thread.joinable()) {
      g_spares.want = perFolder;
      g_spares.cv.notify_one();
      return;
    }
    if (mine) {
      g_spares.stop = true;
      g_spares.cv.notify_one();
      old = std::move(g_spares.thread);
    } else {
      // A forked child: the thread and the files are the parent's.
      if (g_spares.thread.joinable()) g_spares.thread.detach();
      g_spares.ready.clear();
      g_spares.used.clear();
    }
    g_spares.want = 0;
  }
  // Once the thread has ended (it may be making one more), its files go.
  if (old.joinable()) old.join();
  {
    std::lock_guard<std::mutex> g(g_spares.mu);
    for (auto& [f, q] : g_spares.ready)
      for (auto& n : q) drop.push_back(std::move(n));
    g_spares.ready.clear();
    for (auto& n : g_spares.used) drop.push_back(Spare{-1, std::move(n)});
    g_spares.used.clear();
  }
  for (Spare& s : drop) Discard(s);
  if (perFolder == 0) return;
  std::lock_guard<std::mutex> g(g_spares.mu);
  const char* named = std::getenv("KORV_NSTK_NAMED_SPARES");
  g_spares.allNamed = named != nullptr && std::string_view(named) == "1";
  g_spares.stop = false;
  g_spares.want = perFolder;
  g_spares.owner = korv::OwnPid();
  g_spares.thread = std::thread(SpareMain);
}

namespace {

// A temporary name beside the file that no other thread or process uses:
// a leftover of a killed writer is simply written over.
std::string TempName(const std::string& file) {
  static const pid_t pid = ::getpid();
  return file + ".tmp" + std::to_string(pid == ::getpid() ? pid : ::getpid()) + "." +
         std::to_string(static_cast<long>(::gettid()));
}

// Writes bytes into a fresh temporary file beside `file` (a named spare
// when one is given); its name, or empty with errno.
std::string WriteTemp(const std::string& file, std::string_view bytes, bool durable, Spare* spare = nullptr,
                      struct stat* written = nullptr) {
  std::string tmp;
  Fd fd;
  if (spare && !spare->name.empty()) {
    // Deleted meanwhile (a clean-up of the folder): a new file. Not
    // truncated (it is empty): a truncated file is written out at its
    // close by some file systems.
    fd.Reset(::open(spare->name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (fd.get() >= 0 && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)) {
      fd.Reset();
      ::unlink(spare->name.c_str());
    }
    if (fd.get() >= 0) tmp = std::move(spare->name);
  }
  if (fd.get() < 0) {
    tmp = TempName(file);
    fd.Reset(korv::files::OpenOrCreate(tmp.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return {};
    ShareFile(fd.get());
  }
  if (!WriteAll(fd.get(), bytes) || (durable && ::fsync(fd.get()) != 0) ||
      (written && ::fstat(fd.get(), written) != 0) || ::close(fd.Release()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return {};
  }
  return tmp;
}

void SyncFolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) (void)::fsync(d.get());
}

// Writes an unnamed spare and gives it the file's name: 1 made, 0 the name
// exists, -1 failed (errno), -2 unnamed files cannot be linked here (no
// /proc): the caller makes the file another way.
int LinkUnnamed(Spare& spare, const std::string& file, std::string_view bytes, bool durable, struct stat* written) {
  Fd fd(spare.fd);
  spare.fd = -1;
  if (!WriteAll(fd.get(), bytes) || (durable && ::fsync(fd.get()) != 0)) return -1;
  // Its status taken once it has its name: asked before, the link's change
  // would take a fine-grained time, and every file changed after it a new
  // time (see korv::files::StatNoTimes). Made all the same when it cannot be
  // taken: a status of zeros matches no file, so nothing is kept for it.
  if (korv::files::LinkUnnamedAt(fd.get(), AT_FDCWD, file.c_str()) == 0) {
    if (written && ::fstat(fd.get(), written) != 0) *written = {};
    return 1;
  }
  const int e = errno;
  if (e == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    std::lock_guard<std::mutex> g(g_spares.mu);
    g_spares.named.insert(FolderOf(file));
    return -2;
  }
  errno = e;
  return e == EEXIST ? 0 : -1;
}

}  // namespace

bool ReplaceFile(const std::string& file, std::string_view bytes, bool durable, struct stat* written) {
  const std::string tmp = WriteTemp(file, bytes, durable, nullptr, written);
  if (tmp.empty()) return false;
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return false;
  }
  if (durable) SyncFolderOf(file);
  else NoteWritten(file, true);
  return true;
}

int CreateFileExclusive(const std::string& file, std::string_view bytes, bool durable, struct stat* written) {
  Spare spare = TakeSpare(FolderOf(file));
  if (spare.fd >= 0) {
    const int rc = LinkUnnamed(spare, file, bytes, durable, written);
    if (rc == 1) {
      if (durable) SyncFolderOf(file);
      else NoteWritten(file, true);
    }
    if (rc != -2) return rc;
  }
  const std::string tmp = WriteTemp(file, bytes, durable, &spare, written);
  if (tmp.empty()) return -1;
  // link() never replaces: the file appears whole, or not at all when it
  // exists already.
  const int rc = ::link(tmp.c_str(), file.c_str());
  const int e = errno;
  if (IsSpare(tmp))
    SpareUsed(tmp);
  else
    ::unlink(tmp.c_str());
  if (rc != 0) {
    errno = e;
    return e == EEXIST ? 0 : -1;
  }
  if (durable) SyncFolderOf(file);
  else NoteWritten(file, true);
  return 1;
}

}  // namespace korv::nstk
