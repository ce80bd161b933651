// What `korvinit create` leaves: every entry below the system root and the
// installation folder, by relative path, with its kind and mode and the
// SHA-256 of its bytes (but for the keys it draws at random, the registry's
// shared index, the reads kept under its name and the copy of the key road's
// program, whose owner is written instead). The temporary folders
// and the build folder the program links lead into read as tokens, in
// paths and in the bytes hashed.
#include <gtest/gtest.h>

#include "golden.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "tree.h"

namespace {

// Every key and value of the registry, as its export gives them.
std::string RegistryText(const std::filesystem::path& db) {
  const std::filesystem::path file = db.parent_path().parent_path() / "registry-export.reg";
  std::string why;
  EXPECT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE", file.string(), &why), korv::reg::Status::Ok) << why;
  std::string text = korv::test::ReadFileBytes(file);
  std::filesystem::remove(file);
  return text;
}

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
                   {"strcipher.key", "the installation key korvinit draws"},
                   {"registry.db-shm", "the registry's shared index, kept with the random salt of its log"}},
      // The temporary folders' names are as long as TMPDIR makes them.
      .readAs = {{"registry.db", "its pages follow the lengths of the paths it holds; its keys and values as exported",
                  RegistryText},
                 {"registry.kept", "the registry's reads kept for the next runs, named by that index", nullptr},
                 {"program/korvkey", "the build's korvkey, copied", nullptr}},
      // The key road's program is the service account's set-user-ID copy
      // where root makes the installation (a link otherwise).
      .owners = {"program/korvkey"}};
  const std::string text = "korvinit create <install>\n\nthe system root\n" +
                           korv::golden::Tree(inst.SysRoot(), how) + "\nthe installation\n" +
                           korv::golden::Tree(inst.Install(), how);
  EXPECT_TRUE(korv::golden::Matches("install/korvinit-create.txt", text));
}

}  // namespace
