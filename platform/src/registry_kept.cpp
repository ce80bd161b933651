#include "registry_kept.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "korv/filemode.h"
#include "korv/path.h"

namespace korv::reg::detail {

namespace {

// SQLite's log index header (its file format's "wal-index header"): the
// version, the change counter, init flag, checksum order and page size, the
// last frame, the page count, the frame checksum, the salts, and a checksum
// of the 40 bytes before it. Two copies follow each other at the start.
constexpr uint32_t kIndexVersion = 3007000;
constexpr size_t kHeader = 48;

uint32_t U32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool HeaderChecks(const unsigned char* h) {
  if (U32(h) != kIndexVersion || h[12] != 1) return false;
  // The header's own checksum is always in the machine's byte order.
  uint32_t s1 = 0, s2 = 0;
  for (size_t i = 0; i < 40; i += 8) {
    s1 += U32(h + i) + s2;
    s2 += U32(h + i + 4) + s1;
  }
  return s1 == U32(h + 40) && s2 == U32(h + 44);
}

constexpr char kMagic[8] = {'K', 'R', 'G', 'K', 'E', 'P', 'T', '1'};
constexpr const char* kFileName = "registry.kept";

uint64_t Fnv(std::string_view b) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

class Writer {
 public:
  std::string out;
  void Put(const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
  void U8(uint8_t v) { Put(&v, 1); }
  void U32v(uint32_t v) { Put(&v, 4); }
  void I64(int64_t v) { Put(&v, 8); }
  void Str(std::string_view s) {
    U32v(static_cast<uint32_t>(s.size()));
    Put(s.data(), s.size());
  }
};

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool Get(void* p, size_t n) {
    if (b_.size() - at_ < n) return false;
    std::memcpy(p, b_.data() + at_, n);
    at_ += n;
    return true;
  }
  bool U8(uint8_t& v) { return Get(&v, 1); }
  bool U32v(uint32_t& v) { return Get(&v, 4); }
  bool I64(int64_t& v) { return Get(&v, 8); }
  bool Str(std::string& s) {
    uint32_t n = 0;
    if (!U32v(n) || b_.size() - at_ < n) return false;
    s.assign(b_.data() + at_, n);
    at_ += n;
    return true;
  }
  bool Bytes(std::vector<uint8_t>& v) {
    uint32_t n = 0;
    if (!U32v(n) || b_.size() - at_ < n) return false;
    v.assign(b_.data() + at_, b_.data() + at_ + n);
    at_ += n;
    return true;
  }
  // A count no larger than what the rest could hold at min bytes an item.
  bool Count(uint32_t& n, size_t min) { return U32v(n) && n <= (b_.size() - at_) / min; }
  bool Done() const { return at_ == b_.size(); }

 private:
  std::string_view b_;
  size_t at_ = 0;
};

bool StatusOf(uint8_t v, Status& st) {
  if (v == static_cast<uint8_t>(Status::Ok)) st = Status::Ok;
  else if (v == static_cast<uint8_t>(Status::NotFound)) st = Status::NotFound;
  else return false;
  return true;
}

}  // namespace

bool ReadStateTag(const std::string& root, StateTag& out) {
  if (root.empty()) return false;
  unsigned char h[2 * kHeader];
  ssize_t n = -1;
  {
    // The index file stays open for the process: closing a descriptor of it
    // would drop every lock this process's SQLite connections hold on it,
    // and another process, finding none, would cut it under their mapping.
    // Only a file no longer there is let go (nobody can open it again).
    struct Held {
      int fd = -1;
    };
    static std::mutex mu;
    static auto* held = new std::map<std::string, Held>;
    std::lock_guard<std::mutex> g(mu);
    int& fd = (*held)[root].fd;
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_nlink == 0)) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      const int made = ::open((root + "/registry.db-shm").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (made < 0) return false;
      fd = made;
    }
    n = ::pread(fd, h, sizeof h, 0);
  }
  // The writer changes the copies one after the other: a header caught
  // between them is no state.
  if (n != static_cast<ssize_t>(sizeof h) || std::memcmp(h, h + kHeader, kHeader) != 0 || !HeaderChecks(h))
    return false;
  // An empty log names no state: its header holds no salt, so the database
  // file before and after a checkpoint would read alike. A log begun anew
  // gets a new random salt.
  if (U32(h + 16) == 0) return false;
  std::memcpy(out.data(), h, kHeader);
  return true;
}

std::string EncodeKept(const StateTag& tag, const KeptReads& r) {
  Writer w;
  w.Put(kMagic, sizeof kMagic);
  w.Put(tag.data(), tag.size());
  w.U32v(static_cast<uint32_t>(r.keys.size()));
  for (const auto& [slot, v] : r.keys) {
    w.Str(slot);
    w.U8(static_cast<uint8_t>(v.first));
    w.I64(v.second.first);
    w.Str(v.second.second);
  }
  w.U32v(static_cast<uint32_t>(r.values.size()));
  for (const auto& [slot, v] : r.values) {
    w.Str(slot);
    w.U8(static_cast<uint8_t>(v.first));
    w.U32v(static_cast<uint32_t>(v.second.type));
    w.Str(std::string_view(reinterpret_cast<const char*>(v.second.data.data()), v.second.data.size()));
  }
  w.U32v(static_cast<uint32_t>(r.subKeys.size()));
  for (const auto& [id, rows] : r.subKeys) {
    w.I64(id);
    w.U32v(static_cast<uint32_t>(rows.size()));
    for (const auto& [sub, name] : rows) {
      w.I64(sub);
      w.Str(name);
    }
  }
  w.U32v(static_cast<uint32_t>(r.valueNames.size()));
  for (const auto& [id, names] : r.valueNames) {
    w.I64(id);
    w.U32v(static_cast<uint32_t>(names.size()));
    for (const auto& name : names) w.Str(name);
  }
  const uint64_t sum = Fnv(w.out);
  w.Put(&sum, sizeof sum);
  return std::move(w.out);
}

size_t EncodedSize(const KeptReads& r) {
  size_t n = sizeof kMagic + StateTag{}.size() + 4 * 4 + 8;
  for (const auto& [slot, v] : r.keys) n += 4 + slot.size() + 1 + 8 + 4 + v.second.second.size();
  for (const auto& [slot, v] : r.values) n += 4 + slot.size() + 1 + 4 + 4 + v.second.data.size();
  for (const auto& [id, rows] : r.subKeys) {
    n += 8 + 4;
    for (const auto& row : rows) n += 8 + 4 + row.second.size();
  }
  for (const auto& [id, names] : r.valueNames) {
    n += 8 + 4;
    for (const auto& name : names) n += 4 + name.size();
  }
  return n;
}

bool DecodeKept(std::string_view bytes, StateTag& tag, KeptReads& out) {
  if (bytes.size() < sizeof kMagic + tag.size() + 8) return false;
  uint64_t sum;
  std::memcpy(&sum, bytes.data() + bytes.size() - 8, 8);
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  if (std::memcmp(body.data(), kMagic, sizeof kMagic) != 0 || Fnv(body) != sum) return false;
  Reader r(body.substr(sizeof kMagic));
  StateTag t;
  KeptReads k;
  if (!r.Get(t.data(), t.size())) return false;
  uint32_t n = 0;
  if (!r.Count(n, 4 + 1 + 8 + 4)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    std::string slot, stored;
    uint8_t s = 0;
    int64_t id = 0;
    Status st;
    if (!r.Str(slot) || !r.U8(s) || !r.I64(id) || !r.Str(stored) || !StatusOf(s, st)) return false;
    k.keys[slot] = {st, {id, std::move(stored)}};
  }
  if (!r.Count(n, 4 + 1 + 4 + 4)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    std::string slot;
    uint8_t s = 0;
    uint32_t type = 0;
    Value v;
    Status st;
    if (!r.Str(slot) || !r.U8(s) || !r.U32v(type) || !r.Bytes(v.data) || !StatusOf(s, st)) return false;
    v.type = static_cast<Type>(type);
    k.values[slot] = {st, std::move(v)};
  }
  if (!r.Count(n, 8 + 4)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    int64_t id = 0;
    uint32_t m = 0;
    if (!r.I64(id) || !r.Count(m, 8 + 4)) return false;
    auto& rows = k.subKeys[id];
    rows.clear();
    for (uint32_t j = 0; j < m; ++j) {
      int64_t sub = 0;
      std::string name;
      if (!r.I64(sub) || !r.Str(name)) return false;
      rows.emplace_back(sub, std::move(name));
    }
  }
  if (!r.Count(n, 8 + 4)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    int64_t id = 0;
    uint32_t m = 0;
    if (!r.I64(id) || !r.Count(m, 4)) return false;
    auto& names = k.valueNames[id];
    names.clear();
    for (uint32_t j = 0; j < m; ++j) {
      std::string name;
      if (!r.Str(name)) return false;
      names.push_back(std::move(name));
    }
  }
  if (!r.Done()) return false;
  tag = t;
  out = std::move(k);
  return true;
}

bool LoadKept(const std::string& root, const StateTag& want, KeptReads& out) {
  if (root.empty()) return false;
  const int fd = ::open((root + "/" + kFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string bytes;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaxKeptFile);
  if (ok) {
    // The file is only ever replaced whole (renamed over), never written in
    // place: one read of a byte more than its size reads all of it, and
    // finding that byte means it is not the file it was.
    bytes.resize(static_cast<size_t>(st.st_size) + 1);
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    ok = n == static_cast<ssize_t>(st.st_size);
    bytes.resize(ok ? static_cast<size_t>(n) : 0);
  }
  ::close(fd);
  StateTag tag;
  KeptReads k;
  if (!ok || !DecodeKept(bytes, tag, k) || tag != want) return false;
  out = std::move(k);
  return true;
}

bool CarryKept(const std::string& root, const StateTag& before, const std::string& valueSlot, int64_t key) {
  StateTag now;
  if (!ReadStateTag(root, now) || now == before) return false;
  // The header's change counter: raised by one at each commit and by
  // nothing else (a checkpoint, a log begun anew keep it).
  if (U32(now.data() + 8) != U32(before.data() + 8) + 1) return false;
  KeptReads k;
  if (!LoadKept(root, before, k)) return false;
  k.values.erase(valueSlot);
  k.valueNames.erase(key);
  return SaveKept(root, now, k);
}

bool SaveKept(const std::string& root, const StateTag& tag, const KeptReads& reads) {
  if (root.empty() || EncodedSize(reads) > kMaxKeptFile) return false;
  const std::string bytes = EncodeKept(tag, reads);
  // A name of its own for each save, whoever saves at once.
  std::string temp = root + "/." + kFileName + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // By the rule of the system root's files, as the database's own.
  const bool written = korv::files::Adopt(fd, korv::files::Kind::File) == 0 &&
                       korv::files::PWriteAll(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  if (!written || ::rename(temp.c_str(), (root + "/" + kFileName).c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace korv::reg::detail
