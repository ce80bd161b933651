// Network-monitor groups and the group list.
#include "korv/filemode.h"
#include "NetMonDat.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>

#include "KvNotify.h"
#include "hostalias.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/text.h"

namespace {

std::string Num(std::string_view key, int n) { return std::string(key) + std::to_string(n); }

std::string Pad4(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", n);
  return buf;
}

using korv::text::EqualNoCase;

std::string Trim(std::string_view s) { return korv::text::TrimControls(s); }

// A file name read from the group file or formed from a section name, as a
// path inside the folder; anything but a plain name is refused.
std::string InFolder(const std::string& folder, const std::string& name) {
  KorvCheckFileName(name, "ネットワーク監視のファイル名");
  return KorvJoinPath(folder, name);
}

// Read by the services, written by other programs: a group save keeps them.
constexpr std::string_view kKeptKeys[] = {"CheckKorvAlive", "PLampUseConverter"};

const std::string kNetMonKey = std::string(kKorvRootKey) + "\\Setting\\NetMon";

}  // namespace

// ---------------------------------------------------------------------------
// The group's key table

TKorvRecordKeys<TKorvNMonGroup>& NMonGroupKeys() {
  using G = TKorvNMonGroup;
  using K = TKorvKeyKind;
  using C = TKorvNotifyCmn;
  // The passwords are kept in their enciphered form (TKorvCrypt), as the
  // settings program and the services read them.
  static TKorvRecordKeys<G> keys(kNetMonRecord.What, KorvJoinKeys<G>({{
                                     {{"ID", K::Name}, &G::ID},
                                     {{"Comment", K::Text}, &G::Comment},
                                     {{"Zone", K::Number}, &G::Zone},
                                     {{"LastHostFile", K::Number}, &G::LastHostFile},
                                     {{"FilterString", K::Text}, &G::FilterString},
                                     {{"FilterCondition", K::Flag}, &G::FilterCondition},
                                     {{"UseTel", K::Flag}, &G::UseTel},
                                     {{"TelNo", K::Name}, &G::TelNo},
                                     {{"TelMessage", K::Text}, &G::TelMessage},
                                     {{"TelMessageType", K::Number}, &G::TelMessageType},
                                     {{"UseBell", K::Flag}, &G::UseBell},
                                     {{"BellNo", K::Name}, &G::BellNo},
                                     {{"BellMessage", K::Text}, &G::BellMessage},
                                     {{"BellMsgType", K::Number}, &G::BellMsgType},
                                     {{"BellCorp", K::Name}, &G::BellCorp},
                                     {{KorvNotifyKey(&C::UseMail), K::Flag}, &G::UseMail},
                                     {{"MailAddr", K::Name}, &G::MailAddr},
                                     {{"MailFile", K::Path}, &G::MailFile},
                                     {{"UseCatcher", K::Flag}, &G::UseCatcher},
                                     {{"CatcherAddress", K::Name}, &G::CatcherAddress},
                                     {{"CatcherNo", K::Name}, &G::CatcherNo},
                                     {{.Key = "CatcherPassword", .Kind = K::Text, .Secret = true}, &G::CatcherPassword},
                                     {{"CatcherFile", K::Path}, &G::CatcherFile},
                                     {{KorvNotifyKey(&C::UseNet), K::Flag}, &G::UseNet},
                                     {{"NetID", K::Name}, &G::NetID},
                                     {{KorvNotifyKey(&C::NetTelMsg), K::Text}, &G::NetTelMsg},
                                     {{"NetTelMsgType", K::Number}, &G::NetTelMsgType},
                                     {{KorvNotifyKey(&C::NetBellMsg), K::Text}, &G::NetBellMsg},
                                     {{KorvNotifyKey(&C::NetBellMsgType), K::Number}, &G::NetBellMsgType},
                                     {{"NetMailFile", K::Path}, &G::NetMailFile},
                                     {{"NetCatchFile", K::Path}, &G::NetCatchFile},
                                     {{"NetNoNofifyID", K::Flag}, &G::NetNoNofifyID},
                                     {{"UseFax", K::Flag}, &G::UseFax},
                                     {{"FaxNo", K::Name}, &G::FaxNo},
                                     {{KorvNotifyKey(&C::UseCommand), K::Flag}, &G::UseCommand},
                                     {{"Command", K::Path}, &G::Command},
                                     {{"CommandType", K::Number}, &G::CommandType},
                                     {{KorvNotifyKey(&C::UsePLamp), K::Flag}, &G::UsePLamp},
                                 },
                                 KorvLampKeys<G>(),
                                 {
                                     {{KorvNotifyKey(&C::PLampComNo), K::Port}, &G::PLampComNo},
                                     {{KorvNotifyKey(&C::PLampRemote), K::Flag}, &G::PLampRemote},
                                     {{KorvNotifyKey(&C::PLampAddr), K::Name}, &G::PLampAddr},
                                     {{KorvNotifyKey(&C::PLampType), K::Number}, &G::PLampType},
                                     {{.Key = KorvNotifyKey(&C::PLampPass), .Kind = K::Text, .Secret = true}, &G::PLampPass},
                                     // The settings program's own; the web console has no place for it.
                                     {{.Key = "PLampPortName", .Kind = K::Name, .Console = false}, &G::PLampPortName},
                                     {{KorvNotifyKey(&C::PLampChannelNo), K::Number}, &G::PLampChannelNo},
                                     {{KorvNotifyKey(&C::PLampRelayCorp), K::Number}, &G::PLampRelayCorp},
                                     // After the parent nodes and the hosts in the file.
                                     {{"CalenderType", K::Number}, &G::CalenderType},
                                     {{"ScheduleType", K::Number}, &G::ScheduleType},
                                     {{"CalenderFile", K::Path}, &G::CalenderFile},
                                     {{"SchesuleFile", K::Path}, &G::SchesuleFile},
                                 }}));
  return keys;
}

// ---------------------------------------------------------------------------
// TKorvNMonItem

void TKorvNMonItem::FromCommaText(std::string_view text) {
  std::vector<std::string> f = KorvSplitCommaText(text);
  if (f.empty()) throw std::out_of_range("List index out of bounds (0)");
  HostName = f[0];
  IPAddress = f.size() > 1 ? f[1] : std::string();
  SegmentName = f.size() > 2 ? f[2] : std::string();
}

std::string TKorvNMonItem::ToCommaText() const { return KorvCommaText({HostName, IPAddress, SegmentName}); }

// ---------------------------------------------------------------------------
// TKorvNMonGroup

TKorvNMonGroup::TKorvNMonGroup() { Clear(); }

TKorvNMonGroup::~TKorvNMonGroup() = default;

void TKorvNMonGroup::Clear() {
  ID.clear();
  Section.clear();
  Comment.clear();
  Zone = 0;
  LastHostFile = 0;
  FilterString.clear();
  FilterCondition = false;
  CalenderType = 0;
  ScheduleType = 0;
  CalenderFile.clear();
  SchesuleFile.clear();
  Calender.reset();
  Schedule.reset();
  UseTel = false;
  TelNo.clear();
  TelMessage.clear();
  TelMessageType = 0;
  UseBell = false;
  BellNo.clear();
  BellMessage.clear();
  BellMsgType = 2;
  BellCorp.clear();
  UseMail = false;
  MailAddr.clear();
  MailFile.clear();
  UseCatcher = false;
  CatcherAddress.clear();
  CatcherNo.clear();
  CatcherPassword.clear();
  CatcherFile.clear();
  UseNet = false;
  NetID.clear();
  NetTelMsg.clear();
  NetTelMsgType = 0;
  NetBellMsg.clear();
  NetBellMsgType = 2;
  NetMailFile.clear();
  NetCatchFile.clear();
  NetNoNofifyID = false;
  UseFax = false;
  FaxNo.clear();
  UseCommand = false;
  Command.clear();
  CommandType = 0;
  UsePLamp = false;
  PLampOn = 1;
  PLampAutoOff = false;
  PLampInterval = 60;
  RelayNo = "0";
  PLampComNo = 0;
  PLampRemote = false;
  PLampAddr.clear();
  PLampType = 0;
  PLampPass.clear();
  PLampPortName.clear();
  PLampChannelNo = 0;
  PLampRelayCorp = 0;
  NotifyAdded = TKorvNotifyAddedKeys();
}

TKorvNMonItem* TKorvNMonGroup::GetParent(int index) const {
  if (index < 0 || index >= Parents.Count()) return nullptr;
  return Parents.Get(index);
}

namespace {
bool IsFirstKindFile(const std::string& fileName) {
  const std::string tail = "netmon_o.dat";
  return fileName.size() >= tail.size() && EqualNoCase(std::string_view(fileName).substr(fileName.size() - tail.size()), tail);
}
}  // namespace

void TKorvNMonGroup::Load(const std::string& fileName) {
  Stamp.Take(kNetMonRecord, NMonRecordId(IsFirstKindFile(fileName), Section));
  KorvWrapFailure(kNMonReadErrorPrefix, [&] {
    // A second load replaces hosts and parent nodes instead of adding to them.
    FreeAll();
    Parents.FreeAll();
    TKorvMemIniFile ini(fileName, false);
    TKorvIniKeyReader r(ini, Section);
    KorvReadKeys(NMonGroupKeys().All(), r, *this);
    NotifyAdded.Read(r);

    std::vector<std::string> keys;
    ini.ReadSection(Section, keys);
    for (const auto& k : keys) {
      if (k.compare(0, 4, "Host") != 0) continue;
      auto host = std::make_unique<TKorvNMonItem>();
      host->FromCommaText(ini.ReadString(Section, k, ""));
      Add(std::move(host));
    }

    int count = ini.ReadInteger(Section, "ParentCount", 0);
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> f = KorvSplitCommaText(ini.ReadString(Section, Num("ParentNode", i), ""));
      auto node = std::make_unique<TKorvNMonItem>();
      if (!f.empty()) node->HostName = f[0];
      if (f.size() > 1) node->IPAddress = f[1];
      Parents.Add(std::move(node));
    }
    for (int p = Parents.Count() - 1; p >= 0; --p) {
      const TKorvNMonItem* node = Parents.Get(p);
      for (const auto& h : *this) {
        if (h && EqualNoCase(h->HostName, node->HostName) && EqualNoCase(h->IPAddress, node->IPAddress)) {
          h->IsParent = true;
          break;
        }
      }
    }

    const std::string folder = TKorvRegDat::GetNetMonDir();
    if (!CalenderFile.empty()) {
      auto cal = std::make_unique<TKorvCalender>();
      cal->LoadFromFile(InFolder(folder, CalenderFile));
      Calender = std::move(cal);
    }
    if (!SchesuleFile.empty()) {
      auto sch = std::make_unique<TKorvMonSchedule>();
      sch->LoadFromFile(InFolder(folder, SchesuleFile));
      Schedule = std::move(sch);
    }
  });
}

void TKorvNMonGroup::Save(const std::string& fileName, bool firstKind) {
  TKorvStoreTurn turn(kNetMonRecord);
  if (!Section.empty()) {
    turn.Claim(NMonRecordId(firstKind, Section));
    Stamp.Check(kNetMonRecord, NMonRecordId(firstKind, Section));
  }
  KorvWrapFailure(kNMonWriteErrorPrefix, [&] {
    TKorvMemIniFile ini(fileName, false);
    ini.BeginUpdate();  // the group in one write of the file
    std::vector<std::string> oldKeys;
    std::vector<std::pair<std::string, std::string>> kept;
    if (Section.empty()) {
      std::vector<std::string> list;
      ini.ReadSections(list);
      const std::set<std::string> sections(list.begin(), list.end());
      Section = KorvDrawFreeName([](int n) { return Pad4(n % 9999); },
                                 [&](const std::string& name) { return sections.count(name) != 0; });
      turn.Claim(NMonRecordId(firstKind, Section));
    } else {
      // The section is rewritten from nothing but keeps its place in the file.
      // The service keys that other programs write are kept, at the end.
      ini.ReadSection(Section, oldKeys);
      for (const auto& k : oldKeys) {
        if (k == kKeptKeys[0] || k == kKeptKeys[1]) kept.emplace_back(k, ini.ReadString(Section, k, ""));
        ini.DeleteKey(Section, k);
      }
    }

    const auto& keys = NMonGroupKeys();
    TKorvIniKeyWriter w(ini, Section);
    KorvWriteKeys(keys.Slice("ID", KorvNotifyKey(&TKorvNotifyCmn::PLampRelayCorp)), w, *this);

    // Parent nodes. Keys beyond the new count that an earlier, longer list
    // left are removed (only keys that were there can need it).
    const int oldCount = ini.ReadInteger(Section, "ParentCount", Parents.Count());
    for (int i = 0; i < Parents.Count(); ++i) {
      const TKorvNMonItem* p = Parents.Get(i);
      ini.WriteString(Section, Num("ParentNode", i), KorvCommaText({p->HostName, p->IPAddress}));
    }
    for (const auto& k : oldKeys) {
      if (k.compare(0, 10, "ParentNode") != 0) continue;
      int n;
      if (KorvTryStrToInt(std::string_view(k).substr(10), n) && n >= Parents.Count() && n < oldCount)
        ini.DeleteKey(Section, k);
    }
    ini.WriteInteger(Section, "ParentCount", Parents.Count());

    for (int i = 0; i < Count(); ++i) ini.WriteString(Section, Num("Host", i), Get(i)->ToCommaText());

    // A kind set to none names no file, so that no reader goes on using
    // the calendar or schedule the operator turned off.
    const std::string folder = TKorvRegDat::GetNetMonDir();
    if (CalenderType != 1) {
      CalenderFile.clear();
    } else if (Calender) {
      CalenderFile = "CAL" + Section + (firstKind ? "_o.cal" : "_p.cal");
      Calender->SaveToFile(InFolder(folder, CalenderFile));
    }
    if (ScheduleType != 1) {
      SchesuleFile.clear();
    } else if (Schedule) {
      SchesuleFile = "SCH" + Section + (firstKind ? "_o.sch" : "_p.sch");
      Schedule->SaveToFile(InFolder(folder, SchesuleFile));
    }
    KorvWriteKeys(keys.From("CalenderType"), w, *this);
    NotifyAdded.Write(w);
    for (const auto& [k, v] : kept) ini.WriteString(Section, k, v);
    ini.UpdateFile();
  });
}

void TKorvNMonGroup::ApplyAliases() {
  TKorvHostNameAliasList aliases;
  aliases.Load();
  auto apply = [&](TKorvNMonItem& item) {
    item.Alias.clear();
    for (const auto& a : aliases) {
      if (a && EqualNoCase(a->HostName, item.HostName)) {
        item.Alias = a->Alias;
        break;
      }
    }
  };
  for (const auto& p : Parents) apply(*p);
  for (const auto& h : *this) apply(*h);
}

void TKorvNMonGroup::ExportHostList(const std::string& path) const {
  try {
    std::string out;
    auto line = [&](const std::string& utf8) { out += utf8 + "\r\n"; };
    if (Parents.Count() > 0) {
      line("[親ノード]");
      line("ホスト名,IPアドレス,別名");
      for (const auto& p : Parents) line(KorvCommaText({p->HostName, p->IPAddress, p->Alias}));
    }
    line("");
    if (Count() > 0) {
      line("[監視ホスト一覧]");
      line("ホスト名,IPアドレス,セグメント名,別名");
      for (const auto& h : *this) line(KorvCommaText({h->HostName, h->IPAddress, h->SegmentName, h->Alias}));
    }
    std::FILE* f = korv::files::OpenStream(path.c_str(), korv::files::Kind::File, "wb");
    if (!f) throw EKorvError("ファイル " + path + " が作成できません: " + std::strerror(errno));
    out = korv::codec::StoredText(out);
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) throw EKorvError("ファイル " + path + " に書き込めません");
  } catch (const std::exception& e) {
    std::string msg = "監視ホスト一覧の出力に失敗しました。詳細:%s";
    msg.replace(msg.find("%s"), 2, e.what());
    throw TKorvException(msg);
  }
}

bool IsNMonSectionName(std::string_view name) {
  if (name.size() != 4) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return name != "9999";
}

std::string TrimCharsBoth(std::string_view text, std::string_view set) {
  auto charLen = [](unsigned char c) -> size_t {
    return c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  };
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < text.size();) {
    size_t n = std::min(charLen(static_cast<unsigned char>(text[i])), text.size() - i);
    chars.push_back(text.substr(i, n));
    i += n;
  }
  auto inSet = [&](std::string_view c) {
    for (size_t i = 0; i < set.size();) {
      size_t n = std::min(charLen(static_cast<unsigned char>(set[i])), set.size() - i);
      if (set.substr(i, n) == c) return true;
      i += n;
    }
    return false;
  };
  size_t b = 0, e = chars.size();
  while (b < e && inSet(chars[b])) ++b;
  while (e > b && inSet(chars[e - 1])) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) out += chars[i];
  return out;
}

// ---------------------------------------------------------------------------
// TKorvNMonGroupList

std::function<void(const std::string&)> TKorvNMonGroupList::ErrorMessage = [](const std::string& text) {
  std::cerr << text << std::endl;
};

namespace {

// After the key is open, every failure carries its own message.
template <class F>
void WithOpenKey(TKorvRegistry& reg, F&& body) {
  try {
    body();
  } catch (const TKorvException&) {
    reg.CloseKey();
    throw;
  } catch (const std::exception& e) {
    reg.CloseKey();
    throw TKorvException(e.what());
  }
  reg.CloseKey();
}

}  // namespace

void TKorvNMonGroupList::LoadSettings() {
  Stamp.Take(kNetMonPropRecord, "");
  {
    TKorvRegistry reg;
    reg.OpenKey(kNetMonKey, false);
    TRegistryEx& r = *reg.Registry;
    WithOpenKey(reg, [&] {
      NetMonType = r.ReadInteger("NetMonType");
      NetMonAction = r.ReadInteger("NetMonAction");
      try {
        int ival = r.ReadInteger("NetMonIvalTime");
        int timeOut = r.ReadInteger("NetMonTimeOut");
        int cal = r.ReadInteger("NetMonCalType");
        int sch = r.ReadInteger("NetMonSchType");
        NetMonIvalTime = ival;
        NetMonTimeOut = timeOut;
        NetMonCalType = cal;
        NetMonSchType = sch;
      } catch (const ERegistryException&) {
        NetMonIvalTime = 180;
        NetMonTimeOut = 3;
        NetMonCalType = 0;
        NetMonSchType = 0;
      }
      try {
        NetMonOVW_DLLpath = r.ReadString("NetMonOVW_DLLpath");
      } catch (const ERegistryException&) {
        NetMonOVW_DLLpath.clear();
      }
    });
  }
  LoadViews();
}

void TKorvNMonGroupList::SaveSettings() {
  TKorvSaveTurn turn(kNetMonPropRecord, "", &Stamp);
  TKorvRegistry reg;
  reg.OpenKey(kNetMonKey, false);
  TRegistryEx& r = *reg.Registry;
  WithOpenKey(reg, [&] {
    r.WriteInteger("NetMonType", NetMonType);
    r.WriteInteger("NetMonAction", NetMonAction);
    r.WriteInteger("NetMonIvalTime", NetMonIvalTime);
    r.WriteInteger("NetMonTimeOut", NetMonTimeOut);
    r.WriteStringValue("NetMonOVW_DLLpath", NetMonOVW_DLLpath);
    r.WriteInteger("NetMonCalType", NetMonCalType);
    r.WriteInteger("NetMonSchType", NetMonSchType);
  });
}

std::string TKorvNMonGroupList::GetFileName() const {
  return KorvJoinPath(Folder, NetMonType == 0 ? "netmon_o.dat" : "netmon_p.dat");
}

void TKorvNMonGroupList::LoadViews() {
  KorvWrapFailure(kNMonListErrorPrefix, [&] {
    FreeAll();
    TKorvMemIniFile ini(GetFileName(), true);
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    for (const auto& s : sections) {
      auto item = std::make_unique<TKorvNMonGrpVItem>();
      item->Section = s;
      item->Comment = ini.ReadString(s, "Comment", "");
      item->Name = ini.ReadString(s, "ID", "");
      Add(std::move(item));
    }
  });
}

TKorvNMonGrpVItem* TKorvNMonGroupList::FindById(std::string_view name) const {
  for (const auto& v : *this)
    if (v && v->Name == name) return v.get();
  return nullptr;
}

TKorvNMonGrpVItem* TKorvNMonGroupList::FindByName(std::string_view section) const {
  for (const auto& v : *this)
    if (v && v->Section == section) return v.get();
  return nullptr;
}

void TKorvNMonGroupList::CopyGroup(const std::string& sourceName, const std::string& newName) {
  TKorvStoreTurn turn(kNetMonRecord);
  LoadViews();
  const TKorvNMonGrpVItem* source = FindById(sourceName);
  if (!source) throw TKorvException(std::string(kNMonCopySourceMissing));
  TKorvNMonGroup group;
  group.Section = source->Section;
  group.Load(GetFileName());
  const TKorvNMonGrpVItem* target = FindById(newName);
  group.Section = target ? target->Section : std::string();
  group.ID = newName;
  group.Save(GetFileName(), NetMonType == 0);
  LoadViews();
}

void TKorvNMonGroupList::DeleteGroup(const std::string& section) {
  TKorvNMonGrpVItem* view = FindByName(section);
  if (!view) return;
  TKorvStoreTurn turn(kNetMonRecord);
  turn.Claim(NMonRecordId(NetMonType == 0, section));
  // Only the file names are needed: a group whose calendar or schedule file is
  // damaged or gone can still be deleted.
  std::string names[2];
  {
    TKorvMemIniFile ini(GetFileName(), false);
    names[0] = ini.ReadString(section, "CalenderFile", "");
    names[1] = ini.ReadString(section, "SchesuleFile", "");
  }
  for (const auto& stored : names) {
    std::string name = Trim(stored);
    if (name.empty()) continue;
    // A missing file counts as a failed deletion, like one that stays.
    bool ok = korv::path::IsSafeFileName(name);
    if (ok) ok = korv::files::Remove(KorvJoinPath(Folder, name)) == 0;
    if (!ok) ErrorMessage(std::string(kNMonDeleteErrorText) + stored);
  }
  {
    TKorvMemIniFile ini(GetFileName(), false);
    ini.EraseSection(section);
  }
  Delete(IndexOf(view));
}
