#include "korvnotify/reqpath.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"

namespace korv::notify {

namespace {

std::vector<std::string> Components(std::string_view p) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string RealPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  std::free(r);
  return out;
}

// The real path of the folder names below realBase, each name matched
// without regard to letter case; empty when one is missing.
std::string RealFolder(const std::string& realBase, const std::vector<std::string>& names) {
  std::string cur = realBase;
  for (const std::string& name : names) {
    std::string next = path::Join(cur, name);
    struct stat sb {};
    if (::stat(next.c_str(), &sb) != 0) {
      next.clear();
      if (DIR* d = ::opendir(cur.c_str())) {
        while (dirent* e = ::readdir(d))
          if (EqualNoCase(e->d_name, name)) {
            next = path::Join(cur, e->d_name);
            break;
          }
        ::closedir(d);
      }
      if (next.empty()) return {};
    }
    cur = RealPath(next);
    if (cur.empty() || ::stat(cur.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return {};
  }
  return cur;
}

// The real path of a folder that may not exist yet: its deepest existing
// part resolved, the rest (nothing to follow there) appended.
std::string RealParent(const std::vector<std::string>& parts) {
  for (size_t n = parts.size() + 1; n-- > 0;) {
    std::string prefix = "/";
    for (size_t k = 0; k < n; ++k) prefix = path::Join(prefix, parts[k]);
    struct stat sb {};
    if (::lstat(prefix.c_str(), &sb) != 0) continue;
    std::string real = RealPath(prefix);
    if (real.empty() || ::stat(real.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return {};
    for (size_t k = n; k < parts.size(); ++k) real = path::Join(real, parts[k]);
    return real;
  }
  return {};
}

}  // namespace

std::vector<std::string> RequestFileFolders() {
  std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return {};
  while (inst.size() > 1 && inst.back() == '/') inst.pop_back();
  return {path::Join(inst, "temp"), path::Join(inst, "service/temp")};
}

bool PathInInstallFolders(std::string_view raw, const std::vector<std::vector<std::string>>& folders,
                          bool mustBeFile) {
  if (raw.empty() || raw.find('\0') != std::string_view::npos) return false;
  for (unsigned char ch : raw)
    if (ch < 0x20 || ch == 0x7F) return false;
  std::string p = path::MapWindowsPath(raw);
  if (p.empty() || p[0] != '/') return false;
  std::vector<std::string> pc = Components(p);
  if (pc.empty()) return false;
  for (const std::string& c : pc)
    if (c == "." || c == "..") return false;
  // The name itself is never a link; a file to read must be a plain file.
  struct stat sb {};
  if (::lstat(p.c_str(), &sb) == 0) {
    if (S_ISLNK(sb.st_mode)) return false;
    if (mustBeFile && !S_ISREG(sb.st_mode)) return false;
  } else if (mustBeFile) {
    return false;
  }
  // Folders are compared by their real paths: an installation or a temp
  // folder reached through a link is the same folder, and a link below it
  // that leads elsewhere is caught.
  const std::string parent = RealParent(std::vector<std::string>(pc.begin(), pc.end() - 1));
  if (parent.empty()) return false;
  const std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return false;
  const std::string realInst = RealPath(inst);
  if (realInst.empty()) return false;
  for (const auto& names : folders) {
    const std::string folder = RealFolder(realInst, names);
    if (folder.empty()) continue;
    if (parent == folder || (parent.size() > folder.size() && parent.compare(0, folder.size(), folder) == 0 &&
                             parent[folder.size()] == '/'))
      return true;
  }
  return false;
}

bool RequestPathAllowed(std::string_view raw) {
  static const std::vector<std::vector<std::string>> temp = {{"temp"}, {"service", "temp"}};
  return PathInInstallFolders(raw, temp, false);
}

std::vector<std::string> SplitFileList(std::string_view list) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find('+', i);
    if (j == std::string_view::npos) j = list.size();
    if (j > i) out.emplace_back(list.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::vector<std::string> ContentsFileNames(const KorNotifyContents& c) {
  std::vector<std::string> names;
  auto add = [&](const auto& field) {
    std::string list = codec::Cp932ToUtf8(std::string(field, strnlen(field, sizeof field)));
    for (std::string& n : SplitFileList(list)) names.push_back(std::move(n));
  };
  if (c.BellMessageType == 0) add(c.BellMessage);
  if (c.VoiceType == 0) add(c.Voice);
  add(c.MailFile);
  add(c.MailAtach);
  add(c.FaxFile);
  if (c.UserInfoType == 1) add(c.UserInfo);
  add(c.WebFile);
  if (c.WebImageType == 1 || c.WebImageType == 2) add(c.WebImageInfo);
  add(c.AffixFile);
  if (c.BoardMsgType1 == 1) add(c.BoardMsg1);
  if (c.BoardMsgType2 == 1) add(c.BoardMsg2);
  add(c.DesktopMessengerFile);
  add(c.DesktopWavFile);
  add(c.DesktopTalkFile);
  add(c.DesktopCaptureFile);
  add(c.DesktopPlampMsgFile);
  for (const auto& f : c.DesktopFrameFile) add(f);
  if (c.UseDialcmdEnv) add(c.DialcmdEnvFile);
  if (c.ImMsgType == 0) add(c.ImMessage);
  add(c.ArbitraryVarFile);
  return names;
}

std::string FirstRefusedContentsFile(const KorNotifyContents& c) {
  for (const std::string& n : ContentsFileNames(c))
    if (!RequestPathAllowed(n)) return n;
  return {};
}

}  // namespace korv::notify
