// A child for the process tests. Runs its arguments as a little script:
//   args A B ...      print each following argument as "<arg>" on its own line, exit 0
//   print TEXT        print TEXT and a newline
//   env NAME          print the variable's value, or "<unset>"
//   cwd               print the working folder
//   fds               print the open descriptors above 2, separated by blanks
//   disp SIGNUM       print "ign" or "dfl" for the signal's disposition
//   blocked SIGNUM    print "blocked" or "open"
//   ids               print "uid gid groups"
//   cat               copy stdin to stdout
//   ignore SIGNUM     ignore the signal from now on
//   pidfile PATH      write the pid to PATH (written to PATH.tmp, then renamed)
//   grandchild        fork; both processes go on with the rest
//   gc PATH           pidfile, in the grandchild only
//   leader PATH       pidfile, in the original process only
//   gc-ignore SIGNUM  ignore the signal, in the grandchild only
//   sleep MS          sleep
//   exit CODE         exit with CODE (may be negative)
// With no command left it exits 0.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

void WritePid(const char* path) {
  std::string tmp = std::string(path) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) std::exit(90);
  std::fprintf(f, "%d\n", static_cast<int>(getpid()));
  std::fclose(f);
  std::rename(tmp.c_str(), path);
}

}  // namespace

int main(int argc, char** argv) {
  bool isGrandchild = false;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  for (int i = 1; i < argc; ++i) {
    std::string cmd = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) std::exit(91);
      return argv[++i];
    };
    if (cmd == "args") {
      for (++i; i < argc; ++i) std::printf("<%s>\n", argv[i]);
      return 0;
    } else if (cmd == "print") {
      std::printf("%s\n", next());
    } else if (cmd == "env") {
      const char* v = std::getenv(next());
      std::printf("%s\n", v ? v : "<unset>");
    } else if (cmd == "cwd") {
      std::printf("%s\n", std::filesystem::current_path().c_str());
    } else if (cmd == "fds") {
      std::string out;
      DIR* d = opendir("/proc/self/fd");
      if (!d) return 95;
      while (dirent* e = readdir(d)) {
        int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != dirfd(d)) out += std::to_string(fd) + " ";
      }
      closedir(d);
      std::printf("%s\n", out.c_str());
    } else if (cmd == "disp") {
      struct sigaction sa {};
      sigaction(std::atoi(next()), nullptr, &sa);
      std::printf("%s\n", sa.sa_handler == SIG_IGN ? "ign" : "dfl");
    } else if (cmd == "blocked") {
      sigset_t cur;
      sigprocmask(SIG_SETMASK, nullptr, &cur);
      std::printf("%s\n", sigismember(&cur, std::atoi(next())) ? "blocked" : "open");
    } else if (cmd == "ids") {
      gid_t groups[64];
      int n = getgroups(64, groups);
      std::printf("%d %d", static_cast<int>(getuid()), static_cast<int>(getgid()));
      for (int g = 0; g < n; ++g) std::printf(" %d", static_cast<int>(groups[g]));
      std::printf("\n");
    } else if (cmd == "cat") {
      char buf[4096];
      ssize_t n;
      while ((n = read(0, buf, sizeof buf)) > 0)
        if (write(1, buf, static_cast<size_t>(n)) != n) return 92;
    } else if (cmd == "ignore") {
      signal(std::atoi(next()), SIG_IGN);
    } else if (cmd == "pidfile") {
      WritePid(next());
    } else if (cmd == "grandchild") {
      pid_t pid = fork();
      if (pid < 0) return 93;
      if (pid == 0) isGrandchild = true;
    } else if (cmd == "gc") {
      const char* path = next();
      if (isGrandchild) WritePid(path);
    } else if (cmd == "leader") {
      const char* path = next();
      if (!isGrandchild) WritePid(path);
    } else if (cmd == "gc-ignore") {
      int sig = std::atoi(next());
      if (isGrandchild) signal(sig, SIG_IGN);
    } else if (cmd == "sleep") {
      usleep(static_cast<useconds_t>(std::atoi(next())) * 1000);
    } else if (cmd == "exit") {
      std::exit(std::atoi(next()));
    } else {
      std::fprintf(stderr, "korv_test_child: unknown command %s\n", cmd.c_str());
      return 94;
    }
  }
  return 0;
}
