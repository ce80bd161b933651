/*
 * Turns one attempt to notify a stack entry into a statistics record of up to 14 fields and writes
 * it under the medium's own kind and again under notify_Total. Three builders, for group items,
 * direct destinations and destinations named by a user, take the destination and status from the
 * caller or else read them from the stack store, then map the medium to a kind and fill the
 * fields. The result text comes from st.dm_mrb, so that block must still hold the attempt's
 * outcome when a builder runs. A builder that returns false leads to no record at all.
 */
#include "korvnotify/notifyrecord.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "iplib.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/reqpath.h"
#include "korvstats/recordwriter.h"
#include "msglib.h"
#include "strlistlib.h"

namespace korv::notify {

namespace {

// Second kind that a record goes under, with the same fields as under its own kind.
constexpr const char* kTotalKind = "notify_Total";

// A number without a text gives an empty string; building a std::string from the null pointer
// would be undefined.
std::string Msg(int number) {
  const char* t = KorvMsgText(number);
  return t ? t : "";
}

// strnlen stops at the array size, so a field filled to its last byte without a terminator is not
// read past its end.
std::string Bounded(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// The size is deduced from the array type, so the bound cannot disagree with the field and a plain
// pointer does not compile.
template <size_t N>
std::string Text(const char (&a)[N]) {
  return Bounded(a, N);
}

// Texts of the stack's records, in their fields' stored form.
template <size_t N, size_t L>
std::string WireText(const records::TextField<N, L>& a) {
  return records::FieldText(a);
}

// Separators follow the position, not the content: {"a", "", "b"} joined with ":" gives "a::b".
// Callers that want no gaps drop empty items first.
std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Group number 0 means the entry has no group of its own, and the group of DmState stands in for
// it.
std::string EntryGroup(const DmState& st, const NSTK* e) {
  return e->ns_groupno == 0 ? Text(st.dm_groupid) : Text(e->ns_group);
}

// A user of the user file; a user the file does not hold has no destinations.
NetUser ReadUser(DmState& st, const char* fn, std::string_view userId) {
  NetUser u;
  if (!GetNetUserProperty(userId, u)) {
    LogPrintf(st.dm_log, "%s:KORGetUserProperty(%.*s) error.%d", fn, static_cast<int>(userId.size()),
              userId.data(), errno);
    // Whatever the failed read left in u is dropped, but the ID is kept, so the record still names
    // the user in fields 9 and 10 while its destination stays empty.
    u = NetUser{};
    u.UserId = std::string(userId);
  }
  return u;
}

// Telephone number of the index 0 to 3; another index takes the first
// non-empty of numbers 1, 2, 3, else number 4.
std::string TelByIndex(const NetUser& u, int index) {
  // The index counts from 0, so 2 is the user's number 3. A valid index whose number is empty
  // returns the empty text and does not fall through to the search below.
  if (index >= 0 && index <= 3) return u.Telephone[static_cast<size_t>(index)];
  for (size_t i = 0; i < 3; ++i) {
    if (!u.Telephone[i].empty()) return u.Telephone[i];
  }
  return u.Telephone[3];
}

// Keeps the order of the addresses. Because the gaps are gone, a user with only address 3 joins to
// that address alone, without leading commas.
std::vector<std::string> NonEmptyMail(const NetUser& u) {
  std::vector<std::string> v;
  for (const auto& a : u.MailAddress) {
    if (!a.empty()) v.push_back(a);
  }
  return v;
}

// The comma appears only with a line number: "host2" and "0123" give "host2,0123", while an empty
// line number gives the bare address.
std::string CatcherText(const std::string& addr, const std::string& line) {
  return line.empty() ? addr : addr + "," + line;
}

// A missing key or value gives an empty text, so the record is still written, with an empty
// destination.
std::string WebSvrPosition() {
  std::unique_ptr<reg::Key> key;
  std::string v;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Setting\\WebSvrPosition", key) == reg::Status::Ok) {
    if (key->GetString("WebSvrPosition", v) != reg::Status::Ok) v.clear();
  }
  return v;
}

// Both a failed lookup and the number 0 give an empty field rather than "0". Destinations without
// a single user pass an empty user ID.
std::string MailNumber(int nstkid, const std::string& userId) {
  int v = 0;
  if (!KORGetMailInfo(nstkid, userId.c_str(), &v) || v == 0) return {};
  return std::to_string(v);
}

// Fields 8 and 12 from the entry's contents.
void ContentsFields(DmState& st, const char* fn, const NSTK* e, NotifyRecord& r) {
  // The field numbers in these comments count from 1 and the array from 0, so field 8 is
  // fields[7]. An entry without contents leaves both fields empty, and a failed read is logged but
  // does not stop the record.
  if (!e->ns_contents) return;
  auto c = std::make_unique<KorNotifyContents>();
  if (!KORGetNotifyAddInfo(e->NSTKID, c.get())) {
    LogPrintf(st.dm_log, "%s:KORGetNotifyAddInfo() error.%d", fn, errno);
    return;
  }
  r.fields[7] = WireText(c->NotifyId);
  // Only type 0 carries the information as text. With another type the field stays empty, so that
  // a file name is not recorded as if it were the information.
  if (c->UserInfoType == 0) r.fields[11] = WireText(c->UserInfo);
}

// A child of a parallel notification is recorded under its parent's ID: entry 41 with parent 40
// gives 40. Lookups of contents, status and mail number still use the entry's own NSTKID.
int StackNumber(const NSTK* e) { return e->ns_parent ? e->ns_parent->NSTKID : e->NSTKID; }

// Frees the lists of an item this file read itself.
struct EntryGuard {
  // Stays null while the item belongs to the caller, whose lists must not be freed here.
  KorGroupEntry* entry = nullptr;
  ~EntryGuard() {
    if (entry) KORFreeGroupEntryN(entry);
  }
};

// "file[:port]": the port, when one is written after the last ':'.
std::string TakePort(std::string& name) {
  // Nothing is taken when the ':' comes first, comes last or is followed by something other than a
  // number. "lamps.txt:10000" yields "10000", while in "C:\lamps.txt" the drive colon is left
  // alone.
  const size_t p = name.rfind(':');
  if (p == std::string::npos || p == 0 || p + 1 >= name.size()) return {};
  std::string port = name.substr(p + 1);
  if (!stats::IsNumericString(port)) return {};
  // The name is shortened only once the port is accepted, so an empty return leaves it as it was.
  name.resize(p);
  return port;
}

// Lines of a text file (UTF-8 or CP932), line ends removed, each bounded in
// its CP932 bytes; nullopt when it cannot be read.
std::optional<std::vector<std::string>> ReadLines(const std::string& file, size_t maxLine) {
  // Binary mode hands the bytes to the decoder as stored; the carriage returns this leaves are
  // stripped line by line below.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream whole;
  // An empty file sets the fail state of whole, not of the result: the caller gets a list without
  // lines, and nullopt stays reserved for a file that did not open.
  whole << in.rdbuf();
  std::istringstream text(codec::TextFileToUtf8(whole.str()));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(text, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // The part of a line beyond maxLine is dropped, not carried into the next one. Blank lines are
    // kept here, and the callers skip them.
    lines.push_back(codec::HeadForCp932(line, maxLine));
  }
  return lines;
}

}  // namespace

// Several media share a kind, for example 0 and 263 under notify_Tel or 6 and 260 under
// notify_Desktop; the message number for field 1 tells them apart. The block type matters only for
// medium 0, where 43 selects the IP telephone text. A medium without a case yields nullopt, and no
// record is written for it.
std::optional<RecordMedium> RecordMediumOf(int media, int mrbType) {
  switch (media) {
    case 0: return RecordMedium{"notify_Tel", mrbType == 43 ? 4013 : 4008};
    case 1: return RecordMedium{"notify_Pager", 4001};
    case 2: return RecordMedium{"notify_Mail", 4002};
    case 3: return RecordMedium{"notify_Fax", 4003};
    case 5: return RecordMedium{"notify_Agent", 4004};
    case 6: return RecordMedium{"notify_Desktop", 4018};
    case 256: return RecordMedium{"notify_Command", 4005};
    case 257: return RecordMedium{"notify_Signal", 4006};
    case 258: return RecordMedium{"notify_Web", 4009};
    case 259: return RecordMedium{"notify_Board", 4010};
    case 260: return RecordMedium{"notify_Desktop", 4011};
    case 262: return RecordMedium{"notify_Mail", 4012};
    case 263: return RecordMedium{"notify_Tel", 4014};
    case 264: return RecordMedium{"notify_SipIM", 4015};
    default: return std::nullopt;
  }
}

// Works in two steps: the first switch picks the message of the result, the second replaces it
// when the dial error flag is set. Result 3 gives 2003, but 2011 with the flag; result 7 gives
// 2000 either way. 0 means there is no text. dialerr is a copy, so changing it does not touch the
// caller's block.
int RecordErrorResultMessage(int result, int dialerr) {
  int n = 0;
  bool keepsFlag = false;  // results whose flag rule does not apply
  switch (result) {
    case 2: case 9: n = 2031; break;
    case 3: case 107: n = 2003; break;
    case 4: case 109: n = 2002; break;
    case 6: case 106: n = 2001; break;
    case 7: case 108: n = 2000; break;
    case 8: case 104: n = 2007; break;
    case 101: n = 2004; break;
    case KORV_MRB_RES_ANSWERED_AS_CANCELLED: n = 2050; break;  // picked up as our CANCEL left
    case 102: n = 2005; break;
    case 103: n = 2008; break;
    case 105: n = 2006; break;
    case 113: n = 2034; break;
    case 114: n = 2036; break;
    case 115: n = 2037; break;
    // The IP telephone service's call set-up failures (the SIP server did
    // not answer or refused): a dial error, whose cause is the server.
    case 117: n = 2020; dialerr = 1; break;
    // What the SIP server or the callee answered to an IP telephone call.
    case KORV_MRB_RES_IPTEL_REFUSED: n = 2019; break;
    case KORV_MRB_RES_IPTEL_UNAVAILABLE: n = 2042; break;
    case KORV_MRB_RES_IPTEL_AUTH_FAILED: n = 2017; break;
    case KORV_MRB_RES_IPTEL_TIMED_OUT: n = 2018; break;
    case KORV_MRB_RES_IPTEL_NOT_FOUND: n = 2044; break;
    case KORV_MRB_RES_IPTEL_UNUSABLE_ANSWER: n = 2082; break;
    case KORV_MRB_RES_IPTEL_DECLINED: n = 2083; break;
    case KORV_MRB_RES_IPTEL_TRANSPORT_ERROR: n = 2084; break;
    case KORV_MRB_RES_IPTEL_UNRESOLVED: n = 2085; break;
    case 118: n = 2038; break;
    case 119: n = 2039; break;
    case 120: n = 2043; break;
    case 121: n = 2044; break;
    case 201: n = 2010; break;
    case 202: case 203: n = 2009; break;
    case 204: n = 2020; break;
    case 205: n = 2012; break;
    case 213: n = 2015; break;
    // No line for the medium, the message file unreadable, missing: the
    // same texts as the supplementary ones of these results.
    case 217: n = 2016; break;
    case 219: n = 2021; break;
    case 220: n = 2022; break;
    case 314: n = 2018; break;
    case 221: n = 2019; break;
    case 222: n = 2023; keepsFlag = true; break;
    case 223: n = 2024; break;
    // The mail of the medium was not sent: the mail's own note says why.
    case 224: n = 2073; break;
    case 227: n = 2026; break;
    case 231: n = 2032; keepsFlag = true; break;
    case KORV_MRB_RES_LINE_ABANDONED: n = 2061; keepsFlag = true; break;
    case KORV_MRB_RES_TEXT_TOO_LONG: n = 2063; break;
    case KORV_MRB_RES_IM_NO_SERVER: n = 2080; break;
    case KORV_MRB_RES_WEB_NOT_SET: n = 2081; break;
    case KORV_MRB_RES_IPTEL_NOT_STARTED: n = 2086; break;
    case KORV_MRB_RES_NO_RECEIVER: n = 2087; break;
    case KORV_MRB_RES_NO_SMS_TEXT: n = 2074; break;
    case 300: n = 2033; keepsFlag = true; break;
    case 301: n = 2034; keepsFlag = true; break;
    case 306: n = 2041; break;
    case 308: n = 2040; break;
    default: break;
  }
  if (!keepsFlag && dialerr == 1) {
    switch (result) {
      // Only the results listed here turn into the dial error text. 202 and 203 share 2009 above,
      // yet with the flag 203 becomes 2011 and 202 keeps its message.
      case 3: case 4: case 60: case 65: case 66: case 203: n = 2011; break;
      default: break;
    }
  }
  return n;
}

// The block type decides the vocabulary: telephone types tell confirmed, held and the failure
// reasons apart, type 4 knows only confirmed or empty, and the rest get a circle or a cross. A new
// telephone block type must be added to the first case, or its failures lose their reason.
std::string RecordResultText(const KorvMrb& m) {
  switch (m.mrb_type) {
    case 1: case 34: case 43:
      if (m.mrb_result == 0) return "確認";
      if (m.mrb_result == 112) return "保留";
      if (m.mrb_result == 110) return {};
      // The number 0 for an unknown result ends in an empty text instead of a lookup of message 0.
      if (int n = RecordErrorResultMessage(m.mrb_result, m.mrb_dialerr)) return Msg(n);
      return {};
    case 4:
      return m.mrb_result == 0 ? "確認" : "";
    default:
      return m.mrb_result == 0 ? "○" : "×";
  }
}

// A real line wins over the local port: a lamp on port 3 sent over a line named "L1" records "L1",
// not "COM3". A line with comNumber 0 is not a COM line, so its names are ignored and only
// localCom can supply a text.
std::string RecordLineText(const RecordLine* line, int localCom) {
  if (line && line->comNumber != 0) return line->lineName.empty() ? line->deviceName : line->lineName;
  if (localCom > 0) return "COM" + std::to_string(localCom);
  return {};
}

// Text of up to limit CP932 bytes passes whole. Longer text is first cut to cutAt, which has to be
// at least three bytes below limit so that the dots still fit.
std::string CutRecordList(std::string_view text, size_t limit, size_t cutAt) {
  if (codec::Cp932Size(text) <= limit) return std::string(text);
  std::string t = codec::HeadForCp932(text, cutAt);
  // Going back to the last ':' removes a member that the cut may have split. Text without a ':'
  // keeps the cut head as it is.
  const size_t p = t.rfind(':');
  if (p != std::string::npos) t.resize(p);
  return t + "...";
}

// Gives texts such as "(TO)a:b:(CC)c". A list without entries leaves no mark, whereas a list whose
// entries all come out empty leaves the bare mark.
std::string getm_maildest_list(const KorGrpMailGroup& g) {
  std::vector<std::string> parts;
  auto add = [&](const char* mark, const KorGrpAddressList& list) {
    if (list.Count <= 0 || !list.Items) return;
    std::vector<std::string> items;
    for (int i = 0; i < list.Count; ++i) {
      const KorGrpAddressee& a = list.Items[i];
      // An addressee of a kind other than 0 holds the address itself; kind 0 holds a user ID to
      // look up.
      if (a.Kind != 0) {
        items.push_back(Text(a.Text));
        continue;
      }
      NetUser u;
      GetNetUserProperty(Text(a.Text), u);
      // This number counts from 1, so 3 selects MailAddress[2]. Any other value takes all of the
      // user's non-empty addresses.
      if (a.Number >= 1 && a.Number <= 3) {
        items.push_back(u.MailAddress[static_cast<size_t>(a.Number - 1)]);
      } else {
        for (auto& m : NonEmptyMail(u)) items.push_back(m);
      }
    }
    // A user may lack the chosen address; dropping empty items here avoids "::" in the list.
    std::vector<std::string> kept;
    for (auto& s : items) {
      if (!s.empty()) kept.push_back(s);
    }
    parts.push_back(mark + Join(kept, ":"));
  };
  add("(TO)", g.To);
  add("(CC)", g.Cc);
  add("(BCC)", g.Bcc);
  return CutRecordList(Join(parts, ":"));
}

// Here a.Number is an index from 0, unlike in the mail lists: 3 is the fourth number, and -1 falls
// back to the first non-empty one.
std::string getm_iptel_dest_list(const KorGrpIpTelGroup& g) {
  std::vector<std::string> items;
  for (int i = 0; i < g.To.Count && g.To.Items; ++i) {
    const KorGrpAddressee& a = g.To.Items[i];
    std::string t;
    if (a.Kind != 0) {
      t = Text(a.Text);
    } else {
      NetUser u;
      GetNetUserProperty(Text(a.Text), u);
      t = TelByIndex(u, a.Number);
    }
    if (!t.empty()) items.push_back(t);
  }
  // The mark is written even when no number was found, so an empty group gives "(TelNo)".
  return CutRecordList("(TelNo)" + Join(items, ":"));
}

// One member can add up to four numbers, one for each flag that is set and whose telephone number
// is not empty.
std::string getm_im_dest_list(const KorGrpSipImGroup& g) {
  std::vector<std::string> items;
  for (int i = 0; i < g.Count && g.Members; ++i) {
    const KorGrpSipImMember& m = g.Members[i];
    NetUser u;
    GetNetUserProperty(Text(m.UserId), u);
    for (size_t k = 0; k < 4; ++k) {
      if (m.UseTel[k] && !u.Telephone[k].empty()) items.push_back(u.Telephone[k]);
    }
  }
  return CutRecordList("(TelNo)" + Join(items, ":"));
}

// Reads lines of the form "1,number" or "0,user,index", with '#' starting a comment line. A list
// that is refused or unreadable gives an empty text, and the direct builder still writes its
// record.
std::string getm_iptel_list_text(DmState& st, std::string_view listFile) {
  static constexpr const char* fn = "getm_iptel_list_text";
  // The folder check and the open must both use this mapped path; checking the unmapped name would
  // test something other than what is read.
  const std::string file = path::MapWindowsPath(listFile);
  // The list comes with the request: read it only from the request folders.
  if (file.empty() || !RequestPathAllowed(file)) {
    LogPrintf(st.dm_log, "%s:list file refused. [%s]", fn, file.c_str());
    return {};
  }
  auto lines = ReadLines(file, 1024);
  if (!lines) {
    LogPrintf(st.dm_log, "%s:fopen(%s) error. errno=%d", fn, file.c_str(), errno);
    return {};
  }
  std::vector<std::string> items;
  for (const auto& line : *lines) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    size_t start = 0;
    // Empty fields are kept, so "1," splits into two fields and is dropped by the check for an
    // empty number, not by the field count.
    for (;;) {
      size_t c = line.find(',', start);
      f.push_back(line.substr(start, c == std::string::npos ? std::string::npos : c - start));
      if (c == std::string::npos) break;
      start = c + 1;
    }
    if (f.size() < 2) continue;
    const int kind = std::atoi(f[0].c_str());
    if (kind == 1) {
      // Entries that are too long are skipped rather than cut, since a shortened number or user ID
      // would name a different destination. Sizes are in CP932 bytes.
      if (f[1].empty() || codec::Cp932Size(f[1]) > 256) continue;
      items.push_back(f[1]);
    } else {
      if (f[1].empty() || codec::Cp932Size(f[1]) > 20) continue;
      // A missing index becomes 4, just outside 0 to 3, which makes TelByIndex search for the
      // first non-empty number. "0,u2" takes that route, while "0,u1,1" asks for exactly the
      // second number.
      const int index = f.size() > 2 && !f[2].empty() ? std::atoi(f[2].c_str()) : 4;
      NetUser u;
      GetNetUserProperty(f[1], u);
      std::string t = TelByIndex(u, index);
      if (!t.empty()) items.push_back(t);
    }
  }
  return CutRecordList("(TelNo)" + Join(items, ":"));
}

// Gives the stored location unless the lamp is remote, of type 2 and ConverterCorp is not 3. In
// that case the hosts are listed one by one: "lamp1+lamp2:10000" becomes "lamp1:lamp2:10000".
std::string getm_net_notify_record_sysplamp(DmState& st, const KorGrpPLamp& lamp) {
  static constexpr const char* fn = "getm_net_notify_record_sysplamp";
  const std::string location = Text(lamp.Location);
  if (!lamp.IsRemote || lamp.PLampType != 2 || st.ConverterCorp == 3) return location;

  // The deleter frees the list on the early returns below as well.
  std::unique_ptr<KORV_STRINGLIST, void (*)(KORV_STRINGLIST*)> list(Korv_StringList(), Delete_Korv_StringList);
  if (!list) {
    LogPrintf(st.dm_log, "%s: Korv_StringList() error. errno=%d", fn, errno);
    return {};
  }
  std::string port;
  if (!lamp.LocationFileSpecify) {
    char portText[KORVIP_PORT_TEXT_MAX] = {};
    int portNo = 0, defaultUsed = 0;
    KorvIP_SplitAddrPort(location.c_str(), list.get(), portText, &portNo, 0, &defaultUsed);
    // Only a port written in the location is recorded; one filled in by default is left out.
    if (!defaultUsed && portText[0]) port = portText;
  } else {
    std::string name = location;
    port = TakePort(name);
    std::string file = path::MapWindowsPath(name);
    // A relative file name is taken from the install folder, not from the current directory of the
    // process.
    if (!file.empty() && file[0] != '/') file = path::Join(Text(st.dm_instpath), file);
    auto lines = ReadLines(file, 1024);
    if (!lines) {
      LogPrintf(st.dm_log, "%s: Korv_StringList_LoadFromFile(%s) error. errno=%d", fn, file.c_str(), errno);
      return {};
    }
    for (const auto& l : *lines) {
      if (!l.empty()) Korv_StringList_Add(list.get(), l.c_str());
    }
  }
  std::vector<std::string> hosts;
  for (int i = 0; i < Korv_StringList_Count(list.get()); ++i) {
    if (const char* h = Korv_StringList_GetString(list.get(), i)) hosts.push_back(h);
  }
  // The port and its ':' are set aside before the cut, so a long host list cannot push them out.
  // Port 10000 takes 6 bytes off both limits.
  const size_t room = port.empty() ? 0 : port.size() + 1;
  std::string text = CutRecordList(Join(hosts, ":"), kRecordListField - 1 - room, kRecordListField - 5 - room);
  if (!port.empty()) text += ":" + port;
  return text;
}

// item and status may be null and are then read from the group file and the stack. r is assigned
// only after the last check that can fail, so a false return leaves it unchanged.
bool BuildNetNotifyRecord(DmState& st, NSTK* e, const KorGroupEntry* item, int netId,
                          const KorNotifyNetStatus* status, const RecordLine* line, NotifyRecord& r) {
  static constexpr const char* fn = "getm_net_notify_record";
  LogPrintf(st.dm_log, "%s: started.", fn);
  if (!e) return false;
  // Callers without a number of their own pass 0 and get the entry's.
  if (netId <= 0) netId = e->ns_netno;
  KorNotifyNetStatus ns{};
  if (status) {
    ns = *status;
  } else if (!KORGetNotifyNetStatus(e->NSTKID, &ns)) {
    LogPrintf(st.dm_log, "%s:KORGetNotifyNetStatus() error.%d", fn, errno);
    return false;
  }
  const std::string group = EntryGroup(st, e);
  char netText[16];
  // The four-digit form serves both as the key for the group file and as field 7: 1 becomes
  // "0001".
  std::snprintf(netText, sizeof netText, "%04d", netId);
  auto own = std::make_unique<KorGroupEntry>();
  // Declared after own, so it is destroyed first and frees the lists while the entry still exists.
  EntryGuard guard;
  if (!item) {
    // The item is found by the status's EntryNo, which is why the status has to be read first.
    if (!KORGetGroupEntryN_Full(group.c_str(), netText, ns.EntryNo, own.get())) {
      LogPrintf(st.dm_log, "%s:KORGetGroupEntryN() error.%d", fn, errno);
      return false;
    }
    guard.entry = own.get();
    item = own.get();
  }

  const int kind = item->Kind;
  const KorvMrb& m = st.dm_mrb;
  const auto medium = RecordMediumOf(kind, m.mrb_type);
  if (!medium) {
    LogPrintf(st.dm_log, "%s:no statistics record for Media=%d", fn, kind);
    return false;
  }

  r = NotifyRecord{};
  r.kind = medium->kind;
  const std::string dest = Text(item->Dest);
  // These kinds name a user in Dest, while the kinds from 256 up describe the destination in the
  // union. Kind 4 has no medium and was turned away above.
  const bool userKind = kind >= 0 && kind <= 6 && kind != 4;
  NetUser user;
  if (userKind) user = ReadUser(st, fn, dest);

  int localCom = 0;
  std::string d;
  switch (kind) {
    // An index outside 0 to 3 gives an empty destination here; the fallback of TelByIndex does not
    // apply to group items.
    case 0: d = ns.MediaIndex >= 0 && ns.MediaIndex <= 3 ? user.Telephone[static_cast<size_t>(ns.MediaIndex)] : ""; break;
    case 1: d = user.PokebellNumber; break;
    case 2: d = Join(NonEmptyMail(user), ","); break;
    case 3: d = user.FaxNumber; break;
    case 5: d = CatcherText(user.MsgHarborNAddr, user.MsgHarborLineNum); break;
    case 6: d = user.UserId; break;
    case 256: d = Text(item->u.Command.CommandLine); break;
    case 257:
      if (!item->u.PLamp.IsRemote) {
        d = "Local";
        localCom = item->u.PLamp.SerialPort;
      } else {
        d = getm_net_notify_record_sysplamp(st, item->u.PLamp);
      }
      break;
    case 258: d = WebSvrPosition(); break;
    case 259:
      if (!item->u.Board.IsRemote) {
        d = "Local";
        localCom = item->u.Board.SerialPort;
      } else {
        d = Text(item->u.Board.Location);
      }
      break;
    case 260: {
      std::vector<std::string> hosts;
      for (int i = 0; i < item->u.Desktop.NotifyCount && item->u.Desktop.Notify; ++i) {
        hosts.push_back(Text(item->u.Desktop.Notify[i].Host));
      }
      d = CutRecordList(Join(hosts, ":"), kRecordListField - 1, kRecordListField - 6);
      break;
    }
    case 262: d = getm_maildest_list(item->u.MailGroup); break;
    case 263: d = getm_iptel_dest_list(item->u.IpTelGroup); break;
    case 264: d = getm_im_dest_list(item->u.SipImGroup); break;
    default: break;
  }

  r.fields[0] = Msg(medium->message);
  r.fields[1] = d;
  // Retry counts attempts from 1, and the record holds repeats: the first attempt is written as 0.
  // The direct and indirect builders write their Retry unchanged.
  r.fields[2] = std::to_string(ns.Retry - 1);
  r.fields[3] = std::to_string(ns.NetRetry);
  r.fields[4] = RecordLineText(line, localCom);
  r.fields[5] = RecordResultText(m);
  r.fields[6] = netText;
  ContentsFields(st, fn, e, r);
  if (userKind) {
    r.fields[8] = user.UserId;
    r.fields[9] = user.UserId;  // the user file names a user by its ID
  }
  r.fields[10] = std::to_string(StackNumber(e));
  r.fields[12] = group;
  // A mail group has no single user, so its number is looked up with an empty ID.
  if (r.kind == "notify_Mail") r.fields[13] = MailNumber(e->NSTKID, userKind ? user.UserId : std::string());
  return true;
}

// Follows the group item builder, but fields 4, 7, 9, 10 and 13 stay empty, as a direct
// destination has no net, user or group to record.
bool BuildDirectNotifyRecord(DmState& st, NSTK* e, const KorNotifyDirect* dest,
                             const KorNotifyDirectStatus* status, const RecordLine* line, NotifyRecord& r) {
  static constexpr const char* fn = "getm_direct_notify_record";
  LogPrintf(st.dm_log, "%s: started.", fn);
  if (!e) return false;
  auto own = std::make_unique<KorNotifyDirect>();
  if (!dest) {
    if (!KORGetNotifyDirectNumber(e->NSTKID, own.get())) {
      LogPrintf(st.dm_log, "%s:KORGetNotifyDirectNumber() error.%d", fn, errno);
      return false;
    }
    dest = own.get();
  }
  KorNotifyDirectStatus ds{};
  if (status) {
    ds = *status;
  } else if (!KORGetNotifyDirectStatus(e->NSTKID, &ds)) {
    LogPrintf(st.dm_log, "%s:KORGetNotifyDirectStatus() error.%d", fn, errno);
    return false;
  }

  const KorvMrb& m = st.dm_mrb;
  int localCom = 0;
  std::string d;
  switch (dest->Media) {
    case 0: d = WireText(dest->u.Tel.Number); break;
    case 1: d = WireText(dest->u.Bell.Number); break;
    case 2: d = WireText(dest->u.Mail.Addr); break;
    case 3: d = WireText(dest->u.Fax.Number); break;
    case 5: d = CatcherText(WireText(dest->u.MsgHarbor.NAddr), WireText(dest->u.MsgHarbor.LineNum)); break;
    case 256: d = WireText(dest->u.Command.Text); break;
    case 257:
      if (dest->u.Relay.Remote == 0) {
        d = "Local";
        localCom = dest->u.Relay.ComNo;
      } else {
        d = WireText(dest->u.Relay.Addr);
      }
      break;
    case 258: d = WebSvrPosition(); break;
    case 263: d = getm_iptel_list_text(st, WireText(dest->u.IpTel.List)); break;
    default:
      // Media 6, 260, 262 and 264 have a kind of their own yet end here, because a direct
      // destination does not carry them.
      LogPrintf(st.dm_log, "%s:no statistics record for Media=%d", fn, dest->Media);
      return false;
  }
  const auto medium = RecordMediumOf(dest->Media, m.mrb_type);
  if (!medium) return false;

  r = NotifyRecord{};
  r.kind = medium->kind;
  r.fields[0] = Msg(medium->message);
  r.fields[1] = d;
  r.fields[2] = std::to_string(ds.Retry);
  r.fields[4] = RecordLineText(line, localCom);
  r.fields[5] = RecordResultText(m);
  ContentsFields(st, fn, e, r);
  r.fields[10] = std::to_string(StackNumber(e));
  if (r.kind == "notify_Mail") r.fields[13] = MailNumber(e->NSTKID, "");
  return true;
}

// The stack holds only a user ID, a medium and an index; the address itself is looked up when the
// record is built. A user who cannot be read still gets a record, with the ID and an empty
// destination.
bool BuildIndirectNotifyRecord(DmState& st, NSTK* e, const KorNotifyIndirect* dest,
                               const KorNotifyDirectStatus* status, const RecordLine* line, NotifyRecord& r) {
  static constexpr const char* fn = "getm_indirect_notify_record";
  LogPrintf(st.dm_log, "%s: started.", fn);
  if (!e) return false;
  KorNotifyIndirect ind{};
  if (dest) {
    ind = *dest;
  } else if (!KORGetNotifyIndirectInfo(e->NSTKID, &ind)) {
    LogPrintf(st.dm_log, "%s:KORGetNotifyIndirectInfo() error.%d", fn, errno);
    return false;
  }
  KorNotifyDirectStatus ds{};
  if (status) {
    ds = *status;
  } else if (!KORGetNotifyDirectStatus(e->NSTKID, &ds)) {
    LogPrintf(st.dm_log, "%s:KORGetNotifyDirectStatus() error.%d", fn, errno);
    return false;
  }

  const KorvMrb& m = st.dm_mrb;
  const std::string userId = WireText(ind.UserId);
  const NetUser user = ReadUser(st, fn, userId);
  const int index = ind.MediaIndex;
  std::string d;
  switch (ind.Media) {
    case 0: d = TelByIndex(user, index); break;
    case 1: d = user.PokebellNumber; break;
    case 2:
      // The index counts from 0. A value from 0 to 2 takes that address even when it is empty, and
      // another value lists the non-empty ones.
      d = index >= 0 && index <= 2 ? user.MailAddress[static_cast<size_t>(index)] : Join(NonEmptyMail(user), ",");
      break;
    case 3: d = user.FaxNumber; break;
    case 5: d = CatcherText(user.MsgHarborNAddr, user.MsgHarborLineNum); break;
    case 6: d = user.UserId; break;
    default:
      LogPrintf(st.dm_log, "%s:no statistics record for Media=%d", fn, ind.Media);
      return false;
  }
  const auto medium = RecordMediumOf(ind.Media, m.mrb_type);
  if (!medium) return false;

  r = NotifyRecord{};
  r.kind = medium->kind;
  r.fields[0] = Msg(medium->message);
  r.fields[1] = d;
  r.fields[2] = std::to_string(ds.Retry);
  r.fields[4] = RecordLineText(line, 0);
  r.fields[5] = RecordResultText(m);
  ContentsFields(st, fn, e, r);
  r.fields[8] = user.UserId;
  r.fields[9] = user.UserId;
  r.fields[10] = std::to_string(StackNumber(e));
  if (r.kind == "notify_Mail") r.fields[13] = MailNumber(e->NSTKID, "");
  return true;
}

// The two kinds are judged separately. A final record goes to both; an earlier attempt goes to a
// kind unless its AllNotifyReport is 0, so an attempt can appear under notify_Total alone.
void WriteNotifyRecord(DmState& st, const NotifyRecord& r, int final) {
  const std::string ini = Text(st.dm_regini);
  stats::RecordWriteOptions o;
  o.settings = [ini](std::string_view kind) { return stats::ReadRecordSettingsFromIni(ini, kind); };
  o.log = st.dm_log;
  auto wanted = [&](std::string_view kind) {
    return final || profile::ReadInt(ini, stats::RecordSection(kind), "AllNotifyReport", 1) != 0;
  };
  if (wanted(r.kind)) stats::Korv_Add_Record(r.kind, r.fields, o);
  if (wanted(kTotalKind)) stats::Korv_Add_Record(kTotalKind, r.fields, o);
}

void getm_net_notify_record(DmState& st, NSTK* e, const KorGroupEntry* item, int netId,
                            const KorNotifyNetStatus* status, int final, const RecordLine* line) {
  NotifyRecord r;
  if (BuildNetNotifyRecord(st, e, item, netId, status, line, r)) WriteNotifyRecord(st, r, final);
}

void getm_direct_notify_record(DmState& st, NSTK* e, const KorNotifyDirect* dest,
                               const KorNotifyDirectStatus* status, int final, const RecordLine* line) {
  NotifyRecord r;
  if (BuildDirectNotifyRecord(st, e, dest, status, line, r)) WriteNotifyRecord(st, r, final);
}

void getm_indirect_notify_record(DmState& st, NSTK* e, const KorNotifyIndirect* dest,
                                 const KorNotifyDirectStatus* status, int final, const RecordLine* line) {
  NotifyRecord r;
  if (BuildIndirectNotifyRecord(st, e, dest, status, line, r)) WriteNotifyRecord(st, r, final);
}

void getm_register_walk_records() {
  notify_GRD_set_statistics(
      [](DmState& st, NSTK* e, const KorGroupEntry& item, const std::string&, bool lastCircuit) {
        // Net 0 and the null status make the builder use the entry's own net number and the status
        // saved on the stack, which must be up to date when the walk calls this. The last circuit
        // makes the record final.
        getm_net_notify_record(st, e, &item, 0, nullptr, lastCircuit ? 1 : 0, nullptr);
      });
}

}  // namespace korv::notify
