// The running service's copies of what a save changed. The service reads
// its users, user groups, calendars and schedules and a group's settings
// from <install>/service/lib at each notification: they are renewed at once,
// through the class library's own copy functions and mutexes. The nets of a
// group file and their item files it takes only at its start: they wait.
#include <strings.h>

#include <cstring>

#include "cascdat.h"
#include "internal.h"
#include "korvuser.h"
#include "korvuserops.h"
#include "netdat.h"

namespace korv::exim {

namespace {

bool StartsNoCase(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool EndsNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// The nets of a group file: every section but the settings, with its keys
// and values in file order.
std::vector<std::string> NetLines(const fs::path& p) {
  TKorvMemIniFile ini(p.string(), true);
  std::vector<std::string> sections, out;
  ini.ReadSections(sections);
  for (const std::string& s : sections) {
    if (strcasecmp(s.c_str(), "Settings") == 0) continue;
    std::vector<std::string> keys;
    ini.ReadSection(s, keys);
    out.push_back("[" + s + "]");
    for (const std::string& k : keys) out.push_back(k + "=" + ini.ReadString(s, k, ""));
  }
  return out;
}

// A group file saved: its [Settings] go into the service's copy; its nets
// wait unless the copy now holds the same file.
void RenewGroupSettings(const fs::path& path, ServiceOutcome& out) {
  const std::string name = path.filename().string();
  const std::string id = name.substr(6, 3);
  const fs::path copy = fs::path(TKorvRegDat::GetServiceGroupDir()) / name;
  if (!IsValidGroupId(id) || name.size() != 9 || !fs::exists(copy)) {
    out.waits = true;  // a group the running service does not know yet
    return;
  }
  TKorvGroup group(id);
  group.LoadSettings(path.parent_path().string());
  group.SaveSettings(copy.parent_path().string());
  if (NetLines(copy) != NetLines(path)) out.waits = true;
}

}  // namespace

ServiceOutcome RenewServiceCopies(const std::vector<CommittedFile>& files) {
  ServiceOutcome out;
  const LibState& L = Lib();
  auto failed = [&](const std::string& why) {
    if (out.failed.empty()) out.failed = why;
  };
  for (const CommittedFile& f : files) {
    const fs::path dir = f.target.parent_path();
    const std::string name = f.target.filename().string();
    try {
      if (dir == L.groupDir) {
        if (strcasecmp(name.c_str(), "usergrp.dat") == 0) {
          CopyUserGroupFileToService();
        } else if (StartsNoCase(name, "userlib.")) {
          TKorvNetUserList group(f.target.string());
          if (f.removed) {
            DeleteGroupUserFile(group);
          } else {
            // Every user of the file: the unchanged ones are replaced by
            // themselves, the removed ones go with the whole copy.
            std::vector<std::string> names;
            TKorvMemIniFile ini(f.target.string(), true);
            ini.ReadSections(names);
            SyncUsersToService(group, names);
          }
        } else if (StartsNoCase(name, "group.") && !f.removed) {
          RenewGroupSettings(f.target, out);
        } else {
          out.waits = true;  // a group removed, an item's detail or command file
        }
      } else if (dir == L.calendarDir || dir == L.scheduleDir) {
        const bool calendar = dir == L.calendarDir;
        // A removed user's own file goes from the copies with the user; the
        // files of nets and their items stay for the nets the service runs.
        if (f.removed && !EndsNoCase(name, calendar ? ".tca" : ".tsh")) {
          out.waits = true;
          continue;
        }
        if (calendar)
          RenewServiceCalenderFile(name, dir.string(), TKorvRegDat::GetServiceCalenderDir());
        else
          RenewServiceScheduleFile(name, dir.string(), TKorvRegDat::GetServiceScheduleDir());
      }
    } catch (const std::exception& e) {
      failed(name + ": " + e.what());
    }
  }
  return out;
}

std::string ServiceCopyFailureText(const ServiceOutcome& outcome) {
  std::string why = outcome.failed;
  for (size_t at; (at = why.find('\n')) != std::string::npos;) why.erase(at, 1);
  return "保存しましたが、実行中のサービス用のファイルを更新できませんでした（" + why + "）。" +
         std::string(kServiceRestartNote);
}

}  // namespace korv::exim
