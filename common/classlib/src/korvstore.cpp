// The store layer: turns, claims and the windows' holds of records.
#include "korvstore.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "korv/sync.h"

namespace {

constexpr std::string_view kTurnPrefix = "KorvaneStoreTurn_";

// A turn this thread holds, by turn name.
struct HeldTurn {
  std::unique_ptr<korv::NamedMutex> mutex;
  int depth = 0;
  int order = 0;
  uint64_t serial = 0;
  std::set<std::string> claimed;  // lock names
  std::vector<std::unique_ptr<TKorvLocker>> locks;
};

thread_local std::map<std::string, HeldTurn, std::less<>> tHeld;
std::atomic<uint64_t> gSerial{0};
std::atomic<int64_t> gWaitBoundMs{60000};

// This program's windows' holds: lock name -> generation.
std::mutex gHoldsMutex;
std::map<std::string, uint64_t, std::less<>>& Holds() {
  static std::map<std::string, uint64_t, std::less<>> holds;
  return holds;
}
std::atomic<uint64_t> gHoldGeneration{0};

std::string LockName(const TKorvRecordKind& kind, std::string_view id) {
  return std::string(kind.LockPrefix) + std::string(id);
}

}  // namespace

std::string KorvRecordName(const TKorvRecordKind& kind, std::string_view id) {
  std::string s(kind.What);
  if (!id.empty()) s += "[" + std::string(id) + "]";
  return s;
}

std::string KorvRecordInUseText(const TKorvRecordKind& kind, std::string_view id) {
  return KorvRecordName(kind, id) + "は" + std::string(kind.Window) + "で編集中です";
}

// ---------------------------------------------------------------------------

TKorvStoreTurn::TKorvStoreTurn(const TKorvRecordKind& kind) : kind_(kind) {
  auto it = tHeld.find(kind.Turn);
  if (it != tHeld.end() && it->second.depth > 0) {
    ++it->second.depth;
    return;
  }
  // Turns of several kinds in one thread are taken in rising order, so two
  // writers never wait for each other's.
  for (const auto& [name, held] : tHeld)
    if (held.depth > 0 && held.order > kind.Order)
      throw std::logic_error("store turn " + std::string(kind.Turn) + " taken after " + name);
  HeldTurn h;
  h.mutex = korv::NamedMutex::Create(std::string(kTurnPrefix) + std::string(kind.Turn));
  if (!h.mutex) throw TKorvException("MutexError");
  const int64_t bound = gWaitBoundMs.load();
  const korv::WaitResult r = h.mutex->Lock(static_cast<uint32_t>(bound));
  if (r == korv::WaitResult::Timeout)
    throw EKorvStoreBusy(std::string(kind.What) + "は他のプログラムが保存中です。しばらくしてからやり直して下さい");
  if (r != korv::WaitResult::Signaled && r != korv::WaitResult::Abandoned) throw TKorvException("MutexError");
  h.depth = 1;
  h.order = kind.Order;
  h.serial = ++gSerial;
  tHeld[std::string(kind.Turn)] = std::move(h);
}

TKorvStoreTurn::~TKorvStoreTurn() {
  auto it = tHeld.find(kind_.Turn);
  if (it == tHeld.end()) return;
  if (--it->second.depth > 0) return;
  // The claims end before the turn: the next writer finds them free.
  it->second.locks.clear();
  it->second.mutex->Unlock();
  tHeld.erase(it);
}

void TKorvStoreTurn::Claim(std::string_view id) {
  if (kind_.LockPrefix.empty()) return;  // no window edits the record: the turn is all
  HeldTurn& h = tHeld.find(kind_.Turn)->second;
  const std::string name = LockName(kind_, id);
  if (h.claimed.count(name)) return;
  if (TKorvEditLock::HoldOf(kind_, id) != 0) {
    h.claimed.insert(name);
    return;
  }
  auto lock = std::make_unique<TKorvLocker>(name);
  if (!lock->Lock()) throw EKorvRecordInUse(KorvRecordInUseText(kind_, id));
  h.claimed.insert(name);
  h.locks.push_back(std::move(lock));
}

bool TKorvStoreTurn::InUse(const TKorvRecordKind& kind, std::string_view id) {
  if (kind.LockPrefix.empty() || TKorvEditLock::HoldOf(kind, id) != 0) return false;
  auto it = tHeld.find(kind.Turn);
  if (it != tHeld.end() && it->second.claimed.count(LockName(kind, id))) return false;
  return korv::NamedMutex::Exists(LockName(kind, id));
}

uint64_t TKorvStoreTurn::Serial(const TKorvRecordKind& kind) {
  auto it = tHeld.find(kind.Turn);
  return it == tHeld.end() || it->second.depth == 0 ? 0 : it->second.serial;
}

void TKorvStoreTurn::SetWaitBound(std::chrono::milliseconds bound) { gWaitBoundMs = bound.count(); }
std::chrono::milliseconds TKorvStoreTurn::WaitBound() { return std::chrono::milliseconds(gWaitBoundMs.load()); }

// ---------------------------------------------------------------------------

TKorvEditLock::TKorvEditLock(const TKorvRecordKind& kind, std::string id) : kind_(kind), id_(std::move(id)) {}

TKorvEditLock::~TKorvEditLock() { Unlock(); }

std::string TKorvEditLock::Name() const { return LockName(kind_, id_); }

bool TKorvEditLock::Lock() {
  if (locker_) return true;
  const std::string name = Name();
  {
    std::lock_guard g(gHoldsMutex);
    if (Holds().count(name)) return false;  // another window of this program
  }
  // A store under way ends first: the window then loads what it stored.
  TKorvStoreTurn turn(kind_);
  auto locker = std::make_unique<TKorvLocker>(name);
  if (!locker->Lock()) return false;
  locker_ = std::move(locker);
  generation_ = ++gHoldGeneration;
  std::lock_guard g(gHoldsMutex);
  Holds()[name] = generation_;
  return true;
}

void TKorvEditLock::Unlock() {
  if (!locker_) return;
  {
    std::lock_guard g(gHoldsMutex);
    Holds().erase(Name());
  }
  locker_.reset();
  generation_ = 0;
}

uint64_t TKorvEditLock::HoldOf(const TKorvRecordKind& kind, std::string_view id) {
  std::lock_guard g(gHoldsMutex);
  auto it = Holds().find(LockName(kind, id));
  return it == Holds().end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------

void TKorvLoadStamp::Take(const TKorvRecordKind& kind, std::string_view id) {
  loaded_ = true;
  id_ = std::string(id);
  turn_ = TKorvStoreTurn::Serial(kind);
  hold_ = TKorvEditLock::HoldOf(kind, id);
}

void TKorvLoadStamp::Check(const TKorvRecordKind& kind, std::string_view id) const {
  if (!loaded_ || id_ != id) return;
  if (turn_ != 0 && turn_ == TKorvStoreTurn::Serial(kind)) return;
  if (hold_ != 0 && hold_ == TKorvEditLock::HoldOf(kind, id)) return;
  throw EKorvStoreOutsideTurn(KorvRecordName(kind, id) +
                              "は読み込んだときと保存するときの順番が異なるため保存しません。読み込み直してから保存して下さい");
}

TKorvSaveTurn::TKorvSaveTurn(const TKorvRecordKind& kind, std::string_view id, const TKorvLoadStamp* stamp)
    : turn_(kind) {
  turn_.Claim(id);
  if (stamp) stamp->Check(kind, id);
}

TKorvSaveTurn::TKorvSaveTurn(const TKorvRecordKind& kind, const std::vector<std::string>& ids) : turn_(kind) {
  for (const std::string& id : ids) turn_.Claim(id);
}

TKorvEntrySaveTurn::TKorvEntrySaveTurn(const TKorvRecordKind& kind, std::string_view id,
                                       const TKorvLoadStamp* stamp)
    : turn_(kind) {
  if (id.empty()) return;
  turn_.Claim(id);
  if (stamp) stamp->Check(kind, id);
}
