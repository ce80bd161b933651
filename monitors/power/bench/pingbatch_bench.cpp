// The ping batch of one cycle against fping over the same list, in one run,
// inside a private network namespace: 900 loopback addresses that answer
// and 100 addresses routed into lo that nobody answers (their replies never
// come, so both tools wait out their time-out once).
//
// Usage: bench_pingbatch [addresses (1000)] [silent (100)] [time-out ms (1000)] [rounds (3)]
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "korvpowermon/pingbatch.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int silent = argc > 2 ? std::atoi(argv[2]) : 100;
  const int timeoutMs = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  if (!devsim::EnterPrivateNetns()) {
    std::fprintf(stderr, "needs root for a network namespace\n");
    return 2;
  }
  if (std::system("ip route add 10.99.0.0/24 dev lo") != 0) {
    std::fprintf(stderr, "cannot route the silent addresses\n");
    return 2;
  }
  std::vector<std::string> addresses;
  for (int i = 0; i < total - silent; ++i)
    addresses.push_back("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250));
  for (int i = 0; i < silent; ++i) addresses.push_back("10.99.0." + std::to_string(1 + i % 250));
  const std::filesystem::path list = std::filesystem::temp_directory_path() / "bench_pingbatch.list";
  {
    std::ofstream out(list);
    for (const auto& a : addresses) out << a << "\n";
  }
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  std::vector<double> ours, theirs, fastest;
  int answered = 0;
  for (int r = 0; r < rounds; ++r) {
    korv::powermon::PingBatch b;
    b.SetTimeout(timeoutMs);
    b.SetRetry(1);
    for (const auto& a : addresses) b.AddAddress(a);
    auto t0 = Clock::now();
    if (!b.Run(nullptr, nullptr, stop)) {
      std::fprintf(stderr, "the ping batch failed\n");
      return 1;
    }
    ours.push_back(Seconds(Clock::now() - t0));
    answered = 0;
    for (const auto& a : addresses)
      if (b.FindEntry(a)->IsAnswered()) ++answered;
    const std::string fping = "fping -q -c1 -t" + std::to_string(timeoutMs) + " -f " + list.string() + " 2>/dev/null";
    t0 = Clock::now();
    (void)std::system(fping.c_str());
    theirs.push_back(Seconds(Clock::now() - t0));
    // fping without its pause between hosts.
    const std::string burst = "fping -q -c1 -i0 -t" + std::to_string(timeoutMs) + " -f " + list.string() + " 2>/dev/null";
    t0 = Clock::now();
    (void)std::system(burst.c_str());
    fastest.push_back(Seconds(Clock::now() - t0));
  }
  std::filesystem::remove(list);
  const double a = Median(ours), f = Median(theirs);
  std::printf("ping batch: %d addresses (%d silent), time-out %d ms, median of %d rounds\n", total, silent, timeoutMs,
              rounds);
  std::printf("  PingBatch  %.3f s  %.0f hosts/s  (%d answered)\n", a, total / a, answered);
  std::printf("  fping      %.3f s  %.0f hosts/s\n", f, total / f);
  const double z = Median(fastest);
  std::printf("  fping -i0  %.3f s  %.0f hosts/s\n", z, total / z);
  std::printf("  ratio (PingBatch hosts/s : fping hosts/s) = %.2f, against fping -i0 %.2f\n", f / a, z / a);
  return 0;
}
