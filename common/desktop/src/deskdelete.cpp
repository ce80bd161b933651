/*
 * Decides when the once-a-day clean-up is due and starts the two outside programs that delete
 * files: desktrash and the command line held in the registry value KorFlDelCommand. The due test
 * takes its time from a replaceable clock, so it can be driven with a chosen time. Both programs
 * are started through DtpCreateProcess, and their outcome is logged but not returned to the
 * caller.
 */
#include "desktop/deskdelete.h"

#include <chrono>

#include "desktop/deskenv.h"
#include "desktop/deskhelpers.h"
#include "desktop/desklog.h"
#include "desktop/dtopregdat.h"
#include "korv/cmdline.h"
#include "korv/process.h"
#include "korvdat.h"

namespace korv::desktop {

std::tm DeskLocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

namespace {
DeskClock& Clock() {
  static DeskClock c = DeskLocalNow;
  return c;
}
}  // namespace

// An empty clock puts the system's local time back, so Clock() stays callable.
void SetDeskClock(DeskClock clock) { Clock() = clock ? std::move(clock) : DeskClock(DeskLocalNow); }
std::tm DeskNow() { return Clock()(); }

bool StartRegularDelFile(TKorvRegularDel& state, std::tm& now) {
  DtpDirMonLog("%s: Start", "StartRegularDelFile");
  now = Clock()();
  // A new calendar day re-arms the flag. Calls at 22:59, 23:00 and 23:01 of one day return false,
  // true and false.
  if (now.tm_year != state.lastCheck.tm_year || now.tm_mon != state.lastCheck.tm_mon ||
      now.tm_mday != state.lastCheck.tm_mday) {
    state.done = false;
    state.lastCheck = now;
  }
  bool due = false;
  if (now.tm_hour == 23 && !state.done) {
    state.done = true;
    due = true;
  }
  DtpDirMonLog("%s: End", "StartRegularDelFile");
  return due;
}

// Success here means that the program was started: a start-up pass still running after its 60
// seconds is logged as success too.
void DelFileInTrash(bool daily) {
  DtpDebugLog("%s: Start", "DelFileInTrash");
  if (daily) DtpDebugLog("%s: Regular Delete", "DelFileInTrash");
  const auto t0 = std::chrono::steady_clock::now();
  const std::string prog = TKorvDtopRegDat::GetProgramDir() + "/desktrash";
  DtpDebugLog("%s: CmdName=%s, CmdParam=%s", "DelFileInTrash", prog.c_str(), daily ? " -r" : "");
  std::vector<std::string> argv{prog};
  if (daily) argv.push_back("-r");
  // The start-up pass ends before any message is taken up: a file the
  // workers list for later deletion must not go before it is played.
  if (DtpCreateProcess(argv, daily ? 0 : 60000))
    DtpDebugLog("%s: Execute desktrash success", "DelFileInTrash");
  else
    DtpErrorLog("%s: Execute desktrash error(errcode=%u)", "DelFileInTrash", static_cast<unsigned>(errno));
  DtpDebugLog("%s: End(expendedtime=%ld)", "DelFileInTrash",
              static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0)
                                    .count()));
}

std::vector<std::string> KorFlDelCommand() {
  TRegistryEx reg;
  std::string line;
  if (!reg.OpenKeyReadOnly(std::string(kAgentKey) + "\\ProcessSetting")) return {};
  try {
    line = reg.ReadString("KorFlDelCommand");
  } catch (const std::exception&) {
    return {};
  }
  std::vector<std::string> words = SplitCommandWords(line);
  // The replacement comes after the splitting, so an install folder with a blank in its name stays
  // within one argument.
  for (auto& w : words) w = ReplaceAll(w, "%DeskTopAgentRoot%", TKorvDtopRegDat::GetInstallDir());
  return words;
}

void ExecuteKorFlDel() {
  const std::vector<std::string> argv = KorFlDelCommand();
  if (argv.empty() || argv[0].empty()) {
    DtpDebugLog("%s: cmdline does not exist.", "ExecuteKorFlDel");
    return;
  }
  std::string shown;
  for (const auto& w : argv) shown += (shown.empty() ? "" : " ") + w;
  DtpDebugLog("%s: cmdline = %s", "ExecuteKorFlDel", shown.c_str());
  if (DtpCreateProcess(argv))
    DtpDebugLog("%s: success", "ExecuteKorFlDel");
  else
    DtpErrorLog("%s: error", "ExecuteKorFlDel");
}

}  // namespace korv::desktop
