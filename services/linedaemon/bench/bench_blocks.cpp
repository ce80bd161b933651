// Request blocks per second that the line daemon without a line answers
// (type 1, answered with result 217) to a program on the service's end of
// its pipe, against the bare round trip of a block on the same kind of
// pipe in the same run (an echo process that reads and writes it back).
//
// Both are real processes on the real pipe; the ratio daemon / bare says
// what the daemon's own work per block costs.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "commiolib.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korvrecords/mrb.h"
#include "regreadlib.h"

namespace {

bool ReadBlock(int ch, KorvMrb& m) {
  KorSimFdSet set;
  KOR_SIM_FD_ZERO(&set);
  KOR_SIM_FD_SET(ch, &set);
  timeval tv{10, 0};
  if (KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv) != 1) return false;
  return KOR_SIM_READ(ch, &m, KORV_MRB_SIZE) == KORV_MRB_SIZE;
}

struct World {
  std::unique_ptr<korv::test::TempInstallation> inst;
  int stop = -1;
  int daemonPipe = -1;
  int echoPipe = -1;
  std::unique_ptr<korv::Process> daemon;
  korv::test::Child echo;
  bool ok = false;

  World() {
    inst = std::make_unique<korv::test::TempInstallation>();
    stop = KOROpenEvent("KorvaneServiceStopEvent", 1);
    // The bare round trip: a child that echoes every block it reads.
    echoPipe = KORCreatePipe("korvane_bench_echo", KORV_MRB_SIZE, 0, nullptr);
    echo = korv::test::ForkChild([] {
      int ch = KOROpenPipe("korvane_bench_echo", KORV_MRB_SIZE, 0, nullptr);
      if (ch < 0) return 1;
      KorvMrb m{};
      for (;;) {
        if (!ReadBlock(ch, m)) return 0;
        if (KOR_SIM_WRITE(ch, &m, KORV_MRB_SIZE) != KORV_MRB_SIZE) return 0;
      }
    });
    // The echo's connection is taken by a select of the server side.
    for (int i = 0; i < 50; ++i) {
      KorSimFdSet set;
      KOR_SIM_FD_ZERO(&set);
      KOR_SIM_FD_SET(echoPipe, &set);
      timeval tv{0, 100000};
      KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv);
      if (set.accepted) break;
    }
    if (!KORWriteServiceIniFile()) return;
    daemonPipe = KORCreatePipe("korvane_tel_modemd1_in", KORV_MRB_SIZE, 0, nullptr);
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::Null();
    opt.stderrSpec = korv::StdioSpec::Null();
    daemon = korv::Process::Spawn(
        {korv::test::BuiltProgram("linedaemon").string(), "001", "NO_MODEM", "1", "1"}, opt);
    KorvMrb m{};
    ok = daemon && ReadBlock(daemonPipe, m) && m.mrb_type == KORV_MRB_SETUP && m.mrb_rcode == 0;
  }
  ~World() {
    if (daemon) {
      daemon->Kill(SIGKILL);
      daemon->Wait(5000);
    }
    KORClosePipe(daemonPipe);
    KORClosePipe(echoPipe);
    korv::test::WaitChild(echo, std::chrono::seconds(10));
    KORCloseEvent(stop);
  }
};

World& TheWorld() {
  static World w;
  return w;
}

void RoundTrips(benchmark::State& state, int ch, int type, int expectRcode) {
  KorvMrb m{}, a{};
  m.mrb_type = type;
  for (auto _ : state) {
    if (KOR_SIM_WRITE(ch, &m, KORV_MRB_SIZE) != KORV_MRB_SIZE || !ReadBlock(ch, a) ||
        a.mrb_rcode != expectRcode) {
      state.SkipWithError("block not answered");
      return;
    }
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BarePipeRoundTrip(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("world not set up");
    return;
  }
  RoundTrips(state, w.echoPipe, KORV_MRB_TEL, 0);
}

void BM_DaemonAnswersType1(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("daemon did not start");
    return;
  }
  RoundTrips(state, w.daemonPipe, KORV_MRB_TEL, -1);
}

BENCHMARK(BM_BarePipeRoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DaemonAnswersType1)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
