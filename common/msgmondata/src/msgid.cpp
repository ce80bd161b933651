// The message-ID notification rules, their elements and the rule list.
#include "Kormsgid.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "korv/filemode.h"
#include "korv/registry.h"
#include "mongrpops.h"

namespace {

const char* Flag(bool b) { return b ? "1" : "0"; }

std::string Key(const char* form, int i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, form, i);
  return buf;
}

bool ReadFlag(TKorvMemIniFile& ini, const std::string& s, std::string_view key, bool def) {
  return ini.ReadInteger(s, key, def ? 1 : 0) != 0;
}

using C = TKorvNotifyCmn;
using L = TKorvNotifyList;

// A key the rule shares with the notification block, as its table spells it.
template <class T>
std::string_view N(T C::*member) {
  return KorvNotifyKey(member);
}
std::string_view Count(L list) { return KorvNotifyListKey(list).Def.Key; }

std::string Lead(const char* form, const std::string& section) {
  char buf[512];
  std::snprintf(buf, sizeof buf, form, section.c_str());
  return buf;
}

constexpr const char* kReadLead = "メッセージID \"%s\" の情報の読み込みに失敗しました。\n詳細: ";
constexpr const char* kWriteLead = "メッセージID \"%s\" の情報の書き込みに失敗しました。\n詳細: ";
constexpr const char* kDeleteLead = "メッセージID \"%s\" の削除に失敗しました。\n詳細：";

// Every failure becomes TKorvException(lead + its text), a TKorvException too:
// the rule's lead always stands in front of the cause.
template <class F>
void WithLead(const std::string& lead, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    throw TKorvException(lead + e.what());
  }
}

bool IsProductKey(const std::string& key) { return ::strcasecmp(key.c_str(), kProductRuleKey.data()) == 0; }

// Reserves a free "clm%05d<ext>" in folder (created with O_EXCL, so two
// lamps saved at once never share a file).
std::string DrawLampFile(const std::string& folder, const char* ext) {
  return KorvDrawFreeName(
      [&](int n) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "clm%05d%s", n, ext);
        return std::string(buf);
      },
      [&](const std::string& name) {
        const std::string path = KorvJoinPath(folder, name);
        const int fd = korv::files::Create(path, korv::files::Kind::File);
        if (fd < 0) {
          if (errno == EEXIST) return true;
          throw TKorvException(std::string("Cannot create file ") + path);
        }
        ::close(fd);
        return false;
      });
}

// Saves a lamp's calendar or schedule under its name, drawing one when it
// has none; a name reserved for a failed save goes with it.
template <class T>
void SaveLampFile(const T& data, const std::string& folder, const char* ext, std::string_view errorPrefix,
                  std::string& name) {
  bool drawn = false;
  try {
    if (name.empty()) {
      name = DrawLampFile(folder, ext);
      drawn = true;
    }
    data.SaveToFile(KorvJoinPath(folder, name));
  } catch (const std::exception& e) {
    if (drawn) (void)korv::files::Remove(KorvJoinPath(folder, name));  // the drawn name's own file
    name.clear();
    throw TKorvException(std::string(errorPrefix) + e.what());
  }
}

}  // namespace

std::string MsgMonSettingsFolder() { return TKorvRegDat::GetInstallDir() + "/lib/MsgMon"; }

// ---- patrol lamp

TKorvMsgMonCalmePLamp::TKorvMsgMonCalmePLamp(std::string folder) : folder_(std::move(folder)) {}

void TKorvMsgMonCalmePLamp::FromCommaText(std::string_view text) {
  const std::vector<std::string> f = KorvSplitCommaText(text);
  auto has = [&](size_t i) { return f.size() > i; };
  if (has(0)) Action = KorvStrToInt(f[0]);
  if (has(1)) AutoOff = KorvStrToInt(f[1]) != 0;
  if (has(2)) AutoOffSeconds = KorvStrToInt(f[2]);
  if (has(3)) Relays = f[3];
  if (has(4)) Port = KorvStrToInt(f[4]);
  if (has(5)) Channel = KorvStrToInt(f[5]);
  if (has(6)) RelayKind = KorvStrToInt(f[6]);
  if (has(7)) Converter = KorvStrToInt(f[7]) != 0;
  if (has(8)) Address = f[8];
  if (has(9)) CalendarType = KorvStrToInt(f[9]);
  if (has(10)) CalendarFile = f[10];
  if (has(11)) ScheduleType = KorvStrToInt(f[11]);
  if (has(12)) ScheduleFile = f[12];
  KorvLoadGroupCalendars(folder_, CalendarFile, ScheduleFile, Calender, Schedule);
}

std::string TKorvMsgMonCalmePLamp::ToCommaText() {
  if (Calender) SaveLampFile(*Calender, folder_, ".cal", kCalenderWriteErrorPrefix, CalendarFile);
  if (Schedule) SaveLampFile(*Schedule, folder_, ".sch", kScheduleWriteErrorPrefix, ScheduleFile);
  auto n = [](int v) { return std::to_string(v); };
  return KorvCommaText({n(Action), Flag(AutoOff), n(AutoOffSeconds), Relays, n(Port), n(Channel), n(RelayKind),
                        Flag(Converter), Address, n(CalendarType), CalendarFile, n(ScheduleType), ScheduleFile});
}

void TKorvMsgMonCalmePLamp::DeleteFiles(const std::function<void(const std::string&)>& onError) {
  for (const std::string* name : {&CalendarFile, &ScheduleFile}) {
    if (name->empty()) continue;
    const std::string path = KorvJoinPath(folder_, *name);
    const int err = korv::files::Remove(path);
    if (err != 0 && err != ENOENT && onError)
      onError("ファイルの削除に失敗しました.\nファイル名: " + *name);
  }
}

void TKorvMsgMonCalmePLamp::Assign(const TKorvMsgMonCalmePLamp& other) {
  Action = other.Action;
  AutoOff = other.AutoOff;
  AutoOffSeconds = other.AutoOffSeconds;
  Relays = other.Relays;
  Port = other.Port;
  Channel = other.Channel;
  RelayKind = other.RelayKind;
  Converter = other.Converter;
  Address = other.Address;
  CalendarType = other.CalendarType;
  ScheduleType = other.ScheduleType;
  CalendarFile.clear();
  ScheduleFile.clear();
  KorvCopyGroupCalendars(Calender, Schedule, other.Calender, other.Schedule);
}

// ---- voice, exclusions, filter strings

void TKorvNotifyVoice::FromCommaText(std::string_view text) {
  const std::vector<std::string> f = KorvSplitCommaText(text);
  if (f.size() > 1) File = f[1];
  if (!f.empty()) Kind = KorvStrToInt(f[0]);
}

std::string TKorvNotifyVoice::ToCommaText() const { return KorvCommaText({std::to_string(Kind), File}); }

void TKorvExcludeMsgId::FromCommaText(std::string_view text) {
  const std::vector<std::string> f = KorvSplitCommaText(text);
  if (!f.empty()) {
    // The leading decimal number; none counts as 0.
    const std::string& s = f[0];
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = i < s.size() && (s[i] == '-' || s[i] == '+');
    size_t start = neg ? i + 1 : i;
    bool nonzero = false;
    for (size_t j = start; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j)
      if (s[j] != '0') nonzero = true;
    Range = nonzero;
  }
  if (f.size() > 1) First = f[1];
  if (f.size() > 2) Last = f[2];
}

std::string TKorvExcludeMsgId::ToCommaText() const { return KorvCommaText({Flag(Range), First, Last}); }

void TKorvCalmeFilterStr::FromCommaText(std::string_view text) {
  const std::vector<std::string> f = KorvSplitCommaText(text);
  if (!f.empty()) Text = f[0];
  int t = 0;
  if (f.size() > 1 && KorvTryStrToInt(f[1], t)) Type = t;
}

std::string TKorvCalmeFilterStr::ToCommaText() const { return KorvCommaText({Text, std::to_string(Type)}); }

std::string TKorvCalmeFilterStr::Caption() const {
  static const char* const kTails[6] = {"を含む", "を含まない", "で始まる", "で始まらない", "で終わる", "で終わらない"};
  const int t = Type >= 0 && Type < 6 ? Type : 0;
  return "\"" + Text + "\"" + kTails[t];
}

// ---- a rule

TKorvMsgId::TKorvMsgId(std::string folder)
    : CalmeFile(KorvJoinPath(folder, kCalmeFileName)),
      MsgIdFile(KorvJoinPath(folder, kMsgIdFileName)),
      PLamp(folder),
      folder_(std::move(folder)) {}

void TKorvMsgId::ReadFromIni(TKorvMemIniFile& ini) {
  const std::string& s = SectionName;
  WithLead(Lead(kReadLead, s), [&] {
    Notify = ReadFlag(ini, s, "Notify", Notify);
    Comment = ini.ReadString(s, "Comment", Comment);
    SimpleMsg = ini.ReadString(s, "SimpleMsg", SimpleMsg);
    FilterStrs.MsgIdSpecify = ReadFlag(ini, s, "MsgIdSpecify", FilterStrs.MsgIdSpecify);
    FilterStrs.FreeAll();
    const int nf = ini.ReadInteger(s, "MsgIdFilterCount", 0);
    for (int i = 0; i < nf; ++i) {
      auto e = std::make_unique<TKorvCalmeFilterStr>();
      e->FromCommaText(ini.ReadString(s, Key("MsgIdFilterEntry%d", i), ""));
      FilterStrs.Add(std::move(e));
    }
    FilterStrs.Notify_IncludeAll = ReadFlag(ini, s, "Notify_IncludeAll", FilterStrs.Notify_IncludeAll);
    Notify_Information = ReadFlag(ini, s, "Notify_Information", Notify_Information);
    Notify_Alarm = ReadFlag(ini, s, "Notify_Alarm", Notify_Alarm);
    Notify_Error = ReadFlag(ini, s, "Notify_Error", Notify_Error);

    ExcludeIds.ExcludeMsgIdSpecify = ReadFlag(ini, s, "ExcludeMsgIdSpecify", ExcludeIds.ExcludeMsgIdSpecify);
    ExcludeIds.FreeAll();
    const int nx = ini.ReadInteger(s, "ExcludeMsgIdCount", 0);
    for (int i = 0; i < nx; ++i) {
      auto e = std::make_unique<TKorvExcludeMsgId>();
      e->FromCommaText(ini.ReadString(s, Key("ExcludeMsgIdEntry%d", i), ""));
      ExcludeIds.Add(std::move(e));
    }

    UseMail = ReadFlag(ini, s, N(&C::UseMail), UseMail);
    MailToAdmin = ReadFlag(ini, s, "MailToAdmin", MailToAdmin);
    MailEntries.FreeAll();
    const int nm = ini.ReadInteger(s, Count(L::Mails), 0);
    for (int i = 0; i < nm; ++i) {
      auto e = std::make_unique<TKorvNotifyMail>();
      e->FromCommaText(ini.ReadString(s, KorvNotifyListEntry(L::Mails, i), ""));
      MailEntries.Add(std::move(e));
    }
    UseVoice = ReadFlag(ini, s, "UseVoice", UseVoice);
    VoiceEntries.FreeAll();
    const int nv = ini.ReadInteger(s, "VoiceCount", 0);
    for (int i = 0; i < nv; ++i) {
      auto e = std::make_unique<TKorvNotifyVoice>();
      e->FromCommaText(ini.ReadString(s, Key("VoiceEntry%d", i), ""));
      VoiceEntries.Add(std::move(e));
    }

    UsePLamp = ReadFlag(ini, s, N(&C::UsePLamp), UsePLamp);
    PLamp.FromCommaText(ini.ReadString(s, "PLampInfo", ""));

    UseMessenger = ReadFlag(ini, s, N(&C::UseMessenger), UseMessenger);
    MessengerTo = ini.ReadString(s, N(&C::MessengerTo), MessengerTo);
    MessengerFile = ini.ReadString(s, "MessengerFile", MessengerFile);
    UseCommand = ReadFlag(ini, s, N(&C::UseCommand), UseCommand);
    ExeMethod = ReadFlag(ini, s, N(&C::ExeMethod), ExeMethod != 0) ? 1 : 0;
    ExeCommands.FreeAll();
    const int nc = ini.ReadInteger(s, Count(L::Commands), 0);
    for (int i = 0; i < nc; ++i) {
      const std::string v = ini.ReadString(s, KorvNotifyListEntry(L::Commands, i), "");
      if (v.empty()) continue;
      auto e = std::make_unique<TKorvMsgMonExCmd>();
      e->FromCommaText(v);
      ExeCommands.Add(std::move(e));
    }

    UseSysLog = ReadFlag(ini, s, "UseSysLog", UseSysLog);
    SysLog.SpecifySendTo = ReadFlag(ini, s, "SpecifySendTo", SysLog.SpecifySendTo);
    SysLog.SendTo = ini.ReadString(s, "SendTo", SysLog.SendTo);
    SysLog.SendToType = ini.ReadInteger(s, "SendToType", SysLog.SendToType);
    SysLog.PortNo = ini.ReadString(s, "PortNo", SysLog.PortNo);
    SysLog.Severity = ini.ReadInteger(s, "Severity", SysLog.Severity);
    SysLog.Facility = ini.ReadInteger(s, "Facility", SysLog.Facility);
    SysLog.ProcessName = ini.ReadString(s, "ProcessName", SysLog.ProcessName);
    SysLog.ProcessType = ini.ReadInteger(s, "ProcessType", SysLog.ProcessType);
    UseFileOutput = ReadFlag(ini, s, "UseFileOutput", UseFileOutput);
    FileOutput.FileName = ini.ReadString(s, "FileName", FileOutput.FileName);
    FileOutput.AddPrefix = ReadFlag(ini, s, "AddPrefix", FileOutput.AddPrefix);
    FileOutput.FileSpecifyType = ini.ReadInteger(s, "FileSpecifyType", FileOutput.FileSpecifyType);

    std::vector<std::string> keys;
    ini.ReadSection(s, keys);
    IsUserRule = std::none_of(keys.begin(), keys.end(), IsProductKey);
    ListIndex = ini.ReadInteger(s, "ListIndex", ListIndex);
  });
}

void TKorvMsgId::WriteToIni(TKorvMemIniFile& ini) {
  const std::string& s = SectionName;
  WithLead(Lead(kWriteLead, s), [&] {
    if (IsUserRule) {
      ini.EraseSection(s);
    } else {
      std::vector<std::string> keys;
      ini.ReadSection(s, keys);
      for (const std::string& k : keys)
        if (!IsProductKey(k)) ini.DeleteKey(s, k);
    }
    auto flag = [&](std::string_view k, bool v) { ini.WriteString(s, k, Flag(v)); };
    auto num = [&](std::string_view k, int v) { ini.WriteInteger(s, k, v); };
    auto text = [&](std::string_view k, const std::string& v) { ini.WriteString(s, k, v); };
    auto list = [&](const char* countKey, const char* entryForm, const auto& l) {
      num(countKey, l.Count());
      for (int i = 0; i < l.Count(); ++i) ini.WriteString(s, Key(entryForm, i), l.Get(i)->ToCommaText());
    };
    auto blockList = [&](L which, const auto& l) {
      num(Count(which), l.Count());
      for (int i = 0; i < l.Count(); ++i) ini.WriteString(s, KorvNotifyListEntry(which, i), l.Get(i)->ToCommaText());
    };
    flag("Notify", Notify);
    text("Comment", Comment);
    text("SimpleMsg", SimpleMsg);
    flag("MsgIdSpecify", FilterStrs.MsgIdSpecify);
    list("MsgIdFilterCount", "MsgIdFilterEntry%d", FilterStrs);
    flag("Notify_IncludeAll", FilterStrs.Notify_IncludeAll);
    flag("Notify_Information", Notify_Information);
    flag("Notify_Alarm", Notify_Alarm);
    flag("Notify_Error", Notify_Error);
    flag("ExcludeMsgIdSpecify", ExcludeIds.ExcludeMsgIdSpecify);
    list("ExcludeMsgIdCount", "ExcludeMsgIdEntry%d", ExcludeIds);
    flag(N(&C::UseMail), UseMail);
    flag("MailToAdmin", MailToAdmin);
    blockList(L::Mails, MailEntries);
    flag("UseVoice", UseVoice);
    list("VoiceCount", "VoiceEntry%d", VoiceEntries);
    flag(N(&C::UsePLamp), UsePLamp);
    text("PLampInfo", PLamp.ToCommaText());
    flag(N(&C::UseMessenger), UseMessenger);
    text(N(&C::MessengerTo), MessengerTo);
    text("MessengerFile", MessengerFile);
    flag(N(&C::UseCommand), UseCommand);
    num(N(&C::ExeMethod), ExeMethod != 0 ? 1 : 0);
    blockList(L::Commands, ExeCommands);
    flag("UseSysLog", UseSysLog);
    flag("SpecifySendTo", SysLog.SpecifySendTo);
    text("SendTo", SysLog.SendTo);
    num("SendToType", SysLog.SendToType);
    text("PortNo", SysLog.PortNo);
    num("Severity", SysLog.Severity);
    num("Facility", SysLog.Facility);
    text("ProcessName", SysLog.ProcessName);
    num("ProcessType", SysLog.ProcessType);
    flag("UseFileOutput", UseFileOutput);
    text("FileName", FileOutput.FileName);
    flag("AddPrefix", FileOutput.AddPrefix);
    num("FileSpecifyType", FileOutput.FileSpecifyType);
  });
}

bool MessageIdLacksClass(std::string_view id) {
  if (id.size() >= 6 && ::strncasecmp(id.data(), "Krvnex", 6) == 0) id.remove_prefix(6);
  if (!id.empty() && id.back() == '-') id.remove_suffix(1);
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string MessageIdClassText(std::string_view id) {
  std::string number(id);
  if (!number.empty() && number.back() == '-') number.pop_back();
  return "メッセージID \"" + std::string(id) + "\" にクラス文字がありません。\n番号、ハイフン、クラス文字で指定してください（例: " +
         number + "-I）";
}

void TKorvMsgId::Save() {
  TKorvStoreTurn turn(kMsgIdRecord);
  // A rule the notification library could never match is not stored.
  if (RuleKind == 0 && MessageIdLacksClass(SectionName))
    throw TKorvException(Lead(kWriteLead, SectionName) + MessageIdClassText(SectionName));
  TKorvMemIniFile ini(OwnFile());
  // One replacement of the file: a failed save leaves it as it was.
  ini.BeginUpdate();
  if (RuleKind != 0 && SectionName.empty()) MakeSectionName(ini);
  if (SectionName.empty()) throw TKorvException(Lead(kWriteLead, SectionName) + "section name is empty");
  WriteToIni(ini);
  WithLead(Lead(kWriteLead, SectionName), [&] { ini.UpdateFile(); });
}

void TKorvMsgId::Delete(TKorvMemIniFile& ini, const std::function<void(const std::string&)>& onFileError) {
  if (!IsUserRule) return;
  PLamp.DeleteFiles(onFileError);
  WithLead(Lead(kDeleteLead, SectionName), [&] { ini.EraseSection(SectionName); });
}

void TKorvMsgId::Assign(const TKorvMsgId& other) {
  Notify = other.Notify;
  Comment = other.Comment;
  SimpleMsg = other.SimpleMsg;
  FilterStrs.Assign(other.FilterStrs);
  Notify_Information = other.Notify_Information;
  Notify_Alarm = other.Notify_Alarm;
  Notify_Error = other.Notify_Error;
  ExcludeIds.Assign(other.ExcludeIds);
  UseMail = other.UseMail;
  MailToAdmin = other.MailToAdmin;
  MailEntries.FreeAll();
  CopyNotifyMailList(MailEntries, other.MailEntries);
  UseVoice = other.UseVoice;
  VoiceEntries.Assign(other.VoiceEntries);
  UsePLamp = other.UsePLamp;
  PLamp.Assign(other.PLamp);
  UseMessenger = other.UseMessenger;
  MessengerTo = other.MessengerTo;
  MessengerFile = other.MessengerFile;
  UseCommand = other.UseCommand;
  ExeCommands.FreeAll();
  ExeCommands.AppendCopies(other.ExeCommands);
  ExeMethod = other.ExeMethod;
  UseSysLog = other.UseSysLog;
  SysLog.Assign(other.SysLog);
  UseFileOutput = other.UseFileOutput;
  FileOutput.Assign(other.FileOutput);
}

void TKorvMsgId::ParseRange() {
  RangeFrom.clear();
  RangeTo.clear();
  const size_t a = SectionName.find('-');
  if (a == std::string::npos) return;
  RangeFrom = SectionName.substr(0, a);
  const size_t b = SectionName.find('-', a + 1);
  RangeTo = SectionName.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

void TKorvMsgId::MakeSectionName(TKorvMemIniFile& ini) {
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  SectionName = KorvDrawFreeName(
      [&](int n) {
        if (n > 9999) return std::string();
        char digits[16];
        std::snprintf(digits, sizeof digits, "%04d", n);
        return RuleKind == 1 ? "all-" + std::string(digits) : RangeFrom + "-" + RangeTo + "-" + digits;
      },
      [&](const std::string& name) {
        if (name.empty()) return true;
        return std::any_of(sections.begin(), sections.end(),
                           [&](const std::string& s) { return ::strcasecmp(s.c_str(), name.c_str()) == 0; });
      });
}

void TKorvMsgId::SetListIndex(int n) { WriteListIndexTo(OwnFile(), n); }

void TKorvMsgId::WriteListIndexTo(const std::string& path, int n) {
  TKorvStoreTurn turn(kMsgIdRecord);
  TKorvMemIniFile ini(path);
  WriteListIndex(ini, n);
}

void TKorvMsgId::WriteListIndex(TKorvMemIniFile& ini, int n) {
  WithLead(Lead(kWriteLead, SectionName), [&] { ini.WriteInteger(SectionName, "ListIndex", n); });
  ListIndex = n;
}

// ---- the list

namespace {

constexpr std::array<const char*, 5> kMediaValues = {"MultiId_MailUsed", "MultiId_VoiceUsed", "MultiId_PLampUsed",
                                                     "MultiId_MessengerUsed", "MultiId_CmdUsed"};
constexpr std::array<const char*, 5> kMediaDefaults = {"0,1,1", "0,0,0", "0,1,1", "0,0,0", "0,1,1"};

void ParseMediaUse(std::string_view text, bool* flags) {
  flags[0] = flags[1] = flags[2] = true;
  const std::vector<std::string> f = KorvSplitCommaText(text);
  for (size_t i = 0; i < 3 && i < f.size(); ++i) {
    int v = 0;
    if (!KorvTryStrToInt(f[i], v)) break;
    flags[i] = v != 0;
  }
}

}  // namespace

const std::array<std::string_view, 7>& TKorvMsgIdList::HoldKeys() {
  static const std::array<std::string_view, 7> keys = {"HoldMail", "HoldMessenger", "HoldWavFile",   "HoldCmd",
                                                        "HoldPLamp", "HoldSyslog",    "HoldFileOutput"};
  return keys;
}

TKorvMsgIdList::TKorvMsgIdList(std::string calmeFile, std::string msgIdFile)
    : calmeFile_(std::move(calmeFile)),
      msgIdFile_(std::move(msgIdFile)),
      serviceCalmeFile_(TKorvRegDat::GetServiceDataDir() + "/MsgMon/" + std::string(kCalmeFileName)),
      folder_(std::filesystem::path(calmeFile_).parent_path().string()) {
  for (size_t m = 0; m < kMediaDefaults.size(); ++m) ParseMediaUse(kMediaDefaults[m], &MediaUse[m * 3]);
}

void TKorvMsgIdList::Load() {
  try {
    TKorvMemIniFile calme(calmeFile_);
    for (size_t i = 0; i < Holds.size(); ++i)
      Holds[i] = calme.ReadInteger(kCalmeCmnSection, HoldKeys()[i], 0) != 0;
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(e.what());
  }
  LoadRules();
  LoadMediaUse();
}

void TKorvMsgIdList::LoadRules() {
  FreeAll();
  // A first load numbers the rules: in the rules' turn, before their files.
  TKorvStoreTurn turn(kMsgIdRecord);
  TKorvMemIniFile calme(calmeFile_);
  std::vector<std::string> sections;
  calme.ReadSections(sections);
  for (const std::string& name : sections) {
    if (name == kCalmeCmnSection) continue;
    auto rule = std::make_unique<TKorvMsgId>(folder_);
    rule->SectionName = name;
    rule->RuleKind = 0;
    WithLead(Lead(kReadLead, name), [&] { rule->ReadFromIni(calme); });
    Add(std::move(rule));
  }
  LoadMsgIdRules(calme);
}

void TKorvMsgIdList::LoadMsgIdRules(TKorvMemIniFile& calme) {
  {
    TKorvMemIniFile msgid(msgIdFile_);
    std::vector<std::string> sections;
    msgid.ReadSections(sections);
    for (const std::string& name : sections) {
      if (name == kCalmeCmnSection) continue;
      auto rule = std::make_unique<TKorvMsgId>(folder_);
      rule->SectionName = name;
      rule->RuleKind = ::strncasecmp(name.c_str(), "all", 3) == 0 ? 1 : 2;
      if (rule->RuleKind == 2) rule->ParseRange();
      WithLead(Lead(kReadLead, name), [&] { rule->ReadFromIni(msgid); });
      Add(std::move(rule));
    }
  }
  if (calme.ReadInteger(kCalmeCmnSection, "IndexAlreadySet", 0) == 1) {
    std::stable_sort(items_.begin(), items_.end(),
                     [](const auto& a, const auto& b) { return a->ListIndex < b->ListIndex; });
    return;
  }
  std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
    return ::strcasecmp(a->SectionName.c_str(), b->SectionName.c_str()) < 0;
  });
  NumberRules(calme);
}

void TKorvMsgIdList::NumberRules(TKorvMemIniFile& calme) {
  if (calme.ReadInteger(kCalmeCmnSection, "IndexAlreadySet", 0) == 1) return;
  {
    TKorvMemIniFile msgid(msgIdFile_);
    for (int i = 0; i < Count(); ++i) {
      TKorvMsgId* rule = Get(i);
      rule->WriteListIndex(rule->RuleKind == 0 ? calme : msgid, i);
    }
  }
  // Marked only once every rule has its number: a crash in between numbers
  // them again at the next load rather than leaving rules without one.
  calme.WriteInteger(kCalmeCmnSection, "IndexAlreadySet", 1);
}

TKorvMsgId* TKorvMsgIdList::FindBySection(const std::string& name) const {
  for (const auto& r : items_)
    if (r->SectionName == name) return r.get();
  return nullptr;
}

int TKorvMsgIdList::GetNotifyType() const {
  TKorvMemIniFile calme(calmeFile_);
  return calme.ReadInteger(kCalmeCmnSection, "NotifyType", 1);
}

void TKorvMsgIdList::SetNotifyType(int n) {
  TKorvStoreTurn turn(kMsgIdRecord);
  TKorvMemIniFile calme(calmeFile_);
  calme.WriteInteger(kCalmeCmnSection, "NotifyType", n);
}

bool TKorvMsgIdList::HasMsgIdRules() const {
  TKorvMemIniFile msgid(msgIdFile_);
  std::vector<std::string> sections;
  msgid.ReadSections(sections);
  return !sections.empty();
}

void TKorvMsgIdList::LoadMediaUse() {
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\Log", key) != korv::reg::Status::Ok)
    return;
  for (size_t m = 0; m < kMediaValues.size(); ++m) {
    std::string text;
    if (key->GetString(kMediaValues[m], text) != korv::reg::Status::Ok || text.empty()) text = kMediaDefaults[m];
    ParseMediaUse(text, &MediaUse[m * 3]);
  }
}

void TKorvMsgIdList::SetHold(int medium, bool hold) {
  TKorvStoreTurn turn(kMsgIdRecord);
  Holds[static_cast<size_t>(medium)] = hold;
  const std::string_view key = HoldKeys()[static_cast<size_t>(medium)];
  WithLead(hold ? "抑止の設定に失敗しました。\n詳細：" : "抑止解除に失敗しました。\n詳細：", [&] {
    auto apply = [&](const std::string& path) {
      TKorvMemIniFile ini(path);
      if (hold)
        ini.WriteInteger(kCalmeCmnSection, key, 1);
      else
        ini.DeleteKey(kCalmeCmnSection, key);
    };
    apply(calmeFile_);
    if (KorvFileExists(serviceCalmeFile_)) apply(serviceCalmeFile_);
  });
}
