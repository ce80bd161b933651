#include "korvhelpers/korvhelpers.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/text.h"

namespace korv::helpers {

namespace {

constexpr std::string_view kPathNameKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\0100\\PathName";

long RegErrorOf(korv::reg::Status st) {
  switch (st) {
    case korv::reg::Status::Ok: return 0;
    case korv::reg::Status::NotFound: return kRegErrFileNotFound;
    case korv::reg::Status::WrongType: return kRegErrInvalidData;
    case korv::reg::Status::BadArg: return kRegErrInvalidParameter;
    case korv::reg::Status::Io: return kRegErrBadDb;
  }
  return kRegErrBadDb;
}


}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) { return korv::text::EqualNoCase(a, b); }

std::string RootName(RegRoot root) {
  if (root == kHKeyLocalMachine) return "HKEY_LOCAL_MACHINE";
  if (root == kHKeyCurrentUser) return "HKEY_CURRENT_USER";
  return {};
}

// ---------------------------------------------------------------------------
// Registry

CKorvRegException::CKorvRegException(long regError, uint32_t lastError)
    : m_lRegError(regError), m_dwLastError(lastError) {
  text_ = "registry error " + std::to_string(regError) + " (last error " +
          std::to_string(lastError) + ")";
}

void CKorvRegKey::Fail(long regError) {
  Close();
  throw CKorvRegException(regError, static_cast<uint32_t>(regError));
}

void CKorvRegKey::Open(std::string_view subKey, bool /*write*/) {
  Close();
  std::string hive = RootName(m_hRoot);
  if (hive.empty()) Fail(kRegErrInvalidHandle);
  std::string path = hive;
  if (!subKey.empty()) {
    path += '\\';
    path += subKey;
  }
  // Access rights are not modelled by the registry store: read and write
  // opens differ only in what the caller does next.
  auto st = korv::reg::Key::Open(path, m_key);
  if (st != korv::reg::Status::Ok) {
    m_key.reset();
    Fail(RegErrorOf(st));
  }
}

std::string CKorvRegKey::GetString(std::string_view name, const char* def) {
  if (!m_key) Fail(kRegErrInvalidHandle);
  korv::reg::Value v;
  auto st = m_key->Query(name, v);
  if (st == korv::reg::Status::NotFound && def) return def;
  if (st != korv::reg::Status::Ok) Fail(RegErrorOf(st));
  std::string s(v.data.begin(), v.data.end());
  if (auto z = s.find('\0'); z != std::string::npos) s.resize(z);
  return s;
}

uint32_t CKorvRegKey::GetDWord(std::string_view name, bool defWanted, uint32_t def) {
  if (!m_key) Fail(kRegErrInvalidHandle);
  korv::reg::Value v;
  auto st = m_key->Query(name, v);
  if (st == korv::reg::Status::NotFound && defWanted) return def;
  if (st != korv::reg::Status::Ok) Fail(RegErrorOf(st));
  if (v.data.size() > 4) Fail(kRegErrMoreData);
  uint32_t out = 0;
  for (size_t i = 0; i < v.data.size(); ++i) out |= static_cast<uint32_t>(v.data[i]) << (8 * i);
  return out;
}

void CKorvRegKey::SetDWord(std::string_view name, uint32_t value) {
  if (!m_key) Fail(kRegErrInvalidHandle);
  auto st = m_key->SetDword(name, value);
  if (st != korv::reg::Status::Ok) Fail(RegErrorOf(st));
}

void CKorvRegKey::EnumSubKeys(std::vector<std::string>& list) {
  if (!m_key) Fail(kRegErrInvalidHandle);
  for (auto& n : m_key->SubKeys()) list.push_back(n.size() > 1023 ? n.substr(0, 1023) : n);
}

void CKorvRegKey::Close() { m_key.reset(); }

std::string GetInstallFolder() {
  CKorvRegKey key(kHKeyLocalMachine);
  key.Open(kPathNameKey, false);
  return key.GetString("PATH00");
}

std::string GetCustomFile(std::string_view kind) {
  const std::string install = GetInstallFolder();
  CKorvRegKey key(kHKeyLocalMachine);
  key.Open("SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\CustomFile\\" + std::string(kind), false);
  std::string name = korv::path::MapWindowsPath(key.GetString("CustomFileName"));
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  return korv::path::Join(install, name);
}

std::string MissingValueNote(std::string_view name) { return "[" + std::string(name) + " がありません]"; }

std::string RequireCustomFile(std::string_view kind) {
  try {
    return GetCustomFile(kind);
  } catch (const CKorvRegException& e) {
    throw CKorvMissingValue("Setting\\CustomFile\\" + std::string(kind), e.what());
  }
}

// ---------------------------------------------------------------------------
// INI

std::string CKorvProfile::GetString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
  return korv::profile::GetString(m_strPath, section, key, def, 2048).text;
}

bool CKorvProfile::GetBool(std::string_view section, std::string_view key, int def) const {
  return GetInt(section, key, static_cast<unsigned char>(def)) == 1;
}

int CKorvProfile::GetInt(std::string_view section, std::string_view key, int def) const {
  return korv::profile::ReadInt(m_strPath, section, key, def);
}

int64_t CKorvProfile::GetInt64(std::string_view section, std::string_view key, int64_t def) const {
  // Looked up as a text so that an absent key is told from "0".
  static const std::string kAbsent = std::string("\x01" "absent" "\x01");
  const std::string text = GetString(section, key, kAbsent);
  if (text == kAbsent) return def;
  std::string_view v = text;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  bool negative = false;
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  uint64_t n = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
  while (!v.empty() && v.front() >= '0' && v.front() <= '9') {
    const unsigned d = static_cast<unsigned>(v.front() - '0');
    if (n > (limit - d) / 10u) return def;
    n = n * 10u + d;
    v.remove_prefix(1);
  }
  return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

bool CKorvProfile::WriteString(std::string_view section, std::string_view key,
                               std::string_view value) {
  return korv::profile::WriteString(m_strPath, section, key, value);
}

bool CKorvProfile::WriteValue(std::string_view section, std::string_view key,
                              std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string quoted = "\"" + std::string(value) + "\"";
    return WriteString(section, key, quoted);
  }
  return WriteString(section, key, value);
}

bool CKorvProfile::WriteBool(std::string_view section, std::string_view key, int flag) {
  return WriteString(section, key, std::to_string(static_cast<unsigned char>(flag)));
}

bool CKorvProfile::WriteInt(std::string_view section, std::string_view key, int value) {
  return WriteString(section, key, std::to_string(value));
}

namespace {
int ReadNames(const std::string& path, std::optional<std::string_view> section,
              std::vector<std::string>& list) {
  list.clear();
  // Grow the buffer for as long as the answer fills it.
  for (uint32_t size = 8192;; size += 8192) {
    auto names = korv::profile::GetNames(path, section, size);
    if (!names.cut || size >= (1u << 26)) {
      list = std::move(names.names);
      if (names.cut && !list.empty()) list.pop_back();
      return static_cast<int>(list.size());
    }
  }
}
}  // namespace

bool CKorvProfile::DeleteKey(std::string_view section, std::string_view key) {
  return korv::profile::DeleteKey(m_strPath, section, key);
}

int CKorvProfile::GetKeyNames(std::string_view section, std::vector<std::string>& list) const {
  return ReadNames(m_strPath, section, list);
}

int CKorvProfile::GetSectionNames(std::vector<std::string>& list) const {
  return ReadNames(m_strPath, std::nullopt, list);
}

// ---------------------------------------------------------------------------
// Token list

namespace {
bool Low(char c) { return static_cast<unsigned char>(c) < '!'; }
}  // namespace

void CKorvTokenArray::Split(std::string_view text, char sep) {
  clear();
  m_strText = std::string(text);
  size_t i = 0, n = text.size();
  while (i < n && Low(text[i])) ++i;
  if (i >= n) return;
  for (;;) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < n && text[i] != sep && !Low(text[i])) item += text[i++];
    }
    push_back(std::move(item));
    while (i < n && Low(text[i])) ++i;
    if (i >= n) return;
    if (text[i] == sep) {
      ++i;
      while (i < n && Low(text[i])) ++i;
      if (i >= n) {
        push_back({});  // a trailing separator ends with an empty item
        return;
      }
    }
  }
}

std::string CKorvTokenArray::Join(char sep) const {
  std::string out;
  for (size_t k = 0; k < size(); ++k) {
    if (k) out += sep;
    const std::string& s = (*this)[k];
    if (s.find(sep) != std::string::npos || s.find(' ') != std::string::npos ||
        s.find('"') != std::string::npos) {
      out += '"';
      for (char c : s) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    } else {
      out += s;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Files

int FileCauseFromErrno(int err) {
  switch (err) {
    case ENOENT: return CKorvFileException::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL: return CKorvFileException::badPath;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR: return CKorvFileException::accessDenied;
    case ENOSPC: return CKorvFileException::diskFull;
    default: return CKorvFileException::generic;
  }
}

CKorvFileException::CKorvFileException(int cause, int osError, std::string fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {
  text_ = std::string(std::strerror(osError)) + ": " + m_strFileName;
}

void CKorvStdioFile::Open(const std::string& path) {
  if (!TryOpen(path)) {
    int e = errno;
    throw CKorvFileException(FileCauseFromErrno(e), e, path);
  }
}

bool CKorvStdioFile::TryOpen(const std::string& path) {
  Close();
  if (std::filesystem::is_directory(path)) {
    errno = EISDIR;
    return false;
  }
  fp_ = std::fopen(path.c_str(), "rb");
  path_ = path;
  return fp_ != nullptr;
}

bool CKorvStdioFile::ReadString(std::string& line) {
  line.clear();
  if (!fp_) throw CKorvFileException(CKorvFileException::generic, EBADF, path_);
  char piece[129];
  bool any = false;
  for (;;) {
    if (!std::fgets(piece, sizeof piece, fp_)) {
      if (std::ferror(fp_)) {
        int e = errno ? errno : EIO;
        throw CKorvFileException(FileCauseFromErrno(e), e, path_);
      }
      break;
    }
    any = true;
    // fgets stops at NUL-free text; take what it read up to its end.
    size_t len = std::strlen(piece);
    line.append(piece, len);
    if (len > 0 && piece[len - 1] == '\n') break;
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::vector<std::string> ReadTextFileLines(const std::string& path) {
  CKorvStdioFile f;
  f.Open(path);
  std::string bytes, line;
  bool first = true;
  // Lines as ReadString finds them, joined again: the decoding must see
  // the whole file, one line alone may look like the other code page.
  while (f.ReadString(line)) {
    if (!first) bytes += '\n';
    bytes += line;
    first = false;
  }
  std::vector<std::string> lines;
  if (first) return lines;
  const std::string text = codec::TextFileToUtf8(bytes);
  size_t at = 0;
  for (;;) {
    const size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

void CKorvStdioFile::Close() {
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
}

// ---------------------------------------------------------------------------
// Small tests

bool FileExists(const std::string& path) {
  if (path.empty() || std::filesystem::is_directory(path)) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool IsDigitString(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsRunningProgram(std::string_view name) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  return EqualsNoCase(exe.stem().string(), name);
}

bool IsWorkstationVersion(int, int) { return false; }

}  // namespace korv::helpers
