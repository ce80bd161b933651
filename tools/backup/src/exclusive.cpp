#include "korvbackup/exclusive.h"

#include <strings.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "korv/sysroot.h"
#include "motionsvcctl.h"
#include "procinfolib.h"
#include "svcctllib.h"

namespace korv::backup {

namespace fs = std::filesystem;

namespace {

std::string NameOf(const CProductInfo& info, int type) {
  for (const auto& r : info.records)
    if (r.type == type) return r.productName;
  return {};
}
std::string IdOf(const CProductInfo& info, int type) {
  for (const auto& r : info.records)
    if (r.type == type) return r.productId;
  return {};
}

bool Owned(uint32_t w) { return w == KORV_WAIT_OBJECT_0 || w == KORV_WAIT_ABANDONED; }

bool StateRunning(const KorvServiceStatus& st) {
  return st.dwCurrentState == KORV_SERVICE_START_PENDING || st.dwCurrentState == KORV_SERVICE_STOP_PENDING ||
         st.dwCurrentState == KORV_SERVICE_RUNNING;
}

}  // namespace

CExclusive::~CExclusive() {
  ReleaseKorvaneMutex();
  ReleaseImportCmdMutex();
}

int CExclusive::GetMutex_BackRes(CBackupLog* log) {
  log->Debug("GetMutex_BackRes()=Start");
  importCmd = KorvXPCreateMutex(nullptr, 0, kImportCmdMutex);
  if (!importCmd) {
    log->Debug("KorvXPCreateMutex()=FAILED[GetLastError()=" + std::to_string(KorvGetLastError()) + "]");
    return 101;
  }
  const uint32_t w = KorvWaitForSingleObject(importCmd, 5000);
  if (Owned(w)) {
    log->Debug("WaitForSingleObject()=SUCCESS");
    return 0;
  }
  log->Debug("WaitForSingleObject()=FAILED[WaitForSingleObject()=" + std::to_string(w) + "]");
  // Not ours: nothing to release later.
  KorvCloseHandle(importCmd);
  importCmd = nullptr;
  return 102;
}

int CExclusive::KorGetMutex_Korvane(CBackupLog* log, const CProductInfo& info, bool commandLine, const RetryBox& box) {
  for (;;) {
    log->Debug("KorGetMutex_Korvane()=Start");
    if (!backupRestore) backupRestore = KorvXPCreateMutex(nullptr, 0, kBackupRestoreMutex);
    if (backupRestore) {
      log->Debug("KorvXPCreateMutex()=SUCCESS");
      const uint32_t w = KorvWaitForSingleObject(backupRestore, 5000);
      if (Owned(w)) {
        log->Debug("WaitForSingleObject()=SUCCESS");
        log->Debug("KorGetMutex_Korvane()=SUCCESS");
        return 0;
      }
      log->Debug("WaitForSingleObject()=FAILED[WaitForSingleObject()=" + std::to_string(w) + "]");
    } else {
      log->Debug("KorvXPCreateMutex()=FAILED[GetLastError()=" + std::to_string(KorvGetLastError()) + "]");
    }
    if (commandLine) {
      log->Debug("KorGetMutex_Korvane()=CANCEL_SILENT");
      return 213;
    }
    if (!box || !box("リストア前に\n\n- " + NameOf(info, kMainProduct) + "\n\nを停止してください")) {
      log->Debug("KorGetMutex_Korvane()=CANCELED");
      return 204;
    }
    log->Debug("KorGetMutex_Korvane()=RETRY");
  }
}

void CExclusive::ReleaseImportCmdMutex() {
  if (!importCmd) return;
  KorvReleaseMutex(importCmd);
  KorvCloseHandle(importCmd);
  importCmd = nullptr;
}

void CExclusive::ReleaseKorvaneMutex() {
  if (!backupRestore) return;
  KorvReleaseMutex(backupRestore);
  KorvCloseHandle(backupRestore);
  backupRestore = nullptr;
}

std::optional<AgentProcess> FindAgentProcess(const std::string& agentFolder) {
  if (agentFolder.empty()) return std::nullopt;
  std::error_code ec;
  // The folder as the registry names it and with its links resolved.
  const fs::path given = fs::path(agentFolder).lexically_normal();
  fs::path resolved = fs::weakly_canonical(agentFolder, ec);
  if (ec) resolved = given;
  auto below = [&](const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    const fs::path p = fs::path(path).lexically_normal();
    for (const fs::path& f : {given, resolved}) {
      const auto rel = p.lexically_relative(f);
      if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
    }
    return false;
  };
  for (const auto& p : procinfo::GetProcessDataList()) {
    if (strcasecmp(p.name.c_str(), "deskconsole") != 0 && strcasecmp(p.name.c_str(), "deskresident") != 0) continue;
    if (below(p.exePath)) return AgentProcess{p.name, fs::path(p.exePath).parent_path().string()};
    // Started through a link of the agent's folder: the link must lead to
    // the program that runs, so a name alone does not stand in for it.
    if (below(p.invokedPath)) {
      const fs::path target = fs::canonical(p.invokedPath, ec);
      if (!ec && (p.exePath.empty() || target == fs::path(p.exePath)))
        return AgentProcess{p.name, fs::path(p.invokedPath).lexically_normal().parent_path().string()};
    }
  }
  return std::nullopt;
}

bool IsServiceOrProcessRunning(int kind, const std::string& name) {
  if (kind == kAgentProcesses) return FindAgentProcess(name).has_value();
  KorvServiceStatus st{};
  uint32_t err = 0;
  if (name == "korvanemdSrv") return KorvGetMDSrvcStatus(&st, &err) && StateRunning(st);
  // The motion detector's driver has no counterpart here: never running.
  if (name == "korvanemdDrv") return false;
  if (name == "Korvane") return KorvGetSrvcStatus(&st, &err) && StateRunning(st);
  return KorvGetSrvcStatusNamed(name.c_str(), &st, &err) && StateRunning(st);
}

int KorCheckService(CBackupLog* log, const CProductInfo& info, bool commandLine, const RetryBox& box,
                    int waitAfterRetryMs, std::string* running) {
  for (;;) {
    log->Debug("KorCheckService()=Start");
    const bool main = IsServiceOrProcessRunning(kMainService, "Korvane");
    const bool motion = IsServiceOrProcessRunning(kMotionService, "korvanemdSrv");
    const bool driver = IsServiceOrProcessRunning(kMotionService, "korvanemdDrv");
    std::string agentFolder;
    for (const auto& r : info.records)
      if (r.type == kDesktopAgent) agentFolder = r.installFolder;
    const auto agentProcess = FindAgentProcess(agentFolder);
    const bool agent = agentProcess.has_value();
    if (!main && !motion && !driver && !agent) {
      log->Debug("No Process Exists");
      return 0;
    }
    const std::string mainName = NameOf(info, kMainProduct), motionName = NameOf(info, kMotionDetector);
    // A desktop agent without a product name is named by its program and folder.
    std::string agentName = NameOf(info, kDesktopAgent);
    if (agentName.empty() && agentProcess) agentName = agentProcess->name + " (" + agentProcess->folder + ")";
    const bool agentLine = agent && (!main || IdOf(info, kDesktopAgent) == "BNM1");
    std::string text = "リストア前に\n\n", summary, names;
    auto line = [&](const std::string& name) {
      text += "- " + name + "\n";
      names += (names.empty() ? "" : "、") + name;
    };
    if (main) {
      line(mainName);
      summary += mainName;
    }
    if (motion) {
      line(motionName);
      summary += ",Service_" + motionName;
    }
    if (driver) {
      line(motionName + " Driver");
      summary += ",Driver_" + motionName;
    }
    if (agentLine) {
      line(agentName);
      summary += "," + agentName;
    }
    text += "\nを停止してください";
    if (commandLine) {
      log->Debug("KorCheckService()=CANCEL_SILENT");
      if (running) *running = names;
      return 213;
    }
    log->Debug("Existing Service : " + summary);
    if (!box || !box(text)) {
      log->Debug("KorCheckService()=CANCEL");
      return 204;
    }
    log->Debug("KorCheckService()=RETRY");
    if (main || agent) std::this_thread::sleep_for(std::chrono::milliseconds(waitAfterRetryMs));
  }
}

bool IsAdministrator() { return korv::HasAdminRights(); }

}  // namespace korv::backup
