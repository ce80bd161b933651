// Lookups and clean-up shared by the monitor group lists.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "korvdat.h"
#include "korvkeys.h"
#include "korvstore.h"
#include "monhelper.h"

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

// Runs body, raising any failure again as a TKorvException that starts
// with prefix.
template <class F>
void KorvWithErrorPrefix(std::string_view prefix, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    throw TKorvException(std::string(prefix) + e.what());
  }
}

// Runs body; a failure that is not a TKorvException yet becomes one with
// the same text.
template <class F>
void KorvWithKorvException(F&& body) {
  try {
    body();
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(e.what());
  }
}

// Every listed group loaded whole from folder, in list order: held keeps
// them, the result points at them.
template <class Group, class Items>
std::vector<const Group*> KorvLoadListedGroups(const Items& items, const std::string& folder,
                                               std::vector<std::unique_ptr<Group>>& held) {
  std::vector<const Group*> view;
  for (const auto& item : items) {
    if (!item) continue;
    auto g = std::make_unique<Group>(folder);
    g->Load(item->Section);
    view.push_back(g.get());
    held.push_back(std::move(g));
  }
  return view;
}

// One key of a group section and the member of G it stands for: an entry
// of the record's key table (korvkeys.h), read and written as the table's.
template <class G>
using KorvGroupKey = TKorvFieldKey<G>;

// Reads keys from section into g; a key not there keeps the member's value.
template <class G, class Keys>
void KorvReadGroupKeys(TKorvMemIniFile& ini, const std::string& section, G& g, const Keys& keys) {
  TKorvIniKeyReader in(ini, section);
  for (const KorvGroupKey<G>& k : keys) KorvReadKey(k, in, g);
}

// Writes keys of g to section, in their order.
template <class G, class Keys>
void KorvWriteGroupKeys(TKorvMemIniFile& ini, const std::string& section, const G& g, const Keys& keys) {
  TKorvIniKeyWriter out(ini, section);
  for (const KorvGroupKey<G>& k : keys) KorvWriteKey(k, out, g);
}

template <class G, class Keys>
void KorvCopyGroupKeys(G& to, const G& from, const Keys& keys) {
  for (const KorvGroupKey<G>& k : keys) KorvCopyKey(k, to, from);
}

// A numbered key name: form holds one %d.
inline std::string KorvNumberedKey(const char* form, int i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, form, i);
  return buf;
}

// The first four-digit section name, from "0000", that ini does not hold yet.
std::string KorvFreeGroupSection(TKorvMemIniFile& ini);

// Drops every key of section, so a save writes the group afresh.
void KorvClearSection(TKorvMemIniFile& ini, const std::string& section);

// One row per group section of ini (all but commonSection), in file order,
// with its Section, Id and Comment; fill reads anything more the row shows.
template <class Item, class List, class Fill>
void KorvReadGroupRows(List& list, TKorvMemIniFile& ini, std::string_view commonSection, Fill&& fill) {
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  for (const std::string& s : sections) {
    if (s == commonSection) continue;
    auto item = std::make_unique<Item>();
    item->Section = s;
    item->Id = ini.ReadString(s, "Id", "");
    item->Comment = ini.ReadString(s, "Comment", "");
    fill(ini, s, *item);
    list.Add(std::move(item));
  }
}

// Removes a group from the file at fileName (its files in folder, its
// section and the count commonSection keeps) in one replacement, then its
// row; a section the list does not hold is left alone. In the kind's store
// turn, the group claimed (refused while its editor has it open).
template <class List>
void KorvDeleteGroup(const TKorvRecordKind& kind, List& list, const std::string& fileName,
                     const std::string& folder, std::string_view commonSection, const std::string& section,
                     const std::function<void(const std::string&)>& onFileError);

// Stores a copy of the group sourceId under newId, over the group of that
// name where there is one; make gives an empty group of the list's folder
// and reload rebuilds the rows. One store turn of the kind from the look-up
// to the save.
template <class List, class Make, class Reload>
void KorvCopyGroup(const TKorvRecordKind& kind, List& list, const std::string& sourceId, const std::string& newId,
                   Make&& make, Reload&& reload) {
  TKorvStoreTurn turn(kind);
  reload();
  auto* from = list.FindById(sourceId);
  if (!from) throw TKorvException("コピー元が見つかりません");
  {
    auto source = make();
    auto target = make();
    source.Load(from->Section);
    if (auto* to = list.FindById(newId)) target.Load(to->Section);
    target.Assign(source);
    target.Id = newId;
    target.Save();
  }
  reload();
}

// Writes a group listing to path in the file's code page, replacing it
// whole.
void KorvWriteGroupListing(const std::string& path, const std::string& text);

// Removes the calendar and schedule files a group's section names from
// folder. Only the names are read, so a group whose calendar is gone stays
// deletable; a name that would leave the folder is reported, never removed.
void KorvDeleteGroupFiles(TKorvMemIniFile& ini, const std::string& section,
                          const std::string& folder,
                          const std::function<void(const std::string&)>& onFileError);

template <class List>
void KorvDeleteGroup(const TKorvRecordKind& kind, List& list, const std::string& fileName,
                     const std::string& folder, std::string_view commonSection, const std::string& section,
                     const std::function<void(const std::string&)>& onFileError) {
  auto* item = list.FindBySection(section);
  if (!item) return;
  {
    TKorvStoreTurn turn(kind);
    turn.Claim(section);
    TKorvMemIniFile ini(fileName);
    KorvDeleteGroupFiles(ini, section, folder, onFileError);
    ini.BeginUpdate();
    ini.EraseSection(section);
    UpdateMonGroupCount(fileName, commonSection);
    ini.UpdateFile();
  }
  list.Delete(list.IndexOf(item));
}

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
