// The mail-monitor records in web-console replies and requests.
#include "mmreply.h"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

#include "KvNotify.h"
#include "MailMonRules.h"
#include "cascdat.h"
#include "korv/text.h"
#include "korvdat.h"
#include "netdat.h"
#include "nmonreply.h"
#include "webcore/frame.h"
#include "webcore/rules.h"

namespace wcmailmon {

using korv::webcore::IsStorableText;

namespace {

// Two of these texts end in a full-width colon without a space, the others in a colon and a space.
// The detail is appended directly, so the ending decides how the log line reads.
constexpr std::string_view kReadError = "メール受信監視情報の読込みに失敗しました。詳細: ";
constexpr std::string_view kWriteError = "メール受信監視情報の書き込みに失敗しました。詳細: ";
constexpr std::string_view kFilterWriteError = "フィルタリング情報の書き込みに失敗しました。詳細：";
constexpr std::string_view kSystemWriteError = "メール受信監視システム情報の書き込みに失敗しました。詳細：";
constexpr std::string_view kCalWriteError = "カレンダーの書き込みに失敗しました。詳細: ";
constexpr std::string_view kSchWriteError = "スケジュールの書き込みに失敗しました。詳細: ";
// A default no request value can hold: tells an absent key from an empty one.
constexpr std::string_view kAbsent = "\x01\x02";
// Applied to each text value taken from the request; the account name must also meet the shorter
// limit below.
constexpr size_t kValueMaxBytes = 2047;  // what the profile readers take of one value
constexpr size_t kAccountMaxBytes = 50;  // as the settings window takes it

// An empty secret goes out empty, so the console can tell "none stored" from "stored".
// AccountFromRequest relies on this: a console that sends back what it was given passes in both
// cases.
std::string Mask(const std::string& stored) { return stored.empty() ? std::string() : std::string(kPasswordMask); }

// The request's value refused, its key named (and why, where a rule says it).
[[noreturn]] void Refuse(std::string_view key, std::string_view fault = {}) {
  // For a bad port the text ends in "キー[POP3PortNumber]", followed by ": " and the reason if there
  // is one. RefuseValue must not return, or the [[noreturn]] promise the callers build on is
  // broken.
  korv::webcore::RefuseValue(std::string(kReadError) + "値が不正です。キー[" + std::string(key) + "]" +
                             (fault.empty() ? std::string() : ": " + std::string(fault)));
}

// Wraps what is not a TKorvException already behind the text.
template <class F>
void Wrapped(std::string_view text, F&& f) {
  try {
    f();
  } catch (const TKorvException&) {
    // This handler has to stay ahead of the general one, otherwise a failure that is already
    // worded would get a second prefix.
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(text) + e.what());
  }
}

// Writes keys into one section of a reply that must outlive it. The lower-case methods write
// whatever they are given. The overrides serve KorvWriteKeys: they drop keys not meant for the
// console and mask secret strings. A secret written through str() has to be masked by the caller.
struct Out final : TKorvKeyWriter {
  Out(TKorvMemMsgFile& reply, std::string section) : reply(reply), section(std::move(section)) {}
  TKorvMemMsgFile& reply;
  std::string section;
  void str(std::string_view key, std::string_view v) { reply.WriteString(section, key, v); }
  void num(std::string_view key, int v) { reply.WriteInteger(section, key, v); }
  void flag(std::string_view key, bool v) { reply.WriteBool(section, key, v); }
  // A key of the block's table: a secret as the mask.
  void Str(const TKorvKeyDef& d, std::string_view key, const std::string& v) override {
    if (d.Console) str(key, d.Secret ? Mask(v) : v);
  }
  void Num(const TKorvKeyDef& d, std::string_view key, int v) override {
    if (d.Console) num(key, v);
  }
  void Flag(const TKorvKeyDef& d, std::string_view key, bool v) override {
    if (d.Console) flag(key, v);
  }
};

// The fifty keys of the web console's notification block in its order. A
// key of the block's table goes out with the block's value; the others are
// made from the block's lists, or go out as a new account has them. Every
// other key of the table the console carries follows them.
struct ReplyKey {
  std::string_view Key;
  std::string_view Fixed;                          // the value when there is no Made
  // Used when FromTable is false, and then takes precedence over Fixed.
  std::string (*Made)(const TKorvNotifyCmn&) = nullptr;
  // When set, Made and Fixed are ignored and the value comes from the block's key table.
  bool FromTable = false;
};

// The console's layout has room for one address and one command, so only the first of each list
// goes out. Both helpers give null for an empty list, and their users turn that into an empty
// string.
const TKorvNotifyMail* FirstMail(const TKorvNotifyCmn& n) { return n.MailList.Count() > 0 ? n.MailList.Get(0) : nullptr; }
const TKorvNotifyCmd* FirstCmd(const TKorvNotifyCmn& n) { return n.CmdList.Count() > 0 ? n.CmdList.Get(0) : nullptr; }

constexpr ReplyKey Table(std::string_view key) { return {key, {}, nullptr, true}; }

// Array order is output order. Each Table() name must exist in KorvNotifyKeys(), or every reply
// that writes this block fails. PLampUseConverter is no stored key of its own here: it is "1"
// exactly when PLampType is 2.
const ReplyKey kNotifyReply[] = {
    {"UseTel", "0"},
    {"TelNo", ""},
    {"TelMessage", ""},
    {"TelMessageType", "3"},
    {"TelUseTp", "0"},
    {"UseBell", "0"},
    {"BellNo", ""},
    {"BellMessage", ""},
    {"BellMsgType", "3"},
    {"BellCorp", ""},
    Table("UseMail"),
    {"MailAddr", {}, [](const TKorvNotifyCmn& n) { return FirstMail(n) ? FirstMail(n)->Address : std::string(); }},
    {"MailFile", {}, [](const TKorvNotifyCmn& n) { return FirstMail(n) ? FirstMail(n)->MessageFile : std::string(); }},
    {"MailType", "0"},
    {"UseCatcher", "0"},
    {"CatcherAddress", ""},
    {"CatcherNo", ""},
    {"CatcherPassword", ""},
    {"CatcherFile", ""},
    {"CatcherType", "1"},
    Table("UseNet"),
    {"NetID", {}, [](const TKorvNotifyCmn& n) { return KorvCommaText(n.NetIDList); }},
    Table("NetTelMsg"),
    {"NetTelMsgType", "3"},
    {"NetTelUseTp", "0"},
    Table("NetBellMsg"),
    Table("NetBellMsgType"),
    {"NetMailFile", ""},
    {"NetMailType", "1"},
    {"NetCatchFile", ""},
    {"NetCatchType", "1"},
    {"NetNoNofifyID", "0"},
    {"UseFax", "0"},
    {"FaxNo", ""},
    {"FaxType", "1"},
    {"FaxFile", ""},
    Table("UseCommand"),
    {"Command", {}, [](const TKorvNotifyCmn& n) { return FirstCmd(n) ? FirstCmd(n)->Command : std::string(); }},
    {"CommandType", "0"},
    Table("UsePLamp"),
    Table("PLampOn"),
    Table("PLampAutoOff"),
    Table("PLampInterval"),
    Table("RelayNo"),
    Table("PLampComNo"),
    Table("PLampRemote"),
    Table("PLampAddr"),
    Table("PLampType"),
    Table("PLampPass"),
    {"PLampUseConverter", {}, [](const TKorvNotifyCmn& n) { return std::string(n.PLampType == 2 ? "1" : "0"); }},
};

void NotifyBlockToReply(const TKorvNotifyCmn& n, Out& o) {
  const auto& table = KorvNotifyKeys();
  // Collects all the names of the fixed list, whatever their source, so that the closing loop does
  // not write a key a second time when the table holds it too.
  std::set<std::string_view> named;
  for (const ReplyKey& k : kNotifyReply) {
    named.insert(k.Key);
    if (k.FromTable) {
      const TKorvFieldKey<TKorvNotifyCmn>* key = table.Find(k.Key);
      // The two lists disagree, and the reply would lack a key the console expects. Wrapped in
      // AccountToReply turns this into the account's write error.
      if (!key) throw std::out_of_range("key " + std::string(k.Key) + " is not in the notification block's table");
      // Going through the table writer keeps its rules in force for listed keys as well: PLampPass
      // is masked if the table marks it secret, and a key not marked for the console stays out.
      KorvWriteKeys(std::span(key, 1), o, n);
    } else {
      o.str(k.Key, k.Made ? k.Made(n) : std::string(k.Fixed));
    }
  }
  for (const auto& key : table.All())
    if (key.Def.Console && !named.count(key.Def.Key)) KorvWriteKeys(std::span(&key, 1), o, n);
}

// A condition as the web console writes it: target, text, method. A rule
// has five; one the rule does not hold goes out as a new condition, so the
// console always reads three elements.
std::string ConditionText(const TKorvMlMonFilter& f, int i) {
  const TKorvMlMonCondition none;
  // With two conditions held, indexes 0 and 1 give those and 2 to 4 fall back to a
  // default-constructed one. A rule without a condition list gives five defaults.
  const TKorvMlMonCondition* held = f.Conditions && i < f.Conditions->Count() ? f.Conditions->Get(i) : nullptr;
  const TKorvMlMonCondition& c = held ? *held : none;
  return KorvCommaText({std::to_string(c.Target), c.FilterString, std::to_string(c.Condition)});
}

// Writes a fixed set of keys per rule, empty or not. Unlike the notification block, the lamp keys
// are written directly here, so the password needs its own Mask call.
void FilterToReply(const TKorvMlMonFilter& f, Out& o) {
  o.flag("UseFilter", f.UseFilter);
  o.str("FilterComment", f.FilterComment);
  o.num("FilterAndOr", f.FilterAndOr);
  o.str("FilterNotify", "");
  o.flag("MailReturn", f.MailReturn);
  o.flag("MailRetWeek", f.MailRetWeek);
  o.flag("MailRetHoliday", f.MailRetHoliday);
  o.str("MailRetFile", f.MailRetFile);
  o.str("RetFileHoliday", f.RetFileHoliday);
  o.flag("MailRetSchedule", f.MailRetSchedule);
  o.str("MailRetSchFile", f.MailRetSchFile);
  o.flag("MailForward", f.MailForward);
  o.flag("MailFwWeek", f.MailFwWeek);
  o.flag("MailFwHoliday", f.MailFwHoliday);
  o.str("MailFwAddr", f.MailFwAddr);
  o.str("FwAddrHoliday", f.FwAddrHoliday);
  o.flag("MailFwSchedule", f.MailFwSchedule);
  o.str("MailFwSchFile", f.MailFwSchFile);
  o.flag("UsePLamp", f.UsePLamp);
  o.num("PLampOn", f.PLampOn);
  o.flag("PLampAutoOff", f.PLampAutoOff);
  o.num("PLampInterval", f.PLampInterval);
  o.str("RelayNo", f.RelayNo);
  o.str("PLampComNo", std::to_string(f.PLampComNo));
  o.flag("PLampRemote", f.PLampRemote);
  o.str("PLampAddr", f.PLampAddr);
  o.str("PLampPass", Mask(f.PLampPass));
  o.num("PLampType", f.PLampType);
  o.flag("UseCommand", f.UseCommand);
  const TKorvNotifyCmd* cmd = f.CmdList.Count() > 0 ? f.CmdList.Get(0) : nullptr;
  o.str("Command", cmd ? cmd->Command : "");
  o.flag("ReadMail", f.ReadMail);
  o.flag("UseSound", f.UseSound);
  o.str("Sound", f.Sound);
  // The count must match the five conditions the console reads for each rule, however many are
  // stored.
  for (int i = 0; i < 5; ++i) o.str("FlCondition" + std::to_string(i), ConditionText(f, i));
}

// The names an account's files are made with: "MAL" (the settings window)
// or "MMN", the file key, then one of the tails; a filter's schedule may
// also carry a drawn number: "_R" or "_F", four digits, ".sch".
bool IsOwnName(std::string_view name, std::string_view key, std::initializer_list<std::string_view> tails,
               std::string_view numbered = {}) {
  // For key "0012" and tail ".cal", the accepted names are "MAL0012.cal" and "MMN0012.cal". The
  // whole rest must equal the tail, so nothing may follow it.
  for (std::string_view prefix : {"MAL", "MMN"}) {
    const std::string stem = std::string(prefix) + std::string(key);
    if (name.substr(0, stem.size()) != stem) continue;
    const std::string_view rest = name.substr(stem.size());
    for (std::string_view tail : tails)
      if (rest == tail) return true;
    // For "_R" the rest must be 10 characters, as in "_R0042.sch": the digits at 2 to 5, the
    // ending from 6. The length is tested first, which keeps the later substr calls and iterators
    // within the text.
    if (!numbered.empty() && rest.size() == numbered.size() + 8 && rest.substr(0, numbered.size()) == numbered &&
        rest.substr(numbered.size() + 4) == ".sch" &&
        std::all_of(rest.begin() + numbered.size(), rest.begin() + numbered.size() + 4,
                    [](char c) { return c >= '0' && c <= '9'; }))
      return true;
  }
  return false;
}

void CheckName(const std::string& folder, const std::string& name, std::string_view key, std::string_view what,
               std::initializer_list<std::string_view> tails, std::string_view numbered = {}) {
  // An empty name means that no file is set, which is allowed.
  if (name.empty()) return;
  // Both tests are needed: the first ties the name to this account's key, the second judges it
  // against the folder.
  if (!IsOwnName(name, key, tails, numbered) || !korv::webcore::IsUsableName(folder, name))
    korv::webcore::RefuseValue(std::string(kReadError) + "ファイル名が不正です。" + std::string(what) + "[" + name + "]");
}

}  // namespace

// Accepts "0000" to "9998". The key becomes part of a file name ("MAL" + key + ".dat"), so nothing
// but digits may pass. An empty key fails too; callers that allow one test for it beforehand.
bool IsFileKey(std::string_view key) {
  if (key.size() != 4) return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  return key != "9999";
}

// Must run before LoadFromFile, as both callers do, so that the names are checked before the
// account class works with them. It reads the raw file and throws at the first bad name, leaving
// the file as it is.
void CheckStoredNames(const std::string& dataFile) {
  const std::string folder = TKorvRegDat::GetMailChkDir();
  TKorvMemIniFile ini(dataFile);
  // The key comes from the file itself, not from the request, so the names are compared with the
  // key they were stored beside.
  const std::string key = ini.ReadString("Own", "FileKey", "");
  // A key that is none leaves no name in a form of its own.
  CheckName(folder, ini.ReadString("Own", "MMonCalFile", ""), key, "MMonCalFile", {".cal"});
  CheckName(folder, ini.ReadString("Own", "MMonSchFile", ""), key, "MMonSchFile", {".sch"});
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  for (const std::string& s : sections) {
    // Takes the default filter and any section whose name begins with "Filter", such as "Filter0".
    // Other sections are not searched for schedule names.
    if (s != "_Filter_Default" && s.compare(0, 6, "Filter") != 0) continue;
    // For key "0012" both "MAL0012_R.sch" and "MMN0012_R0042.sch" pass here. The "_F" form passes
    // only as the forwarding schedule below.
    CheckName(folder, ini.ReadString(s, "MailRetSchFile", ""), key, "MailRetSchFile", {"_R.sch"}, "_R");
    CheckName(folder, ini.ReadString(s, "MailFwSchFile", ""), key, "MailFwSchFile", {"_F.sch"}, "_F");
  }
}

void SettingsToReply(const TKorvMailMonList& l, TKorvMemMsgFile& reply) {
  Wrapped(kSystemWriteError, [&] {
    Out o{reply, "SYSTEM"};
    o.num("IntervalTime", l.IntervalTime);
    o.flag("AllowCommand", l.AllowCommand);
    o.str("Password", Mask(l.Password));
    o.str("CmdPassword", Mask(l.CmdPassword));
    o.num("SaveSendMail", l.SaveSendMail);
    o.num("SaveRecvMail", l.SaveRecvMail);
    o.num("SaveMailInterval", l.SaveMailInterval);
    o.flag("NoSaveMAilHeader", l.NoSaveMAilHeader);
    o.str("SaveMailExtention", l.SaveMailExtention);
  });
}

// Key "0012" gives the sections "0012-Own", "0012-Notify" and "0012-Filter0" onwards. The filters
// have a wrapper of their own, so a failure there carries the filter text instead of the account
// text.
void AccountToReply(const TKorvMailMonItem& a, TKorvMemMsgFile& reply) {
  Wrapped(kWriteError, [&] {
    Out o{reply, a.FileKey + "-Own"};
    o.str("Account", a.Account);
    o.str("FileKey", a.FileKey);
    o.str("Comment", a.Comment);
    o.str("POP3AccountName", a.POP3AccountName);
    o.str("Password", Mask(a.Password));
    o.str("POP3address", a.POP3address);
    o.str("POP3PortNumber", a.POP3PortNumber);
    o.str("MailAddress", a.MailAddress);
    o.flag("DeleteServerMail", a.DeleteServerMail);
    // The console knows only a yes or no here; AccountFromRequest turns it back into MonitorType 1
    // or 0.
    o.flag("ReceivesMail", a.MonitorType == 1);
    o.flag("SaveReceivedMail", a.SaveReceivedMail);
    o.flag("MMonCal", a.MMonCal);
    o.str("MMonCalFile", a.MMonCalFile);
    o.flag("MMonSch", a.MMonSch);
    o.str("MMonSchFile", a.MMonSchFile);

    // What the account does with a mail no filter takes.
    const TKorvMlMonFilter& d = *a.DefaultFilter;
    // This section joins the default filter's mail handling with its notification block, both
    // taken from the same object. DefaultFilter is dereferenced without a test, so a loaded
    // account must have one.
    Out n{reply, a.FileKey + "-Notify"};
    n.flag("MailForward", d.MailForward);
    n.flag("MailFwWeek", d.MailFwWeek);
    n.flag("MailFwHoliday", d.MailFwHoliday);
    n.str("MailFwAddr", d.MailFwAddr);
    n.str("FwAddrHoliday", d.FwAddrHoliday);
    n.flag("MailReturn", d.MailReturn);
    n.flag("MailRetWeek", d.MailRetWeek);
    n.flag("MailRetHoliday", d.MailRetHoliday);
    n.str("MailRetFile", d.MailRetFile);
    n.str("ReplyToAddress", d.ReplyToAddress);
    n.flag("ReadMail", d.ReadMail);
    n.str("RetFileHoliday", d.RetFileHoliday);
    n.flag("MailFwSchedule", d.MailFwSchedule);
    n.str("MailFwSchFile", d.MailFwSchFile);
    n.flag("MailRetSchedule", d.MailRetSchedule);
    n.str("MailRetSchFile", d.MailRetSchFile);
    n.flag("UseSound", d.UseSound);
    n.str("Sound", d.Sound);
    NotifyBlockToReply(d, n);
    n.str("UnFilterNotify", "99");
  });
  Wrapped(kFilterWriteError, [&] {
    for (int i = 0; i < a.Count(); ++i) {
      // An empty slot is skipped but keeps its number: with slot 1 empty, the sections are Filter0
      // and Filter2.
      if (!a.Get(i)) continue;
      Out f{reply, a.FileKey + "-Filter" + std::to_string(i)};
      FilterToReply(*a.Get(i), f);
    }
  });
}

// The section is named after the account, not the file key as in AccountToReply. An account
// without a calendar adds nothing.
void CalenderToReply(const TKorvMailMonItem& a, TKorvMemMsgFile& reply) {
  Wrapped(kCalWriteError, [&] {
    if (a.Calender) a.Calender->WriteToReply(reply, a.Account);
  });
}

// For an account "info" the sections are "info", "info-Forward", "info-Reply" and, for filter 2,
// "info-Filter2R" and "info-Filter2F". Only schedules that exist are written. The filter numbers
// are list positions, the same as in AccountToReply.
void SchedulesToReply(const TKorvMailMonItem& a, TKorvMemMsgFile& reply) {
  Wrapped(kSchWriteError, [&] {
    const TKorvMlMonFilter& d = *a.DefaultFilter;
    if (a.Schedule) wcnetmon::ScheduleToReply(*a.Schedule, reply, a.Account);
    if (d.FwSchedule) wcnetmon::ScheduleToReply(*d.FwSchedule, reply, a.Account + "-Forward");
    if (d.RetSchedule) wcnetmon::ScheduleToReply(*d.RetSchedule, reply, a.Account + "-Reply");
    for (int i = 0; i < a.Count(); ++i) {
      const TKorvMlMonFilter* f = a.Get(i);
      if (!f) continue;
      const std::string s = a.Account + "-Filter" + std::to_string(i);
      if (f->RetSchedule) wcnetmon::ScheduleToReply(*f->RetSchedule, reply, s + "R");
      if (f->FwSchedule) wcnetmon::ScheduleToReply(*f->FwSchedule, reply, s + "F");
    }
  });
}

// Lays the request over the account in place, key by key. A refusal throws halfway and leaves
// earlier fields already changed, so the caller must drop the item then; RegisterMailMonAccount
// saves only after this returns.
void AccountFromRequest(TKorvMailMonItem& a, TKorvMemIniFile& ini) {
  // Gives nullopt for a key the request lacks and an empty string for one sent empty. The first
  // leaves a field alone, the second clears it.
  auto raw = [&](std::string_view key) -> std::optional<std::string> {
    std::string v = ini.ReadString("Own", key, kAbsent);
    if (v == kAbsent) return std::nullopt;
    if (const std::string f = korv::webcore::TextFault(v, kValueMaxBytes); !f.empty()) Refuse(key, f);
    return v;
  };
  auto text = [&](std::string_view key, std::string& field) {
    if (auto v = raw(key)) field = *v;
  };
  // The present value serves as the default, so an absent key changes nothing.
  auto flag = [&](std::string_view key, bool& field) { field = ini.ReadBool("Own", key, field); };

  text("Account", a.Account);
  text("Comment", a.Comment);
  text("POP3AccountName", a.POP3AccountName);
  flag("MMonCal", a.MMonCal);
  flag("MMonSch", a.MMonSch);
  // The mask keeps the stored secret; any other value is the new one in clear.
  if (auto v = raw("Password")) {
    // The mask stands for a stored secret: with none stored it is no value.
    if (*v == kPasswordMask && a.Password.empty()) Refuse("Password");
    // The mask leaves the stored secret, an empty value removes it, and anything else is
    // enciphered before it is kept. Encoding the mask itself would replace the real password with
    // the mask text.
    if (*v != kPasswordMask) a.Password = v->empty() ? "" : TKorvCrypt().Encode(*v);
  }
  text("POP3address", a.POP3address);
  if (auto v = raw("POP3PortNumber")) {
    const std::string p = korv::text::TrimControls(*v);
    // At most five digits keeps std::stoi below from overflowing: the largest input is 99999,
    // which the range test refuses. An empty port is refused as well, while an absent one keeps
    // the stored port.
    bool digits = !p.empty() && p.size() <= 5;
    for (char c : p) digits = digits && c >= '0' && c <= '9';
    // The digit test comes first, so std::stoi sees nothing but one to five digits.
    if (!digits || std::stoi(p) < 1 || std::stoi(p) > 65535) Refuse("POP3PortNumber");
    a.POP3PortNumber = p;
  }
  text("MailAddress", a.MailAddress);
  flag("DeleteServerMail", a.DeleteServerMail);
  // Seeded from the stored type, so that an absent key keeps the present choice. MonitorType is 0
  // or 1 afterwards.
  bool receives = a.MonitorType == 1;
  flag("ReceivesMail", receives);
  a.MonitorType = receives ? 1 : 0;
  flag("SaveReceivedMail", a.SaveReceivedMail);
  // The account names the received mail files: the settings window's rule
  // (its warning box has no place here; the refusal names the key).
  const auto keep = KorvMailMonWarning;
  // The warning hook is shared state outside this function, so it is silenced only for the one
  // call that may use it.
  KorvMailMonWarning = [](const std::string&) {};
  const bool nameOk = CheckAccountName(a.Account);
  // Put back before the refusals below, which throw and would otherwise leave the hook silenced.
  KorvMailMonWarning = keep;
  // Judges the final name, whether it came from the request or from the stored file. A new account
  // whose request has no Account key is therefore refused here.
  if (korv::text::TrimControls(a.Account).empty() || !nameOk) Refuse("Account");
  if (const std::string f = korv::webcore::TextFault(a.Account, kAccountMaxBytes); !f.empty()) Refuse("Account", f);
}

}  // namespace wcmailmon
