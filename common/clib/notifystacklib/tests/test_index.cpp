// The status store's index against a plain map, under a long run of
// random stores and removals: numbers close together and far apart,
// offsets and sizes in and past what a packed word holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>

#include "nstkindex.h"

namespace {

using korv::nstk::status::Index;
using korv::nstk::status::Loc;

TEST(StatusIndexTest, FindsWhatAPlainMapHoldsThroughStoresAndRemovals) {
  std::mt19937 rng(125);
  Index index;
  std::unordered_map<int32_t, Loc> want;
  auto number = [&]() -> int32_t {
    switch (rng() % 8) {
      case 0: return static_cast<int32_t>((1u << 24) + rng() % 1000);  // past a word's number
      case 1: return static_cast<int32_t>((rng() % 64) * 4096 + 1);    // far apart, one stride
      default: return static_cast<int32_t>(1 + rng() % 20000);         // a busy stack
    }
  };
  auto loc = [&]() {
    Loc l;
    l.at = (rng() % 16 == 0 ? (uint64_t{1} << 32) : 0) + 4096 + 8 * (rng() % 5000000);
    l.size = static_cast<uint32_t>(8 * (2 + (rng() % 32 == 0 ? 3000 : rng() % 200)));
    return l;
  };
  for (int round = 0; round < 400000; ++round) {
    const int32_t n = number();
    if (rng() % 3 == 0) {
      index.Erase(n);
      want.erase(n);
    } else {
      const Loc l = loc();
      index.Set(n, l);
      want[n] = l;
    }
    if (round % 50000 == 49999 || round == 399999) {
      ASSERT_EQ(index.Size(), want.size()) << round;
      for (const auto& [k, v] : want) {
        Loc got;
        ASSERT_TRUE(index.Find(k, got)) << k << " at round " << round;
        ASSERT_EQ(got.at, v.at) << k;
        ASSERT_EQ(got.size, v.size) << k;
      }
      size_t seen = 0;
      index.ForEach([&](int32_t k, Loc l) {
        ++seen;
        const auto it = want.find(k);
        ASSERT_NE(it, want.end()) << k;
        EXPECT_EQ(l.at, it->second.at) << k;
      });
      EXPECT_EQ(seen, want.size());
      for (int32_t k : {0, -1, 20001, (1 << 24) + 1001}) {
        Loc got;
        EXPECT_FALSE(index.Find(k, got)) << k;
      }
    }
  }
  index.Clear();
  Loc got;
  EXPECT_FALSE(index.Find(5, got));
  EXPECT_EQ(index.Size(), 0u);
}

}  // namespace
