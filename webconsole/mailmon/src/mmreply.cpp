// The mail-monitor records in web-console replies and requests.
#include "mmreply.h"

#include <algorithm>
#include <optional>

#include "KvNotify.h"
#include "MailMonRules.h"
#include "cascdat.h"
#include "korv/text.h"
#include "korvdat.h"
#include "netdat.h"
#include "nmonreply.h"
#include "webcore/rules.h"

namespace wcmailmon {

using korv::webcore::IsStorableText;

namespace {

constexpr std::string_view kReadError = "メール受信監視情報の読込みに失敗しました。詳細: ";
constexpr std::string_view kWriteError = "メール受信監視情報の書き込みに失敗しました。詳細: ";
constexpr std::string_view kFilterWriteError = "フィルタリング情報の書き込みに失敗しました。詳細：";
constexpr std::string_view kSystemWriteError = "メール受信監視システム情報の書き込みに失敗しました。詳細：";
constexpr std::string_view kCalWriteError = "カレンダーの書き込みに失敗しました。詳細: ";
constexpr std::string_view kSchWriteError = "スケジュールの書き込みに失敗しました。詳細: ";
// A default no request value can hold: tells an absent key from an empty one.
constexpr std::string_view kAbsent = "\x01\x02";
constexpr size_t kValueMaxBytes = 2047;  // what the profile readers take of one value
constexpr size_t kAccountMaxBytes = 50;  // as the settings window takes it

std::string Mask(const std::string& stored) { return stored.empty() ? std::string() : std::string(kPasswordMask); }

[[noreturn]] void Refuse(std::string_view key) {
  throw TKorvException(std::string(kReadError) + "値が不正です。キー[" + std::string(key) + "]");
}

// Wraps what is not a TKorvException already behind the text.
template <class F>
void Wrapped(std::string_view text, F&& f) {
  try {
    f();
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(text) + e.what());
  }
}

struct Out {
  TKorvMemMsgFile& reply;
  std::string section;
  void str(std::string_view key, std::string_view v) { reply.WriteString(section, key, v); }
  void num(std::string_view key, int v) { reply.WriteInteger(section, key, v); }
  void flag(std::string_view key, bool v) { reply.WriteBool(section, key, v); }
};

// The fifty keys of the web console's notification block, from the class
// library's block. What it has no place for goes out as a new account has it.
void NotifyBlockToReply(const TKorvNotifyCmn& n, Out& o) {
  const TKorvNotifyMail* mail = n.MailList.Count() > 0 ? n.MailList.Get(0) : nullptr;
  const TKorvNotifyCmd* cmd = n.CmdList.Count() > 0 ? n.CmdList.Get(0) : nullptr;
  o.flag("UseTel", false);
  o.str("TelNo", "");
  o.str("TelMessage", "");
  o.num("TelMessageType", 3);
  o.flag("TelUseTp", false);
  o.flag("UseBell", false);
  o.str("BellNo", "");
  o.str("BellMessage", "");
  o.num("BellMsgType", 3);
  o.str("BellCorp", "");
  o.flag("UseMail", n.UseMail);
  o.str("MailAddr", mail ? mail->Address : "");
  o.str("MailFile", mail ? mail->MessageFile : "");
  o.str("MailType", "0");
  o.flag("UseCatcher", false);
  o.str("CatcherAddress", "");
  o.str("CatcherNo", "");
  o.str("CatcherPassword", "");
  o.str("CatcherFile", "");
  o.str("CatcherType", "1");
  o.flag("UseNet", n.UseNet);
  o.str("NetID", KorvCommaText(n.NetIDList));
  o.str("NetTelMsg", n.NetTelMsg);
  o.num("NetTelMsgType", 3);
  o.flag("NetTelUseTp", false);
  o.str("NetBellMsg", n.NetBellMsg);
  o.num("NetBellMsgType", n.NetBellMsgType);
  o.str("NetMailFile", "");
  o.str("NetMailType", "1");
  o.str("NetCatchFile", "");
  o.str("NetCatchType", "1");
  o.flag("NetNoNofifyID", false);
  o.flag("UseFax", false);
  o.str("FaxNo", "");
  o.num("FaxType", 1);
  o.str("FaxFile", "");
  o.flag("UseCommand", n.UseCommand);
  o.str("Command", cmd ? cmd->Command : "");
  o.num("CommandType", 0);
  o.flag("UsePLamp", n.UsePLamp);
  o.num("PLampOn", n.PLampOn);
  o.flag("PLampAutoOff", n.PLampAutoOff);
  o.num("PLampInterval", n.PLampInterval);
  o.str("RelayNo", n.RelayNo);
  o.num("PLampComNo", n.PLampComNo);
  o.flag("PLampRemote", n.PLampRemote);
  o.str("PLampAddr", n.PLampAddr);
  o.num("PLampType", n.PLampType);
  o.str("PLampPass", Mask(n.PLampPass));
  o.flag("PLampUseConverter", n.PLampType == 2);
}

// A condition as the web console writes it: target, text, method. A rule
// has five; one the rule does not hold goes out as a new condition, so the
// console always reads three elements.
std::string ConditionText(const TKorvMlMonFilter& f, int i) {
  const TKorvMlMonCondition none;
  const TKorvMlMonCondition* held = f.Conditions && i < f.Conditions->Count() ? f.Conditions->Get(i) : nullptr;
  const TKorvMlMonCondition& c = held ? *held : none;
  return KorvCommaText({std::to_string(c.Target), c.FilterString, std::to_string(c.Condition)});
}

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
  for (int i = 0; i < 5; ++i) o.str("FlCondition" + std::to_string(i), ConditionText(f, i));
}

// The names an account's files are made with: "MAL" (the settings window)
// or "MMN", the file key, then one of the tails; a filter's schedule may
// also carry a drawn number: "_R" or "_F", four digits, ".sch".
bool IsOwnName(std::string_view name, std::string_view key, std::initializer_list<std::string_view> tails,
               std::string_view numbered = {}) {
  for (std::string_view prefix : {"MAL", "MMN"}) {
    const std::string stem = std::string(prefix) + std::string(key);
    if (name.substr(0, stem.size()) != stem) continue;
    const std::string_view rest = name.substr(stem.size());
    for (std::string_view tail : tails)
      if (rest == tail) return true;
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
  if (name.empty()) return;
  if (!IsOwnName(name, key, tails, numbered) || !korv::webcore::IsUsableName(folder, name))
    throw TKorvException(std::string(kReadError) + "ファイル名が不正です。" + std::string(what) + "[" + name + "]");
}

}  // namespace

bool IsFileKey(std::string_view key) {
  if (key.size() != 4) return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  return key != "9999";
}

void CheckStoredNames(const std::string& dataFile) {
  const std::string folder = TKorvRegDat::GetMailChkDir();
  TKorvMemIniFile ini(dataFile);
  const std::string key = ini.ReadString("Own", "FileKey", "");
  // A key that is none leaves no name in a form of its own.
  CheckName(folder, ini.ReadString("Own", "MMonCalFile", ""), key, "MMonCalFile", {".cal"});
  CheckName(folder, ini.ReadString("Own", "MMonSchFile", ""), key, "MMonSchFile", {".sch"});
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  for (const std::string& s : sections) {
    if (s != "_Filter_Default" && s.compare(0, 6, "Filter") != 0) continue;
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
    o.flag("ReceivesMail", a.MonitorType == 1);
    o.flag("SaveReceivedMail", a.SaveReceivedMail);
    o.flag("MMonCal", a.MMonCal);
    o.str("MMonCalFile", a.MMonCalFile);
    o.flag("MMonSch", a.MMonSch);
    o.str("MMonSchFile", a.MMonSchFile);

    // What the account does with a mail no filter takes.
    const TKorvMlMonFilter& d = *a.DefaultFilter;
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
      if (!a.Get(i)) continue;
      Out f{reply, a.FileKey + "-Filter" + std::to_string(i)};
      FilterToReply(*a.Get(i), f);
    }
  });
}

void CalenderToReply(const TKorvMailMonItem& a, TKorvMemMsgFile& reply) {
  Wrapped(kCalWriteError, [&] {
    if (a.Calender) a.Calender->WriteToReply(reply, a.Account);
  });
}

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

void AccountFromRequest(TKorvMailMonItem& a, TKorvMemIniFile& ini) {
  auto raw = [&](std::string_view key) -> std::optional<std::string> {
    std::string v = ini.ReadString("Own", key, kAbsent);
    if (v == kAbsent) return std::nullopt;
    if (!IsStorableText(v, kValueMaxBytes)) Refuse(key);
    return v;
  };
  auto text = [&](std::string_view key, std::string& field) {
    if (auto v = raw(key)) field = *v;
  };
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
    if (*v != kPasswordMask) a.Password = v->empty() ? "" : TKorvCrypt().Encode(*v);
  }
  text("POP3address", a.POP3address);
  if (auto v = raw("POP3PortNumber")) {
    const std::string p = korv::text::TrimControls(*v);
    bool digits = !p.empty() && p.size() <= 5;
    for (char c : p) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stoi(p) < 1 || std::stoi(p) > 65535) Refuse("POP3PortNumber");
    a.POP3PortNumber = p;
  }
  text("MailAddress", a.MailAddress);
  flag("DeleteServerMail", a.DeleteServerMail);
  bool receives = a.MonitorType == 1;
  flag("ReceivesMail", receives);
  a.MonitorType = receives ? 1 : 0;
  flag("SaveReceivedMail", a.SaveReceivedMail);
  // The account names the received mail files: the settings window's rule
  // (its warning box has no place here; the refusal names the key).
  const auto keep = KorvMailMonWarning;
  KorvMailMonWarning = [](const std::string&) {};
  const bool nameOk = CheckAccountName(a.Account);
  KorvMailMonWarning = keep;
  if (korv::text::TrimControls(a.Account).empty() || !nameOk || !IsStorableText(a.Account, kAccountMaxBytes))
    Refuse("Account");
}

}  // namespace wcmailmon
