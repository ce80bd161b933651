// The recorded image viewer on installations made by korvinit: picture
// folders and statistics files, filters, order, display, replay, copy,
// deletion to the trash, enciphered pictures through the real cipher
// library, the image viewer and open-with starts, the HTML list run by
// node, settings and history in the registry and in Imgview.dat.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "forms_test_support.h"
#include "imagecipher.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/forms/openwith.h"
#include "korv/gui/frame.h"
#include "korv/process.h"
#include "korv/recimgview/Mdviewmain.h"
#include "korv/recimgview/mdvreport.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korvdat.h"
#include "korvimage/codec.h"

namespace {

namespace fs = std::filesystem;
namespace reg = korv::reg;

const std::string kSentrova = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Sentrova";
// The viewer's settings lie here as values; its subkey "Folder" holds the folder history.
const std::string kViewerKey = std::string(reg::kProductRoot) + "\\Setting\\ImageViewer";

// Creates the key when it is missing. A failed ASSERT leaves this helper only, and the calling
// test goes on.
void SetString(const std::string& key, const char* name, const std::string& v) {
  std::unique_ptr<reg::Key> k;
  ASSERT_EQ(reg::Key::Create(key, k), reg::Status::Ok);
  ASSERT_EQ(k->SetString(name, v), reg::Status::Ok);
}

// Ends the program this test started with the marker in its command line;
// false when there was none.
bool EndStarted(const std::string& marker) {
  // The marker must not be empty, since an empty string is found in every command line. The loop
  // goes on after a hit, so all matching processes get the signal.
  bool found = false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Entries of /proc that are not plain numbers are no processes. They are sorted out first,
    // because std::stoi would throw on a name such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    // The arguments are separated by zero bytes, so a marker matches within one argument. A
    // process that has ended meanwhile reads as empty and is passed over.
    const std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find(marker) != std::string::npos) {
      found = true;
      ::kill(std::stoi(name), SIGTERM);
    }
  }
  return found;
}

// The export goes through a file, which the caller names; a failure is recorded as a test failure
// and the file is read all the same.
std::string Export(const std::string& key, const fs::path& file) {
  EXPECT_EQ(reg::ExportReg(key, file.string()), reg::Status::Ok);
  return korv::test::ReadFileBytes(file);
}

// Walks the tree from the top, parents before children, and returns the first node whose first
// column is the text, or null. Tests therefore use names that occur once in the tree.
QTreeWidgetItem* Node(TfmMDView& f, const QString& text) {
  for (QTreeWidgetItemIterator it(f.tvMachineList); *it; ++it)
    if ((*it)->text(0) == text) return *it;
  return nullptr;
}
// Making the node current is what lists the camera's pictures, as a click would. On a missing
// camera the ASSERT returns to the test, which then continues with the list unchanged.
void Choose(TfmMDView& f, const QString& camera) {
  QTreeWidgetItem* n = Node(f, camera);
  ASSERT_NE(n, nullptr) << camera.toStdString();
  f.tvMachineList->setCurrentItem(n);
}
// The selection is cleared first so that no earlier row stays selected; deleting and copying work
// on the selected rows, while the picture shown follows the current one.
void ShowRow(TfmMDView& f, int row) {
  f.lvFileList->clearSelection();
  f.lvFileList->setCurrentItem(f.lvFileList->topLevelItem(row));
}

// Gives each test its own installation and its own home, settings and data folders below base_, so
// that registry values, folder history and trash of one test do not reach the next.
class RecImgView : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    // The base class comes first, because SysRoot and Install are used from here on.
    KorvTest::SetUp();
    base_ = SysRoot().parent_path();
    ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
    // A file on another file system than the home folder goes to that file
    // system's own trash (its top folder's .Trash-<uid>): the home folder
    // lies beside the pictures, as a person's does, so the trash is theirs.
    if (const char* home = std::getenv("HOME")) home_ = home;
    fs::create_directories(base_ / "home");
    ::setenv("HOME", (base_ / "home").c_str(), 1);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    // The installation links the cipher library; the tests that use it put
    // it back (InstallCipher), the others see enciphered pictures left out.
    std::error_code ec;
    ASSERT_TRUE(fs::is_symlink(Install() / "program" / "libimagecipher.so", ec));
    // Removing a symbolic link leaves the library it points to untouched, so InstallCipher can
    // link it again.
    fs::remove(Install() / "program" / "libimagecipher.so", ec);
    korv::image::Picture p;
    p.width = 64;
    p.height = 48;
    // One even grey of 64 by 48 pixels; the cipher test later expects this size from the displayed
    // picture.
    p.rgb.assign(size_t(64) * 48 * 3, 120);
    ASSERT_TRUE(korv::image::EncodeJpeg(p, 90, jpeg_));
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    // The environment belongs to the whole process, so HOME goes back to its old value, or is
    // unset again when it was not set before.
    if (home_) ::setenv("HOME", home_->c_str(), 1); else ::unsetenv("HOME");
    KorvTest::TearDown();
  }
  // Kind, host and camera become three folder levels, which the viewer's tree repeats: "Motion"
  // shows under 監視画像 and "Capture" under 録画画像. Calling it again for an existing folder does no
  // harm.
  fs::path Camera(const char* kind, const char* host, const char* camera) {
    const fs::path dir = Install() / "Image" / kind / host / camera;
    fs::create_directories(dir);
    return dir;
  }
  // Each file gets the same bytes, so the viewer can tell them apart by name alone. The returned
  // full path is what the records and statistics lines refer to.
  std::string Put(const fs::path& dir, const std::string& name) {
    korv::test::WriteFileBytes(dir / name, jpeg_);
    return (dir / name).string();
  }
  // The texts of one column from top to bottom. The tests read the position in column 0, the date
  // and time in column 1 and the change rate of statistics records in column 2.
  static std::vector<std::string> Rows(TfmMDView& f, int column) {
    std::vector<std::string> out;
    for (int i = 0; i < f.lvFileList->topLevelItemCount(); ++i)
      out.push_back(f.lvFileList->topLevelItem(i)->text(column).toStdString());
    return out;
  }
  // The real cipher library in the installation's program folder, which
  // (like the library's own folder) only its owner may write.
  void InstallCipher() {
    const fs::path program = Install() / "program";
    std::error_code ec;
    // The link is made only when there is none, so a second call in the same test does not fail.
    if (!fs::is_symlink(program / "libimagecipher.so", ec))
      fs::create_symlink(korv::test::BuiltProgram("imagecipher").parent_path() / "libimagecipher.so",
                         program / "libimagecipher.so");
  }
  // Returns the path the library reports as written, and callers go on with that one instead of
  // assuming it equals the target. A result other than 0 fails the test.
  std::string Encipher(const std::string& plain, const std::string& target) {
    char written[KORV_IMGCIPHER_PATH_MAX] = {};
    KORV_IMGCIPHER_RESULT r{};
    EXPECT_EQ(KorvEncode_FileToFile(plain.c_str(), target.c_str(), written, 0, 0, &r), 0);
    return written;
  }
  // The folder above the system root; settings, trash, home and helper scripts of a test are all
  // placed below it.
  fs::path base_;
  // Empty when HOME was not set before the test, which TearDown has to tell apart from a HOME that
  // was set to an empty text.
  std::optional<std::string> home_;
  std::string jpeg_;
};

TEST_F(RecImgView, FolderModeListsFiltersOrdersShowsAndDeletesToTheTrash) {
  formstest::BoxAnswerer boxes;
  const fs::path cam = Camera("Motion", "HOSTA", "CAM01");
  // These two share their second, so only the last number of the name, 01 or 02, can put them in
  // order.
  Put(cam, "MO_HOSTA_CAM01_Gate_20261219_100000_0000011_01.jpg");
  Put(cam, "MO_HOSTA_CAM01_Gate_20261219_100000_0000012_02.jpg");
  Put(cam, "MO_HOSTA_CAM01_Yard_20261218_100001_0000020_01.jpg");
  Put(cam, "MO_HOSTA_CAM01_Door_20261217_093000_0000030_01.jpg");
  // Not listed: another kind, capitals, too few pieces, an enciphered one without the library.
  Put(cam, "MD_HOSTA_CAM01_Door_20261217_093000_0000031_01.jpg");
  Put(cam, "MO_HOSTA_CAM01_Door_20261217_093000_0000032_01.JPG");
  Put(cam, "MO_HOSTA_CAM01_Door_20261217.jpg");
  Put(cam, "MO_HOSTA_CAM01_Door_20261217_093000_0000033_01.$jpg");
  // Pictures of a second machine under the other kind, so the tree has to keep the two branches
  // apart.
  Put(Camera("Capture", "HOSTB", "CAM02"), "RD_HOSTB_CAM02_Hall_20261219_120000_0000001_01.jpg");
  Put(Camera("Capture", "HOSTB", "CAM02"), "MO_HOSTB_CAM02_Hall_20261219_120000_0000002_01.jpg");

  TfmMDView f;
  f.FormShow();
  EXPECT_EQ(f.cbxRefDir->currentText(), kMDVLocalComputer);
  EXPECT_TRUE(f.btnMainHelp->isHidden());  // no "-m"
  ASSERT_NE(Node(f, "監視画像"), nullptr);
  EXPECT_EQ(Node(f, "HOSTA")->parent(), Node(f, "監視画像"));
  EXPECT_EQ(Node(f, "CAM02")->parent()->parent(), Node(f, "録画画像"));

  Choose(f, "CAM01");
  // Newest first after a search; the burst index breaks a tie.
  EXPECT_EQ(Rows(f, 1), (std::vector<std::string>{"2026/12/19 - 10:00:00", "2026/12/19 - 10:00:00",
                                                    "2026/12/18 - 10:00:01", "2026/12/17 - 09:30:00"}));
  // The last piece "_02" of the name is read as 2, and of two equal times the higher one stands
  // first.
  EXPECT_EQ(f.RecordOf(0)->Index, 2);
  EXPECT_EQ(f.lbSearchFileCnt->text(), "4");
  EXPECT_EQ(f.lbxCamPosList->count(), 3);
  // The search range comes from the camera's pictures.
  EXPECT_EQ(f.dtpFromDate->date(), QDate(2026, 12, 17));
  EXPECT_EQ(f.dtpToDate->date(), QDate(2026, 12, 19));
  // The time comes from the oldest picture, 20261217_093000, just as the from date does.
  EXPECT_EQ(f.dtpFromTime->time(), QTime(9, 30, 0));
  // Column 0 is the position, so the order changes from newest first to alphabetical.
  f.lvFileListColumnClick(0);
  EXPECT_EQ(Rows(f, 0), (std::vector<std::string>{"Door", "Gate", "Gate", "Yard"}));

  // A one-second time filter; then the position filter.
  f.chkSearchTime->setChecked(true);
  // Both ends belong to the range: 10:00:00 to 10:00:00 keeps the two Gate pictures and drops
  // Yard, which is one second later. The date plays no part while its box is off.
  f.dtpFromTime->setTime(QTime(10, 0, 0));
  f.dtpToTime->setTime(QTime(10, 0, 0));
  f.btnSearchClick();
  EXPECT_EQ(Rows(f, 0), (std::vector<std::string>{"Gate", "Gate"}));
  f.chkSearchTime->setChecked(false);
  f.chkSearchPos->setChecked(true);
  f.lbxCamPosList->findItems("Yard", Qt::MatchExactly).front()->setSelected(true);
  f.btnSearchClick();
  EXPECT_EQ(Rows(f, 0), (std::vector<std::string>{"Yard"}));
  f.chkSearchPos->setChecked(false);
  f.chkSearchDate->setChecked(true);
  // A range of a single day, again with both ends included, leaves the one picture of the 18th.
  f.dtpFromDate->setDate(QDate(2026, 12, 18));
  f.dtpToDate->setDate(QDate(2026, 12, 18));
  f.btnSearchClick();
  EXPECT_EQ(Rows(f, 0), (std::vector<std::string>{"Yard"}));
  f.chkSearchDate->setChecked(false);
  // With the filters off the search brings back all four rows, and newest first again, which makes
  // Yard row 2 for the checks that follow.
  f.btnSearchClick();

  ShowRow(f, 2);
  EXPECT_EQ(f.lbPosVal->text(), "Yard");
  EXPECT_EQ(f.lbDateVal->text(), "2026/12/18");
  EXPECT_EQ(f.lbTimeVal->text(), "10:00:01");
  // Rows count from 0 in the list but from 1 in the label, so row 2 reads as 3.
  EXPECT_EQ(f.lbFileNo->text(), "3");
  EXPECT_EQ(f.lbFileTotal->text(), "4");
  EXPECT_FALSE(f.imgCapFile->pixmap().isNull());
  EXPECT_EQ(f.stsBar->currentMessage(), "MO_HOSTA_CAM01_Yard_20261218_100001_0000020_01.jpg");
  EXPECT_TRUE(f.btnDelLog->isEnabled());
  f.pmFileListPopup();
  EXPECT_TRUE(f.miDelFile->isEnabled());
  EXPECT_TRUE(f.miCopyFile->isEnabled());
  EXPECT_TRUE(f.miOpenOtherApp->isEnabled());
  EXPECT_TRUE(f.miOpenImgViewer->isEnabled());  // korvinit linked imagebrowse into program

  // Delete the third row to the trash: the row after it is chosen.
  const std::string yard = f.RecordOf(2)->Path;
  f.DeleteSelectedFiles();
  EXPECT_FALSE(fs::exists(yard));
  // The desktop trash lies below XDG_DATA_HOME: the picture goes to "files", and a note of its old
  // place goes to "info" under the same name with ".trashinfo" added.
  const fs::path trash = base_ / "data" / "Trash";
  EXPECT_TRUE(fs::exists(trash / "files" / fs::path(yard).filename()));
  const std::string info = korv::test::ReadFileBytes(trash / "info" / (fs::path(yard).filename().string() + ".trashinfo"));
  EXPECT_NE(info.find("Path=" + yard), std::string::npos) << info;
  EXPECT_EQ(Rows(f, 0).size(), 3u);
  // Rows 0, 1 and 3 are left and have become 0, 1 and 2, so index 2 is now the row that followed
  // the deleted one.
  EXPECT_EQ(f.lvFileList->currentItem(), f.lvFileList->topLevelItem(2));
  // Deleting the last row chooses the new last row.
  f.DeleteSelectedFiles();
  EXPECT_EQ(f.lvFileList->currentItem(), f.lvFileList->topLevelItem(1));
  EXPECT_EQ(f.lbSearchFileCnt->text(), "2");
  // A picture that vanished stops the deletion with the warning.
  const std::string vanished = f.RecordOf(0)->Path;
  // The file goes behind the viewer's back while its row stays. Deletion works from the last row
  // upwards, so row 1 is already gone when row 0 fails.
  fs::remove(vanished);
  f.SelectAll();
  f.DeleteSelectedFiles();
  const QString warning = QString::fromStdString("ファイルの削除に失敗しました\n" + vanished);
  EXPECT_TRUE(std::any_of(boxes.seen.begin(), boxes.seen.end(), [&](const auto& b) { return b.text == warning; }));
  // The row after the vanished one went first; the vanished row stays.
  ASSERT_EQ(f.lvFileList->topLevelItemCount(), 1);
  // Every row gone: the picture and the labels are cleared.
  f.lvFileList->clearSelection();
  f.lvFileList->topLevelItem(0)->setSelected(true);
  // The file is put back so that this time the deletion of its row succeeds and the list runs
  // empty.
  korv::test::WriteFileBytes(vanished, jpeg_);
  f.DeleteSelectedFiles();
  EXPECT_EQ(f.lvFileList->topLevelItemCount(), 0);
  EXPECT_TRUE(f.imgCapFile->isHidden());
  EXPECT_EQ(f.lbPosVal->text(), "");
  EXPECT_EQ(f.lbSearchFileCnt->text(), "0");
}

TEST_F(RecImgView, ReplayStepsThroughEveryRowAndStops) {
  const fs::path cam = Camera("Motion", "HOSTA", "CAM01");
  // Gives three pictures on the 15th, 16th and 17th, one a day, so their order is certain.
  for (int i = 0; i < 3; ++i)
    Put(cam, "MO_HOSTA_CAM01_Gate_2026121" + std::to_string(5 + i) + "_100000_000001" + std::to_string(i) + "_01.jpg");
  // An interval of 0 replays at half a second a picture.
  std::unique_ptr<reg::Key> k;
  ASSERT_EQ(reg::Key::Create(kViewerKey, k), reg::Status::Ok);
  // The other settings are written along with the interval because loading from the registry can
  // stop at a missing value, which would leave the interval at its default.
  for (auto [n, v] : {std::pair{"LogListWidth", 120}, {"LogListRectCnt", 5}, {"LogListDispCnt", 20}, {"LogListBrowser", 0},
                      {"AutoReplayInterval", 0}, {"imagebrowsePer", 200}, {"imagebrowseAllUse", 0}})
    k->SetDword(n, uint32_t(v));
  TfmMDView f;
  f.FormShow();
  EXPECT_EQ(f.ImageInfo()->AutoReplayInterval, 0);
  Choose(f, "CAM01");
  std::vector<std::string> shown;
  QTimer watch;
  // Notes each new file name in the status bar. The replay call below does not return until it has
  // finished, but it handles events while it waits, so this timer fires during the replay.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const std::string s = f.stsBar->currentMessage().toStdString();
    if (!s.empty() && (shown.empty() || shown.back() != s)) shown.push_back(s);
  });
  watch.start(10);
  QElapsedTimer clock;
  clock.start();
  f.btnAutoReplayClick();  // no current row: from the first
  const qint64 took = clock.elapsed();
  EXPECT_EQ(shown.size(), 3u);
  // Three pictures at half a second each take about 1.5 s. The lower limit allows 100 ms for timer
  // tolerance, the upper one leaves room for a slow machine.
  EXPECT_GE(took, 1400);
  EXPECT_LT(took, 4000);
  // After the replay the stop button is the one held down and searching is possible again.
  EXPECT_TRUE(f.btnStopReplay->isChecked());
  EXPECT_TRUE(f.btnSearch->isEnabled());
  // Started on the last row it does nothing.
  f.btnToEndClick();
  clock.restart();
  f.btnAutoReplayClick();
  // Less than one half-second step, so not even a single wait has taken place.
  EXPECT_LT(clock.elapsed(), 400);
  // A stop during the wait ends it.
  f.btnToTopClick();
  // The stop comes 200 ms into the first wait of 500 ms. An end before 450 ms shows that the wait
  // itself was cut short, and the first row is still current.
  QTimer::singleShot(200, &f, [&] { f.btnStopReplayClick(); });
  clock.restart();
  f.btnAutoReplayClick();
  EXPECT_LT(clock.elapsed(), 450);
  EXPECT_EQ(f.lvFileList->currentItem(), f.lvFileList->topLevelItem(0));
}

TEST_F(RecImgView, StatisticsModeChoosesAFileAndNumbersBursts) {
  const fs::path stat = base_ / "stat";
  fs::create_directories(stat);
  // The viewer finds its statistics files through this value, so it has to be in the registry
  // before FormShow offers the choice.
  SetString(kSentrova + "\\Setting\\Record\\Camera", "FolderPath", stat.string());
  const fs::path cam = Camera("Motion", "HOSTS", "CAM07");
  Put(cam, "MO_HOSTS_CAM07_Lobby_20261219_080000_0000101_01.jpg");
  Put(cam, "MO_HOSTS_CAM07_Lobby_20261219_080000_0000102_02.jpg");
  const std::string third = Put(cam, "MO_HOSTS_CAM07_Lobby_20261219_080000_0000103_03.jpg");
  const std::string single = Put(cam, "MO_HOSTS_CAM07_Hall_20261219_090000_0000200_01.jpg");
  // Fields: 0 date, 2 camera, 6 machine, 7 picture, 8 annotation, 10 pictures of the burst.
  korv::test::WriteFileBytes(stat / "older.csv", "日付,x,CAM07,3,4,5,HOSTS," + single + ",12,9\n");
  // Dated two hours back so that the order by age does not depend on how quickly the two files
  // were written.
  fs::last_write_time(stat / "older.csv", fs::file_time_type::clock::now() - std::chrono::hours(2));
  // The file holds a heading, a record with the burst count 3 in field 10, a record that ends
  // before that field, and a line too short for a record. Only the two records become rows.
  korv::test::WriteFileBytes(stat / "newer.csv",
                             "日付,時刻,カメラ,3,4,5,マシン,画像,変化率,9,枚数\n"
                             "2026/12/19,08:00:00,CAM07,3,4,5,HOSTS," + third + ",37,9,3\n"
                             "2026/12/19,09:00:00,CAM07,3,4,5,HOSTS," + single + ",12,9\n"
                             "short,line\n");

  TfmMDView f;
  f.FormShow();
  ASSERT_GE(f.cbxRefDir->findText(kMDVUseStatistics), 0);
  EXPECT_EQ(f.ReptInfo().FileList->size(), 2u);
  EXPECT_EQ(f.ReptInfo().FileList->front().rfind("newer.csv,", 0), 0u);
  formstest::DialogDriver driver;
  // The answer must be in place before the choice changes, because the change itself opens the
  // dialog and waits for it.
  driver.Expect("fmReport", [](QWidget* w) {
    auto* dlg = static_cast<TfmReport*>(w);
    EXPECT_EQ(dlg->cbxReport->itemText(0).left(12), "newer.csv - ");
    dlg->btnOK->click();
  });
  f.cbxRefDir->setCurrentText(kMDVUseStatistics);
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(f.ReptInfo().FileName, "newer.csv");
  EXPECT_TRUE(f.lbRecordFile->isVisibleTo(&f));
  EXPECT_EQ(f.lbRecordFile->text(), "newer.csv");
  // The working copy is the user's own.
  EXPECT_EQ(fs::path(f.ReptInfo().TempCopy).parent_path(), fs::path(MDVPrivateTempDir()));
  EXPECT_EQ(fs::status(MDVPrivateTempDir()).permissions() & fs::perms::all, fs::perms::owner_all);
  Choose(f, "CAM07");
  // Newest first: the Hall record of 09:00 with 12 comes before the Lobby record of 08:00 with 37.
  EXPECT_EQ(Rows(f, 2), (std::vector<std::string>{"12", "37"}));
  EXPECT_EQ(f.ImageInfo()->LastRefDir, kMDVUseStatistics);
  // In this mode the last reference is the path of the statistics file; in folder mode it is the
  // folder of the camera.
  EXPECT_EQ(f.ImageInfo()->LastRefCamera, (stat / "newer.csv").string());

  // Every picture of a burst, the one the record names marked.
  f.ImageInfo()->ShowAllFiles = true;
  f.btnSearchClick();
  ASSERT_EQ(f.lvFileList->topLevelItemCount(), 4);
  EXPECT_TRUE(f.lbFTotal->isVisibleTo(&f));
  // Rows are recognised by file name, so the loop does not depend on their order. lbFileNo counts
  // within the burst, while lbFNo counts within the whole list.
  for (int i = 0; i < 4; ++i) {
    ShowRow(f, i);
    const std::string name = fs::path(f.RecordOf(i)->Path).filename().string();
    SCOPED_TRACE(name);
    if (name.find("_0000103_03") != std::string::npos) {
      // The record names the third picture of the burst, hence the star before its number.
      EXPECT_EQ(f.lbFileNo->text(), "*3");
    }
    if (name.find("_0000101_01") != std::string::npos) {
      EXPECT_EQ(f.lbFileNo->text(), "1");
    }
    if (name.find("Hall") != std::string::npos) {
      EXPECT_EQ(f.lbFileNo->text(), "1");
    }
    if (name.find("Lobby") != std::string::npos) {
      EXPECT_EQ(f.lbFileTotal->text(), "3");
    }
    EXPECT_EQ(f.lbFNo->text(), QString::number(i + 1));
    EXPECT_EQ(f.lbFTotal->text(), "4");
  }
  // A picture deleted meanwhile loses its row when it is moved to.
  fs::remove(single);
  // Hall is the newest and stands in row 0, so the jump to the top meets the deleted file and
  // drops its row.
  f.btnToTopClick();
  f.btnToEndClick();
  EXPECT_EQ(f.lvFileList->topLevelItemCount(), 3);
  EXPECT_EQ(f.lbSearchFileCnt->text(), "3");

  // A restart restores the statistics file without asking.
  f.ImageInfo()->SaveLastReference();
  TfmMDView again;
  again.FormShow();
  EXPECT_EQ(again.cbxRefDir->currentText(), kMDVUseStatistics);
  EXPECT_EQ(again.ReptInfo().FileName, "newer.csv");
  EXPECT_NE(Node(again, "CAM07"), nullptr);
}

TEST_F(RecImgView, EncipheredPicturesThroughTheCipherLibrary) {
  const fs::path cam = Camera("Motion", "HOSTC", "CAM03");
  const std::string plain = (base_ / "plain.jpg").string();
  korv::test::WriteFileBytes(plain, jpeg_);
  const std::string enc = Encipher(plain, (cam / "MO_HOSTC_CAM03_Gate_20261219_100000_0000011_01.$jpg").string());
  ASSERT_TRUE(fs::exists(enc));
  // Makes sure the file really differs from the plain picture; otherwise the checks below would
  // prove nothing about deciphering.
  ASSERT_NE(korv::test::ReadFileBytes(enc), jpeg_);
  {
    // Without the library the enciphered picture is not listed.
    TfmMDView f;
    f.FormShow();
    Choose(f, "CAM03");
    EXPECT_EQ(f.lvFileList->topLevelItemCount(), 0);
  }
  // The library is linked after the first form has gone, and a new form is opened to list the
  // picture.
  InstallCipher();
  TfmMDView f;
  f.FormShow();
  Choose(f, "CAM03");
  ASSERT_EQ(f.lvFileList->topLevelItemCount(), 1);
  ShowRow(f, 0);
  EXPECT_TRUE(f.RecordOf(0)->Encoded);
  // The size of the plain picture shows that the enciphered one was deciphered for display, while
  // CurrentPicture still names the file in the camera folder.
  EXPECT_EQ(f.imgCapFile->pixmap().toImage().size(), QSize(64, 48));
  EXPECT_EQ(f.CurrentPicture(), enc);

  // The image viewer gets a deciphered 0600 copy in the private folder and "-d".
  f.ImageInfo()->imagebrowsePer = 150;
  // The argument picks the way of opening: 0 starts the image viewer, and 1, used in another test,
  // asks for a program first.
  f.OpenPicture(0);
  const std::vector<std::string> argv = f.LastStarted();
  // Ten in all: the program, two for the picture file with its path at index 2, and the seven
  // options compared below.
  ASSERT_EQ(argv.size(), 10u);
  EXPECT_EQ(argv[0], (Install() / "program" / "imagebrowse").string());
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 3, argv.end()),
            (std::vector<std::string>{"-m", "recimgview", "-o", "1", "-n", "150", "-d"}));
  EXPECT_EQ(fs::path(argv[2]).parent_path(), fs::path(MDVPrivateTempDir()));
  // The copy loses the "$" of its ending, so a program that goes by the ending sees an ordinary
  // picture.
  EXPECT_EQ(fs::path(argv[2]).filename(), "MO_HOSTC_CAM03_Gate_20261219_100000_0000011_01.jpg");
  EXPECT_EQ(fs::status(argv[2]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(korv::test::ReadFileBytes(argv[2]), jpeg_);
  // The real image viewer runs with it (and removes it when it is done).
  EXPECT_TRUE(korv::test::WaitFor([&] { return EndStarted(argv[2]); }, std::chrono::seconds(30)));

  // Copying to a folder writes the deciphered picture.
  const fs::path target = base_ / "copies";
  fs::create_directories(target);
  formstest::BoxAnswerer boxes;
  // Prepared before CopySelectedFiles is called, because the folder dialog opens inside that call.
  formstest::WhenShown<TfmFolder>([&](TfmFolder* dlg) {
    dlg->setDirectory(QString::fromStdString(base_.string()));
    dlg->selectFile("copies");
    // Called by name through the meta object, which reaches a slot whatever its access.
    QMetaObject::invokeMethod(dlg, "accept");
  });
  f.SelectAll();
  f.CopySelectedFiles();
  // The copy has the plain bytes and the plain ending, although the row stands for the enciphered
  // file.
  EXPECT_EQ(korv::test::ReadFileBytes(target / "MO_HOSTC_CAM03_Gate_20261219_100000_0000011_01.jpg"), jpeg_);
  ASSERT_FALSE(boxes.seen.empty());
  EXPECT_EQ(boxes.seen.back().text, "ファイルをコピーしました\nファイル数：1");
}

TEST_F(RecImgView, OpenWithListsTheDesktopEntryAndStartsItWithThePicture) {
  const fs::path data = base_ / "data";
  const fs::path out = base_ / "args.txt";
  const fs::path script = base_ / "record.sh";
  // The script writes the number of its arguments and the arguments to a ".part" file and renames
  // it at the end, so the waiting test cannot read a half-written one.
  korv::test::WriteFileBytes(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + out.string() + ".part && mv " + out.string() +
                                 ".part " + out.string() + "\n");
  ::chmod(script.c_str(), 0755);
  fs::create_directories(data / "applications");
  // Put below XDG_DATA_HOME, where desktop entries of the user are looked up. The MIME type makes
  // the entry fit the picture, and the picture's path takes the place of %f.
  korv::test::WriteFileBytes(data / "applications" / "korvtest-view.desktop",
                             "[Desktop Entry]\nType=Application\nName=Korv Test Viewer\nMimeType=image/jpeg;\nExec=" +
                                 script.string() + " %f\n");
  ::setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
  // The position "Gate 1" has a blank in it. The recorded count of 1 below thus shows that the
  // path arrived as one argument.
  const std::string pic = Put(Camera("Motion", "HOSTA", "CAM01"), "MO_HOSTA_CAM01_Gate 1_20261219_100000_0000011_01.jpg");
  TfmMDView f;
  f.FormShow();
  Choose(f, "CAM01");
  ShowRow(f, 0);
  formstest::DialogDriver driver;
  driver.Expect("TfmOpenWith", [](QWidget* w) {
    auto* dlg = static_cast<TfmOpenWith*>(w);
    // The machine running the test may have other picture programs installed, so the entry is
    // searched by name and not taken by its place.
    const auto found = dlg->lstApps->findItems("Korv Test Viewer", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    dlg->lstApps->setCurrentItem(found.front());
    dlg->accept();
  });
  f.OpenPicture(1);
  EXPECT_TRUE(driver.Done());
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out) && !korv::test::ReadFileBytes(out).empty(); }));
  EXPECT_EQ(korv::test::ReadFileBytes(out), "1\n" + pic + "\n");
  ::unsetenv("XDG_DATA_DIRS");
}

// The page's script, run by node: the names come back as they were.
TEST_F(RecImgView, HtmlListKeepsHostileNamesAndTheLayout) {
  // Holds markup, both kinds of quotes, an ampersand and U+2028, which older script engines take
  // for a line end within a string. An underscore would split the file name into more pieces, and
  // a slash cannot be in a name, so neither is used.
  const std::string hostile = "A<script>alert(1)<b>\"'&x\u2028y";
  const fs::path cam = Camera("Motion", "HOSTH", "CAM09");
  const std::string p1 = Put(cam, "MO_HOSTH_CAM09_" + hostile + "_20261219_100000_0000011_01.jpg");
  // One hour later than the other picture, so it becomes entry 0 of the page and the hostile name
  // entry 1.
  const std::string p2 = Put(cam, "MO_HOSTH_CAM09_門_20261219_110000_0000012_01.jpg");
  ASSERT_TRUE(fs::exists(Install() / "data" / "ImgLogList.html"));
  const fs::path out = base_ / "browser.txt";
  const fs::path browser = base_ / "browser.sh";
  korv::test::WriteFileBytes(browser, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + out.string() + ".part && mv " + out.string() +
                                 ".part " + out.string() + "\n");
  ::chmod(browser.c_str(), 0755);

  // Held by pointer so that the window can be closed in the middle of the test and its clean-up be
  // checked afterwards.
  auto owned = std::make_unique<TfmMDView>();
  TfmMDView& f = *owned;
  f.FormShow();
  // Set after FormShow, directly on the form's settings object. The number of columns is left
  // alone, so the page below shows its default of 5.
  f.ImageInfo()->LogListBrowserExe = browser.string();
  f.ImageInfo()->LogListWidth = 200;
  f.ImageInfo()->LogListDispCnt = 7;
  Choose(f, "CAM09");
  ASSERT_TRUE(f.btnLogList->isEnabled());
  f.btnLogListClick();
  const fs::path page = fs::path(f.ImageInfo()->TempDir) / "ImgLogList.html";
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out) && !korv::test::ReadFileBytes(out).empty(); }));
  EXPECT_EQ(korv::test::ReadFileBytes(out), "1\n" + page.string() + "\n");
  EXPECT_EQ(fs::status(f.ImageInfo()->TempDir).permissions() & fs::perms::all, fs::perms::owner_all);

  // Cuts the script out of the page, appends a print of the expression as JSON and returns what
  // node printed. The cut ends at the first closing tag, so a raw one in a name would break the
  // script and fail the test.
  auto runNode = [&](const std::string& expr) {
    const std::string html = korv::test::ReadFileBytes(page);
    // 8 is the length of "<script>", so the text starts right after the tag.
    const size_t from = html.find("<script>") + 8, to = html.find("</script>", from);
    korv::test::WriteFileBytes(base_ / "page.js", html.substr(from, to - from) + "\nconsole.log(JSON.stringify(" + expr + "));\n");
    // Error output goes into the same file, so a failed run shows node's own message in the test
    // result.
    const std::string cmd = "node " + (base_ / "page.js").string() + " > " + (base_ / "node.txt").string() + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << korv::test::ReadFileBytes(base_ / "node.txt");
    std::string r = korv::test::ReadFileBytes(base_ / "node.txt");
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
  };
  // Rows newest first: the plain picture's own path with its position, date and time.
  EXPECT_EQ(runNode("[nTotalCnt, nStartNo, nWidth, nRectCnt, nDispCnt, aMsgList[0][1], aMsgList[1][0]]"),
            "[2,0,200,5,7,\"門\"," + std::string("\"") + [&] {
              // JSON puts a backslash before quotes and backslashes; the other special characters
              // of this name are printed as they are, so the expected text needs no more than
              // that.
              std::string esc;
              for (char c : p1) {
                if (c == '"' || c == '\\') esc += '\\';
                esc += c;
              }
              return esc;
            }() + "\"]");
  // The comparison runs in the script: a changed name prints false, an unchanged one prints the
  // date and time of the entry.
  EXPECT_EQ(runNode("aMsgList[1][1] === " + LogListJsString(hostile) + " && aMsgList[1][2] + ' ' + aMsgList[1][3]"),
            "\"2026/12/19 10:00:00\"");
  // Calls a function of the page's own script, so this also checks that the template still works
  // on the filled list.
  EXPECT_EQ(runNode("KorvPageItems(0).map(function (e) { return e.position; })"), "[\"門\"," + [&] {
    std::string esc = "\"";
    for (char c : hostile) {
      if (c == '"' || c == '\\') esc += '\\';
      esc += c;
    }
    return esc;
  }() + "\"]");
  // The marker lines alone were replaced.
  const std::string html = korv::test::ReadFileBytes(page);
  EXPECT_EQ(html.find("<#AMSGLIST>"), std::string::npos);
  // The raw start of the hostile name must not occur in the page, not even inside the string.
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);

  // The second browser kind: copies under fresh names beside the page, the
  // previous build's copies gone first.
  f.ImageInfo()->LogListBrowser = 1;
  // Built twice on purpose: with two pictures, four copies would be left if the second build did
  // not clear away those of the first.
  f.btnLogListClick();
  f.btnLogListClick();
  std::vector<std::string> copies;
  for (const auto& e : fs::directory_iterator(f.ImageInfo()->TempDir))
    if (e.path().filename().string().rfind("MDV", 0) == 0) copies.push_back(e.path().filename().string());
  EXPECT_EQ(copies.size(), 2u);
  const std::string first = runNode("aMsgList[0][0]");
  ASSERT_EQ(first.rfind("\"../temp/MDV", 0), 0u) << first;
  // The printed value starts with a quote and "../", four characters, and ends with a quote, hence
  // 4 and size minus 5. What remains starts with "temp/" and is looked up from the folder above
  // TempDir.
  EXPECT_EQ(korv::test::ReadFileBytes(fs::path(f.ImageInfo()->TempDir) / ".." / first.substr(4, first.size() - 5)), jpeg_);
  // Closing the window removes them.
  const std::string temp = f.ImageInfo()->TempDir;
  (void)p2;
  // Destroys the window while the test goes on; its folder was noted in temp before, as f must not
  // be used from here on.
  owned.reset();
  int left = 0;
  for (const auto& e : fs::directory_iterator(temp)) left += e.path().filename().string().rfind("MDV", 0) == 0;
  EXPECT_EQ(left, 0);
}

TEST(LogListTemplate, OnlyExactMarkerLinesAreReplaced) {
  // The marker with a leading blank and the one in small letters have to come through unchanged;
  // the two exact ones turn into four and three lines.
  const std::vector<std::string> lines{"a", " <#LISTENV>", "<#AMSGLIST>", "<#LISTENV>", "<#listenv>"};
  const auto out = FillLogListTemplate(lines, {MakeLogListEntry(0, "/p/x.jpg", "P", "2026/12/19", "10:00:00")}, {80, 3, 5});
  EXPECT_EQ(out, (std::vector<std::string>{"a", " <#LISTENV>", "var aMsgList = new Array();",
                                           "aMsgList[0] = new Array(\"/p/x.jpg\",\"P\",\"2026/12/19\",\"10:00:00\");",
                                           "var nTotalCnt = 1;", "var nStartNo = 0;", "var nWidth = 80;",
                                           "var nRectCnt = 3;", "var nDispCnt = 5;", "<#listenv>"}));
  // Each special character comes out as its code in four hex digits, for example the line feed as
  // 000a.
  EXPECT_EQ(LogListJsString("<\"&'\\>\n"), "\"\\u003c\\u0022\\u0026\\u0027\\u005c\\u003e\\u000a\"");
  EXPECT_EQ(LogListJsString("\xF0\x9F\x98\x80"), "\"\\ud83d\\ude00\"");
}

TEST_F(RecImgView, SettingsDialogSavesToTheRegistryAndEachSettingActsAfterARestart) {
  const fs::path cam = Camera("Motion", "HOSTA", "CAM01");
  Put(cam, "MO_HOSTA_CAM01_Gate_20261219_100000_0000011_01.jpg");
  {
    TfmMDView f;
    f.FormShow();
    Choose(f, "CAM01");
    // Off at first. After OK in the dialog the export below has it as 1, and the second form uses
    // it to return to CAM01.
    EXPECT_FALSE(f.ImageInfo()->DispLastRefCamera);
    formstest::DialogDriver driver;
    driver.Expect("fmLogListEnv", [](QWidget* w) {
      auto* d = static_cast<TfmLogListEnv*>(w);
      EXPECT_EQ(d->edtWidth->text(), "120");
      EXPECT_EQ(d->cbxIVRate->currentText(), "200 %");
      EXPECT_FALSE(d->chkShowFollow->isEnabled());  // not in statistics mode
      d->trkWidth->setValue(160);
      d->trkRect->setValue(4);
      d->trkDisp->setValue(10);
      d->optNS->setChecked(true);
      d->edtBrowserPath->setText("/usr/bin/true");
      d->trkSpeed->setValue(0);
      // Position 0 of the slider stands for half a second, the pace the replay test measures for a
      // stored interval of 0.
      EXPECT_EQ(d->edtInterval->text(), "0.5");
      // The entry at index 2 is 100 %, which appears in the export as 00000064.
      d->cbxIVRate->setCurrentIndex(2);
      d->chkIVAllUse->setChecked(true);
      d->btnOK->click();
    });
    f.btnListEnvClick();
    EXPECT_TRUE(driver.Done());
  }
  // Exported after the form is gone, so values it writes on closing are covered as well. The
  // numbers are hexadecimal: 160 is a0 and 10 is 0a.
  const std::string text = Export(kViewerKey, base_ / "viewer.reg");
  for (const char* line : {"\"LogListWidth\"=dword:000000a0", "\"LogListRectCnt\"=dword:00000004",
                           "\"LogListDispCnt\"=dword:0000000a", "\"LogListBrowser\"=dword:00000001",
                           "\"LogListBrowserExe\"=\"/usr/bin/true\"", "\"AutoReplayInterval\"=dword:00000000",
                           "\"DispLastRefCamera\"=dword:00000001", "\"ShowAllFiles\"=dword:00000000",
                           "\"imagebrowseAllUse\"=dword:00000001", "\"imagebrowsePer\"=dword:00000064",
                           "\"LastRefCamera\"=\"" })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.rfind("REGEDIT4", 0), 0u);

  // After a restart: the last camera is shown again, and showing a picture
  // opens it in the image viewer at 100 %.
  TfmMDView f;
  f.FormShow();
  // Nothing has been chosen in this form yet, so the selected camera can only come from the stored
  // reference.
  ASSERT_NE(f.SelectedCamera(), nullptr);
  EXPECT_EQ(f.SelectedCamera()->Name, "CAM01");
  EXPECT_EQ(f.lvFileList->topLevelItemCount(), 1);
  const fs::path out = base_ / "viewer.txt";
  const fs::path viewer = base_ / "viewer.sh";
  korv::test::WriteFileBytes(viewer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + out.string() + ".part && mv " + out.string() +
                                 ".part " + out.string() + "\n");
  ::chmod(viewer.c_str(), 0755);
  // A script takes the place of the image viewer, so the test can read the arguments it was given.
  f.ImageInfo()->ImageViewerPath = viewer.string();
  // Moving to the row is enough to start the viewer, because the box ticked in the dialog was
  // saved and loaded again.
  ShowRow(f, 0);
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out) && !korv::test::ReadFileBytes(out).empty(); }));
  // A plain picture is handed over by its own path and without the "-d" that goes with a
  // deciphered copy.
  EXPECT_EQ(korv::test::ReadFileBytes(out), "-f\n" + f.RecordOf(0)->Path + "\n-m\nrecimgview\n-o\n1\n-n\n100\n");
  EXPECT_EQ(f.ImageInfo()->LogListBrowser, 1);
  EXPECT_EQ(f.ImageInfo()->LogListBrowserExe, "/usr/bin/true");
  formstest::DialogDriver driver;
  driver.Expect("fmLogListEnv", [](QWidget* w) {
    auto* d = static_cast<TfmLogListEnv*>(w);
    EXPECT_EQ(d->edtWidth->text(), "160");
    EXPECT_TRUE(d->optNS->isChecked());
    EXPECT_EQ(d->cbxIVRate->currentText(), "100 % （原寸表示）");
    // Leaves by Cancel, as this visit only looks at the loaded values.
    d->btnCancel->click();
  });
  f.btnListEnvClick();
  // A percentage off the list shows as 200 % and is saved back as 200.
  f.ImageInfo()->imagebrowsePer = 210;
  driver.Expect("fmLogListEnv", [](QWidget* w) {
    auto* d = static_cast<TfmLogListEnv*>(w);
    EXPECT_EQ(d->cbxIVRate->currentText(), "200 %");
    d->btnOK->click();
  });
  f.btnListEnvClick();
  // A separate object reads the registry, so the check sees the stored value and not the one still
  // in the form's memory.
  TKorvMDVImageInfo fresh;
  fresh.LoadSettings();
  EXPECT_EQ(fresh.imagebrowsePer, 200);
}

TEST_F(RecImgView, FolderHistoryIsKeptWithoutTheBuiltInFolder) {
  // Answers questions with Yes, which the removal from the history further down needs.
  formstest::BoxAnswerer boxes({"btnYes"});
  const fs::path other = base_ / "pictures";
  fs::create_directories(other / "Motion" / "HOSTZ" / "CAM05");
  Put(other / "Motion" / "HOSTZ" / "CAM05", "MO_HOSTZ_CAM05_Gate_20261219_100000_0000011_01.jpg");
  {
    TfmMDView f;
    f.FormShow();
    // An existing folder typed by hand can be read at once, but it enters the history only with
    // the update below.
    f.cbxRefDir->setCurrentText(QString::fromStdString(other.string()));
    EXPECT_TRUE(f.btnUpdateImage->isEnabled());
    EXPECT_FALSE(f.btnDelRefHistory->isEnabled());  // not yet in the history
    f.btnUpdateImageClick();
    EXPECT_NE(Node(f, "CAM05"), nullptr);
  }
  std::unique_ptr<reg::Key> k;
  ASSERT_EQ(reg::Key::Open(kViewerKey + "\\Folder", k), reg::Status::Ok);
  // One value alone: the built-in picture folder is in the list on screen but not written to the
  // key.
  EXPECT_EQ(k->ValueNames(), std::vector<std::string>{"Folder0"});
  std::string v;
  k->GetString("Folder0", v);
  EXPECT_EQ(v, other.string());
  {
    TfmMDView f;
    f.FormShow();
    // The last folder is chosen again; the built-in one shows as the local computer.
    EXPECT_EQ(f.cbxRefDir->currentText().toStdString(), other.string());
    EXPECT_EQ(f.cbxRefDir->itemText(0), kMDVLocalComputer);
    EXPECT_TRUE(f.btnDelRefHistory->isEnabled());
    f.btnDelRefHistoryClick();
    EXPECT_EQ(boxes.seen.back().text.toStdString(), other.string() + " を履歴から消去してもよろしいですか？");
  }
  // The key is opened anew to see what the second form left there; the entry must be gone although
  // the key itself remains.
  ASSERT_EQ(reg::Key::Open(kViewerKey + "\\Folder", k), reg::Status::Ok);
  EXPECT_TRUE(k->ValueNames().empty());
  // A missing folder is refused with the warning.
  TfmMDView f;
  f.FormShow();
  f.cbxRefDir->setCurrentText("/nonexistent/folder");
  EXPECT_FALSE(f.btnUpdateImage->isEnabled());
  // The handler is called directly in spite of the disabled button, so its own check of the folder
  // is what refuses.
  f.btnUpdateImageClick();
  EXPECT_EQ(boxes.seen.back().text, "指定されたﾌｫﾙﾀﾞは存在しません");
}

// A bare viewer installation named by korvane.cfg keeps its settings in Imgview.dat.
TEST(RecImgViewBare, SettingsHistoryAndReferenceInImgviewDat) {
  korv::test::TempInstallation inst(false);
  const fs::path base = inst.SysRoot().parent_path();
  ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  const fs::path root = base / "viewer";
  fs::create_directories(root / "pictures" / "Motion" / "H" / "C1");
  korv::image::Picture p;
  p.width = p.height = 8;
  p.rgb.assign(8 * 8 * 3, 50);
  std::string jpeg;
  ASSERT_TRUE(korv::image::EncodeJpeg(p, 90, jpeg));
  korv::test::WriteFileBytes(root / "pictures" / "Motion" / "H" / "C1" / "MO_H_C1_P_20261219_100000_0000011_01.jpg", jpeg);
  fs::create_directories(korv::SystemDir());
  // The first file leads to the viewer's folder, and config.cfg in that folder names the pictures.
  // Both must be written before the form is made.
  korv::test::WriteFileBytes(korv::SystemDir() / "korvane.cfg", "[Common]\r\nInstallRoot=" + root.string() + "\r\n");
  korv::test::WriteFileBytes(root / "config.cfg", "[path]\r\nReceiptImgLogFileDir=" + (root / "pictures").string() + "\r\n");
  {
    TfmMDView f;
    f.FormShow();
    EXPECT_TRUE(f.ImageInfo()->ConfigInstalled);
    EXPECT_FALSE(f.ImageInfo()->UsesRegistry());
    EXPECT_EQ(f.cbxRefDir->currentText(), kMDVLocalComputer);
    EXPECT_FALSE(f.btnLogList->isEnabled());  // no product, no page
    // Choosing the camera sets the reference that is looked for in Imgview.dat after the form has
    // closed.
    Choose(f, "C1");
    f.ImageInfo()->AutoReplayInterval = 7;
    f.ImageInfo()->imagebrowsePer = 75;
    // Only the settings are saved by hand; the section with the last reference has to be there as
    // well once the form is gone.
    f.ImageInfo()->SaveSettings();
  }
  const std::string dat = korv::test::ReadFileBytes(root / "Imgview.dat");
  for (const char* line : {"[ImageViewer]", "AutoReplayInterval=7", "imagebrowsePer=75", "[LastReference]", "LastRefCamera="})
    EXPECT_NE(dat.find(line), std::string::npos) << line << "\n" << dat;
  TKorvMDVImageInfo again;
  // Settings and last reference are loaded by separate calls, so both are needed before the
  // checks.
  again.LoadSettings();
  again.LoadLastReference();
  EXPECT_EQ(again.AutoReplayInterval, 7);
  EXPECT_EQ(again.imagebrowsePer, 75);
  EXPECT_EQ(again.LastRefCamera, (root / "pictures" / "Motion" / "H" / "C1").string());
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(RecImgViewData, RegistrySettingsStopAtTheFirstMissingValue) {
  korv::test::TempInstallation inst;
  std::unique_ptr<reg::Key> k;
  ASSERT_EQ(reg::Key::Create(kViewerKey, k), reg::Status::Ok);
  k->SetDword("LogListWidth", 200);
  TKorvMDVImageInfo info;
  ASSERT_TRUE(info.ProductInstalled);
  // Both are set to true beforehand to show which of them loading touches when it breaks off
  // early.
  info.ShowAllFiles = true;
  info.imagebrowseAllUse = true;
  info.LoadSettings();
  EXPECT_EQ(info.LogListWidth, 200);
  // The second value is missing, so it keeps its default of 5. ShowAllFiles keeps the true set
  // above, whereas imagebrowseAllUse comes back as false.
  EXPECT_EQ(info.LogListRectCnt, 5);
  EXPECT_TRUE(info.ShowAllFiles);
  EXPECT_FALSE(info.imagebrowseAllUse);
  // The history: duplicates without regard to case go, the first stays.
  std::unique_ptr<reg::Key> h;
  ASSERT_EQ(reg::Key::Create(kViewerKey + "\\Folder", h), reg::Status::Ok);
  h->SetString("Folder0", "/P/A");
  h->SetString("Folder1", "/p/a");
  h->SetString("Folder2", "/P/B");
  info.LoadFolderHistory();
  // The built-in folder is put in front. "/p/a" falls away as a repeat of "/P/A", whose spelling
  // is kept, and the order of the rest stays.
  EXPECT_EQ(info.FolderHistory, (std::vector<std::string>{(inst.Install() / "Image").string(), "/P/A", "/P/B"}));
  EXPECT_EQ(info.LocalImageDir, (inst.Install() / "Image").string());
}

TEST(RecImgViewProcess, ASecondStartWakesTheFirstAndEnds) {
  korv::test::TempInstallation inst;
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  constexpr char kInstance[] = "KorvaneKorMDViewMutex";
  korv::SpawnOptions o;
  // Both processes run without a display and share one settings folder.
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", (inst.Base() / "config").string()}};
  o.stderrSpec = korv::StdioSpec::Null();
  auto first = korv::Process::Spawn({korv::test::BuiltProgram("recimgview").string(), "-m"}, o);
  ASSERT_TRUE(first);
  // The second start must wait until the first one can be reached under this name; started
  // earlier, it might find no running viewer to wake.
  ASSERT_TRUE(korv::test::WaitFor([&] { return TKorvCliIpc::FindReceiver(kInstance); }, std::chrono::seconds(60)));
  auto second = korv::Process::Spawn({korv::test::BuiltProgram("recimgview").string()}, o);
  ASSERT_TRUE(second);
  auto status = second->Wait(30000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited());
  EXPECT_EQ(status->code, korv::gui::kExitAlreadyRunning);
  // The second one has ended with its own exit code while the first goes on, so the test has to
  // end the first itself.
  EXPECT_TRUE(first->IsRunning());
  first->Terminate(10000, SIGTERM);
}

}  // namespace
