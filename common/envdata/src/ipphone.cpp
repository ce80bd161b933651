// VoIP gateways and CT boxes.
#include "envdata/ipphone.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "envcommon.h"
#include "monhelper.h"

using namespace envdata_detail;

class TKorvVgwArrayImpl {
 public:
  std::vector<TKorvVgw> items;
};
class TKorvCtbArrayImpl {
 public:
  std::vector<TKorvCtb> items;
};

namespace {

std::string SipUaKey() { return RootKey("Setting\\IPPhone\\SipUA"); }
std::string CtboxKey() { return RootKey("Setting\\IPPhone\\CTBOX"); }

void ReadPort(TRegistryEx& r, std::string_view name, uint16_t& port, int highest) {
  int v = 0;
  if (TryReadRegInteger(r, name, v) && v >= 0 && v <= highest) port = static_cast<uint16_t>(v);
}

void CheckIndex(int index, size_t count) {
  if (index < 0 || static_cast<size_t>(index) >= count)
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

void TKorvVgw::LoadLegacySipUA(TKorvVgw& second) {
  *this = TKorvVgw();
  second = TKorvVgw();
  TRegistryEx r;
  if (!r.OpenKeyReadOnly(SipUaKey())) return;
  Optional([&] {
    TryReadRegString(r, "SipOwnURIName", DisplayName);
    TryReadRegString(r, "SipOwnURI", UserName);
    TryReadRegString(r, "SipOwnURIPassword", Password);
    TryReadRegString(r, "SipOwnServerAddr", ServerAddr);
    ReadPort(r, "SipOwnServerPort", ServerPort, 65534);
    TryReadRegBool(r, "SipOwnExeRegist", ExeRegist);
    TryReadRegString(r, "SipIcomURIName", second.DisplayName);
    TryReadRegString(r, "SipIcomURI", second.UserName);
    TryReadRegString(r, "SipIcomURIPassword", second.Password);
    TryReadRegString(r, "SipIcomServerAddr", second.ServerAddr);
    ReadPort(r, "SipIcomServerPort", second.ServerPort, 65534);
    TryReadRegBool(r, "SipIcomExeRegist", second.ExeRegist);
    TryReadRegString(r, "SipIcomNumber", second.PrefixNumber);
  });
}

TKorvVgwArray::TKorvVgwArray() : impl_(std::make_unique<TKorvVgwArrayImpl>()) {}
TKorvVgwArray::~TKorvVgwArray() = default;
int TKorvVgwArray::GetCount() const { return static_cast<int>(impl_->items.size()); }

TKorvVgw& TKorvVgwArray::At(int index) {
  CheckIndex(index, impl_->items.size());
  return impl_->items[static_cast<size_t>(index)];
}

void TKorvVgwArray::Insert(int index, const TKorvVgw& entry) {
  if (index < 0 || static_cast<size_t>(index) > impl_->items.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  impl_->items.insert(impl_->items.begin() + index, entry);
}

void TKorvVgwArray::Delete(int index) {
  CheckIndex(index, impl_->items.size());
  impl_->items.erase(impl_->items.begin() + index);
}

void TKorvVgwArray::Load() {
  auto& items = impl_->items;
  items.clear();
  TKorvVgw first, second;
  first.LoadLegacySipUA(second);
  if (!first.ServerAddr.empty()) items.push_back(first);
  if (!second.ServerAddr.empty()) items.push_back(second);
  if (!items.empty()) return;
  Optional([&] {
    for (int n = 1;; ++n) {
      TRegistryEx r;
      if (!r.OpenKeyReadOnly(SipUaKey() + "\\ServerInfo" + std::to_string(n))) break;
      TKorvVgw g;
      TryReadRegString(r, "ServerAddr", g.ServerAddr);
      ReadPort(r, "ServerPort", g.ServerPort, 65535);
      TryReadRegString(r, "DisplayName", g.DisplayName);
      TryReadRegString(r, "UserName", g.UserName);
      std::string stored;
      if (TryReadRegString(r, "Password", stored)) g.Password = DecipherSecret(stored);
      TryReadRegBool(r, "ExeRegist", g.ExeRegist);
      TryReadRegString(r, "PrefixNumber", g.PrefixNumber);
      TryReadRegBool(r, "UseBindAddr", g.UseBindAddr);
      TryReadRegString(r, "BindAddr", g.BindAddr);
      items.push_back(g);
    }
  });
}

void TKorvVgwArray::Save() {
  constexpr std::string_view kWriteError = "VoIPゲートウェイ設定の書き込みに失敗しました";
  RegistrySave tx(kWriteError);
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, SipUaKey(), true, kWriteError);
  Guard(kWriteError, [&] {
    TRegistryEx& r = *reg.Registry;
    for (const char* name : {"SipIcomServerAddr", "SipIcomServerPort", "SipIcomURIName", "SipIcomURI",
                             "SipIcomURIPassword", "SipIcomNumber", "SipIcomExeRegist", "SipOwnServerAddr",
                             "SipOwnServerPort", "SipOwnURIName", "SipOwnURI", "SipOwnURIPassword",
                             "SipOwnExeRegist"})
      if (r.ValueExists(name) && !r.DeleteValue(name))
        throw ERegistryException(std::string("Failed to delete value '") + name + "'");
    for (const std::string& sub : r.GetKeyNames())
      if (!r.DeleteKey(sub)) throw ERegistryException("Failed to delete key '" + sub + "'");
    reg.CloseKey();
    for (size_t i = 0; i < impl_->items.size(); ++i) {
      const TKorvVgw& g = impl_->items[i];
      OpenKeyOrRaise(reg, SipUaKey() + "\\ServerInfo" + std::to_string(i + 1), true, kWriteError);
      r.WriteStringValue("ServerAddr", g.ServerAddr);
      r.WriteInteger("ServerPort", g.ServerPort);
      r.WriteStringValue("DisplayName", g.DisplayName);
      r.WriteStringValue("UserName", g.UserName);
      r.WriteStringValue("Password", EncipherSecret(g.Password));
      r.WriteBool("ExeRegist", g.ExeRegist);
      r.WriteStringValue("PrefixNumber", g.PrefixNumber);
      r.WriteBool("UseBindAddr", g.UseBindAddr);
      r.WriteStringValue("BindAddr", g.BindAddr);
      reg.CloseKey();
    }
  });
  tx.Commit();
}

// ---------------------------------------------------------------------------

namespace {

// The CT-box library's list; raises the texts of a failed listing.
struct BoxList {
  std::vector<int32_t> ids;
  explicit BoxList(TKorvCtBoxSource* source) {
    if (!source) return;
    switch (source->List(ids)) {
      case TKorvCtBoxSource::Listing::Ok: return;
      case TKorvCtBoxSource::Listing::NoMemory: throw ECtBoxListing("メモリ不足が発生しました");
      case TKorvCtBoxSource::Listing::Failed: break;
    }
    throw ECtBoxListing("予期せぬエラーが発生しました");
  }
  size_t Count() const { return ids.size(); }
  int32_t BoxId(size_t i) const { return ids[i]; }
};

}  // namespace

TKorvCtbArray::TKorvCtbArray(TKorvCtBoxSource* boxes) : boxes_(boxes), impl_(std::make_unique<TKorvCtbArrayImpl>()) {}
TKorvCtbArray::~TKorvCtbArray() = default;
int TKorvCtbArray::GetCount() const { return static_cast<int>(impl_->items.size()); }

TKorvCtb& TKorvCtbArray::At(int index) {
  CheckIndex(index, impl_->items.size());
  return impl_->items[static_cast<size_t>(index)];
}

void TKorvCtbArray::SetCount(int count) { impl_->items.resize(static_cast<size_t>(std::max(count, 0))); }

void TKorvCtbArray::Load() {
  impl_->items.clear();
  BoxList boxes(boxes_);
  Optional([&] {
    for (size_t i = 0; i < boxes.Count(); ++i) {
      TKorvCtb c;
      TKorvRegistry reg;
      reg.OpenKey(CtboxKey() + "\\" + std::to_string(boxes.BoxId(i)), true);
      int v = 0;
      if (TryReadRegInteger(*reg.Registry, "Type", v) && v >= 0 && v <= 65535) c.Type = static_cast<uint16_t>(v);
      if (TryReadRegInteger(*reg.Registry, "LineNum", v) && v >= 0 && v <= 65535)
        c.LineNum = static_cast<uint16_t>(v);
      c.IPAddress = reg.Registry->ReadString("IPAddress");
      impl_->items.push_back(c);
    }
  });
}

void TKorvCtbArray::Save() {
  constexpr std::string_view kWriteError = "CTBOX設定の書き込みに失敗しました";
  RegistrySave tx(kWriteError);
  BoxList boxes(boxes_);
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, CtboxKey(), true, kWriteError);
  Guard(kWriteError, [&] {
    TRegistryEx& r = *reg.Registry;
    for (const std::string& sub : r.GetKeyNames())
      if (!r.DeleteKey(sub)) throw ERegistryException("Failed to delete key '" + sub + "'");
    reg.CloseKey();
    for (size_t i = 0; i < impl_->items.size() && i < boxes.Count(); ++i) {
      const TKorvCtb& c = impl_->items[i];
      OpenKeyOrRaise(reg, CtboxKey() + "\\" + std::to_string(boxes.BoxId(i)), true, kWriteError);
      r.WriteInteger("Type", c.Type);
      r.WriteStringValue("IPAddress", c.IPAddress);
      r.WriteInteger("LineNum", c.LineNum);
      reg.CloseKey();
    }
  });
  tx.Commit();
}
