// Users through the settings text file: ExportUserInfo and ImportUserInfo.
// Users are found, counted and written through the user group index
// (usergrp.dat, its $UserFile section), as the class library keeps them; an
// import is saved through one all-or-nothing batch of the data files.
#include <cstring>
#include <strings.h>
#include <map>
#include <set>
#include <type_traits>
#include <memory>

#include "internal.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "setimex.h"
#include "settext.h"
#include "korvuser.h"
#include "korv/storeguard.h"
#include "korvstore.h"

namespace korv::setimex {

namespace fs = std::filesystem;
using korv::exim::Ini;

namespace {

// Columns of a userdef line, the keyword "userdef" being column 1. FindUserLine pads a record to
// this many, so fixed subscripts up to c[27] hold for a short line too; ValidateUser refuses a
// record with more.
constexpr int kColumns = 28;
// Heading texts in column order. LoadUser fills its columns in this same order and the import
// reads them by number, so a column moved here must move in LoadUser, ValidateUser and
// ImportUserInfo as well.
const std::vector<std::string> kTitles = {
    ";", "ユーザ名", "説明", "ユーザ区分", "パスワード", "カレンダー指定", "スケジュール指定", "電話１", "電話２", "電話３",
    "電話４", "電話繰返", "SMS番号", "SMS繰返", "SMS種類", "メール１", "メール２", "メール３", "FAX番号", "ネットアドレス",
    "回線番号", "パスワード", "留守電に使用する電話(0 か空欄:使用しない, 1:電話1, 2:電話2, 3:電話3, 4:電話4)",
    "メッセージ送出待機時間(0～60秒)", "認証電話設定(電話1) 1:する,0:しない", "認証電話設定(電話2) 1:する,0:しない",
    "認証電話設定(電話3) 1:する,0:しない", "認証電話設定(電話4) 1:する,0:しない"};

}  // namespace

// The folders of the data files, for the shared file layer.
void SetFolders() {
  // Needs Info().Read() to have run, since the paths start from installDir; CommonStart calls the
  // two in that order. UserIndex and the calendar and schedule paths below take their folders from
  // here.
  auto& L = korv::exim::Lib();
  L.installDir = Info().installDir;
  const fs::path lib = fs::path(L.installDir) / "lib";
  L.groupDir = lib / "group";
  L.calendarDir = lib / "calender";
  L.scheduleDir = lib / "schedule";
}

namespace {

// Where each user is kept: name (as stored) -> user file.
struct UserIndex {
  // The keys keep the stored spelling and the map compares exactly, so look a user up with the
  // name Find returns, not with the name a caller typed.
  std::map<std::string, std::string> fileOf;  // stored name -> file
  // First usergrp.dat tells which user files there are and which user is tied to which file; then
  // the sections of those files are gathered. Without a usergrp.dat that loads, userlib.dat alone
  // is searched.
  bool Load() {
    fileOf.clear();
    const fs::path dir = korv::exim::Lib().groupDir;
    std::vector<std::string> files{"userlib.dat"};
    Ini grp;
    std::map<std::string, std::string> explicitFile;
    if (grp.Load(dir / "usergrp.dat") == 0) {
      for (const auto& sec : grp.Sections()) {
        if (sec == "$UserFile") {
          for (const auto& k : grp.Keys(sec)) {
            std::string f;
            grp.GetText(sec, k, "", f, 0);
            explicitFile[k] = f;
          }
          continue;
        }
        // Sections starting with '$' are not groups and name no user file.
        if (sec.rfind('$', 0) == 0) continue;
        std::string f;
        // A FileName holding '/' is passed over, so the names gathered here add no folder level
        // below the group folder.
        if (grp.GetText(sec, "FileName", "", f, 0) == 0 && !f.empty() && f.find('/') == std::string::npos) files.push_back(f);
      }
    }
    for (const auto& f : files) {
      Ini ini;
      if (ini.Load(dir / f) != 0) continue;
      for (const auto& sec : ini.Sections()) {
        auto e = explicitFile.find(sec);
        // A section counts only in the file that owns it. If $UserFile ties U to a.dat, a section
        // U in userlib.dat is ignored; with no entry for U, only the one in userlib.dat counts. A
        // file listed twice changes nothing.
        const std::string owner = e != explicitFile.end() ? e->second : "userlib.dat";
        if (owner == f && !fileOf.count(sec)) fileOf[sec] = f;
      }
    }
    return true;
  }
  // The stored name equal to `name` without regard to case, empty when none.
  std::string Find(const std::string& name) const {
    // Both sides are trimmed and compared without case, so " abc" finds a stored "ABC" and the
    // result is "ABC", ready for fileOf.at().
    for (const auto& [n, f] : fileOf)
      if (EqNoCase(Trim(n), Trim(name))) return n;
    return {};
  }
};

// The name becomes an ini section and the stem of the .tca and .tsh files, which '/' or ']' in it
// would break. Bytes from 0x80 up pass, so Japanese names are accepted; with a signed char they
// would fall below 0x20. An empty name passes too: ValidateUser tests for blank names separately.
bool ValidName(const std::string& s) {
  if (s == "." || s == "..") return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F || std::strchr("\"/\\*?[]=<>!$%&'", c)) return false;
  return true;
}


// Takes off the one leading apostrophe that LoadUser puts before a non-empty phone, SMS or fax
// number: "'0312" gives "0312", and a number without it stays as it is.
std::string Unquote(const std::string& v) { return !v.empty() && v[0] == '\'' ? v.substr(1) : v; }

// The fields of a record line, an empty last one included (commas outside
// double quotes, plus one).
size_t FieldCount(std::string_view line) {
  // Starting at one makes "userdef,U,," four fields: three commas plus one.
  size_t n = 1;
  bool quoted = false;
  for (char ch : line) {
    // A doubled quote inside a quoted text flips the state twice and so leaves it unchanged;
    // commas after it are still taken as part of the text.
    if (ch == '"') quoted = !quoted;
    else if (ch == ',' && !quoted) ++n;
  }
  return n;
}

// One user on the way between file and store. For an export LoadUser fills the columns and
// sections from the data files. For an import FindUserLine fills them from the text, ValidateUser
// adds the deciphered passwords, and ImportUserInfo lays the result over the stored record.
struct UserRecord {
  std::string name;  // as asked for (the section written on import)
  // Column k of the line is cols[k - 1]; the messages and the import's lambdas count from 1.
  std::vector<std::string> cols;
  // Fields the line has: a column past them is not carried, and an
  // existing user keeps its value (a new one gets the column's default).
  size_t fields = 0;
  // 0 none, 1 the user's own section in the file ("有" in the column), 2 a named one ("@name" in
  // the column).
  int calType = 0, schType = 0;
  CalendarSection cal;
  ScheduleSection sch;
  // Clear text, set by ValidateUser and encoded again before it is stored. LoadUser keeps its own
  // local copies and leaves these empty.
  std::string plainPassword, plainAgentPassword;
  // Export: keys of the record whose values the file has no column for.
  std::vector<std::string> notCarried;
  // For a user U the section heads are "[CALENDARU]" and "[SCHEDULEU]", built from the name as
  // asked for, which is also the name LoadUser puts in the userdef line.
  explicit UserRecord(const std::string& n)
      : name(n), cal("[CALENDAR" + n + "]", "ユーザ" + n), sch("[SCHEDULE" + n + "]", "ユーザ" + n) {}
};

// ---- export ----------------------------------------------------------------------

struct NoCaseLess {
  // Lets the key tables below match a record's keys whatever case they are stored in.
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
// The keys of a user record that the userdef line carries.
const std::set<std::string, NoCaseLess> kCarriedKeys = {
    "Comment",        "Password",       "CalenderType",   "CalenderRef",     "ScheduleType",    "ScheduleRef",
    "Telephone1",     "Telephone2",     "Telephone3",     "Telephone4",      "TelephoneRepeat", "PokebellNumber",
    "PokebellRepeatNumber", "PokebellCorp", "MailAddress1", "MailAddress2",   "MailAddress3",    "FaxNumber",
    "MsgHarborNAddr", "MsgHarborLineNum", "MsgHarborPass", "TelAnswerIndex", "TelAnswerIndex1", "TelAnswerIndex2",
    "TelAnswerIndex3", "TelAnswerIndex4", "TelWaitTime",  "CertifyTel1",     "CertifyTel2",     "CertifyTel3",
    "CertifyTel4"};

// Fills the record from the user's section. An unknown user is logged here; a file that does not
// load or a password that does not decode returns false without a line, and ExportUserInfo then
// logs the failed load.
bool LoadUser(const UserIndex& index, UserRecord& r) {
  // Values and the .tca and .tsh files are read under the stored spelling, while the exported line
  // carries r.name.
  const std::string stored = index.Find(r.name);
  if (stored.empty()) {
    Log("1016-E: ユーザ%sは存在しません。", r.name.c_str());
    return false;
  }
  Ini ini;
  if (ini.Load(korv::exim::Lib().groupDir / index.fileOf.at(stored)) != 0) return false;
  auto text = [&](const char* key, const std::string& def = "") {
    std::string v;
    ini.GetText(stored, key, def, v, 2047);
    return v;
  };
  auto flag = [&](const std::string& key, int def) {
    int32_t f = def;
    ini.GetFlag(stored, key, f);
    return f;
  };
  std::string pass, agent;
  if (korv::exim::DecodeStoredPassword(text("Password"), pass, 7) ||
      korv::exim::DecodeStoredPassword(text("MsgHarborPass"), agent, 50))
    return false;
  // The stored form of a password is not what goes into the file: it is decoded and encoded again
  // in the transfer form, which DecodeMarkedValue undoes on import.
  std::string pe, ae;
  if (korv::exim::EncodeTransferPassword(pass, pe) || korv::exim::EncodeTransferPassword(agent, ae)) return false;
  r.calType = ini.GetIntInRange(stored, "CalenderType", 0, 2, 0);
  r.schType = ini.GetIntInRange(stored, "ScheduleType", 0, 2, 0);
  // An empty number stays empty instead of becoming a lone apostrophe.
  auto quote = [](const std::string& v) { return v.empty() ? v : "'" + v; };
  std::vector<std::string>& c = r.cols;
  // The order of the pushes below is the file format: 7 columns here, 21 more after them, 28 in
  // all. The user's kind is no stored key; it follows from comparing the name with the registry's
  // administrator name.
  c = {"userdef", r.name, text("Comment"), EqNoCase(Trim(r.name), Trim(Info().adminName)) ? "管理者" : "一般", pe,
       r.calType == 1 ? "有" : r.calType == 2 ? "@" + text("CalenderRef") : "",
       r.schType == 1 ? "有" : r.schType == 2 ? "@" + text("ScheduleRef") : ""};
  for (int k = 1; k <= 4; ++k) c.push_back(quote(text(("Telephone" + std::to_string(k)).c_str())));
  c.push_back(text("TelephoneRepeat"));
  c.push_back(quote(text("PokebellNumber")));
  c.push_back(text("PokebellRepeatNumber"));
  c.push_back(text("PokebellCorp"));
  for (int k = 1; k <= 3; ++k) c.push_back(text(("MailAddress" + std::to_string(k)).c_str()));
  c.push_back(quote(text("FaxNumber")));
  c.push_back(text("MsgHarborNAddr"));
  c.push_back(text("MsgHarborLineNum"));
  c.push_back(ae);
  // A phone is listed when its own flag is 1 or when the single index names it. TelAnswerIndex=2
  // with TelAnswerIndex4=1 gives "2;4".
  const int answer = ini.GetIntInRange(stored, "TelAnswerIndex", -2147483647, 2147483647, 0);
  std::string answers;
  for (int k = 1; k <= 4; ++k)
    if (flag("TelAnswerIndex" + std::to_string(k), 0) == 1 || answer == k) answers += (answers.empty() ? "" : ";") + std::to_string(k);
  c.push_back(answers);
  c.push_back(std::to_string(ini.GetIntInRange(stored, "TelWaitTime", -2147483647, 2147483647, 10)));
  // The default is 1; a flag with any value other than 1 goes out as "0".
  for (int k = 1; k <= 4; ++k) c.push_back(flag("CertifyTel" + std::to_string(k), 1) == 1 ? "1" : "0");
  // What an import gives a user it makes; any other value of a key without
  // a column stays behind.
  static const std::map<std::string, std::string, NoCaseLess> kNewUser = {
      {"CallbackNumber", ""}, {"PokebellMessage", ""}, {"PokebellMessageType", "2"}, {"MailUser", ""},
      {"MailPassword", ""},   {"VMailUse", "1"},       {"VMailbox", "0"},            {"VMSendTel", "0"},
      {"VMSendBell", "0"},    {"VMSendMail", "0"},     {"VMSendMsgHarbor", "0"}};
  // Finds what the file will lose. A key listed in kNewUser is reported when it differs from the
  // value there, so VMailUse "0" is reported; an unlisted key is reported unless it is empty or
  // "0".
  for (const auto& key : ini.Keys(stored)) {
    if (kCarriedKeys.count(key)) continue;
    const auto it = kNewUser.find(key);
    const std::string v = text(key.c_str());
    if (it != kNewUser.end() ? v != it->second : !v.empty() && v != "0") r.notCarried.push_back(key);
  }
  const auto& L = korv::exim::Lib();
  // The column already says "有", and FindUserLine drops to type 0 when the section is absent, so a
  // missing or unreadable .tca file is exported as the default calendar.
  if (r.calType == 1) {
    korv::exim::Calendar cal;
    if (fs::exists(L.calendarDir / (stored + ".tca")) && korv::exim::ReadCalendarFile(L.calendarDir / (stored + ".tca"), cal) == 0)
      r.cal.FromValues(cal);
    else
      r.cal.SetDefault();
  }
  // Handled as the calendar above: the default schedule stands in when the .tsh file is missing or
  // cannot be read.
  if (r.schType == 1) {
    korv::exim::Schedule sch;
    if (fs::exists(L.scheduleDir / (stored + ".tsh")) &&
        korv::exim::ReadScheduleFile(L.scheduleDir / (stored + ".tsh"), sch, false) == 0)
      r.sch.FromValues(sch);
    else
      r.sch.SetDefault();
  }
  return true;
}

}  // namespace

// Held for an import: dataimex and this library share the journal of their
// saves, so neither may write (or put back an interrupted save) while the
// other runs. Released when the call returns.
bool InstanceLock::Take() {
    // The handle is non-null after this call only when the mutex is owned; the destructor relies
    // on that to decide whether there is anything to release.
    handle = KorvXPCreateMutex(nullptr, 0, "KorvaneMutex_dataimex_instance");
    if (!handle) return false;
    // Another import waits its turn as every writer of the store does.
    const uint32_t w =
        KorvWaitForSingleObject(handle, static_cast<uint32_t>(TKorvStoreTurn::WaitBound().count()));
    // An abandoned mutex also passes to this caller: its last owner ended without releasing it. A
    // save that owner left half done is put back by RecoverJournal in CommonStart.
    if (w == KORV_WAIT_OBJECT_0 || w == KORV_WAIT_ABANDONED) return true;
    // The wait ended without ownership, so the handle is closed but not released, and cleared so
    // that the destructor leaves it alone.
    KorvCloseHandle(handle);
    handle = nullptr;
    return false;
}

InstanceLock::~InstanceLock() {
  if (!handle) return;
  // Released before the handle is closed, since the release needs the open handle.
  KorvReleaseMutex(handle);
  KorvCloseHandle(handle);
}

bool ExportPathOk(const char* path, int overwrite, char* message) {
  std::error_code ec;
  // Only the value 1 allows an existing file to be replaced, while ValidateUser refuses an
  // existing user only for 0. The error_code form of exists does not throw for a path it cannot
  // look up; such a path goes on to the check below.
  if (overwrite != 1 && fs::exists(path, ec)) {
    LogAndCopy(message, "1007-I: ファイル%sは既に存在しますが、上書き指定がありません。エクスポートを中止します。", path);
    return false;
  }
  if (!korv::exim::ExportPathUsable(path)) {
    LogAndCopy(message, "1007-I: ファイル%sのオープンに失敗しました。エクスポートを中止します。", path);
    return false;
  }
  return true;
}

// Expects bare LF line ends: a text that already had CR LF would come out with CR CR LF.
bool WriteExportFile(const char* path, const std::string& utf8) {
  std::string crlf;
  // Room for a CR in every 16 bytes; a text with shorter lines just grows the string.
  crlf.reserve(utf8.size() + utf8.size() / 16);
  for (char ch : utf8) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  // The users' passwords and PINs go out with them: the exporter's alone.
  return korv::exim::WriteExportFile(path, korv::exim::ExportBytes(crlf, false)) == 0;
}

void LogExportWriteFailure(const char* path, char* message) {
  Log("1019-E: ファイル処理でエラーが発生しました。エラーコード:%d。", 1);
  LogAndCopy(message, "1022-I: ファイル%sへの書き込みができませんでした。", path);
}

// False for an empty text, so callers that accept an empty value test for that first. Only ASCII
// digits count; full-width ones do not.
bool AllDigits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

bool HasDuplicateNoCase(const std::vector<std::string>& ids) {
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t j = i + 1; j < ids.size(); ++j)
      if (EqNoCase(ids[i], ids[j])) return true;
  return false;
}

// The spelling added first stays: "Abc" followed by "ABC" leaves just "Abc".
void AddUniqueNoCase(std::vector<std::string>& ids, const std::string& id) {
  for (const auto& x : ids)
    if (EqNoCase(x, id)) return;
  ids.push_back(id);
}

// Gives callers outside this file the check kept in the unnamed namespace; an empty name passes
// here as well.
bool IsValidUserName(const std::string& name) { return ValidName(name); }

// Reads the user files afresh on every call and takes their folder from Lib(), so SetFolders must
// have run before.
bool UserExists(const std::string& name) {
  UserIndex index;
  index.Load();
  return !index.Find(name).empty();
}

// The lock comes first because CommonStart may write when it puts back an interrupted save. On
// false the lock may still be held; the caller's InstanceLock releases it on return.
bool StartImport(InstanceLock& lock, char* message) {
  if (!lock.Take()) {
    LogAndCopy(message, "1002-I: 他のインポート処理が実行中です。インポートを中止します。");
    return false;
  }
  // A store now would be undone by the rollback of the pending restore.
  if (const std::string why = korv::pending::StoreRefusal(); !why.empty()) {
    LogAndCopy(message, "1002-I: %s。インポートを中止します。", why.c_str());
    return false;
  }
  return CommonStart(message, true);
}

bool ClaimForImport(std::unique_ptr<korv::exim::StoreTurns>& turns, const TKorvRecordKind& kind,
                    const std::string& id, char* message) {
  std::string why;
  try {
    // The first claim creates the turns and later claims add to them. Creating them stands inside
    // the try, so a busy store met there ends in the same message as a refused claim. The caller
    // owns the pointer and holds the turns until it goes.
    if (!turns) turns = std::make_unique<korv::exim::StoreTurns>();
    why = turns->Claim(kind, id);
  } catch (const EKorvStoreBusy& e) {
    why = e.what();
  }
  if (why.empty()) return true;
  LogAndCopy(message, "1002-I: %s。インポートを中止します。", why.c_str());
  return false;
}

// The steps depend on one another: the registry gives the model and the folder, SetFolders needs
// the folder, and the journal is looked at last. `import` chooses only the wording of the
// messages.
bool CommonStart(char* message, bool import) {
  if (!Info().Read()) {
    LogAndCopy(message, import ? "1002-I: レジストリ情報が取得できませんでした。インポートを中止します。"
                               : "1007-I: レジストリ情報が取得できませんでした。エクスポートを中止します。");
    return false;
  }
  if (Info().productModel == 3) {
    LogAndCopy(message, import ? "1002-I: Quilletにはインポートできません。インポートを中止します。"
                               : "1007-I: Quilletのデータはエクスポートできません。エクスポートを中止します。");
    return false;
  }
  SetFolders();
  // A save cut short by a crash is put back before anything reads the files.
  korv::exim::RecoverJournal();
  return true;
}

}  // namespace korv::setimex

using namespace korv::setimex;

// Returns 1 on success and 0 otherwise. Every user is loaded before the target path is checked or
// written, so one that fails to load leaves an existing file untouched.
extern "C" int ExportUserInfo(const char* userList, const char* path, int reserved, int overwrite, char* message) {
  if (!CommonStart(message, false)) return 0;
  if (reserved != 0 || !path) return 0;
  UserIndex index;
  index.Load();
  std::string list = userList ? userList : "";
  // "*" is turned into the same list text a caller would pass, so both cases go through the one
  // split below.
  if (list == "*") {
    std::vector<std::string> all;
    for (const auto& [n, f] : index.fileOf) all.push_back(n);
    list = JoinCString(all);
  }
  std::vector<UserRecord> users;
  for (const auto& n : SplitC(list)) users.emplace_back(n);
  std::vector<std::string> userNames;
  for (const auto& u : users) userNames.push_back(u.name);
  // Two entries for one user would give two userdef lines, of which FindUserLine reads only the
  // first.
  if (HasDuplicateNoCase(userNames)) {
    Log("1007-I: エクスポートするユーザの中に同一名のユーザが２人以上存在します。エクスポートを中止します。");
    return 0;
  }
  for (auto& u : users)
    if (!LoadUser(index, u)) {
      Log("1007-I: ユーザ%sのロードに失敗しました。エクスポートを中止します。", u.name.c_str());
      // The reason stays in the log; the caller's buffer is left empty for this failure.
      ClearBuffer(message);
      return 0;
    }
  if (!ExportPathOk(path, overwrite, message)) return 0;
  std::string text;
  if (!users.empty()) text = HeadLine("f_user") + "\n[ユーザ情報]\n" + JoinCString(kTitles) + "\n";
  for (const auto& u : users) text += JoinCString(u.cols) + "\n";
  text += "\n";
  // The sections follow after all userdef lines, and only for type 1. A named calendar or schedule
  // goes out as "@name" alone, without its contents.
  for (const auto& u : users)
    if (u.calType == 1) text += u.cal.Text();
  text += "\n";
  for (const auto& u : users)
    if (u.schType == 1) text += u.sch.Text();
  if (!WriteExportFile(path, text)) {
    LogExportWriteFailure(path, message);
    if (!users.empty()) Log("1006-I: ユーザ%sのエクスポートは失敗しました。", users.front().name.c_str());
    return 0;
  }
  for (const auto& u : users) {
    // Only a warning: the export still returns 1. It comes after the write, so a failed export
    // does not mention left-out keys.
    if (!u.notCarried.empty()) {
      std::string keys;
      for (const auto& k : u.notCarried) keys += (keys.empty() ? "" : ",") + k;
      Log("1027-W: ユーザ%sの%sはファイルの項目にないため出力されません（インポート先の同じユーザの値は残ります）。",
          u.name.c_str(), keys.c_str());
    }
    Log("1008-I: ユーザ%sのエクスポートに成功しました。", u.name.c_str());
  }
  return 1;
}

namespace korv::setimex {
namespace {

// Picks the user's first userdef line, pads it, and settles the calendar and schedule types,
// reading the sections where the columns ask for them. False when the user has no line or the
// schedule section cannot be read.
bool FindUserLine(const std::vector<std::string>& lines, UserRecord& r) {
  bool found = false;
  for (const auto& line : lines) {
    auto c = SplitRecordLine(line);
    if (c.size() < 2 || !EqNoCase(c[0], "userdef") || !EqNoCase(c[1], r.name)) continue;
    if (found) {
      Log("1013-W: %sの情報はファイル内に複数存在しています。最初の情報を読み取りの対象とします。", ("ユーザ" + r.name).c_str());
      break;
    }
    found = true;
    r.cols = std::move(c);
    // Taken from the raw line before the padding below, which would hide the difference between an
    // empty column and an absent one: "userdef,U,memo" has 3 fields but ends up with 28 columns.
    r.fields = FieldCount(line);
  }
  if (!found) {
    Log("1012-E: ユーザ%sの情報は指定ファイル内に存在しません。", r.name.c_str());
    return false;
  }
  // Only ever lengthens the record; a line that is too long keeps its extra columns so that
  // ValidateUser can refuse it.
  r.cols.resize(std::max<size_t>(r.cols.size(), kColumns));
  const std::string c6 = Trim(r.cols[5]), c7 = Trim(r.cols[6]);
  if (EqNoCase(c6, "有")) {
    int found6 = 0;
    r.cal.ReadFromText(lines, found6);
    r.calType = found6 ? 1 : 0;
    // "有" without its section counts as no calendar: type 0 is then stored and the reference
    // emptied, as for an empty column.
    if (!found6) r.cols[5].clear();
  } else {
    // Any other text is taken as a reference for now; ValidateUser refuses it unless it starts
    // with '@'.
    r.calType = c6.empty() ? 0 : 2;
  }
  if (EqNoCase(c7, "有")) {
    int found7 = 0;
    // Unlike the calendar, a schedule section can fail to read, and that ends the whole import.
    if (!r.sch.ReadFromText(lines, found7)) return false;
    r.schType = found7 ? 1 : 0;
  } else {
    r.schType = c7.empty() ? 0 : 2;
  }
  return true;
}

// Checks one record against the limits and the users stored now, logging the first error and
// returning false. It stores nothing, but it does change the record: the deciphered passwords are
// filled in and an unknown SMS service becomes "etc".
bool ValidateUser(const UserIndex& index, UserRecord& r, int overwrite,
                  const std::map<std::string, std::string>& storedPasswords) {
  // A reference, not a copy: the change to r.cols[14] below shows through c.
  const std::vector<std::string>& c = r.cols;
  const char* n = r.name.c_str();
  if (CountColumns(JoinCString(c)) > kColumns) {
    Log("1017-E: データ指定エラー。ユーザ%sの定義情報のカンマテキスト項目数が上限を超えています。", n);
    return false;
  }
  const std::string name = c[1];
  if (!ValidName(name)) {
    Log("1017-E: データ指定エラー。ユーザ名%sの中に使用できない文字が含まれています。", name.c_str());
    return false;
  }
  if (!KorvFits(*kUserKeyTable.Find("UserName"), name)) {
    Log("1017-E: データ指定エラー。ユーザ%sのユーザ名が21文字以上指定されています", name.c_str());
    return false;
  }
  // The texts within their keys' sizes (the user record's one table).
  const std::pair<size_t, const char*> texts[] = {
      {2, "Comment"},          {7, "Telephone1"},   {8, "Telephone2"},   {9, "Telephone3"},  {10, "Telephone4"},
      {12, "PokebellNumber"},  {14, "PokebellCorp"}, {15, "MailAddress1"}, {16, "MailAddress2"}, {17, "MailAddress3"},
      {18, "FaxNumber"},       {19, "MsgHarborNAddr"}, {20, "MsgHarborLineNum"}};
  for (const auto& [col, key] : texts) {
    // The result of Find is dereferenced unchecked, so a key listed above must be in
    // kUserKeyTable.
    const TKorvKeyDef& def = *kUserKeyTable.Find(key);
    if (col < c.size() && !KorvFits(def, c[col])) {
      Log("1017-E: データ指定エラー。%s", KorvTooLongText(kUserKeyTable, name, def, c[col]).c_str());
      return false;
    }
  }
  if (Trim(name).empty()) {
    Log("1017-E: データ指定エラー。ユーザ%sのユーザ名が指定されてない、もしくは空白のみの指定になっています。", n);
    return false;
  }
  // `existing` is the stored spelling, needed below to find the user's own PIN. Any overwrite
  // value other than 0 lets the user be replaced.
  const std::string existing = index.Find(name);
  if (!existing.empty() && overwrite == 0) {
    Log("1017-E: データ指定エラー。ユーザ%sは既に存在しますが上書き指定がされていません。", n);
    return false;
  }
  const bool isAdmin = EqNoCase(Trim(name), Trim(Info().adminName));
  // The column can only confirm who the administrator is. The registry name decides, and the
  // import stores nothing from this column.
  if (r.fields < 4) {
    // The user's kind is not carried: it stays what the system has.
  } else if (c[3] == "管理者") {
    if (!isAdmin) {
      Log("1017-E: データ指定エラー。ユーザ%sはファイルでは管理者に指定されていますが、既に別に管理者が存在します。", n);
      return false;
    }
  } else if (c[3] == "一般" || c[3].empty()) {
    if (isAdmin) {
      Log("1017-E: データ指定エラー。ユーザ%sはファイルでは一般に指定されていますが既に管理者として登録されています。", n);
      return false;
    }
  } else {
    Log("1017-E: データ指定エラー。ユーザ%sのシステム管理者指定に管理者、一般、空白以外の指定がされています。", n);
    return false;
  }
  // A value without the marker comes back unchanged, so a PIN typed in plain digits is accepted
  // too.
  if (!DecodeMarkedValue(c[4], r.plainPassword)) {
    Log("1017-E: データ指定エラー。ユーザ%sのパスワードを復号できません。", n);
    return false;
  }
  const std::string& p = r.plainPassword;
  // An empty PIN is allowed: a user already stored keeps the old one.
  if (!p.empty()) {
    if (p.find_first_not_of("0123456789") != std::string::npos) {
      Log("1017-E: データ指定エラー。ユーザ%sのパスワードに数字以外の文字が含まれています。", n);
      return false;
    }
    if (p.size() != 4) {
      Log("1017-E: データ指定エラー。ユーザ%sのパスワードが半角数字４桁になっていません。", n);
      return false;
    }
    bool inUse = false;
    for (const auto& [user, pin] : storedPasswords)
      if (pin == p) inUse = true;
    // A PIN in use is accepted only if this user already has it. With U stored as 1234, importing
    // U with 1234 passes and importing W with 1234 fails. The comparison is with the PINs before
    // the import, so two users cannot swap theirs in one file.
    auto own = existing.empty() ? storedPasswords.end() : storedPasswords.find(existing);
    if (inUse && (own == storedPasswords.end() || own->second != p)) {
      Log("1017-E: データ指定エラー。ユーザ%sに指定されたパスワードは既に他のユーザによって使用されています。", n);
      return false;
    }
  }
  if (r.calType == 1 && !r.cal.Validate()) {
    Log("1017-E: データ指定エラー。ユーザ%sのカレンダーの指定内容に誤りが存在します。", n);
    return false;
  }
  // ImportUserInfo cuts the first character off to get the name, and depends on this check for it
  // being the '@'.
  if (r.calType == 2 && Trim(c[5]).rfind('@', 0) != 0) {
    Log("1017-E: データ指定エラー。ユーザ%sのカレンダー指定が不正です。", n);
    return false;
  }
  if (r.schType == 1 && !r.sch.Validate()) {
    Log("1017-E: データ指定エラー。ユーザ%sのスケジュールの指定内容に誤りが存在します。", n);
    return false;
  }
  if (r.schType == 2 && Trim(c[6]).rfind('@', 0) != 0) {
    Log("1017-E: データ指定エラー。ユーザ%sのスケジュール指定方法が不正です。", n);
    return false;
  }
  // Column numbers count from 1 here, hence c[col - 1].
  for (auto [col, what] : {std::pair{12, "電話"}, std::pair{14, "SMS"}}) {
    const std::string v = c[col - 1];
    if (v.empty()) continue;
    if (!AllDigits(v)) {
      Log("1017-E: データ指定エラー。ユーザ%sの%s発信繰り返し回数が数字以外の文字で指定されています。", n, what);
      return false;
    }
    // The length test comes first and keeps std::stoi within range. "30" passes; "0", "31" and
    // "030" are refused.
    if (v.size() > 2 || std::stoi(v) < 1 || std::stoi(v) > 30) {
      Log("1017-E: データ指定エラー。ユーザ%sの%s発信繰り返し回数が1から30の範囲を超えています。", n, what);
      return false;
    }
  }
  bool known = c[14].empty();  // no SMS service named: stored empty, as exported
  for (const auto& k : Info().pagerCompanies)
    if (EqNoCase(k, c[14])) known = true;
  // An unknown service is no error: it is warned about and replaced in the record, so the import
  // stores "etc".
  if (!known) {
    Log("1026-W: %sは%sとして扱います。", ("ユーザ" + r.name + "のSMS種類").c_str(), "その他");
    r.cols[14] = "etc";
  }
  if (!DecodeMarkedValue(c[21], r.plainAgentPassword)) {
    Log("1017-E: データ指定エラー。ユーザ%sのエージェントパスワードを復号できません。", n);
    return false;
  }
  for (unsigned char ch : r.plainAgentPassword)
    if (ch >= 0x80) {
      Log("1017-E: データ指定エラー。ユーザ%sのエージェントパスワードに２バイト文字が存在します。", n);
      return false;
    }
  if (!c[22].empty()) {
    std::vector<std::string> items;
    size_t i = 0;
    const std::string& s = c[22];
    // Running up to and including s.size() yields the piece after a last ';' as well: "1;3;" gives
    // "1", "3" and "", and the empty end is dropped below. An empty piece in the middle, as in
    // "1;;3", fails AllDigits.
    while (i <= s.size()) {
      size_t e = s.find(';', i);
      if (e == std::string::npos) e = s.size();
      items.push_back(s.substr(i, e - i));
      i = e + 1;
    }
    if (!s.empty() && s.back() == ';') items.pop_back();
    bool bad = items.size() > 4;
    // AllDigits is tested first, so it[0] exists. "0" passes but selects no phone, as the import
    // only looks for 1 to 4.
    for (const auto& it : items)
      if (!AllDigits(it) || it.size() > 1 || it[0] > '4') bad = true;
    if (bad) {
      Log("1017-E: データ指定エラー。ユーザ%sの留守番電話の指定が不正です", n);
      return false;
    }
  }
  const int count = CountColumns(JoinCString(c));
  // k is the column number from 1. Columns added by the padding are empty and pass.
  for (int k = 25; k <= 28 && k <= count; ++k)
    if (!c[k - 1].empty() && c[k - 1] != "1" && c[k - 1] != "0") {  // empty: the stored setting stays
      Log("1017-E: データ指定エラー。ユーザ%sの電話%sの認証電話の設定が不正です", n,
          k == 25 ? "１" : k == 26 ? "２" : k == 27 ? "３" : "４");
      return false;
    }
  // Every text bound for the user file keeps to one line.
  for (const auto& v : c)
    if (korv::exim::HasLineBreak(v)) {
      Log("1017-E: データ指定エラー。ユーザ%sの定義情報に改行が含まれています。", n);
      return false;
    }
  return true;
}

}  // namespace
}  // namespace korv::setimex

// Reads the text, collects the names, claims the store, then finds and checks all users before
// laying any of them over the stored records. The changes are built in memory and committed
// together; 1 is returned only when they landed and the service copies did not fail.
extern "C" int ImportUserInfo(const char* path, int overwrite, const char* userList, char* message) {
  // Declared first so that it is destroyed last: the turns and the batch are gone before another
  // import can get the mutex.
  InstanceLock lock;
  if (!StartImport(lock, message)) return 0;
  std::vector<std::string> lines;
  if (!path || !ReadSettingsTextFile(path, lines)) return 0;
  if (FileKindOf(lines) != 0) {
    Log("1011-E: ファイルの種類がユーザ情報ではありません。");
    return 0;
  }
  std::vector<std::string> names;
  const std::string list = userList ? userList : "";
  // With "*" a name repeated in the file is taken once and FindUserLine warns about the second
  // line; in a list given by the caller a repeated name ends the import.
  if (EqNoCase(Trim(list), "*")) {
    for (const auto& line : lines) {
      const auto c = SplitRecordLine(line);
      if (c.size() < 2 || !EqNoCase(c[0], "userdef")) continue;
      AddUniqueNoCase(names, c[1]);
    }
  } else {
    names = SplitRecordLine(list);
    if (HasDuplicateNoCase(names)) {
      Log("1002-I: インポートしようとするユーザの中に同一名のユーザが２人以上存在します。インポートを中止します。");
      return 0;
    }
  }
  // Read, checked and saved in one turn; refused while the user window is open.
  std::unique_ptr<korv::exim::StoreTurns> turns;
  // Claimed before the index is loaded, since the checks below compare with stored users and PINs
  // that must not change before the commit.
  if (!ClaimForImport(turns, kUserRecord, "", message)) return 0;
  UserIndex index;
  index.Load();
  {
    std::vector<std::string> all;
    for (const auto& [n, f] : index.fileOf) all.push_back(n);
    for (const auto& n : names) AddUniqueNoCase(all, n);
    // Counts stored and imported names together, each once. With 299 stored and two imported, one
    // of them already stored, the total is 300 and passes a limit of 300.
    if (all.size() > ReadSettingDword("$UserMax", 300) && !names.empty()) {
      Log("1017-E: データ指定エラー。ユーザ数が上限を超えています。インポートを中止します。");
      return 0;
    }
  }
  // Deciphered passwords of the users kept now, for the in-use check.
  std::map<std::string, std::string> storedPasswords;
  // Users without a PIN are left out, so an empty value never counts as in use.
  for (const auto& [n, file] : index.fileOf) {
    Ini ini;
    std::string enc, pin;
    if (ini.Load(korv::exim::Lib().groupDir / file) == 0 && ini.GetText(n, "Password", "", enc, 2047) == 0 &&
        korv::exim::DecodeStoredPassword(enc, pin, 7) == 0 && !pin.empty())
      storedPasswords[n] = pin;
  }
  std::vector<UserRecord> users;
  for (const auto& n : names) users.emplace_back(n);
  for (auto& u : users)
    if (!FindUserLine(lines, u)) {
      Log("1002-I: ユーザ%sの%sからのロードに失敗しました。インポートを中止します。", u.name.c_str(), path);
      return 0;
    }
  for (auto& u : users)
    if (!ValidateUser(index, u, overwrite, storedPasswords)) {
      Log("1002-I: ユーザ%sの情報にエラーがあります。インポートを中止します。", u.name.c_str());
      return 0;
    }
  // ValidateUser knows only the PINs stored before the import; two imported users given the same
  // new PIN are caught here. Empty ones do not clash.
  for (size_t i = 0; i < users.size(); ++i)
    for (size_t j = i + 1; j < users.size(); ++j)
      if (!users[i].plainPassword.empty() && users[i].plainPassword == users[j].plainPassword) {
        Log("1002-I: これからインポートしようとしているユーザの中に同一パスワードをもつものが存在します。インポートを中止します。");
        return 0;
      }

  // Nothing is written before every user passed; then all land or none.
  const auto& L = korv::exim::Lib();
  korv::exim::Batch batch;
  // One document per user file, shared by its users. With a separate load for each user, the last
  // one rendered would drop the changes of those before it.
  std::map<std::string, std::unique_ptr<Ini>> files;
  int32_t rc = 0;
  for (auto& u : users) {
    const std::string stored = index.Find(u.name);
    // A new user goes to userlib.dat, the file UserIndex::Load assumes for a user without a
    // $UserFile entry, so no index entry has to be written.
    const std::string file = stored.empty() ? "userlib.dat" : index.fileOf.at(stored);
    auto& doc = files[file];
    if (!doc) {
      doc = std::make_unique<Ini>();
      const int32_t l = doc->Load(L.groupDir / file);
      // Result 1005 is not treated as a failure; the records are then laid into the document as it
      // stands. Any other error is kept in rc, which stops the writes and the commit.
      if (l != 0 && l != 1005) rc = l;
    }
    Ini& ini = *doc;
    // A user replaced keeps the place of its record in the file, and every
    // key that the file does not carry (the call language, the callback
    // number, the mail login, ...): only the file's columns are laid over it.
    if (!stored.empty() && ini.RenameSection(stored, u.name)) rc = 1021;
    const std::string& s = u.name;
    // Writes a default only where the key is absent, so a new user gets a full record and a stored
    // one keeps its values. The section must have been renamed before, or the old keys would not
    // be seen under s.
    auto fixed = [&](const char* key, auto value) {
      if (ini.HasKey(s, key)) return;
      if constexpr (std::is_integral_v<decltype(value)>) ini.SetInt(s, key, value);
      else ini.SetText(s, key, value);
    };
    const auto& c = u.cols;
    // Column k (from 1) of the line, when the line reaches it.
    auto has = [&](size_t k) { return k <= u.fields; };
    // A text column sets its key, empty too; one not reached keeps it.
    auto text = [&](const std::string& key, size_t k, const std::string& value) {
      if (has(k)) ini.SetText(s, key, value);
      else fixed(key.c_str(), "");
    };
    // A number is never stored empty: an empty column keeps the stored
    // value, and a new user gets the default.
    auto number = [&](const std::string& key, size_t k, int def) {
      // An empty TelWaitTime column leaves a stored 20 at 20; a user without the key gets 10.
      if (has(k) && !Trim(c[k - 1]).empty()) ini.SetText(s, key, Trim(c[k - 1]));
      else fixed(key.c_str(), def);
    };
    std::string pe, ae;
    if (korv::exim::EncodePassword(u.plainPassword, pe) || korv::exim::EncodePassword(u.plainAgentPassword, ae)) rc = 1021;
    std::vector<std::string> answers;
    // The same split as in ValidateUser. The empty piece after a last ';' can stay, as it matches
    // no phone number.
    for (size_t i = 0; i <= c[22].size();) {
      size_t e = c[22].find(';', i);
      if (e == std::string::npos) e = c[22].size();
      answers.push_back(c[22].substr(i, e - i));
      i = e + 1;
    }
    auto answered = [&](int k) {
      for (const auto& a : answers)
        if (a == std::to_string(k)) return 1;
      return 0;
    };
    text("Comment", 3, c[2]);
    fixed("CallbackNumber", "");
    // A PIN is a secret: a column given empty keeps the stored one.
    if (has(5) && !pe.empty()) ini.SetText(s, "Password", pe);
    else fixed("Password", "");
    // A calendar or schedule column sets its type and, for a named one
    // (type 2), the name after the column's mark.
    auto reference = [&](const char* typeKey, const char* refKey, size_t k, int type) {
      // Leaving type 2 empties the reference key, so an earlier name does not linger beside the
      // new type.
      if (has(k)) {
        ini.SetInt(s, typeKey, type);
        ini.SetText(s, refKey, type == 2 ? Trim(c[k - 1]).substr(1) : "");
      } else {
        fixed(typeKey, 0);
        fixed(refKey, "");
      }
    };
    reference("CalenderType", "CalenderRef", 6, u.calType);
    reference("ScheduleType", "ScheduleRef", 7, u.schType);
    // The column number counts from 1 and the subscript from 0: for k = 1, column 8 is c[7].
    for (int k = 1; k <= 4; ++k) text("Telephone" + std::to_string(k), 7 + k, Unquote(c[6 + k]));
    number("TelephoneRepeat", 12, 1);
    text("PokebellNumber", 13, Unquote(c[12]));
    fixed("PokebellMessage", "");
    fixed("PokebellMessageType", 2);
    text("PokebellCorp", 15, c[14]);
    number("PokebellRepeatNumber", 14, 1);
    for (int k = 1; k <= 3; ++k) text("MailAddress" + std::to_string(k), 15 + k, c[14 + k]);
    fixed("MailUser", "");
    fixed("MailPassword", "");
    fixed("VMailUse", 1);
    for (const char* k : {"VMailbox", "VMSendTel", "VMSendBell", "VMSendMail", "VMSendMsgHarbor"}) fixed(k, 0);
    text("FaxNumber", 19, Unquote(c[18]));
    text("MsgHarborNAddr", 20, c[19]);
    text("MsgHarborLineNum", 21, c[20]);
    // Written when the file gives one, or when the record has none yet; an empty column leaves a
    // stored password alone.
    if ((has(22) && !u.plainAgentPassword.empty()) || !ini.HasKey(s, "MsgHarborPass")) ini.SetText(s, "MsgHarborPass", ae);
    if (has(23)) {
      // The single index must go to 0 when the flags are set, as LoadUser joins the two. With an
      // old index of 2 and "3" in the file, the next export would otherwise give "2;3".
      ini.SetInt(s, "TelAnswerIndex", 0);
      for (int k = 1; k <= 4; ++k) ini.SetInt(s, "TelAnswerIndex" + std::to_string(k), answered(k));
    } else {
      fixed("TelAnswerIndex", 0);
      for (int k = 1; k <= 4; ++k) fixed(("TelAnswerIndex" + std::to_string(k)).c_str(), 0);
    }
    number("TelWaitTime", 24, 10);
    for (int k = 1; k <= 4; ++k) number("CertifyTel" + std::to_string(k), 24 + k, 1);
    // Written only for a calendar of the user's own, and skipped once an earlier step has failed.
    if (u.calType == 1 && !rc) rc = korv::exim::WriteFile(L.calendarDir / (s + ".tca"), korv::exim::RenderCalendar(u.cal.ToValues()));
    if (u.schType == 1 && !rc)
      rc = korv::exim::WriteFile(L.scheduleDir / (s + ".tsh"), korv::exim::RenderSchedule(u.sch.ToValues(), false));
  }
  // Rendered only now, when all users have been laid over their documents. After the first error
  // the remaining files are passed over and the commit does not run.
  for (auto& [file, doc] : files) {
    std::string bytes;
    if (!rc) rc = doc->Render(bytes);
    if (!rc) rc = korv::exim::WriteFile(L.groupDir / file, std::move(bytes));
  }
  if (!rc) rc = batch.Commit();
  // A save whose service copy failed landed all the same.
  const bool landed = rc == 0 || rc == korv::exim::kServiceCopyFailed;
  int result = 1;
  // The batch lands whole or not at all, so the users share one outcome and differ only in their
  // log lines.
  for (const auto& u : users) {
    if (landed) {
      Log("1003-I: ユーザ%sのインポートに成功しました。", u.name.c_str());
    } else {
      Log("1021-E: ユーザ%sの情報の書き込みでエラーが発生しました。", u.name.c_str());
      Log("1001-I: ユーザ%sのインポートは失敗しました。", u.name.c_str());
      ClearBuffer(message);
      result = 0;
    }
  }
  // A 0 from here does not mean that nothing was saved: the users are stored, but the running
  // service's copy failed.
  if (landed && !ReportServiceCopies(batch.Service(), message)) result = 0;
  return result;
}
