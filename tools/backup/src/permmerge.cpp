#include "korvbackup/permmerge.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

#include "korv/registry.h"
#include "korvbackup/console.h"
#include "korvhelpers/korvhelpers.h"

namespace korv::backup {

namespace {

using korv::helpers::CKorvProfile;
constexpr const char* kSetting = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting";

void Dbg(CBackupLog* log, const std::string& s) {
  if (log) log->Debug(s);
}
bool IsFile(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
std::string ReadSetting(const char* name) {
  std::unique_ptr<korv::reg::Key> k;
  std::string v;
  if (korv::reg::Key::Open(kSetting, k) == korv::reg::Status::Ok) k->GetString(name, v);
  return v;
}
bool WriteSetting(const char* name, const std::string& v) {
  std::unique_ptr<korv::reg::Key> k;
  return korv::reg::Key::Open(kSetting, k) == korv::reg::Status::Ok && k->SetString(name, v) == korv::reg::Status::Ok;
}

}  // namespace

bool KorCopyKorIni(const std::string& installedIni, const std::string& backupIni, CBackupLog* log) {
  if (!IsFile(installedIni) || !IsFile(backupIni)) {
    Dbg(log, "KorCopyKorIni()=FALSE[GetLastError()=2]");
    return false;
  }
  CKorvProfile mine(installedIni), theirs(backupIni);
  Dbg(log, "KorCopyKorIni()=Start : " + backupIni + "->" + installedIni);
  static const char* const keys[] = {"_$Command_Execution", "_$InternetFAX", "_$Relay_Switching_OFF", "_$Relay_Switching_ON"};
  // The agent-protocol column travels in the set like the other two.
  for (const char* section : {"AllowMsgProtocolHeader", "AllowMailProtocolHeader", "AllowAgentProtocolHeader"}) {
    Dbg(log, std::string("[") + section + "]");
    for (const char* key : keys) {
      const std::string b = theirs.GetString(section, key, ""), m = mine.GetString(section, key, "");
      Dbg(log, std::string("[") + key + "] " + b + " -> " + m);
      if (b != m) {
        mine.WriteString(section, key, b);
        Dbg(log, "Restore : " + b);
      }
    }
  }
  const char* cmd = "AllowCommandExecution";
  Dbg(log, "[AllowCommandExecution]");
  std::vector<std::string> theirKeys, myKeys;
  theirs.GetKeyNames(cmd, theirKeys);
  mine.GetKeyNames(cmd, myKeys);
  for (const auto& k : myKeys) {
    mine.DeleteKey(cmd, k);
    Dbg(log, "DeleteKey() : " + k);
  }
  for (const auto& k : theirKeys) {
    const std::string b = theirs.GetString(cmd, k, ""), m = mine.GetString(cmd, k, "");
    Dbg(log, "[" + k + "] " + b + " -> " + m);
    if (b != m) {
      mine.WriteString(cmd, k, b);
      Dbg(log, "Restore : " + k);
    }
  }
  Dbg(log, "KorCopyKorIni()=End");
  return true;
}

bool KorModifyNetData(const std::string& installFolder, bool* changed, bool* settingsChanged, CBackupLog* log) {
  Dbg(log, "KorModifyNetData()=Start");
  const std::string admin = ReadSetting("Admin User Name"), group = ReadSetting("DefaultGroup");
  Dbg(log, "Admin User Name=" + admin);
  Dbg(log, "DefaultGroup=" + group);
  const std::string folder = installFolder + "/lib/group";
  bool result = true;
  std::vector<std::string> users;
  if (IsFile(folder + "/userlib.dat")) CKorvProfile(folder + "/userlib.dat").GetSectionNames(users);
  bool known = false;
  for (const auto& u : users)
    if (!admin.empty() && u == admin) known = true;
  if (known) {
    Dbg(log, "Admin User Name Exists in UserGrp.dat : " + admin);
  } else {
    Dbg(log, "Admin User Name Not Exists in UserLib.dat");
    std::string next;
    if (IsFile(folder + "/usergrp.dat")) next = CKorvProfile(folder + "/usergrp.dat").GetString("$GroupProperty", "Admin User Name", "");
    if (WriteSetting("Admin User Name", next)) {
      *changed = true;
      Dbg(log, "Admin User Name From UserGrp.dat is set in RegData : " + next);
      if (next.empty() && log) {
        log->Result("", 1);
        log->Result("★" + admin + ResultText(1501, Mode::Restore), 1);
        log->Result("", 1);
        *settingsChanged = true;
      }
    } else {
      result = false;
    }
  }
  const std::string P = folder + "/group." + group;
  if (group.empty() || IsFile(P)) {
    Dbg(log, "Exists : " + P);
    Dbg(log, "Default Group Exists : " + P);
  } else {
    Dbg(log, "Not Exists : " + P);
    std::string next;
    if (DIR* d = ::opendir(folder.c_str())) {
      next = "998";
      bool any = false;
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.rfind("group.", 0) != 0) continue;
        any = true;
        const std::string tail = n.size() >= 3 ? n.substr(n.size() - 3) : n;
        if (std::atoi(tail.c_str()) < std::atoi(next.c_str())) next = tail;
      }
      ::closedir(d);
      if (!any) next = "001";
    } else {
      next = "001";
    }
    if (WriteSetting("DefaultGroup", next)) {
      *changed = true;
      Dbg(log, "Default Group is set in RegData : " + next);
      if (log) log->Result(ResultText(1502, Mode::Restore) + "(" + group + "）の定義がありませんので標準の連絡網グループを" + next + "に変更しました\n", 1);
      *settingsChanged = true;
    } else {
      result = false;
    }
  }
  Dbg(log, "KorModifyNetData()=End");
  return result;
}

}  // namespace korv::backup
