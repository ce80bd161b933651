// Both viewers on the pictures the real motion monitor wrote: a zoom burst
// of four taken through the stand-in capture driver while the simulated
// camera answers. The older viewer lists and shows them; the current one
// lists only "MO"/"RD" pictures of machine and camera folders, so the
// same installation's picture folder shows none of them and no error.
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "forms_test_support.h"
#include "korv/recimgview/Mdviewmain.h"
#include "korv/recimgview/Mdviewold.h"
#include "korv/recimgview/mdvreport.h"
#include "korv/registry.h"
#include "motion_burst.h"

namespace {

// An installation made by korvinit, the user's settings below its folder,
// and the burst the motion monitor took there.
class BurstRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
    ::setenv("XDG_CONFIG_HOME", (inst.Base() / "config").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(motiontest::TakeMotionBurst(inst, sim, &first, &when));
    ASSERT_FALSE(first.empty());
  }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
  korv::test::TempInstallation inst;
  korv::test::ViscaSim sim{1};
  std::string first;
  std::time_t when = 0;
};
class RecImgViewOldRoad : public BurstRoad {};
class RecImgViewRoad : public BurstRoad {};

TEST_F(RecImgViewOldRoad, ListsAndShowsTheMotionMonitorsBurst) {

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

// The HTML list of the older viewer over the same burst: "一覧表示設定"
// stores its five values in the camera settings, "一覧表示" fills the
// product's template with every listed picture, saves the page in the
// user's own work folder and starts the chosen browser on it.
TEST_F(RecImgViewOldRoad, HtmlListOfTheBurstInTheChosenBrowser) {
  namespace fs = std::filesystem;
  // The browser: a stand-in that records what it was given.
  const fs::path out = inst.Base() / "browser.txt", browser = inst.Base() / "browser.sh";
  korv::test::WriteFileBytes(browser, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + out.string() + ".part && mv " + out.string() +
                                 ".part " + out.string() + "\n");
  ::chmod(browser.c_str(), 0755);

  formstest::BoxAnswerer boxes;
  TfmMDViewOld f;
  f.FormShow();
  ASSERT_EQ(f.lvFileList->topLevelItemCount(), 4);
  EXPECT_TRUE(f.btnLogList->isEnabled());
  std::vector<std::string> pictures;
  for (int i = 0; i < 4; ++i)
    pictures.push_back(static_cast<TKorvMDVFile*>(f.lvFileList->topLevelItem(i)->data(0, Qt::UserRole).value<void*>())->Path);

  auto settings = [&](bool copies) {
    formstest::DialogDriver driver;
    driver.Expect("fmLogListEnv", [&](QWidget* w) {
      auto* d = static_cast<TfmLogListEnvOld*>(w);
      d->groups.trkWidth->setValue(200);
      d->groups.trkRect->setValue(4);
      d->groups.trkDisp->setValue(10);
      (copies ? d->groups.optNS : d->groups.optIE)->setChecked(true);
      d->groups.edtBrowserPath->setText(QString::fromStdString(browser.string()));
      d->btnOK->click();
    });
    f.btnListEnv->click();
    EXPECT_TRUE(driver.Done());
  };
  auto build = [&] {
    fs::remove(out);
    f.btnLogList->click();
    EXPECT_TRUE(korv::test::WaitFor([&] { return fs::exists(out) && !korv::test::ReadFileBytes(out).empty(); }));
    return korv::test::ReadFileBytes(fs::path(f.WorkDir()) / "ImgLogList.html");
  };

  settings(false);
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Camera\\Setting", k), korv::reg::Status::Ok);
  uint32_t v = 0;
  for (const auto& [name, want] : {std::pair{"LogListWidth", 200u}, {"LogListRectCnt", 4u}, {"LogListDispCnt", 10u},
                                   {"LogListBrowser", 0u}}) {
    ASSERT_EQ(k->GetDword(name, v), korv::reg::Status::Ok) << name;
    EXPECT_EQ(v, want) << name;
  }
  std::string exe;
  ASSERT_EQ(k->GetString("LogListBrowserExe", exe), korv::reg::Status::Ok);
  EXPECT_EQ(exe, browser.string());

  // Every picture by its own path, with the layout just stored.
  std::string page = build();
  const fs::path pagePath = fs::path(f.WorkDir()) / "ImgLogList.html";
  EXPECT_EQ(korv::test::ReadFileBytes(out), "1\n" + pagePath.string() + "\n");
  EXPECT_EQ(pagePath.parent_path(), inst.Base() / "config" / "korvane" / "recimgviewold" / "temp");
  EXPECT_EQ(fs::status(f.WorkDir()).permissions() & fs::perms::all, fs::perms::owner_all);
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(page.find("aMsgList[" + std::to_string(i) + "] = new Array(" + LogListJsString(pictures[i]) + "," +
                        LogListJsString("yard") + ","),
              std::string::npos)
        << i << "\n" << page;
  for (const char* line : {"var nTotalCnt = 4;", "var nWidth = 200;", "var nRectCnt = 4;", "var nDispCnt = 10;"})
    EXPECT_NE(page.find(line), std::string::npos) << line;
  EXPECT_EQ(page.find("<#AMSGLIST>"), std::string::npos);

  // The second kind: copies beside the page under fresh names, the last
  // build's copies gone first.
  settings(true);
  build();
  page = build();
  std::set<std::string> copies;
  for (const auto& e : fs::directory_iterator(f.WorkDir()))
    if (e.path().filename().string().rfind("MDV", 0) == 0) copies.insert(e.path().filename().string());
  EXPECT_EQ(copies.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const std::string head = "aMsgList[" + std::to_string(i) + "] = new Array(\"../temp/";
    const size_t at = page.find(head);
    ASSERT_NE(at, std::string::npos) << page;
    const std::string name = page.substr(at + head.size(), page.find('"', at + head.size()) - at - head.size());
    EXPECT_TRUE(copies.count(name)) << name;
    EXPECT_EQ(korv::test::ReadFileBytes(fs::path(f.WorkDir()) / name), korv::test::ReadFileBytes(pictures[i]));
  }
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(RecImgViewRoad, TheMotionMonitorsBurstIsNoneOfItsPictures) {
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
}

}  // namespace
