// Named mutexes, events and semaphores, each one file under ObjectsDir().
//
// Byte-range locks on the first bytes of the file carry the cross-process
// state. They are open-file-description locks: they belong to one descriptor,
// so they also exclude two descriptors of the same process, and the kernel
// drops them when the last descriptor closes, a dying process included.
//   byte 0  shared lock held for every live handle: "the object exists"
//   byte 1  guard around "does it exist?" + attaching, so test-and-take is one step
//   byte 2  mutex: held by the owning process; event/semaphore: held around
//           each read-modify-write of the state record
// A mutex keeps a marker of its owner at kRecordOffset while it is owned;
// finding it still there when taking the lock means the previous owner died
// holding it (abandoned). Events and semaphores keep their state record there;
// waiters watch the file with inotify, so every state change wakes them.
//
// The file goes with the object: whoever drops the last live handle removes
// it while holding the guard. A mutex's file marked to stay (the
// installation marks those of the fixed names its programs take at every
// run) is the exception: no holder removes it, so no run makes an inode and
// frees it again; whether that mutex exists is still only the handle lock,
// never the file's presence. An opener checks under the guard that the file
// it opened is still the one at the path, else opens again, and one whose
// O_EXCL found the file but whose plain open then did not (removed in
// between) makes it anew. So no opener attaches to a removed file (a second
// object of the name), and no open fails because another process closed the
// name meanwhile.

#include "korv/sync.h"
#include "korv/objectfile.h"

#include "korv/filemode.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "korv/sysroot.h"

namespace korv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr off_t kHandleByte = 0;
constexpr off_t kGuardByte = 1;
constexpr off_t kStateByte = 2;
constexpr off_t kWakeOffset = 8;
constexpr off_t kRecordOffset = 16;
// A mutex file's mark "stays": after the owner marker, set once, never cleared.
constexpr off_t kStaysOffset = 32;
constexpr uint64_t kStaysMagic = 0x5359415453564B4Bull;
constexpr off_t kStaysEnd = kStaysOffset + sizeof(uint64_t);

constexpr const char* kMutexPrefix = "mutex.";
constexpr const char* kEventPrefix = "event.";
constexpr const char* kSemaphorePrefix = "semaphore.";

// Re-check period of waits whose wake-up cannot be seen on a descriptor.
constexpr int kNoFdPeriodMs = 10;
// A dying owner's descriptor is closed (inotify wakes us) just before the
// kernel drops its lock, so a mutex wait re-checks at least this often.
constexpr int kMutexPeriodMs = 50;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) Reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class Deadline {
 public:
  explicit Deadline(uint32_t timeoutMs)
      : infinite_(timeoutMs == kInfinite), at_(Clock::now() + milliseconds(timeoutMs)) {}
  bool Infinite() const { return infinite_; }
  Clock::time_point At() const { return at_; }
  Clock::duration Left() const {
    if (infinite_) return Clock::duration::max();
    return std::max(Clock::duration::zero(), at_ - Clock::now());
  }
  bool Expired() const { return !infinite_ && Clock::now() >= at_; }
  // Milliseconds for poll(), rounded up so a wait never ends early; -1 for ever.
  int PollMs() const {
    if (infinite_) return -1;
    auto ms = std::chrono::ceil<milliseconds>(Left()).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
  }

 private:
  bool infinite_;
  Clock::time_point at_;
};

// ---- fork: a child shares its parent's open file descriptions, and with them
// their locks. Objects notice the new generation and open descriptions of their own.

std::atomic<unsigned> g_forkGen{0};
unsigned ForkGen() { return g_forkGen.load(std::memory_order_acquire); }
void InstallForkHandlers();

// ---- byte-range locks

bool RangeLock(int fd, short type, off_t at, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool Busy(int err) { return err == EAGAIN || err == EACCES; }

// Holds one byte exclusively for a scope (waits for it).
class HeldRange {
 public:
  HeldRange(int fd, off_t at) : fd_(fd), at_(at), held_(RangeLock(fd, F_WRLCK, at, true)) {}
  ~HeldRange() {
    if (held_) RangeLock(fd_, F_UNLCK, at_, false);
  }
  HeldRange(const HeldRange&) = delete;
  HeldRange& operator=(const HeldRange&) = delete;
  explicit operator bool() const { return held_; }

 private:
  int fd_;
  off_t at_;
  bool held_;
};

// Under the guard: 1 when some live handle (of another description than
// fd's) holds the object, 0 when none does, -1 on failure. A look, with
// nothing taken: handles are added only under the guard, and one that goes
// meanwhile may as well have gone right after the answer.
int ProbeHandles(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kHandleByte;
  fl.l_len = 1;
  while (::fcntl(fd, F_OFD_GETLK, &fl) != 0)
    if (errno != EINTR) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

// ---- names and files

std::string_view StripNamespace(std::string_view name) {
  for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (name.substr(0, prefix.size()) == prefix) return name.substr(prefix.size());
  }
  return name;
}

// The folder is made when a file is made in it (OpenGuarded), not looked
// at for every name.
std::string ObjectPath(const char* kindPrefix, std::string_view name) {
  return (SysRoot() / "objects" / (std::string(kindPrefix) + ObjectFileName(StripNamespace(name)))).string();
}

// True while fd is the file at path: the last holder of an ended object
// removes it, and a new one may have been made there since. held gets fd's status.
bool StillAtPath(int fd, const std::string& path, struct stat* held = nullptr) {
  struct stat mine {}, named {};
  if (held == nullptr) held = &mine;
  if (files::FstatNoTimes(fd, held) != 0 || files::LstatNoTimes(path.c_str(), &named) != 0) return false;
  return held->st_dev == named.st_dev && held->st_ino == named.st_ino;
}

// The group of the folder an object file is made in (the system root's
// objects folder, made for the product's group), asked once per process:
// cheaper than the group database, and the same group wherever the folder
// was made by us. -1 when the folder cannot be read.
long FolderGroup(const std::string& path) {
  static std::mutex mu;
  static std::string folder;
  static long gid = -1;
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::lock_guard lock(mu);
  if (dir != folder) {
    struct stat st {};
    gid = ::stat(dir.c_str(), &st) == 0 ? static_cast<long>(st.st_gid) : -1;
    folder = dir;
  }
  return gid;
}

// Each retry of OpenGuarded means another process removed or replaced the
// file in between; the bound keeps a hostile peer from holding us for ever.
constexpr int kOpenAttempts = 10000;

// Opens the object file, made when create and missing, and takes its guard,
// the file checked under the guard to still be the one at the path: a file
// removed meanwhile would be an object nobody else can reach. On return the
// guard is held (GuardRelease drops it) and held has the file's status.
Fd OpenGuarded(const std::string& path, bool create, struct stat& held) {
  // O_NOFOLLOW, O_NONBLOCK and the type check: the folder is shared with
  // the group, so nobody gets us to follow a link, block on a fifo planted
  // there or take it for an object.
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  bool folderMade = false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    bool made = false;
    // The file of a live object is opened: making a new file first, only
    // to find the name taken, costs an inode made and freed each time,
    // which many processes attaching at once wait for each other on.
    Fd fd(::open(path.c_str(), flags));
    if (!fd && create && errno == ENOENT) {
      // Shown under its name only with its mode and owners (the rule of modes).
      fd.Reset(files::Create(path, files::Kind::File, flags));
      made = static_cast<bool>(fd);
      // Made by another meanwhile: opened the next time round.
      if (!made && errno == EEXIST) continue;
      // No folder yet (a new system root): made once, then the file.
      if (!made && errno == ENOENT && !folderMade) {
        folderMade = true;
        (void)ObjectsDir();
        continue;
      }
    }
    if (!fd) return {};
    if (!RangeLock(fd.Get(), F_WRLCK, kGuardByte, true)) return {};
    if (StillAtPath(fd.Get(), path, &held)) {
      if (!S_ISREG(held.st_mode)) {
        RangeLock(fd.Get(), F_UNLCK, kGuardByte, false);
        errno = EINVAL;
        return {};
      }
      // Each change of a new file's status costs a journal entry: only where needed.
      if (made && (held.st_mode & 07777) != 0660) (void)!::fchmod(fd.Get(), 0660);  // the umask
      // Only root hands its files to the group of the folder.
      // (and, in a set-up run, to the service account: files::HandOverTo).
      if (made && ::geteuid() == 0) {
        const long gid = FolderGroup(path);
        const long owner = files::NewOwner();
        if ((gid >= 0 && held.st_gid != static_cast<gid_t>(gid)) || owner >= 0)
          (void)!::fchown(fd.Get(), owner >= 0 ? static_cast<uid_t>(owner) : static_cast<uid_t>(-1),
                          gid >= 0 ? static_cast<gid_t>(gid) : static_cast<gid_t>(-1));
      }
      return fd;
    }
    // Unlocked, not only closed: a child forked meanwhile shares the description.
    RangeLock(fd.Get(), F_UNLCK, kGuardByte, false);
  }
  errno = EAGAIN;
  return {};
}

// Drops the guard at the end of a scope. Explicitly, not by closing: a
// child forked without exec may share the description.
class GuardRelease {
 public:
  explicit GuardRelease(int fd) : fd_(fd) {}
  ~GuardRelease() { RangeLock(fd_, F_UNLCK, kGuardByte, false); }
  GuardRelease(const GuardRelease&) = delete;
  GuardRelease& operator=(const GuardRelease&) = delete;

 private:
  int fd_;
};

// True when the mutex file behind fd (size known) carries the mark "stays".
bool MarkedToStay(int fd, off_t size) {
  uint64_t mark = 0;
  return size >= kStaysEnd && ::pread(fd, &mark, sizeof mark, kStaysOffset) == static_cast<ssize_t>(sizeof mark) &&
         mark == kStaysMagic;
}

enum class FileKind { Mutex, State };

// Under the guard of fd: drops the handle fd may hold, then removes the file
// when no other live handle holds the object, unless it is a mutex's file
// marked to stay (looked at here, under the guard: the mark may have come
// since this handle was made). Callers close fd next.
void RemoveIfUnused(int fd, const std::string& path, FileKind kind) {
  // Dropped explicitly: a child forked without exec shares this description
  // and would keep the handle alive past our close.
  RangeLock(fd, F_UNLCK, kHandleByte, false);
  if (ProbeHandles(fd) != 0) return;
  struct stat held {};
  if (!StillAtPath(fd, path, &held)) return;
  if (kind == FileKind::Mutex && MarkedToStay(fd, held.st_size)) return;
  ::unlink(path.c_str());
}

// A handle's close: takes the guard, drops the handle and removes the file
// when it was the object's last (callers close fd next).
void RemoveIfLast(int fd, const std::string& path, FileKind kind) {
  if (!RangeLock(fd, F_WRLCK, kGuardByte, true)) return;
  GuardRelease guard(fd);
  RemoveIfUnused(fd, path, kind);
}

// Under the guard, for an attach that fails half-way: no file is left
// behind for an object that never got a handle.
class RemoveUnlessAttached {
 public:
  RemoveUnlessAttached(int fd, const std::string& path, FileKind kind) : fd_(fd), path_(path), kind_(kind) {}
  ~RemoveUnlessAttached() {
    if (!attached_) RemoveIfUnused(fd_, path_, kind_);
  }
  RemoveUnlessAttached(const RemoveUnlessAttached&) = delete;
  RemoveUnlessAttached& operator=(const RemoveUnlessAttached&) = delete;
  void Attached() { attached_ = true; }

 private:
  int fd_;
  const std::string& path_;
  FileKind kind_;
  bool attached_ = false;
};

// A new description of the file behind fd (same file, its own locks).
Fd ReopenFd(int fd) {
  char p[48];
  std::snprintf(p, sizeof p, "/proc/self/fd/%d", fd);
  return Fd(::open(p, O_RDWR | O_CLOEXEC | O_NONBLOCK));
}

// ---- inotify watches

int NewWatch(int fd) {
  if (fd < 0) return -1;
  int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (in < 0) return -1;
  char p[48];
  std::snprintf(p, sizeof p, "/proc/self/fd/%d", fd);
  if (::inotify_add_watch(in, p, IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE) < 0) {
    ::close(in);
    return -1;
  }
  return in;
}

void DrainWatch(int in) {
  alignas(inotify_event) char buf[4096];
  while (::read(in, buf, sizeof buf) > 0) {
  }
}

// Touches the file so that watchers look again.
void Poke(int fd) {
  const char b = 1;
  (void)!::pwrite(fd, &b, 1, kWakeOffset);
}

// The inotify watch of one handle, made on first use. PollFd() gives it out
// for good; otherwise one wait at a time borrows it. A wait that finds it
// taken makes a watch of its own: two waiters draining one watch could
// swallow each other's wake-up.
class WatchSlot {
 public:
  ~WatchSlot() {
    if (fd_ >= 0) ::close(fd_);
  }
  int External(int objectFd) {
    std::lock_guard lk(m_);
    Refresh();
    external_ = true;
    if (fd_ < 0) fd_ = NewWatch(objectFd);
    return fd_;
  }
  void DrainExternal() {
    std::lock_guard lk(m_);
    Refresh();
    if (fd_ >= 0) DrainWatch(fd_);
  }
  // The watch for one wait; *own says the caller closes it afterwards.
  int Borrow(int objectFd, bool* own) {
    std::lock_guard lk(m_);
    Refresh();
    if (!external_ && !borrowed_) {
      if (fd_ < 0) fd_ = NewWatch(objectFd);
      if (fd_ >= 0) {
        borrowed_ = true;
        *own = false;
        return fd_;
      }
    }
    *own = true;
    return NewWatch(objectFd);
  }
  void Return(int fd, bool own) {
    if (own) {
      if (fd >= 0) ::close(fd);
      return;
    }
    std::lock_guard lk(m_);
    if (fd == fd_) borrowed_ = false;
  }

 private:
  // A watch inherited through fork is the parent's inotify instance: leave it to the parent.
  void Refresh() {
    unsigned gen = ForkGen();
    if (gen == gen_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    external_ = borrowed_ = false;
    gen_ = gen;
  }
  std::mutex m_;
  int fd_ = -1;
  bool external_ = false;
  bool borrowed_ = false;
  unsigned gen_ = ForkGen();
};

// ---- mutexes

struct OwnerMarker {
  uint32_t magic;
  int32_t pid;
  int32_t tid;
  uint32_t reserved;
};
static_assert(sizeof(OwnerMarker) == 16);
constexpr uint32_t kOwnerMagic = 0x4B4F574E;

// The owner marker and the mark "stays" of a mutex file, in one read.
void ReadMutexFile(int fd, bool* marker, bool* stays) {
  struct {
    OwnerMarker owner;
    uint64_t stays;
  } r{};
  static_assert(sizeof r == static_cast<size_t>(kStaysEnd - kRecordOffset));
  const ssize_t n = ::pread(fd, &r, sizeof r, kRecordOffset);
  *marker = n >= static_cast<ssize_t>(sizeof r.owner) && r.owner.magic == kOwnerMagic;
  *stays = n == static_cast<ssize_t>(sizeof r) && r.stays == kStaysMagic;
}

bool MarkerSet(int fd) {
  OwnerMarker m{};
  return ::pread(fd, &m, sizeof m, kRecordOffset) == static_cast<ssize_t>(sizeof m) &&
         m.magic == kOwnerMagic;
}

// The calling thread's process and thread IDs, asked once per thread (and
// again in a child after fork, where both differ).
std::pair<int32_t, int32_t> OwnIds() {
  thread_local unsigned gen = ~0u;
  thread_local std::pair<int32_t, int32_t> ids;
  if (gen != ForkGen()) {
    ids = {static_cast<int32_t>(::getpid()), static_cast<int32_t>(::gettid())};
    gen = ForkGen();
  }
  return ids;
}

void WriteMarker(int fd, bool owned) {
  OwnerMarker m{};
  if (owned) {
    m.magic = kOwnerMagic;
    std::tie(m.pid, m.tid) = OwnIds();
  }
  (void)!::pwrite(fd, &m, sizeof m, kRecordOffset);
}

// What one process knows about one mutex: which of its threads owns it and how
// often, and the descriptor that carries the handle and ownership locks.
struct MutexEntry {
  std::string path;  // empty: a private mutex
  unsigned gen = ForkGen();
  std::mutex m;
  std::condition_variable cv;
  std::thread::id owner;  // set (with count 0) while that thread waits for other processes
  uint32_t count = 0;
  int fd = -1;
  int handles = 0;
  bool stays = false;  // the file is marked to stay: no holder removes it
  ~MutexEntry() {
    if (fd >= 0) ::close(fd);
  }
};

std::mutex g_tableMutex;
std::map<std::string, std::weak_ptr<MutexEntry>>& Table() {
  static auto* table = new std::map<std::string, std::weak_ptr<MutexEntry>>;  // outlives handles
  return *table;
}

std::shared_ptr<MutexEntry> EntryFor(const std::string& path) {
  std::lock_guard lk(g_tableMutex);
  auto& table = Table();
  auto& slot = table[path];
  auto e = slot.lock();
  if (!e || e->gen != ForkGen()) {
    e = std::make_shared<MutexEntry>();
    e->path = path;
    slot = e;
    // Names probed once (Exists) leave dead entries behind; sweep now and then.
    static unsigned added = 0;
    if (++added % 256 == 0) std::erase_if(table, [](const auto& kv) { return kv.second.expired(); });
  }
  return e;
}

void ForkPrepare() { g_tableMutex.lock(); }
void ForkParent() { g_tableMutex.unlock(); }
void ForkChild() {
  // Drop the descriptors shared with the parent, or the parent's locks (its
  // ownership among them) would live on in this process after the parent died.
  for (auto& [path, weak] : Table()) {
    if (auto e = weak.lock()) {
      if (e->fd >= 0) ::close(e->fd);
      e->fd = -1;
    }
  }
  Table().clear();
  g_forkGen.fetch_add(1, std::memory_order_acq_rel);
  g_tableMutex.unlock();
}

void InstallForkHandlers() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(ForkPrepare, ForkParent, ForkChild); });
}

enum class AttachMode { Create, Exclusive, Open };

// The handle of a mutex whose file is marked to stay and holds no owner
// marker, taken without the guard: such a file is never removed by its
// holders, so the attach needs neither the look at the other handles (a
// plain attach does not ask whether it is the first) nor the clearing of a
// marker left by a dead owner of an earlier object (there is none). The
// look that the file is still the one at the path comes after the handle,
// so a file removed or replaced by hand before it is seen as such. -1 when
// any of this does not hold: the guarded attach then decides.
int AttachStaying(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return -1;
  bool marker = true, stays = false;
  ReadMutexFile(fd.Get(), &marker, &stays);
  if (!stays || marker) return -1;
  if (!RangeLock(fd.Get(), F_RDLCK, kHandleByte, false)) return -1;
  struct stat held {};
  if (!StillAtPath(fd.Get(), path, &held) || !S_ISREG(held.st_mode)) {
    RangeLock(fd.Get(), F_UNLCK, kHandleByte, false);
    return -1;
  }
  return fd.Release();
}

// Adds a handle of this process to the object. Fails when the mode forbids
// what it finds: Open with no live handle anywhere, Exclusive with one.
bool Attach(MutexEntry& e, AttachMode mode, bool initialOwner, bool* existed) {
  std::unique_lock lk(e.m);
  if (e.handles > 0) {
    if (existed) *existed = true;
    if (mode == AttachMode::Exclusive) return false;
    ++e.handles;
    return true;
  }
  if (mode == AttachMode::Create && !initialOwner && existed == nullptr) {
    if (const int fd = AttachStaying(e.path); fd >= 0) {
      e.fd = fd;
      e.handles = 1;
      e.stays = true;
      return true;
    }
  }
  struct stat held {};
  Fd fd = OpenGuarded(e.path, mode != AttachMode::Open, held);
  if (!fd) return false;
  GuardRelease guard(fd.Get());
  // Also clears a file left by a last holder that was killed, when Open finds no handle.
  RemoveUnlessAttached cleanup(fd.Get(), e.path, FileKind::Mutex);
  int someone = ProbeHandles(fd.Get());
  if (someone < 0) return false;
  if (existed) *existed = someone == 1;
  // A file made just now holds nothing; any other, one read for both marks.
  bool marker = false, stays = false;
  if (held.st_size > kRecordOffset) ReadMutexFile(fd.Get(), &marker, &stays);
  if (someone == 1) {
    if (mode == AttachMode::Exclusive) return false;
    if (!RangeLock(fd.Get(), F_RDLCK, kHandleByte, true)) return false;
  } else {
    if (mode == AttachMode::Open) return false;
    if (!RangeLock(fd.Get(), F_RDLCK, kHandleByte, false)) return false;
    // A new object: a marker left by an owner of an earlier one that died
    // holding it means nothing now (a release clears it, so most hold none).
    if (marker) WriteMarker(fd.Get(), false);
    if (initialOwner) {
      if (!RangeLock(fd.Get(), F_WRLCK, kStateByte, false)) return false;
      WriteMarker(fd.Get(), true);
      e.owner = std::this_thread::get_id();
      e.count = 1;
    }
  }
  cleanup.Attached();
  e.fd = fd.Release();
  e.handles = 1;
  e.stays = stays;
  return true;
}

void Detach(MutexEntry& e) {
  if (e.path.empty()) return;
  std::lock_guard lk(e.m);
  if (e.gen != ForkGen() || e.handles <= 0) return;
  if (--e.handles > 0) return;
  // The last handle of this process goes. An ownership never released keeps
  // its marker, so the next owner hears that the mutex was abandoned; the
  // file goes only when no other process holds a handle either, and never
  // when it is marked to stay (the mark is never taken off: no guard needed
  // then, only the handle dropped, explicitly, for a child forked without
  // exec shares this description and would keep it alive past our close).
  if (e.fd >= 0) {
    if (e.stays) RangeLock(e.fd, F_UNLCK, kHandleByte, false);
    else RemoveIfLast(e.fd, e.path, FileKind::Mutex);
    ::close(e.fd);
  }
  e.fd = -1;
  e.stays = false;
  e.owner = {};
  e.count = 0;
  e.cv.notify_all();
}

// Takes the ownership lock against other processes.
WaitResult TakeOwnerLock(int fd, const Deadline& dl) {
  bool taken = RangeLock(fd, F_WRLCK, kStateByte, false);
  if (!taken && !Busy(errno)) return WaitResult::Failed;
  if (!taken && dl.Infinite()) {
    if (!RangeLock(fd, F_WRLCK, kStateByte, true)) return WaitResult::Failed;
    taken = true;
  }
  // A bounded wait has no blocking form: retry with short sleeps.
  auto pause = milliseconds(1);
  while (!taken) {
    auto left = dl.Left();
    if (left <= Clock::duration::zero()) return WaitResult::Timeout;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
    pause = std::min(pause * 2, milliseconds(10));
    taken = RangeLock(fd, F_WRLCK, kStateByte, false);
    if (!taken && !Busy(errno)) return WaitResult::Failed;
  }
  bool abandoned = MarkerSet(fd);
  WriteMarker(fd, true);
  return abandoned ? WaitResult::Abandoned : WaitResult::Signaled;
}

// ---- events and semaphores

struct StateRecord {
  uint32_t magic;
  uint32_t kind;
  uint32_t manual;
  uint32_t signalled;
  int64_t count;
  int64_t maximum;
  uint64_t pulseSeq;    // counts pulses
  uint64_t pulseToken;  // automatic event: the pulse whose one wake-up is unclaimed, 0 none
};
static_assert(sizeof(StateRecord) == 48);
constexpr uint32_t kStateMagic = 0x4B535431;
constexpr uint32_t kEventKind = 1;
constexpr uint32_t kSemaphoreKind = 2;
constexpr uint64_t kUnseen = ~uint64_t{0};

bool ReadRecord(int fd, uint32_t kind, StateRecord& r) {
  return ::pread(fd, &r, sizeof r, kRecordOffset) == static_cast<ssize_t>(sizeof r) &&
         r.magic == kStateMagic && r.kind == kind;
}

bool WriteRecord(int fd, const StateRecord& r) {
  return ::pwrite(fd, &r, sizeof r, kRecordOffset) == static_cast<ssize_t>(sizeof r);
}

// One handle of an event or a semaphore: its own descriptor of the state file.
struct StateObject {
  std::string name;
  std::string path;  // empty: private (an anonymous file)
  uint32_t kind = 0;
  bool manual = false;
  std::mutex opMutex;  // the threads of this process share the descriptor and its locks
  Fd fd;
  unsigned gen = ForkGen();
  WatchSlot watch;
  // The state file's page mapped for reading, null where it cannot be: a
  // look that finds nothing (most of them) then costs no system call. The
  // file is the same across fork and the reopen after it, so is the mapping.
  const void* view = nullptr;

  StateObject() = default;
  StateObject(const StateObject&) = delete;
  StateObject& operator=(const StateObject&) = delete;
  ~StateObject() {
    if (view != nullptr) ::munmap(const_cast<void*>(view), kViewBytes);
    // A descriptor inherited through fork is the parent's handle: leave it be.
    if (path.empty() || !fd || gen != ForkGen()) return;
    RemoveIfLast(fd.Get(), path, FileKind::State);
  }

  static constexpr size_t kViewBytes = 4096;

  void MapView() {
    void* m = ::mmap(nullptr, kViewBytes, PROT_READ, MAP_SHARED, fd.Get(), 0);
    if (m != MAP_FAILED) view = m;
  }

  // The look of the mapping for a take outside a wait: Timeout when the
  // object is plainly not signalled, Signaled for a set manual event (a take
  // that changes nothing), Failed when the lock must decide. Each word is
  // read whole; a record caught half-written is looked at again under the
  // lock or woken by its write.
  WaitResult LookAtView() const {
    if (view == nullptr) return WaitResult::Failed;
    auto* r = reinterpret_cast<StateRecord*>(static_cast<char*>(const_cast<void*>(view)) + kRecordOffset);
    if (std::atomic_ref<uint32_t>(r->magic).load(std::memory_order_acquire) != kStateMagic ||
        std::atomic_ref<uint32_t>(r->kind).load(std::memory_order_relaxed) != kind)
      return WaitResult::Failed;
    if (kind == kSemaphoreKind)
      return std::atomic_ref<int64_t>(r->count).load(std::memory_order_relaxed) <= 0 ? WaitResult::Timeout
                                                                                      : WaitResult::Failed;
    if (std::atomic_ref<uint32_t>(r->signalled).load(std::memory_order_relaxed) == 0) return WaitResult::Timeout;
    return manual && std::atomic_ref<uint32_t>(r->manual).load(std::memory_order_relaxed) != 0 ? WaitResult::Signaled
                                                                                                : WaitResult::Failed;
  }

  // Under opMutex: a descriptor of our own, also in a child after fork.
  bool Fresh() {
    if (gen == ForkGen()) return static_cast<bool>(fd);
    if (!fd) return false;
    Fd again = ReopenFd(fd.Get());
    if (!again) return false;
    if (!path.empty()) {
      HeldRange guard(again.Get(), kGuardByte);
      // The parent may have dropped the last handle and removed the file since.
      if (!guard || !StillAtPath(again.Get(), path) ||
          !RangeLock(again.Get(), F_RDLCK, kHandleByte, true))
        return false;
    }
    fd = std::move(again);
    gen = ForkGen();
    return true;
  }

  // Runs change on the record under the state lock and writes it back when
  // change returns true. False when the state cannot be read or written.
  template <class F>
  bool Update(F&& change) {
    std::lock_guard lk(opMutex);
    if (!Fresh()) return false;
    HeldRange st(fd.Get(), kStateByte);
    if (!st) return false;
    StateRecord r{};
    if (!ReadRecord(fd.Get(), kind, r)) return false;
    if (!change(r)) return true;
    return WriteRecord(fd.Get(), r);
  }

  // Takes the object when it is signalled. seen (inside a wait) is the pulse
  // count this wait has seen, so pulses during the wait count too.
  WaitResult Take(uint64_t* seen) {
    // A look without the lock first: waiters re-check after every change, and
    // most looks find nothing. A write racing with it sends another wake-up.
    {
      std::lock_guard lk(opMutex);
      if (!Fresh()) return WaitResult::Failed;
      // Outside a wait no pulse counts: the mapped record's flag is enough.
      if (seen == nullptr) {
        const WaitResult v = LookAtView();
        if (v != WaitResult::Failed) return v;
      }
      StateRecord r{};
      if (ReadRecord(fd.Get(), kind, r)) {
        bool pulsed = seen != nullptr && *seen != kUnseen && r.pulseSeq != *seen;
        bool ready = kind == kSemaphoreKind ? r.count > 0 : (r.signalled != 0 || pulsed);
        if (!ready) {
          if (seen != nullptr && *seen == kUnseen) *seen = r.pulseSeq;
          return WaitResult::Timeout;
        }
      }
    }
    WaitResult res = WaitResult::Timeout;
    bool ok = Update([&](StateRecord& r) {
      if (kind == kSemaphoreKind) {
        if (r.count <= 0) return false;
        --r.count;
        res = WaitResult::Signaled;
        return true;
      }
      if (r.signalled != 0) {
        res = WaitResult::Signaled;
        if (r.manual != 0) return false;
        r.signalled = 0;
        return true;
      }
      if (seen == nullptr) return false;
      if (*seen == kUnseen) {
        *seen = r.pulseSeq;
        return false;
      }
      if (r.pulseSeq == *seen) return false;
      if (r.manual != 0) {
        res = WaitResult::Signaled;
        return false;
      }
      if (r.pulseToken > *seen) {
        res = WaitResult::Signaled;
        r.pulseToken = 0;
        return true;
      }
      *seen = r.pulseSeq;  // that pulse woke another waiter
      return false;
    });
    return ok ? res : WaitResult::Failed;
  }

  int WaitFdSource() {
    std::lock_guard lk(opMutex);
    return Fresh() ? fd.Get() : -1;
  }
};

// Creates (fresh != nullptr) or opens the state file of a named object, or
// makes a private one; out gets the record in force.
bool AttachState(StateObject& o, const char* kindPrefix, std::string_view name,
                 const StateRecord* fresh, bool* existed, StateRecord& out) {
  InstallForkHandlers();
  if (name.empty()) {
    if (fresh == nullptr) return false;
    // An unnamed file of the objects folder: inotify sees its writes (not
    // so for every kind of anonymous memory file).
    Fd fd(::open(ObjectsDir().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd) {
      Fd mem(::memfd_create("korv-object", MFD_CLOEXEC));
      if (mem) fd = ReopenFd(mem.Get());
    }
    if (!fd || !WriteRecord(fd.Get(), *fresh)) return false;
    out = *fresh;
    if (existed) *existed = false;
    o.fd = std::move(fd);
    o.gen = ForkGen();
    o.MapView();
    return true;
  }
  o.path = ObjectPath(kindPrefix, name);
  struct stat held {};
  Fd fd = OpenGuarded(o.path, fresh != nullptr, held);
  if (!fd) return false;
  {
    GuardRelease guard(fd.Get());
    // Also clears a file left by a last holder that was killed, when Open finds no handle.
    RemoveUnlessAttached cleanup(fd.Get(), o.path, FileKind::State);
    int someone = ProbeHandles(fd.Get());
    if (someone < 0) return false;
    if (someone == 0) {
      if (fresh == nullptr) return false;
      // No live handle: the object starts anew, whatever an earlier one left in the file.
      if (!WriteRecord(fd.Get(), *fresh)) return false;
      if (!RangeLock(fd.Get(), F_RDLCK, kHandleByte, false)) return false;
      out = *fresh;
    } else {
      if (!RangeLock(fd.Get(), F_RDLCK, kHandleByte, true)) return false;
      HeldRange st(fd.Get(), kStateByte);
      if (!st || !ReadRecord(fd.Get(), o.kind, out)) return false;
    }
    if (existed) *existed = someone == 1;
    cleanup.Attached();
  }
  o.fd = std::move(fd);
  o.gen = ForkGen();
  o.MapView();
  return true;
}

}  // namespace

// ---------------------------------------------------------------- NamedMutex

struct NamedMutex::Impl {
  std::string name;
  std::string path;  // empty: private
  std::mutex rebindMutex;
  std::shared_ptr<MutexEntry> entry;
  WatchSlot watch;

  static Impl& Of(NamedMutex& m) { return *m.impl_; }

  // The entry valid in this process; after fork the child attaches a handle
  // of its own (without the parent's ownership). Null when that fails.
  std::shared_ptr<MutexEntry> Current() {
    std::lock_guard lk(rebindMutex);
    if (entry && entry->gen == ForkGen()) return entry;
    if (path.empty()) {
      entry = std::make_shared<MutexEntry>();
      return entry;
    }
    auto e = EntryFor(path);
    if (!Attach(*e, AttachMode::Create, false, nullptr)) return nullptr;
    entry = e;
    return entry;
  }
};

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NamedMutex::~NamedMutex() {
  std::shared_ptr<MutexEntry> e;
  {
    std::lock_guard lk(impl_->rebindMutex);
    e = impl_->entry;
  }
  if (e && e->gen == ForkGen()) Detach(*e);
}

namespace {

std::unique_ptr<NamedMutex::Impl> MakeMutexImpl(std::string_view name, AttachMode mode,
                                                bool initialOwner, bool* existed) {
  InstallForkHandlers();
  auto impl = std::make_unique<NamedMutex::Impl>();
  impl->name = std::string(name);
  if (name.empty()) {
    if (mode == AttachMode::Open) return nullptr;
    impl->entry = std::make_shared<MutexEntry>();
    if (initialOwner) {
      impl->entry->owner = std::this_thread::get_id();
      impl->entry->count = 1;
    }
    if (existed) *existed = false;
    return impl;
  }
  impl->path = ObjectPath(kMutexPrefix, name);
  auto e = EntryFor(impl->path);
  if (!Attach(*e, mode, initialOwner, existed)) return nullptr;
  impl->entry = std::move(e);
  return impl;
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool initialOwner,
                                               bool* alreadyExisted) {
  try {
    // Asked only when the caller wants it: the answer costs a look at the
    // other handles under the guard.
    bool existed = false;
    auto impl = MakeMutexImpl(name, AttachMode::Create, initialOwner, alreadyExisted ? &existed : nullptr);
    if (!impl) return nullptr;
    if (alreadyExisted) *alreadyExisted = existed;
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name) {
  try {
    auto impl = MakeMutexImpl(name, AttachMode::Open, false, nullptr);
    if (!impl) return nullptr;
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<NamedMutex> NamedMutex::CreateExclusive(std::string_view name) {
  try {
    auto impl = MakeMutexImpl(name, AttachMode::Exclusive, true, nullptr);
    if (!impl) return nullptr;
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
  } catch (...) {
    return nullptr;
  }
}

bool NamedMutex::MakeFileThatStays(std::string_view name) {
  if (name.empty()) {
    errno = EINVAL;
    return false;
  }
  try {
    struct stat held {};
    // Made as a first taker makes it (mode, group, owner), under the guard,
    // so a last holder closing meanwhile either removed it before (made
    // anew here) or finds the mark.
    Fd fd = OpenGuarded(ObjectPath(kMutexPrefix, name), true, held);
    if (!fd) return false;
    GuardRelease guard(fd.Get());
    if (MarkedToStay(fd.Get(), held.st_size)) return true;
    const uint64_t mark = kStaysMagic;
    if (::pwrite(fd.Get(), &mark, sizeof mark, kStaysOffset) == static_cast<ssize_t>(sizeof mark)) return true;
    const int err = errno;
    RemoveIfUnused(fd.Get(), ObjectPath(kMutexPrefix, name), FileKind::Mutex);  // no unmarked file left for good
    errno = err;
    return false;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool NamedMutex::Exists(std::string_view name) {
  if (name.empty()) return false;
  try {
    InstallForkHandlers();
    auto e = EntryFor(ObjectPath(kMutexPrefix, name));
    std::lock_guard lk(e->m);
    if (e->handles > 0) return true;
    struct stat held {};
    Fd fd = OpenGuarded(e->path, false, held);
    if (!fd) return false;
    GuardRelease guard(fd.Get());
    int someone = ProbeHandles(fd.Get());
    if (someone == 0) RemoveIfUnused(fd.Get(), e->path, FileKind::Mutex);  // left by a holder that was killed
    return someone == 1;
  } catch (...) {
    return false;
  }
}

WaitResult NamedMutex::Lock(uint32_t timeoutMs) {
  auto e = impl_->Current();
  if (!e) return WaitResult::Failed;
  const auto me = std::this_thread::get_id();
  const Deadline dl(timeoutMs);
  std::unique_lock lk(e->m);
  if (e->owner == me) {
    ++e->count;
    return WaitResult::Signaled;
  }
  while (e->owner != std::thread::id()) {
    if (dl.Infinite()) {
      e->cv.wait(lk);
    } else if (e->cv.wait_until(lk, dl.At()) == std::cv_status::timeout &&
               e->owner != std::thread::id()) {
      return WaitResult::Timeout;
    }
  }
  if (e->path.empty()) {
    e->owner = me;
    e->count = 1;
    return WaitResult::Signaled;
  }
  if (e->fd < 0) return WaitResult::Failed;
  // Reserve it inside this process, then wait for the other processes
  // without blocking our own threads' Unlock of other levels.
  e->owner = me;
  e->count = 0;
  const int fd = e->fd;
  lk.unlock();
  WaitResult r = TakeOwnerLock(fd, dl);
  lk.lock();
  if (r != WaitResult::Signaled && r != WaitResult::Abandoned) {
    e->owner = {};
    e->cv.notify_all();
    return r;
  }
  e->count = 1;
  return r;
}

bool NamedMutex::Unlock() {
  auto e = impl_->Current();
  if (!e) return false;
  std::lock_guard lk(e->m);
  if (e->owner != std::this_thread::get_id() || e->count == 0) return false;
  if (--e->count > 0) return true;
  if (!e->path.empty() && e->fd >= 0) {
    WriteMarker(e->fd, false);  // before the unlock: the next owner must not see it
    RangeLock(e->fd, F_UNLCK, kStateByte, false);
    Poke(e->fd);  // after the unlock, so watchers find it free
  }
  e->owner = {};
  e->cv.notify_all();
  return true;
}

const std::string& NamedMutex::Name() const { return impl_->name; }

WaitResult NamedMutex::TryAcquire() { return Lock(0); }

int NamedMutex::PollFd() const {
  auto e = impl_->Current();
  if (!e || e->path.empty()) return -1;
  int fd;
  {
    std::lock_guard lk(e->m);
    fd = e->fd;
  }
  return impl_->watch.External(fd);
}

void NamedMutex::DrainPollFd() { impl_->watch.DrainExternal(); }

// ---------------------------------------------------------------- NamedEvent

struct NamedEvent::Impl {
  StateObject obj;
  static Impl& Of(NamedEvent& e) { return *e.impl_; }
};

NamedEvent::NamedEvent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedEvent::~NamedEvent() = default;

std::unique_ptr<NamedEvent> NamedEvent::Create(std::string_view name, bool manualReset,
                                               bool initialState, bool* alreadyExisted) {
  try {
    auto impl = std::make_unique<Impl>();
    impl->obj.name = std::string(name);
    impl->obj.kind = kEventKind;
    StateRecord fresh{kStateMagic, kEventKind, manualReset ? 1u : 0u, initialState ? 1u : 0u,
                      0, 0, 0, 0};
    StateRecord rec{};
    bool existed = false;
    if (!AttachState(impl->obj, kEventPrefix, name, &fresh, &existed, rec)) return nullptr;
    impl->obj.manual = rec.manual != 0;
    if (alreadyExisted) *alreadyExisted = existed;
    return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<NamedEvent> NamedEvent::Open(std::string_view name) {
  try {
    auto impl = std::make_unique<Impl>();
    impl->obj.name = std::string(name);
    impl->obj.kind = kEventKind;
    StateRecord rec{};
    if (!AttachState(impl->obj, kEventPrefix, name, nullptr, nullptr, rec)) return nullptr;
    impl->obj.manual = rec.manual != 0;
    return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
  } catch (...) {
    return nullptr;
  }
}

bool NamedEvent::Set() {
  return impl_->obj.Update([](StateRecord& r) {
    if (r.signalled != 0) return false;
    r.signalled = 1;
    return true;
  });
}

bool NamedEvent::Reset() {
  return impl_->obj.Update([](StateRecord& r) {
    if (r.signalled == 0) return false;
    r.signalled = 0;
    return true;
  });
}

bool NamedEvent::Pulse() {
  return impl_->obj.Update([](StateRecord& r) {
    ++r.pulseSeq;
    r.pulseToken = r.manual != 0 ? 0 : r.pulseSeq;
    r.signalled = 0;
    return true;
  });
}

bool NamedEvent::IsSet() const {
  bool set = false;
  impl_->obj.Update([&](StateRecord& r) {
    set = r.signalled != 0;
    return false;
  });
  return set;
}

bool NamedEvent::ManualReset() const { return impl_->obj.manual; }
const std::string& NamedEvent::Name() const { return impl_->obj.name; }
int NamedEvent::PollFd() const { return impl_->obj.watch.External(impl_->obj.WaitFdSource()); }
WaitResult NamedEvent::TryAcquire() { return impl_->obj.Take(nullptr); }
void NamedEvent::DrainPollFd() { impl_->obj.watch.DrainExternal(); }

// ---------------------------------------------------------------- NamedSemaphore

struct NamedSemaphore::Impl {
  StateObject obj;
  static Impl& Of(NamedSemaphore& s) { return *s.impl_; }
};

NamedSemaphore::NamedSemaphore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedSemaphore::~NamedSemaphore() = default;

std::unique_ptr<NamedSemaphore> NamedSemaphore::Create(std::string_view name, long initialCount,
                                                       long maximumCount, bool* alreadyExisted) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return nullptr;
  try {
    auto impl = std::make_unique<Impl>();
    impl->obj.name = std::string(name);
    impl->obj.kind = kSemaphoreKind;
    StateRecord fresh{kStateMagic, kSemaphoreKind, 0, 0, initialCount, maximumCount, 0, 0};
    StateRecord rec{};
    bool existed = false;
    if (!AttachState(impl->obj, kSemaphorePrefix, name, &fresh, &existed, rec)) return nullptr;
    if (alreadyExisted) *alreadyExisted = existed;
    return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(std::move(impl)));
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::Open(std::string_view name) {
  try {
    auto impl = std::make_unique<Impl>();
    impl->obj.name = std::string(name);
    impl->obj.kind = kSemaphoreKind;
    StateRecord rec{};
    if (!AttachState(impl->obj, kSemaphorePrefix, name, nullptr, nullptr, rec)) return nullptr;
    return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(std::move(impl)));
  } catch (...) {
    return nullptr;
  }
}

bool NamedSemaphore::Release(long count, long* previous) {
  if (count <= 0) return false;
  bool fits = false;
  long before = 0;
  bool ok = impl_->obj.Update([&](StateRecord& r) {
    before = static_cast<long>(r.count);
    if (r.count > r.maximum - count) return false;
    r.count += count;
    fits = true;
    return true;
  });
  if (!ok || !fits) return false;
  if (previous) *previous = before;
  return true;
}

const std::string& NamedSemaphore::Name() const { return impl_->obj.name; }
int NamedSemaphore::PollFd() const {
  return impl_->obj.watch.External(impl_->obj.WaitFdSource());
}
WaitResult NamedSemaphore::TryAcquire() { return impl_->obj.Take(nullptr); }
void NamedSemaphore::DrainPollFd() { impl_->obj.watch.DrainExternal(); }

// ---------------------------------------------------------------- FdWaitable

WaitResult FdWaitable::TryAcquire() {
  if (fd_ < 0) return WaitResult::Failed;
  pollfd p{fd_, POLLIN, 0};
  int n = ::poll(&p, 1, 0);
  if (n < 0) return errno == EINTR ? WaitResult::Timeout : WaitResult::Failed;
  if (p.revents & POLLNVAL) return WaitResult::Failed;
  if (p.revents & (POLLIN | POLLHUP | POLLERR)) return WaitResult::Signaled;
  return WaitResult::Timeout;
}

// ---------------------------------------------------------------- waiting

namespace {

// One object for the length of one wait.
struct WaitSlot {
  Waitable* obj = nullptr;
  NamedMutex* mutex = nullptr;
  StateObject* state = nullptr;
  WatchSlot* watch = nullptr;  // set when fd is a watch of ours
  int fd = -1;
  bool ownFd = false;
  uint64_t seen = kUnseen;
  int periodMs = 0;  // re-check at least this often; 0: wake-ups alone

  void Begin() {
    if (auto* m = dynamic_cast<NamedMutex*>(obj)) {
      mutex = m;
      auto& impl = NamedMutex::Impl::Of(*m);
      auto e = impl.Current();
      if (e && !e->path.empty()) {
        int objectFd;
        {
          std::lock_guard lk(e->m);
          objectFd = e->fd;
        }
        watch = &impl.watch;
        fd = watch->Borrow(objectFd, &ownFd);
      }
      periodMs = fd >= 0 ? kMutexPeriodMs : kNoFdPeriodMs;
      return;
    }
    if (auto* ev = dynamic_cast<NamedEvent*>(obj)) state = &NamedEvent::Impl::Of(*ev).obj;
    if (auto* sem = dynamic_cast<NamedSemaphore*>(obj)) state = &NamedSemaphore::Impl::Of(*sem).obj;
    if (state != nullptr) {
      watch = &state->watch;
      fd = watch->Borrow(state->WaitFdSource(), &ownFd);
    } else {
      fd = obj->PollFd();
    }
    if (fd < 0) periodMs = kNoFdPeriodMs;
  }

  void End() {
    if (watch != nullptr) watch->Return(fd, ownFd);
    watch = nullptr;
  }

  WaitResult Try() {
    if (state != nullptr) return state->Take(&seen);
    return obj->TryAcquire();
  }

  void Drain() {
    if (watch != nullptr) {
      if (fd >= 0) DrainWatch(fd);
    } else {
      obj->DrainPollFd();
    }
  }
};

}  // namespace

WaitResult WaitAny(std::span<Waitable* const> objects, uint32_t timeoutMs, size_t* index) {
  if (objects.empty()) return WaitResult::Failed;
  for (Waitable* o : objects) {
    if (o == nullptr) return WaitResult::Failed;
  }
  const Deadline dl(timeoutMs);
  std::vector<WaitSlot> slots(objects.size());
  struct EndAll {
    std::vector<WaitSlot>& s;
    ~EndAll() {
      for (auto& slot : s) slot.End();
    }
  } endAll{slots};
  for (size_t i = 0; i < objects.size(); ++i) {
    slots[i].obj = objects[i];
    slots[i].Begin();  // the watches are armed before the first look: no lost wake-up
  }
  std::vector<pollfd> pfds;
  std::vector<size_t> pfdSlot;
  for (;;) {
    for (size_t i = 0; i < slots.size(); ++i) {
      WaitResult r = slots[i].Try();
      if (r == WaitResult::Timeout) continue;
      if (index) *index = i;
      return r;
    }
    if (dl.Expired()) return WaitResult::Timeout;
    pfds.clear();
    pfdSlot.clear();
    int period = -1;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].fd >= 0) {
        pfds.push_back(pollfd{slots[i].fd, POLLIN, 0});
        pfdSlot.push_back(i);
      }
      if (slots[i].periodMs > 0)
        period = period < 0 ? slots[i].periodMs : std::min(period, slots[i].periodMs);
    }
    int wait = dl.PollMs();
    if (period >= 0) wait = wait < 0 ? period : std::min(wait, period);
    int n = ::poll(pfds.data(), pfds.size(), wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    for (size_t k = 0; k < pfds.size(); ++k) {
      if (pfds[k].revents & POLLNVAL) {
        if (index) *index = pfdSlot[k];
        return WaitResult::Failed;
      }
      if (pfds[k].revents != 0) slots[pfdSlot[k]].Drain();
    }
  }
}

WaitResult WaitOne(Waitable& object, uint32_t timeoutMs) {
  if (auto* m = dynamic_cast<NamedMutex*>(&object)) return m->Lock(timeoutMs);
  Waitable* one[] = {&object};
  size_t index = 0;
  return WaitAny(one, timeoutMs, &index);
}

}  // namespace korv

namespace korv {
std::string NamedEventFile(std::string_view name) { return ObjectPath(kEventPrefix, name); }
}  // namespace korv
