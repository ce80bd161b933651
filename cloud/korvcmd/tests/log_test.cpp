#include "korvcmd/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "korv/test/fixture.h"
#include "korvcmd/config.h"

using namespace korvcmd;

TEST(CloudLog, LineFormat) {
  setenv("TZ", "UTC0", 1);
  tzset();
  const auto t = std::chrono::system_clock::from_time_t(9 * 3600 + 5 * 60 + 3) + std::chrono::nanoseconds(1900);
  EXPECT_EQ(FormatLogLine(t, 418, "m"), "1970/01/01 09:05:03.000001 01a2|m");
  EXPECT_EQ(FormatLogLine(t, 74565, "m"), "1970/01/01 09:05:03.000001 12345|m");
}

TEST(CloudLog, PublicLogThatIsAFolderWarnsInTheDebugLog) {
  korv::test::TempInstallation t(false);
  std::filesystem::create_directory(t.Base() / "lineworkscmd.log");
  LogPath = t.Base().string();
  LogChannel ch;
  PubLogPut(ch, "4000-E x,,,,,引数エラー,");
  ch.Close();
  auto line = ch.Take();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("|Warning: Failed to open \"" + (t.Base() / "lineworkscmd.log").string() + "\": opening log file: "),
            std::string::npos) << *line;
}

// Twenty processes write one public log near its limit: every line whole,
// one backup generation, none lost.
TEST(CloudLog, TwentyWritersNearTheLimit) {
  korv::test::TempInstallation t(false);
  LogPath = t.Base().string();
  LogSizeLimit = 4096;
  const std::string log = (t.Base() / "lineworkscmd.log").string();
  korv::test::WriteFileBytes(log, std::string(4000, '#') + "\n");
  std::vector<korv::test::Child> kids;
  for (int i = 0; i < 20; ++i)
    kids.push_back(korv::test::ForkChild([i] {
      LogChannel ch;
      PubLogPut(ch, "4005-I o,run" + std::to_string(i) + ",メンバー,投稿,u@x,," + std::string(150, 'p'));
      ch.Close();
      return ch.Take() ? 1 : 0;  // no warning
    }));
  for (auto& k : kids) EXPECT_EQ(korv::test::WaitChild(k), 0);
  const std::string all = korv::test::ReadFileBytes(log.c_str()) + korv::test::ReadFileBytes(log + ".1");
  const std::regex line(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} [0-9a-f]{4,}\|4005-I o,run(\d+),メンバー,投稿,u@x,,p{150}$)");
  std::set<int> seen;
  std::istringstream in(all);
  std::string l;
  while (std::getline(in, l)) {
    if (l[0] == '#') continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    seen.insert(std::stoi(m[1]));
  }
  EXPECT_FALSE(std::filesystem::exists(log + ".2"));
  // Twenty lines of about 230 bytes fit the live file and its one backup.
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_LT(std::filesystem::file_size(log), 4096u);
}
