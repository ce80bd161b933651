// Where stored passwords lie: the one table of their places (registry
// values and data-file keys), which the backup carries under the transfer
// key and the web console's file commands mask.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korv::secrets {

// The stored passwords the settings classes, the class library and the
// settings programs keep enciphered under the installation key, at places
// where any length of password is taken for one. A registry row names a key
// below "SOFTWARE\\Vantora soft\\Korvane" (fnmatch pattern, compared
// without case) and a value; a file row names a data file as "<its folder's
// name>/<its name>", a section, a key (all fnmatch patterns, compared
// without case) and the comma-text field of the value that holds the
// password (-1: the whole value). Beside these rows every value (or comma
// field) of the registry and of the data files that deciphers under the
// installation key into text is taken for a stored password too (see
// LooksEnciphered), so that a place no row names yet still travels.
enum class Held { Registry, File };
struct StoredPassword {
  Held held;
  const char* place;
  const char* section;
  const char* name;
  int field;
};

std::span<const StoredPassword> Places();

// The comma fields of a value as the class library's reader splits them:
// byte ranges, and whether the field is quoted.
struct CommaField {
  size_t from, to;
  bool quoted;
};
std::vector<CommaField> CommaFields(std::string_view value);

// A value name that says password ("Password", "PLampPass", "DftPc_Passwrd",
// "WinPwd"): its value is taken for one at any length.
bool PasswordName(std::string_view name);

// "<its folder's name>/<its name>" of a path ("lib/group/userlib.dat" and
// "service/lib/group/userlib.dat" are both "group/userlib.dat").
std::string Where(std::string_view path);

// The bytes of a data file (INI lines, CP932 or UTF-8, CR LF or LF) with
// every stored password masked ("********"; an empty one stays empty): at
// each file row's place (a comma field masked alone) and under every name
// that says password. Every other byte stays; masked counts the values.
std::string MaskFileText(std::string_view where, std::string_view bytes, size_t* masked = nullptr);

inline constexpr std::string_view kMask = "********";

}  // namespace korv::secrets
