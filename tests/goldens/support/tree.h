// A folder as text for the goldens: each entry's relative path, kind and
// mode, then its bytes or their hash.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korv::golden {

struct TreeText {
  // Replaced in paths and contents before they are written ({"4711", "SECTION"}).
  std::vector<std::pair<std::string, std::string>> tokens;
  // Replaced only where no digit stands beside them: a drawn section key
  // ("4711") among the file's other numbers.
  std::vector<std::pair<std::string, std::string>> numbers;
  // The contents as escaped text (else their SHA-256).
  bool contents = true;
  // Paths (relative, '/'-separated, a folder with its trailing '/') whose
  // contents are left out, with the reason shown in their place.
  std::vector<std::pair<std::string, std::string>> unstable;
  // Paths whose bytes are laid out by the lengths of the paths they hold (a
  // database's pages): their size left out and, in place of their bytes,
  // what read gives for the file (nothing without a reader), with the reason.
  struct ReadAs {
    std::string path, why;
    std::function<std::string(const std::filesystem::path&)> read;
  };
  std::vector<ReadAs> readAs;
  // Paths whose owner and group are written after the mode, by name
  // ("korvane:korvane"): the few whose owner is part of what they are.
  std::vector<std::string> owners;
};

std::string Tree(const std::filesystem::path& root, const TreeText& how);

}  // namespace korv::golden
