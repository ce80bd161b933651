// Console helpers: versions, the case-blind search, the set search, the
// work folder and the confirmation as the result log keeps it.
#include "korv/test/nondefault.h"
#include "korvbackup/helpers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;

// Covers the small functions that the backup and restore console is built from, first the pure
// text ones, then those that need an installation. The fixture sets up an installation with a
// known version, loads the product data from it and opens a backup log, and the later tests pass
// these two to the work folder and confirmation functions. The sweep test uses real child
// processes, because whether a work folder may be removed depends on whether the run that made it
// is still alive. The confirmation tests compare the text shown in the box with the text written
// to the result log.
TEST(BackupHelpers, VersionsCompareByNumberThenLetter) {
  struct Case {
    std::string backup, installed;
    int want;
  };
  // Results seen from the backup: 0 older number, 1 newer number, 2 older letter, 3 newer letter,
  // 4 equal. The number decides first, so 08-01-Z against 08-02-A gives 0 in spite of its Z.
  for (const auto& c : std::vector<Case>{{"08-01-B", "08-01-A", 3},
                                         {"08-01-Z", "08-02-A", 0},
                                         {"08-02-A", "08-01-A", 1},
                                         {"08-01-A", "08-01-B", 2},
                                         {"08-01-A", "08-01-A", 4},
                                         {"08-01", "08-01", 4}})
    EXPECT_EQ(CompareVersion(c.backup, c.installed), c.want) << c.backup << " " << c.installed;
  EXPECT_EQ(VersionLetterSuffix("08-01-A"), "/A");
  EXPECT_EQ(VersionLetterSuffix("08-01"), "");
  // Only a capital letter counts as a version letter, so "a" gives no suffix.
  EXPECT_EQ(VersionLetterSuffix("08-01-a"), "");
}

TEST(BackupHelpers, CaseBlindSearchFoldsLatinAndFullWidthCapitalsOnly) {
  EXPECT_EQ(SearchNoCase("data\\lib\\x", "LIB"), std::optional<size_t>(5));
  // Positions are in bytes, not characters: the two characters before the match take three bytes
  // each in UTF-8, which gives 6.
  EXPECT_EQ(SearchNoCase("全角ａｂｃです", "ＡＢＣ"), std::optional<size_t>(6));
  EXPECT_FALSE(SearchNoCase("送信待機箱", "受信").has_value());
  EXPECT_FALSE(SearchNoCase("abc", "abd").has_value());
}

class BackupHelpersTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    // The version must be in place before LoadProductInfo reads it, as the confirmation tests
    // expect "08-01/A" from info_.
    ASSERT_TRUE(korv::test::OwnProductText("VersionHist", "08-01-A"));
    LoadProductInfo(&info_, "20261219120000");
    log_ = std::make_unique<CBackupLog>(Mode::Backup, std::vector<std::string>{(Install() / "log").string()}, "");
    log_->Result("バックアップを開始します", 0);
  }
  std::string Result() { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(log_->ResultPath())); }
  CProductInfo info_;
  std::unique_ptr<CBackupLog> log_;
};

TEST_F(BackupHelpersTest, FindsSetFilesAndMakesAPrivateWorkFolder) {
  const fs::path x = Install().parent_path() / "x";
  fs::create_directories(x / "a/tmp/KorExportIni_1/inner");
  korv::test::WriteFileBytes(x / "a/b.txt", "b");
  // The wanted text may be just the start of a name, and the path given back ends at the matching
  // folder, not at something inside it.
  EXPECT_EQ(FindInFolderTree(x.string(), "KorExportIni_"), (x / "a/tmp/KorExportIni_1").string());
  EXPECT_EQ(FindInFolderTree(x.string(), "B.TXT"), (x / "a/b.txt").string());
  EXPECT_EQ(FindInFolderTree(x.string(), "none"), "");
  // Two calls in the same run must give two different folders, each directly under temp and open
  // to its owner alone.
  const std::string w1 = GetWorkFolder(info_), w2 = GetWorkFolder(info_);
  ASSERT_FALSE(w1.empty());
  EXPECT_NE(w1, w2);
  EXPECT_EQ(fs::path(w1).parent_path(), Install() / "temp");
  struct stat st{};
  stat(w1.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A work folder is its run's while the run lives: the sweep of a later run
// removes those whose runs ended without removing them (killed), with all
// they hold, and nothing else of the temp folder.
TEST_F(BackupHelpersTest, TheSweepRemovesTheWorkFoldersOfEndedRunsOnly) {
  // A run's folder, its path told through a pipe; the run dies or lives on.
  auto startRun = [&](bool dies, int* hold) {
    // One pipe brings the path up and the other keeps the child waiting. The child closes its copy
    // of wait[1], or its own read would never see the end of the pipe.
    int up[2], wait[2];
    EXPECT_EQ(::pipe(up), 0);
    EXPECT_EQ(::pipe(wait), 0);
    korv::test::Child c = korv::test::ForkChild([&] {
      ::close(up[0]);
      ::close(wait[1]);
      // The child must make the folder itself, so that it belongs to the child's run and not to
      // the test's.
      const std::string w = GetWorkFolder(info_);
      fs::create_directories(fs::path(w) / "KorImport_1" / "lib");
      korv::test::WriteFileBytes(fs::path(w) / "KorImport_1" / "lib" / "network.dat", "unpacked");
      (void)!::write(up[1], w.data(), w.size());
      ::close(up[1]);
      // SIGKILL can't be caught, so no cleanup runs and the folder stays behind with its files.
      if (dies) ::raise(SIGKILL);
      char ch;
      (void)!::read(wait[0], &ch, 1);  // until told to end
      return 0;
    });
    ::close(up[1]);
    ::close(wait[0]);
    std::string path(4096, '\0');
    // This waits for the child's path. The parent has closed up[1] by now, so a child that dies
    // before writing ends the read instead of blocking it.
    const ssize_t n = ::read(up[0], path.data(), path.size());
    ::close(up[0]);
    // A failed or empty read gives an empty path, which the checks after both starts turn into a
    // test failure.
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // While the caller keeps this end open the child goes on waiting; closing it is the signal to
    // end.
    if (hold) *hold = wait[1];
    else ::close(wait[1]);
    return std::make_pair(c, fs::path(path));
  };
  auto [dead, killed] = startRun(true, nullptr);
  // Waiting here makes certain that the first run has ended before the sweep; a death by signal 9
  // is reported as 137.
  EXPECT_EQ(korv::test::WaitChild(dead), 128 + SIGKILL);
  int hold = -1;
  auto [living, held] = startRun(false, &hold);
  ASSERT_FALSE(killed.empty());
  ASSERT_FALSE(held.empty());
  const fs::path temp = Install() / "temp";
  const std::string own = GetWorkFolder(info_);
  // Not work folders: another name, a file, a link to a folder elsewhere.
  fs::create_directories(temp / "backup-notes");
  // This name and backupLINK00 have the form of a work folder, "backup" and six letters or digits,
  // so only their type tells them apart.
  korv::test::WriteFileBytes(temp / "backupFILE00", "a file");
  const fs::path elsewhere = Install().parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  korv::test::WriteFileBytes(elsewhere / "kept.txt", "kept");
  fs::create_directory_symlink(elsewhere, temp / "backupLINK00");

  RemoveLeftWorkFolders(own, log_.get());
  EXPECT_FALSE(fs::exists(killed)) << killed;
  EXPECT_EQ(korv::test::ReadFileBytes(held / "KorImport_1" / "lib" / "network.dat"), "unpacked");
  EXPECT_TRUE(fs::is_directory(own));
  EXPECT_TRUE(fs::is_directory(temp / "backup-notes"));
  EXPECT_TRUE(fs::is_regular_file(temp / "backupFILE00"));
  // is_symlink looks at the link itself; the kept.txt check after it shows that the sweep did not
  // go through the link.
  EXPECT_TRUE(fs::is_symlink(temp / "backupLINK00"));
  EXPECT_EQ(korv::test::ReadFileBytes(elsewhere / "kept.txt"), "kept");

  // Once its run has ended, the next sweep takes it too.
  ::close(hold);
  // The closed pipe ends the child's read, so it returns 0. It must be gone before the second
  // sweep.
  EXPECT_EQ(korv::test::WaitChild(living), 0);
  RemoveLeftWorkFolders(own, log_.get());
  EXPECT_FALSE(fs::exists(held)) << held;
  EXPECT_TRUE(fs::is_directory(own));
}

TEST_F(BackupHelpersTest, ACommandLineBackupShowsNoBoxButLogsTheConfirmation) {
  bool asked = false;
  // The box function would answer false, so a true result also shows that its answer was not used.
  EXPECT_TRUE(BuildConfirmation(info_, "/sets/a.exp", true, nullptr, log_.get(), [&](const std::string&) {
    asked = true;
    return false;
  }));
  EXPECT_FALSE(asked);
  const std::string r = Result();
  // The log has \r\n line ends and no blank lines, while the box text further down has \n and
  // blank lines between its parts.
  EXPECT_NE(r.find("\r\nバックアップファイル:\r\n /sets/a.exp\r\nバックアップ対象製品：\r\n  - Korvane 08-01/A\r\nバックアップを開始します\r\n"),
            std::string::npos)
      << r;
  std::string shown;
  EXPECT_FALSE(BuildConfirmation(info_, "/sets/a.exp", false, nullptr, log_.get(), [&](const std::string& t) {
    shown = t;
    return false;
  }));
  EXPECT_EQ(shown, "バックアップファイル:\n /sets/a.exp\n\nバックアップ対象製品：\n  - Korvane 08-01/A\n\nバックアップを開始します");
}

TEST_F(BackupHelpersTest, RestoreConfirmationsNameTheProductsAndTheNetRestore) {
  CConfirmRestore job;
  job.setDate = "20261201100000";
  job.machineName = "host1";
  // Only the first product is expected in the list: the text checked below goes from its line
  // straight to the blank line. Having no version letter, it is shown as 08-01 without a slash.
  job.products = {{"QXse", "Korvane", "08-01"}, {"BNM", "agent", "01-00-A"}, {"X", "", "01-00"}};
  std::string shown;
  auto box = [&](const std::string& t) {
    shown = t;
    return true;
  };
  EXPECT_TRUE(BuildConfirmation(info_, "/s.exp", false, &job, log_.get(), box));
  EXPECT_NE(shown.find("バックアップファイル作成マシン名：　host1\n"), std::string::npos);
  EXPECT_NE(shown.find("リストアする製品：\n  - Korvane 08-01\n\n現在の定義情報は全て削除され"), std::string::npos) << shown;
  // Kind 1 restores the contact network only, so the warning that all present definitions are
  // deleted must not appear.
  job.importKind = 1;
  EXPECT_TRUE(BuildConfirmation(info_, "/s.exp", false, &job, log_.get(), box));
  EXPECT_EQ(shown.find("現在の定義情報は全て削除され"), std::string::npos);
  EXPECT_NE(shown.find("\n連絡網定義情報のリストアを開始します\n\n"), std::string::npos);
  EXPECT_NE(Result().find("リストアを開始します\r\n"), std::string::npos);
}

}  // namespace
