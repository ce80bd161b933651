// Mounts as drives: the mountinfo reader, the drive-type mapping, the
// volume label (libblkid) and the list of drives a disk monitor may watch.
// One mapping for the disk monitor service and the settings programs.
#include <blkid/blkid.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvdisk.h"

namespace korv::drives {

namespace {

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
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
    m.device = w[2];
    m.root = Unescape(w[3]);
    m.mountPoint = Unescape(w[4]);
    m.fsType = dash + 1 < w.size() ? w[dash + 1] : "";
    m.source = dash + 2 < w.size() ? Unescape(w[dash + 2]) : "";
    out.push_back(std::move(m));
  }
  return out;
}

int MountDriveType(const MountEntry& m, const std::string& sysRoot) {
  const std::string& t = m.fsType;
  if (IsOneOf(t, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p"})) return kDriveRemote;
  if (IsOneOf(t, {"tmpfs", "ramfs"})) return kDriveRamDisk;
  if (m.source.rfind("/dev/", 0) == 0) {
    const std::string name = std::filesystem::path(m.source).filename().string();
    if (IsOneOf(t, {"iso9660", "udf"}) && name.rfind("sr", 0) == 0) return kDriveCdrom;
    std::error_code ec;
    std::filesystem::path dev = std::filesystem::path(sysRoot) / "class/block" / name;
    if (std::filesystem::exists(dev, ec)) {
      std::filesystem::path real = std::filesystem::canonical(dev, ec);
      if (ec) real = dev;
      // A partition's removable flag is its disk's.
      if (std::filesystem::exists(real / "partition", ec)) real = real.parent_path();
      std::string removable = ReadAll((real / "removable").string());
      if (!removable.empty() && removable[0] == '1') return kDriveRemovable;
    }
    return kDriveFixed;
  }
  // The root is always a drive, whatever holds it (an overlay in containers).
  if (m.mountPoint == "/") return kDriveFixed;
  return kDriveUnknown;  // pseudo file systems are not drives
}

const MountEntry* FindMount(const std::vector<MountEntry>& mounts, const std::string& mountPoint) {
  const MountEntry* found = nullptr;
  for (const auto& m : mounts)
    if (m.mountPoint == mountPoint) found = &m;
  return found;
}

std::string VolumeLabel(const MountEntry& m) {
  std::string label;
  if (m.source.rfind("/dev/", 0) != 0) return label;
  blkid_probe pr = blkid_new_probe_from_filename(m.source.c_str());
  if (!pr) return label;
  blkid_probe_enable_superblocks(pr, 1);
  blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL);
  const char* data = nullptr;
  if (blkid_do_safeprobe(pr) == 0 && blkid_probe_lookup_value(pr, "LABEL", &data, nullptr) == 0 && data)
    label = data;
  blkid_free_probe(pr);
  return label;
}

std::vector<MonitorDrive> ListMonitorDrives(const std::string& mountInfoPath, const std::string& sysRoot) {
  const auto mounts = ParseMountInfo(ReadAll(mountInfoPath));
  std::vector<MonitorDrive> out;
  std::vector<std::string> seen;
  std::vector<std::string> wholeDevices;  // file systems already listed whole
  for (const auto& m : mounts) {
    // A mount point mounted over counts once, as the mount on top.
    bool dup = false;
    for (const auto& s : seen)
      if (s == m.mountPoint) dup = true;
    if (dup) continue;
    seen.push_back(m.mountPoint);
    const MountEntry* top = FindMount(mounts, m.mountPoint);
    const int type = MountDriveType(*top, sysRoot);
    if (type != kDriveFixed && type != kDriveRamDisk) continue;
    MonitorDrive d;
    d.rootPath = top->mountPoint;
    d.fileSystem = top->fsType;
    d.driveType = type;
    d.systemDrive = top->mountPoint == "/";
    const bool whole = top->root == "/";
    const bool listed =
        std::find(wholeDevices.begin(), wholeDevices.end(), top->device) != wholeDevices.end();
    d.bindMount = !d.systemDrive && (!whole || listed);
    if (whole && !listed) wholeDevices.push_back(top->device);
    d.label = VolumeLabel(*top);
    korv::disk::Space space;
    int err = 0;
    if (korv::disk::Measure(top->mountPoint, space, err)) {
      d.fsFlags = space.flags;
      d.totalBytes = space.totalBytes;
      d.usedBytes = space.usedBytes;
      d.freeBytes = space.freeBytes;
      d.measured = true;
    } else {
      d.measureError = err;
    }
    out.push_back(std::move(d));
  }
  return out;
}

bool IsVolume(const MonitorDrive& d) { return d.driveType == kDriveFixed && !d.bindMount; }

std::vector<MonitorDrive> ListVolumes(const std::string& mountInfoPath, const std::string& sysRoot) {
  std::vector<MonitorDrive> out = ListMonitorDrives(mountInfoPath, sysRoot);
  out.erase(std::remove_if(out.begin(), out.end(), [](const MonitorDrive& d) { return !IsVolume(d); }), out.end());
  return out;
}

}  // namespace korv::drives
