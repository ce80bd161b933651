// The device monitor hold model of the operation console.
#include "opdata/DevmonHold.h"
#include "opdata/NotifyHold.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "DevMonDat.h"
#include "korv/registry.h"
#include "svcctllib.h"

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
int CompareNoCase(std::string_view a, std::string_view b) {
  const int r = std::strcoll(Lower(a).c_str(), Lower(b).c_str());
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// A decimal number, optionally signed; false for anything else.
bool Decimal(const std::string& s, long long& out) {
  if (s.empty()) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i >= s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > (1LL << 40)) return false;
  }
  out = s[0] == '-' ? -v : v;
  return true;
}
// Assigns field i to an int; false (nothing assigned) when it is no number.
bool IntField(const std::vector<std::string>& f, size_t i, int32_t& to) {
  if (i >= f.size()) return true;
  long long v = 0;
  if (!Decimal(f[i], v)) return false;
  to = static_cast<int32_t>(v);
  return true;
}
void TextField(const std::vector<std::string>& f, size_t i, std::string& to) {
  if (i < f.size()) to = f[i];
}

constexpr std::string_view kInhibitRoot = "Service\\DevMon\\Inhibit\\";

std::string InhibitKey(std::string_view kindKey) {
  return std::string(kKorvRootKey) + "\\" + std::string(kInhibitRoot) + std::string(kindKey);
}

std::string Folder() { return korv::reg::InstallPath(); }

template <class Item>
Item* NewItem(TKorvList<Item>& list) {
  return list.Add(std::make_unique<Item>());
}
TKorvDevmonHoldMServ* NewItem(TKorvDevmonHoldMServList& list) {
  return list.Add(std::make_unique<TKorvDevmonHoldMServ>(&list));
}

template <class List>
void LoadKind(List& list, std::string_view section) {
  TKorvMemIniFile ini(GetDevmonDefinitionPath());
  const int count = ini.ReadInteger(section, "EntryCount", 0);
  for (int i = 0; i < count; ++i) {
    const std::string text = ini.ReadString(section, "Entry_" + std::to_string(i), "");
    NewItem(list)->FromEntry(text);
  }
}

template <class List>
void ReadInhibits(List& list, std::string_view kindKey) {
  try {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(InhibitKey(kindKey))) return;
    for (auto& item : list)
      if (item) item->Held = reg.ValueExists(item->InhibitName());
  } catch (...) {
    // registry errors leave every item as it was
  }
}

// timeField: index of the time in the status value.
template <class List>
void ReadStates(List& list, std::string_view section, size_t timeField, bool modem) {
  TKorvMemIniFile ini(GetDevmonStatusPath());
  if constexpr (std::is_same_v<List, TKorvDevmonHoldMServList>) {
    list.NotMonitored = true;
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    for (const std::string& s : sections)
      if (Lower(s) == "mserv") list.NotMonitored = false;
  }
  for (auto& item : list) {
    if (!item) continue;
    const std::vector<std::string> f = DevMonSplitEntry(ini.ReadString(section, item->StatusKey(), ""));
    if (f.empty()) {
      item->HasStatus = false;
      continue;
    }
    long long v = 0;
    if (!Decimal(f[0], v)) throw TKorvException("'" + f[0] + "' は整数ではありません");
    item->State = static_cast<int32_t>(v);
    if (modem && f.size() > 1) {
      if (!Decimal(f[1], v)) throw TKorvException("'" + f[1] + "' は整数ではありません");
      item->Detail = static_cast<int32_t>(v);
    }
    if (timeField < f.size()) {
      if (!Decimal(f[timeField], v)) throw TKorvException("'" + f[timeField] + "' は整数ではありません");
      const std::time_t t = static_cast<std::time_t>(v);
      std::tm lt{};
      if (v >= 0 && localtime_r(&t, &lt)) item->StateTime = lt;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------

std::string TKorvDevmonHoldItem::StateText() const {
  if (State == 0) return "稼動";
  if (State == 1) return "非稼動";
  return "-----";
}

std::string TKorvDevmonHoldItem::TimeText() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", StateTime.tm_year + 1900, StateTime.tm_mon + 1,
                StateTime.tm_mday, StateTime.tm_hour, StateTime.tm_min, StateTime.tm_sec);
  return buf;
}

void TKorvDevmonHoldItem::WriteInhibit(std::string_view kindKey, bool hold) {
  try {
    TKorvStoreTurn turn(kHoldRecord);
    TRegistryEx reg;
    if (!reg.OpenKey(InhibitKey(kindKey), true)) return;
    if (hold)
      reg.WriteInteger(InhibitName(), 3);
    else
      reg.DeleteValue(InhibitName());
    Held = hold;
    reg.CloseKey();
  } catch (...) {
    // not reported: Held keeps its value
  }
}

void TKorvDevmonHoldService::FromEntry(std::string_view text) {
  const std::vector<std::string> f = DevMonSplitEntry(text);
  TextField(f, 0, Address);
  TextField(f, 1, Port);
  TextField(f, 3, Description);
}

void TKorvDevmonHoldPLamp::FromEntry(std::string_view text) {
  const std::vector<std::string> f = DevMonSplitEntry(text);
  if (!IntField(f, 0, Connection)) return;
  if (Connection == 1) {
    TextField(f, 3, Place);
    if (!IntField(f, 5, ConverterType)) return;
  } else {
    if (!IntField(f, 1, ComPort)) return;
    Place = ComPort == 0 ? std::string("標準のﾎﾟｰﾄ") : "COM" + std::to_string(ComPort);
  }
  if (!IntField(f, 2, Channel)) return;
  TextField(f, 8, Description);
}

std::string TKorvDevmonHoldPLamp::InhibitName() const {
  if (Connection == 1) return Place + "_CH" + std::to_string(Channel);
  return "COM" + std::to_string(ComPort) + "_CH" + std::to_string(Channel);
}

void TKorvDevmonHoldMServ::FromEntry(std::string_view text) {
  const std::vector<std::string> f = DevMonSplitEntry(text);
  if (!IntField(f, 0, ServerKind)) return;
  if (ServerKind == 2) {
    TextField(f, 9, Server);
    TextField(f, 11, Account);
  } else {
    TextField(f, 2, Server);
  }
  TextField(f, 13, Description);
}

std::string TKorvDevmonHoldMServ::StatusKey() const {
  if (ServerKind == 2) return "P_" + Server + "_" + Account;
  return "S_" + Server;
}

std::string TKorvDevmonHoldMServ::StateText() const {
  if (Owner && Owner->NotMonitored) return "非監視";
  return TKorvDevmonHoldItem::StateText();
}

void TKorvDevmonHoldModem::FromEntry(std::string_view text) {
  const std::vector<std::string> f = DevMonSplitEntry(text);
  if (f.size() > 2) PortName = f[2].compare(0, 4, "IP4_") == 0 ? f[2] : "COM" + f[2];
  if (!IntField(f, 3, ModemKind)) return;
  if (!IntField(f, 4, Direction)) return;
  TextField(f, 5, LineNumber);
}

std::string TKorvDevmonHoldModem::StateText() const {
  std::string s = TKorvDevmonHoldItem::StateText();
  if (State != 0 && State != 1) s += "ﾓﾃﾞﾑなし";
  if (State == 1 && Detail == 6) s += "閉塞中";
  return s;
}

// ---------------------------------------------------------------------------

std::string GetDevmonDefinitionPath() {
  KorvServiceStatus st{};
  uint32_t error = 0;
  const bool live = KorvGetSrvcStatus(&st, &error) &&
                    (st.dwCurrentState == KORV_SERVICE_RUNNING || st.dwCurrentState == KORV_SERVICE_START_PENDING);
  return Folder() + (live ? "/service/lib/DevMon/DevMon.dat" : "/lib/DevMon/DevMon.dat");
}

std::string GetDevmonStatusPath() { return Folder() + "/service/lib/DevMon/DevMon_Status.dat"; }

void ReloadDevmonHoldServices(TKorvDevmonHoldServiceList& list) {
  list.FreeAll();
  LoadKind(list, "SERVICE");
  std::stable_sort(list.Items().begin(), list.Items().end(), [](const auto& a, const auto& b) {
    if (int c = CompareNoCase(a->Address, b->Address); c != 0) return c < 0;
    return CompareNoCase(a->Port, b->Port) < 0;
  });
  ReadInhibits(list, "Service");
  ReadStates(list, "SERVICE", 2, false);
}

void ReloadDevmonHoldPLamps(TKorvDevmonHoldPLampList& list) {
  list.FreeAll();
  LoadKind(list, "PLAMP");
  std::stable_sort(list.Items().begin(), list.Items().end(), [](const auto& a, const auto& b) {
    if (int c = CompareNoCase(a->Place, b->Place); c != 0) return c < 0;
    if (a->Channel != b->Channel) return a->Channel < b->Channel;
    return a->Connection < b->Connection;
  });
  ReadInhibits(list, "Plamp");
  ReadStates(list, "PLAMP", 2, false);
}

void ReloadDevmonHoldMailServers(TKorvDevmonHoldMServList& list) {
  list.FreeAll();
  LoadKind(list, "MSERV");
  std::stable_sort(list.Items().begin(), list.Items().end(), [](const auto& a, const auto& b) {
    if (int c = CompareNoCase(a->Server, b->Server); c != 0) return c < 0;
    return a->ServerKind < b->ServerKind;
  });
  ReadInhibits(list, "MServ");
  ReadStates(list, "MSERV", 2, false);
}

void ReloadDevmonHoldModems(TKorvDevmonHoldModemList& list) {
  list.FreeAll();
  LoadKind(list, "MODEM");
  ReadInhibits(list, "Modem");
  ReadStates(list, "MODEM", 3, true);
}

// ---------------------------------------------------------------------------

namespace {
constexpr std::string_view kOperationKey = "\\Setting\\Other\\NotifyMonitorOperation";
}

TKorvDevmonHold::TKorvDevmonHold()
    : Services(std::make_unique<TKorvDevmonHoldServiceList>()),
      PLamps(std::make_unique<TKorvDevmonHoldPLampList>()),
      MailServers(std::make_unique<TKorvDevmonHoldMServList>()),
      Modems(std::make_unique<TKorvDevmonHoldModemList>()) {}

void TKorvDevmonHold::Load() {
  auto quiet = [](auto&& f) {
    try {
      f();
    } catch (...) {
    }
  };
  quiet([&] { ReloadDevmonHoldServices(*Services); });
  quiet([&] { ReloadDevmonHoldPLamps(*PLamps); });
  quiet([&] { ReloadDevmonHoldMailServers(*MailServers); });
  quiet([&] { ReloadDevmonHoldModems(*Modems); });
  quiet([&] {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(std::string(kKorvRootKey) + std::string(kOperationKey))) return;
    if (reg.ValueExists("DevmonDefaultMon")) DefaultKind = reg.ReadInteger("DevmonDefaultMon");
  });
}

void TKorvDevmonHold::SaveDefaultKind(int32_t kind) {
  try {
    TKorvStoreTurn turn(kHoldRecord);
    TRegistryEx reg;
    if (!reg.OpenKey(std::string(kKorvRootKey) + std::string(kOperationKey), true)) return;
    reg.WriteInteger("DevmonDefaultMon", kind);
  } catch (...) {
  }
}
