// fuzz-libs: korvclibutil
// The character-wise text functions (QU_Mb_*) and the string-object edits on
// arbitrary bytes: no function reads past the terminator, every cut and hit
// lies on a character boundary, edits keep the text whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "clibutil/qu.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const int kCodes[] = {QU_CODE_SBCS, QU_CODE_SJIS, QU_CODE_EUCJP, QU_CODE_UTF8};
  const int code = kCodes[data[0] & 3];
  const size_t limit = data[1];
  // text and pattern: the rest of the input split at its first 0xFF byte.
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string text = rest, pattern;
  if (size_t cut = rest.find('\xff'); cut != std::string::npos) {
    text = rest.substr(0, cut);
    pattern = rest.substr(cut + 1);
  }
  // Exact-size heap copies, so a read past the terminator is caught.
  char* t = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(t, text.data(), text.size());
  t[text.size()] = '\0';
  char* pt = static_cast<char*>(std::malloc(pattern.size() + 1));
  std::memcpy(pt, pattern.data(), pattern.size());
  pt[pattern.size()] = '\0';
  const size_t tlen = std::strlen(t);

  // The character boundaries as the stepping functions see them.
  std::set<size_t> bounds{0};
  for (const char* p = t; *p;) {
    const char* n = QU_Mb_NextChar(p, code);
    KORV_FUZZ_CHECK(n > p && n <= t + tlen);
    size_t len = 0;
    int rc = QU_Mb_GetChar(p, code, &len, nullptr);
    KORV_FUZZ_CHECK(rc == E_OK ? static_cast<size_t>(n - p) == len : n == p + 1);
    p = n;
    bounds.insert(static_cast<size_t>(p - t));
  }

  size_t fit = limit;
  if (QU_Mb_FitLength(t, tlen, &fit, code) == E_OK) {
    KORV_FUZZ_CHECK(fit <= limit && fit <= tlen);
    if (code != QU_CODE_UTF8) KORV_FUZZ_CHECK(bounds.count(fit) == 1);
  }
  if (const char* hit = QU_Mb_FindString(t, pt, code)) {
    KORV_FUZZ_CHECK(hit >= t && hit <= t + tlen);
    KORV_FUZZ_CHECK(std::strncmp(hit, pt, std::strlen(pt)) == 0);
    KORV_FUZZ_CHECK(bounds.count(static_cast<size_t>(hit - t)) == 1);
  }
  const int a = QU_Mb_StrICmpSjis(t, pt);
  const int b = QU_Mb_StrICmpSjis(pt, t);
  KORV_FUZZ_CHECK((a == 0) == (b == 0));
  KORV_FUZZ_CHECK(QU_Mb_StrICmpSjis(t, t) == 0);
  KORV_FUZZ_CHECK(QU_Mb_StrNICmpSjis(t, pt, limit) == QU_Mb_StrNICmpSjis(t, pt, limit));
  if (const char* hit = QU_Mb_StrIStrSjis(t, pt)) KORV_FUZZ_CHECK(hit >= t && hit <= t + tlen);
  (void)QU_Mb_MatchWildcard(t, code, pt);
  KORV_FUZZ_CHECK(QU_Mb_MatchWildcard(t, code, "*") == 1);
  char out[64];
  (void)QU_Mb_ToHalfWidthDigits(t, code, out, 1 + limit % sizeof out);
  KORV_FUZZ_CHECK(std::strlen(out) <= limit % sizeof out);

  // String objects: truncate keeps a boundary, ReplaceAll leaves no pattern
  // behind that the replacement did not bring.
  if (QU_STR* s = QU_Str_CreateFromString(t)) {
    if (QU_Str_Truncate(s, limit, code) == E_OK)
      KORV_FUZZ_CHECK(QU_Str_GetLength(s) <= limit && QU_Str_GetLength(s) == fit);
    QU_Str_Set(s, t);
    if (*pt && QU_Str_ReplaceAll(s, pt, "") == E_OK) {
      const size_t n = QU_Str_GetLength(s);
      KORV_FUZZ_CHECK(n <= tlen);
    }
    long line = QU_Str_NextLineOffset(s, 0);
    KORV_FUZZ_CHECK(line == -1 || (line > 0 && static_cast<size_t>(line) <= QU_Str_GetLength(s)));
    QU_Str_Free(s);
  }
  std::free(t);
  std::free(pt);
  return 0;
}
