// The launcher's schedule file, its mirrored files, registry values and log.
#include "korv/launcher/store.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "korv/filemode.h"
#include "korv/storeguard.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvhelpers/korvhelpers.h"
#include "logcore.h"
#include "svcctllib.h"

namespace korv::launcher {

namespace fs = std::filesystem;
using korv::helpers::CKorvRegKey;
using Keys = std::vector<std::pair<std::string, std::string>>;

namespace {

constexpr char kRoot[] = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
// Passed as the default value, it lets an absent key be told from a key with an empty value.
constexpr char kNotFound[] = "NOTFOUND";

std::string Read(const std::string& file, const std::string& section, const std::string& key) {
  return korv::profile::GetString(file, section, key, kNotFound, 1025).text;
}

// Asks again with a larger buffer until the list is no longer cut: a step of 1000 tries 1000,
// 2000, 3000 and so on. Without a section it lists the section names, otherwise the keys of that
// section.
std::vector<std::string> Names(const std::string& file, std::optional<std::string_view> section, uint32_t step) {
  for (uint32_t size = step;; size += step) {
    auto list = korv::profile::GetNames(file, section, size);
    if (!list.cut) return list.names;
  }
}

// Missing and empty values both give -1, so callers can tell them from a stored 0. Text that
// doesn't start with a number gives 0, as atoi does.
int ToInt(const std::string& v) {
  if (v.empty() || v == kNotFound) return -1;
  return std::atoi(v.c_str());
}

// Reads one digit per weekday, Sunday first: "0111110" sets Monday to Friday. It stops at the
// first character that isn't a digit, and the remaining entries keep what the caller had in them.
// A missing value returns false and leaves w alone.
bool ParseWeek(const std::string& v, Weekdays& w) {
  if (v == kNotFound) return false;
  for (size_t i = 0; i < 7 && i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) w[i] = v[i] - '0';
  return true;
}

// The reverse of ParseWeek, which holds only while each flag is a single digit.
std::string WeekText(const Weekdays& w) {
  std::string s;
  for (int f : w) s += std::to_string(f);
  return s;
}

// Any failure to open the key or read the value ends as an empty string. Longer values are cut to
// limit bytes.
std::string RegString(const std::string& key, const char* name, size_t limit) {
  try {
    CKorvRegKey k;
    k.Open(key);
    std::string v = k.GetString(name);
    if (v.size() > limit) v.resize(limit);
    return v;
  } catch (const std::exception&) {
    return {};
  }
}

bool IsFile(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// nullopt stands for a time that can't be read, for instance because the file is missing.
std::optional<fs::file_time_type> MTime(const std::string& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return t;
}

// A copy keeps the source's modification time, which the next sync compares.
void CopyKeepingTime(const std::string& from, const std::string& to) {
  // The launcher's folder is the installation's: no copy while a restore is pending.
  if (!korv::pending::RefuseFileStore(to).empty()) return;
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return;
  korv::files::Settle(to, korv::files::Kind::File);  // the copy takes the installation's mode, not the source's
  // Comes last because writing the copy gives it a new time. If setting it fails, the two times
  // differ and the next sync copies the file again.
  if (auto t = MTime(from)) fs::last_write_time(to, *t, ec);
}

// The names are collected before they are returned, so callers may remove files from the folder
// while walking the list. A folder that can't be opened gives an empty list, and the order is
// whatever the file system yields.
std::vector<std::string> Matching(const std::string& dir, const char* pattern) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (fnmatch(pattern, n.c_str(), 0) == 0 && it->is_regular_file(ec)) out.push_back(n);
  }
  return out;
}

// The nets of a group definition file (section order); false when its
// sections do not give a whole number of nets.
bool GroupFileNets(const std::string& file, std::vector<std::string>& ids, std::vector<std::string>& names) {
  for (const std::string& s : Names(file, std::nullopt, 10000)) {
    if (s == "Settings") continue;
    // On this return ids may be partly filled while names is still empty, so the lists are usable
    // only after true.
    if (s.size() != 4) return false;
    ids.push_back(s);
  }
  // A net without a comment is named by its ID.
  for (const std::string& id : ids) {
    std::string comment = korv::profile::GetString(file, id, "Comment", "", 1000).text;
    names.push_back(comment.empty() ? id : std::move(comment));
  }
  return true;
}

}  // namespace

// An unknown kind gives an empty string, not a null pointer.
const char* KindWord(int kind) {
  switch (kind) {
    case kNone: return "未設定";
    case kOnce: return "一度";
    case kMonthly: return "毎月";
    case kWeekly: return "毎週";
    case kDaily: return "毎日";
    case kHourly: return "毎時間";
    case kHoliday: return "休日";
    default: return "";
  }
}

// Works in UTC at noon, so the machine's time zone and summer time can't shift the day. The result
// is 0 for Sunday to 6 for Saturday and serves as an index: 2024-05-06 gives 1. Dates past the end
// of a month roll over, so 2023-02-30 counts as 2 March and gives 4.
int WeekdayOf(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  const std::time_t when = ::timegm(&t);
  std::tm out{};
  ::gmtime_r(&when, &out);
  return out.tm_wday;
}

// The folder is read from the registry once, here; a store that already exists doesn't notice a
// later change of the value.
CLauncherStore::CLauncherStore() { install_ = korv::path::MapWindowsPath(RegString(std::string(kRoot) + "\\0100\\PathName", "PATH00", 4096)); }

std::string CLauncherStore::Folder() const { return IsInstalled() ? install_ + "/launcher" : std::string(); }
// The spelling is the file's name on disk; another spelling would point to a different file.
std::string CLauncherStore::ScheduleFile() const { return IsInstalled() ? Folder() + "/lancher.txt" : std::string(); }
std::string CLauncherStore::GroupDir() const { return IsInstalled() ? install_ + "/lib/group" : std::string(); }
std::string CLauncherStore::CalendarDir() const { return IsInstalled() ? install_ + "/lib/calender" : std::string(); }
std::string CLauncherStore::ServiceGroupDir() const {
  return IsInstalled() ? install_ + "/service/lib/group" : std::string();
}
std::string CLauncherStore::HelpFile() const { return IsInstalled() ? install_ + "/program/korvane.hlp" : std::string(); }
// Unlike the getters above it doesn't test for an installation itself; the calendar lookups do
// that before they call it.
std::string CLauncherStore::LauncherGroupFile(const std::string& g) const { return Folder() + "/group." + g; }

bool CLauncherStore::ScheduleFileExists() const { return IsInstalled() && IsFile(ScheduleFile()); }

// ---- writers ----

bool CLauncherStore::WriteGroup(const std::string& g, Keys keys, bool option) {
  std::vector<korv::profile::Change> changes{{g, std::nullopt, std::nullopt}};
  for (auto& [k, v] : keys) changes.push_back({g, k, v});
  if (option) changes.push_back({g, std::string("systemFlag"), std::string("1")});
  return korv::profile::WriteBatch(ScheduleFile(), changes);
}

// A net has its own section, named by group and net ID, and a key of the same name in the group's
// index section: for 001 and A001 these are [001A001] and the key 001A001 in [001****].
// ReadNetItems finds nets through that index, so a section without its key would go unseen.
bool CLauncherStore::WriteNet(const std::string& g, const std::string& n, Keys keys) {
  const std::string s = g + n;
  std::vector<korv::profile::Change> changes{{g + "****", s, std::string()}, {s, std::nullopt, std::nullopt}};
  for (auto& [k, v] : keys) changes.push_back({s, k, v});
  return korv::profile::WriteBatch(ScheduleFile(), changes);
}

namespace {
std::string N(int v) { return std::to_string(v); }
}  // namespace

// The dataType digits are the file format: 0 none, 2 once, 3 monthly, 4 weekly, 5 daily, 6 hourly
// (nets only) and 7 holiday. Changing one would give existing files another meaning.
bool CLauncherStore::WriteGroupNone(const std::string& g, const std::string& title) {
  return WriteGroup(g, {{"message", title}, {"dataType", "0"}}, false);
}
bool CLauncherStore::WriteGroupOnce(const std::string& g, const std::string& title, int y, int mo, int d, int h,
                                    bool option) {
  return WriteGroup(g, {{"message", title}, {"dataType", "2"}, {"year", N(y)}, {"month", N(mo)}, {"day", N(d)}, {"hour", N(h)}},
             option);
}
bool CLauncherStore::WriteGroupMonthly(const std::string& g, const std::string& title, int d, int h, bool option) {
  return WriteGroup(g, {{"message", title}, {"dataType", "3"}, {"day", N(d)}, {"hour", N(h)}}, option);
}
bool CLauncherStore::WriteGroupWeekly(const std::string& g, const std::string& title, const Weekdays& w, int h,
                                      bool option) {
  return WriteGroup(g, {{"message", title}, {"dataType", "4"}, {"week", WeekText(w)}, {"hour", N(h)}}, option);
}
bool CLauncherStore::WriteGroupDaily(const std::string& g, const std::string& title, const Weekdays& w, int h,
                                     bool option) {
  return WriteGroup(g, {{"message", title}, {"dataType", "5"}, {"week", WeekText(w)}, {"hour", N(h)}}, option);
}
bool CLauncherStore::WriteGroupHoliday(const std::string& g, const std::string& title, int h, bool option) {
  return WriteGroup(g, {{"message", title}, {"dataType", "7"}, {"hour", N(h)}}, option);
}

bool CLauncherStore::WriteNetNone(const std::string& g, const std::string& n, const std::string& name) {
  return WriteNet(g, n, {{"message", name}, {"dataType", "0"}});
}
bool CLauncherStore::WriteNetOnce(const std::string& g, const std::string& n, const std::string& name, int y, int mo,
                                  int d, int h, int mi) {
  return WriteNet(g, n,
           {{"message", name}, {"dataType", "2"}, {"year", N(y)}, {"month", N(mo)}, {"day", N(d)}, {"hour", N(h)},
            {"minute", N(mi)}});
}
bool CLauncherStore::WriteNetMonthly(const std::string& g, const std::string& n, const std::string& name, int d, int h,
                                     int mi) {
  return WriteNet(g, n, {{"message", name}, {"dataType", "3"}, {"day", N(d)}, {"hour", N(h)}, {"minute", N(mi)}});
}
bool CLauncherStore::WriteNetWeekly(const std::string& g, const std::string& n, const std::string& name,
                                    const Weekdays& w, int h, int mi) {
  return WriteNet(g, n, {{"message", name}, {"dataType", "4"}, {"week", WeekText(w)}, {"hour", N(h)}, {"minute", N(mi)}});
}
bool CLauncherStore::WriteNetDaily(const std::string& g, const std::string& n, const std::string& name,
                                   const Weekdays& w, int h, int mi) {
  return WriteNet(g, n, {{"message", name}, {"dataType", "5"}, {"week", WeekText(w)}, {"hour", N(h)}, {"minute", N(mi)}});
}
// An hourly net needs nothing but the minute, so no hour is stored.
bool CLauncherStore::WriteNetHourly(const std::string& g, const std::string& n, const std::string& name, int mi) {
  return WriteNet(g, n, {{"message", name}, {"dataType", "6"}, {"minute", N(mi)}});
}
bool CLauncherStore::WriteNetHoliday(const std::string& g, const std::string& n, const std::string& name, int h,
                                     int mi) {
  return WriteNet(g, n, {{"message", name}, {"dataType", "7"}, {"hour", N(h)}, {"minute", N(mi)}});
}
// Touches the message key alone, so the group's schedule and option survive. WriteGroupNone would
// wipe them.
bool CLauncherStore::WriteGroupTitle(const std::string& g, const std::string& title) {
  return korv::profile::WriteString(ScheduleFile(), g, "message", title);
}
bool CLauncherStore::WriteNetName(const std::string& g, const std::string& n, const std::string& name) {
  return korv::profile::WriteString(ScheduleFile(), g + n, "message", name);
}

// ---- readers ----

int CLauncherStore::GroupInt(const std::string& g, const char* key) const { return ToInt(Read(ScheduleFile(), g, key)); }
bool CLauncherStore::GroupWeek(const std::string& g, Weekdays& w) const {
  return ParseWeek(Read(ScheduleFile(), g, "week"), w);
}
// A missing flag arrives from GroupInt as -1 and is turned into 0 here.
int CLauncherStore::GroupOption(const std::string& g) const {
  const int v = GroupInt(g, "systemFlag");
  return v < 0 ? 0 : v;
}
int CLauncherStore::NetInt(const std::string& g, const std::string& n, const char* key) const {
  return ToInt(Read(ScheduleFile(), g + n, key));
}
bool CLauncherStore::NetWeek(const std::string& g, const std::string& n, Weekdays& w) const {
  return ParseWeek(Read(ScheduleFile(), g + n, "week"), w);
}

// Tells sections apart by the length of their names: three characters are a group, seven are a net
// (001A001) or a net index (001****). Any other length makes the result -1, and ReadGroups then
// returns nothing.
int CLauncherStore::CountGroups() const {
  int n = 0;
  for (const std::string& s : Names(ScheduleFile(), std::nullopt, 10000)) {
    if (s.size() == 3) ++n;
    else if (s.size() != 7) return -1;
  }
  return n;
}

// Appends to both lists in step, so ids[i] and titles[i] belong together; it doesn't clear them
// first.
void CLauncherStore::ReadGroups(std::vector<std::string>& ids, std::vector<std::string>& titles) const {
  if (CountGroups() <= 0) return;
  for (const std::string& s : Names(ScheduleFile(), std::nullopt, 10000))
    if (s.size() == 3) {
      ids.push_back(s);
      titles.push_back(korv::profile::GetString(ScheduleFile(), s, "message", "", 1001).text);
    }
}

// Counts every key of the index, including those of a wrong length that ReadNetItems passes over.
int CLauncherStore::CountNetItems(const std::string& g) const {
  return static_cast<int>(Names(ScheduleFile(), g + "****", 1000).size());
}

void CLauncherStore::ReadNetItems(const std::string& g, std::vector<std::string>& ids,
                                  std::vector<std::string>& names) const {
  for (const std::string& k : Names(ScheduleFile(), g + "****", 1000)) {
    if (k.size() != 7) continue;
    // The key starts with the group ID: 001A001 yields A001.
    ids.push_back(k.substr(3, 4));
    names.push_back(korv::profile::GetString(ScheduleFile(), k, "message", "", 1001).text);
  }
}

void CLauncherStore::DeleteGroupItems(const std::string& g) {
  std::vector<korv::profile::Change> changes{{g, std::nullopt, std::nullopt}};
  // The index has to be read before the batch deletes it, as it is what names the net sections to
  // remove.
  for (const std::string& k : Names(ScheduleFile(), g + "****", 1000)) changes.push_back({k, std::nullopt, std::nullopt});
  changes.push_back({g + "****", std::nullopt, std::nullopt});
  korv::profile::WriteBatch(ScheduleFile(), changes);
}

void CLauncherStore::DeleteNetItem(const std::string& g, const std::string& n) {
  std::vector<korv::profile::Change> changes{{g + n, std::nullopt, std::nullopt},
                                             {g + "****", g + n, std::nullopt}};
  korv::profile::WriteBatch(ScheduleFile(), changes);
  // When the last net is gone, the empty index section goes too.
  if (Names(ScheduleFile(), g + "****", 1000).empty())
    korv::profile::WriteString(ScheduleFile(), g + "****", std::nullopt, std::nullopt);
}

// Asks whether the definition in the installation's group folder is readable; the launcher's copy
// isn't looked at.
bool CLauncherStore::GroupFileExists(const std::string& g) const {
  return IsInstalled() && ::access((GroupDir() + "/group." + g).c_str(), R_OK) == 0;
}

bool CLauncherStore::NetExistsInServiceGroup(const std::string& g, const std::string& n) const {
  if (!IsInstalled()) return false;
  const std::string file = ServiceGroupDir() + "/group." + g;
  if (::access(file.c_str(), R_OK) != 0) return false;
  for (const std::string& s : Names(file, std::nullopt, 10000))
    if (s == n) return true;
  return false;
}

// Compares modification times, not contents. If either file is missing the answer is false.
bool CLauncherStore::IsServiceGroupUnchanged(const std::string& g) const {
  if (!IsInstalled()) return false;
  auto a = MTime(ServiceGroupDir() + "/group." + g), b = MTime(GroupDir() + "/group." + g);
  return a && b && *a == *b;
}

// ---- mirroring ----

bool CLauncherStore::SyncGroups() {
  if (!IsInstalled()) return false;
  std::error_code ec;
  if (!fs::is_directory(GroupDir(), ec)) return false;
  // Nothing of the launcher's folder is made while a restore is pending
  // (the refusal is the caller's to show).
  if (!korv::pending::RefuseFileStore(ScheduleFile()).empty()) return false;
  if (!fs::is_directory(Folder(), ec)) korv::files::MakeFolder(Folder());
  if (korv::files::EnsureFile(ScheduleFile(), korv::files::Kind::File) != 0) return false;
  for (const std::string& f : Matching(GroupDir(), "group.???")) MirrorGroup(f);
  // Goes by the copied files, so a group that stands in the schedule file without a copy isn't
  // removed here. The ID is what follows "group.": group.012 gives 012.
  for (const std::string& f : Matching(Folder(), "group.???")) {
    if (IsFile(GroupDir() + "/" + f)) continue;
    (void)korv::files::Remove(Folder() + "/" + f);
    DeleteGroupItems(f.substr(6));
  }
  return true;
}

// The launcher's copy records which state of the definition the schedule file already reflects. No
// copy means a new group; a copy with another time means the definition changed.
void CLauncherStore::MirrorGroup(const std::string& name) {
  const std::string g = name.substr(6), source = GroupDir() + "/" + name, copy = Folder() + "/" + name;
  std::vector<std::string> ids, names;
  if (!IsFile(copy)) {
    CopyKeepingTime(source, copy);
    const std::string title = korv::profile::GetString(source, "Settings", "Title", "", 1000).text;
    // A new group starts unscheduled with all its nets, and a schedule left in the file under the
    // same ID is overwritten.
    WriteGroupNone(g, title);
    if (GroupFileNets(source, ids, names))
      for (size_t i = 0; i < ids.size(); ++i) WriteNetNone(g, ids[i], names[i]);
    return;
  }
  // For a known group only the title, the net names and the set of nets are adjusted, so schedules
  // that were already entered stay.
  if (MTime(copy) != MTime(source)) {
    const std::string title = korv::profile::GetString(source, "Settings", "Title", "", 1000).text;
    if (title != korv::profile::GetString(ScheduleFile(), g, "message", "", 1001).text) WriteGroupTitle(g, title);
    // When the net list can't be read as a whole, the stored nets are left alone; comparing with a
    // partial list would delete nets that still exist.
    if (GroupFileNets(source, ids, names)) {
      std::vector<std::string> haveIds, haveNames;
      ReadNetItems(g, haveIds, haveNames);
      for (size_t i = 0; i < ids.size(); ++i) {
        size_t j = 0;
        while (j < haveIds.size() && haveIds[j] != ids[i]) ++j;
        // A net that isn't in the index yet is added without a schedule; a known one is at most
        // renamed.
        if (j == haveIds.size()) WriteNetNone(g, ids[i], names[i]);
        else if (haveNames[j] != names[i]) WriteNetName(g, ids[i], names[i]);
      }
      for (const std::string& have : haveIds) {
        bool kept = false;
        for (const std::string& id : ids) kept = kept || id == have;
        if (!kept) DeleteNetItem(g, have);
      }
    }
  }
  // Done after the schedule file is updated, because equal times mark the changes as taken over.
  // If the update breaks off earlier, the times still differ and the next sync compares again.
  CopyKeepingTime(source, copy);
}

bool CLauncherStore::SyncCalendars() {
  if (!IsInstalled()) return false;
  std::error_code ec;
  // Without a calendar folder there is nothing to mirror; this counts as success and leaves
  // existing copies in place.
  if (!fs::is_directory(CalendarDir(), ec)) return true;
  if (!fs::is_directory(Folder(), ec)) korv::files::MakeFolder(Folder());
  // The first pattern fits the calendars of single nets, named net.group as in A001.001; the
  // second fits the group calendars and the common calgrp.000.
  for (const char* pattern : {"????.???", "calgrp.???"})
    for (const std::string& f : Matching(CalendarDir(), pattern)) {
      const std::string from = CalendarDir() + "/" + f, to = Folder() + "/" + f;
      if (!IsFile(to) || MTime(to) != MTime(from)) CopyKeepingTime(from, to);
    }
  for (const char* pattern : {"????.???", "calgrp.???"})
    for (const std::string& f : Matching(Folder(), pattern))
      if (!IsFile(CalendarDir() + "/" + f)) (void)korv::files::Remove(Folder() + "/" + f);
  return true;
}

// ---- registry and log ----

int CLauncherStore::LauncherDword(const char* name) const {
  try {
    CKorvRegKey k;
    k.Open(std::string(kRoot) + "\\Launcher");
    return static_cast<int>(k.GetDWord(name));
  } catch (const std::exception&) {
    return -1;
  }
}

bool CLauncherStore::WriteLauncherDword(const char* name, int value) {
  // An installation starts without the launcher's key: it is made on the first write.
  std::unique_ptr<korv::reg::Key> k;
  // The second test runs only if the key was opened or made, so k is set when it is used.
  if (korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Launcher", k) != korv::reg::Status::Ok ||
      k->SetDword(name, static_cast<uint32_t>(value)) != korv::reg::Status::Ok) {
    PutLog(std::string("レジストリに書き込めません: ") + name);
    return false;
  }
  return true;
}

// The limit of 3 is the length of a group ID, the same length CountGroups looks for.
std::string CLauncherStore::CurrentGroupId() const { return RegString(std::string(kRoot) + "\\Config", "CurrentGroupID", 3); }
std::string CLauncherStore::DefaultGroup() const { return RegString(std::string(kRoot) + "\\Setting", "DefaultGroup", 3); }
std::string CLauncherStore::ProductName() const {
  return RegString(std::string(kRoot) + "\\ProductsInfo", "ProductName", 4096);
}

// The registry value is used only while the service is running; in any other state, or if the
// state can't be read, the result is empty.
std::string CLauncherStore::ReadServiceGroup() const {
  KorvServiceStatus st{};
  uint32_t err = 0;
  if (!KorvGetSrvcStatus(&st, &err) || st.dwCurrentState != KORV_SERVICE_RUNNING) return {};
  return CurrentGroupId();
}

// The log is opened and closed for each line, and a log that can't be opened is passed over
// silently.
void CLauncherStore::PutLog(const std::string& text) const {
  KorvLogHandle h = LogOpen("Launcher", "Launcher.log");
  if (!h) return;
  LogPut(h, text.c_str());
  LogClose(h);
}

// ---- calendars ----

std::string CLauncherStore::GroupCalendarAt(const std::string& g, bool following) const {
  if (!IsInstalled()) return {};
  const std::string file = LauncherGroupFile(g);
  const int type = ToInt(korv::profile::GetString(file, "Settings", "CalenderType", kNotFound, 1025).text);
  const std::string common = Folder() + "/calgrp.000";
  if (type == 1) {
    const std::string own = Folder() + "/calgrp." + g;
    if (IsFile(own)) return own;
  } else if (type == 2) {
    const std::string ref = Read(file, "Settings", "CalenderRef");
    // A reference is followed for one step only, so groups that refer to each other can't recurse
    // forever. If A refers to B and B refers on to C, the inner call returns empty and A ends with
    // the common calendar.
    if (following || ref.empty() || ref == kNotFound) return {};
    std::string r = GroupCalendarAt(ref, true);
    if (!r.empty()) return r;
  } else if (type != 0) {
    return {};
  }
  return IsFile(common) ? common : std::string();
}

// Type 0 inherits the group's calendar, type 1 uses the net's own file or else the group's, and
// type 2 follows one reference to another net of the same group.
std::string CLauncherStore::NetCalendarAt(const std::string& g, const std::string& n, bool following) const {
  if (!IsInstalled()) return {};
  const std::string file = LauncherGroupFile(g);
  const int type = ToInt(korv::profile::GetString(file, n, "CalenderType", kNotFound, 1025).text);
  if (type == 0) return GroupCalendar(g);
  if (type == 1) {
    const std::string own = Folder() + "/" + n + "." + g;
    return IsFile(own) ? own : GroupCalendar(g);
  }
  if (type == 2) {
    const std::string ref = Read(file, n, "CalenderRef");
    if (following || ref.empty() || ref == kNotFound) return {};
    std::string r = NetCalendarAt(g, ref, true);
    if (!r.empty()) return r;
    // This fallback looks straight for the group's own file and then the common one, without
    // asking which calendar type the group has set.
    const std::string own = Folder() + "/calgrp." + g, common = Folder() + "/calgrp.000";
    if (IsFile(own)) return own;
    return IsFile(common) ? common : std::string();
  }
  return {};
}

namespace {

// Splits a comma list, Sunday first: "1,0,0,0,0,0,1" marks Sunday and Saturday. A shorter list
// leaves the remaining days at 0; a missing entry returns false and leaves w as it was.
bool ReadWeekDay(const std::string& cal, std::array<int, 7>& w) {
  const std::string v = Read(cal, "WeekDay", "WeekDay");
  if (v == kNotFound) return false;
  w.fill(0);
  size_t i = 0, at = 0;
  while (i < 7 && at <= v.size()) {
    size_t comma = v.find(',', at);
    if (comma == std::string::npos) comma = v.size();
    w[i++] = std::atoi(v.substr(at, comma - at).c_str());
    at = comma + 1;
  }
  return true;
}

// 2024, 5, 6 gives 20240506. Zero padding keeps month and day at fixed places, where the readers
// of the Days section cut them out again.
std::string DayKey(int y, int mo, int d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%4d%02d%02d", y, mo, d);
  return buf;
}

}  // namespace

// An entry for the date itself outranks the weekly rule in both directions. With Sundays marked,
// 20240505=0 makes that Sunday a working day, while 20240506=1 makes the Monday a holiday. No
// calendar means no holiday.
bool CLauncherStore::IsHoliday(const std::string& cal, int y, int mo, int d) const {
  if (cal.empty()) return false;
  const std::string v = Read(cal, "Days", DayKey(y, mo, d));
  if (v != kNotFound && std::atoi(v.c_str()) != 0) return true;
  std::array<int, 7> w{};
  if (!ReadWeekDay(cal, w)) return false;
  if (v != kNotFound) return false;  // marked as no holiday
  return w[static_cast<size_t>(WeekdayOf(y, mo, d))] != 0;
}

bool CLauncherStore::IsGroupHoliday(const std::string& g, int y, int mo, int d) const {
  return IsHoliday(GroupCalendar(g), y, mo, d);
}
bool CLauncherStore::IsNetHoliday(const std::string& g, const std::string& n, int y, int mo, int d) const {
  return IsHoliday(NetCalendar(g, n), y, mo, d);
}

bool CLauncherStore::HasWeekdayHoliday(const std::string& g, const Weekdays& flags) const {
  const std::string cal = GroupCalendar(g);
  std::array<int, 7> w{};
  if (cal.empty() || !ReadWeekDay(cal, w)) return false;
  for (size_t i = 0; i < 7; ++i)
    if (w[i] != 0 && flags[i] != 0) return true;
  return false;
}

bool CLauncherStore::CanFallOnDay(const std::string& g, int day) const {
  // A weekly holiday is enough, since each weekday falls on any given day of the month sooner or
  // later.
  if (HasWeekdayHoliday(g, {1, 1, 1, 1, 1, 1, 1})) return true;
  const std::string cal = GroupCalendar(g);
  if (cal.empty()) return false;
  for (const std::string& k : Names(cal, "Days", 1000)) {
    // A key that isn't eight characters long ends the search with false, whereas
    // HasHolidayOnWeekdays skips such a key.
    if (k.size() != 8) return false;
    if (std::atoi(Read(cal, "Days", k).c_str()) != 0 && std::atoi(k.substr(6, 2).c_str()) == day) return true;
  }
  return false;
}

// Checks the weekly rule first, then turns each listed date into its weekday: 20240506 is a Monday
// and matches when flags[1] is set. Dates marked 0 are skipped and don't cancel a weekly match.
bool CLauncherStore::HasHolidayOnWeekdays(const std::string& g, const Weekdays& flags) const {
  const std::string cal = GroupCalendar(g);
  if (cal.empty()) return false;
  std::array<int, 7> w{};
  if (ReadWeekDay(cal, w))
    for (size_t i = 0; i < 7; ++i)
      if (w[i] == 1 && flags[i] == 1) return true;
  for (const std::string& k : Names(cal, "Days", 1000)) {
    if (k.size() != 8 || std::atoi(Read(cal, "Days", k).c_str()) == 0) continue;
    const int wd = WeekdayOf(std::atoi(k.substr(0, 4).c_str()), std::atoi(k.substr(4, 2).c_str()),
                             std::atoi(k.substr(6, 2).c_str()));
    if (flags[static_cast<size_t>(wd)]) return true;
  }
  return false;
}

// Tests a's weekly holidays against those of b, then each date listed for a against the full rules
// of b. It can't see a date listed only for b that meets a weekly holiday of a. stop reports a
// malformed date key in a's calendar.
bool CLauncherStore::ShareOneWay(const std::string& a, const std::string& b, bool& stop) const {
  const std::string ca = GroupCalendar(a), cb = GroupCalendar(b);
  if (ca.empty() || cb.empty()) return false;
  std::array<int, 7> w{};
  if (ReadWeekDay(ca, w)) {
    Weekdays f;
    for (size_t i = 0; i < 7; ++i) f[i] = w[i];
    if (HasWeekdayHoliday(b, f)) return true;
  }
  for (const std::string& k : Names(ca, "Days", 1000)) {
    if (k.size() != 8) {
      stop = true;
      return false;
    }
    if (std::atoi(Read(ca, "Days", k).c_str()) == 0) continue;
    if (IsGroupHoliday(b, std::atoi(k.substr(0, 4).c_str()), std::atoi(k.substr(4, 2).c_str()),
                       std::atoi(k.substr(6, 2).c_str())))
      return true;
  }
  return false;
}

// Both directions are needed: if a rests on Mondays and b only lists 20240506, the first call
// finds nothing and the second finds the match. A malformed key in a's calendar ends the test with
// false before the second call, so the order of the arguments can matter.
bool CLauncherStore::ShareHoliday(const std::string& a, const std::string& b) const {
  bool stop = false;
  if (ShareOneWay(a, b, stop)) return true;
  if (stop) return false;
  return ShareOneWay(b, a, stop);
}

}  // namespace korv::launcher
