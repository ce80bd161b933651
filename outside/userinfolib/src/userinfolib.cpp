#include "userinfolib.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <cstring>
#include <string>
#include <string_view>

#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "strcipher.h"

namespace {

void Copy(char* dst, size_t size, const std::string& s) {
  size_t n = std::min(s.size(), size - 1);
  if (n < s.size())
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  std::memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

// The user's file in the service's group folder (the editors' while the
// service has made none): usergrp.dat's $UserFile names it for a user of
// any group but the first, userlib.dat holds the rest.
std::string UserFile(const std::string& inst, std::string_view id) {
  std::string dir = korv::path::Join(inst, "service/lib/group");
  if (korv::profile::Look(korv::path::Join(dir, "userlib.dat")) == korv::profile::LoadStatus::Missing)
    dir = korv::path::Join(inst, "lib/group");
  const std::string named = korv::profile::ReadString(korv::path::Join(dir, "usergrp.dat"), "$UserFile", id, "");
  // A bare name within the folder only: the group file is no path to elsewhere.
  if (named.empty() || named.find_first_of("/\\") != std::string::npos || named == "." || named == "..")
    return korv::path::Join(dir, "userlib.dat");
  return korv::path::Join(dir, named);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x < 0x80 && y < 0x80 && std::tolower(x) != std::tolower(y)) return false;
    if ((x >= 0x80 || y >= 0x80) && x != y) return false;
  }
  return true;
}

std::string AdminUserName() {
  // Looked up once per read scope of the thread: a dispatch step reads the
  // users of many entries, and a registry read costs a database query.
  thread_local uint64_t scope = 0;
  thread_local std::string name;
  const uint64_t now = korv::profile::ReadScopeId();
  if (now != 0 && now == scope) return name;
  scope = now;
  name.clear();
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting", k) != korv::reg::Status::Ok)
    return {};
  if (k->GetString("Admin User Name", name) != korv::reg::Status::Ok) name.clear();
  return name;
}

int Read(const char* userName, KorUserProperty* u) {
  if (!userName || !u) {
    errno = EINVAL;
    return 0;
  }
  std::memset(u, 0, sizeof *u);
  u->Size = KOR_USERPROPERTY_SIZE;
  std::string_view id(userName);
  if (id.empty() || id.find_first_of("[]\r\n") != std::string_view::npos) {
    errno = EINVAL;
    return 0;
  }
  const std::string inst = korv::reg::InstallPath();
  if (inst.empty()) {
    errno = ENOENT;
    return 0;
  }
  // Every field of the user with one stat of each file.
  korv::profile::ReadScope scope;
  const std::string file = UserFile(inst, id);
  std::string section;
  for (const std::string& s : korv::profile::SectionNames(file))
    if (EqualNoCase(s, id)) {
      section = s;
      break;
    }
  if (section.empty()) {
    errno = ESRCH;
    return 0;
  }
  auto str = [&](const std::string& key) { return korv::profile::ReadString(file, section, key, ""); };
  auto num = [&](const std::string& key, int def) { return korv::profile::ReadInt(file, section, key, def); };
  Copy(u->UserName, sizeof u->UserName, section);
  const std::string admin = AdminUserName();
  u->IsAdmin = !admin.empty() && EqualNoCase(admin, section) ? 1 : 0;
  u->AcceptOutsider = num("VMailUse", 1) != 0 ? 1 : 0;
  Copy(u->Explanation, sizeof u->Explanation, str("Comment"));
  std::string plain;
  const std::string stored = str("Password");
  if (!stored.empty() && korv::strcipher::Decode(stored, plain) == 0)
    Copy(u->Password, sizeof u->Password, plain);
  std::fill(plain.begin(), plain.end(), '\0');
  for (int i = 0; i < 4; ++i) {
    Copy(u->Telephone[i], sizeof u->Telephone[i], str("Telephone" + std::to_string(i + 1)));
    u->IsIPphone[i] = num("IsIPphone" + std::to_string(i + 1), 0) != 0 ? 1 : 0;
  }
  // Counts a section does not hold read as the user classes read them.
  u->TelephoneRepeat = num("TelephoneRepeat", 1);
  Copy(u->PokebellNumber, sizeof u->PokebellNumber, str("PokebellNumber"));
  Copy(u->PokebellCorp, sizeof u->PokebellCorp, str("PokebellCorp"));
  u->PokebellRepeatNumber = num("PokebellRepeatNumber", 1);
  for (int i = 0; i < 3; ++i)
    Copy(u->MailAddress[i], sizeof u->MailAddress[i], str("MailAddress" + std::to_string(i + 1)));
  Copy(u->FaxNumber, sizeof u->FaxNumber, str("FaxNumber"));
  Copy(u->MsgHarborLineNum, sizeof u->MsgHarborLineNum, str("MsgHarborLineNum"));
  Copy(u->MsgHarborNAddr, sizeof u->MsgHarborNAddr, str("MsgHarborNAddr"));
  Copy(u->Lang, sizeof u->Lang, str("Lang"));
  u->TelAnswerIndex = num("TelAnswerIndex", 0);
  u->TelWaitTime = num("TelWaitTime", 10);
  for (int i = 0; i < 4; ++i) u->TelAnswer[i] = num("TelAnswerIndex" + std::to_string(i + 1), 0) != 0 ? 1 : 0;
  return 1;
}

}  // namespace

extern "C" int KORGetUserTelProperty(const char* userName, KorUserProperty* user) {
  return Read(userName, user);
}

extern "C" int KORGetUserProperty(const char* userName, KorUserProperty* user) {
  return Read(userName, user);
}
