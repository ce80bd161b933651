// Loading the installation's users and user groups into a context.
#include <algorithm>
#include <cstdio>

#include "internal.h"

namespace korv::exim {

namespace {

// Fills an EximContext with the user groups and users found in ini files of the group folder, then
// picks out the administrator and checks the given authentication code. The exported function
// calls LoadUsersAndGroups, which walks the group list and hands definition files to ReadUserFile,
// and that calls ReadOneUser per section. They share the context: a group's name must be in
// userGroupNames before its users are read, and passwordUseCounts spans the files, so a number
// used twice is noticed across groups.
const char* kDefaultGroup = "標準のユーザグループ";

// The pattern is used as the format itself, so it must hold one int conversion and nothing else
// that takes an argument. Results longer than 63 characters are cut.
std::string Key(const std::string& pattern, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern.c_str(), n);
  return buf;
}

// A name from a data file joined to a folder: only a plain file name.
bool PlainName(const std::string& n) { return !n.empty() && n.find('/') == std::string::npos && n != "." && n != ".."; }

// Builds one user in u from section sec. The return value is 0 or the code that makes ReadUserFile
// give up the file; u may be half filled then and is dropped by the caller. The user's own
// calendar and schedule go straight into the context's maps, keyed by the section name.
int32_t ReadOneUser(EximContext* ctx, const Ini& ini, const std::string& sec, const std::string& group, UserInfo& u) {
  u = UserInfo();
  u.szName = sec;
  Debug("  loading user [%s]", sec.c_str());
  int32_t rc;
  // A text is kept as stored whatever its length: the installation's files
  // are read whole, so a save or an export never loses or empties one.
  auto text = [&](const char* key, std::string& field, size_t /*limit*/, const char* line, const char* def = "") {
    rc = ini.GetText(sec, key, def, field, 0);
    if (rc) Debug(line, rc);
    return rc;
  };
  if (text("Comment", u.szComment, 50, "failed to parse comment field. (code:%d)")) return rc;
  int idx = -1;
  // The index is a position in userGroupNames, which is why the group's name is added before its
  // file is read. With duplicate names the first match wins.
  for (size_t i = 0; i < ctx->userGroupNames.size(); ++i)
    if (ctx->userGroupNames[i] == group) {
      idx = static_cast<int>(i);
      break;
    }
  if (idx < 0) {
    Debug("user group [%s] of user [%s] was not found.", group.c_str(), sec.c_str());
    return 9000;
  }
  u.iGroupIndex = idx;

  std::string stored;
  // A missing or empty password skips this whole block: the user is loaded without one and takes
  // no slot in passwordUseCounts.
  if (ini.GetText(sec, "Password", "", stored, 108) == 0 && !stored.empty()) {
    std::string plain;
    // Decoded into its field: a longer plain text is refused (1004) below.
    int32_t d = DecodeStoredPassword(stored, plain, 7);
    if (d) {
      Debug("WARNING: failed to decrypt password of user [%s] (code:%d)", sec.c_str(), d);
      // Clearing makes the sscanf below return EOF, so a text that can't be decoded ends as 1004
      // although the log line calls it a warning.
      plain.clear();
    }
    u.szPassword = plain;
    int number = 0;
    // At most four characters are converted, so number lies between -999 and 9999; the sign test
    // then leaves 0 to 9999 as the index into passwordUseCounts.
    int got = std::sscanf(plain.c_str(), "%4d", &number);
    if (got != 1 || number < 0) {
      Debug("detected non-digit password for user [%s] (code:%d)", sec.c_str(), got < 0 ? 0 : got);
      return 1004;
    }
    if (ctx->passwordUseCounts[static_cast<size_t>(number)] > 0) {
      Debug("detected the password for user [%s] is already used.", sec.c_str());
      return kPasswordShared;
    }
    // Counted after the test, so the first user with a number passes and the second gets
    // kPasswordShared.
    ++ctx->passwordUseCounts[static_cast<size_t>(number)];
  }

  u.calType = ini.GetIntInRange(sec, "CalenderType", 0, 2, 0);
  // Type 1 reads a file named after the user, so a section name that isn't a plain file name loads
  // no calendar. Code 1005 is tolerated and leaves calType at 1 with no entry added to
  // userCalendars.
  if (u.calType == 1 && PlainName(sec)) {
    Calendar c;
    rc = ReadCalendarFile(Lib().calendarDir / (sec + ".tca"), c);
    if (rc == 0) {
      ctx->userCalendars[sec] = c;
    } else {
      Debug("failed to open calendar file for user [%s] (code:%d)", sec.c_str(), rc);
      if (rc != 1005) {
        Debug("failed to load calendar data for user [%s]. (code:%d)", sec.c_str(), rc);
        return rc;
      }
    }
  } else if (u.calType == 2) {
    if (text("CalenderRef", u.szCalRef, 20, "failed to get calendar reference target of user. (code:%d)")) return rc;
  }
  u.schType = ini.GetIntInRange(sec, "ScheduleType", 0, 2, 0);
  if (u.schType == 1 && PlainName(sec)) {
    Schedule s;
    rc = ReadScheduleFile(Lib().scheduleDir / (sec + ".tsh"), s, false);
    if (rc == 0)
      ctx->userSchedules[sec] = s;
    else if (rc != 1005) {
      Debug("failed to load schedule data for user [%s]. (code:%d)", sec.c_str(), rc);
      return rc;
    }
  } else if (u.schType == 2) {
    if (text("ScheduleRef", u.szSchRef, 20, "failed to get schedule reference target of user. (code:%d)")) return rc;
  }
  if (text("FaxNumber", u.szFaxNumber, 256, "failed to parse fax number field. (code:%d)")) return rc;
  const LibState& L = Lib();
  for (int n = 1; n <= 4; ++n) {
    TelInfo& t = u.telInfo[static_cast<size_t>(n - 1)];
    rc = ini.GetText(sec, Key(L.telKeyPattern, n), "", t.szNumber, 256);
    if (rc) {
      Debug("failed to parse TEL#%d/Number field. (code:%d)", n, rc);
      return rc;
    }
    t.bIsRusuden = ini.GetIntInRange(sec, Key(L.answerKeyPattern, n), 0, 1, 0);
    t.bIsAuth = ini.GetIntInRange(sec, Key(L.certifyKeyPattern, n), 0, 1, 1);
    t.bIsIP = ini.GetIntInRange(sec, Key(L.ipKeyPattern, n), 0, 1, 0);
  }
  u.iTelRepeatCount = ini.GetIntInRange(sec, "TelephoneRepeat", 1, 30, 1);
  u.iRusudenWaitSec = ini.GetIntInRange(sec, "TelWaitTime", 1, 60, 10);
  if (text("Lang", u.szTelLang, 7, "failed to parse Speak Lang field. (code:%d)")) return rc;
  if (text("PokebellNumber", u.szSmsNum, 256, "failed to parse SMS number field. (code:%d)")) return rc;
  if (text("PokebellMessage", u.szSmsMsg, 2048, "failed to parse SMS message field. (code:%d)")) return rc;
  u.iSmsMsgType = ini.GetIntInRange(sec, "PokebellMessageType", 0, 2147483647, 2);
  if (text("PokebellCorp", u.szSmsCorp, 64, "failed to parse SMS corp field. (code:%d)", "Docomo5")) return rc;
  u.iSmsRepeatCount = ini.GetIntInRange(sec, "PokebellRepeatNumber", 1, 30, 1);
  if (text("MailAddress1", u.szMail1, 256, "failed to parse mail address #1. (code:%d)")) return rc;
  if (text("MailAddress2", u.szMail2, 256, "failed to parse mail address #2. (code:%d)")) return rc;
  if (text("MailAddress3", u.szMail3, 256, "failed to parse mail address #3. (code:%d)")) return rc;
  // The two mail account fields are cleared on failure instead of ending the load, so rc may be
  // nonzero from here until the next text call.
  if (text("MailUser", u.szMailUser, 64, "failed to parse mail user filed. (code:%d)")) u.szMailUser.clear();
  if (text("MailPassword", u.szMailPassword, 64, "failed to parse mail password filed. (code:%d)"))
    u.szMailPassword.clear();
  u.bVMailUse = static_cast<uint8_t>(ini.GetIntInRange(sec, "VMailUse", 0, 1, 1));
  u.bVMailbox = static_cast<uint8_t>(ini.GetIntInRange(sec, "VMailbox", 0, 1, 0));
  u.bVMSendTel = static_cast<uint8_t>(ini.GetIntInRange(sec, "VMSendTel", 0, 1, 0));
  u.bVMSendBell = static_cast<uint8_t>(ini.GetIntInRange(sec, "VMSendBell", 0, 1, 0));
  u.bVMSendMail = static_cast<uint8_t>(ini.GetIntInRange(sec, "VMSendMail", 0, 1, 0));
  u.bVMSendMsgHarbor = static_cast<uint8_t>(ini.GetIntInRange(sec, "VMSendMsgHarbor", 0, 1, 0));
  if (text("MsgHarborNAddr", u.szAgentAddr, 256, "failed to parse agent network address filed. (code:%d)")) return rc;
  if (text("MsgHarborLineNum", u.szAgentLineNumber, 256, "failed to parse agent line number filed. (code:%d)"))
    return rc;
  std::string agent;
  if (text("MsgHarborPass", agent, 108, "failed to parse agent password filed. (code:%d)")) return rc;
  // A password that can't be decoded costs the user just this field, unlike szPassword above,
  // where it refuses the user.
  if (int32_t d = DecodeStoredPassword(agent, u.szAgentPassword, 50)) {
    Debug("WARNING: failed to decrypt agent-password of user [%s] (code:%d)", sec.c_str(), d);
    u.szAgentPassword.clear();
  }
  return 0;
}

// Loads the sections of one definition file as users of group. Code 1005 is returned without a log
// line, because the callers judge it differently.
int32_t ReadUserFile(EximContext* ctx, const std::string& file, const std::string& group) {
  const fs::path path = Lib().groupDir / file;
  Ini ini;
  if (!ini.Ok()) return 1001;
  int32_t rc = ini.Load(path);
  if (rc == 1005) return rc;
  if (rc) {
    Debug("failed to load content of [%s]. (code:%d)", path.c_str(), rc);
    return rc;
  }
  for (const std::string& sec : ini.Sections()) {
    // A name longer than the user record's size (an older editor's) is
    // kept: the user is loaded, saved and exported as stored.
    UserInfo u;
    rc = ReadOneUser(ctx, ini, sec, group, u);
    if (rc) {
      Debug("failed to load data of user [%s]. (code:%d)", sec.c_str(), rc);
      if (ctx->reasonText.empty()) Reason(ctx, "ユーザ %s の情報を読み込めませんでした (%s)。", sec.c_str(), file.c_str());
      return rc == 1004 || rc == kPasswordShared ? 1007 : rc;
    }
    ctx->users[sec] = u;
  }
  return 0;
}

// Without usergrp.dat (1005) there is one default group whose users are in userlib.dat, and that
// file is then required: its 1005 becomes 1007. With the list, a group whose file gives 1005 is
// kept with no users.
int32_t LoadUsersAndGroups(EximContext* ctx) {
  Ini grp;
  if (!grp.Ok()) return 1001;
  const fs::path path = Lib().groupDir / "usergrp.dat";
  int32_t rc = grp.Load(path);
  if (rc == 1005) {
    ctx->userGroupNames.push_back(kDefaultGroup);
    rc = ReadUserFile(ctx, "userlib.dat", kDefaultGroup);
    if (rc) {
      Debug("failed to load content of [%s]. (code:%d)", "userlib.dat", rc);
      return rc == 1005 ? 1007 : rc;
    }
    return 0;
  }
  if (rc) {
    Debug("failed to read file [%s].", path.c_str());
    return rc;
  }
  for (const std::string& sec : grp.Sections()) {
    if (StoredSize(sec) > 1020) {
      Debug("too long user group name was detected. (code:%d)", 1002);
      return 1002;
    }
    if (!IsValidUserGroupName(sec.c_str())) continue;
    ctx->userGroupNames.push_back(sec);
    Debug("loading user group [%s]...", sec.c_str());
    std::string file;
    // The limit is what 520 leaves after the folder and a separator: a folder of 20 bytes gives
    // 499. The cap of 519 keeps the limit at 1 or more, since the unsigned subtraction could
    // otherwise wrap around.
    rc = grp.GetText(sec, "FileName", "", file, 520 - std::min<size_t>(519, Lib().groupDir.string().size() + 1));
    if (rc == 0 && !PlainName(file)) rc = 1004;  // a file of the group folder, nothing else
    if (rc) {
      Debug("failed to get definition file name for [%s]. (code:%d)", sec.c_str(), rc);
      continue;
    }
    rc = ReadUserFile(ctx, file, sec);
    if (rc == 1005) continue;
    if (rc) {
      Debug("failed to load content of [%s]. (code:%d)", file.c_str(), rc);
      return rc;
    }
  }
  return 0;
}

}  // namespace

}  // namespace korv::exim

using namespace korv::exim;

// Users already present give 9003, and users read before a failure stay in the map. The
// authentication check comes last because it compares against the administrator's loaded password.
extern "C" int32_t Korv_Exim_LoadUsersFromSystem(EximContext* ctx) {
  if (!ctx) return 9001;
  if (!ctx->users.empty()) return 9003;
  Debug("--------------------");
  Debug("loading current user data from system...");
  if (int32_t rc = TakeTurns(ctx)) return rc;
  int32_t rc = LoadUsersAndGroups(ctx);
  if (rc) {
    Debug("failed to load user data. (code:%d)", rc);
    return rc;
  }
  if ((rc = ReadSystemScheduleAndCalendar(ctx))) return rc;
  std::string admin;
  if ((rc = ReadAdminUserName(ctx, admin))) {
    Debug("failed to get admin user name. (code:%d)", rc);
    return rc;
  }
  auto it = ctx->users.find(admin);
  if (it == ctx->users.end()) {
    // The administrator may have no section in the files; an empty record then stands in, so
    // adminUser is set on this path too.
    UserInfo u = EmptyUserInfo();
    u.szName = admin;
    it = ctx->users.emplace(admin, u).first;
  }
  // Points into ctx->users, so erasing that entry would leave adminUser dangling.
  ctx->adminUser = &it->second;
  it->second.bIsAdmin = 1;
  ctx->adminGroupIndexAtLoad = it->second.iGroupIndex;
  if (ctx->authCodeGiven == 1 && ctx->adminUser->szPassword != ctx->authCode) {
    Debug("authentication failed.");
    return kAuthFailed;
  }
  Debug("ok. (loaded %d users)", static_cast<int>(ctx->users.size()));
  return 0;
}
