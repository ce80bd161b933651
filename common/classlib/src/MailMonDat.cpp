// Mail-monitor accounts, filters and conditions.
#include "MailMonDat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "korv/filemode.h"
#include "korv/path.h"
#include "strcipher.h"
#include "korv/text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOwn = "Own";
constexpr std::string_view kDefaultFilter = "_Filter_Default";
constexpr std::string_view kFilterPrefix = "Filter";

std::string Num(std::string_view key, int n) { return std::string(key) + std::to_string(n); }

std::string Pad4(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", n);
  return buf;
}

std::string Flag(bool b) { return b ? "1" : "0"; }

using korv::text::EqualNoCase;

std::string Trim(std::string_view s) { return korv::text::TrimControls(s); }

std::string MailChkDir() { return TKorvRegDat::GetMailChkDir(); }

// A name read from a definition file or formed from its file key, as a path
// inside the mail-monitor folder; anything but a plain name is refused.
std::string InFolder(const std::string& folder, const std::string& name) {
  KorvCheckFileName(name, "メール受信監視のファイル名");
  return KorvJoinPath(folder, name);
}

// Draws names until one can be created as a new empty file in the folder;
// creating it claims the name, so two writers never pick the same one.
std::string ClaimNewFile(const std::string& folder, const std::function<std::string(int)>& form) {
  KorvCheckFileName(form(0), "メール受信監視のファイル名");
  return KorvDrawFreeName(form, [&](const std::string& name) {
    const std::string path = KorvJoinPath(folder, name);
    int err = 0;
    if (KorvClaimNewFile(path, &err)) return false;
    if (err == EEXIST) return true;
    throw EKorvError("Cannot create file \"" + path + "\". " + std::strerror(err));
  });
}

// Deletes one named file of the folder; a file that cannot be deleted (one
// that is missing or a name that is no plain file name included) is
// reported and the caller goes on.
void DeleteNamedFile(const std::string& folder, const std::string& storedName) {
  std::string name = Trim(storedName);
  if (name.empty()) return;
  bool ok = korv::path::IsSafeFileName(name);
  if (ok) ok = korv::files::Remove(KorvJoinPath(folder, name)) == 0;
  if (!ok) TKorvMailMonItem::ErrorMessage(std::string(kMailMonDeleteErrorText) + storedName);
}

// The client secret is stored enciphered like every stored password.
std::string EncipherSecret(const std::string& plain) {
  std::string out;
  int rc = korv::strcipher::Encode(plain, out);
  if (rc != STRCIPHER_OK)
    throw EKorvError("クライアントシークレットを暗号化できません (コード " + std::to_string(rc) + ")");
  return out;
}

// A value that does not decipher was written in the clear by an older writer.
std::string DecipherSecret(const std::string& stored) {
  std::string out;
  if (korv::strcipher::Decode(stored, out) == STRCIPHER_OK) return out;
  return stored;
}

}  // namespace

std::string MailAddressToPattern(std::string_view address) {
  std::string a(address);
  if (a.size() >= 2 && a.front() == '@') return "*" + a;
  if (!a.empty() && a.back() == '@' && a.size() >= 2) return a + "*";
  if (a == "*" || a == "@") return "*@*";
  return a;
}

// ---------------------------------------------------------------------------
// Confirmation settings and conditions

void TKorvMailConfirmSetting::Assign(const TKorvMailConfirmSetting& source) {
  UseMailConfirm = source.UseMailConfirm;
  ConfirmReply = source.ConfirmReply;
  ReplyRequestMsgType = source.ReplyRequestMsgType;
  ReplyAddr = source.ReplyAddr;
  ReplyRequestMsg = source.ReplyRequestMsg;
  RequestMDN = source.RequestMDN;
  ConfirmWeb = source.ConfirmWeb;
  WebRequestMsgType = source.WebRequestMsgType;
  WebRequestMsg = source.WebRequestMsg;
}

void TKorvMlMonCondition::FromCommaText(std::string_view text) {
  std::vector<std::string> f = KorvSplitCommaText(text);
  if (f.size() < 5) throw std::out_of_range("List index out of bounds (" + std::to_string(f.size()) + ")");
  Target = KorvStrToInt(f[0]);
  Condition = KorvStrToInt(f[1]);
  CharCaseNoCheck = KorvStrToInt(f[2]) != 0;
  CharWidthNoCheck = KorvStrToInt(f[3]) != 0;
  FilterString = f[4];
  // Older files carry the first five fields only.
  if (f.size() > 5) Priority = KorvStrToInt(f[5]);
  if (f.size() > 6) OpenReq = KorvStrToInt(f[6]) != 0;
  if (f.size() > 7) DeliveryError = KorvStrToInt(f[7]);
  if (f.size() > 8) StrForNumeric = KorvStrToInt(f[8]) != 0;
  if (f.size() > 9) FieldName = f[9];
}

std::string TKorvMlMonCondition::ToCommaText() const {
  return KorvCommaText({std::to_string(Target), std::to_string(Condition), Flag(CharCaseNoCheck), Flag(CharWidthNoCheck),
                        FilterString, std::to_string(Priority), Flag(OpenReq), std::to_string(DeliveryError),
                        Flag(StrForNumeric), FieldName});
}

void TKorvMlMonCondition::Assign(const TKorvMlMonCondition& source) {
  Target = source.Target;
  FilterString = source.FilterString;
  Condition = source.Condition;
  CharCaseNoCheck = source.CharCaseNoCheck;
  CharWidthNoCheck = source.CharWidthNoCheck;
  Priority = source.Priority;
  OpenReq = source.OpenReq;
  DeliveryError = source.DeliveryError;
  StrForNumeric = source.StrForNumeric;
  FieldName = source.FieldName;
}

// ---------------------------------------------------------------------------
// TKorvMlMonFilter

TKorvMlMonFilter::TKorvMlMonFilter() = default;
TKorvMlMonFilter::~TKorvMlMonFilter() = default;

namespace {

// The nine confirmation keys in their stored order.
template <class Ini, class Setting>
void ConfirmKeys(Ini& io, Setting& c, std::string_view day) {
  auto k = [&](std::string_view stem) { return std::string(stem) + std::string(day); };
  io.flag(k("MailFwUseMailConfirm"), c.UseMailConfirm);
  io.confirmReply(k("MailFwConfirmReply"), c.ConfirmReply);
  io.str(k("MailFwReplyAddr"), c.ReplyAddr);
  io.num(k("MailFwReplyRequestMsgType"), c.ReplyRequestMsgType);
  io.str(k("MailFwReplyRequestMsg"), c.ReplyRequestMsg);
  io.flag(k("MailFwRequest_MDN"), c.RequestMDN);
  io.flag(k("MailFwConfirmWeb"), c.ConfirmWeb);
  io.num(k("MailFwWebRequestMsgType"), c.WebRequestMsgType);
  io.str(k("MailFwWebRequestMsg"), c.WebRequestMsg);
}

// The filter keys from "MailReturn" to "Sound", in their stored order, for
// a reader and a writer alike.
template <class Io, class Filter>
void ActionKeys(Io& io, Filter& f) {
  io.flag("MailReturn", f.MailReturn);
  io.flag("MailRetWeek", f.MailRetWeek);
  io.flag("MailRetHoliday", f.MailRetHoliday);
  io.str("MailRetFile", f.MailRetFile);
  io.str("RetFileHoliday", f.RetFileHoliday);
  io.flag("MailRetSchedule", f.MailRetSchedule);
  io.str("MailRetSchFile", f.MailRetSchFile);
  io.str("ReplyToAddress", f.ReplyToAddress);
  io.flag("MailRetAddTitlePrefix", f.MailRetAddTitlePrefix);
  io.str("MailRetTitlePrefix", f.MailRetTitlePrefix);
  io.str("MailRetFromAddr", f.MailRetFromAddr);
  io.flag("MailForward", f.MailForward);
  io.flag("MailFwWeek", f.MailFwWeek);
  io.flag("MailFwHoliday", f.MailFwHoliday);
  io.str("MailFwAddr", f.MailFwAddr);
  io.num("FwAddrTypeWeek", f.FwAddrTypeWeek);
  ConfirmKeys(io, f.ConfirmWeek, "Week");
  io.num("FwAddrTypeHoliday", f.FwAddrTypeHoliday);
  io.str("FwAddrHoliday", f.FwAddrHoliday);
  ConfirmKeys(io, f.ConfirmHoliday, "Holiday");
  io.flag("MailFwSchedule", f.MailFwSchedule);
  io.str("MailFwSchFile", f.MailFwSchFile);
  io.flag("ToInformation", f.ToInformation);
  io.flag("MailFwAddTitlePrefix", f.MailFwAddTitlePrefix);
  io.str("MailFwTitlePrefix", f.MailFwTitlePrefix);
  io.str("MailFwFromAddr", f.MailFwFromAddr);
  io.str("MailFwReplyToAddr", f.MailFwReplyToAddr);
  io.num("MailFwPriorityType", f.MailFwPriorityType);
  io.num("MailFwPriorityLevel", f.MailFwPriorityLevel);
  io.flag("ReadMail", f.ReadMail);
  io.flag("UseSound", f.UseSound);
  io.str("Sound", f.Sound);
}

// Typed reads with the field's current value as default.
struct Reader {
  TKorvMemIniFile& ini;
  std::string_view s;
  void str(std::string_view key, std::string& f) { f = ini.ReadString(s, key, f); }
  void num(std::string_view key, int& f) { f = ini.ReadInteger(s, key, f); }
  void flag(std::string_view key, bool& f) { f = ini.ReadBool(s, key, f); }
  void confirmReply(std::string_view key, bool& f) { flag(key, f); }
};

// An account file's writer: within the mail monitor's turn (the account's
// save holds it already).
struct Writer {
  TKorvMemIniFile& ini;
  std::string_view s;
  TKorvStoreTurn turn{kMailMonRecord};
  void str(std::string_view key, const std::string& v) { ini.WriteString(s, key, v); }
  void num(std::string_view key, int v) { ini.WriteInteger(s, key, v); }
  void flag(std::string_view key, bool v) { ini.WriteBool(s, key, v); }
  // Reply confirmation is always on in the stored form.
  void confirmReply(std::string_view key, bool) { ini.WriteBool(s, key, true); }
};

std::unique_ptr<TKorvMonSchedule> LoadMonSchedule(const std::string& name) {
  auto sch = std::make_unique<TKorvMonSchedule>();
  sch->LoadFromFile(InFolder(MailChkDir(), name));
  return sch;
}

// Saves a filter's schedule, drawing a file name first when it has none.
void SaveFilterSchedule(const TKorvMonSchedule& schedule, std::string& name, std::string_view fileKey,
                        std::string_view kind) {
  KorvWrapFailure(kMailMonWriteErrorPrefix, [&] {
    const std::string folder = MailChkDir();
    bool claimed = false;
    std::string path;
    try {
      if (name.empty()) {
        std::string stem = "MAL" + std::string(fileKey) + std::string(kind);
        name = ClaimNewFile(folder, [&](int n) { return stem + Pad4(n % 9999) + ".sch"; });
        claimed = true;
      }
      path = InFolder(folder, name);
      schedule.SaveToFile(path);
    } catch (...) {
      if (claimed) KorvDropIfEmpty(path.empty() ? KorvJoinPath(folder, name) : path);
      name.clear();
      throw;
    }
  });
}

}  // namespace

void TKorvMlMonFilter::ReadFromIni(TKorvMemIniFile& ini, std::string_view section) {
  Reader r{ini, section};
  r.flag("UseFilter", UseFilter);
  r.str("FilterComment", FilterComment);
  r.flag("NoLimitation", NoLimitation);
  r.num("FilterAndOr", FilterAndOr);
  r.num("DeleteServerMail", DeleteServerMail);
  r.num("SaveReceivedMail", SaveReceivedMail);
  ActionKeys(r, *this);

  TKorvNotifyCmn::ReadFromIni(ini, section);

  int count = ini.ReadInteger(section, "ConditionCount", 0);
  Conditions = std::make_unique<TKorvMlMonConditionList>();
  for (int i = 0; i < count; ++i) {
    auto c = std::make_unique<TKorvMlMonCondition>();
    c->FromCommaText(ini.ReadString(section, Num("FlCondition", i), ""));
    Conditions->Add(std::move(c));
  }

  KorvWrapFailure(kMailMonReadErrorPrefix, [&] {
    if (!MailRetSchFile.empty()) RetSchedule = LoadMonSchedule(MailRetSchFile);
    if (!MailFwSchFile.empty()) FwSchedule = LoadMonSchedule(MailFwSchFile);
  });
}

void TKorvMlMonFilter::WriteToIni(TKorvMemIniFile& ini, std::string_view section, std::string_view fileKey) {
  Writer w{ini, section};
  w.flag("UseFilter", UseFilter);
  w.str("FilterComment", FilterComment);
  w.flag("NoLimitation", NoLimitation);
  w.num("FilterAndOr", FilterAndOr);
  w.num("DeleteServerMail", DeleteServerMail);
  w.num("SaveReceivedMail", SaveReceivedMail);

  if (RetSchedule) SaveFilterSchedule(*RetSchedule, MailRetSchFile, fileKey, "_R");
  if (FwSchedule) SaveFilterSchedule(*FwSchedule, MailFwSchFile, fileKey, "_F");

  ActionKeys(w, *this);
  TKorvNotifyCmn::WriteToIni(ini, section);

  int count = Conditions ? Conditions->Count() : 0;
  w.num("ConditionCount", count);
  for (int i = 0; i < count; ++i) w.str(Num("FlCondition", i), Conditions->Get(i)->ToCommaText());
}

void TKorvMlMonFilter::Assign(const TKorvMlMonFilter& source) {
  if (&source == this) return;
  TKorvNotifyCmn::Assign(source);
  UseFilter = source.UseFilter;
  FilterComment = source.FilterComment;
  NoLimitation = source.NoLimitation;
  FilterAndOr = source.FilterAndOr;
  SaveReceivedMail = source.SaveReceivedMail;
  DeleteServerMail = source.DeleteServerMail;
  MailReturn = source.MailReturn;
  MailRetWeek = source.MailRetWeek;
  MailRetFile = source.MailRetFile;
  MailRetHoliday = source.MailRetHoliday;
  RetFileHoliday = source.RetFileHoliday;
  MailRetSchedule = source.MailRetSchedule;
  MailRetSchFile.clear();  // the next write draws new schedule files
  ReplyToAddress = source.ReplyToAddress;
  MailRetAddTitlePrefix = source.MailRetAddTitlePrefix;
  MailRetTitlePrefix = source.MailRetTitlePrefix;
  MailRetFromAddr = source.MailRetFromAddr;
  MailForward = source.MailForward;
  MailFwWeek = source.MailFwWeek;
  MailFwHoliday = source.MailFwHoliday;
  MailFwAddr = source.MailFwAddr;
  FwAddrTypeWeek = source.FwAddrTypeWeek;
  ConfirmWeek.Assign(source.ConfirmWeek);
  FwAddrHoliday = source.FwAddrHoliday;
  FwAddrTypeHoliday = source.FwAddrTypeHoliday;
  ConfirmHoliday.Assign(source.ConfirmHoliday);
  MailFwSchedule = source.MailFwSchedule;
  MailFwSchFile.clear();
  ToInformation = source.ToInformation;
  MailFwAddTitlePrefix = source.MailFwAddTitlePrefix;
  MailFwTitlePrefix = source.MailFwTitlePrefix;
  MailFwFromAddr = source.MailFwFromAddr;
  MailFwReplyToAddr = source.MailFwReplyToAddr;
  MailFwPriorityType = source.MailFwPriorityType;
  MailFwPriorityLevel = source.MailFwPriorityLevel;
  UseSound = source.UseSound;
  Sound = source.Sound;
  ReadMail = source.ReadMail;

  auto copySchedule = [](const std::unique_ptr<TKorvMonSchedule>& from) {
    std::unique_ptr<TKorvMonSchedule> to;
    if (from) {
      to = std::make_unique<TKorvMonSchedule>();
      to->Assign(*from);
    }
    return to;
  };
  RetSchedule = copySchedule(source.RetSchedule);
  FwSchedule = copySchedule(source.FwSchedule);

  if (source.Conditions) {
    auto list = std::make_unique<TKorvMlMonConditionList>();
    for (const auto& c : *source.Conditions) {
      if (!c) continue;
      auto copy = std::make_unique<TKorvMlMonCondition>();
      copy->Assign(*c);
      list->Add(std::move(copy));
    }
    Conditions = std::move(list);
  } else {
    Conditions.reset();
  }
}

void TKorvMlMonFilter::DeleteFiles() {
  const std::string folder = MailChkDir();
  DeleteNamedFile(folder, MailFwSchFile);
  DeleteNamedFile(folder, MailRetSchFile);
}

// ---------------------------------------------------------------------------
// TKorvMailMonItem

std::function<void(const std::string&)> TKorvMailMonItem::ErrorMessage = [](const std::string& text) {
  std::cerr << text << std::endl;
};

TKorvMailMonItem::TKorvMailMonItem() : DefaultFilter(std::make_unique<TKorvMlMonFilter>()) {}

TKorvMailMonItem::~TKorvMailMonItem() = default;

std::string MailMonKeyOfFile(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.size() != 11 || !korv::text::StartsNoCase(name, "MAL") || !EqualNoCase(name.substr(7), ".dat")) return {};
  return name.substr(3, 4);
}

void TKorvMailMonItem::LoadFromFile(const std::string& fileName) {
  Stamp.Take(kMailMonRecord, MailMonKeyOfFile(fileName));
  TKorvMemIniFile ini(fileName, false);
  Read(ini);
}

void TKorvMailMonItem::Read(TKorvMemIniFile& ini) {
  // The own keys come first: a file that cannot be opened fails here, and
  // that error reaches the caller as it is.
  {
    Reader r{ini, kOwn};
    r.str("Account", Account);
    r.str("FileKey", FileKey);
    r.str("Comment", Comment);
    r.flag("MMonCal", MMonCal);
    r.str("MMonCalFile", MMonCalFile);
    r.flag("MMonSch", MMonSch);
    r.str("MMonSchFile", MMonSchFile);
    Changed = false;
    r.num("MailReceiveInterval", MailReceiveInterval);
    r.num("MailReceiveIntervalType", MailReceiveIntervalType);
    r.str("POP3AccountName", POP3AccountName);
    r.str("Password", Password);
    r.str("POP3address", POP3address);
    r.str("POP3PortNumber", POP3PortNumber);
    std::string entered = ini.ReadString(kOwn, "MailAddress_GUI", "");
    MailAddress = entered.empty() ? ini.ReadString(kOwn, "MailAddress", MailAddress) : entered;
    r.flag("DeleteServerMail", DeleteServerMail);
    r.flag("SaveReceivedMail", SaveReceivedMail);
    r.flag("Login_APOP", Login_APOP);
    r.num("MonitorType", MonitorType);
    r.num("DeleteServerMailDay", DeleteServerMailDay);
    r.num("Protocol", Protocol);
    r.flag("VerifySeverCert", VerifySeverCert);
    r.num("AuthMech", AuthMech);
    r.str("ExChangeTenantID", ExChangeTenantID);
    r.str("ExChangeClientID", ExChangeClientID);
    if (ini.ReadString(kOwn, "ExChangeClientSecret", "\n") != "\n")
      ExChangeClientSecret = DecipherSecret(ini.ReadString(kOwn, "ExChangeClientSecret", ""));
  }

  KorvWrapFailure(kMailMonReadErrorPrefix, [&] {
    DefaultFilter->ReadFromIni(ini, kDefaultFilter);

    // A second read replaces the filters instead of adding to them.
    ClearFilters(false);
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    for (const auto& s : sections) {
      if (s.compare(0, kFilterPrefix.size(), kFilterPrefix) != 0) continue;
      auto f = std::make_unique<TKorvMlMonFilter>();
      f->ReadFromIni(ini, s);
      Add(std::move(f));
    }

    const std::string folder = MailChkDir();
    if (!MMonCalFile.empty()) {
      auto cal = std::make_shared<TKorvCalender>();
      cal->LoadFromFile(InFolder(folder, MMonCalFile));
      Calender = std::move(cal);
    }
    if (!MMonSchFile.empty()) {
      auto sch = std::make_shared<TKorvMonSchedule>();
      sch->LoadFromFile(InFolder(folder, MMonSchFile));
      Schedule = std::move(sch);
    }
    Changed = false;
  });
}

void TKorvMailMonItem::SaveToFile(const std::string& fileName) {
  TKorvStoreTurn turn(kMailMonRecord);
  std::string path = fileName;
  bool claimed = false;
  if (!path.empty()) {
    turn.Claim(MailMonKeyOfFile(path));
    Stamp.Check(kMailMonRecord, MailMonKeyOfFile(path));
  } else {
    const std::string folder = MailChkDir();
    std::string name = KorvWrapFailure(kMailMonWriteErrorPrefix, [&] {
      return ClaimNewFile(folder, [](int n) { return "MAL" + Pad4(n % 9999) + ".dat"; });
    });
    FileKey = name.substr(3, 4);
    path = KorvJoinPath(folder, name);
    claimed = true;
    try {
      turn.Claim(FileKey);
    } catch (...) {
      KorvDropIfEmpty(path);
      throw;
    }
  }
  try {
    TKorvMemIniFile ini(path, false);
    ini.BeginUpdate();  // the account in one write of its file
    Write(ini);
    KorvWrapFailure(kMailMonWriteErrorPrefix, [&] { ini.UpdateFile(); });
  } catch (...) {
    if (claimed) KorvDropIfEmpty(path);
    throw;
  }
}

void TKorvMailMonItem::Write(TKorvMemIniFile& ini) {
  KorvWrapFailure(kMailMonWriteErrorPrefix, [&] {
    ini.EraseAll();
    Changed = false;
    Writer w{ini, kOwn};
    w.str("Account", Account);
    w.str("FileKey", FileKey);
    w.str("Comment", Comment);
    w.num("MailReceiveInterval", MailReceiveInterval);
    w.num("MailReceiveIntervalType", MailReceiveIntervalType);
    w.str("POP3AccountName", POP3AccountName);
    w.str("Password", Password);
    w.str("POP3address", POP3address);
    w.str("POP3PortNumber", POP3PortNumber);
    w.str("MailAddress_GUI", MailAddress);
    w.str("MailAddress", MailAddressToPattern(MailAddress));
    w.flag("DeleteServerMail", DeleteServerMail);
    w.flag("SaveReceivedMail", SaveReceivedMail);
    w.flag("Login_APOP", Login_APOP);
    w.num("MonitorType", MonitorType);
    w.num("DeleteServerMailDay", DeleteServerMailDay);
    w.num("Protocol", Protocol);
    w.flag("VerifySeverCert", VerifySeverCert);
    w.num("AuthMech", AuthMech);
    w.str("ExChangeTenantID", ExChangeTenantID);
    w.str("ExChangeClientID", ExChangeClientID);
    w.str("ExChangeClientSecret", EncipherSecret(ExChangeClientSecret));

    const std::string folder = MailChkDir();
    if (Calender) {
      if (MMonCalFile.empty()) MMonCalFile = "MAL" + FileKey + ".cal";
      try {
        Calender->SaveToFile(InFolder(folder, MMonCalFile));
      } catch (...) {
        MMonCal = false;
        MMonCalFile.clear();
        throw;
      }
    }
    w.flag("MMonCal", MMonCal);
    w.str("MMonCalFile", MMonCalFile);
    if (Schedule) {
      if (MMonSchFile.empty()) MMonSchFile = "MAL" + FileKey + ".sch";
      try {
        Schedule->SaveToFile(InFolder(folder, MMonSchFile));
      } catch (...) {
        MMonSch = false;
        MMonSchFile.clear();
        throw;
      }
    }
    w.flag("MMonSch", MMonSch);
    w.str("MMonSchFile", MMonSchFile);

    DefaultFilter->WriteToIni(ini, kDefaultFilter, FileKey);
    for (int i = 0; i < Count(); ++i)
      if (Get(i)) Get(i)->WriteToIni(ini, Num(kFilterPrefix, i), FileKey);
  });
}

void TKorvMailMonItem::Assign(const TKorvMailMonItem& source) {
  if (&source == this) return;
  Account = source.Account;
  FileKey.clear();
  Comment = source.Comment;
  MMonCal = source.MMonCal;
  MMonCalFile.clear();
  MMonSch = source.MMonSch;
  MMonSchFile.clear();
  Calender = source.Calender;
  Schedule = source.Schedule;
  MailReceiveInterval = source.MailReceiveInterval;
  MailReceiveIntervalType = source.MailReceiveIntervalType;
  POP3AccountName = source.POP3AccountName;
  Password = source.Password;
  POP3address = source.POP3address;
  Protocol = source.Protocol;
  VerifySeverCert = source.VerifySeverCert;
  POP3PortNumber = source.POP3PortNumber;
  MailAddress = source.MailAddress;
  DeleteServerMail = source.DeleteServerMail;
  SaveReceivedMail = source.SaveReceivedMail;
  Login_APOP = source.Login_APOP;
  DeleteServerMailDay = source.DeleteServerMailDay;
  AuthMech = source.AuthMech;
  ExChangeTenantID = source.ExChangeTenantID;
  ExChangeClientID = source.ExChangeClientID;
  ExChangeClientSecret = source.ExChangeClientSecret;
  MonitorType = source.MonitorType;
  DefaultFilter->Assign(*source.DefaultFilter);
  ClearFilters(false);
  for (const auto& f : source) {
    if (!f) continue;
    auto copy = std::make_unique<TKorvMlMonFilter>();
    copy->Assign(*f);
    Add(std::move(copy));
  }
  Changed = true;
}

void TKorvMailMonItem::DeleteFiles() {
  const std::string folder = MailChkDir();
  DeleteNamedFile(folder, MMonCalFile);
  DeleteNamedFile(folder, MMonSchFile);
  DefaultFilter->DeleteFiles();
  for (const auto& f : *this)
    if (f) f->DeleteFiles();
}

void TKorvMailMonItem::ClearFilters(bool deleteFiles) {
  if (deleteFiles)
    for (const auto& f : *this)
      if (f) f->DeleteFiles();
  FreeAll();
}

// ---------------------------------------------------------------------------
// TKorvMailMonView

void TKorvMailMonView::Read(TKorvMemIniFile& ini) {
  Account = ini.ReadString(kOwn, "Account", Account);
  FileKey = ini.ReadString(kOwn, "FileKey", FileKey);
  Comment = ini.ReadString(kOwn, "Comment", Comment);
  FilePath = ini.FileName();
  MonitorType = ini.ReadInteger(kOwn, "MonitorType", MonitorType);
  std::string entered = ini.ReadString(kOwn, "MailAddress_GUI", "");
  MailAddress = entered.empty() ? ini.ReadString(kOwn, "MailAddress", MailAddress) : entered;
  if (MonitorType == 1) POP3address = ini.ReadString(kOwn, "POP3address", POP3address);
  POP3AccountName = ini.ReadString(kOwn, "POP3AccountName", POP3AccountName);
  Password = ini.ReadString(kOwn, "Password", Password);
}

void TKorvMailMonView::Write(TKorvMemIniFile& ini) {
  TKorvSaveTurn turn(kMailMonRecord, FileKey);
  ini.WriteString(kOwn, "Account", Account);
  ini.WriteString(kOwn, "FileKey", FileKey);
  ini.WriteString(kOwn, "Comment", Comment);
  ini.WriteInteger(kOwn, "MonitorType", MonitorType);
  ini.WriteString(kOwn, "MailAddress_GUI", MailAddress);
  ini.WriteString(kOwn, "MailAddress", MailAddressToPattern(MailAddress));
  if (MonitorType == 1) ini.WriteString(kOwn, "POP3address", POP3address);
  ini.WriteString(kOwn, "POP3AccountName", POP3AccountName);
  ini.WriteString(kOwn, "Password", Password);
}

// ---------------------------------------------------------------------------
// TKorvMailMonList

namespace {
const std::string kMailChkKey = std::string(kKorvRootKey) + "\\Setting\\MailChk";
const std::string kMailSettingKey = std::string(kKorvRootKey) + "\\Mail\\Setting";
}  // namespace

void TKorvMailMonList::Load() {
  KorvWrapFailure(kMailMonListReadErrorPrefix, [&] {
    FreeAll();
    std::error_code ec;
    if (!fs::is_directory(Folder, ec)) return;
    for (fs::directory_iterator it(Folder), end; it != end; ++it) {
      const std::string name = it->path().filename().string();
      if (name.size() < 7 || name.compare(0, 3, "MAL") != 0 || name.compare(name.size() - 4, 4, ".dat") != 0)
        continue;
      // Plain files only: no folders, no links to somewhere else.
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      auto view = std::make_unique<TKorvMailMonView>();
      TKorvMemIniFile ini(it->path().string(), true);
      view->Read(ini);
      Add(std::move(view));
    }
  });
}

TKorvMailMonView* TKorvMailMonList::FindByName(std::string_view name) const {
  for (const auto& v : *this)
    if (v && EqualNoCase(v->Account, name)) return v.get();
  return nullptr;
}

TKorvMailMonView* TKorvMailMonList::FindByAddress(std::string_view address) const {
  for (const auto& v : *this)
    if (v && v->MonitorType != 0 && EqualNoCase(v->MailAddress, address)) return v.get();
  return nullptr;
}

TKorvMailMonView* TKorvMailMonList::FindByLogin(std::string_view user, std::string_view password) const {
  TKorvCrypt crypt;
  for (const auto& v : *this) {
    if (!v || v->MonitorType == 0 || !EqualNoCase(v->POP3AccountName, user)) continue;
    if (EqualNoCase(crypt.Decode(v->Password), password)) return v.get();
  }
  return nullptr;
}

void TKorvMailMonList::LoadSettings() {
  Stamp.Take(kMailMonPropRecord, "");
  try {
    TKorvRegistry reg;
    TRegistryEx& r = *reg.Registry;
    auto num = [&](std::string_view name, int& field) {
      if (!r.ValueExists(name)) return false;
      field = r.ReadInteger(name);
      return true;
    };
    auto flag = [&](std::string_view name, bool& field) {
      int v = 0;
      if (!num(name, v)) return false;
      field = v != 0;
      return true;
    };
    auto text = [&](std::string_view name, std::string& field) {
      if (!r.ValueExists(name)) return false;
      field = r.ReadString(name);
      return true;
    };
    // The first value that cannot be read ends the reading of its key.
    auto readKey = [&](const std::string& key, const std::function<void()>& body) {
      try {
        reg.OpenKeyReadOnly(key);
        body();
      } catch (const std::exception&) {
      }
      reg.CloseKey();
    };
    readKey(kMailChkKey, [&] {
      (void)(num("IntervalTime", IntervalTime) && flag("AllowCommand", AllowCommand) &&
             text("Password", Password) && text("CmdPassword", CmdPassword));
    });
    readKey(kMailSettingKey, [&] {
      (void)(num("SaveSendMail", SaveSendMail) && num("SaveRecvMail", SaveRecvMail) &&
             num("SaveMailInterval", SaveMailInterval) && flag("NoSaveMAilHeader", NoSaveMAilHeader) &&
             text("SaveMailExtention", SaveMailExtention));
    });
  } catch (const std::exception&) {
  }
}

void TKorvMailMonList::SaveSettings() {
  TKorvSaveTurn turn(kMailMonPropRecord, "", &Stamp);
  KorvWrapFailure(kMailMonSettingsSaveErrorPrefix, [&] {
    TKorvRegistry reg;
    TRegistryEx& r = *reg.Registry;
    reg.OpenKey(kMailChkKey, true);
    r.WriteInteger("IntervalTime", IntervalTime);
    r.WriteBool("AllowCommand", AllowCommand);
    r.WriteStringValue("Password", Password);
    r.WriteStringValue("CmdPassword", CmdPassword);
    reg.OpenKey(kMailSettingKey, true);
    r.WriteInteger("SaveSendMail", SaveSendMail);
    r.WriteInteger("SaveRecvMail", SaveRecvMail);
    r.WriteInteger("SaveMailInterval", SaveMailInterval);
    r.WriteBool("NoSaveMAilHeader", NoSaveMAilHeader);
    r.WriteStringValue("SaveMailExtention", SaveMailExtention);
    reg.CloseKey();
  });
}

void TKorvMailMonList::CopyAccount(const std::string& sourceFileName, const std::string& newAccountName,
                                   const TKorvMailMonItem* login) {
  TKorvStoreTurn turn(kMailMonRecord);
  TKorvMailMonItem source;
  source.LoadFromFile(InFolder(Folder, sourceFileName));
  TKorvMailMonItem copy;
  copy.Assign(source);
  copy.Account = newAccountName;
  if (login) {
    copy.MailAddress = login->MailAddress;
    if (copy.MonitorType == 1) {
      copy.POP3AccountName = login->POP3AccountName;
      copy.Password = login->Password;
    }
  }
  copy.SaveToFile("");
}

namespace {

// The names of the files that belong to an account, read without loading
// them: an account whose calendar, schedule or filter is damaged or gone can
// still be deleted.
void ReadOwnedFileNames(TKorvMailMonItem& item, const std::string& path) {
  TKorvMemIniFile ini(path, false);
  item.MMonCalFile = ini.ReadString(kOwn, "MMonCalFile", "");
  item.MMonSchFile = ini.ReadString(kOwn, "MMonSchFile", "");
  auto names = [&](TKorvMlMonFilter& f, std::string_view section) {
    f.MailRetSchFile = ini.ReadString(section, "MailRetSchFile", "");
    f.MailFwSchFile = ini.ReadString(section, "MailFwSchFile", "");
  };
  names(*item.DefaultFilter, kDefaultFilter);
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  for (const auto& s : sections) {
    if (s.compare(0, kFilterPrefix.size(), kFilterPrefix) != 0) continue;
    auto f = std::make_unique<TKorvMlMonFilter>();
    names(*f, s);
    item.Add(std::move(f));
  }
}

}  // namespace

void TKorvMailMonList::DeleteAccount(std::string_view accountName) {
  TKorvMailMonView* view = FindByName(accountName);
  if (!view) return;
  const std::string path = view->FilePath;
  TKorvStoreTurn turn(kMailMonRecord);
  turn.Claim(MailMonKeyOfFile(path));
  {
    TKorvMailMonItem item;
    ReadOwnedFileNames(item, path);
    item.DeleteFiles();
  }
  if (const int e = korv::files::Remove(path); e != 0)
    TKorvMailMonItem::ErrorMessage(std::string(kMailMonDeleteErrorText) + path +
                                   (e == korv::pending::kRefusedErrno ? "\n" + korv::pending::LastRefusal() : std::string()));
}
