/*
 * Tests the number pool inside one process and across four child programs that draw at the same
 * time. The cases run the pool empty on purpose, since the draw that returns 0 proves how many
 * numbers were left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "mailconfids.h"

namespace fs = std::filesystem;

namespace {

class MailConfIds : public korv::test::KorvTest {};

TEST_F(MailConfIds, HandsOutEachNumberOnceUntilGivenBack) {
  std::set<int> seen;
  for (int i = 0; i < 255; ++i) {
    const int n = GetID();
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 255);
    EXPECT_TRUE(seen.insert(n).second) << n;
  }
  EXPECT_EQ(GetID(), 0);  // all in use
  DeleteID(77);
  DeleteID(0);    // ignored
  DeleteID(300);  // ignored
  // 77 is the one clear bit, so the search has to land on it; the 0 after it shows that 0 and 300
  // freed nothing.
  EXPECT_EQ(GetID(), 77);
  EXPECT_EQ(GetID(), 0);
  DeleteAllID();
  EXPECT_EQ(GetID(), 1);
  EXPECT_EQ(fs::status(Install() / "temp" / MAILCONFIDS_FILE).permissions() & fs::perms::others_all,
            fs::perms::none);
}

TEST_F(MailConfIds, NoTempFolderGivesNone) {
  fs::remove_all(Install() / "temp");
  EXPECT_EQ(GetID(), 0);
}

TEST_F(MailConfIds, FourProcessesNeverShareANumber) {
  std::vector<std::unique_ptr<korv::Process>> drawers;
  std::vector<fs::path> outs;
  for (int i = 0; i < 4; ++i) {
    korv::SpawnOptions o;
    outs.push_back(Install() / ("draw" + std::to_string(i) + ".txt"));
    o.stdoutSpec = korv::StdioSpec::ToFile(outs.back());
    drawers.push_back(korv::Process::Spawn({korv::test::BuiltProgram("mailconfids_child").string(), "63"}, o));
    ASSERT_TRUE(drawers.back());
  }
  // Waiting starts after all four were spawned, so their draws can overlap.
  for (auto& d : drawers) {
    auto st = d->Wait(60000);
    ASSERT_TRUE(st && st->Exited() && st->code == 0);
  }
  // A multiset keeps repeats, so a number drawn twice still counts towards 4 x 63 = 252 and shows
  // when the plain set comes out smaller.
  std::multiset<int> all;
  for (const auto& p : outs) {
    std::ifstream in(p);
    int n;
    while (in >> n) all.insert(n);
  }
  ASSERT_EQ(all.size(), 252u);
  EXPECT_EQ(all.count(0), 0u);
  EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), all.size());  // no number twice
  // Three are left for this process.
  EXPECT_NE(GetID(), 0);
  EXPECT_NE(GetID(), 0);
  EXPECT_NE(GetID(), 0);
  EXPECT_EQ(GetID(), 0);
}

}  // namespace
