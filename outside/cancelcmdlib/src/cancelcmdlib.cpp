#include "cancelcmdlib.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "cmdqueue.h"
#include "desklog.h"
#include "deskshell.h"
#include "korv/path.h"
#include "korv/registry.h"

namespace {

namespace fs = std::filesystem;

void Log(const std::string& text) {
  if (DtpLogHandle h = DTP_LogOpen("DeskConsole", nullptr)) {
    const std::string line = "[" + std::to_string(::getpid()) + "] " + text;
    DTP_LogPut(h, line.c_str());
    DTP_LogClose(h);
  }
}

bool EmptyQueue(const fs::path& dir) {
  bool ok = true;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::error_code e2;
    const auto st = e.symlink_status(e2);
    if (fs::is_directory(st)) continue;
    if (::unlink(e.path().c_str()) == 0 || errno == ENOENT) continue;
    if (!KorDtpTrashFile(e.path().c_str(), 3)) {
      Log("[Error!] CanCmd_CancelDTPExeCmd: Failure in deleting(" + e.path().string() + ")");
      ok = false;
    }
  }
  return ok;
}

}  // namespace

extern "C" int CanCmd_CancelDTPExeCmd(void) {
  const std::string install = korv::deskshell::InstallFolder();
  const std::string key = std::string("HKEY_LOCAL_MACHINE\\") + DESKLOG_AGENT_KEY + "\\Setting\\ExeCmd";
  std::unique_ptr<korv::reg::Key> queues;
  if (install.empty() || korv::reg::Key::Open(key, queues) != korv::reg::Status::Ok || !queues) {
    Log("[Error!] CanCmd_CancelDTPExeCmd: no desktop agent queues");
    return 0;
  }
  bool ok = true;
  int emptied = 0;
  for (const auto& tag : queues->SubKeys()) {
    std::unique_ptr<korv::reg::Key> q;
    std::string folder;
    if (korv::reg::Key::Open(key + "\\" + tag, q) != korv::reg::Status::Ok || !q ||
        q->GetString("FolderName", folder) != korv::reg::Status::Ok || !korv::path::IsSafeFileName(folder))
      continue;
    ok = EmptyQueue(fs::path(install) / "ExeCmd" / folder) && ok;
    ++emptied;
  }
  Log("CanCmd_CancelDTPExeCmd: " + std::to_string(emptied) + " queue(s) emptied");
  return ok ? 1 : 0;
}

extern "C" int CanCmd_CancelKorvExeCmd(void) {
  if (MkCmd_CancelQueuedCommands()) {
    Log("CanCmd_CancelKorvExeCmd: the service's queued commands are cancelled");
    return 1;
  }
  Log("[Error!] CanCmd_CancelKorvExeCmd: Failure(LE:" + std::to_string(errno) + ")");
  return 0;
}
