// User and user group CSV files.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "csvframe.h"
#include "korvuser.h"
#include "korv/codec.h"

namespace korv::exim {

namespace {

constexpr const char* kUserComment =
    "! 1.ユーザ名,2.ユーザグループ,3.説明,4.管理者,5.パスワード,6.カレンダー指定,7.スケジュール指定,8.FAX番号,"
    "9.電話1,10.IP電話(電話1),11.認証で使用(電話1),12.留守番電話で使用(電話1),13.電話2,14.IP電話(電話2),"
    "15.認証で使用(電話2),16.留守番電話で使用(電話2),17.電話3,18.IP電話(電話3),19.認証で使用(電話3),"
    "20.留守番電話で使用(電話3),21.電話4,22.IP電話(電話4),23.認証で使用(電話4),24.留守番電話で使用(電話4),"
    "25.電話繰返,26.留守電メッセージ送出待機時間,27.SMS番号,28.SMS繰返,29.SMS種類,30.メール１,31.メール２,"
    "32.メール３,33.エージェントアドレス,34.エージェント回線番号,35.エージェントパスワード,36.言語種別";

const char* kColumnNames[] = {
    "",
    "ユーザ名", "ユーザグループ", "説明", "管理者", "パスワード", "カレンダー指定", "スケジュール指定", "FAX番号",
    "電話１", "IP電話（電話１）", "認証で使用（電話１）", "留守番電話（電話１）",
    "電話２", "IP電話（電話２）", "認証で使用（電話２）", "留守番電話（電話２）",
    "電話３", "IP電話（電話３）", "認証で使用（電話３）", "留守番電話（電話３）",
    "電話４", "IP電話（電話４）", "認証で使用（電話４）", "留守番電話（電話４）",
    "電話繰返", "留守電メッセージ送出までの待機時間", "SMS番号", "SMS繰返", "SMS種類", "メール１", "メール２",
    "メール３", "エージェントのネットアドレス", "エージェントの回線番号", "エージェントのパスワード", "言語種別"};

void UserValueError(EximContext* ctx, const char* path, const std::string& user, int line, int column, int min,
                    int max, int32_t code) {
  const char* name = kColumnNames[column];
  if (code == 1002) {
    Reason(ctx, "ユーザ %s の %s 列の値が長すぎます（%sの%d行%d列目）。", user.c_str(), name, path, line, column);
    Debug("too long value at (%d, %d) in [%s].", line, column, path);
  } else if (code == 1015) {
    Reason(ctx, "ユーザ %s の %s 列の値が %d 以上 %d 以下ではありません（%sの%d行%d列目）。", user.c_str(), name, min, max,
           path, line, column);
    Debug("value out of range at (%d, %d) in [%s].", line, column, path);
  } else {
    Reason(ctx, "ユーザ %s の %s 列の値を解釈できません（%sの%d行%d列目）。", user.c_str(), name, path, line, column);
    Debug("invalid value at (%d, %d) in [%s].", line, column, path);
  }
}

// Columns 3 to 36 of one record into u: 0, or 1003 when the record ended
// (success), or a failure already reported.
class UserColumns {
 public:
  UserColumns(EximContext* ctx, csv::In& in, const char* path, UserInfo& u) : ctx_(ctx), in_(in), path_(path), u_(u) {}

  int32_t Run() {
    int32_t rc = 0;
    if ((rc = Text(3, kUserKeyTable.SizeOf("Comment"), u_.szComment)) || (rc = MarkCol(4, u_.bIsAdmin, 0)) || (rc = Password()) ||
        (rc = Ref(6, u_.calType, u_.szCalRef)) || (rc = Ref(7, u_.schType, u_.szSchRef)) ||
        (rc = Text(8, 256, u_.szFaxNumber)))
      return rc;
    for (int t = 0; t < 4; ++t) {
      TelInfo& tel = u_.telInfo[t];
      const int c = 9 + t * 4;
      if ((rc = Text(c, 256, tel.szNumber)) || (rc = MarkCol(c + 1, tel.bIsIP, 0)) ||
          (rc = MarkCol(c + 2, tel.bIsAuth, 1)) || (rc = MarkCol(c + 3, tel.bIsRusuden, 0)))
        return rc;
    }
    if ((rc = Int(25, 1, 30, 1, u_.iTelRepeatCount)) || (rc = Int(26, 1, 60, 10, u_.iRusudenWaitSec)) ||
        (rc = Text(27, 256, u_.szSmsNum)) || (rc = Int(28, 1, 30, 1, u_.iSmsRepeatCount)) ||
        (rc = Text(29, 64, u_.szSmsCorp)) || (rc = Text(30, 256, u_.szMail1)) || (rc = Text(31, 256, u_.szMail2)) ||
        (rc = Text(32, 256, u_.szMail3)) || (rc = Text(33, 256, u_.szAgentAddr)) ||
        (rc = Text(34, 256, u_.szAgentLineNumber)) || (rc = AgentPassword()))
      return rc;
    std::string lang;
    if ((rc = Text(36, 7, lang))) return rc;
    if (!lang.empty() && lang != "ja" && lang != "en" && lang != "zh") {
      Debug("Invalid telephone/lang for user [%s]. (line:%d, code:%d)", u_.szName.c_str(), in_.Line(), 1017);
      return Fail(36, 1017);
    }
    u_.szTelLang = lang;
    return 0;
  }

 private:
  int32_t Fail(int column, int32_t code, int min = 0, int max = 0) {
    Debug("failed to read %s of user [%s]. (line:%d, code:%d)", kColumnNames[column], u_.szName.c_str(), in_.Line(),
          code);
    UserValueError(ctx_, path_, u_.szName, in_.Line(), column, min, max, code);
    return code == 1002 ? 1017 : code;
  }
  // 1003 ends the record (passed up as success by the caller).
  int32_t Read(int column, size_t limit, std::string& v) {
    int32_t rc = in_.Field(limit, v);
    if (rc == 1003) return 1003;
    if (rc) return Fail(column, rc);
    return 0;
  }
  // A text column sets its field, empty too; a record that ends before it
  // leaves the field as it was.
  int32_t Text(int column, size_t limit, std::string& field) {
    std::string v;
    if (int32_t rc = Read(column, limit, v)) return rc;
    field = std::move(v);
    return 0;
  }
  // A mark, like a number, is never set by an empty column: the field keeps
  // its value (the stored user's, or a new user's default).
  template <class T>
  int32_t MarkCol(int column, T& field, int) {
    std::string v;
    if (int32_t rc = Read(column, 1023, v)) return rc;
    if (v.empty()) return 0;
    const int m = csv::Mark(v, 0);
    if (m < 0) return Fail(column, 1017);
    field = static_cast<T>(m);
    return 0;
  }
  int32_t Ref(int column, int32_t& type, std::string& ref) {
    std::string v;
    if (int32_t rc = Read(column, 21, v)) return rc;
    ref.clear();
    if (!v.empty() && v[0] == '>') {
      ref = v.substr(1);
      if (ref.empty() || StoredSize(ref) > 20 || !IsValidUserName(ref.c_str())) return Fail(column, 1017);
      type = 2;
      return 0;
    }
    const int m = csv::Mark(v, 0);
    if (m < 0) return Fail(column, 1017);
    type = m;
    return 0;
  }
  int32_t Int(int column, int min, int max, int def, int32_t& field) {
    int v = 0;
    int32_t rc = in_.Int(min, max, v);
    if (rc == 1003) return 1003;
    if (rc == 1019) {
      in_.Skip();
      (void)def;  // the field keeps its value: the stored one, or a new user's default
      return 0;
    }
    if (rc) {
      in_.Skip();
      return Fail(column, rc, min, max);
    }
    field = v;
    return 0;
  }
  int32_t Password() {
    std::string v;
    int32_t rc = in_.Field(2054, v);
    if (rc == 1003) return 1003;
    if (rc) return Fail(5, rc);
    if (v.empty()) return 0;  // a PIN is a secret: an empty column keeps the stored one
    passwordRead_ = true;
    std::string plain;
    if ((rc = DecodeTransferPassword(v, plain, 1023))) {
      Debug("failed to decrypt password of user [%s]. (line:%d, code:%d)", u_.szName.c_str(), in_.Line(), rc);
      return Fail(5, rc == 1002 ? 1002 : 1017);
    }
    char digits[64];
    if (QU_Mb_ToHalfWidthDigits(plain.c_str(), QU_CODE_UTF8, digits, sizeof digits) != 0 || std::strlen(digits) > 4)
      return Fail(5, 1002);
    u_.szPassword.clear();
    if (!*digits) return 0;
    for (const char* p = digits; *p; ++p)
      if (*p < '0' || *p > '9') {
        Debug("password of user [%s] contains non-digit chars (line:%d)", u_.szName.c_str(), in_.Line());
        Reason(ctx_, "パスワードが四桁の数字ではありません（%sの%d行%d列目）。", path_, in_.Line(), 5);
        return 1017;
      }
    const int number = std::atoi(digits);
    char four[8];
    std::snprintf(four, sizeof four, "%04d", number);
    u_.szPassword = four;
    ++ctx_->passwordUseCounts[static_cast<size_t>(number)];
    return 0;
  }
  int32_t AgentPassword() {
    std::string v;
    int32_t rc = in_.Field(1023, v);
    if (rc == 1003) return 1003;
    if (rc) return Fail(35, rc);
    if (v.empty()) return 0;  // a secret: an empty column keeps the stored one
    if ((rc = DecodeTransferPassword(v, u_.szAgentPassword, 50))) {
      Debug("failed to decrypt agent password of user [%s]. (line:%d, code:%d)", u_.szName.c_str(), in_.Line(), rc);
      return Fail(35, rc);
    }
    return 0;
  }

  EximContext* ctx_;
  csv::In& in_;
  const char* path_;
  UserInfo& u_;

 public:
  // The record reached the password column (which then counted its use).
  bool passwordRead_ = false;
};

int32_t GroupIndex(const EximContext* ctx, const std::string& name) {
  for (size_t i = 0; i < ctx->userGroupNames.size(); ++i)
    if (ctx->userGroupNames[i] == name) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

}  // namespace korv::exim

using namespace korv::exim;

extern "C" int32_t Korv_Exim_LoadFromUserGroupCsv(EximContext* ctx, const char* path) {
  if (!ctx || !path) return 9001;
  Debug("--------------------");
  Debug("loading user group CSV file...");
  if (!ctx->adminUser) return 9000;
  csv::In in;
  if (int32_t rc = in.Open(ctx, path, "usergroups", "usergroup file version: %02d-%02d", false)) return rc;
  int loaded = 0;
  while (in.NextRecord() == 0) {
    std::string name;
    int32_t rc = in.Field(1020, name);
    if (rc == 1003) continue;
    if (rc && rc != 1002) {
      csv::ValueError(ctx, path, in.Line(), 1, 1004);
      return 1004;
    }
    if (rc == 0 && (name.empty() || name[0] == '!')) continue;
    if (rc == 1002 || !IsValidUserGroupName(name.c_str()) || HasControl(name)) {
      Debug("invalid user group name [%s].", name.c_str());
      if (rc == 1002) {
        csv::ValueError(ctx, path, in.Line(), 1, 1002);
        return 1002;
      }
      Reason(ctx, "ユーザグループ名 %s は不正です（%sの%d行%d列目）。", name.c_str(), path, in.Line(), 1);
      return 1017;
    }
    if (GroupIndex(ctx, name) < 0) {
      ctx->userGroupNames.push_back(name);
      ctx->createdGroupIndexes.push_back(static_cast<int32_t>(ctx->userGroupNames.size() - 1));
    }
    ++loaded;
  }
  Debug("ok. (loaded %d entries)", loaded);
  return 0;
}

extern "C" int32_t Korv_Exim_LoadFromUserCsv(EximContext* ctx, const char* path, const char* userList) {
  if (!ctx || !path) return 9001;
  Debug("--------------------");
  Debug("loading user CSV file...");
  if (!ctx->adminUser) return 9000;
  csv::In in;
  if (int32_t rc = in.Open(ctx, path, "users", "user file version: %02d-%02d", false)) return rc;
  std::vector<std::string> wanted;
  if (userList)
    if (int32_t rc = csv::SplitUserList(ctx, userList, wanted)) return rc;
  int loaded = 0;
  while (in.NextRecord() == 0) {
    const int line = in.Line();
    std::string name;
    int32_t rc = in.Field(20, name);
    if (rc == 1003) continue;
    if (rc && rc != 1002) {
      csv::ValueError(ctx, path, line, 1, rc);
      return 1004;
    }
    if (rc == 0 && (name.empty() || name[0] == '!')) continue;
    // Control characters would change the user file the name is written to.
    if (rc == 1002 || !IsValidUserName(name.c_str()) || HasControl(name)) {
      Debug("invalid user name [%s]", name.c_str());
      if (rc == 1002) {
        Reason(ctx, "ユーザ名 %s... は長すぎます（%sの%d行%d列目）。", name.c_str(), path, line, 1);
        return 1002;
      }
      Reason(ctx, "ユーザ名 %s は不正です（%sの%d行%d列目）。", name.c_str(), path, line, 1);
      return 1017;
    }
    // The list names users whole ("user0123" does not take "user012").
    if (userList && !csv::Selected(wanted, name)) continue;
    if (userList && wanted.empty()) continue;
    Debug("loading user [%s]...", name.c_str());
    // An existing user is the record the row is laid over: the columns the
    // row does not reach, and every key the file has no column for (the
    // mail login, the voice mail settings, ...), keep their values.
    UserInfo u;
    int32_t oldGroup = -1;
    bool isNew = true;
    if (auto it = ctx->users.find(name); it != ctx->users.end()) {
      UserInfo& stored = it->second;
      isNew = stored.isNew != 0;
      if (!isNew && !ctx->overwriteMode) {
        Debug("the user [%s] already exists in this system. (line:%d)", name.c_str(), line);
        Reason(ctx, "ユーザ %s はすでに存在します（%sの%d行目）。", name.c_str(), path, line);
        return kUserExists;
      }
      if (&stored == ctx->adminUser && ctx->authCode != stored.szPassword) {
        Debug("admin. authentication failed.");
        return kAuthFailed;
      }
      if (!stored.szPassword.empty()) {
        int number = 0;
        char extra = 0;
        if (std::sscanf(stored.szPassword.c_str(), "%d%c", &number, &extra) != 1 || number < 0 || number > 9999) {
          Debug("the password of user [%s] is not a number. (line:%d)", name.c_str(), line);
          return 9000;
        }
        --ctx->passwordUseCounts[static_cast<size_t>(number)];
      }
      oldGroup = stored.iGroupIndex;
      u = stored;
    }
    u.isNew = isNew ? 1 : 0;
    u.isLoaded = 1;
    u.szName = name;
    std::string group;
    rc = in.Field(1020, group);
    if (rc) {
      csv::ValueError(ctx, path, line, 2, rc);
      return rc;
    }
    const int32_t gi = GroupIndex(ctx, group);
    if (gi < 0) {
      Debug("the user group [%s] was not defined. (line:%d)", group.c_str(), line);
      Reason(ctx, "指定されたユーザグループ %s は存在しません（%sの%d行%d列目）。", group.c_str(), path, line, 2);
      return kGroupMissing;
    }
    u.iGroupIndex = gi;
    UserColumns columns(ctx, in, path, u);
    rc = columns.Run();
    if (rc && rc != 1003) return rc;
    // A kept password is in use again.
    if (!columns.passwordRead_ && !u.szPassword.empty()) {
      const int number = std::atoi(u.szPassword.c_str());
      if (number >= 0 && number <= 9999) ++ctx->passwordUseCounts[static_cast<size_t>(number)];
    }
    // Stored in place: the administrator's record keeps its address.
    UserInfo& slot = ctx->users[name];
    slot = std::move(u);
    ++loaded;
    if (!isNew && oldGroup != slot.iGroupIndex) {
      if (slot.bIsAdmin) {
        Debug("user group of admin must not be changed.");
        return kAdminGroupChanged;
      }
      ctx->regroupedUserNames.push_back(name);
    }
  }
  // A list that takes nobody is told: the import would otherwise answer
  // success having done nothing.
  if (loaded == 0 && !wanted.empty())
    LeftOut(ctx, "ユーザ名の一覧 [%s] に一致するユーザが %s にないため、ユーザをインポートしませんでした"
            "（一覧はユーザ名を \";\" で区切り、名前全体で一致させます）。",
            userList, path);
  Debug("ok. (loaded %d entries)", loaded);
  return 0;
}

extern "C" int32_t Korv_Exim_SaveUsersToCsv(EximContext* ctx, const char* path, const char* userList) {
  if (!ctx || !path) return 9001;
  Debug("--------------------");
  Debug("saving user CSV file...");
  ctx->reasonText.clear();
  std::vector<std::string> names;
  if (int32_t rc = csv::SplitUserList(ctx, userList, names)) return rc;
  for (const auto& n : names) {
    if (!IsValidUserName(n.c_str()) || StoredSize(n) > 20) {
      Debug("user named [%s] is invalid.", n.c_str());
      Reason(ctx, "ユーザ名 %s は不正です。", n.c_str());
      return 1003;
    }
    if (!ctx->users.count(n)) {
      Debug("no user named [%s] was registered in system.", n.c_str());
      Reason(ctx, "指定されたユーザ %s は存在しません。", n.c_str());
      return 1003;
    }
  }
  // A user the file cannot carry ends the export before anything is
  // written: an export never leaves a user out and answers success.
  for (const auto& [name, u] : ctx->users) {
    if (name.empty() || !csv::Selected(names, name)) continue;
    if (u.iGroupIndex < 0 || static_cast<size_t>(u.iGroupIndex) >= ctx->userGroupNames.size()) {
      Debug("user [%s] belongs to no registered user group.", name.c_str());
      Reason(ctx, "ユーザ %s は登録されていないユーザグループに属しているため出力できません。", name.c_str());
      return 1017;
    }
  }
  csv::Out out;
  if (int32_t rc = out.Open(ctx, path, "users", kUserComment)) return rc;
  for (const auto& [name, u] : ctx->users) {
    // Only what an import takes back: no row for an administrator without a name.
    if (name.empty() || !csv::Selected(names, name)) continue;
    std::string pass, agentPass;
    if (EncodeTransferPassword(u.szPassword, pass) || EncodeTransferPassword(u.szAgentPassword, agentPass)) {
      Debug("failed to encrypt password of user [%s].", name.c_str());
      return 1001;
    }
    auto mark = [](int v) { return v ? "○" : "×"; };
    auto ref = [](int32_t type, const std::string& r) { return type == 1 ? std::string("○") : type == 2 ? ">" + r : ""; };
    out.Name("ユーザ " + name);
    out.Field(name);
    out.Field(ctx->userGroupNames[static_cast<size_t>(u.iGroupIndex)]);
    out.Field(u.szComment);
    out.Field(mark(u.bIsAdmin));
    out.Field(pass);
    out.Field(ref(u.calType, u.szCalRef));
    out.Field(ref(u.schType, u.szSchRef));
    out.Digits(u.szFaxNumber);
    for (const TelInfo& t : u.telInfo) {
      out.Digits(t.szNumber);
      out.Field(mark(t.bIsIP));
      out.Field(mark(t.bIsAuth));
      out.Field(mark(t.bIsRusuden));
    }
    out.Num(u.iTelRepeatCount);
    out.Num(u.iRusudenWaitSec);
    out.Digits(u.szSmsNum);
    out.Num(u.iSmsRepeatCount);
    out.Field(u.szSmsCorp);
    out.Field(u.szMail1);
    out.Field(u.szMail2);
    out.Field(u.szMail3);
    out.Field(u.szAgentAddr);
    out.Digits(u.szAgentLineNumber);
    out.Field(agentPass);
    out.Field(u.szTelLang.empty() ? "ja" : u.szTelLang);
    out.EndRecord();
    if (int32_t rc = out.Flush()) {
      Debug("failed to write user definition. (code:%d)", rc);
      return rc;
    }
    Debug("wrote a line of user [%s].", name.c_str());
    Public(3033, name.c_str());
  }
  return out.Close();
}

extern "C" int32_t Korv_Exim_SaveUserGroupsToCsv(EximContext* ctx, const char* path, const char* userList) {
  if (!ctx || !path) return 9001;
  Debug("--------------------");
  Debug("saving user group CSV file...");
  std::vector<std::string> names;
  if (int32_t rc = csv::SplitUserList(ctx, userList, names)) return rc;
  csv::Out out;
  if (int32_t rc = out.Open(ctx, path, "usergroups", "! 1.グループ名")) return rc;
  std::vector<bool> written(ctx->userGroupNames.size(), false);
  for (const auto& [name, u] : ctx->users) {
    // Only what an import takes back: no row for an administrator without a name.
    if (name.empty() || !csv::Selected(names, name)) continue;
    if (u.iGroupIndex < 0 || static_cast<size_t>(u.iGroupIndex) >= written.size() || written[u.iGroupIndex]) continue;
    written[u.iGroupIndex] = true;
    const std::string& g = ctx->userGroupNames[static_cast<size_t>(u.iGroupIndex)];
    out.Field(g);
    out.EndRecord();
    if (int32_t rc = out.Flush()) {
      Debug("failed to write user group definition. (code:%d)", rc);
      return rc;
    }
    Debug("wrote a line of user group[%s].", g.c_str());
    Public(3037, g.c_str());
  }
  return out.Close();
}
