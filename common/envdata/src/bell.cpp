// Pager service settings.
#include "envdata/bell.h"

#include <algorithm>

#include "envcommon.h"
#include "envdata/envrecord.h"

using namespace envdata_detail;

namespace {
constexpr std::string_view kReadError = "SMS設定の読み込みに失敗しました";
constexpr std::string_view kWriteError = "SMS設定の書き込みに失敗しました";
std::string BellKey() { return RootKey("Setting\\PokeBell"); }
}  // namespace

void TKorvOptionBell::WriteToRegistry(TRegistryEx& reg) const { reg.WriteInteger("MaxMsgLenType", MaxMsgLenType); }

void TKorvOptionBell::ReadFromRegistry(TRegistryEx& reg) {
  DispName = reg.ReadString("DispName");
  Index = reg.ReadInteger("Index");
  Optional([&] { MaxMsgLenType = reg.ReadInteger("MaxMsgLenType"); });
  Optional([&] { PokebellType = reg.ReadInteger("PokebellType"); });
}

void TKorvOptionBell::Assign(const TKorvOptionBell& o) {
  Name = o.Name;
  DispName = o.DispName;
  IsDefault = o.IsDefault;
  Index = o.Index;
  MaxMsgLenType = o.MaxMsgLenType;
  PokebellType = o.PokebellType;
}

void TKorvOptionBell::WriteToIni(TKorvMemMsgFile& msg) const {
  msg.WriteString(Section(), "DispName", DispName);
  msg.WriteInteger(Section(), "MediaType", MediaType);
  msg.WriteInteger(Section(), "Index", Index);
}

void TKorvOptionBell::ReadFromIni(TKorvMemIniFile& ini, const std::string& section) {
  DispName = ini.ReadString(section, "DispName", DispName);
  Index = ini.ReadInteger(section, "Index", Index);
}

void TKorvOptionBellNorm::WriteToRegistry(TRegistryEx& reg) const {
  TKorvOptionBell::WriteToRegistry(reg);
  reg.WriteStringValue("Suffix", Suffix);
  reg.WriteInteger("WaitTime", WaitTime);
  reg.WriteInteger("MaxMessageLength", MaxMessageLength);
  reg.WriteInteger("WaitPass", WaitPass);
}

void TKorvOptionBellNorm::ReadFromRegistry(TRegistryEx& reg) {
  TKorvOptionBell::ReadFromRegistry(reg);
  Suffix = reg.ReadString("Suffix");
  WaitTime = reg.ReadInteger("WaitTime");
  MaxMessageLength = reg.ReadInteger("MaxMessageLength");
  try {
    WaitPass = reg.ReadInteger("WaitPass");
  } catch (const std::exception&) {
    WaitPass = 0;
  }
}

void TKorvOptionBellNorm::WriteToIni(TKorvMemMsgFile& msg) const {
  TKorvOptionBell::WriteToIni(msg);
  msg.WriteString(Section(), "Suffix", Suffix);
  msg.WriteInteger(Section(), "WaitTime", WaitTime);
  msg.WriteInteger(Section(), "MaxMessageLength", MaxMessageLength);
  msg.WriteInteger(Section(), "WaitPass", WaitPass);
}

void TKorvOptionBellNorm::ReadFromIni(TKorvMemIniFile& ini, const std::string& section) {
  TKorvOptionBell::ReadFromIni(ini, section);
  Suffix = ini.ReadString(section, "Suffix", Suffix);
  WaitTime = ini.ReadInteger(section, "WaitTime", WaitTime);
  MaxMessageLength = ini.ReadInteger(section, "MaxMessageLength", MaxMessageLength);
  WaitPass = ini.ReadInteger(section, "WaitPass", WaitPass);
}

void TKorvOptionBellCenter::WriteToRegistry(TRegistryEx& reg) const {
  TKorvOptionBellNorm::WriteToRegistry(reg);
  reg.WriteStringValue("CenterNumber", CenterNumber);
  reg.WriteInteger("WaitNo", WaitNo);
  reg.WriteStringValue("PrefixDialNo", PrefixDialNo);
  reg.WriteInteger("PrefixDialWaitTime", PrefixDialWaitTime);
}

void TKorvOptionBellCenter::ReadFromRegistry(TRegistryEx& reg) {
  TKorvOptionBellNorm::ReadFromRegistry(reg);
  CenterNumber = reg.ReadString("CenterNumber");
  WaitNo = reg.ReadInteger("WaitNo");
  PrefixDialNo = reg.ReadString("PrefixDialNo");
  PrefixDialWaitTime = reg.ReadInteger("PrefixDialWaitTime");
}

void TKorvOptionBellCenter::WriteToIni(TKorvMemMsgFile& msg) const {
  TKorvOptionBellNorm::WriteToIni(msg);
  msg.WriteString(Section(), "CenterNumber", CenterNumber);
  msg.WriteInteger(Section(), "WaitNo", WaitNo);
  msg.WriteString(Section(), "PrefixDialNo", PrefixDialNo);
  msg.WriteInteger(Section(), "PrefixDialWaitTime", PrefixDialWaitTime);
}

void TKorvOptionBellCenter::ReadFromIni(TKorvMemIniFile& ini, const std::string& section) {
  TKorvOptionBellNorm::ReadFromIni(ini, section);
  CenterNumber = ini.ReadString(section, "CenterNumber", CenterNumber);
  WaitNo = ini.ReadInteger(section, "WaitNo", WaitNo);
  PrefixDialNo = ini.ReadString(section, "PrefixDialNo", PrefixDialNo);
  PrefixDialWaitTime = ini.ReadInteger(section, "PrefixDialWaitTime", PrefixDialWaitTime);
}

void TKorvOptionBellInet::WriteToRegistry(TRegistryEx& reg) const {
  TKorvOptionBell::WriteToRegistry(reg);
  reg.WriteStringValue("CenterAddr", CenterAddr);
}

void TKorvOptionBellInet::ReadFromRegistry(TRegistryEx& reg) {
  TKorvOptionBell::ReadFromRegistry(reg);
  CenterAddr = reg.ReadString("CenterAddr");
}

void TKorvOptionBellInet::WriteToIni(TKorvMemMsgFile& msg) const {
  TKorvOptionBell::WriteToIni(msg);
  msg.WriteString(Section(), "CenterAddr", CenterAddr);
}

void TKorvOptionBellInet::ReadFromIni(TKorvMemIniFile& ini, const std::string& section) {
  TKorvOptionBell::ReadFromIni(ini, section);
  CenterAddr = ini.ReadString(section, "CenterAddr", CenterAddr);
}

// ---------------------------------------------------------------------------

int ComparePriority(const TKorvOptionBell* a, const TKorvOptionBell* b) {
  if (!a || !b) return 0;
  return a->Index < b->Index ? -1 : (a->Index > b->Index ? 1 : 0);
}

std::unique_ptr<TKorvOptionBell> TKorvOptionBellList::CreateItem(const std::string& name, int mediaType) {
  std::unique_ptr<TKorvOptionBell> b;
  switch (mediaType) {
    case 1: b = std::make_unique<TKorvOptionBellNorm>(name); break;
    case 2: b = std::make_unique<TKorvOptionBellCenter>(name); break;
    case 3:
    case 4: b = std::make_unique<TKorvOptionBellInet>(name); break;
    default: return nullptr;
  }
  b->MediaType = mediaType;
  b->Owner = this;
  return b;
}

void TKorvOptionBellList::SetCurrent(TKorvOptionBell* bell) {
  if (current_) current_->IsDefault = false;
  if (bell) bell->IsDefault = true;
  current_ = bell;
}

void TKorvOptionBellList::SortAndPickDefault(const std::string& defaultUse) {
  std::erase_if(items_, [](const auto& p) { return !p; });
  std::stable_sort(items_.begin(), items_.end(),
                   [](const auto& a, const auto& b) { return ComparePriority(a.get(), b.get()) < 0; });
  for (const auto& b : items_) {
    if (b->Name == defaultUse) {
      SetCurrent(b.get());
      return;
    }
  }
}

void TKorvOptionBellList::Load() {
  FreeAll();
  current_ = nullptr;
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, BellKey(), false, kReadError);
  std::string defaultUse;
  std::vector<std::string> names;
  Guard(kReadError, [&] {
    defaultUse = reg.Registry->ReadString("DefaultUse");
    names = reg.Registry->GetKeyNames();
    PokebellDevice = reg.Registry->ReadString("PokebellDevice") == "M" ? 'M' : 'T';
    Separation = reg.Registry->ReadBool("Separation");
  });
  reg.CloseKey();
  Guard(kReadError, [&] {
    for (const std::string& name : names) {
      OpenKeyOrRaise(reg, BellKey() + "\\" + name, false, kReadError);
      int media = 1;
      Optional([&] { media = reg.Registry->ReadInteger("MediaType"); });
      auto b = CreateItem(name, media);
      if (b) {
        b->ReadFromRegistry(*reg.Registry);
        Add(std::move(b));
      }
      reg.CloseKey();
    }
  });
  SortAndPickDefault(defaultUse);
}

void TKorvOptionBellList::Save() {
  TKorvSaveTurn turn(kEnvRecord, "");
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, BellKey(), true, kWriteError);
  Guard(kWriteError, [&] {
    reg.Registry->WriteStringValue("DefaultUse", current_ ? current_->Name : std::string());
    reg.Registry->WriteStringValue("PokebellDevice", PokebellDevice == 'M' ? "M" : "T");
    reg.Registry->WriteBool("Separation", Separation);
    reg.CloseKey();
    for (const auto& b : items_) {
      if (!b) continue;
      OpenKeyOrRaise(reg, BellKey() + "\\" + b->Name, false, kWriteError);
      b->WriteToRegistry(*reg.Registry);
      reg.CloseKey();
    }
  });
}

void TKorvOptionBellList::SaveDefault() {
  if (!current_) return;
  Optional([&] {
    TKorvRegistry reg;
    reg.OpenKey(BellKey(), false);
    reg.Registry->WriteStringValue("DefaultUse", current_->Name);
  });
}

void TKorvOptionBellList::WriteToIni(TKorvMemMsgFile& msg) const {
  msg.WriteString("PokeBell", "DefaultUse", current_ ? current_->Name : std::string());
  msg.WriteString("PokeBell", "PokebellDevice", PokebellDevice == 'M' ? "M" : "T");
  msg.WriteInteger("PokeBell", "Separation", Separation ? 1 : 0);
  for (const auto& b : items_)
    if (b) b->WriteToIni(msg);
}

void TKorvOptionBellList::LoadFromIni(TKorvMemIniFile& ini) {
  FreeAll();
  current_ = nullptr;
  const std::string defaultUse = ini.ReadString("PokeBell", "DefaultUse", "");
  const std::string device = ini.ReadString("PokeBell", "PokebellDevice", "");
  PokebellDevice = !device.empty() && device[0] == 'M' ? 'M' : 'T';
  Separation = ini.ReadBool("PokeBell", "Separation", true);
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  constexpr std::string_view kPrefix = "PokeBell-";
  for (const std::string& s : sections) {
    if (s.size() <= kPrefix.size() || std::string_view(s).substr(0, kPrefix.size()) != kPrefix) continue;
    auto b = CreateItem(s.substr(kPrefix.size()), ini.ReadInteger(s, "MediaType", 1));
    if (!b) continue;
    b->ReadFromIni(ini, s);
    Add(std::move(b));
  }
  SortAndPickDefault(defaultUse);
}
