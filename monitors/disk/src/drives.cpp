// Drives: mounts and their kinds and labels from the class library's reader,
// capacity as df counts it (korv/diskspace.h).
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korv/diskspace.h"
#include "korv/path.h"
#include "korvdiskmon/diskmon.h"

namespace korv::diskmon {

namespace {

// Turns the mount table into drive records. The mountinfo text is parsed, the mount of a root
// gives type, file system and label, and the capacity is measured in a separate step. Init fills a
// record once and tells whether the drive belongs in the list, while UpdateDiskInfo refreshes the
// same record later and answers with a code. EnumDrives builds its list by running Init on a new
// record for a mount point.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// "/data//" becomes "/data"; the size test keeps "/" whole and lets an empty path through as
// empty.
std::string NormalizeRoot(const std::string& rootPath) {
  std::string r = rootPath.find('\\') != std::string::npos ? korv::path::MapWindowsPath(rootPath) : rootPath;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// Rounds to the nearest MB, while FreeMB and UsedMB cut off: 1572864 bytes give 2 here and 1 by
// the shift. CompareDriveSettings tests this value for equality with the stored total, so other
// rounding would make drives look changed.
uint64_t CKorvDiskInfo::TotalMB() const {
  return static_cast<uint64_t>(std::floor(static_cast<double>(totalBytes) / 1048576.0 + 0.5));
}
uint64_t CKorvDiskInfo::TotalKB() const {
  return static_cast<uint64_t>(std::floor(static_cast<double>(totalBytes) / 1024.0 + 0.5));
}
int CKorvDiskInfo::UsedRate() const { return korv::disk::UsedPercent(usedBytes, freeBytes); }

void CKorvDiskInfo::Take(const korv::disk::Space& s) {
  fsFlags = s.flags;
  totalBytes = s.totalBytes;
  usedBytes = s.usedBytes;
  freeBytes = s.freeBytes;
}

// Sets type on both paths; without a mount, fsName and label keep what they held before.
bool CKorvDiskInfo::ReadVolume(int& type) {
  const auto mounts = ParseMountInfo(ReadAll(mountInfoPath));
  const MountEntry* m = FindMount(mounts, NormalizeRoot(rootPath));
  if (!m) {
    type = kNoRootDir;
    return false;
  }
  type = MountDriveType(*m, sysRoot);
  fsName = m->fsType;
  label = korv::drives::VolumeLabel(*m);
  return true;
}

bool CKorvDiskInfo::Init(const std::string& root, bool system) {
  rootPath = root;
  systemDrive = system;
  int type = kUnknown;
  ReadVolume(type);
  driveType = type;
  // An unknown type or a missing mount does not fail here, and neither does a failed measurement,
  // which leaves the byte counts at zero.
  if (type == kRemovable || type == kRemote || type == kCdRom) return false;
  korv::disk::Space s;
  int err = 0;
  if (korv::disk::Measure(NormalizeRoot(rootPath), s, err)) Take(s);
  return true;
}

int CKorvDiskInfo::UpdateDiskInfo(CKorvLogFile* debug) {
  const char* fn = "UpdateDiskInfo";
  // Worked out anew at each update, so that CompareDriveSettings can see a drive become the system
  // drive.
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
  korv::disk::Space s;
  int err = 0;
  const bool measured = korv::disk::Measure(NormalizeRoot(rootPath), s, err);
  if (debug) debug->Printf("%s:GetDiskFreeSpaceEx()=%d.[Code=%d]", fn, measured ? 1 : 0, err);
  // The byte counts still hold the last good measurement here, though type, file system and label
  // are already new.
  if (!measured) return 7;
  Take(s);
  return 0;
}

void CKorvDiskInfo::LogInfo(CKorvLogFile* debug) const {
  if (!debug) return;
  debug->Printf(
      "%s [ %s, %s, Total(B)=%llu, Used(B)=%llu, Free(B)=%llu, Total(MB)=%llu, Free(MB)=%llu, Total(kB)=%llu, Free(kB)=%llu, "
      "UsedRate=%d%% ]",
      rootPath.c_str(), label.c_str(), fsName.c_str(), static_cast<unsigned long long>(totalBytes),
      static_cast<unsigned long long>(usedBytes), static_cast<unsigned long long>(freeBytes), static_cast<unsigned long long>(TotalMB()),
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
