// The store layer of the installation's settings and data.
//
// Every change of a record (a net, a group's settings, the users, the
// environment, a monitor group, ...) is one turn: the record is loaded,
// changed and saved while its kind's turn is held, so two writers at once
// (web-console requests run side by side, importers, windows) never lose one
// of the changes. Inside the turn the writer claims the record's edit lock,
// the lock a settings window holds while the record is open in it: a record
// open in a window is refused by name ("...は<window>で編集中です"), so the
// window's later save cannot write old values over the change.
//
//   TKorvStoreTurn turn(kNetRecord);      // waits for the kind's turn
//   turn.Claim(netRecordId);              // refuses a record open in a window
//   net.Load(...); ...; net.Save();       // Save checks both
//
// The record classes' saves take a turn themselves when the caller holds
// none (a nested turn of the same kind costs nothing) and claim the record,
// so no save passes by a window's lock; an object loaded outside the turn
// of its save is refused (EKorvStoreOutsideTurn), unless it was loaded while
// this program's own window held the record's lock.
//
// Turns are named mutexes: exclusive across processes, recursive for the
// thread that holds them, released when a holder dies. A thread that holds
// turns of several kinds takes them in the kinds' Order.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvdat.h"

// One kind of record.
struct TKorvRecordKind {
  int Order;                    // turns of several kinds are taken in rising order
  std::string_view Turn;        // the turn's name; kinds kept in one file share one
  std::string_view What;        // the record in texts: "連絡網"
  std::string_view LockPrefix;  // a record's edit lock: LockPrefix + id; empty: no window holds one
  std::string_view Window;      // the window that holds the lock: "連絡網エディタ"
};

// A record open in a window: "<What>[<id>]は<Window>で編集中です".
class EKorvRecordInUse : public TKorvException {
 public:
  using TKorvException::TKorvException;
};
// A turn not had within the wait bound: another writer holds it.
class EKorvStoreBusy : public TKorvException {
 public:
  using TKorvException::TKorvException;
};
// A save of an object loaded outside that save's turn: what it would write
// may be older than what another writer stored meanwhile.
class EKorvStoreOutsideTurn : public TKorvException {
 public:
  using TKorvException::TKorvException;
};

// The refusal text of a record open in its window.
std::string KorvRecordInUseText(const TKorvRecordKind& kind, std::string_view id);
// The record as texts name it: "<What>[<id>]" ("<What>" without an id).
std::string KorvRecordName(const TKorvRecordKind& kind, std::string_view id);

class TKorvStoreTurn {
 public:
  // Waits (at most WaitBound) for the kind's turn; EKorvStoreBusy after it.
  explicit TKorvStoreTurn(const TKorvRecordKind& kind);
  ~TKorvStoreTurn();
  TKorvStoreTurn(const TKorvStoreTurn&) = delete;
  TKorvStoreTurn& operator=(const TKorvStoreTurn&) = delete;

  // Takes the record's edit lock until the kind's outermost turn ends;
  // EKorvRecordInUse when a window (of another program, or a window lock of
  // this one that is not the caller's) holds it. A record this program's own
  // window holds (TKorvEditLock) passes: it is that window's save.
  void Claim(std::string_view id);
  // Whether the record could be claimed now, without taking anything (a
  // writer that asks before it begins).
  static bool InUse(const TKorvRecordKind& kind, std::string_view id);

  // The serial of the kind's outermost turn this thread holds; 0 for none.
  static uint64_t Serial(const TKorvRecordKind& kind);

  static void SetWaitBound(std::chrono::milliseconds bound);
  static std::chrono::milliseconds WaitBound();

 private:
  const TKorvRecordKind& kind_;
};

// A window's hold of a record while it is open there. Lock waits for the
// kind's turn first, so a store under way ends before the window loads.
class TKorvEditLock {
 public:
  TKorvEditLock(const TKorvRecordKind& kind, std::string id);
  ~TKorvEditLock();
  TKorvEditLock(const TKorvEditLock&) = delete;
  TKorvEditLock& operator=(const TKorvEditLock&) = delete;

  // True when this object holds the lock (already or now); false when
  // another program (or another window of this one) holds it.
  bool Lock();
  void Unlock();
  bool Held() const { return static_cast<bool>(locker_); }
  const std::string& Id() const { return id_; }
  std::string Name() const;

  // The generation of this program's hold of the record's lock; 0 when it
  // holds none.
  static uint64_t HoldOf(const TKorvRecordKind& kind, std::string_view id);

 private:
  const TKorvRecordKind& kind_;
  std::string id_;
  std::unique_ptr<TKorvLocker> locker_;
  uint64_t generation_ = 0;
};

// What a record object remembers of its load, so its save can tell whether
// the load belongs to the save's turn.
class TKorvLoadStamp {
 public:
  // At a load: the turn it runs in (or this program's window hold).
  void Take(const TKorvRecordKind& kind, std::string_view id);
  void Forget() { loaded_ = false; }
  bool Loaded() const { return loaded_; }

  // At a save, inside its turn: EKorvStoreOutsideTurn when the object was
  // loaded in another turn or in none. An object saved over another record
  // than the one it was loaded from (a group saved under the name of one
  // stored before it) replaces that record whole and passes.
  void Check(const TKorvRecordKind& kind, std::string_view id) const;

 private:
  bool loaded_ = false;
  std::string id_;
  uint64_t turn_ = 0;
  uint64_t hold_ = 0;
};

// The turn a record class's save runs in: the caller's (nested) or its own;
// the record claimed and the load checked.
class TKorvSaveTurn {
 public:
  TKorvSaveTurn(const TKorvRecordKind& kind, std::string_view id, const TKorvLoadStamp* stamp = nullptr);
  // Several records of one kind (a group and its nets).
  TKorvSaveTurn(const TKorvRecordKind& kind, const std::vector<std::string>& ids);

 private:
  TKorvStoreTurn turn_;
};

// The save of one entry of a file of many (a monitor group, id its
// section): as TKorvSaveTurn, but a new entry (id empty, its id drawn
// inside the turn) has neither a window nor a load to check yet.
class TKorvEntrySaveTurn {
 public:
  TKorvEntrySaveTurn(const TKorvRecordKind& kind, std::string_view id, const TKorvLoadStamp* stamp);
  // The entry's id once drawn: claimed, so no window opens it before the
  // turn ends.
  void Drawn(std::string_view id) { turn_.Claim(id); }

 private:
  TKorvStoreTurn turn_;
};
