// Snapshots of a folder tree, for tests that check what a program changed
// and what it left alone.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korv::test {

// Every entry below a folder by its path relative to it ("lib/x/a.dat"): a
// regular file with its bytes, a symbolic link as kLinkMark and the text it
// holds (never followed: a korvinit installation's program links lead into
// the build, and a changed link still shows), and with folders set, a folder
// as kFolderMark. Sockets, pipes and devices are left out.
using FileTree = std::map<std::string, std::string>;
inline constexpr std::string_view kLinkMark{"\0link\0", 6};
inline constexpr std::string_view kFolderMark{"\0folder\0", 8};

struct TreeOptions {
  // When not empty, only relative paths beginning with one of these are
  // taken ({"lib/", "service/"}: those two folders).
  std::vector<std::string> only = {};
  // Relative paths beginning with one of these are left out ("log/" leaves
  // the folder and all below it).
  std::vector<std::string> skip = {};
  // Leaves out what it answers true for (after skip).
  std::function<bool(const std::string& rel)> leaveOut = {};
  bool folders = false;
};

// An absent folder gives an empty tree.
FileTree TakeTree(const std::filesystem::path& root, const TreeOptions& options = {});

// The paths added or changed from before to after, then those removed
// (marked "-"), each group in path order.
std::vector<std::string> TreeChanges(const FileTree& before, const FileTree& after);

}  // namespace korv::test
