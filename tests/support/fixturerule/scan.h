// The scan of test sources for writes of what the default installation
// holds: a registry value under a key `korvinit create` writes, or a file it
// makes. What it holds comes from a real run (Defaults); the scan reads the
// sources as text, so it needs no build of the tests it reads.
#pragma once
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korv::test::rule {

struct Defaults {
  // Full key path (lower case) -> its value names (lower case, "@" for the
  // unnamed one); every key made is listed, with or without values.
  std::map<std::string, std::set<std::string>> keys;
  // Files made, relative to the installation folder or the system root,
  // with '/' between parts.
  std::set<std::string> files;
};

// Reads the registry and the two folders an installation was made in.
Defaults ReadDefaults(const std::filesystem::path& sysroot, const std::filesystem::path& install);

struct Finding {
  int line = 0;
  std::string what;  // "registry <key> <value>" or "file <path>"
};

// The writes of source text (C++ or a REGEDIT4 file when asReg) that touch
// what d holds. A key is recognised from a string literal naming it (whole,
// from below the product key, or a tail of two parts or more, or a head of
// parts ending in a backslash that code completes), in the writing statement
// or in the ten lines before it; a file from literals naming its folders and
// its name. Writes go through the registry and file calls, or through a
// function of the sources whose body calls them (writers: names found by
// FindWriters).
std::vector<Finding> Scan(const Defaults& d, const std::string& text, bool asReg,
                          const std::set<std::string>& regWriters, const std::set<std::string>& fileWriters);

// Adds to the sets the names of functions and lambdas defined in text whose
// body writes the registry or a file (directly or through a name already in
// the sets); true when it added one. defined, when given, receives the names
// text defines that write nothing (its own, which shadow another file's).
bool FindWriters(const std::string& text, std::set<std::string>& regWriters, std::set<std::string>& fileWriters,
                 std::set<std::string>* defined = nullptr);

}  // namespace korv::test::rule
