// Costs of the data files: user lists saved key by key through the profile
// writer, and loaded through the in-memory INI reader.
#include <benchmark/benchmark.h>

#include "korv/test/fixture.h"
#include "korvuser.h"

namespace {

void FillUsers(TKorvNetUserList& list, int n) {
  for (int i = 0; i < n; ++i) {
    auto u = std::make_unique<TKorvNetUser>();
    u->Name = "user" + std::to_string(i);
    u->Comment = "営業部";
    u->Telephone[0] = "03" + std::to_string(10000000 + i);
    u->MailAddress[0] = u->Name + "@example.jp";
    list.Add(std::move(u));
  }
}

void BM_SaveUserList(benchmark::State& state) {
  korv::test::TempInstallation inst;
  TKorvRegDat::Reset();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TKorvNetUserList list(TKorvRegDat::GetGroupDir() + "/userlib.dat");
    FillUsers(list, n);
    list.Save();
  }
  state.SetItemsProcessed(state.iterations() * n);
  TKorvRegDat::Reset();
}
BENCHMARK(BM_SaveUserList)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_LoadUserList(benchmark::State& state) {
  korv::test::TempInstallation inst;
  TKorvRegDat::Reset();
  const int n = static_cast<int>(state.range(0));
  {
    TKorvNetUserList list(TKorvRegDat::GetGroupDir() + "/userlib.dat");
    FillUsers(list, n);
    list.Save();
  }
  for (auto _ : state) {
    TKorvNetUserList list(TKorvRegDat::GetGroupDir() + "/userlib.dat");
    list.Load();
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * n);
  TKorvRegDat::Reset();
}
BENCHMARK(BM_LoadUserList)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
