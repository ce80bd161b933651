// Refreshing a 100 MB log that grew by 1 MB, against `wc -l` on the same file
// in the same run (both on a warm page cache): the refresh must count the
// lines of the whole file as wc does, then show the newest rows.
//   logrefresh_bench [folder]   (default: a temporary folder; the log is removed)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "korv/process.h"
#include "korv/viewdata/logtail.h"

namespace fs = std::filesystem;
using namespace korv::logview;
using Clock = std::chrono::steady_clock;

namespace {

struct NullList : ILogLines {
  int n = 0;
  int Count() const override { return n; }
  void Clear() override { n = 0; }
  bool RemoveAt(int) override { return n > 0 ? (--n, true) : false; }
  void InsertTop(const std::string&, const std::string&) override { ++n; }
};

void Grow(const fs::path& p, size_t bytes, int& seq) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  std::string line;
  for (size_t written = 0; written < bytes; written += line.size()) {
    line = "[2026/12/20 10:00:00] alertcore:request " + std::to_string(++seq) +
           " accepted from dialcmd, group 001 net 0001, message file temp/msg.txt\r\n";
    out << line;
  }
}

double WcSeconds(const fs::path& p) {
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  const auto t0 = Clock::now();
  auto wc = korv::Process::Spawn({"wc", "-l", p.string()}, o);
  if (!wc || !wc->Wait(600000)) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("logbench." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "smain.log";
  fs::remove(log);
  int seq = 0;
  Grow(log, 100u << 20, seq);
  constexpr int kRows = 30;
  double bestRefresh = 1e9, bestFiltered = 1e9, bestWc = 1e9;
  LogReadState plain, filtered;
  plain.FLogPath = filtered.FLogPath = log.string();
  filtered.FFilterOn = true;
  filtered.FFilterText = "accepted:0001";
  filtered.FFilterWords = {"accepted", "0001"};
  NullList a, b;
  ReadLogInto(plain, true, kRows, a);
  ReadLogInto(filtered, true, kRows, b);
  for (int round = 0; round < 5; ++round) {
    Grow(log, 1u << 20, seq);
    WcSeconds(log);  // the grown part into the page cache for both
    auto t0 = Clock::now();
    ReadLogInto(plain, false, kRows, a);
    bestRefresh = std::min(bestRefresh, std::chrono::duration<double>(Clock::now() - t0).count());
    t0 = Clock::now();
    ReadLogInto(filtered, false, kRows, b);
    bestFiltered = std::min(bestFiltered, std::chrono::duration<double>(Clock::now() - t0).count());
    bestWc = std::min(bestWc, WcSeconds(log));
  }
  const double mb = static_cast<double>(fs::file_size(log)) / (1 << 20);
  std::printf("log %.0f MB, %d lines, %d rows shown\n", mb, plain.FLineCount, a.n);
  std::printf("wc -l                 %8.1f MB/s\n", mb / bestWc);
  std::printf("refresh               %8.1f MB/s  ratio to wc -l %.2f\n", mb / bestRefresh, bestWc / bestRefresh);
  std::printf("refresh with filter   %8.1f MB/s  ratio to wc -l %.2f (resumes behind its mark)\n", mb / bestFiltered,
              bestWc / bestFiltered);
  fs::remove_all(dir);
  return 0;
}
