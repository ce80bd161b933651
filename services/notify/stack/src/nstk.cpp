#include "korvnotify/nstk.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clibutil/localsec.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvnotify/reqpath.h"
#include "korvusnt/usnt.h"
#include "korv/localtime.h"

namespace korv::notify {

namespace {

constexpr size_t kFormMax = 520;  // longest voice file form deleted

bool InMainChain(int32_t status) {
  return status == kNsNet || status == kNsVoiceMail || status == kNsDialback ||
         status == kNsNiftyFax || status == kNsDirect || status == kNsIndirect;
}

void DeleteOne(DmState& st, const std::string& name) {
  std::string shown = name;  // a control character would break the log line
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  LogPrintf(st.dm_log, "%s:DeleteFile(%s)", "bel_NSTK_delete_file_sub", shown.c_str());
  if (!RequestPathAllowed(name)) {
    // Only the installation's temporary folders hold files an entry may delete.
    LogPrintf(st.dm_log, "%s:DeleteFile(%s) refused: not in a temporary folder",
              "bel_NSTK_delete_file_sub", shown.c_str());
    return;
  }
  ::unlink(path::MapWindowsPath(name).c_str());
}

// The three language forms of a voice file: as named, ".en" and ".zh"
// inserted before the extension (appended when there is none).
std::vector<std::string> VoiceForms(const std::string& name) {
  std::vector<std::string> forms{name};
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  for (const char* lang : {".en", ".zh"}) {
    std::string f = hasExt ? name.substr(0, dot) + lang + name.substr(dot) : name + lang;
    forms.push_back(std::move(f));
  }
  return forms;
}

}  // namespace

int32_t NstkLocalSeconds(const KorNotifyDateTime& t) {
  // Every entry asks this at least twice: mktime's look at the zone file
  // is made once a second (LocalSeconds).
  time_t now = std::time(nullptr);
  std::tm cur{};
  korv::LocalTime(now, cur);
  return static_cast<int32_t>(LocalSeconds(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, cur.tm_isdst));
}

KorNotifyDateTime NstkLocalTime(time_t t) {
  std::tm tm{};
  korv::LocalTime(t, tm);
  KorNotifyDateTime d{};
  d.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  d.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  d.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  d.wDay = static_cast<uint16_t>(tm.tm_mday);
  d.wHour = static_cast<uint16_t>(tm.tm_hour);
  d.wMinute = static_cast<uint16_t>(tm.tm_min);
  d.wSecond = static_cast<uint16_t>(tm.tm_sec);
  return d;
}

// 200 bytes are a 208-byte block of the allocator; eight bytes more would
// cost 16 for each stacked entry.
static_assert(sizeof(NSTK) <= 200);

NSTK* bel_NSTK_alloc(DmState& st, bool noNumber) {
  NSTK* e = new (std::nothrow) NSTK{};
  if (!e) {
    dmain_set_errinfo(st, "malloc", 10);
    return nullptr;
  }
  std::memcpy(e->marker, "NSTK", 5);
  e->ns_stage = 1;
  // No yield here: on a busy machine a yield waits behind every runnable
  // thread (half a millisecond per request), and nothing else is due.
  if (noNumber) return e;
  {
    std::lock_guard<std::mutex> lock(st.dm_stack_lock);
    int n = KORAllocNotifyNumber();
    if (n <= 0) {
      LogPrintf(st.dm_log, "%s:KORAllocNotifyNumber() error.%d", "bel_NSTK_alloc", errno);
      bel_NSTK_free(e);
      return nullptr;
    }
    e->NSTKID = n;
    // The sequence has just wrapped: keep numbers apart in time.
    if (n == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  e->nstktime = NstkLocalTime(ts.tv_sec);
  e->nstktime_msec = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  e->ns_time = NstkLocalSeconds(e->nstktime);
  return e;
}

void bel_NSTK_free(NSTK* e) {
  if (!e) return;
  delete[] e->ns_waitaddr;
  delete e;
}

void NstkSetWaitAddr(NSTK* e, std::string_view dest) {
  size_t n = codec::CutUtf8(dest, kWaitAddrSize - 1);
  if (!e->ns_waitaddr) e->ns_waitaddr = new char[kWaitAddrSize];
  std::memset(e->ns_waitaddr, 0, kWaitAddrSize);
  std::memcpy(e->ns_waitaddr, dest.data(), n);
}

namespace {

// The entries of one priority in chain order, cut into spans of the
// chain: each span knows its first entry, how many it holds, and at least
// the latest time and the largest number in it. The first entry that is not
// earlier and has a larger number is found by passing over the spans that
// cannot hold it and walking the first one that may: a word or so for each
// span of some 32 entries, where a tree's node per entry took 64 bytes of
// the heap. A span's figures only grow as entries join it; a walk over the
// whole span makes them exact again. Labels grow along the chain and a
// relabelling keeps the order, so the spans stay valid.
class PrioritySpans {
 public:
  // The entries from first up to (not with) end, all of one priority.
  void Build(NSTK* first, NSTK* end) {
    spans_.clear();
    for (NSTK* p = first; p && p != end; p = Next(p)) {
      if (spans_.empty() || spans_.back().count >= kSpan) spans_.push_back(Span{p, 0, INT32_MIN, INT32_MIN});
      Take(spans_.back(), p);
    }
  }
  // e has just been chained in among the entries of this priority.
  void Insert(NSTK* e) {
    if (spans_.empty()) {
      spans_.push_back(Span{e, 0, INT32_MIN, INT32_MIN});
      Take(spans_.back(), e);
      return;
    }
    const size_t i = SpanOf(e);
    Span& s = spans_[i];
    if (e->ns_order < s.first->ns_order) s.first = e;  // the new first of the priority
    Take(s, e);
    if (s.count > 2 * kSpan) Split(i);
  }
  // e is about to leave the chain.
  void Erase(NSTK* e) {
    if (spans_.empty()) return;
    const size_t i = SpanOf(e);
    Span& s = spans_[i];
    if (s.count <= 1) {
      spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
    if (s.first == e) s.first = Next(e);
    --s.count;
    // Few left: joined to the next span, so that the spans stay few.
    if (s.count < kSpan / 4 && i + 1 < spans_.size() && s.count + spans_[i + 1].count <= kSpan) {
      Span& n = spans_[i + 1];
      s.count += n.count;
      s.time = std::max(s.time, n.time);
      s.id = std::max(s.id, n.id);
      spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  }
  // The first entry with a time not before t and a number above id; null when none.
  NSTK* FirstNotEarlierLarger(int32_t t, int32_t id) {
    for (Span& s : spans_) {
      if (s.time < t || s.id <= id) continue;
      int32_t time = INT32_MIN, maxId = INT32_MIN;
      NSTK* p = s.first;
      for (uint32_t n = 0; p && n < s.count; ++n, p = Next(p)) {
        if (p->ns_time >= t && p->NSTKID > id) return p;
        time = std::max(time, p->ns_time);
        maxId = std::max(maxId, p->NSTKID);
      }
      s.time = time;
      s.id = maxId;
    }
    return nullptr;
  }
  // Empty when the spans cover the entries from first up to end in order, else what is wrong.
  std::string Check(NSTK* first, NSTK* end) const {
    size_t i = 0;
    uint32_t n = 0;
    for (NSTK* p = first; p && p != end; p = Next(p)) {
      if (i + 1 < spans_.size() && p == spans_[i + 1].first) {
        if (n != spans_[i].count) return "a span counts " + std::to_string(spans_[i].count) + " for " + std::to_string(n);
        ++i;
        n = 0;
      }
      if (i >= spans_.size() || (n == 0 && p != spans_[i].first)) return "the spans miss id " + std::to_string(p->NSTKID);
      if (p->ns_time > spans_[i].time || p->NSTKID > spans_[i].id) return "a span's figures miss id " + std::to_string(p->NSTKID);
      ++n;
    }
    if (spans_.empty()) return {};
    if (i + 1 != spans_.size() || n != spans_[i].count) return "the spans hold more";
    return {};
  }

 private:
  struct Span {
    NSTK* first;
    uint32_t count;
    int32_t time;  // at least the latest ns_time in it
    int32_t id;    // at least the largest NSTKID in it
  };
  static constexpr uint32_t kSpan = 32;
  static NSTK* Next(const NSTK* p) { return reinterpret_cast<NSTK*>(p->links.next); }
  static void Take(Span& s, const NSTK* e) {
    ++s.count;
    s.time = std::max(s.time, e->ns_time);
    s.id = std::max(s.id, e->NSTKID);
  }
  // The span whose stretch of the chain holds e (the first when e comes before them all).
  size_t SpanOf(const NSTK* e) const {
    const auto r = std::partition_point(spans_.begin(), spans_.end(),
                                        [&](const Span& s) { return s.first->ns_order <= e->ns_order; });
    return r == spans_.begin() ? 0 : static_cast<size_t>(r - spans_.begin()) - 1;
  }
  // Cuts span i in two halves, their figures exact.
  void Split(size_t i) {
    Span lower{spans_[i].first, 0, INT32_MIN, INT32_MIN};
    const uint32_t total = spans_[i].count;
    NSTK* p = lower.first;
    for (; p && lower.count < total / 2; p = Next(p)) Take(lower, p);
    if (!p) return;
    Span upper{p, 0, INT32_MIN, INT32_MIN};
    for (; p && lower.count + upper.count < total; p = Next(p)) Take(upper, p);
    spans_[i] = lower;
    spans_.insert(spans_.begin() + static_cast<std::ptrdiff_t>(i) + 1, upper);
  }
  std::vector<Span> spans_;
};

// Sendable entries of one priority by label (labels are unique within a
// chain; the address only keeps the order strict), in sorted runs of at
// most kRun words: 8-16 bytes an entry where a tree's node takes 48, and
// entries that go last (most do) fill the last run whole. A label alone
// finds the first entry after it.
class SendSet {
 public:
  size_t size() const { return size_; }
  void clear() {
    runs_.clear();
    size_ = 0;
  }
  void insert(NSTK* e) {
    if (runs_.empty() || Less(runs_.back().back(), e)) {
      // After every entry: into the last run, or a new one when it is full.
      if (runs_.empty() || runs_.back().size() >= kRun) NewRun(runs_.size());
      runs_.back().push_back(e);
      ++size_;
      return;
    }
    size_t r = RunFor(e);
    if (runs_[r].size() >= kRun) {
      // Split in halves first, each within its reserve.
      NewRun(r + 1);
      runs_[r + 1].assign(runs_[r].begin() + kRun / 2, runs_[r].end());
      runs_[r].resize(kRun / 2);
      if (Less(runs_[r].back(), e)) ++r;
    }
    auto& run = runs_[r];
    const auto at = std::lower_bound(run.begin(), run.end(), e, Less);
    if (at != run.end() && *at == e) return;
    run.insert(at, e);
    ++size_;
  }
  void erase(NSTK* e) {
    if (runs_.empty()) return;
    const size_t r = RunFor(e);
    auto& run = runs_[r];
    const auto at = std::lower_bound(run.begin(), run.end(), e, Less);
    if (at == run.end() || *at != e) return;
    run.erase(at);
    --size_;
    if (run.empty()) {
      // Kept for the next run: a chain that empties and fills one entry at
      // a time takes no allocation for each.
      if (spare_.capacity() == 0) spare_.swap(run);
      runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(r));
    }
  }
  size_t count(const NSTK* e) const {
    if (runs_.empty()) return 0;
    const auto& run = runs_[RunFor(e)];
    const auto at = std::lower_bound(run.begin(), run.end(), e, Less);
    return at != run.end() && *at == e ? 1 : 0;
  }
  // The first entry whose label is above `label`; null when none.
  NSTK* FirstAfter(uint64_t label) const {
    const auto r = std::partition_point(runs_.begin(), runs_.end(),
                                        [&](const std::vector<NSTK*>& x) { return x.back()->ns_order <= label; });
    if (r == runs_.end()) return nullptr;
    return *std::partition_point(r->begin(), r->end(), [&](const NSTK* x) { return x->ns_order <= label; });
  }

 private:
  static constexpr size_t kRun = 256;
  static bool Less(const NSTK* a, const NSTK* b) {
    return a->ns_order != b->ns_order ? a->ns_order < b->ns_order : a < b;
  }
  // The run e belongs in: the first whose last entry is not before it (the
  // last run when e comes after every entry).
  size_t RunFor(const NSTK* e) const {
    const auto r = std::partition_point(runs_.begin(), runs_.end(),
                                        [&](const std::vector<NSTK*>& x) { return Less(x.back(), e); });
    return r == runs_.end() ? runs_.size() - 1 : static_cast<size_t>(r - runs_.begin());
  }
  // An empty run (the spare one, or a new one) at position at.
  void NewRun(size_t at) {
    std::vector<NSTK*> run;
    if (spare_.capacity() != 0) run.swap(spare_);
    else run.reserve(kRun);
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(at), std::move(run));
  }
  std::vector<std::vector<NSTK*>> runs_;
  std::vector<NSTK*> spare_;
  size_t size_ = 0;
};

// The chain's entries by number, linked through ns_idnext (an entry is in
// one chain's index at a time): a bucket word per entry, not a node.
class IdTable {
 public:
  size_t size() const { return count_; }
  void Add(NSTK* e) {
    if (count_ + 1 > buckets_.size()) Grow();
    NSTK*& head = buckets_[Slot(e->NSTKID)];
    e->ns_idnext = head;
    head = e;
    ++count_;
  }
  void Drop(NSTK* e) {
    if (buckets_.empty()) return;
    for (NSTK** p = &buckets_[Slot(e->NSTKID)]; *p; p = &(*p)->ns_idnext)
      if (*p == e) {
        *p = e->ns_idnext;
        e->ns_idnext = nullptr;
        --count_;
        return;
      }
  }
  template <class F>
  void ForEach(int32_t id, F&& f) const {
    if (buckets_.empty()) return;
    for (NSTK* p = buckets_[Slot(id)]; p; p = p->ns_idnext)
      if (p->NSTKID == id) f(p);
  }

 private:
  size_t Slot(int32_t id) const {
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(id)) * 0x9E3779B97F4A7C15ull) >>
                               (64 - bits_));
  }
  void Grow() {
    std::vector<NSTK*> old = std::move(buckets_);
    bits_ = old.empty() ? 6 : bits_ + 1;
    buckets_.assign(size_t{1} << bits_, nullptr);
    for (NSTK* head : old)
      for (NSTK* p = head; p;) {
        NSTK* next = p->ns_idnext;
        NSTK*& slot = buckets_[Slot(p->NSTKID)];
        p->ns_idnext = slot;
        slot = p;
        p = next;
      }
  }
  std::vector<NSTK*> buckets_;
  unsigned bits_ = 0;
  size_t count_ = 0;
};

// Kept beside a chain so that neither an insert nor a dispatch pass walks
// the entries of the priorities before its own, nor the entries out at a
// line. head[j] is the first element whose ap is at least j (j = 1..6);
// maxId[k] is at least the largest number of priority k. Every element
// carries a label (ns_order) that grows along the chain. A chain the
// dispatch walks also keeps its sendable entries by priority, ordered by
// label, and its numbers. The index holds while the chain's stamp is the one
// it was made at; any other change of the chain makes it be rebuilt at the
// next use (a new generation, so that old tags no longer count).
struct ChainIndex {
  unsigned long stamp = 0;
  uint32_t epoch = 0;
  NSTK* head[7] = {};
  int32_t maxId[6] = {};
  // Priority k's entries in spans, made at the first insert that does not
  // go last of its priority (an entry that comes back, a wrapped number)
  // and kept from then on; most chains only ever append.
  std::unique_ptr<PrioritySpans> spans[6];
  bool tracked = false;
  SendSet send[6];
  IdTable ids;
  std::vector<NstkSendWalk*> walks;
};

constexpr int kTopAp = 5;
constexpr size_t kMaxIndexedChains = 64;
// A chain labelled anew leaves wide gaps; an insert takes at most kStep of
// the gap it goes into (half of it when that is less). Entries go one after
// another into the same gap (the end of a priority, before the next one's
// first), so a gap lasts some 65,000 of them, not the 24 that halving it
// each time would give: labelling 100,000 entries anew is a walk of them all.
constexpr uint64_t kWideSpacing = uint64_t{1} << 40;
constexpr uint64_t kStep = uint64_t{1} << 24;

// The gap between labels when n elements are labelled anew: wide, but all
// of them within the label's range.
uint64_t SpacingFor(size_t n) { return std::min(kWideSpacing, UINT64_MAX / (static_cast<uint64_t>(n) + 2)); }

size_t Length(const KorvChain* chain) {
  size_t n = 0;
  for (const KorvChainLink* l = chain->first; l; l = l->next) ++n;
  return n;
}

unsigned long g_rebuilds = 0;
unsigned long g_relabels = 0;
uint32_t g_epochs = 0;

NSTK* AsNstk(KorvChainLink* l) { return reinterpret_cast<NSTK*>(l); }

// Only the thread that runs a service's main loop touches its chains.
std::unordered_map<const KorvChain*, ChainIndex>& Indexes() {
  thread_local std::unordered_map<const KorvChain*, ChainIndex> indexes;
  return indexes;
}

void AddSendable(ChainIndex& ix, NSTK* e) {
  if (!ix.tracked || !NstkSendable(e)) {
    e->ns_insend = 0;
    return;
  }
  e->ns_insend = static_cast<int8_t>(e->ap);
  ix.send[e->ap].insert(e);
}

void DropSendable(ChainIndex& ix, NSTK* e) {
  if (e->ns_insend >= 1 && e->ns_insend <= kTopAp) ix.send[e->ns_insend].erase(e);
  e->ns_insend = 0;
}

void DropId(ChainIndex& ix, NSTK* e) { ix.ids.Drop(e); }

// New labels along the whole chain, the same tags, the sets and the
// positions of running walks carried over.
void Relabel(const KorvChain* chain, ChainIndex& ix) {
  ++g_relabels;
  for (auto& s : ix.send) s.clear();
  std::vector<uint64_t> walkPos;
  for (NstkSendWalk* w : ix.walks) walkPos.push_back(w->pos);
  std::vector<uint64_t> moved(ix.walks.size(), 0);
  const uint64_t spacing = SpacingFor(Length(chain));
  uint64_t label = 0;
  for (KorvChainLink* l = chain->first; l; l = l->next) {
    NSTK* x = AsNstk(l);
    label += spacing;
    // A walk stands after the last element whose old label is not above its position.
    for (size_t i = 0; i < walkPos.size(); ++i)
      if (x->ns_order <= walkPos[i]) moved[i] = label;
    x->ns_order = label;
    if (ix.tracked && x->ns_insend >= 1 && x->ns_insend <= kTopAp) ix.send[x->ns_insend].insert(x);
  }
  for (size_t i = 0; i < ix.walks.size(); ++i) ix.walks[i]->pos = moved[i];
}

void Rebuild(const KorvChain* chain, ChainIndex& ix) {
  const bool tracked = ix.tracked;
  std::vector<NstkSendWalk*> walks = std::move(ix.walks);
  std::vector<uint64_t> walkPos;
  for (NstkSendWalk* w : walks) walkPos.push_back(w->pos);
  std::vector<uint64_t> moved(walks.size(), 0);
  const uint32_t epoch = ++g_epochs;
  ix = ChainIndex{};
  ix.tracked = tracked;
  ix.epoch = epoch;
  const uint64_t spacing = SpacingFor(Length(chain));
  uint64_t label = 0;
  for (KorvChainLink* l = chain->first; l; l = l->next) {
    NSTK* x = AsNstk(l);
    for (int j = 1; j <= kTopAp + 1; ++j)
      if (!ix.head[j] && x->ap >= j) ix.head[j] = x;
    if (x->ap >= 1 && x->ap <= kTopAp) ix.maxId[x->ap] = std::max(ix.maxId[x->ap], x->NSTKID);
    label += spacing;
    for (size_t i = 0; i < walkPos.size(); ++i)
      if (x->ns_order <= walkPos[i]) moved[i] = label;
    x->ns_order = label;
    x->ns_chain = chain;
    x->ns_epoch = epoch;
    AddSendable(ix, x);
    if (tracked) ix.ids.Add(x);
  }
  for (size_t i = 0; i < walks.size(); ++i) walks[i]->pos = moved[i];
  ix.walks = std::move(walks);
  ix.stamp = chain->stamp;
}

ChainIndex& IndexOf(const KorvChain* chain) {
  auto& indexes = Indexes();
  auto it = indexes.find(chain);
  if (it == indexes.end()) {
    // Chains of tests come and go: drop those no walk uses now and then;
    // each is rebuilt from its chain at its next use.
    if (indexes.size() >= kMaxIndexedChains)
      for (auto i = indexes.begin(); i != indexes.end();) i = i->second.walks.empty() ? indexes.erase(i) : ++i;
    it = indexes.emplace(chain, ChainIndex{}).first;
    it->second.stamp = ~chain->stamp;  // not current
  }
  ChainIndex& ix = it->second;
  if (ix.stamp != chain->stamp) {
    if (chain->stamp != 0 || chain->first) ++g_rebuilds;
    Rebuild(chain, ix);
  }
  return ix;
}

bool Tagged(const NSTK* e, const KorvChain* chain, const ChainIndex& ix) {
  return e->ns_chain == chain && e->ns_epoch == ix.epoch && ix.epoch != 0;
}

// Priority k's spans, made from the chain at their first use.
PrioritySpans& SpansOf(ChainIndex& ix, int k) {
  if (!ix.spans[k]) {
    ix.spans[k] = std::make_unique<PrioritySpans>();
    ix.spans[k]->Build(ix.head[k], ix.head[k + 1]);
  }
  return *ix.spans[k];
}

}  // namespace

bool NstkSendable(const NSTK* e) {
  if (e->ns_hold != 0 || e->ns_port != 0) return false;
  if (e->ns_parwait != 0 && e->ns_parwait != 1) return false;
  if (e->ns_parwait == 1 && e->ns_parent == nullptr && e->ns_sibnext != nullptr) return false;
  return e->ap >= 1 && e->ap <= kTopAp;
}

void InsertRequestByPriority(NSTK* e, KorvChain* chain) {
  if (!e || !chain) return;
  if (e->ap == 0) e->ap = 3;
  ChainIndex& ix = IndexOf(chain);
  const int k = e->ap;
  // The element to insert before: the first one of a later priority, or of
  // this priority with a larger number and a time that is not later (the
  // numbers wrapped). Elements before head[k] are of earlier priorities.
  auto before = [&](const NSTK* p) { return !(p->ns_time < e->ns_time) && p->NSTKID > e->NSTKID; };
  NSTK* at = nullptr;
  if (k >= 1 && k <= kTopAp && e->NSTKID > ix.maxId[k]) {
    at = ix.head[k + 1];  // no element of this priority can come after it
  } else if (k >= 1 && k <= kTopAp) {
    at = SpansOf(ix, k).FirstNotEarlierLarger(e->ns_time, e->NSTKID);
    if (!at) at = ix.head[k + 1];
  } else {
    NSTK* from = k < 1 ? AsNstk(chain->first) : ix.head[std::min(k, kTopAp + 1)];
    for (NSTK* p = from; p; p = AsNstk(p->links.next)) {
      if (p->ap > k || (p->ap == k && before(p))) {
        at = p;
        break;
      }
    }
  }
  // A label between the neighbours; the chain is labelled anew when none is free.
  auto between = [&](NSTK* prev) -> bool {
    const uint64_t lo = prev ? prev->ns_order : 0;
    if (!at) {
      if (lo > UINT64_MAX - kStep) return false;
      e->ns_order = lo + kStep;
      return true;
    }
    const uint64_t hi = at->ns_order;
    if (hi <= lo + 1) return false;
    e->ns_order = lo + std::min((hi - lo) / 2, kStep);
    return true;
  };
  NSTK* prev = at ? AsNstk(at->links.prev) : AsNstk(chain->last);
  if (!between(prev)) {
    Relabel(chain, ix);
    between(prev);
  }
  // The cursor ends where a walk from the front would have left it.
  ChainSeek(at, chain);
  ChainInsertBefore(e, chain);
  for (int j = 1; j <= std::min(k, kTopAp + 1); ++j)
    if (ix.head[j] == at) ix.head[j] = e;
  if (k >= 1 && k <= kTopAp) {
    ix.maxId[k] = std::max(ix.maxId[k], e->NSTKID);
    if (ix.spans[k]) ix.spans[k]->Insert(e);
  }
  e->ns_chain = chain;
  e->ns_epoch = ix.epoch;
  AddSendable(ix, e);
  if (ix.tracked) ix.ids.Add(e);
  ix.stamp = chain->stamp;
}

void NstkUnlink(NSTK* e, KorvChain* chain) {
  if (!e || !chain) return;
  ChainIndex& ix = IndexOf(chain);
  NSTK* next = AsNstk(e->links.next);
  for (int j = 1; j <= kTopAp + 1; ++j)
    if (ix.head[j] == e) ix.head[j] = next;
  if (Tagged(e, chain, ix)) {
    if (e->ap >= 1 && e->ap <= kTopAp && ix.spans[e->ap]) ix.spans[e->ap]->Erase(e);
    DropSendable(ix, e);
    if (ix.tracked) DropId(ix, e);
  }
  ChainSeek(e, chain);
  ChainUnlink(chain);
  e->ns_chain = nullptr;
  e->ns_epoch = 0;
  e->ns_insend = 0;
  ix.stamp = chain->stamp;
}

KorvChain* NstkChainOf(const NSTK* e) {
  if (!e || !e->ns_chain || e->ns_epoch == 0) return nullptr;
  const ChainIndex& ix = IndexOf(e->ns_chain);
  return Tagged(e, e->ns_chain, ix) ? const_cast<KorvChain*>(e->ns_chain) : nullptr;
}

void NstkSendableChanged(NSTK* e) {
  KorvChain* chain = NstkChainOf(e);
  if (!chain) return;
  ChainIndex& ix = IndexOf(chain);
  if (!ix.tracked) return;
  const int want = NstkSendable(e) ? e->ap : 0;
  if (want == e->ns_insend) return;
  DropSendable(ix, e);
  AddSendable(ix, e);
}

NSTK* bel_NSTK_first_of_priority(KorvChain* chain, int ap) {
  if (!chain) return nullptr;
  if (ap <= 1) return AsNstk(chain->first);
  return IndexOf(chain).head[std::min(ap, kTopAp + 1)];
}

NstkSendWalk::NstkSendWalk(KorvChain* chain, int ap) : chain_(chain), ap_(ap) {
  ChainIndex& ix = IndexOf(chain);
  if (!ix.tracked) {
    ix.tracked = true;
    Rebuild(chain, ix);
  }
  ix.walks.push_back(this);
}

NstkSendWalk::~NstkSendWalk() {
  auto& indexes = Indexes();
  auto it = indexes.find(chain_);
  if (it == indexes.end()) return;
  auto& w = it->second.walks;
  w.erase(std::remove(w.begin(), w.end(), this), w.end());
}

NSTK* NstkSendWalk::Next() {
  if (ap_ < 1 || ap_ > kTopAp) return nullptr;
  ChainIndex& ix = IndexOf(chain_);
  NSTK* e = ix.send[ap_].FirstAfter(pos);
  if (!e) return nullptr;
  pos = e->ns_order;
  return e;
}

std::string NstkCheckIndex(KorvChain* chain) {
  if (!chain) return {};
  // (an index whose chain changed outside it is rebuilt first: NstkIndexRebuilds counts those)
  ChainIndex& ix = IndexOf(chain);
  std::string out;
  auto bad = [&](const NSTK* e, const std::string& what) {
    if (out.size() < 2000) out += "id " + std::to_string(e ? e->NSTKID : 0) + ": " + what + "; ";
  };
  size_t sendable[kTopAp + 1] = {};
  size_t count = 0;
  uint64_t last = 0;
  NSTK* head[7] = {};
  for (KorvChainLink* l = chain->first; l; l = l->next) {
    NSTK* x = AsNstk(l);
    ++count;
    for (int j = 1; j <= kTopAp + 1; ++j)
      if (!head[j] && x->ap >= j) head[j] = x;
    if (x->ns_order <= last && count > 1) bad(x, "label does not grow");
    last = x->ns_order;
    if (!Tagged(x, chain, ix)) bad(x, "tags name another chain");
    if (!ix.tracked) continue;
    const int want = NstkSendable(x) ? x->ap : 0;
    if (x->ns_insend != want) bad(x, "held under " + std::to_string(x->ns_insend) + ", sendable under " +
                                         std::to_string(want));
    if (want) {
      ++sendable[want];
      if (!ix.send[want].count(x)) bad(x, "missing from the sendable set");
    }
    bool idFound = false;
    ix.ids.ForEach(x->NSTKID, [&](NSTK* p) { idFound = idFound || p == x; });
    if (!idFound) bad(x, "missing from the numbers");
  }
  for (int j = 1; j <= kTopAp + 1; ++j)
    if (head[j] != ix.head[j]) bad(head[j], "priority head " + std::to_string(j) + " wrong");
  for (int k = 1; k <= kTopAp; ++k) {
    if (!ix.spans[k]) continue;
    const std::string wrong = ix.spans[k]->Check(head[k], head[k + 1]);
    if (!wrong.empty()) out += "priority " + std::to_string(k) + ": " + wrong + "; ";
  }
  if (ix.tracked) {
    for (int k = 1; k <= kTopAp; ++k)
      if (ix.send[k].size() != sendable[k])
        out += "sendable set " + std::to_string(k) + " holds " + std::to_string(ix.send[k].size()) + " for " +
               std::to_string(sendable[k]) + "; ";
    if (ix.ids.size() != count)
      out += "numbers hold " + std::to_string(ix.ids.size()) + " for " + std::to_string(count) + "; ";
  }
  return out;
}

unsigned long NstkIndexRebuilds() { return g_rebuilds; }
unsigned long NstkRelabels() { return g_relabels; }

NSTK* bel_NSTK_search(int nstkid, KorvChain* chain) {
  if (!chain) return nullptr;
  auto& indexes = Indexes();
  auto found = indexes.find(chain);
  if (found != indexes.end() && found->second.tracked) {
    ChainIndex& ix = IndexOf(chain);
    NSTK* best = nullptr;
    ix.ids.ForEach(nstkid, [&](NSTK* p) {
      if (!best || p->ns_order < best->ns_order) best = p;
    });
    ChainSeek(best, chain);
    return best;
  }
  for (auto* p = static_cast<NSTK*>(ChainFirst(chain)); p; p = static_cast<NSTK*>(ChainNext(chain)))
    if (p->NSTKID == nstkid) return p;
  return nullptr;
}

int bel_NSTK_delete(KorvChain* chain) {
  auto* e = static_cast<NSTK*>(ChainCurrent(chain));
  if (!e) return 0;
  NstkUnlink(e, chain);
  bel_NSTK_free(e);
  return 0;
}

int ClearChain(KorvChain* chain) {
  while (auto* e = static_cast<NSTK*>(ChainFirst(chain))) {
    NstkUnlink(e, chain);
    bel_NSTK_free(e);
  }
  return 0;
}

int bel_NSTK_ReLoad(DmState& st, KorvChain* mainChain, KorvChain* second) {
  int32_t cursor = 0;
  NstkRecord rec{};
  while (KvnNstkBaseReadSequential(&cursor, &rec)) {
    if (rec.EntryId == 0) break;
    if (rec.Size != NSTK_RECORD_SIZE) {
      LogPrintf(st.dm_log, "%s:invalid record size %d: stack discarded", "bel_NSTK_ReLoad",
                rec.Size);
      KORDeleteAllNotifyInfo();
      ClearChain(mainChain);
      return 1;
    }
    NSTK* e = bel_NSTK_alloc(st, true);
    if (!e) return 1;
    e->NSTKID = rec.Number;
    e->ns_seq = rec.EntryId;
    KorNetGroup net{};
    int32_t status = 0;
    const bool read = KORGetNotifyCoreInfo(rec.Number, rec.EntryId, &e->nstktime, &e->ns_contents,
                                           &e->DirecNotify, &e->ns_value3, &e->ns_value4, &e->ns_delfiles,
                                           &status, &e->ns_parallel, &e->ns_value8, &e->ns_parcount,
                                           &net, &e->ns_value10, &e->ap);
    // Kept narrow: a stored status outside the record's range stays one
    // that no rule knows, as it was, rather than wrapping into a known one.
    e->ns_status = static_cast<int16_t>(status == static_cast<int16_t>(status) ? status : INT16_MAX);
    if (!read) {
      // Unreadable now; the store keeps it for the next start.
      LogPrintf(st.dm_log, "%s:KORGetNotifyCoreInfo(%d) error.%d", "bel_NSTK_ReLoad", rec.Number,
                errno);
      bel_NSTK_free(e);
      continue;
    }
    if (e->ns_status == kNsDelete || e->ns_status == kNsEndedFiles) {
      if (e->ns_status == kNsEndedFiles && e->ns_delfiles) KORDeleteAddInfoFile(e->NSTKID, e->ns_seq);
      KORDeleteNotifyInfo(e->NSTKID, e->ns_seq);
      bel_NSTK_free(e);
      continue;
    }
    e->ns_time = NstkLocalSeconds(e->nstktime);
    if (e->DirecNotify == 0) {
      e->ns_netno = std::atoi(net.NetId);
      e->ns_groupno = net.GroupNo;
      std::memcpy(e->ns_group, net.GroupId, sizeof e->ns_group);
      e->ns_group[sizeof e->ns_group - 1] = '\0';
    } else {
      e->ns_netno = 0;
    }
    time_t specTime = -1;
    e->ns_spectime = KORGetNotifyTimeInfo(e->NSTKID, &specTime) ? static_cast<int32_t>(specTime) : -1;
    if (InMainChain(e->ns_status) || !second)
      InsertRequestByPriority(e, mainChain);
    else
      InsertRequestByPriority(e, second);
  }
  return 1;
}

int bel_NSTK_flush(DmState& st, const std::string& file, KorvChain* first, KorvChain* second,
                   int mode, std::string_view section, std::string_view userId) {
  std::string usnt;
  if (mode != 2) {
    std::string inst = korv::reg::InstallPath();
    usnt = path::Join(path::Join(inst, "service"), "Korvusnt.ini");
  }
  // Mode 1 names a reception password, whose section is its enciphered form.
  std::string sect = mode == 3 ? "USER/" + std::string(userId) : korv::usnt::SectionOf(section);
  int count = 0;
  for (KorvChain* chain : {first, second}) {
    if (!chain) continue;
    for (auto* e = static_cast<NSTK*>(ChainFirst(chain)); e; e = static_cast<NSTK*>(ChainNext(chain))) {
      if (e->ns_parent || e->ns_groupno != 0) continue;
      bool match = false;
      if (e->ns_status != kNsVoiceMail && e->ns_status != kNsDirect) {
        if (mode == 2) {
          match = true;
        } else {
          char key[16];
          std::snprintf(key, sizeof key, "%04d", e->ns_netno);
          match = korv::profile::ReadInt(usnt, sect, key, 0) != 0;
        }
      }
      LogPrintf(st.dm_log, "%s:bel_NSTK_flush_subl rcode=%d", "bel_NSTK_flush", match ? 0 : -1);
      if (!match) continue;
      ++count;
      if (e->DirecNotify == 0) {
        std::string s = std::to_string(e->NSTKID);
        std::string v = std::to_string(e->ns_seq);
        if (!korv::profile::WriteString(file, s, "NstkEntryID", v)) {
          LogPrintf(st.dm_log, "%s:NSTK write error", "bel_NSTK_flush");
          return -1;
        }
      }
    }
  }
  return count;
}

int dispatch_wait_seconds(const DmState& st, const NSTK* e) {
  if (!st.setting || !st.config) return 0;
  const SETTING& s = *st.setting;
  const CONFIG& c = *st.config;
  switch (e->ns_stage) {
    case 1:
      switch (e->ns_status) {
        case kNsVoiceMail: return s.VMTelTime * 60;
        case kNsDialback: return c.dialback_time;
        case kNsNiftyFax: return c.niftyfax_time;
        case kNsDirect: return s.RepeatTimeDirect * 60;
        default: return s.RepeatTime * 60;
      }
    case 2: return s.Notify * 60;
    case 3: return s.ReNotify * 60;
    case 4: return s.RepeatTime * 60;
    case 5: return (e->ns_status == kNsDirect ? s.RepeatTimeDirect : c.redialtime) * 60;
    default: return 0;
  }
}

void DeleteInvalidNSTK(DmState& st, NSTK* e) {
  if (!e) return;
  SaveInvalidNstkFile();
  NstkUnlink(e, &st.dm_stack);
  if (e->ns_status == kNsNet) {
    if (st.dm_nstkcnt > 0) --st.dm_nstkcnt;
  } else if (e->ns_status == kNsVoiceMail || e->ns_status == kNsDialback ||
             e->ns_status == kNsNiftyFax || e->ns_status == kNsDirect ||
             e->ns_status == kNsIndirect) {
    // Indirect entries are counted with the direct ones when they are made.
    if (st.dm_mnstkcnt > 0) --st.dm_mnstkcnt;
  }
  bel_NSTK_delete_contents(st, e);
  if (!KORDeleteNotifyInfo(e->NSTKID, e->ns_seq))
    LogPrintf(st.dm_log, "%s:KORDeleteNotifyInfo(%d) error. Code=%d", "DeleteInvalidNSTK",
              e->NSTKID, errno);
  bel_NSTK_free(e);
}

int bel_NSTK_delete_file_sub(DmState& st, std::string_view fileList) {
  for (const std::string& name : SplitFileList(fileList)) DeleteOne(st, name);
  return 0;
}

int bel_NSTK_delete_contents(DmState& st, const NSTK* e) {
  if (!e || e->ns_keepfiles) return 0;
  auto c = std::make_unique<KorNotifyContents>();
  if (!KORGetNotifyAddInfo(e->NSTKID, c.get())) {
    // An entry without contents names no files.
    if (errno != ENOENT)
      LogPrintf(st.dm_log, "%s:KORGetNotifyAddInfo() error.code=%d", "bel_NSTK_delete_contents", errno);
    return 0;
  }
  auto text = [](const auto& field) { return records::FieldText(field); };
  auto del = [&](const auto& field) { bel_NSTK_delete_file_sub(st, text(field)); };
  if (e->ns_delfiles) {
    if (!c->BellMessage.empty() && c->BellMessageType == 0) del(c->BellMessage);
    if (!c->Voice.empty() && c->VoiceType == 0) {
      for (const std::string& name : SplitFileList(text(c->Voice)))
        for (const std::string& form : VoiceForms(name))
          if (records::FieldStoredSize(form) <= kFormMax) DeleteOne(st, form);
    }
    del(c->MailFile);
    del(c->MailAtach);
    del(c->FaxFile);
    if (c->UserInfoType == 1) del(c->UserInfo);
    del(c->WebFile);
    if ((c->WebImageType == 1 || c->WebImageType == 2) &&
        (e->DirecNotify == 0 || c->WebImageLocate == 0))
      del(c->WebImageInfo);
    del(c->AffixFile);
    if (c->BoardMsgType1 == 1) del(c->BoardMsg1);
    if (c->BoardMsgType2 == 1) del(c->BoardMsg2);
    del(c->DesktopMessengerFile);
    del(c->DesktopWavFile);
    del(c->DesktopTalkFile);
    del(c->DesktopPlampMsgFile);
    for (const auto& f : c->DesktopFrameFile) del(f);
    if (c->ImMsgType == 0) del(c->ImMessage);
    del(c->ArbitraryVarFile);
  }
  del(c->DesktopCaptureFile);
  if (c->UseDialcmdEnv) del(c->DialcmdEnvFile);
  return 0;
}

void bel_NSTK_timespec_insert(DmState& st, NSTK* e) {
  KorvChain* chain = &st.dm_timespec;
  bool placed = false;
  for (auto* p = static_cast<NSTK*>(ChainFirst(chain)); p; p = static_cast<NSTK*>(ChainNext(chain))) {
    if (p->ns_spectime > e->ns_spectime) {
      ChainInsertBefore(e, chain);
      placed = true;
      break;
    }
  }
  if (!placed) ChainAppend(e, chain);
  st.dm_next_time = static_cast<NSTK*>(ChainFirst(chain))->ns_spectime;
}

void bel_NSTK_timespec_release(DmState& st, time_t now) {
  KorvChain* chain = &st.dm_timespec;
  while (auto* e = static_cast<NSTK*>(ChainFirst(chain))) {
    if (e->ns_spectime > now) break;
    LogPrintf(st.dm_log, "belnotify:It became a specified notification date. ID=<%d>", e->NSTKID);
    KorNotifyDateTime t = NstkLocalTime(e->ns_spectime);
    LogPrintf(st.dm_log, "belnotify:notify specify time.[%04d/%02d/%02d %02d:%02d:%02d]", t.wYear,
              t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    ChainUnlink(chain);
    InsertRequestByPriority(e, &st.dm_stack);
  }
  auto* head = static_cast<NSTK*>(ChainFirst(chain));
  st.dm_next_time = head ? head->ns_spectime : -1;
}

void bel_NSTK_chain_release(DmState& st, int which) {
  KorvChain* from = which == 2 ? &st.dm_linewait : which == 3 ? &st.dm_nonotify : nullptr;
  if (!from) return;
  while (auto* e = static_cast<NSTK*>(ChainFirst(from))) {
    NstkUnlink(e, from);
    InsertRequestByPriority(e, &st.dm_stack);
  }
}

}  // namespace korv::notify
