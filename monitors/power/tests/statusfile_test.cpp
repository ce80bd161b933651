// The status file as the viewer reads it: bytes at their offsets, and the
// viewer's lock on a record holding the writer until it is released.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "korvpowermon/statusfile.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::powermon::StatusFacts;
using korv::powermon::StatusFile;

std::vector<unsigned char> Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path TempDir() {
  std::string t = korv::test::TempTemplate("powermon-XXXXXX");
  return fs::path(::mkdtemp(t.data()));
}

TEST(StatusFile, RecordsAtTheirOffsets) {
  const fs::path dir = TempDir();
  StatusFile f;
  ASSERT_TRUE(f.Open(dir.string(), 7));
  EXPECT_EQ(fs::path(f.Path()).filename(), "PowerMon0007.dat");
  struct Case {
    const char* what;
    StatusFacts facts;
    unsigned char state, value, action;
    int64_t actionTime;
  } cases[] = {
      {"running computer, no measurement", {3, 1, false, -1, false, false, 1700000000, 0}, 1, 0xFF, 0, 0},
      {"cpu 37 %", {4, 1, true, 37, false, false, 1700000001, 0}, 1, 0x25, 0, 0},
      {"use unknown", {5, 1, true, -1, false, false, 0, 0}, 1, 0xFF, 0, 0},
      {"stopped, action failed", {6, 2, false, -1, true, true, -5, 1700000100}, 0, 0xFF, 0, 1700000100},
      {"unknown, action not failed", {8, 0, false, -1, true, false, 0, 0}, 0xFF, 0xFF, 1, 0},
      {"no power control keeps no action time", {9, 1, false, -1, false, false, 0, 1700000200}, 1, 0xFF, 0, 0},
  };
  for (const Case& c : cases) ASSERT_TRUE(f.UpdateStatusRec(c.facts)) << c.what;
  const auto b = Bytes(f.Path());
  ASSERT_EQ(b.size(), 10u * 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t at = static_cast<size_t>(c.facts.index) * 32;
    EXPECT_EQ(b[at], 7);
    EXPECT_EQ(b[at + 1], 0);
    EXPECT_EQ(b[at + 2], c.facts.index);
    EXPECT_EQ(b[at + 3], 0);
    EXPECT_EQ(b[at + 4], c.state);
    EXPECT_EQ(b[at + 5], 0);
    EXPECT_EQ(b[at + 6], c.value);
    EXPECT_EQ(b[at + 7], c.action);
    int64_t change = 0, action = 0;
    std::memcpy(&change, &b[at + 8], 8);
    std::memcpy(&action, &b[at + 16], 8);
    EXPECT_EQ(change, c.facts.changeTime);  // sign-extended
    EXPECT_EQ(action, c.actionTime);
    for (size_t i = 24; i < 32; ++i) EXPECT_EQ(b[at + i], 0);
  }
  // Gaps read as zeros.
  for (size_t i = 0; i < 96; ++i) EXPECT_EQ(b[i], 0);
  // A new start empties the file.
  StatusFile again;
  ASSERT_TRUE(again.Open(dir.string(), 7));
  EXPECT_EQ(fs::file_size(again.Path()), 0u);
  StatusFile none;
  EXPECT_FALSE(none.UpdateStatusRec({}));
  EXPECT_FALSE(none.Open((dir / "missing").string(), 1));
  EXPECT_EQ(none.LastError(), ENOENT);
  fs::remove_all(dir);
}

TEST(StatusFile, ViewerLockHoldsTheWriterUntilReleased) {
  const fs::path dir = TempDir();
  StatusFile f;
  ASSERT_TRUE(f.Open(dir.string(), 1));
  // The viewer: its own open file and a lock on record 2.
  const int viewer = ::open(f.Path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(viewer, 0);
  struct flock lk {};
  lk.l_type = F_RDLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 64;
  lk.l_len = 32;
  ASSERT_EQ(::fcntl(viewer, F_OFD_SETLK, &lk), 0);
  // Other records are free.
  StatusFacts other{1, 1, false, -1, false, false, 0, 0};
  EXPECT_TRUE(f.UpdateStatusRec(other, 0));
  // A bounded wait gives up.
  StatusFacts held{2, 1, false, -1, false, false, 0, 0};
  EXPECT_FALSE(f.UpdateStatusRec(held, 300));
  EXPECT_TRUE(f.LastError() == EAGAIN || f.LastError() == EACCES);
  // Released after 700 ms: the writer goes on then.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    struct flock un = lk;
    un.l_type = F_UNLCK;
    ::fcntl(viewer, F_OFD_SETLK, &un);
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(f.UpdateStatusRec(held, 10000));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(600));
  release.join();
  ::close(viewer);
  EXPECT_EQ(Bytes(f.Path()).at(64 + 4), 1);
  fs::remove_all(dir);
}

}  // namespace
