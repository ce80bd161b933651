#include "inilib.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "kobjlib.h"
#include "korv/profile.h"

struct KvnIni {
  std::string path;
  std::string value;
  bool loaded = false;
};

namespace {

// What the profile reader answers for a key that is absent.
constexpr const char* kAbsent = "\x01";

bool Find(const KvnIni* ini, const char* section, const char* key, std::string& out) {
  out = korv::profile::ReadString(ini->path, section, key, kAbsent);
  return out != kAbsent;
}

}  // namespace

extern "C" {

KvnIni* KvnIni_Create(void) {
  auto* ini = new (std::nothrow) KvnIni;
  if (!ini) KorvSetLastError(1001);
  return ini;
}

int KvnIni_LoadFromFile(KvnIni* ini, const char* path) {
  if (!ini || !path) return 9001;
  if (!*path) return 9002;
  int error = 0;
  korv::profile::Document doc;
  const auto st = korv::profile::Document::Load(path, doc, &error);
  if (st == korv::profile::LoadStatus::Missing) return 1005;
  if (st == korv::profile::LoadStatus::Error || error != 0) return 1009;
  ini->path = path;
  ini->loaded = true;
  return 0;
}

int KvnIni_GetIntEx(KvnIni* ini, const char* section, const char* key, int* value) {
  if (!ini || !section || !key || !value) return 9001;
  if (!ini->loaded) return 9003;
  std::string text;
  if (!Find(ini, section, key, text)) return 1003;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 1004;
  *value = static_cast<int>(v);
  return 0;
}

const char* KvnIni_GetStringEx(KvnIni* ini, const char* section, const char* key) {
  if (!ini || !section || !key || !ini->loaded) return nullptr;
  if (!Find(ini, section, key, ini->value)) return nullptr;
  return ini->value.c_str();
}

void KvnIni_Free(KvnIni* ini) { delete ini; }

}  // extern "C"
