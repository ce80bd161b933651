// The working threshold setting: defaults by kind, unit and drive size, the
// property dialog's bounds by kind, size and system drive (the exact
// truncated products included), and the level track bars' order rule.
#include <gtest/gtest.h>

#include "Dskmondat.h"
#include "korv/diskgrped/DiskcapSetting.h"
#include "korv/test/fixture.h"

namespace {

// A group reads the lamp converter setting: a root of its own.
class DiskcapSetting : public korv::test::KorvTest {};

using diskgrped::ApplyLevelOrder;
using diskgrped::ComputeBounds;
using diskgrped::TruncatedProduct;

korv::drives::MonitorDrive Drive(uint64_t mb, bool system = false) {
  korv::drives::MonitorDrive d;
  d.rootPath = system ? "/" : "/srv";
  d.label = "L";
  d.fileSystem = "ext4";
  d.fsFlags = 4096;
  d.driveType = kDriveFixed;
  d.systemDrive = system;
  d.totalBytes = mb << 20;
  return d;
}

TEST_F(DiskcapSetting, DefaultsByKindUnitAndSize) {
  struct Case {
    int kind, unit, limitType;
    uint64_t mb;
    int64_t lev0, lev1, lev2, lev3;
    int wantLimitType;
  } cases[] = {
      {1, 0, 1, 1000, 90, 60, 70, 80, 0},  // rate: the limit unit becomes MB
      {0, 0, 0, 1000, 10, 40, 30, 20, 0},
      {1, 1, 0, 1000, 900, 600, 700, 800, 0},
      {0, 1, 0, 1000, 100, 400, 300, 200, 0},
      {1, 1, 0, 1, 1, 1, 1, 1, 0},  // everything ends as 1
      {1, 1, 1, 1000, 921600, 614400, 716800, 819200, 1},
      // 5 TiB in kB: past 32 bits.
      {1, 1, 1, 5ull << 20, 4831838208LL, 3221225472LL, 3758096384LL, 4294967296LL, 1},
      {0, 1, 0, 3, 1, 2, 1, 1, 0},  // ceil(0.3)=1 ... ceil(1.2)=2, free order keeps them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.unit << "/" << c.limitType << "/" << c.mb);
    TKorvDiskcapmonGrp g("/nonexistent");
    g.DiskcapLimitType = c.limitType;
    TKorvDiskcapSetting s(c.kind, c.unit, g);
    s.SetDefaults(Drive(c.mb));
    EXPECT_EQ(s.DiskcapLimitType, c.wantLimitType);
    EXPECT_EQ(s.Level[0], c.lev0);
    EXPECT_EQ(s.Level[1], c.lev1);
    EXPECT_EQ(s.Level[2], c.lev2);
    EXPECT_EQ(s.Level[3], c.lev3);
    EXPECT_EQ(s.TotalVolMB, static_cast<int64_t>(c.mb));
    EXPECT_EQ(s.RootPath, "/srv");
  }
}

TEST_F(DiskcapSetting, BoundsByKindSizeAndSystemDrive) {
  struct Case {
    int kind;
    uint64_t mb;
    bool system;
    int64_t minRate, maxRate, defRate, minMB, maxMB, defMB, minKB, maxKB;
  } cases[] = {
      {1, 1000, true, 1, 90, 90, 10, 900, 900, 10240, 921600},
      {1, 1000, false, 1, 99, 90, 10, 989, 900, 10240, 1013759},
      {0, 1000, false, 1, 99, 10, 10, 989, 100, 10240, 1013759},
      {0, 1000, true, 10, 99, 10, 100, 989, 100, 102400, 1013759},
      // A 100 MB drive: 99 % of it truncated from the double below 0.99.
      {1, 100, false, 1, 99, 90, 1, 98, 90, 1024, 101375},
      {1, 1, false, 1, 99, 90, 1, 1, 1, 10, 1013},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.mb << "/" << c.system);
    const auto b = ComputeBounds(c.kind, c.mb, c.mb * 1024, c.system);
    EXPECT_EQ(b.minRate, c.minRate);
    EXPECT_EQ(b.maxRate, c.maxRate);
    EXPECT_EQ(b.defaultRate, c.defRate);
    EXPECT_EQ(b.minMB, c.minMB);
    EXPECT_EQ(b.maxMB, c.maxMB);
    EXPECT_EQ(b.defaultMB, c.defMB);
    EXPECT_EQ(b.minKB, c.minKB);
    EXPECT_EQ(b.maxKB, c.maxKB);
  }
  EXPECT_EQ(TruncatedProduct(1000, 0.9), 900u);
  EXPECT_EQ(TruncatedProduct(1000, 0.1), 100u);
  EXPECT_EQ(TruncatedProduct(100, 0.99), 98u);
  // Past 32 bits, exact: 5 TiB in kB.
  EXPECT_EQ(TruncatedProduct(5ull << 30, 0.9), 4831838208u);
}

TEST_F(DiskcapSetting, LevelDragRules) {
  struct Case {
    int kind;
    int64_t in1, in2, in3, out1, out2, out3;
  } cases[] = {
      {1, 75, 70, 80, 70, 70, 80},  // used: level 1 dragged above level 2 snaps back
      {1, 60, 70, 50, 50, 50, 50},  // used: level 3 below the others pushes them down
      {1, 60, 70, 80, 60, 70, 80},
      {0, 25, 30, 20, 30, 30, 20},  // free: level 1 below level 2 snaps back
      {0, 40, 30, 50, 50, 50, 50},  // free: level 3 above the others pushes them up
  };
  for (const Case& c : cases) {
    int64_t l1 = c.in1, l2 = c.in2, l3 = c.in3;
    ApplyLevelOrder(c.kind, l1, l2, l3);
    EXPECT_EQ(l1, c.out1);
    EXPECT_EQ(l2, c.out2);
    EXPECT_EQ(l3, c.out3);
  }
}

TEST_F(DiskcapSetting, DriveIdentityFromTheGroupAndCleared) {
  TKorvDiskcapmonGrp g("/nonexistent");
  g.RootPath = "/data";
  g.TotalVolMB = 5242880;
  g.DiskcapLimitLev0 = 5000000000LL;
  g.SystemDrive = true;
  TKorvDiskcapSetting s(0, 1, g);
  EXPECT_EQ(s.RootPath, "/data");
  EXPECT_EQ(s.TotalVolMB, 5242880);
  EXPECT_EQ(s.Level[0], 5000000000LL);
  EXPECT_EQ(s.DiskcapMonType, 0);
  s.ClearDrive();
  EXPECT_TRUE(s.RootPath.empty());
  EXPECT_EQ(s.TotalVolMB, 0);
  EXPECT_FALSE(s.SystemDrive);
  EXPECT_EQ(s.Level[0], 5000000000LL);  // the values stay
}

}  // namespace
