#include "bellkanjiconv.h"

extern "C" int bellcodetokanji(const char* code, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  if (!code || code[0] != '8') return 0;
  for (int i = 1; i < 5; ++i)
    if (code[i] < '0' || code[i] > '9') return 0;
  const int ku = (code[1] - '0') * 10 + (code[2] - '0');
  const int ten = (code[3] - '0') * 10 + (code[4] - '0');
  if (ku < 1 || ku > 94 || ten < 1 || ten > 94) return 0;
  const int pair = (ku - 1) / 2;
  const int s1 = pair + (pair <= 30 ? 0x81 : 0xC1);
  int s2;
  if (ku % 2 == 1)
    s2 = ten + 0x3F + (ten >= 64 ? 1 : 0);
  else
    s2 = ten + 0x9E;
  out[0] = static_cast<char>(s1);
  out[1] = static_cast<char>(s2);
  out[2] = '\0';
  return 1;
}
