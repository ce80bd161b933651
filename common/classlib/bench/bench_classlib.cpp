// Costs of the data files: user lists saved through the in-memory INI file
// (one durable write of the file per save), the same users written key by
// key (one durable write per key), the bare limit of one durable write of a
// file of the same size, and loading through the in-memory INI reader.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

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
BENCHMARK(BM_SaveUserList)->Arg(10)->Arg(50)->Arg(300)->Unit(benchmark::kMillisecond);

// The same users written without collecting: every key is a durable write.
void BM_SaveUsersKeyByKey(benchmark::State& state) {
  korv::test::TempInstallation inst;
  TKorvRegDat::Reset();
  const int n = static_cast<int>(state.range(0));
  const std::string path = TKorvRegDat::GetGroupDir() + "/userlib.dat";
  for (auto _ : state) {
    TKorvNetUserList list(path);
    FillUsers(list, n);
    TKorvMemIniFile f(path);
    for (int i = 0; i < list.Count(); ++i) list.Get(i)->Write(f);
  }
  state.SetItemsProcessed(state.iterations() * n);
  TKorvRegDat::Reset();
}
BENCHMARK(BM_SaveUsersKeyByKey)->Arg(10)->Unit(benchmark::kMillisecond);

// The bare limit: the saved file's bytes written to a temporary file,
// synced, renamed over the file and the folder synced, with no INI work.
void BM_DurableWriteOfSavedFile(benchmark::State& state) {
  korv::test::TempInstallation inst;
  TKorvRegDat::Reset();
  const std::string dir = TKorvRegDat::GetGroupDir();
  const std::string path = dir + "/userlib.dat";
  {
    TKorvNetUserList list(path);
    FillUsers(list, static_cast<int>(state.range(0)));
    list.Save();
  }
  const std::string bytes = korv::test::ReadFileBytes(path);
  const std::string tmp = path + ".tmp";
  for (auto _ : state) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0 || ::fsync(d) != 0) state.SkipWithError("folder sync failed");
    if (d >= 0) ::close(d);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  TKorvRegDat::Reset();
}
BENCHMARK(BM_DurableWriteOfSavedFile)->Arg(300)->Unit(benchmark::kMillisecond);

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
