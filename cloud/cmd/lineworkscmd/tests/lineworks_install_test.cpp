// The commands as `korvinit create` installs them: linked into V3/bin, with
// their configuration in V3/etc and their logs in the installation's log
// folder (never beside the program).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "korv/test/fixture.h"

namespace fs = std::filesystem;

class LineWorksInstall : public korv::test::KorvTest {};

TEST_F(LineWorksInstall, RunsFromV3BinOfACreatedInstallation) {
  const fs::path inst = Install().parent_path() / "site";
  ASSERT_TRUE(korv::test::KorvinitCreate(inst));
  for (const char* d : {"V3/bin", "V3/etc", "V3/var/log"}) EXPECT_TRUE(fs::is_directory(inst / d)) << d;
  ASSERT_TRUE(fs::exists(inst / "V3/bin/lineworkscmd"));
  ASSERT_TRUE(fs::exists(inst / "V3/bin/envresolve"));
  const std::string cmd = "'" + (inst / "V3/bin/lineworkscmd").string() + "' room post -roomID r -bot 1 -- x 2>" +
                          (inst / "err.txt").string();
  EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
  EXPECT_EQ(korv::test::ReadFileBytes(inst / "err.txt"),
            "Config error: not found file: " + (inst / "V3/etc/lineworkscmd.conf").string());
  // The root's installation folder (the first korvinit made) holds the logs.
  const fs::path logs = Install() / "log";
  EXPECT_FALSE(fs::exists(inst / "V3/var/log/lineworkscmd.log"));
  const std::string pub = korv::test::ReadFileBytes(logs / "lineworkscmd.log");
  EXPECT_NE(pub.find("|4001-E x,,,,,設定ファイルエラー,\n"), std::string::npos) << pub;
  EXPECT_NE(korv::test::ReadFileBytes(logs / "lineworkscmddbg.log").find("----- lineworkscmd.exe end. exitCode:1 -----"),
            std::string::npos);
}
