// filedelcmd: thresholds, options and names in-process; the real program
// under faketime on an installation made by the real korvinit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filedelcmd/filedelcmd.h"
#include "kobjlib.h"
#include "korv/test/fakeclock.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
namespace fd = korv::filedelcmd;

namespace {

std::time_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return ::timegm(&t);
}

class Utc0 : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(Utc0, ThresholdIsMidnightOfTheDayNMinusOneDaysBack) {
  struct Case {
    std::time_t now;
    long long days;
    const char* want;
  } cases[] = {
      {Utc(2024, 3, 10, 12), 5, "20240306000000"},
      {Utc(2024, 3, 10, 0, 0, 0), 1, "20240310000000"},
      {Utc(2024, 3, 10, 23, 59, 59), 0, "20240311000000"},
      {Utc(2024, 3, 1, 4), 5, "20240226000000"},   // leap February
      {Utc(2023, 3, 1, 4), 2, "20230228000000"},
      {Utc(2024, 1, 2, 5), 3, "20231231000000"},   // year end
      {Utc(2024, 5, 31, 9), 31, "20240501000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(fd::Threshold(c.now, c.days), c.want) << c.want;
  EXPECT_EQ(fd::Threshold(1000, 5), "");  // before the clock's start
}

TEST(FiledelOptions, BasisAndDays) {
  struct Case {
    std::vector<std::string> args;
    bool lastWrite;
    long long days;
  } cases[] = {
      {{}, false, 5},
      {{"-u", "3", "-c", "7"}, true, 3},
      {{"-c", "7", "-u", "3"}, true, 3},
      {{"-c", "yesterday"}, false, 1},
      {{"-c", "Yesterday"}, false, 0},
      {{"-u", "12days"}, true, 12},
      {{"-c", "0"}, false, 0},
      {{"-c", "9", "-c"}, false, 5},
      {{"-x", "-U", "2"}, false, 5},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"filedelcmd"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    fd::Settings s;
    fd::TakeOptions(args, fd::Variables{}, s);
    EXPECT_EQ(s.lastWrite, c.lastWrite) << ::testing::PrintToString(c.args);
    EXPECT_EQ(s.days, c.days) << ::testing::PrintToString(c.args);
  }
  fd::Settings s;
  fd::TakeListPath({"p", "-f", "a", "-f", "b", "-f"}, s);
  EXPECT_EQ(s.listPath, "b");
}

TEST(FiledelNames, ProtectedSyslogFilesAndExpansion) {
  for (const char* keep : {"syslog20240101", "BNMSYSLOG1", "syslog.", "SysLog"}) EXPECT_TRUE(fd::IsProtected(keep)) << keep;
  for (const char* go : {"syslog.txt", "mysyslog", "bnmsyslog1.log"}) EXPECT_FALSE(fd::IsProtected(go)) << go;
  fd::Variables v;
  v.value[0] = "/opt/Korvane";
  v.value[3] = "/srv/MsgBox";
  EXPECT_EQ(fd::ExpandPath(v, "%KorvaneRoot%\\Log\\Old"), "/opt/Korvane/Log/Old");
  // One variable per path, the first of the table's order.
  EXPECT_EQ(fd::ExpandPath(v, "%msgbox%\\A%korvaneroot%"), "%msgbox%/A/opt/Korvane");
  EXPECT_EQ(fd::ExpandPath(v, "%MSGBOX%/In"), "/srv/MsgBox/In");
  EXPECT_EQ(fd::ExpandPath(v, "%stirwatchroot%\\x"), "");
  EXPECT_EQ(fd::ExpandPath(v, "/Plain/Path"), "/Plain/Path");
}

class FiledelProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    folder_ = inst_->Install() / "log" / "Old";
    fs::create_directories(folder_);
    list_ = inst_->Install() / "data" / "FileDel.txt";
    fs::create_directories(list_.parent_path());
  }
  void File(const std::string& name, std::time_t written) {
    std::ofstream(folder_ / name) << "x";
    const struct timespec ts[2] = {{written, 0}, {written, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder_ / name).c_str(), ts, 0), 0);
  }
  std::set<std::string> Left() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder_)) out.insert(e.path().filename().string());
    return out;
  }
  // The real program at a fake local time (UTC), file times as they are,
  // under a narrow umask: what it writes takes the installation's modes anyway.
  int Run(const std::string& at, const std::vector<std::string>& args) {
    const fs::path err = inst_->Base() / "filedel.err";
    std::string cmd = "umask 077; TZ=UTC NO_FAKE_STAT=1 " + korv::test::FakeClockShellPrefix("@" + at) + "'" +
                      korv::test::BuiltProgram("filedelcmd").string() + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " 2>'" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    errors_ = korv::test::ReadFileBytes(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A file that cannot be deleted: immutable for root (who may delete
  // anything else), else in a folder without write access.
  void MakeUndeletable(const fs::path& file) {
    if (::geteuid() == 0) {
      if (!korv::test::SetImmutable(file, true)) GTEST_SKIP() << "no immutable files on this file system";
      immutable_ = file;
    } else {
      fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
      lockedFolder_ = file.parent_path();
    }
  }
  void TearDown() override {
    if (!immutable_.empty()) korv::test::SetImmutable(immutable_, false);
    if (!lockedFolder_.empty()) fs::permissions(lockedFolder_, fs::perms::owner_all);
  }
  // The log is in the product's code page, read back by iconv.
  std::string LogText(const fs::path& log) const {
    if (!fs::exists(log)) return {};
    const fs::path out = inst_->Base() / "log.utf8";
    const std::string cmd = "iconv -f CP932 -t UTF-8 '" + log.string() + "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "not CP932: " << log;
    return korv::test::ReadFileBytes(out);
  }
  fs::path immutable_, lockedFolder_;
  std::string errors_;
  std::unique_ptr<korv::test::TempInstallation> inst_;
  fs::path folder_, list_;
};

TEST_F(FiledelProgram, RulesByLastWriteFromTheDefaultList) {
  const std::time_t old = Utc(2024, 3, 5, 23, 59, 59), fresh = Utc(2024, 3, 6, 0, 0, 0);
  for (const char* n : {"a.log", "b.TXT", "c.dat", "keep.ini", "pre1.dat", "PRE2", "syslog20240101", "BNMSYSLOG1",
                        "syslog.txt", "noext", "d.DAT", "e."})
    File(n, old);
  File("new.log", fresh);
  fs::create_directories(folder_ / "sub.log");
  std::ofstream(folder_ / "sub.log" / "x.log") << "x";
  const struct timespec ts[2] = {{old, 0}, {old, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder_ / "sub.log" / "x.log").c_str(), ts, 0), 0);
  fs::create_symlink(inst_->Install() / "data" / "FileDel.txt", folder_ / "link.log");
  std::ofstream(list_) << "# comment=1,log\r\n"
                       << "%KORVANEROOT%\\log\\Old=1,log, txt\r\n"
                       << "%korvaneroot%\\log\\Old=2,pre\r\n"
                       << "%korvaneroot%\\log\\Old\\keep.ini=7\r\n"
                       << "no equals sign\r\n"
                       << "%stirwatchroot%\\x=3\r\n";
  EXPECT_EQ(Run("2024-03-10 12:00:00", {"-u", "5", "-dl", "%korvaneroot%\\log\\filedel.log"}), 0);
  EXPECT_EQ(Left(), (std::set<std::string>{"keep.ini", "c.dat", "syslog20240101", "BNMSYSLOG1",
                                           "noext", "d.DAT", "e.", "new.log", "sub.log", "link.log"}));
  EXPECT_TRUE(fs::exists(folder_ / "sub.log" / "x.log"));
  std::ifstream log(inst_->Install() / "log" / "filedel.log");
  std::string line;
  int lines = 0;
  while (std::getline(log, line)) {
    ++lines;
    EXPECT_TRUE(line.starts_with("[2024/03/10 12:00:")) << line;
    EXPECT_NE(line.find(", " + inst_->Install().string() + "/log/Old/"), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 5);  // a.log, b.TXT, syslog.txt, pre1.dat and PRE2
  struct stat st{};
  ASSERT_EQ(::stat((inst_->Install() / "log" / "filedel.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_TRUE(fs::exists(list_));

  // Kind 5 spares the named extension, kind 6 the prefixes, kind 4 one file, kind 3 the rest.
  std::ofstream(list_, std::ios::trunc) << "%korvaneroot%\\log\\Old=5,dat\n"
                                        << "%korvaneroot%\\log\\Old=6,C,d,\n";
  EXPECT_EQ(Run("2024-03-10 12:00:00", {"-u", "5", "-d"}), 0);
  EXPECT_EQ(Left(), (std::set<std::string>{"c.dat", "d.DAT", "syslog20240101", "BNMSYSLOG1", "new.log", "sub.log",
                                           "link.log"}));
  EXPECT_FALSE(fs::exists(list_));
  std::ofstream(list_) << "%korvaneroot%\\log\\Old\\c.dat=4\n";
  EXPECT_EQ(Run("2024-03-10 12:00:00", {"-u", "yesterday", "-f", list_.string()}), 0);
  EXPECT_FALSE(fs::exists(folder_ / "c.dat"));
  // A target folder that is a link is left alone.
  fs::create_directory_symlink(folder_, inst_->Install() / "log" / "OldLink");
  std::ofstream(list_, std::ios::trunc) << "%korvaneroot%\\log\\OldLink=3\n";
  EXPECT_EQ(Run("2024-03-10 12:00:00", {"-u", "0"}), 0);
  EXPECT_TRUE(fs::exists(folder_ / "new.log"));
  std::ofstream(list_, std::ios::trunc) << "%korvaneroot%\\log\\Old=3\n";
  EXPECT_EQ(Run("2024-03-10 12:00:00", {"-u", "0"}), 0);
  EXPECT_EQ(Left(), (std::set<std::string>{"syslog20240101", "BNMSYSLOG1", "sub.log", "link.log"}));
  EXPECT_TRUE(fs::exists(list_));  // the link's target is never deleted through it
}

TEST_F(FiledelProgram, NothingBeforeFourAndOneRunPerList) {
  File("a.log", Utc(2020, 1, 1));
  std::ofstream(list_) << "%korvaneroot%\\log\\Old=3\n";
  EXPECT_EQ(Run("2024-03-10 03:30:00", {"-u", "1"}), 0);
  EXPECT_TRUE(fs::exists(folder_ / "a.log"));

  std::string name = "Korvane_" + list_.string();
  for (char& c : name)
    if (c == '/') c = '_';
  {
    // A run holding this list's mutex: the second one ends at once, and says so.
    bool existed = true;
    auto held = korv::kobj::CreateMutex(name.c_str(), true, &existed);
    ASSERT_TRUE(held);
    ASSERT_FALSE(existed);
    EXPECT_EQ(Run("2024-03-10 12:00:00", {"-u", "1"}), 0);
    EXPECT_TRUE(fs::exists(folder_ / "a.log"));
    EXPECT_NE(errors_.find("同じ削除リストの実行中のため終了します, " + list_.string()), std::string::npos) << errors_;
    KorvReleaseMutex(held.get());
  }
  EXPECT_EQ(Run("2024-03-10 12:00:00", {"-u", "1"}), 0);
  EXPECT_FALSE(fs::exists(folder_ / "a.log"));
}

// -d before 04:00 keeps the list and says that the deletion waits; the
// first run from 04:00 deletes the files, logs each and then the list.
TEST_F(FiledelProgram, ADeletionListBeforeFourWaitsForTheNextRun) {
  const fs::path log = inst_->Install() / "log" / "filedel.log";
  const std::vector<std::string> args = {"-u", "1", "-d", "-dl", "%korvaneroot%\\log\\filedel.log"};
  struct Case {
    const char* at;
    bool deleted;
    const char* line;
  } cases[] = {
      {"2024-03-10 00:00:00", false, "04:00 より前のため削除は次の実行まで待ちます。削除リストは残します, "},
      {"2024-03-10 03:00:00", false, "04:00 より前のため削除は次の実行まで待ちます。削除リストは残します, "},
      {"2024-03-10 03:59:59", false, "04:00 より前のため削除は次の実行まで待ちます。削除リストは残します, "},
      {"2024-03-10 12:00:00", true, nullptr},
  };
  for (const char* n : {"a.log", "b.log"}) File(n, Utc(2020, 1, 1));
  std::ofstream(list_) << "%korvaneroot%\\log\\Old=1,log\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    fs::remove(log);
    EXPECT_EQ(Run(c.at, args), 0) << errors_;
    EXPECT_EQ(fs::exists(list_), !c.deleted);
    EXPECT_EQ(fs::exists(folder_ / "a.log"), !c.deleted);
    const std::string text = LogText(log);
    if (c.line) {
      EXPECT_NE(text.find(std::string("[") + std::string(c.at).substr(0, 4) + "/"), std::string::npos) << text;
      EXPECT_NE(text.find(c.line + list_.string()), std::string::npos) << text;
      EXPECT_NE(errors_.find(c.line + list_.string()), std::string::npos) << errors_;
    } else {
      for (const char* n : {"a.log", "b.log"})
        EXPECT_NE(text.find(", " + (folder_ / n).string() + "\n"), std::string::npos) << text;
      EXPECT_EQ(errors_, "");
    }
  }
}

// The operator writes the list in the product's code page, as its other
// lists (a UTF-8 list is taken too): a Japanese folder's old files go, and
// the log names them in the product's code page.
TEST_F(FiledelProgram, AListInTheProductsCodePageNamesAJapaneseFolder) {
  const fs::path log = inst_->Install() / "log" / "filedel.log";
  struct Case {
    const char* title;
    std::string folder;
    bool cp932;
  } cases[] = {{"CP932", "障害ログ", true}, {"UTF-8", "旧ログ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const fs::path folder = inst_->Install() / "log" / c.folder;
    fs::create_directories(folder);
    std::ofstream(folder / "old.log") << "x";
    const struct timespec ts[2] = {{Utc(2020, 1, 1), 0}, {Utc(2020, 1, 1), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "old.log").c_str(), ts, 0), 0);
    const std::string line = "%korvaneroot%\\log\\" + c.folder + "=1,log\r\n";
    std::ofstream(list_, std::ios::binary) << (c.cp932 ? korv::codec::TextToCp932(line) : line);
    fs::remove(log);
    EXPECT_EQ(Run("2024-03-10 12:00:00", {"-u", "1", "-dl", "%korvaneroot%\\log\\filedel.log"}), 0) << errors_;
    EXPECT_FALSE(fs::exists(folder / "old.log"));
    EXPECT_NE(LogText(log).find(", " + (folder / "old.log").string() + "\n"), std::string::npos) << LogText(log);
  }
}

// A deleted file whose name has letters CP932 lacks: it goes, and the log
// (the product's code page) names it with the mark for each such letter,
// never with a '?' that reads as the name's own.
TEST_F(FiledelProgram, ANameCp932LacksIsLoggedWithTheMark) {
  const fs::path log = inst_->Install() / "log" / "filedel.log";
  const fs::path folder = inst_->Install() / "log" / "rapports";
  fs::create_directories(folder);
  std::ofstream(folder / "report-été.log") << "x";
  const struct timespec ts[2] = {{Utc(2020, 1, 1), 0}, {Utc(2020, 1, 1), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "report-été.log").c_str(), ts, 0), 0);
  std::ofstream(list_, std::ios::binary) << "%korvaneroot%\\log\\rapports=1,log\r\n";
  fs::remove(log);
  EXPECT_EQ(Run("2024-03-10 12:00:00", {"-u", "1", "-dl", "%korvaneroot%\\log\\filedel.log"}), 0) << errors_;
  EXPECT_FALSE(fs::exists(folder / "report-été.log"));
  const std::string bytes = korv::test::ReadFileBytes(log);
  EXPECT_NE(korv::codec::TextFromCp932(bytes).find(", " + (folder / "report-〓t〓.log").string()), std::string::npos)
      << korv::codec::TextFromCp932(bytes);
  EXPECT_EQ(bytes.find('?'), std::string::npos) << bytes;
}

// A due file that stays is named, the run ends with 1 and a -d list is
// kept for the next run; the other files still go.
TEST_F(FiledelProgram, AFileThatCannotBeDeletedIsNamedAndKeepsTheList) {
  const fs::path log = inst_->Install() / "log" / "filedel.log";
  fs::create_directories(folder_ / "Locked");
  File("Locked/stuck.log", Utc(2020, 1, 1));
  File("gone.log", Utc(2020, 1, 1));
  std::ofstream(list_) << "%korvaneroot%\\log\\Old\\gone.log=4\n%korvaneroot%\\log\\Old\\Locked\\stuck.log=4\n";
  const fs::path stuck = folder_ / "Locked" / "stuck.log";
  MakeUndeletable(stuck);
  if (IsSkipped()) return;
  EXPECT_EQ(Run("2024-03-10 12:00:00", {"-u", "1", "-d", "-dl", "%korvaneroot%\\log\\filedel.log"}), 1);
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_FALSE(fs::exists(folder_ / "gone.log"));
  EXPECT_TRUE(fs::exists(list_));
  const std::string text = LogText(log);
  for (const std::string& s : {text, errors_}) {
    EXPECT_NE(s.find("ファイルの削除に失敗しました("), std::string::npos) << s;
    EXPECT_NE(s.find("), " + stuck.string() + "\n"), std::string::npos) << s;
    EXPECT_NE(s.find("削除できなかったファイルがあるため削除リストを残します, " + list_.string()), std::string::npos) << s;
  }
  EXPECT_NE(text.find(", " + (folder_ / "gone.log").string() + "\n"), std::string::npos) << text;
  // A list that cannot be opened ends with 1 too.
  EXPECT_EQ(Run("2024-03-10 12:00:00", {"-u", "1", "-f", (inst_->Install() / "data").string()}), 1);
  EXPECT_NE(errors_.find("削除リスト"), std::string::npos) << errors_;
}

// The desktop agent's folder is the one korvinit installs and registers:
// %benchmateroot% reaches its log folder; the motion detector is not
// registered on this installation, so its variable empties the line.
TEST_F(FiledelProgram, TheDesktopAgentsFolderIsTheInstalledOne) {
  const fs::path agentLog = inst_->Install() / "Consolier" / "Log";
  ASSERT_TRUE(fs::is_directory(agentLog));
  for (const char* n : {"old.log", "fresh.log"}) std::ofstream(agentLog / n) << "x";
  const std::time_t old = Utc(2024, 2, 29, 12), fresh = Utc(2024, 3, 10, 1);
  for (const auto& [n, t] : {std::pair{"old.log", old}, {"fresh.log", fresh}}) {
    const struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (agentLog / n).c_str(), ts, 0), 0);
  }
  std::ofstream(list_) << "%benchmateroot%\\Log=3\r\n%stirwatchroot%=3\r\n";
  EXPECT_EQ(Run("2024-03-10 12:00:00", {"-u", "5"}), 0);
  EXPECT_FALSE(fs::exists(agentLog / "old.log"));
  EXPECT_TRUE(fs::exists(agentLog / "fresh.log"));
  const fd::Variables vars = fd::ReadVariables();
  EXPECT_EQ(vars.value[1], (inst_->Install() / "Consolier").string());
  EXPECT_EQ(vars.value[2], "");
}

TEST_F(FiledelProgram, CreationTimeBasis) {
  struct statx sx{};
  std::ofstream(folder_ / "made.log") << "x";
  if (::statx(AT_FDCWD, (folder_ / "made.log").c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    GTEST_SKIP() << "no creation times on this file system";
  // An old last write does not count: the file was made today.
  const struct timespec ts[2] = {{Utc(2000, 1, 1), 0}, {Utc(2000, 1, 1), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder_ / "made.log").c_str(), ts, 0), 0);
  std::ofstream(list_) << "%korvaneroot%\\log\\Old=1,log\n";
  const std::time_t born = static_cast<std::time_t>(sx.stx_btime.tv_sec);
  auto at = [](std::time_t t) {
    char buf[32];
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf);
  };
  // Runs at noon: before 04:00 a run counts as the day before, which would
  // move the threshold when the test itself runs shortly after midnight.
  const std::time_t noon = born - born % 86400 + 12 * 3600;
  EXPECT_EQ(Run(at(noon + 86400 * 2), {"-c", "5"}), 0);
  EXPECT_TRUE(fs::exists(folder_ / "made.log"));
  EXPECT_EQ(Run(at(noon + 86400 * 6), {}), 0);
  EXPECT_FALSE(fs::exists(folder_ / "made.log"));
}

}  // namespace
