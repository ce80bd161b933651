// Loads the data import/export library and runs one operation the way the
// outside administration program does (one process per run): the library
// started, the installation's users and network groups loaded, then
//   dataimexdrv <library> import-old-nets <path> <overwrite> <purge>
//               <allGroups> <ngids> <allNets> <nids>
//     the old-format file merged, checked and saved;
//   dataimexdrv <library> export-json <path> <list>
//     the network groups of the list written to the JSON file;
//   dataimexdrv <library> import-json <path> <overwrite> <list>
//     the JSON file merged, checked and saved;
//   dataimexdrv <library> import-users-csv <path> <overwrite> <list>
//   dataimexdrv <library> import-users-old <path> <overwrite> <list>
//     the user CSV file (a list "-" takes every record) or the settings text
//     file's users ("*" every user) merged, checked and saved;
//   dataimexdrv <library> export-users-old <path> <list>
//   dataimexdrv <library> export-users-csv <path> <list>
//     the users ("*" or "" every user) written to the file;
//   dataimexdrv <library> delete-users <list>
//     the listed users (";"-separated) deleted;
//   dataimexdrv <library> import-usergroups-csv <path> <overwrite> <users> <list>
//     the user group CSV file, then the user CSV file <users> merged (a
//     group is stored with the users it holds), checked and saved;
//   dataimexdrv <library> import-calendar-csv <path> <overwrite> <kinds>
//   dataimexdrv <library> import-schedule-csv <path> <overwrite> <kinds>
//     the calendar or schedule CSV file merged (kinds: the records taken,
//     bits 1 system, 2 user, 4 group, 8 net), checked and saved (the users;
//     the system's calendar or schedule with bit 1);
//   dataimexdrv <library> export-usergroups-csv <path> <list>
//   dataimexdrv <library> export-calendar-csv <path> <list>
//   dataimexdrv <library> export-schedule-csv <path> <list>
//     the groups, calendars or schedules of the users ("" every user).
// ngids and nids: numbers separated by ",", or "-" for none.
// Prints "step=<entry that failed or done>", "result=<n>" and
// "reason=<reason text>". Exit code: 0 when the run was made, 2 for bad
// arguments or a library that cannot be loaded.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dataimex/dataimex.h"

namespace {

struct Lib {
  void* h = nullptr;
  template <class F>
  bool Get(const char* name, F& f) {
    f = reinterpret_cast<F>(::dlsym(h, name));
    if (!f) std::fprintf(stderr, "no entry %s\n", name);
    return f != nullptr;
  }
};

bool Ids(const char* text, std::vector<int32_t>& out) {
  out.clear();
  if (std::strcmp(text, "-") == 0) return true;
  const char* p = text;
  while (*p) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p) return false;
    out.push_back(static_cast<int32_t>(v));
    p = *end == ',' ? end + 1 : end;
    if (*end && *end != ',') return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string op = argv[2];
  const bool old = op == "import-old-nets" && argc == 10, exportJson = op == "export-json" && argc == 5,
             importJson = op == "import-json" && argc == 6,
             usersCsv = op == "import-users-csv" && argc == 6, usersOld = op == "import-users-old" && argc == 6,
             exportOld = op == "export-users-old" && argc == 5, exportCsv = op == "export-users-csv" && argc == 5,
             deleteUsers = op == "delete-users" && argc == 4;
  const bool groupsCsv = op == "import-usergroups-csv" && argc == 7,
             calendarCsv = op == "import-calendar-csv" && argc == 6,
             scheduleCsv = op == "import-schedule-csv" && argc == 6,
             exportGroups = op == "export-usergroups-csv" && argc == 5,
             exportCalendar = op == "export-calendar-csv" && argc == 5,
             exportSchedule = op == "export-schedule-csv" && argc == 5;
  const bool importUsers = usersCsv || usersOld || groupsCsv || calendarCsv || scheduleCsv,
             exports = exportJson || exportOld || exportCsv || exportGroups || exportCalendar || exportSchedule;
  if (!old && !exports && !importJson && !importUsers && !deleteUsers) return 2;
  Lib lib;
  lib.h = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib.h) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 2;
  }
  std::vector<int32_t> ngids, nids;
  if (old && (!Ids(argv[7], ngids) || !Ids(argv[9], nids))) return 2;

  // The entries by the library's own declarations: a call through a
  // pointer of another type is undefined (the sanitized build stops on it).
  decltype(&Korv_Exim_SetLogHandles) setLogs;
  decltype(&Korv_Exim_Init) init;
  decltype(&Korv_Exim_Term) term;
  decltype(&Korv_Exim_Create) create;
  decltype(&Korv_Exim_Free) release;
  decltype(&Korv_Exim_SetOverwriteMode) overwrite;
  decltype(&Korv_Exim_SetPurgeRemains) purge;
  decltype(&Korv_Exim_LoadUsersFromSystem) loadUsers;
  decltype(&Korv_Exim_LoadNetFromSystem) loadNets;
  decltype(&Korv_Exim_LoadFromOldNetCsv) loadOld;
  decltype(&Korv_Exim_LoadNetworkGrpFromJson) loadJson;
  decltype(&Korv_Exim_SaveNetworkGroupsToJson) saveJson;
  decltype(&Korv_Exim_ValidateNets) validate;
  decltype(&Korv_Exim_SaveAllNetworkGroupToSystem) save;
  decltype(&Korv_Exim_GetReasonPhrase) reason;
  decltype(&Korv_Exim_LoadFromUserCsv) loadUserCsv;
  decltype(&Korv_Exim_LoadFromOldUserCsv) loadUserOld;
  decltype(&Korv_Exim_SaveUsersToOldCsv) saveUserOld;
  decltype(&Korv_Exim_SaveUsersToCsv) saveUserCsv;
  decltype(&Korv_Exim_ValidateUsers) validateUsers;
  decltype(&Korv_Exim_SaveAllUsersToSystem) saveUsers;
  decltype(&Korv_Exim_DeleteUsersFromSystem) deleteUsersFromSystem;
  decltype(&Korv_Exim_LoadFromUserGroupCsv) loadGroupCsv;
  decltype(&Korv_Exim_SaveUserGroupsToCsv) saveGroupCsv;
  decltype(&Korv_Exim_LoadFromCalendarCsv) loadCalendarCsv;
  decltype(&Korv_Exim_LoadFromScheduleCsv) loadScheduleCsv;
  decltype(&Korv_Exim_SaveUserCalendarToCsv) saveCalendarCsv;
  decltype(&Korv_Exim_SaveUserScheduleToCsv) saveScheduleCsv;
  decltype(&Korv_Exim_SaveSystemCalendar) saveSystemCalendar;
  decltype(&Korv_Exim_SaveSystemSchedule) saveSystemSchedule;
  if (!lib.Get("Korv_Exim_SetLogHandles", setLogs) || !lib.Get("Korv_Exim_Init", init) ||
      !lib.Get("Korv_Exim_Term", term) || !lib.Get("Korv_Exim_Create", create) || !lib.Get("Korv_Exim_Free", release) ||
      !lib.Get("Korv_Exim_SetOverwriteMode", overwrite) || !lib.Get("Korv_Exim_SetPurgeRemains", purge) ||
      !lib.Get("Korv_Exim_LoadUsersFromSystem", loadUsers) || !lib.Get("Korv_Exim_LoadNetFromSystem", loadNets) ||
      !lib.Get("Korv_Exim_LoadFromOldNetCsv", loadOld) || !lib.Get("Korv_Exim_LoadNetworkGrpFromJson", loadJson) ||
      !lib.Get("Korv_Exim_SaveNetworkGroupsToJson", saveJson) || !lib.Get("Korv_Exim_ValidateNets", validate) ||
      !lib.Get("Korv_Exim_SaveAllNetworkGroupToSystem", save) || !lib.Get("Korv_Exim_GetReasonPhrase", reason) ||
      !lib.Get("Korv_Exim_LoadFromUserCsv", loadUserCsv) || !lib.Get("Korv_Exim_LoadFromOldUserCsv", loadUserOld) ||
      !lib.Get("Korv_Exim_SaveUsersToOldCsv", saveUserOld) || !lib.Get("Korv_Exim_SaveUsersToCsv", saveUserCsv) ||
      !lib.Get("Korv_Exim_ValidateUsers", validateUsers) || !lib.Get("Korv_Exim_SaveAllUsersToSystem", saveUsers) ||
      !lib.Get("Korv_Exim_DeleteUsersFromSystem", deleteUsersFromSystem) ||
      !lib.Get("Korv_Exim_LoadFromUserGroupCsv", loadGroupCsv) ||
      !lib.Get("Korv_Exim_SaveUserGroupsToCsv", saveGroupCsv) ||
      !lib.Get("Korv_Exim_LoadFromCalendarCsv", loadCalendarCsv) ||
      !lib.Get("Korv_Exim_LoadFromScheduleCsv", loadScheduleCsv) ||
      !lib.Get("Korv_Exim_SaveUserCalendarToCsv", saveCalendarCsv) ||
      !lib.Get("Korv_Exim_SaveUserScheduleToCsv", saveScheduleCsv) ||
      !lib.Get("Korv_Exim_SaveSystemCalendar", saveSystemCalendar) ||
      !lib.Get("Korv_Exim_SaveSystemSchedule", saveSystemSchedule))
    return 2;

  // The log handles belong to the library's own log code; the caller's
  // would mean nothing to it.
  setLogs(nullptr, nullptr);
  const char* step = "Korv_Exim_Init";
  int32_t rc = init(exports ? 0 : 1);
  EximContext* ctx = nullptr;
  if (rc == 0) {
    step = "Korv_Exim_Create";
    ctx = create(&rc);
    if (ctx) {
      rc = 0;
      if (!exports && !deleteUsers) overwrite(ctx, std::atoi(argv[4]));
      if (old && std::atoi(argv[5])) purge(ctx, 1);
      struct Step {
        const char* name;
        std::function<int32_t()> run;
      };
      std::vector<Step> steps = {{"Korv_Exim_LoadUsersFromSystem", [&] { return loadUsers(ctx); }},
                                 {"Korv_Exim_LoadNetFromSystem", [&] { return loadNets(ctx); }}};
      if (exportJson) {
        steps.push_back({"Korv_Exim_SaveNetworkGroupsToJson", [&] { return saveJson(ctx, argv[3], argv[4]); }});
      } else if (exportOld) {
        steps.push_back({"Korv_Exim_SaveUsersToOldCsv", [&] { return saveUserOld(ctx, argv[3], argv[4]); }});
      } else if (exportCsv) {
        steps.push_back({"Korv_Exim_SaveUsersToCsv", [&] { return saveUserCsv(ctx, argv[3], argv[4]); }});
      } else if (exportGroups) {
        steps.push_back({"Korv_Exim_SaveUserGroupsToCsv", [&] { return saveGroupCsv(ctx, argv[3], argv[4]); }});
      } else if (exportCalendar) {
        steps.push_back({"Korv_Exim_SaveUserCalendarToCsv", [&] { return saveCalendarCsv(ctx, argv[3], argv[4]); }});
      } else if (exportSchedule) {
        steps.push_back({"Korv_Exim_SaveUserScheduleToCsv", [&] { return saveScheduleCsv(ctx, argv[3], argv[4]); }});
      } else if (deleteUsers) {
        steps.push_back({"Korv_Exim_DeleteUsersFromSystem", [&] {
                           int32_t changed = 0;
                           return deleteUsersFromSystem(ctx, argv[3], &changed);
                         }});
      } else if (importUsers) {
        const int kinds = calendarCsv || scheduleCsv ? std::atoi(argv[5]) : 0;
        if (groupsCsv) {
          steps.push_back({"Korv_Exim_LoadFromUserGroupCsv", [&] { return loadGroupCsv(ctx, argv[3]); }});
          steps.push_back({"Korv_Exim_LoadFromUserCsv", [&] {
                             return loadUserCsv(ctx, argv[5], std::strcmp(argv[6], "-") ? argv[6] : nullptr);
                           }});
        } else if (calendarCsv)
          steps.push_back({"Korv_Exim_LoadFromCalendarCsv", [&] { return loadCalendarCsv(ctx, argv[3], kinds, nullptr); }});
        else if (scheduleCsv)
          steps.push_back({"Korv_Exim_LoadFromScheduleCsv", [&] { return loadScheduleCsv(ctx, argv[3], kinds, nullptr); }});
        else if (usersCsv)
          steps.push_back({"Korv_Exim_LoadFromUserCsv", [&] {
                             return loadUserCsv(ctx, argv[3], std::strcmp(argv[5], "-") ? argv[5] : nullptr);
                           }});
        else
          steps.push_back({"Korv_Exim_LoadFromOldUserCsv", [&] { return loadUserOld(ctx, argv[3], argv[5], 0); }});
        steps.push_back({"Korv_Exim_ValidateUsers", [&] { return validateUsers(ctx, nullptr, ';'); }});
        steps.push_back({"Korv_Exim_SaveAllUsersToSystem", [&] { return saveUsers(ctx); }});
        if (calendarCsv && (kinds & 1))
          steps.push_back({"Korv_Exim_SaveSystemCalendar", [&] { return saveSystemCalendar(ctx); }});
        if (scheduleCsv && (kinds & 1))
          steps.push_back({"Korv_Exim_SaveSystemSchedule", [&] { return saveSystemSchedule(ctx); }});
      } else {
        if (old)
          steps.push_back({"Korv_Exim_LoadFromOldNetCsv", [&] {
                             return loadOld(ctx, argv[3], std::atoi(argv[6]),
                                            std::strcmp(argv[7], "-") ? ngids.data() : nullptr,
                                            static_cast<int32_t>(ngids.size()), std::atoi(argv[8]),
                                            std::strcmp(argv[9], "-") ? nids.data() : nullptr,
                                            static_cast<int32_t>(nids.size()));
                           }});
        else
          steps.push_back({"Korv_Exim_LoadNetworkGrpFromJson", [&] { return loadJson(ctx, argv[3], argv[5]); }});
        steps.push_back({"Korv_Exim_ValidateNets", [&] { return validate(ctx, 0); }});
        steps.push_back({"Korv_Exim_SaveAllNetworkGroupToSystem", [&] { return save(ctx); }});
      }
      for (const auto& s : steps) {
        step = s.name;
        if ((rc = s.run()) != 0) break;
      }
      if (rc == 0) step = "done";
    } else if (rc == 0) {
      rc = 1001;
    }
  }
  std::printf("step=%s\nresult=%d\nreason=%s\n", step, rc, ctx && reason(ctx) ? reason(ctx) : "");
  if (ctx) release(ctx);
  term();
  return 0;
}
