// The bytes each kind's data class stores for one group on an installation
// korvinit made (the kind's whole definition folder after the save), and the
// listing the kind's list window writes for it where it has one. The
// section key a first save draws at random reads as SECTION; nothing else
// is touched.
#include <gtest/gtest.h>

#include <functional>

#include "golden.h"
#include "groups.h"
#include "korv/test/fixture.h"
#include "tree.h"

namespace {

namespace fs = std::filesystem;

struct Kind {
  const char* name;
  std::function<goldens::Stored(const fs::path& install)> save;
  // Writes the kind's group listing to the path; empty where the list has none.
  std::function<void(const std::string& folder, const std::string& path)> listing;
};

const Kind kKinds[] = {
    {"svc", [](const fs::path& i) { return goldens::SaveServiceGroup(i / "lib"); },
     [](const std::string& f, const std::string& p) {
       TKorvSrvmonGrpList list(f);
       list.LoadCommonSettings();
       list.WriteListing(p);
     }},
    {"trap", [](const fs::path& i) { return goldens::SaveTrapGroup(i / "lib"); },
     [](const std::string& f, const std::string& p) {
       TKorvSnmpMonGrpList list(f);
       list.LoadCommonSettings();
       list.WriteListing(p);
     }},
    {"web", [](const fs::path& i) { return goldens::SaveWebGroup(i / "lib", i); }, {}},
    {"drv", [](const fs::path& i) { return goldens::SaveDriverGroup(i / "lib"); }, {}},
    {"proc", [](const fs::path& i) { return goldens::SaveProcessGroup(i / "lib"); }, {}},
    {"disk", [](const fs::path& i) { return goldens::SaveDiskGroup(i / "lib"); },
     [](const std::string& f, const std::string& p) {
       TKorvDiskcapmonGrpList list(f);
       list.LoadGroups();
       list.WriteReport(p);
     }},
    {"power", [](const fs::path& i) { return goldens::SavePowerGroup(i / "lib"); },
     [](const std::string& f, const std::string& p) {
       TKorvPowermonGrpList list(f);
       list.LoadItems();
       list.WriteListing(p);
     }},
};

class GroupDataGolden : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
};

TEST_F(GroupDataGolden, EachKindsSaveAndListingKeepTheirBytes) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const goldens::Stored stored = k.save(Install());
    ASSERT_EQ(stored.section.size(), 4u);
    const fs::path folder = Install() / "lib" / stored.folder;
    std::string text = "the definition folder lib/" + stored.folder + " after one save\n\n" +
                       korv::golden::Tree(folder, {.numbers = {{stored.section, "SECTION"}}});
    if (k.listing) {
      const fs::path out = Install() / "temp" / (std::string(k.name) + " listing.txt");
      fs::create_directories(out.parent_path());
      k.listing(folder.string(), out.string());
      text += "\nthe listing\n" + korv::golden::Escape(korv::test::ReadFileBytes(out));
    }
    EXPECT_TRUE(korv::golden::Matches(std::string("groups/") + k.name + ".txt", text));
  }
}

}  // namespace
