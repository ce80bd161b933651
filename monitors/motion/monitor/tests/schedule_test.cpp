// Which definition applies now and until when, checked in a child of this
// test program that runs under a moved clock (faketime); and the automatic
// tour order.
#include <cstdlib>

#include "korv/test/viscasim.h"
#include "korvmotion/evireadcmd.h"
#include "korvmotionmon/monitor.h"
#include "motion_support.h"

namespace {

using namespace motiontest;
using korv::motion::TMDEVIMonThread;
const char kFaketime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The child's part: a definition file and calendar made from the case, the
// answer compared with the expectation in the environment.
TEST(ScheduleFaked, Case) {
  const char* days = std::getenv("MOTION_CASE_DAYS");
  if (!days) GTEST_SKIP() << "run by ScheduleTest";
  korv::test::TempInstallation inst;
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  TKorvRegDat::Reset();
  MakeStandIn(inst.SysRoot(), inst.Base() / "frames");
  fs::create_directories(inst.Install() / "lib" / "mdetect");
  ASSERT_TRUE(korv::test::OwnCommonCalendar(inst.Install(), std::getenv("MOTION_CASE_CALENDAR"), "lib"));
  const fs::path file = inst.Install() / "lib" / "mdetect" / "MDMonDat_1.dat";
  std::string text = "[_MDMonCommon]\r\nCameraType=9\r\n";
  for (const char* s : {"0001", "0002", "0003"}) text += std::string("[") + s + "]\r\nComment=def" + s + "\r\n";
  text += days;
  korv::test::WriteFileBytes(file, text);
  TKorvMDMonSetting settings;
  settings.Load(inst.Install().string());
  korv::motion::CameraDefinitionEntry entry;
  entry.list = std::make_unique<TKorvMDMonSchList>(file.string());
  entry.list->Load();
  auto end = korv::NamedEvent::Create("", true, false);
  std::atomic<int> counter{0};
  TMDEVIMonThread t(&settings, &counter, end.get(), nullptr, &entry, inst.Install().string());
  const std::string want = std::getenv("MOTION_CASE_EXPECT");
  if (want.empty()) {
    EXPECT_FALSE(t.GetNowMonGroup());
  } else {
    ASSERT_TRUE(t.GetNowMonGroup());
    EXPECT_EQ(t.Group()->SectionName + " " + t.Group()->StartTime + "-" + t.Group()->EndTime, want);
  }
}

TEST(ScheduleTest, DaysHolidaysAndBandEnds) {
  if (!fs::exists(kFaketime)) GTEST_SKIP() << "faketime not installed";
  const std::string weekdayLate = "[SCH-WEEKDAY]\r\n2200=3,0001,1,EOD\r\n2230=3,0001,1,EOD\r\n2300=3,0001,1,EOD\r\n"
                                  "2330=3,0001,1,EOD\r\n1000=3,0001,1,EOD\r\n";
  const std::string sunAndWeekday = "[SCH-SUN]\r\n1000=1,0002,1,EOD\r\n[SCH-WEEKDAY]\r\n1000=1,0001,1,EOD\r\n";
  const std::string mon = "[SCH-MON]\r\n1000=3,0002,1,EOD\r\n1030=3,0003,1,EOD\r\n[SCH-WEEKDAY]\r\n1000=1,0001,1,EOD\r\n";
  const std::string sundayOff = "[WeekDay]\r\nWeekDay=1,0,0,0,0,0,0\r\n";
  struct Case {
    const char* name;
    const char* when;
    std::string days, calendar;
    const char* expect;
  } cases[] = {
      {"band to the end of the day", "2026-12-21 22:10:00", weekdayLate, "", "0001 22:00-24:00"},
      {"band ends where the entries end", "2026-12-21 10:20:00", weekdayLate, "", "0001 10:00-10:30"},
      {"no entry for the half hour", "2026-12-21 10:47:20", weekdayLate, "", ""},
      {"day of the week before WEEKDAY", "2026-12-21 10:05:00", mon, "", "0002 10:00-10:30"},
      {"the next definition ends the band", "2026-12-21 10:35:00", mon, "", "0003 10:30-11:00"},
      {"weekday fallback on another day", "2026-12-22 10:05:00", mon, "", "0001 10:00-10:30"},
      {"Sunday without a day off", "2026-12-20 10:05:00", sunAndWeekday, "", "0002 10:00-10:30"},
      {"a day off without HOLIDAY: nothing", "2026-12-20 10:05:00", sunAndWeekday, sundayOff, ""},
      {"a working-day entry beats the weekday rule", "2026-12-20 10:05:00", sunAndWeekday,
       sundayOff + "[Days]\r\n20261220=0\r\n", "0002 10:00-10:30"},
      {"a holiday entry on a Monday takes HOLIDAY", "2026-12-21 10:05:00",
       mon + "[SCH-HOLIDAY]\r\n1000=1,0003,0,EOD\r\n", "[Days]\r\n20261221=1\r\n", "0003 10:00-10:30"},
  };
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const auto& c : cases) {
    korv::SpawnOptions o;
    o.env = {{"LD_PRELOAD", kFaketime},
             {"FAKETIME", std::string("@") + c.when},
             {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
             {"MOTION_CASE_DAYS", c.days},
             {"MOTION_CASE_CALENDAR", c.calendar},
             {"MOTION_CASE_EXPECT", c.expect}};
    o.stdoutSpec = korv::StdioSpec::ToFile(fs::temp_directory_path() / ("sched-" + std::to_string(::getpid())));
    auto p = korv::Process::Spawn({self, "--gtest_filter=ScheduleFaked.Case"}, o);
    ASSERT_TRUE(p);
    auto st = p->Wait(60000);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 0) << c.name << "\n"
                           << korv::test::ReadFileBytes(fs::temp_directory_path() /
                                                        ("sched-" + std::to_string(::getpid())));
  }
  fs::remove(fs::temp_directory_path() / ("sched-" + std::to_string(::getpid())));
}

// Automatic tour order: nearest to where the camera stands first, each
// distance from that same place.
TEST(TourOrder, NearestFirstFromTheCameraPlace) {
  korv::test::TempInstallation inst;
  korv::test::ViscaSim sim(1);
  sim.Change(1, [](auto& s) { s.pan = 1000; s.tilt = 0; });
  CKorvCOM com;
  ASSERT_TRUE(com.OpenDevice(sim.DevicePath()));
  korv::motion::CameraDefinitionEntry entry;
  entry.list = std::make_unique<TKorvMDMonSchList>((inst.Install() / "x.dat").string());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  entry.pipeRead = fds[0];
  entry.pipeWrite = fds[1];
  entry.dataEvent = korv::NamedEvent::Create("", true, false);
  std::atomic<int> counter{0};
  auto stop = korv::NamedEvent::Create("", true, false);
  TKorvEVIReadCmd reader(&com, false, false, stop.get(), {EVIRoute{fds[1], entry.dataEvent.get(), 1, &counter}});
  TKorvMDMonSetting settings;
  auto end = korv::NamedEvent::Create("", true, false);
  TMDEVIMonThread t(&settings, &counter, end.get(), &com, &entry, inst.Install().string());
  auto g = std::make_unique<TKorvMDMonGroup>(entry.list->FileName);
  const struct {
    const char* name;
    int pan, tilt;
  } places[] = {{"a", 1300, 0}, {"b", 1000, 100}, {"c", 700, 0}};
  for (const auto& p : places) {
    auto c = std::make_unique<TKorvCaminf>();
    c->Name = p.name;
    c->Pan = static_cast<int16_t>(p.pan);
    c->Tilt = static_cast<int16_t>(p.tilt);
    g->Add(std::move(c));
  }
  t.SetGroup(std::move(g));
  t.SetCommand(std::make_unique<TKorvEVICtrl>(&com, &counter, false, end.get(), entry.dataEvent.get(), fds[0], 1));
  t.SetPosList();
  std::string order;
  for (int i = 0; i < t.Group()->Count(); ++i) order += t.Group()->Get(i)->Name;
  EXPECT_EQ(order, "bac");  // distances 300, 100, 300
  reader.Stop();
}

}  // namespace
