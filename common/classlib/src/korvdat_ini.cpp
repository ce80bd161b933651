// INI storage: TKorvIniFile on the profile functions and the in-memory INI file.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "korv/path.h"
#include "korv/profile.h"
#include "korvdat.h"
#include "korv/text.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kValueBuffer = 2048;
constexpr uint32_t kListBuffer = 8192;

std::vector<std::string> ReadNames(const std::string& file, std::optional<std::string_view> section) {
  // Grow the buffer until the list is not cut, so any section is listed whole.
  for (uint32_t size = kListBuffer;; size += kListBuffer) {
    korv::profile::NameList l = korv::profile::GetNames(file, section, size);
    if (!l.cut) return std::move(l.names);
  }
}

using korv::text::EqualNoCase;

}  // namespace

// ---------------------------------------------------------------------------

TKorvIniFile::TKorvIniFile(std::string path) : path_(std::move(path)) {}

std::string TKorvIniFile::ReadString(std::string_view section, std::string_view key,
                                     std::string_view def) const {
  return korv::profile::GetString(path_, section, key, def, kValueBuffer).text;
}

int TKorvIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  std::string s = ReadString(section, key, "");
  int v;
  return KorvTryStrToInt(s, v) ? v : def;
}

bool TKorvIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TKorvIniFile::ReadSection(std::string_view section, std::vector<std::string>& list) const {
  list.clear();
  list = ReadNames(path_, section);
}

void TKorvIniFile::ReadSections(std::vector<std::string>& list) const {
  list.clear();
  list = ReadNames(path_, std::nullopt);
}

bool TKorvIniFile::SectionExists(std::string_view section) const {
  return !ReadNames(path_, section).empty();
}

bool TKorvIniFile::ValueExists(std::string_view section, std::string_view key) const {
  for (const auto& k : ReadNames(path_, section))
    if (EqualNoCase(k, key)) return true;
  return false;
}

void TKorvIniFile::WriteString(std::string_view section, std::string_view key,
                               std::string_view value) {
  if (!korv::profile::WriteString(path_, section, key, value))
    throw EIniFileException("Unable to write to " + path_);
}

void TKorvIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TKorvIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TKorvIniFile::DeleteKey(std::string_view section, std::string_view key) {
  // Deleting what is not there is no error.
  if (!korv::profile::WriteString(path_, section, key, std::nullopt) && errno != ENOENT)
    throw EIniFileException("Unable to write to " + path_);
}

void TKorvIniFile::EraseSection(std::string_view section) {
  if (!korv::profile::WriteString(path_, section, std::nullopt, std::nullopt) && errno != ENOENT)
    throw EIniFileException("Unable to write to " + path_);
}

// ---------------------------------------------------------------------------

std::string TKorvMemIniFile::MutexName(const std::string& path) {
  // Every spelling of one file (relative, "..", symbolic links) gives one name.
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = fs::path(path);
  fs::path canon = fs::weakly_canonical(abs, ec);
  if (ec) canon = abs.lexically_normal();
  return "KorvaneMemoryIniClassMutex" + korv::path::ObjectNameFromPath(canon.string());
}

TKorvMemIniFile::TKorvMemIniFile(const std::string& path, bool sequential)
    : sequential_(sequential), path_(path) {
  writer_ = std::make_unique<TKorvIniFile>(path);
  mutex_ = std::make_unique<TKorvMutex>(MutexName(path));
  mutex_->Lock();
}

TKorvMemIniFile::~TKorvMemIniFile() {
  if (mutex_) mutex_->Unlock();
}

void TKorvMemIniFile::LoadFile() {
  if (loaded_) return;
  korv::profile::FileLines f = korv::profile::ReadLines(path_);
  if (f.status == korv::profile::LoadStatus::Error)
    throw EFOpenError("Cannot open file \"" + path_ + "\". " + std::strerror(f.error));
  lines_ = std::move(f.lines);
  loaded_ = true;
  sectionPos_ = 0;
}

namespace {
bool IsHeader(const std::string& line) {
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}
}  // namespace

int TKorvMemIniFile::FindSection(std::string_view section) {
  for (size_t i = sequential_ ? sectionPos_ : 0; i < lines_.size(); ++i) {
    const std::string& l = lines_[i];
    if (IsHeader(l) && std::string_view(l).substr(1, l.size() - 2) == section) {
      sectionPos_ = i;
      return static_cast<int>(i);
    }
  }
  return -1;
}

void TKorvMemIniFile::SplitLine(std::string_view line, std::string& key, std::string& value) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    key.clear();
    value.clear();
    return;
  }
  key.assign(line.substr(0, eq));
  std::string_view v = line.substr(eq + 1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  value.assign(v);
}

void TKorvMemIniFile::ReadSections(std::vector<std::string>& list) {
  list.clear();
  LoadFile();
  for (const auto& l : lines_)
    if (IsHeader(l)) list.push_back(l.substr(1, l.size() - 2));
}

void TKorvMemIniFile::ReadSection(std::string_view section, std::vector<std::string>& list) {
  list.clear();
  LoadFile();
  int h = FindSection(section);
  if (h < 0) return;
  std::string k, v;
  for (size_t i = static_cast<size_t>(h) + 1; i < lines_.size() && !IsHeader(lines_[i]); ++i) {
    SplitLine(lines_[i], k, v);
    if (!k.empty()) list.push_back(k);
  }
}

std::string TKorvMemIniFile::ReadString(std::string_view section, std::string_view key,
                                        std::string_view def) {
  LoadFile();
  int h = FindSection(section);
  if (h < 0) return std::string(def);
  std::string k, v;
  for (size_t i = static_cast<size_t>(h) + 1; i < lines_.size() && !IsHeader(lines_[i]); ++i) {
    SplitLine(lines_[i], k, v);
    if (k == key) return v;
  }
  return std::string(def);
}

int TKorvMemIniFile::ReadInteger(std::string_view section, std::string_view key, int def) {
  std::string s = ReadString(section, key, std::to_string(def));
  int v;
  return KorvTryStrToInt(s, v) ? v : def;
}

bool TKorvMemIniFile::ReadBool(std::string_view section, std::string_view key, bool def) {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TKorvMemIniFile::Put(std::string_view section, std::optional<std::string_view> key,
                          std::optional<std::string_view> value) {
  if (batch_) {
    Pending p{std::string(section), std::nullopt, std::nullopt};
    if (key) p.key = std::string(*key);
    if (value) p.value = std::string(*value);
    pending_.push_back(std::move(p));
    return;
  }
  if (!key)
    writer_->EraseSection(section);
  else if (!value)
    writer_->DeleteKey(section, *key);
  else
    writer_->WriteString(section, *key, *value);
}

void TKorvMemIniFile::WriteString(std::string_view section, std::string_view key,
                                  std::string_view value) {
  // The extra pair keeps the value's own quotes through both readers.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    Put(section, key, "\"" + std::string(value) + "\"");
  else
    Put(section, key, value);
}

void TKorvMemIniFile::WriteStringEx(std::string_view section, std::string_view key,
                                    std::string_view value, uint8_t quote) {
  if (quote == 1)
    Put(section, key, "\"" + std::string(value) + "\"");
  else
    Put(section, key, value);
}

void TKorvMemIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  Put(section, key, std::to_string(value));
}

void TKorvMemIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  Put(section, key, value ? "1" : "0");
}

void TKorvMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Put(section, key, std::nullopt);
}

void TKorvMemIniFile::EraseSection(std::string_view section) { Put(section, std::nullopt, std::nullopt); }

void TKorvMemIniFile::EraseAll() {
  std::vector<std::string> sections;
  ReadSections(sections);
  for (const auto& s : sections) EraseSection(s);
}

void TKorvMemIniFile::BeginUpdate() { batch_ = true; }

void TKorvMemIniFile::UpdateFile() {
  std::vector<korv::profile::Change> changes;
  changes.reserve(pending_.size());
  for (auto& p : pending_) changes.push_back({std::move(p.section), std::move(p.key), std::move(p.value)});
  pending_.clear();
  batch_ = false;
  if (changes.empty()) return;
  if (!korv::profile::WriteBatch(path_, changes)) throw EIniFileException("Unable to write to " + path_);
}
