// Runs one fuzz target's body once over each file of its seed corpus, so the
// corpora stay regression tests in builds without the fuzzer.
//   fuzz_replay_<name> <corpus folder of the target>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  std::string name = fs::path(argv[0]).filename().string();
  if (name.starts_with("fuzz_replay_")) name.erase(0, 12);
  const fs::path dir = argv[1];
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  if (ec || files.empty()) {
    std::fprintf(stderr, "%s: no seed files in %s\n", name.c_str(), dir.c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());
  int failures = 0;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "%s: cannot read %s\n", name.c_str(), f.c_str());
      ++failures;
      continue;
    }
    // A fault aborts the process (the sanitizers, or the target's own checks).
    static const uint8_t kNone = 0;  // libFuzzer never hands over a null pointer
    LLVMFuzzerTestOneInput(bytes.empty() ? &kNone : bytes.data(), bytes.size());
  }
  std::printf("%s: %zu seed files\n", name.c_str(), files.size());
  return failures == 0 ? 0 : 1;
}
