// Benchmark: LogView of the last 1,000 lines of a 1 GB log through the real
// wclog (started as the agent service starts it, on a fresh installation)
// against tail -n 1000 of the same file, in one run. Prints the times, the
// paired ratios (median) and the largest resident size of each. The log is
// removed at the end.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "logtail.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the program with its arguments, its output to /dev/null; seconds of
// wall time, the child's largest resident size in *rssKb.
double RunSeconds(const char* program, const std::vector<std::string>& args, long* rssKb, int* code) {
  std::fflush(stdout);
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    FILE* out = std::freopen("/dev/null", "w", stdout);
    (void)out;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(program, argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  *rssKb = ru.ru_maxrss;
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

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
  {
    // On disk before the timing starts: its writeback would otherwise queue
    // ahead of every reply's sync.
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  std::printf("log: %s, %llu bytes\n", log.c_str(), static_cast<unsigned long long>(fs::file_size(log)));
  const std::string request = korv::test::WebRequestText(
      {"Subject: bench", "From: web@example.org", "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: LogView",
       "_%Korvane_WEBCONSOLE_EVENT: e", "_%Korvane_WEBCONSOLE_RECEIVE: r"},
      {"LogName=smain,1000"});
  // The program alone, as the agent service starts it: the request in the
  // temp folder, its path the only argument.
  const std::string wclog = korv::test::BuiltProgram("wclog").string();
  const fs::path outbox = korv::test::WebOutBox(inst.Install());
  // wclog and tail in turn, the ratio taken pair by pair, so the machine's
  // drift during the run moves both sides alike; medians reported.
  constexpr int kPairs = 15;
  std::vector<double> wclogTimes, tailTimes, ratios;
  long wclogRss = 0, tailRss = 0, rss = 0;
  int code = 0;
  for (int i = 0; i < kPairs; ++i) {
    const fs::path req = inst.Install() / "temp" / ("bench" + std::to_string(i) + ".txt");
    std::ofstream(req, std::ios::binary) << request;
    const double w = RunSeconds(wclog.c_str(), {req.string()}, &rss, &code);
    wclogRss = std::max(wclogRss, rss);
    if (code != 0) {
      std::fprintf(stderr, "wclog failed: %d\n", code);
      fs::remove(log);
      return 1;
    }
    const double t = RunSeconds("tail", {"-n", "1000", log.string()}, &rss, &code);
    tailRss = std::max(tailRss, rss);
    wclogTimes.push_back(w);
    tailTimes.push_back(t);
    ratios.push_back(w / t);
  }
  size_t replies = 0, replyLines = 0;
  for (const auto& e : fs::directory_iterator(outbox)) {
    if (e.path().extension() != ".txt" || e.path().filename().string().rfind("OA", 0) != 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    replyLines = static_cast<size_t>(std::count(reply.begin(), reply.end(), '\n'));
    ++replies;
  }
  // The reading alone, in this process: what the program adds to the frame's
  // fixed cost (registry, debug log, reply).
  double readBest = 1e9;
  size_t got = 0;
  for (int i = 0; i < 5; ++i) {
    const auto r0 = Clock::now();
    got = wclog::ReadLogTail(log.string(), 1000, 4u << 20).Count;
    readBest = std::min(readBest, std::chrono::duration<double>(Clock::now() - r0).count());
  }
  // The same through the test harness (copies the request, reads the log and OutBox).
  const auto t0 = Clock::now();
  const korv::test::WebRun run = korv::test::RunWebProgram(inst.Install(), "wclog", request);
  const double harness = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("replies: %zu, lines of the last (header, LogName, log lines): %zu\n", replies, replyLines);
  std::printf("wclog LogView 1000 lines: median %.4f s, min %.4f s (%d runs, process start to exit), max RSS %ld kB\n",
              Median(wclogTimes), Min(wclogTimes), kPairs, wclogRss);
  std::printf("tail -n 1000:             median %.4f s, min %.4f s, max RSS %ld kB\n", Median(tailTimes), Min(tailTimes),
              tailRss);
  std::printf("ratio wclog/tail, pair by pair: median %.2f, min %.2f, max %.2f\n", Median(ratios), Min(ratios),
              *std::max_element(ratios.begin(), ratios.end()));
  std::printf("reading alone (%zu lines): %.4f s, ratio to tail's median %.2f\n", got, readBest,
              readBest / Median(tailTimes));
  std::printf("through the test harness: %.4f s (exit %d)\n", harness, run.exitCode);
  fs::remove(log);
  return 0;
}
