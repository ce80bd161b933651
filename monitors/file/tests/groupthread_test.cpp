// The group thread's timing and flags: the next check of a deadline group,
// the file move tool's flag, the forced copy-and-move request taken once,
// and a whole worker ending at the stop.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "fmon_fixture.h"
#include "korv/test/readwatch.h"
#include "korvmon/frame.h"

using namespace korv::filemon;
using fmontest::FileMonTest;
namespace fs = std::filesystem;

namespace {

class GroupThreadTest : public FileMonTest {
 protected:
  static std::time_t At(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return std::mktime(&t);
  }
};

TEST_F(GroupThreadTest, NextCheckOfADeadlineGroup) {
  WriteDat("[g]\nId=late\nFileMonType=4\nMonitorInterval=7\n");
  Load();
  auto& g = Group();
  // Tuesday 2024-03-05 10:00.
  const std::time_t now = At(2024, 3, 5, 10, 0);
  struct Case {
    const char* name;
    int type, month, day, hour, minute, weekDay;
    std::time_t want;
  } cases[] = {
      {"daily, passed today", 3, 0, 1, 9, 30, 0, At(2024, 3, 6, 9, 30)},
      {"daily, later today", 3, 0, 1, 11, 15, 0, At(2024, 3, 5, 11, 15)},
      {"hourly", 4, 0, 1, 0, 45, 0, At(2024, 3, 5, 10, 45)},
      {"hourly, this minute", 4, 0, 1, 0, 0, 0, At(2024, 3, 5, 11, 0)},
      {"weekly, Monday (2) passed", 2, 0, 1, 8, 0, 2, At(2024, 3, 11, 8, 0)},
      {"weekly, Friday (6)", 2, 0, 1, 8, 0, 6, At(2024, 3, 8, 8, 0)},
      {"weekly, Tuesday earlier", 2, 0, 1, 9, 0, 3, At(2024, 3, 12, 9, 0)},
      {"monthly, passed", 1, 0, 1, 0, 0, 0, At(2024, 4, 1, 0, 0)},
      {"monthly, ahead", 1, 0, 20, 18, 0, 0, At(2024, 3, 20, 18, 0)},
      {"yearly, passed", 0, 1, 15, 12, 0, 0, At(2025, 1, 15, 12, 0)},
      {"yearly, ahead", 0, 12, 24, 12, 0, 0, At(2024, 12, 24, 12, 0)},
      {"interval", 5, 0, 1, 0, 0, 0, now + 7},
  };
  for (const auto& c : cases) {
    g.m_nArriveExpType = c.type;
    g.m_nArriveMonth = c.month;
    g.m_nArriveDay = c.day;
    g.m_nArriveHour = c.hour;
    g.m_nArriveMinute = c.minute;
    g.m_nArriveWeekDay = c.weekDay;
    EXPECT_EQ(CalcNextCheckTime(g, now), c.want) << c.name;
  }
}

TEST_F(GroupThreadTest, MoveToolFlagAndForcedCopyRequestTakenOnce) {
  Load();
  EXPECT_FALSE(IsFFMoveRunning(ctx_));
  Key("Setting\\FileMon", "RunningFFMove", 1);
  EXPECT_TRUE(IsFFMoveRunning(ctx_));
  EXPECT_TRUE(IsFFMoveRunning(ctx_));  // read, not taken

  Key("Setting\\FileMon", "ForcedCopyAndMove", 1);
  EXPECT_TRUE(TakeForcedCopyAndMove(ctx_));
  EXPECT_FALSE(TakeForcedCopyAndMove(ctx_));
}

TEST_F(GroupThreadTest, ForcedCopyAndMoveCountsEveryPresentFile) {
  Write(Watch() / "old.txt", "o");
  Write(Watch() / "empty.txt", "");
  WriteDat("[g]\nId=cm\nFileMonType=5\nFileCount=1\nMonFile0=520,0," + (Watch() / "*.*").string() + ",0\n");
  Load();
  auto& g = Group();
  g.m_entries[0]->TakeSnapshot(kCreateOrUpdate, *list_);
  CKorvRecord record("FileMon", {}, korv::stats::MonitorRecordField);
  bool handled = true;
  CheckCycle(g, record, handled, false);
  EXPECT_TRUE(Records("FileMon").empty());  // nothing new
  CheckCycle(g, record, handled, true);
  const auto rows = Records("FileMon");
  ASSERT_EQ(rows.size(), 1u);  // the present, non-empty file
  EXPECT_EQ(rows[0].back(), (Watch() / "old.txt").string());
  EXPECT_EQ(list_->m_nTryOpenCount, 2);  // restored
}

// A cycle that finds many new files, in two entries, waits the open test's
// interval once for them all, not once a file, and reports each that
// passes; one still open for writing is held back until it is closed.
TEST_F(GroupThreadTest, OneCycleTestsItsNewFilesTogetherAndHoldsBackOneStillBeingWritten) {
  WriteDat("[g]\nId=many\nFileMonType=0\nFileCount=2\nMonFile0=520,0," + (Watch() / "*.dat").string() +
           ",0\nMonFile1=520,0," + (Watch() / "*.log").string() + ",0\n");
  Load();
  auto& g = Group();
  for (auto& e : g.m_entries) e->TakeSnapshot(kCreate, *list_);
  // One wait of a second: a wait a file would make eight seconds.
  list_->m_nTryOpenCount = 2;
  list_->m_nTryOpenInterval = 1000;
  for (int i = 0; i < 4; ++i) {
    Write(Watch() / ("a" + std::to_string(i) + ".dat"), "d");
    Write(Watch() / ("b" + std::to_string(i) + ".log"), "l");
  }
  const fs::path slow = Watch() / "slow.dat";
  auto child = korv::test::ForkChild([&] {
    int fd = ::open(slow.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return 1;
    (void)!::write(fd, "part", 4);
    ::sleep(60);
    return 0;
  });
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(slow) && fs::file_size(slow) == 4; }));
  CKorvRecord record("FileMon", {}, korv::stats::MonitorRecordField);
  bool handled = true;
  const auto t0 = std::chrono::steady_clock::now();
  CheckCycle(g, record, handled, false);
  const auto took = std::chrono::steady_clock::now() - t0;
  auto reported = [&] {
    std::set<std::string> names;
    for (const auto& row : Records("FileMon")) names.insert(fs::path(row.back()).filename().string());
    return names;
  };
  EXPECT_EQ(reported(), (std::set<std::string>{"a0.dat", "a1.dat", "a2.dat", "a3.dat", "b0.log", "b1.log", "b2.log",
                                               "b3.log"}));
  EXPECT_LT(took, std::chrono::seconds(4)) << "the interval was waited for each file";
  EXPECT_EQ(Count(OpLog(), "402-"), 8u) << OpLog();
  ::kill(child.pid, SIGKILL);
  korv::test::WaitChild(child);
  // Closed: the next cycle reports it, and only it.
  CheckCycle(g, record, handled, false);
  EXPECT_EQ(reported().count("slow.dat"), 1u);
  EXPECT_EQ(Records("FileMon").size(), 9u);
}

TEST_F(GroupThreadTest, WorkerFindsAFileAndEndsAtTheStop) {
  WriteDat("[g]\nId=w\nFileMonType=0\nMonitorInterval=1\nFileCount=1\nMonFile0=520,0," + (Watch() / "*.*").string() +
           ",0\n");
  Load();
  auto& g = Group();
  korv::test::ReadWatch listed(Watch());
  ASSERT_TRUE(listed.Armed());
  std::thread worker([&] { FileMonGroupThread(g); });
  // What the first pass lists is there already: the file comes after it.
  EXPECT_TRUE(listed.WaitRead());
  Write(Watch() / "x.txt", "x");
  EXPECT_TRUE(korv::test::WaitFor([&] { return OpLog().find("402-") != std::string::npos; },
                                  std::chrono::seconds(10)));
  const auto t0 = std::chrono::steady_clock::now();
  korv::mon::ProcessStop().Set();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(Records("FileMon").size(), 1u);
}

// Names from the watched folder go into the log with their control bytes and
// bytes that are not UTF-8 escaped: no forged line, no other file's name.
TEST_F(GroupThreadTest, HostileNamesCannotForgeLogLines) {
  WriteDat("[g]\nId=w\nFileMonType=0\nMonitorInterval=1\nFileCount=1\nMonFile0=520,0," + (Watch() / "*.*").string() +
           ",0\n");
  Load();
  auto& g = Group();
  std::thread worker([&] { FileMonGroupThread(g); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Write(Watch() / "line\n402-I FORGED", "x");
  Write(Watch() / "bad\xff.txt", "x");
  Write(Watch() / "bad?.txt", "x");  // the name a lossy conversion would show
  EXPECT_TRUE(korv::test::WaitFor([&] { return Count(OpLog(), "402-") >= 3; }, std::chrono::seconds(10))) << OpLog();
  korv::mon::ProcessStop().Set();
  worker.join();
  const std::string op = OpLog();
  EXPECT_NE(op.find((Watch() / "line").string() + "\\x0a402-I FORGED"), std::string::npos) << op;
  EXPECT_NE(op.find((Watch() / "bad").string() + "\\xff.txt"), std::string::npos) << op;
  EXPECT_EQ(Count(op, (Watch() / "bad?.txt").string()), 1u) << op;
  for (size_t p = op.find('\n'); p != std::string::npos; p = op.find('\n', p + 1))
    EXPECT_NE(op.compare(p + 1, 12, "402-I FORGED"), 0) << op;
}

}  // namespace
