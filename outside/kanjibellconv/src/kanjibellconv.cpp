/*
 * Computes row and cell of a double-byte CP932 character from its two bytes, without a table, and
 * prints them behind an "8".
 */
#include "kanjibellconv.h"

#include <cstdio>

extern "C" int kanjitobellcode(const char* text, char* code) {
  if (!code) return 0;
  code[0] = '\0';
  if (!text) return 0;
  const unsigned char s1 = static_cast<unsigned char>(text[0]);
  const unsigned char s2 = static_cast<unsigned char>(text[1]);
  int pair;
  if (s1 >= 0x81 && s1 <= 0x9F)
    pair = s1 - 0x81;
  else if (s1 >= 0xE0 && s1 <= 0xEF)
    pair = s1 - 0xC1;
  else
    return 0;
  if (s2 < 0x40 || s2 == 0x7F || s2 > 0xFC) return 0;
  int ku, ten;
  if (s2 >= 0x9F) {
    ku = pair * 2 + 2;
    ten = s2 - 0x9E;
  } else {
    ku = pair * 2 + 1;
    // 0x7F is no second byte, so values above it move down by one: 0x7E gives cell 63, 0x80 gives
    // 64.
    ten = s2 - 0x3F - (s2 >= 0x80 ? 1 : 0);
  }
  if (ku < 1 || ku > 94 || ten < 1 || ten > 94) return 0;
  std::snprintf(code, 8, "8%02d%02d", ku, ten);
  return 1;
}
