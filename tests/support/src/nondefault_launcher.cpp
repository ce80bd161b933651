// Kept apart from nondefault.cpp: only a test that links the launcher's data
// library pulls this in (its header needs nothing beyond the standard one).
#include <algorithm>

#include "korv/launcher/store.h"
#include "korv/test/nondefault.h"

namespace korv::test {

bool ScheduleLauncherGroup(const std::string& group) {
  korv::launcher::CLauncherStore store;
  // As the launcher loads its data before a save: its copies of the groups
  // and calendars brought up to date.
  if (!store.IsInstalled() || !store.SyncGroups() || !store.SyncCalendars()) return false;
  std::vector<std::string> ids, titles;
  if (store.CountGroups() > 0) store.ReadGroups(ids, titles);
  const auto at = std::find(ids.begin(), ids.end(), group);
  if (at == ids.end()) return false;
  store.WriteGroupOnce(group, titles[at - ids.begin()], 2099, 12, 31, 20, false);
  return true;
}

}  // namespace korv::test
