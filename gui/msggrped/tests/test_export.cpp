// The list export button: the folder chosen, the file written in the
// group's current state, and the viewer of the environment settings started
// with the path as its one argument.
#include <sys/stat.h>

#include <QPushButton>
#include <QTreeWidget>

#include "korv/forms/launch.h"
#include "msggrped_test_support.h"

using namespace msggrpedtest;
using korv::test::WaitFor;

namespace {

// Exercises the export button with a small shell script in the role of the viewer. SetUp stores
// the hand-written group, writes the script and registers it, so it has to run before an editor is
// created. The script leaves its argument count and arguments in marker_, which the tests wait for
// or expect to be absent. Folder choice and message boxes are answered by objects that live only
// as long as the block around one click.
class ExportTest : public MsgGrpEdTest {
 protected:
  void SetUp() override {
    MsgGrpEdTest::SetUp();
    korv::test::WriteFileBytes(Dat(), korv::test::ReadFileBytes(fs::path(KORV_MSGMONDATA_FIXTURES) / "hand.dat"));
    out_ = Install() / "out dir";
    fs::create_directories(out_);
    marker_ = Install() / "viewer.args";
    viewer_ = Install() / "viewer.sh";
    // The script writes to a .part name and renames it when done. The marker thus appears with its
    // full content, and a test that sees it cannot read half of it.
    korv::test::WriteFileBytes(viewer_, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + marker_.string() + ".part' && mv '" +
                                  marker_.string() + ".part' '" + marker_.string() + "'\n");
    ::chmod(viewer_.c_str(), 0755);
    ASSERT_TRUE(korv::test::UseTextViewer(viewer_));
  }
  fs::path out_, marker_, viewer_;
};

TEST_F(ExportTest, WritesTheListAndOpensItInTheViewer) {
  auto fm = Editor({"0", "0100"});
  // The list as edited so far: the last file removed, not yet saved.
  {
    BoxAnswerer boxes({"btnYes"});
    fm->lvFileList->topLevelItem(2)->setSelected(true);
    fm->btnDel->click();
  }
  // Taken after the deletion in the list, so that comparing it later shows the export did not save
  // the edited group.
  const std::string before = DatBytes();
  {
    mondlgtest::FileDialogAnswerer folders({{QString::fromStdString(out_.string())}});
    BoxAnswerer boxes({"btnYes"});
    fm->btnOutput->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    const fs::path target = out_ / "アプリログ.txt";
    EXPECT_EQ(boxes.seen[0].text, U("%1に保存します。\n保存終了時ファイルを開きますか").arg(QString::fromStdString(target.string())));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    ASSERT_TRUE(fs::exists(target));
    const std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(target));
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // these lines.
    EXPECT_EQ(text.rfind("グループ名： アプリログ\r\n監視種別： ファイルメッセージ監視\r\n\r\n[ファイル1]\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("[ファイル2]"), std::string::npos);
    EXPECT_EQ(text.find("[ファイル3]"), std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(marker_); }));
    ASSERT_TRUE(WaitFor([&] { return korv::test::ReadFileBytes(marker_).find('\n') != std::string::npos; }));
    // The folder name contains a space; the count 1 proves that the path was still passed as a
    // single argument.
    EXPECT_EQ(korv::test::ReadFileBytes(marker_), "1\n" + target.string() + "\n");
  }
  EXPECT_EQ(DatBytes(), before);
  // No: written, not opened.
  fs::remove(marker_);
  {
    mondlgtest::FileDialogAnswerer folders({{QString::fromStdString(out_.string())}});
    BoxAnswerer boxes({"btnNo"});
    fm->btnOutput->click();
    EXPECT_EQ(boxes.seen.size(), 1u);
  }
  KorvReapLaunched();
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(ExportTest, NameChecksAndAViewerThatDoesNotStart) {
  auto fm = Editor({"0"});
  {
    BoxAnswerer boxes;
    // A new group has no entries and its export button is off, so it is switched on by hand to
    // reach the name check.
    fm->btnOutput->setEnabled(true);
    fm->btnOutput->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("名称を指定して下さい"));
  }
  fm->edtName->setText("a;b");
  {
    BoxAnswerer boxes;
    fm->btnOutput->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("名称が不正です"));
  }
  fm->edtName->setText("x");
  ASSERT_TRUE(korv::test::UseTextViewer(Install() / "no-such-viewer"));
  mondlgtest::FileDialogAnswerer folders({{QString::fromStdString(out_.string())}});
  BoxAnswerer boxes({"btnYes"});
  fm->btnOutput->click();
  // The first box is the question whether to open the file, the second the error. The file is
  // written before the viewer is started, so it exists despite the failure.
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_TRUE(fs::exists(out_ / "x.txt"));
  EXPECT_EQ(boxes.seen[1].icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes.seen[1].text.startsWith(U("%1 を開けませんでした").arg(QString::fromStdString((out_ / "x.txt").string()))))
      << boxes.seen[1].text.toStdString();
}

}  // namespace
