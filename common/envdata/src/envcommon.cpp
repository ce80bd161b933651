#include "envcommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korv/profile.h"
#include "korvfilewrite.h"
#include "strcipher.h"
#include "korv/filemode.h"

namespace envdata_detail {

std::string RootKey(std::string_view tail) {
  std::string k(kKorvRootKey);
  if (!tail.empty()) {
    k += '\\';
    k += tail;
  }
  return k;
}

std::string SiblingKey(std::string_view product, std::string_view tail) {
  std::string k(kMakerKey);
  k += '\\';
  k += product;
  if (!tail.empty()) {
    k += '\\';
    k += tail;
  }
  return k;
}

void Raise(std::string_view first, std::string_view detail) {
  throw TKorvException(std::string(first) + "\n詳細: " + std::string(detail));
}

void OpenKeyOrRaise(TKorvRegistry& reg, const std::string& path, bool create, std::string_view first) {
  try {
    reg.OpenKey(path, create);
  } catch (const TKorvException&) {
    Raise(first, KorvKeyOpenErrorText(path));
  }
}

RegistrySave::RegistrySave(std::string_view first)
    : first_(first), tx_(std::make_unique<korv::reg::Transaction>()) {
  if (tx_->Begun() != korv::reg::Status::Ok) Raise(first_, "レジストリのトランザクションを開始できません");
}

RegistrySave::~RegistrySave() = default;

void RegistrySave::Commit() {
  if (tx_->Commit() != korv::reg::Status::Ok) Raise(first_, "レジストリへの書き込みを確定できません");
}

std::string EncipherSecret(const std::string& plain) {
  std::string out;
  const int rc = korv::strcipher::Encode(plain, out);
  if (rc != STRCIPHER_OK) throw EKorvError("暗号化できません (コード " + std::to_string(rc) + ")");
  return out;
}

std::string DecipherSecret(const std::string& stored) {
  std::string out;
  if (korv::strcipher::Decode(stored, out) == STRCIPHER_OK) return out;
  return stored;
}

// The whole file replaced at once: a temporary file in the same folder,
// synced, renamed over the old one, the folder synced.
void ReplaceFile(const std::string& path, const std::string& bytes) {
  const auto r = korv::files::ReplaceFileDurably(path, bytes);
  if (r.createFailed) throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(r.err));
  if (!r) throw EKorvError(std::strerror(r.err));
}

FileSnapshot::FileSnapshot(std::vector<std::string> files) {
  for (std::string& f : files) {
    if (f.empty()) continue;
    Entry e;
    e.file = std::move(f);
    std::error_code ec;
    e.existed = std::filesystem::is_regular_file(e.file, ec);
    if (e.existed) {
      std::ifstream in(e.file, std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      e.bytes = ss.str();
    }
    entries_.push_back(std::move(e));
  }
}

FileSnapshot::~FileSnapshot() {
  if (keep_) return;
  for (const Entry& e : entries_) {
    if (!e.existed) {
      (void)korv::files::Remove(e.file);  // the failed save's new file
      continue;
    }
    // Same durable replace as every settings write; a failure here leaves
    // the file as the failed save made it, and the save's error is shown.
    try {
      ReplaceFile(e.file, e.bytes);
    } catch (const std::exception&) {
    }
  }
}

namespace {
[[noreturn]] void RaiseValue(TRegistryEx& reg, std::string_view name) {
  const std::string n(name);
  if (!reg.ValueExists(name)) throw ERegistryException("レジストリ値 " + n + " がありません");
  throw ERegistryException("レジストリ値 " + n + " の型が正しくありません");
}
}  // namespace

int RequiredInteger(TRegistryEx& reg, std::string_view name) {
  try {
    return reg.ReadInteger(name);
  } catch (const ERegistryException&) {
    RaiseValue(reg, name);
  }
}

bool RequiredBool(TRegistryEx& reg, std::string_view name) {
  try {
    return reg.ReadBool(name);
  } catch (const ERegistryException&) {
    RaiseValue(reg, name);
  }
}

void OptionalGroup(std::initializer_list<std::function<void()>> reads) {
  try {
    for (const auto& r : reads) r();
  } catch (const std::exception&) {
  }
}

void Optional(const std::function<void()>& read) {
  try {
    read();
  } catch (const std::exception&) {
  }
}

}  // namespace envdata_detail
