#include "korvusnt/usnt.h"

#include <cstdio>

#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "strcipher.h"

namespace korv::usnt {

namespace {

constexpr size_t kUserNameMax = 20;

std::string NetKey(int netId) {
  char key[16];
  std::snprintf(key, sizeof key, "%04d", netId);
  return key;
}

}  // namespace

std::string FilePath() {
  const std::string inst = reg::InstallPath();
  if (inst.empty()) return {};
  return path::Join(inst, "service/Korvusnt.ini");
}

std::string SectionOf(std::string_view password) {
  if (password.empty()) return {};
  for (unsigned char c : password)
    if (c < 0x20 || c == 0x7F || c == '[' || c == ']') return {};
  std::string section;
  if (strcipher::Encode(password, section) != 0) return {};
  return section;
}

bool Lookup(std::string_view password, ReceptionUser& user) {
  user = ReceptionUser{};
  const std::string file = FilePath();
  const std::string section = SectionOf(password);
  if (file.empty() || section.empty()) return false;
  std::string name = profile::GetString(file, section, "UserName", "", kUserNameMax + 1).text;
  if (name.empty()) return false;
  user.userName = std::move(name);
  user.netMember = profile::ReadInt(file, section, "NetMember", 0);
  return true;
}

bool Store(std::string_view password, const ReceptionUser& user) {
  const std::string file = FilePath();
  const std::string section = SectionOf(password);
  if (file.empty() || section.empty()) return false;
  return profile::WriteString(file, section, "UserName", user.userName) &&
         profile::WriteString(file, section, "NetMember", std::to_string(user.netMember));
}

bool StoreNet(std::string_view password, int netId, int value) {
  const std::string file = FilePath();
  const std::string section = SectionOf(password);
  if (file.empty() || section.empty()) return false;
  return profile::WriteString(file, section, NetKey(netId), std::to_string(value));
}

int NetFlag(std::string_view password, int netId) {
  const std::string file = FilePath();
  const std::string section = SectionOf(password);
  if (file.empty() || section.empty()) return 0;
  return profile::ReadInt(file, section, NetKey(netId), 0);
}

}  // namespace korv::usnt
