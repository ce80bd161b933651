// The older recorded image viewer on an installation made by korvinit: its
// two picture folders from the registry, pictures named as the motion
// monitor names them, the kind switch, filters, order, display and delete.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "forms_test_support.h"
#include "korv/forms/hidewnd.h"
#include "korv/gui/frame.h"
#include "korv/process.h"
#include "korv/recimgview/Mdviewold.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korvdat.h"
#include "korvimage/codec.h"

namespace {

namespace fs = std::filesystem;

// As the motion monitor writes them: kind_host_camera_position_date_time_random_sequence.jpg
std::string Name(const char* kind, int camera, const char* position, const char* when, int seq) {
  // Name("MD", 1, "Gate", "20261219_100000", 2) gives
  // MD_HOST1_01_Gate_20261219_100000_4711_0002.jpg. The random part is fixed, so the same
  // arguments give the same name again and a test can find its file later.
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s_HOST1_%02d_%s_%s_%04d_%04d.jpg", kind, camera, position, when, 4711, seq);
  return buf;
}

class RecImgViewOld : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    // The base class goes first, since the installation is made in the place it prepares. A failed
    // ASSERT in SetUp keeps the test body from running.
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    korv::image::Picture p;
    p.width = 64;
    p.height = 48;
    // Three bytes for each pixel, all of one grey. The odd size of 64 by 48 is checked again when
    // the picture is shown.
    p.rgb.assign(size_t(64) * 48 * 3, 120);
    ASSERT_TRUE(korv::image::EncodeJpeg(p, 90, jpeg_));
  }
  void Put(const std::string& folder, const std::string& name) { korv::test::WriteFileBytes(fs::path(folder) / name, jpeg_); }
  // Reads the rows from top to bottom as they are displayed, so comparing the result checks the
  // order as well as the content.
  static std::vector<std::string> Rows(TfmMDViewOld& f, int column) {
    std::vector<std::string> out;
    for (int i = 0; i < f.lvFileList->topLevelItemCount(); ++i)
      out.push_back(f.lvFileList->topLevelItem(i)->text(column).toStdString());
    return out;
  }
  std::string jpeg_;
};

// The steps share one form, and each starts from the filters, sort direction and rows the one
// before left behind. Moving or removing a step changes what the later ones must expect.
TEST_F(RecImgViewOld, ListsFiltersOrdersShowsAndDeletes) {
  formstest::BoxAnswerer boxes;
  TfmMDViewOld f;
  ASSERT_FALSE(f.MotionFolder().empty());
  ASSERT_TRUE(fs::is_directory(f.MotionFolder()));
  // The folders are known once the form is constructed, and the pictures must be in place before
  // FormShow, which does the first search.
  Put(f.MotionFolder(), Name("MD", 1, "Gate", "20261219_100000", 1));
  Put(f.MotionFolder(), Name("MD", 1, "Gate", "20261219_100000", 2));
  Put(f.MotionFolder(), Name("MD", 2, "Yard", "20261218_100001", 1));
  Put(f.MotionFolder(), Name("MD", 2, "Door", "20261217_093000", 1));
  Put(f.MotionFolder(), Name("CP", 1, "Gate", "20261219_100000", 1));  // wrong folder: skipped
  Put(f.CaptureFolder(), Name("CP", 3, "Hall", "20261219_120000", 1));
  f.FormShow();

  EXPECT_EQ(f.cbxLogType->currentText(), "モーション検出画像");
  // Five files lie in the motion folder; the CP one is not counted, nor is the picture in the
  // capture folder.
  EXPECT_EQ(f.lbSearchFileCnt->text(), "4");
  // Sorted by position, not by date, after a search.
  EXPECT_EQ(Rows(f, 0), (std::vector<std::string>{"Door", "Gate", "Gate", "Yard"}));
  // Door, Gate and Yard: a position with two pictures is offered once.
  EXPECT_EQ(f.lbxCamPosList->count(), 3);

  // Date column: later is greater, the burst index breaks ties.
  f.lvFileListColumnClick(1);
  EXPECT_EQ(Rows(f, 1), (std::vector<std::string>{"2026/12/17 - 09:30:00", "2026/12/18 - 10:00:01",
                                                    "2026/12/19 - 10:00:00", "2026/12/19 - 10:00:00"}));
  // A second click on the same column turns the direction round.
  f.lvFileListColumnClick(1);
  EXPECT_EQ(Rows(f, 1).front(), "2026/12/19 - 10:00:00");
  // A search keeps the direction: descending by position now.
  f.btnSearchClick();
  EXPECT_EQ(Rows(f, 0), (std::vector<std::string>{"Yard", "Gate", "Gate", "Door"}));
  f.lvFileListColumnClick(0);
  EXPECT_EQ(Rows(f, 0), (std::vector<std::string>{"Door", "Gate", "Gate", "Yard"}));

  // A time filter of one second lists that second only; the search orders by position again.
  f.chkSearchTime->setChecked(true);
  // Both ends of the range are included. The two Gate pictures at 10:00:00 match, while Yard at
  // 10:00:01 is one second too late.
  f.dtpFromTime->setTime(QTime(10, 0, 0));
  f.dtpToTime->setTime(QTime(10, 0, 0));
  f.btnSearchClick();
  EXPECT_EQ(Rows(f, 0), (std::vector<std::string>{"Gate", "Gate"}));
  // Filters are switched off again before the next one is tried, as they would otherwise combine.
  f.chkSearchTime->setChecked(false);
  f.chkSearchPos->setChecked(true);
  f.lbxCamPosList->findItems("Yard", Qt::MatchExactly).front()->setSelected(true);
  f.btnSearchClick();
  EXPECT_EQ(Rows(f, 0), (std::vector<std::string>{"Yard"}));
  f.chkSearchPos->setChecked(false);

  f.cbxLogType->setCurrentIndex(0);
  // Switching the kind refills the position list at once, before any search; Hall is the one
  // position of the capture folder.
  EXPECT_EQ(f.lbxCamPosList->count(), 1);
  f.btnSearchClick();
  EXPECT_EQ(Rows(f, 0), (std::vector<std::string>{"Hall"}));

  // Showing a row.
  f.cbxLogType->setCurrentIndex(1);
  f.btnSearchClick();
  // Making a row current is enough to show it; no click is needed.
  f.lvFileList->setCurrentItem(f.lvFileList->topLevelItem(1));
  EXPECT_EQ(f.lbPosVal->text(), "Gate");
  EXPECT_EQ(f.lbDateVal->text(), "2026/12/19");
  EXPECT_EQ(f.lbTimeVal->text(), "10:00:00");
  EXPECT_EQ(f.lbFileNo->text(), "2");
  // The pixmap has the size of the file's picture, so it is not scaled to the label.
  EXPECT_EQ(f.imgCapFile->pixmap().size(), QSize(64, 48));
  EXPECT_TRUE(f.btnDelLog->isEnabled());

  // Delete the second row: the row after it is selected, the file gone.
  const std::string second = Name("MD", 1, "Gate", "20261219_100000", 1);
  const std::string third = Name("MD", 1, "Gate", "20261219_100000", 2);
  QTreeWidgetItem* row = f.lvFileList->topLevelItem(1);
  // Qt keeps the current row and the selection apart. Clearing first makes sure that just this row
  // is deleted.
  f.lvFileList->clearSelection();
  row->setSelected(true);
  const std::string gone = fs::exists(fs::path(f.MotionFolder()) / second) ? "" : "missing before";
  ASSERT_EQ(gone, "");
  f.DeleteSelectedFiles();
  EXPECT_EQ(f.lvFileList->topLevelItemCount(), 3);
  // The two Gate rows tie on position, so the check does not depend on which came first: exactly
  // one of the two files must be left.
  EXPECT_EQ(fs::exists(fs::path(f.MotionFolder()) / second) + fs::exists(fs::path(f.MotionFolder()) / third), 1);
  EXPECT_EQ(f.lvFileList->currentItem(), f.lvFileList->topLevelItem(1));
  EXPECT_EQ(f.lbSearchFileCnt->text(), "3");

  // Deleting the last row selects the first.
  f.lvFileList->clearSelection();
  // The rows are now Door, Gate and Yard, so index 2 has no row after it to move to.
  f.lvFileList->topLevelItem(2)->setSelected(true);
  f.DeleteSelectedFiles();
  EXPECT_EQ(f.lvFileList->currentItem(), f.lvFileList->topLevelItem(0));
  EXPECT_TRUE(f.lvFileList->topLevelItem(0)->isSelected());

  // A picture that vanished stops the deletion with the warning.
  const std::string path = f.MotionFolder() + "/" + Name("MD", 2, "Door", "20261217_093000", 1);
  // The file goes behind the form's back while its row stays listed, so the deletion meets a path
  // that no longer exists.
  fs::remove(path);
  f.SelectAll();
  f.DeleteSelectedFiles();
  const QString warning = QString::fromStdString("ファイルの削除に失敗しました\n" + path);
  // Other boxes may have been recorded as well, so the warning is searched for among them.
  EXPECT_TRUE(std::any_of(boxes.seen.begin(), boxes.seen.end(), [&](const auto& b) { return b.text == warning; }));

  // Every row gone: the picture and its labels are cleared.
  f.lvFileList->clearSelection();
  // Door is left out because its file is already gone and would stop the deletion again. Its row
  // is still listed at the end, so a failed deletion does not remove the row.
  for (int i = 0; i < f.lvFileList->topLevelItemCount(); ++i)
    if (f.lvFileList->topLevelItem(i)->text(0) != "Door") f.lvFileList->topLevelItem(i)->setSelected(true);
  f.DeleteSelectedFiles();
  EXPECT_EQ(Rows(f, 0), (std::vector<std::string>{"Door"}));
}

TEST_F(RecImgViewOld, ABadNumberInANameFailsTheLoad) {
  TfmMDViewOld f;
  // Camera "x1" is no number. FormShow loads at once and lets the exception through to its caller.
  Put(f.MotionFolder(), "MD_HOST1_x1_Gate_20261219_100000_4711_0001.jpg");
  try {
    f.FormShow();
    FAIL() << "loaded";
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("ログ情報の取得に失敗。\n詳細:", 0), 0u) << e.what();
  }
}

TEST_F(RecImgViewOld, ASecondStartWakesTheFirstAndEnds) {
  // The same name serves the message receiver and the mutex; both are looked up below.
  constexpr char kInstance[] = "KorvaneKorMDViewMutex";
  korv::SpawnOptions o;
  // Qt's offscreen platform lets both programs run without a display.
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  o.stderrSpec = korv::StdioSpec::Null();
  auto first = korv::Process::Spawn({korv::test::BuiltProgram("recimgviewold").string()}, o);
  ASSERT_TRUE(first);
  // The second start must wait until the first can be reached, or it could take itself for the
  // first and keep running.
  ASSERT_TRUE(korv::test::WaitFor([&] { return TKorvCliIpc::FindReceiver(kInstance); }, std::chrono::seconds(60)));
  EXPECT_TRUE(korv::NamedMutex::Exists(kInstance));
  auto second = korv::Process::Spawn({korv::test::BuiltProgram("recimgviewold").string()}, o);
  ASSERT_TRUE(second);
  auto status = second->Wait(30000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited());
  // The exit code tells an end because of a running instance from a plain exit or a crash.
  EXPECT_EQ(status->code, korv::gui::kExitAlreadyRunning);
  EXPECT_TRUE(first->IsRunning());
  // The first program does not end by itself, so the test has to stop it.
  first->Terminate(10000, SIGTERM);
}

}  // namespace
