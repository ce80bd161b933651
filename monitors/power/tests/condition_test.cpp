// When a target's event is raised: cycles of states and values, as the
// group's sweep and the measurement leave them.
#include <gtest/gtest.h>

#include <vector>

#include "korvpowermon/target.h"

namespace {

using namespace korv::powermon;

struct Step {
  int state;
  int value;
  bool met;
};

// One cycle as the group runs it: the sweep sets the state, the
// measurement moves the value on.
void Cycle(ComputerTarget& t, const Step& s) {
  t.SetState(s.state);
  t.prevValue = t.value;
  t.value = s.value;
}

TEST(Condition, UsageTypesFireOnEnteringTheRange) {
  struct Case {
    const char* what;
    int type, threshold, direction, usageFailure;
    std::vector<Step> steps;
  } cases[] = {
      {"cpu at or above 80: enters once, leaves without event", kCpuUse, 80, 1, 0,
       {{kRunning, 50, false}, {kRunning, 85, true}, {kRunning, 90, false}, {kRunning, 70, false}}},
      {"memory at or below 20", kPhysicalMemoryUse, 20, 0, 0,
       {{kRunning, 30, false}, {kRunning, 20, true}, {kRunning, 25, false}, {kRunning, 5, true}}},
      {"unreadable counts once when it was out of range", kCpuUse, 80, 1, 1,
       {{kRunning, 50, false}, {kRunning, -1, true}, {kRunning, -1, false}, {kRunning, 90, false}}},
      {"unreadable ignored without the failure flag, readable again in range", kCpuUse, 80, 1, 0,
       {{kRunning, 50, false}, {kRunning, -1, false}, {kRunning, 90, true}}},
      {"back from stopped already in range", kDiskUse, 90, 1, 0,
       {{kRunning, 10, false}, {kStopped, -1, false}, {kRunning, 95, true}, {kRunning, 96, false}}},
      {"back from stopped, unreadable, failure flag", kDiskUse, 90, 1, 1,
       {{kRunning, 10, false}, {kStopped, -1, false}, {kRunning, -1, true}}},
      {"first cycle after an unknown state", kCpuUse, 80, 1, 0, {{kUnknown, -1, false}, {kRunning, 95, false}}},
      {"stopped computers are not measured", kCpuUse, 80, 1, 1, {{kRunning, 90, false}, {kStopped, -1, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComputerTarget t;
    t.monitorType = c.type;
    t.cpuThreshold = t.memThreshold = t.diskThreshold = c.threshold;
    t.cpuDirection = t.memDirection = t.diskDirection = c.direction;
    t.usageFailure = c.usageFailure;
    t.SetState(kRunning);  // the cycle before the table
    t.value = c.steps.front().value;
    int n = 0;
    for (const Step& s : c.steps) {
      Cycle(t, s);
      if (n++ == 0) continue;  // the first step only sets the scene
      EXPECT_EQ(t.CheckCondition(false), s.met) << "cycle " << n;
    }
  }
}

TEST(Condition, StatesAndTheOthersStopped) {
  ComputerTarget up;
  up.monitorType = kDetectRunning;
  ComputerTarget down;
  down.monitorType = kDetectStopped;
  for (auto* t : {&up, &down}) t->SetState(kRunning);
  EXPECT_FALSE(up.CheckCondition(false));  // unknown before: no change seen
  EXPECT_TRUE(up.CheckCondition(true));    // a report cycle tells the state
  for (auto* t : {&up, &down}) t->SetState(kStopped);
  EXPECT_FALSE(up.CheckCondition(false));
  EXPECT_TRUE(down.CheckCondition(false));
  for (auto* t : {&up, &down}) t->SetState(kStopped);
  EXPECT_FALSE(down.CheckCondition(false));  // no change
  for (auto* t : {&up, &down}) t->SetState(kUnknown);
  EXPECT_FALSE(down.CheckCondition(false));
  EXPECT_FALSE(up.CheckCondition(false));

  ComputerTarget last;
  last.monitorType = kOthersStopped;
  last.SetOthersState(false);
  EXPECT_FALSE(last.CheckCondition(false));  // first evaluation
  last.SetOthersState(true);
  EXPECT_TRUE(last.CheckCondition(false));   // all others just stopped
  last.SetOthersState(true);
  EXPECT_FALSE(last.CheckCondition(false));  // still stopped: once only
  EXPECT_TRUE(last.CheckCondition(true));    // but a report cycle says so
  last.SetOthersState(false);
  EXPECT_FALSE(last.CheckCondition(false));
}

TEST(Condition, ChangeTimeMovesWithTheStateOnly) {
  ComputerTarget t;
  t.SetState(kRunning);
  const int32_t first = t.changeTime;
  EXPECT_GT(first, 0);
  t.changeTime = 1;
  t.SetState(kRunning);
  EXPECT_EQ(t.changeTime, 1);
  t.SetState(kStopped);
  EXPECT_GT(t.changeTime, 1);
  EXPECT_EQ(t.DriveText(), "C:");
  t.drive = "D:";
  EXPECT_EQ(t.DriveText(), "D:");
}

}  // namespace
