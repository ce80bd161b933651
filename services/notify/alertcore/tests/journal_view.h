// The request journal as the tests read it: the blocks that are not done
// with (kind word not 0). A drained journal may keep its blocks for reuse.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "korv/test/fixture.h"

namespace journalview {

inline constexpr size_t kHeader = 12;
inline constexpr size_t kBlock = 21828;

// -1 when the file is missing or not a journal.
inline long BlocksNotDone(const std::filesystem::path& journal) {
  const std::string b = korv::test::ReadFileBytes(journal);
  if (b.size() < kHeader) return -1;
  long n = 0;
  for (size_t at = kHeader; at + kBlock <= b.size(); at += kBlock) {
    int32_t kind = 0;
    std::memcpy(&kind, b.data() + at + 8, sizeof kind);
    if (kind != 0) ++n;
  }
  return n;
}

}  // namespace journalview
