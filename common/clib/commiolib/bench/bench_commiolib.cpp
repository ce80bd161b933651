// Records per second through one pipe between two processes, and how fast
// a select in one process wakes when another process acts.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "commiolib.h"
#include "korv/test/fixture.h"

namespace {

int SelectOne(int ch, long ms) {
  KorSimFdSet set{};
  KOR_SIM_FD_ZERO(&set);
  KOR_SIM_FD_SET(ch, &set);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return KOR_SIM_SELECT(0, &set, nullptr, nullptr, ms < 0 ? nullptr : &tv);
}

// Waits until the server pipe has taken its client in.
bool AcceptClient(int server) {
  KorSimFdSet set{};
  set.accepted = 0;
  for (int i = 0; i < 200 && !set.accepted; ++i) {
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(server, &set);
    timeval tv{0, 50000};
    if (KOR_SIM_SELECT(0, &set, nullptr, nullptr, &tv) < 0) return false;
  }
  return set.accepted == 1;
}

void Reap(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// A writer process sends records as fast as the pipe takes them; the
// reader selects and reads one record per iteration.
void BM_PipeRecordsBetweenProcesses(benchmark::State& state) {
  korv::test::TempInstallation inst(false);
  const int size = static_cast<int>(state.range(0));
  int server = KORCreatePipe("kvb_records", size, 0, nullptr);
  if (server < 0) {
    state.SkipWithError("KORCreatePipe failed");
    return;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    int ch = KOROpenPipe("kvb_records", size, 0, nullptr);
    std::vector<char> rec(static_cast<size_t>(size), 'r');
    while (ch >= 0 && KOR_SIM_WRITE(ch, rec.data(), size) == size) {
    }
    ::_exit(0);
  }
  std::vector<char> buf(static_cast<size_t>(size));
  for (auto _ : state) {
    if (SelectOne(server, 10000) != 1 || KOR_SIM_READ(server, buf.data(), size) != size) {
      state.SkipWithError("record lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
  KORClosePipe(server);
  Reap(pid);
}
BENCHMARK(BM_PipeRecordsBetweenProcesses)->Arg(720)->Arg(21816)->Arg(21948)->UseRealTime();

// One record to the other process and one back: two select wake-ups.
void BM_SelectWakeUpPipeRoundTrip(benchmark::State& state) {
  korv::test::TempInstallation inst(false);
  constexpr int kSize = 21948;
  int server = KORCreatePipe("kvb_pingpong", kSize, 0, nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int ch = KOROpenPipe("kvb_pingpong", kSize, 0, nullptr);
    std::vector<char> rec(kSize);
    while (ch >= 0 && SelectOne(ch, -1) == 1 && KOR_SIM_READ(ch, rec.data(), kSize) == kSize &&
           KOR_SIM_WRITE(ch, rec.data(), kSize) == kSize) {
    }
    ::_exit(0);
  }
  std::vector<char> rec(kSize, 'p');
  if (!AcceptClient(server)) state.SkipWithError("no client");
  for (auto _ : state) {
    if (KOR_SIM_WRITE(server, rec.data(), kSize) != kSize || SelectOne(server, 10000) != 1 ||
        KOR_SIM_READ(server, rec.data(), kSize) != kSize) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  KORClosePipe(server);
  Reap(pid);
}
BENCHMARK(BM_SelectWakeUpPipeRoundTrip)->UseRealTime();

// A named event set by one process wakes the other's select, which answers
// with a second event.
void BM_SelectWakeUpNamedEvents(benchmark::State& state) {
  korv::test::TempInstallation inst(false);
  int ping = KOROpenEvent("KvbPing", 1);
  int pong = KOROpenEvent("KvbPong", 1);
  pid_t pid = ::fork();
  if (pid == 0) {
    int p = KOROpenEvent("KvbPing", 0), q = KOROpenEvent("KvbPong", 0);
    while (p >= 0 && q >= 0 && SelectOne(p, -1) == 1) {
      KORResetEvent(p);
      KORSetEvent(q);
    }
    ::_exit(0);
  }
  for (auto _ : state) {
    KORSetEvent(ping);
    if (SelectOne(pong, 10000) != 1) {
      state.SkipWithError("no answer");
      break;
    }
    KORResetEvent(pong);
  }
  Reap(pid);
  KORCloseEvent(ping);
  KORCloseEvent(pong);
}
BENCHMARK(BM_SelectWakeUpNamedEvents)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
