// Drive information and the file monitor's exclusion folders.
#include "korvdisk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "korv/path.h"
#include "korv/text.h"

namespace {

struct MountEntry {
  std::string source, point, type;
};

// Mount tables escape blanks and the like as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      std::string oct = s.substr(i + 1, 3);
      if (oct.size() == 3 && std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(std::stoi(oct, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::vector<MountEntry> ReadMounts(const std::string& table) {
  std::vector<MountEntry> out;
  std::ifstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    MountEntry e;
    if (!(ls >> e.source >> e.point >> e.type)) continue;
    e.source = Unescape(e.source);
    e.point = Unescape(e.point);
    out.push_back(std::move(e));
  }
  return out;
}

const std::set<std::string>& PseudoTypes() {
  static const std::set<std::string> s = {
      "proc",    "sysfs",    "devtmpfs",    "devpts",   "cgroup",    "cgroup2",    "securityfs",
      "pstore",  "bpf",      "debugfs",     "tracefs",  "mqueue",    "hugetlbfs",  "configfs",
      "fusectl", "autofs",   "binfmt_misc", "efivarfs", "nsfs",      "rpc_pipefs", "selinuxfs",
      "squashfs", "fuse.gvfsd-fuse", "fuse.portal", "none"};
  return s;
}

bool Removable(const std::string& source) {
  if (source.rfind("/dev/", 0) != 0) return false;
  std::error_code ec;
  std::filesystem::path dev = std::filesystem::canonical(source, ec);
  if (ec) return false;
  std::string name = dev.filename().string();
  for (const char* rel : {"/removable", "/../removable"}) {
    std::ifstream f("/sys/class/block/" + name + rel);
    int v = 0;
    if (f >> v) return v == 1;
  }
  return false;
}

int TypeOf(const MountEntry& e) {
  static const std::set<std::string> remote = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs",
                                               "fuse.sshfs", "9p", "afs", "ceph", "glusterfs"};
  if (remote.count(e.type)) return kDriveRemote;
  if (e.type == "iso9660" || e.type == "udf") return kDriveCdrom;
  if (e.type == "tmpfs" || e.type == "ramfs") return kDriveRamDisk;
  if (Removable(e.source)) return kDriveRemovable;
  if (e.source.rfind("/dev/", 0) == 0 || e.type == "overlay" || e.type == "btrfs" || e.type == "zfs")
    return kDriveFixed;
  return kDriveUnknown;
}

// The mount holding the path: the longest mount point that is a prefix of it.
const MountEntry* MountOf(const std::vector<MountEntry>& mounts, const std::string& path) {
  const MountEntry* best = nullptr;
  for (const auto& m : mounts) {
    const std::string& p = m.point;
    bool prefix = path == p || (path.rfind(p, 0) == 0 && (p.back() == '/' || path[p.size()] == '/'));
    if (prefix && (!best || p.size() >= best->point.size())) best = &m;
  }
  return best;
}

std::string ErrorText(const char* what, const std::string& drive, int code) {
  return std::string(what) + " Error. Drive[" + drive + "], Code[" + std::to_string(code) + "]";
}

}  // namespace

std::function<void(const std::string&, const std::string&)> TKorvDiskInfoList::Warning =
    [](const std::string& text, const std::string& title) { std::cerr << title << ": " << text << "\n"; };

bool TKorvDiskInfo::Refresh() {
  struct stat st{};
  std::vector<MountEntry> mounts = ReadMounts("/proc/self/mounts");
  if (::stat(RootPath.c_str(), &st) != 0) {
    LastError = ErrorText("GetVolumeInformation()", RootPath, errno);
    return false;
  }
  const MountEntry* m = MountOf(mounts, std::filesystem::path(RootPath).lexically_normal().string());
  if (!m) {
    LastError = ErrorText("GetVolumeInformation()", RootPath, ENOENT);
    return false;
  }
  Compressed = false;  // no Linux file system reports compression as a volume flag
  FileSystemName = m->type;
  DriveType = TypeOf(*m);
  korv::disk::Space space;
  int err = 0;
  if (!korv::disk::Measure(RootPath, space, err)) {
    LastError = ErrorText("GetDiskFreeSpaceEx()", RootPath, err);
    return false;
  }
  TotalBytes = space.totalBytes;
  UsedBytes = space.usedBytes;
  FreeBytes = space.freeBytes;
  return true;
}

void TKorvDiskInfoList::LoadDrives() { LoadDrivesFrom("/proc/self/mounts"); }

void TKorvDiskInfoList::LoadDrivesFrom(const std::string& mountTable) {
  FreeAll();
  std::set<std::string> seen;
  for (const MountEntry& e : ReadMounts(mountTable)) {
    if (PseudoTypes().count(e.type) || !seen.insert(e.point).second) continue;
    std::error_code ec;
    // Single files bind-mounted into containers are no drives.
    if (std::filesystem::exists(e.point, ec) && !std::filesystem::is_directory(e.point, ec)) continue;
    auto d = std::make_unique<TKorvDiskInfo>(e.point);
    if (d->Refresh()) {
      Add(std::move(d));
    } else if (Warning) {
      Warning(d->LastError, "Debug Information");
    }
  }
}

// ---------------------------------------------------------------------------
// Exclusion folders

namespace {

std::string FileMonKey() { return std::string(kKorvRootKey) + "\\Setting\\FileMon"; }

using korv::text::StartsNoCase;
using korv::text::EqualNoCase;

std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v).substr(0, 520) : std::string();
}

// The system drive ("C:") when SystemRoot names one; otherwise the root of
// the Linux file tree, where a folder is "/" plus its name.
std::string UnderSystemDrive(const std::string& systemDrive, const std::string& name) {
  if (systemDrive.empty()) return "/" + korv::path::MapWindowsPath(name);
  return systemDrive + "\\" + name;
}

std::string RecycleBin() {
  std::string base = EnvValue("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = EnvValue("HOME");
    if (!home.empty()) base = home + "/.local/share";
  }
  if (base.empty()) return {};
  std::string trash = base + "/Trash";
  return KorvDirExists(trash) ? trash : std::string();
}

void AddTemplate(std::vector<std::string>& list, const std::string& t, const std::string& systemRoot,
                 const std::string& systemDrive) {
  auto add = [&](const std::string& s) {
    if (!s.empty()) list.push_back(s);
  };
  if (t.size() >= 2 && t[0] == '?' && t[1] == ':') {
    TKorvDiskInfoList drives;
    drives.LoadDrives();
    std::string rest = korv::path::MapWindowsPath(t.substr(2));
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    for (const auto& d : drives)
      if (d && d->DriveType == kDriveFixed) add(rest.empty() ? d->RootPath : KorvJoinPath(d->RootPath, rest));
  } else if (EqualNoCase(t, "%SystemRoot%")) {
    add(systemRoot);
  } else if (EqualNoCase(t, "RECYCLER")) {
    std::string bin = RecycleBin();
    add(bin.empty() ? UnderSystemDrive(systemDrive, "RECYCLER") : bin);
  } else if (EqualNoCase(t, "A:\\")) {
    add("A:\\");
  } else {
    add(UnderSystemDrive(systemDrive, t));
  }
}

}  // namespace

void GetExcludeFolders(std::vector<std::string>& list) {
  try {
    std::string systemRoot = EnvValue("SystemRoot");
    std::string systemDrive;
    if (systemRoot.size() >= 2 && systemRoot[1] == ':') systemDrive = systemRoot.substr(0, 2);

    TKorvRegistry reg;
    reg.OpenKeyReadOnly(FileMonKey() + "\\ExcludeFolder\\System");
    list.clear();
    for (const std::string& name : reg.Registry->GetValueNames())
      AddTemplate(list, reg.Registry->ReadString(name), systemRoot, systemDrive);

    reg.OpenKeyReadOnly(FileMonKey() + "\\ExcludeFolder\\User");
    for (const std::string& name : reg.Registry->GetValueNames()) list.push_back(reg.Registry->ReadString(name));

    reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\0100\\PathName");
    list.push_back(reg.Registry->ReadString("PATH00"));
  } catch (const std::exception& e) {
    throw TKorvException(std::string("監視除外ﾌｫﾙﾀﾞの取得失敗：\n詳細：") + e.what());
  }
}

void SaveExcludeDirs(const std::vector<std::string>& list) {
  try {
    TKorvRegistry reg;
    reg.OpenKey(FileMonKey(), false);
    reg.Registry->WriteStringValue("ExcludeDir", KorvCommaText(list));
  } catch (const std::exception& e) {
    throw TKorvException(std::string("監視除外ﾌｫﾙﾀﾞの設定失敗：\n詳細：") + e.what());
  }
}
