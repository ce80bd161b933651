// Chains as the service uses them: walks, ordered inserts, drains, removal
// inside a walk and nested walks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "chainlib.h"

namespace {

struct Elem {
  KorvChainLink link;  // first two words: the chain's
  int value;
  int priority;
};

std::vector<int> Values(KorvChain& chain) {
  std::vector<int> out;
  for (auto* e = static_cast<Elem*>(ChainFirst(&chain)); e; e = static_cast<Elem*>(ChainNext(&chain)))
    out.push_back(e->value);
  return out;
}

std::vector<int> ValuesBackwards(const KorvChain& chain) {
  std::vector<int> out;
  for (KorvChainLink* l = chain.last; l; l = l->prev) out.push_back(reinterpret_cast<Elem*>(l)->value);
  return out;
}

class Pool {
 public:
  Elem* Make(int value, int priority = 0) {
    items_.push_back(std::make_unique<Elem>(Elem{{nullptr, nullptr}, value, priority}));
    return items_.back().get();
  }

 private:
  std::vector<std::unique_ptr<Elem>> items_;
};

// Insert before the first element with a greater priority, else append:
// equal priorities keep their arrival order.
void OrderedInsert(KorvChain& chain, Elem* e) {
  for (auto* cur = static_cast<Elem*>(ChainFirst(&chain)); cur; cur = static_cast<Elem*>(ChainNext(&chain))) {
    if (cur->priority > e->priority) {
      ChainInsertBefore(e, &chain);
      return;
    }
  }
  ChainAppend(e, &chain);
}

TEST(Chain, ZeroedChainIsEmpty) {
  KorvChain chain{};
  EXPECT_EQ(ChainFirst(&chain), nullptr);
  EXPECT_EQ(ChainCurrent(&chain), nullptr);
  EXPECT_EQ(ChainNext(&chain), nullptr);
  ChainUnlink(&chain);       // nothing under the cursor: no effect
  ChainUnlinkStep(&chain);
  EXPECT_EQ(chain.first, nullptr);
  EXPECT_EQ(chain.last, nullptr);
}

TEST(Chain, AppendAndWalkKeepOrderBothWays) {
  Pool pool;
  KorvChain chain{};
  for (int i = 1; i <= 4; ++i) ChainAppend(pool.Make(i), &chain);
  EXPECT_EQ(Values(chain), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(ValuesBackwards(chain), (std::vector<int>{4, 3, 2, 1}));
  // The walk ends with the cursor off the end.
  EXPECT_EQ(ChainCurrent(&chain), nullptr);
}

TEST(Chain, OrderedInsertByPriorityKeepsArrivalOrderWithinPriority) {
  Pool pool;
  KorvChain chain{};
  // value = arrival number, priority as given
  const int prios[] = {3, 1, 3, 5, 1, 2, 5};
  for (int i = 0; i < 7; ++i) OrderedInsert(chain, pool.Make(i, prios[i]));
  EXPECT_EQ(Values(chain), (std::vector<int>{1, 4, 5, 0, 2, 3, 6}));
  EXPECT_EQ(ValuesBackwards(chain), (std::vector<int>{6, 3, 2, 0, 5, 4, 1}));
}

TEST(Chain, InsertBeforeHeadBecomesFirst) {
  Pool pool;
  KorvChain chain{};
  ChainAppend(pool.Make(2), &chain);
  ChainFirst(&chain);
  ChainInsertBefore(pool.Make(1), &chain);
  EXPECT_EQ(Values(chain), (std::vector<int>{1, 2}));
  EXPECT_EQ(ValuesBackwards(chain), (std::vector<int>{2, 1}));
}

TEST(Chain, DrainLeavesAnEmptyChain) {
  Pool pool;
  KorvChain chain{};
  for (int i = 0; i < 5; ++i) ChainAppend(pool.Make(i), &chain);
  int drained = 0;
  while (ChainFirst(&chain)) {
    ChainUnlinkStep(&chain);
    ++drained;
  }
  EXPECT_EQ(drained, 5);
  EXPECT_EQ(chain.first, nullptr);
  EXPECT_EQ(chain.last, nullptr);
  // The emptied chain takes new elements as a fresh one.
  ChainAppend(pool.Make(9), &chain);
  EXPECT_EQ(Values(chain), (std::vector<int>{9}));
}

TEST(Chain, RemovalInsideAWalkContinuesWithTheFollower) {
  Pool pool;
  KorvChain chain{};
  for (int i = 1; i <= 6; ++i) ChainAppend(pool.Make(i), &chain);
  std::vector<int> visited;
  auto* e = static_cast<Elem*>(ChainFirst(&chain));
  while (e) {
    visited.push_back(e->value);
    if (e->value % 2 == 0 || e->value == 1) {
      ChainUnlinkStep(&chain);
      e = static_cast<Elem*>(ChainCurrent(&chain));
    } else {
      e = static_cast<Elem*>(ChainNext(&chain));
    }
  }
  EXPECT_EQ(visited, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Values(chain), (std::vector<int>{3, 5}));
  EXPECT_EQ(ValuesBackwards(chain), (std::vector<int>{5, 3}));
}

TEST(Chain, SeekAndUnlinkRemovesAKnownElement) {
  Pool pool;
  KorvChain chain{};
  Elem* a = pool.Make(1);
  Elem* b = pool.Make(2);
  Elem* c = pool.Make(3);
  for (Elem* e : {a, b, c}) ChainAppend(e, &chain);
  for (Elem* victim : {c, a, b}) {
    ChainSeek(victim, &chain);
    EXPECT_EQ(ChainCurrent(&chain), victim);
    ChainUnlink(&chain);
    EXPECT_EQ(ChainCurrent(&chain), nullptr);
  }
  EXPECT_EQ(chain.first, nullptr);
  EXPECT_EQ(chain.last, nullptr);
  // A removed element can join another chain.
  KorvChain other{};
  ChainAppend(b, &other);
  EXPECT_EQ(Values(other), (std::vector<int>{2}));
}

TEST(Chain, NestedWalkRestoresTheOuterCursorWithSeek) {
  Pool pool;
  KorvChain chain{};
  for (int i = 1; i <= 3; ++i) ChainAppend(pool.Make(i), &chain);
  std::vector<std::pair<int, int>> pairs;
  for (auto* outer = static_cast<Elem*>(ChainFirst(&chain)); outer;
       outer = static_cast<Elem*>(ChainNext(&chain))) {
    for (auto* inner = static_cast<Elem*>(ChainFirst(&chain)); inner;
         inner = static_cast<Elem*>(ChainNext(&chain)))
      pairs.emplace_back(outer->value, inner->value);
    ChainSeek(outer, &chain);
  }
  EXPECT_EQ(pairs.size(), 9u);
  EXPECT_EQ(pairs.back(), std::make_pair(3, 3));
}

}  // namespace

TEST(Chain, EveryMembershipChangeGivesANewStampAndWalksKeepIt) {
  Pool pool;
  KorvChain a{}, b{};
  EXPECT_EQ(a.stamp, 0u);
  std::vector<unsigned long> seen;
  auto changed = [&](const KorvChain& c) {
    for (unsigned long s : seen) EXPECT_NE(s, c.stamp);
    seen.push_back(c.stamp);
  };
  ChainAppend(pool.Make(1), &a);
  changed(a);
  ChainAppend(pool.Make(2), &b);  // another chain never gets a stamp seen before
  changed(b);
  ChainFirst(&a);
  ChainInsertBefore(pool.Make(0), &a);
  changed(a);
  const unsigned long kept = a.stamp;
  Values(a);
  ChainSeek(a.first, &a);
  ChainCurrent(&a);
  EXPECT_EQ(a.stamp, kept);  // walking and seeking change nothing
  ChainFirst(&a);
  ChainUnlink(&a);
  changed(a);
  ChainFirst(&a);
  ChainUnlinkStep(&a);
  changed(a);
}
