// Device monitor items and DevMon.dat: entry texts by field position, the
// four kind sections with their calendars and schedules, the failure
// prefixes of each part.
#include "DevMonDat.h"

#include <stdexcept>

#include <cstdio>
#include <utility>

namespace {

struct KindInfo {
  const char* section;
  const char* calendar;
  const char* schedule;
  const char* loadPrefix;
  const char* savePrefix;
};

constexpr KindInfo kKinds[4] = {
    {"SERVICE", "caldev_serv.tca", "schdev_serv.tsh", "サービス監視情報の読み込みに失敗しました。\n詳細：",
     "サービス監視情報の書き込みに失敗しました。\n詳細："},
    {"PLAMP", "caldev_plamp.tca", "schdev_plamp.tsh", "パトランプ監視情報の読み込みに失敗しました。\n詳細：",
     "パトランプ監視情報の書き込みに失敗しました。\n詳細："},
    {"MSERV", "caldev_mserv.tca", "schdev_mserv.tsh", "メールサーバ監視情報の読み込みに失敗しました。\n詳細：",
     "メールサーバ監視情報の書き込みに失敗しました。\n詳細："},
    {"MODEM", "caldev_modem.tca", "schdev_modem.tsh", "モデム機器監視情報の読み込みに失敗しました。\n詳細：",
     "モデム機器監視情報の書き込みに失敗しました。\n詳細："},
};

constexpr const char* kCmnLoadPrefix = "機器稼動監視情報の読み込みに失敗しました。\n詳細：";
constexpr const char* kCmnSavePrefix = "機器稼動監視情報の書き込みに失敗しました。\n詳細：";
constexpr const char* kAllLoadPrefix = "機器監視情報の読み込みに失敗しました。\n詳細：";
constexpr const char* kAllSavePrefix = "機器監視情報の書き込みに失敗しました。\n詳細：";

// Every failure inside a part gets the part's prefix, a deeper
// TKorvException included.
template <class F>
void Part(const char* prefix, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    throw TKorvException(std::string(prefix) + e.what());
  }
}

bool BlankOrControl(unsigned char c) { return c <= ' '; }

// The fields of an entry text, read by position.
class Fields {
 public:
  explicit Fields(std::string_view text) : f_(DevMonSplitEntry(text)) {}
  size_t Size() const { return f_.size(); }
  bool Has(size_t i) const { return i < f_.size(); }
  const std::string& Text(size_t i) const {
    if (!Has(i)) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "リストのインデックスが範囲を超えています (%zu)", i);
      throw TKorvException(buf);
    }
    return f_[i];
  }
  int32_t Int(size_t i) const {
    const std::string& s = Text(i);
    size_t p = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    bool ok = p < s.size();
    int64_t v = 0;
    for (size_t k = p; ok && k < s.size(); ++k) {
      if (s[k] < '0' || s[k] > '9') ok = false;
      else v = v * 10 + (s[k] - '0');
      if (v > 2147483648LL) ok = false;
    }
    if (ok && s[0] == '-') v = -v;
    if (!ok || v > 2147483647LL) throw TKorvException("'" + s + "' は整数ではありません");
    return static_cast<int32_t>(v);
  }
  bool Bool(size_t i) const { return Int(i) != 0; }

 private:
  std::vector<std::string> f_;
};

std::string B(bool b) { return b ? "1" : "0"; }
std::string I(int32_t v) { return std::to_string(v); }

std::string Num(const char* form, int n) {
  char buf[160];
  std::snprintf(buf, sizeof buf, form, n);
  return buf;
}

}  // namespace

std::string DevMonJoinEntry(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    const std::string& f = fields[i];
    bool quote = false;
    for (unsigned char c : f)
      if (BlankOrControl(c) || c == '"' || c == ',') quote = true;
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::vector<std::string> DevMonSplitEntry(std::string_view text) {
  std::vector<std::string> out;
  const size_t n = text.size();
  auto at = [&](size_t i) -> unsigned char { return i < n ? static_cast<unsigned char>(text[i]) : 0; };
  size_t p = 0;
  while (p < n && BlankOrControl(at(p))) ++p;
  if (p >= n) return out;
  for (;;) {
    std::string field;
    if (at(p) == '"') {
      ++p;
      while (p < n) {
        if (at(p) == '"') {
          if (at(p + 1) == '"') {
            field += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        field += static_cast<char>(at(p++));
      }
    } else {
      const size_t s = p;
      while (p < n && !BlankOrControl(at(p)) && at(p) != ',') ++p;
      field.assign(text.substr(s, p - s));
    }
    out.push_back(std::move(field));
    while (p < n && BlankOrControl(at(p))) ++p;
    if (p < n && at(p) == ',') {
      ++p;
      while (p < n && BlankOrControl(at(p))) ++p;
      continue;  // a comma always begins one more field, empty at the end
    }
    if (p >= n) break;
    // Text after a field without a comma starts the next field.
  }
  return out;
}

// ---------------------------------------------------------------------------
// Items

std::string TKorvDevMonItemService::GetEntryText() const {
  return DevMonJoinEntry({Address, PortNo, Password, Comment, B(FirstNotify)});
}

void TKorvDevMonItemService::SetEntryText(std::string_view text) {
  const Fields f(text);
  Address = f.Text(0);
  PortNo = f.Text(1);
  Password = f.Text(2);
  if (f.Has(3)) Comment = f.Text(3);
  if (f.Has(4)) FirstNotify = f.Bool(4);
}

std::string TKorvDevMonItemPlamp::GetEntryText() const {
  const std::string enciphered = Password.empty() ? std::string() : TKorvCrypt().Encode(Password);
  return DevMonJoinEntry({I(PlampType), I(ComPort), I(ChannelNo), IPAddress, PortNo, I(ConverterType),
                          I(RelayType), I(CheckRelayNo), Comment, B(FirstNotify), UserName, enciphered});
}

void TKorvDevMonItemPlamp::SetEntryText(std::string_view text) {
  const Fields f(text);
  PlampType = f.Int(0);
  ComPort = f.Int(1);
  ChannelNo = f.Int(2);
  IPAddress = f.Text(3);
  PortNo = f.Text(4);
  ConverterType = f.Int(5);
  RelayType = f.Int(6);
  CheckRelayNo = f.Int(7);
  if (f.Has(8)) Comment = f.Text(8);
  if (f.Has(9)) FirstNotify = f.Bool(9);
  if (f.Has(10)) UserName = f.Text(10);
  if (f.Has(11)) Password = f.Text(11).empty() ? std::string() : TKorvCrypt().Decode(f.Text(11));
}

std::string TKorvDevMonItemPlamp::GetLocationText() const {
  if (PlampType == 0) return ComPort != 0 ? "COM" + std::to_string(ComPort) : "標準のﾎﾟｰﾄ";
  if (PlampType == 1) return IPAddress;
  return " **ERROR** ";
}

std::string TKorvDevMonItemMServ::GetEntryText() const {
  return DevMonJoinEntry({I(MServType), B(FirstNotify), SMTPServerName, I(SMTPPortNo), B(NeedCertification),
                          CertPOP3ServerName, I(CertPOP3PortNo), CertAccount, CertPassword, POP3ServerName,
                          I(POP3PortNo), POP3Account, POP3Password, Comment, I(POP3Protocol), B(POP3VerifyCert),
                          I(SMTPProtocol), B(SMTPVerifyCert)});
}

void TKorvDevMonItemMServ::SetEntryText(std::string_view text) {
  const Fields f(text);
  MServType = f.Int(0);
  FirstNotify = f.Bool(1);
  SMTPServerName = f.Text(2);
  SMTPPortNo = f.Int(3);
  NeedCertification = f.Bool(4);
  CertPOP3ServerName = f.Text(5);
  CertPOP3PortNo = f.Int(6);
  CertAccount = f.Text(7);
  CertPassword = f.Text(8);
  POP3ServerName = f.Text(9);
  POP3PortNo = f.Int(10);
  POP3Account = f.Text(11);
  POP3Password = f.Text(12);
  if (f.Has(13)) Comment = f.Text(13);
  if (f.Has(14)) POP3Protocol = f.Int(14);
  if (f.Has(15)) POP3VerifyCert = f.Bool(15);
  if (f.Has(16)) SMTPProtocol = f.Int(16);
  if (f.Has(17)) SMTPVerifyCert = f.Bool(17);
}

std::string TKorvDevMonItemModem::GetEntryText() const {
  return DevMonJoinEntry({B(Monitored), B(FirstNotify), IsIPPort ? "IP4_" + IPAddress : I(ComPortNo),
                          I(ModemType), I(PortType), LineNumber});
}

void TKorvDevMonItemModem::SetEntryText(std::string_view text) {
  const Fields f(text);
  Monitored = f.Bool(0);
  FirstNotify = f.Bool(1);
  const std::string& port = f.Text(2);
  if (port.compare(0, 4, "IP4_") == 0) {
    IsIPPort = true;
    IPAddress = port.substr(4);
  } else {
    ComPortNo = f.Int(2);
    IsIPPort = false;
  }
  ModemType = f.Int(3);
  PortType = f.Int(4);
  LineNumber = f.Text(5);
}

std::string TKorvDevMonItemModem::GetPortText() const {
  return IsIPPort ? IPAddress : "COM" + std::to_string(ComPortNo);
}

std::string TKorvDevMonItemModem::GetModemTypeText() const {
  static const char* const t[] = {"音声", "通信", "TP", "SMS", "TP2"};
  return ModemType >= 0 && ModemType <= 4 ? t[ModemType] : "";
}

std::string TKorvDevMonItemModem::GetPortTypeText() const {
  static const char* const t[] = {"受信", "発信", "受発信"};
  return PortType >= 0 && PortType <= 2 ? t[PortType] : "";
}

void TKorvDevMonItemModem::LoadFromRegistry(TRegistryEx& reg) {
  Part(kModemRegReadErrorPrefix.data(), [&] {
    auto value = [&](const char* name, auto read) {
      if (!reg.ValueExists(name)) throw TKorvException(std::string("'") + name + "' の取得に失敗しました");
      try {
        return read(name);
      } catch (const std::exception&) {
        throw TKorvException(std::string("'") + name + "' のデータ型が不正です");
      }
    };
    const int32_t modemType = value("ModemType", [&](const char* n) { return reg.ReadInteger(n); });
    const int32_t portType = value("PortType", [&](const char* n) { return reg.ReadInteger(n); });
    std::string line = value("LineNumber", [&](const char* n) { return reg.ReadString(n); });
    ModemType = modemType;
    PortType = portType;
    LineNumber = std::move(line);
  });
}

// ---------------------------------------------------------------------------
// DevMon.dat

TKorvDevMon::TKorvDevMon(std::string folder) : Folder(std::move(folder)) {}

const char* TKorvDevMon::SectionName(int kind) { return kKinds[kind].section; }

std::unique_ptr<TKorvDevMonItem> TKorvDevMon::NewItem(int kind) {
  switch (kind) {
    case kDevKindService: return std::make_unique<TKorvDevMonItemService>();
    case kDevKindPlamp: return std::make_unique<TKorvDevMonItemPlamp>();
    case kDevKindMServ: return std::make_unique<TKorvDevMonItemMServ>();
    default: return std::make_unique<TKorvDevMonItemModem>();
  }
}

void TKorvDevMon::Load() {
  KorvWrapFailure(kAllLoadPrefix, [&] {
    if (Folder.empty()) Folder = KorvJoinPath(TKorvRegDat::GetLibDir(), "DevMon");
    TKorvMemIniFile ini(KorvJoinPath(Folder, kDevMonFileName));
    LoadCommon();
    for (int k = 0; k < 4; ++k) LoadKind(ini, k);
  });
}

void TKorvDevMon::LoadCommon() {
  Part(kCmnLoadPrefix, [&] {
    const std::string cal = KorvJoinPath(Folder, kDevMonCmnCalendarFile);
    const std::string sch = KorvJoinPath(Folder, kDevMonCmnScheduleFile);
    if (KorvFileExists(cal)) {
      CmnCalendar = std::make_unique<TKorvCalender>();
      CmnCalendar->LoadFromFile(cal);
    }
    if (KorvFileExists(sch)) {
      CmnSchedule = std::make_unique<TKorvMonSchedule>();
      CmnSchedule->LoadFromFile(sch);
    }
  });
}

void TKorvDevMon::LoadKind(TKorvMemIniFile& ini, int kind) {
  TKorvDevMonKindSetting& k = Kinds[kind];
  const std::string s = kKinds[kind].section;
  Part(kKinds[kind].loadPrefix, [&] {
    k.MonitorInterval = ini.ReadInteger(s, "MonitorInterval", k.MonitorInterval);
    k.MonitorType = ini.ReadInteger(s, "MonitorType", k.MonitorType);
    k.MonitorCount = ini.ReadInteger(s, "MonitorCount", k.MonitorCount);
    k.FirstNotify = ini.ReadBool(s, "FirstNotify", k.FirstNotify);
    k.UseCalendar = ini.ReadBool(s, "UseCalendar", k.UseCalendar);
    k.CalendarFile = ini.ReadString(s, "Calendar", k.CalendarFile);
    k.UseSchedule = ini.ReadBool(s, "UseSchedule", k.UseSchedule);
    k.ScheduleFile = ini.ReadString(s, "Schedule", k.ScheduleFile);
    auto block = [&](const std::string& pre, std::string& net, std::string& id, std::string& file, int32_t& frame,
                     std::string& image, std::string& to) {
      net = ini.ReadString(s, pre + "NetID", net);
      id = ini.ReadString(s, pre + "NotifyID", id);
      file = ini.ReadString(s, pre + "NotifyFile", file);
      frame = ini.ReadInteger(s, pre + "DtopFrame", frame);
      image = ini.ReadString(s, pre + "DtopImage", image);
      to = ini.ReadString(s, pre + "To", to);
    };
    block("Alive", k.AliveNetID, k.AliveNotifyID, k.AliveNotifyFile, k.AliveDtopFrame, k.AliveDtopImage, k.AliveTo);
    block("Down", k.DownNetID, k.DownNotifyID, k.DownNotifyFile, k.DownDtopFrame, k.DownDtopImage, k.DownTo);
    k.Items = std::make_unique<TKorvList<TKorvDevMonItem>>();
    const int count = ini.ReadInteger(s, "EntryCount", 0);
    for (int n = 0; n < count; ++n) {
      const std::string v = ini.ReadString(s, Num("Entry_%d", n), "");
      if (v.empty()) continue;
      auto item = NewItem(kind);
      item->SetEntryText(v);
      k.Items->Add(std::move(item));
    }
    if (!k.CalendarFile.empty()) {
      k.Calendar = std::make_unique<TKorvCalender>();
      k.Calendar->LoadFromFile(KorvJoinPath(Folder, k.CalendarFile));
    }
    if (!k.ScheduleFile.empty()) {
      k.Schedule = std::make_unique<TKorvMonSchedule>();
      k.Schedule->LoadFromFile(KorvJoinPath(Folder, k.ScheduleFile));
    }
  });
}

void TKorvDevMon::Save() {
  TKorvStoreTurn turn(kDevMonRecord);
  KorvWrapFailure(kAllSavePrefix, [&] {
    for (const auto& k : Kinds)
      if (!k.Items) throw TKorvException("not loaded");
    if (!KorvDirExists(Folder) && !KorvForceDirectories(Folder))
      throw std::runtime_error("フォルダを作成できません: " + Folder);  // gets the save's prefix
    TKorvMemIniFile ini(KorvJoinPath(Folder, kDevMonFileName));
    ini.BeginUpdate();
    SaveCommon();
    for (int k = 0; k < 4; ++k) SaveKind(ini, k);
    ini.UpdateFile();
  });
}

void TKorvDevMon::SaveCommon() {
  Part(kCmnSavePrefix, [&] {
    if (CmnCalendar) CmnCalendar->SaveToFile(KorvJoinPath(Folder, kDevMonCmnCalendarFile));
    if (CmnSchedule) CmnSchedule->SaveToFile(KorvJoinPath(Folder, kDevMonCmnScheduleFile));
  });
}

void TKorvDevMon::SaveKind(TKorvMemIniFile& ini, int kind) {
  TKorvDevMonKindSetting& k = Kinds[kind];
  const KindInfo& info = kKinds[kind];
  const std::string s = info.section;
  Part(info.savePrefix, [&] {
    // Entries first: one the service would cut refuses the save before
    // anything of the section is touched.
    std::vector<std::string> entries;
    for (int n = 0; n < k.Items->Count(); ++n) {
      std::string e = k.Items->Get(n)->GetEntryText();
      if (e.size() > kDevMonEntryMax) throw TKorvException(Num("エントリが長すぎます (%d)", n));
      entries.push_back(std::move(e));
    }
    ini.EraseSection(s);
    ini.WriteInteger(s, "MonitorInterval", k.MonitorInterval);
    ini.WriteInteger(s, "MonitorType", k.MonitorType);
    ini.WriteInteger(s, "MonitorCount", k.MonitorCount);
    ini.WriteBool(s, "FirstNotify", k.FirstNotify);
    ini.WriteBool(s, "UseCalendar", k.UseCalendar);
    ini.WriteBool(s, "UseSchedule", k.UseSchedule);
    auto block = [&](const std::string& pre, const std::string& net, const std::string& id, const std::string& file,
                     int32_t frame, const std::string& image, const std::string& to) {
      ini.WriteString(s, pre + "NetID", net);
      ini.WriteString(s, pre + "NotifyID", id);
      ini.WriteString(s, pre + "NotifyFile", file);
      ini.WriteInteger(s, pre + "DtopFrame", frame);
      ini.WriteString(s, pre + "DtopImage", image);
      ini.WriteString(s, pre + "To", to);
    };
    block("Alive", k.AliveNetID, k.AliveNotifyID, k.AliveNotifyFile, k.AliveDtopFrame, k.AliveDtopImage, k.AliveTo);
    block("Down", k.DownNetID, k.DownNotifyID, k.DownNotifyFile, k.DownDtopFrame, k.DownDtopImage, k.DownTo);
    ini.WriteInteger(s, "EntryCount", static_cast<int>(entries.size()));
    for (size_t n = 0; n < entries.size(); ++n) ini.WriteString(s, Num("Entry_%d", static_cast<int>(n)), entries[n]);
    std::string cal, sch;
    if (k.Calendar) {
      k.Calendar->SaveToFile(KorvJoinPath(Folder, info.calendar));
      cal = info.calendar;
    }
    if (k.Schedule) {
      k.Schedule->SaveToFile(KorvJoinPath(Folder, info.schedule));
      sch = info.schedule;
    }
    ini.WriteString(s, "Calendar", cal);
    ini.WriteString(s, "Schedule", sch);
    k.CalendarFile = cal;
    k.ScheduleFile = sch;
  });
}
