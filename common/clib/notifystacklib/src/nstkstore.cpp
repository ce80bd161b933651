#include "nstkstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

std::string RecordFile(const std::string& folder, int32_t id) {
  char name[32];
  std::snprintf(name, sizeof name, "/rec%010d.dat", static_cast<int>(id));
  return folder + name;
}

// The entry ID of a record file name, 0 for any other name.
int32_t IdOfName(const char* name) {
  if (std::strncmp(name, "rec", 3) != 0 || std::strlen(name) != 17 || std::strcmp(name + 13, ".dat") != 0)
    return 0;
  int64_t v = 0;
  for (int i = 3; i < 13; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    v = v * 10 + (name[i] - '0');
  }
  return v > 0 && v <= kMaxEntryId ? static_cast<int32_t>(v) : 0;
}

bool ListIds(const std::string& folder, std::vector<int32_t>& ids) {
  ids.clear();
  DIR* d = ::opendir(folder.c_str());
  if (!d) return errno == ENOENT;
  errno = 0;
  while (dirent* e = ::readdir(d))
    if (int32_t id = IdOfName(e->d_name)) ids.push_back(id);
  const int e = errno;
  ::closedir(d);
  std::sort(ids.begin(), ids.end());
  errno = e;
  return e == 0;
}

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

class LockFile {
 public:
  explicit LockFile(const std::string& folder) {
    fd_ = ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd_ < 0) return;
    ShareFile(fd_);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~LockFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A fresh entry ID: the counter's next value that no record holds.
bool NewId(const std::string& folder, int32_t& id) {
  const std::string counter = folder + "/entryid";
  int64_t last = 0;
  if (FILE* f = std::fopen(counter.c_str(), "re")) {
    long long v = 0;
    if (std::fscanf(f, "%lld", &v) == 1 && v > 0 && v <= kMaxEntryId) last = v;
    std::fclose(f);
  }
  int32_t candidate = static_cast<int32_t>(last);
  for (int64_t tries = 0;; ++tries) {
    if (tries > kMaxEntryId) {
      errno = ENOSPC;
      return false;
    }
    candidate = candidate >= kMaxEntryId ? 1 : candidate + 1;
    if (::access(RecordFile(folder, candidate).c_str(), F_OK) != 0) break;
  }
  // The counter only saves a scan: a lost update cannot reuse a live ID.
  if (!ReplaceFile(counter, std::to_string(candidate) + "\n", false)) return false;
  id = candidate;
  return true;
}

// The listing a walk began with, by folder.
std::mutex g_snapMutex;
std::map<std::string, std::shared_ptr<const std::vector<int32_t>>> g_snapshots;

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
  const std::string folder = Folder(install);
  EnsureFolder(folder);
  if (rec.EntryId < 0) {
    errno = EINVAL;
    return false;
  }
  if (rec.EntryId == 0) {
    LockFile lock(folder);
    if (!lock.Held()) return false;
    int32_t id = 0;
    if (!NewId(folder, id)) return false;
    NstkRecord copy = rec;
    copy.EntryId = id;
    unsigned char bytes[NSTK_RECORD_SIZE];
    Encode(copy, bytes);
    if (!ReplaceFile(RecordFile(folder, id), std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes),
                     WritesDurable()))
      return false;
    rec.EntryId = id;
    return true;
  }
  unsigned char bytes[NSTK_RECORD_SIZE];
  Encode(rec, bytes);
  return ReplaceFile(RecordFile(folder, rec.EntryId),
                     std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes), WritesDurable());
}

bool Get(const std::string& install, NstkRecord& rec) {
  if (rec.EntryId <= 0) {
    errno = ENOENT;
    return false;
  }
  const std::string file = RecordFile(Folder(install), rec.EntryId);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char bytes[NSTK_RECORD_SIZE + 1];
  size_t got = 0;
  for (;;) {
    ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got == sizeof bytes) break;
  }
  ::close(fd);
  if (got != NSTK_RECORD_SIZE) {
    errno = EBADMSG;
    return false;
  }
  const int32_t id = rec.EntryId;
  Decode(bytes, rec);
  rec.EntryId = id;
  return true;
}

bool Delete(const std::string& install, int32_t entryId) {
  if (entryId <= 0) {
    errno = ENOENT;
    return false;
  }
  return ::unlink(RecordFile(Folder(install), entryId).c_str()) == 0;
}

bool Clear(const std::string& install) {
  const std::string folder = Folder(install);
  DIR* d = ::opendir(folder.c_str());
  if (!d) return errno == ENOENT;
  // Records, and temporary files a killed writer left behind.
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d))
    if (std::strncmp(e->d_name, "rec", 3) == 0) names.emplace_back(e->d_name);
  int err = errno;
  ::closedir(d);
  for (const std::string& n : names)
    if (::unlink((folder + "/" + n).c_str()) != 0 && errno != ENOENT) err = errno;
  errno = err;
  return err == 0;
}

bool ReadNext(const std::string& install, int32_t& cursor, NstkRecord& rec) {
  const std::string folder = Folder(install);
  std::shared_ptr<const std::vector<int32_t>> snap;
  {
    std::lock_guard<std::mutex> g(g_snapMutex);
    auto it = g_snapshots.find(folder);
    if (cursor <= 0 || it == g_snapshots.end()) {
      auto fresh = std::make_shared<std::vector<int32_t>>();
      if (!ListIds(folder, *fresh)) return false;
      g_snapshots[folder] = fresh;
      snap = std::move(fresh);
    } else {
      snap = it->second;
    }
  }
  const std::vector<int32_t>& ids = *snap;
  for (auto it = std::upper_bound(ids.begin(), ids.end(), cursor); it != ids.end(); ++it) {
    NstkRecord r{};
    r.EntryId = *it;
    if (!Get(install, r)) continue;  // deleted since the walk began
    rec = r;
    cursor = *it;
    return true;
  }
  cursor = ids.empty() ? cursor : std::max(cursor, ids.back());
  return false;
}

}  // namespace korv::nstk::store
