// The machine's drives (mounted volumes) and the file monitor's exclusion
// folders composed from the registry templates.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
  uint64_t FreeBytes = 0;  // free on the volume, not the caller's quota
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

// Composes the exclusion folders: system templates, user folders, then the
// installation folder. Failures: TKorvException with the prefix
// "監視除外ﾌｫﾙﾀﾞの取得失敗：\n詳細：" (inner TKorvException wrapped too).
void GetExcludeFolders(std::vector<std::string>& list);
// Stores the list as comma text in ExcludeDir ("監視除外ﾌｫﾙﾀﾞの設定失敗：\n詳細：").
void SaveExcludeDirs(const std::vector<std::string>& list);
