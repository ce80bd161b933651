// INI storage: TKorvIniFile on the profile functions and the in-memory INI file.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "korv/path.h"
#include "korv/profile.h"
#include "korv/storeguard.h"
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

// A failed write, with the refusal when the restore guard refused it.
std::string WriteFailure(const std::string& path) {
  std::string text = "Unable to write to " + path;
  if (errno == korv::pending::kRefusedErrno && !korv::pending::LastRefusal().empty())
    text += "\n" + korv::pending::LastRefusal();
  return text;
}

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
  if (pending_) return Put({std::string(section), std::string(key), std::string(value)});
  if (!korv::profile::WriteString(path_, section, key, value)) throw EIniFileException(WriteFailure(path_));
}

void TKorvIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TKorvIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TKorvIniFile::DeleteKey(std::string_view section, std::string_view key) {
  if (pending_) return Put({std::string(section), std::string(key), std::nullopt});
  // Deleting what is not there is no error.
  if (!korv::profile::WriteString(path_, section, key, std::nullopt) && errno != ENOENT)
    throw EIniFileException(WriteFailure(path_));
}

void TKorvIniFile::EraseSection(std::string_view section) {
  if (pending_) return Put({std::string(section), std::nullopt, std::nullopt});
  if (!korv::profile::WriteString(path_, section, std::nullopt, std::nullopt) && errno != ENOENT)
    throw EIniFileException(WriteFailure(path_));
}

void TKorvIniFile::Put(korv::profile::Change change) {
  // Refused now, as a direct write would be, not at the store.
  if (!korv::profile::Document::Valid(change)) throw EIniFileException("Unable to write to " + path_);
  pending_->push_back(std::move(change));
}

void TKorvIniFile::BeginUpdate() {
  if (!pending_) pending_.emplace();
}

void TKorvIniFile::UpdateFile() {
  if (!pending_) return;
  std::vector<korv::profile::Change> changes = std::move(*pending_);
  pending_.reset();
  if (!korv::profile::WriteBatch(path_, changes)) throw EIniFileException(WriteFailure(path_));
}

// ---------------------------------------------------------------------------
// The writes that objects of one thread collect for one file.

struct TKorvMemIniFile::Batch {
  std::string path;  // as the object that stores it was given
  korv::profile::Document doc;  // the file as the changes will leave it
  std::vector<korv::profile::Change> changes;
};

std::unordered_map<std::string, std::weak_ptr<TKorvMemIniFile::Batch>>& TKorvMemIniFile::Batches() {
  thread_local std::unordered_map<std::string, std::weak_ptr<Batch>> batches;
  return batches;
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

TKorvMemIniFile::TKorvMemIniFile(const std::string& path, bool sequential, korv::codec::Origin origin)
    : sequential_(sequential), origin_(origin), path_(path), mutexName_(MutexName(path)) {
  writer_ = std::make_unique<TKorvIniFile>(path);
  mutex_ = std::make_unique<TKorvMutex>(mutexName_);
  mutex_->Lock();
  // A nested open joins the writes this thread collects for the file.
  if (auto it = Batches().find(mutexName_); it != Batches().end()) batch_ = it->second.lock();
}

TKorvMemIniFile::~TKorvMemIniFile() {
  EndUpdate();
  if (mutex_) mutex_->Unlock();
}

void TKorvMemIniFile::BeginUpdate() {
  if (batch_) return;  // collecting already, as this object or as a nested one
  auto batch = std::make_shared<Batch>();
  batch->path = path_;
  int error = 0;
  if (korv::profile::Document::Load(path_, batch->doc, &error) == korv::profile::LoadStatus::Error)
    throw EFOpenError("Cannot open file \"" + path_ + "\". " + std::strerror(error));
  batch_ = std::move(batch);
  batchOwner_ = true;
  Batches()[mutexName_] = batch_;
}

void TKorvMemIniFile::UpdateFile() {
  if (!batch_ || !batchOwner_) return;  // a nested object leaves the store to the first
  const std::shared_ptr<Batch> batch = batch_;
  EndUpdate();
  if (!korv::profile::WriteBatch(batch->path, batch->changes)) throw EIniFileException(WriteFailure(batch->path));
}

void TKorvMemIniFile::EndUpdate() {
  if (!batch_) return;
  if (batchOwner_) {
    auto it = Batches().find(mutexName_);
    if (it != Batches().end() && it->second.lock() == batch_) Batches().erase(it);
  }
  batch_.reset();
  batchOwner_ = false;
}

void TKorvMemIniFile::Put(korv::profile::Change change) {
  if (!batch_) {
    if (!change.key) return writer_->EraseSection(change.section);
    if (!change.value) return writer_->DeleteKey(change.section, *change.key);
    return writer_->WriteString(change.section, *change.key, *change.value);
  }
  // Refused now, as a direct write would be, not at the store.
  bool changed = false;
  if (!batch_->doc.Apply(change, changed)) throw EIniFileException("Unable to write to " + path_);
  batch_->changes.push_back(std::move(change));
}

void TKorvMemIniFile::LoadFile() {
  if (loaded_) return;
  if (batch_ && !batchOwner_) {
    // A nested open reads the file as the collected changes will leave it,
    // as it would read the file after direct writes.
    lines_ = batch_->doc.Lines();
    loaded_ = true;
    sectionPos_ = 0;
    return;
  }
  korv::profile::FileLines f = korv::profile::ReadLines(path_, origin_);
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

int64_t TKorvMemIniFile::ReadInt64(std::string_view section, std::string_view key, int64_t def) {
  std::string s = ReadString(section, key, std::to_string(def));
  int64_t v;
  return KorvTryStrToInt64(s, v) ? v : def;
}

bool TKorvMemIniFile::ReadBool(std::string_view section, std::string_view key, bool def) {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TKorvMemIniFile::WriteString(std::string_view section, std::string_view key,
                                  std::string_view value) {
  // The extra pair keeps the value's own quotes through both readers.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    Put({std::string(section), std::string(key), "\"" + std::string(value) + "\""});
  else
    Put({std::string(section), std::string(key), std::string(value)});
}

void TKorvMemIniFile::WriteStringEx(std::string_view section, std::string_view key,
                                    std::string_view value, uint8_t quote) {
  if (quote == 1)
    Put({std::string(section), std::string(key), "\"" + std::string(value) + "\""});
  else
    Put({std::string(section), std::string(key), std::string(value)});
}

void TKorvMemIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  Put({std::string(section), std::string(key), std::to_string(value)});
}

void TKorvMemIniFile::WriteInt64(std::string_view section, std::string_view key, int64_t value) {
  Put({std::string(section), std::string(key), std::to_string(value)});
}

void TKorvMemIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  Put({std::string(section), std::string(key), value ? "1" : "0"});
}

void TKorvMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Put({std::string(section), std::string(key), std::nullopt});
}

void TKorvMemIniFile::EraseSection(std::string_view section) {
  Put({std::string(section), std::nullopt, std::nullopt});
}

void TKorvMemIniFile::EraseAll() {
  std::vector<std::string> sections;
  ReadSections(sections);
  for (const auto& s : sections) EraseSection(s);
}
