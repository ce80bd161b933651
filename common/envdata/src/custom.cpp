// Customisation entries and trigger commands.
#include "envdata/custom.h"

#include "envcommon.h"
#include "envdata/envrecord.h"

using namespace envdata_detail;

namespace {
constexpr std::string_view kCusReadError = "カスタマイズ設定の読み込みに失敗しました";
constexpr std::string_view kCmdReadError = "コマンド設定の読み込みに失敗しました";
constexpr std::string_view kCmdWriteError = "コマンド設定の書き込みに失敗しました";
}  // namespace

void TKorvOptionCustomize::LoadFromRegistry(TRegistryEx& reg) {
  DispName = reg.ReadString("DispName");
  CustomFileName = reg.ReadString("CustomFileName");
  Optional([&] { Index = reg.ReadInteger("Index"); });
  Optional([&] { Explanation = reg.ReadString("Explanation"); });
  Optional([&] { DirectOpen = reg.ReadBool("DirectOpen"); });
  Optional([&] { ShowWindows = reg.ReadBool("ShowWindows"); });
}

void TKorvOptionCusList::Load() {
  FreeAll();
  const std::string key = RootKey("Setting\\CustomFile");
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, key, false, kCusReadError);
  const std::vector<std::string> names = reg.Registry->GetKeyNames();
  reg.CloseKey();
  Guard(kCusReadError, [&] {
    for (const std::string& name : names) {
      OpenKeyOrRaise(reg, key + "\\" + name, true, kCusReadError);
      auto e = std::make_unique<TKorvOptionCustomize>(name);
      e->LoadFromRegistry(*reg.Registry);
      reg.CloseKey();
      Add(std::move(e));
    }
  });
}

void TKorvOptionCusList::SortByIndex() {
  for (int i = Count() - 1; i >= 1; --i) {
    if (Get(i)->Index == -1) continue;
    int chosen = i;
    int largest = Get(i)->Index;
    for (int q = i - 1; q >= 0; --q) {
      if (Get(q)->Index == -1) {
        chosen = q;
        break;
      }
      if (Get(q)->Index > largest) {
        largest = Get(q)->Index;
        chosen = q;
      }
    }
    if (chosen != i) Exchange(i, chosen);
  }
}

void TKorvOptionCmd::LoadFromRegistry(TRegistryEx& reg) {
  DispName = reg.ReadString("DispName");
  Command = reg.ReadString("Command");
  Index = reg.ReadInteger("Index");
}

void TKorvOptionCmd::SaveToRegistry(TRegistryEx& reg) const {
  reg.WriteStringValue("DispName", DispName);
  reg.WriteStringValue("Command", Command);
  reg.WriteInteger("Index", Index);
}

void TKorvOptionCmdList::Load() {
  FreeAll();
  const std::string key = RootKey("Setting\\Command");
  TKorvRegistry reg;
  if (!reg.Registry->OpenKey(key, false)) return;  // no trigger commands installed
  const std::vector<std::string> names = reg.Registry->GetKeyNames();
  reg.Registry->CloseKey();
  Guard(kCmdReadError, [&] {
    for (const std::string& name : names) {
      OpenKeyOrRaise(reg, key + "\\" + name, true, kCmdReadError);
      auto e = std::make_unique<TKorvOptionCmd>(name);
      e->LoadFromRegistry(*reg.Registry);
      reg.CloseKey();
      Add(std::move(e));
    }
  });
}

void TKorvOptionCmdList::Save() {
  TKorvSaveTurn turn(kEnvRecord, "");
  const std::string key = RootKey("Setting\\Command");
  TKorvRegistry reg;
  Guard(kCmdWriteError, [&] {
    for (const auto& e : items_) {
      if (!e) continue;
      OpenKeyOrRaise(reg, key + "\\" + e->Key, false, kCmdWriteError);
      e->SaveToRegistry(*reg.Registry);
      reg.CloseKey();
    }
  });
}
