// The scan of test sources for writes of the registry and of installation
// files: those of what the default installation holds (a registry value
// under a key `korvinit create` writes, or a file it makes), which no test
// may write, and those of what it does not hold (beyond), which a test may
// write only where nondefault.h allows it. What it holds comes from a real
// run (Defaults); the scan reads the sources as text, so it needs no build
// of the tests it reads.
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
  // Files and folders made, relative to the installation folder or the
  // system root, with '/' between parts (lower case).
  std::set<std::string> files, folders;
};

// Reads the registry and the two folders an installation was made in.
Defaults ReadDefaults(const std::filesystem::path& sysroot, const std::filesystem::path& install);

struct Finding {
  int line = 0;
  // "registry <key> [<value>]" or "file <path>", lower case; a part the
  // source does not give (a run-time name) is '*'.
  std::string what;
  // A write of a product value or key, or of a file below a top folder of
  // the installation or the system root, that the default installation does
  // not hold: allowed only where nondefault.h names it.
  bool beyond = false;
};

// A function of the sources that writes the registry or a file, or gives a
// path, as its definition reads: its calls elsewhere are followed through it.
struct Helper {
  // A piece of a path or key: a literal, the parameter at an index, or one
  // of two literals (chosen by the parameter at param, when it is one);
  // param -2: not known here.
  struct Piece {
    std::string literal;
    int param = -1;
    std::vector<std::string> alternatives;
    bool glued = false;  // joined to the piece before by '+', not a folder
    bool operator==(const Piece&) const = default;
  };
  bool reg = false, file = false;
  // Its parameters' default arguments ("" where none), for the choice of a
  // call that leaves one out.
  std::vector<std::string> defaults;
  // The paths of its file writes that a parameter names (more than the
  // folder they start from): reported where it is called, with the
  // arguments put in. Paths it makes by itself are reported in its body.
  std::vector<std::vector<Piece>> paths;
  // The path it returns, when it is a path function.
  std::vector<Piece> gives;
  // The key its registry write opens, and the parameter that names the
  // value it sets, when it takes one.
  std::vector<Piece> key;
  int nameParam = -1;
  bool operator==(const Helper&) const = default;
};
using Helpers = std::map<std::string, Helper>;

// The writes of source text (C++ or a REGEDIT4 file when asReg). A key is
// recognised from a string literal naming it (whole, from below the product
// key, or a tail of two parts or more, or a head of parts ending in a
// backslash that code completes), in the writing statement or in the ten
// lines before it, or from the key argument of a helper; a file from the
// path argument of the write (the target of a copy, rename or link): its
// literals, the names, path functions and loop variables over lists of
// literals it is made of. Writes go through the registry and file calls, or
// through the helpers (FindHelpers).
std::vector<Finding> Scan(const Defaults& d, const std::string& text, bool asReg, const Helpers& helpers);

// Adds to helpers the functions and lambdas defined in text that write the
// registry or a file (directly or through a helper already known) or give a
// path; true when it added or changed one. defined, when given, receives
// the names text defines that do neither (its own, which shadow another
// file's).
bool FindHelpers(const std::string& text, Helpers& helpers, std::set<std::string>* defined = nullptr);

}  // namespace korv::test::rule
