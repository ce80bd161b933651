// cabtool -fci of a 200 MB mixed tree (text-like and incompressible files
// in several folders) against gcab -c -z of the same tree, in one run.
// Prints both times and their ratio; exits 1 when cabtool takes more than
// 1.25 times as long.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

namespace {

// Wall time of one run, process start included, with stdout discarded. Any start, wait or exit
// failure gives -1, which a real time can never be.
double Seconds(const std::vector<std::string>& argv, const fs::path& cwd) {
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.workingDir = cwd;
  const auto t0 = std::chrono::steady_clock::now();
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return -1;
  auto st = p->Wait();
  if (!st || !st->Exited() || st->code != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// Exit code 2 means the comparison could not be made, which keeps it apart from 1 for too slow.
int main() {
  korv::test::TempInstallation inst;
  if (!korv::test::KorvinitCreate(inst.Install())) {
    std::fprintf(stderr, "korvinit create failed\n");
    return 2;
  }
  const fs::path tree = inst.Install() / "data" / "bench";
  std::vector<std::string> rel;
  std::string list;
  // The fixed seed gives the same bytes on every run. It must not be zero, since shifts and XORs
  // would then yield only zeros.
  uint32_t x = 2463534242u;
  uint64_t total = 0;
  for (int d = 0; d < 8; ++d) {
    const std::string dir = "d" + std::to_string(d);
    fs::create_directories(tree / dir);
    // One wildcard line covers the 25 files of a folder for cabtool, while gcab gets every file by
    // name.
    list += "\\data\\bench\\" + dir + "\\*.*\n";
    for (int f = 0; f < 25; ++f) {
      // Even numbers are text and odd ones noise, so each folder holds 13 .log and 12 .bin files
      // of 1 MiB.
      const std::string name = dir + "/f" + std::to_string(f) + (f % 2 ? ".bin" : ".log");
      std::string data(1 << 20, '\0');
      if (f % 2) {
        for (auto& c : data) {
          x ^= x << 13;
          x ^= x >> 17;
          x ^= x << 5;
          c = static_cast<char>(x);
        }
      } else {
        size_t i = 0;
        for (int line = 0; i < data.size(); ++line) {
          const std::string t = "2026/12/19 12:00:" + std::to_string(line % 60) + " notify net " +
                                std::to_string(line % 97) + " user " + std::to_string(line % 13) + " sent\r\n";
          // The last line is cut off so that the file is exactly 1 MiB.
          for (char c : t)
            if (i < data.size()) data[i++] = c;
        }
      }
      // The unnamed stream closes at the end of the statement, so the data is written out before
      // either tool starts.
      std::ofstream(tree / name, std::ios::binary) << data;
      rel.push_back(name);
      total += data.size();
    }
  }
  const fs::path listFile = inst.Base() / "list.txt";
  std::ofstream(listFile, std::ios::binary) << list;
  std::vector<std::string> gcab = {"gcab", "-c", "-z", (inst.Base() / "gcab.cab").string()};
  gcab.insert(gcab.end(), rel.begin(), rel.end());
  // The names in rel are relative, so gcab has to run inside tree.
  const double g = Seconds(gcab, tree);
  const double c = Seconds({korv::test::BuiltProgram("cabtool").string(), "-fci", "-c",
                            (inst.Base() / "set.exp").string(), "-l", listFile.string()},
                           tree);
  // Checked before the division, as a failed run reports -1.
  if (g <= 0 || c <= 0) {
    std::fprintf(stderr, "a run failed (gcab %.3f s, cabtool %.3f s)\n", g, c);
    return 2;
  }
  std::printf("tree %.0f MB: gcab -c -z %.3f s, cabtool -fci %.3f s, ratio %.3f (limit 1.25)\n",
              total / 1048576.0, g, c, c / g);
  // With gcab at 4 s, cabtool passes at 5 s (1.25) and fails at 6 s (1.5).
  return c / g <= 1.25 ? 0 : 1;
}
