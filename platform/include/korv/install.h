// The default installation: the product root key with its start values and
// the standard folders of the installation folder.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korv::install {

// Folders (relative to the installation folder) that every installation has.
const std::vector<std::string>& StandardFolders();

// The program folders (relative to the installation folder): the programs
// and libraries the services and the desktop agent run, writable by their
// owner only.
const std::vector<std::string>& ProgramFolders();
// Whether rel ('/' between names, relative to the installation folder) is a
// program folder or lies below one. Names match in any letter case, as
// the old platform's paths did.
bool IsInProgramFolder(std::string_view rel);

// Creates the installation below installDir and the product root key in the
// registry of the current system root: PATH00, ProductsInfo start values,
// mail box folders, log folder. Existing values are kept (safe to repeat).
void CreateDefault(const std::filesystem::path& installDir);

// Writes again, each only when it is missing, the files of the default
// installation that a restore or an operator may have removed and that no
// program makes again: the modem set-up files and the voice modem's script
// (data/modeminf, data/script/script1, with their service copies).
void RenewInstalledFiles(const std::filesystem::path& installDir);

// The named mutexes that the request command and the service take at every
// run, by fixed name: their files are made by the installation and stay
// (a file no live process holds a handle of is no existing mutex), so no
// run makes and removes one. Mutexes named from paths are not among them:
// their files go with their last holder.
const std::vector<std::string>& MutexNamesThatStay();
// Makes those files (each only when missing; safe to repeat); throws when one cannot be made.
void MakeMutexFilesThatStay();

// The first run's example settings (each file only when it is missing):
// lib/Network/network.dat mailing through a local SMTP sink
// (127.0.0.1:2525), the user "demo" and net 0001 of group 001 mailing it.
void CreateExampleSettings(const std::filesystem::path& installDir);
// The example's mail server entry: the local sink of the demo, with its sender.
inline constexpr char kDemoSmtpServer[] = "127.0.0.1";
inline constexpr int kDemoSmtpPort = 2525;
inline constexpr char kDemoMailFrom[] = "Korvane";
inline constexpr char kDemoMailAddress[] = "korvane@localhost";

// The built programs and the libraries they load by name, as the build (or
// the installed tree) lists them in "korvane-programs.lst" beside the
// running program: absolute paths, a relative name of the list taken from
// the running program's folder; empty when there is no list.
std::vector<std::filesystem::path> BuiltPrograms();

// Puts every built program into the installation's program folder as a
// symbolic link to the built or installed file (so a rebuilt program is
// used at once):
// links are made or renewed, a real file an operator put there is kept.
// Gives the names that could not be linked.
std::vector<std::string> LinkPrograms(const std::filesystem::path& installDir);
// The one exception, made only where root links: the key road's program is
// a copy of the service account's, set-user-ID, run by the group only.
inline constexpr char kKeyHelper[] = "korvkey";
inline constexpr unsigned kKeyHelperMode = 04750;
// The voice board layer into the system folder the same way, under the
// names the CT programs load (VoiceBoardLayer: name, built library); the
// names that could not be linked.
std::vector<std::string> LinkVoiceBoardLayer();
const std::vector<std::pair<std::string, std::string>>& VoiceBoardLayer();

// The launcher's definition (program/kvnlauncher.csv): the settings
// programs and viewers this build made, in folders. Written when missing
// and renewed while its first line still marks it as korvinit's; a file an
// operator made or changed (the line removed) is kept.
void WriteLauncherDefinition(const std::filesystem::path& installDir);

// Writes a CP932 text file (UTF-8 given) with CR LF line ends unless the
// file exists. The text goes to a temporary name first and is linked into
// place, so a crash never leaves half a file and a file made meanwhile is
// never replaced.
void WriteTextIfMissing(const std::filesystem::path& file, std::string_view utf8);

// The names of built programs the program folder does not hold.
// Links built programs into a folder under names of their own (link name,
// built program's file name); a program not built here is passed over.
// Returns the names that could not be linked.
std::vector<std::string> LinkProgramsAs(const std::filesystem::path& folder,
                                        const std::vector<std::pair<std::string, std::string>>& names);
// Links one built program as name (a file of the operator's own is kept).
bool LinkOne(const std::filesystem::path& built, const std::filesystem::path& name);
std::vector<std::string> MissingPrograms(const std::filesystem::path& installDir);

}  // namespace korv::install
