// Temporary files of the installation's temp folder (<installation>/temp):
// a file being written carries ".tmp" and gets its final name when complete,
// so folder watchers never pick up half a file.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace korv::mail {

// <installation>/temp, created when missing; nullopt without installation folder.
std::optional<std::string> TempFolder();

// A new empty file "<prefix><unique>.tmp" in folder, created exclusively
// (mode 0660); nullopt (errno set) on failure. The prefix must be a plain name.
std::optional<std::string> CreateUniqueFile(const std::string& folder, std::string_view prefix);

// A new empty file "<prefix><unique><extension>" in folder: a ".tmp" file is
// made, then renamed to the wanted extension when no file of that name exists
// (else another is drawn). An extension longer than 7 characters (dot
// included) or empty gives ".tmp". nullopt (errno set) on failure.
std::optional<std::string> CreateTempFileWithExt(const std::string& folder, std::string_view prefix,
                                                 std::string_view extension);

// Same name with another extension ("a/b.tmp" + ".txt" -> "a/b.txt").
std::string ReplaceExtension(const std::string& path, std::string_view extension);

}  // namespace korv::mail
