/*
 * Runs an external command to its end, within a time bound, while a local Qt event loop keeps the
 * windows painting. Text for the command goes into a pipe before the spawn; its stdout and stderr
 * are discarded. The outcome comes back as a result code plus, for a normal exit, the exit code,
 * which the board check turns into a message.
 */
#include "korv/chainedit/devrun.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>

#include "korv/forms/dialogs.h"
#include "korv/forms/launch.h"
#include "korv/process.h"
#include "netdat.h"

namespace korv::chainedit {

namespace {
// Read again at each poll, so a new bound also affects a run in progress.
std::atomic<int> gBoundMs{kDeviceRunBoundMs};
}

int DeviceRunBoundMs() { return gBoundMs; }
void SetDeviceRunBoundMs(int ms) { gBoundMs = ms; }

TKorvDeviceRun RunDeviceCommand(const std::vector<std::string>& argv, const std::string& input) {
  TKorvDeviceRun run;
  TKorvWaitCursor wait;
  korv::SpawnOptions options;
  options.stdoutSpec = korv::StdioSpec::Null();
  options.stderrSpec = korv::StdioSpec::Null();
  int fds[2] = {-1, -1};
  if (!input.empty()) {
    // The input fits the pipe's buffer: written before the start, so the
    // child finds it whole and then the end of the input.
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    const std::string line = input + "\n";
    const bool written = ::write(fds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fds[1]);
    if (!written) {
      ::close(fds[0]);
      return run;
    }
    options.stdinSpec = korv::StdioSpec::FromFd(fds[0]);
  }
  auto process = korv::Process::Spawn(argv, options);
  // The parent needs its read end only until the spawn; it is closed whether or not that
  // succeeded.
  if (fds[0] >= 0) ::close(fds[0]);
  if (!process) return run;
  // The window keeps painting while the command runs.
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (!process->IsRunning() || clock.elapsed() >= gBoundMs) loop.quit();
  });
  poll.start(20);
  // User input is held back, so no click can start something else meanwhile. A command that has
  // already ended skips the loop.
  if (process->IsRunning() && clock.elapsed() < gBoundMs) loop.exec(QEventLoop::ExcludeUserInputEvents);
  poll.stop();
  // Still running here means the bound has passed.
  if (process->IsRunning()) {
    process->Terminate(2000, SIGTERM);
    run.Result = 2;
    return run;
  }
  auto status = process->Wait(0);
  // Death by a signal gives no exit code, so it shares result 2 with the timeout.
  if (!status || !status->Exited()) {
    run.Result = 2;
    return run;
  }
  run.Result = 0;
  run.ExitCode = status->code;
  return run;
}

bool RunBoardCommand(TKorvNetItemBoard& item, std::string& message) {
  const TKorvDeviceRun run = RunDeviceCommand(item.BuildBoardCommand());
  if (run.Result == 1) {
    message = "表示ボードの動作に失敗しました。";
    return false;
  }
  if (run.Result != 0 || run.ExitCode != 0) {
    message += "表示ボードの動作ができませんでした。";
    return false;
  }
  message += "表示ボードは使用できます。";
  return true;
}

bool StartDeviceCommand(const std::vector<std::string>& argv) { return KorvLaunchDetached(argv); }

}  // namespace korv::chainedit
