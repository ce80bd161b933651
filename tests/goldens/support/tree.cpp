#include "tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "golden.h"
#include "korv/test/snapshot.h"

namespace korv::golden {

namespace {

std::string Mode(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "----";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", st.st_mode & 07777);
  return buf;
}

const std::string* Unstable(const std::string& rel, const TreeText& how) {
  for (const auto& [prefix, why] : how.unstable)
    if (rel == prefix || (!prefix.empty() && prefix.back() == '/' && rel.rfind(prefix, 0) == 0)) return &why;
  return nullptr;
}

std::string ReplaceNumbers(std::string text, const TreeText& how) {
  for (const auto& [from, to] : how.numbers) text = ReplaceNumber(std::move(text), from, to);
  return text;
}

std::string Normal(const std::string& text, const TreeText& how) { return ReplaceNumbers(Replace(text, how.tokens), how); }

}  // namespace

std::string Tree(const std::filesystem::path& root, const TreeText& how) {
  const korv::test::FileTree tree = korv::test::TakeTree(root, {.folders = true});
  std::string out;
  for (const auto& [rel, bytes] : tree) {
    const std::string name = Normal(rel, how);
    const std::string mode = Mode(root / rel);
    if (bytes == korv::test::kFolderMark) {
      out += "folder " + name + "/ " + mode + "\n";
      continue;
    }
    if (bytes.rfind(korv::test::kLinkMark, 0) == 0) {
      out += "link " + name + " -> " + Normal(bytes.substr(korv::test::kLinkMark.size()), how) + "\n";
      continue;
    }
    if (auto r = std::find_if(how.readAs.begin(), how.readAs.end(), [&](const auto& a) { return a.path == rel; });
        r != how.readAs.end()) {
      out += "file " + name + " " + mode + " (size left out: " + r->why + ")";
      out += r->read ? " read as sha256 " + Sha256(Normal(r->read(root / rel), how)) + "\n" : "\n";
      continue;
    }
    out += "file " + name + " " + mode + " " + std::to_string(bytes.size()) + " bytes";
    if (const std::string* why = Unstable(rel, how)) {
      out += " (contents left out: " + *why + ")\n";
      continue;
    }
    const std::string text = Normal(bytes, how);
    if (how.contents)
      out += "\n" + Escape(text);
    else
      out += " sha256 " + Sha256(text) + "\n";
  }
  return out;
}

}  // namespace korv::golden
