// The stack's order kept beside a long chain: the main loop's cost to chain
// a request by priority and to take an entry out, with many stacked and the
// numbers arriving a few places out of turn (16 requesters at once), as the
// service meets them. Each round chains one entry and takes out the first
// of a priority, so the chain keeps its length.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "korvnotify/nstk.h"

using namespace korv::notify;

namespace {

NSTK* Entry(int id, int ap, int32_t time) {
  NSTK* e = new NSTK{};
  e->NSTKID = id;
  e->ap = ap;
  e->ns_time = time;
  return e;
}

void BM_ChainOutOfTurn(benchmark::State& state) {
  const int stacked = static_cast<int>(state.range(0));
  KorvChain chain{};
  { NstkSendWalk start(&chain, 1); }  // indexed as the dispatch walks it
  std::mt19937 rng(7);
  std::vector<int> claimed;
  int next = 1000, round = 0;
  int32_t now = 1'700'000'000;
  auto one = [&] {
    while (claimed.size() < 16) claimed.push_back(next++);
    const size_t pick = rng() % claimed.size();
    const int id = claimed[pick];
    claimed.erase(claimed.begin() + static_cast<std::ptrdiff_t>(pick));
    if (++round % 5000 == 0) ++now;  // some 5,000 requests a second
    InsertRequestByPriority(Entry(id, 2 + id % 4, now), &chain);
  };
  for (int i = 0; i < stacked; ++i) one();
  for (auto _ : state) {
    one();
    NSTK* head = bel_NSTK_first_of_priority(&chain, 2 + round % 4);
    if (head && head->ap == 2 + round % 4) {
      NstkUnlink(head, &chain);
      bel_NSTK_free(head);
    }
  }
  while (auto* e = static_cast<NSTK*>(ChainFirst(&chain))) {
    NstkUnlink(e, &chain);
    bel_NSTK_free(e);
  }
}
BENCHMARK(BM_ChainOutOfTurn)->Arg(10000)->Arg(150000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
