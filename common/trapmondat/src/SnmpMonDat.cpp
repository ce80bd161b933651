// SNMP trap monitor groups: conditions, load, save, copy, delete, the group
// list and the text listing.
#include "SnmpMonDat.h"

#include <unistd.h>

#include <cerrno>

#include "monhelper.h"
#include "mongrpops.h"

namespace {

std::string Num(std::string_view form, int i) { return std::string(form) + std::to_string(i); }

// The class library's reader, except that a comma as the very last
// character stands for one more, empty element (a string condition's
// missing upper bound).
std::vector<std::string> SplitElements(std::string_view text) {
  std::vector<std::string> out = KorvSplitCommaText(text);
  if (const size_t z = text.find('\0'); z != std::string_view::npos) text = text.substr(0, z);
  if (!text.empty() && text.back() == ',') out.emplace_back();
  return out;
}

bool IsUnsignedKind(int32_t kind) { return kind >= 2 && kind <= 5; }

constexpr const char* kAllTraps = "全てのTrapを通報";

void Line(std::string& out, const std::string& s) { out += s + "\r\n"; }

template <class L>
void ReadEntries(TKorvMemIniFile& ini, const std::string& s, std::string_view part, L& list) {
  list.FreeAll();
  const int count = ini.ReadInteger(s, std::string(part) + "Count", 0);
  for (int i = 0; i < count; ++i) {
    using T = std::remove_pointer_t<decltype(list.Get(0))>;
    list.Add(std::make_unique<T>(ini.ReadString(s, Num(std::string(part) + "Entry", i), "")));
  }
}

template <class L>
void WriteEntries(TKorvMemIniFile& ini, const std::string& s, std::string_view part, const L& list) {
  ini.WriteInteger(s, std::string(part) + "Count", list.Count());
  for (int i = 0; i < list.Count(); ++i) ini.WriteString(s, Num(std::string(part) + "Entry", i), list.Get(i)->Value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers

uint32_t TextToUInt(std::string_view text) {
  size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r'))) ++p;
  bool minus = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) minus = text[p++] == '-';
  uint32_t v = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') v = v * 10u + static_cast<uint32_t>(text[p++] - '0');
  return minus ? 0u - v : v;
}

std::string UIntToText(uint32_t value) { return std::to_string(value); }
std::string IntToText(int32_t value) { return std::to_string(value); }

// ---------------------------------------------------------------------------
// Lists and conditions

template <class T>
void TKorvSnmpEntryList<T>::WriteListing(std::string& out, bool all) const {
  Line(out, "<" + name_ + ">");
  if (all) {
    Line(out, kAllTraps);
    return;
  }
  for (int i = 0; i < this->Count(); ++i) Line(out, this->Get(i)->Value);
}

template class TKorvSnmpEntryList<TKorvSnmpEnterPrise>;
template class TKorvSnmpEntryList<TKorvSnmpAgent>;
template class TKorvSnmpEntryList<TKorvSnmpCommunity>;
template class TKorvSnmpEntryList<TKorvSnmpSourceIP>;

std::string TKorvSnmpBinding::ToCommaText() const {
  std::vector<std::string> e{ObjectId, IntToText(Combination)};
  if (!ValueSpecified) {
    e.emplace_back("0");
    return KorvCommaText(e);
  }
  e.push_back(IntToText(ValueKind));
  e.push_back(IntToText(Compare));
  if (IsUnsignedKind(ValueKind)) {
    e.push_back(UIntToText(MinValue));
    e.push_back(UIntToText(MaxValue));
  } else if (ValueKind == 1) {
    e.push_back(IntToText(static_cast<int32_t>(MinValue)));
    e.push_back(IntToText(static_cast<int32_t>(MaxValue)));
  } else {
    e.push_back(TextValue);
    e.emplace_back();
  }
  return KorvCommaText(e);
}

void TKorvSnmpBinding::FromCommaText(std::string_view text) {
  const std::vector<std::string> e = SplitElements(text);
  auto signedAt = [&](size_t i, int32_t& out) {
    int v = 0;
    if (!KorvTryStrToInt(e[i], v)) return false;
    out = v;
    return true;
  };
  if (e.size() > 0) ObjectId = e[0];
  if (e.size() > 1 && !signedAt(1, Combination)) return;
  if (e.size() > 2 && !signedAt(2, ValueKind)) return;
  if (e.size() > 3 && !signedAt(3, Compare)) return;
  if (e.size() > 4) {
    if (IsUnsignedKind(ValueKind)) {
      MinValue = TextToUInt(e[4]);
    } else if (ValueKind == 1) {
      int32_t v = 0;
      if (!signedAt(4, v)) return;
      MinValue = static_cast<uint32_t>(v);
    } else {
      TextValue = e[4];
    }
  }
  if (e.size() > 5) {
    if (IsUnsignedKind(ValueKind)) {
      MaxValue = TextToUInt(e[5]);
    } else if (ValueKind == 1) {
      int32_t v = 0;
      if (!signedAt(5, v)) return;
      MaxValue = static_cast<uint32_t>(v);
    }
  }
  ValueSpecified = e.size() >= 3 && ValueKind != 0;
}

void TKorvSnmpBindingList::WriteListing(std::string& out, bool all) const {
  Line(out, "<variableBindings>");
  if (all) {
    Line(out, kAllTraps);
    return;
  }
  for (int i = 0; i < Count(); ++i) Line(out, Get(i)->ObjectId);
}

void TKorvSnmpGeneric::Assign(const TKorvSnmpGeneric& o) {
  if (&o == this) return;
  ColdStart = o.ColdStart;
  WarmStart = o.WarmStart;
  LinkDown = o.LinkDown;
  LinkUp = o.LinkUp;
  AuthFailure = o.AuthFailure;
  EnterPriseSpecific = o.EnterPriseSpecific;
  egpNeighborLoss = o.egpNeighborLoss;
  SpecificTrapAll = o.SpecificTrapAll;
  FreeAll();
  AppendCopies(o);
}

void TKorvSnmpGeneric::WriteListing(std::string& out, bool all) const {
  Line(out, "<genericTrap>");
  const std::pair<const char*, bool> kinds[] = {
      {"authenticationFailure", AuthFailure}, {"coldStart", ColdStart}, {"egpNeighborLoss", egpNeighborLoss},
      {"linkDown", LinkDown},                 {"linkUp", LinkUp},       {"warmStart", WarmStart},
      {"enterpriseSpecific", EnterPriseSpecific}};
  for (const auto& [name, on] : kinds) Line(out, std::string(name) + "=" + (all || on ? "通報する" : "通報しない"));
  if (all || SpecificTrapAll) {
    Line(out, std::string("specificTrap=") + kAllTraps);
  } else if (EnterPriseSpecific) {
    for (int i = 0; i < Count(); ++i)
      Line(out, (i == 0 ? std::string("specificTrap=") : std::string(13, ' ')) + Get(i)->Value);
  } else {
    Line(out, "specificTrap=通報しない");
  }
}

// ---------------------------------------------------------------------------
// Groups

TKorvSnmpMonGrp::TKorvSnmpMonGrp(std::string folder)
    : FileName(KorvJoinPath(folder, kSnmpMonFileName)), DataDir(std::move(folder)) {}

void TKorvSnmpMonGrp::Load(const std::string& section) {
  Stamp.Take(kSnmpMonRecord, section);
  TKorvMemIniFile ini(FileName);
  Section = section;
  const std::string& s = section;
  KorvWithErrorPrefix(kSnmpMonReadErrorPrefix, [&] {
    Id = ini.ReadString(s, "Id", Id);
    Comment = ini.ReadString(s, "Comment", Comment);
    CalendarType = ini.ReadInteger(s, "CalendarType", CalendarType);
    ScheduleType = ini.ReadInteger(s, "ScheduleType", ScheduleType);
    MonitorAllTrap = ini.ReadBool(s, "MonitorAllTrap", MonitorAllTrap);
    MonitorEnterPriseId = ini.ReadBool(s, "MonitorEnterPriseId", MonitorEnterPriseId);
    ReadEntries(ini, s, "EnterPriseId", EnterPriseIds);
    MonitorBindingInfo = ini.ReadBool(s, "MonitorBindingInfo", MonitorBindingInfo);
    Bindings.FreeAll();
    const int bindings = ini.ReadInteger(s, "BindingInfoCount", 0);
    for (int i = 0; i < bindings; ++i) {
      auto b = std::make_unique<TKorvSnmpBinding>();
      b->FromCommaText(ini.ReadString(s, Num("BindingInfoEntry", i), ""));
      Bindings.Add(std::move(b));
    }
    MonitorGenericTrap = ini.ReadBool(s, "MonitorGenericTrap", MonitorGenericTrap);
    Generic.ColdStart = ini.ReadBool(s, "ColdStart", Generic.ColdStart);
    Generic.WarmStart = ini.ReadBool(s, "WarmStart", Generic.WarmStart);
    Generic.LinkDown = ini.ReadBool(s, "LinkDown", Generic.LinkDown);
    Generic.LinkUp = ini.ReadBool(s, "LinkUp", Generic.LinkUp);
    Generic.AuthFailure = ini.ReadBool(s, "AuthFailure", Generic.AuthFailure);
    Generic.EnterPriseSpecific = ini.ReadBool(s, "EnterPriseSpecific", Generic.EnterPriseSpecific);
    Generic.egpNeighborLoss = ini.ReadBool(s, "egpNeighborLoss", Generic.egpNeighborLoss);
    Generic.SpecificTrapAll = ini.ReadBool(s, "SpecificTrapAll", Generic.SpecificTrapAll);
    ReadEntries(ini, s, "SpecificTrap", Generic);
    MonitorAgentAddr = ini.ReadBool(s, "MonitorAgentAddr", MonitorAgentAddr);
    ReadEntries(ini, s, "AgentAddr", AgentAddrs);
    MonitorCommunityName = ini.ReadBool(s, "MonitorCommunityName", MonitorCommunityName);
    ReadEntries(ini, s, "CommunityName", CommunityNames);
    MonitorSourceAddr = ini.ReadBool(s, "MonitorSourceAddr", MonitorSourceAddr);
    ReadEntries(ini, s, "SourceAddr", SourceAddrs);
    CalendarFile = ini.ReadString(s, "CalendarFile", CalendarFile);
    ScheduleFile = ini.ReadString(s, "ScheduleFile", ScheduleFile);
  });
  TKorvNotifyCmn::ReadFromIni(ini, s);
  KorvWithErrorPrefix(kSnmpMonReadErrorPrefix, [&] {
    KorvLoadGroupCalendars(DataDir, CalendarFile, ScheduleFile, Calendar, Schedule);
  });
}

void TKorvSnmpMonGrp::Save() {
  TKorvEntrySaveTurn turn(kSnmpMonRecord, Section, &Stamp);
  TKorvMemIniFile ini(FileName);
  std::string section = Section;
  std::string calFile = CalendarFile, schFile = ScheduleFile;
  // One replacement of the file: a failure leaves it as it was.
  ini.BeginUpdate();
  if (section.empty()) {
    section = KorvFreeGroupSection(ini);
    turn.Drawn(section);
  }
  const std::string& s = section;
  KorvWithErrorPrefix(kSnmpMonWriteErrorPrefix, [&] {
    KorvClearSection(ini, s);
    ini.WriteString(s, "Id", Id);
    ini.WriteString(s, "Comment", Comment);
    ini.WriteInteger(s, "CalendarType", CalendarType);
    ini.WriteInteger(s, "ScheduleType", ScheduleType);
    ini.WriteBool(s, "MonitorAllTrap", MonitorAllTrap);
    ini.WriteBool(s, "MonitorEnterPriseId", MonitorEnterPriseId);
    WriteEntries(ini, s, "EnterPriseId", EnterPriseIds);
    ini.WriteBool(s, "MonitorBindingInfo", MonitorBindingInfo);
    ini.WriteInteger(s, "BindingInfoCount", Bindings.Count());
    for (int i = 0; i < Bindings.Count(); ++i)
      ini.WriteString(s, Num("BindingInfoEntry", i), Bindings.Get(i)->ToCommaText());
    ini.WriteBool(s, "MonitorGenericTrap", MonitorGenericTrap);
    ini.WriteBool(s, "ColdStart", Generic.ColdStart);
    ini.WriteBool(s, "WarmStart", Generic.WarmStart);
    ini.WriteBool(s, "LinkDown", Generic.LinkDown);
    ini.WriteBool(s, "LinkUp", Generic.LinkUp);
    ini.WriteBool(s, "AuthFailure", Generic.AuthFailure);
    ini.WriteBool(s, "EnterPriseSpecific", Generic.EnterPriseSpecific);
    ini.WriteBool(s, "egpNeighborLoss", Generic.egpNeighborLoss);
    ini.WriteBool(s, "SpecificTrapAll", Generic.SpecificTrapAll);
    WriteEntries(ini, s, "SpecificTrap", Generic);
    ini.WriteBool(s, "MonitorAgentAddr", MonitorAgentAddr);
    WriteEntries(ini, s, "AgentAddr", AgentAddrs);
    ini.WriteBool(s, "MonitorCommunityName", MonitorCommunityName);
    WriteEntries(ini, s, "CommunityName", CommunityNames);
    ini.WriteBool(s, "MonitorSourceAddr", MonitorSourceAddr);
    WriteEntries(ini, s, "SourceAddr", SourceAddrs);
  });
  TKorvNotifyCmn::WriteToIni(ini, s);
  KorvWithErrorPrefix(kSnmpMonWriteErrorPrefix, [&] {
    KorvSaveGroupCalendars(ini, DataDir, s, Calendar, Schedule, calFile, schFile);
    UpdateMonGroupCount(FileName, kSnmpMonCmnSection);
    ini.UpdateFile();
  });
  // Only a stored group takes its new name and files.
  Section = section;
  CalendarFile = calFile;
  ScheduleFile = schFile;
}

void TKorvSnmpMonGrp::Assign(const TKorvSnmpMonGrp& o) {
  if (&o == this) return;
  Id = o.Id;
  Comment = o.Comment;
  CalendarType = o.CalendarType;
  ScheduleType = o.ScheduleType;
  TKorvNotifyCmn::Assign(o);
  KorvCopyGroupCalendars(Calendar, Schedule, o.Calendar, o.Schedule);
  MonitorAllTrap = o.MonitorAllTrap;
  MonitorEnterPriseId = o.MonitorEnterPriseId;
  EnterPriseIds.AssignList(o.EnterPriseIds);
  MonitorBindingInfo = o.MonitorBindingInfo;
  Bindings.AssignList(o.Bindings);
  MonitorGenericTrap = o.MonitorGenericTrap;
  Generic.Assign(o.Generic);
  MonitorAgentAddr = o.MonitorAgentAddr;
  AgentAddrs.AssignList(o.AgentAddrs);
  MonitorCommunityName = o.MonitorCommunityName;
  CommunityNames.AssignList(o.CommunityNames);
  MonitorSourceAddr = o.MonitorSourceAddr;
  SourceAddrs.AssignList(o.SourceAddrs);
}

void TKorvSnmpMonGrp::WriteListing(std::string& out) const {
  Line(out, std::string(51, '-'));
  Line(out, "[" + Id + "]");
  AgentAddrs.WriteListing(out, MonitorAllTrap || !MonitorAgentAddr);
  Line(out, "");
  EnterPriseIds.WriteListing(out, MonitorAllTrap || !MonitorEnterPriseId);
  Line(out, "");
  Generic.WriteListing(out, MonitorAllTrap || !MonitorGenericTrap);
  Line(out, "");
  SourceAddrs.WriteListing(out, MonitorAllTrap || !MonitorSourceAddr);
  Line(out, "");
  Bindings.WriteListing(out, MonitorAllTrap || !MonitorBindingInfo);
  Line(out, "");
  CommunityNames.WriteListing(out, MonitorAllTrap || !MonitorCommunityName);
  Line(out, "");
}

std::string SnmpMonListingText(const std::vector<const TKorvSnmpMonGrp*>& groups) {
  std::string out;
  Line(out, ";[監視グループ名]");
  Line(out, ";以下、各Trapに関するグループ内での設定内容を出力");
  Line(out, "");
  for (const TKorvSnmpMonGrp* g : groups) g->WriteListing(out);
  return out;
}

// ---------------------------------------------------------------------------
// The group list

TKorvSnmpMonGrpList::TKorvSnmpMonGrpList(std::string folder) : TKorvMonGroupList(std::move(folder), kSnmpMonFileName) {
  if (!KorvFileExists(FileName)) SaveCommonSettings();
}

const std::vector<KorvGroupKey<TKorvSnmpMonGrpList>>& TKorvSnmpMonGrpList::CommonKeys() {
  static const std::vector<KorvGroupKey<TKorvSnmpMonGrpList>> keys = {
      {"CalendarType", &TKorvSnmpMonGrpList::CalendarType},
      {"ScheduleType", &TKorvSnmpMonGrpList::ScheduleType},
      {"MonitorInterval", &TKorvSnmpMonGrpList::MonitorInterval},
      {"NoAutoStart", &TKorvSnmpMonGrpList::NoAutoStart},
      {"NoNotify", &TKorvSnmpMonGrpList::NoNotify},
      {"MessageForStop", &TKorvSnmpMonGrpList::MessageForStop},
      {"NoLimitation", &TKorvSnmpMonGrpList::NoLimitation},
  };
  return keys;
}

std::string TKorvSnmpMonGrpList::ListingText(const std::vector<const TKorvSnmpMonGrp*>& groups) {
  return SnmpMonListingText(groups);
}
