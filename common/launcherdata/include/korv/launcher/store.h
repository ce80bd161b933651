// The tray launcher's storage: the schedule file launcher/lancher.txt, the
// launcher's copies of the group and calendar files, its registry values and
// its log; and the calendar questions its holiday schedules ask. Cheap to
// construct: it reads the installation folder once; every other call reads
// the files again.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace korv::launcher {

// Schedule kinds (dataType).
enum Kind { kNone = 0, kOnce = 2, kMonthly = 3, kWeekly = 4, kDaily = 5, kHourly = 6, kHoliday = 7 };
// Weekday flags, Sunday first.
using Weekdays = std::array<int, 7>;
// "未設定", "一度", ... for the logs; "" for a code outside the table.
const char* KindWord(int kind);
// 0 = Sunday.
int WeekdayOf(int year, int month, int day);

class CLauncherStore {
 public:
  CLauncherStore();

  bool IsInstalled() const { return !install_.empty(); }
  const std::string& Install() const { return install_; }
  std::string ScheduleFile() const;   // <inst>/launcher/lancher.txt
  std::string Folder() const;         // <inst>/launcher
  std::string GroupDir() const;       // <inst>/lib/group
  std::string CalendarDir() const;    // <inst>/lib/calender
  std::string ServiceGroupDir() const;  // <inst>/service/lib/group
  std::string HelpFile() const;       // <inst>/program/korvane.hlp

  // Mirrors the settings programs' group and calendar files into the launcher folder.
  bool SyncGroups();
  bool SyncCalendars();
  bool ScheduleFileExists() const;

  // Group sections (each rewrites the whole section).
  bool WriteGroupNone(const std::string& g, const std::string& title);
  bool WriteGroupOnce(const std::string& g, const std::string& title, int y, int mo, int d, int h, bool option);
  bool WriteGroupMonthly(const std::string& g, const std::string& title, int d, int h, bool option);
  bool WriteGroupWeekly(const std::string& g, const std::string& title, const Weekdays& w, int h, bool option);
  bool WriteGroupDaily(const std::string& g, const std::string& title, const Weekdays& w, int h, bool option);
  bool WriteGroupHoliday(const std::string& g, const std::string& title, int h, bool option);
  // Net item sections (the index key first).
  bool WriteNetNone(const std::string& g, const std::string& n, const std::string& name);
  bool WriteNetOnce(const std::string& g, const std::string& n, const std::string& name, int y, int mo, int d, int h,
                    int mi);
  bool WriteNetMonthly(const std::string& g, const std::string& n, const std::string& name, int d, int h, int mi);
  bool WriteNetWeekly(const std::string& g, const std::string& n, const std::string& name, const Weekdays& w, int h,
                      int mi);
  bool WriteNetDaily(const std::string& g, const std::string& n, const std::string& name, const Weekdays& w, int h,
                     int mi);
  bool WriteNetHourly(const std::string& g, const std::string& n, const std::string& name, int mi);
  bool WriteNetHoliday(const std::string& g, const std::string& n, const std::string& name, int h, int mi);
  bool WriteGroupTitle(const std::string& g, const std::string& title);
  bool WriteNetName(const std::string& g, const std::string& n, const std::string& name);

  // Readers: -1 when missing or empty.
  int GroupKind(const std::string& g) const { return GroupInt(g, "dataType"); }
  int GroupInt(const std::string& g, const char* key) const;
  bool GroupWeek(const std::string& g, Weekdays& w) const;  // false (w untouched) when missing
  int GroupOption(const std::string& g) const;               // 0 when missing
  int NetKind(const std::string& g, const std::string& n) const { return NetInt(g, n, "dataType"); }
  int NetInt(const std::string& g, const std::string& n, const char* key) const;
  bool NetWeek(const std::string& g, const std::string& n, Weekdays& w) const;

  // The groups: -1 for a file with a section of another name length.
  int CountGroups() const;
  void ReadGroups(std::vector<std::string>& ids, std::vector<std::string>& titles) const;
  int CountNetItems(const std::string& g) const;
  void ReadNetItems(const std::string& g, std::vector<std::string>& ids, std::vector<std::string>& names) const;
  void DeleteGroupItems(const std::string& g);
  void DeleteNetItem(const std::string& g, const std::string& n);

  bool GroupFileExists(const std::string& g) const;
  bool NetExistsInServiceGroup(const std::string& g, const std::string& n) const;
  bool IsServiceGroupUnchanged(const std::string& g) const;

  // Registry: -1 for a value that cannot be read.
  int SIntervalTime() const { return LauncherDword("SIntervalTime"); }
  int AIntervalTime() const { return LauncherDword("AIntervalTime"); }
  int WatchingTime() const { return LauncherDword("WatchingTime"); }
  bool WriteSIntervalTime(int minutes) { return WriteLauncherDword("SIntervalTime", minutes); }
  bool WriteAIntervalTime(int minutes) { return WriteLauncherDword("AIntervalTime", minutes); }
  std::string CurrentGroupId() const;
  std::string DefaultGroup() const;
  std::string ProductName() const;
  // The group the running service works for; empty when it does not run.
  std::string ReadServiceGroup() const;

  void PutLog(const std::string& text) const;

  // Calendars: the path of the resolved file, empty for none.
  std::string GroupCalendar(const std::string& g) const { return GroupCalendarAt(g, false); }
  std::string NetCalendar(const std::string& g, const std::string& n) const { return NetCalendarAt(g, n, false); }
  bool HasGroupCalendar(const std::string& g) const { return !GroupCalendar(g).empty(); }
  bool HasNetCalendar(const std::string& g, const std::string& n) const { return !NetCalendar(g, n).empty(); }
  bool IsGroupHoliday(const std::string& g, int y, int mo, int d) const;
  bool IsNetHoliday(const std::string& g, const std::string& n, int y, int mo, int d) const;
  bool HasWeekdayHoliday(const std::string& g, const Weekdays& flags) const;
  bool CanFallOnDay(const std::string& g, int day) const;
  bool HasHolidayOnWeekdays(const std::string& g, const Weekdays& flags) const;
  bool ShareHoliday(const std::string& a, const std::string& b) const;

 private:
  bool WriteGroup(const std::string& g, std::vector<std::pair<std::string, std::string>> keys, bool option);
  bool WriteNet(const std::string& g, const std::string& n, std::vector<std::pair<std::string, std::string>> keys);
  void MirrorGroup(const std::string& file);
  std::string LauncherGroupFile(const std::string& g) const;
  int LauncherDword(const char* name) const;
  bool WriteLauncherDword(const char* name, int value);
  std::string GroupCalendarAt(const std::string& g, bool following) const;
  std::string NetCalendarAt(const std::string& g, const std::string& n, bool following) const;
  bool IsHoliday(const std::string& calendar, int y, int mo, int d) const;
  bool ShareOneWay(const std::string& a, const std::string& b, bool& stop) const;

  std::string install_;
};

}  // namespace korv::launcher
