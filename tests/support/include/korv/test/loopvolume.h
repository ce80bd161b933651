// A real file system of a test's own: an ext4 image (no blocks reserved
// for root unless reservedPercent says so) mounted through a loop device,
// for the monitors and editors that offer volumes only. Call it in a mount
// namespace of the test's own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korv/process.h"

namespace korv::test {

// False, with why, where loop volumes cannot be made here.
inline bool MountLoopExt4(const std::filesystem::path& point, int megabytes, std::string& why,
                          int reservedPercent = 0) {
  if (!std::filesystem::exists("/usr/sbin/mkfs.ext4") || !std::filesystem::exists("/dev/loop-control")) {
    why = "no loop volumes here (mkfs.ext4 or /dev/loop-control missing)";
    return false;
  }
  const std::filesystem::path img = point.string() + ".img";
  const int fd = ::open(img.c_str(), O_CREAT | O_WRONLY, 0600);
  const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(megabytes) << 20) == 0;
  if (fd >= 0) ::close(fd);
  std::filesystem::create_directories(point);
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"/usr/sbin/mkfs.ext4", "-q", "-F", "-m", std::to_string(reservedPercent),
                                 img.string()},
        {"/usr/bin/mount", "-o", "loop", img.string(), point.string()}}) {
    auto p = sized ? korv::Process::Spawn(argv) : nullptr;
    auto st = p ? p->Wait(60000) : std::nullopt;
    if (!st || st->ShellCode() != 0) {
      why = "the loop volume cannot be made here (" + argv[0] + ")";
      return false;
    }
  }
  return true;
}

}  // namespace korv::test
