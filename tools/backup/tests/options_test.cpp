// The console's command line and set name checks as tables.
#include "korvbackup/options.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;

// Checks how the console reads its arguments and settles the name of the set file, comparing
// numeric results where 0 means success. Parsing fills an options object from the words alone. The
// later steps take that object, complete or refuse its path, and may ask the user through
// callbacks. The tests put their own functions in place of the dialogs, so they can count what is
// shown and script the answers.
std::vector<std::string> Args(std::initializer_list<const char*> words) {
  std::vector<std::string> v = {"/opt/korvane/program/backupkit"};
  v.insert(v.end(), words.begin(), words.end());
  return v;
}

TEST(BackupOptions, ParseResultsAsATable) {
  struct Case {
    std::vector<std::string> args;
    int want;
  };
  // Where two faults meet, the repeat is reported first: "-m backup -m save" gives 203, not the
  // 201 of a bad mode word. Option names and mode words are read without regard to case, and no
  // arguments at all are accepted.
  const std::vector<Case> cases = {
      {Args({"-m"}), 202},
      {Args({"-m", "backup", "-m", "restore"}), 203},
      {Args({"-m", "save"}), 201},
      {Args({"-m", "backup", "-m", "save"}), 203},
      {Args({"-m", "backup", "-if", "a.exp"}), 205},
      {Args({"-m", "restore", "-ef", "a.exp"}), 208},
      {Args({"-m", "backup", "-ef"}), 207},
      {Args({"-m", "backup", "-ef", "a", "-ef", "b"}), 206},
      {Args({"-m", "restore", "-if", "a", "-if", "b"}), 209},
      {Args({"-m", "restore", "-if"}), 210},
      {Args({"-M", "BACKUP", "-Ef", "a.exp"}), 0},
      {Args({}), 0},
  };
  for (const auto& c : cases) {
    // Each row needs new options, since an option given twice is an error and must not be seen
    // across rows.
    CBackupOptions o;
    EXPECT_EQ(ParseCommandLine(c.args, &o), c.want) << c.args.size();
  }
  CBackupOptions o;
  // The order and case of the options don't matter here; "net" gives import kind 1 and "MAIL"
  // below gives 2.
  ASSERT_EQ(ParseCommandLine(Args({"-m", "restore", "-IF", "s.exp", "-ow", "-nd", "-ns", "-im", "net", "-nvs"}), &o), 0);
  EXPECT_EQ(o.mode, Mode::Restore);
  EXPECT_TRUE(o.paramIF && o.overwrite && o.fromNVS && !o.fromPYX);
  EXPECT_FALSE(o.openLog || o.makeShortcut);
  EXPECT_EQ(o.importKind, 1);
  EXPECT_EQ(o.setPath, "s.exp");
  CBackupOptions m;
  ParseCommandLine(Args({"-im", "MAIL"}), &m);
  EXPECT_EQ(m.importKind, 2);
}

class BackupCheckTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // The folder must be there before the log is opened in it.
    fs::create_directories(Install() / "log");
    log_ = std::make_unique<CBackupLog>(Mode::Backup, std::vector<std::string>{(Install() / "log").string()}, "");
    log_->Debug("start", 0);
  }
  std::unique_ptr<CBackupLog> log_;
};

TEST_F(BackupCheckTest, SetNamesAreCompletedAndChecked) {
  struct Case {
    std::string given, want;
    int code;
  };
  // Only a dot in the last part of the path begins an ending, so "/d/dir.v2/set" gains .exp and
  // keeps its folder. Another ending is replaced, and .EXP stays as typed. The reserved name gives
  // 212 with the path unchanged.
  for (const auto& c : std::vector<Case>{{"/d/dir.v2/set", "/d/dir.v2/set.exp", 0},
                                         {"set.bak", "set.exp", 0},
                                         {"set.EXP", "set.EXP", 0},
                                         {"plain", "plain.exp", 0},
                                         {"/x/RestoreTempBackup.EXP", "/x/RestoreTempBackup.EXP", 212}}) {
    CBackupOptions o;
    o.paramEF = true;
    o.setPath = c.given;
    EXPECT_EQ(CheckParameter(&o, log_.get(), {}), c.code) << c.given;
    EXPECT_EQ(o.setPath, c.want);
  }
  CBackupOptions r;
  r.mode = Mode::Restore;
  r.paramIF = true;
  r.setPath = (Install() / "missing.exp").string();
  bool dialog = false;
  SelectUi ui;
  ui.chooseFile = [&](bool) {
    dialog = true;
    return std::string();
  };
  // A path from the command line that does not exist is an error at once, without a dialog to
  // choose another.
  EXPECT_EQ(CheckParameter(&r, log_.get(), ui), 211);
  EXPECT_FALSE(dialog);
  r.paramIF = false;
  // Without that option the dialog opens, and the empty text it returns means nothing was chosen,
  // which gives 222.
  EXPECT_EQ(CheckParameter(&r, log_.get(), ui), 222);
  EXPECT_TRUE(dialog);
}

TEST_F(BackupCheckTest, TheBackupDialogAsksBeforeReplacingAndRefusesTheReservedName) {
  const std::string existing = (Install() / "old.exp").string();
  korv::test::WriteFileBytes(existing, "set");
  // The first pick is refused as reserved, although it has no ending yet. The second exists and is
  // answered 0, No, so the dialog returns. The third is answered -1, Cancel, which ends with 223.
  std::vector<std::string> picks = {(Install() / "RestoreTempBackup").string(), existing, existing};
  size_t n = 0;
  int stops = 0;
  std::vector<int> answers = {0, -1};
  size_t a = 0;
  SelectUi ui;
  ui.chooseFile = [&](bool backup) {
    EXPECT_TRUE(backup);
    return n < picks.size() ? picks[n++] : std::string();
  };
  ui.stop = [&](const std::string& t) {
    ++stops;
    EXPECT_EQ(t, "RestoreTempBackup.exp \nはファイル名として使用できません\n\n再度ファイル名を指定してください");
  };
  ui.yesNoCancel = [&](const std::string& t) {
    EXPECT_EQ(t, existing + " \nは既に存在します。\n\n上書きしますか？");
    return answers[a++];
  };
  CBackupOptions o;
  EXPECT_EQ(InFileSelect(&o, log_.get(), ui), 223);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(n, 3u);  // No showed the dialog again
  picks = {(Install() / "new.bak").string()};
  n = 0;
  // Both answers are used up by now, so this run must not ask: new.exp does not exist, and the
  // check is made on the completed name.
  EXPECT_EQ(InFileSelect(&o, log_.get(), ui), 0);
  EXPECT_EQ(o.setPath, (Install() / "new.exp").string());
}

}  // namespace
