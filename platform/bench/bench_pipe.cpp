// Round trip of one request record (21,816 bytes) over a message pipe
// between two processes.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <vector>

#include "korv/pipe.h"
#include "korv/test/fixture.h"

namespace {

constexpr size_t kNrbSize = 21816;

void BM_PipeRoundTrip(benchmark::State& state) {
  korv::test::TempInstallation root(false);
  const char* name = "korvane_bench_echo";
  // Created before the fork, so the child inherits the server and the parent has a pipe to connect
  // to at once.
  auto server = korv::PipeServer::Create(name, kNrbSize);
  if (!server) {
    state.SkipWithError("cannot create the pipe");
    return;
  }
  // The echo peer: sends every record straight back until we hang up.
  auto child = korv::test::ForkChild([&] {
    auto conn = server->Accept(10000);
    if (!conn) return 1;
    std::vector<std::byte> buf(kNrbSize);
    for (;;) {
      size_t got = 0;
      // The parent's hang-up ends Recv with another status, which is the normal end of the child.
      if (conn->Recv(buf, &got) != korv::PipeStatus::Ok) return 0;
      if (conn->Send(buf.data(), got) != korv::PipeStatus::Ok) return 2;
    }
  });
  auto conn = korv::PipeConnect(name, 10000, nullptr, kNrbSize);
  if (!conn) {
    ::kill(child.pid, SIGKILL);
    // The child may still be waiting in Accept, so it is killed first and then collected here.
    korv::test::WaitChild(child);
    state.SkipWithError("cannot connect");
    return;
  }
  std::vector<std::byte> out(kNrbSize, std::byte{0x5A}), in(kNrbSize);
  for (auto _ : state) {
    size_t got = 0;
    if (conn->Send(out) != korv::PipeStatus::Ok || conn->Recv(in, &got) != korv::PipeStatus::Ok ||
        got != kNrbSize) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(in.data());
  }
  // Each round carries the record both ways: 2 * 21816 = 43632 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kNrbSize);
  // Must come before the wait: the child leaves its loop only when the connection closes.
  conn.reset();
  korv::test::WaitChild(child);
}
// Wall time, because the child's share of the work is not in this process's CPU time.
BENCHMARK(BM_PipeRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
