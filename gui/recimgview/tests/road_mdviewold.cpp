// Both viewers on the pictures the real motion monitor wrote: a zoom burst
// of four taken through the stand-in capture driver while the simulated
// camera answers. The older viewer lists and shows them; the current one
// lists only "MO"/"RD" pictures of machine and camera folders, so the
// same installation's picture folder shows none of them and no error.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>

#include "forms_test_support.h"
#include "korv/recimgview/Mdviewmain.h"
#include "korv/recimgview/Mdviewold.h"
#include "motion_burst.h"

namespace {

TEST(RecImgViewOldRoad, ListsAndShowsTheMotionMonitorsBurst) {
  korv::test::TempInstallation inst;
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  std::string first;
  std::time_t when = 0;
  korv::test::ViscaSim sim(1);
  ASSERT_NO_FATAL_FAILURE(motiontest::TakeMotionBurst(inst, sim, &first, &when));
  ASSERT_FALSE(first.empty());

  formstest::BoxAnswerer boxes;
  TfmMDViewOld f;
  f.FormShow();
  EXPECT_TRUE(boxes.seen.empty());
  ASSERT_EQ(f.lvFileList->topLevelItemCount(), 4);
  std::tm tm{};
  ::localtime_r(&when, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y/%m/%d", &tm);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.lvFileList->topLevelItem(i)->text(0), "yard");
    EXPECT_TRUE(f.lvFileList->topLevelItem(i)->text(1).startsWith(date)) << f.lvFileList->topLevelItem(i)->text(1).toStdString();
  }
  f.lvFileList->setCurrentItem(f.lvFileList->topLevelItem(0));
  EXPECT_EQ(f.lbPosVal->text(), "yard");
  EXPECT_FALSE(f.imgCapFile->pixmap().isNull());
  EXPECT_GT(f.imgCapFile->pixmap().width(), 0);
}

TEST(RecImgViewRoad, TheMotionMonitorsBurstIsNoneOfItsPictures) {
  korv::test::TempInstallation inst;
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  ::setenv("XDG_CONFIG_HOME", (inst.Base() / "config").c_str(), 1);
  std::string first;
  std::time_t when = 0;
  korv::test::ViscaSim sim(1);
  ASSERT_NO_FATAL_FAILURE(motiontest::TakeMotionBurst(inst, sim, &first, &when));
  ASSERT_FALSE(first.empty());
  // The burst lies in the local picture folder's Motion folder itself.
  ASSERT_EQ(std::filesystem::path(first).parent_path(), inst.Install() / "Image" / "Motion");

  formstest::BoxAnswerer boxes;
  TfmMDView f;
  f.FormShow();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(f.cbxRefDir->currentText(), kMDVLocalComputer);
  EXPECT_TRUE(f.ImageInfo()->MonitoredList.Items.empty());
  EXPECT_EQ(f.lvFileList->topLevelItemCount(), 0);
  EXPECT_TRUE(std::filesystem::exists(first));
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
