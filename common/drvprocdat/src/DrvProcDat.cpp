// Driver and process monitor groups: keys in the order the services and the
// fixtures expect, one replacement of the file per save, copy and delete;
// the hold lists of the running service.
#include "DrvProcDat.h"

#include <strings.h>

#include <cstdio>
#include <variant>

#include "drvinfolib.h"
#include "korvstartsettings.h"
#include "mongrpops.h"

namespace {

std::string Num(std::string_view form, int i) { return std::string(form) + std::to_string(i); }

template <class F>
void Wrapped(std::string_view prefix, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    throw TKorvException(std::string(prefix) + e.what());
  }
}

// The inner message alone, as a TKorvException.
template <class F>
void Plain(F&& body) {
  try {
    body();
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(e.what());
  }
}

using C = TKorvNotifyCmn;

// A key the groups share with the notification block, as its table spells it.
template <class T>
std::string_view N(T C::*member) {
  return KorvNotifyKey(member);
}

// Runs of keys the two groups share, in their stored order.
template <class G>
std::vector<TKorvFieldKey<G>> TelBellKeys() {
  return {{"UseTel", &G::UseTel},           {"TelNo", &G::TelNo},         {"TelMessage", &G::TelMessage},
          {"TelMessageType", &G::TelMessageType}, {"UseBell", &G::UseBell}, {"BellNo", &G::BellNo},
          {"BellMessage", &G::BellMessage}, {"BellMsgType", &G::BellMsgType}, {"BellCorp", &G::BellCorp}};
}

template <class G>
std::vector<TKorvFieldKey<G>> CatcherNetKeys() {
  using K = TKorvKeyKind;
  return {{"UseCatcher", &G::UseCatcher},
          {"CatcherAddress", &G::CatcherAddress},
          {"CatcherNo", &G::CatcherNo},
          // Kept enciphered (TKorvCrypt), as the services read them.
          {{.Key = "CatcherPassword", .Kind = K::Text, .Secret = true}, &G::CatcherPassword},
          {"CatcherFile", &G::CatcherFile},
          {N(&C::UseNet), &G::UseNet},
          {"NetID", &G::NetID},
          {N(&C::NetTelMsg), &G::NetTelMsg},
          {"NetTelMsgType", &G::NetTelMsgType},
          {N(&C::NetBellMsg), &G::NetBellMsg},
          {N(&C::NetBellMsgType), &G::NetBellMsgType},
          {"NetMailFile", &G::NetMailFile},
          {"NetCatchFile", &G::NetCatchFile},
          {N(&C::NetNotifyID), &G::NetNotifyID},
          {"NetNoNofifyID", &G::NetNoNofifyID}};
}

template <class G>
std::vector<TKorvFieldKey<G>> PLampKeys() {
  using K = TKorvKeyKind;
  return {{N(&C::UsePLamp), &G::UsePLamp},
          {N(&C::PLampOn), &G::PLampOn},
          {N(&C::PLampAutoOff), &G::PLampAutoOff},
          {N(&C::PLampInterval), &G::PLampInterval},
          {N(&C::RelayNo), &G::RelayNo},
          {N(&C::PLampComNo), &G::PLampComNo},
          {N(&C::PLampChannelNo), &G::PLampChannelNo},
          {N(&C::PLampRelayCorp), &G::PLampRelayCorp},
          {N(&C::PLampRemote), &G::PLampRemote},
          {N(&C::PLampAddr), &G::PLampAddr},
          {N(&C::PLampType), &G::PLampType},
          {{.Key = N(&C::PLampPass), .Kind = K::Text, .Secret = true}, &G::PLampPass}};
}


// The driver group's keys, its mail destinations at their place.
const TKorvRecordKeys<TKorvDrvmonGrp>& KeysOf(const TKorvDrvmonGrp&) {
  using G = TKorvDrvmonGrp;
  using K = TKorvKeyKind;
  const TKorvFieldCustom<G> mails{
      [](G& g, const TKorvKeyDef& d, TKorvKeyReader& in) {
        int count = 0;
        in.Num(d, d.Key, count);
        for (int i = 0; i < count; ++i) {
          std::string text;
          in.Str(d, KorvNotifyListEntry(TKorvNotifyList::Mails, i), text);
          auto m = std::make_unique<TKorvDrvmonMail>();
          m->FromCommaText(text);
          g.MailList.Add(std::move(m));
        }
      },
      [](const G& g, const TKorvKeyDef& d, TKorvKeyWriter& out) {
        out.Num(d, d.Key, g.MailList.Count());
        for (int i = 0; i < g.MailList.Count(); ++i) out.Str(d, KorvNotifyListEntry(TKorvNotifyList::Mails, i), g.MailList.Get(i)->ToCommaText());
      },
      [](G& to, const G& from) {
        to.MailList.FreeAll();
        to.MailList.AppendFrom(from.MailList);
      }};
  static const TKorvRecordKeys<G> keys(
      kDrvMonRecord.What,
      KorvJoinKeys<G>({{{"Id", &G::Id},
                        {"Comment", &G::Comment},
                        {"DrvMonType", &G::DrvMonType},
                        {"CalendarType", &G::CalendarType},
                        {"ScheduleType", &G::ScheduleType}},
                       TelBellKeys<G>(),
                       {{N(&C::UseMail), &G::UseMail}, {{KorvNotifyListKey(TKorvNotifyList::Mails).Def.Key, K::Number}, mails}},
                       CatcherNetKeys<G>(),
                       {{N(&C::NetBoardMsg), &G::NetBoardMsg},
                        {N(&C::NetBoardMsgType), &G::NetBoardMsgType},
                        {"NetWwwFile", &G::NetWwwFile},
                        {"UseFax", &G::UseFax},
                        {"FaxNo", &G::FaxNo},
                        {N(&C::UseMessenger), &G::UseMessenger},
                        {N(&C::MessengerTo), &G::MessengerTo},
                        {N(&C::UseCommand), &G::UseCommand},
                        {N(&C::ExeMethod), &G::ExeMethod}},
                       PLampKeys<G>(),
                       {{"UsePwSource", &G::UsePwSource},
                        {"PwSourceDevice", &G::PwSourceDevice},
                        {"PwSourceAction", &G::PwSourceAction},
                        {"PwSourceInterval", &G::PwSourceInterval},
                        {"PwSourceComNo", &G::PwSourceComNo},
                        {"PwSourceChannelNo", &G::PwSourceChannelNo},
                        {"PwSourceRemote", &G::PwSourceRemote},
                        {"PwSourceAddr", &G::PwSourceAddr},
                        {"PwSourceType", &G::PwSourceType},
                        {{.Key = "PwSourcePass", .Kind = K::Text, .Secret = true}, &G::PwSourcePass},
                        {"MonAddDrv", &G::MonAddDrv}}}));
  return keys;
}

const TKorvRecordKeys<TKorvPrmonGrp>& KeysOf(const TKorvPrmonGrp&) {
  using G = TKorvPrmonGrp;
  static const TKorvRecordKeys<G> keys(
      kProcMonRecord.What, KorvJoinKeys<G>({{{"Id", &G::Id},
                                           {"Comment", &G::Comment},
                                           {"ProcMonType", &G::ProcMonType},
                                           {"CalendarType", &G::CalendarType},
                                           {"ScheduleType", &G::ScheduleType}},
                                          TelBellKeys<G>(),
                                          {{N(&C::UseMail), &G::UseMail}, {"MailAddr", &G::MailAddr}, {"MailFile", &G::MailFile}},
                                          CatcherNetKeys<G>(),
                                          {{"UseFax", &G::UseFax},
                                           {"FaxNo", &G::FaxNo},
                                           {N(&C::UseCommand), &G::UseCommand},
                                           {N(&C::ExeMethod), &G::ExeMethod}},
                                          PLampKeys<G>()}));
  return keys;
}

template <class G>
void ReadKeys(TKorvMemIniFile& ini, const std::string& s, G& g) {
  TKorvIniKeyReader in(ini, s);
  KorvReadKeys(KeysOf(g).All(), in, g);
  g.NotifyAdded.Read(in);
}

template <class G>
void WriteKeys(TKorvMemIniFile& ini, const std::string& s, G& g) {
  TKorvIniKeyWriter out(ini, s);
  KorvWriteKeys(KeysOf(g).All(), out, g);
  g.NotifyAdded.Write(out);
}

template <class G>
void CopyKeys(G& to, const G& from) {
  KorvCopyKeys(KeysOf(to).All(), to, from);
  to.NotifyAdded.Assign(from.NotifyAdded);
}

void ReadExeCommands(TKorvMemIniFile& ini, const std::string& s, TKorvDpCommandList& list) {
  const int count = ini.ReadInteger(s, KorvNotifyListKey(TKorvNotifyList::Commands).Def.Key, 0);
  for (int i = 0; i < count; ++i) {
    const std::string v = ini.ReadString(s, KorvNotifyListEntry(TKorvNotifyList::Commands, i), "");
    if (v.empty()) continue;
    auto c = std::make_unique<TKorvDrvmonExCmd>();
    c->FromCommaText(v);
    list.Add(std::move(c));
  }
}

void WriteExeCommands(TKorvMemIniFile& ini, const std::string& s, const TKorvDpCommandList& list) {
  ini.WriteInteger(s, KorvNotifyListKey(TKorvNotifyList::Commands).Def.Key, list.Count());
  for (int i = 0; i < list.Count(); ++i)
    ini.WriteString(s, KorvNotifyListEntry(TKorvNotifyList::Commands, i), list.Get(i)->ToCommaText());
}

void CopyCommands(TKorvDpCommandList& to, const TKorvDpCommandList& from) {
  if (&to == &from) return;
  to.FreeAll();
  to.AppendCopies(from);
}

// A fresh installation has no monitor folder until its first save.
void MakeFolders(std::initializer_list<std::string> dirs) {
  for (const std::string& dir : dirs)
    if (!KorvDirExists(dir) && !KorvForceDirectories(dir)) throw TKorvException("フォルダを作成できません: " + dir);
}

// A new group's section: random draws over every key once, then the
// write-failure text when all 9,999 are taken.
std::string DrawSection(TKorvMemIniFile& ini) {
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  return KorvDrawFreeName(
      [](int n) {
        if (n > 9998) return std::string();
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04d", n);
        return std::string(buf);
      },
      [&](const std::string& name) {
        if (name.empty()) return true;
        for (const std::string& s : sections)
          if (s == name) return true;
        return false;
      });
}

// The body of every group save: the old keys go, the new ones are written in
// order, the calendar and schedule files are replaced, and the file is
// replaced once at the end, so a failure anywhere leaves the group as it was.
template <class G, class Body>
void SaveGroup(G& g, Body&& body) {
  TKorvEntrySaveTurn turn(G::kRecord, g.Section, &g.Stamp);
  Wrapped(kGrpWriteErrorPrefix, [&] {
    MakeFolders({g.Folder, g.CalendarDir});
    TKorvMemIniFile ini(g.DataFile);
    ini.BeginUpdate();
    const std::string section = g.Section.empty() ? DrawSection(ini) : g.Section;
    if (g.Section.empty()) turn.Drawn(section);
    std::vector<std::string> keys;
    ini.ReadSection(section, keys);
    for (const std::string& k : keys) ini.DeleteKey(section, k);
    WriteKeys(ini, section, g);
    body(ini, section);
    WriteExeCommands(ini, section, g.CommandList);
    std::string calFile = g.CalendarFile, schFile = g.ScheduleFile;
    KorvSaveGroupCalendars(ini, g.CalendarDir, section, g.Calendar, g.Schedule, calFile, schFile);
    ini.UpdateFile();
    // Only a stored group takes its section and file names.
    g.Section = section;
    g.CalendarFile = calFile;
    g.ScheduleFile = schFile;
  });
}

template <class L, class G>
void CopyListGroup(L& list, const std::string& sourceId, const std::string& newId) {
  // One turn from the look-up to the save: the group written over is claimed there.
  TKorvStoreTurn turn(G::kRecord);
  list.LoadGroups();
  auto* from = list.FindById(sourceId);
  if (!from) throw TKorvException(std::string(kGrpCopySourceMissing));
  {
    G source(list.Folder, list.CalendarDir), target(list.Folder, list.CalendarDir);
    source.Load(from->Section);
    if (auto* to = list.FindById(newId)) target.Load(to->Section);
    target.Assign(source);
    target.Id = newId;
    target.Save();
  }
  list.LoadGroups();
}

template <class L>
void DeleteListGroup(const TKorvRecordKind& kind, L& list, std::string_view cmn, const std::string& section,
                     const std::function<void(const std::string&)>& onFileError) {
  auto* item = list.FindByName(section);
  if (!item || section == cmn) return;
  {
    TKorvStoreTurn turn(kind);
    turn.Claim(section);  // not while its editor has it open
    TKorvMemIniFile ini(list.DataFile);
    KorvDeleteGroupFiles(ini, section, list.CalendarDir, onFileError);
    ini.BeginUpdate();
    ini.EraseSection(section);
    ini.UpdateFile();
  }
  list.Delete(list.IndexOf(item));
}

template <class Item, class Fill>
void LoadListGroups(TKorvList<Item>& list, const std::string& dataFile, std::string_view cmn, Fill&& fill) {
  list.FreeAll();
  Wrapped(kGrpListErrorPrefix, [&] {
    TKorvMemIniFile ini(dataFile);
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    for (const std::string& s : sections) {
      if (s == cmn) continue;
      auto item = std::make_unique<Item>();
      item->Section = s;
      item->Id = ini.ReadString(s, "Id", "");
      item->Comment = ini.ReadString(s, "Comment", "");
      fill(ini, s, *item);
      list.Add(std::move(item));
    }
  });
}

// The running service's hold lists: each change is one turn, so two
// operators' changes at once both land.
constexpr TKorvRecordKind kHoldListRecord{91, "DrvProcHold", "ドライバとプロセスの監視の保留", "", ""};

}  // namespace

bool IsDrvProcGroupKey(std::string_view key) {
  if (key.size() != 4) return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  return key != "9999";
}

// ---------------------------------------------------------------------------
// Entries

void TKorvDrvmonMonDrv::FromCommaText(std::string_view text) {
  const std::vector<std::string> e = KorvSplitCommaText(text);
  if (e.size() >= 2) DisplayName = e[1];
  if (!e.empty()) Name = e[0];
}

std::string TKorvDrvmonMonDrv::ToCommaText() const { return KorvCommaText({Name, DisplayName}); }

void TKorvDrvmonMail::FromCommaText(std::string_view text) {
  const std::vector<std::string> e = KorvSplitCommaText(text);
  if (e.size() >= 2) MessageFile = e[1];
  if (!e.empty()) Address = e[0];
}

std::string TKorvDrvmonMail::ToCommaText() const { return KorvCommaText({Address, MessageFile}); }

void TKorvDrvmonExCmd::FromCommaText(std::string_view text) {
  const std::vector<std::string> e = KorvSplitCommaText(text);
  Command = e.empty() ? std::string() : e[0];
  Parameter = e.size() >= 2 ? e[1] : std::string();
}

std::string TKorvDrvmonExCmd::ToCommaText() const { return KorvCommaText({Command, Parameter}); }

bool TKorvDrvmonMonDrvList::LoadSystemDrivers() {
  KorServiceDriverInfo* head = nullptr;
  if (!KorGetServiceDriverInfoList(&head, 11)) return false;
  for (const KorServiceDriverInfo* p = head; p; p = p->next)
    Add(std::make_unique<TKorvDrvmonMonDrv>(p->lpServiceName ? p->lpServiceName : "",
                                             p->lpDisplayName ? p->lpDisplayName : ""));
  FreeServiceDriverInfoList(head);
  return true;
}

TKorvDrvmonMonDrv* TKorvDrvmonMonDrvList::Find(const TKorvDrvmonMonDrv& entry, bool matchCase) const {
  for (const auto& d : Items()) {
    if (!d) continue;
    if (matchCase ? d->Name == entry.Name : ::strcasecmp(d->Name.c_str(), entry.Name.c_str()) == 0) return d.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Driver monitor groups

TKorvDrvmonGrp::TKorvDrvmonGrp(std::string folder, std::string calendarDir)
    : Folder(std::move(folder)),
      CalendarDir(calendarDir.empty() ? Folder : std::move(calendarDir)),
      DataFile(KorvJoinPath(Folder, kDrvMonFileName)) {}

void TKorvDrvmonGrp::Load(const std::string& section) {
  Stamp.Take(kDrvMonRecord, section);
  Wrapped(kGrpReadErrorPrefix, [&] {
    TKorvMemIniFile ini(DataFile);
    Section = section;
    const std::string& s = section;
    CalendarFile = ini.ReadString(s, "CalendarFile", CalendarFile);
    ScheduleFile = ini.ReadString(s, "ScheduleFile", ScheduleFile);
    ReadKeys(ini, s, *this);
    KorvLoadGroupCalendars(CalendarDir, CalendarFile, ScheduleFile, Calendar, Schedule);
    const int count = ini.ReadInteger(s, "Count", 0);
    for (int i = 0; i < count; ++i) {
      auto d = std::make_unique<TKorvDrvmonMonDrv>();
      d->FromCommaText(ini.ReadString(s, Num("Entry", i), ""));
      DriverList.Add(std::move(d));
    }
    ReadExeCommands(ini, s, CommandList);
  });
}

// A group is stored only where its service can start on it.
static void RefuseWithoutStartSettings(KorvStartKind kind) {
  const std::string missing = KorvMissingStartSetting(kind);
  if (!missing.empty()) throw TKorvException(std::string(kGrpWriteErrorPrefix) + KorvMissingStartSettingText(missing));
}

void TKorvDrvmonGrp::Save() {
  RefuseWithoutStartSettings(KorvStartKind::Driver);
  SaveGroup(*this, [&](TKorvMemIniFile& ini, const std::string& s) {
    // An addition group watches drivers yet to come: it names none.
    const int count = DrvMonType == 2 ? 0 : DriverList.Count();
    ini.WriteInteger(s, "Count", count);
    for (int i = 0; i < count; ++i) ini.WriteString(s, Num("Entry", i), DriverList.Get(i)->ToCommaText());
  });
}

void TKorvDrvmonGrp::Assign(const TKorvDrvmonGrp& o) {
  if (&o == this) return;
  CopyKeys(*this, o);
  DriverList.FreeAll();
  if (o.DrvMonType != 2) DriverList.AppendFrom(o.DriverList);
  CopyCommands(CommandList, o.CommandList);
  KorvCopyGroupCalendars(Calendar, Schedule, o.Calendar, o.Schedule);
}

TKorvDrvmonGrpList::TKorvDrvmonGrpList(std::string folder, std::string calendarDir)
    : Folder(std::move(folder)),
      CalendarDir(calendarDir.empty() ? Folder : std::move(calendarDir)),
      DataFile(KorvJoinPath(Folder, kDrvMonFileName)) {}

void TKorvDrvmonGrpList::Load() {
  Plain([&] {
    TKorvMemIniFile ini(DataFile);
    const std::string_view c = kDrvMonCmnSection;
    MonitorInterval = ini.ReadInteger(c, "MonitorInterval", MonitorInterval);
    CalendarType = ini.ReadInteger(c, "CalendarType", CalendarType);
    ScheduleType = ini.ReadInteger(c, "ScheduleType", ScheduleType);
    MonWaitTime = ini.ReadInteger(c, "MonWaitTime", MonWaitTime);
  });
  LoadGroups();
}

void TKorvDrvmonGrpList::LoadGroups() {
  LoadListGroups(*this, DataFile, kDrvMonCmnSection,
                 [](TKorvMemIniFile& ini, const std::string& s, TKorvDrvmonGrpVItem& item) {
                   item.DrvMonType = ini.ReadInteger(s, "DrvMonType", 0);
                 });
}

void TKorvDrvmonGrpList::SaveCommonSettings() {
  TKorvStoreTurn turn(kDrvMonCmnRecord);
  Plain([&] {
    MakeFolders({Folder});
    TKorvMemIniFile ini(DataFile);
    const std::string_view c = kDrvMonCmnSection;
    ini.BeginUpdate();
    ini.WriteInteger(c, "MonitorInterval", MonitorInterval);
    ini.WriteInteger(c, "CalendarType", CalendarType);
    ini.WriteInteger(c, "ScheduleType", ScheduleType);
    ini.WriteInteger(c, "MonWaitTime", MonWaitTime);
    ini.UpdateFile();
  });
}

TKorvDrvmonGrpVItem* TKorvDrvmonGrpList::FindById(const std::string& id) const {
  return KorvFindGroupById(Items(), id);
}

TKorvDrvmonGrpVItem* TKorvDrvmonGrpList::FindByName(const std::string& section) const {
  return KorvFindGroupBySection(Items(), section);
}

void TKorvDrvmonGrpList::DeleteGroup(const std::string& section,
                                     const std::function<void(const std::string&)>& onFileError) {
  DeleteListGroup(kDrvMonRecord, *this, kDrvMonCmnSection, section, onFileError);
}

void TKorvDrvmonGrpList::CopyGroup(const std::string& sourceId, const std::string& newId) {
  CopyListGroup<TKorvDrvmonGrpList, TKorvDrvmonGrp>(*this, sourceId, newId);
}

// ---------------------------------------------------------------------------
// Process monitor groups

TKorvPrmonGrp::TKorvPrmonGrp(std::string folder, std::string calendarDir)
    : Folder(std::move(folder)),
      CalendarDir(calendarDir.empty() ? Folder : std::move(calendarDir)),
      DataFile(KorvJoinPath(Folder, kProcMonFileName)) {}

void TKorvPrmonGrp::Load(const std::string& section) {
  Stamp.Take(kProcMonRecord, section);
  Wrapped(kGrpReadErrorPrefix, [&] {
    TKorvMemIniFile ini(DataFile);
    Section = section;
    const std::string& s = section;
    ReadKeys(ini, s, *this);
    CalendarFile = ini.ReadString(s, "CalendarFile", CalendarFile);
    ScheduleFile = ini.ReadString(s, "ScheduleFile", ScheduleFile);
    KorvLoadGroupCalendars(CalendarDir, CalendarFile, ScheduleFile, Calendar, Schedule);
    const int count = ini.ReadInteger(s, "MonProcessCount", 0);
    for (int i = 0; i < count; ++i) {
      std::string name = ini.ReadString(s, Num("MonProcess", i), "");
      if (!name.empty()) ProcessList.Strings.push_back(std::move(name));
    }
    ReadExeCommands(ini, s, CommandList);
    KillProcess = ini.ReadInteger(s, "KillProcess", 0) != 0;
  });
}

void TKorvPrmonGrp::Save() {
  RefuseWithoutStartSettings(KorvStartKind::Process);
  SaveGroup(*this, [&](TKorvMemIniFile& ini, const std::string& s) {
    ini.WriteInteger(s, "MonProcessCount", ProcessList.Count());
    for (int i = 0; i < ProcessList.Count(); ++i) ini.WriteString(s, Num("MonProcess", i), ProcessList.Get(i));
    if (KillProcess) ini.WriteInteger(s, "KillProcess", 1);
  });
}

void TKorvPrmonGrp::Assign(const TKorvPrmonGrp& o) {
  if (&o == this) return;
  CopyKeys(*this, o);
  ProcessList.Strings = o.ProcessList.Strings;
  KillProcess = o.KillProcess;
  CopyCommands(CommandList, o.CommandList);
  KorvCopyGroupCalendars(Calendar, Schedule, o.Calendar, o.Schedule);
}

TKorvPrmonGrpList::TKorvPrmonGrpList(std::string folder, std::string calendarDir)
    : Folder(std::move(folder)),
      CalendarDir(calendarDir.empty() ? Folder : std::move(calendarDir)),
      DataFile(KorvJoinPath(Folder, kProcMonFileName)) {}

void TKorvPrmonGrpList::Load() {
  Plain([&] {
    TKorvMemIniFile ini(DataFile);
    const std::string_view c = kProcMonCmnSection;
    MonitorInterval = ini.ReadInteger(c, "MonitorInterval", MonitorInterval);
    CalendarType = ini.ReadInteger(c, "CalendarType", CalendarType);
    ScheduleType = ini.ReadInteger(c, "ScheduleType", ScheduleType);
  });
  LoadGroups();
}

void TKorvPrmonGrpList::LoadGroups() {
  LoadListGroups(*this, DataFile, kProcMonCmnSection,
                 [](TKorvMemIniFile& ini, const std::string& s, TKorvPrmonGrpVItem& item) {
                   item.ProcMonType = ini.ReadInteger(s, "ProcMonType", 0);
                 });
}

void TKorvPrmonGrpList::SaveCommonSettings() {
  TKorvStoreTurn turn(kProcMonCmnRecord);
  Plain([&] {
    MakeFolders({Folder});
    TKorvMemIniFile ini(DataFile);
    const std::string_view c = kProcMonCmnSection;
    ini.BeginUpdate();
    ini.WriteInteger(c, "MonitorInterval", MonitorInterval);
    ini.WriteInteger(c, "CalendarType", CalendarType);
    ini.WriteInteger(c, "ScheduleType", ScheduleType);
    ini.UpdateFile();
  });
}

TKorvPrmonGrpVItem* TKorvPrmonGrpList::FindById(const std::string& id) const {
  return KorvFindGroupById(Items(), id);
}

TKorvPrmonGrpVItem* TKorvPrmonGrpList::FindByName(const std::string& section) const {
  return KorvFindGroupBySection(Items(), section);
}

void TKorvPrmonGrpList::DeleteGroup(const std::string& section,
                                    const std::function<void(const std::string&)>& onFileError) {
  DeleteListGroup(kProcMonRecord, *this, kProcMonCmnSection, section, onFileError);
}

void TKorvPrmonGrpList::CopyGroup(const std::string& sourceId, const std::string& newId) {
  CopyListGroup<TKorvPrmonGrpList, TKorvPrmonGrp>(*this, sourceId, newId);
}

// ---------------------------------------------------------------------------
// Hold lists

std::vector<std::pair<std::string, std::string>> TKorvHoldList::Read() const {
  std::vector<std::pair<std::string, std::string>> out;
  Plain([&] {
    TKorvMemIniFile ini(Path);
    std::vector<std::string> keys;
    ini.ReadSection(Section, keys);
    for (std::string& k : keys) {
      std::string v = ini.ReadString(Section, k, "");
      out.emplace_back(std::move(k), std::move(v));
    }
  });
  return out;
}

void TKorvHoldList::Hold(const std::vector<std::pair<std::string, std::string>>& entries) const {
  TKorvStoreTurn turn(kHoldListRecord);
  Plain([&] {
    TKorvMemIniFile ini(Path);
    ini.BeginUpdate();
    for (const auto& [k, v] : entries) ini.WriteString(Section, k, v);
    ini.UpdateFile();
  });
}

void TKorvHoldList::Resume(const std::vector<std::string>& keys) const {
  TKorvStoreTurn turn(kHoldListRecord);
  Plain([&] {
    TKorvMemIniFile ini(Path);
    ini.BeginUpdate();
    for (const std::string& k : keys) ini.DeleteKey(Section, k);
    ini.UpdateFile();
  });
}

void TKorvHoldList::ResumeAll() const {
  TKorvStoreTurn turn(kHoldListRecord);
  Plain([&] {
    TKorvMemIniFile ini(Path);
    ini.BeginUpdate();
    ini.EraseSection(Section);
    ini.UpdateFile();
  });
}
