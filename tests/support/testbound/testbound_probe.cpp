// What the launcher's tests run under it: a program that allocates, writes
// and reads a file, sleeps,
// leaves a process behind, ends with a code or a signal, or shows the
// bounds it was given.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string what = argv[1];
  const long n = argc > 2 ? std::atol(argv[2]) : 0;
  if (what == "alloc") {  // n MiB, every page touched, held for the seconds given third
    std::vector<char*> held;
    for (long k = 0; k < n; ++k) {
      char* p = static_cast<char*>(std::malloc(1 << 20));
      if (p == nullptr) {
        std::fprintf(stderr, "probe: allocation %ld failed\n", k);
        return 3;
      }
      std::memset(p, 1, 1 << 20);
      held.push_back(p);
    }
    if (argc > 3) ::sleep(static_cast<unsigned>(std::atol(argv[3])));
    std::printf("probe: held %ld MiB\n", n);
    for (char* p : held) std::free(p);
    return 0;
  }
  if (what == "write") {  // n MiB into the file named third, then read back
    const int fd = argc > 3 ? ::open(argv[3], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    if (fd < 0) return 3;
    std::vector<char> block(1 << 20, 'x');
    for (long k = 0; k < n; ++k)
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) return 3;
    ::lseek(fd, 0, SEEK_SET);
    long back = 0;
    while (::read(fd, block.data(), block.size()) > 0) ++back;
    ::close(fd);
    std::printf("probe: wrote and read %ld MiB\n", back);
    return back == n ? 0 : 3;
  }
  if (what == "sleep") {
    ::sleep(static_cast<unsigned>(n));
    return 0;
  }
  if (what == "leave") {  // a process that outlives the test, its pid on stdout; "stay": the probe too
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      ::sleep(600);
      ::_exit(0);
    }
    std::printf("%d\n", static_cast<int>(pid));
    std::fflush(stdout);
    if (argc > 2 && std::string(argv[2]) == "stay") ::sleep(600);
    return 0;
  }
  if (what == "exit") return static_cast<int>(n);
  if (what == "signal") {
    ::signal(static_cast<int>(n), SIG_DFL);
    ::raise(static_cast<int>(n));
    return 0;
  }
  if (what == "env") {
    for (const char* name : {"KORV_TEST_TIME_BOUND", "KORV_TEST_MEMORY_BOUND"}) {
      const char* v = std::getenv(name);
      std::printf("%s=%s\n", name, v ? v : "");
    }
    return 0;
  }
  return 2;
}
