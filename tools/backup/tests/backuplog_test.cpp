// The console logs: where they go, their lines as written on disk, the
// previous run kept, and the desktop link.
#include "korvbackup/backuplog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/modes.h"

namespace {

namespace fs = std::filesystem;
using korv::backup::CBackupLog;
using korv::backup::Mode;

// Checks CBackupLog on real folders: which folder it picks, the exact lines it writes, how an
// earlier run's files become .old, their permissions and the desktop link. Each test builds a log
// from a mode, candidate folders and a desktop path, then examines what is on disk. The fixture
// creates only the desk folder under base_, so names such as "missing" and "gone" stand for
// folders that do not exist.
class BackupLogTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    base_ = Install().parent_path();
    fs::create_directories(base_ / "desk");
  }
  std::string Text(const fs::path& p) { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)); }
  fs::path base_;
};

TEST_F(BackupLogTest, LinesCarryTheirStampsAndASecondRunKeepsTheFirstAsOld) {
  const std::string logDir = (Install() / "log").string();
  {
    // The empty and the missing candidate are passed over, and the third, which exists, becomes
    // the log folder.
    CBackupLog log(Mode::Backup, {"", (base_ / "missing").string(), logDir}, (base_ / "desk").string());
    ASSERT_EQ(log.LogFolder(), logDir);
    log.Result("バックアップを開始します", 0);
    // With 1 the result line carries no stamp, while the 0 above puts one after the text. Debug
    // lines have theirs in front either way.
    log.Result("詳細", 1);
    log.Debug("first()=Start", 0);
    log.Debug("first()=SUCCESS");
  }
  const std::string stamp = R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\] )";
  // regex_match has to cover the whole file, so an extra line before or after these two fails the
  // test as well.
  EXPECT_TRUE(std::regex_match(Text(logDir + "/backup.log"),
                               std::regex("バックアップを開始します" + stamp + "\r\n詳細\r\n")))
      << Text(logDir + "/backup.log");
  EXPECT_TRUE(std::regex_match(Text(logDir + "/DbgBackup.log"),
                               std::regex(stamp + "first\\(\\)=Start\r\n" + stamp + "first\\(\\)=SUCCESS\r\n")));
  // The raw bytes are kept, undecoded, so the comparison with backup.old also covers the encoding
  // and the line ends.
  const std::string firstResult = korv::test::ReadFileBytes(logDir + "/backup.log");
  {
    CBackupLog log(Mode::Backup, {logDir}, "");
    log.Result("二回目", 0);
    log.Debug("second", 0);
  }
  EXPECT_EQ(korv::test::ReadFileBytes(logDir + "/backup.old"), firstResult);
  EXPECT_NE(Text(logDir + "/DbgBackup.old").find("first()=SUCCESS"), std::string::npos);
  EXPECT_EQ(Text(logDir + "/DbgBackup.log").find("first"), std::string::npos);
  // Restore mode uses file names of its own, so both kinds of log can share one folder.
  CBackupLog restore(Mode::Restore, {logDir}, "");
  restore.Result("リストア", 0);
  EXPECT_TRUE(fs::exists(logDir + "/restore.log"));
}

// In the product's log folder the logs and the kept runs take the
// installation's rule whatever the umask.
TEST_F(BackupLogTest, LogsInTheProductFolderTakeTheRuleOfModes) {
  const std::string logDir = (Install() / "log").string();
  // Under this mask a file created with 0666 would end up as 0600, so 0660 shows that the mode
  // does not simply follow the umask.
  korv::test::ScopedUmask mask(077);
  // The first run creates the .log files and the second turns them into .old, so all four names
  // exist for the check.
  for (int run = 0; run < 2; ++run) {
    CBackupLog log(Mode::Restore, {logDir}, (base_ / "desk").string());
    log.Result("run", 0);
    log.Debug("run", 0);
  }
  for (const char* name : {"restore.log", "DbgRestore.log", "restore.old", "DbgRestore.old"})
    EXPECT_EQ(fs::status(fs::path(logDir) / name).permissions(), fs::perms(0660)) << name;
}

TEST_F(BackupLogTest, WithoutAProductFolderTheLogsGoToTheDesktopAndNoLinkIsMade) {
  const std::string desk = (base_ / "desk").string();
  CBackupLog log(Mode::Backup, {(base_ / "gone").string()}, desk);
  EXPECT_EQ(log.ResultPath(), desk + "/backup.log");
  // The result log already lies on the desktop here, and the call reports false.
  EXPECT_FALSE(log.CreateShortCutFile());
  EXPECT_NE(Text(desk + "/DbgBackup.log").find("LogFolder : " + desk + ", DesktopPath : " + desk), std::string::npos);
  // With neither a log folder nor a desktop that exists, the result path stays empty.
  CBackupLog none(Mode::Backup, {}, (base_ / "nodesk").string());
  EXPECT_TRUE(none.ResultPath().empty());
  none.Result("lost", 0);  // nothing to write to, nothing fails
  EXPECT_FALSE(none.CreateShortCutFile());
}

TEST_F(BackupLogTest, TheDesktopLinkOpensTheResultLog) {
  const std::string desk = (base_ / "desk").string();
  CBackupLog log(Mode::Restore, {(Install() / "log").string()}, desk);
  log.Result("x", 0);
  ASSERT_TRUE(log.CreateShortCutFile());
  const fs::path link = fs::path(desk) / "リストア実行結果へのショートカット.desktop";
  EXPECT_EQ(log.ShortcutPath(), link.string());
  const std::string body = korv::test::ReadFileBytes(link);
  EXPECT_NE(body.find("Type=Link\n"), std::string::npos);
  EXPECT_NE(body.find("URL=file://" + log.ResultPath() + "\n"), std::string::npos);
  // The link entry is one that the desktop's own tool accepts.
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
    // The single quotes keep the shell from splitting the link's path. The check runs only where
    // the tool is installed.
    EXPECT_EQ(std::system(("desktop-file-validate '" + link.string() + "' >/dev/null").c_str()), 0);
  }
}

}  // namespace
