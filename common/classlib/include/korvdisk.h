// The machine's drives (mounted volumes) and the file monitor's exclusion
// folders composed from the registry templates.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "korv/diskspace.h"
#include "korvdat.h"

// Drive type codes as the settings store and compare them.
enum : int {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdrom = 5,
  kDriveRamDisk = 6,
};

class TKorvDiskInfo {
 public:
  explicit TKorvDiskInfo(std::string rootPath) : RootPath(std::move(rootPath)) {}
  virtual ~TKorvDiskInfo() = default;

  // Reads the volume's file system, type and sizes; false with LastError set.
  bool Refresh();

  std::string RootPath;
  bool Compressed = false;
  std::string FileSystemName;
  int DriveType = kDriveFixed;
  uint64_t TotalBytes = 0;
  uint64_t UsedBytes = 0;
  // Free to ordinary programs, as df's "Avail": the blocks kept for root
  // count as neither used nor free (korv/diskspace.h).
  uint64_t FreeBytes = 0;
  std::string LastError;
};

class TKorvDiskInfoList : public TKorvList<TKorvDiskInfo> {
 public:
  // The mounted volumes (pseudo file systems left out) whose data could be
  // read; every unreadable one is reported through Warning and skipped.
  void LoadDrives();
  // The same from another mount table (same format as /proc/self/mounts).
  void LoadDrivesFrom(const std::string& mountTable);
  TKorvDiskInfo* GetItem(int index) const { return Get(index); }

  // Shows a warning (text, title "Debug Information"); GUI programs set it to
  // a message box. By default the text goes to standard error.
  static std::function<void(const std::string& text, const std::string& title)> Warning;
};

// Mounts as drives, for the disk monitor and its settings: one mapping of
// mount types to drive types for all of them.
namespace korv::drives {

struct MountEntry {
  std::string mountPoint;
  std::string fsType;
  std::string source;
  std::string root;    // the folder of the file system mounted here ("/": all of it)
  std::string device;  // major:minor of the file system
};
// The mounts of a mountinfo text in order (escapes such as "\040" undone).
std::vector<MountEntry> ParseMountInfo(const std::string& text);
// The drive type of a mount: network file systems kDriveRemote, tmpfs and
// ramfs kDriveRamDisk, iso9660/udf on an sr device kDriveCdrom, a block
// device kDriveRemovable when sysfs says so, else kDriveFixed; the root
// mount is fixed whatever holds it; anything else (pseudo file systems)
// kDriveUnknown. sysRoot is the sysfs root ("/sys").
int MountDriveType(const MountEntry& m, const std::string& sysRoot = "/sys");
// The last mount of the mount point (the one on top), or null.
const MountEntry* FindMount(const std::vector<MountEntry>& mounts, const std::string& mountPoint);
// The file system label of a block-device mount (libblkid); empty otherwise.
std::string VolumeLabel(const MountEntry& m);

// A drive a disk monitor group may watch.
struct MonitorDrive {
  std::string rootPath;    // the mount point
  std::string label;
  std::string fileSystem;  // the mount type
  uint32_t fsFlags = 0;
  int driveType = kDriveFixed;
  bool systemDrive = false;  // the mount holding "/"
  // Another view of a volume listed before it (a bind mount, or a folder of
  // a file system mounted on its own): not a volume of its own.
  bool bindMount = false;
  bool measured = false;     // its space was read (korv/diskspace.h)
  int measureError = 0;      // why not (an errno value)
  uint64_t totalBytes = 0;
  uint64_t usedBytes = 0;
  uint64_t freeBytes = 0;    // free to ordinary programs, as df's "Avail"
};
// The use of a drive as df shows it: used / (used + free), rounded up.
inline int UsedPercentOf(const MonitorDrive& d) { return korv::disk::UsedPercent(d.usedBytes, d.freeBytes); }
// The fixed drives and RAM disks of the mount table, each mount point once
// (the mount on top), in table order; network, removable and CD-ROM left out.
std::vector<MonitorDrive> ListMonitorDrives(const std::string& mountInfoPath = "/proc/self/mountinfo",
                                            const std::string& sysRoot = "/sys");
// The machine's volumes, each once: the fixed drives of ListMonitorDrives
// that are no other view of one listed before (no bind mount), no RAM
// disk or pseudo file system. What a user is offered as a disk and what a
// report of the machine's disks names.
bool IsVolume(const MonitorDrive& d);
std::vector<MonitorDrive> ListVolumes(const std::string& mountInfoPath = "/proc/self/mountinfo",
                                      const std::string& sysRoot = "/sys");

}  // namespace korv::drives

// Composes the exclusion folders: system templates, user folders, then the
// installation folder. Failures: TKorvException with the prefix
// "監視除外ﾌｫﾙﾀﾞの取得失敗：\n詳細：" (inner TKorvException wrapped too).
void GetExcludeFolders(std::vector<std::string>& list);
// Stores the list as comma text in ExcludeDir ("監視除外ﾌｫﾙﾀﾞの設定失敗：\n詳細：").
void SaveExcludeDirs(const std::vector<std::string>& list);
