// The user requests of wcuser.
#include "handlers.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "cascdat.h"
#include "korv/codec.h"
#include "korv/text.h"
#include "korvdat.h"
#include "korvfilewrite.h"
#include "korvmsgfile.h"
#include "korvuser.h"
#include "korvuserops.h"
#include "netdat.h"
#include "webcore/keptrequest.h"
#include "webcore/replycap.h"
#include "webcore/rules.h"
#include "webcore/storeguard.h"
#include "webcore/storeturn.h"

namespace wcuser {

namespace {

using korv::webcore::IsStorableText;

constexpr std::string_view kReadError = "ユーザ情報の読み込みに失敗しました。詳細: ";
constexpr std::string_view kWriteError = "ユーザ情報の書き込みに失敗しました。詳細: ";
constexpr std::string_view kAdminSection = "$Korvane_Admin_User";
// A default no request value can hold: tells an absent key from an empty one.
constexpr std::string_view kAbsent = "\x01\x02";
constexpr size_t kTextMax = 260;

// The class library words its failures with a line break; the debug log has
// one line per text.
std::string OneLine(std::string text) {
  for (size_t at; (at = text.find("\n詳細")) != std::string::npos;) text.replace(at, 1, "");
  return text;
}

// The request's value refused, its key named (and why, where a rule says it).
[[noreturn]] void Refuse(std::string_view section, std::string_view key, std::string_view fault = {}) {
  korv::webcore::RefuseValue(std::string(kReadError) + "[" + std::string(section) + "] " + std::string(key) +
                             (fault.empty() ? std::string() : " " + std::string(fault)));
}

// A user name that does not fit its key: "too long" with the sizes; else "".
std::string UserNameSizeFault(const std::string& name) {
  const TKorvKeyDef& def = *kUserKeyTable.Find("UserName");
  return KorvFits(def, name) ? std::string() : KorvTooLongText(kUserKeyTable, "", def, name);
}

std::string SettingKey() { return std::string(kKorvRootKey) + "\\Setting"; }
std::string UserLibPath() { return KorvJoinPath(TKorvRegDat::GetGroupDir(), kDefaultUserFileName); }

bool IsSecretKey(std::string_view key) {
  for (std::string_view k : {"Password", "MailPassword", "MsgHarborPass"})
    if (korv::text::EqualNoCase(key, k)) return true;
  return false;
}

// A stored secret leaves only as the mask (empty stays empty): a reply is a mail.
std::string MaskLine(const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos || line.starts_with('[') || line.starts_with(';')) return line;
  std::string key = line.substr(0, eq);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
  size_t b = 0;
  while (b < key.size() && (key[b] == ' ' || key[b] == '\t')) ++b;
  if (!IsSecretKey(std::string_view(key).substr(b)) || eq + 1 == line.size()) return line;
  return line.substr(0, eq + 1) + std::string(kPasswordMask);
}

struct Reader {
  TKorvMemIniFile& ini;
  std::string section;

  std::optional<std::string> Raw(std::string_view key) {
    std::string v = ini.ReadString(section, key, kAbsent);
    if (v == kAbsent) return std::nullopt;
    return v;
  }
  // Sizes are the user record's key table's, counted in the stored form.
  static void Check(std::string_view section, std::string_view key, const std::string& stored) {
    const TKorvKeyDef* def = kUserKeyTable.Find(key);
    if (def && !KorvFits(*def, stored)) Refuse(section, key, KorvTooLongText(kUserKeyTable, "", *def, stored));
    const TKorvKeyDef any{key, TKorvKeyKind::Text, def ? 0 : kTextMax};
    if (!korv::webcore::IsStorableValue(def ? *def : any, stored)) Refuse(section, key);
  }
  void Text(std::string_view key, std::string& field) {
    if (auto v = Raw(key)) {
      Check(section, key, *v);
      field = *v;
    }
  }
  // A number that is not one leaves the field as it was.
  void Int(std::string_view key, int& field) { field = ini.ReadInteger(section, key, field); }
  void Bool(std::string_view key, bool& field, bool def) { field = ini.ReadBool(section, key, def); }
  // The mask keeps the stored secret; any other value is the new one in clear.
  void Secret(std::string_view key, std::string& field) {
    if (auto v = Raw(key); v && *v != kPasswordMask) {
      const std::string stored = v->empty() ? std::string() : TKorvCrypt().Encode(*v);
      Check(section, key, stored);
      field = stored;
    }
  }
};

std::string Num(const char* key, int n) { return key + std::to_string(n); }

std::string ReadAdminName() {
  TRegistryEx r;
  if (!r.OpenKey(SettingKey(), false))
    throw TKorvException(std::string(kReadError) + "レジストリキー" + SettingKey() + "が開けません");
  std::string name = r.ValueExists("Admin User Name") ? r.ReadString("Admin User Name") : std::string();
  r.CloseKey();
  return name;
}

template <bool IsCalender>
bool CollectOwn(TKorvWebContext& ctx) {
  const std::string name = ctx.Request->GetParam("UserName");
  try {
    if (!name.empty() && !IsUsableUserName(name))
      korv::webcore::RefuseValue(std::string(kReadError) + "UserName" +
                                 (UserNameSizeFault(name).empty() ? std::string() : " " + UserNameSizeFault(name)));
    const std::string dir = IsCalender ? TKorvRegDat::GetCalenderDir() : TKorvRegDat::GetScheduleDir();
    const char* ext = IsCalender ? ".tca" : ".tsh";
    std::string path = name.empty() ? std::string() : KorvJoinPath(dir, name + ext);
    if (path.empty() || !korv::webcore::IsPlainFileIn(dir, name + ext))
      path = KorvJoinPath(dir, IsCalender ? "calgrp.000" : "schgrp.000");
    TKorvMemMsgFile reply(ctx.ReplyPath);
    if constexpr (IsCalender) {
      TKorvCalender c;
      c.LoadFromFile(path);
      reply.WriteHeader(*ctx.Request, "");
      c.WriteToReply(reply, name);
    } else {
      TKorvSchedule s;
      s.LoadFromFile(path);
      reply.WriteHeader(*ctx.Request, "");
      s.WriteToReply(reply, name);
    }
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = IsCalender ? "ユーザカレンダー情報の収集が完了しました" : "ユーザスケジュール情報の収集が完了しました";
  return true;
}

}  // namespace

bool IsUsableUserName(const std::string& name) {
  if (!IsValidIniName(name) || !korv::webcore::IsStorableValue(*kUserKeyTable.Find("UserName"), name)) return false;
  try {
    KorvCheckFileName(name, "ユーザ名");
  } catch (const TKorvException&) {
    return false;
  }
  return true;
}

void ReadUserFromRequest(TKorvNetUser& u, TKorvMemIniFile& ini) {
  Reader r{ini, "Common"};
  if (auto v = r.Raw("UserName")) u.Name = *v;
  if (!IsUsableUserName(u.Name)) Refuse("Common", "UserName", UserNameSizeFault(u.Name));
  r.Text("Comment", u.Comment);
  r.Text("CallbackNumber", u.CallbackNumber);
  r.Secret("Password", u.Password);
  r.Int("CalenderType", u.CalenderType);
  r.Text("CalenderRef", u.CalenderRef);
  r.Int("ScheduleType", u.ScheduleType);
  r.Text("ScheduleRef", u.ScheduleRef);
  for (int i = 0; i < 4; ++i) r.Text(Num("Telephone", i + 1), u.Telephone[i]);
  r.Int("TelephoneRepeat", u.TelephoneRepeat);
  int single = u.TelAnswerIndex;
  r.Int("TelAnswerIndex", single);
  r.Int("TelWaitTime", u.TelWaitTime);
  for (int i = 0; i < 4; ++i) {
    bool own = u.TelAnswer[i];
    r.Bool(Num("TelAnswerIndex", i + 1), own, own);
    u.TelAnswer[i] = own || single == i + 1;
  }
  u.TelAnswerIndex = 0;
  for (int i = 0; i < 4; ++i) r.Bool(Num("CertifyTel", i + 1), u.CertifyTel[i], true);
  r.Text("PokebellNumber", u.PokebellNumber);
  r.Text("PokebellMessage", u.PokebellMessage);
  r.Int("PokebellMessageType", u.PokebellMessageType);
  r.Text("PokebellCorp", u.PokebellCorp);
  r.Int("PokebellRepeatNumber", u.PokebellRepeatNumber);
  for (int i = 0; i < 3; ++i) r.Text(Num("MailAddress", i + 1), u.MailAddress[i]);
  r.Text("MailUser", u.MailUser);
  r.Secret("MailPassword", u.MailPassword);
  r.Bool("VMailUse", u.VMailUse, u.VMailUse);
  r.Int("VMailbox", u.VMailbox);
  r.Int("VMSendTel", u.VMSendTel);
  r.Int("VMSendBell", u.VMSendBell);
  r.Int("VMSendMail", u.VMSendMail);
  r.Int("VMSendMsgHarbor", u.VMSendMsgHarbor);
  r.Text("FaxNumber", u.FaxNumber);
  r.Text("MsgHarborNAddr", u.MsgHarborNAddr);
  r.Text("MsgHarborLineNum", u.MsgHarborLineNum);
  r.Secret("MsgHarborPass", u.MsgHarborPass);

  // Only the sections spelt exactly so carry a calendar or a schedule.
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  for (const std::string& s : sections) {
    if (s == "Calender") {
      auto c = std::make_unique<TKorvCalender>();
      c->ReadFromRequest(ini, "Calender");
      c->CheckDates();
      u.Calender = std::move(c);
    } else if (s == "Schedule") {
      auto sch = std::make_unique<TKorvSchedule>();
      sch->ReadFromRequest(ini, "Schedule");
      u.Schedule = std::move(sch);
    }
  }
}

bool CollectUserInfo(TKorvWebContext& ctx) {
  try {
    const std::string admin = ReadAdminName();
    const std::string path = UserLibPath();
    std::vector<std::string> lines;
    if (KorvFileExists(path)) {
      std::ifstream in(path, std::ios::binary);
      if (!in) throw TKorvException("ファイルのオープンに失敗しました");
      const std::string bytes(std::istreambuf_iterator<char>(in), {});
      for (const std::string& l : TKorvCGIRequest::SplitLines(korv::codec::StoredTextToUtf8(bytes)))
        lines.push_back(MaskLine(l));
      // The last line's end does not make one more empty line.
      if (!lines.empty() && lines.back().empty() && (bytes.ends_with('\n') || bytes.ends_with('\r'))) lines.pop_back();
    } else {
      ctx.Log->Put("ファイルが見つかりません。ファイル名[" + path + "]");
      lines.push_back("KorvWBH-Error_001 File Not Found." + path);
    }
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    reply.WriteString(kAdminSection, "UserName", admin);
    for (const std::string& l : lines) reply.AddLine(l);
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = "ユーザ情報の収集が完了しました";
  return true;
}

bool CollectUserCalender(TKorvWebContext& ctx) { return CollectOwn<true>(ctx); }
bool CollectUserSchedule(TKorvWebContext& ctx) { return CollectOwn<false>(ctx); }

bool RegisterUserInfo(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  TKorvNetUserList group(UserLibPath());
  TKorvNetUser user;
  std::string admin;
  // Read, laid over and written in one turn; refused while the user window
  // has the users open.
  std::optional<TKorvStoreTurn> turn;
  try {
    turn.emplace(kUserRecord);
    turn->Claim("");
    TKorvMemIniFile ini(ctx.RequestPath, false, kRequestOrigin);
    admin = ini.ReadString(kAdminSection, "UserName", "");
    if (!korv::webcore::IsStorableValue(*kUserKeyTable.Find("UserName"), admin))
      Refuse(kAdminSection, "UserName", UserNameSizeFault(admin));
    // The stored user first: what the request leaves out keeps its value.
    std::string name = ini.ReadString("Common", "UserName", "");
    if (!IsUsableUserName(name)) Refuse("Common", "UserName", UserNameSizeFault(name));
    {
      TKorvMemIniFile lib(group.FilePath);
      // A user the library does not hold reads as a new one.
      user.Name = name;
      user.Read(lib);
      user.Calender.reset();
      user.Schedule.reset();
    }
    ReadUserFromRequest(user, ini);
  } catch (const std::exception& e) {
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  try {
    TRegistryEx r;
    if (!r.OpenKey(SettingKey(), false)) {
      ctx.Log->Put(std::string(kWriteError) + "レジストリキー" + SettingKey() + "が開けません");
      return false;
    }
    r.WriteString("Admin User Name", admin);
    r.CloseKey();
    WriteUser(group, user);
    // A copy the service does not get fails the request: the console must
    // not show as stored what the service never reads.
    SyncUserToService(group, user, TKorvServiceSyncRule{.KeepIPphone = false});
  } catch (const std::exception& e) {
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = "ユーザ情報の登録が完了しました";
  return true;
}

bool DeleteUserInfo(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  try {
    TKorvStoreTurn turn(kUserRecord);
    turn.Claim("");
    std::vector<std::string> names;
    {
      TKorvMemIniFile ini(ctx.RequestPath, false, kRequestOrigin);
      ini.ReadSection("Delete_User", names);
    }
    // Every name is checked before anything is deleted.
    for (const std::string& n : names)
      if (!IsUsableUserName(n)) Refuse("Delete_User", n, UserNameSizeFault(n));
    {
      TKorvMemIniFile lib(UserLibPath());
      lib.BeginUpdate();
      for (const std::string& n : names) lib.EraseSection(n);
      lib.UpdateFile();
    }
    // The deletion reaches the service's copy in the same run: a deleted
    // user is no longer called, and later stores still reach the copy.
    EraseServiceUsers(std::string(kDefaultUserFileName), names);
    for (const std::string& n : names) {
      TKorvNetUser user;
      user.Name = n;
      DeleteUserFiles(user);
      ctx.Log->Put("ユーザを削除しました：ユーザ名=" + n);
    }
  } catch (const std::exception& e) {
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  if (!CollectUserInfo(ctx)) {
    ctx.Log->Put("ユーザ一覧の取得に失敗しました。");
    return false;
  }
  ctx.CompletionText = "ユーザ情報の削除が完了しました";
  return true;
}

// A request kept for inspection (debug switch on) loses its clear
// passwords first: every line of a secret key goes masked.
void MaskKeptRequest(TKorvWebContext& ctx) {
  if (ctx.Request->Request != "UEntry") return;
  // The key names are ASCII: the CP932 bytes can be matched as they stand.
  korv::webcore::MaskRequestLines(ctx, MaskLine);
}

TKorvWebProgram Program() {
  TKorvWebProgram p;
  p.StartText = "ユーザ情報の収集/登録/削除を開始します";
  p.FailureText = "ユーザ情報の収集/登録が失敗しました";
  p.Commands = {
      {"UList", CollectUserInfo, nullptr, false},
      {"UCList", CollectUserCalender, nullptr, false},
      {"USList", CollectUserSchedule, nullptr, false},
      {"UEntry", RegisterUserInfo, CollectUserInfo, false},
      {"UDelete", DeleteUserInfo, nullptr, false},
  };
  p.KeepRequest = MaskKeptRequest;
  return p;
}

}  // namespace wcuser
