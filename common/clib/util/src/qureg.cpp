// Registry keys and string values for the C callers.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "clibutil/quhelpers.h"
#include "kobjlib.h"
#include "korv/registry.h"

struct QU_REGKEY {
  uint32_t mark;
  std::unique_ptr<korv::reg::Key> key;
  bool write;
};

namespace {

constexpr uint32_t kRegMark = 0x5F474552;  // "REG_"

const char* RootName(QU_REGKEY* root) {
  if (root == QU_HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (root == QU_HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  return nullptr;
}

bool Valid(const QU_REGKEY* k) {
  return k && k != QU_HKEY_LOCAL_MACHINE && k != QU_HKEY_CURRENT_USER && k->mark == kRegMark && k->key;
}

uint32_t Err(korv::reg::Status s) {
  switch (s) {
    case korv::reg::Status::Ok: return 0;
    case korv::reg::Status::NotFound: return 2;
    case korv::reg::Status::WrongType: return 13;
    default: return 1;
  }
}

}  // namespace

extern "C" {

QU_REGKEY* QU_Reg_OpenKey(QU_REGKEY* root, const char* path, int allAccess) {
  if (!root || !path) return nullptr;
  std::string full;
  if (const char* name = RootName(root)) {
    full = name;
  } else if (Valid(root)) {
    full = root->key->Path();
  } else {
    KorvSetLastError(6);
    return nullptr;
  }
  if (*path) full += "\\" + std::string(path);
  std::unique_ptr<korv::reg::Key> key;
  korv::reg::Status s = korv::reg::Key::Open(full, key);
  KorvSetLastError(Err(s));
  if (s != korv::reg::Status::Ok) return nullptr;
  auto* k = new (std::nothrow) QU_REGKEY{kRegMark, std::move(key), allAccess != 0};
  if (!k) KorvSetLastError(8);
  return k;
}

void CloseRegKeyIfSet(QU_REGKEY* key) {
  if (!Valid(key)) return;
  key->mark = 0;
  delete key;
}

void CloseRegKeyIfOpen(QU_REGKEY* key) __attribute__((alias("CloseRegKeyIfSet")));
void QU_Reg_CloseKey(QU_REGKEY* key) __attribute__((alias("CloseRegKeyIfSet")));

int QU_Reg_GetString(QU_REGKEY* key, const char* name, const char* defaultText, char* buffer, size_t size) {
  if (!key || !name || !buffer) return E_NULL_ARGS;
  if (size == 0) return E_INVALID_ARGS;
  if (!Valid(key)) return E_INVALID_ARGS;
  korv::reg::Value v;
  korv::reg::Status s = key->key->Query(name, v);
  KorvSetLastError(Err(s));
  if (s == korv::reg::Status::Ok && v.type == korv::reg::Type::Sz) {
    size_t stored = v.data.size();
    if (stored == 0 || v.data.back() != 0) ++stored;  // the terminator counts
    if (stored > size) return E_BUF_NOT_ENOUGH;
    size_t n = v.data.size();
    while (n > 0 && v.data[n - 1] == 0) --n;
    std::memcpy(buffer, v.data.data(), n);
    buffer[n] = '\0';
    return E_OK;
  }
  if (s != korv::reg::Status::Ok && s != korv::reg::Status::NotFound) return E_UNEXPECTED;
  if (!defaultText) return E_NOT_FOUND;
  size_t dl = std::strlen(defaultText);
  if (dl > size) return E_BUF_NOT_ENOUGH;
  std::memcpy(buffer, defaultText, dl + 1);
  return E_OK;
}

int QU_Reg_GetStringObject(QU_REGKEY* key, const char* name, const char* defaultText, QU_STR* out) {
  if (!key || !name || !out) return E_NULL_ARGS;
  if (!Valid(key)) return E_INVALID_ARGS;
  korv::reg::Value v;
  korv::reg::Status s = key->key->Query(name, v);
  KorvSetLastError(Err(s));
  std::string text;
  if (s == korv::reg::Status::Ok && v.type == korv::reg::Type::Sz) {
    size_t n = v.data.size();
    while (n > 0 && v.data[n - 1] == 0) --n;
    text.assign(reinterpret_cast<const char*>(v.data.data()), n);
  } else if (s != korv::reg::Status::Ok && s != korv::reg::Status::NotFound) {
    return E_UNEXPECTED;
  } else if (!defaultText) {
    return E_NOT_FOUND;
  } else {
    text = defaultText;
  }
  return QU_Str_Set(out, text.c_str()) == E_OK ? E_OK : E_NOMEMORY;
}

int QU_Reg_GetStringEx(QU_REGKEY* key, const char* name, const char* defaultText, QU_STR* out)
    __attribute__((alias("QU_Reg_GetStringObject")));

int QU_Reg_SetString(QU_REGKEY* key, const char* name, const char* value) {
  if (!key || !name || !value) return E_NULL_ARGS;
  if (!Valid(key) || !key->write) return E_INVALID_ARGS;
  korv::reg::Status s = key->key->SetString(name, value);
  KorvSetLastError(Err(s));
  return s == korv::reg::Status::Ok ? E_OK : E_UNEXPECTED;
}

int QU_Reg_SetDword(QU_REGKEY* key, const char* name, uint32_t value) {
  if (!key || !name) return E_NULL_ARGS;
  if (!Valid(key) || !key->write) return E_INVALID_ARGS;
  korv::reg::Status s = key->key->SetDword(name, value);
  KorvSetLastError(Err(s));
  return s == korv::reg::Status::Ok ? E_OK : E_UNEXPECTED;
}

int QU_Reg_GetDword(QU_REGKEY* key, const char* name, uint32_t* value) {
  if (!key || !name || !value) return E_NULL_ARGS;
  if (!Valid(key)) return E_INVALID_ARGS;
  korv::reg::Status s = key->key->GetDword(name, *value);
  KorvSetLastError(Err(s));
  if (s == korv::reg::Status::Ok) return E_OK;
  if (s == korv::reg::Status::NotFound || s == korv::reg::Status::WrongType) return E_NOT_FOUND;
  return E_UNEXPECTED;
}

}  // extern "C"
