// Telephone lines of the environment settings.
#include "envdata/modem.h"

#include <algorithm>

#include "envcommon.h"
#include "envdata/envrecord.h"

using namespace envdata_detail;

namespace {
// Manages the telephone lines, each stored as a subkey of Setting\Port, and the one line chosen
// for mail. The subkey's name identifies the line, by port number or by IP address, while
// TKorvOptionModem reads and writes the values inside it. Load orders the lines by Priorty, and
// Save turns the list order back into those numbers before it replaces all subkeys. The list owns
// the lines; current_ merely points at one of them.
constexpr std::string_view kReadError = "モデム設定の読み込みに失敗しました";
constexpr std::string_view kWriteError = "モデム設定の書き込みに失敗しました";
// Marks the subkey of a line reached over the LAN. What follows the prefix is its IP address;
// other line keys are plain numbers.
constexpr std::string_view kLanPrefix = "IP4_";
}  // namespace

std::string TKorvOptionModem::GetTypeText() const {
  static const char* const kTexts[] = {"音声", "通信", "TP", "SMS", "TP2"};
  // The range check must grow with the table. Type 3 gives "SMS", and a value outside 0 to 4 gives
  // an empty text.
  return ModemType >= 0 && ModemType <= 4 ? kTexts[ModemType] : "";
}

std::string TKorvOptionModem::GetDirectionText() const {
  static const char* const kTexts[] = {"受信", "発信", "受発信"};
  return PortType >= 0 && PortType <= 2 ? kTexts[PortType] : "";
}

// Switching a line off clears the list's choice only if this line holds it, so another line's
// selection survives. A line without an owner does nothing.
void TKorvOptionModem::SetCurrent(bool current) {
  if (!Owner) return;
  if (current)
    Owner->SetCurrent(this);
  else if (Owner->GetCurrent() == this)
    Owner->SetCurrent(nullptr);
}

void TKorvOptionModem::LoadFromRegistry(TRegistryEx& reg) {
  // For values that may be absent: a failed read sets the given default and does not keep the
  // field's old content. The plain reads below have no such net, and an exception from them ends
  // the whole load.
  auto fallback = [&](std::string_view name, int& field, int def) {
    try {
      field = reg.ReadInteger(name);
    } catch (const std::exception&) {
      field = def;
    }
  };
  try {
    PortName = reg.ReadString("PortName");
  } catch (const std::exception&) {
    PortName.clear();
  }
  LineType = reg.ReadInteger("LineType");
  PortType = reg.ReadInteger("PortType");
  PbxDigit = reg.ReadString("PbxDigit");
  DTESpeed = reg.ReadInteger("DTESpeed");
  Prefix = reg.ReadString("Prefix");
  LineNumber = reg.ReadString("LineNumber");
  ModemType = reg.ReadInteger("ModemType");
  Volume = reg.ReadInteger("Volume");
  SpeakerOff = reg.ReadBool("SpeakerOff");
  // The spelling is the stored value's name, so it has to stay the same here and in
  // SaveToRegistry.
  Priorty = reg.ReadInteger("Priorty");
  VoiceMonitor = reg.ReadBool("VoiceMonitor");
  ModemChange = reg.ReadBool("ModemChange");
  fallback("RecvType", RecvType, 1);
  // Read as a number because the helper fills an int; any value other than 0 switches the display
  // on.
  int flag = 0;
  fallback("NumberDisplay", flag, 0);
  NumberDisplay = flag != 0;
  fallback("ConnectType", ConnectType, 0);
  fallback("WaitTimeAfterReset", WaitTimeAfterReset, 5);
}

// Port number and IP address are not written here, since the subkey's name carries them.
void TKorvOptionModem::SaveToRegistry(TRegistryEx& reg) const {
  reg.WriteStringValue("PortName", PortName);
  reg.WriteInteger("LineType", LineType);
  reg.WriteInteger("PortType", PortType);
  reg.WriteStringValue("PbxDigit", PbxDigit);
  reg.WriteInteger("DTESpeed", DTESpeed);
  reg.WriteStringValue("Prefix", Prefix);
  reg.WriteStringValue("LineNumber", LineNumber);
  reg.WriteInteger("ModemType", ModemType);
  reg.WriteInteger("Volume", Volume);
  reg.WriteBool("SpeakerOff", SpeakerOff);
  reg.WriteInteger("Priorty", Priorty);
  reg.WriteBool("VoiceMonitor", VoiceMonitor);
  reg.WriteBool("ModemChange", ModemChange);
  reg.WriteInteger("RecvType", RecvType);
  reg.WriteBool("NumberDisplay", NumberDisplay);
  reg.WriteInteger("ConnectType", ConnectType);
  reg.WriteInteger("WaitTimeAfterReset", WaitTimeAfterReset);
}

void TKorvOptionModemList::Load() {
  FreeAll();
  // The pointer referred to a line just freed. Cleared at once, it stays null if a later step
  // throws.
  current_ = nullptr;
  const std::string key = RootKey("Setting\\Port");
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, key, false, kReadError);
  Guard(kReadError, [&] {
    const int mailPort = reg.Registry->ReadInteger("MailPort");
    const std::vector<std::string> names = reg.Registry->GetKeyNames();
    reg.CloseKey();
    for (const std::string& name : names) {
      auto line = std::make_unique<TKorvOptionModem>(this);
      if (std::string_view(name).substr(0, kLanPrefix.size()) == kLanPrefix) {
        line->PortNumber = 0;
        line->IPAddress = name.substr(kLanPrefix.size());
      } else {
        int port = 0;
        // Such a key is skipped, and the line object just created is released with it.
        if (!KorvTryStrToInt(name, port)) continue;  // not a line key
        line->PortNumber = port;
      }
      OpenKeyOrRaise(reg, key + "\\" + name, true, kReadError);
      line->LoadFromRegistry(*reg.Registry);
      reg.CloseKey();
      Add(std::move(line));
    }
    PackList(*this);
    // Stable, so lines with equal Priorty stay in the order the registry listed them. PackList
    // comes first because the comparison dereferences every item.
    std::stable_sort(items_.begin(), items_.end(),
                     [](const auto& a, const auto& b) { return a->Priorty < b->Priorty; });
    // Looked up after the lines are loaded. A MailPort of 0 means no mail line.
    current_ = mailPort != 0 ? FindByLineNumber(mailPort) : nullptr;
  });
}

void TKorvOptionModemList::Save() {
  TKorvSaveTurn turn(kEnvRecord, "");
  // Done before writing, so the order in the list is the order the next Load restores.
  RenumberPriorities();
  const std::string key = RootKey("Setting\\Port");
  RegistrySave tx(kWriteError);
  TKorvRegistry reg;
  OpenKeyOrRaise(reg, key, true, kWriteError);
  Guard(kWriteError, [&] {
    // Every old subkey goes first. A line that was removed or given another port would otherwise
    // come back on the next load under its former name.
    for (const std::string& name : reg.Registry->GetKeyNames())
      if (!reg.Registry->DeleteKey(name)) throw ERegistryException("Failed to delete key '" + name + "'");
    reg.Registry->WriteInteger("MailPort", current_ ? current_->PortNumber : 0);
    reg.CloseKey();
    for (const auto& line : items_) {
      const std::string sub =
          line->IsLanTp2() ? std::string(kLanPrefix) + line->IPAddress : std::to_string(line->PortNumber);
      OpenKeyOrRaise(reg, key + "\\" + sub, true, kWriteError);
      line->SaveToRegistry(*reg.Registry);
      reg.CloseKey();
    }
  });
  // Reached only when every line has been written; an exception on the way leaves without
  // committing.
  tx.Commit();
}

TKorvOptionModem* TKorvOptionModemList::FindByLineNumber(int port) const {
  // LAN lines are left out because Load gives them port number 0, which says nothing about the
  // line.
  for (const auto& l : items_)
    if (l && !l->IsLanTp2() && l->PortNumber == port) return l.get();
  return nullptr;
}

TKorvOptionModem* TKorvOptionModemList::FindTp2ByName(const std::string& ipAddress) const {
  for (const auto& l : items_)
    if (l && l->IsLanTp2() && l->IPAddress == ipAddress) return l.get();
  return nullptr;
}

bool TKorvOptionModemList::HasNumberDisplay() const {
  return std::any_of(items_.begin(), items_.end(), [](const auto& l) { return l && l->NumberDisplay; });
}

// Replaces the numbers by list positions, closing gaps and ties: 5, 5, 9 become 0, 1, 2. Packing
// first matters to Save as well, whose loop uses each line without a null check.
void TKorvOptionModemList::RenumberPriorities() {
  PackList(*this);
  for (int i = 0; i < Count(); ++i) Get(i)->Priorty = i;
}
