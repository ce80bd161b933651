// Users in the settings text file (kind f_user): the calendar and schedule
// section readers and the user import and export of this library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <ctime>

#include "csvframe.h"
#include "oldformat.h"
#include "korvuser.h"
#include "korv/codec.h"
#include "korv/codecforms.h"

namespace korv::exim {

using oldfmt::IsHead;
using oldfmt::LineFields;
using oldfmt::Refuse;

namespace {

std::string FirstField(const std::string& line, int32_t& rc) {
  LineFields f(line);
  std::string v;
  rc = f.Next(1022, v);
  return v;
}

int32_t ParseYmd(const std::string& text) {
  char digits[64];
  if (QU_Mb_ToHalfWidthDigits(text.c_str(), QU_CODE_UTF8, digits, sizeof digits) != 0) return 0;
  if (std::strlen(digits) != 8 || std::strspn(digits, "0123456789") != 8) return 0;
  const int v = std::atoi(digits), y = v / 10000, m = v / 100 % 100, d = v % 100;
  if (y < 1900 || m < 1) return 0;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  if (std::mktime(&tm) == static_cast<std::time_t>(-1) || tm.tm_year != y - 1900 || tm.tm_mon != m - 1 || tm.tm_mday != d)
    return 0;
  return v;
}

}  // namespace

// The section name after "[CALENDAR" / "[SCHEDULE": 8981 when over 20 bytes.
int32_t SectionName(const std::string& head, std::string& name, const char* what, int line) {
  name = head.substr(9);
  if (auto e = name.find(']'); e != std::string::npos) name.resize(e);
  if (StoredSize(name) > 20) {
    name = korv::codec::HeadForCp932(name, 20);
    Debug("%s target name is too long [%s...] (line:%d)", what, name.c_str(), line);
    return 8981;
  }
  return 0;
}

int32_t oldfmt::ReadLines(EximContext* ctx, const char* path, std::vector<std::string>& lines) {
  lines.clear();
  std::string raw, text;
  if (int32_t rc = ReadImportFile(ctx, path, raw)) return rc;
  if (!ImportFileText(raw, text)) {
    Reason(ctx, "インポートするファイル %s の書式が不正です。", path);
    return 1004;
  }
  lines = oldfmt::SplitLines(text);
  return 0;
}

// Reads the body after lines[at] into cal; `at` ends on the last line taken.
int32_t ReadCalendarSection(EximContext* ctx, const std::vector<std::string>& lines, size_t& at, const char* path,
                            Calendar& cal, int& count) {
  Calendar read;
  read.dayOfWeek = {1, 0, 0, 0, 0, 0, 0};
  bool week = false, any = false;
  size_t i = at + 1;
  for (; i < lines.size(); ++i) {
    const int line = static_cast<int>(i) + 1;
    LineFields f(lines[i]);
    std::string first;
    int32_t rc = f.Next(1022, first);
    if (rc == 0 && IsHead(first)) break;
    if (rc == 1002 || rc == 1003 || (rc == 0 && (first.empty() || first[0] == ';'))) continue;
    if (rc) {
      Debug("failed to read 1st column (code:%d, line:%d)", 1004, line);
      Refuse(ctx, path, line, 1);
      return 1004;
    }
    if (first == "weekdef") {
      if (week) continue;
      std::array<int32_t, 7> days{};
      for (int d = 0; d < 7; ++d) {
        std::string v;
        rc = f.Next(31, v);
        if (rc) {
          Debug("failed to read weekdef line (code:%d)", rc);
          Refuse(ctx, path, line, 2 + d);
          return rc == 1003 || rc == 1002 ? 1017 : rc;
        }
        if (v != "休日" && v != "平日") {
          Debug("invalid value in weekdef line (line:%d, value:%s)", line, v.c_str());
          Refuse(ctx, path, line, 2 + d);
          return 1017;
        }
        days[d] = v == "休日" ? 1 : 0;
      }
      read.dayOfWeek = days;
      week = any = true;
      ++count;
    } else if (first == "daydef") {
      std::string v;
      rc = f.Next(63, v);
      if (rc) {
        Debug("failed to read daydef date value (code:%d, line:%d)", rc, line);
        Refuse(ctx, path, line, 2);
        return rc == 1003 || rc == 1002 ? 1017 : rc;
      }
      const int32_t date = ParseYmd(v);
      if (!date) {
        Debug("failed to parse daydef date value (line:%d, value:%s)", line, v.c_str());
        Refuse(ctx, path, line, 2);
        return 1017;
      }
      if (read.days.count(date)) {
        ++count;
        continue;
      }
      rc = f.Next(31, v);
      if (rc) {
        Debug("failed to read daydef calendar value (code:%d, line:%d)", rc, line);
        Refuse(ctx, path, line, 3);
        return rc == 1003 || rc == 1002 ? 1017 : rc;
      }
      if (v != "休日" && v != "平日") {
        Debug("failed to parse daydef calendar value (code:%d, line:%d)", 1017, line);
        Refuse(ctx, path, line, 3);
        return 1017;
      }
      read.days[date] = v == "休日" ? 1 : 0;
      any = true;
      ++count;
    }
  }
  at = i - 1;
  if (any) {
    cal.dayOfWeek = read.dayOfWeek;
    cal.days = read.days;
  }
  return 0;
}

int32_t ReadScheduleSection(EximContext* ctx, const std::vector<std::string>& lines, size_t& at, const char* path,
                            Schedule& sch, int firstCell, int& count) {
  Schedule read;
  std::array<bool, 48> seen{};
  bool any = false;
  size_t i = at + 1;
  for (; i < lines.size(); ++i) {
    const int line = static_cast<int>(i) + 1;
    LineFields f(lines[i]);
    std::string first;
    int32_t rc = f.Next(510, first);
    if (rc == 0 && IsHead(first)) break;
    if (rc == 1002 || rc == 1003) continue;
    if (rc) {
      Debug("failed to read line head (code:%d, line:%d)", rc, line);
      Refuse(ctx, path, line, 1);
      return rc;
    }
    int hour = -1, used = 0;
    const bool weekday = first.rfind("平日", 0) == 0, holiday = first.rfind("休日", 0) == 0;
    if (!weekday && !holiday) continue;
    char digits[64];
    if (QU_Mb_ToHalfWidthDigits(first.c_str() + 6, QU_CODE_UTF8, digits, sizeof digits) != 0 ||
        std::sscanf(digits, "%d%n", &hour, &used) != 1 || std::strcmp(digits + used, "時") != 0)
      continue;
    if (hour < 0 || hour > 23) {
      Debug(weekday ? "invalid time slot was specified for weekday schedule (line:%d)"
                    : "invalid time slot was specified for holiday schedule (line:%d)",
            line);
      Refuse(ctx, path, line, 1);
      return 1017;
    }
    const int row = (weekday ? 0 : 24) + hour;
    if (seen[row]) continue;
    seen[row] = true;
    auto& cells = (weekday ? read.weekday : read.holiday)[hour];
    cells.fill(0);
    for (int c = firstCell; c < kScheduleColumns; ++c) {
      std::string v;
      rc = f.Next(31, v);
      if (rc == 1003) break;
      int32_t bad = 0;
      if (rc) {
        Debug("failed to read field value (code:%d, line:%d, column:%d)", rc, line, c + 2);
        bad = rc == 1004 ? 1004 : 1017;
      } else if (v == "×" || v == "x" || v == "X") {
        cells[c] = 1;
      } else if (!(v.empty() || v == "○" || v == "o" || v == "O")) {
        Debug("failed to parse field value (code:%d, line:%d, column:%d)", 1017, line, c + 2);
        bad = 1017;
      }
      if (bad) {
        Refuse(ctx, path, line, c + 2);
        Debug(weekday ? "failed to parse weekday schedule fields (code:%d, line:%d)"
                      : "failed to parse holiday schedule fields (code:%d, line:%d)",
              bad, line);
        return bad;
      }
    }
    any = true;
    ++count;
  }
  at = i - 1;
  if (any) {
    sch.weekday = read.weekday;
    sch.holiday = read.holiday;
  }
  return 0;
}

namespace {

const char* kOldColumns[] = {"", "種別", "ユーザ名", "説明", "ユーザ区分", "パスワード", "カレンダー指定", "スケジュール指定",
                             "電話１", "電話２", "電話３", "電話４", "電話繰返", "SMS番号", "SMS繰返", "SMS種類", "メール１",
                             "メール２", "メール３", "FAX番号", "エージェントのネットアドレス", "エージェントの回線番号",
                             "エージェントのパスワード", "留守電に使用する電話", "留守電メッセージ送出までの待機時間",
                             "認証電話設定(電話1)", "認証電話設定(電話2)", "認証電話設定(電話3)", "認証電話設定(電話4)"};

// Columns 3 to 28 of a userdef line: 0 (the line may end after any of them)
// or a refusal with its reason text.
int32_t ReadUserColumns(EximContext* ctx, LineFields& f, const char* path, int line, UserInfo& u, int ipFlag) {
  auto fail = [&](int column, int32_t code, int min = 0, int max = 0) {
    const char* name = kOldColumns[column];
    Debug("failed to read %s field (code:%d, line:%d, column:%d)", name, code, line, column);
    if (code == 1002)
      Reason(ctx, "ユーザ %s の %s 列の値が長すぎます（%sの%d行%d列目）。", u.szName.c_str(), name, path, line, column);
    else if (code == 1015)
      Reason(ctx, "ユーザ %s の %s 列の値が %d 以上 %d 以下ではありません（%sの%d行%d列目）。", u.szName.c_str(), name, min,
             max, path, line, column);
    else
      Reason(ctx, "ユーザ %s の %s 列の値を解釈できません（%sの%d行%d列目）。", u.szName.c_str(), name, path, line, column);
    return code == 1002 || code == 1015 || code == 1017 ? 1017 : code;
  };
  std::string v;
  int32_t rc = 0;
  // 1 when the line ended (success), else 0 or a refusal.
  auto read = [&](int column, size_t limit) -> int32_t {
    rc = f.Next(limit, v);
    if (rc == 1003) return 1;
    if (rc) return -fail(column, rc);
    return 0;
  };
  auto num = [&](int column, int min, int max, int def, int32_t& out) -> int32_t {
    if (int32_t r = read(column, 31)) return r;
    if (v.empty()) {
      (void)def;  // a number is never stored empty: the field keeps its value
      return 0;
    }
    char digits[64];
    if (QU_Mb_ToHalfWidthDigits(v.c_str(), QU_CODE_UTF8, digits, sizeof digits) != 0 ||
        std::strspn(digits, "0123456789") != std::strlen(digits) || std::strlen(digits) > 9)
      return -fail(column, 1017);
    const int n = std::atoi(digits);
    if (n < min || n > max) return -fail(column, 1015, min, max);
    out = n;
    return 0;
  };
  auto ref = [&](int column, int32_t& type, std::string& name) -> int32_t {
    if (int32_t r = read(column, 21)) return r;
    if (v.empty()) type = 0;
    else if (v == "有") type = 1;
    else if (v[0] == '@' && v.size() > 1 && IsValidUserName(v.c_str() + 1)) {
      type = 2;
      name = v.substr(1);
    } else {
      return -fail(column, 1017);
    }
    return 0;
  };
  auto number = [&](int column, std::string& out, bool tel) -> int32_t {
    if (int32_t r = read(column, 257)) return r;
    out = !v.empty() && v[0] == '\'' ? v.substr(1) : v;
    if (StoredSize(out) > 256) return -fail(column, 1002);
    if (tel && ipFlag && !out.empty()) u.telInfo[column - 8].bIsIP = 1;
    return 0;
  };
  int32_t r = 0;
#define STEP(x)        \
  if ((r = (x)) != 0) \
    return r > 0 ? 0 : -r;
  STEP(read(3, kUserKeyTable.SizeOf("Comment")));
  u.szComment = v;
  STEP(read(4, 31));
  if (v == "管理者") u.bIsAdmin = 1;
  else if (v == "一般" || v.empty()) u.bIsAdmin = 0;
  else return fail(4, 1017);
  STEP(read(5, 2054));
  if (!v.empty()) {  // a PIN is a secret: an empty column keeps the stored one
    std::string plain;
    if (int32_t d = DecodeTransferPassword(v, plain, 4)) {
      Debug("failed to decrypt password (code:%d, line:%d, column:%d)", d, line, 5);
      return fail(5, d == 1002 ? 1002 : 1017);
    }
    if (!plain.empty() && (plain.size() != 4 || std::strspn(plain.c_str(), "0123456789") != 4)) {
      Debug("password must be four digits (code:%d, line:%d, column:%d)", 1017, line, 5);
      Reason(ctx, "パスワードが四桁の数字ではありません（%sの%d行%d列目）。", path, line, 5);
      return 1017;
    }
    u.szPassword = plain;
  }
  STEP(ref(6, u.calType, u.szCalRef));
  STEP(ref(7, u.schType, u.szSchRef));
  for (int t = 0; t < 4; ++t) STEP(number(8 + t, u.telInfo[t].szNumber, true));
  STEP(num(12, 1, 30, 1, u.iTelRepeatCount));
  STEP(number(13, u.szSmsNum, false));
  STEP(num(14, 1, 30, 1, u.iSmsRepeatCount));
  STEP(read(15, 64));
  u.szSmsCorp = v;
  STEP(read(16, 256));
  u.szMail1 = v;
  STEP(read(17, 256));
  u.szMail2 = v;
  STEP(read(18, 256));
  u.szMail3 = v;
  STEP(number(19, u.szFaxNumber, false));
  STEP(read(20, 256));
  u.szAgentAddr = v;
  STEP(read(21, 256));
  u.szAgentLineNumber = v;
  STEP(read(22, 1023));
  if (int32_t d = v.empty() ? 0 : DecodeTransferPassword(v, u.szAgentPassword, 50)) {
    Debug("failed to decrypt Agent/Password (code:%d, line:%d, column:%d)", d, line, 22);
    return fail(22, d == 1002 ? 1002 : 1017);
  }
  STEP(read(23, 255));
  for (auto& t : u.telInfo) t.bIsRusuden = 0;
  for (size_t i = 0; i <= v.size() && !v.empty();) {
    size_t e = v.find(';', i);
    if (e == std::string::npos) e = v.size();
    const std::string item = v.substr(i, e - i);
    i = e + 1;
    if (item.empty()) continue;
    if (item.size() >= 32 || std::strspn(item.c_str(), "0123456789") != item.size() || std::atoi(item.c_str()) > 4) {
      Debug("failed to parse Rusuden index-list field (code:%d, line:%d, column:%d)", 1017, line, 23);
      return fail(23, 1017);
    }
    const int n = std::atoi(item.c_str());
    if (n >= 1) u.telInfo[n - 1].bIsRusuden = 1;
  }
  STEP(num(24, 1, 60, 10, u.iRusudenWaitSec));
  for (int t = 0; t < 4; ++t) STEP(num(25 + t, 0, 1, 1, u.telInfo[t].bIsAuth));
#undef STEP
  return 0;
}

int32_t AssignGroup(EximContext* ctx, UserInfo& u, std::vector<int>& counts) {
  const Limits& L = Lib().limits;
  for (size_t g = 0; g < ctx->userGroupNames.size(); ++g)
    if (counts[g] < static_cast<int>(L.userPerGroup)) {
      u.iGroupIndex = static_cast<int32_t>(g);
      ++counts[g];
      Debug("assigned [%s] to [%s]", u.szName.c_str(), ctx->userGroupNames[g].c_str());
      return 0;
    }
  if (ctx->userGroupNames.size() >= L.userGroups) {
    Debug("total user count: %d (max:%d)", static_cast<int>(ctx->users.size()), static_cast<int>(L.userTotal));
    Debug("total user group count: %d (max:%d)", static_cast<int>(ctx->userGroupNames.size()), static_cast<int>(L.userGroups));
    if (ctx->users.size() < L.userTotal) {
      Debug("too many user groups.");
      Reason(ctx, "ユーザグループ数が登録可能な上限 %d を超えます。", static_cast<int>(L.userGroups));
      return kTooManyGroups;
    }
    Debug("too many users.");
    Reason(ctx, "ユーザ数が登録可能な上限 %d を超えます。", static_cast<int>(L.userTotal));
    return kTooManyUsers;
  }
  std::string name;
  for (int n = 1;; ++n) {
    name = "ユーザグループ" + std::to_string(n);
    bool used = false;
    for (const auto& g : ctx->userGroupNames) used = used || g == name;
    if (!used) break;
  }
  ctx->userGroupNames.push_back(name);
  ctx->createdGroupIndexes.push_back(static_cast<int32_t>(ctx->userGroupNames.size() - 1));
  counts.push_back(1);
  u.iGroupIndex = static_cast<int32_t>(ctx->userGroupNames.size() - 1);
  Debug("created user group [%s]", name.c_str());
  Debug("assigned [%s] to [%s]", u.szName.c_str(), name.c_str());
  return 0;
}

}  // namespace

}  // namespace korv::exim

using namespace korv::exim;

extern "C" int32_t Korv_Exim_LoadFromOldUserCsv(EximContext* ctx, const char* path, const char* userList, int32_t ipFlag) {
  if (!ctx || !path || !userList) return 9001;
  Debug("--------------------");
  Debug("loading CSV file...");
  std::vector<std::string> lines;
  if (int32_t rc = oldfmt::ReadLines(ctx, path, lines)) {
    if (rc != 1004) Debug("failed to open file [%s] (errno:%d)", path, errno);
    if (rc != 1017 && rc != 1004) Reason(ctx, "指定されたファイル %s を開けませんでした。", path);
    return rc;
  }
  Debug("opened [%s]", path);
  // Passes 1 and 2: the users' calendars and schedules.
  for (int pass = 0; pass < 2; ++pass) {
    Debug("--------------------");
    Debug(pass == 0 ? "loading calendar..." : "loading schedule...");
    int count = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      int32_t rc = 0;
      const std::string first = FirstField(lines[i], rc);
      if (rc == 1002 || rc == 1003) continue;
      if (rc) {
        Debug("failed to read first field (code:%d, line:%d)", rc, static_cast<int>(i) + 1);
        Reason(ctx, "%s の %d 行 %d 列目の値を解釈できません。", path, static_cast<int>(i) + 1, 1);
        return rc;
      }
      const char* prefix = pass == 0 ? "[CALENDAR" : "[SCHEDULE";
      if (first.rfind(prefix, 0) != 0 || first.back() != ']') continue;
      std::string name;
      const int line = static_cast<int>(i) + 1;
      if (SectionName(first, name, pass == 0 ? "calendar" : "schedule", line)) {
        Reason(ctx, "ユーザ名 %s... は長すぎます（%sの%d行%d列目）。", name.c_str(), path, line, 1);
        return 1017;
      }
      if (!IsValidUserName(name.c_str()) || HasControl(name)) {
        Reason(ctx, "ユーザ名 %s は不正です（%sの%d行%d列目）。", name.c_str(), path, line, 1);
        return 1017;
      }
      if (pass == 0) {
        Calendar c;
        if ((rc = ReadCalendarSection(ctx, lines, i, path, c, count))) {
          Debug("failed to read calendar section (code:%d, line:%d)", rc, line);
          Debug("LoadUserCalendar failed (code:%d)", rc);
          return rc;
        }
        ctx->userCalendars[name] = c;
      } else {
        Schedule s;
        if ((rc = ReadScheduleSection(ctx, lines, i, path, s, 0, count))) {
          Debug("failed to parse schedule section (code:%d)", rc);
          Debug("LoadUserSchedule failed (code:%d)", rc);
          return rc;
        }
        ctx->userSchedules[name] = s;
      }
    }
    Debug("ok. (loaded %d entries)", count);
  }
  // Pass 3: the users.
  Debug("--------------------");
  Debug("loading users...");
  std::vector<int> counts(std::max<size_t>(ctx->userGroupNames.size(), Lib().limits.userGroups), 0);
  for (const auto& [n, u] : ctx->users)
    if (u.iGroupIndex >= 0 && static_cast<size_t>(u.iGroupIndex) < counts.size()) ++counts[u.iGroupIndex];
  // The list names users exactly ("taro" does not select "taroko").
  std::vector<std::string> wanted;
  const bool all = std::strcmp(userList, "*") == 0;
  if (!all) {
    std::string item;
    for (const char* p = userList;; ++p) {
      if (*p == ',' || *p == '\0') {
        if (!item.empty()) wanted.push_back(item);
        item.clear();
        if (!*p) break;
      } else {
        item += *p;
      }
    }
  }
  int loaded = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int line = static_cast<int>(i) + 1;
    LineFields f(lines[i]);
    std::string first;
    int32_t rc = f.Next(1022, first);
    if (rc == 1002 || rc == 1003 || (rc == 0 && first.empty())) continue;
    if (rc) {
      Debug("failed to read first column value (code:%d, line:%d)", rc, line);
      Reason(ctx, "%s の %d 行 %d 列目の値を解釈できません。", path, line, 1);
      Debug("LoadUsers failed (code:%d)", rc);
      return rc;
    }
    if (first != "userdef") continue;
    std::string name;
    if ((rc = f.Next(1022, name)) && rc != 1003) {
      Debug("failed to read user name field (code:%d, line:%d, column:%d)", rc, line, 2);
      Reason(ctx, "%s の %d 行 %d 列目の値を解釈できません。", path, line, 2);
      return rc;
    }
    // A line without a user name names nobody, as in the user CSV file.
    if (name.empty()) continue;
    if (!all && !csv::Selected(wanted, name)) continue;
    if (!IsValidUserName(name.c_str()) || HasControl(name) || StoredSize(name) > 20) {
      Debug("invalid user name [%s] (line:%d, column:%d)", name.c_str(), line, 2);
      Reason(ctx, "ユーザ名 %s は不正です（%sの%d行%d列目）。", name.c_str(), path, line, 2);
      return 1017;
    }
    Debug("  loading user [%s] at line %d...", name.c_str(), line);
    auto it = ctx->users.find(name);
    // Over an existing user the line is laid over the stored record: the
    // columns it does not reach, and the keys the file has no column for,
    // keep their values.
    UserInfo u;
    if (it != ctx->users.end() && ctx->overwriteMode) u = it->second;
    u.szName = name;
    u.isLoaded = 1;
    if ((rc = ReadUserColumns(ctx, f, path, line, u, ipFlag))) {
      Debug("failed to parse user fields (code:%d)", rc);
      return rc;
    }
    bool assign = false;
    if (it == ctx->users.end()) {
      if (u.bIsAdmin) {
        Debug("new user [%s] must not be admin.", name.c_str());
        Reason(ctx, "新しいユーザ（%s）を管理者ユーザとして追加することはできません。", name.c_str());
        return 1017;
      }
      u.isNew = 1;
      assign = true;
    } else if (!ctx->overwriteMode) {
      Debug("the user [%s] already exists in this system. (line:%d)", name.c_str(), line);
      Reason(ctx, "ユーザ %s はすでに存在します（%sの%d行目）。", name.c_str(), path, line);
      return kUserExists;
    } else {
      const UserInfo& old = it->second;
      if (!old.szPassword.empty()) {
        const int n = std::atoi(old.szPassword.c_str());
        if (n >= 0 && n <= 9999) --ctx->passwordUseCounts[static_cast<size_t>(n)];
      }
      if ((old.bIsAdmin != 0) != (u.bIsAdmin != 0)) {
        Debug("type of user [%s] can not be changed", name.c_str());
        Reason(ctx, old.bIsAdmin ? "管理者ユーザ %s を一般ユーザに変更することはできません。"
                                 : "一般ユーザ %s を管理者ユーザに変更することはできません。",
               name.c_str());
        return 1017;
      }
      u.iGroupIndex = old.iGroupIndex;
      u.isNew = old.isNew;
    }
    if (!u.szPassword.empty()) ++ctx->passwordUseCounts[static_cast<size_t>(std::atoi(u.szPassword.c_str()))];
    if (assign && (rc = AssignGroup(ctx, u, counts))) {
      Debug("failed to assign user [%s] to any group. (code:%d)", name.c_str(), rc);
      return rc;
    }
    ctx->users[name] = std::move(u);
    ++loaded;
  }
  Debug("ok. (loaded %d entries)", loaded);
  return 0;
}

extern "C" int32_t Korv_Exim_SaveUsersToOldCsv(EximContext* ctx, const char* path, const char* userList) {
  if (!ctx || !path || !userList) return 9001;
  Debug("--------------------");
  Debug("saving CSV file...");
  std::vector<std::string> names;
  if (std::strcmp(userList, "*") != 0) {
    std::string list(userList);
    for (char& c : list)
      if (c == ',') c = ';';
    if (int32_t rc = csv::SplitUserList(ctx, list.c_str(), names)) return rc;
    for (const auto& n : names) {
      if (!IsValidUserName(n.c_str())) {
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
  }
  csv::Out out;
  // The head line, the block title and the column titles.
  if (int32_t rc = out.Open(ctx, path, nullptr, nullptr)) return rc;
  out.Raw("QX,'00-00,,f_user,Windows");
  out.Raw("[ユーザ情報]");
  out.Raw(";,ユーザ名,説明,ユーザ区分,パスワード,カレンダー指定,スケジュール指定,電話１,電話２,電話３,電話４,電話繰返,"
          "SMS番号,SMS繰返,SMS種類,メール１,メール２,メール３,FAX番号,ネットアドレス,回線番号,パスワード,"
          "\"留守電に使用する電話(0 か空欄:使用しない, 1:電話1, 2:電話2, 3:電話3, 4:電話4)\",メッセージ送出待機時間(0～60秒),"
          "\"認証電話設定(電話1) 1:する,0:しない\",\"認証電話設定(電話2) 1:する,0:しない\",\"認証電話設定(電話3) 1:する,0:しない\","
          "\"認証電話設定(電話4) 1:する,0:しない\"");
  if (int32_t rc = out.Flush()) {
    Debug("encounted an I/O error on writing file header. (code:%d, errno:%d)", rc, errno);
    return rc;
  }
  auto quote = [](const std::string& v) { return v.empty() ? v : "'" + v; };
  for (const auto& [name, u] : ctx->users) {
    // The administrator's entry of an installation whose administrator has
    // no name yet is no user an import could take back.
    if (name.empty() || !csv::Selected(names, name)) continue;
    std::string pass, agent;
    if (EncodeTransferPassword(u.szPassword, pass) || EncodeTransferPassword(u.szAgentPassword, agent)) {
      Debug("failed to encrypt [%s].szPassword. (code:%d)", name.c_str(), 1001);
      return 1001;
    }
    out.Field("userdef");
    out.Field(name);
    out.Field(u.szComment);
    out.Field(u.bIsAdmin ? "管理者" : "一般");
    out.Field(pass);
    out.Field(u.calType == 1 ? "有" : u.calType == 2 ? "@" + u.szCalRef : "");
    out.Field(u.schType == 1 ? "有" : u.schType == 2 ? "@" + u.szSchRef : "");
    for (const auto& t : u.telInfo) out.Field(quote(t.szNumber));
    out.Num(u.iTelRepeatCount);
    out.Field(quote(u.szSmsNum));
    out.Num(u.iSmsRepeatCount);
    out.Field(u.szSmsCorp);
    out.Field(u.szMail1);
    out.Field(u.szMail2);
    out.Field(u.szMail3);
    out.Field(quote(u.szFaxNumber));
    out.Field(u.szAgentAddr);
    out.Field(u.szAgentLineNumber);
    out.Field(agent);
    std::string answers;
    for (int t = 0; t < 4; ++t)
      if (u.telInfo[t].bIsRusuden == 1) answers += (answers.empty() ? "" : ";") + std::to_string(t + 1);
    out.Field(answers);
    out.Num(u.iRusudenWaitSec);
    for (const auto& t : u.telInfo) out.Num(t.bIsAuth);
    out.EndRecord();
    if (int32_t rc = out.Flush()) {
      Debug("failed to write user definition. (code:%d)", rc);
      return rc;
    }
    Debug("wrote a line of user [%s].", name.c_str());
    Public(3033, name.c_str());
  }
  for (const auto& [name, u] : ctx->users) {
    auto it = ctx->userCalendars.find(name);
    if (!csv::Selected(names, name) || u.calType != 1 || it == ctx->userCalendars.end()) continue;
    const Calendar& c = it->second;
    out.Raw("");
    out.Raw("[CALENDAR" + name + "]");
    out.Raw(";週間定義情報（曜日ごとの休日・平日指定）");
    out.Raw(";,日曜日,月曜日,火曜日,水曜日,木曜日,金曜日,土曜日");
    std::string week = "weekdef";
    for (int d : c.dayOfWeek) week += d == 1 ? ",休日" : ",平日";
    out.Raw(week);
    if (!c.days.empty()) {
      out.Raw(";");
      out.Raw(";日時定義情報（特定日の休日・平日指定）");
      out.Raw(";,日付,休日or平日");
      for (auto [date, kind] : c.days) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "daydef,%08d,", date);
        out.Raw(buf + std::string(kind == 1 ? "休日" : "平日"));
      }
    }
    if (int32_t rc = out.Flush()) {
      Debug("failed to write user calendar definition. (code:%d)", rc);
      return rc;
    }
    Debug("wrote a calendar section of user [%s].", name.c_str());
  }
  for (const auto& [name, u] : ctx->users) {
    auto it = ctx->userSchedules.find(name);
    if (!csv::Selected(names, name) || u.schType != 1 || it == ctx->userSchedules.end()) continue;
    const Schedule& s = it->second;
    out.Raw("");
    out.Raw("[SCHEDULE" + name + "]");
    out.Raw(";スケジュール(○…使用可 ×…使用不可)");
    out.Raw(";,電話１,電話２,電話３,電話４,SMS,メール,FAX,コマンド,エージェント,パトランプ,Web通知メディア,表示ボード");
    for (int table = 0; table < 2; ++table)
      for (int h = 0; h < 24; ++h) {
        std::string row = std::string(table == 0 ? "平日" : "休日") + std::to_string(h) + "時";
        for (int v : (table == 0 ? s.weekday : s.holiday)[h]) row += v == 1 ? ",×" : ",○";
        out.Raw(row);
      }
    if (int32_t rc = out.Flush()) {
      Debug("failed to write user schedule definition. (code:%d)", rc);
      return rc;
    }
    Debug("wrote a schedule section of user [%s].", name.c_str());
  }
  return out.Close();
}
