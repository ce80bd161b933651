// The stack chain's order with the per-priority index beside it: every
// insert, removal and walk start agrees with the plain rule over a long run
// of mixed changes, and a restart rebuilds the same order from the files
// the service itself wrote.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>

#include "korvnotify/drecb.h"
#include "stack_fixture.h"

namespace stacktest {
namespace {

struct Ref {
  NSTK* e;
  int ap, id;
  int32_t time;
};

// The order as the chain has always been kept: before the first element of
// a later priority, or of the same one with a larger number and a time that
// is not later.
size_t RefPosition(const std::vector<Ref>& ref, const NSTK* e) {
  for (size_t i = 0; i < ref.size(); ++i) {
    const Ref& p = ref[i];
    if (p.ap > e->ap || (p.ap == e->ap && !(p.time < e->ns_time) && p.id > e->NSTKID)) return i;
  }
  return ref.size();
}

class PriorityOrder : public StackFixture {
 protected:
  NSTK* Rec(int id, int ap, int32_t time) {
    NSTK* e = bel_NSTK_alloc(*st, true);
    e->NSTKID = id;
    e->ap = ap;
    e->ns_time = time;
    return e;
  }
  static void ExpectSame(KorvChain* chain, const std::vector<Ref>& ref, const std::string& step) {
    std::vector<NSTK*> got;
    for (KorvChainLink* l = chain->first; l; l = l->next) got.push_back(reinterpret_cast<NSTK*>(l));
    std::vector<NSTK*> want;
    for (const Ref& r : ref) want.push_back(r.e);
    ASSERT_EQ(want, got) << step;
    // Walks start at the first element of their priority or a later one.
    for (int ap = 1; ap <= 6; ++ap) {
      NSTK* first = nullptr;
      for (const Ref& r : ref)
        if (r.ap >= ap) {
          first = r.e;
          break;
        }
      ASSERT_EQ(first, bel_NSTK_first_of_priority(chain, ap)) << step << " ap " << ap;
    }
  }
};

TEST_F(PriorityOrder, MixedInsertsRemovalsAndWalksAgreeWithThePlainRule) {
  std::mt19937 rng(20261218);
  KorvChain chain{};
  std::vector<Ref> ref;
  int nextId = 1000;
  int32_t now = 1'700'000'000;
  for (int step = 0; step < 6000; ++step) {
    const std::string name = "step " + std::to_string(step);
    const int op = static_cast<int>(rng() % 10);
    if (op < 6 || ref.empty()) {
      // Mostly rising numbers and times; now and then a wrapped (small)
      // number, an equal or earlier time, or a priority outside 1-5.
      int id = rng() % 20 == 0 ? static_cast<int>(rng() % 900) + 1 : nextId++;
      if (rng() % 4 == 0) now += static_cast<int32_t>(rng() % 3);
      int32_t time = rng() % 15 == 0 ? now - static_cast<int32_t>(rng() % 5) : now;
      int ap = static_cast<int>(rng() % 5) + 1;
      if (rng() % 40 == 0) ap = rng() % 2 ? 0 : 7;
      NSTK* e = Rec(id, ap, time);
      if (e->ap == 0) e->ap = 3;
      const size_t at = RefPosition(ref, e);
      InsertRequestByPriority(e, &chain);
      ref.insert(ref.begin() + static_cast<ptrdiff_t>(at), Ref{e, e->ap, e->NSTKID, e->ns_time});
      // The cursor stands where a walk from the front stops: on the follower.
      ASSERT_EQ(at + 1 < ref.size() ? static_cast<void*>(ref[at + 1].e) : nullptr, ChainCurrent(&chain)) << name;
    } else if (op < 8) {
      // Removal from the middle, as a result or a cancel takes one out.
      const size_t i = rng() % ref.size();
      ChainSeek(ref[i].e, &chain);
      ChainUnlink(&chain);
      bel_NSTK_free(ref[i].e);
      ref.erase(ref.begin() + static_cast<ptrdiff_t>(i));
    } else if (op < 9) {
      // A walk of one priority that takes out every third element it meets.
      const int ap = static_cast<int>(rng() % 5) + 1;
      int seen = 0;
      NSTK* e = bel_NSTK_first_of_priority(&chain, ap);
      ChainSeek(e, &chain);
      while (e && e->ap <= ap) {
        if (++seen % 3 == 0) {
          auto it = std::find_if(ref.begin(), ref.end(), [e](const Ref& r) { return r.e == e; });
          ref.erase(it);
          ChainUnlinkStep(&chain);
          bel_NSTK_free(e);
          e = static_cast<NSTK*>(ChainCurrent(&chain));
        } else {
          e = static_cast<NSTK*>(ChainNext(&chain));
        }
      }
    } else {
      // Moved to another chain and back, as the line-wait release does.
      const size_t i = rng() % ref.size();
      NSTK* e = ref[i].e;
      ChainSeek(e, &chain);
      ChainUnlink(&chain);
      ref.erase(ref.begin() + static_cast<ptrdiff_t>(i));
      const size_t at = RefPosition(ref, e);
      InsertRequestByPriority(e, &chain);
      ref.insert(ref.begin() + static_cast<ptrdiff_t>(at), Ref{e, e->ap, e->NSTKID, e->ns_time});
    }
    ExpectSame(&chain, ref, name);
    if (HasFatalFailure()) return;
  }
  ClearChain(&chain);
}

// The service's own inserts and removals, the index kept through them all
// (no change of the chain outside it): numbers arrive a few places out of
// turn, as from many requesters at once, with now and then a wrapped number
// or an earlier time, and entries leave from anywhere and from the head of
// their priority. The order follows the plain rule at every step and the
// index agrees with the chain.
TEST_F(PriorityOrder, ChangesThroughTheIndexAgreeWithThePlainRule) {
  std::mt19937 rng(20270101);
  KorvChain chain{};
  { NstkSendWalk start(&chain, 1); }
  std::vector<Ref> ref;
  std::vector<int> claimed;  // numbers given out whose requests have not come yet
  int nextId = 5000;
  int32_t now = 1'700'000'000;
  const unsigned long rebuilds = NstkIndexRebuilds();
  auto insert = [&](NSTK* e) {
    if (e->ap == 0) e->ap = 3;
    const size_t at = RefPosition(ref, e);
    InsertRequestByPriority(e, &chain);
    ref.insert(ref.begin() + static_cast<ptrdiff_t>(at), Ref{e, e->ap, e->NSTKID, e->ns_time});
  };
  auto remove = [&](NSTK* e) {
    ref.erase(std::find_if(ref.begin(), ref.end(), [e](const Ref& r) { return r.e == e; }));
    NstkUnlink(e, &chain);
    bel_NSTK_free(e);
  };
  for (int step = 0; step < 12000; ++step) {
    const std::string name = "step " + std::to_string(step);
    const int op = static_cast<int>(rng() % 20);
    if (op < 13 || ref.empty()) {
      while (claimed.size() < 16) claimed.push_back(nextId++);
      const size_t pick = rng() % claimed.size();
      int id = claimed[pick];
      claimed.erase(claimed.begin() + static_cast<ptrdiff_t>(pick));
      if (rng() % 30 == 0) id = static_cast<int>(rng() % 4000) + 1;
      if (rng() % 8 == 0) now += 1;
      const int32_t time = rng() % 15 == 0 ? now - static_cast<int32_t>(rng() % 5) : now;
      insert(Rec(id, rng() % 50 == 0 ? 0 : static_cast<int>(rng() % 5) + 1, time));
    } else if (op < 17) {
      remove(ref[rng() % ref.size()].e);
    } else {
      // Dispatched: the first of a priority leaves.
      if (NSTK* head = bel_NSTK_first_of_priority(&chain, static_cast<int>(rng() % 5) + 1)) remove(head);
    }
    ExpectSame(&chain, ref, name);
    if (HasFatalFailure()) return;
    if (step % 200 == 0) ASSERT_EQ(NstkCheckIndex(&chain), "") << name;
  }
  EXPECT_EQ(NstkCheckIndex(&chain), "");
  EXPECT_EQ(rebuilds, NstkIndexRebuilds());
  ClearChain(&chain);
}

// Requests of several priorities arriving in turn each go last of their
// priority, into the same gap before the next priority's first entry: the
// gaps last, and the long chain is not labelled anew every few inserts.
TEST_F(PriorityOrder, AppendsToEveryPriorityRarelyRelabelTheChain) {
  KorvChain chain{};
  { NstkSendWalk start(&chain, 1); }
  const unsigned long before = NstkRelabels();
  constexpr int kEntries = 60000;
  for (int i = 0; i < kEntries; ++i) InsertRequestByPriority(Rec(1000 + i, 2 + i % 3, 1'700'000'000 + i / 500), &chain);
  EXPECT_LE(NstkRelabels() - before, 3u);
  EXPECT_EQ(NstkCheckIndex(&chain), "");
  // And in the order of the rule: by priority, then by arrival.
  int lastAp = 0, lastId = 0;
  for (KorvChainLink* l = chain.first; l; l = l->next) {
    const NSTK* e = reinterpret_cast<NSTK*>(l);
    if (e->ap != lastAp) {
      ASSERT_GT(e->ap, lastAp);
      lastAp = e->ap;
      lastId = 0;
    }
    ASSERT_GT(e->NSTKID, lastId);
    lastId = e->NSTKID;
  }
  ClearChain(&chain);
}

TEST_F(PriorityOrder, FifoWithinAPriorityHoldsForLongRuns) {
  // Many entries of one priority between others: each new one goes last of
  // its priority, never before an older one, and a removed head is followed
  // by the next oldest.
  KorvChain chain{};
  std::vector<int> want[6];
  int id = 1;
  for (int round = 0; round < 3000; ++round) {
    const int ap = 1 + (round * 7) % 5;
    InsertRequestByPriority(Rec(id, ap, 1000), &chain);
    want[ap].push_back(id++);
  }
  std::vector<int> all;
  for (int ap = 1; ap <= 5; ++ap) all.insert(all.end(), want[ap].begin(), want[ap].end());
  ASSERT_EQ(all, ChainIds(&chain));
  NSTK* head3 = bel_NSTK_first_of_priority(&chain, 3);
  ASSERT_EQ(want[3].front(), head3->NSTKID);
  ChainSeek(head3, &chain);
  ChainUnlink(&chain);
  bel_NSTK_free(head3);
  EXPECT_EQ(want[3][1], bel_NSTK_first_of_priority(&chain, 3)->NSTKID);
  InsertRequestByPriority(Rec(id, 3, 1000), &chain);
  std::vector<int> ids = ChainIds(&chain);
  auto last3 = std::find(ids.begin(), ids.end(), want[4].front());
  EXPECT_EQ(id, *(last3 - 1));
  ClearChain(&chain);
}

// Requests stored by the service, then a kill -9: the next start chains
// them in the same order, and new requests take their places after them.
TEST_F(PriorityOrder, RestartRebuildsTheOrderFromTheServicesOwnFiles) {
  WriteCp932(GroupDir() / "group.001", "[Settings]\n[0001]\nCount=1\nEntry0=山田,2\n");
  const int aps[] = {3, 1, 5, 3, 1, 2, 5, 2, 3, 1};
  korv::test::Child service = korv::test::ForkChild([&] {
    for (int ap : aps) {
      std::memset(&st->dm_nrb, 0, sizeof st->dm_nrb);
      st->dm_nrb.nrb_type = KORV_NRB_TYPE_NOTIFY;
      st->dm_nrb.nrb_netid = 1;
      st->dm_nrb.nrb_spectime = -1;
      st->dm_nrb.nrb_ap = ap;
      if (beldrecb(*st, 1, nullptr) != 0) return 1;
    }
    raise(SIGKILL);
    return 2;
  });
  ASSERT_EQ(128 + SIGKILL, korv::test::WaitChild(service, std::chrono::seconds(30)));

  KorvChain main{}, second{};
  ASSERT_EQ(1, bel_NSTK_ReLoad(*st, &main, &second));
  // Numbers 101.. in arrival order; priority first, arrival within one.
  std::vector<int> want;
  for (int ap = 1; ap <= 5; ++ap)
    for (int i = 0; i < 10; ++i)
      if (aps[i] == ap) want.push_back(101 + i);
  ASSERT_EQ(want, ChainIds(&main));
  EXPECT_EQ(102, bel_NSTK_first_of_priority(&main, 1)->NSTKID);
  EXPECT_EQ(106, bel_NSTK_first_of_priority(&main, 2)->NSTKID);
  EXPECT_EQ(103, bel_NSTK_first_of_priority(&main, 4)->NSTKID);  // no 4: the first 5
  EXPECT_EQ(nullptr, bel_NSTK_first_of_priority(&main, 6));

  // A new request of priority 1 after the restart goes after the reloaded
  // ones of priority 1, before every priority 2.
  NSTK* fresh = bel_NSTK_alloc(*st, false);
  fresh->ap = 1;
  InsertRequestByPriority(fresh, &main);
  std::vector<int> ids = ChainIds(&main);
  auto pos = std::find(ids.begin(), ids.end(), fresh->NSTKID);
  ASSERT_NE(ids.end(), pos);
  EXPECT_EQ(110, *(pos - 1));
  EXPECT_EQ(106, *(pos + 1));
  ClearChain(&main);
  ClearChain(&second);
}

}  // namespace
}  // namespace stacktest
