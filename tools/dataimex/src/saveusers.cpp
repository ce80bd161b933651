// Saving users and user groups into the user files, the user group index,
// their calendars and schedules and the administrator setting.
#include <cstdio>

#include "internal.h"
#include "korvuser.h"
#include "korv/codec.h"

namespace korv::exim {

namespace {

const char* kInitialUserGrp =
    "[$GroupProperty]\r\nAdminGrp=標準のユーザグループ\r\n[標準のユーザグループ]\r\nFileName=userlib.dat\r\n";

std::string KeyN(const std::string& pattern, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern.c_str(), n);
  return buf;
}

int32_t NewUserLibFileName(std::string& name) {
  const int32_t s = Draw() % 1000;
  for (int k = 0; k < 1000; ++k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "userlib.%03d", (s + k) % 1000);
    if (!FileExists(Lib().groupDir / buf)) {
      name = buf;
      return 0;
    }
  }
  return 1005;
}

// Fields that may not carry a line break, checked before anything is set.
int32_t CheckUserValues(EximContext* ctx, const UserInfo& u) {
  struct F {
    const char* name;
    const std::string* v;
  } fields[] = {{"Comment", &u.szComment},        {"CallbackNumber", &u.szCallbackNumber},
                {"CalenderRef", &u.szCalRef},      {"ScheduleRef", &u.szSchRef},
                {"Lang", &u.szTelLang},            {"PokebellNumber", &u.szSmsNum},
                {"PokebellMessage", &u.szSmsMsg},  {"PokebellCorp", &u.szSmsCorp},
                {"MailAddress1", &u.szMail1},      {"MailAddress2", &u.szMail2},
                {"MailAddress3", &u.szMail3},      {"MailUser", &u.szMailUser},
                {"MailPassword", &u.szMailPassword}, {"FaxNumber", &u.szFaxNumber},
                {"MsgHarborNAddr", &u.szAgentAddr}, {"MsgHarborLineNum", &u.szAgentLineNumber},
                {"Telephone1", &u.telInfo[0].szNumber}, {"Telephone2", &u.telInfo[1].szNumber},
                {"Telephone3", &u.telInfo[2].szNumber}, {"Telephone4", &u.telInfo[3].szNumber}};
  // The name also names the user's calendar and schedule files: no path parts.
  if (HasControl(u.szName) || u.szName.empty() || u.szName.find_first_of("/\\") != std::string::npos ||
      u.szName == "." || u.szName == "..") {
    Debug("user name [%s] is not valid.", u.szName.c_str());
    Reason(ctx, "ユーザ名 %s に制御文字が含まれています。", u.szName.c_str());
    return 1017;
  }
  for (const F& f : fields)
    if (HasLineBreak(*f.v)) {
      Debug("value of %s of user [%s] holds a line break.", f.name, u.szName.c_str());
      Reason(ctx, "ユーザ %s の %s に改行などの制御文字が含まれています。", u.szName.c_str(), f.name);
      return 1017;
    }
  if (HasLineBreak(u.szPassword) || HasLineBreak(u.szAgentPassword)) {
    Reason(ctx, "ユーザ %s のパスワードに改行などの制御文字が含まれています。", u.szName.c_str());
    return 1017;
  }
  return 0;
}

int32_t WriteUserKeys(EximContext* ctx, Ini& ini, const std::string& name) {
  auto it = ctx->users.find(name);
  if (it == ctx->users.end()) {
    Debug("record of the user [%s] not found in the table.", name.c_str());
    return 9000;
  }
  const UserInfo& u = it->second;
  const char* user = u.szName.c_str();
  int32_t rc = 0;
  // stop: a failure ends the user; go on: it is only logged.
  auto text = [&](const std::string& key, std::string_view v, const char* line, bool stop) {
    if (rc) return;
    if (int32_t r = ini.SetText(name, key, v)) {
      Debug(line, user, r);
      if (stop) rc = r;
    }
  };
  auto num = [&](const std::string& key, int64_t v, const char* line, bool stop) {
    if (rc) return;
    if (int32_t r = ini.SetInt(name, key, v)) {
      Debug(line, user, r);
      if (stop) rc = r;
    }
  };
  text("Comment", u.szComment, "failed to write comment of user [%s]. (code:%d)", true);
  text("CallbackNumber", u.szCallbackNumber, "failed to write call-back number of user [%s]. (code:%d)", false);
  std::string cipher;
  if (!rc && (rc = EncodePassword(u.szPassword, cipher))) Debug("failed to write password of user [%s]. (code:%d)", user, rc);
  text("Password", cipher,
       u.szPassword.empty() ? "failed to write empty password of user [%s]. (code:%d)"
                            : "failed to write password of user [%s]. (code:%d)",
       true);
  num("CalenderType", u.calType, "failed to write calendar type of user [%s]. (code:%d)", true);
  text("CalenderRef", u.szCalRef, "failed to write calendar reference target user of user [%s]. (code:%d)", true);
  num("ScheduleType", u.schType, "failed to write schedule type of user [%s]. (code:%d)", true);
  text("ScheduleRef", u.szSchRef, "failed to write schedule reference target user of user [%s]. (code:%d)", true);
  const LibState& L = Lib();
  for (int n = 1; n <= 4 && !rc; ++n) {
    const TelInfo& t = u.telInfo[static_cast<size_t>(n - 1)];
    struct K {
      std::string key;
      std::string value;
      const char* line;
    } keys[] = {{KeyN(L.telKeyPattern, n), t.szNumber, "failed to write TEL#%d/Number field. (code:%d)"},
                {KeyN(L.answerKeyPattern, n), std::to_string(t.bIsRusuden), "failed to write TEL#%d/Rusu field. (code:%d)"},
                {KeyN(L.certifyKeyPattern, n), std::to_string(t.bIsAuth), "failed to write TEL#%d/Auth field. (code:%d)"},
                {KeyN(L.ipKeyPattern, n), std::to_string(t.bIsIP), "failed to write TEL#%d/IsIP field. (code:%d)"}};
    for (const K& k : keys) {
      if (int32_t r = ini.SetText(name, k.key, k.value)) {
        Debug(k.line, n, r);
        rc = r;
        break;
      }
    }
  }
  num("TelephoneRepeat", u.iTelRepeatCount, "failed to write telephone repeat count of user [%s]. (code:%d)", true);
  num("TelAnswerIndex", u.iRusudenIndex, "failed to write rusuden-index of user [%s]. (code:%d)", false);
  num("TelWaitTime", u.iRusudenWaitSec, "failed to write rusuden wait time of user [%s]. (code:%d)", true);
  text("Lang", u.szTelLang, "failed to write speak lang of user [%s]. (code:%d)", true);
  text("PokebellNumber", u.szSmsNum, "failed to write SMS number of user [%s]. (code:%d)", true);
  text("PokebellMessage", u.szSmsMsg, "failed to write SMS message of user [%s]. (code:%d)", false);
  num("PokebellMessageType", u.iSmsMsgType, "failed to write SMS message type of user [%s]. (code:%d)", false);
  text("PokebellCorp", u.szSmsCorp, "failed to write SMS corp-id of user [%s]. (code:%d)", true);
  num("PokebellRepeatNumber", u.iSmsRepeatCount, "failed to write SMS repeat count of user [%s]. (code:%d)", true);
  text("MailAddress1", u.szMail1, "failed to write mail address (1) of user [%s]. (code:%d)", true);
  text("MailAddress2", u.szMail2, "failed to write mail address (2) of user [%s]. (code:%d)", true);
  text("MailAddress3", u.szMail3, "failed to write mail address (3) of user [%s]. (code:%d)", true);
  text("MailUser", u.szMailUser, "failed to write mail login user of user [%s]. (code:%d)", false);
  text("MailPassword", u.szMailPassword, "failed to write mail login password of user [%s]. (code:%d)", false);
  num("VMailUse", u.bVMailUse, "failed to write voice mail usage of user [%s]. (code:%d)", false);
  num("VMailbox", u.bVMailbox, "failed to write voice mail box of user [%s]. (code:%d)", false);
  num("VMSendTel", u.bVMSendTel, "failed to write voice mail SendTel of user [%s]. (code:%d)", false);
  num("VMSendBell", u.bVMSendBell, "failed to write voice mail SendBel of user [%s]. (code:%d)", false);
  num("VMSendMail", u.bVMSendMail, "failed to write voice mail SendMail of user [%s]. (code:%d)", false);
  num("VMSendMsgHarbor", u.bVMSendMsgHarbor, "failed to write voice mail SendMsgHarbor of user [%s]. (code:%d)", false);
  text("FaxNumber", u.szFaxNumber, "failed to write fax number of user [%s]. (code:%d)", true);
  text("MsgHarborNAddr", u.szAgentAddr, "failed to write agent address of user [%s]. (code:%d)", true);
  text("MsgHarborLineNum", u.szAgentLineNumber, "failed to write agent address of user [%s]. (code:%d)", true);
  if (!rc && (rc = EncodePassword(u.szAgentPassword, cipher)))
    Debug("failed to write agent password of user [%s]. (code:%d)", user, rc);
  text("MsgHarborPass", cipher, "failed to write agent password of user [%s]. (code:%d)", true);
  return rc;
}

int32_t SaveImportedCalSch(EximContext* ctx, const std::string& name, const UserInfo& u) {
  if (u.calType == 1) {
    auto it = ctx->userCalendars.find(name);
    if (it != ctx->userCalendars.end() && it->second.isImported)
      if (int32_t rc = WriteUserCalendar(ctx, name)) return rc;
  }
  if (u.schType == 1) {
    auto it = ctx->userSchedules.find(name);
    if (it != ctx->userSchedules.end() && it->second.isImported)
      if (int32_t rc = WriteUserSchedule(ctx, name)) return rc;
  }
  return 0;
}

int32_t SaveUserToSystem(EximContext* ctx, const std::string& name) {
  Ini grp, file;
  if (!grp.Ok() || !file.Ok()) return 1001;
  Debug("saving user [%s]...", name.c_str());
  auto it = ctx->users.find(name);
  if (it == ctx->users.end()) {
    Debug("no such user named [%s].", name.c_str());
    Reason(ctx, "指定されたユーザ %s はユーザ定義ファイルに含まれていません。", name.c_str());
    return kUserNotInFile;
  }
  UserInfo& u = it->second;
  if (int32_t rc = CheckUserValues(ctx, u)) return rc;
  for (const std::string& r : ctx->regroupedUserNames) {
    if (int32_t rc = DeleteUserFromSystem(ctx, r.c_str())) {
      Debug("failed to remove user [%s] from system. (code:%d)", r.c_str(), rc);
      return rc;
    }
    Debug("removed user [%s]", r.c_str());
  }
  ctx->regroupedUserNames.clear();
  if (u.iGroupIndex < 0 || static_cast<size_t>(u.iGroupIndex) >= ctx->userGroupNames.size()) {
    Debug("invalid group index (%d) is used for user [%s].", u.iGroupIndex, name.c_str());
    return 9000;
  }
  const std::string& group = ctx->userGroupNames[static_cast<size_t>(u.iGroupIndex)];
  if (HasControl(group) || group.empty() || group[0] == '$') {
    Reason(ctx, "ユーザグループ名 %s は不正です。", group.c_str());
    return 1017;
  }
  const fs::path grpPath = Lib().groupDir / "usergrp.dat";
  if (!FileExists(grpPath)) {
    if (int32_t rc = WriteFile(grpPath, korv::codec::StoredText(kInitialUserGrp))) {
      Debug("failed to create file [%s]. (errno:%d)", "usergrp.dat", rc);
      return 1009;
    }
  }
  if (int32_t rc = grp.Load(grpPath)) {
    Debug("failed to open file [%s]. (code:%d)", "usergrp.dat", rc);
    return rc;
  }
  std::string fileName;
  if (int32_t rc = grp.GetText(group, "FileName", "", fileName, 520)) {
    Debug("failed to get file name for the user [%s]. (code:%d)", name.c_str(), rc);
    return rc;
  }
  if (!fileName.empty() && (fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")) {
    // Only a file of the group folder: another name is replaced by a new one.
    Debug("user file name [%s] of group [%s] replaced by a new one.", fileName.c_str(), group.c_str());
    fileName.clear();
  }
  if (fileName.empty()) {
    if (NewUserLibFileName(fileName)) {
      Debug("failed to resolve new UserLib file name. (code:%d)", 1005);
      return 1000;
    }
    if (grp.SetText(group, "FileName", fileName)) {
      Debug("failed to write new UserLib file name to %s. (code:%d)", "usergrp.dat", 1000);
      return 1000;
    }
    Public(3034, group.c_str());
  }
  const fs::path userPath = Lib().groupDir / fileName;
  int32_t rc = file.Load(userPath);
  if (rc == 1005) rc = 0;  // a new user file
  if (rc) {
    Debug("failed to get load file [%s]. (code:%d)", fileName.c_str(), rc);
    return rc;
  }
  if ((rc = WriteUserKeys(ctx, file, name))) {
    Debug("failed to write user data to file [%s]. (code:%d)", fileName.c_str(), rc);
    return rc;
  }
  if (u.calType == 1) {
    rc = WriteUserCalendar(ctx, name);
    if (rc && rc != 1003) {
      Debug("failed to write calendar file for user [%s]. (code:%d)", name.c_str(), rc);
      return rc;
    }
  }
  if (u.schType == 1) {
    rc = WriteUserSchedule(ctx, name);
    if (rc && rc != 1003) {
      Debug("failed to write schedule file for user [%s]. (code:%d)", name.c_str(), rc);
      return rc;
    }
  }
  if (fileName != "userlib.dat" && (rc = grp.SetText("$UserFile", name, fileName))) {
    Debug("failed to set index entry to file [%s]. (code:%d)", "usergrp.dat", rc);
    return rc;
  }
  if (u.bIsAdmin) {
    if ((rc = WriteAdminUserName(ctx, u.szName))) {
      Debug("failed to write admin user name to registry. (LE:%d)", rc);
      return rc;
    }
    if ((rc = grp.SetText("$GroupProperty", "Admin User Name", u.szName))) {
      Debug("failed to write admin user name to file. (code:%d)", rc);
      return rc;
    }
  }
  std::string bytes;
  if ((rc = grp.Render(bytes)) || (rc = WriteFile(grpPath, std::move(bytes)))) {
    Debug("failed to save file [%s]. (code:%d)", "usergrp.dat", rc);
    return rc;
  }
  if ((rc = file.Render(bytes)) || (rc = WriteFile(userPath, std::move(bytes)))) {
    Debug("failed to save file [%s]. (code:%d)", userPath.c_str(), rc);
    return rc;
  }
  Public(u.isNew ? 3030 : 3032, u.szName.c_str());
  return 0;
}

}  // namespace

}  // namespace korv::exim

using namespace korv::exim;

extern "C" {

int32_t Korv_Exim_SaveAllUsersToSystem(EximContext* ctx) {
  if (!ctx) return 9001;
  Debug("--------------------");
  Debug("Saving data of all users to system...");
  if (!ClaimForSave(ctx, kUserRecord, "")) return kRecordInUse;
  Batch batch;
  const auto regrouped = ctx->regroupedUserNames;
  int saved = 0;
  for (auto& [name, u] : ctx->users) {
    if (!u.isLoaded) {
      // A user the import did not bring, whose own calendar or schedule a
      // calendar or schedule file did: those files alone are written.
      if (int32_t rc = SaveImportedCalSch(ctx, name, u)) {
        ctx->regroupedUserNames = regrouped;  // nothing of this save landed
        return rc;
      }
      continue;
    }
    if (int32_t rc = SaveUserToSystem(ctx, name)) {
      ctx->regroupedUserNames = regrouped;  // nothing of this save landed
      return rc;
    }
    ++saved;
  }
  if (int32_t rc = batch.Commit(ctx)) {
    if (rc != kServiceCopyFailed) ctx->regroupedUserNames = regrouped;  // nothing landed
    return rc;
  }
  Debug("ok. (saved %d users)", saved);
  return 0;
}

int32_t Korv_Exim_SaveOneUserToSystem(EximContext* ctx, const char* name) {
  if (!ctx || !name) return 9001;
  Debug("--------------------");
  Debug("Saving data of user [%s] to system...", name);
  if (!ClaimForSave(ctx, kUserRecord, "")) return kRecordInUse;
  Batch batch;
  const auto regrouped = ctx->regroupedUserNames;
  int32_t rc = SaveUserToSystem(ctx, name);
  if (rc == 0) rc = batch.Commit(ctx);
  if (rc) {
    if (rc != kServiceCopyFailed) ctx->regroupedUserNames = regrouped;  // nothing of this save landed
    return rc;
  }
  Debug("ok.");
  return 0;
}

}  // extern "C"
