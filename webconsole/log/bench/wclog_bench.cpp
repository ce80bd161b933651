// Benchmark: LogView of the last 1,000 lines of a 1 GB log through the real
// wclog (started as the agent service starts it, on a fresh installation)
// against tail -n 1000 of the same file, in one run. Prints both times,
// their ratio and the largest resident size of each. The log is removed at
// the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long MaxChildRssKb() {
  rusage ru {};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  return ru.ru_maxrss;
}

double TailSeconds(const fs::path& log, long* rssKb) {
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    FILE* out = std::freopen("/dev/null", "w", stdout);
    (void)out;
    ::execlp("tail", "tail", "-n", "1000", log.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  *rssKb = ru.ru_maxrss;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  korv::test::TempInstallation inst;
  TKorvRegDat::Reset();
  if (!korv::test::KorvinitCreate(inst.Install())) {
    std::fprintf(stderr, "korvinit create failed\n");
    return 1;
  }
  std::string logDir;
  {
    TRegistryEx reg;
    reg.OpenKey(std::string(kKorvRootKey) + "\\Setting\\Log", false);
    logDir = reg.ReadString("LogFolder");
  }
  const fs::path log = fs::path(logDir) / "smain.log";
  {
    std::ofstream out(log, std::ios::binary);
    std::string block;
    char line[160];
    uint64_t written = 0, n = 0;
    while (written < (1ull << 30)) {
      block.clear();
      while (block.size() < (8u << 20)) {
        const int len = std::snprintf(line, sizeof line,
                                      "2026/12/20 04:%02u:%02u [%010llu] notification service line with some text\r\n",
                                      static_cast<unsigned>(n / 60 % 60), static_cast<unsigned>(n % 60),
                                      static_cast<unsigned long long>(n));
        block.append(line, static_cast<size_t>(len));
        ++n;
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      written += block.size();
    }
  }
  std::printf("log: %s, %llu bytes\n", log.c_str(), static_cast<unsigned long long>(fs::file_size(log)));
  const std::string request = korv::test::WebRequestText(
      {"Subject: bench", "From: web@example.org", "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: LogView",
       "_%Korvane_WEBCONSOLE_EVENT: e", "_%Korvane_WEBCONSOLE_RECEIVE: r"},
      {"LogName=smain,1000"});
  double best = 1e9, tailBest = 1e9;
  size_t replyLines = 0;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    const korv::test::WebRun r = korv::test::RunWebProgram(inst.Install(), "wclog", request);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    if (r.exitCode != 0) {
      std::fprintf(stderr, "wclog failed: %d\n", r.exitCode);
      fs::remove(log);
      return 1;
    }
    const std::string reply = r.Reply();
    replyLines = static_cast<size_t>(std::count(reply.begin(), reply.end(), '\n'));
    for (const fs::path& p : r.replies) fs::remove(p);
  }
  const long wclogRss = MaxChildRssKb();
  long tailRss = 0;
  for (int i = 0; i < 5; ++i) tailBest = std::min(tailBest, TailSeconds(log, &tailRss));
  std::printf("reply lines (header, LogName, log lines): %zu\n", replyLines);
  std::printf("wclog LogView 1000 lines: %.4f s (best of 5, process start and reply included), max RSS %ld kB\n",
              best, wclogRss);
  std::printf("tail -n 1000:             %.4f s (best of 5), max RSS %ld kB\n", tailBest, tailRss);
  std::printf("ratio wclog/tail: %.2f\n", best / tailBest);
  fs::remove(log);
  return 0;
}
