// INI documents held in memory, read and written whole. Sections and keys
// keep their document order (as loaded, new ones after them): settings files
// whose readers take the first section as the file's own, or list sections in
// file order, read back what they held. Files are CP932 with CR LF; the
// document holds UTF-8.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clibutil/qu.h"
#include "korv/filemode.h"
#include "korv/profile.h"
#include "clibutil/quhelpers.h"
#include "korv/codec.h"
#include "marks.h"

namespace {

using KeyList = std::list<std::pair<std::string, std::string>>;

// One section: its keys in document order with an index by name.
struct Section {
  std::string name;
  KeyList keys;
  std::unordered_map<std::string, KeyList::iterator> index;
};
using SectionList = std::list<Section>;

}  // namespace

struct QU_INI {
  uint32_t mark = 0;
  SectionList sections;
  std::unordered_map<std::string, SectionList::iterator> index;
  Section* selected = nullptr;
  // The next key FirstKey/NextKey gives; end() of the selected section's keys when none.
  KeyList::iterator keyPos;
  bool keyPosSet = false;
  const char* lineEnd = nullptr;
};

namespace {

constexpr const char* kCrLf = "\r\n";

bool Valid(const QU_INI* ini) { return ini && ini->mark == clibutil::kIniMark; }

Section* FindSection(const QU_INI* ini, const char* name) {
  const auto it = ini->index.find(name);
  return it == ini->index.end() ? nullptr : &*it->second;
}

const std::string* FindKey(const Section* s, const char* key) {
  const auto it = s->index.find(key);
  return it == s->index.end() ? nullptr : &it->second->second;
}

// Appends an element to a list and its index under the element's name; the
// list is left as it was when the index cannot take it. Raises bad_alloc.
template <class List, class Index, class Name>
typename List::iterator AppendIndexed(List& list, Index& index, typename List::value_type element, Name name) {
  list.push_back(std::move(element));
  auto at = std::prev(list.end());
  try {
    index.emplace(name(*at), at);
  } catch (...) {
    list.pop_back();
    throw;
  }
  return at;
}

int GetOrAddSection(QU_INI* ini, const char* name, Section** out) {
  if (Section* s = FindSection(ini, name)) {
    *out = s;
    return E_OK;
  }
  try {
    Section s;
    s.name = name;
    *out = &*AppendIndexed(ini->sections, ini->index, std::move(s), [](const Section& e) { return e.name; });
  } catch (const std::bad_alloc&) {
    return E_NOMEMORY;
  }
  return E_OK;
}

// A new key goes after the section's others; an existing one keeps its place.
int SetKey(Section* s, const char* key, std::string_view value) {
  try {
    if (const auto it = s->index.find(key); it != s->index.end()) {
      it->second->second.assign(value);
      return E_OK;
    }
    AppendIndexed(s->keys, s->index, {key, std::string(value)}, [](const auto& e) { return e.first; });
  } catch (const std::bad_alloc&) {
    return E_NOMEMORY;
  }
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
// read back as that section's keys), then the others in document order.
template <typename F>
int ForEachSection(const QU_INI* ini, F&& f) {
  if (Section* unnamed = FindSection(ini, "")) {
    if (int rc = f(unnamed->name.c_str(), unnamed)) return rc;
  }
  for (const Section& s : ini->sections) {
    if (s.name.empty()) continue;
    if (int rc = f(s.name.c_str(), const_cast<Section*>(&s))) return rc;
  }
  return 0;
}

std::string Render(const QU_INI* ini) {
  std::string out;
  ForEachSection(ini, [&](const char* name, Section* s) {
    if (*name) out.append("[").append(name).append("]").append(ini->lineEnd);
    for (const auto& [key, value] : s->keys) out.append(key).append("=").append(value).append(ini->lineEnd);
    return 0;
  });
  // CP932 while it holds every name and value as itself, else UTF-8 after
  // the byte-order mark.
  return korv::codec::StoredText(out);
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
      Section* keys = nullptr;
      if (int rc = GetOrAddSection(ini, section.c_str(), &keys)) return rc;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(line.substr(0, eq));
    Section* keys = nullptr;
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
  auto* ini = new (std::nothrow) QU_INI;
  if (!ini) return nullptr;
  ini->mark = clibutil::kIniMark;
  ini->lineEnd = kCrLf;
  return ini;
}

int QU_Ini_Clear(QU_INI* ini) {
  if (!ini) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  ini->index.clear();
  ini->sections.clear();
  ini->selected = nullptr;
  ini->keyPosSet = false;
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
  ini->mark = clibutil::kDeadMark;
  delete ini;
}

int QU_Ini_SelectSection(QU_INI* ini, const char* section) {
  if (!ini || !section) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  ini->selected = FindSection(ini, section);
  ini->keyPosSet = false;
  return ini->selected ? E_OK : E_NOT_FOUND;
}

const char* QU_Ini_GetValue(const QU_INI* ini, const char* key) {
  if (!Valid(ini) || !key || !ini->selected) return nullptr;
  const std::string* v = FindKey(ini->selected, key);
  return v ? v->c_str() : nullptr;
}

const char* QU_Ini_GetValueEx(const QU_INI* ini, const char* section, const char* key) {
  if (!Valid(ini) || !section || !key) return nullptr;
  const Section* keys = FindSection(ini, section);
  if (!keys) return nullptr;
  const std::string* v = FindKey(keys, key);
  return v ? v->c_str() : nullptr;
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
  Section* keys = nullptr;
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
  const auto it = ini->index.find(section);
  if (it == ini->index.end()) return E_NOT_FOUND;
  if (ini->selected == &*it->second) {
    ini->selected = nullptr;
    ini->keyPosSet = false;
  }
  const SectionList::iterator at = it->second;
  ini->index.erase(it);
  ini->sections.erase(at);
  return E_OK;
}

int QU_Ini_DeleteKey(QU_INI* ini, const char* section, const char* key) {
  if (!ini || !section || !key) return E_NULL_ARGS;
  if (!Valid(ini)) return E_INVALID_ARGS;
  Section* keys = FindSection(ini, section);
  if (!keys) return E_NOT_FOUND;
  const auto it = keys->index.find(key);
  if (it == keys->index.end()) return E_NOT_FOUND;
  if (ini->selected == keys) ini->keyPosSet = false;
  const KeyList::iterator at = it->second;
  keys->index.erase(it);
  keys->keys.erase(at);
  return E_OK;
}

static int CopyKey(QU_INI* ini, char* buffer, size_t size) {
  if (!ini->keyPosSet || ini->keyPos == ini->selected->keys.end()) return E_NOT_FOUND;
  const char* key = ini->keyPos->first.c_str();
  ++ini->keyPos;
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
  ini->keyPos = ini->selected->keys.begin();
  ini->keyPosSet = true;
  return CopyKey(ini, buffer, size);
}

int QU_Ini_NextKey(QU_INI* ini, char* buffer, size_t size) {
  if (!ini || !buffer) return E_NULL_ARGS;
  if (!Valid(ini) || size == 0) return E_INVALID_ARGS;
  if (!ini->selected) return E_INVALID_OPERATION;
  return CopyKey(ini, buffer, size);
}

// The sections in save order, as (name, keys) pairs.
static std::vector<std::pair<const char*, Section*>> SectionOrder(const QU_INI* ini) {
  std::vector<std::pair<const char*, Section*>> order;
  ForEachSection(ini, [&](const char* name, Section* keys) {
    order.emplace_back(name, keys);
    return 0;
  });
  return order;
}

static int SelectAt(QU_INI* ini, const std::vector<std::pair<const char*, Section*>>& order, size_t i,
                    char* buffer, size_t size) {
  ini->keyPosSet = false;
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
  // Read straight into the string: a large buffer on the stack would make
  // every caller touch that many new stack pages, even for a short file.
  std::string bytes;
  size_t chunk = 4096;
  for (;;) {
    const size_t at = bytes.size();
    bytes.resize(at + chunk);
    ssize_t n = ::read(fd, bytes.data() + at, chunk);
    bytes.resize(at + static_cast<size_t>(n > 0 ? n : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return E_IOERROR;
    }
    if (n == 0) break;
    chunk = std::min<size_t>(chunk * 2, 1 << 20);
  }
  ::close(fd);
  return Parse(ini, korv::codec::ReadText(bytes, korv::codec::Origin::Installation, path));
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
    korv::profile::SettingsChanged();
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
  // Readers that keep settings files look at theirs again.
  korv::profile::SettingsChanged();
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
  return ForEachSection(ini, [&](const char* name, Section* s) {
    if (*name) {
      if (int rc = callback(name, nullptr, nullptr, ini->lineEnd, context)) return rc;
    }
    // A callback may not change the document; the list is walked as it stands.
    for (const auto& [key, value] : s->keys) {
      if (int rc = callback(name, key.c_str(), value.c_str(), ini->lineEnd, context)) return rc;
    }
    return 0;
  });
}

}  // extern "C"
