// Character-wise helpers for single-byte, Shift_JIS (CP932), EUC-JP and
// UTF-8 text. None of them reads past the terminator or the given end.
#include <cstring>

#include "clibutil/qu.h"

namespace {

// Steps through multi-byte text one whole character at a time, so that searching, comparing,
// cutting and matching do not mistake a trail byte for a character of its own. LeadLength
// classifies a first byte, CharLen checks that the rest of the character is present, and Step
// turns a bad byte into a one-byte move so that loops keep advancing. The Shift_JIS comparers take
// another path: SjisValue packs each character into a number, which goes to a replaceable compare
// function. No state is kept between calls.
bool KnownType(int type) {
  return type == QU_CODE_SBCS || type == QU_CODE_SJIS || type == QU_CODE_SJIS2 ||
         type == QU_CODE_EUCJP || type == QU_CODE_UTF8;
}

bool IsSjis(int type) { return type == QU_CODE_SJIS || type == QU_CODE_SJIS2; }

// Bytes of the character that b starts, 0 when b cannot start one. Shift_JIS
// takes the CP932 lead bytes, the IBM extensions at 0xFA-0xFC included.
size_t LeadLength(unsigned char b, int type) {
  switch (type) {
    case QU_CODE_SBCS:
      return 1;
    case QU_CODE_SJIS:
    case QU_CODE_SJIS2:
      // The bytes from 0xA1 to 0xDF are half-width katakana, which take one byte although their
      // high bit is set.
      if (b <= 0x7F || (b >= 0xA0 && b <= 0xDF)) return 1;
      if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) return 2;
      return 0;
    case QU_CODE_EUCJP:
      if (b <= 0x7F) return 1;
      if (b == 0x8E || (b >= 0xA1 && b <= 0xFE)) return 2;
      return 0;
    case QU_CODE_UTF8:
      if (b <= 0x7F) return 1;
      // 0x80-0xBF are trail bytes, and 0xC0 and 0xC1 could begin only overlong forms, so they fall
      // through to 0.
      if (b >= 0xC2 && b <= 0xDF) return 2;
      if (b >= 0xE0 && b <= 0xEF) return 3;
      // 0xF4 is the last lead byte that can stay within U+10FFFF.
      if (b >= 0xF0 && b <= 0xF4) return 4;
      return 0;
    default:
      return 0;
  }
}

// Length of the character at p (within [p, end)), 0 when it is bad or cut.
size_t CharLen(const char* p, const char* end, int type) {
  size_t n = LeadLength(static_cast<unsigned char>(*p), type);
  if (n == 0) return 0;
  for (size_t i = 1; i < n; ++i) {
    // The end test comes before the read, so text bounded by end needs no terminator.
    if ((end && p + i >= end) || p[i] == '\0') return 0;
  }
  return n;
}

// Length to step over: a bad byte counts as one.
size_t Step(const char* p, const char* end, int type) {
  size_t n = CharLen(p, end, type);
  return n ? n : 1;
}

bool AtEnd(const char* p, const char* end) { return (end && p >= end) || *p == '\0'; }

// Reads one character and advances p, with the lead byte in the low half: 0x82 0x60 becomes
// 0x6082. At the terminator it returns 0 without moving, so further calls stay there. A lead byte
// directly before the terminator counts as a single byte.
unsigned SjisValue(const unsigned char*& p) {
  unsigned c = *p;
  if (c == 0) return 0;
  if (LeadLength(static_cast<unsigned char>(c), QU_CODE_SJIS) == 2 && p[1] != 0) {
    unsigned v = c + 256u * p[1];
    p += 2;
    return v;
  }
  ++p;
  return c;
}

// Maps a full-width digit to ASCII by its distance from full-width zero: Shift_JIS 0x82 0x52 gives
// '0' + (0x52 - 0x4F) = '3'. When it returns false, out is not written.
bool FullWidthDigit(const char* p, size_t len, int type, char* out) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  if (IsSjis(type) && len == 2 && u[0] == 0x82 && u[1] >= 0x4F && u[1] <= 0x58) {
    *out = static_cast<char>('0' + (u[1] - 0x4F));
    return true;
  }
  if (type == QU_CODE_EUCJP && len == 2 && u[0] == 0xA3 && u[1] >= 0xB0 && u[1] <= 0xB9) {
    *out = static_cast<char>('0' + (u[1] - 0xB0));
    return true;
  }
  if (type == QU_CODE_UTF8 && len == 3 && u[0] == 0xEF && u[1] == 0xBC && u[2] >= 0x90 &&
      u[2] <= 0x99) {
    *out = static_cast<char>('0' + (u[2] - 0x90));
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

// Both outputs are optional and are written only on success. The bytes get no terminator, and the
// buffer must hold the longest character of the code type, up to 4 bytes for UTF-8.
int QU_Mb_GetChar(const char* text, int codeType, size_t* length, unsigned char* bytes) {
  if (!text) return E_NULL_ARGS;
  if (!KnownType(codeType)) return E_NOT_SUPPORTED;
  if (*text == '\0') return E_NOT_FOUND;
  size_t n = CharLen(text, nullptr, codeType);
  if (n == 0) return E_BAD_DATA;
  if (length) *length = n;
  if (bytes) std::memcpy(bytes, text, n);
  return E_OK;
}

int QU_Mb_GetCharSjis(const char* text, size_t* length, unsigned char* bytes) {
  return QU_Mb_GetChar(text, QU_CODE_SJIS, length, bytes);
}

int QU_Mb_GetCharEuc(const char* text, size_t* length, unsigned char* bytes) {
  return QU_Mb_GetChar(text, QU_CODE_EUCJP, length, bytes);
}

int QU_Mb_GetCharUtf8(const char* text, size_t* length, unsigned char* bytes) {
  return QU_Mb_GetChar(text, QU_CODE_UTF8, length, bytes);
}

int QU_Mb_IsSjisLeadByte(unsigned char b) { return LeadLength(b, QU_CODE_SJIS) == 2 ? 1 : 0; }

const char* QU_Mb_NextChar(const char* text, int codeType) {
  if (!text) return nullptr;
  if (*text == '\0') return text;
  // An unknown code type or a bad character moves one byte, so a caller's loop still reaches the
  // terminator.
  size_t n = KnownType(codeType) ? CharLen(text, nullptr, codeType) : 0;
  return text + (n ? n : 1);
}

int QU_Mb_CharEqual(const char* a, const char* b, int codeType) {
  if (!a || !b || !KnownType(codeType)) return 0;
  // Step gives 1 at a terminator, so two ended strings compare equal here.
  size_t na = Step(a, nullptr, codeType);
  size_t nb = Step(b, nullptr, codeType);
  return na == nb && std::memcmp(a, b, na) == 0 ? 1 : 0;
}

const char* QU_Mb_FindString(const char* text, const char* pattern, int codeType) {
  return QU_Mb_FindStringEx(text, nullptr, pattern, codeType);
}

const char* QU_Mb_FindStringEx(const char* text, const char* end, const char* pattern,
                               int codeType) {
  if (!text || !pattern || !KnownType(codeType)) return nullptr;
  size_t plen = std::strlen(pattern);
  if (plen == 0) return text;
  // Matches are tried only where a character starts. In Shift_JIS the pair 0x83 0x5C holds a
  // backslash byte as its trail, and a search for a backslash steps over it.
  for (const char* p = text; !AtEnd(p, end); p += Step(p, end, codeType)) {
    size_t i = 0;
    while (i < plen && !AtEnd(p + i, end) && p[i] == pattern[i]) ++i;
    if (i == plen) return p;
  }
  return nullptr;
}

int QU_Mb_CompareByte(unsigned a, unsigned b) { return static_cast<int>(a) - static_cast<int>(b); }

int QU_Mb_CompareCharNoCase(unsigned a, unsigned b) {
  auto fold = [](unsigned c) {
    if (c >= 0x41 && c <= 0x5A) return c + 0x20;
    // The trail byte sits in the high half, so adding 0x2100 turns 0x6082 (full-width A) into
    // 0x8182 (full-width a). The low-byte test keeps out other characters inside the numeric
    // range, such as 0x6083.
    if (c >= 0x6082 && c <= 0x7982 && (c & 0xFF) == 0x82) return c + 0x2100;  // full-width A-Z
    return c;
  };
  return static_cast<int>(fold(a)) - static_cast<int>(fold(b));
}

int QU_Mb_CompareByteNoCase(unsigned a, unsigned b) { return QU_Mb_CompareCharNoCase(a, b); }

int QU_Mb_StrICmpSjis(const char* a, const char* b) {
  return QU_Mb_StrNCmpSjisEx(a, b, SIZE_MAX, QU_Mb_CompareCharNoCase);
}

const char* QU_Mb_StrIStrSjis(const char* text, const char* pattern) {
  return QU_Mb_StrStrSjisEx(text, pattern, QU_Mb_CompareCharNoCase);
}

int QU_Mb_StrNCmpSjis(const char* a, const char* b, size_t n) {
  return QU_Mb_StrNCmpSjisEx(a, b, n, QU_Mb_CompareByte);
}

int QU_Mb_StrNICmpSjis(const char* a, const char* b, size_t n) {
  return QU_Mb_StrNCmpSjisEx(a, b, n, QU_Mb_CompareCharNoCase);
}

int QU_Mb_StrCmpSjis(const char* a, const char* b, QU_MB_CHARCMP compare) {
  return QU_Mb_StrNCmpSjisEx(a, b, SIZE_MAX, compare);
}

// Null sorts before any string, and two nulls are equal. n counts bytes of a, but characters are
// read whole: with n = 1, a two-byte character at the start is still compared in full. SIZE_MAX
// serves as no limit.
int QU_Mb_StrNCmpSjisEx(const char* a, const char* b, size_t n, QU_MB_CHARCMP compare) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  if (!compare) compare = QU_Mb_CompareByte;
  auto pa = reinterpret_cast<const unsigned char*>(a);
  auto pb = reinterpret_cast<const unsigned char*>(b);
  auto start = pa;
  while (static_cast<size_t>(pa - start) < n) {
    unsigned ca = SjisValue(pa);
    unsigned cb = SjisValue(pb);
    int r = compare(ca, cb);
    if (r != 0) return r;
    if (ca == 0) return 0;
  }
  return 0;
}

const char* QU_Mb_StrStrSjis(const char* text, const char* pattern) {
  return QU_Mb_StrStrSjisEx(text, pattern, QU_Mb_CompareByte);
}

const char* QU_Mb_StrStrSjisEx(const char* text, const char* pattern, QU_MB_CHARCMP compare) {
  if (!text || !pattern) return nullptr;
  if (!compare) compare = QU_Mb_CompareByte;
  if (*pattern == '\0') return text;
  for (auto t = reinterpret_cast<const unsigned char*>(text); *t;) {
    auto pt = t;
    auto pp = reinterpret_cast<const unsigned char*>(pattern);
    bool match = true;
    while (*pp) {
      unsigned cp = SjisValue(pp);
      unsigned ct = SjisValue(pt);
      // The end of the text is tested before compare is called, so a custom comparer cannot match
      // a pattern character against the terminator.
      if (ct == 0 || compare(ct, cp) != 0) {
        match = false;
        break;
      }
    }
    if (match) return reinterpret_cast<const char*>(t);
    // Called only to move t past one character, which keeps the next attempt on a character
    // boundary.
    SjisValue(t);
  }
  return nullptr;
}

// Lowers *limit to the longest prefix that does not split a character. On input *limit is the room
// available, on output the bytes to keep, and it never exceeds length.
int QU_Mb_FitLength(const char* text, size_t length, size_t* limit, int codeType) {
  if (!text || !limit) return E_NULL_ARGS;
  if (!KnownType(codeType)) return E_NOT_SUPPORTED;
  size_t m = length < *limit ? length : *limit;
  if (codeType == QU_CODE_SBCS) {
    *limit = m;
    return E_OK;
  }
  if (codeType == QU_CODE_UTF8) {
    auto u = reinterpret_cast<const unsigned char*>(text);
    size_t q = m;
    // A cut at the very end of the text splits nothing, and u[length] is not read in that case.
    if (q < length) {
      while (q > 0 && (u[q] & 0xC0) == 0x80) --q;
      if (q != m) {
        // For 61 C3 A9 with a limit of 2, q backs up from A9 to C3 at index 1; 1 + 2 > 2, so the
        // cut moves to 1. A character that already ends by m leaves the cut alone.
        size_t n = LeadLength(u[q], codeType);
        if (n == 0 || q + n > m) m = q;
      }
    }
    *limit = m;
    return E_OK;
  }
  // Shift_JIS and EUC-JP trail bytes can look like lead bytes, so backing up from the cut would be
  // ambiguous and the text is walked from its start.
  const char* end = text + length;
  size_t pos = 0;
  while (pos < m) {
    size_t n = CharLen(text + pos, end, codeType);
    if (n == 0) n = 1;
    if (pos + n > m) break;
    pos += n;
  }
  *limit = pos;
  return E_OK;
}

int QU_Mb_TruncateString(char* text, size_t* limit, int codeType) {
  if (!text || !limit) return E_NULL_ARGS;
  int rc = QU_Mb_FitLength(text, std::strlen(text), limit, codeType);
  // FitLength never returns more than the string length, so this write stays inside the string.
  if (rc == E_OK) text[*limit] = '\0';
  return rc;
}

// The result is never longer than the input, so strlen(text) + 1 bytes are enough. On
// E_BUF_NOT_ENOUGH the buffer holds the converted characters that fitted, terminated.
int QU_Mb_ToHalfWidthDigits(const char* text, int codeType, char* buffer, size_t size) {
  if (!text || !buffer) return E_NULL_ARGS;
  if (size == 0) return E_INVALID_ARGS;
  if (!KnownType(codeType)) return E_NOT_SUPPORTED;
  size_t out = 0;
  for (const char* p = text; *p;) {
    size_t n = Step(p, nullptr, codeType);
    char digit;
    if (FullWidthDigit(p, n, codeType, &digit)) {
      if (out + 1 >= size) {
        buffer[out] = '\0';
        return E_BUF_NOT_ENOUGH;
      }
      buffer[out++] = digit;
    } else {
      // Using >= keeps one byte for the terminator: with size 4 and 2 bytes written, a two-byte
      // character is refused.
      if (out + n >= size) {
        buffer[out] = '\0';
        return E_BUF_NOT_ENOUGH;
      }
      std::memcpy(buffer + out, p, n);
      out += n;
    }
    p += n;
  }
  buffer[out] = '\0';
  return E_OK;
}

// '*' stands for any run of characters, even an empty one, and '?' for one whole character rather
// than one byte. An empty pattern matches every text.
int QU_Mb_MatchWildcard(const char* text, int codeType, const char* pattern) {
  if (!text || !pattern || !KnownType(codeType)) return 0;
  if (*pattern == '\0') return 1;
  const char* t = text;
  const char* p = pattern;
  const char* starP = nullptr;
  const char* starT = nullptr;
  while (*t) {
    if (*p == '*') {
      // Only the latest star is remembered, because giving an earlier one more text could not
      // help. For "*b" on "abcb", the star first takes "a", then grows to "abc" when text is left
      // over after the first b.
      starP = ++p;
      starT = t;
      continue;
    }
    size_t nt = Step(t, nullptr, codeType);
    if (*p == '?') {
      ++p;
      t += nt;
      continue;
    }
    if (*p) {
      size_t np = Step(p, nullptr, codeType);
      if (np == nt && std::memcmp(p, t, nt) == 0) {
        p += np;
        t += nt;
        continue;
      }
    }
    if (!starP) return 0;
    // Let the last star take one more character and try again.
    starT += Step(starT, nullptr, codeType);
    t = starT;
    p = starP;
  }
  while (*p == '*') ++p;
  return *p == '\0' ? 1 : 0;
}

const char* QU_NextLine(const char* text) { return QU_NextLineEx(text, nullptr); }

// CR LF counts as one break, and a lone CR or LF as one too. The result is null when nothing
// follows the break, so a final newline yields no empty last line. Going byte by byte is enough,
// as CR and LF are not trail bytes in these encodings.
const char* QU_NextLineEx(const char* text, const char* end) {
  if (!text) return nullptr;
  for (const char* p = text; !AtEnd(p, end); ++p) {
    if (*p == '\r' || *p == '\n') {
      const char* next = p + 1;
      if (*p == '\r' && !AtEnd(next, end) && *next == '\n') ++next;
      return AtEnd(next, end) ? nullptr : next;
    }
  }
  return nullptr;
}

}  // extern "C"
