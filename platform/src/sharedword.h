// A 64-bit number that every process of one system root shares through a
// small mapped file under the root: a writer raises it after a change, and
// readers keep what they read while it stays. Inside the platform layer only.
#pragma once
#include <cstdint>
#include <string>

namespace korv::detail {

struct SharedWord {
  uint64_t* word = nullptr;  // null: the file cannot be mapped, nothing may be kept
  bool writable = false;     // mapped read-only where this process may not write it
  bool tried = false;        // once per root, name and process
};

// The word of root/name, mapped at the first call (the file made by the
// rule of modes where it is missing). Entries live as long as the process.
const SharedWord& SharedWordOf(const std::string& root, const std::string& name);
uint64_t Load(const SharedWord& w);
// Raises it; nothing when it is not mapped writable.
void Raise(const SharedWord& w);

// The system root as SysRoot() gives it, kept while KORVANE_SYSROOT stays;
// empty when it cannot be had.
std::string CurrentRoot();

}  // namespace korv::detail
