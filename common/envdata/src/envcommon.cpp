#include "envcommon.h"

#include "strcipher.h"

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
