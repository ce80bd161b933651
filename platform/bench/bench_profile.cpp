// Reading one key of a 1,000-key INI file through the profile functions.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "korv/profile.h"

namespace {

class SampleFile {
 public:
  SampleFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench_profile.XXXXXX").string();
    // mkdtemp writes the final name into tmpl itself, so dir_ is taken from it afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    file_ = (dir_ / "bench.ini").string();
    std::ofstream out(file_, std::ios::binary);
    // Ten sections of a hundred keys, values of a typical length.
    for (int s = 0; s < 10; ++s) {
      out << "[Section" << s << "]\r\n";
      // Key numbers run on across the sections: section 5 starts with Key500 and section 9 ends
      // with Key999.
      for (int k = 0; k < 100; ++k)
        out << "Key" << (s * 100 + k) << "=value of key number " << (s * 100 + k) << "\r\n";
    }
  }
  ~SampleFile() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& File() const { return file_; }

 private:
  std::filesystem::path dir_;
  std::string file_;
};

const SampleFile& Sample() {
  // Built on first use, shared by both benchmarks and removed at program exit.
  static SampleFile sample;
  return sample;
}

void BM_ProfileReadOneKey(benchmark::State& state) {
  const int key = static_cast<int>(state.range(0));
  // The section follows from the key number: 999 / 100 = 9, so key999 is looked up in section9.
  const std::string section = "section" + std::to_string(key / 100);  // names match in any case
  const std::string name = "key" + std::to_string(key);
  for (auto _ : state) {
    auto r = korv::profile::GetString(Sample().File(), section, name, "", 2048);
    benchmark::DoNotOptimize(r);
    // Every stored value has text and the default is empty, so length 0 means the key was not
    // found.
    if (r.length == 0) state.SkipWithError("key not found");
  }
}
// The first key of the file, one from the middle and the last, to show what the position costs.
BENCHMARK(BM_ProfileReadOneKey)->Arg(0)->Arg(500)->Arg(999);

void BM_ProfileListKeys(benchmark::State& state) {
  for (auto _ : state) {
    auto names = korv::profile::KeyNames(Sample().File(), "Section9");
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_ProfileListKeys);

}  // namespace

BENCHMARK_MAIN();
