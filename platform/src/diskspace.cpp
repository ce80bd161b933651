/*
 * Takes a file system's size, use and free inodes from statvfs, and turns used and free bytes into
 * a percentage.
 */
#include "korv/diskspace.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace korv::disk {

int UsedPercent(uint64_t usedBytes, uint64_t freeBytes) {
  const unsigned __int128 whole = static_cast<unsigned __int128>(usedBytes) + freeBytes;
  if (whole == 0) return 0;
  const unsigned __int128 part = static_cast<unsigned __int128>(usedBytes) * 100;
  // Rounds up, so the smallest use shows: 1 used and 199 free give (100 + 199) / 200 = 1.
  return static_cast<int>((part + whole - 1) / whole);
}

bool Measure(const std::string& path, Space& out, int& err) {
  struct statvfs v {};
  if (::statvfs(path.c_str(), &v) != 0) {
    err = errno;
    return false;
  }
  const uint64_t unit = v.f_frsize ? v.f_frsize : v.f_bsize;
  out.totalBytes = static_cast<uint64_t>(v.f_blocks) * unit;
  out.usedBytes = static_cast<uint64_t>(v.f_blocks >= v.f_bfree ? v.f_blocks - v.f_bfree : 0) * unit;
  // What unprivileged users can still fill; blocks reserved for root count in neither usedBytes
  // nor freeBytes, so their sum can be below totalBytes.
  out.freeBytes = static_cast<uint64_t>(v.f_bavail) * unit;
  out.freeInodes = static_cast<uint64_t>(v.f_favail);
  out.flags = static_cast<uint32_t>(v.f_flag);
  err = 0;
  return true;
}

}  // namespace korv::disk
