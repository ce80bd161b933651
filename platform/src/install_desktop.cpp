#include <memory>
#include <stdexcept>
#include <string>

#include "korv/install.h"
#include "korv/install_desktop.h"
#include "korv/registry.h"
#include "korv/sysroot.h"

namespace korv::install {

namespace fs = std::filesystem;

namespace {

// The console's request to a sender to stop calling out a message's net
// (an agent message the server's agent port takes without its password:
// one command running cancelcmd with the console's parameter). The UNIX
// form carries the sequence number alone.
constexpr std::string_view kCancelTemplate =
    "From: ~ComputerName~ (~IPaddress~:~OwnPort~)\n"
    "Subject: _%Korvane_NETCANCEL_Message\n"
    "\n"
    "_$WBHAdministratorCommand[cancelcmd ~CancelcmdCommandParam~]\n";

std::unique_ptr<reg::Key> Make(const std::string& path) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Create(path, key) != reg::Status::Ok) throw std::runtime_error("cannot create key " + path);
  return key;
}
void StringIfMissing(reg::Key& key, const char* name, const std::string& value) {
  if (!key.HasValue(name)) key.SetString(name, value);
}
void DwordIfMissing(reg::Key& key, const char* name, uint32_t value) {
  if (!key.HasValue(name)) key.SetDword(name, value);
}
}  // namespace

fs::path DesktopAgentDir(const fs::path& installDir) { return installDir / "Consolier"; }

std::vector<std::string> CreateDesktopAgent(const fs::path& installDir, bool linkPrograms) {
  const fs::path agent = DesktopAgentDir(installDir);
  const std::string root(kDesktopAgentRoot);
  reg::Transaction tx;

  auto pathName = Make(root + "\\PathName");
  StringIfMissing(*pathName, "InstallPath", agent.string());
  StringIfMissing(*pathName, "MsgBoxPath", (agent / "MsgBox").string());
  StringIfMissing(*pathName, "LogPath", (agent / "Log").string());
  StringIfMissing(*pathName, "ImagePath", (agent / "Image").string());

  auto info = Make(root + "\\ProductsInfo");
  StringIfMissing(*info, "AliasProductName", "Korvane Desktop Agent");
  DwordIfMissing(*info, "ProductClassification", 1);

  auto setting = Make(root + "\\Setting");
  DwordIfMissing(*setting, "NetworkPort", 39000);
  DwordIfMissing(*setting, "FolderMonInterval", 5);
  // Senders the receiver takes requests from (comma text); empty: loopback.
  StringIfMissing(*setting, "ServerAddress", "");
  DwordIfMissing(*setting, "LampDispFront", 1);
  DwordIfMissing(*setting, "LampDispAuto", 1);

  // desklog writes the kinds below into the agent's LogPath.
  auto consoleLog = Make(root + "\\Setting\\Log\\DeskConsole");
  StringIfMissing(*consoleLog, "DispName", "デスクトップコンソールログ");
  StringIfMissing(*consoleLog, "FileName", "deskconsole.log");
  DwordIfMissing(*consoleLog, "RefreshType", 2);
  DwordIfMissing(*consoleLog, "RefreshCycle", 1);
  DwordIfMissing(*consoleLog, "MailToAdmin", 0);
  DwordIfMissing(*consoleLog, "ShowLogViewer", 1);

  auto recvLog = Make(root + "\\Setting\\Log\\RecvMsg");
  StringIfMissing(*recvLog, "DispName", "受信メッセージログ");
  StringIfMissing(*recvLog, "FileName", "recvmsg.log");
  DwordIfMissing(*recvLog, "RefreshType", 2);
  DwordIfMissing(*recvLog, "RefreshCycle", 1);
  DwordIfMissing(*recvLog, "MailToAdmin", 0);
  DwordIfMissing(*recvLog, "ShowLogViewer", 1);

  for (const char* tag : {"Sound", "Talk", "CommandExecution"}) {
    auto queue = Make(root + "\\Setting\\ExeCmd\\" + tag);
    StringIfMissing(*queue, "FolderName", tag);
  }
  if (tx.Commit() != reg::Status::Ok) throw std::runtime_error("cannot write the desktop agent keys");

  for (const char* sub : {"Program", "MsgBox", "MsgBox/InBox", "MsgBox/AttFiles", "Data", "Temp", "Log", "Image"})
    EnsureDir(agent / sub);
  // The log and image folders the key names: the product's own ones when
  // the installation handed them over.
  for (const char* value : {"LogPath", "ImagePath"}) {
    std::string folder;
    if (pathName->GetString(value, folder) == reg::Status::Ok && fs::path(folder).is_absolute())
      EnsureDir(folder);
  }
  WriteTextIfMissing(agent / "Data" / "Notifycn.txt", kCancelTemplate);
  WriteTextIfMissing(agent / "Data" / "Notifycn_u.txt", kCancelTemplate);
  std::unique_ptr<reg::Key> queues;
  if (reg::Key::Open(root + "\\Setting\\ExeCmd", queues) == reg::Status::Ok)
    for (const auto& tag : queues->SubKeys()) {
      std::unique_ptr<reg::Key> q;
      std::string folder;
      if (reg::Key::Open(root + "\\Setting\\ExeCmd\\" + tag, q) == reg::Status::Ok &&
          q->GetString("FolderName", folder) == reg::Status::Ok && !folder.empty() &&
          folder.find('/') == std::string::npos && folder.find("..") == std::string::npos)
        EnsureDir(agent / "ExeCmd" / folder);
    }
  if (!linkPrograms) return {};
  return LinkDesktopAgentPrograms(agent);
}

fs::path InstalledDesktopAgentDir() {
  std::unique_ptr<reg::Key> key;
  std::string folder;
  if (reg::Key::Open(std::string(kDesktopAgentRoot) + "\\PathName", key) == reg::Status::Ok)
    key->GetString("InstallPath", folder);
  return folder;
}

std::vector<std::string> LinkDesktopAgentPrograms(const fs::path& agentDir) {
  // The agent's own programs; the WAV player is the product's sound program.
  return LinkProgramsAs(agentDir / "Program", {{"desktrash", "desktrash"},
                                               {"talkstop", "talkstop"},
                                               {"speechcmd", "speechcmd"},
                                               {"speechset", "speechset"},
                                               {"wavplayer", "lampsend"},
                                               {"deskwatch", "deskwatch"},
                                               {"deskftp", "deskftp"},
                                               {"deskconsole", "deskconsole"},
                                               {"versionshow", "versionshow"}});
}

}  // namespace korv::install
