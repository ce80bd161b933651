#include "korvnotify/reqpath.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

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

// The checked path below a folder: every component must be a plain name,
// and every existing one but the last a real folder (no link); the last,
// when it exists, must not be a link either.
bool WalkBelow(const std::string& folder, const std::vector<std::string>& rest) {
  if (rest.empty()) return false;  // the folder itself is no file
  std::string cur = folder;
  struct stat sb {};
  if (lstat(cur.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
  for (size_t k = 0; k < rest.size(); ++k) {
    const std::string& c = rest[k];
    if (c == "." || c == "..") return false;
    cur += "/" + c;
    if (lstat(cur.c_str(), &sb) != 0) return true;  // not there (yet): nothing to follow
    if (S_ISLNK(sb.st_mode)) return false;
    if (k + 1 < rest.size() && !S_ISDIR(sb.st_mode)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> RequestFileFolders() {
  std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return {};
  while (inst.size() > 1 && inst.back() == '/') inst.pop_back();
  return {path::Join(inst, "temp"), path::Join(inst, "service/temp")};
}

bool RequestPathAllowed(std::string_view raw) {
  if (raw.empty() || raw.find('\0') != std::string_view::npos) return false;
  for (unsigned char ch : raw)
    if (ch < 0x20 || ch == 0x7F) return false;
  std::string p = path::MapWindowsPath(raw);
  if (p.empty() || p[0] != '/') return false;
  std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return false;
  std::vector<std::string> pc = Components(p);
  std::vector<std::string> ic = Components(inst);
  for (const std::string& c : pc)
    if (c == "..") return false;
  if (pc.size() <= ic.size()) return false;
  for (size_t k = 0; k < ic.size(); ++k)
    if (pc[k] != ic[k]) return false;
  // The folder names are matched as the installation keeps them, letter
  // case ignored, and the walk below uses the names found in the path.
  size_t at = ic.size();
  std::string folder = "/";
  for (size_t k = 0; k < ic.size(); ++k) folder = path::Join(folder, ic[k]);
  if (EqualNoCase(pc[at], "temp")) {
    folder = path::Join(folder, pc[at]);
    return WalkBelow(folder, std::vector<std::string>(pc.begin() + at + 1, pc.end()));
  }
  if (EqualNoCase(pc[at], "service") && pc.size() > at + 1 && EqualNoCase(pc[at + 1], "temp")) {
    folder = path::Join(path::Join(folder, pc[at]), pc[at + 1]);
    return WalkBelow(folder, std::vector<std::string>(pc.begin() + at + 2, pc.end()));
  }
  return false;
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
