// The commands as `korvinit create` installs them: linked into V3/bin, with
// their configuration in V3/etc and their logs in V3/var/log.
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
  const std::string pub = korv::test::ReadFileBytes(inst / "V3/var/log/lineworkscmd.log");
  EXPECT_NE(pub.find("|4001-E x,,,,,設定ファイルエラー,\n"), std::string::npos) << pub;
  EXPECT_NE(korv::test::ReadFileBytes(inst / "V3/var/log/lineworkscmddbg.log").find("----- lineworkscmd.exe end. exitCode:1 -----"),
            std::string::npos);
}
