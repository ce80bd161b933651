// Names, passwords, CSV fields and the INI document layer.
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "korvkeys.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "strcipher.h"

namespace korv::exim {

namespace {
constexpr std::string_view kMarker = "~$~%~@~&";
}

size_t StoredSize(std::string_view text) { return KorvStoredSize(text); }

bool HasLineBreak(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

bool HasControl(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool IsValidName(const char* text, const char* forbidden, bool blankAllowed) {
  if (!text) return false;
  if (!*text && !blankAllowed) return false;
  bool onlyBlanks = true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x80 && std::strchr(forbidden, *p)) return false;
    if (*p != ' ' && *p != '\t') onlyBlanks = false;
  }
  return !(onlyBlanks && !blankAllowed);
}

bool IsValidUserName(const char* text) { return IsValidName(text, " !\"$%&'*/;<=>?[\\]", false); }
bool IsValidUserGroupName(const char* text) { return IsValidName(text, " !\"$%&'*/<=>?[\\]", false); }

bool ParseNgid(const char* text, int32_t* ngid) {
  int v = 0;
  if (!text || std::sscanf(text, "%d", &v) != 1 || v < 1 || v > 998) return false;
  *ngid = v;
  return true;
}

bool ParseNgidNid(const char* text, int32_t* ngid, int32_t* nid) {
  int g = 0, n = 0;
  if (!text || std::sscanf(text, "%d/%d", &g, &n) != 2 || g < 1 || g > 998 || n < 1 || n > 9998) return false;
  *ngid = g;
  *nid = n;
  return true;
}

int32_t DecodeHexPassword(std::string_view hex, std::string& out, size_t limit) {
  out.clear();
  std::string plain;
  int rc = korv::strcipher::Decode(hex, plain);
  if (rc != 0) return rc == STRCIPHER_E_BAD_DATA ? 1004 : MapUtilResult(rc);
  // Longer than its field: refused rather than cut, a cut password would not log in.
  if (StoredSize(plain) > limit) return 1004;
  out = std::move(plain);
  return 0;
}

int32_t DecodeMarkedPassword(std::string_view text, std::string& out, size_t limit) {
  out.clear();
  if (text.substr(0, kMarker.size()) == kMarker) return DecodeHexPassword(text.substr(kMarker.size()), out, limit);
  if (StoredSize(text) > limit) return 1002;
  out = text;
  return 0;
}

int32_t DecodeStoredPassword(std::string_view text, std::string& out, size_t limit) {
  if (text.substr(0, kMarker.size()) == kMarker) return DecodeMarkedPassword(text, out, limit);
  return DecodeHexPassword(text, out, limit);
}

int32_t EncodePassword(std::string_view plain, std::string& out) {
  out.clear();
  if (plain.empty()) return 0;
  int rc = korv::strcipher::Encode(plain, out);
  return rc == 0 ? 0 : MapUtilResult(rc);
}

int32_t EncodeTransferPassword(std::string_view plain, std::string& out) {
  out.clear();
  if (plain.empty()) return 0;
  std::string enc;
  int rc = korv::strcipher::EncodeWithKey(korv::strcipher::TransferKeyFile(), plain, enc);
  if (rc != 0) return MapUtilResult(rc);
  out = std::string(kMarker) + enc;
  return 0;
}

int32_t DecodeTransferPassword(std::string_view text, std::string& out, size_t limit) {
  out.clear();
  if (text.substr(0, kMarker.size()) != kMarker) {
    if (StoredSize(text) > limit) return 1002;
    out = text;
    return 0;
  }
  std::string plain;
  int rc = korv::strcipher::DecodeWithKey(korv::strcipher::TransferKeyFile(), text.substr(kMarker.size()), plain);
  // Another transfer key, none at all or a damaged text: the record cannot be taken.
  if (rc != 0) return 1017;
  if (StoredSize(plain) > limit) return 1002;
  out = std::move(plain);
  return 0;
}

int32_t FormatCsvField(std::string_view value, std::string& out) {
  out.clear();
  if (value.empty()) return 0;
  QU_STR* field = QU_Str_Create(value.size() * 2 + 3);
  if (!field) {
    Debug("no memory to allocate temporary buffer to format CSV field.");
    return 1001;
  }
  const std::string v(value);
  int rc = QU_Csv_Quote(v.c_str(), ',', field);
  if (rc == 0)
    out = QU_Str_GetString(field);
  else
    Debug("failed to format value of CSV field. (code:%d)", rc);
  QU_Str_Free(field);
  return MapUtilResult(rc);
}

void QuoteIfSpaced(std::string& text) {
  if (text.empty() || text[0] == '"') return;
  if (text.find(' ') != std::string::npos) text = "\"" + text + "\"";
}

// ---- Ini ---------------------------------------------------------------------

Ini::Ini() : doc_(QU_Ini_Create()) {}
Ini::~Ini() {
  if (doc_) QU_Ini_Free(doc_);
}

int32_t Ini::Load(const fs::path& path) {
  if (!doc_) return 1001;
  const fs::path from = ReadPath(path);
  FILE* f = std::fopen(from.c_str(), "rb");
  if (!f) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return 1005;
    if (e == EACCES || e == EPERM) return 1011;
    return 1009;
  }
  std::fclose(f);
  QU_Ini_Clear(doc_);
  return MapUtilResult(QU_Ini_LoadFromFile(doc_, from.c_str()));
}

int32_t Ini::Render(std::string& bytes) const {
  bytes.clear();
  if (!doc_) return 9001;
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  if (!mem) return 1001;
  int rc = QU_Ini_SaveToStream(doc_, mem);
  std::fclose(mem);
  if (rc == 0) bytes.assign(buf, len);
  std::free(buf);
  return MapUtilResult(rc);
}

namespace {
struct EnumAcc {
  const std::string* section = nullptr;
  std::vector<std::string> out;
};
}  // namespace

std::vector<std::string> Ini::Sections() const {
  EnumAcc acc;
  if (doc_)
    QU_Ini_Enum(
        doc_,
        [](const char* section, const char* key, const char*, const char*, void* c) -> int {
          if (!key) static_cast<EnumAcc*>(c)->out.emplace_back(section);
          return 0;
        },
        &acc);
  return acc.out;
}

std::vector<std::string> Ini::Keys(const std::string& section) const {
  EnumAcc acc;
  acc.section = &section;
  if (doc_)
    QU_Ini_Enum(
        doc_,
        [](const char* s, const char* key, const char*, const char*, void* c) -> int {
          auto* a = static_cast<EnumAcc*>(c);
          if (key && *a->section == s) a->out.emplace_back(key);
          return 0;
        },
        &acc);
  return acc.out;
}

bool Ini::HasSection(const std::string& section) const {
  if (!doc_) return false;
  for (const auto& s : Sections())
    if (s == section) return true;
  return false;
}

bool Ini::HasKey(const std::string& section, const std::string& key) const {
  return doc_ && QU_Ini_GetValueEx(doc_, section.c_str(), key.c_str()) != nullptr;
}

int32_t Ini::Select(const std::string& section) {
  if (!doc_) return 9001;
  return MapUtilResult(QU_Ini_SelectSection(doc_, section.c_str()));
}

int32_t Ini::DeleteSection(const std::string& section) {
  if (!doc_) return 9001;
  return MapUtilResult(QU_Ini_DeleteSection(doc_, section.c_str()));
}

int32_t Ini::DeleteKey(const std::string& section, const std::string& key) {
  if (!doc_) return 9001;
  return MapUtilResult(QU_Ini_DeleteKey(doc_, section.c_str(), key.c_str()));
}

int32_t Ini::EmptySection(const std::string& section, const std::string& newName) {
  if (!doc_) return 9001;
  for (const auto& k : Keys(section))
    if (int32_t rc = DeleteKey(section, k)) return rc;
  return newName == section ? 0 : Rebuild("", section, newName);
}

int32_t Ini::RenameSection(const std::string& section, const std::string& newName) {
  if (!doc_) return 9001;
  return newName == section ? 0 : Rebuild("", section, newName);
}

int32_t Ini::MoveToFront(const std::string& section) {
  if (!doc_) return 9001;
  const auto names = Sections();
  if (names.empty() || names.front() == section || !HasSection(section)) return 0;
  return Rebuild(section, "", "");
}

int32_t Ini::Rebuild(const std::string& front, const std::string& from, const std::string& to) {
  struct Entry {
    std::string section;
    std::optional<std::pair<std::string, std::string>> key;
  };
  std::vector<Entry> all;
  QU_Ini_Enum(
      doc_,
      [](const char* section, const char* key, const char* value, const char*, void* c) -> int {
        auto* v = static_cast<std::vector<Entry>*>(c);
        if (key) v->push_back({section, std::make_pair(std::string(key), std::string(value))});
        else v->push_back({section, std::nullopt});
        return 0;
      },
      &all);
  QU_INI* fresh = QU_Ini_Create();
  if (!fresh) return 1001;
  auto put = [&](const Entry& e) -> int {
    const std::string name = !from.empty() && e.section == from ? to : e.section;
    // A section without keys is made by its header line.
    if (!e.key) return name.empty() ? 0 : QU_Ini_LoadFromText(fresh, ("[" + name + "]\n").c_str());
    return QU_Ini_SetValueEx(fresh, name.c_str(), e.key->first.c_str(), e.key->second.c_str());
  };
  int rc = 0;
  for (const auto& e : all)
    if (!rc && e.section == front) rc = put(e);
  for (const auto& e : all)
    if (!rc && e.section != front) rc = put(e);
  if (rc) {
    QU_Ini_Free(fresh);
    return MapUtilResult(rc);
  }
  QU_Ini_Free(doc_);
  doc_ = fresh;
  return 0;
}

std::optional<std::string> Ini::Raw(const std::string& section, const std::string& key) const {
  if (!doc_) return std::nullopt;
  const char* v = QU_Ini_GetValueEx(doc_, section.c_str(), key.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

int32_t Ini::GetText(const std::string& section, const std::string& key, const std::string& def, std::string& out,
                     size_t limit) const {
  auto raw = Raw(section, key);
  std::string v = raw ? *raw : def;
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (limit && StoredSize(v) > limit) return 1002;
  out = std::move(v);
  return 0;
}

int32_t Ini::GetIntInRange(const std::string& section, const std::string& key, int64_t min, int64_t max,
                           int32_t def) const {
  auto raw = Raw(section, key);
  if (!raw || min >= max) return def;
  const char* p = raw->c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(p, &end, 10);
  if (end == p || errno == ERANGE) return def;
  if (v < min || v > max) return def;
  return static_cast<int32_t>(v);
}

void Ini::GetFlag(const std::string& section, const std::string& key, int32_t& flag) const {
  auto raw = Raw(section, key);
  if (!raw) return;
  char* end = nullptr;
  long v = std::strtol(raw->c_str(), &end, 10);
  flag = (end != raw->c_str() && v == 1) ? 1 : 0;
}

int32_t Ini::SetText(const std::string& section, const std::string& key, std::string_view text) {
  if (!doc_) return 9001;
  // A line break or zero byte would end the value and start keys of its own.
  if (HasLineBreak(text)) return 1017;
  std::string v(text);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = "\"" + v + "\"";
  return MapUtilResult(QU_Ini_SetValueEx(doc_, section.c_str(), key.c_str(), v.c_str()));
}

int32_t Ini::SetInt(const std::string& section, const std::string& key, int64_t value) {
  if (!doc_) return 9001;
  return MapUtilResult(QU_Ini_SetValueEx(doc_, section.c_str(), key.c_str(), std::to_string(value).c_str()));
}

bool ImportFileText(std::string_view raw, std::string& text) {
  text.clear();
  // The readers end at a zero byte, so a file holding one is not taken.
  if (raw.find('\0') != std::string_view::npos) return false;
  // A file handed in: bytes that are no character of its form are refused, not marked.
  size_t replaced = 0;
  std::string read = korv::codec::ReadText(raw, korv::codec::Origin::HandedIn, {}, &replaced);
  if (replaced != 0) return false;
  text = std::move(read);
  return true;
}

std::string ExportBytes(std::string_view utf8, bool json) {
  return json ? korv::codec::MessageFileText(utf8) : korv::codec::StoredText(utf8);
}

bool ExportPathUsable(const char* path) {
  std::error_code ec;
  const fs::path folder = fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
  return !fs::is_directory(path, ec) && fs::is_directory(folder, ec) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

int WriteExportFile(const std::string& path, std::string_view bytes) {
  return korv::files::Replace(path, bytes, korv::files::Kind::Secret);
}

}  // namespace korv::exim
