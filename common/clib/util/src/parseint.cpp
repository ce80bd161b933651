/*
 * Parses decimal text into an int, or into thousandths held in an int: "12.345" becomes 12345.
 * parse_shifted_num joins parse_int_part, which narrows the range of parse_long, with
 * parse_fraction. Each function returns 1 on success and 0 on failure, and writes its outputs only
 * on success.
 */
#include "clibutil/parseint.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {
constexpr int kIntPartMax = INT_MAX / 1000;  // 2147483
}

extern "C" int parse_long(const char* str, int* out_num, const char** out_pos) {
  if (!str || !out_num || !out_pos) return 0;
  // strtol sets errno on an error but does not clear it, so an old value would look like a
  // failure.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(str, &end, 10);
  if (end == str) return 0;
  if (errno == ERANGE && (v == LONG_MAX || v == LONG_MIN)) return 0;
  if (errno != 0 && v == 0) return 0;
  // long is 64 bits here: the int's range is checked on our side.
  if (v > INT_MAX || v < INT_MIN) return 0;
  *out_num = static_cast<int>(v);
  *out_pos = end;
  return 1;
}

extern "C" int parse_int_part(const char* str, int* out_num, const char** out_pos) {
  if (!str || !out_num || !out_pos) return 0;
  int v = 0;
  const char* pos = nullptr;
  if (!parse_long(str, &v, &pos)) return 0;
  if (v > kIntPartMax || v < -kIntPartMax) return 0;
  *out_num = v;
  *out_pos = pos;
  return 1;
}

extern "C" int parse_fraction(const char* flac, int* out_flac, const char** out_pos) {
  if (!flac || !out_flac || !out_pos || *flac != '.') return 0;
  const char* p = flac + 1;
  int value = 0;
  int scale = 100;
  int taken = 0;
  // ".5" gives 500 and a lone "." gives 0. ".1234" gives 123 with out_pos at the '4': further
  // digits are not rounded in.
  for (; taken < 3 && p[taken] >= '0' && p[taken] <= '9'; ++taken) {
    value += (p[taken] - '0') * scale;
    scale /= 10;
  }
  *out_flac = value;
  *out_pos = p + taken;
  return 1;
}

extern "C" int parse_shifted_num(const char* str, int strict, int* out_shiftedNum) {
  if (!str || !out_shiftedNum) return 0;
  int whole = 0;
  const char* pos = nullptr;
  if (!parse_int_part(str, &whole, &pos)) return 0;
  // The sign: "-0.5" has an integer part of 0.
  const char* s = str;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  const bool negative = whole < 0 || *s == '-';
  int fraction = 0;
  if (*pos == '.') {
    if (!parse_fraction(pos, &fraction, &pos)) return 0;
  }
  // "1.2345" leaves "5" unread: strict refuses it, otherwise the result is 1234.
  if (strict && *pos != '\0') return 0;
  // 64 bits, then the range: -2147483.649 must not wrap into a valid value.
  const int64_t value = static_cast<int64_t>(whole) * 1000 + (negative ? -fraction : fraction);
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  *out_shiftedNum = static_cast<int>(value);
  return 1;
}
