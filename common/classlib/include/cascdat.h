// Calendars (weekly days off plus dated exceptions) and notification and
// monitoring schedules (hourly flags per day type), with the file operations
// that keep the services' copies in step.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "daytype.h"
#include "korvdat.h"

class TKorvMemMsgFile;

// ---------------------------------------------------------------------------
// Calendars

// One dated exception to the weekly rule.
class TKorvHoliday {
 public:
  TKorvHoliday() = default;
  TKorvHoliday(int year, int month, int day)
      : Year(static_cast<int16_t>(year)), Month(static_cast<int16_t>(month)),
        Day(static_cast<int16_t>(day)) {}
  virtual ~TKorvHoliday() = default;

  // The date; an impossible date raises EConvertError.
  std::chrono::sys_days GetDate() const;
  void Assign(const TKorvHoliday& other);
  std::unique_ptr<TKorvHoliday> Clone() const;

  bool IsHoliday = false;  // true: a day off; false: a working day
  int16_t Year = 0;
  int16_t Month = 0;
  int16_t Day = 0;
};

// -1, 0 or 1 by date; 0 when either is missing. Impossible dates raise EConvertError.
int CompareHolidayDates(const TKorvHoliday* a, const TKorvHoliday* b);

inline constexpr std::string_view kCalenderReadErrorPrefix =
    "カレンダーの読み込みに失敗しました.\n詳細: ";
inline constexpr std::string_view kCalenderWriteErrorPrefix =
    "カレンダーの書き込みに失敗しました.\n詳細: ";

class TKorvCalender : public TKorvList<TKorvHoliday> {
 public:
  TKorvCalender() = default;

  // Whole file. A missing file raises "カレンダーファイル：%s が見つかりません".
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;
  // Sections "WeekDay" and "Days". Reading adds to the entries already held.
  void ReadFromIniFile(TKorvIniFile& file);
  void WriteToIniFile(TKorvIniFile& file) const;
  void Assign(const TKorvCalender& other);

  // The web-console forms, in one section: key WeekDay (seven 0/1 as comma
  // text) and one key per day (yyyymmdd = 1 or 0). Writing orders the days
  // by date (an impossible date fails: kCalenderWriteErrorPrefix); reading
  // adds the section's days (a day key that is not eight digits fails:
  // kCalenderReadErrorPrefix) and takes WeekDay only with seven items or more.
  void WriteToReply(TKorvMemMsgFile& reply, std::string_view section);
  void ReadFromRequest(TKorvMemIniFile& request, std::string_view section);
  // Raises kCalenderWriteErrorPrefix + cause when a day is no real date.
  void CheckDates() const;

  // The day type of a date: its entry decides (the last one when a date has
  // several, as the saved file keeps it); otherwise its weekday's rule.
  // An impossible date raises EConvertError.
  korv::DayType DayTypeOf(int year, int month, int day) const;
  bool IsDayOff(int year, int month, int day) const {
    return DayTypeOf(year, month, day) == korv::DayType::DayOff;
  }

  std::array<bool, 7> WeekDayOff{};  // index 0 Sunday ... 6 Saturday; true: day off
};

// While on (the web-console programs), a calendar or schedule whose copy
// into the service folder fails raises TKorvException instead of keeping
// silent, so a request is not answered as stored when the services would
// not see it.
void KorvRequireServiceCopies(bool on);
inline constexpr std::string_view kServiceCopyErrorText = "サービスフォルダへのコピーに失敗しました: ";

// Saves into folder/name, then copies it into serviceFolder under the global
// mutex "KorvaneCalenderMutex_<name>" (a failed copy is silent).
void SaveCalenderFile(const TKorvCalender& calender, const std::string& fileName,
                      const std::string& folder, const std::string& serviceFolder);
// True when folder/name is gone (or never was). The service copy stays.
bool DeleteCalenderFile(const std::string& fileName, const std::string& folder,
                        const std::string& serviceFolder);
// Copies folder/source to folder/target and to serviceFolder/target.
bool CopyCalenderFile(const std::string& sourceName, const std::string& targetName,
                      const std::string& folder, const std::string& serviceFolder);
// serviceFolder/name made again from folder/name (a file written by other
// means), or removed when folder/name is gone, under the file's mutex;
// raises EKorvServiceCopy when that fails.
void RenewServiceCalenderFile(const std::string& fileName, const std::string& folder,
                              const std::string& serviceFolder);

// ---------------------------------------------------------------------------
// Schedules

inline constexpr int kScheduleHours = 24;
inline constexpr int kScheduleMedia = 13;

inline constexpr std::string_view kScheduleReadErrorPrefix =
    "スケジュールの読み込みに失敗しました.\n詳細: ";
inline constexpr std::string_view kScheduleWriteErrorPrefix =
    "スケジュールの書き込みに失敗しました.\n詳細: ";

// Which notification media must not be used, per hour and day type.
// Media columns: 0-3 telephone 1-4, 4 SMS, 5 mail, 6 fax, 7 command, 8 agent,
// 9 patrol lamp, 10 reserved, 11 display board, 12 desktop.
class TKorvSchedule {
 public:
  TKorvSchedule() = default;
  virtual ~TKorvSchedule() = default;

  // 13 values per line. A missing file raises "スケジュールファイル：%s が見つかりません".
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;
  // The item variant: 14 values, the last repeating medium 0.
  void LoadItemFile(const std::string& path);
  void SaveItemFile(const std::string& path) const;
  void Assign(const TKorvSchedule& other) { Data = other.Data; }

  // The web-console forms, in one section: keys 0-23 the working-day hours,
  // 24-47 the day-off hours, each 13 cells as comma text of 0/1. Reading
  // sets as many cells as a line has items (at most 13); absent keys and
  // missing items keep their cells. A bad item: kScheduleReadErrorPrefix.
  void WriteToReply(TKorvMemMsgFile& reply, std::string_view section) const;
  void ReadFromRequest(TKorvMemIniFile& request, std::string_view section);

  // true: the medium must not be used in that hour on that type of day.
  bool Get(int hour, int medium, korv::DayType type) const {
    return Data.at(Index(hour, medium, type)) != 0;
  }
  void Set(int hour, int medium, korv::DayType type, bool off) {
    Data.at(Index(hour, medium, type)) = off ? 1 : 0;
  }

  // One byte per flag, ordered by hour, then medium, then day type.
  std::array<uint8_t, kScheduleHours * kScheduleMedia * 2> Data{};

 private:
  static size_t Index(int hour, int medium, korv::DayType type);
  void Load(const std::string& path, bool itemVariant);
  void Save(const std::string& path, bool itemVariant) const;
};

// Whether monitoring is suspended, per hour and day type.
class TKorvMonSchedule {
 public:
  TKorvMonSchedule() = default;
  virtual ~TKorvMonSchedule() = default;

  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;
  void Assign(const TKorvMonSchedule& other) { Data = other.Data; }

  bool Get(int hour, korv::DayType type) const { return Data.at(Index(hour, type)) != 0; }
  void Set(int hour, korv::DayType type, bool off) { Data.at(Index(hour, type)) = off ? 1 : 0; }

  // One byte per flag, ordered by hour, then day type.
  std::array<uint8_t, kScheduleHours * 2> Data{};

 private:
  static size_t Index(int hour, korv::DayType type);
};

// As the calendar operations, with the mutex "KorvaneScheduleMutex_<name>".
void SaveScheduleFile(const TKorvSchedule& schedule, const std::string& fileName,
                      const std::string& folder, const std::string& serviceFolder);
void SaveItemScheduleFile(const TKorvSchedule& schedule, const std::string& fileName,
                          const std::string& folder, const std::string& serviceFolder);
bool DeleteScheduleFile(const std::string& fileName, const std::string& folder,
                        const std::string& serviceFolder);
void RenewServiceScheduleFile(const std::string& fileName, const std::string& folder,
                              const std::string& serviceFolder);
bool CopyScheduleFile(const std::string& sourceName, const std::string& targetName,
                      const std::string& folder, const std::string& serviceFolder);
