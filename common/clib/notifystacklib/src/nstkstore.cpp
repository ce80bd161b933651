#include "korv/filemode.h"
#include "korv/folderwatch.h"
#include "nstkstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "nstkfile.h"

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
  int32_t hint = 1;
  dev_t dev = 0;  // the file the descriptor holds
  ino_t ino = 0;
  // Raised when the file is renamed, removed or replaced: while it stays
  // down the name still leads here, and no look at the name is needed.
  std::shared_ptr<korv::FileWatch> watch;
};
std::mutex g_mu;
std::map<std::string, File> g_files;
// One operation at a time in this process: the file's lock keeps other
// processes out, but every thread here shares the one descriptor (and so
// its lock), and a new record's search for a free slot must not meet
// another's.
std::mutex g_opMu;


// Records of the earlier store move into their slots, once.
void TakeOldRecords(const std::string& folder, int fd) {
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
    if (ok && ::pwrite(fd, bytes, kSlot, static_cast<off_t>(id - 1) * kSlot) == static_cast<ssize_t>(kSlot))
      ::unlink(path.c_str());
  }
  if (!old.empty()) (void)::fsync(fd);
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
    ::close(it->second.fd);
    g_files.erase(it);
  }
  if (create) EnsureFolder(folder);
  // Made even for a reader when the folder exists: it may hold records of
  // the earlier store to take over.
  const std::string path = folder + "/" + kFileName;
  int fd = korv::files::OpenOrCreate(path.c_str(), korv::files::Kind::File, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ShareFile(fd);
  struct stat at {};
  if (::fstat(fd, &at) != 0) {
    ::close(fd);
    return -1;
  }
  {
    Flock lock(fd);
    TakeOldRecords(folder, fd);
  }
  g_files[folder] = File{fd, 1, at.st_dev, at.st_ino, korv::FileWatch::Create(fd, folder)};
  return fd;
}

int32_t& Hint(const std::string& install) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_files[Folder(install)].hint;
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
  unsigned char bytes[kSlot] = {};
  if (rec.EntryId != 0) {
    Encode(rec, bytes);
    if (::pwrite(fd, bytes, kSlot, static_cast<off_t>(rec.EntryId - 1) * kSlot) != static_cast<ssize_t>(kSlot))
      return false;
    NoteWritten(Folder(install) + "/" + kFileName, true);
    return !WritesDurable() || ::fdatasync(fd) == 0;
  }
  // A new record takes the first free slot from this process's hint on,
  // under the file's lock: two writers never share an ID.
  Flock lock(fd);
  if (!lock.Held()) return false;
  int32_t& hint = Hint(install);
  for (int64_t tries = 0; tries < kMaxEntryId; ++tries) {
    const int32_t id = hint;
    hint = id >= kMaxEntryId ? 1 : id + 1;
    unsigned char head[4] = {};
    size_t got = 0;
    if (!PReadAll(fd, head, sizeof head, static_cast<off_t>(id - 1) * kSlot, got)) return false;
    if (got == sizeof head && Get32(head) != 0) continue;  // taken
    NstkRecord copy = rec;
    copy.EntryId = id;
    Encode(copy, bytes);
    if (::pwrite(fd, bytes, kSlot, static_cast<off_t>(id - 1) * kSlot) != static_cast<ssize_t>(kSlot)) return false;
    if (WritesDurable() && ::fdatasync(fd) != 0) return false;
    NoteWritten(Folder(install) + "/" + kFileName, true);
    rec.EntryId = id;
    return true;
  }
  errno = ENOSPC;
  return false;
}

bool PutNew(const std::string& install, NstkRecord* const* recs, size_t count) {
  if (count == 0) return true;
  std::lock_guard<std::mutex> op(g_opMu);
  const int fd = StoreFd(install, true);
  if (fd < 0) return false;
  Flock lock(fd);
  if (!lock.Held()) return false;
  int32_t& hint = Hint(install);
  // The slots' size words are read a chunk at a time: one read finds the
  // free slots of a whole batch.
  constexpr size_t kChunkSlots = 64;
  std::vector<unsigned char> chunk(kChunkSlots * kSlot);
  int32_t chunkFirst = 0;  // the ID of the chunk's first slot (0: none read)
  size_t chunkGot = 0;
  std::vector<int32_t> ids;
  ids.reserve(count);
  for (int64_t tries = 0; ids.size() < count && tries < kMaxEntryId; ++tries) {
    const int32_t id = hint;
    hint = id >= kMaxEntryId ? 1 : id + 1;
    if (chunkFirst == 0 || id < chunkFirst || id >= chunkFirst + static_cast<int32_t>(kChunkSlots)) {
      chunkFirst = id;
      if (!PReadAll(fd, chunk.data(), chunk.size(), static_cast<off_t>(id - 1) * kSlot, chunkGot)) return false;
    }
    const size_t off = static_cast<size_t>(id - chunkFirst) * kSlot;
    if (off + 4 <= chunkGot && Get32(chunk.data() + off) != 0) continue;  // taken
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
    if (!korv::files::PWriteAll(fd, bytes.data(), bytes.size(), static_cast<off_t>(ids[i] - 1) * kSlot)) {
      // The runs written before stand (their IDs given); this one and
      // those after are not stored.
      const int e = errno;
      hint = std::min(hint, ids[i]);
      if (WritesDurable()) (void)::fdatasync(fd);
      NoteWritten(Folder(install) + "/" + kFileName, true);
      errno = e;
      return false;
    }
    for (size_t k = i; k < j; ++k) recs[k]->EntryId = ids[k];
    i = j;
  }
  if (WritesDurable() && ::fdatasync(fd) != 0) {
    for (size_t k = 0; k < count; ++k) recs[k]->EntryId = 0;
    return false;
  }
  NoteWritten(Folder(install) + "/" + kFileName, true);
  return true;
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
  if (::pwrite(fd, zeros, kSlot, at) != static_cast<ssize_t>(kSlot)) return false;
  {
    // A freed slot is taken again from the lowest one on.
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_files.find(Folder(install));
    if (it != g_files.end() && entryId < it->second.hint) it->second.hint = entryId;
  }
  NoteWritten(Folder(install) + "/" + kFileName, false);
  return !WritesDurable() || ::fdatasync(fd) == 0;
}

bool Clear(const std::string& install) {
  std::lock_guard<std::mutex> op(g_opMu);
  const std::string folder = Folder(install);
  // The file goes whole, and with it records of the earlier store and
  // temporary files a killed writer left behind.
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
      ::close(it->second.fd);
      g_files.erase(it);
    }
  }
  errno = err;
  return err == 0;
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
