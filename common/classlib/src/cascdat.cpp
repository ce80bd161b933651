// Calendars, holidays and schedules.
#include "cascdat.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "korv/filemode.h"

namespace {

namespace chr = std::chrono;

std::string DateKey(const TKorvHoliday& h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", h.Year, h.Month, h.Day);
  return buf;
}

chr::year_month_day MakeDate(int year, int month, int day) {
  chr::year_month_day d{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                        chr::day{static_cast<unsigned>(day)}};
  // Years as the date type of the original platform: 1 to 9999.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || !d.ok())
    throw EConvertError("Invalid argument to date encode");
  return d;
}

std::string Flag(bool b) { return b ? "1" : "0"; }

std::atomic<bool> gServiceCopiesRequired{false};
bool ServiceCopiesRequired() { return gServiceCopiesRequired.load(); }

// Copies folder/name into serviceFolder/target under the named global mutex.
// Returns false when the copy was not made.
bool CopyToService(const std::string& source, const std::string& serviceFolder,
                   const std::string& targetName, const std::string& mutexPrefix) {
  try {
    if (!KorvForceDirectories(serviceFolder)) return false;
    TKorvMutexForAll m(mutexPrefix + targetName);
    m.Lock();
    return KorvCopyFile(source, KorvJoinPath(serviceFolder, targetName));
  } catch (const std::exception&) {
    return false;
  }
}

bool SafeName(std::string_view name) {
  try {
    KorvCheckFileName(name, "ファイル名");
    return true;
  } catch (const TKorvException&) {
    return false;
  }
}

bool DeleteIn(const std::string& fileName, const std::string& folder) {
  if (!SafeName(fileName)) return false;
  std::string path = KorvJoinPath(folder, fileName);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
  return korv::files::Remove(path) == 0;
}

bool CopyIn(const std::string& sourceName, const std::string& targetName,
            const std::string& folder, const std::string& serviceFolder,
            const std::string& mutexPrefix) {
  if (!SafeName(sourceName) || !SafeName(targetName)) return false;
  std::string source = KorvJoinPath(folder, sourceName);
  if (!KorvCopyFile(source, KorvJoinPath(folder, targetName))) return false;
  bool ok = true;
  try {
    if (!KorvForceDirectories(serviceFolder)) return false;
    TKorvMutexForAll m(mutexPrefix + targetName);
    m.Lock();
    ok = KorvCopyFile(source, KorvJoinPath(serviceFolder, targetName));
  } catch (const std::exception&) {
    // the mutex could not be had: the first copy's result stands
  }
  return ok;
}

const char* const kCalMutex = "KorvaneCalenderMutex_";
const char* const kSchMutex = "KorvaneScheduleMutex_";

}  // namespace

// ---------------------------------------------------------------------------
// TKorvHoliday

std::chrono::sys_days TKorvHoliday::GetDate() const { return chr::sys_days{MakeDate(Year, Month, Day)}; }

void TKorvHoliday::Assign(const TKorvHoliday& other) {
  IsHoliday = other.IsHoliday;
  Year = other.Year;
  Month = other.Month;
  Day = other.Day;
}

std::unique_ptr<TKorvHoliday> TKorvHoliday::Clone() const {
  auto h = std::make_unique<TKorvHoliday>();
  h->Assign(*this);
  return h;
}

int CompareHolidayDates(const TKorvHoliday* a, const TKorvHoliday* b) {
  if (!a || !b) return 0;
  auto x = a->GetDate(), y = b->GetDate();
  return x < y ? -1 : (y < x ? 1 : 0);
}

// ---------------------------------------------------------------------------
// TKorvCalender

void TKorvCalender::LoadFromFile(const std::string& path) {
  if (!KorvFileExists(path)) throw TKorvException("カレンダーファイル：" + path + " が見つかりません");
  TKorvIniFile file(path);
  ReadFromIniFile(file);
}

void TKorvCalender::SaveToFile(const std::string& path) const {
  TKorvIniFile file(path);
  file.BeginUpdate();  // every day in one write of the file
  WriteToIniFile(file);
  KorvWrapFailure(kCalenderWriteErrorPrefix, [&] { file.UpdateFile(); });
}

void TKorvCalender::ReadFromIniFile(TKorvIniFile& file) {
  KorvWrapFailure(kCalenderReadErrorPrefix, [&] {
    std::vector<std::string> week = KorvSplitCommaText(file.ReadString("WeekDay", "WeekDay", ""));
    if (week.size() > 6)
      for (size_t i = 0; i < 7; ++i) WeekDayOff[i] = KorvStrToInt(week[i]) != 0;

    std::vector<std::string> keys;
    file.ReadSection("Days", keys);
    for (const std::string& key : keys) {
      // Eight characters at least: four of the year, two of the month, two of the day.
      if (key.size() < 8) throw EConvertError("'" + key + "' is not a valid date key");
      auto part = [&](size_t from, size_t len) { return KorvStrToInt(std::string_view(key).substr(from, len)); };
      auto h = std::make_unique<TKorvHoliday>(part(0, 4), part(4, 2), part(6, 2));
      h->IsHoliday = file.ReadInteger("Days", key, 0) != 0;
      Add(std::move(h));
    }
  });
}

void TKorvCalender::WriteToIniFile(TKorvIniFile& file) const {
  KorvWrapFailure(kCalenderWriteErrorPrefix, [&] {
    std::vector<std::string> keys;
    file.ReadSection("Days", keys);
    for (const std::string& key : keys) file.DeleteKey("Days", key);

    std::vector<std::string> week;
    for (bool b : WeekDayOff) week.push_back(Flag(b));
    file.WriteString("WeekDay", "WeekDay", KorvCommaText(week));

    std::vector<const TKorvHoliday*> sorted;
    for (const auto& h : items_)
      if (h) {
        h->GetDate();  // an impossible date fails here, whatever the count
        sorted.push_back(h.get());
      }
    // Stable: of two entries of one date the later one in the list is written last and wins.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TKorvHoliday* a, const TKorvHoliday* b) {
      return CompareHolidayDates(a, b) < 0;
    });
    for (const TKorvHoliday* h : sorted) file.WriteString("Days", DateKey(*h), Flag(h->IsHoliday));
  });
}

void TKorvCalender::Assign(const TKorvCalender& other) {
  FreeAll();
  WeekDayOff = other.WeekDayOff;
  for (const auto& h : other.items_)
    if (h) Add(h->Clone());
}

korv::DayType TKorvCalender::DayTypeOf(int year, int month, int day) const {
  chr::year_month_day d = MakeDate(year, month, day);
  const TKorvHoliday* entry = nullptr;
  for (const auto& h : items_)
    if (h && h->Year == year && h->Month == month && h->Day == day) entry = h.get();
  bool off = entry ? entry->IsHoliday
                   : WeekDayOff[chr::weekday{chr::sys_days{d}}.c_encoding()];
  return off ? korv::DayType::DayOff : korv::DayType::WorkingDay;
}

void KorvRequireServiceCopies(bool on) { gServiceCopiesRequired = on; }

void SaveCalenderFile(const TKorvCalender& calender, const std::string& fileName,
                      const std::string& folder, const std::string& serviceFolder) {
  KorvCheckFileName(fileName, "カレンダーファイル名");
  std::string path = KorvJoinPath(folder, fileName);
  calender.SaveToFile(path);
  if (!CopyToService(path, serviceFolder, fileName, kCalMutex) && ServiceCopiesRequired())
    throw TKorvException(std::string(kCalenderWriteErrorPrefix) + std::string(kServiceCopyErrorText) + fileName);
}

bool DeleteCalenderFile(const std::string& fileName, const std::string& folder,
                        const std::string& /*serviceFolder*/) {
  return DeleteIn(fileName, folder);
}

bool CopyCalenderFile(const std::string& sourceName, const std::string& targetName,
                      const std::string& folder, const std::string& serviceFolder) {
  return CopyIn(sourceName, targetName, folder, serviceFolder, kCalMutex);
}

namespace {
void RenewServiceCopy(const std::string& fileName, const std::string& folder, const std::string& serviceFolder,
                      const std::string& mutexPrefix, std::string_view errorPrefix) {
  auto failed = [&](const std::string& why) {
    throw EKorvServiceCopy(std::string(errorPrefix) + std::string(kServiceCopyErrorText) + fileName + why);
  };
  if (!SafeName(fileName)) failed("");
  const std::string source = KorvJoinPath(folder, fileName);
  if (KorvFileExists(source)) {
    if (!CopyToService(source, serviceFolder, fileName, mutexPrefix)) failed("");
    return;
  }
  try {
    TKorvMutexForAll m(mutexPrefix + fileName);
    m.Lock();
    std::error_code ec;
    (void)korv::files::Remove(KorvJoinPath(serviceFolder, fileName));
    if (ec) failed(": " + ec.message());
  } catch (const EKorvServiceCopy&) {
    throw;
  } catch (const std::exception& e) {
    failed(std::string(": ") + e.what());
  }
}
}  // namespace

void RenewServiceCalenderFile(const std::string& fileName, const std::string& folder,
                              const std::string& serviceFolder) {
  RenewServiceCopy(fileName, folder, serviceFolder, kCalMutex, kCalenderWriteErrorPrefix);
}

// ---------------------------------------------------------------------------
// Schedules

namespace {
const char* const kWeekDaySection = "ScheduleWeekDay";
const char* const kHoliDaySection = "ScheduleHoliDay";
const char* SectionOf(korv::DayType t) {
  return t == korv::DayType::WorkingDay ? kWeekDaySection : kHoliDaySection;
}
constexpr korv::DayType kDayTypes[] = {korv::DayType::WorkingDay, korv::DayType::DayOff};

void RequireFile(const std::string& path) {
  if (!KorvFileExists(path)) throw TKorvException("スケジュールファイル：" + path + " が見つかりません");
}
}  // namespace

size_t TKorvSchedule::Index(int hour, int medium, korv::DayType type) {
  if (hour < 0 || hour >= kScheduleHours || medium < 0 || medium >= kScheduleMedia)
    throw std::out_of_range("schedule index out of range");
  return (static_cast<size_t>(hour) * kScheduleMedia + static_cast<size_t>(medium)) * 2 +
         static_cast<size_t>(korv::ToLibIndex(type));
}

void TKorvSchedule::Load(const std::string& path, bool itemVariant) {
  RequireFile(path);
  KorvWrapFailure(kScheduleReadErrorPrefix, [&] {
    TKorvIniFile file(path);
    for (korv::DayType t : kDayTypes)
      for (int h = 0; h < kScheduleHours; ++h) {
        std::vector<std::string> v = KorvSplitCommaText(file.ReadString(SectionOf(t), std::to_string(h), ""));
        size_t n = std::min<size_t>(v.size(), kScheduleMedia);
        for (size_t m = 0; m < n; ++m) {
          // The item variant keeps medium 0 in the fourteenth value.
          if (itemVariant && m == 0) Set(h, 0, t, false);
          else Set(h, static_cast<int>(m), t, KorvStrToInt(v[m]) != 0);
        }
        if (itemVariant && v.size() > kScheduleMedia) Set(h, 0, t, KorvStrToInt(v[kScheduleMedia]) != 0);
      }
  });
}

void TKorvSchedule::Save(const std::string& path, bool itemVariant) const {
  KorvWrapFailure(kScheduleWriteErrorPrefix, [&] {
    TKorvIniFile file(path);
    file.BeginUpdate();
    for (korv::DayType t : kDayTypes)
      for (int h = 0; h < kScheduleHours; ++h) {
        std::vector<std::string> v;
        for (int m = 0; m < kScheduleMedia; ++m) v.push_back(Flag(Get(h, m, t)));
        if (itemVariant) v.push_back(Flag(Get(h, 0, t)));
        file.WriteString(SectionOf(t), std::to_string(h), KorvCommaText(v));
      }
    file.UpdateFile();
  });
}

void TKorvSchedule::LoadFromFile(const std::string& path) { Load(path, false); }
void TKorvSchedule::SaveToFile(const std::string& path) const { Save(path, false); }
void TKorvSchedule::LoadItemFile(const std::string& path) { Load(path, true); }
void TKorvSchedule::SaveItemFile(const std::string& path) const { Save(path, true); }

size_t TKorvMonSchedule::Index(int hour, korv::DayType type) {
  if (hour < 0 || hour >= kScheduleHours) throw std::out_of_range("schedule index out of range");
  return static_cast<size_t>(hour) * 2 + static_cast<size_t>(korv::ToLibIndex(type));
}

void TKorvMonSchedule::LoadFromFile(const std::string& path) {
  RequireFile(path);
  KorvWrapFailure(kScheduleReadErrorPrefix, [&] {
    TKorvIniFile file(path);
    for (korv::DayType t : kDayTypes)
      for (int h = 0; h < kScheduleHours; ++h) {
        std::vector<std::string> v = KorvSplitCommaText(file.ReadString(SectionOf(t), std::to_string(h), ""));
        if (v.empty()) throw EKorvError("List index out of bounds (0)");
        Set(h, t, KorvStrToInt(v[0]) != 0);
      }
  });
}

void TKorvMonSchedule::SaveToFile(const std::string& path) const {
  KorvWrapFailure(kScheduleWriteErrorPrefix, [&] {
    TKorvIniFile file(path);
    file.BeginUpdate();
    for (korv::DayType t : kDayTypes)
      for (int h = 0; h < kScheduleHours; ++h) file.WriteString(SectionOf(t), std::to_string(h), Flag(Get(h, t)));
    file.UpdateFile();
  });
}

void SaveScheduleFile(const TKorvSchedule& schedule, const std::string& fileName,
                      const std::string& folder, const std::string& serviceFolder) {
  KorvCheckFileName(fileName, "スケジュールファイル名");
  std::string path = KorvJoinPath(folder, fileName);
  schedule.SaveToFile(path);
  if (!CopyToService(path, serviceFolder, fileName, kSchMutex) && ServiceCopiesRequired())
    throw TKorvException(std::string(kScheduleWriteErrorPrefix) + std::string(kServiceCopyErrorText) + fileName);
}

void SaveItemScheduleFile(const TKorvSchedule& schedule, const std::string& fileName,
                          const std::string& folder, const std::string& serviceFolder) {
  KorvCheckFileName(fileName, "スケジュールファイル名");
  std::string path = KorvJoinPath(folder, fileName);
  schedule.SaveItemFile(path);
  if (!CopyToService(path, serviceFolder, fileName, kSchMutex) && ServiceCopiesRequired())
    throw TKorvException(std::string(kScheduleWriteErrorPrefix) + std::string(kServiceCopyErrorText) + fileName);
}

void RenewServiceScheduleFile(const std::string& fileName, const std::string& folder,
                              const std::string& serviceFolder) {
  RenewServiceCopy(fileName, folder, serviceFolder, kSchMutex, kScheduleWriteErrorPrefix);
}

bool DeleteScheduleFile(const std::string& fileName, const std::string& folder,
                        const std::string& /*serviceFolder*/) {
  return DeleteIn(fileName, folder);
}

bool CopyScheduleFile(const std::string& sourceName, const std::string& targetName,
                      const std::string& folder, const std::string& serviceFolder) {
  return CopyIn(sourceName, targetName, folder, serviceFolder, kSchMutex);
}
