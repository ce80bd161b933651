// The network-monitor records in web-console replies and requests.
#include "nmonreply.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <set>

#include "korv/path.h"
#include "korv/text.h"
#include "korv/trustedlib.h"
#include "netdat.h"
#include "kobjlib.h"
#include "nethold.h"
#include "webcore/frame.h"
#include "webcore/rules.h"

namespace wcnetmon {

using namespace korv::webcore;

namespace {

// Num("Host", 3) gives "Host3"; the numbered keys built here count from 0.
std::string Num(std::string_view key, int n) { return std::string(key) + std::to_string(n); }

std::string Trim(std::string_view s) { return korv::text::TrimControls(s); }

constexpr size_t kValueMaxBytes = 2047;  // what the profile readers take of one value

// The request's value refused, its key named (and why, where a rule says it).
[[noreturn]] void Refuse(std::string_view key, std::string_view fault = {}) {
  korv::webcore::RefuseValue(std::string(kNMonReadErrorPrefix) + "値が不正です。キー[" + std::string(key) + "]" +
                             (fault.empty() ? std::string() : ": " + std::string(fault)));
}

// An unset password stays empty rather than masked, so the console can tell "none set" from "set".
std::string Mask(const std::string& enciphered) {
  return enciphered.empty() ? std::string() : std::string(kPasswordMask);
}

// The group's keys in a reply: a secret as the mask, a port as "COM<n>";
// a key the console has no place for is left out.
struct ReplyWriter final : TKorvKeyWriter {
  // Both the reply and the section name are borrowed, so the writer must not outlive the string s
  // points into; GroupToReply passes g.Section.
  ReplyWriter(TKorvMemMsgFile& reply, std::string_view s) : reply(reply), s(s) {}
  TKorvMemMsgFile& reply;
  std::string_view s;
  void Str(const TKorvKeyDef& d, std::string_view key, const std::string& v) override {
    if (d.Console) reply.WriteString(s, key, d.Secret ? Mask(v) : v);
  }
  void Num(const TKorvKeyDef& d, std::string_view key, int v) override {
    // A port of 3 is answered as "COM3" and 0 as "COM0"; RequestReader::Num reads both forms back
    // to the same number.
    if (d.Console)
      reply.WriteString(s, key, d.Kind == TKorvKeyKind::Port ? "COM" + std::to_string(v) : std::to_string(v));
  }
  void Flag(const TKorvKeyDef& d, std::string_view key, bool v) override {
    if (d.Console) reply.WriteString(s, key, v ? "1" : "0");
  }
  // The lower-case pair writes keys that have no table entry, such as the counts, hosts and parent
  // nodes.
  void str(std::string_view key, const std::string& v) { reply.WriteString(s, key, v); }
  void num(std::string_view key, int v) { reply.WriteString(s, key, std::to_string(v)); }
};

// A request key overlays the field only when the request carries it.
struct RequestReader final : TKorvKeyReader {
  // The key set is needed because ReadString with an empty default cannot tell an absent key from
  // one sent empty. The first keeps the field, the second overwrites it.
  RequestReader(TKorvMemIniFile& ini, std::string_view s, const std::set<std::string>& keys)
      : ini(ini), s(s), keys(keys) {}
  TKorvMemIniFile& ini;
  std::string_view s;
  const std::set<std::string>& keys;
  bool has(std::string_view key) const { return keys.count(std::string(key)) != 0; }
  // Does not ask whether the key is there: an absent one comes back as empty text. Callers that
  // must tell the two apart check has() first.
  std::string text(std::string_view key) const {
    std::string v = ini.ReadString(s, key, "");
    if (const std::string f = korv::webcore::TextFault(v, kValueMaxBytes); !f.empty()) Refuse(key, f);
    return v;
  }
  void str(std::string_view key, std::string& f) {
    if (has(key)) f = text(key);
  }
  void num(std::string_view key, int& f) {
    if (!has(key)) return;
    // Parsed into a local, so a refused number leaves the field as it was.
    int n;
    if (!KorvTryStrToInt(Trim(text(key)), n)) Refuse(key);
    f = n;
  }
  // A secret has four outcomes: key absent or mask sent, the stored text stays; empty, the
  // password is cleared; other text, it is enciphered before it reaches the field. The field thus
  // holds the enciphered form throughout, which is also what the save writes.
  void Str(const TKorvKeyDef& d, std::string_view key, std::string& f) override {
    if (!d.Console) return;
    if (!d.Secret) return str(key, f);
    if (!has(key)) return;
    const std::string v = text(key);
    if (v == kPasswordMask) return;  // the reply's mask sent back: unchanged
    f = v.empty() ? std::string() : TKorvCrypt().Encode(v);
  }
  void Num(const TKorvKeyDef& d, std::string_view key, int& f) override {
    if (!d.Console) return;
    if (d.Kind != TKorvKeyKind::Port) return num(key, f);
    if (!has(key)) return;
    const std::string v = text(key);
    // Text that does not start with "COM", the empty one included, means no port and sets 0.
    // "COM12" gives 12, while "COM", "COM-1" and "COM1x" are refused by the digit check below.
    if (v.compare(0, 3, "COM") != 0) {
      f = 0;
      return;
    }
    int n;
    const std::string digits = v.substr(3);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || !KorvTryStrToInt(digits, n))
      Refuse(key);
    f = n;
  }
  void Flag(const TKorvKeyDef& d, std::string_view key, bool& f) override {
    if (!d.Console) return;
    // Starts from the present value so that an absent key, which num() leaves alone, keeps the
    // flag. A number other than 0 counts as true.
    int n = f ? 1 : 0;
    num(key, n);
    f = n != 0;
  }
};

// For section "0003" and letters "CAL" this accepts "CAL0003_o.cal", "CAL0003_p.cal", the common
// name and the empty name. The comparison is exact, so another group's file or a name with a
// folder part does not match.
bool IsGroupFileName(const std::string& name, const std::string& section, std::string_view letters,
                     std::string_view common) {
  if (name.empty() || name == common) return true;
  const std::string head = std::string(letters) + section;
  const std::string tail = std::string(letters) == "CAL" ? ".cal" : ".sch";
  return name == head + "_o" + tail || name == head + "_p" + tail;
}

}  // namespace

void ScheduleToReply(const TKorvMonSchedule& s, TKorvMemMsgFile& reply, std::string_view section) {
  KorvWrapFailure("スケジュールの書き込みに失敗しました。詳細: ", [&] {
    // Keys 0 to 23 are the hours of a working day and 24 to 47 those of a day off: key 30 is 6
    // o'clock on a day off.
    for (int k = 0; k < 48; ++k)
      reply.WriteString(section, std::to_string(k),
                        s.Get(k % 24, k < 24 ? korv::DayType::WorkingDay : korv::DayType::DayOff) ? "1" : "0");
  });
}

void ScheduleFromRequest(TKorvMonSchedule& s, TKorvMemIniFile& request, std::string_view section) {
  KorvWrapFailure("スケジュールの読み込みに失敗しました。詳細: ", [&] {
    for (int k = 0; k < 48; ++k) {
      // Of a comma text the first item counts. An absent key reads as empty text, which splits
      // into no items and is reported as missing.
      std::vector<std::string> f = KorvSplitCommaText(request.ReadString(section, std::to_string(k), ""));
      if (f.empty()) throw TKorvException("キー[" + std::to_string(k) + "]がありません");
      s.Set(k % 24, k < 24 ? korv::DayType::WorkingDay : korv::DayType::DayOff, KorvStrToInt(f[0]) != 0);
    }
  });
}

// A reply section lists the key written last first, so the order of these slices and of the counts
// after them is the order the console sees, reversed.
void GroupToReply(const TKorvNMonGroup& g, TKorvMemMsgFile& reply) {
  const auto& keys = NMonGroupKeys();
  ReplyWriter w{reply, g.Section};
  KorvWriteKeys(keys.Slice("ID", "FilterCondition"), w, g);
  KorvWriteKeys(keys.Slice("CalenderType", "SchesuleFile"), w, g);
  KorvWriteKeys(keys.Slice("UseTel", "PLampRelayCorp"), w, g);
  // Picks up what stands in the table behind SchesuleFile, so a key appended there reaches the
  // reply without a change here. GroupFromRequest does the same for requests.
  KorvWriteKeys(keys.After("SchesuleFile"), w, g);
  w.num("Count", g.Count());
  for (int i = 0; i < g.Count(); ++i) w.str(Num("Host", i), g.Get(i)->ToCommaText());
  w.num("ParentCount", g.GetParentCount());
  for (int i = 0; i < g.GetParentCount(); ++i) w.str(Num("ParentNode", i), g.GetParent(i)->ToCommaText());
}

// Values go into g as they are read. After a throw g may hold part of the request, so it must be
// saved only when this returns.
void GroupFromRequest(TKorvNMonGroup& g, TKorvMemIniFile& request) {
  std::vector<std::string> keyList;
  request.ReadSection("NetMon", keyList);
  const std::set<std::string> keys(keyList.begin(), keyList.end());
  RequestReader r{request, "NetMon", keys};
  const auto& table = NMonGroupKeys();
  KorvReadKeys(table.Slice("ID", "FilterCondition"), r, g);
  // CalenderFile and SchesuleFile are not taken: the names follow the key.
  KorvReadKeys(table.Slice("CalenderType", "ScheduleType"), r, g);
  KorvReadKeys(table.Slice("UseTel", "PLampRelayCorp"), r, g);
  KorvReadKeys(table.After("SchesuleFile"), r, g);
  // Checks the resulting command, whether the request sent it or the group already had it.
  if (!IsCommandText(g.Command)) Refuse("Command");

  // The hosts and parent nodes the request sends replace the stored ones.
  std::vector<std::string> hostKeys;
  // Hosts are found by key prefix and added in the order of keyList; their numbers are not looked
  // at.
  for (const std::string& k : keyList)
    if (k.compare(0, 4, "Host") == 0) hostKeys.push_back(k);
  // Count serves by its presence, not its value: sent without Host keys it empties the list. With
  // neither, the stored hosts stay.
  if (!hostKeys.empty() || keys.count("Count")) {
    g.FreeAll();
    for (const std::string& k : hostKeys) {
      auto host = std::make_unique<TKorvNMonItem>();
      const std::string v = r.text(k);
      if (KorvSplitCommaText(v).empty()) Refuse(k);
      host->FromCommaText(v);
      g.Add(std::move(host));
    }
  }
  // Unlike the hosts, the parents follow the count: ParentCount=2 requires ParentNode0 and
  // ParentNode1, and without ParentCount the ParentNode keys are ignored.
  if (keys.count("ParentCount")) {
    int count = 0;
    r.num("ParentCount", count);
    // Tested before the stored parents are freed, and it bounds the loop below: 100000 passes,
    // 100001 is refused.
    if (count < 0 || count > 100000) Refuse("ParentCount");
    g.Parents.FreeAll();
    for (int i = 0; i < count; ++i) {
      const std::string key = Num("ParentNode", i);
      const std::string v = r.text(key);
      // A gap in the numbering ends here too, since text() returns empty for an absent key.
      if (KorvSplitCommaText(v).empty()) Refuse(key);
      auto node = std::make_unique<TKorvNMonItem>();
      node->FromCommaText(v);
      node->SegmentName.clear();  // the file keeps host name and address
      g.Parents.Add(std::move(node));
    }
  }
  KorvWrapFailure(kNMonReadErrorPrefix, [&] {
    // A non-empty WeekDay marks a calendar as sent; otherwise the group keeps its own. The new one
    // is built aside and moved in after CheckDates, so a failure does not leave a half-read
    // calendar in the group.
    if (!request.ReadString("Calender", "WeekDay", "").empty()) {
      auto cal = std::make_unique<TKorvCalender>();
      cal->ReadFromRequest(request, "Calender");
      cal->CheckDates();
      g.Calender = std::move(cal);
    }
    // Key 0 marks a schedule as sent; ScheduleFromRequest then requires the other 47 keys as well.
    // It fills a separate object because it sets hour by hour and can throw midway.
    if (!request.ReadString("Schedule", "0", "").empty()) {
      auto sch = std::make_unique<TKorvMonSchedule>();
      ScheduleFromRequest(*sch, request, "Schedule");
      g.Schedule = std::move(sch);
    }
  });
}

// Reads the two names straight from the data file, so they can be judged before
// TKorvNMonGroup::Load runs.
void CheckStoredNames(const std::string& dataFile, const std::string& section) {
  std::string cal, sch;
  {
    TKorvMemIniFile ini(dataFile, false);
    cal = Trim(ini.ReadString(section, "CalenderFile", ""));
    sch = Trim(ini.ReadString(section, "SchesuleFile", ""));
  }
  const std::string folder = TKorvRegDat::GetNetMonDir();
  for (const auto& [name, letters, common] :
       {std::tuple{cal, "CAL", "calnet.000"}, std::tuple{sch, "SCH", "schnet.000"}}) {
    if (name.empty()) continue;
    // The section is checked first because the expected file names are built from it; the folder
    // is consulted last, for a name that already has the right form.
    if (!IsNMonSectionName(section) || !IsGroupFileName(name, section, letters, common) ||
        !IsUsableName(folder, name))
      throw TKorvException(std::string(kNMonReadErrorPrefix) + "ファイル名が不正です。ファイル名[" + name + "]");
  }
}

void LoadGroup(TKorvNMonGroup& g, const std::string& dataFile, const std::string& section) {
  CheckStoredNames(dataFile, section);
  // Load takes no section argument, so Section must be set before it.
  g.Section = section;
  g.Load(dataFile);
}

int ListToReply(TKorvNMonGroupList& list, TKorvMemMsgFile& reply) {
  reply.WriteString("SYSTEM", "NetMonType", std::to_string(list.NetMonType));
  reply.WriteString("SYSTEM", "NetMonAction", std::to_string(list.NetMonAction));
  reply.WriteString("SYSTEM", "NetMonIvalTime", std::to_string(list.NetMonIvalTime));
  reply.WriteString("SYSTEM", "NetMonTimeOut", std::to_string(list.NetMonTimeOut));
  reply.WriteString("SYSTEM", "NetMonOVW_DLLpath", list.NetMonOVW_DLLpath);
  reply.WriteString("SYSTEM", "NetMonCalType", std::to_string(list.NetMonCalType));
  reply.WriteString("SYSTEM", "NetMonSchType", std::to_string(list.NetMonSchType));
  KorvWrapFailure(kNMonWriteErrorPrefix, [&] {
    for (int i = 0; i < list.Count(); ++i) {
      TKorvNMonGroup g;
      // The list supplies just the section; the group itself is loaded anew from the list's file.
      // One group that fails ends the whole reply with an exception.
      LoadGroup(g, list.GetFileName(), list.GetItem(i)->Section);
      GroupToReply(g, reply);
    }
  });
  return list.Count();
}

void SettingsFromRequest(TKorvNMonGroupList& list, TKorvMemIniFile& request) {
  std::vector<std::string> keyList;
  request.ReadSection("SYSTEM", keyList);
  const std::set<std::string> keys(keyList.begin(), keyList.end());
  RequestReader r{request, "SYSTEM", keys};
  r.num("NetMonType", list.NetMonType);
  r.num("NetMonAction", list.NetMonAction);
  r.num("NetMonIvalTime", list.NetMonIvalTime);
  r.num("NetMonTimeOut", list.NetMonTimeOut);
  r.str("NetMonOVW_DLLpath", list.NetMonOVW_DLLpath);
  r.num("NetMonCalType", list.NetMonCalType);
  r.num("NetMonSchType", list.NetMonSchType);
  // Applies to the resulting folder, so a stored one is checked even when the request does not
  // name it.
  if (!IsAllowedPluginFolder(list.NetMonOVW_DLLpath)) Refuse("NetMonOVW_DLLpath");
}

// The folder must exist and be spelled exactly as realpath returns it: "/opt/x/", "/opt/y/../x"
// and a relative path are refused even where "/opt/x" would pass this step.
bool IsAllowedPluginFolder(const std::string& folder) {
  if (folder.empty()) return true;
  char real[PATH_MAX];
  if (!::realpath(folder.c_str(), real)) return false;
  // No link on the way: the folder as given is its own real path.
  if (std::string(real) != folder) return false;
  // UntrustedLibrary answers with a text; an empty one means it has no objection.
  return IsPlainFileIn(folder, "OVW.DLL") && korv::UntrustedLibrary(KorvJoinPath(folder, "OVW.DLL")).empty();
}

void HostsToReply(const TKorvNMonItemList& hosts, TKorvMemMsgFile& reply, std::string_view section) {
  KorvWrapFailure("書き込みに失敗しました。詳細: ", [&] {
    reply.WriteString(section, "Count", std::to_string(hosts.Count()));
    for (int i = 0; i < hosts.Count(); ++i) {
      const TKorvNMonItem* h = hosts.Get(i);
      // The order is fixed for the reader of the entry: the segment name comes last, behind the
      // carried fields.
      std::vector<std::string> f = {h->HostName, h->IPAddress};
      f.insert(f.end(), h->HostFields.begin(), h->HostFields.end());
      f.push_back(h->SegmentName);
      reply.WriteString(section, Num("Entry", i), KorvCommaText(f));
    }
  });
}

void SegmentsToReply(const TKorvSegmentList& segments, TKorvMemMsgFile& reply) {
  // With no segments the section is left out altogether, whereas HostsToReply writes Count=0 for
  // an empty list.
  if (segments.Count() == 0) return;
  KorvWrapFailure("書き込みに失敗しました。詳細: ", [&] {
    reply.WriteString("SegmentList", "Count", std::to_string(segments.Count()));
    for (int i = 0; i < segments.Count(); ++i) {
      const auto& t = segments.GetItem(i)->Texts;
      reply.WriteString("SegmentList", Num("Entry", i), KorvCommaText({t.begin(), t.end()}));
    }
  });
}

std::vector<std::string> LoadHeldHosts() {
  constexpr size_t kMax = 1 << 20;
  // Doubled, not grown by 1 KiB a step: each call reads the whole hold file.
  for (size_t size = 1024; size <= kMax; size *= 2) {
    std::vector<char> buf(size, '\0');
    if (KORNetmonShowHold(buf.data(), buf.size())) {
      std::vector<std::string> out;
      // The buffer holds texts that each end in a NUL, with an empty one closing the list.
      // "a\0bc\0\0" gives "a" at 0 and "bc" at 2, then stops at 5. A NUL at the very start gives
      // an empty list, which is not a failure.
      for (size_t at = 0; at < buf.size() && buf[at] != '\0';) {
        const size_t end = std::string_view(buf.data() + at, buf.size() - at).find('\0');
        if (end == std::string_view::npos) break;
        out.emplace_back(buf.data() + at, end);
        at += end + 1;
      }
      return out;
    }
    // Only a buffer reported as too small is worth another round; other errors go straight to the
    // exception.
    if (KorvGetLastError() != KORV_NETHOLD_E_BUFFER) break;
  }
  throw TKorvException("監視抑止ホストの取得に失敗しました");
}

}  // namespace wcnetmon
