// Pictures of a position and the clean-up of the picture folders.
#include <sys/stat.h>
#include <utime.h>

#include <regex>

#include "korv/test/viscasim.h"
#include "korvmotion/evireadcmd.h"
#include "korvmotionmon/monitor.h"
#include "motion_burst.h"
#include "motion_support.h"

namespace {

using namespace motiontest;
using korv::motion::RefreshFolder;

// A zoom burst on the simulated camera: four pictures, the zoom at 0, 512
// and 1023 for the second to fourth, then back; detection stopped meanwhile
// and started again.
TEST(CaptureBurst, ZoomChangeTakesCountPlusOnePictures) {
  korv::test::TempInstallation inst;
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  korv::test::ViscaSim sim(1);
  std::string first;
  std::time_t when = 0;
  ASSERT_NO_FATAL_FAILURE(TakeMotionBurst(inst, sim, &first, &when));
  ASSERT_FALSE(first.empty());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(inst.Install() / "Image" / "Motion")) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], first);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(names[size_t(i)].ends_with("_000" + std::to_string(i + 1) + ".jpg")) << names[size_t(i)];
  std::vector<std::string> zooms;
  for (const auto& p : sim.Packets())
    if (p.rfind("81010447", 0) == 0) zooms.push_back(p);
  EXPECT_EQ(zooms, (std::vector<std::string>{"8101044700000000ff", "8101044700020000ff",
                                             "8101044700030f0fff", "810104470001020cff"}));
  EXPECT_EQ(sim.CountPackets("8101070610ff"), 2);  // stopped, then started again
  EXPECT_TRUE(sim.State(1).mdRunning);
  EXPECT_EQ(sim.State(1).zoom, 300);
}

class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvrefresh-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Make(const std::string& name, size_t bytes, std::time_t mtime) {
    korv::test::WriteFileBytes(dir_ / name, std::string(bytes, 'x'));
    utimbuf t{mtime, mtime};
    ::utime((dir_ / name).c_str(), &t);
  }
  static std::time_t At(int y, int m, int d, int h = 12) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_isdst = -1;
    return std::mktime(&t);
  }
  fs::path dir_;
};

TEST_F(RefreshTest, CycleTable) {
  const std::time_t now = At(2026, 2, 15);
  struct Case {
    int type, cycle;
    std::time_t mtime;
    bool deleted;
  } cases[] = {
      {1, 3, At(2026, 2, 11, 23), true},  {1, 3, At(2026, 2, 12, 0), false}, {1, 3, At(2026, 2, 14), false},
      {2, 1, At(2026, 2, 7, 23), true},   {2, 1, At(2026, 2, 8, 1), false},
      {3, 3, At(2025, 11, 30), true},     {3, 3, At(2025, 12, 1, 0), false},       {3, 1, At(2026, 1, 31), true},
      {3, 14, At(2024, 12, 31), true},    {3, 14, At(2025, 1, 1, 1), false},
  };
  for (const auto& c : cases) {
    Make("MD_pc_01_a_x_0000_0001.jpg", 10, c.mtime);
    std::vector<std::string> deleted;
    ASSERT_TRUE(RefreshFolder(dir_.string(), c.type, c.cycle, now, nullptr, &deleted));
    EXPECT_EQ(!deleted.empty(), c.deleted) << c.type << "/" << c.cycle << " " << std::ctime(&c.mtime);
    fs::remove(dir_ / "MD_pc_01_a_x_0000_0001.jpg");
  }
}

TEST_F(RefreshTest, KilobytesAndWhatCounts) {
  const std::time_t now = At(2026, 2, 15);
  Make("MD_a.jpg", 60 * 1024, now);
  Make("CP_b.jpg", 40 * 1024, now);
  std::vector<std::string> deleted;
  ASSERT_TRUE(RefreshFolder(dir_.string(), 4, 100, now, nullptr, &deleted));
  EXPECT_TRUE(deleted.empty());  // exactly 100 KB
  Make("CP_b.jpg", 50 * 1024, now);
  // Not pictures of the monitor: never counted, never deleted.
  Make("notes.txt", 500 * 1024, 0);
  Make("MD_c.png", 10, 0);
  fs::create_directories(dir_ / "MD_dir.jpg");
  const fs::path outside = dir_.parent_path() / ("korvrefresh-outside-" + std::to_string(::getpid()) + ".jpg");
  korv::test::WriteFileBytes(outside, "keep");
  fs::create_symlink(outside, dir_ / "MD_link.jpg");
  ASSERT_TRUE(RefreshFolder(dir_.string(), 4, 100, now, nullptr, &deleted));
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"CP_b.jpg", "MD_a.jpg"}));
  EXPECT_TRUE(fs::exists(dir_ / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "MD_c.png"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(dir_ / "MD_link.jpg"));
  fs::remove(outside);
}

// A folder setting that is empty, relative or the root loses nothing.
TEST_F(RefreshTest, MisconfiguredFolderIsRefused) {
  Make("MD_old.jpg", 10, 0);
  const std::string cwdBefore = fs::current_path();
  fs::current_path(dir_);
  for (const char* f : {"", ".", "Image", "/", "//"})
    EXPECT_FALSE(RefreshFolder(f, 1, 1, std::time(nullptr), nullptr)) << f;
  fs::current_path(cwdBefore);
  EXPECT_TRUE(fs::exists(dir_ / "MD_old.jpg"));
  EXPECT_TRUE(RefreshFolder(dir_.string(), 0, 1, std::time(nullptr), nullptr));
  EXPECT_TRUE(fs::exists(dir_ / "MD_old.jpg"));
}

}  // namespace
