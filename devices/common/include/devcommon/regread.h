// Registry reads and writes of the drivers below HKEY_LOCAL_MACHINE.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korv::dev {

// "SOFTWARE\Vantora soft\Korvane\Korvane" below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kRootKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

// Full path of a key below HKEY_LOCAL_MACHINE.
std::string HklmPath(std::string_view key);

// System-style results: 0, 2 (key or value missing), 13 (wrong type), 1 other.
int ReadRegistryString(std::string_view key, std::string_view name, std::string& out);
// The string reader takes any type: a DWORD is given as its decimal text.
int ReadRegistryStringAnyType(std::string_view key, std::string_view name, std::string& out);
int ReadRegistryDword(std::string_view key, std::string_view name, uint32_t& out);
// Writers create the key only when create is set.
int WriteRegistryString(std::string_view key, std::string_view name, std::string_view value, bool create = false);
int WriteRegistryDword(std::string_view key, std::string_view name, uint32_t value, bool create = false);
int DeleteRegistryValue(std::string_view key, std::string_view name);

// The installation folder (PATH00), empty when unset.
std::string InstallFolder();

}  // namespace korv::dev
