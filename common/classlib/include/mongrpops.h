// Lookups and clean-up shared by the monitor group lists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvdat.h"

// The first item whose Id matches, or null.
template <class T>
T* KorvFindGroupById(const std::vector<std::unique_ptr<T>>& items, const std::string& id) {
  for (const auto& item : items)
    if (item && item->Id == id) return item.get();
  return nullptr;
}

// The first item whose Section matches, or null.
template <class T>
T* KorvFindGroupBySection(const std::vector<std::unique_ptr<T>>& items, const std::string& section) {
  for (const auto& item : items)
    if (item && item->Section == section) return item.get();
  return nullptr;
}

// Removes the calendar and schedule files a group's section names from
// folder. Only the names are read, so a group whose calendar is gone stays
// deletable; a name that would leave the folder is reported, never removed.
void KorvDeleteGroupFiles(TKorvMemIniFile& ini, const std::string& section,
                          const std::string& folder,
                          const std::function<void(const std::string&)>& onFileError);

// Loads the calendar and schedule a group names, each checked to stay
// inside folder; an empty name leaves its holder as it is.
template <class Calendar, class Schedule>
void KorvLoadGroupCalendars(const std::string& folder, const std::string& calendarFile,
                            const std::string& scheduleFile, std::unique_ptr<Calendar>& calendar,
                            std::unique_ptr<Schedule>& schedule) {
  if (!calendarFile.empty()) {
    KorvCheckFileName(calendarFile, "カレンダーファイル");
    auto cal = std::make_unique<Calendar>();
    cal->LoadFromFile(KorvJoinPath(folder, calendarFile));
    calendar = std::move(cal);
  }
  if (!scheduleFile.empty()) {
    KorvCheckFileName(scheduleFile, "スケジュールファイル");
    auto sch = std::make_unique<Schedule>();
    sch->LoadFromFile(KorvJoinPath(folder, scheduleFile));
    schedule = std::move(sch);
  }
}

// Saves a group's own calendar and schedule, where it has them, as
// CAL<section>.cal and SCH<section>.sch in folder and writes the names the
// section keeps; calFile and schFile come in as the stored names and leave
// as the names written.
template <class Calendar, class Schedule>
void KorvSaveGroupCalendars(TKorvMemIniFile& ini, const std::string& folder, const std::string& section,
                            const std::unique_ptr<Calendar>& calendar, const std::unique_ptr<Schedule>& schedule,
                            std::string& calFile, std::string& schFile) {
  if (calendar) {
    calFile = "CAL" + section + ".cal";
    calendar->SaveToFile(KorvJoinPath(folder, calFile));
  }
  if (schedule) {
    schFile = "SCH" + section + ".sch";
    schedule->SaveToFile(KorvJoinPath(folder, schFile));
  }
  ini.WriteString(section, "CalendarFile", calFile);
  ini.WriteString(section, "ScheduleFile", schFile);
}

// A group's own calendar and schedule made copies of another's (none where
// the other has none).
template <class Calendar, class Schedule>
void KorvCopyGroupCalendars(std::unique_ptr<Calendar>& calendar, std::unique_ptr<Schedule>& schedule,
                            const std::unique_ptr<Calendar>& fromCalendar,
                            const std::unique_ptr<Schedule>& fromSchedule) {
  calendar.reset();
  schedule.reset();
  if (fromCalendar) {
    calendar = std::make_unique<Calendar>();
    calendar->Assign(*fromCalendar);
  }
  if (fromSchedule) {
    schedule = std::make_unique<Schedule>();
    schedule->Assign(*fromSchedule);
  }
}
