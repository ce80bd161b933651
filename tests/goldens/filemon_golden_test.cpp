// The file monitor kind, on its own since its editor defines names that the
// other editors define too: the bytes its data class stores for one group
// (and the group's file listing), the list window's widget tree, and the
// editor's for a new group and for the stored one. The drawn section key reads as SECTION.
#include <gtest/gtest.h>

#include <QApplication>

#include <functional>
#include <memory>

#include "forms_test_support.h"
#include "golden.h"
#include "groups_file.h"
#include "korv/filegrped/Grpmain.h"
#include "korv/filegrplist/Monmain.h"
#include "korv/test/fixture.h"
#include "tree.h"
#include "widgettree.h"

namespace {

namespace fs = std::filesystem;

class FileMonGolden : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    stored_ = goldens::SaveFileGroup(Install() / "lib");
    ASSERT_EQ(stored_.section.size(), 4u);
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  goldens::Stored stored_;
};

TEST_F(FileMonGolden, SaveAndFileListingKeepTheirBytes) {
  const fs::path folder = Install() / "lib" / stored_.folder;
  std::string text = "the definition folder lib/" + stored_.folder + " after one save\n\n" +
                     korv::golden::Tree(folder, {.numbers = {{stored_.section, "SECTION"}}});
  TKorvFileMonGrp g(folder.string());
  g.Load(stored_.section);
  const fs::path out = Install() / "temp" / "file listing.txt";
  fs::create_directories(out.parent_path());
  g.ExportFileList(out.string());
  text += "\nthe group's file listing\n" + korv::golden::Escape(korv::test::ReadFileBytes(out));
  EXPECT_TRUE(korv::golden::Matches("groups/file.txt", text));
}

TEST_F(FileMonGolden, ListAndEditorWidgetTreesAsOpened) {
  struct Opening {
    const char* golden;
    std::function<std::unique_ptr<QWidget>()> open;
  };
  const Opening kOpenings[] = {
      {"filegrplist",
       [] {
         auto form = std::make_unique<TfmMonMain>();
         EXPECT_TRUE(form->FormCreate());
         return std::unique_ptr<QWidget>(std::move(form));
       }},
      {"filegrped-new",
       [] {
         auto form = std::make_unique<TfmGrpMain>();
         EXPECT_TRUE(form->FormCreate({}));
         return std::unique_ptr<QWidget>(std::move(form));
       }},
      {"filegrped-stored",
       [this] {
         auto form = std::make_unique<TfmGrpMain>();
         EXPECT_TRUE(form->FormCreate({stored_.section}));
         return std::unique_ptr<QWidget>(std::move(form));
       }},
  };
  for (const auto& [golden, open] : kOpenings) {
    SCOPED_TRACE(golden);
    formstest::BoxAnswerer answerer;  // until the window is closed
    std::unique_ptr<QWidget> form = open();
    ASSERT_TRUE(form);
    form->show();
    QApplication::processEvents();
    QStringList boxes;
    for (const auto& b : answerer.seen) boxes << b.title + " | " + b.text;
    std::string text =
        korv::golden::FormGolden(std::string(golden) + " on a korvinit installation", {form.get()}, boxes);
    text = korv::golden::Replace(text, {{Install().string(), "<install>"}, {SysRoot().string(), "<sysroot>"}});
    text = korv::golden::ReplaceNumber(text, stored_.section, "SECTION");
    EXPECT_TRUE(korv::golden::Matches(std::string("forms/") + golden + ".txt", text));
    form->close();
  }
}

}  // namespace
