// Tilde-variable expansion and language variants of file names.
#include <cstdlib>
#include <cstring>
#include <string>

#include "clibutil/qu.h"

namespace {

// The first enabled entry whose name stands at p, or null.
const TILDE_VAR* Match(const char* p, int count, const TILDE_VAR* table) {
  for (int i = 0; i < count; ++i) {
    const TILDE_VAR& v = table[i];
    if (v.enabled != 1 || !v.name || !*v.name) continue;
    size_t n = std::strlen(v.name);
    if (std::strncmp(p, v.name, n) == 0) return &v;
  }
  return nullptr;
}

// Walks the text as the expansion does; emit gets each piece.
template <typename Emit>
void Walk(const char* text, int count, const TILDE_VAR* table, Emit&& emit) {
  const char* p = text;
  while (*p) {
    const char* tilde = std::strchr(p, '~');
    if (!tilde) {
      emit(p, std::strlen(p));
      return;
    }
    emit(p, static_cast<size_t>(tilde - p));
    p = tilde;
    if (const TILDE_VAR* v = table ? Match(p, count, table) : nullptr) {
      const char* value = v->value ? v->value : "";
      emit(value, std::strlen(value));
      p += std::strlen(v->name);
    } else {
      emit(p, 1);
      ++p;
    }
  }
}

}  // namespace

extern "C" {

size_t GetExpandedTildeVarsSize(const char* text, int count, const TILDE_VAR* table) {
  if (!text) return 0;
  size_t size = 1;
  Walk(text, count, table, [&](const char*, size_t n) { size += n; });
  return size;
}

int ExpandTildeVars(const char* text, int count, const TILDE_VAR* table, char** out) {
  if (!text || !out) return 0;
  *out = nullptr;
  size_t size = GetExpandedTildeVarsSize(text, count, table);
  char* buf = static_cast<char*>(std::malloc(size));
  if (!buf) return 0;
  size_t pos = 0;
  Walk(text, count, table, [&](const char* s, size_t n) {
    std::memcpy(buf + pos, s, n);
    pos += n;
  });
  buf[pos] = '\0';
  *out = buf;
  return 1;
}

int MakeLanguageFileName(const char* language, const char* fileName, char* out) {
  if (!fileName || !out) return E_NULL_ARGS;
  std::string result;
  try {
    result = fileName;
    if (language && *language && std::strcmp(language, "ja") != 0) {
      // The extension's dot: the last one in the last path element.
      size_t base = result.find_last_of("/\\");
      size_t dot = result.rfind('.');
      std::string tag = std::string(".") + language;
      if (dot == std::string::npos || (base != std::string::npos && dot < base))
        result += tag;
      else
        result.insert(dot, tag);
    }
  } catch (const std::bad_alloc&) {
    return E_NOMEMORY;
  }
  if (result.size() + 1 > QU_LANGFILE_MAX) return E_PATH_TOO_LONG;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return E_OK;
}

}  // extern "C"
