// A CPU neighbour for benchmarks, at normal priority unless Start is given
// a nice value (as a batch job a site runs beside the service), one worker
// per CPU or KORV_BENCH_SPINNERS of them (a shared machine whose other
// users must keep their CPUs): stress-ng's CPU stressors when it is
// installed (package stress-ng; they also use the caches as real work
// does), else spinning processes. KORV_BENCH_NEIGHBOUR=spin asks for the
// spinners.
#pragma once
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace korv::test {

class Neighbour {
 public:
  void Start(int nice = 0) {
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (const char* cap = std::getenv("KORV_BENCH_SPINNERS"); cap && std::atol(cap) > 0)
      count = std::min(count, std::atol(cap));
    count = std::max(1L, count);
    const char* kind = std::getenv("KORV_BENCH_NEIGHBOUR");
    const bool spin = kind && std::string(kind) == "spin";
    if (!spin && ::access("/usr/bin/stress-ng", X_OK) == 0) {
      const std::string n = std::to_string(count);
      const pid_t pid = ::fork();
      if (pid == 0) {
        // A process group of its own: its workers end with it.
        ::setpgid(0, 0);
        if (nice != 0) (void)::setpriority(PRIO_PROCESS, 0, nice);
        ::execl("/usr/bin/stress-ng", "stress-ng", "--cpu", n.c_str(), "--quiet", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (pid > 0) {
        ::setpgid(pid, pid);
        group_ = pid;
        count_ = static_cast<size_t>(count);
        what_ = "stress-ng --cpu " + n + (nice != 0 ? " at nice " + std::to_string(nice) : "");
        return;
      }
    }
    for (long i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (nice != 0) (void)::setpriority(PRIO_PROCESS, 0, nice);
        volatile unsigned long x = 0;
        for (;;) x = x + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
    count_ = pids_.size();
    what_ = std::to_string(count_) + " spinning processes" + (nice != 0 ? " at nice " + std::to_string(nice) : "");
  }
  void Stop() {
    if (group_ > 0) {
      ::kill(-group_, SIGKILL);
      ::waitpid(group_, nullptr, 0);
      group_ = 0;
    }
    for (pid_t p : pids_) ::kill(p, SIGKILL);
    for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
    pids_.clear();
    count_ = 0;
  }
  Neighbour() = default;
  Neighbour(const Neighbour&) = delete;
  Neighbour& operator=(const Neighbour&) = delete;
  ~Neighbour() { Stop(); }
  // Workers beside the bench, and what they are ("stress-ng --cpu 16").
  size_t Count() const { return count_; }
  const std::string& What() const { return what_; }

 private:
  std::vector<pid_t> pids_;
  pid_t group_ = 0;
  size_t count_ = 0;
  std::string what_;
};

}  // namespace korv::test
