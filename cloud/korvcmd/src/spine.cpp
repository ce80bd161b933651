/*
 * Runs a command from start to exit code, with its debug log, its signal handling and the choice
 * of subcommand. RunCommand starts two threads around the command: a watcher that turns the first
 * interrupt into a cancellation, and a logger that writes the lines queued on the channel. The
 * command runs on the calling thread and is expected to return by itself once its Cancel is
 * triggered. Blocking the signals must come before the threads start, and the watcher must end
 * before the channel is closed.
 */
#include "korvcmd/spine.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "korvcloud/filemutex.h"
#include "korvcloud/logwriter.h"
#include "korvcmd/config.h"
#include "korvcmd/flags.h"

namespace korvcmd {

namespace {
const char* SignalName(int sig) { return sig == SIGINT ? "interrupt" : sig == SIGTERM ? "terminated" : "signal"; }
}  // namespace

// Flag parsing stops at the first word that is no flag, so a "-h" after the subcommand is left for
// that subcommand. With {"send", "-name", "x"} the word is "send" and its run function gets
// {"-name", "x"}.
int RunLevel(const Cancel& ctx, LogChannel& ch, const std::vector<std::string>& args, const char* usage,
             std::initializer_list<SubCommand> subs,
             const std::function<int(const korv::cloud::Error&)>& cmdLineError) {
  using korv::cloud::Error;
  FlagSet f;
  bool help = false;
  f.Bool("h", &help);
  korv::cloud::Status err = f.Parse(args);
  std::string sub = f.Args().empty() ? "" : f.Args()[0];
  // The typed word is lowered and then compared exactly, so the words in subs have to be lower
  // case to be found.
  for (char& c : sub) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!help && sub.empty()) err = Error::Plain("no subcommand specified");
  if (err) return cmdLineError(*err);
  if (help) {
    fputs(usage, stderr);
    return ExitOk;
  }
  for (const SubCommand& s : subs)
    if (sub == s.word) return s.run(ctx, ch, std::vector<std::string>(args.begin() + 1, args.end()));
  return cmdLineError(Error::Plain("unknown subcommand: \"" + sub + "\""));
}

// Fills the first "%s" in the text; without one the text comes back unchanged.
std::string UsageText(const std::string& format) {
  std::string u = format;
  const size_t p = u.find("%s");
  if (p != std::string::npos) u.replace(p, 2, "Show usage message");
  return u;
}

// Joins from index from onward: {"a", "b", "c"} from 1 gives "b c". An index at or past the end
// gives an empty string.
std::string JoinWords(const std::vector<std::string>& words, size_t from) {
  std::string line;
  for (size_t i = from; i < words.size(); ++i) line += (i > from ? " " : "") + words[i];
  return line;
}

// Failures are both logged and returned, so a caller need not log them again.
korv::cloud::Status LoadConfigFile(LogChannel& ch, const std::string& path,
                                   const std::function<korv::cloud::Status(std::istream&)>& load) {
  using korv::cloud::Error;
  LogPrintf(ch, "Configuration file loading..." + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Error e = Error::File("open", path, errno ? errno : ENOENT);
    LogPrintf(ch, "Failed to open the config file: " + e.text);
    return e;
  }
  if (korv::cloud::Status s = load(in)) {
    LogPrintf(ch, "Faild to loading configuration: " + s->text);
    return s;
  }
  return std::nullopt;
}

int RunCommand(const CommandTable& table, int argc, char** argv) {
  // Signals go to the watcher's descriptor only; threads inherit the mask.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  const int sfd = signalfd(-1, &sigs, SFD_CLOEXEC);

  // The defaults come first because the log directory and size limit used below may be set by
  // them.
  if (table.loadDefaultConf) table.loadDefaultConf();
  LogChannel logChan(1024);

  std::error_code ec;
  std::filesystem::create_directories(LogPath, ec);
  if (ec) fprintf(stderr, "Warning: Failed to make directory \"%s\": %s\n", LogPath.c_str(), ec.message().c_str());

  const std::string dbgPath = (std::filesystem::path(LogPath) / table.debugLogName).string();
  // The writer exists only together with the mutex: if either cannot be opened, a warning goes to
  // stderr and the command runs without a debug log.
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
    // poll ignores a negative descriptor, so the watcher can still be ended through endFd when
    // signalfd failed.
    pollfd p[2] = {{sfd, POLLIN, 0}, {endFd, POLLIN, 0}};
    bool interrupted = false;
    for (;;) {
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // The end event is looked at before the signal, so a signal arriving together with the
      // command's end is not handled as an interrupt.
      if (p[1].revents & POLLIN) break;
      if (!(p[0].revents & POLLIN)) continue;
      signalfd_siginfo si {};
      if (::read(sfd, &si, sizeof si) != static_cast<ssize_t>(sizeof si)) continue;
      const int sig = static_cast<int>(si.ssi_signo);
      if (interrupted) {
        // A second interrupt ends the process the default way.
        signal(sig, SIG_DFL);
        // The mask has to be lifted in this thread, otherwise raise would leave the signal pending
        // and the process would go on.
        pthread_sigmask(SIG_UNBLOCK, &sigs, nullptr);
        raise(sig);
        break;
      }
      interrupted = true;
      LogPrintf(logChan, std::string("SIGNAL RECEIVED: ") + SignalName(sig) + "(" + std::to_string(sig) + ")");
      ctx.Trigger();
    }
    // Also reached after a normal end or a failed poll, so whatever still waits on ctx is
    // released.
    ctx.Trigger();
  });
  std::thread logger([&] {
    while (auto line = logChan.Take()) {
      // Lines are taken even without a writer, so the channel keeps being emptied.
      if (!writer) continue;
      bool locked = false;
      if (mux) {
        // The lock is held for one line at a time so that other processes can write between lines.
        // If it is not obtained, the line is still written, after a note saying why, and no unlock
        // is tried.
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
  // Stays 1 unless the command returns a code; an exception derived from std::exception is logged
  // and also gives 1.
  int code = 1;
  try {
    code = table.cmd(ctx, logChan, std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    LogPrintf(logChan, std::string("Command failed: ") + e.what());
    code = 1;
  }
  LogPrintf(logChan, "----- " + table.programName + " end. exitCode:" + std::to_string(code) + " -----");

  const uint64_t one = 1;
  // Wakes the watcher out of its poll. It may still be logging a signal, so it is joined before
  // the channel is closed. Closing ends the logger's loop, and the log file and mutex are closed
  // after the logger is gone.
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
