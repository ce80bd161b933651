// Small helpers of the commiolib tests.
#pragma once
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "commiolib.h"

namespace commio_test {

// A record whose bytes follow from its tag, so a mixed-up or cut record shows.
inline std::vector<uint8_t> Record(size_t size, uint32_t tag) {
  std::vector<uint8_t> r(size);
  uint32_t x = tag * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    r[i] = static_cast<uint8_t>(x >> 16);
  }
  if (size >= 4) std::memcpy(r.data(), &tag, 4);
  return r;
}

// The tag of a record when every byte is as Record made it, else -1.
inline long long CheckRecord(const std::vector<uint8_t>& r) {
  if (r.size() < 4) return -1;
  uint32_t tag;
  std::memcpy(&tag, r.data(), 4);
  return Record(r.size(), tag) == r ? static_cast<long long>(tag) : -1;
}

inline timeval Ms(long ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

// Selects over the channels; the set is kept for the ISSET checks.
inline int Select(KorSimFdSet& set, std::initializer_list<int> channels, long timeoutMs) {
  KOR_SIM_FD_ZERO(&set);
  for (int c : channels) KOR_SIM_FD_SET(c, &set);
  timeval tv = Ms(timeoutMs);
  return KOR_SIM_SELECT(0, &set, nullptr, nullptr, timeoutMs < 0 ? nullptr : &tv);
}

// Which of the channels the last select marked.
inline std::vector<int> Marked(const KorSimFdSet& set, std::initializer_list<int> channels) {
  std::vector<int> out;
  for (int c : channels)
    if (KOR_SIM_FD_ISSET(c, &set)) out.push_back(c);
  return out;
}

}  // namespace commio_test
