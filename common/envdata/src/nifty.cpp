// Dial-up mail account settings.
#include "envdata/nifty.h"

#include <algorithm>

#include "envcommon.h"
#include "envdata/envrecord.h"

using namespace envdata_detail;

namespace {
std::string NiftyKey() { return RootKey("Setting\\NIFTY"); }
}  // namespace

int CompareRoadIndex(const TKorvRoadDat* a, const TKorvRoadDat* b) {
  if (!a || !b) return 0;
  return a->Index < b->Index ? -1 : (a->Index > b->Index ? 1 : 0);
}

void TKorvRoadDat::Load() {
  TKorvRegistry reg;
  reg.OpenKey(NiftyKey() + "\\ROAD\\" + Name, false);
  DispName = reg.Registry->ReadString("DispName");
  CustomFile = reg.Registry->ReadString("CustomFile");
  Index = reg.Registry->ReadInteger("Index");
}

void TKorvNiftyDat::Load() {
  TKorvRegistry reg;
  reg.OpenKey(NiftyKey(), false);
  TRegistryEx& r = *reg.Registry;
  UserName = r.ReadString("UserName");
  Password = r.ReadString("Password");
  AreaCode = r.ReadString("AreaCode");
  MaxAp = RequiredInteger(r, "MaxAp");
  RoadName = r.ReadString("RoadName");
  ModemCmd = r.ReadString("ModemCmd");
  Optional([&] { UseSendMail = r.ReadBool("UseSendMail"); });
  Optional([&] { niftyUsed = r.ReadBool("niftyUsed"); });
  reg.OpenKey(NiftyKey() + "\\ROAD", false);
  const std::vector<std::string> names = r.GetKeyNames();
  reg.CloseKey();
  for (const std::string& name : names) Add(std::make_unique<TKorvRoadDat>(name));
  for (const auto& road : items_) road->Load();
  std::stable_sort(items_.begin(), items_.end(),
                   [](const auto& a, const auto& b) { return CompareRoadIndex(a.get(), b.get()) < 0; });
}

void TKorvNiftyDat::Save() {
  TKorvSaveTurn turn(kEnvRecord, "");
  TKorvRegistry reg;
  reg.OpenKey(NiftyKey(), true);  // a missing key is made, not a reason to stop
  TRegistryEx& r = *reg.Registry;
  r.WriteStringValue("UserName", UserName);
  r.WriteStringValue("Password", Password);
  r.WriteStringValue("AreaCode", AreaCode);
  r.WriteInteger("MaxAp", MaxAp);
  r.WriteStringValue("RoadName", RoadName);
  r.WriteStringValue("ModemCmd", ModemCmd);
  r.WriteBool("UseSendMail", UseSendMail);
}
