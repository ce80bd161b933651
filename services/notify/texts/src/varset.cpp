#include "korvnotify/varset.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korvnotify/reqpath.h"
#include "msglib.h"

namespace korv::notify {

namespace {

constexpr std::string_view kAttachPrefix = "~attachfile:";

// Folders below the installation whose files administrator texts may name.
const std::vector<std::vector<std::string>>& FolderPatterns() {
  static const std::vector<std::vector<std::string>> p = {
      {"data"}, {"lib"}, {"temp"}, {"service", "lib"}, {"service", "temp"}};
  return p;
}

std::string Msg(int number) {
  const char* t = KorvMsgText(number);
  return t ? t : "";
}

}  // namespace

bool NotifyVarSet::Add(std::string name, std::string value, int kind, VarRoutine routine) {
  if (name.empty()) return false;
  if (kind != kVarText && kind != kVarFile && kind != kVarRoutine) return false;
  if (kind == kVarRoutine && !routine) return false;
  items_.push_back(NotifyVarItem{std::move(name), std::move(value), kind, std::move(routine)});
  return true;
}

const NotifyVarItem* NotifyVarSet::Find(std::string_view name) const {
  for (const auto& it : items_)
    if (it.name == name) return &it;
  return nullptr;
}

bool NotifyVarSet::Solve(std::string_view text, std::string& out, TextOrigin origin) const {
  out.clear();
  out.reserve(text.size());
  const bool admin = origin == TextOrigin::Admin;
  size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    if (rest.substr(0, kAttachPrefix.size()) == kAttachPrefix) {
      size_t close = rest.find('~', kAttachPrefix.size());
      if (close != std::string_view::npos) {
        if (admin) {
          out += IncludedFileText(rest.substr(kAttachPrefix.size(), close - kAttachPrefix.size()));
        } else {
          out.append(rest.substr(0, close + 1));
        }
        i += close + 1;
        continue;
      }
    }
    const NotifyVarItem* hit = nullptr;
    for (const auto& it : items_) {
      if (it.name.front() == rest.front() && rest.substr(0, it.name.size()) == it.name) {
        hit = &it;
        break;
      }
    }
    if (!hit) {
      out += rest.front();
      ++i;
      continue;
    }
    switch (hit->kind) {
      case kVarText:
        out += hit->value;
        break;
      case kVarFile:
        if (admin)
          out += IncludedFileText(hit->value);
        else
          out += hit->name;
        break;
      case kVarRoutine:
        if (admin)
          out += hit->routine(hit->name);
        else
          out += hit->name;
        break;
    }
    i += hit->name.size();
  }
  return true;
}

std::vector<std::string> VariableFileFolders() {
  std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return {};
  std::vector<std::string> out;
  for (const auto& p : FolderPatterns()) {
    std::string f = inst;
    for (const auto& c : p) f = path::Join(f, c == "temp" && p.size() == 2 ? "Temp" : c);
    out.push_back(f);
  }
  return out;
}

namespace {

bool FileInFolders(std::string_view raw, const std::vector<std::vector<std::string>>& patterns) {
  return PathInInstallFolders(raw, patterns, true);
}

}  // namespace

bool VariableFileAllowed(std::string_view path) { return FileInFolders(path, FolderPatterns()); }

bool RequestFileAllowed(std::string_view path) {
  static const std::vector<std::vector<std::string>> temp = {{"temp"}, {"service", "temp"}};
  return FileInFolders(path, temp);
}

std::string IncludedFileText(std::string_view raw) {
  std::string p = path::MapWindowsPath(raw);
  struct stat sb {};
  if (lstat(p.c_str(), &sb) != 0 && (errno == ENOENT || errno == ENOTDIR)) return Msg(7101);
  if (!VariableFileAllowed(raw)) return Msg(7100);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Msg(errno == ENOENT ? 7101 : 7100);
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return Msg(7100);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return codec::Cp932ToUtf8(bytes);
}

}  // namespace korv::notify
