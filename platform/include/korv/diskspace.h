// A file system's space as df shows it to a person. Every program that
// reports or compares a disk's use (the disk monitor, its editor, the power
// monitor's disk reading, the machine report) measures through here, so one
// installation gives one answer.
//
// The blocks a file system keeps for root (ext4 keeps 5 % by default) are
// neither used nor free: an ordinary program cannot write them, so a disk
// whose programs find it full reads 100 %, not 95 %.
#pragma once

#include <cstdint>
#include <string>

namespace korv::disk {

struct Space {
  uint64_t totalBytes = 0;  // the file system's size (df's "Size")
  uint64_t usedBytes = 0;   // blocks in use (df's "Used")
  uint64_t freeBytes = 0;   // what ordinary programs may still write (df's "Avail")
  uint64_t freeInodes = 0;  // files ordinary programs may still make
  uint32_t flags = 0;       // the mount flags statvfs gives (ST_RDONLY, ...)
};

// The use in percent as df's "Use%": used / (used + free), rounded up;
// 0 when both are 0.
int UsedPercent(uint64_t usedBytes, uint64_t freeBytes);
inline int UsedPercent(const Space& s) { return UsedPercent(s.usedBytes, s.freeBytes); }

// The space of the file system that holds path. False with err (an errno
// value) when it cannot be read.
bool Measure(const std::string& path, Space& out, int& err);

}  // namespace korv::disk
