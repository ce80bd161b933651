#include "devcommon/regread.h"

#include "korv/registry.h"

namespace korv::dev {

std::string HklmPath(std::string_view key) { return "HKEY_LOCAL_MACHINE\\" + std::string(key); }

namespace {

int Code(korv::reg::Status s) {
  switch (s) {
    case korv::reg::Status::Ok: return 0;
    case korv::reg::Status::NotFound: return 2;
    case korv::reg::Status::WrongType: return 13;
    default: return 1;
  }
}

}  // namespace

int ReadRegistryString(std::string_view key, std::string_view name, std::string& out) {
  std::unique_ptr<korv::reg::Key> k;
  if (auto s = korv::reg::Key::Open(HklmPath(key), k); s != korv::reg::Status::Ok) return Code(s);
  return Code(k->GetString(name, out));
}

int ReadRegistryStringAnyType(std::string_view key, std::string_view name, std::string& out) {
  std::unique_ptr<korv::reg::Key> k;
  if (auto s = korv::reg::Key::Open(HklmPath(key), k); s != korv::reg::Status::Ok) return Code(s);
  korv::reg::Value v;
  if (auto s = k->Query(name, v); s != korv::reg::Status::Ok) return Code(s);
  if (v.type == korv::reg::Type::Dword && v.data.size() >= 4) {
    uint32_t d = v.data[0] | v.data[1] << 8 | v.data[2] << 16 | static_cast<uint32_t>(v.data[3]) << 24;
    out = std::to_string(d);
    return 0;
  }
  out.assign(v.data.begin(), v.data.end());
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return 0;
}

int ReadRegistryDword(std::string_view key, std::string_view name, uint32_t& out) {
  std::unique_ptr<korv::reg::Key> k;
  if (auto s = korv::reg::Key::Open(HklmPath(key), k); s != korv::reg::Status::Ok) return Code(s);
  return Code(k->GetDword(name, out));
}

int WriteRegistryString(std::string_view key, std::string_view name, std::string_view value, bool create) {
  std::unique_ptr<korv::reg::Key> k;
  auto s = create ? korv::reg::Key::Create(HklmPath(key), k) : korv::reg::Key::Open(HklmPath(key), k);
  if (s != korv::reg::Status::Ok) return Code(s);
  return Code(k->SetString(name, value));
}

int WriteRegistryDword(std::string_view key, std::string_view name, uint32_t value, bool create) {
  std::unique_ptr<korv::reg::Key> k;
  auto s = create ? korv::reg::Key::Create(HklmPath(key), k) : korv::reg::Key::Open(HklmPath(key), k);
  if (s != korv::reg::Status::Ok) return Code(s);
  return Code(k->SetDword(name, value));
}

int DeleteRegistryValue(std::string_view key, std::string_view name) {
  std::unique_ptr<korv::reg::Key> k;
  if (auto s = korv::reg::Key::Open(HklmPath(key), k); s != korv::reg::Status::Ok) return Code(s);
  return Code(k->DeleteValue(name));
}

std::string InstallFolder() { return korv::reg::InstallPath(); }

}  // namespace korv::dev
