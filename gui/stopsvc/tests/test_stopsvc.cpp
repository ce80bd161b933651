// The service stop tool on an installation korvinit made, with the service
// control answered by a table (states seen in turn): the not-started
// warning, the refusal, a stop, a restart during the wait, and the file
// monitor's recorded user name cleared only after a stop.
#include <gtest/gtest.h>

#include <deque>

#include "forms_test_support.h"
#include "korv/registry.h"
#include "korv/stopsvc/StopMain.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace {

class StopSvcTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
  }
  static std::unique_ptr<korv::reg::Key> FileMon() {
    std::unique_ptr<korv::reg::Key> k;
    EXPECT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\FileMon", k),
              korv::reg::Status::Ok);
    return k;
  }
};

TEST_F(StopSvcTest, StopsAndClearsTheRecordedUser) {
  struct Case {
    const char* what;
    std::deque<uint32_t> states;  // status reads in turn (the last repeats)
    std::deque<QString> answers;
    QString box;                  // the first box's text
    int code;
    int stopRequests;
    bool userKept;
  } cases[] = {
      {"not started", {1}, {}, QStringLiteral("Korvane は開始していません"), 1, 0, true},
      {"refused", {4}, {"btnNo"}, QStringLiteral("サービスを停止してよろしいですか?"), 1, 0, true},
      {"stopped after a pending poll", {4, 3, 1}, {"btnYes"}, QStringLiteral("サービスを停止してよろしいですか?"), 0, 1,
       false},
      {"started again meanwhile", {4, 4}, {"btnYes"}, QStringLiteral("サービスを停止してよろしいですか?"), 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileMon()->SetString("CurrentUserName", "taro");
    std::deque<uint32_t> states = c.states;
    int stops = 0;
    TKorvServiceControl control;
    control.GetStatus = [&](KorvServiceStatus* s, uint32_t*) {
      s->dwCurrentState = states.front();
      if (states.size() > 1) states.pop_front();
      return 1;
    };
    control.Stop = [&](KorvServiceStatus*, uint32_t*) {
      ++stops;
      return 1;
    };
    formstest::BoxAnswerer boxes(c.answers);
    EXPECT_EQ(RunStopTool(&control), c.code);
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_EQ(boxes.seen[0].text, c.box);
    EXPECT_EQ(stops, c.stopRequests);
    std::string user;
    EXPECT_EQ(FileMon()->GetString("CurrentUserName", user) == korv::reg::Status::Ok, c.userKept);
  }
}

}  // namespace
