// dialcmd: turns one command line into one notification request.
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "korv/front.h"
#include "korv/process.h"
#include "korvrecords/nifline.h"
#include "logcore.h"
#include "notifystacklib.h"
#include "options.h"
#include "request_command.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"dialcmd", dialcmd::UsageText(), dialcmd::kResultSystem})) return *end;
  // A run writes a few lines: a look at the file's name before each costs
  // less than a watch, whose removal at the end of the process waits for
  // the kernel longer than the rest of the run takes.
  LogWatchFiles(0);
  std::vector<std::string> args(argv + 1, argv + argc);
  // The command line as the logs show it: a target's password masked, each
  // word on the one line (the log's writer marks what its CP932 lacks).
  std::string text;
  for (const auto& a : args) {
    if (!text.empty()) text += ' ';
    text += dialcmd::LogShown(korv::records::MaskTargetPassword(a));
  }
  const int pid = static_cast<int>(korv::OwnPid());
  const int tid = static_cast<int>(syscall(SYS_gettid));
  int code;
  {
    dialcmd::RequestCommand command;
    // The start line's log, the number block and the run's own settings:
    // one reading, up to the request lock.
    command.BeginSettingsReading();
    dialcmd::WriteDebugLog("[%d:%d] dialcmd start. CMD[%s]", pid, tid, text.c_str());
    // Numbers come from a block the requesters of this machine share: no synced
    // write of the sequence file for each request.
    KORSetNotifyNumberSharedReserve(100);
    code = command.RunRequest(argc > 0 ? argv[0] : "dialcmd", args, text);
  }
  dialcmd::WriteDebugLog("[%d:%d] dialcmd end. code = %d", pid, tid, code);
  return code;
}
