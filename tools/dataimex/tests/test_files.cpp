// Reading calendar and schedule files, the registry settings, and the
// clean-up of item files by pattern.
#include "exim_test_support.h"
#include "internal.h"
#include "korv/test/nondefault.h"

using namespace exim_test;
using namespace korv::exim;

namespace {

// Puts small calendar, schedule and item files and registry values in place, then checks what the
// library's read, write and delete functions return and leave behind. The fixture starts the
// library with flag 0 after the base set-up, and a failed start ends the test before its body
// runs. The readers fill an object or variable passed in by the caller, so the tests look at the
// return code first and then at what was filled in.
class FilesTest : public EximTest {
 protected:
  void SetUp() override {
    EximTest::SetUp();
    ASSERT_EQ(Korv_Exim_Init(0), 0);
  }
};

}  // namespace

TEST_F(FilesTest, CalendarFiles) {
  // Three values instead of seven still give result 0, with the other four days read as 0 and a
  // warning logged. Without a [WeekDay] section the week comes out as 1 and six zeros, and note=1
  // is left out of the days. A null warning skips the log check.
  struct Case {
    const char* text;
    std::array<int32_t, 7> week;
    std::map<int32_t, int32_t> days;
    const char* warning;
  } cases[] = {
      {"[WeekDay]\r\nWeekDay=0,1,0,0,0,0,1\r\n[Days]\r\n20240101=1\r\n20240102=0\r\n",
       {0, 1, 0, 0, 0, 0, 1}, {{20240101, 1}, {20240102, 0}}, nullptr},
      {"[WeekDay]\r\nWeekDay=1,0,0\r\n", {1, 0, 0, 0, 0, 0, 0}, {}, "(code:3, file:"},
      {"[Days]\r\n20240105=2\r\nnote=1\r\n", {1, 0, 0, 0, 0, 0, 0}, {{20240105, 2}}, "(code:1003, file:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Put(CalDir() / "x.tca", c.text);
    Calendar cal;
    EXPECT_EQ(ReadCalendarFile(CalDir() / "x.tca", cal), 0);
    EXPECT_EQ(cal.dayOfWeek, c.week);
    EXPECT_EQ(cal.days, c.days);
    if (c.warning) {
      EXPECT_NE(DebugLog().find(c.warning), std::string::npos);
    }
  }
  Calendar cal;
  EXPECT_EQ(ReadCalendarFile(CalDir() / "missing.tca", cal), 1005);
}

TEST_F(FilesTest, ScheduleFiles) {
  // Writes hours 0 to 23 with thirteen zeros each, except hour 5, which takes the given text; an
  // empty text drops that line and leaves 23.
  auto rows = [](const std::string& section, const std::string& hour5) {
    std::string t = "[" + section + "]\r\n";
    for (int h = 0; h < 24; ++h)
      if (h != 5 || !hour5.empty()) t += std::to_string(h) + "=" + (h == 5 ? hour5 : "0,0,0,0,0,0,0,0,0,0,0,0,0") + "\r\n";
    return t;
  };
  Schedule s;
  Put(SchDir() / "a", rows("ScheduleWeekDay", "1,0,1"));
  EXPECT_EQ(ReadScheduleFile(SchDir() / "a", s, false), 0);
  EXPECT_EQ(s.weekday[5][0] + s.weekday[5][2], 2);
  // A short row is accepted, and column 3, which it does not reach, reads 0.
  EXPECT_EQ(s.weekday[5][3], 0);
  Put(SchDir() / "b", rows("ScheduleWeekDay", ""));
  EXPECT_EQ(ReadScheduleFile(SchDir() / "b", s, false), 1004);
  Put(SchDir() / "c", rows("ScheduleHoliDay", "1,1,1,1,1,1,1,1,1,1,1,1,1"));
  EXPECT_EQ(ReadScheduleFile(SchDir() / "c", s, false), 0);
  EXPECT_EQ(s.holiday[5][12], 1);
  // The same object is used throughout: file "a" set this to 1, and a file with only the holiday
  // section leaves 0 here.
  EXPECT_EQ(s.weekday[5][0], 0);
  Put(SchDir() / "d", rows("ScheduleWeekDay", "0,1,x"));
  EXPECT_EQ(ReadScheduleFile(SchDir() / "d", s, false), 1004);
  // The SIP-IM variant: the fourteenth value is column 0 again.
  Put(SchDir() / "e", rows("ScheduleWeekDay", "0,0,0,0,0,0,0,0,0,0,0,0,0,1"));
  EXPECT_EQ(ReadScheduleFile(SchDir() / "e", s, true), 0);
  EXPECT_EQ(s.weekday[5][0], 1);
  Put(SchDir() / "f", rows("ScheduleWeekDay", "1,0,0,0,0,0,0,0,0,0,0,0,0"));
  EXPECT_EQ(ReadScheduleFile(SchDir() / "f", s, true), 0);
  // With thirteen values in this variant the leading 1 does not count, so column 0 stays 0.
  EXPECT_EQ(s.weekday[5][0], 0);
}

TEST_F(FilesTest, RegistrySettings) {
  struct Case {
    const char* text;
    int32_t result, ngid;
  } cases[] = {{"001", 0, 1}, {"12abc", 0, 12}, {"999", 1007, 0}, {"0", 1007, 0}};
  // Digits count up to the first other character, so "12abc" gives 12.
  for (const Case& c : cases) {
    ASSERT_TRUE(korv::test::DefaultNotifyGroup(c.text));
    int32_t ngid = 0;
    EXPECT_EQ(ReadDefaultGroup(&ngid), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(ngid, c.ngid);
    }
  }
  // Given as a number instead of text, even 1 is refused.
  ASSERT_TRUE(korv::test::DefaultNotifyGroup(1u));
  int32_t ngid = 0;
  EXPECT_EQ(ReadDefaultGroup(&ngid), 1007);
  Ctx c;
  std::string name;
  // This name has 21 characters; the one written below has 20 and passes.
  ASSERT_TRUE(korv::test::UseAdministrator("abcdefghijklmnopqrstu"));
  EXPECT_EQ(ReadAdminUserName(c, name), 1002);
  {
    Batch b;
    EXPECT_EQ(WriteAdminUserName(c, "abcdefghijklmnopqrst"), 0);
    EXPECT_EQ(WriteDefaultGroup(7), 0);
    EXPECT_EQ(b.Commit(), 0);
  }
  EXPECT_EQ(ReadAdminUserName(c, name), 0);
  EXPECT_EQ(name, "abcdefghijklmnopqrst");
  std::unique_ptr<korv::reg::Key> setting;
  ASSERT_EQ(korv::reg::Key::Open(exim_test::RootKey("Setting"), setting), korv::reg::Status::Ok);
  std::string text;
  setting->GetString("DefaultGroup", text);
  // The number is stored as three digits.
  EXPECT_EQ(text, "007");
  korv::reg::Value v;
  setting->Query("Admin User Name", v);
  EXPECT_EQ(v.data.size(), 20u);  // no closing zero byte
}

TEST_F(FilesTest, CleanUpByPattern) {
  for (const char* f : {"0012_P1.005", "0012_Pabc.005", "0012_W1.005", "0012_P1.006", "0013_p7.005"})
    Put(CalDir() / f, "x");
  // Group 5 is the extension and net 12 the leading digits, so another letter, group or net keeps
  // its file.
  EXPECT_EQ(DeleteItemCalendarFiles(5, 12, 'P'), 0);
  EXPECT_FALSE(fs::exists(CalDir() / "0012_P1.005"));
  EXPECT_FALSE(fs::exists(CalDir() / "0012_Pabc.005"));
  EXPECT_TRUE(fs::exists(CalDir() / "0012_W1.005"));
  EXPECT_TRUE(fs::exists(CalDir() / "0012_P1.006"));
  EXPECT_TRUE(fs::exists(CalDir() / "0013_p7.005"));
  EXPECT_EQ(DeleteItemCalendarFiles(5, 0, 'P'), 0);  // every net of the group, any letter case
  EXPECT_FALSE(fs::exists(CalDir() / "0013_p7.005"));
  EXPECT_EQ(DeleteNetworkGroupFiles(5, 0), 1009);  // no group file
  Put(GroupDir() / "group.005", "[Settings]\r\n");
  // With a net number the group file stays; net 0 removes it.
  EXPECT_EQ(DeleteNetworkGroupFiles(5, 3), 0);
  EXPECT_TRUE(fs::exists(GroupDir() / "group.005"));
  EXPECT_EQ(DeleteNetworkGroupFiles(5, 0), 0);
  EXPECT_FALSE(fs::exists(GroupDir() / "group.005"));
  EXPECT_EQ(DeleteUserCalendarFiles({"nobody"}), 0);
}
