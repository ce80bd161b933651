// The book of request numbers (see alertcore/numbook.h).
#include "alertcore/numbook.h"
#include "alertcore/service.h"
#include "korv/filemode.h"
#include "korv/lazylib.h"
#include "nrbwords.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

namespace korv::notify {

namespace {

constexpr char kMagic[4] = {'K', 'N', 'B', '2'};
// A book of earlier builds: its digests are over the whole record.
constexpr char kWholeMagic[4] = {'K', 'N', 'B', '1'};
constexpr int64_t kHeaderSize = 16;
constexpr uint64_t kPendingSeq = UINT64_MAX;  // claimed, not accepted yet

bool PWriteAll(int fd, const void* p, size_t n, off_t at) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, c, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    c += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

bool ValidNumber(int32_t n) { return n > 0 && n <= 9999999; }

}  // namespace

void SyncFolderOf(const std::string& path) {
  if (const int d = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
}

bool DropNew(int fd, const std::string& tmp) {
  const int e = errno;
  ::close(fd);
  ::unlink(tmp.c_str());
  errno = e;
  return false;
}

bool SyncedInPlace(int fd, const std::string& tmp, const std::string& path) {
  if (::fdatasync(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) return DropNew(fd, tmp);
  SyncFolderOf(path);
  return true;
}

// The crypto library, opened at the first request's digest (korv/lazylib.h):
// a service that takes no request never maps it.
struct Sha {
  decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new = nullptr;
  decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free = nullptr;
  decltype(&::EVP_MD_fetch) EVP_MD_fetch = nullptr;
  decltype(&::EVP_MD_free) EVP_MD_free = nullptr;
  decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex = nullptr;
  decltype(&::EVP_DigestUpdate) EVP_DigestUpdate = nullptr;
  decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex = nullptr;
};

const Sha* Crypto() {
  static const std::optional<Sha> sha = []() -> std::optional<Sha> {
    void* lib = korv::lazylib::Open(KORV_CRYPTO_SONAME);
    Sha e;
    const bool bound = lib && korv::lazylib::Bind(lib, e.EVP_MD_CTX_new, "EVP_MD_CTX_new") &&
                       korv::lazylib::Bind(lib, e.EVP_MD_CTX_free, "EVP_MD_CTX_free") &&
                       korv::lazylib::Bind(lib, e.EVP_MD_fetch, "EVP_MD_fetch") &&
                       korv::lazylib::Bind(lib, e.EVP_MD_free, "EVP_MD_free") &&
                       korv::lazylib::Bind(lib, e.EVP_DigestInit_ex, "EVP_DigestInit_ex") &&
                       korv::lazylib::Bind(lib, e.EVP_DigestUpdate, "EVP_DigestUpdate") &&
                       korv::lazylib::Bind(lib, e.EVP_DigestFinal_ex, "EVP_DigestFinal_ex");
    if (!bound) return std::nullopt;
    return e;
  }();
  return sha ? &*sha : nullptr;
}

namespace {

// SHA-256 over bytes given in pieces; the first 8 bytes of the digest, 0
// when it could not be made.
class Sha256 {
 public:
  Sha256() : c_(Crypto()) {
    // One context and one fetched digest per thread: making them anew for
    // each request cost as much as hashing its record.
    struct Ctx {
      const Sha* c;
      EVP_MD_CTX* ctx = c ? c->EVP_MD_CTX_new() : nullptr;
      EVP_MD* md = c ? c->EVP_MD_fetch(nullptr, "SHA256", nullptr) : nullptr;
      ~Ctx() {
        if (!c) return;
        c->EVP_MD_free(md);
        c->EVP_MD_CTX_free(ctx);
      }
    };
    thread_local Ctx t{c_};
    ctx_ = t.ctx;
    ok_ = ctx_ && t.md && c_->EVP_DigestInit_ex(ctx_, t.md, nullptr) == 1;
  }
  void Add(const void* p, size_t n) { ok_ = ok_ && c_->EVP_DigestUpdate(ctx_, p, n) == 1; }
  uint64_t First8() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    uint64_t d = 0;
    if (ok_ && c_->EVP_DigestFinal_ex(ctx_, md, &len) == 1 && len >= sizeof d) std::memcpy(&d, md, sizeof d);
    return d;
  }

 private:
  const Sha* c_;
  EVP_MD_CTX* ctx_ = nullptr;
  bool ok_ = false;
};

constexpr size_t kTimeWord = offsetof(KorvNrb, nrb_time) / 4;
constexpr size_t kApWord = offsetof(KorvNrb, nrb_ap) / 4;
static_assert(offsetof(KorvNrb, nrb_time) % 4 == 0 && offsetof(KorvNrb, nrb_ap) % 4 == 0 && kTimeWord < kApWord);

// A digest kept in the book says how it was made in its lowest bit: 1 over
// the record's words that are not zero, 0 over the whole record (a book of
// earlier builds).
uint64_t AsWordsDigest(uint64_t d) { return d | 1; }
uint64_t AsWholeDigest(uint64_t d) {
  d &= ~uint64_t{1};
  return d == 0 ? 2 : d;
}
bool IsWholeDigest(uint64_t d) { return d != 0 && (d & 1) == 0; }

}  // namespace

uint64_t NrbDigest(const KorvNrb& nrb) {
  // The record's words that are not zero, nrb_time read as 0 and a priority
  // of 0 as 3: runs of them, each its first word's index and its count,
  // then its words. The runs name every word that is not zero, so two
  // records give the same runs only where they are alike.
  const auto* p = reinterpret_cast<const unsigned char*>(&nrb);
  const uint32_t ap = nrb.nrb_ap == 0 ? 3u : static_cast<uint32_t>(nrb.nrb_ap);
  thread_local std::vector<uint32_t> out;
  out.clear();
  size_t count = 0;  // index in out of the open run's count; 0: none open
  size_t last = 0;
  auto take = [&](size_t w) {
    const uint32_t v = w == kTimeWord ? 0u : w == kApWord ? ap : nrbwords::Word(p, w);
    if (v == 0) return;
    if (count == 0 || w != last + 1) {
      out.push_back(static_cast<uint32_t>(w));
      out.push_back(0);
      count = out.size() - 1;
    }
    out.push_back(v);
    ++out[count];
    last = w;
  };
  bool apTaken = false;
  nrbwords::ForEachRun(nrb, [&](size_t w, size_t n) {
    if (!apTaken && kApWord < w) {
      take(kApWord);
      apTaken = true;
    }
    for (size_t i = w; i < w + n; ++i) take(i);
    if (w <= kApWord && kApWord < w + n) apTaken = true;
  });
  if (!apTaken) take(kApWord);
  Sha256 sha;
  sha.Add(out.data(), out.size() * sizeof out[0]);
  // 0 stands for "not known"; a failed digest matches nothing but itself,
  // which a resend of the same record also gives.
  return AsWordsDigest(sha.First8());
}

namespace {

// The digest earlier builds kept: over the whole record.
uint64_t NrbWholeDigest(const KorvNrb& nrb) {
  // The record in three runs around the two fields the service sets.
  const auto* p = reinterpret_cast<const unsigned char*>(&nrb);
  constexpr size_t kTime = offsetof(KorvNrb, nrb_time);
  constexpr size_t kSpec = offsetof(KorvNrb, nrb_spectime);
  constexpr size_t kAp = offsetof(KorvNrb, nrb_ap);
  constexpr size_t kNumber = offsetof(KorvNrb, nrb_nstkid);
  const int32_t noTime = 0;
  const int32_t ap = nrb.nrb_ap == 0 ? 3 : nrb.nrb_ap;
  Sha256 sha;
  sha.Add(p, kTime);
  sha.Add(&noTime, sizeof noTime);
  sha.Add(p + kSpec, kAp - kSpec);
  sha.Add(&ap, sizeof ap);
  sha.Add(p + kNumber, sizeof nrb - kNumber);
  const uint64_t d = sha.First8();
  return d == 0 ? 1 : d;
}

}  // namespace

NumberBook::~NumberBook() { Close(); }

StateLook NumberBookLook(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return StateLook::Whole;
  struct stat sb {};
  char header[kHeaderSize] = {};
  const bool got = ::fstat(fd, &sb) == 0;
  const bool read = got && ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  if (got && sb.st_size == 0) return StateLook::Empty;
  uint32_t size = 0;
  if (read) std::memcpy(&size, header + 4, 4);
  if (!read || (std::memcmp(header, kMagic, sizeof kMagic) != 0 && std::memcmp(header, kWholeMagic, sizeof kWholeMagic) != 0) ||
      size != sizeof(NumberBook::Rec))
    return StateLook::Layout;
  return (sb.st_size - kHeaderSize) % static_cast<off_t>(sizeof(NumberBook::Rec)) != 0 ? StateLook::Cut : StateLook::Whole;
}

namespace {

// Every record of the book at path in the order written (a later one of a
// number replaces an earlier one), digests of an earlier build's book
// marked as such; nothing when it cannot be read.
template <class F>
void ReadBook(const std::string& path, F&& take) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  char header[kHeaderSize] = {};
  uint32_t size = 0;
  const bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  const bool whole = read && std::memcmp(header, kWholeMagic, sizeof kWholeMagic) == 0;
  if (read && (whole || std::memcmp(header, kMagic, sizeof kMagic) == 0) &&
      (std::memcpy(&size, header + 4, 4), size == sizeof(NumberBook::Rec))) {
    std::vector<NumberBook::Rec> buf(4096);
    off_t at = kHeaderSize;
    for (;;) {
      const ssize_t r = ::pread(fd, buf.data(), buf.size() * sizeof(NumberBook::Rec), at);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      const size_t n = static_cast<size_t>(r) / sizeof(NumberBook::Rec);  // a cut last record is left out
      for (size_t i = 0; i < n; ++i) {
        if (!ValidNumber(buf[i].number)) continue;
        NumberBook::Rec rec = buf[i];
        if (whole && rec.digest != 0) rec.digest = AsWholeDigest(rec.digest);
        take(rec);
      }
      if (n == 0) break;
      at += static_cast<off_t>(n * sizeof(NumberBook::Rec));
    }
  }
  ::close(fd);
}

}  // namespace

std::vector<bool> NumberBook::EndedIn(const std::string& path, const std::vector<const KorvNrb*>& records) {
  std::unordered_map<int32_t, Rec> last;
  ReadBook(path, [&](const Rec& rec) { last[rec.number] = rec; });
  std::vector<bool> out;
  out.reserve(records.size());
  for (const KorvNrb* n : records) {
    const auto it = n ? last.find(n->nrb_nstkid) : last.end();
    if (it == last.end() || it->second.endedAt == 0) {
      out.push_back(false);
      continue;
    }
    const uint64_t d = it->second.digest;
    out.push_back(d == 0 || d == NrbDigest(*n) || (IsWholeDigest(d) && AsWholeDigest(NrbWholeDigest(*n)) == d));
  }
  return out;
}

bool NumberBook::Open(const std::string& path, const std::vector<Live>& live, const std::vector<Live>& past,
                      uint32_t now) {
  std::lock_guard<std::mutex> s(syncMu_);
  std::lock_guard<std::mutex> g(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_ = path;
  known_.Clear();
  seq_.clear();
  endedOrder_.clear();
  ended_ = 0;
  pending_.clear();
  sinceSnap_.clear();
  compacting_ = false;
  acceptedSeq_ = writtenSeq_ = syncedSeq_ = 0;
  writes_ = syncedWrites_ = 0;

  // What the last run wrote: later records of a number replace earlier ones.
  ReadBook(path, [this](const Rec& rec) { known_.Get(rec.number) = rec; });
  for (const Live& l : past) {
    if (!ValidNumber(l.number)) continue;
    bool fresh = false;
    Rec& r = known_.Get(l.number, &fresh);
    if (fresh) r.digest = l.digest;
  }
  for (const Live& l : live) {
    if (!ValidNumber(l.number)) continue;
    bool fresh = false;
    Rec& r = known_.Get(l.number, &fresh);
    if (fresh) {
      r.digest = l.digest;
    } else {
      r.endedAt = 0;
      if (l.digest != 0) r.digest = l.digest;
    }
  }
  // Numbers that lived at the last end and do not now have ended meanwhile.
  {
    std::unordered_map<int32_t, bool> liveSet;
    for (const Live& l : live) liveSet[l.number] = true;
    std::vector<std::pair<uint32_t, int32_t>> order;
    known_.ForEach([&](Rec& r) {
      if (liveSet.count(r.number)) return;
      if (r.endedAt == 0) r.endedAt = now;
      order.emplace_back(r.endedAt, r.number);
    });
    std::sort(order.begin(), order.end());
    for (auto& [t, n] : order) endedOrder_.emplace_back(n, t);
    ended_ = order.size();
  }
  EvictLocked(now);

  // Written anew with what is kept, then the file in use.
  const std::string tmp = path + ".new";
  const int fd = korv::files::OpenOrCreate(tmp, korv::files::Kind::File, O_RDWR | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> out(static_cast<size_t>(kHeaderSize) + known_.Size() * sizeof(Rec));
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  const uint32_t recSize = sizeof(Rec);
  std::memcpy(out.data() + 4, &recSize, 4);
  size_t off = kHeaderSize;
  known_.ForEach([&](const Rec& r) {
    std::memcpy(out.data() + off, &r, sizeof r);
    off += sizeof r;
  });
  if (!PWriteAll(fd, out.data(), out.size(), 0)) return DropNew(fd, tmp);
  if (!SyncedInPlace(fd, tmp, path)) return false;
  fd_ = fd;
  end_ = static_cast<int64_t>(out.size());
  return true;
}

void NumberBook::Close() {
  std::lock_guard<std::mutex> s(syncMu_);
  std::lock_guard<std::mutex> g(mu_);
  if (fd_ >= 0) {
    WriteLocked();
    ::close(fd_);
  }
  fd_ = -1;
}

NumberBook::Verdict NumberBook::Claim(int32_t number, uint64_t digest, const KorvNrb* record) {
  uint64_t known = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    bool fresh = false;
    Rec& r = known_.Get(number, &fresh);
    if (fresh) {
      r.digest = digest;
      seq_[number] = kPendingSeq;
      return Verdict::New;
    }
    if (r.digest != 0 && r.digest == digest) return Verdict::Same;
    known = r.digest;
  }
  // A request an earlier build took: its digest is over the whole record.
  if (record && IsWholeDigest(known) && AsWholeDigest(NrbWholeDigest(*record)) == known) return Verdict::Same;
  return Verdict::Other;
}

void NumberBook::Forget(int32_t number) {
  std::lock_guard<std::mutex> g(mu_);
  if (auto it = seq_.find(number); it != seq_.end() && it->second == kPendingSeq) {
    seq_.erase(it);
    known_.Erase(number);
  }
}

namespace {
constexpr size_t kPendingWriteBytes = 4096;
}  // namespace

void NumberBook::AppendLocked(const Rec& r) { pending_.push_back(r); }

void NumberBook::Accept(const std::vector<Live>& stored) {
  std::lock_guard<std::mutex> g(mu_);
  for (const Live& l : stored) {
    if (!ValidNumber(l.number)) continue;
    Rec& r = known_.Get(l.number);
    if (r.endedAt != 0 && ended_ > 0) --ended_;  // a number the service gave again
    r = Rec{l.number, 0, l.digest};
    seq_[l.number] = ++acceptedSeq_;
    AppendLocked(r);
  }
  // Written with the next sync (the journal keeps the requests, and their
  // numbers with them, until then), or once a page's worth is waiting: a
  // write for every batch is a system call a few requests. A failed write
  // is tried again by the next one; Sync tells.
  if (pending_.size() * sizeof(Rec) >= kPendingWriteBytes) (void)WriteLocked();
}

bool NumberBook::WriteLocked() {
  if (pending_.empty()) return true;
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const size_t bytes = pending_.size() * sizeof(Rec);
  if (!PWriteAll(fd_, pending_.data(), bytes, static_cast<off_t>(end_))) return false;
  end_ += static_cast<int64_t>(bytes);
  ++writes_;
  if (compacting_) sinceSnap_.insert(sinceSnap_.end(), pending_.begin(), pending_.end());
  pending_.clear();
  writtenSeq_ = acceptedSeq_;
  return true;
}

bool NumberBook::Sync() {
  std::lock_guard<std::mutex> s(syncMu_);
  bool compact = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    compact = CompactDueLocked();
  }
  // A failed compaction leaves the file as it was; appending goes on.
  if (compact) (void)Compact();
  int fd = -1;
  uint64_t target = 0;
  uint64_t writes = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!WriteLocked()) return false;
    target = writtenSeq_;
    writes = writes_;
    fd = fd_;
    if (writes == syncedWrites_) {
      syncedSeq_ = std::max(syncedSeq_, target);
      PruneSeqLocked();
      return true;
    }
  }
  // Only this thread swaps the file (under syncMu_), so fd stays ours.
  if (::fdatasync(fd) != 0) return false;
  std::lock_guard<std::mutex> g(mu_);
  syncedSeq_ = std::max(syncedSeq_, target);
  syncedWrites_ = std::max(syncedWrites_, writes);
  PruneSeqLocked();
  return true;
}

bool NumberBook::Durable(int32_t number) {
  std::lock_guard<std::mutex> g(mu_);
  const auto it = seq_.find(number);
  return it == seq_.end() || it->second == kPendingSeq || it->second <= syncedSeq_;
}

void NumberBook::PruneSeqLocked() {
  for (auto it = seq_.begin(); it != seq_.end();)
    it = it->second != kPendingSeq && it->second <= syncedSeq_ ? seq_.erase(it) : std::next(it);
}

void NumberBook::Ended(int32_t number, uint32_t now) {
  std::lock_guard<std::mutex> g(mu_);
  Rec* r = known_.Find(number);
  if (!r || r->endedAt != 0) return;
  r->endedAt = now == 0 ? 1 : now;
  ++ended_;
  endedOrder_.emplace_back(number, r->endedAt);
  AppendLocked(*r);
  // Written now, synced with the next sync: the journal that holds the
  // request may be replaced by one from before (or be gone, the entry
  // walked from the store alone), and then the book alone tells that the
  // entry ended. A kill keeps what was written; a failed write is tried
  // again by the next one.
  (void)WriteLocked();
  EvictLocked(now);
}

void NumberBook::Relive(int32_t number) {
  std::lock_guard<std::mutex> g(mu_);
  Rec* r = known_.Find(number);
  if (!r || r->endedAt == 0) return;
  r->endedAt = 0;
  if (ended_ > 0) --ended_;
  AppendLocked(*r);
}

bool NumberBook::Knows(int32_t number) {
  std::lock_guard<std::mutex> g(mu_);
  return known_.Find(number) != nullptr;
}

std::vector<int32_t> NumberBook::Numbers() {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<int32_t> out;
  out.reserve(known_.Size());
  known_.ForEach([&](const Rec& r) { out.push_back(r.number); });
  return out;
}

size_t NumberBook::Size() {
  std::lock_guard<std::mutex> g(mu_);
  return known_.Size();
}

void NumberBook::EvictLocked(uint32_t now) {
  while (ended_ > kKeepNumbers && !endedOrder_.empty()) {
    const auto [n, t] = endedOrder_.front();
    if (static_cast<uint64_t>(t) + kKeepSeconds > now) break;
    endedOrder_.pop_front();
    // A number that lived again or ended later since has a newer place.
    const Rec* r = known_.Find(n);
    if (!r || r->endedAt != t) continue;
    known_.Erase(n);
    seq_.erase(n);
    --ended_;
  }
  // Places left behind by numbers that lived again.
  while (!endedOrder_.empty() && endedOrder_.size() > 2 * ended_ + 1024) {
    const auto [n, t] = endedOrder_.front();
    const Rec* r = known_.Find(n);
    if (r && r->endedAt == t) break;
    endedOrder_.pop_front();
  }
}

bool NumberBook::CompactDueLocked() const {
  const auto records = static_cast<size_t>((end_ - kHeaderSize) / static_cast<int64_t>(sizeof(Rec)));
  return fd_ >= 0 && !compacting_ && records > 2 * known_.Size() + 65536;
}

// Called with syncMu_ held: the file written anew from the book, the
// records written meanwhile appended to it, then put in place.
bool NumberBook::Compact() {
  std::vector<Rec> snap;
  uint64_t snapSeq = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    snap.reserve(known_.Size());
    known_.ForEach([&](const Rec& r) {
      if (auto it = seq_.find(r.number); it == seq_.end() || it->second != kPendingSeq) snap.push_back(r);
    });
    // Everything not in the snapshot goes to the new file after it.
    WriteLocked();
    snapSeq = writtenSeq_;
    compacting_ = true;
    sinceSnap_.clear();
  }
  const std::string tmp = path_ + ".new";
  const int fd = korv::files::OpenOrCreate(tmp, korv::files::Kind::File, O_RDWR | O_TRUNC | O_CLOEXEC);
  char header[kHeaderSize] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  const uint32_t recSize = sizeof(Rec);
  std::memcpy(header + 4, &recSize, 4);
  const int64_t size = kHeaderSize + static_cast<int64_t>(snap.size() * sizeof(Rec));
  const bool ok = fd >= 0 && PWriteAll(fd, header, sizeof header, 0) &&
                  PWriteAll(fd, snap.data(), snap.size() * sizeof(Rec), kHeaderSize) && ::fdatasync(fd) == 0;
  std::lock_guard<std::mutex> g(mu_);
  compacting_ = false;
  if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    sinceSnap_.clear();
    errno = e;
    return false;
  }
  SyncFolderOf(path_);
  ::close(fd_);
  fd_ = fd;
  end_ = size;
  // Records of the claims and ends since the snapshot: written now, synced
  // by the caller (Sync) with the rest.
  if (!sinceSnap_.empty()) pending_.insert(pending_.begin(), sinceSnap_.begin(), sinceSnap_.end());
  sinceSnap_.clear();
  // The snapshot is on disk; what came after it with the caller's sync.
  syncedSeq_ = std::max(syncedSeq_, snapSeq);
  writtenSeq_ = snapSeq;
  syncedWrites_ = writes_;
  return true;
}

// ---- the table ---------------------------------------------------------------

NumberBook::Rec* NumberBook::Table::Find(int32_t n) {
  if (slots_.empty() || n == 0) return nullptr;
  for (size_t i = Home(n);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i].number == n) return &slots_[i];
    if (slots_[i].number == 0) return nullptr;
  }
}

NumberBook::Rec& NumberBook::Table::Get(int32_t n, bool* fresh) {
  if (Rec* r = Find(n)) {
    if (fresh) *fresh = false;
    return *r;
  }
  if ((used_ + 1) * 5 > slots_.size() * 4) Grow();
  size_t i = Home(n);
  while (slots_[i].number != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = Rec{n, 0, 0};
  ++used_;
  if (fresh) *fresh = true;
  return slots_[i];
}

void NumberBook::Table::Erase(int32_t n) {
  if (slots_.empty() || n == 0) return;
  const size_t mask = slots_.size() - 1;
  size_t i = Home(n);
  for (;; i = (i + 1) & mask) {
    if (slots_[i].number == 0) return;
    if (slots_[i].number == n) break;
  }
  // Backward shift: the records after it that belong before the hole move up.
  for (size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
    if (slots_[j].number == 0) break;
    const size_t home = Home(slots_[j].number);
    if (((j - home) & mask) >= ((j - i) & mask)) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Rec{0, 0, 0};
  --used_;
}

void NumberBook::Table::Clear() {
  std::vector<Rec>().swap(slots_);
  shift_ = 32;
  used_ = 0;
}

void NumberBook::Table::Grow() {
  std::vector<Rec> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 4096 : old.size() * 2, Rec{0, 0, 0});
  shift_ = 32 - std::countr_zero(slots_.size());
  used_ = 0;
  for (const Rec& r : old)
    if (r.number != 0) {
      size_t i = Home(r.number);
      while (slots_[i].number != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = r;
      ++used_;
    }
}

NumberBook& RequestNumbers() {
  static NumberBook book;
  return book;
}

}  // namespace korv::notify
