// Type marks that the handle-based objects carry, so that a wrong handle is
// refused instead of being used.
#pragma once
#include <cstdint>

namespace clibutil {

constexpr uint32_t Mark(const char (&m)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(m[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(m[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(m[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(m[3])) << 24;
}

inline constexpr uint32_t kAryMark = Mark("ARY_");
inline constexpr uint32_t kIniMark = Mark("INI_");
inline constexpr uint32_t kMtxMark = Mark("MTX_");
inline constexpr uint32_t kMapMark = Mark("SMP_");
inline constexpr uint32_t kMapEntryMark = Mark("SME_");
inline constexpr uint32_t kDeadMark = Mark("DEAD");

}  // namespace clibutil
