// Registry value reads and writes through the cached per-thread connection.
#include <benchmark/benchmark.h>

#include <string>

#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

const std::string kKey = std::string(korv::reg::kProductRoot) + "\\Bench";

void BM_RegistryValueRead(benchmark::State& state) {
  // Declared before the key, so the key is released before the installation it was created in goes
  // away.
  korv::test::TempInstallation inst(false);
  std::unique_ptr<korv::reg::Key> key;
  // The value is written once here, outside the timed loop, so the loop measures reads alone.
  if (korv::reg::Key::Create(kKey, key) != korv::reg::Status::Ok ||
      key->SetString("PATH00", "/var/lib/korvane/Korvane") != korv::reg::Status::Ok) {
    state.SkipWithError("cannot prepare the registry");
    return;
  }
  std::string value;
  for (auto _ : state) {
    // Stored as PATH00 and read as path00, so the lookup has to match names without regard to
    // case.
    if (key->GetString("path00", value) != korv::reg::Status::Ok) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_RegistryValueRead);

void BM_RegistryValueWrite(benchmark::State& state) {
  korv::test::TempInstallation inst(false);
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Create(kKey, key) != korv::reg::Status::Ok) {
    state.SkipWithError("cannot prepare the registry");
    return;
  }
  uint32_t n = 0;
  for (auto _ : state) {
    // Counting up first gives each write a value that differs from the one before: 1, 2, 3 and so
    // on.
    if (key->SetDword("Counter", ++n) != korv::reg::Status::Ok) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_RegistryValueWrite);

}  // namespace

BENCHMARK_MAIN();
