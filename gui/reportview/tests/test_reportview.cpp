// The statistics report viewer on record files written by the real record
// writer on an installation made by korvinit create: the tree, the list, the
// three ways of opening, save-as and the deletes that keep the newest file.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QStatusBar>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "forms_test_support.h"
#include "korv/forms/openwith.h"
#include "korv/registry.h"
#include "korv/reportview/fMain.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvstats/recordwriter.h"

namespace fs = std::filesystem;
namespace stats = korv::stats;
using formstest::BoxAnswerer;
using formstest::WhenShown;

namespace {

// Drives a real TfMain window through its widgets and checks what reaches the screen, the disk and
// the programs it starts. Tests that need record files call WriteNetworkKind first, which
// registers a daily kind in the registry and lets the record writer produce three files with fixed
// times. They then call Open, select the kind's tree node and a row, and trigger menu actions.
// BoxAnswerer collects and answers the message boxes, while shell scripts made by Recorder stand
// in for the started programs and leave their arguments in a file that WaitRead polls.
const std::string kRecord = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Record\\";

// Gives 10:00 local time on the date, which is why the list is expected to show "10:00:00". tm
// counts years from 1900 and months from 0, so 2026, 3, 1 becomes 126, 2, 1. The -1 for tm_isdst
// lets mktime work out daylight saving itself.
std::time_t Local(int y, int mo, int d) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = 10;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Sets access and modification time alike, to whole seconds. A failed ASSERT leaves only this
// helper, so the calling test goes on with the failure recorded.
void SetMTime(const fs::path& p, std::time_t t) {
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0) << p;
}

// Walks the whole tree, not only its top level, because the kinds hang below the root node. The
// first exact match wins, and nullptr means the text is nowhere in the tree.
QTreeWidgetItem* Node(TfMain& f, const QString& text) {
  for (QTreeWidgetItemIterator it(f.tvReptDir); *it; ++it)
    if ((*it)->text(0) == text) return *it;
  return nullptr;
}

// Reads the rows from top to bottom as displayed, so comparing the result checks the sort order as
// well as the contents.
QStringList Column(TfMain& f, int c) {
  QStringList out;
  for (int i = 0; i < f.vReptFile->topLevelItemCount(); ++i) out << f.vReptFile->topLevelItem(i)->text(c);
  return out;
}

// Clears the old selection first so that an action works on this one file. The row is made both
// current and selected, which covers actions that look at either. A name that is not listed leaves
// nothing selected.
void SelectRow(TfMain& f, const QString& name) {
  f.vReptFile->clearSelection();
  for (int i = 0; i < f.vReptFile->topLevelItemCount(); ++i)
    if (f.vReptFile->topLevelItem(i)->text(0) == name) {
      f.vReptFile->setCurrentItem(f.vReptFile->topLevelItem(i));
      f.vReptFile->topLevelItem(i)->setSelected(true);
    }
}

class ReportView : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    // The newest file is opened through a copy in this folder, so it has to exist; the test of a
    // missing folder removes it again.
    fs::create_directories(Install() / "temp");
  }
  void TearDown() override {
    // The window has to be destroyed before the base class takes down the environment it was
    // opened on.
    form_.reset();
    KorvTest::TearDown();
  }
  // A daily kind of the product, its three files written by the real writer
  // for three days; mtimes set to those days so that the newest is known.
  void WriteNetworkKind() {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kRecord + "network", k), korv::reg::Status::Ok);
    k->SetString("DispName", "ネットワーク監視");
    // With cycle 1 the writer starts a file for each date, named from the prefix: "net_" and 1
    // March 2026 give net_20260301.csv. The status bar shows this cycle as 日毎.
    k->SetDword("CycleType", 1);
    k->SetString("PrefixName", "net_");
    k->SetString("FolderPath", (Install() / "Record").string());
    k->SetString("HeaderLine", "日付,時刻,ホスト,状態");
    k->SetDword("Index", 0);
    // The key is closed before the writer runs, since the writer reads these same values back
    // through the registry.
    k.reset();
    for (int day = 1; day <= 3; ++day) {
      stats::RecordWriteOptions o;
      o.settings = [](std::string_view kind) { return stats::ReadRecordSettingsFromRegistry(kind); };
      // The writer takes its date from this field instead of the clock, so three days can be
      // written in one run.
      o.now = Local(2026, 3, day);
      o.createFolders = true;
      std::vector<std::string> rec = {"host" + std::to_string(day), "down", "10.0.0.1", "x"};
      // Writes 40, 80 and 120 records for days 1 to 3, so the files differ in size and a mixed-up
      // copy or size column shows.
      for (int n = 0; n < day * 40; ++n) ASSERT_EQ(stats::Korv_Add_Record("network", rec, o), 0);
      const fs::path file = Install() / "Record" / ("net_2026030" + std::to_string(day) + ".csv");
      ASSERT_TRUE(fs::exists(file)) << file;
      // Writing leaves the present time on the file. Without this step the three files would carry
      // nearly the same time and the newest would not be certain.
      SetMTime(file, Local(2026, 3, day));
    }
  }
  // The fixture owns the window and the caller gets a reference. On a second call the new window
  // is built before the old one is destroyed, and references to the old one must not be used after
  // that.
  TfMain& Open() {
    form_ = std::make_unique<TfMain>();
    form_->show();
    QApplication::processEvents();
    return *form_;
  }
  fs::path File(const std::string& name) const { return Install() / "Record" / name; }
  std::unique_ptr<TfMain> form_;
};

TEST_F(ReportView, OpensOnAFreshInstallation) {
  BoxAnswerer boxes;
  TfMain& f = Open();
  // Opening should raise no message box; if one appears, its text goes into the test output.
  for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
  ASSERT_FALSE(f.Ended());
  ASSERT_GE(f.tvReptDir->topLevelItemCount(), 1);
  EXPECT_EQ(f.tvReptDir->topLevelItem(0)->text(0), "統計情報");
  // No kind has files yet: every kind says so and offers no deletes.
  QTreeWidgetItem* root = f.tvReptDir->topLevelItem(0);
  ASSERT_GT(root->childCount(), 0);
  f.tvReptDir->setCurrentItem(root->child(0));
  EXPECT_EQ(f.stBar->currentMessage(), "統計情報はありません");
  EXPECT_FALSE(f.mnuSDelAllF->isEnabled());
  // The root is no kind itself, so selecting it has to clear the message left by the kind selected
  // before.
  f.tvReptDir->setCurrentItem(root);
  EXPECT_EQ(f.stBar->currentMessage(), "");
}

TEST_F(ReportView, ListsTheWritersFilesNewestFirst) {
  WriteNetworkKind();
  TfMain& f = Open();
  QTreeWidgetItem* n = Node(f, "ネットワーク監視");
  ASSERT_NE(n, nullptr);
  f.tvReptDir->setCurrentItem(n);
  EXPECT_EQ(Column(f, 0), (QStringList{"net_20260303.csv", "net_20260302.csv", "net_20260301.csv"}));
  EXPECT_EQ(Column(f, 1), (QStringList{"2026/03/03 10:00:00", "2026/03/02 10:00:00", "2026/03/01 10:00:00"}));
  QStringList sizes;
  for (const char* name : {"net_20260303.csv", "net_20260302.csv", "net_20260301.csv"}) {
    // Sizes are rounded up to whole KB, so 1024 bytes count as 1 and 1025 as 2. The number is
    // padded to six places, and the comparison includes that padding.
    const auto bytes = fs::file_size(File(name));
    sizes << QString::asprintf("%6d KB", static_cast<int>((bytes + 1023) / 1024));
  }
  EXPECT_EQ(Column(f, 2), sizes);
  EXPECT_EQ(f.NewestFile, "net_20260303.csv");
  EXPECT_EQ(f.stBar->currentMessage(), "保存周期：日毎  全統計情報ファイル件数： 3 件");
  EXPECT_EQ(f.windowTitle(), "統計情報ビューア - ネットワーク監視");
  // Date column clicked: oldest first; name column: A to Z.
  f.vReptFileColumnClick(1);
  EXPECT_EQ(Column(f, 0).front(), "net_20260301.csv");
  f.vReptFileColumnClick(0);
  EXPECT_EQ(Column(f, 0), (QStringList{"net_20260301.csv", "net_20260302.csv", "net_20260303.csv"}));
}

// A program that writes the argv it got, one a line, to <out>.
fs::path Recorder(const fs::path& dir, const std::string& name, const fs::path& out) {
  fs::create_directories(dir);
  const fs::path p = dir / name;
  // The script writes $0 and then each argument on a line of its own, so the result tells which
  // program ran and with what. It writes to a .part file and renames it, because a reader that
  // waits for the file to exist could otherwise catch it half written.
  korv::test::WriteFileBytes(p, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + out.string() + ".part && mv " +
                                    out.string() + ".part " + out.string() + "\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// Keeps the window's events running while it waits, up to 20 seconds. A file left from an earlier
// start is found at once, so callers remove it before they trigger the next one. The wait's result
// is not checked: after a timeout the caller's comparison fails instead.
std::string WaitRead(const fs::path& p) {
  korv::test::WaitFor([&] {
    QApplication::processEvents();
    return fs::exists(p);
  }, std::chrono::seconds(20));
  return korv::test::ReadFileBytes(p);
}

TEST_F(ReportView, TheThreeOpenKindsReachTheirPrograms) {
  WriteNetworkKind();
  const fs::path bin = SysRoot().parent_path() / "bin";
  const fs::path out = SysRoot().parent_path() / "argv";
  // The recorder folder goes in front of the old PATH, so a lookup of xdg-open finds the script
  // and not the desktop's own program. The old value is put back at the end because the
  // environment outlives the test.
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  const fs::path data = SysRoot().parent_path() / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  // The system folders stay for the MIME database.
  const std::string oldDirs = getenv("XDG_DATA_DIRS") ? getenv("XDG_DATA_DIRS") : "/usr/local/share:/usr/share";
  ::setenv("XDG_DATA_DIRS", oldDirs.c_str(), 1);
  const fs::path viewer = Recorder(bin, "csvviewer", out);
  fs::create_directories(data / "applications");
  // Registers the recorder as an application for text/csv in the private data folder, so the
  // chooser has a known entry. The %f in Exec is where the chosen file's path goes.
  korv::test::WriteFileBytes(data / "applications" / "csvviewer.desktop",
                             "[Desktop Entry]\nType=Application\nName=CSV Viewer\nExec=" + viewer.string() +
                                 " %f\nMimeType=text/csv;\n");
  const fs::path editor = Recorder(bin, "editor", out);
  const fs::path opener = Recorder(bin, "xdg-open", out);
  auto setEditor = [](const std::string& program) { ASSERT_TRUE(korv::test::UseTextViewer(program)); };
  const std::string temp = (Install() / "temp").string();
  BoxAnswerer boxes;
  {
    // The editor as korvinit create stores it: the desktop's opener.
    TfMain& f = Open();
    ASSERT_EQ(f.Paths.EditorProgram, "notepad.exe");
    f.tvReptDir->setCurrentItem(Node(f, "ネットワーク監視"));
    SelectRow(f, "net_20260302.csv");
    f.mnuMFileClick();
    // trigger() does nothing on a disabled action, so without this check a disabled entry would
    // only show up as a timeout in WaitRead.
    ASSERT_TRUE(f.mnuSOpenE->isEnabled());
    f.mnuSOpenE->trigger();
    EXPECT_EQ(WaitRead(out), opener.string() + "\n" + File("net_20260302.csv").string() + "\n");
  }
  setEditor(editor.string());
  // Opens a fresh window after the editor setting was changed. The f of the block above is gone
  // from here on.
  TfMain& f = Open();
  f.tvReptDir->setCurrentItem(Node(f, "ネットワーク監視"));

  // An older file opens in place by its name.
  fs::remove(out);
  SelectRow(f, "net_20260301.csv");
  f.mnuSOpenF->trigger();
  EXPECT_EQ(WaitRead(out), opener.string() + "\n" + File("net_20260301.csv").string() + "\n");

  // The newest opens through its copy in the temp folder, after the notice.
  SelectRow(f, "net_20260303.csv");
  fs::remove(out);
  f.mnuMFileClick();
  ASSERT_TRUE(f.mnuSOpenE->isEnabled());
  f.mnuSOpenE->trigger();
  // The argument is the path of the copy in temp, not the record's own path, and the next check
  // compares the bytes of the two.
  EXPECT_EQ(WaitRead(out), editor.string() + "\n" + temp + "/net_20260303.csv\n");
  EXPECT_EQ(korv::test::ReadFileBytes(temp + "/net_20260303.csv"),
            korv::test::ReadFileBytes(File("net_20260303.csv")));
  ASSERT_FALSE(boxes.seen.empty());
  EXPECT_EQ(boxes.seen.back().text, "ネットワーク監視（net_20260303.csv）\nは、最新のファイルなのでコピーして開きます");

  // Open with: the chooser offers the fixture entry; its Exec gets the file.
  SelectRow(f, "net_20260302.csv");
  fs::remove(out);
  bool offered = false;
  // Set up before the trigger, because the chooser is modal and trigger() does not return until it
  // closes. The dialog is accepted even when the entry is not found, so the test fails on offered
  // and does not hang.
  WhenShown<TfmOpenWith>([&](TfmOpenWith* d) {
    const auto found = d->lstApps->findItems("CSV Viewer", Qt::MatchExactly);
    offered = !found.isEmpty();
    if (offered) d->lstApps->setCurrentItem(found.front());
    d->accept();
  });
  f.mnuSOpenAp->trigger();
  EXPECT_TRUE(offered);
  EXPECT_EQ(WaitRead(out), viewer.string() + "\n" + File("net_20260302.csv").string() + "\n");
  ::setenv("PATH", oldPath.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_DATA_DIRS");
}

TEST_F(ReportView, DeletesKeepTheNewestAndSaveAsCopies) {
  WriteNetworkKind();
  TfMain& f = Open();
  f.tvReptDir->setCurrentItem(Node(f, "ネットワーク監視"));
  // Save as: an identical copy; an existing target is not replaced.
  SelectRow(f, "net_20260302.csv");
  const fs::path copy = SysRoot().parent_path() / "saved.csv";
  // Takes the place of the file dialog. It receives the suggested name, which should be the
  // selected file's, and returns the target path.
  f.ChooseSavePath = [&](const std::string& name) {
    EXPECT_EQ(name, "net_20260302.csv");
    return copy.string();
  };
  {
    // Each step has its own BoxAnswerer, so the count of boxes seen starts at zero and the indexes
    // below refer to this step only.
    BoxAnswerer boxes;
    f.mnuSSave->trigger();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(korv::test::ReadFileBytes(copy), korv::test::ReadFileBytes(File("net_20260302.csv")));
    f.mnuSSave->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "ファイルを保存できません");
  }
  // Delete selected: the newest is refused, the other goes.
  {
    BoxAnswerer boxes({"btnYes"});
    f.vReptFile->clearSelection();
    // The list starts newest first, so row 0 is net_20260303.csv and row 1 is net_20260302.csv.
    // Selecting both shows that refusing one does not stop the other from being deleted.
    f.vReptFile->topLevelItem(0)->setSelected(true);  // newest
    f.vReptFile->topLevelItem(1)->setSelected(true);
    f.mnuSDelSelF->trigger();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, "選択されたファイルを削除してもよろしいですか？");
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    EXPECT_EQ(boxes.seen[1].text, "net_20260303.csv は最新であるため削除できません");
    EXPECT_FALSE(fs::exists(File("net_20260302.csv")));
    EXPECT_EQ(Column(f, 0), (QStringList{"net_20260303.csv", "net_20260301.csv"}));
  }
  // Delete all: everything but the newest.
  {
    BoxAnswerer boxes({"btnYes"});
    f.mnuSDelAllF->trigger();
    EXPECT_FALSE(fs::exists(File("net_20260301.csv")));
    EXPECT_TRUE(fs::exists(File("net_20260303.csv")));
    EXPECT_EQ(Column(f, 0), QStringList{"net_20260303.csv"});
  }
  // Answering No deletes nothing.
  {
    BoxAnswerer boxes({"btnNo"});
    f.mnuSDelAllF->trigger();
    EXPECT_TRUE(fs::exists(File("net_20260303.csv")));
  }
}

TEST_F(ReportView, ShowAllAndAMissingTempFolder) {
  WriteNetworkKind();
  // Lies in the record folder but lacks the kind's prefix, so it may appear only under show all.
  korv::test::WriteFileBytes(File("other.txt"), "x");
  fs::remove_all(Install() / "temp");
  BoxAnswerer boxes;
  TfMain& f = Open();
  f.tvReptDir->setCurrentItem(Node(f, "ネットワーク監視"));
  // The newest cannot be copied without the temp folder; an older file opens.
  const fs::path bin = SysRoot().parent_path() / "bin";
  const fs::path out = SysRoot().parent_path() / "argv";
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  const fs::path opener = Recorder(bin, "xdg-open", out);
  SelectRow(f, "net_20260303.csv");
  f.mnuSOpenF->trigger();
  SelectRow(f, "net_20260301.csv");
  f.mnuSOpenF->trigger();
  // Opening the newest raises two boxes: the notice that a copy will be opened, at index 0, and
  // then the failure to make it, at index 1.
  ASSERT_GE(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[1].text, "ファイルオープンできませんでした");
  // The recorder's file was not removed between the two opens, so finding the older file's path
  // here also shows that the failed open started nothing.
  EXPECT_EQ(WaitRead(out), opener.string() + "\n" + File("net_20260301.csv").string() + "\n");
  ::setenv("PATH", oldPath.c_str(), 1);
  // Show all: every file of the folder, names descending, no deletes.
  f.mnuSAllDisp->trigger();
  EXPECT_EQ(Column(f, 0),
            (QStringList{"other.txt", "net_20260303.csv", "net_20260302.csv", "net_20260301.csv"}));
  EXPECT_FALSE(f.mnuSDelAllF->isEnabled());
  EXPECT_FALSE(f.mnuPDelSelF->isEnabled());
  // The action is a toggle: a second trigger brings back the kind's three files and its deletes.
  f.mnuSAllDisp->trigger();
  EXPECT_EQ(Column(f, 0).size(), 3);
  EXPECT_TRUE(f.mnuSDelAllF->isEnabled());
}

}  // namespace

