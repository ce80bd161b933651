// CP932 request mails of the eight commands and their replies, byte for
// byte, run in turn on an installation korvinit made. KORV_UPDATE_GOLDEN=1
// writes the replies anew (to be read before they are committed).
#include <cstdlib>

#include "korv/test/nondefault.h"
#include "netdat.h"
#include "wcnet_test_support.h"

using namespace wcnet_test;

namespace {

// Replays the stored request files one after another against a single installation and compares
// each reply with its golden file. What one request stores is still there for the next, so the
// order of the files is part of the test. After the second request the stored net is also read
// back through the class library, which checks the files themselves and not just the reply. The
// TKorvRegDat state is reset before and after the test so that nothing passes between tests.
class WcnetFixtures : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
};

TEST_F(WcnetFixtures, EightCommandsReplyByteForByte) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  ASSERT_TRUE(korv::test::OwnCommonCalendar(Install(), "[WeekDay]\r\nWeekDay=1,0,0,0,0,0,1\r\n[Days]\r\n", "lib"));
  ASSERT_TRUE(korv::test::OwnCommonSchedule(Install(),
                                            "[ScheduleWeekDay]\r\n0=1,1,1,1,0,0,0,0,0,0,0,0,0\r\n"
                                            "23=0,0,0,0,0,1,0,0,0,0,0,0,1\r\n"
                                            "[ScheduleHoliDay]\r\n12=1,1,1,1,1,1,1,1,1,1,1,1,1\r\n"));
  const fs::path data = WCNET_TEST_DATA;
  const bool update = std::getenv("KORV_UPDATE_GOLDEN") && std::string(std::getenv("KORV_UPDATE_GOLDEN")) == "1";
  std::vector<fs::path> requests;
  for (const auto& e : fs::directory_iterator(data / "requests")) requests.push_back(e.path());
  // A directory iterator promises no order, so the sort sets the run order. It compares text: a
  // file named "10-..." would run before "2-NEntry".
  std::sort(requests.begin(), requests.end());
  ASSERT_EQ(requests.size(), 8u);
  for (const fs::path& r : requests) {
    SCOPED_TRACE(r.filename().string());
    korv::test::WebRun run =
        korv::test::RunWebProgram(Install(), "wcnet", korv::test::ReadFileBytes(r), r.stem().string() + ".txt");
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    ASSERT_EQ(run.replies.size(), 1u);
    const fs::path golden = data / "replies" / (r.stem().string() + ".txt");
    // In update mode the comparison below reads back what was just written, so a changed reply
    // doesn't fail here.
    if (update) korv::test::WriteFileBytes(golden, run.Reply());
    EXPECT_EQ(run.Reply(), korv::test::ReadFileBytes(golden));
    if (r.stem() == "2-NEntry") {
      // The stored net as the class library reads it.
      TKorvRegDat::Reset();
      TKorvNet net("001");
      net.Load((Install() / "lib/group/group.001").string(), "0003");
      EXPECT_EQ(net.Comment, "夜間の連絡網");
      EXPECT_EQ(net.CmdNotify, "\"/usr/bin/logger\" -t 通知");
      EXPECT_TRUE(net.UseMailConfirm);
      EXPECT_EQ(net.ReplyAddr, "ops@example.org");
      EXPECT_EQ(net.Count(), 2);
      TKorvCalender cal;
      cal.LoadFromFile((Install() / "lib/calender/0003.001").string());
      // A Thursday and a Tuesday, so neither result can come from a weekend rule.
      EXPECT_TRUE(cal.IsDayOff(2026, 12, 31));
      EXPECT_FALSE(cal.IsDayOff(2026, 11, 3));
      EXPECT_TRUE(fs::exists(Install() / "service/lib/calender/0003.001"));
    }
  }
}

}  // namespace
