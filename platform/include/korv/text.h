// Small text helpers shared by every module (UTF-8 or ASCII text).
#pragma once
#include <string>
#include <string_view>

namespace korv::text {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal without regard to ASCII letter case; other bytes compare exactly.
constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

constexpr bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

// The UTF-8 text with ASCII and fullwidth Latin capitals (A-Z, U+FF21 to
// U+FF3A) as small letters, every other byte as it is, so that two texts
// match without regard to letter case, as the CP932 comparisons of the
// product do, when their folds match: a fold keeps the byte length, and an
// offset in the fold is one in the text.
inline std::string FoldNoCase(std::string_view s) {
  std::string f(s);
  for (size_t i = 0; i < f.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(f[i]);
    if (c >= 'A' && c <= 'Z') {
      f[i] = static_cast<char>(c + 32);
    } else if (c == 0xEF && i + 2 < f.size() && static_cast<unsigned char>(f[i + 1]) == 0xBC) {
      // U+FF21..U+FF3A are EF BC A1..BA; U+FF41..U+FF5A are EF BD 81..9A.
      const unsigned char t = static_cast<unsigned char>(f[i + 2]);
      if (t >= 0xA1 && t <= 0xBA) {
        f[i + 1] = static_cast<char>(0xBD);
        f[i + 2] = static_cast<char>(t - 0x20);
      }
      i += 2;
    }
  }
  return f;
}

// Blanks and control characters dropped at both ends.
inline std::string TrimControls(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace korv::text
