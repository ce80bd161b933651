// The order of the log kinds and the debug logs of the two log folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "korv/test/fixture.h"
#include "korv/viewdata/logkinds.h"

namespace fs = std::filesystem;
using namespace korv::logview;

TEST(LogKindOrder, AscendingByIndexWithTheUnreadLast) {
  struct Case {
    std::vector<int> in, out;
  };
  const std::vector<Case> cases = {
      {{3, -1, 1, 2}, {1, 2, 3, -1}}, {{}, {}}, {{5}, {5}}, {{2, 0, 1}, {0, 1, 2}},
      {{-1, 4, -1, 0}, {0, 4, -1, -1}}, {{7, 7, 1}, {1, 7, 7}},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<TKorvOptionLog>> kinds;
    for (int i : c.in) {
      kinds.push_back(std::make_unique<TKorvOptionLog>("k" + std::to_string(i)));
      kinds.back()->Index = i;
    }
    SortLogKindsByIndex(kinds);
    std::vector<int> got;
    for (auto& k : kinds) got.push_back(k->Index);
    EXPECT_EQ(got, c.out);
  }
}

class DebugLogs : public korv::test::KorvTest {};

TEST_F(DebugLogs, EveryLogOfBothFoldersInDebugModeOnly) {
  const fs::path log = Install() / "log", md = Install() / "md" / "log";
  fs::create_directories(log);
  fs::create_directories(md);
  for (const fs::path& p : {log / "a.log", log / "b.LOG", log / "c.txt", md / "m.log"})
    korv::test::WriteFileBytes(p, "x\n");
  struct Case {
    bool debug;
    std::string logDir, mdLogDir;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {false, log.string(), md.string(), {}},
      {true, log.string(), md.string(), {"a.log", "b.LOG", "m.log"}},
      {true, "", md.string(), {"m.log"}},
      {true, log.string(), "", {"a.log", "b.LOG"}},
  };
  for (const Case& c : cases) {
    TKorvDebugOptionLogList list;
    list.DebugMode = c.debug;
    list.LogDir = c.logDir;
    list.InstallDir = "/inst";
    list.MdLogDir = c.mdLogDir;
    list.MdInstallDir = "/md";
    list.Fill();
    std::vector<std::string> names;
    for (auto& d : list.Items()) {
      names.push_back(d->FileName);
      EXPECT_EQ(d->CopyDir, d->LogDir == c.mdLogDir ? "/md/Temp" : "/inst/temp");
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
  }
}
