// The console's exclusive access: the import-command mutex held for every
// run (the data import/export library refuses imports meanwhile), the
// backup/restore mutex and the stopped services and desktop-agent
// processes of a restore, and the administrator check.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kobjlib.h"
#include "korvbackup/backuplog.h"
#include "korvbackup/productinfo.h"

namespace korv::backup {

inline constexpr const char* kImportCmdMutex = "Korvane_BackupRestore_ImportCmd";
inline constexpr const char* kBackupRestoreMutex = "Korvane_BackupRestore";

// The Retry/Cancel warning of an interactive restore: true for Retry.
using RetryBox = std::function<bool(const std::string& text)>;

struct CExclusive {
  KorvHandle importCmd = nullptr;
  KorvHandle backupRestore = nullptr;
  ~CExclusive();
  // 0, 101 (no mutex) or 102 (another run holds it for 5 seconds).
  int GetMutex_BackRes(CBackupLog* log);
  // 0, 204 (cancelled) or 213 (command-line restore gives up).
  int KorGetMutex_Korvane(CBackupLog* log, const CProductInfo& info, bool commandLine, const RetryBox& box);
  void ReleaseImportCmdMutex();
  void ReleaseKorvaneMutex();
};

enum RunningKind { kMainService = 0, kMotionService = 1, kAgentProcesses = 2 };
// kind 0 and 1: the named service; kind 2: the desktop agent's processes of
// the agent folder `name` (see FindAgentProcess).
bool IsServiceOrProcessRunning(int kind, const std::string& name);

// A running "deskconsole" or "deskresident" of this installation's desktop
// agent: its executable lies below agentFolder, or it was started by a path
// below agentFolder that leads to its executable (the agent's Program folder
// may hold links into the build). Agents of other installations on the
// machine do not count; an empty folder finds none.
struct AgentProcess {
  std::string name, folder;  // program name and the folder it was started from
};
std::optional<AgentProcess> FindAgentProcess(const std::string& agentFolder);

// 0, 204 or 213; waitAfterRetry is the pause before checking again when the
// main service or the agent processes were running (5 s). running (may be
// null) gets, at 213, what runs, for the terminal ("Korvane、...").
int KorCheckService(CBackupLog* log, const CProductInfo& info, bool commandLine, const RetryBox& box,
                    int waitAfterRetryMs = 5000, std::string* running = nullptr);

// Administrator rights of the settings programs.
bool IsAdministrator();

}  // namespace korv::backup
