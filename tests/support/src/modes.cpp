#include "korv/test/modes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "korv/filemode.h"
#include "korv/install.h"
#include "korv/sysroot.h"

namespace korv::test {

namespace fs = std::filesystem;

std::vector<std::string> ModeRuleViolations(const fs::path& sysroot, const fs::path& install, uid_t owner, gid_t group,
                                            bool strictOwner, const std::vector<uid_t>& members) {
  std::vector<std::string> bad;
  // The folders the programs are linked into: root's, 0755, not the group's.
  const std::set<fs::path> programFolders = {install / "program", install / "V3" / "bin",
                                             install / "Consolier" / "Program"};
  auto expect = [&](const fs::path& p, const struct stat& st, uid_t uid, mode_t mode, bool withGroup) {
    const mode_t m = st.st_mode & 07777;
    const bool ownerOk = st.st_uid == uid || (!strictOwner && uid == owner && st.st_uid == 0) ||
                         (uid == owner && std::find(members.begin(), members.end(), st.st_uid) != members.end());
    if (!ownerOk || m != mode || (withGroup && st.st_gid != group))
      bad.push_back(p.string() + ": owner " + std::to_string(st.st_uid) + " group " + std::to_string(st.st_gid) +
                    " mode 0" + std::to_string((m >> 9) & 7) + std::to_string((m >> 6) & 7) +
                    std::to_string((m >> 3) & 7) + std::to_string(m & 7) + ", wanted owner " + std::to_string(uid) +
                    " mode 0" + std::to_string((mode >> 9) & 7) + std::to_string((mode >> 6) & 7) +
                    std::to_string((mode >> 3) & 7) + std::to_string(mode & 7));
  };
  // The voice board layer in the system folder: links to the programs' libraries.
  std::set<fs::path> voiceBoardLinks;
  for (const auto& [name, library] : install::VoiceBoardLayer()) voiceBoardLinks.insert(sysroot / "system" / name);
  // A program's unique work files (a rendered text, an attachment's copy)
  // are owner-only from their making on; one left in a temporary folder by
  // a program stopped before it removed it is no breach.
  const std::set<fs::path> workFolders = {install / "temp", install / "service" / "Temp"};
  // Such a copy that keeps its own name lies in a folder of its own there
  // (mkdtemp, owner-only).
  auto byUs = [&](const struct stat& st) {
    return st.st_uid == owner || st.st_uid == 0 || std::find(members.begin(), members.end(), st.st_uid) != members.end();
  };
  auto ownWorkFolder = [&](const fs::path& p, const struct stat& st) {
    return S_ISDIR(st.st_mode) && workFolders.count(p.parent_path()) != 0 && (st.st_mode & 07777) == 0700 && byUs(st);
  };
  auto ownerOnlyWork = [&](const fs::path& p, const struct stat& st) {
    struct stat up {};
    const bool inOwnFolder = ::lstat(p.parent_path().c_str(), &up) == 0 && ownWorkFolder(p.parent_path(), up);
    return (workFolders.count(p.parent_path()) != 0 || inOwnFolder) && (st.st_mode & 07777) == files::kSecretMode &&
           byUs(st);
  };
  std::set<fs::path> seen;
  for (const fs::path& top : {sysroot, install}) {
    std::error_code ec;
    std::vector<fs::path> all{top};
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // The account's home is the system root: libraries it loads keep
      // their per-user folders (.config, .cache) there, by rules of their own.
      if (top == sysroot && it.depth() == 0 && it->path().filename().string().starts_with(".")) {
        it.disable_recursion_pending();
        continue;
      }
      all.push_back(it->path());
    }
    for (const fs::path& p : all) {
      if (!seen.insert(p).second) continue;
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0) continue;  // a journal file gone meanwhile
      const bool inProgramFolder = programFolders.count(p.parent_path()) != 0;
      if (S_ISDIR(st.st_mode)) {
        if (ownWorkFolder(p, st)) continue;
        if (programFolders.count(p))
          expect(p, st, 0, files::kProgramFolderMode, false);
        else
          expect(p, st, owner, files::kFolderMode, true);
      } else if (S_ISLNK(st.st_mode)) {
        if (!inProgramFolder && !voiceBoardLinks.count(p)) bad.push_back(p.string() + ": a link outside the program folders");
      } else if (S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode)) {
        if (p == install / "program" / korv::install::kKeyHelper)  // the service account's set-user-ID copy
          expect(p, st, owner, korv::install::kKeyHelperMode, true);
        else if (inProgramFolder)  // a script (0755) or a data file (0644) copied there
          expect(p, st, 0, (st.st_mode & S_IXUSR) ? 0755 : 0644, false);
        else if (p.extension() == ".key")
          expect(p, st, owner, files::kSecretMode, true);
        else if (ownerOnlyWork(p, st))
          continue;
        else
          expect(p, st, owner, files::kFileMode, true);
      } else {
        bad.push_back(p.string() + ": neither file, folder, socket nor link");
      }
    }
  }
  return bad;
}

std::string RuleModeMismatch(const fs::path& path, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return path.string() + ": missing";
  std::string out;
  char buf[64];
  if ((st.st_mode & 07777) != mode) {
    std::snprintf(buf, sizeof buf, "mode %04o, not %04o", static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(mode));
    out = buf;
  }
  const long group = KorvaneGid();
  if (::geteuid() == 0 && group >= 0 && static_cast<long>(st.st_gid) != group) {
    std::snprintf(buf, sizeof buf, "group %ld, not %ld", static_cast<long>(st.st_gid), group);
    out += (out.empty() ? "" : ", ") + std::string(buf);
  }
  return out.empty() ? out : path.string() + ": " + out;
}

}  // namespace korv::test
