/*
 * Keeps two views of an INI file in one object. The getters go through the profile reader to the
 * path remembered by the last good load, while the setters change a document in memory. A load
 * fills both, and a save writes the document out under a named mutex. A value just set therefore
 * shows up in the getters only after a save to the loaded path.
 */
#include "inilib.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "kobjlib.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korvfilewrite.h"

struct KvnIni {
  // Set by a successful load only; saving to another path does not redirect the getters.
  std::string path;
  // Backs the pointer that KvnIni_GetStringEx returns, so the next lookup of a text overwrites it.
  std::string value;
  bool loaded = false;
  korv::profile::Document doc;  // what KvnIni_SaveToFile writes
};

namespace {

// What the profile reader answers for a key that is absent.
constexpr const char* kAbsent = "\x01";

// An empty value counts as found, since only the mark means absent. On false, out holds the mark.
bool Find(const KvnIni* ini, const char* section, const char* key, std::string& out) {
  out = korv::profile::ReadString(ini->path, section, key, kAbsent);
  return out != kAbsent;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// The reader drops blanks around a value and one pair of quotes: such a
// value goes in one more pair of double quotes.
std::string ForStoring(std::string_view v) {
  if (v.empty()) return {};
  // The length check keeps a lone quote character, which is its own front and back, from passing
  // as a pair.
  const bool quoted = v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\'');
  if (!quoted && !Blank(v.front()) && !Blank(v.back())) return std::string(v);
  return "\"" + std::string(v) + "\"";
}

// Does not ask for a load first: a fresh object can be filled and saved as a new file.
int Set(KvnIni* ini, const char* section, const char* key, std::string value) {
  if (!ini || !section || !key) return 9001;
  bool changed = false;
  if (!ini->doc.Apply({section, std::string(key), std::move(value)}, changed)) return 1006;
  return 0;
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
  // Loaded into a local document, so a failed load leaves the object's earlier path and values as
  // they were.
  korv::profile::Document doc;
  const auto st = korv::profile::Document::Load(path, doc, &error);
  if (st == korv::profile::LoadStatus::Missing) return 1005;
  if (st == korv::profile::LoadStatus::Error || error != 0) return 1009;
  ini->path = path;
  ini->loaded = true;
  ini->doc = std::move(doc);
  return 0;
}

int KvnIni_GetIntEx(KvnIni* ini, const char* section, const char* key, int* value) {
  if (!ini || !section || !key || !value) return 9001;
  if (!ini->loaded) return 9003;
  std::string text;
  if (!Find(ini, section, key, text)) return 1003;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it. 2147483648 fits a 64-bit long without
  // ERANGE and is caught by the INT32_MAX check.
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

int KvnIni_SetIntEx(KvnIni* ini, const char* section, const char* key, int value) {
  return Set(ini, section, key, std::to_string(value));
}

int KvnIni_SetStringEx(KvnIni* ini, const char* section, const char* key, const char* value) {
  if (!value) return 9001;
  return Set(ini, section, key, ForStoring(value));
}

int KvnIni_SaveToFile(KvnIni* ini, const char* path) {
  if (!ini || !path) return 9001;
  if (!*path) return 9002;
  // Copies of a host list file take the same lock, so neither loses the other.
  korv::kobj::UniqueHandle mutex =
      korv::kobj::CreateMutex(("KorvaneFileMutex" + korv::path::ObjectNameFromPath(path)).c_str());
  if (!mutex) return 1007;
  // Declared after the handle, so it is destroyed first: the mutex is released before its handle
  // closes.
  korv::kobj::MutexLock lock(mutex.get());
  if (!lock.Locked()) return 1007;
  const auto r = korv::files::ReplaceFileDurably(path, ini->doc.Stored());
  if (!r) {
    KorvSetLastError(static_cast<uint32_t>(r.err));
    return 1007;
  }
  return 0;
}

// Null is accepted. Texts handed out by KvnIni_GetStringEx end with the object.
void KvnIni_Free(KvnIni* ini) { delete ini; }

}  // extern "C"
