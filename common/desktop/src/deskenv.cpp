/*
 * Loads and saves the agent's settings in the registry and looks up the addresses of this machine
 * and of the servers. Loading the console settings takes the network port first, which must be
 * readable, then optional values whose failed reads are passed over, and last the log kinds and
 * the display settings. Saving follows the same order within one store turn. Three helpers carry
 * the error policy: Open starts from a closed key, Try swallows a failure, and Guard turns it into
 * a TKorvException with a text for the user. The setters of single switches write to the registry
 * at once, without waiting for a full save.
 */
#include "desktop/deskenv.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include "desktop/dtopregdat.h"
#include "korvstore.h"

namespace korv::desktop {

namespace {
// The cause is appended directly to these texts, so each ends with its "details" label and a
// blank.
constexpr std::string_view kEnvReadPrefix = "環境設定の読み込みに失敗しました\n詳細: ";
constexpr std::string_view kEnvWritePrefix = "環境設定の書き込みに失敗しました\n詳細: ";
constexpr std::string_view kLogReadPrefix = "ログ設定の読み込みに失敗しました\n詳細: ";
constexpr std::string_view kLogWritePrefix = "ログ設定の書き込みに失敗しました\n詳細: ";

std::string AgentKey(std::string_view sub) { return std::string(kAgentKey) + "\\" + std::string(sub); }
std::string ProductKey(std::string_view sub) { return std::string(kKorvRootKey) + "\\" + std::string(sub); }

// Opens a fresh key (an open key would make the path relative to it).
bool Open(TRegistryEx& reg, const std::string& key, bool create) {
  reg.CloseKey();
  return reg.OpenKey(key, create);
}
void OpenOrRaise(TRegistryEx& reg, const std::string& key, bool create, std::string_view prefix) {
  if (!Open(reg, key, create)) throw TKorvException(std::string(prefix) + KorvKeyOpenErrorText(key));
}
// Runs one read or write; a failure is passed over.
bool Try(const std::function<void()>& f) {
  // Nothing is rolled back: what f assigned or wrote before the throw stays.
  try {
    f();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
// Runs a step whose failure raises with the prefix and the cause.
void Guard(std::string_view prefix, const std::function<void()>& f) {
  try {
    f();
  } catch (const TKorvException&) {
    // Passed on unchanged, since such an exception brings its own text and would otherwise get a
    // prefix in front of it here.
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(prefix) + e.what());
  }
}

// The local date as eight digits, year first. The display settings use it as the default for both
// ends of the span.
std::string Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}
}  // namespace

// A missing key and a failed read both count as model 11; only a number that was read and differs
// gives false. The answer decides whether LogPath is written and whether PlayWavByMci is read and
// written.
bool IsProductModel11() {
  TRegistryEx reg;
  if (!reg.OpenKeyReadOnly(ProductKey("ProductsInfo"))) return true;
  try {
    return reg.ReadInteger("ProductModel") == 11;
  } catch (const std::exception&) {
    return true;
  }
}

// ---------------------------------------------------------------------------
// Message window display settings

TKorvDeskTopLampWindow::TKorvDeskTopLampWindow() : SpanFrom(Today()), SpanTo(SpanFrom) {}

// The values are assigned one by one in reading order, so a group that stops midway holds new
// values up to that point and its former ones after it. If BackColor_Red cannot be read, the
// character settings are new, the background colours stay as they were, and the window colours,
// placement and mode are not read at all, because they depend on the first group being complete.
void TKorvDeskTopLampWindow::Load() {
  TRegistryEx reg;
  if (Open(reg, AgentKey("Setting\\DesktopLamp"), false)) {
    // Each group ends at its first value that cannot be read.
    const bool first = Try([&] {
      CharSize = reg.ReadInteger("CharSize");
      CharStyle = reg.ReadInteger("CharStyle");
      CharR = reg.ReadInteger("CharColor_Red");
      CharG = reg.ReadInteger("CharColor_Green");
      CharB = reg.ReadInteger("CharColor_Blue");
      BackR = reg.ReadInteger("BackColor_Red");
      BackG = reg.ReadInteger("BackColor_Green");
      BackB = reg.ReadInteger("BackColor_Blue");
      SpecifyColor = reg.ReadBool("SpecifyColor");
      DispFrame = reg.ReadBool("DispFrame");
    });
    if (first) {
      Try([&] {
        WinR = reg.ReadInteger("WindowBackColor_Red");
        WinG = reg.ReadInteger("WindowBackColor_Green");
        WinB = reg.ReadInteger("WindowBackColor_Blue");
      });
      // A position read only in part stays in the fields; PlacementValid is what tells the user of
      // them that they do not belong together.
      if (!Try([&] {
            WindowTop = reg.ReadInteger("WindowTop");
            WindowHeight = reg.ReadInteger("WindowHeight");
            WindowLeft = reg.ReadInteger("WindowLeft");
            WindowWidth = reg.ReadInteger("WindowWidth");
            MsgListWidth = reg.ReadInteger("MsgListWidth");
            LampPanelHeight = reg.ReadInteger("LampPanelHeight");
          }))
        PlacementValid = false;
      // Read on its own, so that its absence does not keep the mode and range group below from
      // being read.
      Try([&] { HideWindowCount = reg.ReadInteger("HideWindowCount"); });
      Try([&] {
        LampWindowMode = reg.ReadInteger("LampWindowMode");
        AutoChangeMode = reg.ReadBool("AutoChangeMode");
        WaitTime = reg.ReadInteger("WaitTime");
        DispConfMsg = reg.ReadBool("DispConfMsg");
        DispNoConfMsg = reg.ReadBool("DispNoConfMsg");
        SpecifyRange = reg.ReadBool("SpecifyRange");
        DayCntRangeType = reg.ReadInteger("DayCntRangeType");
        Span = reg.ReadInteger("Span");
        SpanUnit = reg.ReadInteger("SpanUnit");
        // The check ends the group before SpanFrom is overwritten, so the date it already held is
        // kept. The same goes for SpanTo.
        if (!reg.ValueExists("SpanFrom")) throw ERegistryException("SpanFrom");
        SpanFrom = reg.ReadString("SpanFrom");
        if (!reg.ValueExists("SpanTo")) throw ERegistryException("SpanTo");
        SpanTo = reg.ReadString("SpanTo");
        Latest = reg.ReadInteger("Latest");
        From = reg.ReadInteger("From");
        To = reg.ReadInteger("To");
        SelectMachine = reg.ReadBool("SelectMachine");
      });
    }
  }
  // Cleared before the key is opened, so a missing key means an empty list, not the former one.
  // The value names do not matter: every value under the key is taken as a machine.
  MachineList.clear();
  if (Open(reg, AgentKey("Setting\\DesktopLamp\\MachineList"), false))
    Try([&] {
      for (const auto& name : reg.GetValueNames()) MachineList.push_back(reg.ReadString(name));
    });
}

// The first value that cannot be written ends its group, and the caller is not told. The window
// placement is not part of this; SaveWindowPlacement writes it.
void TKorvDeskTopLampWindow::Save() {
  TRegistryEx reg;
  if (Open(reg, AgentKey("Setting\\DesktopLamp"), true))
    Try([&] {
      reg.WriteBool("SpecifyRange", SpecifyRange);
      reg.WriteInteger("DayCntRangeType", DayCntRangeType);
      reg.WriteInteger("Span", Span);
      reg.WriteInteger("SpanUnit", SpanUnit);
      reg.WriteStringValue("SpanFrom", SpanFrom);
      reg.WriteStringValue("SpanTo", SpanTo);
      reg.WriteInteger("Latest", Latest);
      reg.WriteInteger("From", From);
      reg.WriteInteger("To", To);
      reg.WriteBool("SelectMachine", SelectMachine);
      reg.WriteInteger("CharSize", CharSize);
      reg.WriteInteger("CharStyle", CharStyle);
      reg.WriteInteger("CharColor_Red", CharR);
      reg.WriteInteger("CharColor_Green", CharG);
      reg.WriteInteger("CharColor_Blue", CharB);
      reg.WriteInteger("BackColor_Red", BackR);
      reg.WriteInteger("BackColor_Green", BackG);
      reg.WriteInteger("BackColor_Blue", BackB);
      reg.WriteBool("SpecifyColor", SpecifyColor);
      reg.WriteBool("DispFrame", DispFrame);
      reg.WriteInteger("WindowBackColor_Red", WinR);
      reg.WriteInteger("WindowBackColor_Green", WinG);
      reg.WriteInteger("WindowBackColor_Blue", WinB);
      // The mode and the display kinds lead the group the range is read
      // with: a group saved without them would never be read back.
      reg.WriteInteger("LampWindowMode", LampWindowMode);
      reg.WriteBool("AutoChangeMode", AutoChangeMode);
      reg.WriteInteger("WaitTime", WaitTime);
      reg.WriteBool("DispConfMsg", DispConfMsg);
      reg.WriteBool("DispNoConfMsg", DispNoConfMsg);
    });
  Try([&] {
    // DeleteKey gets a full path, so the key opened above has to be closed first, for the same
    // reason as in Open.
    reg.CloseKey();
    // Load takes every value under this key, so leftovers of a longer list must go first. When
    // five machines shrink to two, Machine2 to Machine4 would otherwise come back at the next
    // load.
    reg.DeleteKey(AgentKey("Setting\\DesktopLamp\\MachineList"));
    if (!Open(reg, AgentKey("Setting\\DesktopLamp\\MachineList"), true)) return;
    for (size_t i = 0; i < MachineList.size(); ++i)
      reg.WriteStringValue("Machine" + std::to_string(i), MachineList[i]);
  });
}

// Writes just the two display kinds, so other fields changed in memory but not yet saved do not
// reach the registry with them.
void TKorvDeskTopLampWindow::SaveConfirmFilter() {
  TRegistryEx reg;
  if (Open(reg, AgentKey("Setting\\DesktopLamp"), true)) Try([&] {
      reg.WriteBool("DispConfMsg", DispConfMsg);
      reg.WriteBool("DispNoConfMsg", DispNoConfMsg);
    });
}

void TKorvDeskTopLampWindow::SetLampWindowMode(int mode) {
  // The mode in memory changes even when the registry cannot be written.
  LampWindowMode = mode;
  TRegistryEx reg;
  if (Open(reg, AgentKey("Setting\\DesktopLamp"), true)) Try([&] { reg.WriteInteger("LampWindowMode", mode); });
}

void TKorvDeskTopLampWindow::SaveWindowPlacement() {
  TRegistryEx reg;
  if (Open(reg, AgentKey("Setting\\DesktopLamp"), true)) Try([&] {
      reg.WriteInteger("WindowTop", WindowTop);
      reg.WriteInteger("WindowHeight", WindowHeight);
      reg.WriteInteger("WindowLeft", WindowLeft);
      reg.WriteInteger("WindowWidth", WindowWidth);
      reg.WriteInteger("MsgListWidth", MsgListWidth);
      reg.WriteInteger("LampPanelHeight", LampPanelHeight);
    });
}

void TKorvDeskTopLampWindow::Assign(const TKorvDeskTopLampWindow& o) {
  if (&o == this) return;
  *this = o;
}

// ---------------------------------------------------------------------------
// Log kinds

void TKorvDeskOptionLogList::LoadFromRegistry() {
  // The old entries go before the first read, so after a failure the list is empty or holds only
  // the kinds read so far.
  FreeAll();
  TRegistryEx reg;
  OpenOrRaise(reg, AgentKey("PathName"), false, kLogReadPrefix);
  Guard(kLogReadPrefix, [&] {
    if (!reg.ValueExists("LogPath")) throw ERegistryException("LogPath: no such value");
    LogFolder = reg.ReadString("LogPath");
  });
  OpenOrRaise(reg, AgentKey("Setting\\Log"), false, kLogReadPrefix);
  std::vector<std::string> names;
  // The names are fetched in full before the loop, because the loop moves the same reg object on
  // to each subkey.
  Guard(kLogReadPrefix, [&] { names = reg.GetKeyNames(); });
  for (const auto& name : names) {
    OpenOrRaise(reg, AgentKey("Setting\\Log\\" + name), true, kLogReadPrefix);
    auto entry = std::make_unique<TKorvOptionLog>(name);
    entry->ReadFromRegistry(reg);
    Add(std::move(entry));
  }
}

void TKorvDeskOptionLogList::SaveToRegistry() {
  TRegistryEx reg;
  if (IsProductModel11()) {
    OpenOrRaise(reg, AgentKey("PathName"), true, kLogWritePrefix);
    Guard(kLogWritePrefix, [&] { reg.WriteStringValue("LogPath", LogFolder); });
  }
  for (int i = 0; i < Count(); ++i) {
    const TKorvOptionLog* e = Get(i);
    if (!e) continue;
    // The subkey is not created here: a kind whose key is gone raises and ends the saving, with
    // the kinds before it already written.
    OpenOrRaise(reg, AgentKey("Setting\\Log\\" + e->Ident), false, kLogWritePrefix);
    Guard(kLogWritePrefix, [&] { e->WriteToRegistry(reg); });
  }
}

// Accepts a text that is empty or all blanks, or a comma list without empty items. "a, b" passes
// because the items are trimmed; "a,,b" and "a," fail on an empty item, and "a b" fails on the
// inner blank. Only the characters are checked, not whether a name exists or an address is well
// formed.
bool IsServerAddressText(const std::string& text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (std::all_of(text.begin(), text.end(), blank)) return true;
  size_t at = 0;
  while (true) {
    const size_t comma = text.find(',', at);
    std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    while (!item.empty() && blank(item.front())) item.erase(item.begin());
    while (!item.empty() && blank(item.back())) item.pop_back();
    if (item.empty()) return false;
    for (char c : item) {
      const bool ascii = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      // The colon lets IPv6 addresses through; brackets are refused, so the "[v6]:port" form is
      // not accepted here.
      if (!ascii && c != '.' && c != '-' && c != '_' && c != ':') return false;
    }
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

// Resolves each item of the list to numeric addresses, without duplicates and in the order found.
// Name resolution runs on the calling thread and can block it for a while. Items that cannot be
// resolved go to unresolved, when the caller gave one, and do not stop the rest.
std::vector<std::string> ServerAddresses(const std::string& commaText, std::vector<std::string>* unresolved) {
  std::vector<std::string> out;
  auto add = [&](const std::string& a) {
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  };
  bool any = false;
  for (size_t at = 0; at <= commaText.size();) {
    const size_t comma = commaText.find(',', at);
    std::string item = commaText.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.erase(item.begin());
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
    // One past the size ends the loop after the last item. A trailing comma leaves at equal to the
    // size instead, which gives one more round with an empty item that is skipped.
    at = comma == std::string::npos ? commaText.size() + 1 : comma + 1;
    if (item.empty()) continue;
    any = true;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With one socket type asked for, getaddrinfo does not repeat each address for stream,
    // datagram and raw sockets.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(item.c_str(), nullptr, &hints, &res) != 0) {
      if (unresolved) unresolved->push_back(item);
      continue;
    }
    for (addrinfo* p = res; p; p = p->ai_next) {
      char buf[INET6_ADDRSTRLEN] = {};
      if (p->ai_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, buf, sizeof buf);
      else if (p->ai_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, buf, sizeof buf);
      if (buf[0]) add(buf);
    }
    ::freeaddrinfo(res);
  }
  // The loopback addresses stand in only when no item was given at all. As any is set before the
  // lookup, a list whose names all fail to resolve returns empty and does not fall back to this
  // PC.
  if (!any) {
    add("127.0.0.1");
    add("::1");
  }
  return out;
}

// ---------------------------------------------------------------------------
// Console settings

void TKorvDeskTopEnv::Load() {
  // Only a missing Setting key or an unreadable NetworkPort ends the load with an exception; the
  // host name and address are already set by then.
  GetLocalHostName(HostName);
  GetHostIPAddress(IPAddress);
  TRegistryEx reg;
  const std::string setting = AgentKey("Setting");
  if (!Open(reg, setting, false)) throw TKorvException(std::string(kEnvReadPrefix) + KorvKeyOpenErrorText(setting));
  Guard(kEnvReadPrefix, [&] { NetworkPort = reg.ReadInteger("NetworkPort"); });
  Try([&] { FolderMonInterval = reg.ReadInteger("FolderMonInterval"); });
  // None typed yet: every request stays refused.
  AgentPassword.clear();
  ServerAddress.clear();
  Try([&] { AgentPassword = reg.ReadString("AgentPassword"); });
  Try([&] { ServerAddress = reg.ReadString("ServerAddress"); });
  if (Open(reg, AgentKey("Setting\\PlayWav"), false)) Try([&] { AlwaysWavplayer = reg.ReadBool("AlwaysWavplayer"); });
  if (Open(reg, AgentKey("Setting\\Talk"), false)) {
    Try([&] { ExeViaDirForSound = reg.ReadBool("ExeViaDirForSound"); });
    Try([&] { ReadToTheLast = reg.ReadBool("ReadToTheLast"); });
  }
  if (IsProductModel11() && Open(reg, ProductKey("Setting"), false))
    Try([&] { PlayWavByMci = reg.ReadBool("PlayWavByMci"); });
  reg.CloseKey();
  GetStopWhenOpen(true);
  // A failure raised by the log kinds stops here, so the display settings and the switches below
  // are still read.
  Try([&] { LogKinds.LoadFromRegistry(); });
  Try([&] { Display.Load(); });
  // Passing true reads the registry and refreshes the held value; later calls with false are
  // answered from memory.
  GetNoBeep(true);
  GetNoWav(true);
  GetNoRead(true);
  GetAllStop(true);
}

// The agent's environment has no window lock of the product's; its writers
// take turns all the same.
constexpr TKorvRecordKind kDeskEnvRecord{7, "DeskEnv", "デスクトップエージェントの環境設定", "", ""};

void TKorvDeskTopEnv::Save() {
  // The turn lasts until the function returns, so the log kinds and the display settings at the
  // end are written within it as well.
  TKorvStoreTurn turn(kDeskEnvRecord);
  TRegistryEx reg;
  const std::string setting = AgentKey("Setting");
  if (!Open(reg, setting, true)) throw TKorvException(std::string(kEnvWritePrefix) + KorvKeyOpenErrorText(setting));
  // A failure here raises before the log kinds and display settings are touched, while failures of
  // those two are swallowed below.
  Guard(kEnvWritePrefix, [&] {
    reg.WriteInteger("NetworkPort", NetworkPort);
    reg.WriteStringValue("AgentPassword", AgentPassword);
    reg.WriteStringValue("ServerAddress", ServerAddress);
  });
  if (IsProductModel11()) {
    const std::string product = ProductKey("Setting");
    if (!Open(reg, product, true)) throw TKorvException(std::string(kEnvWritePrefix) + KorvKeyOpenErrorText(product));
    Guard(kEnvWritePrefix, [&] { reg.WriteBool("PlayWavByMci", PlayWavByMci); });
  }
  reg.CloseKey();
  Try([&] { LogKinds.SaveToRegistry(); });
  Try([&] { Display.Save(); });
}

bool TKorvDeskTopEnv::GetSwitch(const char* name, bool reload, bool& held) {
  if (!reload) return held;
  TRegistryEx reg;
  // A reload starts from false, so a missing key or an unreadable value switches the setting off
  // and does not keep the held one.
  bool value = false;
  if (Open(reg, AgentKey("Setting\\NoNotify"), false)) Try([&] { value = reg.ReadBool(name); });
  held = value;
  return held;
}

void TKorvDeskTopEnv::SetSwitch(const char* name, bool value, bool& held) {
  TRegistryEx reg;
  if (Open(reg, AgentKey("Setting\\NoNotify"), true)) Try([&] { reg.WriteBool(name, value); });
  // Set whether or not the write worked, so the switch takes effect in this object even if the
  // registry refuses it.
  held = value;
}

bool TKorvDeskTopEnv::GetNoBeep(bool reload) { return GetSwitch("NoBeep", reload, noBeep_); }
bool TKorvDeskTopEnv::GetNoWav(bool reload) { return GetSwitch("NoWav", reload, noWav_); }
bool TKorvDeskTopEnv::GetNoRead(bool reload) { return GetSwitch("NoRead", reload, noRead_); }
bool TKorvDeskTopEnv::GetAllStop(bool reload) { return GetSwitch("AllStop", reload, allStop_); }
void TKorvDeskTopEnv::SetNoBeep(bool v) { SetSwitch("NoBeep", v, noBeep_); }
void TKorvDeskTopEnv::SetNoWav(bool v) { SetSwitch("NoWav", v, noWav_); }
void TKorvDeskTopEnv::SetNoRead(bool v) { SetSwitch("NoRead", v, noRead_); }
void TKorvDeskTopEnv::SetAllStop(bool v) { SetSwitch("AllStop", v, allStop_); }

bool TKorvDeskTopEnv::GetStopWhenOpen(bool reload) {
  if (reload) {
    TRegistryEx reg;
    // Read straight into the member: unlike the NoNotify switches, a failed read keeps the former
    // value.
    if (Open(reg, AgentKey("Setting\\StopOperation"), false)) Try([&] { stopWhenOpen_ = reg.ReadBool("StopWhenOpen"); });
  }
  return stopWhenOpen_;
}

void TKorvDeskTopEnv::SetStopWhenOpen(bool value) {
  stopWhenOpen_ = value;
  TRegistryEx reg;
  if (Open(reg, AgentKey("Setting\\StopOperation"), true)) Try([&] { reg.WriteBool("StopWhenOpen", value); });
}

namespace {
bool ReadSettingFlag(const char* name) {
  TRegistryEx reg;
  // On unless the registry holds a readable 0. Nothing is held in memory, so each call sees what
  // is stored at that moment.
  bool value = true;
  if (Open(reg, AgentKey("Setting"), false)) Try([&] { value = reg.ReadInteger(name) != 0; });
  return value;
}
void WriteSettingFlag(const char* name, bool value) {
  TRegistryEx reg;
  if (Open(reg, AgentKey("Setting"), true)) Try([&] { reg.WriteBool(name, value); });
}
}  // namespace

bool TKorvDeskTopEnv::GetLampDispFront() { return ReadSettingFlag("LampDispFront"); }
void TKorvDeskTopEnv::SetLampDispFront(bool v) { WriteSettingFlag("LampDispFront", v); }
bool TKorvDeskTopEnv::GetLampDispAuto() { return ReadSettingFlag("LampDispAuto"); }
void TKorvDeskTopEnv::SetLampDispAuto(bool v) { WriteSettingFlag("LampDispAuto", v); }

// ---------------------------------------------------------------------------
// Names and addresses

bool GetLocalIPAddresses(std::vector<std::string>& list) {
  // Collects the IPv4 and IPv6 addresses of the interfaces, loopback included; callers that do not
  // want loopback filter it themselves. False means that the query failed or found nothing, and
  // the list is empty in both cases.
  list.clear();
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return false;
  for (ifaddrs* a = all; a; a = a->ifa_next) {
    // getifaddrs may list an interface without an address, and the family test below would then
    // read through a null pointer.
    if (!a->ifa_addr) continue;
    // inet_ntop writes no scope id, so a link-local IPv6 address appears without its interface
    // name.
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    list.emplace_back(buf);
  }
  ::freeifaddrs(all);
  return !list.empty();
}

// Gives an IPv4 address or an empty text. The first one outside 127.* wins; a loopback address is
// kept only as a fallback. If loopback is listed before a network card, it is stored first and
// then replaced by the card's address.
void GetHostIPAddress(std::string& address) {
  address.clear();
  std::vector<std::string> list;
  GetLocalIPAddresses(list);
  for (const auto& a : list) {
    if (a.find(':') != std::string::npos) continue;
    if (address.empty()) address = a;
    if (a.rfind("127.", 0) != 0) {
      address = a;
      return;
    }
  }
}

// Unlike GetHostIPAddress, this also accepts IPv6, and it skips only the two exact loopback texts
// below.
void GetLocalIPAddress(std::string& address) {
  address.clear();
  std::vector<std::string> list;
  if (!GetLocalIPAddresses(list)) return;
  for (const auto& a : list)
    if (a != "::1" && a != "127.0.0.1") {
      address = a;
      return;
    }
  // Only loopback was found. The list has a first element here, because GetLocalIPAddresses
  // returns true only for a list that is not empty.
  address = list.front();
}

std::string ReplaceAll(std::string text, const std::string& search, const std::string& replacement) {
  ReplaceAllText(text, search, replacement);
  return text;
}

}  // namespace korv::desktop
