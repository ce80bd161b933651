#include "korv/test/snapshot.h"

#include <system_error>

#include "korv/test/fixture.h"

namespace korv::test {

namespace fs = std::filesystem;

FileTree TakeTree(const fs::path& root, const TreeOptions& options) {
  FileTree out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    // The entry itself, never what a link leads to.
    std::error_code entryEc;
    const fs::file_status st = it->symlink_status(entryEc);
    bool skipped = false;
    if (!options.only.empty()) {
      // A folder on the way to one of them is walked, not taken.
      bool taken = false, onTheWay = false;
      for (const auto& prefix : options.only) {
        taken = taken || rel.rfind(prefix, 0) == 0 || rel + "/" == prefix;
        onTheWay = onTheWay || prefix.rfind(rel + "/", 0) == 0;
      }
      if (!taken) {
        if (!onTheWay && fs::is_directory(st)) it.disable_recursion_pending();
        continue;
      }
    }
    for (const auto& prefix : options.skip) skipped = skipped || rel.rfind(prefix, 0) == 0 || rel + "/" == prefix;
    if (!skipped && options.leaveOut) skipped = options.leaveOut(rel);
    if (skipped) {
      if (fs::is_directory(st)) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_symlink(st))
      out[rel] = std::string(kLinkMark) + fs::read_symlink(it->path(), entryEc).string();
    else if (fs::is_regular_file(st))
      out[rel] = ReadFileBytes(it->path());
    else if (fs::is_directory(st) && options.folders)
      out[rel] = std::string(kFolderMark);
  }
  return out;
}

std::vector<std::string> TreeChanges(const FileTree& before, const FileTree& after) {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : after)
    if (auto it = before.find(path); it == before.end() || it->second != bytes) out.push_back(path);
  for (const auto& [path, bytes] : before)
    if (!after.count(path)) out.push_back("-" + path);
  return out;
}

}  // namespace korv::test
