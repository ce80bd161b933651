// INI documents held in memory: sections and keys in string maps, read and
// written whole. Files are CP932 with CR LF; the document holds UTF-8.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clibutil/qu.h"
#include "korv/filemode.h"
#include "clibutil/quhelpers.h"
#include "korv/codec.h"
#include "marks.h"

struct QU_INI {
  uint32_t mark;
  QU_STRMAP* sections;  // name -> QU_STRMAP* of key -> malloc'd value
  QU_STRMAP* selected;
  QU_STRMAP_ENTRY* keyPos;
  const char* lineEnd;
};

namespace {

constexpr const char* kCrLf = "\r\n";

bool Valid(const QU_INI* ini) { return ini && ini->mark == clibutil::kIniMark; }

QU_STRMAP* FindSection(const QU_INI* ini, const char* name) {
  void* v = nullptr;
  if (QU_StrMap_Find(ini->sections, name, &v) != E_OK) return nullptr;
  return static_cast<QU_STRMAP*>(v);
}

void FreeKeys(QU_STRMAP* keys) {
  for (QU_STRMAP_ENTRY* e = QU_StrMap_First(keys); e; e = QU_StrMap_Next(keys, e))
    std::free(QU_StrMap_GetValue(e));
  QU_StrMap_Free(keys);
}

int GetOrAddSection(QU_INI* ini, const char* name, QU_STRMAP** out) {
  if (QU_STRMAP* s = FindSection(ini, name)) {
    *out = s;
    return E_OK;
  }
  QU_STRMAP* keys = QU_StrMap_Create();
  if (!keys) return E_NOMEMORY;
  int rc = QU_StrMap_Set(ini->sections, name, keys);
  if (rc != E_OK) {
    QU_StrMap_Free(keys);
    return rc;
  }
  *out = keys;
  return E_OK;
}

int SetKey(QU_STRMAP* keys, const char* key, std::string_view value) {
  char* copy = static_cast<char*>(std::malloc(value.size() + 1));
  if (!copy) return E_NOMEMORY;
  std::memcpy(copy, value.data(), value.size());
  copy[value.size()] = '\0';
  void* old = nullptr;
  bool had = QU_StrMap_Find(keys, key, &old) == E_OK;
  int rc = QU_StrMap_Set(keys, key, copy);
  if (rc != E_OK) {
    std::free(copy);
    return rc;
  }
  if (had) std::free(old);
  return E_OK;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Names and values that would read back as something else once saved are
// refused: a line break would start a new key or section of its own.
bool WritableSection(const char* name) { return !HasLineBreak(name); }
bool WritableKey(const char* key) {
  std::string_view k(key);
  return !HasLineBreak(k) && k.find('=') == std::string_view::npos &&
         (k.empty() || (k[0] != ';' && k[0] != '['));
}
bool WritableValue(const char* value) { return !HasLineBreak(value); }

int ParseInt(const char* text, int* value) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (*p < '0' || *p > '9') return E_BAD_DATA;
  long long v = 0;
  bool overflow = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (!overflow) {
      v = v * 10 + (*p - '0');
      if (v > static_cast<long long>(INT_MAX) + 1) overflow = true;
    }
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0') return E_BAD_DATA;
  if (neg) v = -v;
  if (overflow || v < INT_MIN || v > INT_MAX) return E_OUT_OF_RANGE;
  *value = static_cast<int>(v);
  return E_OK;
}

// Sections in the order they are saved and enumerated: the unnamed one
// first (its keys carry no header, so after any other section they would
// read back as that section's keys), then the others in map order.
template <typename F>
int ForEachSection(const QU_INI* ini, F&& f) {
  if (QU_STRMAP* unnamed = FindSection(ini, "")) {
    if (int rc = f("", unnamed)) return rc;
  }
  for (QU_STRMAP_ENTRY* e = QU_StrMap_First(ini->sections); e; e = QU_StrMap_Next(ini->sections, e)) {
    const char* name = QU_StrMap_GetKey(e);
    if (*name == '\0') continue;
    if (int rc = f(name, static_cast<QU_STRMAP*>(QU_StrMap_GetValue(e)))) return rc;
  }
  return 0;
}

std::string Render(const QU_INI* ini) {
  std::string out;
  ForEachSection(ini, [&](const char* name, QU_STRMAP* keys) {
    if (*name) out.append("[").append(name).append("]").append(ini->lineEnd);
    for (QU_STRMAP_ENTRY* k = QU_StrMap_First(keys); k; k = QU_StrMap_Next(keys, k)) {
      out.append(QU_StrMap_GetKey(k))
          .append("=")
          .append(static_cast<const char*>(QU_StrMap_GetValue(k)))
          .append(ini->lineEnd);
    }
    return 0;
  });
  return korv::codec::FromUtf8(out, korv::codec::Codepage::Cp932);
}

int Parse(QU_INI* ini, std::string_view text) {
  std::string section;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    if (eol == std::string_view::npos) {
      pos = text.size();
    } else {
      pos = eol + 1;
      if (text[eol] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    // Names and values are kept as C strings: a zero byte ends the line here
    // too, so that what is read is what a save writes back.
    if (size_t z = line.find('\0'); z != std::string_view::npos) line = line.substr(0, z);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[' && line.size() >= 2 && line.back() == ']') {
      section.assign(line.substr(1, line.size() - 2));
      QU_STRMAP* keys = nullptr;
      if (int rc = GetOrAddSection(ini, section.c_str(), &keys)) return rc;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(line.substr(0, eq));
    QU_STRMAP* keys = nullptr;
    if (int rc = GetOrAddSection(ini, section.c_str(), &keys)) return rc;
    if (int rc = SetKey(keys, key.c_str(), line.substr(eq + 1))) return rc;
  }
  return E_OK;
}

bool WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" {

QU_INI* QU_Ini_Create(void) {
  auto* ini = static_cast<QU_INI*>(std::calloc(1, sizeof(QU_INI)));
  if (!ini) return nullptr;
  ini->sections = QU_StrMap_Create();
  if (!ini->sections) {
    std::free(ini);
    return nullptr;
  }
  ini->mark = clibutil::kIniMark;
  ini->lineEnd = kCrLf;
  return ini;
}

int QU_Ini_Clear(QU_INI* ini) {
  if (!ini) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  QU_STRMAP* fresh = QU_StrMap_Create();
  if (!fresh) return E_NOMEMORY;
  for (QU_STRMAP_ENTRY* e = QU_StrMap_First(ini->sections); e; e = QU_StrMap_Next(ini->sections, e))
    FreeKeys(static_cast<QU_STRMAP*>(QU_StrMap_GetValue(e)));
  QU_StrMap_Free(ini->sections);
  ini->sections = fresh;
  ini->selected = nullptr;
  ini->keyPos = nullptr;
  return E_OK;
}

int QU_Ini_SetLineBreak(QU_INI* ini, const char* lineBreak) {
  if (!ini || !lineBreak) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  static constexpr const char* kBreaks[] = {"\r", "\n", "\r\n"};
  for (const char* b : kBreaks) {
    if (std::strcmp(b, lineBreak) == 0) {
      ini->lineEnd = b;
      return E_OK;
    }
  }
  return E_INVALID_ARGS;
}

void QU_Ini_Free(QU_INI* ini) {
  if (!Valid(ini)) return;
  QU_Ini_Clear(ini);
  QU_StrMap_Free(ini->sections);
  ini->mark = clibutil::kDeadMark;
  std::free(ini);
}

int QU_Ini_SelectSection(QU_INI* ini, const char* section) {
  if (!ini || !section) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  ini->selected = FindSection(ini, section);
  ini->keyPos = nullptr;
  return ini->selected ? E_OK : E_NOT_FOUND;
}

const char* QU_Ini_GetValue(const QU_INI* ini, const char* key) {
  if (!Valid(ini) || !key || !ini->selected) return nullptr;
  void* v = nullptr;
  return QU_StrMap_Find(ini->selected, key, &v) == E_OK ? static_cast<const char*>(v) : nullptr;
}

const char* QU_Ini_GetValueEx(const QU_INI* ini, const char* section, const char* key) {
  if (!Valid(ini) || !section || !key) return nullptr;
  QU_STRMAP* keys = FindSection(ini, section);
  if (!keys) return nullptr;
  void* v = nullptr;
  return QU_StrMap_Find(keys, key, &v) == E_OK ? static_cast<const char*>(v) : nullptr;
}

int QU_Ini_GetInt(const QU_INI* ini, const char* key, int* value) {
  if (!ini || !key || !value) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  if (!ini->selected) return E_INVALID_OPERATION;
  const char* v = QU_Ini_GetValue(ini, key);
  return v ? ParseInt(v, value) : E_NOT_FOUND;
}

int QU_Ini_GetIntEx(const QU_INI* ini, const char* section, const char* key, int* value) {
  if (!ini || !section || !key || !value) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  const char* v = QU_Ini_GetValueEx(ini, section, key);
  return v ? ParseInt(v, value) : E_NOT_FOUND;
}

int QU_Ini_SetValue(QU_INI* ini, const char* key, const char* value) {
  if (!ini || !key || !value) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  if (!ini->selected) return E_INVALID_OPERATION;
  if (!WritableKey(key) || !WritableValue(value)) return E_INVALID_ARGS;
  return SetKey(ini->selected, key, value);
}

int QU_Ini_SetValueEx(QU_INI* ini, const char* section, const char* key, const char* value) {
  if (!ini || !section || !key || !value) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  if (!WritableSection(section) || !WritableKey(key) || !WritableValue(value)) return E_INVALID_ARGS;
  QU_STRMAP* keys = nullptr;
  if (int rc = GetOrAddSection(ini, section, &keys)) return rc;
  return SetKey(keys, key, value);
}

int QU_Ini_SetInt(QU_INI* ini, const char* key, int value) {
  return QU_Ini_SetValue(ini, key, std::to_string(value).c_str());
}

int QU_Ini_SetIntEx(QU_INI* ini, const char* section, const char* key, int value) {
  return QU_Ini_SetValueEx(ini, section, key, std::to_string(value).c_str());
}

int QU_Ini_DeleteSection(QU_INI* ini, const char* section) {
  if (!ini || !section) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  QU_STRMAP* keys = FindSection(ini, section);
  if (!keys) return E_NOT_FOUND;
  if (ini->selected == keys) {
    ini->selected = nullptr;
    ini->keyPos = nullptr;
  }
  FreeKeys(keys);
  return QU_StrMap_Remove(ini->sections, section);
}

int QU_Ini_DeleteKey(QU_INI* ini, const char* section, const char* key) {
  if (!ini || !section || !key) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  QU_STRMAP* keys = FindSection(ini, section);
  if (!keys) return E_NOT_FOUND;
  void* old = nullptr;
  if (QU_StrMap_Find(keys, key, &old) != E_OK) return E_NOT_FOUND;
  if (ini->selected == keys) ini->keyPos = nullptr;
  int rc = QU_StrMap_Remove(keys, key);
  if (rc == E_OK) std::free(old);
  return rc;
}

static int CopyKey(QU_INI* ini, char* buffer, size_t size) {
  if (!ini->keyPos) return E_NOT_FOUND;
  const char* key = QU_StrMap_GetKey(ini->keyPos);
  ini->keyPos = QU_StrMap_Next(ini->selected, ini->keyPos);
  size_t n = std::strlen(key);
  if (n < size) {
    std::memcpy(buffer, key, n + 1);
    return E_OK;
  }
  size_t cut = korv::codec::CutUtf8(key, size - 1);
  std::memcpy(buffer, key, cut);
  buffer[cut] = '\0';
  return E_BUF_NOT_ENOUGH;
}

int QU_Ini_FirstKey(QU_INI* ini, char* buffer, size_t size) {
  if (!ini || !buffer) return E_NULL_ARGS;
  if (!Valid(ini) || size == 0) return E_INVALID_ARGS;
  if (!ini->selected) return E_INVALID_OPERATION;
  ini->keyPos = QU_StrMap_First(ini->selected);
  return CopyKey(ini, buffer, size);
}

int QU_Ini_NextKey(QU_INI* ini, char* buffer, size_t size) {
  if (!ini || !buffer) return E_NULL_ARGS;
  if (!Valid(ini) || size == 0) return E_INVALID_ARGS;
  if (!ini->selected) return E_INVALID_OPERATION;
  return CopyKey(ini, buffer, size);
}

// The sections in save order, as (name, keys) pairs.
static std::vector<std::pair<const char*, QU_STRMAP*>> SectionOrder(const QU_INI* ini) {
  std::vector<std::pair<const char*, QU_STRMAP*>> order;
  ForEachSection(ini, [&](const char* name, QU_STRMAP* keys) {
    order.emplace_back(name, keys);
    return 0;
  });
  return order;
}

static int SelectAt(QU_INI* ini, const std::vector<std::pair<const char*, QU_STRMAP*>>& order, size_t i,
                    char* buffer, size_t size) {
  ini->keyPos = nullptr;
  if (i >= order.size()) {
    ini->selected = nullptr;
    return E_NOT_FOUND;
  }
  ini->selected = order[i].second;
  if (!buffer) return E_OK;
  const char* name = order[i].first;
  size_t n = std::strlen(name);
  if (n < size) {
    std::memcpy(buffer, name, n + 1);
    return E_OK;
  }
  size_t cut = korv::codec::CutUtf8(name, size - 1);
  std::memcpy(buffer, name, cut);
  buffer[cut] = '\0';
  return E_BUF_NOT_ENOUGH;
}

int QU_Ini_FirstSection(QU_INI* ini, char* buffer, size_t size) {
  if (!ini) return E_NULL_ARGS;
  if (!Valid(ini) || (buffer && size == 0)) return E_INVALID_ARGS;
  return SelectAt(ini, SectionOrder(ini), 0, buffer, size);
}

int QU_Ini_NextSection(QU_INI* ini, char* buffer, size_t size) {
  if (!ini) return E_NULL_ARGS;
  if (!Valid(ini) || (buffer && size == 0)) return E_INVALID_ARGS;
  if (!ini->selected) return E_INVALID_OPERATION;
  const auto order = SectionOrder(ini);
  size_t i = 0;
  while (i < order.size() && order[i].second != ini->selected) ++i;
  return SelectAt(ini, order, i + 1, buffer, size);
}

int QU_Ini_LoadFromText(QU_INI* ini, const char* text) {
  if (!ini || !text) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  return Parse(ini, text);
}

int QU_Ini_LoadFromFile(QU_INI* ini, const char* path) {
  if (!ini || !path) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? E_FILE_NOT_FOUND : E_IOERROR;
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return E_IOERROR;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return Parse(ini, korv::codec::ToUtf8(bytes, korv::codec::Codepage::Cp932));
}

int QU_Ini_SaveToStream(const QU_INI* ini, FILE* stream) {
  if (!ini || !stream) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  std::string data = Render(ini);
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), stream) != data.size()) return E_IOERROR;
  return std::fflush(stream) == 0 ? E_OK : E_IOERROR;
}

int QU_Ini_SaveToFile(const QU_INI* ini, const char* path) {
  if (!ini || !path) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  const std::string data = Render(ini);
  struct stat st {};
  const bool exists = ::stat(path, &st) == 0;
  if (exists && ::access(path, W_OK) != 0) return E_ACCESS_DENIED;

  // Write a temporary file beside the target and rename it over, so that a
  // reader or a crash never sees half a file.
  std::string tmp = std::string(path) + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    if (!exists) return E_IOERROR;
    // The folder refuses new files but the file itself may be written.
    int wfd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (wfd < 0) return errno == EACCES || errno == EPERM ? E_ACCESS_DENIED : E_IOERROR;
    bool ok = WriteAll(wfd, data) && ::fsync(wfd) == 0;
    ::close(wfd);
    return ok ? E_OK : E_IOERROR;
  }
  bool ok = WriteAll(fd, data);
  if (ok) {
    if (exists)
      (void)korv::files::AdoptReplacing(fd, korv::files::Kind::File, st);
    else
      (void)korv::files::Adopt(fd, korv::files::Kind::File);
    ok = ::fsync(fd) == 0;
  }
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path) != 0) {
    ::unlink(tmp.c_str());
    return E_IOERROR;
  }
  std::string dir(path);
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return E_OK;
}

int QU_Ini_Enum(const QU_INI* ini, QU_INI_ENUMPROC callback, void* context) {
  if (!ini || !callback) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  return ForEachSection(ini, [&](const char* name, QU_STRMAP* keys) {
    if (*name) {
      if (int rc = callback(name, nullptr, nullptr, ini->lineEnd, context)) return rc;
    }
    for (QU_STRMAP_ENTRY* k = QU_StrMap_First(keys); k; k = QU_StrMap_Next(keys, k)) {
      if (int rc = callback(name, QU_StrMap_GetKey(k), static_cast<const char*>(QU_StrMap_GetValue(k)),
                            ini->lineEnd, context))
        return rc;
    }
    return 0;
  });
}

}  // extern "C"
