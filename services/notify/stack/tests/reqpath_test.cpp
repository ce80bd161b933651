// Which files a request may name: inside the installation's temp folders,
// compared by real paths, the name itself never a link.
#include <filesystem>
#include <memory>
#include <string>

#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "korvnotify/reqpath.h"
#include "stack_fixture.h"

namespace stacktest {
namespace {

class RequestPath : public StackFixture {
 protected:
  void SetPath00(const fs::path& p) {
    ASSERT_TRUE(korv::test::ChangeDefaultValue("0100\\PathName", "PATH00", p.string()));
  }
};

TEST_F(RequestPath, TempFoldersReachedThroughLinksAreTheSameFolders) {
  const fs::path base = inst_->Base();
  // The temp folder lives on another disk, linked in; service/temp is real.
  const fs::path disk = base / "disk" / "korvtemp";
  fs::create_directories(disk / "inner");
  fs::remove_all(Temp());
  fs::create_directory_symlink(disk, Temp());
  fs::create_directories(Install() / "service" / "Temp");
  korv::test::WriteFileBytes(disk / "a.txt", "a");
  fs::create_directories(base / "outside");
  korv::test::WriteFileBytes(base / "outside" / "secret.txt", "s");
  fs::create_symlink(base / "outside" / "secret.txt", disk / "link.txt");
  fs::create_directory_symlink(base / "outside", disk / "away");
  fs::create_directory_symlink(disk / "inner", disk / "near");

  struct Case {
    fs::path path;
    bool allowed;
  } cases[] = {
      {Temp() / "a.txt", true},                       // through the linked temp folder
      {disk / "a.txt", true},                         // the same folder by its real path
      {Temp() / "new.txt", true},                     // not there yet
      {Temp() / "inner" / "b.txt", true},
      {Temp() / "near" / "b.txt", true},              // a link that stays inside
      {Install() / "service" / "Temp" / "c.txt", true},  // letter case of the folder ignored
      {Temp() / "link.txt", false},                   // the name itself is a link
      {Temp() / "away" / "secret.txt", false},        // a link that leads out
      {Temp() / ".." / "lib" / "x.txt", false},
      {Install() / "lib" / "x.txt", false},
      {Temp(), false},
      {base / "outside" / "secret.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestPathAllowed(c.path.string()), c.allowed) << c.path;
}

TEST_F(RequestPath, AnInstallationReachedThroughALinkedFolder) {
  const fs::path link = inst_->Base() / "linked-install";
  fs::create_directory_symlink(Install(), link);
  korv::test::WriteFileBytes(Temp() / "a.txt", "a");
  // Installed under the link's name, named by either path.
  SetPath00(link);
  EXPECT_TRUE(RequestPathAllowed((link / "temp" / "a.txt").string()));
  EXPECT_TRUE(RequestPathAllowed((Temp() / "a.txt").string()));
  EXPECT_FALSE(RequestPathAllowed((link / "lib" / "a.txt").string()));
  // And the other way round.
  SetPath00(Install());
  EXPECT_TRUE(RequestPathAllowed((link / "temp" / "a.txt").string()));
}

}  // namespace
}  // namespace stacktest
