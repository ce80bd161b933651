// The viewer's data: state texts, the display settings in the registry, the
// SIP servers, the routing of a telephone and the marker mutex.
#include <strings.h>

#include <cstring>

#include "kobjlib.h"
#include "korv/presenceview/PrsView.h"
#include "korv/registry.h"
#include "sipimlib.h"

QString PresenceStateText(int code) {
  switch (code) {
    case 0: return QStringLiteral("在席中");
    case 1: return QStringLiteral("不在中");
    case 2: return QStringLiteral("情報取得失敗");
    case 3: return QStringLiteral("情報取得中");
    default: return QString();
  }
}

namespace {

std::string KeyPath() { return std::string(korv::reg::kProductRoot) + kPrsViewerKeyTail; }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return prefix.size() <= text.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

TKorvPrsRoute RoutePresence(const std::string& t, const std::vector<TKorvPrsSvrInfo>& servers) {
  TKorvPrsRoute r;
  if (const size_t at = t.find('@'); at != std::string::npos) {
    // A SIP address: asked at its own host.
    const bool hasPort = t.find(':') != std::string::npos;
    r.Call = true;
    r.Uri = hasPort ? t : t + ":5060";
    r.Server = hasPort ? t.substr(at + 1) : t.substr(at + 1) + ":5060";
    r.Key = t;
    return r;
  }
  if (servers.empty()) return r;
  const TKorvPrsSvrInfo* chosen = nullptr;
  for (const auto& s : servers)
    if (!s.PrefixNumber.empty() && s.PrefixNumber.size() < t.size() && StartsWithNoCase(t, s.PrefixNumber)) {
      chosen = &s;
      break;
    }
  if (!chosen)
    for (const auto& s : servers)
      if (s.PrefixNumber.empty()) {
        chosen = &s;
        break;
      }
  if (!chosen) chosen = &servers.back();
  r.RowServer = chosen->Address;
  // A gateway's numbers (a prefix number) are not asked for.
  if (!chosen->PrefixNumber.empty()) return r;
  r.Call = true;
  r.Uri = t + "@" + chosen->Address + ":" + std::to_string(chosen->Port);
  r.Server = chosen->Address + ":" + std::to_string(chosen->Port);
  r.Key = t + "@" + chosen->Address;
  return r;
}

void TKorvPrsVwDat::Load() {
  ClearServers();
  if (FirstLoad) {
    std::unique_ptr<korv::reg::Key> k;
    uint32_t v = 0;
    if (korv::reg::Key::Open(KeyPath(), k) == korv::reg::Status::Ok && k->GetDword("ShowType", v) == korv::reg::Status::Ok) {
      ShowType = static_cast<int>(v);
      if (k->GetDword("ShowLine", v) == korv::reg::Status::Ok) ShowLine = static_cast<int>(v);
    }
    FirstLoad = false;
  }
  int count = 0, code = 0;
  SipImServer* list = Korv_SipIM_LoadServerInfo(&count, &code);
  if (!list) return;
  for (int i = 0; i < count; ++i) {
    const SipImServer& r = list[i];
    if (!r.host[0] || !r.display[0]) continue;
    TKorvPrsSvrInfo s;
    s.Regist = r.regist != 0;
    s.Port = r.port;
    s.Address = r.host;
    s.DisplayName = r.display;
    s.UserName = r.user;
    s.Password = r.password;
    s.PrefixNumber = std::string(r.prefix, strnlen(r.prefix, sizeof r.prefix));
    Servers.push_back(std::move(s));
  }
  std::memset(list, 0, sizeof(SipImServer) * static_cast<size_t>(count));
  Korv_SipIM_FreeServerInfo(list);
}

void TKorvPrsVwDat::Save() const {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Create(KeyPath(), k) != korv::reg::Status::Ok) return;
  k->SetDword("ShowType", static_cast<uint32_t>(ShowType));
  k->SetDword("ShowLine", static_cast<uint32_t>(ShowLine));
}

bool TKorvPreCreateMutex::Create() {
  Handle = KorvXPCreateMutex(nullptr, InitialOwner ? 1 : 0, Name.c_str());
  return Handle != nullptr;
}
