// What `korvinit create` leaves: every entry below the system root and the
// installation folder, by relative path, with its kind and mode and the
// SHA-256 of its bytes (but for the key it draws at random, the registry's
// shared index and the reads kept under its name). The temporary folders
// and the build folder the program links lead into read as tokens, in
// paths and in the bytes hashed.
#include <gtest/gtest.h>

#include "golden.h"
#include "korv/test/fixture.h"
#include "tree.h"

namespace {

TEST(InstallGolden, KorvinitCreateMakesTheseFiles) {
  korv::test::TempInstallation inst(false);
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  const korv::golden::TreeText how{
      .tokens = {{inst.Install().string(), "<install>"},
                 {inst.SysRoot().string(), "<sysroot>"},
                 {inst.Base().string(), "<base>"},
                 {KORV_GOLDEN_BUILD, "<build>"}},
      .contents = false,
      .unstable = {{"transfer.key", "the key korvinit draws for the settings transfer"},
                   {"registry.db-shm", "the registry's shared index, kept with the random salt of its log"},
                   {"registry.kept", "the registry's reads kept for the next runs, named by that index"}}};
  const std::string text = "korvinit create <install>\n\nthe system root\n" +
                           korv::golden::Tree(inst.SysRoot(), how) + "\nthe installation\n" +
                           korv::golden::Tree(inst.Install(), how);
  EXPECT_TRUE(korv::golden::Matches("install/korvinit-create.txt", text));
}

}  // namespace
