// Growable string objects. Buffers come from malloc so that Detach can hand
// one to C callers who release it with free().
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clibutil/qu.h"

struct QU_STR {
  char* buf;
  size_t cap;
  size_t len;
};

namespace {

constexpr size_t kMinCapacity = 64;
constexpr size_t kMaxFormatted = 4095;

// Room for len + added bytes and the terminator: the capacity doubles until
// it exceeds the need.
int Reserve(QU_STR* s, size_t added) {
  if (added > SIZE_MAX / 2 - s->len) return E_NOMEMORY;
  size_t need = s->len + added;
  if (need < s->cap) return E_OK;
  size_t cap = s->cap;
  while (cap <= need) cap *= 2;
  char* nb = static_cast<char*>(std::realloc(s->buf, cap));
  if (!nb) return E_NOMEMORY;
  s->buf = nb;
  s->cap = cap;
  return E_OK;
}

int InsertBytes(QU_STR* s, size_t pos, const char* data, size_t n) {
  if (!s) return E_NULL_ARGS;
  if (pos > s->len) return E_INVALID_ARGS;
  if (n == 0) return E_OK;
  if (!data) return E_NULL_ARGS;
  // data may point into our own buffer: copy it before the buffer moves.
  bool inside = data >= s->buf && data < s->buf + s->cap;
  char* tmp = nullptr;
  if (inside) {
    tmp = static_cast<char*>(std::malloc(n));
    if (!tmp) return E_NOMEMORY;
    std::memcpy(tmp, data, n);
    data = tmp;
  }
  int rc = Reserve(s, n);
  if (rc == E_OK) {
    std::memmove(s->buf + pos + n, s->buf + pos, s->len - pos + 1);
    std::memcpy(s->buf + pos, data, n);
    s->len += n;
  }
  std::free(tmp);
  return rc;
}

int FormatInto(QU_STR* s, size_t pos, const char* format, va_list args) {
  if (!s || !format) return E_NULL_ARGS;
  if (pos > s->len) return E_INVALID_ARGS;
  char tmp[kMaxFormatted + 1];
  int n = std::vsnprintf(tmp, sizeof tmp, format, args);
  if (n < 0) return E_BAD_FORMAT;
  if (static_cast<size_t>(n) > kMaxFormatted) return E_BUF_NOT_ENOUGH;
  return InsertBytes(s, pos, tmp, static_cast<size_t>(n));
}

}  // namespace

extern "C" {

QU_STR* QU_Str_Create(size_t sizeHint) {
  size_t cap = kMinCapacity;
  while (cap <= sizeHint) {
    if (cap > SIZE_MAX / 2) return nullptr;
    cap *= 2;
  }
  auto* s = static_cast<QU_STR*>(std::malloc(sizeof(QU_STR)));
  if (!s) return nullptr;
  s->buf = static_cast<char*>(std::malloc(cap));
  if (!s->buf) {
    std::free(s);
    return nullptr;
  }
  s->buf[0] = '\0';
  s->cap = cap;
  s->len = 0;
  return s;
}

QU_STR* QU_Str_CreateFromString(const char* text) { return QU_Str_CreateFromStringEx(text, nullptr); }

QU_STR* QU_Str_CreateFromStringEx(const char* text, const char* end) {
  if (!text) return nullptr;
  if (end && end < text) return nullptr;
  size_t n = end ? static_cast<size_t>(end - text) : std::strlen(text);
  QU_STR* s = QU_Str_Create(n);
  if (!s) return nullptr;
  std::memcpy(s->buf, text, n);
  s->buf[n] = '\0';
  s->len = n;
  return s;
}

void QU_Str_Free(QU_STR* s) {
  if (!s) return;
  std::free(s->buf);
  std::free(s);
}

char* QU_Str_Detach(QU_STR* s) {
  if (!s) return nullptr;
  char* b = s->buf;
  b[s->len] = '\0';
  std::free(s);
  return b;
}

size_t QU_Str_GetLength(const QU_STR* s) { return s ? s->len : 0; }
char* QU_Str_GetString(const QU_STR* s) { return s ? s->buf : nullptr; }

int QU_Str_Set(QU_STR* s, const char* text) {
  if (!s || !text) return E_NULL_ARGS;
  size_t n = std::strlen(text);
  if (text >= s->buf && text < s->buf + s->cap) {
    std::memmove(s->buf, text, n + 1);
    s->len = n;
    return E_OK;
  }
  s->len = 0;
  s->buf[0] = '\0';
  return InsertBytes(s, 0, text, n);
}

int QU_Str_Append(QU_STR* s, const char* text) {
  if (!s || !text) return E_NULL_ARGS;
  return InsertBytes(s, s->len, text, std::strlen(text));
}

int QU_Str_AppendEx(QU_STR* s, const char* begin, const char* end) {
  if (!s || !begin) return E_NULL_ARGS;
  if (end && end < begin) return E_INVALID_ARGS;
  size_t n = end ? static_cast<size_t>(end - begin) : std::strlen(begin);
  return InsertBytes(s, s->len, begin, n);
}

int QU_Str_AppendChar(QU_STR* s, char c) {
  if (!s) return E_NULL_ARGS;
  return InsertBytes(s, s->len, &c, 1);
}

int QU_Str_AppendFormat(QU_STR* s, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int rc = FormatInto(s, s ? s->len : 0, format, ap);
  va_end(ap);
  return rc;
}

int QU_Str_AppendFormatV(QU_STR* s, const char* format, va_list args) {
  return FormatInto(s, s ? s->len : 0, format, args);
}

int QU_Str_Insert(QU_STR* s, size_t pos, const char* text) {
  if (!s || !text) return E_NULL_ARGS;
  return InsertBytes(s, pos, text, std::strlen(text));
}

int QU_Str_InsertChar(QU_STR* s, size_t pos, char c) { return InsertBytes(s, pos, &c, 1); }

int QU_Str_InsertFormat(QU_STR* s, size_t pos, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int rc = FormatInto(s, pos, format, ap);
  va_end(ap);
  return rc;
}

int QU_Str_ReplaceEx(QU_STR* s, size_t from, size_t to, const char* begin, const char* end) {
  if (!s || !begin) return E_NULL_ARGS;
  if (!(from <= to && to <= s->len)) return E_INVALID_ARGS;
  if (end && end < begin) return E_INVALID_ARGS;
  size_t n = end ? static_cast<size_t>(end - begin) : std::strlen(begin);
  // Take a copy first: the replacement may lie in the range being removed.
  char* tmp = static_cast<char*>(std::malloc(n + 1));
  if (!tmp) return E_NOMEMORY;
  std::memcpy(tmp, begin, n);
  std::memmove(s->buf + from, s->buf + to, s->len - to + 1);
  s->len -= to - from;
  int rc = InsertBytes(s, from, tmp, n);
  std::free(tmp);
  return rc;
}

int QU_Str_Clear(QU_STR* s) {
  if (!s) return E_NULL_ARGS;
  s->len = 0;
  s->buf[0] = '\0';
  return E_OK;
}

long QU_Str_Find(const QU_STR* s, size_t from, const char* pattern, int codeType) {
  return QU_Str_FindEx(s, from, -1, pattern, codeType);
}

long QU_Str_FindEx(const QU_STR* s, size_t from, long endLimit, const char* pattern, int codeType) {
  if (!s || !pattern || from > s->len) return -1;
  const char* end = s->buf + s->len;
  if (endLimit >= 0 && static_cast<size_t>(endLimit) < s->len) end = s->buf + endLimit;
  if (s->buf + from > end) return -1;
  const char* hit = QU_Mb_FindStringEx(s->buf + from, end, pattern, codeType);
  return hit ? static_cast<long>(hit - s->buf) : -1;
}

int QU_Str_ReadLine(QU_STR* s, FILE* stream) {
  if (!s || !stream) return E_NULL_ARGS;
  QU_Str_Clear(s);
  int c = std::fgetc(stream);
  if (c == EOF) return 1;
  while (c != EOF) {
    if (c == '\n') break;
    if (c == '\r') {
      int next = std::fgetc(stream);
      if (next != '\n' && next != EOF) std::ungetc(next, stream);
      break;
    }
    char ch = static_cast<char>(c);
    if (InsertBytes(s, s->len, &ch, 1) != E_OK) return E_NOMEMORY;
    c = std::fgetc(stream);
  }
  return 0;
}

int QU_Str_Truncate(QU_STR* s, size_t maxBytes, int codeType) {
  if (!s) return E_NULL_ARGS;
  size_t limit = maxBytes;
  int rc = QU_Mb_FitLength(s->buf, s->len, &limit, codeType);
  if (rc != E_OK) return rc;
  s->len = limit;
  s->buf[limit] = '\0';
  return E_OK;
}

int QU_StartsWith(const char* text, const char* prefix) {
  if (!text || !prefix) return E_NULL_ARGS;
  size_t n = std::strlen(prefix);
  return std::strncmp(text, prefix, n) == 0 ? 1 : 0;
}

int QU_EndsWith(const char* text, const char* suffix) {
  if (!text || !suffix) return E_NULL_ARGS;
  size_t t = std::strlen(text);
  size_t n = std::strlen(suffix);
  if (n > t) return 0;
  return std::memcmp(text + t - n, suffix, n) == 0 ? 1 : 0;
}

QU_STR* QU_Str_Attach(char* text) {
  if (!text) return nullptr;
  auto* s = static_cast<QU_STR*>(std::malloc(sizeof(QU_STR)));
  if (!s) return nullptr;
  s->len = std::strlen(text);
  s->cap = s->len + 1;
  s->buf = text;
  return s;
}

char QU_Str_GetChar(const QU_STR* s, size_t pos) {
  if (!s || pos >= s->len) return '\0';
  return s->buf[pos];
}

int QU_Str_CopyRange(const QU_STR* s, size_t from, size_t to, char* out) {
  if (!s || !out) return E_NULL_ARGS;
  if (from > to || from >= s->len || to > s->len) return E_INVALID_ARGS;
  std::memcpy(out, s->buf + from, to - from);
  out[to - from] = '\0';
  return E_OK;
}

int QU_Str_SetEx(QU_STR* s, const char* begin, const char* end) {
  if (!s) return E_NULL_ARGS;
  return QU_Str_ReplaceEx(s, 0, s->len, begin, end);
}

int QU_Str_InsertEx(QU_STR* s, size_t pos, const char* begin, const char* end) {
  return QU_Str_ReplaceEx(s, pos, pos, begin, end);
}

int QU_Str_Delete(QU_STR* s, size_t from, size_t to) { return QU_Str_ReplaceEx(s, from, to, "", nullptr); }

int QU_Str_Replace(QU_STR* s, size_t from, size_t to, const char* text) {
  return QU_Str_ReplaceEx(s, from, to, text, nullptr);
}

int QU_Str_ReplaceAll(QU_STR* s, const char* pattern, const char* replacement) {
  if (!s || !pattern || !replacement) return E_NULL_ARGS;
  const size_t plen = std::strlen(pattern);
  if (plen == 0) return E_INVALID_ARGS;
  const size_t rlen = std::strlen(replacement);
  size_t pos = 0;
  for (;;) {
    long hit = QU_Str_Find(s, pos, pattern, QU_CODE_SBCS);
    if (hit < 0) return E_OK;
    const size_t at = static_cast<size_t>(hit);
    if (QU_Str_ReplaceEx(s, at, at + plen, replacement, nullptr) != E_OK) return E_NOMEMORY;
    pos = at + rlen;
  }
}

long QU_Str_NextLineOffset(const QU_STR* s, size_t pos) { return QU_Str_NextLineOffsetEx(s, pos, 0); }

long QU_Str_NextLineOffsetEx(const QU_STR* s, size_t pos, size_t end) {
  if (!s || pos > s->len) return -1;
  const char* limit = nullptr;
  if (end != 0) {
    if (end > s->len) end = s->len;
    if (end <= pos) return -1;
    limit = s->buf + end;
  }
  s->buf[s->len] = '\0';
  const char* next = QU_NextLineEx(s->buf + pos, limit);
  return next ? static_cast<long>(next - s->buf) : -1;
}

int QU_Str_StartsWith(const QU_STR* s, const char* prefix) {
  if (!s) return E_NULL_ARGS;
  return QU_StartsWith(s->buf, prefix);
}

int QU_Str_EndsWith(const QU_STR* s, const char* suffix) {
  if (!s) return E_NULL_ARGS;
  s->buf[s->len] = '\0';
  return QU_EndsWith(s->buf, suffix);
}

}  // extern "C"
