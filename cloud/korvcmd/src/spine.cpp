#include "korvcmd/spine.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "korvcloud/filemutex.h"
#include "korvcloud/logwriter.h"
#include "korvcmd/config.h"

namespace korvcmd {

namespace {
const char* SignalName(int sig) { return sig == SIGINT ? "interrupt" : sig == SIGTERM ? "terminated" : "signal"; }
}  // namespace

int RunCommand(const CommandTable& table, int argc, char** argv) {
  // Signals go to the watcher's descriptor only; threads inherit the mask.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  const int sfd = signalfd(-1, &sigs, SFD_CLOEXEC);

  if (table.loadDefaultConf) table.loadDefaultConf();
  LogChannel logChan(1024);

  std::error_code ec;
  std::filesystem::create_directories(LogPath, ec);
  if (ec) fprintf(stderr, "Warning: Failed to make directory \"%s\": %s\n", LogPath.c_str(), ec.message().c_str());

  const std::string dbgPath = (std::filesystem::path(LogPath) / table.debugLogName).string();
  std::unique_ptr<korv::cloud::FileMutex> mux;
  std::unique_ptr<korv::cloud::LogWriter> writer;
  {
    auto [m, merr] = korv::cloud::FileMutex::New(dbgPath);
    if (merr) {
      fprintf(stderr, "Warning: Failed to open mutex \"%s\": %s\n", dbgPath.c_str(), merr->text.c_str());
    } else {
      mux = std::move(m);
      auto [w, werr] = korv::cloud::NewLogWriter(dbgPath, LogSizeLimit);
      if (werr) {
        fprintf(stderr, "Warning: Failed to open the log file \"%s\": %s\n", dbgPath.c_str(), werr->text.c_str());
        mux.reset();
      } else {
        writer = std::move(w);
      }
    }
  }

  Cancel ctx;
  const int endFd = eventfd(0, EFD_CLOEXEC);
  std::thread watcher([&] {
    pollfd p[2] = {{sfd, POLLIN, 0}, {endFd, POLLIN, 0}};
    bool interrupted = false;
    for (;;) {
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[1].revents & POLLIN) break;
      if (!(p[0].revents & POLLIN)) continue;
      signalfd_siginfo si {};
      if (::read(sfd, &si, sizeof si) != static_cast<ssize_t>(sizeof si)) continue;
      const int sig = static_cast<int>(si.ssi_signo);
      if (interrupted) {
        // A second interrupt ends the process the default way.
        signal(sig, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &sigs, nullptr);
        raise(sig);
        break;
      }
      interrupted = true;
      LogPrintf(logChan, std::string("SIGNAL RECEIVED: ") + SignalName(sig) + "(" + std::to_string(sig) + ")");
      ctx.Trigger();
    }
    ctx.Trigger();
  });
  std::thread logger([&] {
    while (auto line = logChan.Take()) {
      if (!writer) continue;
      bool locked = false;
      if (mux) {
        auto [timedout, err] = mux->Lock();
        locked = !timedout && !err;
        if (err || timedout)
          writer->Write(FormatLogLine(std::chrono::system_clock::now(), static_cast<long>(::getpid()),
                                      "mutex Lock: " + (err ? err->text : std::string("timed out"))) + "\n");
      }
      writer->Write(*line + "\n");
      if (locked)
        if (auto err = mux->Unlock())
          writer->Write(FormatLogLine(std::chrono::system_clock::now(), static_cast<long>(::getpid()),
                                      "mutex Unlock: " + err->text) + "\n");
    }
  });

  LogPrintf(logChan, "----- " + table.programName + " start -----");
  int code = 1;
  try {
    code = table.cmd(ctx, logChan, std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    LogPrintf(logChan, std::string("Command failed: ") + e.what());
    code = 1;
  }
  LogPrintf(logChan, "----- " + table.programName + " end. exitCode:" + std::to_string(code) + " -----");

  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(endFd, &one, sizeof one);
  watcher.join();
  logChan.Close();
  logger.join();
  if (writer) writer->Close();
  if (mux) mux->Close();
  ::close(endFd);
  if (sfd >= 0) ::close(sfd);
  return code;
}

}  // namespace korvcmd
