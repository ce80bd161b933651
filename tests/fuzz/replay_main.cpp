// Runs every fuzz target's body once over each file of its seed corpus, so the
// corpora stay regression tests in builds without the fuzzer.
//   fuzz_corpus_replay <corpus folder> [target ...]
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "replay_targets.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus folder> [target ...]\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<std::string> only(argv + 2, argv + argc);
  int failures = 0;
  for (const korv::fuzz::ReplayTarget& t : korv::fuzz::kReplayTargets) {
    if (!only.empty() && std::find(only.begin(), only.end(), t.name) == only.end()) continue;
    const fs::path dir = root / t.name;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    if (ec || files.empty()) {
      std::fprintf(stderr, "%s: no seed files in %s\n", t.name, dir.c_str());
      ++failures;
      continue;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "%s: cannot read %s\n", t.name, f.c_str());
        ++failures;
        continue;
      }
      // A fault aborts the process (the sanitizers, or the targets' own checks).
      static const uint8_t kNone = 0;  // libFuzzer never hands over a null pointer
      t.run(bytes.empty() ? &kNone : bytes.data(), bytes.size());
    }
    std::printf("%s: %zu seed files\n", t.name, files.size());
  }
  return failures == 0 ? 0 : 1;
}
