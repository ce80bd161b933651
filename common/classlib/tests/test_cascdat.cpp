// Calendars, holidays and schedules: file formats, day-off answers, service copies.
#include <filesystem>

#include "cascdat.h"
#include "classlib_test_support.h"

using namespace classlib_test;
namespace fs = std::filesystem;
using korv::DayType;

namespace {

class CalTest : public ClassLibTest {
 protected:
  std::string CalDir() { return TKorvRegDat::GetCalenderDir(); }
  std::string SvcCalDir() { return TKorvRegDat::GetServiceCalenderDir(); }
  std::string SchDir() { return TKorvRegDat::GetScheduleDir(); }
  std::string SvcSchDir() { return TKorvRegDat::GetServiceScheduleDir(); }
};

std::string Line13(const TKorvSchedule& s, int hour, DayType t) {
  std::string out;
  for (int m = 0; m < kScheduleMedia; ++m) out += std::string(m ? "," : "") + (s.Get(hour, m, t) ? "1" : "0");
  return out;
}

}  // namespace

TEST_F(CalTest, LoadsTheHandWrittenFileAndSavesItByteForByte) {
  CopyFixture("calgrp.001", CalDir() + "/calgrp.001");
  TKorvCalender cal;
  cal.LoadFromFile(CalDir() + "/calgrp.001");
  EXPECT_EQ(cal.WeekDayOff, (std::array<bool, 7>{true, false, false, false, false, false, true}));
  ASSERT_EQ(cal.Count(), 6);
  EXPECT_EQ(cal[0]->Year, 2023);
  EXPECT_EQ(cal[0]->Month, 12);
  EXPECT_EQ(cal[0]->Day, 30);
  EXPECT_FALSE(cal[0]->IsHoliday);
  EXPECT_TRUE(cal[3]->IsHoliday);

  cal.SaveToFile(CalDir() + "/fresh.tca");
  EXPECT_EQ(Bytes(CalDir() + "/fresh.tca"), Fixture("calgrp.001"));
  cal.SaveToFile(CalDir() + "/calgrp.001");  // over itself
  EXPECT_EQ(Bytes(CalDir() + "/calgrp.001"), Fixture("calgrp.001"));

  TKorvCalender again;
  again.LoadFromFile(CalDir() + "/fresh.tca");
  TKorvCalender copy;
  copy.Assign(again);
  again.FreeAll();
  ASSERT_EQ(copy.Count(), cal.Count());
  for (int i = 0; i < cal.Count(); ++i) {
    EXPECT_EQ(copy[i]->GetDate(), cal[i]->GetDate());
    EXPECT_EQ(copy[i]->IsHoliday, cal[i]->IsHoliday);
  }
  EXPECT_EQ(copy.WeekDayOff, cal.WeekDayOff);
}

TEST_F(CalTest, DayOffAnswers) {
  CopyFixture("calgrp.001", CalDir() + "/calgrp.001");
  TKorvCalender cal;
  cal.LoadFromFile(CalDir() + "/calgrp.001");
  struct Case {
    int y, m, d;
    bool off;
    const char* why;
  } cases[] = {
      {2023, 12, 29, false, "Friday"},
      {2023, 12, 30, false, "Saturday made a working day"},
      {2023, 12, 31, true, "Sunday with a day-off entry"},
      {2024, 1, 1, true, "Monday holiday across the year end"},
      {2024, 1, 2, false, "Tuesday"},
      {2024, 1, 6, true, "Saturday by the weekly rule"},
      {2024, 2, 28, false, "Wednesday"},
      {2024, 2, 29, true, "leap day holiday"},
      {2024, 3, 1, false, "Friday after the leap day"},
      {2024, 3, 2, false, "Saturday made a working day"},
      {2024, 3, 3, true, "Sunday"},
      {2024, 12, 31, true, "Tuesday holiday"},
      {2025, 1, 1, false, "Wednesday: no entry for that year"},
      {2000, 2, 29, false, "leap day of a century leap year, a Tuesday"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cal.IsDayOff(c.y, c.m, c.d), c.off) << c.why;
    EXPECT_EQ(korv::ToServiceKind(cal.DayTypeOf(c.y, c.m, c.d)), c.off ? 0 : 1) << c.why;
    EXPECT_EQ(korv::ToLibIndex(cal.DayTypeOf(c.y, c.m, c.d)), c.off ? 1 : 0) << c.why;
  }
  for (auto [y, m, d] : {std::tuple{2023, 2, 29}, {2100, 2, 29}, {2024, 13, 1}, {2024, 4, 31}, {2024, 0, 10}})
    EXPECT_THROW(cal.DayTypeOf(y, m, d), EConvertError) << y << "-" << m << "-" << d;
  EXPECT_EQ(korv::FromServiceKind(2), DayType::DayOff);
  EXPECT_EQ(korv::FromLibIndex(0), DayType::WorkingDay);
}

TEST_F(CalTest, ReadRules) {
  const std::string p = CalDir() + "/rules.tca";
  WriteText(p, "[WeekDay]\nWeekDay=0,1,0,1,0,1\n[Days]\n20240101=1\n20240102=x\n20240103=\n");
  TKorvCalender cal;
  cal.WeekDayOff[6] = true;
  cal.Add(std::make_unique<TKorvHoliday>(2020, 5, 5));
  cal.LoadFromFile(p);
  EXPECT_EQ(cal.WeekDayOff, (std::array<bool, 7>{false, false, false, false, false, false, true}))
      << "six values leave the flags as they were";
  ASSERT_EQ(cal.Count(), 4) << "reading adds to the entries already held";
  EXPECT_TRUE(cal[1]->IsHoliday);
  EXPECT_FALSE(cal[2]->IsHoliday) << "a value that is no number is a working day";
  EXPECT_FALSE(cal[3]->IsHoliday);

  WriteText(p, "[WeekDay]\nWeekDay=1,0,0,0,0,0,1\n[Days]\n20240101=1\n2024011=1\n");
  TKorvCalender bad;
  std::string msg = ErrorOf([&] { bad.LoadFromFile(p); });
  EXPECT_EQ(msg.rfind(std::string(kCalenderReadErrorPrefix), 0), 0u) << msg;
  EXPECT_EQ(bad.Count(), 1) << "entries read before the error stay";

  WriteText(p, "[WeekDay]\nWeekDay=1,0,0,zero,0,0,1\n");
  EXPECT_EQ(ErrorOf([&] { TKorvCalender().LoadFromFile(p); }),
            std::string(kCalenderReadErrorPrefix) + "'zero' is not a valid integer value");

  EXPECT_EQ(ErrorOf([&] { TKorvCalender().LoadFromFile(CalDir() + "/none.tca"); }),
            "カレンダーファイル：" + CalDir() + "/none.tca が見つかりません");
}

TEST_F(CalTest, WriteRules) {
  TKorvCalender cal;
  cal.WeekDayOff[0] = true;
  auto add = [&](int y, int m, int d, bool off) {
    auto h = std::make_unique<TKorvHoliday>(y, m, d);
    h->IsHoliday = off;
    cal.Add(std::move(h));
  };
  add(2024, 5, 3, true);
  add(2024, 1, 1, true);
  add(2024, 5, 3, false);  // same date again: the later entry wins
  const std::string p = CalDir() + "/w.tca";
  WriteText(p, "[Days]\n20990101=1\n[Other]\nkeep=1\n");
  cal.SaveToFile(p);
  EXPECT_EQ(Bytes(p), Disk("[Days]\n20240101=1\n20240503=0\n[Other]\nkeep=1\n[WeekDay]\nWeekDay=1,0,0,0,0,0,0\n"))
      << "old day keys go, other sections stay, dates sorted";
  EXPECT_FALSE(cal.IsDayOff(2024, 5, 3)) << "the answer agrees with what was saved";

  WriteText(p, "[WeekDay]\nWeekDay=0,0,0,0,0,0,0\n[Days]\n20241301=1\n");
  TKorvCalender month13;
  ASSERT_NO_THROW(month13.LoadFromFile(p)) << "the date is not checked when read";
  EXPECT_EQ(ErrorOf([&] { month13.SaveToFile(CalDir() + "/m13.tca"); }),
            std::string(kCalenderWriteErrorPrefix) + "Invalid argument to date encode");
  EXPECT_EQ(CompareHolidayDates(nullptr, month13[0]), 0);
  TKorvHoliday a(2024, 1, 2), b(2023, 12, 31);
  EXPECT_EQ(CompareHolidayDates(&a, &b), 1);
  EXPECT_EQ(CompareHolidayDates(&b, &a), -1);
  EXPECT_EQ(CompareHolidayDates(&a, &a), 0);
}

TEST_F(CalTest, FileOperationsKeepTheServiceCopy) {
  fs::remove_all(SvcCalDir());
  CopyFixture("calgrp.001", CalDir() + "/calgrp.001");
  TKorvCalender cal;
  cal.LoadFromFile(CalDir() + "/calgrp.001");
  SaveCalenderFile(cal, "calgrp.002", CalDir(), SvcCalDir());
  EXPECT_EQ(Bytes(CalDir() + "/calgrp.002"), Fixture("calgrp.001"));
  EXPECT_EQ(Bytes(SvcCalDir() + "/calgrp.002"), Fixture("calgrp.001")) << "service folder made and filled";

  EXPECT_TRUE(CopyCalenderFile("calgrp.002", "calgrp.003", CalDir(), SvcCalDir()));
  EXPECT_EQ(Bytes(CalDir() + "/calgrp.003"), Fixture("calgrp.001"));
  EXPECT_EQ(Bytes(SvcCalDir() + "/calgrp.003"), Fixture("calgrp.001"));
  EXPECT_FALSE(CopyCalenderFile("missing.000", "calgrp.004", CalDir(), SvcCalDir()));
  EXPECT_FALSE(Exists(SvcCalDir() + "/calgrp.004"));

  EXPECT_TRUE(DeleteCalenderFile("calgrp.003", CalDir(), SvcCalDir()));
  EXPECT_FALSE(Exists(CalDir() + "/calgrp.003"));
  EXPECT_TRUE(Exists(SvcCalDir() + "/calgrp.003")) << "the service copy is left alone";
  EXPECT_TRUE(DeleteCalenderFile("never.tca", CalDir(), SvcCalDir()));

  EXPECT_THROW(SaveCalenderFile(cal, "../escape.tca", CalDir(), SvcCalDir()), TKorvException);
  EXPECT_FALSE(Exists(TKorvRegDat::GetLibDir() + "/escape.tca"));
  EXPECT_FALSE(DeleteCalenderFile("../calender/calgrp.001", CalDir(), SvcCalDir()));
  EXPECT_FALSE(CopyCalenderFile("calgrp.001", "../x", CalDir(), SvcCalDir()));
}

TEST_F(CalTest, ServiceCopyWaitsForTheGlobalCalendarMutex) {
  const std::string marker = (inst_->Base() / "cal").string();
  auto holder = Probe({"mutexall-hold", "KorvaneCalenderMutex_calgrp.005", marker, "300"});
  ASSERT_TRUE(korv::test::WaitFor([&] { return Exists(marker + ".locked"); }));
  TKorvCalender cal;
  SaveCalenderFile(cal, "calgrp.005", CalDir(), SvcCalDir());
  EXPECT_TRUE(Exists(marker + ".released")) << "copied while another program held the file's mutex";
  EXPECT_TRUE(Exists(SvcCalDir() + "/calgrp.005"));
  EXPECT_EQ(korv::test::WaitChild(holder), 0);
}

// ---------------------------------------------------------------------------

TEST_F(CalTest, NotificationScheduleFileRoundTrip) {
  CopyFixture("schgrp.001", SchDir() + "/schgrp.001");
  TKorvSchedule s;
  s.LoadFromFile(SchDir() + "/schgrp.001");
  struct Case {
    int hour, medium;
    DayType type;
    bool off;
  } cases[] = {
      {0, 0, DayType::WorkingDay, true},   {7, 3, DayType::WorkingDay, true},  {7, 4, DayType::WorkingDay, false},
      {8, 0, DayType::WorkingDay, false},  {12, 5, DayType::WorkingDay, true}, {12, 6, DayType::WorkingDay, false},
      {19, 1, DayType::WorkingDay, false}, {20, 2, DayType::WorkingDay, true}, {23, 3, DayType::WorkingDay, true},
      {0, 0, DayType::DayOff, true},       {12, 5, DayType::DayOff, false},    {23, 12, DayType::DayOff, false},
      {23, 11, DayType::DayOff, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.Get(c.hour, c.medium, c.type), c.off) << c.hour << "/" << c.medium << "/" << korv::ToLibIndex(c.type);

  s.SaveToFile(SchDir() + "/copy.sch");
  EXPECT_EQ(Bytes(SchDir() + "/copy.sch"), Fixture("schgrp.001"));
  TKorvSchedule t;
  t.Assign(s);
  EXPECT_EQ(t.Data, s.Data);

  TKorvSchedule fresh, back;
  back.Set(3, 3, DayType::DayOff, true);
  fresh.SaveToFile(SchDir() + "/new.sch");
  back.LoadFromFile(SchDir() + "/new.sch");
  EXPECT_EQ(back.Data, fresh.Data) << "a new schedule allows every medium in every hour";
  EXPECT_THROW(s.Get(24, 0, DayType::WorkingDay), std::out_of_range);
  EXPECT_THROW(s.Get(0, 13, DayType::WorkingDay), std::out_of_range);
}

TEST_F(CalTest, ScheduleLines) {
  const std::string p = SchDir() + "/lines.sch";
  struct Case {
    const char* line;
    bool item;        // read as the item variant
    const char* got;  // the 13 flags of hour 5, working day, after the read (all set before)
  } cases[] = {
      {"0,0,0,0,0", false, "0,0,0,0,0,1,1,1,1,1,1,1,1"},
      {"0,0,0,0,0,0,0,0,0,0,0,0,0,1", false, "0,0,0,0,0,0,0,0,0,0,0,0,0"},
      {"1,0,0,0,0,0,0,0,0,0,0,0,0,0", true, "0,0,0,0,0,0,0,0,0,0,0,0,0"},
      {"0,0,0,0,0,0,0,0,0,0,0,0,0,1", true, "1,0,0,0,0,0,0,0,0,0,0,0,0"},
      {"1,1,1,1,1,1,1,1,1,1,1,1,1", true, "0,1,1,1,1,1,1,1,1,1,1,1,1"},
      {"", false, "1,1,1,1,1,1,1,1,1,1,1,1,1"},
      {"", true, "1,1,1,1,1,1,1,1,1,1,1,1,1"},
      {"0,1,0,1,0,1,0,1,0,1,0,1,0,1,0,1", false, "0,1,0,1,0,1,0,1,0,1,0,1,0"},
      {"2,-1,0", false, "1,1,0,1,1,1,1,1,1,1,1,1,1"},
  };
  for (const auto& c : cases) {
    WriteText(p, std::string("[ScheduleWeekDay]\n5=") + c.line + "\n");
    TKorvSchedule s;
    s.Data.fill(1);
    if (c.item) s.LoadItemFile(p);
    else s.LoadFromFile(p);
    EXPECT_EQ(Line13(s, 5, DayType::WorkingDay), c.got) << c.line << (c.item ? " (item)" : "");
    EXPECT_TRUE(s.Get(4, 0, DayType::WorkingDay)) << "a missing line keeps its flags";
    EXPECT_TRUE(s.Get(5, 0, DayType::DayOff));
  }

  WriteText(p, "[ScheduleWeekDay]\n0=1,1\n1=1,x\n");
  TKorvSchedule s;
  EXPECT_EQ(ErrorOf([&] { s.LoadFromFile(p); }),
            std::string(kScheduleReadErrorPrefix) + "'x' is not a valid integer value");
  EXPECT_TRUE(s.Get(0, 1, DayType::WorkingDay)) << "flags read before the error stay";
  EXPECT_TRUE(s.Get(1, 0, DayType::WorkingDay));
  EXPECT_EQ(ErrorOf([&] { s.LoadFromFile(SchDir() + "/none.sch"); }),
            "スケジュールファイル：" + SchDir() + "/none.sch が見つかりません");
}

TEST_F(CalTest, ItemScheduleVariant) {
  CopyFixture("0003_I.001", SchDir() + "/0003_I.001");
  TKorvSchedule s;
  s.LoadItemFile(SchDir() + "/0003_I.001");
  EXPECT_TRUE(s.Get(22, 0, DayType::WorkingDay));
  EXPECT_FALSE(s.Get(21, 0, DayType::WorkingDay));
  EXPECT_TRUE(s.Get(9, 11, DayType::WorkingDay));
  EXPECT_TRUE(s.Get(0, 0, DayType::DayOff));
  EXPECT_TRUE(s.Get(1, 12, DayType::DayOff));
  EXPECT_FALSE(s.Get(2, 12, DayType::DayOff));
  s.SaveItemFile(SchDir() + "/copy.sch");
  EXPECT_EQ(Bytes(SchDir() + "/copy.sch"), Fixture("0003_I.001"));

  fs::remove_all(SvcSchDir());
  SaveItemScheduleFile(s, "0003_I.002", SchDir(), SvcSchDir());
  EXPECT_EQ(Bytes(SvcSchDir() + "/0003_I.002"), Fixture("0003_I.001"));
  SaveScheduleFile(s, "0003_S.002", SchDir(), SvcSchDir());
  TKorvSchedule plain;
  plain.LoadFromFile(SvcSchDir() + "/0003_S.002");
  EXPECT_EQ(plain.Data, s.Data);

  EXPECT_TRUE(CopyScheduleFile("0003_I.002", "0004_I.002", SchDir(), SvcSchDir()));
  EXPECT_EQ(Bytes(SvcSchDir() + "/0004_I.002"), Fixture("0003_I.001"));
  EXPECT_FALSE(CopyScheduleFile("none", "0005_I.002", SchDir(), SvcSchDir()));
  EXPECT_TRUE(DeleteScheduleFile("0004_I.002", SchDir(), SvcSchDir()));
  EXPECT_FALSE(Exists(SchDir() + "/0004_I.002"));
  EXPECT_TRUE(Exists(SvcSchDir() + "/0004_I.002"));
  EXPECT_TRUE(DeleteScheduleFile("0004_I.002", SchDir(), SvcSchDir()));
}

TEST_F(CalTest, MonitoringSchedule) {
  CopyFixture("schnet.000", SchDir() + "/schnet.000");
  TKorvMonSchedule m;
  m.LoadFromFile(SchDir() + "/schnet.000");
  for (int h = 0; h < 24; ++h) {
    EXPECT_EQ(m.Get(h, DayType::WorkingDay), h >= 1 && h <= 4) << h;
    EXPECT_EQ(m.Get(h, DayType::DayOff), h <= 5) << h;
  }
  m.SaveToFile(SchDir() + "/copy.mon");
  EXPECT_EQ(Bytes(SchDir() + "/copy.mon"), Fixture("schnet.000"));

  // A notification schedule file reads as monitoring schedule from medium 0.
  CopyFixture("schgrp.001", SchDir() + "/schgrp.001");
  TKorvMonSchedule fromNotify;
  fromNotify.LoadFromFile(SchDir() + "/schgrp.001");
  EXPECT_TRUE(fromNotify.Get(3, DayType::WorkingDay));
  EXPECT_FALSE(fromNotify.Get(10, DayType::WorkingDay));
  EXPECT_TRUE(fromNotify.Get(10, DayType::DayOff));

  std::string text = korv::codec::TextFromCp932(Fixture("schnet.000"));
  size_t at = text.find("[ScheduleHoliDay]");
  size_t seven = text.find("\r\n7=", at);
  ASSERT_NE(seven, std::string::npos);
  text.erase(seven, text.find("\r\n", seven + 2) - seven);
  korv::test::WriteFileBytes(SchDir() + "/gap.mon", korv::codec::TextToCp932(text));
  TKorvMonSchedule gap;
  std::string msg = ErrorOf([&] { gap.LoadFromFile(SchDir() + "/gap.mon"); });
  EXPECT_EQ(msg.rfind(std::string(kScheduleReadErrorPrefix), 0), 0u) << msg;
  EXPECT_TRUE(gap.Get(6, DayType::DayOff) == false && gap.Get(5, DayType::DayOff)) << "read up to the gap";
}
