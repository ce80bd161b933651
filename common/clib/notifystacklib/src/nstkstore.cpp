#include "korv/filemode.h"
#include "korv/folderwatch.h"
#include "nstkstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "nstkfile.h"
#include "nstklock.h"

static_assert(sizeof(NstkRecord) == NSTK_RECORD_SIZE);
static_assert(offsetof(NstkRecord, EntryId) == 8);
static_assert(offsetof(NstkRecord, Number) == 12);
static_assert(offsetof(NstkRecord, Time) == 16);
static_assert(offsetof(NstkRecord, Value2) == 20);
static_assert(offsetof(NstkRecord, Value1) == 24);
static_assert(offsetof(NstkRecord, Value9) == 52);
static_assert(offsetof(NstkRecord, NetId) == 56);
static_assert(offsetof(NstkRecord, GroupId) == 61);
static_assert(offsetof(NstkRecord, GroupNo) == 68);
static_assert(offsetof(NstkRecord, Value10) == 72);
static_assert(offsetof(NstkRecord, Value11) == 76);

namespace korv::nstk::store {

namespace {

constexpr int32_t kMaxEntryId = 0x7FFFFFFF;
// One file holds every record: the record of entry ID n in slot n - 1.
// Slots are 128 bytes (the 80-byte record, then zeros), so none straddles
// a page: a slot is written with one pwrite and lands whole or not at all
// when the writer is killed. A free slot starts with a zero size word.
constexpr size_t kSlot = 128;
constexpr const char* kFileName = "records.dat";
// Every slot is written to the store, then to its copy beside it (the same
// layout): a store found damaged at a start (emptied, cut, replaced by
// garbage, removed) is made whole again from the copy (Repair), and one cut
// where a record ends is known by the records its copy holds beyond. A
// writer killed between the two writes leaves the store ahead of its copy,
// never behind.
constexpr const char* kCopyName = "records.copy";
// Beside it, one shared page: the writers' lock (PageLock) and a count that
// every writer of a slot raises before it writes. A process that finds the
// count where its own last write left it knows that nobody else wrote a
// slot since, so the free slots it read before are free still, and a batch
// needs no read of the file to find its slots. Its name does not begin with
// "rec": a clearing removes the records, not the lock the writers share.
constexpr const char* kLockName = "slots.lock";
constexpr size_t kLockPage = 4096;
constexpr size_t kCountAt = 8;
static_assert(kCountAt + sizeof(uint64_t) <= PageLock::kMarkAt && PageLock::kEnd <= kLockPage);
// The slots whose state a process keeps, read in one go.
constexpr size_t kCacheSlots = 256;

void Put32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The ID of a record file of the earlier store (one file per record), 0
// for any other name.
int32_t IdOfOldName(const char* name) {
  if (std::strncmp(name, "rec", 3) != 0 || std::strlen(name) != 17 || std::strcmp(name + 13, ".dat") != 0)
    return 0;
  int64_t v = 0;
  for (int i = 3; i < 13; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    v = v * 10 + (name[i] - '0');
  }
  return v > 0 && v <= kMaxEntryId ? static_cast<int32_t>(v) : 0;
}

bool PReadAll(int fd, void* p, size_t n, off_t at, size_t& got) {
  char* c = static_cast<char*>(p);
  got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, c + got, n - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The open store file of one installation, and where this process looks
// for a free slot next.
struct File {
  int fd = -1;
  int copyFd = -1;  // the copy (-1: none could be opened; made whole at the next start)
  int32_t hint = 1;
  dev_t dev = 0;  // the file the descriptor holds
  ino_t ino = 0;
  // Raised when the file is renamed, removed or replaced: while it stays
  // down the name still leads here, and no look at the name is needed.
  std::shared_ptr<korv::FileWatch> watch;
  // The shared page (null when it could not be had: the flock, and a read
  // of the slots for every new record) and its lock.
  int lockFd = -1;
  char* page = nullptr;
  PageLock lock;
  // The count as this process's last write left it, and the state of the
  // slots from cacheFirst on as then (cacheFirst 0: none known).
  uint64_t seen = 0;
  int32_t cacheFirst = 0;
  std::vector<uint8_t> taken;

  void Close() {
    lock.Detach();
    if (page) ::munmap(page, kLockPage);
    page = nullptr;
    if (lockFd >= 0) ::close(lockFd);
    lockFd = -1;
    if (copyFd >= 0) ::close(copyFd);
    copyFd = -1;
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::atomic_ref<uint64_t> Count() { return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(page + kCountAt)); }
  // Before this process writes slots: the count raised, and what it knows
  // of the slots dropped when another writer came between.
  void Writing() {
    if (!page) {
      cacheFirst = 0;
      return;
    }
    const uint64_t was = Count().fetch_add(1, std::memory_order_acq_rel);
    if (was != seen) cacheFirst = 0;
    seen = was + 1;
  }
  // A slot this process has just written (taken) or freed.
  void Known(int32_t id, bool isTaken) {
    if (cacheFirst != 0 && id >= cacheFirst && id < cacheFirst + static_cast<int32_t>(kCacheSlots))
      taken[static_cast<size_t>(id - cacheFirst)] = isTaken;
  }
};
std::mutex g_mu;
std::map<std::string, File> g_files;
// One operation at a time in this process: the file's lock keeps other
// processes out, but every thread here shares the one descriptor (and so
// its lock), and a new record's search for a free slot must not meet
// another's.
std::mutex g_opMu;


// Records of the earlier store move into their slots, once.
void TakeOldRecords(const std::string& folder, int fd, int copyFd) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::pair<int32_t, std::string>> old;
  while (dirent* e = ::readdir(d))
    if (int32_t id = IdOfOldName(e->d_name)) old.emplace_back(id, folder + "/" + e->d_name);
  ::closedir(d);
  for (const auto& [id, path] : old) {
    const int rfd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (rfd < 0) continue;
    unsigned char bytes[kSlot] = {};
    size_t got = 0;
    const bool ok = PReadAll(rfd, bytes, NSTK_RECORD_SIZE + 1, 0, got) && got == NSTK_RECORD_SIZE;
    ::close(rfd);
    if (ok && ::pwrite(fd, bytes, kSlot, static_cast<off_t>(id - 1) * kSlot) == static_cast<ssize_t>(kSlot)) {
      if (copyFd >= 0) (void)korv::files::PWriteAll(copyFd, bytes, kSlot, static_cast<off_t>(id - 1) * kSlot);
      ::unlink(path.c_str());
    }
  }
  if (!old.empty()) {
    (void)::fsync(fd);
    if (copyFd >= 0) (void)::fsync(copyFd);
  }
}

// The shared page of the folder's store, made when missing. Without it (a
// reader without write access, say) the writers' flock serves alone.
void OpenLockPage(const std::string& folder, File& f) {
  f.lock.Attach(f.fd, nullptr);
  const std::string path = folder + "/" + kLockName;
  const int fd = korv::files::OpenOrCreate(path.c_str(), korv::files::Kind::File, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  ShareFile(fd);
  struct stat st {};
  // Grown to its page by whoever comes first; zeros say no lock is made.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_size < static_cast<off_t>(kLockPage) && ::ftruncate(fd, kLockPage) != 0)) {
    ::close(fd);
    return;
  }
  void* map = ::mmap(nullptr, kLockPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    return;
  }
  f.lockFd = fd;
  f.page = static_cast<char*>(map);
  f.taken.assign(kCacheSlots, 0);
  f.seen = f.Count().load(std::memory_order_acquire) + 1;  // nothing known yet
  f.cacheFirst = 0;
  f.lock.Attach(f.fd, f.page);
  f.lock.Make();
}

// The store file of the installation, opened once per process; -1 (errno).
int StoreFd(const std::string& install, bool create) {
  const std::string folder = Folder(install);
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_files.find(folder);
  if (it != g_files.end()) {
    // Still the file at the name (a clearing may have made a new one). The
    // file behind the descriptor was known when it was opened; its watch
    // says so without a look at the name, which is looked at only when the
    // watch was raised or cannot be (every call paid that stat before).
    File& f = it->second;
    if (f.watch && f.watch->Live() && !f.watch->Changed()) return f.fd;
    if (f.watch) f.watch->Clear();  // lowered before the look: a change after it raises it again
    struct stat b {};
    if (::stat((folder + "/" + kFileName).c_str(), &b) == 0 && f.ino == b.st_ino && f.dev == b.st_dev)
      return f.fd;
    it->second.Close();
    g_files.erase(it);
  }
  if (create) EnsureFolder(folder);
  // Made even for a reader when the folder exists: it may hold records of
  // the earlier store to take over.
  const std::string path = folder + "/" + kFileName;
  // Never through a link: a write of the store lands in its own file only.
  int fd = korv::files::OpenOrCreate(path.c_str(), korv::files::Kind::File, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  ShareFile(fd);
  struct stat at {};
  if (::fstat(fd, &at) != 0) {
    ::close(fd);
    return -1;
  }
  // The copy, never through a link either; without one the store works
  // alone until a start makes it anew.
  const int copyFd =
      korv::files::OpenOrCreate(folder + "/" + kCopyName, korv::files::Kind::File, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (copyFd >= 0) ShareFile(copyFd);
  {
    Flock lock(fd);
    TakeOldRecords(folder, fd, copyFd);
  }
  File& f = g_files[folder];
  f.fd = fd;
  f.copyFd = copyFd;
  f.dev = at.st_dev;
  f.ino = at.st_ino;
  f.watch = korv::FileWatch::Create(fd, folder);
  OpenLockPage(folder, f);
  return fd;
}

// The store of the installation as StoreFd left it (under g_opMu).
File& Of(const std::string& install) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_files[Folder(install)];
}

// Slots into the store, then into its copy (under g_opMu). False (errno)
// when the store's write failed; a copy that cannot be written is made
// whole from the store at the next start.
bool WriteSlots(const File& f, const void* p, size_t n, off_t at) {
  if (!korv::files::PWriteAll(f.fd, p, n, at)) return false;
  if (f.copyFd >= 0) (void)korv::files::PWriteAll(f.copyFd, p, n, at);
  return true;
}

// What was written is on disk where writes are durable, else noted for the
// caller's group sync: the store and its copy alike.
bool Written(const std::string& install, const File& f, bool folderToo) {
  NoteWritten(Folder(install) + "/" + kFileName, folderToo);
  if (f.copyFd >= 0) NoteWritten(Folder(install) + "/" + kCopyName, folderToo);
  if (!WritesDurable()) return true;
  const bool ok = ::fdatasync(f.fd) == 0;
  const int e = errno;
  if (f.copyFd >= 0) (void)::fdatasync(f.copyFd);
  errno = e;
  return ok;
}

// Under g_opMu and the writers' lock: new records into free slots from the
// hint on. The slots' size words are read a chunk at a time and kept: one
// read finds the free slots of many batches while this process is the only
// writer.
bool PutNewLocked(const std::string& install, File& f, NstkRecord* const* recs, size_t count) {
  const int fd = f.fd;
  f.Writing();
  int32_t& hint = f.hint;
  std::vector<unsigned char> chunk;
  if (f.taken.size() != kCacheSlots) f.taken.assign(kCacheSlots, 0);
  std::vector<int32_t> ids;
  ids.reserve(count);
  for (int64_t tries = 0; ids.size() < count && tries < kMaxEntryId; ++tries) {
    const int32_t id = hint;
    hint = id >= kMaxEntryId ? 1 : id + 1;
    if (f.cacheFirst == 0 || id < f.cacheFirst || id - f.cacheFirst >= static_cast<int32_t>(kCacheSlots)) {
      chunk.resize(kCacheSlots * kSlot);
      size_t got = 0;
      f.cacheFirst = 0;
      if (!PReadAll(fd, chunk.data(), chunk.size(), static_cast<off_t>(id - 1) * kSlot, got)) return false;
      for (size_t i = 0; i < kCacheSlots; ++i)
        f.taken[i] = i * kSlot + 4 <= got && Get32(chunk.data() + i * kSlot) != 0;
      f.cacheFirst = id;
    }
    if (f.taken[static_cast<size_t>(id - f.cacheFirst)]) continue;
    ids.push_back(id);
  }
  if (ids.size() < count) {
    errno = ENOSPC;
    return false;
  }
  // Runs of adjacent slots, one write each.
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i < count;) {
    size_t j = i + 1;
    while (j < count && ids[j] == ids[j - 1] + 1) ++j;
    bytes.assign((j - i) * kSlot, 0);
    for (size_t k = i; k < j; ++k) {
      NstkRecord copy = *recs[k];
      copy.EntryId = ids[k];
      Encode(copy, bytes.data() + (k - i) * kSlot);
    }
    if (!WriteSlots(f, bytes.data(), bytes.size(), static_cast<off_t>(ids[i] - 1) * kSlot)) {
      // The runs written before stand (their IDs given); this one and
      // those after are not stored. What the failed write left is read
      // again.
      const int e = errno;
      hint = std::min(hint, ids[i]);
      f.cacheFirst = 0;
      (void)Written(install, f, true);
      errno = e;
      return false;
    }
    for (size_t k = i; k < j; ++k) {
      recs[k]->EntryId = ids[k];
      f.Known(ids[k], true);
    }
    i = j;
  }
  if (!Written(install, f, true)) {
    for (size_t k = 0; k < count; ++k) recs[k]->EntryId = 0;
    return false;
  }
  return true;
}

}  // namespace

void Encode(const NstkRecord& rec, unsigned char out[NSTK_RECORD_SIZE]) {
  std::memset(out, 0, NSTK_RECORD_SIZE);
  const int32_t words[] = {rec.Size,   rec.Reserved, rec.EntryId, rec.Number,
                           static_cast<int32_t>(rec.Time), rec.Value2, rec.Value1,
                           rec.Value3, rec.Value4, rec.Value5, rec.Value6, rec.Value7,
                           rec.Value8, rec.Value9};
  for (size_t i = 0; i < std::size(words); ++i) Put32(out + 4 * i, static_cast<uint32_t>(words[i]));
  std::memcpy(out + 56, rec.NetId, sizeof rec.NetId);
  std::memcpy(out + 61, rec.GroupId, sizeof rec.GroupId);
  Put32(out + 68, static_cast<uint32_t>(rec.GroupNo));
  Put32(out + 72, static_cast<uint32_t>(rec.Value10));
  Put32(out + 76, static_cast<uint32_t>(rec.Value11));
}

void Decode(const unsigned char in[NSTK_RECORD_SIZE], NstkRecord& rec) {
  auto w = [&](size_t off) { return static_cast<int32_t>(Get32(in + off)); };
  rec.Size = w(0);
  rec.Reserved = w(4);
  rec.EntryId = w(8);
  rec.Number = w(12);
  rec.Time = Get32(in + 16);
  rec.Value2 = w(20);
  rec.Value1 = w(24);
  rec.Value3 = w(28);
  rec.Value4 = w(32);
  rec.Value5 = w(36);
  rec.Value6 = w(40);
  rec.Value7 = w(44);
  rec.Value8 = w(48);
  rec.Value9 = w(52);
  std::memcpy(rec.NetId, in + 56, sizeof rec.NetId);
  std::memcpy(rec.GroupId, in + 61, sizeof rec.GroupId);
  rec.GroupNo = w(68);
  rec.Value10 = w(72);
  rec.Value11 = w(76);
}

std::string Folder(const std::string& install) { return install + "/service/NoticeStack"; }

bool Put(const std::string& install, NstkRecord& rec) {
  std::lock_guard<std::mutex> op(g_opMu);
  if (rec.EntryId < 0) {
    errno = EINVAL;
    return false;
  }
  const int fd = StoreFd(install, true);
  if (fd < 0) return false;
  File& f = Of(install);
  if (rec.EntryId != 0) {
    unsigned char bytes[kSlot] = {};
    Encode(rec, bytes);
    f.Writing();
    if (!WriteSlots(f, bytes, kSlot, static_cast<off_t>(rec.EntryId - 1) * kSlot)) {
      f.cacheFirst = 0;
      return false;
    }
    f.Known(rec.EntryId, true);
    return Written(install, f, true);
  }
  // A new record takes the first free slot from this process's hint on,
  // under the writers' lock: two writers never share an ID.
  PageLock::Hold lock(f.lock);
  if (!lock.Held()) return false;
  NstkRecord* one = &rec;
  return PutNewLocked(install, f, &one, 1);
}

bool PutNew(const std::string& install, NstkRecord* const* recs, size_t count) {
  if (count == 0) return true;
  std::lock_guard<std::mutex> op(g_opMu);
  const int fd = StoreFd(install, true);
  if (fd < 0) return false;
  File& f = Of(install);
  PageLock::Hold lock(f.lock);
  if (!lock.Held()) return false;
  return PutNewLocked(install, f, recs, count);
}

bool Get(const std::string& install, NstkRecord& rec) {
  std::lock_guard<std::mutex> op(g_opMu);
  if (rec.EntryId <= 0) {
    errno = ENOENT;
    return false;
  }
  const int fd = StoreFd(install, false);
  if (fd < 0) return false;
  unsigned char bytes[kSlot];
  size_t got = 0;
  if (!PReadAll(fd, bytes, kSlot, static_cast<off_t>(rec.EntryId - 1) * kSlot, got)) return false;
  if (got < NSTK_RECORD_SIZE || Get32(bytes) == 0) {
    errno = ENOENT;
    return false;
  }
  if (Get32(bytes) != NSTK_RECORD_SIZE) {
    errno = EBADMSG;
    return false;
  }
  const int32_t id = rec.EntryId;
  Decode(bytes, rec);
  rec.EntryId = id;
  return true;
}

bool Delete(const std::string& install, int32_t entryId) {
  std::lock_guard<std::mutex> op(g_opMu);
  if (entryId <= 0) {
    errno = ENOENT;
    return false;
  }
  const int fd = StoreFd(install, false);
  if (fd < 0) return false;
  unsigned char head[4] = {};
  size_t got = 0;
  const off_t at = static_cast<off_t>(entryId - 1) * kSlot;
  if (!PReadAll(fd, head, sizeof head, at, got)) return false;
  if (got < sizeof head || Get32(head) == 0) {
    errno = ENOENT;
    return false;
  }
  const unsigned char zeros[kSlot] = {};
  File& f = Of(install);
  f.Writing();
  if (!WriteSlots(f, zeros, kSlot, at)) {
    f.cacheFirst = 0;
    return false;
  }
  f.Known(entryId, false);
  // A freed slot is taken again from the lowest one on.
  if (entryId < f.hint) f.hint = entryId;
  return Written(install, f, false);
}

bool Clear(const std::string& install) {
  std::lock_guard<std::mutex> op(g_opMu);
  const std::string folder = Folder(install);
  // The file goes whole, and with it records of the earlier store and
  // temporary files a killed writer left behind. Its copy first: a clearing
  // cut short never leaves a copy that a start would take the records from.
  if (::unlink((folder + "/" + kCopyName).c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return false;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return errno == ENOENT;
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d))
    if (std::strncmp(e->d_name, "rec", 3) == 0) names.emplace_back(e->d_name);
  int err = errno;
  ::closedir(d);
  for (const std::string& n : names)
    if (::unlink((folder + "/" + n).c_str()) != 0 && errno != ENOENT) err = errno;
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (auto it = g_files.find(folder); it != g_files.end()) {
      // Whatever the others knew of the slots is gone with the file.
      it->second.Writing();
      it->second.Close();
      g_files.erase(it);
    }
  }
  errno = err;
  return err == 0;
}

namespace {

// One of the two files as a start finds it: its whole slots, and what it is.
struct Look {
  int found = NSTK_STORE_OK;
  int err = 0;
  bool exists = false;
  std::vector<unsigned char> slots;  // its whole slots
  size_t foreign = 0;                // slots that are neither a record nor free
};
enum class Slot { Absent, Free, Record, Foreign };

Slot KindOf(const Look& l, size_t i) {
  if ((i + 1) * kSlot > l.slots.size()) return Slot::Absent;
  const unsigned char* p = l.slots.data() + i * kSlot;
  if (Get32(p) == NSTK_RECORD_SIZE) return Slot::Record;
  for (size_t k = 0; k < kSlot; ++k)
    if (p[k] != 0) return Slot::Foreign;
  return Slot::Free;
}

Look LookAt(const std::string& path) {
  Look l;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    l.err = errno;
    l.found = errno == ENOENT ? NSTK_STORE_MISSING : NSTK_STORE_UNREADABLE;
    return l;
  }
  l.exists = true;
  if (!S_ISREG(st.st_mode)) {
    l.found = NSTK_STORE_NOT_A_FILE;
    return l;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    l.err = errno;
    l.found = NSTK_STORE_UNREADABLE;
    return l;
  }
  std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  const bool read = PReadAll(fd, bytes.data(), bytes.size(), 0, got);
  l.err = errno;
  ::close(fd);
  if (!read) {
    l.found = NSTK_STORE_UNREADABLE;
    return l;
  }
  bytes.resize(got);
  if (got == 0) {
    l.found = NSTK_STORE_EMPTY;
    return l;
  }
  l.err = 0;
  bytes.resize(got / kSlot * kSlot);
  l.slots = std::move(bytes);
  for (size_t i = 0; i < l.slots.size() / kSlot; ++i) l.foreign += KindOf(l, i) == Slot::Foreign ? 1 : 0;
  if (got % kSlot != 0)
    l.found = NSTK_STORE_CUT;
  else if (l.foreign > 0)
    l.found = NSTK_STORE_LAYOUT;
  return l;
}

// The slots written whole in place of path (temporary file, synced, renamed,
// its folder synced).
bool WriteWhole(const std::string& path, const std::vector<unsigned char>& slots) {
  return ReplaceFile(path, std::string_view(reinterpret_cast<const char*>(slots.data()), slots.size()), true);
}

}  // namespace

bool Repair(const std::string& install, RepairResult& out) {
  std::lock_guard<std::mutex> op(g_opMu);
  out = RepairResult{};
  const std::string folder = Folder(install);
  const std::string mainPath = folder + "/" + kFileName, copyPath = folder + "/" + kCopyName;
  // Nobody of this process keeps the files open through what follows.
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (auto it = g_files.find(folder); it != g_files.end()) {
      it->second.Writing();
      it->second.Close();
      g_files.erase(it);
    }
  }
  const Look m = LookAt(mainPath), c = LookAt(copyPath);
  out.found = m.found;
  out.copyFound = c.found;
  out.error = m.err != 0 ? m.err : c.err;
  if (!m.exists && !c.exists) return true;  // never made, or cleared
  // Each slot from the store while it holds a record or is free there (it
  // is written first), else from the copy.
  const size_t n = std::max(m.slots.size(), c.slots.size()) / kSlot;
  std::vector<unsigned char> slots(n * kSlot, 0);
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    const Slot ms = KindOf(m, i), cs = KindOf(c, i);
    const Look* from = nullptr;
    if (ms == Slot::Record || ms == Slot::Free)
      from = &m;
    else if (cs == Slot::Record || cs == Slot::Free)
      from = &c;
    if (from == &c && cs == Slot::Record) ++out.restored;
    // Spoilt past the end of the other file, whole: nothing was there.
    const bool pastWhole = (ms == Slot::Absent && m.found == NSTK_STORE_OK) || (cs == Slot::Absent && c.found == NSTK_STORE_OK);
    if (!from && !pastWhole) ++out.lost;
    if (from) std::memcpy(slots.data() + i * kSlot, from->slots.data() + i * kSlot, kSlot);
    if (from && KindOf(*from, i) == Slot::Record) {
      ++out.records;
      used = i + 1;
    }
  }
  // Free slots past the last record need no place.
  slots.resize(std::max(used * kSlot, m.found == NSTK_STORE_OK ? m.slots.size() : 0));
  // A store whose own records all stand, and that ends where no record of
  // its copy follows, stays as it is.
  if (m.found == NSTK_STORE_OK && out.restored > 0) out.found = NSTK_STORE_SHORT;
  const bool mainChanged = out.found != NSTK_STORE_OK;
  if (mainChanged) {
    if (m.exists && m.found != NSTK_STORE_EMPTY && m.found != NSTK_STORE_NOT_A_FILE) {
      // Kept for whoever wants to look at it.
      for (int i = 0; i < 100; ++i) {
        const std::string aside = AsideName(install, i, kFileName);
        if (::link(mainPath.c_str(), aside.c_str()) == 0) {
          out.aside = aside;
          break;
        }
        if (errno != EEXIST) break;
      }
    }
    if (!WriteWhole(mainPath, slots)) return false;
  }
  const bool copyEqual = c.found == NSTK_STORE_OK && c.slots.size() >= slots.size() &&
                         std::memcmp(c.slots.data(), slots.data(), slots.size()) == 0 &&
                         std::all_of(c.slots.begin() + static_cast<std::ptrdiff_t>(slots.size()), c.slots.end(),
                                     [](unsigned char b) { return b == 0; });
  if (!copyEqual) {
    if (c.found == NSTK_STORE_NOT_A_FILE) {
      errno = EISDIR;
      return false;  // the start moves such a thing aside first
    }
    if (!WriteWhole(copyPath, slots)) return false;
    out.copyMade = true;
  }
  return true;
}

bool ReadNext(const std::string& install, int32_t& cursor, NstkRecord& rec) {
  std::lock_guard<std::mutex> op(g_opMu);
  const int fd = StoreFd(install, false);
  if (fd < 0) return false;
  if (cursor < 0) cursor = 0;
  // Whole pages at a time: the walk of 10,000 entries reads their slots once.
  constexpr size_t kChunk = 64 * kSlot;
  unsigned char buf[kChunk];
  for (int64_t at = static_cast<int64_t>(cursor) * kSlot;; at += kChunk) {
    size_t got = 0;
    if (!PReadAll(fd, buf, kChunk, static_cast<off_t>(at), got)) return false;
    for (size_t off = 0; off + NSTK_RECORD_SIZE <= got; off += kSlot) {
      if (Get32(buf + off) != NSTK_RECORD_SIZE) continue;
      const int32_t id = static_cast<int32_t>((at + static_cast<int64_t>(off)) / static_cast<int64_t>(kSlot)) + 1;
      Decode(buf + off, rec);
      rec.EntryId = id;
      cursor = id;
      return true;
    }
    if (got < kChunk) return false;
  }
}

}  // namespace korv::nstk::store
