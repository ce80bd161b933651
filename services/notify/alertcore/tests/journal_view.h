// The request journal as the tests read it: its places, and the blocks that
// are not done with (kind word not 0, as written or as the marks beside it
// say). A drained journal may keep its places for reuse.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/test/fixture.h"

namespace journalview {

inline constexpr size_t kHeader = 4096;
inline constexpr size_t kPlace = 4096;  // a place: one page
// The places a journal is made with, written ahead of their first use.
inline constexpr size_t kAhead = 8u << 20;
// The word that marks a page as a block's second, third, ... page.
inline constexpr int32_t kContinued = 0x4e4f434b;
// The layouts of earlier builds, as such a journal is found at a start:
// places of 24,576 bytes, and before them nrb.dat's.
inline constexpr size_t kPlacesBlock = 24576;
inline constexpr size_t kOldHeader = 12;
inline constexpr size_t kOldBlock = 21828;

inline std::filesystem::path MarksOf(const std::filesystem::path& journal) {
  return std::filesystem::path(journal).replace_extension(".mrk");
}

struct Block {
  int32_t sum = 0, state = 0, kind = 0;
};

// Each place's words as they count (the marks applied to a block's first
// page; a block's further pages have kind kContinued); empty when the file
// is missing or not a journal.
inline std::vector<Block> Places(const std::filesystem::path& journal) {
  const std::string b = korv::test::ReadFileBytes(journal);
  const std::string m = korv::test::ReadFileBytes(MarksOf(journal));
  std::vector<Block> out;
  if (b.size() < kHeader) return out;
  for (size_t at = kHeader; at + kPlace <= b.size(); at += kPlace) {
    Block blk;
    std::memcpy(&blk.sum, b.data() + at, 4);
    std::memcpy(&blk.state, b.data() + at + 4, 4);
    std::memcpy(&blk.kind, b.data() + at + 8, 4);
    const size_t i = (at - kHeader) / kPlace;
    if (m.size() >= 16 * (i + 1) && blk.kind != kContinued) {
      int32_t mark[4];
      std::memcpy(mark, m.data() + 16 * i, sizeof mark);
      // A mark counts for the block it names (the service also checks the
      // number; here the sum is enough).
      if (mark[1] == blk.sum && blk.kind != 0) {
        blk.state = mark[2];
        blk.kind = mark[3];
      }
    }
    out.push_back(blk);
  }
  return out;
}

// -1 when the file is missing or not a journal.
inline long BlocksNotDone(const std::filesystem::path& journal) {
  const std::string b = korv::test::ReadFileBytes(journal);
  if (b.size() < kHeader) return -1;
  long n = 0;
  for (const Block& blk : Places(journal))
    if (blk.kind != 0 && blk.kind != kContinued) ++n;
  return n;
}

}  // namespace journalview
