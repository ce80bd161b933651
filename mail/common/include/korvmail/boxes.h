// The mail boxes: folders below the mail box root where programs drop and
// pick up message files, and the installation's own folders mail programs use.
//
// Registry (below the product root): Mail\Path value MsgBoxPath is the root
// of all boxes; Mail\Path\MsgBoxFile\<box> value FolderName is the box's
// folder relative to it. No path is invented: a value that cannot be read
// gives nullopt and the caller decides (skip the step, refuse to start).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace korv::mail {

inline constexpr std::string_view kMailPathKey = "Mail\\Path";
inline constexpr std::string_view kMsgBoxFileKey = "Mail\\Path\\MsgBoxFile";

// The installation folder (PATH00), a Windows-style value mapped; nullopt when unset.
std::optional<std::string> InstallFolder();
// <installation>/<name>; nullopt without an installation folder.
std::optional<std::string> InstallSubFolder(std::string_view name);

// The network settings a mail sender reads: the service's copy
// (service/lib/Network/network.dat), or, before the service has ever run
// and made it, the site's own file it would copy (lib/Network/network.dat).
// nullopt without an installation folder.
std::optional<std::string> NetworkSettingsFile();

// MsgBoxPath without a trailing separator; nullopt when it cannot be read.
std::optional<std::string> MsgBoxPath();
// FolderName of the box as stored; nullopt when it cannot be read.
std::optional<std::string> BoxFolderName(std::string_view box);
// The box's folder: MsgBoxPath joined with FolderName (an absolute FolderName
// stands alone); nullopt when either value cannot be read.
std::optional<std::string> BoxFolder(std::string_view box);

// A string value below the product root (key relative to it); nullopt when
// missing or of another type.
std::optional<std::string> RegString(std::string_view key, std::string_view value);
// A DWORD value below the product root; nullopt when missing or of another type.
std::optional<uint32_t> RegDword(std::string_view key, std::string_view value);
// Writes a DWORD below the product root (creating the key); false on failure.
bool SetRegDword(std::string_view key, std::string_view value, uint32_t data);

}  // namespace korv::mail
