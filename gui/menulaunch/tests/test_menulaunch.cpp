// The launcher on an installation korvinit made, with a CP932 definition
// file: the tree built from the levels, the error boxes, and the programs
// started by a double-click or Enter, read back from a recording program
// (its exact argument vector and folder).
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <filesystem>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/menulaunch/LauncherMain.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace {

namespace fs = std::filesystem;

class MenuLaunchTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    fs::copy_file(KORV_ARGDUMP, Program() / "recorder", fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Program() const { return Install() / "program"; }
  void Csv(const std::string& utf8) {
    ASSERT_TRUE(korv::test::OwnLauncherDefinition(Install(), korv::codec::TextToCp932(utf8)));
  }
  std::vector<std::string> Recorded() const {
    const fs::path out = Program() / "recorder.out";
    EXPECT_TRUE(korv::test::WaitFor([&] { return fs::exists(out); }));
    std::vector<std::string> lines;
    std::string text = korv::test::ReadFileBytes(out), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    fs::remove(out);
    return lines;
  }
};

// The tree as text: "caption(depth)" in display order.
std::string Tree(QTreeWidget* t) {
  std::string s;
  std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* i, int depth) {
    s += i->text(0).toStdString() + "(" + std::to_string(depth) + ")";
    for (int c = 0; c < i->childCount(); ++c) walk(i->child(c), depth + 1);
  };
  for (int i = 0; i < t->topLevelItemCount(); ++i) walk(t->topLevelItem(i), 0);
  return s;
}

QTreeWidgetItem* Find(QTreeWidget* t, const QString& caption) {
  auto found = t->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.front();
}

TEST_F(MenuLaunchTest, TreeFromTheDefinitionFile) {
  struct Case {
    const char* what;
    const char* csv;
    const char* tree;
  } cases[] = {
      {"comments and blanks only", "# c\r\n\r\n   \r\n\t# d\n", ""},
      {"folder and entry", "Tools,0\r\nEditor,1,recorder,-n,,,12\r\n", "Tools(0)Editor(1)"},
      {"a level 2 under level 0 folders goes to the top", "A,0\nB,0\nDeep,2,recorder\n", "A(0)B(0)Deep(0)"},
      {"no comma: a top-level folder", "設定ツール 一式\nSub,1,recorder\n", "設定ツール 一式(0)Sub(1)"},
      {"eight fields", "F,0\nE,1,recorder,,,,3,extra\n", "F(0)E(1)"},
      {"a later folder of the same level takes its place", "A,0\nx,1,recorder\nB,0\ny,1,recorder\n",
       "A(0)x(1)B(0)y(1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Csv(c.csv);
    TForm1 form;
    ASSERT_TRUE(form.OnFormCreate());
    EXPECT_EQ(Tree(form.tvFunction), c.tree);
    EXPECT_EQ(form.windowTitle().endsWith(QStringLiteral(" ランチャー")), true);
  }
}

// The definition korvinit installs: a tree of folders, each entry a
// program the folder holds, and a double-click that starts it.
TEST_F(MenuLaunchTest, InstalledDefinitionShowsTheBuiltPrograms) {
  TForm1 form;
  formstest::BoxAnswerer boxes;
  ASSERT_TRUE(form.OnFormCreate());
  EXPECT_TRUE(boxes.seen.empty());
  ASSERT_GT(form.tvFunction->topLevelItemCount(), 0);
  int entries = 0;
  for (int i = 0; i < form.tvFunction->topLevelItemCount(); ++i) {
    QTreeWidgetItem* folder = form.tvFunction->topLevelItem(i);
    EXPECT_GT(folder->childCount(), 0) << folder->text(0).toStdString();
    entries += folder->childCount();
  }
  EXPECT_GT(entries, 0);
  if (fs::exists(korv::test::BuiltProgram("mainwin"))) {
    QTreeWidgetItem* main = Find(form.tvFunction, QString::fromUtf8("メイン画面"));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->parent()->text(0), "Korvane");
  }
}

TEST_F(MenuLaunchTest, UnreadableDefinitionsEndTheLauncher) {
  struct Case {
    const char* what;
    const char* csv;  // nullptr: no file
    QString box;
  } cases[] = {
      {"missing", nullptr, QStringLiteral("ランチャー定義ファイルありません")},
      {"comma in a caption", "Tools, and more,0\n", QStringLiteral("' and more' is not a valid integer value")},
      {"empty level", "A,\n", QStringLiteral("'' is not a valid integer value")},
      {"icon index no number", "A,0,,,,,x\n", QStringLiteral("'x' is not a valid integer value")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    korv::test::RemoveDefaultFile(Install(), "program/kvnlauncher.csv");
    if (c.csv) Csv(c.csv);
    TForm1 form;
    formstest::BoxAnswerer boxes;
    EXPECT_FALSE(form.OnFormCreate());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, c.box);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  }
}

TEST_F(MenuLaunchTest, StartsTheRecordingProgramWithItsVectorAndFolder) {
  const fs::path work = Install() / "work dir";
  fs::create_directories(work);
  Csv("Tools,0\r\n"
      "Editor,1,recorder,-n \"two words\" x;y $HOME," + work.string() + ",,\r\n"
      "Plain,1,recorder\r\n"
      "ByPath,1," + (Program() / "recorder").string() + ",-x\r\n"
      "Up,1,../program/recorder\r\n");
  TForm1 form;
  ASSERT_TRUE(form.OnFormCreate());
  form.show();
  QTreeWidgetItem* editor = Find(form.tvFunction, "Editor");
  ASSERT_NE(editor, nullptr);
  form.tvFunction->expandAll();
  form.tvFunction->setCurrentItem(editor);
  // The tree's double-click signal, as the view sends it.
  emit form.tvFunction->itemDoubleClicked(editor, 0);
  EXPECT_EQ(Recorded(), (std::vector<std::string>{work.string(), (Program() / "recorder").string(), "-n",
                                                  "two words", "x;y", "$HOME"}));
  // Enter on an entry without parameters: the launcher's own folder.
  form.tvFunction->setCurrentItem(Find(form.tvFunction, "Plain"));
  QTest::keyClick(form.tvFunction, Qt::Key_Return);
  EXPECT_EQ(Recorded(), (std::vector<std::string>{fs::current_path().string(), (Program() / "recorder").string()}));
  // A path, even to the program folder, starts nothing.
  for (const char* node : {"ByPath", "Up"}) {
    form.tvFunction->setCurrentItem(Find(form.tvFunction, node));
    form.tvFunctionDblClick();
  }
  // Enter on a folder toggles it; a double-click starts nothing.
  QTreeWidgetItem* tools = Find(form.tvFunction, "Tools");
  form.tvFunction->collapseAll();
  form.tvFunction->setCurrentItem(tools);
  QTest::keyClick(form.tvFunction, Qt::Key_Return);
  EXPECT_TRUE(tools->isExpanded());
  QTest::keyClick(form.tvFunction, Qt::Key_Return);
  EXPECT_FALSE(tools->isExpanded());
  form.tvFunctionDblClick();
  QTest::qWait(500);
  EXPECT_FALSE(fs::exists(Program() / "recorder.out"));
  form.OnFullExpand();
  EXPECT_TRUE(tools->isExpanded());
  form.OnFullCollapse();
  EXPECT_FALSE(tools->isExpanded());
}

}  // namespace
