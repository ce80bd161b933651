// Two drives of long names alike but for their ends, as mounts of one
// machine often are, for the drive lists of the window tests: ext4 volumes
// through loop devices in a mount namespace of the caller's own.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "korv/process.h"

namespace korv::test {

inline const char* const kLongMounts[] = {"監視対象データ領域-アプリケーションサーバー-2027年1月-一次",
                                          "監視対象データ領域-アプリケーションサーバー-2027年1月-二次"};

// A small ext4 volume of that label through a loop device at point, as a
// disk of the machine's is mounted (the drive lists show volumes only).
inline bool MountLoopVolume(const std::filesystem::path& point, const std::string& label) {
  namespace fs = std::filesystem;
  const fs::path img = point.string() + ".img";
  {
    std::error_code ec;
    fs::create_directories(point, ec);
    std::ofstream(img).close();
    fs::resize_file(img, 16 << 20, ec);
    if (ec) return false;
  }
  auto run = [](const std::vector<std::string>& argv) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn(argv, o);
    if (!p) return false;
    auto st = p->Wait(60000);
    return st && st->ShellCode() == 0;
  };
  return run({"/usr/sbin/mkfs.ext4", "-q", "-F", "-L", label, img.string()}) &&
         run({"/usr/bin/mount", "-o", "loop", img.string(), point.string()});
}

// The mount namespace made private to this thread and the processes it
// starts, and the long mounts under base/mnt; the points mounted (fewer
// than the names where a mount failed), false when there is no private
// namespace.
inline bool MountLongVolumes(const std::filesystem::path& base, std::vector<std::filesystem::path>& mounted) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const char* name : kLongMounts) {
    const std::filesystem::path at = base / "mnt" / name;
    if (MountLoopVolume(at, "KORVANE-DATA-" + std::to_string(mounted.size() + 1) + "XY")) mounted.push_back(at);
  }
  return true;
}

inline void UnmountAll(const std::vector<std::filesystem::path>& mounted) {
  for (const auto& at : mounted) ::umount2(at.c_str(), MNT_DETACH);
}

}  // namespace korv::test
