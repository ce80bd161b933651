#include "korvmail/boxes.h"

#include <sys/stat.h>

#include <memory>

#include "korv/path.h"
#include "korv/registry.h"

namespace korv::mail {

namespace {

std::string KeyPath(std::string_view key) {
  std::string p(reg::kProductRoot);
  if (!key.empty()) {
    p += '\\';
    p += key;
  }
  return p;
}

std::string StripTrailingSeparators(std::string s) {
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

}  // namespace

std::optional<std::string> RegString(std::string_view key, std::string_view value) {
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Open(KeyPath(key), k) != reg::Status::Ok) return std::nullopt;
  std::string out;
  if (k->GetString(value, out) != reg::Status::Ok) return std::nullopt;
  return out;
}

std::optional<uint32_t> RegDword(std::string_view key, std::string_view value) {
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Open(KeyPath(key), k) != reg::Status::Ok) return std::nullopt;
  uint32_t out = 0;
  if (k->GetDword(value, out) != reg::Status::Ok) return std::nullopt;
  return out;
}

bool SetRegDword(std::string_view key, std::string_view value, uint32_t data) {
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Create(KeyPath(key), k) != reg::Status::Ok) return false;
  return k->SetDword(value, data) == reg::Status::Ok;
}

std::optional<std::string> InstallFolder() {
  std::string p = reg::InstallPath();
  if (p.empty()) return std::nullopt;
  return StripTrailingSeparators(path::MapWindowsPath(p));
}

std::optional<std::string> InstallSubFolder(std::string_view name) {
  auto inst = InstallFolder();
  if (!inst) return std::nullopt;
  return path::Join(*inst, name);
}

std::optional<std::string> NetworkSettingsFile() {
  auto inst = InstallFolder();
  if (!inst) return std::nullopt;
  const std::string service = path::Join(*inst, "service/lib/Network/network.dat");
  struct stat st {};
  if (::stat(service.c_str(), &st) == 0) return service;
  const std::string site = path::Join(*inst, "lib/Network/network.dat");
  return ::stat(site.c_str(), &st) == 0 ? site : service;
}

std::optional<std::string> MsgBoxPath() {
  auto v = RegString(kMailPathKey, "MsgBoxPath");
  if (!v || v->empty()) return std::nullopt;
  return StripTrailingSeparators(path::MapWindowsPath(*v));
}

std::optional<std::string> BoxFolderName(std::string_view box) {
  std::string key(kMsgBoxFileKey);
  key += '\\';
  key += box;
  return RegString(key, "FolderName");
}

std::optional<std::string> BoxFolder(std::string_view box) {
  auto root = MsgBoxPath();
  auto name = BoxFolderName(box);
  if (!root || !name || name->empty()) return std::nullopt;
  const std::string folder = path::MailBoxFolder(*root, *name, InstallFolder().value_or(""));
  if (folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace korv::mail
