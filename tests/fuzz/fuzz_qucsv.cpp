// fuzz-libs: korvclibutil
// CSV lines and the multi-byte helpers of the service side on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clibutil/qu.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char kSeps[] = {',', '\t', ';', ' '};
  static const int kCodes[] = {QU_CODE_SBCS, QU_CODE_SJIS, QU_CODE_EUCJP, QU_CODE_UTF8};
  const char sep = kSeps[data[0] & 3];
  const int code = kCodes[(data[0] >> 2) & 3];
  const size_t small = 1 + (data[1] % 16);
  // A terminated copy of exactly the input: the readers must stop at the zero.
  char* line = static_cast<char*>(std::malloc(size - 1));
  std::memcpy(line, data + 2, size - 2);
  line[size - 2] = '\0';

  // Every field, then each quoted and read back alone.
  std::vector<std::string> fields;
  if (QU_CSV* csv = QU_Csv_Create(line, sep)) {
    csv->codeType = code;
    QU_STR* s = QU_Str_Create(0);
    while (fields.size() < 64 && QU_Csv_NextField(csv, s) == 0) fields.emplace_back(QU_Str_GetString(s));
    QU_Str_Free(s);
    std::free(csv);
  }
  // The fields quoted and joined again read back the same (a line of one
  // empty field is an empty line, which has none).
  if (!fields.empty() && !(fields.size() == 1 && fields[0].empty())) {
    QU_STR* joined = QU_Str_Create(0);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i != 0) QU_Str_AppendChar(joined, sep);
      KORV_FUZZ_CHECK(QU_Csv_Quote(fields[i].c_str(), sep, joined) == 0);
    }
    QU_CSV* back = QU_Csv_Create(QU_Str_GetString(joined), sep);
    KORV_FUZZ_CHECK(back);
    QU_STR* s = QU_Str_Create(0);
    for (const std::string& f : fields) {
      KORV_FUZZ_CHECK(QU_Csv_NextField(back, s) == 0);
      KORV_FUZZ_CHECK(f == QU_Str_GetString(s));
    }
    KORV_FUZZ_CHECK(QU_Csv_NextField(back, s) == 1003);
    QU_Str_Free(s);
    QU_Str_Free(joined);
    std::free(back);
  }

  // Small buffers, numbers and skips.
  if (QU_CSV* csv = QU_Csv_Create(line, sep)) {
    csv->codeType = code;
    std::vector<char> buf(small);
    for (int i = 0; i < 64; ++i) {
      int v = 0;
      int r = QU_Csv_GetNextInt(csv, -1000, 1000, &v);
      if (r == 0) KORV_FUZZ_CHECK(v >= -1000 && v <= 1000);
      r = QU_Csv_GetNextField(csv, buf.data(), buf.size());
      if (r == 0 || r == 1002) KORV_FUZZ_CHECK(std::strlen(buf.data()) < buf.size());
      if (QU_Csv_SkipField(csv) == 1003 && r == 1003) break;
    }
    std::free(csv);
  }

  // Character helpers over the same text.
  for (const char* p = line; *p;) {
    const char* next = QU_Mb_NextChar(p, code);
    KORV_FUZZ_CHECK(next > p && next <= line + (size - 2));
    p = next;
  }
  size_t limit = small;
  QU_Mb_FitLength(line, size - 2, &limit, code);
  KORV_FUZZ_CHECK(limit <= small);
  std::vector<char> half(small);
  QU_Mb_ToHalfWidthDigits(line, code, half.data(), half.size());
  QU_Mb_MatchWildcard(line, code, "*a?*");
  const size_t mid = (size - 2) / 2;
  std::string pattern(line, std::strlen(line) < mid ? std::strlen(line) : mid);
  QU_Mb_MatchWildcard(pattern.c_str(), code, line);
  QU_Mb_FindString(line, pattern.c_str(), code);
  QU_Mb_StrStrSjis(line, pattern.c_str());
  QU_Mb_StrNCmpSjisEx(line, pattern.c_str(), small, nullptr);
  for (const char* l = line; l; l = QU_NextLineEx(l, nullptr)) KORV_FUZZ_CHECK(l <= line + (size - 2));
  std::free(line);
  return 0;
}
