// The desktop agent's installation: its root key (folders, product name,
// receiver port, the console's log kind, the command queue folders) and its
// folders below the installation folder.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korv::install {

inline constexpr std::string_view kDesktopAgentRoot =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Consolier";

// The agent's folder below an installation folder.
std::filesystem::path DesktopAgentDir(const std::filesystem::path& installDir);

// Creates the desktop agent below installDir ("Consolier") with its folders
// Program, MsgBox (InBox, AttFiles), Data, Temp, Log, Image and ExeCmd with
// one queue folder per tag, the net cancel request templates
// Data/Notifycn.txt and Data/Notifycn_u.txt, and links the agent's programs into Program
// (desktrash, talkstop, speechcmd, speechset, deskwatch, deskftp, the console
// deskconsole with its version box versionshow, and the product's sound
// program as wavplayer). Existing values are kept (safe to repeat).
// Gives the programs that could not be linked; with linkPrograms false the
// keys and folders only.
std::vector<std::string> CreateDesktopAgent(const std::filesystem::path& installDir, bool linkPrograms = true);

// The agent's folder as its key names it (PathName InstallPath); empty when
// the installation has no agent.
std::filesystem::path InstalledDesktopAgentDir();

// Links the agent's programs into agentDir/Program again (a program built
// after the installation was made is linked then); a file of the
// operator's own is kept. Gives the programs that could not be linked.
std::vector<std::string> LinkDesktopAgentPrograms(const std::filesystem::path& agentDir);

}  // namespace korv::install
