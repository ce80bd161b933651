// CSV fields of one line: reading with the reader's position, and writing.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clibutil/qu.h"
#include "korv/codec.h"

namespace {

bool LineEnd(char c) { return c == '\0' || c == '\r' || c == '\n'; }

// Reads the next field into out; the reader moves past it and its separator.
int ReadField(QU_CSV* c, std::string& out) {
  // more records that a separator was just passed, so a field is still due even at the line end.
  // "a," gives "a", then an empty field, then E_NOT_FOUND; an empty line gives E_NOT_FOUND at
  // once.
  const char* p = c->pos;
  const char sep = c->separator;
  if (LineEnd(*p)) {
    if (!c->more) return E_NOT_FOUND;
    // A separator right before the end leaves one empty field.
    c->more = 0;
    c->fieldIndex++;
    return E_OK;
  }
  c->fieldIndex++;
  c->more = 0;
  if (*p == '"') {
    ++p;
    // Inside quotes, separators and line breaks are plain text; only a quote that is not doubled
    // ends the field.
    for (;;) {
      if (*p == '\0') {
        c->pos = p;
        // The reader now stands at the terminator with more at 0, so the next read gives
        // E_NOT_FOUND.
        return E_BAD_FORMAT;  // no closing quote: the text so far
      }
      if (*p == '"') {
        if (p[1] == '"') {
          out.push_back('"');
          p += 2;
          continue;
        }
        ++p;
        break;
      }
      out.push_back(*p++);
    }
    if (*p == sep) {
      c->pos = p + 1;
      c->more = 1;
      return E_OK;
    }
    if (LineEnd(*p)) {
      c->pos = p;
      return E_OK;
    }
    // Something after the closing quote: the field is bad; go on after the next separator.
    while (!LineEnd(*p) && *p != sep) ++p;
    if (*p == sep) {
      c->pos = p + 1;
      c->more = 1;
    } else {
      c->pos = p;
    }
    // For "ab"x,c the field is ab with this error, and the next read gives c.
    return E_BAD_FORMAT;
  }
  while (!LineEnd(*p) && *p != sep) out.push_back(*p++);
  if (*p == sep) {
    c->pos = p + 1;
    c->more = 1;
  } else {
    c->pos = p;
  }
  return E_OK;
}

}  // namespace

extern "C" {

// The line is not copied: it must stay alive and unchanged as long as the reader is used. A quote
// or line break is refused as separator because ReadField gives those characters their own
// meaning.
QU_CSV* QU_Csv_Create(const char* line, char separator) {
  if (!line || separator == '"' || separator == '\r' || separator == '\n') return nullptr;
  auto* c = static_cast<QU_CSV*>(std::calloc(1, sizeof(QU_CSV)));
  if (!c) return nullptr;
  c->text = line;
  c->pos = line;
  c->separator = separator;
  c->codeType = QU_CODE_UTF8;
  return c;
}

int QU_Csv_NextField(QU_CSV* csv, QU_STR* s) {
  if (!csv || !s) return E_NULL_ARGS;
  std::string field;
  int rc = ReadField(csv, field);
  // s keeps its old content when there is no field. After E_BAD_FORMAT it still receives the text
  // read so far.
  if (rc == E_NOT_FOUND) return rc;
  QU_Str_Clear(s);
  int rc2 = QU_Str_AppendEx(s, field.data(), field.data() + field.size());
  return rc2 != E_OK ? rc2 : rc;
}

int QU_Csv_GetNextField(QU_CSV* csv, char* buffer, size_t size) {
  if (!csv || !buffer) return E_NULL_ARGS;
  if (size == 0) return E_INVALID_ARGS;
  std::string field;
  int rc = ReadField(csv, field);
  if (rc == E_NOT_FOUND) return rc;
  size_t n = field.size();
  bool cut = false;
  if (n > size - 1) {
    // A plain byte cut could split a multi-byte UTF-8 character. The reader has already moved on,
    // so a second call with a larger buffer gets the next field, not this one again.
    n = csv->codeType == QU_CODE_UTF8 ? korv::codec::CutUtf8(field, size - 1) : size - 1;
    cut = true;
  }
  std::memcpy(buffer, field.data(), n);
  buffer[n] = '\0';
  // A format error takes precedence over a cut value.
  if (rc != E_OK) return rc;
  return cut ? E_BUF_NOT_ENOUGH : E_OK;
}

int QU_Csv_SkipField(QU_CSV* csv) {
  if (!csv) return E_NULL_ARGS;
  std::string field;
  return ReadField(csv, field);
}

int QU_Csv_GetNextInt(QU_CSV* csv, int minimum, int maximum, int* value) {
  if (!csv || !value) return E_NULL_ARGS;
  if (maximum < minimum) return E_INVALID_ARGS;
  // Restoring this copy puts the position, the field index and more back, so after a refused value
  // the same field can be read again as text. A field that ReadField itself rejects stays
  // consumed.
  const QU_CSV saved = *csv;
  std::string field;
  int rc = ReadField(csv, field);
  if (rc != E_OK) return rc;
  auto restore = [&](int code) {
    *csv = saved;
    return code;
  };
  if (field.empty()) return restore(E_NO_DATA);
  char digits[64];
  if (QU_Mb_ToHalfWidthDigits(field.c_str(), csv->codeType, digits, sizeof digits) != E_OK)
    return restore(E_BAD_DATA);
  const char* p = digits;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p == '\0') return restore(E_BAD_DATA);
  long long v = 0;
  bool overflow = false;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return restore(E_BAD_DATA);
    if (!overflow) {
      v = v * 10 + (*p - '0');
      // One past INT_MAX is let through so that -2147483648 can be read. After an overflow the
      // loop goes on only to check the characters: 99999999999x is E_BAD_DATA, not E_OUT_OF_RANGE.
      if (v > static_cast<long long>(INT_MAX) + 1) overflow = true;
    }
  }
  if (negative) v = -v;
  if (overflow || v < minimum || v > maximum) return restore(E_OUT_OF_RANGE);
  *value = static_cast<int>(v);
  return E_OK;
}

int QU_Csv_NextLine(QU_CSV* csv) {
  if (!csv) return E_NULL_ARGS;
  const char* p = csv->pos;
  // Line breaks inside quotes do not end the line. The count starts at the reader's position,
  // which is taken to be outside quotes.
  bool quoted = false;
  for (;; ++p) {
    if (*p == '\0') {
      csv->pos = p;
      return E_NOT_FOUND;
    }
    if (*p == '"') quoted = !quoted;  // a doubled quote toggles twice
    else if (!quoted && (*p == '\r' || *p == '\n')) break;
  }
  p += (*p == '\r' && p[1] == '\n') ? 2 : 1;
  csv->pos = p;
  csv->fieldIndex = 0;
  csv->more = 0;
  csv->line++;
  // A break at the very end of the text has no line after it: "a\n" returns E_NOT_FOUND, though
  // the line count has gone up.
  return *p == '\0' ? E_NOT_FOUND : E_OK;
}

int QU_Csv_GetLineNo(const QU_CSV* csv) { return csv ? csv->line + 1 : 0; }

// Appends to out, with quotes only when the value holds the separator, a quote or a line break.
int QU_Csv_Quote(const char* value, char separator, QU_STR* out) {
  if (!value || !out) return E_NULL_ARGS;
  for (const char* p = value; *p; ++p) {
    if (*p == separator || *p == '"' || *p == '\r' || *p == '\n') return QU_Csv_AppendQuoted(out, value);
  }
  return QU_Str_Append(out, value);
}

// a"b is appended as "a""b", the form ReadField turns back into a"b.
int QU_Csv_AppendQuoted(QU_STR* out, const char* value) {
  if (!value || !out) return E_NULL_ARGS;
  std::string q = "\"";
  for (const char* p = value; *p; ++p) {
    if (*p == '"') q.push_back('"');
    q.push_back(*p);
  }
  q.push_back('"');
  return QU_Str_AppendEx(out, q.data(), q.data() + q.size());
}

}  // extern "C"
