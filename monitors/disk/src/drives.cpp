// Drives: mounts from mountinfo, their kind from the file system type and
// sysfs, label from libblkid, capacity from statvfs.
#include <blkid/blkid.h>
#include <sys/statvfs.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korv/path.h"
#include "korvdiskmon/diskmon.h"

namespace korv::diskmon {

namespace {

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool IsOneOf(const std::string& v, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (v == x) return true;
  return false;
}

std::string Label(const std::string& device) {
  std::string label;
  blkid_probe pr = blkid_new_probe_from_filename(device.c_str());
  if (!pr) return label;
  blkid_probe_enable_superblocks(pr, 1);
  blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL);
  const char* data = nullptr;
  if (blkid_do_safeprobe(pr) == 0 && blkid_probe_lookup_value(pr, "LABEL", &data, nullptr) == 0 && data)
    label = data;
  blkid_free_probe(pr);
  return label;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
  std::vector<MountEntry> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> w;
    for (std::string x; f >> x;) w.push_back(x);
    size_t dash = 0;
    for (size_t i = 6; i < w.size(); ++i)
      if (w[i] == "-") {
        dash = i;
        break;
      }
    if (w.size() < 5 || dash == 0) continue;
    MountEntry m;
    m.mountPoint = Unescape(w[4]);
    m.fsType = dash + 1 < w.size() ? w[dash + 1] : "";
    m.source = dash + 2 < w.size() ? Unescape(w[dash + 2]) : "";
    out.push_back(std::move(m));
  }
  return out;
}

int MountDriveType(const MountEntry& m, const std::string& sysRoot) {
  const std::string& t = m.fsType;
  if (IsOneOf(t, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p"})) return kRemote;
  if (IsOneOf(t, {"tmpfs", "ramfs"})) return kRamDisk;
  if (m.source.rfind("/dev/", 0) == 0) {
    const std::string name = std::filesystem::path(m.source).filename().string();
    if (IsOneOf(t, {"iso9660", "udf"}) && name.rfind("sr", 0) == 0) return kCdRom;
    std::error_code ec;
    std::filesystem::path dev = std::filesystem::path(sysRoot) / "class/block" / name;
    if (std::filesystem::exists(dev, ec)) {
      std::filesystem::path real = std::filesystem::canonical(dev, ec);
      if (ec) real = dev;
      // A partition's removable flag is its disk's.
      if (std::filesystem::exists(real / "partition", ec)) real = real.parent_path();
      std::string removable = ReadAll((real / "removable").string());
      if (!removable.empty() && removable[0] == '1') return kRemovable;
    }
    return kFixed;
  }
  // The root is always a drive, whatever holds it (an overlay in containers).
  if (m.mountPoint == "/") return kFixed;
  return kUnknown;  // pseudo file systems are not drives
}

const MountEntry* FindMount(const std::vector<MountEntry>& mounts, const std::string& mountPoint) {
  const MountEntry* found = nullptr;
  for (const auto& m : mounts)
    if (m.mountPoint == mountPoint) found = &m;
  return found;
}

std::string NormalizeRoot(const std::string& rootPath) {
  std::string r = rootPath.find('\\') != std::string::npos ? korv::path::MapWindowsPath(rootPath) : rootPath;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

uint64_t CKorvDiskInfo::TotalMB() const {
  return static_cast<uint64_t>(std::floor(static_cast<double>(totalBytes) / 1048576.0 + 0.5));
}
uint64_t CKorvDiskInfo::TotalKB() const {
  return static_cast<uint64_t>(std::floor(static_cast<double>(totalBytes) / 1024.0 + 0.5));
}
int CKorvDiskInfo::UsedRate() const {
  const uint64_t total = TotalMB();
  if (total == 0) return 0;
  const int64_t product = static_cast<int64_t>(UsedMB()) * 100;
  return static_cast<int>(std::floor(static_cast<double>(product) / static_cast<double>(total) + 0.5));
}

bool CKorvDiskInfo::ReadVolume(int& type) {
  const auto mounts = ParseMountInfo(ReadAll(mountInfoPath));
  const MountEntry* m = FindMount(mounts, NormalizeRoot(rootPath));
  if (!m) {
    type = kNoRootDir;
    return false;
  }
  type = MountDriveType(*m, sysRoot);
  fsName = m->fsType;
  label = m->source.rfind("/dev/", 0) == 0 ? Label(m->source) : std::string();
  return true;
}

bool CKorvDiskInfo::Init(const std::string& root, bool system) {
  rootPath = root;
  systemDrive = system;
  int type = kUnknown;
  ReadVolume(type);
  driveType = type;
  if (type == kRemovable || type == kRemote || type == kCdRom) return false;
  struct statvfs v {};
  if (::statvfs(NormalizeRoot(rootPath).c_str(), &v) == 0) {
    fsFlags = static_cast<uint32_t>(v.f_flag);
    totalBytes = static_cast<uint64_t>(v.f_blocks) * v.f_frsize;
    freeBytes = static_cast<uint64_t>(v.f_bfree) * v.f_frsize;
  }
  return true;
}

int CKorvDiskInfo::UpdateDiskInfo(CKorvLogFile* debug) {
  const char* fn = "UpdateDiskInfo";
  systemDrive = NormalizeRoot(rootPath) == "/";
  int type = kUnknown;
  const bool found = ReadVolume(type);
  driveType = type;
  if (debug) debug->Printf("%s:GetDriveType()=%d.[Code=%d]", fn, type, found ? 0 : 2);
  switch (type) {
    case kUnknown: return 4;
    case kNoRootDir: return 5;
    case kRemovable: return 2;
    case kRemote: return 1;
    case kCdRom: return 3;
    default: break;
  }
  if (debug) debug->Printf("%s:GetVolumeInformation()=%d.[Code=%d]", fn, 1, 0);
  struct statvfs v {};
  const int rc = ::statvfs(NormalizeRoot(rootPath).c_str(), &v);
  const int err = rc == 0 ? 0 : errno;
  if (debug) debug->Printf("%s:GetDiskFreeSpaceEx()=%d.[Code=%d]", fn, rc == 0 ? 1 : 0, err);
  if (rc != 0) return 7;
  fsFlags = static_cast<uint32_t>(v.f_flag);
  totalBytes = static_cast<uint64_t>(v.f_blocks) * v.f_frsize;
  freeBytes = static_cast<uint64_t>(v.f_bfree) * v.f_frsize;
  return 0;
}

void CKorvDiskInfo::LogInfo(CKorvLogFile* debug) const {
  if (!debug) return;
  debug->Printf(
      "%s [ %s, %s, Total(B)=%llu, Free(B)=%llu, Total(MB)=%llu, Free(MB)=%llu, Total(kB)=%llu, Free(kB)=%llu, "
      "UsedRate=%d%% ]",
      rootPath.c_str(), label.c_str(), fsName.c_str(), static_cast<unsigned long long>(totalBytes),
      static_cast<unsigned long long>(freeBytes), static_cast<unsigned long long>(TotalMB()),
      static_cast<unsigned long long>(FreeMB()), static_cast<unsigned long long>(TotalKB()),
      static_cast<unsigned long long>(FreeKB()), UsedRate());
}

void CKorvDiskInfoList::EnumDrives(CKorvLogFile* debug, const std::string& mountInfoPath) {
  const auto mounts = ParseMountInfo(ReadAll(mountInfoPath));
  std::vector<std::string> seen;
  for (const auto& m : mounts) {
    // A mount point mounted over counts once, as the mount on top.
    bool dup = false;
    for (const auto& s : seen)
      if (s == m.mountPoint) dup = true;
    if (dup) continue;
    seen.push_back(m.mountPoint);
    const MountEntry* top = FindMount(mounts, m.mountPoint);
    if (MountDriveType(*top) == kUnknown) continue;
    auto info = std::make_unique<CKorvDiskInfo>();
    info->mountInfoPath = mountInfoPath;
    if (info->Init(m.mountPoint, m.mountPoint == "/")) push_back(std::move(info));
  }
  if (!debug) return;
  debug->Printf("disks' information at this time.");
  for (const auto& d : *this) d->LogInfo(debug);
}

}  // namespace korv::diskmon
