// Intake of requests: the request thread accepts the requesters of the
// request pipes and a few intake workers serve them; a worker stores the
// records that arrived together in the request journal with one sync,
// makes their entries, sends their receipts, and queues them for the main
// loop in the order they were taken.
//
// The journal service/nrbjournal.dat: a 4,096-byte header (place, CRB and
// NRB sizes and a mark of this layout), then places of one page each. A
// block takes one place, or a run of adjacent ones for a longer record: its
// first page holds four words (a sum, the state, the kind word of an NRB,
// the form), then the record; each further page the sum, its index in the
// block and a mark of a continued page, then the record's next bytes. The
// record is mostly zeros: it is stored compact ("KJC1", a length, then runs
// of its 4-byte words: a count of zero words skipped and a count of words
// that follow, two 16-bit numbers, then those words), a page or so instead
// of six, or whole when that is not shorter. The pages are written past the
// file's cache (O_DIRECT): a worker's sync then waits for its own pages
// only, not for every other worker's in the file, and the workers' syncs go
// side by side; a sync carries the pages of its records and no more. The
// sum covers the form and the record as stored: a block torn by a power cut
// while it was written was never acknowledged, and its sum tells. The state
// is 0 accepted, 1 its entries are made, 2 its entry has ended already; the
// kind word is 0 once the request is done with (its entries are on disk for
// good, or it made none). State and kind change in service/nrbjournal.mrk
// (16 bytes a place: number, sum, state, kind), written through the cache;
// a mark counts only for the block whose number and sum it names. At start
// every block not done comes back, except those whose entry ended; one
// whose entries exist is not made again. A journal of the builds before
// (places of 24,576 bytes, one block each, its sum over the whole record)
// or of earlier builds still (nrb.dat's 12-byte header and 21,828-byte
// blocks, state and kind in the block) is read the same way and its
// requests written anew in this layout. A background thread syncs the file
// system now and then and marks what it covered as done.
//
// The places of done blocks are written again before the file grows, and
// an emptied journal keeps its size: a write into blocks the file already
// has needs no change of the file's own records on disk, so its sync waits
// only for its own data, not for the file system's journal and whatever
// the entries' new files put into it meanwhile. For the same reason the
// places are written (zeros, synced) ahead of their first use: when the
// journal is made, and by the flusher whenever few free places are left
// (after a replacement, in a long burst).
//
// A request that carries its requester's number and comes again (its
// receipt was lost) is known by that number (alertcore/numbook.h): it gets
// the first one's receipt and makes nothing; the same number with another
// record is refused. A block is done with only once the book holds its
// number on disk.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "alertcore/numbook.h"
#include "korv/filemode.h"
#include "alertcore/service.h"
#include "commiolib.h"
#include "korv/pipe.h"
#include "korvnotify/drecb.h"
#include "korvnotify/nstk.h"
#include "logcore.h"
#include "nrbwords.h"
#include "notifystacklib.h"
#include "regreadlib.h"
#include "settings_scope.h"

namespace korv::notify {

namespace {

// This layout: places of one page after a header page; a block takes one
// place, or a run of adjacent ones when its record is longer.
constexpr int64_t kHeaderSize = 4096;
constexpr size_t kPage = 4096;  // a place; writes past the cache: whole pages, page-aligned
constexpr int64_t kPlace = static_cast<int64_t>(kPage);
constexpr int32_t kLayoutMark = 0x334a524b;  // "KRJ3"
constexpr int32_t kHeader[4] = {static_cast<int32_t>(kPage), KORV_CRB_SIZE, KORV_NRB_SIZE, kLayoutMark};
// The layout of the builds before: places of 24,576 bytes, one block each.
constexpr int32_t kPlacesLayoutMark = 0x324a524b;  // "KRJ2"
constexpr int64_t kPlacesBlock = 24576;
constexpr int32_t kPlacesHeader[4] = {static_cast<int32_t>(kPlacesBlock), KORV_CRB_SIZE, KORV_NRB_SIZE,
                                      kPlacesLayoutMark};
// The layout of earlier builds still (nrb.dat's).
constexpr int32_t kOldHeader[3] = {static_cast<int32_t>(kReqBlkSize), KORV_CRB_SIZE, KORV_NRB_SIZE};
constexpr int64_t kOldHeaderSize = sizeof kOldHeader;
constexpr int64_t kOldBlock = static_cast<int64_t>(kReqBlkSize);
// A block's first page: its sum, state, kind and form words, then its
// record; each further page: the sum, the page's index in the block and
// kContinued, then the record's next bytes. A page that is not a block's
// first is thus never read as one, whatever an earlier block left in it.
constexpr int32_t kContinued = 0x4e4f434b;  // "KCON"
constexpr int32_t kFormCompact = 1;
constexpr int32_t kFormWhole = 2;
constexpr size_t kFirstHead = 16, kNextHead = 12;
constexpr size_t kFirstRoom = kPage - kFirstHead, kNextRoom = kPage - kNextHead;
// The places a record of len bytes takes.
constexpr size_t PagesFor(size_t len) { return len <= kFirstRoom ? 1 : 1 + (len - kFirstRoom + kNextRoom - 1) / kNextRoom; }
constexpr size_t kMaxPages = PagesFor(KORV_NRB_SIZE);
constexpr int32_t kStateAccepted = 0;
constexpr int32_t kStateStacked = 1;
constexpr int32_t kStateEnded = 2;

// ---- journal ---------------------------------------------------------------

// A block not done with: its request's number, its sum, its state and the
// places it takes.
struct Live {
  int32_t number = 0;
  int32_t sum = 0;
  int32_t state = 0;
  int32_t pages = 1;
};

struct Journal {
  std::mutex mu;
  int fd = -1;     // written past the cache where the file system allows it
  int marks = -1;  // nrbjournal.mrk
  std::string path;
  std::vector<int> retired;                      // replaced journals, closed by the flusher
  int64_t end = 0;                                // the file's blocks end here
  int64_t size = 0;                               // the file's size (at least end)
  std::unordered_map<int64_t, Live> liveAt;       // place -> each block not done
  std::set<int64_t> free;                         // free places below end
  std::unordered_map<int64_t, int32_t> stacked;  // place -> number, waiting for a sync
  std::unordered_map<int32_t, int64_t> byNumber;
  std::vector<ReqBlk*> reloaded;                 // taken by Recv_NrbBinary
  std::vector<ReqBlk*> held;                     // taken at start, for the stack recovery
  // The flusher.
  std::condition_variable cv;
  std::thread flusher;
  bool stop = false;
  int64_t firstStackedNs = 0;
};
Journal g_j;
// g_j.mu held: a block's entries are made (its mark, and the flusher's next sync).
void JournalStackedLocked(const ReqBlk* blk);

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The marks of several blocks gathered while g_j.mu is held, written before
// it is let go: adjacent places' marks go in one write.
struct MarkSink {
  std::vector<std::pair<int64_t, std::array<int32_t, 4>>> marks;  // place index -> mark
  void Write() {
    if (marks.empty() || g_j.marks < 0) {
      marks.clear();
      return;
    }
    std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int32_t> run;
    for (size_t i = 0; i < marks.size();) {
      size_t j = i;
      run.clear();
      // A place marked twice keeps its last mark.
      while (j < marks.size() && marks[j].first <= marks[i].first + static_cast<int64_t>(run.size() / 4)) {
        const size_t slot = static_cast<size_t>(marks[j].first - marks[i].first) * 4;
        if (slot == run.size()) run.resize(slot + 4);
        std::copy(marks[j].second.begin(), marks[j].second.end(), run.begin() + static_cast<std::ptrdiff_t>(slot));
        ++j;
      }
      (void)korv::files::PWriteAll(g_j.marks, run.data(), run.size() * 4, static_cast<off_t>(marks[i].first * 16));
      i = j;
    }
    marks.clear();
  }
};
MarkSink* g_markSink = nullptr;  // under g_j.mu: marks gathered, not written at once

// g_j.mu held: what became of the block at `at` since it was written.
void WriteMark(int64_t at, const Live& l, int32_t kind) {
  if (g_j.marks < 0 || at < kHeaderSize) return;
  const int32_t mark[4] = {l.number, l.sum, l.state, kind};
  const int64_t index = (at - kHeaderSize) / kPlace;
  if (g_markSink) {
    g_markSink->marks.push_back({index, {mark[0], mark[1], mark[2], mark[3]}});
    return;
  }
  (void)korv::files::PWriteAll(g_j.marks, mark, sizeof mark, static_cast<off_t>(index * 16));
}

// g_j.mu held for its life: the marks written in the scope go together at its end.
class GatheredMarks {
 public:
  GatheredMarks() : outer_(g_markSink) {
    if (!outer_) g_markSink = &sink_;
  }
  ~GatheredMarks() {
    if (outer_) return;
    g_markSink = nullptr;
    sink_.Write();
  }
  GatheredMarks(const GatheredMarks&) = delete;
  GatheredMarks& operator=(const GatheredMarks&) = delete;

 private:
  MarkSink* outer_;
  MarkSink sink_;
};
// g_j.mu held: the places of a block no longer live are free (those below
// the file's end: a journal replaced since has places of its own).
void FreePlacesLocked(int64_t at, int32_t pages, int64_t below) {
  for (int32_t i = 0; i < pages; ++i)
    if (at + i * kPlace < below) g_j.free.insert(at + i * kPlace);
}

void SetStateLocked(int64_t at, int32_t state) {
  auto it = g_j.liveAt.find(at);
  if (it == g_j.liveAt.end()) return;
  it->second.state = state;
  WriteMark(at, it->second, kReqNrb);
}

// Adjacent places of a batch go in one write, at most this many.
constexpr size_t kRunPages = 48;
static_assert(kRunPages >= kMaxPages);

// The page-aligned buffer of this thread for the bytes of kRunPages places.
unsigned char* PlaceBuffer() {
  struct Buffer {
    unsigned char* p = nullptr;
    Buffer() {
      void* v = nullptr;
      if (::posix_memalign(&v, kPage, kPage * kRunPages) == 0) p = static_cast<unsigned char*>(v);
    }
    ~Buffer() { std::free(p); }
  };
  thread_local Buffer b;
  return b.p;
}

// g_j.mu held: the first of n adjacent free places (lowest first, among the
// first free ones), or -1.
int64_t FreeRunLocked(size_t n) {
  constexpr size_t kLooked = 256;
  int64_t start = -1, prev = -1;
  size_t len = 0, looked = 0;
  for (int64_t at : g_j.free) {
    if (++looked > kLooked) break;
    if (len > 0 && at == prev + kPlace) {
      ++len;
    } else {
      start = at;
      len = 1;
    }
    prev = at;
    if (len == n) return start;
  }
  return -1;
}

// A file of the journal opened for writing past the cache; where the file
// system does not allow it, as usual (the layout is the same).
int OpenPlaces(const std::string& path, int flags) {
  const int fd = korv::files::OpenOrCreate(path.c_str(), korv::files::Kind::File, O_RDWR | O_CLOEXEC | O_DIRECT | O_NOFOLLOW | flags);
  if (fd >= 0 || errno != EINVAL) return fd;
  return korv::files::OpenOrCreate(path.c_str(), korv::files::Kind::File, O_RDWR | O_CLOEXEC | O_NOFOLLOW | flags);
}

// Writes whole pages into a file of the journal. A file system that takes
// the open past the cache but not such a write gets it through the cache.
bool PWritePages(int fd, const unsigned char* pages, size_t len, int64_t at) {
  if (korv::files::PWriteAll(fd, pages, len, static_cast<off_t>(at))) return true;
  if (errno != EINVAL) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || !(flags & O_DIRECT) || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0) return false;
  return korv::files::PWriteAll(fd, pages, len, static_cast<off_t>(at));
}

// Writes the header page into fd.
bool WriteHeader(int fd) {
  unsigned char* page = PlaceBuffer();
  if (!page) {
    errno = ENOMEM;
    return false;
  }
  std::memset(page, 0, kPage);
  std::memcpy(page, kHeader, sizeof kHeader);
  return PWritePages(fd, page, kPage, 0);
}

std::string MarksPath(const std::string& journal) {
  const size_t dot = journal.rfind('.');
  return (dot == std::string::npos ? journal : journal.substr(0, dot)) + ".mrk";
}

constexpr char kCompactMagic[4] = {'K', 'J', 'C', '1'};
using nrbwords::kWords;

// The compact form of an NRB ("KJC1", a length, then runs of its 4-byte
// words: a count of zero words skipped and a count of words that follow,
// two 16-bit numbers, then those words) into out (KORV_NRB_SIZE bytes of
// room); its length, or 0 when it would not be shorter than the record.
size_t Compact(const KorvNrb& nrb, unsigned char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(&nrb);
  std::memcpy(out, kCompactMagic, 4);
  size_t len = 8, done = 0;
  bool fits = true;
  nrbwords::ForEachRun(nrb, [&](size_t w, size_t take) {
    if (!fits) return;
    if (len + 4 + 4 * take >= KORV_NRB_SIZE) {
      fits = false;
      return;
    }
    const uint16_t run[2] = {static_cast<uint16_t>(w - done), static_cast<uint16_t>(take)};
    std::memcpy(out + len, run, sizeof run);
    std::memcpy(out + len + sizeof run, p + 4 * w, 4 * take);
    len += sizeof run + 4 * take;
    done = w + take;
  });
  if (!fits) return 0;
  const uint32_t body = static_cast<uint32_t>(len - 8);
  std::memcpy(out + 4, &body, 4);
  return len;
}

// The NRB of a compact form (room: the bytes there may be); false when
// they are not a whole compact form.
bool Expand(const unsigned char* in, size_t room, KorvNrb& nrb) {
  uint32_t len = 0;
  if (room < 8 || std::memcmp(in, kCompactMagic, 4) != 0) return false;
  std::memcpy(&len, in + 4, 4);
  if (len > room - 8) return false;
  std::memset(&nrb, 0, sizeof nrb);
  auto* p = reinterpret_cast<unsigned char*>(&nrb);
  size_t w = 0;
  for (size_t at = 8; at < 8 + len;) {
    uint16_t run[2];
    if (8 + len - at < sizeof run) return false;
    std::memcpy(run, in + at, sizeof run);
    at += sizeof run;
    const size_t take = run[1];
    if (take == 0 || w + run[0] + take > kWords || 8 + len - at < 4 * take) return false;
    w += run[0];
    std::memcpy(p + 4 * w, in + at, 4 * take);
    w += take;
    at += 4 * take;
  }
  return true;
}

// A sum over bytes, never 0.
int32_t SumOf(const unsigned char* p, size_t len, uint64_t h) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    h = (h ^ w) * 0x100000001b3ULL;
    h ^= h >> 29;
  }
  if (i < len) {
    uint64_t w = 0;
    std::memcpy(&w, p + i, len - i);
    h = (h ^ w ^ (static_cast<uint64_t>(len) << 56)) * 0x100000001b3ULL;
    h ^= h >> 29;
  }
  const auto s = static_cast<int32_t>(static_cast<uint32_t>(h ^ (h >> 32)));
  return s == 0 ? 1 : s;
}

// Word 0 of a block of the places layout before this one: a sum of its
// whole NRB.
int32_t WholeRecordSum(const KorvNrb& nrb) {
  static_assert(sizeof nrb % 8 == 0);
  return SumOf(reinterpret_cast<const unsigned char*>(&nrb), sizeof nrb, 0x9e3779b97f4a7c15ULL);
}

// Word 0 of a block of this layout: a sum of its form and of the record's
// bytes as stored (the compact form says every byte of the record).
int32_t BodySum(int32_t form, const unsigned char* body, size_t len) {
  return SumOf(body, len, 0x9e3779b97f4a7c15ULL ^ static_cast<uint32_t>(form));
}

// A block as this layout stores it: its record compact (in the thread's
// buffer) or whole (the record itself), its sum and its places.
struct Encoded {
  int32_t form = kFormWhole;
  const unsigned char* body = nullptr;
  size_t len = 0;
  int32_t sum = 0;
  size_t pages = 0;
};

// Encodes nrb; room holds its compact form (KORV_NRB_SIZE bytes).
Encoded Encode(const KorvNrb& nrb, unsigned char* room) {
  Encoded e;
  e.len = Compact(nrb, room);
  if (e.len > 0) {
    e.form = kFormCompact;
    e.body = room;
  } else {
    e.body = reinterpret_cast<const unsigned char*>(&nrb);
    e.len = KORV_NRB_SIZE;
  }
  e.sum = BodySum(e.form, e.body, e.len);
  e.pages = PagesFor(e.len);
  return e;
}

// The block's pages into out (e.pages pages, page-aligned), zeros to the
// end of the last one.
void BlockPages(const Encoded& e, int32_t state, unsigned char* out) {
  const int32_t head[4] = {e.sum, state, kReqNrb, e.form};
  std::memcpy(out, head, sizeof head);
  size_t from = std::min(e.len, kFirstRoom);
  std::memcpy(out + kFirstHead, e.body, from);
  size_t end = kFirstHead + from;
  for (size_t page = 1; page < e.pages; ++page) {
    unsigned char* pg = out + page * kPage;
    const int32_t next[3] = {e.sum, static_cast<int32_t>(page), kContinued};
    std::memcpy(pg, next, sizeof next);
    const size_t n = std::min(e.len - from, kNextRoom);
    std::memcpy(pg + kNextHead, e.body + from, n);
    from += n;
    end = page * kPage + kNextHead + n;
  }
  std::memset(out + end, 0, e.pages * kPage - end);
}

// A block read back from its first page and those after it (up to `have`
// pages there): its words, its record and its places; false when the
// pages are not a whole block of this layout (torn by a power cut while
// written, never acknowledged; or not a block's first page).
struct Decoded {
  int32_t sum = 0, state = 0, kind = 0;
  size_t pages = 1;
};
bool DecodeBlock(const unsigned char* in, size_t have, KorvNrb& nrb, Decoded& d, std::vector<unsigned char>& body) {
  int32_t form = 0;
  std::memcpy(&d.sum, in, 4);
  std::memcpy(&d.state, in + 4, 4);
  std::memcpy(&d.kind, in + 8, 4);
  std::memcpy(&form, in + 12, 4);
  if (d.kind != kReqNrb) return false;
  size_t len = KORV_NRB_SIZE;
  if (form == kFormCompact) {
    uint32_t runs = 0;
    if (std::memcmp(in + kFirstHead, kCompactMagic, 4) != 0) return false;
    std::memcpy(&runs, in + kFirstHead + 4, 4);
    if (runs > KORV_NRB_SIZE - 8) return false;
    len = 8 + runs;
  } else if (form != kFormWhole) {
    return false;
  }
  d.pages = PagesFor(len);
  if (d.pages > have) return false;
  body.resize(len);
  size_t from = std::min(len, kFirstRoom);
  std::memcpy(body.data(), in + kFirstHead, from);
  for (size_t page = 1; page < d.pages; ++page) {
    const unsigned char* pg = in + page * kPage;
    int32_t next[3];
    std::memcpy(next, pg, sizeof next);
    if (next[0] != d.sum || next[1] != static_cast<int32_t>(page) || next[2] != kContinued) return false;
    const size_t n = std::min(len - from, kNextRoom);
    std::memcpy(body.data() + from, pg + kNextHead, n);
    from += n;
  }
  if (BodySum(form, body.data(), len) != d.sum) return false;
  if (form == kFormWhole) {
    std::memcpy(&nrb, body.data(), KORV_NRB_SIZE);
    return true;
  }
  return Expand(body.data(), len, nrb);
}

// Places written ahead: a journal starts with some 8 MB of them, and the
// flusher writes as many again once fewer than kAheadLow are free (some
// 2 MB: what sixteen writers take while it writes and syncs them).
constexpr int64_t kAheadBytes = 8 << 20;
constexpr size_t kAheadLow = 512;

// Writes zeros over [from, to) of a journal file and syncs them: the file
// then has its blocks there, and a block written into them later changes
// nothing else of the file. False (errno) when a write or the sync failed.
bool WriteAhead(int fd, int64_t from, int64_t to) {
  unsigned char* buf = PlaceBuffer();
  if (!buf) {
    errno = ENOMEM;
    return false;
  }
  constexpr size_t kChunk = kPage * kRunPages;
  std::memset(buf, 0, kChunk);
  for (int64_t at = from; at < to;) {
    const size_t len = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunk), to - at));
    if (!PWritePages(fd, buf, len, at)) return false;
    at += static_cast<int64_t>(len);
  }
  return ::fdatasync(fd) == 0;
}

// g_j.mu held: places [from, to) written ahead are free from now.
void AheadWrittenLocked(int64_t from, int64_t to) {
  for (int64_t at = from; at + kPlace <= to; at += kPlace)
    if (!g_j.liveAt.count(at)) g_j.free.insert(at);
  g_j.end = std::max(g_j.end, to);
  g_j.size = std::max(g_j.size, to);
}

// g_j.mu held, at a start: the first places of the journal written ahead
// (again, after a cut back to its header). False (errno) when they could
// not be written; the places are then written by their blocks.
bool FirstPlacesLocked() {
  if (g_j.fd < 0 || g_j.end >= kHeaderSize + kAheadBytes) return true;
  const int64_t from = g_j.end, to = kHeaderSize + kAheadBytes;
  if (!WriteAhead(g_j.fd, from, to)) return false;
  AheadWrittenLocked(from, to);
  return true;
}

// A journal longer than this is replaced by a fresh one when it empties
// rather than cut back: cutting frees all its blocks with the lock held
// (~100 ms for 10,000 blocks), and every receipt waits for the lock. A
// shorter one keeps its places for the next burst (sixteen shell loops of
// dialcmd leave some 8 MB): a fresh file would grow again from its header,
// each batch's sync then also writing the space found for its places.
constexpr int64_t kReplaceAbove = 64 << 20;

// Called with g_j.mu held: puts an empty journal in place of the current
// one (all of whose blocks are done). The old one is closed, and its space
// freed, by the flusher.
bool ReplaceEmptyLocked() {
  if (g_j.path.empty()) return false;
  const std::string tmp = g_j.path + ".new";
  const int fd = OpenPlaces(tmp, O_TRUNC);
  if (fd < 0) return false;
  if (!WriteHeader(fd)) return DropNew(fd, tmp);
  // The new name goes to disk before anything synced into the new file is
  // acknowledged (a power cut must not bring back the old, empty one).
  if (!SyncedInPlace(fd, tmp, g_j.path)) return false;
  g_j.retired.push_back(g_j.fd);
  g_j.fd = fd;
  g_j.end = kHeaderSize;
  g_j.size = kHeaderSize;
  g_j.free.clear();
  // The marks name blocks of the old file only (a mark counts only for
  // the block it names; this keeps the file short), those gathered too.
  if (g_markSink) g_markSink->marks.clear();
  if (g_j.marks >= 0) (void)::ftruncate(g_j.marks, 0);
  g_j.cv.notify_all();
  return true;
}

// Called with g_j.mu held: one block (of request number n) is done with.
// A place already done, or written again since for another request, is
// left alone.
void DoneLocked(int64_t at, int32_t n) {
  if (g_j.fd < 0 || at < kHeaderSize) return;
  const auto live = g_j.liveAt.find(at);
  if (live == g_j.liveAt.end() || live->second.number != n) return;
  // The journal forgets the request only once the book holds its number.
  // The hot paths sync the book before; this is the rare one.
  if (!RequestNumbers().Durable(n)) (void)RequestNumbers().Sync();
  WriteMark(at, live->second, 0);
  if (auto it = g_j.stacked.find(at); it != g_j.stacked.end()) {
    g_j.byNumber.erase(it->second);
    g_j.stacked.erase(it);
    if (g_j.stacked.empty()) g_j.firstStackedNs = 0;
  }
  const int32_t pages = live->second.pages;
  g_j.liveAt.erase(live);
  FreePlacesLocked(at, pages, g_j.end);
  // Nothing left to come back: a long file is replaced; a short one stays
  // as it is, every block of it free.
  if (g_j.liveAt.empty() && g_j.end > kReplaceAbove) (void)ReplaceEmptyLocked();
}

void DeletedHook(int n) {
  RequestNumbers().Ended(n, static_cast<uint32_t>(::time(nullptr)));
  std::lock_guard<std::mutex> g(g_j.mu);
  // An entry deleted before its sync needs no sync any more. Until the book
  // has its number on disk the block stays, marked so that a start does not
  // make the entry again; the flusher does it with the next sync.
  if (auto it = g_j.byNumber.find(n); it != g_j.byNumber.end()) {
    if (RequestNumbers().Durable(n))
      DoneLocked(it->second, n);
    else if (g_j.fd >= 0)
      SetStateLocked(it->second, kStateEnded);
  }
}

constexpr int kSyncByNameMax = 64;

// Syncs what the stacked blocks' entries wrote, then marks them done.
void FlushOnce() {
  std::vector<std::pair<int64_t, int32_t>> covered;
  int fd = -1, marks = -1;
  {
    std::lock_guard<std::mutex> g(g_j.mu);
    for (const auto& [at, n] : g_j.stacked) covered.emplace_back(at, n);
    fd = g_j.fd;
    marks = g_j.marks;
    g_j.firstStackedNs = 0;
  }
  if (covered.empty() || fd < 0) return;
  // The marks that say these entries are made go to disk before the
  // entries' own files: a start must not make a stored entry again.
  if (marks >= 0) (void)::fdatasync(marks);
  // A few entries' files are synced by name (no wait for the rest of the
  // disk's writeback); a large group with one sync of their file system.
  // The book's records of their numbers go to disk with them.
  if (KORSyncNotifyStackWrites(kSyncByNameMax) != 1 || !RequestNumbers().Sync()) {
    // Tried again after the delay, not at once.
    std::lock_guard<std::mutex> g(g_j.mu);
    if (g_j.firstStackedNs == 0) g_j.firstStackedNs = NowNs();
    return;
  }
  // A few at a time: each is a write, and the receipts wait for this lock.
  constexpr size_t kDoneAtOnce = 32;
  for (size_t from = 0; from < covered.size(); from += kDoneAtOnce) {
    std::lock_guard<std::mutex> g(g_j.mu);
    GatheredMarks gathered;  // adjacent places' marks in one write
    for (size_t i = from; i < std::min(covered.size(), from + kDoneAtOnce); ++i) {
      const auto [at, n] = covered[i];
      if (auto it = g_j.stacked.find(at); it != g_j.stacked.end() && it->second == n) DoneLocked(at, n);
    }
  }
}

constexpr int64_t kFlushDelayNs = 50'000'000;  // 50 ms
constexpr size_t kFlushBatch = 512;

// Whether the stacked entries are due for their sync; g_j.mu held.
bool FlushDueLocked(int64_t now) {
  return !g_j.stacked.empty() &&
         (g_j.stacked.size() >= kFlushBatch || now >= g_j.firstStackedNs + kFlushDelayNs);
}

// Frees a replaced journal's space a megabyte at a time, then closes it:
// freeing it all at once holds up the file system's other writers (the
// next journal syncs) for up to a hundred milliseconds. The entries' syncs
// go on meanwhile; a stop frees the rest at once.
void RetireJournal(int fd) {
  struct stat sb {};
  off_t size = ::fstat(fd, &sb) == 0 ? sb.st_size : 0;
  while (size > 0) {
    bool due = false;
    {
      std::lock_guard<std::mutex> g(g_j.mu);
      if (g_j.stop) break;
      due = FlushDueLocked(NowNs());
    }
    if (due) FlushOnce();
    size = std::max<off_t>(0, size - (1 << 20));
    if (::ftruncate(fd, size) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fd);
}

void FlusherMain() {
  // Named for the tools that show a process's threads.
  (void)::pthread_setname_np(::pthread_self(), "flusher");
  std::unique_lock<std::mutex> lk(g_j.mu);
  while (!g_j.stop) {
    if (g_j.fd >= 0 && g_j.free.size() < kAheadLow) {
      // The next places, kept from the requests (they grow the file beyond
      // them meanwhile) until they are written.
      const int fd = g_j.fd;
      const int64_t from = g_j.end, to = from + kAheadBytes;
      g_j.end = to;
      lk.unlock();
      const bool ok = WriteAhead(fd, from, to);
      lk.lock();
      // A journal replaced meanwhile has places of its own; one whose places
      // could not be written has them as before, written by their blocks.
      if (fd == g_j.fd) AheadWrittenLocked(from, to);
      if (!ok) {
        // Not tried again before the free places are used up anew.
        lk.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lk.lock();
      }
      continue;
    }
    if (!g_j.retired.empty()) {
      std::vector<int> old;
      old.swap(g_j.retired);
      lk.unlock();
      for (int f : old) RetireJournal(f);
      lk.lock();
      continue;
    }
    if (g_j.stacked.empty()) {
      g_j.cv.wait(lk);
      continue;
    }
    const int64_t now = NowNs();
    if (!FlushDueLocked(now)) {
      g_j.cv.wait_for(lk, std::chrono::nanoseconds(g_j.firstStackedNs + kFlushDelayNs - now));
      continue;
    }
    lk.unlock();
    FlushOnce();
    lk.lock();
  }
}

// ---- request thread --------------------------------------------------------
//
// The request thread accepts the requesters and hands each connection to one
// of a few intake workers, which serves it for as long as it stays: a worker
// reads the records of its requesters, stores them in the journal with one
// sync (group commit), makes their entries and sends the receipts, then
// reads on. Reading waits for no other worker's sync, and a requester's
// record and receipt pass through one thread only. Several workers overlap
// their syncs, as the disk serves several at a time. Each batch has a turn,
// given as it begins: the numbers are claimed, and the batches are queued
// (with what depends on the batches before them), in that order, just as
// one committer would; a worker whose turn is not due yet leaves that part
// to the worker of the turn before and goes on reading.

std::unique_ptr<korv::PipeServer> g_nrbServer, g_crbServer;

std::thread g_reqThread;
std::atomic<int> g_reqExit{-1};
std::atomic<bool> g_reqRunning{false};
int g_reqEndFd = -1;  // eventfd written when the thread ends
std::atomic<int> g_queuedNrbs{0};

struct Worker;

// A requester's connection while it waits for its next record: a requester
// keeps its connection for its next records, and its worker keeps it.
struct Client {
  std::unique_ptr<korv::PipeConnection> conn;
  bool crb = false;
  int64_t deadlineNs = 0;
  int64_t sinceNs = 0;  // connected, or its last receipt sent
  int served = 0;       // records answered on it
};

constexpr size_t kMaxClients = 256;
// Two: each batch then carries some eight requests of sixteen writers (one
// sync, one lock of the stack store, one journal write for them all), and
// two syncs still overlap. Eight overlapped more syncs of two requests each
// and took half as many system calls again, for no more requests a second.
constexpr size_t kWorkers = 2;
constexpr size_t kWorkerClients = kMaxClients / kWorkers;
// With every place of a worker taken, the requester that has waited longest
// without a record gives its place to a newcomer once it has had this long.
// Requesters connect ahead while they wait for their turn (dialcmd); one
// dropped that way connects again when its turn comes, and the newcomer may
// be the one whose turn it is.
constexpr int64_t kMakeRoomAfterNs = 1'000'000'000LL;
// How long after a batch's receipts its requesters' next records are
// waited for, once some are in (a requester answers within some tens of
// microseconds; a sync takes a hundred or more).
constexpr int64_t kGatherNs = 150'000;

// The requester connected longest ago; clients.size() when there is none.
size_t LongestWaiting(const std::vector<Client>& clients) {
  size_t oldest = clients.size();
  for (size_t i = 0; i < clients.size(); ++i)
    if (oldest == clients.size() || clients[i].sinceNs < clients[oldest].sinceNs) oldest = i;
  return oldest;
}
// A requester has this long to send its record once connected; a silent
// or slow one only loses its own request.
constexpr int64_t kRecordWaitNs = 10'000'000'000LL;
// Back-pressure: above this many queued requests no new record is taken
// (requesters wait in their own send), below the low mark intake goes on.
// A request is some 22 KB from its read until the main loop has served it:
// the marks bound that memory to about a megabyte and a half, and the wait
// of a request in the queue to what the main loop takes for 64 (some
// 10 ms beside busy processes). The main loop says when it has made room,
// so the low mark only has to cover the time a record takes from its read
// to the queue (a journal sync), not a wait for the next look.
constexpr int kQueueHigh = 64;
constexpr int kQueueLow = 32;
// Set while intake holds back; the main loop wakes the workers once the
// queue is below the low mark.
std::atomic<bool> g_intakeHeld{false};
constexpr int kHeldLookMs = 1000;

void Wake(int efd) {
  const uint64_t one = 1;
  if (efd >= 0) (void)!::write(efd, &one, sizeof one);
}

// One intake worker: the requesters handed to it, and its wake-up.
struct Worker {
  std::mutex mu;
  std::vector<Client> inbox;  // handed over: new, or answered by another worker
  bool stop = false;          // under mu
  int efd = -1;
  std::atomic<size_t> load{0};  // requesters it serves and has waiting
  std::thread thread;
  void Hand(Client c) {
    {
      std::lock_guard<std::mutex> g(mu);
      inbox.push_back(std::move(c));
    }
    Wake(efd);
  }
};
std::mutex g_workersMu;
std::vector<std::unique_ptr<Worker>> g_workers;
// A worker that cannot go on (no memory) asks the request thread to end.
std::atomic<int> g_workerFailure{0};
int g_acceptorWake = -1;

void WakeWorkers() {
  std::lock_guard<std::mutex> g(g_workersMu);
  for (auto& w : g_workers) Wake(w->efd);
}

void SendReceipt(korv::PipeConnection& conn, int32_t nstkid, const char* magic = KORV_REQ_RECEIPT_MAGIC) {
  KorvReqReceipt r{};
  std::memcpy(r.magic, magic, 4);
  r.nstkid = nstkid;
  // The requester may have given up already: nothing to do then.
  (void)conn.Send(&r, sizeof r, 0);
}

// A numbered operation message written from this thread (the main thread's
// message buffer is its own).
void PublicMessage(DmState& st, int number, int32_t nstkid, const std::string& text) {
  const std::string format = MessageText(number);
  if (format.empty() || !st.dm_msglog) return;
  std::string line(LOGCORE_MAX_LINE, '\0');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(line.data(), line.size(), format.c_str(), nstkid, text.c_str());
#pragma GCC diagnostic pop
  if (n < 0) return;
  line.resize(std::min<size_t>(static_cast<size_t>(n), line.size() - 1));
  LogPut(st.dm_msglog, line.c_str());
}

// Whether the workers make the entries of what they store (MakeEntriesAhead).
std::atomic<bool> g_makeAhead{false};

// A record read, with its requester's connection and worker.
struct Taken {
  ReqBlk* blk;
  std::unique_ptr<korv::PipeConnection> conn;
  bool crb = false;
  int served = 0;
  Worker* owner = nullptr;
};

// What becomes of a record of the batch: stored, answered as the resend of
// a request stored before (or earlier in the batch), or refused.
// Dropped: judged by a request whose write failed since (left unanswered).
enum class Fate { Store, Resend, Refuse, Dropped, NotReady };

// Closed while no request taken could go out (CloseIntake).
std::atomic<bool> g_intakeClosed{false};

// A batch once stored (or not), waiting for its turn to be queued.
struct Stored {
  std::vector<Taken> batch;  // the stored ones' connections already answered
  std::vector<Fate> fate;
  std::vector<uint64_t> digest;
  std::vector<int32_t> claimed;
  std::vector<ReqBlk*> blocks;
  bool written = false;
  int appendErrno = 0;
};

struct Turns {
  std::mutex mu;
  uint64_t nextTurn = 0;    // the turn of the next batch begun (its numbers claimed)
  uint64_t answerTurn = 0;  // the turn queued next
  std::map<uint64_t, Stored> done;  // stored batches whose turn has not come
  bool draining = false;            // a worker queues the due batches
};
Turns g_c;

// Hands a requester answered (or refused) back to the worker that serves it.
void GiveBack(Taken& t, int64_t now) {
  Client c{std::move(t.conn), t.crb, now + kRecordWaitNs, now, t.served + 1};
  if (t.owner) t.owner->Hand(std::move(c));
}

// The part of a batch that comes in the batches' order: what depends on
// the batches before it (a resend judged by an earlier request whose write
// failed), the book, the queue, and the receipts of resends and refusals.
void Finish(DmState& st, Stored& d) {
  static const char* const kMe = "ThreadGetRequest";
  NumberBook& book = RequestNumbers();
  auto& batch = d.batch;
  if (!d.written) {
    // Not stored: nobody is told otherwise, no request runs.
    LogPrintf(st.dm_log, "%s:journal write error. errno=%d", kMe, d.appendErrno);
    for (int32_t n : d.claimed) book.Forget(n);
    for (auto& t : batch) {
      if (t.blk->kind == kReqCrb) st.dm_crbcnt.fetch_sub(1);
      if (t.blk->counted) RequestServed();
      FreeReqBlk(t.blk);
    }
    return;  // their connections close here
  }
  auto& fate = d.fate;
  // A resend or a refusal judged by a request of an earlier batch whose
  // write failed since: the number is free again, so this one is dropped
  // unanswered like that one, and its requester sends it again.
  for (size_t i = 0; i < batch.size(); ++i)
    if (fate[i] != Fate::Store && fate[i] != Fate::NotReady && !book.Knows(batch[i].blk->rec.nrb.nrb_nstkid))
      fate[i] = Fate::Dropped;
  std::vector<NumberBook::Live> stored;
  for (size_t i = 0; i < batch.size(); ++i)
    if (fate[i] == Fate::Store && batch[i].blk->kind == kReqNrb)
      stored.push_back({batch[i].blk->rec.nrb.nrb_nstkid, d.digest[i]});
  book.Accept(stored);
  // Marked as made in the journal once the book has their numbers (it goes
  // to disk before the journal forgets them): a crash from here on finds
  // each entry in the store, or makes it again where the store lost it.
  JournalStackedMany(d.blocks);
  for (size_t i = 0; i < batch.size(); ++i) {
    const ReqBlk* b = batch[i].blk;
    if (b->kind != kReqNrb) continue;
    const int32_t n = b->rec.nrb.nrb_nstkid;
    switch (fate[i]) {
      case Fate::Store:
      case Fate::Dropped:
        break;
      case Fate::Resend:
        LogPrintf(st.dm_log, "%s:nrb.receive again.(%d) taken before; answered with its receipt.", kMe, n);
        break;
      case Fate::NotReady: {
        const korv::PeerCred peer = batch[i].conn->PeerCredentials();
        const std::string who = PeerOperatorName(peer.uid) + " pid=" + std::to_string(static_cast<int>(peer.pid));
        LogPrintf(st.dm_log, "%s:nrb.refused.(%d) intake closed. [%s]", kMe, n, who.c_str());
        PublicMessage(st, 344, n, who);
        break;
      }
      case Fate::Refuse: {
        const korv::PeerCred peer = batch[i].conn->PeerCredentials();
        const std::string who =
            PeerOperatorName(peer.uid) + " pid=" + std::to_string(static_cast<int>(peer.pid));
        LogPrintf(st.dm_log, "%s:nrb.refused.(%d) the number was taken by another request. [%s]", kMe, n,
                  who.c_str());
        PublicMessage(st, 591, n, who);
        break;
      }
    }
  }
  // Written before the queue's lock is taken: the main loop waits for that lock.
  bool queued = false;
  {
    std::lock_guard<std::mutex> g(st.dm_reqq_lock);
    for (size_t i = 0; i < batch.size(); ++i) {
      if (fate[i] != Fate::Store) continue;
      std::memset(&batch[i].blk->link, 0, sizeof batch[i].blk->link);
      dmain_reqq_insert(st, batch[i].blk);
      queued = true;
    }
    if (queued) KORSetEvent(st.dm_ev_reqq);
  }
  const int64_t now = NowNs();
  for (size_t i = 0; i < batch.size(); ++i) {
    if (fate[i] == Fate::Store) continue;
    ReqBlk* b = batch[i].blk;
    const int32_t n = b->kind == kReqNrb ? b->rec.nrb.nrb_nstkid : 0;
    if (fate[i] != Fate::Dropped)
      SendReceipt(*batch[i].conn, n,
                  fate[i] == Fate::Resend     ? KORV_REQ_RECEIPT_MAGIC
                  : fate[i] == Fate::NotReady ? KORV_REQ_NOTREADY_MAGIC
                                              : KORV_REQ_REFUSED_MAGIC);
    if (b->counted) RequestServed();
    FreeReqBlk(b);
    // An unanswered requester learns it from the closed connection.
    if (fate[i] != Fate::Dropped) GiveBack(batch[i], now);
  }
}

// Stores a batch read by one worker and answers what is stored; the
// requesters of those come back into `answered`.
void CommitBatch(DmState& st, std::vector<Taken>& batch, std::vector<Client>& answered) {
  NumberBook& book = RequestNumbers();
  Stored d;
  d.fate.assign(batch.size(), Fate::Store);
  d.digest.assign(batch.size(), 0);
  for (size_t i = 0; i < batch.size(); ++i)
    if (batch[i].blk->kind == kReqNrb) d.digest[i] = NrbDigest(batch[i].blk->rec.nrb);
  uint64_t turn = 0;
  {
    // The turn and the claims in one step: a later batch's claims come
    // after this one's, and no worker waits for another's turn to claim.
    std::lock_guard<std::mutex> lk(g_c.mu);
    turn = g_c.nextTurn++;
    for (size_t i = 0; i < batch.size(); ++i) {
      ReqBlk* b = batch[i].blk;
      if (b->kind == kReqNrb && g_intakeClosed.load(std::memory_order_acquire)) {
        d.fate[i] = Fate::NotReady;
        continue;
      }
      // The requester's own number says which request this is; one the
      // service gave is new.
      if (b->kind == kReqNrb && b->numbered) {
        switch (book.Claim(b->rec.nrb.nrb_nstkid, d.digest[i], &b->rec.nrb)) {
          case NumberBook::Verdict::New: d.claimed.push_back(b->rec.nrb.nrb_nstkid); break;
          case NumberBook::Verdict::Same: d.fate[i] = Fate::Resend; break;
          case NumberBook::Verdict::Other: d.fate[i] = Fate::Refuse; break;
        }
      }
      if (d.fate[i] == Fate::Store) d.blocks.push_back(b);
    }
  }
  d.written = JournalAppend(d.blocks);
  d.appendErrno = errno;
  // The settings are read once for the batch, or for the batches that
  // follow it closely: the nets its entries are made in and those its
  // receipts name (a look per request stats the group file several times).
  {
    StreamSettingsScope scope;
    // The stored requests' entries are made here, before their receipts and
    // beside the other workers, so that the main loop only chains them.
    if (d.written && g_makeAhead.load(std::memory_order_acquire)) {
      std::vector<MakeItem> items;
      for (ReqBlk* b : d.blocks) {
        if (b->kind != kReqNrb || !drecb_can_make_ahead(b->rec.nrb)) continue;
        auto* made = new (std::nothrow) MadeEntry;
        if (!made) continue;  // made by the main loop, as it comes
        b->made = made;
        items.push_back(MakeItem{&b->rec.nrb, b->rec.nrb.nrb_netid, made});
      }
      // Their new store records under one hold of the store's lock.
      drecb_make_batch(st, items);
    }
    // The stored requests are answered at once, whatever becomes of the
    // batches before them: each is on disk. Logged before its receipt: the
    // line means the request survives a crash. The receipt lines go out in
    // one write.
    if (d.written) {
      const std::string received = std::string(st.dm_progname) + ":nrb.receive.";
      std::vector<const char*> lines;
      for (size_t i = 0; i < batch.size(); ++i)
        if (d.fate[i] == Fate::Store && batch[i].blk->kind == kReqNrb) lines.push_back(received.c_str());
      if (!lines.empty()) LogPutLines(st.dm_log, lines.data(), static_cast<int>(lines.size()));
      const int64_t now = NowNs();
      for (size_t i = 0; i < batch.size(); ++i) {
        if (d.fate[i] != Fate::Store) continue;
        // The number is read now: once queued, a request belongs to the
        // main loop, which may serve and free it. A net this service does
        // not hold is said in the receipt (the main loop drops the request).
        const bool nrb = batch[i].blk->kind == kReqNrb;
        const bool held = !nrb || drecb_net_held(st, batch[i].blk->rec.nrb);
        SendReceipt(*batch[i].conn, nrb ? batch[i].blk->rec.nrb.nrb_nstkid : 0,
                    held ? KORV_REQ_RECEIPT_MAGIC : KORV_REQ_NONET_MAGIC);
        answered.push_back(Client{std::move(batch[i].conn), batch[i].crb, now + kRecordWaitNs, now, batch[i].served + 1});
      }
    }
  }
  d.batch = std::move(batch);
  batch.clear();
  // Its turn to be queued: now, or when the batches before it are.
  std::unique_lock<std::mutex> lk(g_c.mu);
  g_c.done.emplace(turn, std::move(d));
  if (g_c.draining) return;
  g_c.draining = true;
  for (;;) {
    auto it = g_c.done.find(g_c.answerTurn);
    if (it == g_c.done.end()) break;
    Stored due = std::move(it->second);
    g_c.done.erase(it);
    lk.unlock();
    Finish(st, due);
    lk.lock();
    ++g_c.answerTurn;
  }
  g_c.draining = false;
}

// Serves the requesters handed to the worker until it is stopped.
void WorkerMain(DmState& st, Worker& w) {
  static const char* const kMe = "ThreadGetRequest";
  // Named for the tools that show a process's threads.
  (void)::pthread_setname_np(::pthread_self(), "committer");
  std::vector<Client> clients;
  std::vector<Client> waiting;  // handed over while every place was taken
  std::vector<pollfd> fds;
  bool holding = false;  // back-pressure
  // The requesters the last batch answered, and when.
  size_t lastAnswered = 0;
  int64_t lastAnswerNs = 0;
  std::vector<pollfd> late;
  std::vector<size_t> lateAt;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(w.mu);
      if (w.stop) break;
      for (Client& c : w.inbox) (c.served > 0 ? clients : waiting).push_back(std::move(c));
      w.inbox.clear();
    }
    int64_t now = NowNs();
    // Newcomers take free places; with every place taken, the longest
    // waiting requester makes room once it has had its time.
    while (!waiting.empty()) {
      if (clients.size() >= kWorkerClients) {
        const size_t o = LongestWaiting(clients);
        if (now - clients[o].sinceNs < kMakeRoomAfterNs) break;
        LogPrintf(st.dm_log, "%s: every place on %s taken; the longest waiting requester closed for a new one.", kMe,
                  clients[o].crb ? KORV_CRB_PIPE_NAME : KORV_NRB_PIPE_NAME);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(o));
      }
      Client c = std::move(waiting.front());
      waiting.erase(waiting.begin());
      c.sinceNs = now;
      c.deadlineNs = now + kRecordWaitNs;
      clients.push_back(std::move(c));
    }
    w.load.store(clients.size() + waiting.size(), std::memory_order_relaxed);

    if (!holding && g_queuedNrbs.load() >= kQueueHigh) holding = true;
    if (holding) {
      // The flag goes up before the queue is looked at, both in one order
      // with the main loop's count and look (seq_cst): either this look
      // sees the room made, or the main loop sees the flag and wakes us.
      g_intakeHeld.store(true);
      if (g_queuedNrbs.load() < kQueueLow) {
        holding = false;
        // Their time runs again from now: while held back, the wait was ours.
        for (Client& c : clients) c.deadlineNs = std::max(c.deadlineNs, now + kRecordWaitNs);
      }
    }

    fds.clear();
    fds.push_back({w.efd, POLLIN, 0});
    if (!holding)
      for (const Client& c : clients) fds.push_back({c.conn->Fd(), POLLIN, 0});
    int64_t wake = 0;
    if (!holding)
      for (const Client& c : clients)
        if (wake == 0 || c.deadlineNs < wake) wake = c.deadlineNs;
    if (!waiting.empty() && clients.size() >= kWorkerClients) {
      const int64_t roomAt = clients[LongestWaiting(clients)].sinceNs + kMakeRoomAfterNs;
      if (wake == 0 || roomAt < wake) wake = roomAt;
    }
    int timeoutMs = -1;
    if (wake != 0) timeoutMs = static_cast<int>(std::max<int64_t>(0, (wake - NowNs()) / 1000000 + 1));
    // Held back: the main loop wakes us when it has made room (a wake it
    // cannot miss, above); a look once a second all the same, not one
    // every few milliseconds from every worker while the main loop is slow.
    if (holding) timeoutMs = timeoutMs < 0 ? kHeldLookMs : std::min(timeoutMs, kHeldLookMs);
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      LogPrintf(st.dm_log, "%s:SELECT() error. [%s][%s][%d]", kMe, "poll", "poll", errno);
      dmain_set_errinfo(st, "select", 24);
      g_workerFailure.store(1);
      Wake(g_acceptorWake);
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(w.efd, &count, sizeof count);
    }
    // Group commit: the requesters the last batch answered send their next
    // records a few microseconds after their receipts. Those still to come
    // are given until kGatherNs after the receipts, so that they go with
    // this batch's sync rather than wait for the whole next one.
    if (!holding && lastAnswered > 1) {
      for (;;) {
        late.clear();
        lateAt.clear();
        bool any = false;
        for (size_t k = 1; k < fds.size(); ++k) {
          if (fds[k].revents != 0)
            any = true;
          else if (clients[k - 1].sinceNs == lastAnswerNs && clients[k - 1].served > 0) {
            late.push_back({fds[k].fd, POLLIN, 0});
            lateAt.push_back(k);
          }
        }
        const int64_t left = lastAnswerNs + kGatherNs - NowNs();
        if (!any || late.empty() || left <= 0) break;
        const timespec ts{0, static_cast<long>(left)};
        if (::ppoll(late.data(), late.size(), &ts, nullptr) <= 0) break;
        for (size_t j = 0; j < late.size(); ++j) fds[lateAt[j]].revents |= late[j].revents;
      }
    }
    lastAnswered = 0;
    now = NowNs();

    // Records of the requesters that have sent one.
    std::vector<Taken> batch;
    std::vector<size_t> drop;
    bool failed = false;
    for (size_t k = 1; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      const size_t i = k - 1;
      Client& c = clients[i];
      // A request record is read whole or the block is dropped: only a
      // control record (smaller than the block's record) is cleared first.
      ReqBlk* blk = NewReqBlk(c.crb);
      if (!blk) {
        LogPrintf(st.dm_log, "%s:malloc(REQBLK) error.errno=%d", kMe, errno);
        dmain_set_errinfo(st, "malloc", 10);
        failed = true;
        break;
      }
      const size_t want = c.crb ? KORV_CRB_SIZE : KORV_NRB_SIZE;
      size_t got = 0;
      const korv::PipeStatus ps = c.crb ? c.conn->Recv(&blk->rec.crb, sizeof blk->rec.crb, &got, 0)
                                        : c.conn->Recv(&blk->rec.nrb, sizeof blk->rec.nrb, &got, 0);
      if (ps == korv::PipeStatus::Timeout) {
        FreeReqBlk(blk);
        continue;
      }
      if (ps != korv::PipeStatus::Ok || got != want) {
        // A requester that went away before its record (or after its last
        // one), or sent a record of another size: only its own request is lost.
        if (ps != korv::PipeStatus::BrokenPipe) {
          const korv::PipeError e = c.conn->LastError();
          LogPrintf(st.dm_log, c.crb ? "%s:READ(CRB) error.[%d][%s][%d] (%d)" : "%s:READ(NRB) error.[%d][%s][%d] (%d)",
                    kMe, static_cast<int>(got), e.function.c_str(), e.code, static_cast<int>(want));
        }
        FreeReqBlk(blk);
        drop.push_back(i);
        continue;
      }
      if (c.crb) {
        blk->kind = kReqCrb;
        // The operator named in the public log is the account that wrote
        // the record; the record's own text is kept beside it as what the
        // writer claims (an operator who proved a password in the console).
        const korv::PeerCred peer = c.conn->PeerCredentials();
        const std::string op = PeerOperatorName(peer.uid);
        static_assert(sizeof blk->rec.crb.crb_claimed == sizeof blk->rec.crb.crb_operator);
        std::memcpy(blk->rec.crb.crb_claimed, blk->rec.crb.crb_operator, sizeof blk->rec.crb.crb_claimed);
        blk->rec.crb.crb_claimed[sizeof blk->rec.crb.crb_claimed - 1] = '\0';
        SetCrbOperator(blk->rec.crb, op);
        blk->rec.crb.crb_lastid = KORGetCurrentNotifyNumber();
        blk->rec.crb.crb_time = static_cast<int32_t>(::time(nullptr));
        LogPrintf(st.dm_log, "%s:crb.receive.", st.dm_progname);
        st.dm_crbcnt.fetch_add(1);
      } else {
        blk->kind = kReqNrb;
        blk->numbered = blk->rec.nrb.nrb_nstkid > 0 ? 1 : 0;
        if (blk->rec.nrb.nrb_nstkid == 0) blk->rec.nrb.nrb_nstkid = KORAllocNotifyNumber();
        blk->rec.nrb.nrb_time = static_cast<int32_t>(::time(nullptr));
        blk->counted = 1;
        g_queuedNrbs.fetch_add(1);
      }
      batch.push_back(Taken{blk, std::move(c.conn), c.crb, c.served, &w});
      drop.push_back(i);
    }
    // Requesters that let their time pass without a record. A kept
    // connection idle that long is simply closed: its requester connects
    // again for its next record.
    for (size_t i = 0; i < clients.size() && !holding; ++i)
      if (now >= clients[i].deadlineNs && std::find(drop.begin(), drop.end(), i) == drop.end()) {
        if (clients[i].served == 0)
          LogPrintf(st.dm_log, "%s: a requester on %s sent no record in time; closed.", kMe,
                    clients[i].crb ? KORV_CRB_PIPE_NAME : KORV_NRB_PIPE_NAME);
        drop.push_back(i);
      }
    std::sort(drop.begin(), drop.end());
    drop.erase(std::unique(drop.begin(), drop.end()), drop.end());
    for (auto it = drop.rbegin(); it != drop.rend(); ++it) clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(*it));

    // What was read is stored and acknowledged, also when the worker ends.
    if (!batch.empty()) {
      const size_t before = clients.size();
      CommitBatch(st, batch, clients);
      lastAnswered = clients.size() - before;
      if (lastAnswered > 0) lastAnswerNs = clients.back().sinceNs;
    }
    if (failed) {
      g_workerFailure.store(2);
      Wake(g_acceptorWake);
      break;
    }
  }
  w.load.store(0);
}

}  // namespace

// ---- journal ---------------------------------------------------------------

std::string JournalPath() {
  char buf[1024] = {};
  if (KORGetInstallFilePath("service", "nrbjournal.dat", buf, sizeof buf) != 0) return {};
  return buf;
}

std::string NumberBookPath() {
  char buf[1024] = {};
  if (KORGetInstallFilePath("service", "nrbnumbers.dat", buf, sizeof buf) != 0) return {};
  return buf;
}

namespace {

// g_j.mu held: the reloaded blocks of a journal of earlier builds written
// into a new journal of this layout at path, one place each (their state in
// their own words), which then takes the old one's name. Their places and
// g_j's are set; false (errno) when the new journal cannot be made.
bool RewriteInThisLayout(const std::string& path) {
  const std::string tmp = path + ".new";
  const int fd = OpenPlaces(tmp, O_TRUNC);
  if (fd < 0) return false;
  unsigned char* buf = PlaceBuffer();
  bool ok = buf && WriteHeader(fd);
  std::unordered_map<int64_t, Live> liveAt;
  int64_t at = kHeaderSize;
  std::vector<unsigned char> room(KORV_NRB_SIZE);
  for (ReqBlk* b : g_j.reloaded) {
    if (!ok) break;
    const Encoded e = Encode(b->rec.nrb, room.data());
    const int32_t state = b->reloaded == 2 ? kStateStacked : kStateAccepted;
    BlockPages(e, state, buf);
    ok = PWritePages(fd, buf, e.pages * kPage, at);
    b->jpos = at;
    liveAt[at] = Live{b->rec.nrb.nrb_nstkid, e.sum, state, static_cast<int32_t>(e.pages)};
    at += static_cast<int64_t>(e.pages) * kPlace;
  }
  if (!(ok && ::ftruncate(fd, at) == 0)) return DropNew(fd, tmp);
  if (!SyncedInPlace(fd, tmp, path)) return false;
  if (g_j.fd >= 0) ::close(g_j.fd);
  g_j.fd = fd;
  g_j.liveAt.swap(liveAt);
  g_j.free.clear();
  g_j.end = g_j.size = at;
  return true;
}

}  // namespace

StateLook JournalLook(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return StateLook::Whole;  // missing, or not a file: the start check's own look
  struct stat sb {};
  int32_t header[4] = {};
  const bool got = ::fstat(fd, &sb) == 0;
  const bool read = got && ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  if (got && sb.st_size == 0) return StateLook::Empty;
  if (read && std::memcmp(header, kHeader, sizeof kHeader) == 0)
    return sb.st_size < kHeaderSize || (sb.st_size - kHeaderSize) % kPlace != 0 ? StateLook::Cut : StateLook::Whole;
  if (read && std::memcmp(header, kPlacesHeader, sizeof kPlacesHeader) == 0)
    return sb.st_size < kHeaderSize || (sb.st_size - kHeaderSize) % kPlacesBlock != 0 ? StateLook::Cut
                                                                                       : StateLook::Whole;
  if (read && std::memcmp(header, kOldHeader, sizeof kOldHeader) == 0)
    return (sb.st_size - kOldHeaderSize) % kOldBlock != 0 ? StateLook::Cut : StateLook::Whole;
  return StateLook::Layout;
}

StateLook JournalMarksLook(const std::string& path) {
  struct stat sb {};
  if (::lstat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return StateLook::Whole;
  // Emptied whenever the journal is made anew: no finding.
  return sb.st_size % 16 != 0 ? StateLook::Cut : StateLook::Whole;
}

std::vector<int32_t> JournalKnownNumbers() {
  std::vector<int32_t> out = RequestNumbers().Numbers();
  std::lock_guard<std::mutex> g(g_j.mu);
  for (const auto& [at, live] : g_j.liveAt) out.push_back(live.number);
  for (const ReqBlk* b : g_j.reloaded) out.push_back(b->rec.nrb.nrb_nstkid);
  return out;
}

bool JournalOpen(DmState& st) {
  static const char* const kMe = "JournalOpen";
  std::lock_guard<std::mutex> g(g_j.mu);
  for (ReqBlk* b : g_j.reloaded) FreeReqBlk(b);
  g_j.reloaded.clear();
  for (ReqBlk* b : g_j.held) FreeReqBlk(b);
  g_j.held.clear();
  g_j.stacked.clear();
  g_j.byNumber.clear();
  g_j.liveAt.clear();
  g_j.free.clear();
  if (g_j.fd >= 0) ::close(g_j.fd);
  if (g_j.marks >= 0) ::close(g_j.marks);
  g_j.fd = g_j.marks = -1;
  const std::string path = JournalPath();
  g_j.path = path;
  if (path.empty()) return false;
  const std::string marksPath = MarksPath(path);
  g_j.marks = korv::files::OpenOrCreate(marksPath.c_str(), korv::files::Kind::File, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (g_j.marks < 0) {
    LogPrintf(st.dm_log, "%s: open(%s) error.%d", kMe, marksPath.c_str(), errno);
    return false;
  }
  // What the journal holds is read through the cache; it is written past it.
  const int rfd = korv::files::OpenOrCreate(path.c_str(), korv::files::Kind::File, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (rfd < 0) {
    LogPrintf(st.dm_log, "%s: open(%s) error.%d", kMe, path.c_str(), errno);
    return false;
  }
  struct stat sb {};
  if (::fstat(rfd, &sb) != 0) {
    ::close(rfd);
    return false;
  }
  int32_t header[4] = {};
  const bool read = ::pread(rfd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  const bool ours = read && sb.st_size >= kHeaderSize && std::memcmp(header, kHeader, sizeof kHeader) == 0;
  // A journal of the builds before, or of earlier builds still: read, and
  // its requests written anew in this layout.
  const bool places =
      !ours && read && sb.st_size >= kHeaderSize && std::memcmp(header, kPlacesHeader, sizeof kPlacesHeader) == 0;
  const bool old = !ours && !places && read && std::memcmp(header, kOldHeader, sizeof kOldHeader) == 0;
  // The marks count for the blocks they name.
  std::vector<int32_t> marks;
  if (ours || places) {
    struct stat mb {};
    if (::fstat(g_j.marks, &mb) == 0 && mb.st_size >= 16) {
      marks.resize(static_cast<size_t>(mb.st_size / 16) * 4);
      if (::pread(g_j.marks, marks.data(), marks.size() * 4, 0) != static_cast<ssize_t>(marks.size() * 4)) marks.clear();
    }
  }
  int64_t whole = kHeaderSize;
  std::vector<NumberBook::Live> past;
  bool noMemory = false;
  // A block read whole, of the place with this index: what its words (and a
  // mark that names it) say becomes of it; true when it lives on.
  auto found = [&](int64_t at, size_t index, const KorvNrb& nrb, int32_t sum, int32_t state, int32_t kind,
                   size_t pages) {
    // A mark counts only for the block whose number and sum it names.
    const size_t m = index * 4;
    if (kind == kReqNrb && m + 4 <= marks.size() && marks[m] == nrb.nrb_nstkid && marks[m + 1] == sum) {
      state = marks[m + 2];
      kind = marks[m + 3];
    }
    if (kind != kReqNrb) return false;  // done
    if (state == kStateEnded) {
      // Its entry ended before the book had the number on disk.
      past.push_back({nrb.nrb_nstkid, NrbDigest(nrb)});
      return false;
    }
    ReqBlk* b = NewReqBlk();
    if (!b) {
      noMemory = true;
      return false;
    }
    b->kind = kReqNrb;
    b->rec.nrb = nrb;
    b->jpos = at;
    b->reloaded = state == kStateStacked ? 2 : 1;
    g_j.reloaded.push_back(b);
    g_j.liveAt[at] = Live{nrb.nrb_nstkid, sum, state, static_cast<int32_t>(pages)};
    return true;
  };
  if (ours) {
    // Whole pages only: a page cut by a crash was never acknowledged. Read
    // a megabyte at a time, a block's pages together.
    whole = kHeaderSize + (sb.st_size - kHeaderSize) / kPlace * kPlace;
    constexpr size_t kChunk = 1 << 20;
    std::vector<unsigned char> chunk(kChunk), body;
    int64_t chunkAt = 0;
    size_t chunkLen = 0;
    auto pagesAt = [&](int64_t at, size_t n) -> const unsigned char* {
      if (at < chunkAt || at + static_cast<int64_t>(n * kPage) > chunkAt + static_cast<int64_t>(chunkLen)) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, whole - at));
        if (::pread(rfd, chunk.data(), want, at) != static_cast<ssize_t>(want)) return nullptr;
        chunkAt = at;
        chunkLen = want;
      }
      return chunk.data() + (at - chunkAt);
    };
    auto nrb = std::make_unique<KorvNrb>();
    for (int64_t at = kHeaderSize; at < whole && !noMemory;) {
      const size_t have = std::min<size_t>(kMaxPages, static_cast<size_t>((whole - at) / kPlace));
      const unsigned char* in = pagesAt(at, have);
      if (!in) break;
      Decoded d;
      // Not a block's first page, done, or torn while written: free.
      if (DecodeBlock(in, have, *nrb, d, body) &&
          found(at, static_cast<size_t>((at - kHeaderSize) / kPlace), *nrb, d.sum, d.state, d.kind, d.pages)) {
        at += static_cast<int64_t>(d.pages) * kPlace;
        continue;
      }
      g_j.free.insert(at);
      at += kPlace;
    }
  } else if (places || old) {
    const int64_t base = places ? kHeaderSize : kOldHeaderSize;
    const int64_t step = places ? kPlacesBlock : kOldBlock;
    // Whole blocks only: a block cut by a crash was never acknowledged.
    whole = base + (sb.st_size - base) / step * step;
    std::vector<unsigned char> raw(static_cast<size_t>(step));
    auto nrb = std::make_unique<KorvNrb>();
    for (int64_t at = base; at + step <= whole && !noMemory; at += step) {
      if (::pread(rfd, raw.data(), raw.size(), at) != static_cast<ssize_t>(step)) break;
      int32_t sum = 0, state = 0, kind = 0;
      std::memcpy(&sum, raw.data(), 4);
      std::memcpy(&state, raw.data() + 4, 4);
      std::memcpy(&kind, raw.data() + 8, 4);
      if (sum == 0 || !Expand(raw.data() + kReqBlkHeaderSize, KORV_NRB_SIZE, *nrb))
        std::memcpy(nrb.get(), raw.data() + kReqBlkHeaderSize, KORV_NRB_SIZE);
      // Torn while written (never acknowledged): left out.
      if (kind == kReqNrb && sum != 0 && sum != WholeRecordSum(*nrb)) continue;
      (void)found(at, static_cast<size_t>((at - base) / step), *nrb, sum, state, kind, 1);
    }
  }
  ::close(rfd);
  // A block whose entry the book saw end is done, whatever the journal
  // says: its marks were lost, or an older journal was put back. Made again
  // it would be sent again under a new Message-ID.
  size_t doneBefore = 0;
  {
    std::vector<const KorvNrb*> records;
    for (const ReqBlk* b : g_j.reloaded) records.push_back(&b->rec.nrb);
    const std::vector<bool> ended = NumberBook::EndedIn(NumberBookPath(), records);
    std::vector<ReqBlk*> keep;
    for (size_t i = 0; i < g_j.reloaded.size(); ++i) {
      ReqBlk* b = g_j.reloaded[i];
      if (!ended[i]) {
        keep.push_back(b);
        continue;
      }
      past.push_back({b->rec.nrb.nrb_nstkid, NrbDigest(b->rec.nrb)});
      if (const auto live = g_j.liveAt.find(b->jpos); live != g_j.liveAt.end()) {
        if (ours) WriteMark(b->jpos, live->second, 0);
        const int32_t pages = live->second.pages;
        g_j.liveAt.erase(live);
        if (ours) FreePlacesLocked(b->jpos, pages, whole);
      }
      LogPrintf(st.dm_log, "%s: nrb %d of the journal ended before; not made again.", kMe, b->rec.nrb.nrb_nstkid);
      FreeReqBlk(b);
      ++doneBefore;
    }
    g_j.reloaded.swap(keep);
  }
  if (doneBefore > 0) dmain_msg(st, 337, path.c_str(), static_cast<int>(doneBefore));
  // The numbers known before the journal forgets anything: those of the
  // requests it holds and of every stored entry.
  {
    std::vector<NumberBook::Live> live;
    for (const ReqBlk* b : g_j.reloaded) live.push_back({b->rec.nrb.nrb_nstkid, NrbDigest(b->rec.nrb)});
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0) live.push_back({r.Number, 0});
    const std::string book = NumberBookPath();
    if (book.empty() || !RequestNumbers().Open(book, live, past, static_cast<uint32_t>(::time(nullptr)))) {
      LogPrintf(st.dm_log, "%s: open(%s) error.%d", kMe, book.c_str(), errno);
      return false;
    }
  }
  if ((old || places) && !g_j.liveAt.empty()) {
    // An earlier build's journal: its requests move into one of this layout.
    if (!RewriteInThisLayout(path)) {
      LogPrintf(st.dm_log, "%s: write(%s) error.%d", kMe, path.c_str(), errno);
      return false;
    }
    (void)::ftruncate(g_j.marks, 0);
  } else {
    g_j.fd = OpenPlaces(path, 0);
    if (g_j.fd < 0) {
      LogPrintf(st.dm_log, "%s: open(%s) error.%d", kMe, path.c_str(), errno);
      return false;
    }
    if (!ours || g_j.liveAt.empty()) {
      whole = kHeaderSize;
      g_j.free.clear();
      if (::ftruncate(g_j.fd, 0) != 0 || !WriteHeader(g_j.fd) || ::fdatasync(g_j.fd) != 0 ||
          ::ftruncate(g_j.marks, 0) != 0) {
        LogPrintf(st.dm_log, "%s: write(%s) error.%d", kMe, path.c_str(), errno);
        return false;
      }
    } else if (whole != sb.st_size && ::ftruncate(g_j.fd, whole) != 0) {
      return false;
    }
    g_j.end = whole;
    g_j.size = whole;
  }
  // Its first places are written before the first request comes.
  if (!FirstPlacesLocked()) LogPrintf(st.dm_log, "%s: write(%s) error.%d", kMe, path.c_str(), errno);
  if (!g_j.reloaded.empty())
    LogPrintf(st.dm_log, "alertcore.exe:journal %d entries not done.", static_cast<int>(g_j.reloaded.size()));
  return true;
}

std::vector<ReqBlk*> JournalTakeReloaded() {
  std::lock_guard<std::mutex> g(g_j.mu);
  std::vector<ReqBlk*> out;
  out.swap(g_j.reloaded);
  return out;
}

void JournalHoldTaken(std::vector<ReqBlk*> blocks) {
  std::lock_guard<std::mutex> g(g_j.mu);
  g_j.held.insert(g_j.held.end(), blocks.begin(), blocks.end());
}

std::vector<ReqBlk*> JournalTakeHeld() {
  std::lock_guard<std::mutex> g(g_j.mu);
  std::vector<ReqBlk*> out;
  out.swap(g_j.held);
  return out;
}

bool JournalAppend(const std::vector<ReqBlk*>& blocks) {
  std::vector<ReqBlk*> nrbs;
  for (ReqBlk* b : blocks)
    if (b->kind == kReqNrb) nrbs.push_back(b);
  if (nrbs.empty()) return true;
  // Each record as it is stored (compact when shorter), before the lock;
  // the compact forms side by side in this thread's buffer.
  thread_local std::vector<unsigned char> arena;
  std::vector<Encoded> enc;
  std::vector<size_t> from;
  size_t total = 0, used = 0;
  try {
    enc.reserve(nrbs.size());
    from.reserve(nrbs.size());
    for (ReqBlk* b : nrbs) {
      if (arena.size() < used + KORV_NRB_SIZE) arena.resize(used + KORV_NRB_SIZE);
      enc.push_back(Encode(b->rec.nrb, arena.data() + used));
      from.push_back(used);
      if (enc.back().form == kFormCompact) used += enc.back().len;
      total += enc.back().pages;
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  for (size_t i = 0; i < enc.size(); ++i)
    if (enc[i].form == kFormCompact) enc[i].body = arena.data() + from[i];
  unsigned char* buf = PlaceBuffer();
  if (!buf) {
    errno = ENOMEM;
    return false;
  }
  // The places are taken under the lock, free ones first (lowest first),
  // then at the end; the writes and their sync go without it, so that the
  // entries made and synced meanwhile do not wait for the sync. The blocks
  // count as live from now: the file is not replaced under them.
  int fd = -1;
  std::vector<int64_t> places;
  places.reserve(nrbs.size());
  {
    std::lock_guard<std::mutex> g(g_j.mu);
    if (g_j.fd < 0) {
      errno = EBADF;
      return false;
    }
    fd = g_j.fd;
    // Adjacent free places for the whole batch where there are (one write
    // for them all below), else a run for each block; new places at the
    // end are adjacent anyway.
    int64_t run = -1;
    if (nrbs.size() > 1 && total <= kRunPages && !g_j.free.empty()) run = FreeRunLocked(total);
    for (size_t i = 0; i < nrbs.size(); ++i) {
      const auto pages = static_cast<int64_t>(enc[i].pages);
      int64_t at = run;
      if (run >= 0)
        run += pages * kPlace;
      else if (!g_j.free.empty())
        at = FreeRunLocked(enc[i].pages);
      if (at >= 0) {
        for (int64_t p = 0; p < pages; ++p) g_j.free.erase(at + p * kPlace);
      } else {
        at = g_j.end;
        g_j.end += pages * kPlace;
      }
      places.push_back(at);
      g_j.liveAt[at] = Live{nrbs[i]->rec.nrb.nrb_nstkid, enc[i].sum, kStateAccepted, static_cast<int32_t>(pages)};
    }
    if (g_j.end > g_j.size) {
      if (::ftruncate(fd, g_j.end) != 0) {
        const int e = errno;
        for (size_t i = 0; i < places.size(); ++i) {
          g_j.liveAt.erase(places[i]);
          FreePlacesLocked(places[i], static_cast<int32_t>(enc[i].pages), g_j.size);
        }
        g_j.end = g_j.size;
        errno = e;
        return false;
      }
      g_j.size = g_j.end;
    }
  }
  // Each block's pages, adjacent blocks in one write, one sync for the batch.
  bool ok = true;
  for (size_t i = 0; ok && i < nrbs.size();) {
    size_t k = 1, pages = enc[i].pages;
    while (i + k < nrbs.size() && pages + enc[i + k].pages <= kRunPages &&
           places[i + k] == places[i + k - 1] + static_cast<int64_t>(enc[i + k - 1].pages) * kPlace)
      pages += enc[i + k++].pages;
    size_t at = 0;
    for (size_t j = 0; j < k; ++j) {
      BlockPages(enc[i + j], kStateAccepted, buf + at);
      at += enc[i + j].pages * kPage;
    }
    ok = PWritePages(fd, buf, at, places[i]);
    i += k;
  }
  ok = ok && ::fdatasync(fd) == 0;
  const int e = errno;
  std::lock_guard<std::mutex> g(g_j.mu);
  if (!ok) {
    // Never read back as requests: marked done, their places free.
    for (size_t i = 0; i < places.size(); ++i) {
      if (auto it = g_j.liveAt.find(places[i]); fd == g_j.fd && it != g_j.liveAt.end()) WriteMark(places[i], it->second, 0);
      g_j.liveAt.erase(places[i]);
      if (fd == g_j.fd) FreePlacesLocked(places[i], static_cast<int32_t>(enc[i].pages), g_j.end);
    }
    errno = e;
    return false;
  }
  for (size_t i = 0; i < nrbs.size(); ++i) nrbs[i]->jpos = places[i];
  return true;
}

void JournalStackedMany(const std::vector<ReqBlk*>& blocks) {
  if (blocks.empty()) return;
  std::lock_guard<std::mutex> g(g_j.mu);
  GatheredMarks gathered;  // a batch's places lie side by side: one write
  for (const ReqBlk* b : blocks)
    if (b->made) JournalStackedLocked(b);
}

void JournalStacked(const ReqBlk* blk) {
  std::lock_guard<std::mutex> g(g_j.mu);
  JournalStackedLocked(blk);
}

namespace {
void JournalStackedLocked(const ReqBlk* blk) {
  if (blk->jpos < 0) return;
  if (g_j.fd < 0) return;
  SetStateLocked(blk->jpos, kStateStacked);
  // The first block stacked since the last sync began starts the wait; the
  // blocks that sync covers are still listed while it runs, and must not
  // make the next group due at once.
  const bool startsWait = g_j.stacked.empty() || g_j.firstStackedNs == 0;
  if (g_j.firstStackedNs == 0) g_j.firstStackedNs = NowNs();
  g_j.stacked[blk->jpos] = blk->rec.nrb.nrb_nstkid;
  g_j.byNumber[blk->rec.nrb.nrb_nstkid] = blk->jpos;
  // The flusher is woken only where its next sync comes sooner: a wake-up
  // for every entry costs the main loop a system call each.
  if (startsWait || g_j.stacked.size() == kFlushBatch) g_j.cv.notify_one();
}
}  // namespace

void JournalDone(const ReqBlk* blk) {
  if (blk->jpos < 0) return;
  std::lock_guard<std::mutex> g(g_j.mu);
  DoneLocked(blk->jpos, blk->rec.nrb.nrb_nstkid);
}

void JournalStartFlusher() {
  KORSetDeleteNotifyHook(DeletedHook);
  std::lock_guard<std::mutex> g(g_j.mu);
  if (g_j.flusher.joinable()) return;
  g_j.stop = false;
  g_j.flusher = std::thread(FlusherMain);
}

void JournalStopFlusher() {
  {
    std::lock_guard<std::mutex> g(g_j.mu);
    g_j.stop = true;
    g_j.cv.notify_all();
  }
  if (g_j.flusher.joinable()) g_j.flusher.join();
  FlushOnce();
  // The ends since the last sync too: the next start keeps their times.
  (void)RequestNumbers().Sync();
}

void JournalDropQueued(const std::vector<const ReqBlk*>& saved) {
  std::lock_guard<std::mutex> g(g_j.mu);
  for (const ReqBlk* b : saved)
    if (b->jpos >= 0) DoneLocked(b->jpos, b->rec.nrb.nrb_nstkid);
}

void JournalDropEarlier(const std::vector<ReqBlk*>& taken) {
  std::lock_guard<std::mutex> g(g_j.mu);
  // Only the requests of earlier starts go: those this start accepted stay.
  auto drop = [](const ReqBlk* b) {
    const auto live = g_j.liveAt.find(b->jpos);
    if (b->jpos < 0 || live == g_j.liveAt.end() || live->second.number != b->rec.nrb.nrb_nstkid) return;
    WriteMark(b->jpos, live->second, 0);
    if (auto it = g_j.stacked.find(b->jpos); it != g_j.stacked.end()) {
      g_j.byNumber.erase(it->second);
      g_j.stacked.erase(it);
    }
    const int32_t pages = live->second.pages;
    g_j.liveAt.erase(live);
    FreePlacesLocked(b->jpos, pages, g_j.end);
  };
  for (const ReqBlk* b : taken) drop(b);
  for (ReqBlk* b : g_j.reloaded) {
    drop(b);
    FreeReqBlk(b);
  }
  g_j.reloaded.clear();
  if (!g_j.liveAt.empty()) return;
  g_j.stacked.clear();
  g_j.byNumber.clear();
  g_j.free.clear();
  if (g_j.fd >= 0 && ::ftruncate(g_j.fd, kHeaderSize) == 0) g_j.end = g_j.size = kHeaderSize;
  if (g_j.marks >= 0) (void)::ftruncate(g_j.marks, 0);
  (void)FirstPlacesLocked();
}

void JournalDiscard() {
  std::lock_guard<std::mutex> g(g_j.mu);
  for (ReqBlk* b : g_j.reloaded) FreeReqBlk(b);
  g_j.reloaded.clear();
  for (ReqBlk* b : g_j.held) FreeReqBlk(b);
  g_j.held.clear();
  g_j.stacked.clear();
  g_j.byNumber.clear();
  g_j.liveAt.clear();
  g_j.free.clear();
  if (g_j.fd >= 0 && ::ftruncate(g_j.fd, kHeaderSize) == 0) g_j.end = g_j.size = kHeaderSize;
  if (g_j.marks >= 0) (void)::ftruncate(g_j.marks, 0);
  (void)FirstPlacesLocked();
}

void JournalClose() {
  RequestNumbers().Close();
  std::lock_guard<std::mutex> g(g_j.mu);
  if (g_j.fd >= 0) ::close(g_j.fd);
  if (g_j.marks >= 0) ::close(g_j.marks);
  g_j.fd = g_j.marks = -1;
  for (int f : g_j.retired) ::close(f);
  g_j.retired.clear();
  g_j.stacked.clear();
  g_j.byNumber.clear();
}

// ---- request pipes ---------------------------------------------------------

bool OpenRequestPipes(DmState& st) {
  static const char* const kMe = "dmain_open_fifo";
  korv::PipeError err;
  g_crbServer = korv::PipeServer::Create(KORV_CRB_PIPE_NAME, KORV_CRB_SIZE, &err);
  if (!g_crbServer) {
    errno = err.code;
    LogPrintf(st.dm_log, "%s:KORCreatePipe() error.:%d", kMe, err.code);
    return false;
  }
  g_nrbServer = korv::PipeServer::Create(KORV_NRB_PIPE_NAME, KORV_NRB_SIZE, &err);
  if (!g_nrbServer) {
    errno = err.code;
    LogPrintf(st.dm_log, "%s:KORCreatePipe() error.:%d", kMe, err.code);
    return false;
  }
  // Requesters wait for the receipt that says their request is stored.
  g_nrbServer->SetSendsReceipts(true);
  g_crbServer->SetSendsReceipts(true);
  return true;
}

void CloseRequestPipes() {
  g_nrbServer.reset();
  g_crbServer.reset();
}

int RequestsQueued() { return g_queuedNrbs.load(); }
void RequestServed() {
  const int left = g_queuedNrbs.fetch_sub(1) - 1;
  // seq_cst: ordered with the workers' raising of the flag and their look.
  if (left < kQueueLow && g_intakeHeld.load() && g_intakeHeld.exchange(false)) WakeWorkers();
}

int ThreadGetRequest(DmState& st) {
  static const char* const kMe = "ThreadGetRequest";
  (void)::pthread_setname_np(::pthread_self(), "requests");
  int rc = 0;
  const int endFd = KORGetHandle(st.dm_ev_getreq_end);
  {
    std::lock_guard<std::mutex> g(g_c.mu);
    g_c.nextTurn = g_c.answerTurn = 0;
    g_c.done.clear();
    g_c.draining = false;
  }
  g_workerFailure.store(0);
  if (g_acceptorWake < 0) g_acceptorWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::lock_guard<std::mutex> g(g_workersMu);
    for (size_t i = 0; i < kWorkers; ++i) {
      auto w = std::make_unique<Worker>();
      w->efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      g_workers.push_back(std::move(w));
    }
    for (auto& w : g_workers) w->thread = std::thread(WorkerMain, std::ref(st), std::ref(*w));
  }
  // The requesters the workers serve or have waiting, taken together: past
  // twice the places, new ones wait in the pipe's queue.
  auto load = [] {
    size_t n = 0;
    for (auto& w : g_workers) n += w->load.load(std::memory_order_relaxed);
    return n;
  };
  std::vector<pollfd> fds;
  for (;;) {
    const bool taking = load() < 2 * kMaxClients;
    fds.clear();
    fds.push_back({endFd, POLLIN, 0});
    fds.push_back({g_acceptorWake, POLLIN, 0});
    const size_t listenAt = fds.size();
    if (taking) {
      fds.push_back({g_nrbServer->ListenFd(), POLLIN, 0});
      fds.push_back({g_crbServer->ListenFd(), POLLIN, 0});
    }
    for (auto* srv : {g_nrbServer.get(), g_crbServer.get()})
      for (int pfd : srv->PendingFds()) fds.push_back({pfd, POLLIN, 0});
    int64_t wake = 0;
    for (auto* srv : {g_nrbServer.get(), g_crbServer.get()})
      if (int64_t d = srv->PendingDeadlineNs(); d != 0 && (wake == 0 || d < wake)) wake = d;
    int timeoutMs = -1;
    if (wake != 0) timeoutMs = static_cast<int>(std::max<int64_t>(0, (wake - NowNs()) / 1000000 + 1));
    if (!taking) timeoutMs = timeoutMs < 0 ? 50 : std::min(timeoutMs, 50);

    const int r = ::poll(fds.data(), fds.size(), timeoutMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      LogPrintf(st.dm_log, "%s:SELECT() error. [%s][%s][%d]", kMe, "poll", "poll", errno);
      dmain_set_errinfo(st, "select", 24);
      rc = 1;
      break;
    }
    if ((fds[0].revents & POLLIN) && KORWaitEvent(st.dm_ev_getreq_end, 0) == 0) break;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(g_acceptorWake, &count, sizeof count);
    }
    if (const int failure = g_workerFailure.load(); failure != 0) {
      rc = failure;
      break;
    }
    // New requesters (and hellos that came) go to the worker serving the fewest.
    const int64_t now = NowNs();
    bool any = false;
    for (size_t i = listenAt; i < fds.size(); ++i) any = any || fds[i].revents != 0;
    for (auto* srv : {g_nrbServer.get(), g_crbServer.get()})
      if (int64_t d = srv->PendingDeadlineNs(); d != 0 && d <= now) any = true;
    if (!any) continue;
    for (auto [srv, crb] : {std::pair{g_nrbServer.get(), false}, std::pair{g_crbServer.get(), true}})
      for (auto& conn : srv->AcceptReady()) {
        Worker* to = nullptr;
        for (auto& w : g_workers)
          if (!to || w->load.load(std::memory_order_relaxed) < to->load.load(std::memory_order_relaxed)) to = w.get();
        to->load.fetch_add(1, std::memory_order_relaxed);
        to->Hand(Client{std::move(conn), crb, now + kRecordWaitNs, now, 0});
      }
  }
  // What was read is stored and acknowledged before the thread ends.
  {
    std::lock_guard<std::mutex> g(g_workersMu);
    for (auto& w : g_workers) {
      {
        std::lock_guard<std::mutex> wg(w->mu);
        w->stop = true;
      }
      Wake(w->efd);
    }
  }
  for (auto& w : g_workers) w->thread.join();
  {
    std::lock_guard<std::mutex> g(g_workersMu);
    for (auto& w : g_workers) ::close(w->efd);
    g_workers.clear();
  }
  LogPrintf(st.dm_log, "%s: ended.(%d)", kMe, rc);
  return rc;
}

void MakeEntriesAhead() { g_makeAhead.store(true, std::memory_order_release); }
void CloseIntake(const std::string& why) {
  (void)why;  // said by the caller's Message.log line; each refusal names its request
  g_intakeClosed.store(true, std::memory_order_release);
}

bool StartRequestThread(DmState& st) {
  g_reqEndFd = ::eventfd(0, EFD_CLOEXEC);
  if (g_reqEndFd < 0) return false;
  try {
    g_reqRunning = true;
    g_reqThread = std::thread([&st] {
      int rc = ThreadGetRequest(st);
      g_reqExit = rc;
      g_reqRunning = false;
      uint64_t one = 1;
      (void)!::write(g_reqEndFd, &one, sizeof one);
    });
  } catch (const std::exception&) {
    g_reqRunning = false;
    return false;
  }
  st.dm_reqthread_end = KORInitEvent(g_reqEndFd);
  if (st.dm_reqthread_end < 0) {
    LogPrintf(st.dm_log, "%s:KORInitEvent) error:%d", st.dm_progname, errno);
    dmain_fatal(st, "CreateEvent", 85);
  }
  return true;
}

bool RequestThreadRunning() { return g_reqThread.joinable() && g_reqRunning; }
int RequestThreadExitCode() { return g_reqExit.load(); }

int StopRequestThread(DmState& st, uint32_t timeoutMs) {
  if (!g_reqThread.joinable()) return 0;
  KORSetEvent(st.dm_ev_getreq_end);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (g_reqRunning) {
    if (std::chrono::steady_clock::now() >= deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  g_reqThread.join();
  return 0;
}

}  // namespace korv::notify
