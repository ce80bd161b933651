#include "nethold.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dialcancel.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvrecords/crb.h"
#include "korvrecords/textfield.h"

namespace {

constexpr const char* kSection = "NetMonHold";

int Finish(uint32_t err) {
  KorvSetLastError(err);
  return err == 0 ? 1 : 0;
}

std::string HoldFile(const std::string& inst) { return korv::path::Join(inst, "service/netmon_hd.dat"); }

// The host text whole into the key field, in the records' form (CP932
// while CP932 holds it, else UTF-8 after EF BB BF: a name the network
// monitor watches may hold any character); false when it cannot be a key
// of the hold file or does not fit.
bool SetHost(KorvCrb& crb, const char* host) {
  if (!host || !*host) return false;
  for (const char* p = host; *p; ++p)
    if (*p == '\r' || *p == '\n' || *p == '=' || *p == '[' || *p == ']') return false;
  return korv::records::SetArrayName(crb.crb_key.text, KORV_CRB_KEY_SIZE, host);
}

int Request(int hold, const char* host, const char* user, const char* password) {
  KorvCrb crb{};
  crb.crb_mode = KORV_CRB_MODE_NETHOLD;
  crb.crb_kind = hold;
  if (!SetHost(crb, host)) return Finish(KORV_NETHOLD_E_BADARG);
  if (!korv::dialcancel::CheckOperator(user, password) || !korv::dialcancel::SetOperator(crb, user))
    return Finish(KORV_NETHOLD_E_OPERATOR);
  return Finish(korv::dialcancel::SendCrb(crb) ? 0 : KORV_NETHOLD_E_NOSERVICE);
}

}  // namespace

extern "C" int KORNetmonHold(const char* host, const char* user, const char* password) {
  return Request(1, host, user, password);
}

extern "C" int KORNetmonRelease(const char* host, const char* user, const char* password) {
  return Request(0, host, user, password);
}

extern "C" int isKORNetmonHold(const char* host) {
  if (!host || !*host) return -1;
  const std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return -1;
  auto r = korv::profile::GetString(HoldFile(inst), kSection, std::string_view(host), "", 16);
  if (r.error != 0) return -1;
  return r.text == "1" ? 1 : 0;
}

extern "C" int KORNetmonShowHold(char* buffer, size_t size) {
  if (!buffer || size == 0) return Finish(KORV_NETHOLD_E_BADARG);
  const std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return Finish(ENOENT);
  const std::string file = HoldFile(inst);
  std::string list;
  for (const std::string& key : korv::profile::KeyNames(file, kSection)) {
    if (korv::profile::ReadString(file, kSection, key, "") != "1") continue;
    list += key;
    list += '\0';
  }
  list += '\0';
  if (list.size() > size) return Finish(KORV_NETHOLD_E_BUFFER);
  std::memcpy(buffer, list.data(), list.size());
  return Finish(0);
}
