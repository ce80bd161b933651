// CSV reader positions and the fixed-buffer field writers.
#include "clibutil/qustatus.h"

#include <cstring>

#include "clibutil/errcode.h"

int QU_Csv_Rewind(QU_CSV* csv) {
  if (!csv) return E_NULL_ARGS;
  csv->pos = csv->text;
  csv->more = 0;
  return E_OK;
}

int QU_Csv_GetLineNumber(const QU_CSV* csv) { return csv ? csv->line + 1 : 0; }
int QU_Csv_GetFieldNumber(const QU_CSV* csv) { return csv ? csv->fieldIndex + 1 : 0; }

int QU_Csv_FormatPlainField(const char* value, char separator, char* buffer, size_t size) {
  if (!value || !buffer) return E_NULL_ARGS;
  if (size == 0) return E_INVALID_ARGS;
  size_t n = 0;
  int rc = E_OK;
  for (const char* p = value; *p && *p != separator && *p != '\r' && *p != '\n'; ++p) {
    if (*p == '"') {
      rc = E_BAD_FORMAT;
      break;
    }
    if (n == size) {
      rc = E_BUF_NOT_ENOUGH;
      break;
    }
    buffer[n++] = *p;
  }
  buffer[n] = '\0';
  return rc;
}

int QU_Csv_FormatQuotedField(const char* value, char* buffer, size_t size) {
  if (!value || !buffer) return E_NULL_ARGS;
  if (size == 0) return E_INVALID_ARGS;
  size_t n = 0;
  auto put = [&](char c) {
    if (n == size) return false;
    buffer[n++] = c;
    return true;
  };
  bool ok = put('"');
  for (const char* p = value; ok && *p; ++p) {
    ok = put(*p);
    if (ok && *p == '"') ok = put('"');
  }
  if (ok) ok = put('"');
  buffer[n] = '\0';
  return ok ? E_OK : E_BUF_NOT_ENOUGH;
}

int QU_StrMap_FindItem(const QU_STRMAP* map, const char* key, QU_STRMAP_ENTRY** item) {
  if (!map || !key || !item) return E_NULL_ARGS;
  void* value = nullptr;
  if (QU_StrMap_Find(map, key, &value) != E_OK) return E_NOT_FOUND;
  for (QU_STRMAP_ENTRY* e = QU_StrMap_First(map); e; e = QU_StrMap_Next(map, e))
    if (std::strcmp(QU_StrMap_GetKey(e), key) == 0) {
      *item = e;
      return E_OK;
    }
  return E_NOT_FOUND;
}

int QU_Ini_DeleteKeyEx(QU_INI* ini, const char* section, const char* key) { return QU_Ini_DeleteKey(ini, section, key); }
