// The process list cycle of the process monitor against `ps -e -o
// pid=,comm=` on the same machine in the same run, with N extra processes
// (copies of sleep) running: bench_procmon [N] [rounds].
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvprocmon/procmon.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One ps run with its output read through a pipe.
bool RunPs() {
  FILE* p = ::popen("ps -e -o pid=,comm=", "r");
  if (!p) return false;
  char buf[65536];
  while (std::fread(buf, 1, sizeof buf, p) > 0) {
  }
  return ::pclose(p) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) {
      std::fprintf(stderr, "fork failed after %d processes\n", i);
      break;
    }
    children.push_back(pid);
  }
  ::usleep(500000);

  korv::procmon::ProcMonLogs logs{nullptr, nullptr};
  korv::procmon::CKorvPrmonGrpList list(logs, "/nonexistent");
  list.m_monitorSet = {"sleep"};  // every extra process is watched (pidfds held)
  list.LoadFirstList();
  list.m_monitorSet = {"sleep"};
  size_t listed = list.m_previous.size();
  auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    korv::procmon::CKorvProcList created, ended;
    list.GetUpdateProcess(created, ended);
  }
  const double ours = Seconds(std::chrono::steady_clock::now() - t0) / rounds;
  listed = list.m_previous.size();
  t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) RunPs();
  const double ps = Seconds(std::chrono::steady_clock::now() - t0) / rounds;

  for (pid_t c : children) ::kill(c, SIGKILL);
  for (pid_t c : children) ::waitpid(c, nullptr, 0);
  std::printf("processes listed: %zu (%d extra)\n", listed, static_cast<int>(children.size()));
  std::printf("procmon cycle: %.2f ms, ps -e -o pid=,comm=: %.2f ms, ratio %.2f (goal <= 2)\n", ours * 1e3, ps * 1e3,
              ours / ps);
  return 0;
}
