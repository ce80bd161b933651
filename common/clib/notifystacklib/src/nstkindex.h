// The status store's index of where each entry's last record stands.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace korv::nstk::status {

// Where an entry's last record stands: its offset and its size (head,
// payload and padding).
struct Loc {
  uint64_t at = 0;
  uint32_t size = 0;
};

// The store's index, number -> Loc: a table of words, each a number (24
// bits), an offset (in 8-byte units, 29 bits) and a size (in 8-byte units,
// 11 bits), found by linear probing; what does not fit a word (a number or
// offset past its range, a record over 16 KB) is kept beside. A stack of
// 100,000 entries takes two megabytes here.
class Index {
 public:
  bool Find(int32_t n, Loc& out) const {
    if (!Packs(n, Loc{})) return FindBig(n, out);
    if (slots_.empty()) return FindBig(n, out);
    for (size_t i = Home(n);; i = (i + 1) & (slots_.size() - 1)) {
      const uint64_t w = slots_[i];
      if (w == 0) return FindBig(n, out);
      if (Key(w) == n) {
        out = Unpack(w);
        return true;
      }
    }
  }
  void Set(int32_t n, Loc loc) {
    Erase(n);
    if (!Packs(n, loc)) {
      big_[n] = loc;
      return;
    }
    if ((used_ + 1) * 10 > slots_.size() * 7) Grow();
    size_t i = Home(n);
    while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = Pack(n, loc);
    ++used_;
  }
  void Erase(int32_t n) {
    if (big_.erase(n) || slots_.empty() || !Packs(n, Loc{})) return;
    size_t i = Home(n);
    for (;; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == 0) return;
      if (Key(slots_[i]) == n) break;
    }
    // Backward shift: the words after it that belong before the hole move up.
    const size_t mask = slots_.size() - 1;
    for (size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
      if (slots_[j] == 0) break;
      const size_t home = Home(Key(slots_[j]));
      // j's word may fill the hole when its home does not lie in (i, j].
      if (((j - home) & mask) >= ((j - i) & mask)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = 0;
    --used_;
  }
  size_t Size() const { return used_ + big_.size(); }
  void Clear() {
    slots_.clear();
    shift_ = 32;
    used_ = 0;
    big_.clear();
  }
  template <class F>
  void ForEach(F f) const {
    for (uint64_t w : slots_)
      if (w != 0) f(Key(w), Unpack(w));
    for (const auto& [n, loc] : big_) f(n, loc);
  }

 private:
  static bool Packs(int32_t n, Loc loc) {
    return n > 0 && n < (1 << 24) && loc.at / 8 < (uint64_t{1} << 29) && loc.size / 8 < (1u << 11);
  }
  static uint64_t Pack(int32_t n, Loc loc) {
    return static_cast<uint64_t>(n) << 40 | (loc.at / 8) << 11 | loc.size / 8;
  }
  static int32_t Key(uint64_t w) { return static_cast<int32_t>(w >> 40); }
  static Loc Unpack(uint64_t w) { return Loc{((w >> 11) & ((uint64_t{1} << 29) - 1)) * 8, static_cast<uint32_t>(w & 0x7FF) * 8}; }
  // The high bits of the product: numbers close together land apart.
  size_t Home(int32_t n) const { return (static_cast<uint32_t>(n) * 2654435769u) >> shift_; }
  bool FindBig(int32_t n, Loc& out) const {
    const auto it = big_.find(n);
    if (it == big_.end()) return false;
    out = it->second;
    return true;
  }
  void Grow() {
    std::vector<uint64_t> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    shift_ = 32 - std::countr_zero(slots_.size());
    used_ = 0;
    for (uint64_t w : old)
      if (w != 0) {
        size_t i = Home(Key(w));
        while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = w;
        ++used_;
      }
  }
  std::vector<uint64_t> slots_;
  int shift_ = 32;
  size_t used_ = 0;
  std::unordered_map<int32_t, Loc> big_;
};

}  // namespace korv::nstk::status
