/*
 * Writes a folder as one line per entry, with the file contents following where they are asked
 * for. Tree takes a snapshot in which a folder or link is told by a mark in place of its bytes,
 * then goes through the kinds in turn: folder, link, file with a reader, file with unstable
 * contents, plain file. Names, link targets and contents pass through Normal, while the paths
 * listed in TreeText are compared with the relative path as it is on disk.
 */
#include "tree.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "golden.h"
#include "korv/test/snapshot.h"

namespace korv::golden {

namespace {

// lstat gives a link's own mode, not its target's. The mask keeps the set-user-ID bit, so such a
// program reads 4755 and not 0755; an entry that cannot be read gives dashes.
std::string Mode(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "----";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", st.st_mode & 07777);
  return buf;
}

// The mode, and for a path of how.owners its owner and group by name.
std::string ModeAndOwner(const std::filesystem::path& root, const std::string& rel, const TreeText& how) {
  std::string out = Mode(root / rel);
  if (std::find(how.owners.begin(), how.owners.end(), rel) == how.owners.end()) return out;
  struct stat st {};
  if (::lstat((root / rel).c_str(), &st) != 0) return out;
  auto name = [](bool user, unsigned id) {
    std::vector<char> buf(16384);
    if (user) {
      struct passwd pw {}, *res = nullptr;
      if (::getpwuid_r(id, &pw, buf.data(), buf.size(), &res) == 0 && res) return std::string(res->pw_name);
    } else {
      struct group gr {}, *res = nullptr;
      if (::getgrgid_r(id, &gr, buf.data(), buf.size(), &res) == 0 && res) return std::string(res->gr_name);
    }
    // An id without a name in the account database is written as its number.
    return std::to_string(id);
  };
  return out + " " + name(true, st.st_uid) + ":" + name(false, st.st_gid);
}

const std::string* Unstable(const std::string& rel, const TreeText& how) {
  // An entry "log/" covers what lies below that folder; "log" without the slash matches that one
  // path.
  for (const auto& [prefix, why] : how.unstable)
    if (rel == prefix || (!prefix.empty() && prefix.back() == '/' && rel.rfind(prefix, 0) == 0)) return &why;
  return nullptr;
}

std::string ReplaceNumbers(std::string text, const TreeText& how) {
  for (const auto& [from, to] : how.numbers) text = ReplaceNumber(std::move(text), from, to);
  return text;
}

// Tokens go first: a number replaced inside a temporary path would keep the whole path from being
// found.
std::string Normal(const std::string& text, const TreeText& how) { return ReplaceNumbers(Replace(text, how.tokens), how); }

}  // namespace

std::string Tree(const std::filesystem::path& root, const TreeText& how) {
  const korv::test::FileTree tree = korv::test::TakeTree(root, {.folders = true});
  std::string out;
  for (const auto& [rel, bytes] : tree) {
    const std::string name = Normal(rel, how);
    const std::string mode = ModeAndOwner(root, rel, how);
    if (bytes == korv::test::kFolderMark) {
      out += "folder " + name + "/ " + mode + "\n";
      continue;
    }
    if (bytes.rfind(korv::test::kLinkMark, 0) == 0) {
      // A link's line carries neither mode nor owner, even for a path listed in how.owners.
      out += "link " + name + " -> " + Normal(bytes.substr(korv::test::kLinkMark.size()), how) + "\n";
      continue;
    }
    if (auto r = std::find_if(how.readAs.begin(), how.readAs.end(), [&](const auto& a) { return a.path == rel; });
        r != how.readAs.end()) {
      out += "file " + name + " " + mode + " (size left out: " + r->why + ")";
      out += r->read ? " read as sha256 " + Sha256(Normal(r->read(root / rel), how)) + "\n" : "\n";
      continue;
    }
    // The size is that of the bytes on disk, before any replacing; the hash or text below is of
    // the normalised contents.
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
