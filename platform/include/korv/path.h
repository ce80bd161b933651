// Paths: Windows-style paths found in data files, joining, and checks that
// keep names taken from outside input inside their folder.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace korv::path {

// "C:\Korvane\lib\x.dat" -> "/Korvane/lib/x.dat"; "\\host\share\x" ->
// "//host/share/x"; "lib\x.dat" -> "lib/x.dat". A path without a backslash
// is returned unchanged.
std::string MapWindowsPath(std::string_view windowsPath);

// dir + "/" + name with exactly one '/' between them; an empty dir gives name.
std::string Join(std::string_view dir, std::string_view name);

// A single plain file name: not empty, not "." or "..", no '/', no '\\',
// no control character, no NUL.
bool IsSafeFileName(std::string_view name);

// True when p lies strictly below base, after lexical normalisation and with
// symbolic links resolved for the parts that exist. A relative p is taken
// relative to base.
bool IsInside(const std::filesystem::path& base, const std::filesystem::path& p);

// The name of a named object built from a path: every '\\' and '/' becomes '_'.
std::string ObjectNameFromPath(std::string_view path);

}  // namespace korv::path
