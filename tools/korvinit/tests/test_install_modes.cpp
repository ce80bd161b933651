// What the real korvinit create leaves when root runs it, as a package's
// set-up does, under a narrow and a wide umask and over a system root that
// was there before: every path under the system root and the installation
// folder has the owner, group and mode of its kind, the program folders
// being the one named exception.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "korv/process.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/modes.h"

namespace {

namespace fs = std::filesystem;

TEST(InstallModesTest, RootMadeInstallationFollowsTheRuleWhateverTheUmask) {
  const long account = korv::KorvaneUid(), group = korv::KorvaneGid();
  if (::geteuid() != 0 || account < 0 || group < 0) GTEST_SKIP() << "needs root and the korvane account";
  struct Case {
    const char* umask;
    bool sysrootThere;  // made before, root:root 0755, as a package or the account's home makes it
  };
  for (const Case c : {Case{"022", true}, Case{"077", false}, Case{"000", false}}) {
    SCOPED_TRACE(c.umask);
    korv::test::TempInstallation base(false);
    const fs::path sysroot = base.Base() / "var-lib-korvane";
    if (c.sysrootThere) ASSERT_EQ(::mkdir(sysroot.c_str(), 0755), 0);
    korv::SpawnOptions o;
    o.env = {{"KORVANE_SYSROOT", sysroot.string()}};
    o.stdoutSpec = korv::StdioSpec::Null();
    const std::string init = korv::test::BuiltProgram("korvinit").string();
    auto p = korv::Process::Spawn({"/bin/sh", "-c", std::string("umask ") + c.umask + "; exec \"$0\" create \"$1\"",
                                   init, (sysroot / "Korvane").string()},
                                  o);
    ASSERT_TRUE(p);
    ASSERT_EQ(korv::test::EndCode(*p, 60000), 0);
    ASSERT_TRUE(fs::exists(sysroot / "registry.db"));
    ASSERT_TRUE(fs::is_symlink(sysroot / "Korvane" / "program" / "alertcore"));
    for (const std::string& bad : korv::test::ModeRuleViolations(sysroot, sysroot / "Korvane",
                                                                static_cast<uid_t>(account), static_cast<gid_t>(group)))
      ADD_FAILURE() << bad;
  }
}

}  // namespace
