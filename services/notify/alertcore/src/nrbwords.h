// A request record read as its 4-byte words. A record is mostly zeros
// (its texts are short in their fields), so the journal's compact form and
// the request book's digest read the runs of words that are not zero, and
// skip the zero stretches 32 bytes at a time rather than word by word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "korvrecords/nrb.h"

namespace korv::notify::nrbwords {

inline constexpr size_t kWords = KORV_NRB_SIZE / 4;
static_assert(KORV_NRB_SIZE % 4 == 0 && kWords < 65536);

inline uint32_t Word(const unsigned char* p, size_t w) {
  uint32_t v;
  std::memcpy(&v, p + 4 * w, 4);
  return v;
}

// The first word at or after w that is not zero; kWords when none is.
inline size_t NextNonZero(const unsigned char* p, size_t w) {
  for (; w < kWords && (w & 7) != 0; ++w)
    if (Word(p, w) != 0) return w;
  for (; w + 8 <= kWords; w += 8) {
    uint64_t q[4];
    std::memcpy(q, p + 4 * w, sizeof q);
    if ((q[0] | q[1] | q[2] | q[3]) != 0) break;
  }
  for (; w < kWords; ++w)
    if (Word(p, w) != 0) return w;
  return kWords;
}

// One past the run of words that starts at w (not zero): a lone zero word
// inside a run stays in it (it costs less than a new run).
inline size_t RunEnd(const unsigned char* p, size_t w) {
  while (w < kWords && (Word(p, w) != 0 || (w + 1 < kWords && Word(p, w + 1) != 0))) ++w;
  return w;
}

// Calls f(first word, count) for each run of the record, in order.
template <class F>
void ForEachRun(const KorvNrb& nrb, F f) {
  const auto* p = reinterpret_cast<const unsigned char*>(&nrb);
  for (size_t w = NextNonZero(p, 0); w < kWords;) {
    const size_t end = RunEnd(p, w);
    f(w, end - w);
    w = NextNonZero(p, end);
  }
}

}  // namespace korv::notify::nrbwords
