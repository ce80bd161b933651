#include "logmsglib.h"

#include <cstring>

namespace {

struct Entry {
  int number;
  const char* text;
};

constexpr Entry kMessages[] = {
    {1150, "1150-I [%d] ○,%s,%s,%s,%s,%s"},
    {1151, "1151-E [%d] ×,%s,%s,%s,%s,%s"},
    {1152, "1152-I [%d] ○,%s,%s,%s,%s,%s"},
    {1153, "1153-E [%d] ×,%s,%s,%s,%s,%s"},
    {1155, "1155-E [%d] ×,%s,%s,%s,%s,%s"},
    {1156, "1156-I [%d] ○,%s,%s,%s,%s,%s,%s,%s,%s"},
    {1157, "1157-E [%d] ×,%s,%s,%s,%s,%s,%s,%s,%s"},
    {1160, "1160-I [%d] ○,%s,%s,%s,%s"},
    {1161, "1161-E [%d] ×,%s,%s,%s,%s"},
    {1162, "1162-I [%d] ○,%s,%s,%s,%s"},
    {1163, "1163-E [%d] ×,%s,%s,%s,%s"},
};

}  // namespace

extern "C" {

const char* KorLogMessageText(int number) {
  for (const Entry& e : kMessages)
    if (e.number == number) return e.text;
  return nullptr;
}

int KorGetLogMessageEx(int number, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  const char* text = KorLogMessageText(number);
  if (!text) return 0;
  size_t n = std::strlen(text);
  if (n >= size) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // UTF-8 boundary
  }
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int KorGetLogMessage(int number, char* buffer) { return KorGetLogMessageEx(number, buffer, KOR_LOGMSG_MAX); }

}  // extern "C"
