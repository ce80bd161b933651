// A moved clock for a program under test: libfaketime preloaded into it.
// The faketime wrapper program is not used: it names a semaphore and a
// shared memory object after its own pid and leaves them behind when it is
// killed, and a later wrapper that gets the same pid then fails to start.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korv::test {

// As Debian's libfaketime package installs it.
inline const char* FakeClockLibrary() { return "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"; }

inline bool HaveFakeClock() { return std::filesystem::exists(FakeClockLibrary()); }

// The environment of a program whose clock starts at `faketime`, as the
// library's FAKETIME takes it: "@2024-03-10 12:00:00" (then running on),
// "@2026-12-18 23:49:50 x15" (fifteen times faster), "+1d".
inline std::vector<std::pair<std::string, std::string>> FakeClockEnv(const std::string& faketime) {
  return {{"LD_PRELOAD", FakeClockLibrary()}, {"FAKETIME", faketime}, {"FAKETIME_NO_CACHE", "1"}};
}

// The same as assignments in front of a shell command ("VAR='value' ...").
inline std::string FakeClockShellPrefix(const std::string& faketime) {
  std::string out;
  for (const auto& [name, value] : FakeClockEnv(faketime)) {
    out += name + "='";
    for (char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += "' ";
  }
  return out;
}

}  // namespace korv::test
