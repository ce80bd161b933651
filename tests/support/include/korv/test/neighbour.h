// A CPU neighbour for benchmarks: spinning processes at normal priority,
// one per CPU, or KORV_BENCH_SPINNERS of them (a shared machine whose other
// users must keep their CPUs).
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace korv::test {

class Neighbour {
 public:
  void Start() {
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (const char* cap = std::getenv("KORV_BENCH_SPINNERS"); cap && std::atol(cap) > 0)
      count = std::min(count, std::atol(cap));
    for (long i = 0; i < std::max(1L, count); ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long x = 0;
        for (;;) x = x + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  void Stop() {
    for (pid_t p : pids_) ::kill(p, SIGKILL);
    for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
    pids_.clear();
  }
  Neighbour() = default;
  Neighbour(const Neighbour&) = delete;
  Neighbour& operator=(const Neighbour&) = delete;
  ~Neighbour() { Stop(); }
  size_t Count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace korv::test
