// The message monitor against its bare peers, in one run:
//   text log: the lines appended between two checks searched for a term,
//             against "grep -F -c" on the same bytes;
//   journal:  entries read, made into records and filtered, against
//             "journalctl --directory ... -o cat" (every file of the directory).
// Usage: bench_msgmon [megabytes of log, default 1024] [journal entries,
// default 200000]. Prints rates and the ratios.
#include <fcntl.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "korv/process.h"
#include "korvmsgmon/msgmon.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Output to a file: a program writing to /dev/null may stop early (grep
// then behaves as with -q).
double RunQuiet(const std::vector<std::string>& argv, const fs::path& out = "/tmp/bench_msgmon.out") {
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(out, false);
  opt.stderrSpec = korv::StdioSpec::Null();
  const auto t = Clock::now();
  auto p = korv::Process::Spawn(argv, opt);
  if (!p) return -1;
  auto st = p->Wait(korv::kInfinite);
  return st ? Seconds(t) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::atol(argv[1]) : 1024;
  const long entries = argc > 2 ? std::atol(argv[2]) : 200000;
  const fs::path dir = fs::temp_directory_path() / ("bench_msgmon." + std::to_string(::getpid()));
  fs::create_directories(dir);

  // ---- text log ----
  const fs::path log = dir / "app.log";
  { std::ofstream(log).flush(); }
  korv::msgmon::MsgMonContext ctx;
  korv::msgmon::CKorvMsgMonFile file("bench");
  file.FileName = log.string();
  file.m_terms.emplace_back("ERROR,0,0");
  std::vector<korv::msgmon::CKorvMsgMonHit> hits;
  file.Search(hits, ctx);  // fixes the position at the (empty) start
  {
    std::ofstream out(log, std::ios::binary);
    std::string chunk;
    for (int i = 0; i < 10000; ++i)
      chunk += (i % 1000 == 0 ? "2026-12-18 01:02:03 host app[42]: ERROR disk quota exceeded for volume " :
                                "2026-12-18 01:02:03 host app[42]: info request served in 12 ms from cache ") +
               std::to_string(i) + "\n";
    for (long written = 0; written < mb << 20; written += static_cast<long>(chunk.size())) out << chunk;
  }
  const double bytes = static_cast<double>(fs::file_size(log));
  RunQuiet({"/bin/cat", log.string()});  // page cache warm for both
  auto t = Clock::now();
  file.Search(hits, ctx);
  const double ours = Seconds(t);
  const size_t found = hits.size();
  hits.clear();
  const double grep = RunQuiet({"/bin/grep", "-F", "-c", "ERROR", log.string()});
  std::printf("text log: %.0f MB, %zu hits; msgmon %.1f MB/s, grep -F -c %.1f MB/s; ratio %.2f (goal >= 0.5)\n",
              bytes / 1048576, found, bytes / 1048576 / ours, bytes / 1048576 / grep, grep / ours);
  fs::remove(log);

  // ---- journal ----
  const fs::path exp = dir / "in.export";
  {
    std::ofstream out(exp, std::ios::binary);
    for (long i = 0; i < entries; ++i) {
      out << "__REALTIME_TIMESTAMP=" << 1700000000000000ull + static_cast<uint64_t>(i) * 1000
          << "\n__MONOTONIC_TIMESTAMP=" << 1000 + i
          << "\n_BOOT_ID=0123456789abcdef0123456789abcdef\nMESSAGE=" << (i % 100 == 0 ? "disk failure " : "all fine ")
          << i << "\nPRIORITY=" << (i % 7) << "\nSYSLOG_FACILITY=3\nSYSLOG_IDENTIFIER=diskd\n_HOSTNAME=h1\n\n";
    }
  }
  const fs::path jdir = dir / "journal";
  fs::create_directories(jdir);
  const fs::path jfile = jdir / "bench.journal";
  if (RunQuiet({"/lib/systemd/systemd-journal-remote", "--output=" + jfile.string(), exp.string()}) < 0) {
    std::printf("journal: systemd-journal-remote failed\n");
    fs::remove_all(dir);
    return 1;
  }
  korv::msgmon::CKorvEvlMonFilter filter("f");
  filter.EventTypeFilter = true;
  filter.Error = true;
  filter.MonStrFilter = true;
  filter.m_conditions.emplace_back("failure,0,0,0");
  // Page cache warm for both.
  RunQuiet({"/usr/bin/journalctl", "--directory=" + jdir.string(), "-o", "cat"});
  t = Clock::now();
  sd_journal* j = nullptr;
  long n = 0, matched = 0;
  if (sd_journal_open_directory(&j, jdir.c_str(), 0) >= 0) {
    SD_JOURNAL_FOREACH(j) {
      const auto rec = korv::msgmon::JournalEntryRecord(j);
      ++n;
      if (filter.Match(rec, ctx)) ++matched;
    }
    sd_journal_close(j);
  }
  const double oursJ = Seconds(t);
  const double jctl = RunQuiet({"/usr/bin/journalctl", "--directory=" + jdir.string(), "-o", "cat"});
  std::printf("journal: %ld entries, %ld matched; msgmon %.0f entries/s, journalctl -o cat %.0f entries/s; "
              "ratio %.2f (goal >= 1)\n",
              n, matched, n / oursJ, n / jctl, jctl / oursJ);
  fs::remove_all(dir);
  fs::remove("/tmp/bench_msgmon.out");
  return 0;
}
