#include "nstkstatus.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "korv/filemode.h"
#include "korv/process.h"
#include "nstkindex.h"
#include "nstklock.h"
#include "notifystacklib.h"

namespace korv::nstk::status {

namespace {

// The file: a first page (the header, mapped by every process that uses
// the store), then records, each at an offset that is a multiple of 8:
//   magic "NSR1" (4), number (4), payload length (4), sum (4), payload,
//   zeros up to the next multiple of 8.
// The payload is the status section's keys and values, each as a 16-bit
// length and its bytes; an empty payload says the entry has no status.
// Integers are little-endian, as the machines this runs on.
constexpr size_t kPage = 4096;
constexpr char kMagic[8] = {'K', 'N', 'S', 'S', 'T', 'A', 'T', '1'};
constexpr uint32_t kRecordMagic = 0x3152534E;  // "NSR1"
constexpr uint32_t kMigrated = 1;               // the old status files are in it
constexpr uint32_t kReplaced = 2;               // a new file stands at the name
constexpr const char* kFileName = "nsstore.dat";
constexpr size_t kHead = 16;
// Written anew once the records left behind pass this and the live ones.
constexpr uint64_t kTidyAbove = 8u << 20;

struct Header {
  char magic[8];
  uint32_t version;
  uint32_t flags;
  uint64_t end;  // the records end here
};
static_assert(sizeof(Header) == 24);
// In the first page after the header: the writers' lock (PageLock).
static_assert(sizeof(Header) <= PageLock::kMarkAt && PageLock::kEnd <= kPage);

uint64_t Padded(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

uint32_t Sum(int32_t number, std::string_view payload) {
  uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ULL;
  };
  const uint32_t len = static_cast<uint32_t>(payload.size());
  mix(&number, sizeof number);
  mix(&len, sizeof len);
  mix(payload.data(), payload.size());
  const uint32_t s = static_cast<uint32_t>(h ^ (h >> 32));
  return s == 0 ? 1 : s;
}

std::string Encode(const Section& sec) {
  std::string out;
  for (const auto& [k, v] : sec.Items()) {
    for (const std::string* t : {&k, &v}) {
      const size_t n = std::min<size_t>(t->size(), 0xFFFF);
      out.push_back(static_cast<char>(n & 0xFF));
      out.push_back(static_cast<char>(n >> 8));
      out.append(t->data(), n);
    }
  }
  return out;
}

bool Decode(std::string_view in, Section& out) {
  out = Section();
  auto take = [&](std::string& t) {
    if (in.size() < 2) return false;
    const size_t n = static_cast<unsigned char>(in[0]) | static_cast<size_t>(static_cast<unsigned char>(in[1])) << 8;
    if (in.size() < 2 + n) return false;
    t.assign(in.substr(2, n));
    in.remove_prefix(2 + n);
    return true;
  };
  while (!in.empty()) {
    std::string k, v;
    if (!take(k) || !take(v)) return false;
    out.Set(k, std::move(v));
  }
  return true;
}


// The payload of the record at loc (read whole with its head); false with errno.
bool ReadRecord(int fd, Loc loc, std::string& payload) {
  std::string rec(loc.size, '\0');
  if (loc.size < kHead || !korv::files::PReadAll(fd, rec.data(), rec.size(), static_cast<off_t>(loc.at))) return false;
  uint32_t head[4];
  std::memcpy(head, rec.data(), sizeof head);
  if (head[0] != kRecordMagic || kHead + head[2] > rec.size()) {
    errno = EBADMSG;
    return false;
  }
  payload.assign(rec.data() + kHead, head[2]);
  return true;
}

// The number of an old status file name ns<n>.dat, 0 for any other.
int OldFileNumber(const char* name) {
  const size_t len = std::strlen(name);
  if (len < 7 || std::strncmp(name, "ns", 2) != 0 || std::strcmp(name + len - 4, ".dat") != 0) return 0;
  long v = 0;
  for (size_t i = 2; i < len - 4; ++i) {
    if (name[i] < '0' || name[i] > '9' || v > 99999999) return 0;
    v = v * 10 + (name[i] - '0');
  }
  return v > 0 && v <= 0x7FFFFFFF ? static_cast<int>(v) : 0;
}

// One installation's store as this process knows it.
class Store {
 public:
  explicit Store(std::string install)
      : install_(std::move(install)), folder_(install_ + "/service/NoticeStatus"), path_(folder_ + "/" + kFileName) {}

  const std::string& Path() const { return path_; }
  // Under mu: lets go of the file (moved away at a start).
  void LetGo() { Close(); }

  // Under mu: the store made ready for use (opened, its index brought up to
  // date). create: made when missing. False with errno (ENOENT: no store).
  bool Ready(bool create) {
    // A forked child opens the store itself: the lock of an inherited
    // descriptor would be its parent's too.
    if (fd_ >= 0 && (pid_ != korv::OwnPid() || (Flags() & kReplaced) != 0)) Close();
    if (fd_ < 0 && !Open(create)) return false;
    return CatchUp(false);
  }

  // Under mu: the section of n; Missing when it has none.
  LoadStatus Read(int n, Section& out) {
    out = Section();
    if (!Ready(false)) {
      if (errno != ENOENT) return LoadStatus::Error;
      return OldFile(n, out);
    }
    Loc loc;
    if (!index_.Find(n, loc)) return (Flags() & kMigrated) ? LoadStatus::Missing : OldFile(n, out);
    std::string payload;
    if (!ReadRecord(fd_, loc, payload)) return LoadStatus::Error;
    if (!Decode(payload, out)) {
      errno = EBADMSG;
      return LoadStatus::Error;
    }
    return LoadStatus::Ok;
  }

  // Under mu: appends n's new section (empty: no status), under the
  // file's lock. False with errno.
  bool Write(int n, const std::function<bool(Section&)>& change, bool* had = nullptr) {
    for (int tries = 0;; ++tries) {
      if (!Ready(true)) return false;
      if (!writable_) {
        errno = EACCES;
        return false;
      }
      Lock lock(*this);
      if (!lock.Held()) return false;
      // Replaced while this process waited for the lock: the new one.
      if ((Flags() & kReplaced) != 0) {
        if (tries > 8) {
          errno = EAGAIN;
          return false;
        }
        continue;
      }
      if (!CatchUp(true)) return false;
      Section sec;
      Loc loc;
      const bool known = index_.Find(n, loc);
      if (had) *had = known || (!(Flags() & kMigrated) && OldFileExists(n));
      if (known) {
        std::string payload;
        if (!ReadRecord(fd_, loc, payload)) return false;
        if (!Decode(payload, sec)) sec = Section();
      } else if (!(Flags() & kMigrated)) {
        if (OldFile(n, sec) == LoadStatus::Error) return false;
      }
      if (!change(sec)) return false;
      if (sec.Empty() && !known) {
        // Nothing stored to remove (but an old file, where one is left).
        if (!(Flags() & kMigrated)) RemoveOldFile(n);
        return true;
      }
      if (!AppendLocked(n, Encode(sec))) return false;
      if (!(Flags() & kMigrated)) RemoveOldFile(n);
      break;
    }
    if (WritesDurable()) {
      if (::fdatasync(fd_) != 0) return false;
    } else {
      NoteWritten(path_, false);
    }
    return true;
  }

  // Under mu: every entry's status goes but that of the numbers kept.
  bool KeepOnly(const std::vector<int>* keep) {
    std::set<int> kept;
    if (keep) kept.insert(keep->begin(), keep->end());
    // Status files of an earlier installation left beside the store (or
    // where there is none yet) go too, but those of kept entries while
    // they are still read.
    RemoveOldFiles(keep ? &kept : nullptr);
    if (!Ready(false)) return errno == ENOENT;  // nothing stored
    if (!writable_) {
      errno = EACCES;
      return false;
    }
    if (!keep) {
      // A new, empty store in its place.
      Lock lock(*this);
      if (!lock.Held()) return false;
      const bool ok = ReplaceLocked({}, {});
      lock.Release();
      Close();
      return ok;
    }
    std::vector<int> drop;
    index_.ForEach([&](int32_t n, Loc) {
      if (!kept.count(n)) drop.push_back(n);
    });
    for (int n : drop)
      if (!Write(n, [](Section& s) {
            s = Section();
            return true;
          }))
        return false;
    return true;
  }

  // Under mu: writes the store anew when the dead records outweigh the
  // live ones. The copy of what stood at its start is made without the
  // file's lock (the records are never changed); only the records added
  // meanwhile and the switch are made under it.
  void Tidy(std::unique_lock<std::mutex>& lk) {
    if (fd_ < 0 || !writable_ || (Flags() & kReplaced) != 0 || !CatchUp(false)) return;
    const uint64_t end = scanned_;
    const uint64_t dead = end - kPage - live_;
    if (dead <= kTidyAbove || dead <= live_) return;
    // The live records in file order, as they stand now.
    std::vector<std::pair<uint64_t, std::pair<int, uint32_t>>> live;
    live.reserve(index_.Size());
    index_.ForEach([&](int32_t n, Loc loc) { live.push_back({loc.at, {n, loc.size}}); });
    std::sort(live.begin(), live.end());
    const uint64_t opened = opened_;
    const int keepFd = ::dup(fd_);  // the old file stays open while the copy runs
    if (keepFd < 0) return;
    lk.unlock();
    const std::string tmp = path_ + ".new";
    bool ok = true;
    Index fresh;
    const int out = korv::files::OpenOrCreate(tmp.c_str(), korv::files::Kind::File, O_RDWR | O_TRUNC | O_CLOEXEC);
    uint64_t at = kPage;
    if (out < 0) ok = false;
    std::string chunk;
    for (size_t i = 0; ok && i < live.size(); ++i) {
      const uint64_t size = live[i].second.second;
      std::string rec(size, '\0');
      ok = korv::files::PReadAll(keepFd, rec.data(), rec.size(), static_cast<off_t>(live[i].first));
      chunk += rec;
      fresh.Set(live[i].second.first, Loc{at, static_cast<uint32_t>(size)});
      at += size;
      if (ok && (chunk.size() >= (1u << 20) || i + 1 == live.size())) {
        ok = korv::files::PWriteAll(out, chunk.data(), chunk.size(), static_cast<off_t>(at - chunk.size()));
        chunk.clear();
      }
    }
    ok = ok && ::fdatasync(out) == 0;
    ::close(keepFd);
    lk.lock();
    if (!ok || fd_ < 0 || opened_ != opened || (Flags() & kReplaced) != 0) {
      if (out >= 0) ::close(out);
      ::unlink(tmp.c_str());
      return;
    }
    Lock lock(*this);
    if (!lock.Held() || !CatchUp(true)) {
      ::close(out);
      ::unlink(tmp.c_str());
      return;
    }
    // The records added since the copy began, after it, in their order.
    for (uint64_t r = end; ok && r < scanned_;) {
      uint32_t head[4] = {};
      ok = korv::files::PReadAll(fd_, head, sizeof head, static_cast<off_t>(r));
      const uint64_t size = Padded(kHead + head[2]);
      std::string rec(size, '\0');
      ok = ok && korv::files::PReadAll(fd_, rec.data(), rec.size(), static_cast<off_t>(r));
      ok = ok && korv::files::PWriteAll(out, rec.data(), rec.size(), static_cast<off_t>(at));
      if (head[2] != 0)
        fresh.Set(static_cast<int32_t>(head[1]), Loc{at, static_cast<uint32_t>(size)});
      else
        fresh.Erase(static_cast<int32_t>(head[1]));
      at += size;
      r += size;
    }
    if (!FinishNewFile(out, tmp, Flags() & kMigrated, at, ok)) return;
    SyncFolder();
    std::atomic_ref<uint32_t>(header_->flags).fetch_or(kReplaced);
    lock.Release();
    Close();
    // The new file with what is known of it.
    if (Open(false)) {
      index_ = std::move(fresh);
      live_ = 0;
      index_.ForEach([&](int32_t, Loc loc) { live_ += loc.size; });
      scanned_ = at;
    }
  }

 private:
  // The writers' lock of the open store for a scope: the shared mutex of
  // its first page once made, else the file's flock.
  class Lock : public PageLock::Hold {
   public:
    explicit Lock(Store& s) : PageLock::Hold(s.lock_) {}
  };

  uint32_t Flags() const { return std::atomic_ref<uint32_t>(header_->flags).load(std::memory_order_acquire); }
  uint64_t End() const { return std::atomic_ref<uint64_t>(header_->end).load(std::memory_order_acquire); }

  void Close() {
    DropWindow();
    lock_.Detach();
    if (header_) ::munmap(header_, kPage);
    header_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    index_.Clear();
    scanned_ = kPage;
    live_ = 0;
  }

  bool Open(bool create) {
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    bool writable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EPERM)) fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create) {
      EnsureFolder(folder_);
      fd = korv::files::OpenOrCreate(path_.c_str(), korv::files::Kind::File, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      writable = fd >= 0;
    }
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int e = errno ? errno : EINVAL;
      ::close(fd);
      errno = e;
      return false;
    }
    if (st.st_size < static_cast<off_t>(kPage)) {
      // A new store: its first page, made once under the lock.
      if (!writable) {
        ::close(fd);
        errno = ENOENT;
        return false;
      }
      Flock lock(fd);
      bool ok = lock.Held() && ::fstat(fd, &st) == 0;
      if (ok && st.st_size < static_cast<off_t>(kPage)) {
        Header h{};
        std::memcpy(h.magic, kMagic, sizeof kMagic);
        h.version = 1;
        h.end = kPage;
        ok = korv::files::PWriteAll(fd, &h, sizeof h, 0) && ::ftruncate(fd, kPage) == 0;
      }
      if (!ok) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return false;
      }
    }
    void* map = ::mmap(nullptr, kPage, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    header_ = static_cast<Header*>(map);
    if (std::memcmp(header_->magic, kMagic, sizeof kMagic) != 0 || header_->version != 1) {
      ::munmap(map, kPage);
      ::close(fd);
      header_ = nullptr;
      errno = EBADMSG;
      return false;
    }
    fd_ = fd;
    writable_ = writable;
    pid_ = korv::OwnPid();
    ++opened_;
    index_.Clear();
    scanned_ = kPage;
    live_ = 0;
    lock_.Attach(fd_, writable_ ? header_ : nullptr);
    if (writable_) lock_.Make();
    if (writable_ && !(Flags() & kMigrated)) TakeOldFiles();
    return true;
  }

  // The index brought up to the end the header names. Under the file's
  // lock (locked) a torn record at the end (a writer killed in its write)
  // is cut off, so that the next record follows the last whole one.
  bool CatchUp(bool locked) {
    const uint64_t end = End();
    if (end <= scanned_) {
      if (locked && end < scanned_) return Repair(scanned_);
      return true;
    }
    std::string buf;
    uint64_t at = scanned_;
    while (at < end) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(end - at, 1u << 20));
      buf.resize(want);
      if (!korv::files::PReadAll(fd_, buf.data(), want, static_cast<off_t>(at))) {
        if (!locked) return true;  // a writer is still at it: what is whole so far
        return Repair(at);
      }
      size_t pos = 0;
      while (pos + kHead <= buf.size()) {
        uint32_t head[4];
        std::memcpy(head, buf.data() + pos, sizeof head);
        const uint64_t size = Padded(kHead + head[2]);
        if (head[0] != kRecordMagic) return locked ? Repair(at + pos) : true;
        if (pos + size > buf.size()) {
          if (at + pos + size > end) return locked ? Repair(at + pos) : true;
          if (pos == 0) {
            // A record longer than a chunk: read whole.
            buf.resize(static_cast<size_t>(size));
            if (!korv::files::PReadAll(fd_, buf.data(), buf.size(), static_cast<off_t>(at))) return locked ? Repair(at) : true;
            continue;
          }
          break;  // in the next chunk
        }
        const std::string_view payload(buf.data() + pos + kHead, head[2]);
        if (Sum(static_cast<int32_t>(head[1]), payload) != head[3]) return locked ? Repair(at + pos) : true;
        Note(static_cast<int32_t>(head[1]), at + pos, head[2]);
        pos += size;
        scanned_ = at + pos;
      }
      if (pos == 0) return locked ? Repair(at) : true;
      at += pos;
    }
    return true;
  }

  // n's last record: at `at`, with a payload of that length (0: no status).
  void Note(int32_t n, uint64_t at, uint32_t length) {
    Loc old;
    if (index_.Find(n, old)) live_ -= old.size;
    if (length == 0) {
      index_.Erase(n);
      return;
    }
    const Loc loc{at, static_cast<uint32_t>(Padded(kHead + length))};
    index_.Set(n, loc);
    live_ += loc.size;
  }

  // Under the lock: the records end at `at` (what followed was torn).
  bool Repair(uint64_t at) {
    if (!writable_) return true;
    std::atomic_ref<uint64_t>(header_->end).store(at, std::memory_order_release);
    scanned_ = at;
    return true;
  }

  // Under the lock, the index current: one record at the end.
  bool AppendLocked(int32_t n, const std::string& payload) {
    const uint64_t at = End();
    const uint64_t size = Padded(kHead + payload.size());
    std::string rec(size, '\0');
    const uint32_t head[4] = {kRecordMagic, static_cast<uint32_t>(n), static_cast<uint32_t>(payload.size()),
                              Sum(n, payload)};
    std::memcpy(rec.data(), head, sizeof head);
    std::memcpy(rec.data() + kHead, payload.data(), payload.size());
    if (char* to = AppendPlace(at, size))
      std::memcpy(to, rec.data(), rec.size());
    else if (!korv::files::PWriteAll(fd_, rec.data(), rec.size(), static_cast<off_t>(at)))
      return false;
    // Readers take records up to the end the header names: set once the
    // record is whole.
    std::atomic_ref<uint64_t>(header_->end).store(at + size, std::memory_order_release);
    Note(n, at, static_cast<uint32_t>(payload.size()));
    scanned_ = at + size;
    return true;
  }

  // Where a record of `size` bytes at `at` is written in memory: a shared
  // mapping of the file's places ahead of its end, allocated on disk before
  // it is mapped (a page the disk has no room for would end the process at
  // its first touch). A record goes there as it would by pwrite: into the
  // file's pages, which a killed writer leaves as they are and a sync
  // writes; the service appends one a request, and a system call each was a
  // sixth of its calls. Null: the place is written with pwrite (no room for
  // the places ahead, a file system that cannot allocate them, a long record).
  char* AppendPlace(uint64_t at, uint64_t size) {
    if (window_ && at >= windowAt_ && at + size <= windowAt_ + kWindow) return window_ + (at - windowAt_);
    DropWindow();
    if (size > kWindow / 2) return nullptr;
    const uint64_t from = at & ~static_cast<uint64_t>(kPage - 1);
    if (::fallocate(fd_, 0, static_cast<off_t>(from), static_cast<off_t>(kWindow)) != 0) return nullptr;
    void* map = ::mmap(nullptr, kWindow, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(from));
    if (map == MAP_FAILED) return nullptr;
    window_ = static_cast<char*>(map);
    windowAt_ = from;
    return window_ + (at - windowAt_);
  }
  void DropWindow() {
    if (window_) ::munmap(window_, kWindow);
    window_ = nullptr;
  }

  // A store written anew into tmp (its records up to at): its header, then
  // synced and put in the store's place; false (tmp removed) when anything
  // failed, also before (ok false). out is closed.
  bool FinishNewFile(int out, const std::string& tmp, uint32_t flags, uint64_t at, bool ok) {
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = 1;
    h.flags = flags;
    h.end = at;
    ok = ok && korv::files::PWriteAll(out, &h, sizeof h, 0) && ::ftruncate(out, static_cast<off_t>(std::max<uint64_t>(at, kPage))) == 0 &&
         ::fdatasync(out) == 0 && ::rename(tmp.c_str(), path_.c_str()) == 0;
    ::close(out);
    if (!ok) ::unlink(tmp.c_str());
    return ok;
  }

  // Under the lock: the store replaced by one holding the sections given.
  bool ReplaceLocked(const std::vector<int>& numbers, const std::vector<std::string>& payloads) {
    const std::string tmp = path_ + ".new";
    const int out = korv::files::OpenOrCreate(tmp.c_str(), korv::files::Kind::File, O_RDWR | O_TRUNC | O_CLOEXEC);
    if (out < 0) return false;
    uint64_t at = kPage;
    bool ok = true;
    for (size_t i = 0; ok && i < numbers.size(); ++i) {
      const uint64_t size = Padded(kHead + payloads[i].size());
      std::string rec(size, '\0');
      const uint32_t head[4] = {kRecordMagic, static_cast<uint32_t>(numbers[i]),
                                static_cast<uint32_t>(payloads[i].size()), Sum(numbers[i], payloads[i])};
      std::memcpy(rec.data(), head, sizeof head);
      std::memcpy(rec.data() + kHead, payloads[i].data(), payloads[i].size());
      ok = korv::files::PWriteAll(out, rec.data(), rec.size(), static_cast<off_t>(at));
      at += size;
    }
    if (!FinishNewFile(out, tmp, kMigrated, at, ok)) {
      return false;
    }
    SyncFolder();
    std::atomic_ref<uint32_t>(header_->flags).fetch_or(kReplaced);
    return true;
  }

  void SyncFolder() {
    const int d = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
      (void)::fsync(d);
      ::close(d);
    }
  }

  std::string OldFilePath(int n) const { return folder_ + "/ns" + std::to_string(n) + ".dat"; }
  LoadStatus OldFile(int n, Section& out) { return LoadSection(OldFilePath(n), std::to_string(n), out); }
  bool OldFileExists(int n) const {
    struct stat st {};
    return ::stat(OldFilePath(n).c_str(), &st) == 0;
  }
  void RemoveOldFile(int n) { ::unlink(OldFilePath(n).c_str()); }
  // Every old status file but those of `kept` where they are still read
  // (no store yet, or one the files have not been taken into).
  void RemoveOldFiles(const std::set<int>* kept) {
    const bool read = fd_ < 0 || !(Flags() & kMigrated);
    DIR* d = ::opendir(folder_.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d))
      if (const int n = OldFileNumber(e->d_name); n != 0 && !(read && kept && kept->count(n)))
        ::unlinkat(::dirfd(d), e->d_name, 0);
    ::closedir(d);
  }

  // Under mu with the store just opened for writing: the status files of
  // an earlier installation move into the store, once.
  void TakeOldFiles() {
    Lock lock(*this);
    if (!lock.Held() || (Flags() & kMigrated) != 0 || !CatchUp(true)) return;
    std::vector<int> old;
    if (DIR* d = ::opendir(folder_.c_str())) {
      while (dirent* e = ::readdir(d))
        if (const int n = OldFileNumber(e->d_name)) old.push_back(n);
      ::closedir(d);
    }
    std::sort(old.begin(), old.end());
    bool ok = true;
    for (int n : old) {
      // A record in the store is newer than the file.
      if (Loc loc; index_.Find(n, loc)) continue;
      Section sec;
      if (OldFile(n, sec) != LoadStatus::Ok || sec.Empty()) continue;
      ok = AppendLocked(n, Encode(sec)) && ok;
    }
    // On disk before the files go.
    if (!ok || ::fdatasync(fd_) != 0) return;
    for (int n : old) RemoveOldFile(n);
    SyncFolder();
    std::atomic_ref<uint32_t>(header_->flags).fetch_or(kMigrated);
  }

  std::string install_, folder_, path_;
  int fd_ = -1;
  bool writable_ = false;
  Header* header_ = nullptr;
  PageLock lock_;
  static constexpr uint64_t kWindow = 1u << 20;
  char* window_ = nullptr;  // AppendPlace's mapping, of the file's bytes from windowAt_
  uint64_t windowAt_ = 0;
  uint64_t scanned_ = kPage;
  uint64_t live_ = 0;    // bytes of the records the index names
  uint64_t opened_ = 0;  // files opened so far (the one open told apart)
  pid_t pid_ = 0;        // the process that opened it
  Index index_;

 public:
  std::mutex mu;
};

std::mutex g_storesMu;
// Never destroyed: other threads may still use a store at exit.
auto& g_stores = *new std::map<std::string, std::unique_ptr<Store>>;

Store& StoreOf(const std::string& install) {
  std::lock_guard<std::mutex> g(g_storesMu);
  auto& s = g_stores[install];
  if (!s) s = std::make_unique<Store>(install);
  return *s;
}

}  // namespace

std::string StoreFile(const std::string& install) { return install + "/service/NoticeStatus/" + kFileName; }

int Examine(const std::string& install, int& err) {
  err = 0;
  const std::string path = StoreFile(install);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    err = errno;
    return errno == ENOENT ? NSTK_STORE_OK : NSTK_STORE_UNREADABLE;
  }
  if (!S_ISREG(st.st_mode)) return NSTK_STORE_NOT_A_FILE;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    err = errno;
    return NSTK_STORE_UNREADABLE;
  }
  Header h{};
  const ssize_t n = ::pread(fd, &h, sizeof h, 0);
  ::close(fd);
  if (st.st_size == 0) return NSTK_STORE_EMPTY;
  if (n < 0) {
    err = errno;
    return NSTK_STORE_UNREADABLE;
  }
  const bool ours = n == static_cast<ssize_t>(sizeof h) && std::memcmp(h.magic, kMagic, sizeof kMagic) == 0;
  if (!ours) return NSTK_STORE_LAYOUT;
  if (h.version != 1) return NSTK_STORE_LAYOUT;
  // Its first page is written whole when it is made: a shorter file was cut.
  if (st.st_size < static_cast<off_t>(kPage) || h.end < kPage) return NSTK_STORE_CUT;
  // Its records end where its header says: a file ending before that was cut.
  if (h.end > static_cast<uint64_t>(st.st_size)) return NSTK_STORE_CUT;
  return NSTK_STORE_OK;
}

void Forget(const std::string& install) {
  Store& s = StoreOf(install);
  std::lock_guard<std::mutex> g(s.mu);
  s.LetGo();
}

LoadStatus Load(const std::string& install, int n, Section& out) {
  Store& s = StoreOf(install);
  std::lock_guard<std::mutex> g(s.mu);
  return s.Read(n, out);
}

bool Update(const std::string& install, int n, const std::function<bool(Section&)>& change) {
  Store& s = StoreOf(install);
  std::lock_guard<std::mutex> g(s.mu);
  return s.Write(n, change);
}

bool Remove(const std::string& install, int n) {
  Store& s = StoreOf(install);
  std::lock_guard<std::mutex> g(s.mu);
  bool had = false;
  if (!s.Write(
          n,
          [](Section& sec) {
            sec = Section();
            return true;
          },
          &had))
    return false;
  if (!had) errno = ENOENT;
  return had;
}

bool RemoveAllBut(const std::string& install, const std::vector<int>* keep) {
  Store& s = StoreOf(install);
  std::lock_guard<std::mutex> g(s.mu);
  return s.KeepOnly(keep);
}

void Tidy(const std::string& install) {
  Store& s = StoreOf(install);
  std::unique_lock<std::mutex> lk(s.mu);
  s.Tidy(lk);
}

void TidyAll() {
  std::vector<std::string> installs;
  {
    std::lock_guard<std::mutex> g(g_storesMu);
    for (const auto& [install, s] : g_stores) installs.push_back(install);
  }
  for (const std::string& i : installs) Tidy(i);
}

}  // namespace korv::nstk::status
