// The sweep over the logs that removed test roots leave in the archive: the
// fixture keeps them, the real log writer wrote them, the shipped list of
// secrets is looked for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "korv/test/fixture.h"
#include "logcore.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// One folder, set by the build, holds both the list of secrets and the logsweep program that
// SweepOf runs.
const fs::path kDir = KORV_LOGSWEEP_DIR;

// The first listed secret that is plain ASCII, or the first with Japanese
// text (which the logs hold in CP932) and nothing beyond CP932.
std::string ListedSecret(bool ascii) {
  // A list that cannot be opened reads as one without a match: the loop never runs and the result
  // is empty, so callers must test for that before searching.
  std::ifstream in(kDir / "secrets.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    bool plain = true, latin = false;
    for (unsigned char c : line) {
      plain = plain && c < 0x80;
      // Bytes C2 to DF open the two-byte UTF-8 sequences (U+0080 to U+07FF). An "é" (C3 A9) rules
      // a line out, while kana such as "パ" (E3 83 91) pass; continuation bytes stay below C0 and
      // cannot match.
      latin = latin || (c >= 0xC2 && c <= 0xDF);
    }
    if (ascii ? plain : !plain && !latin) return line;
  }
  return {};
}

// A code of -1 means the sweep gave no exit status, so it cannot equal the 0, 1 or 2 the tests
// expect.
struct Sweep {
  int code = -1;
  std::string out;
};

Sweep SweepOf(const fs::path& archive, const fs::path& allowed = "/dev/null") {
  // The quotes keep paths with spaces whole in the shell, and 2>&1 brings error messages into the
  // output that failing checks print. The default /dev/null acts as an empty list of allowed
  // tests.
  const std::string cmd = "'" + (kDir / "logsweep").string() + "' -a '" + allowed.string() + "' '" +
                          archive.string() + "' 2>&1";
  Sweep r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  // The output is read to its end first; closing the pipe earlier could cut off a sweep that is
  // still writing.
  const int st = ::pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class LogSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable string.
    std::string templ = (fs::temp_directory_path() / "korvsweep-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    archive_ = templ;
    // The old value is copied because setenv may invalidate the pointer from getenv; the flag
    // tells an unset variable from an empty one.
    if (const char* old = std::getenv(korv::test::kLogArchiveEnv)) {
      hadOld_ = true;
      old_ = old;
    }
    ::setenv(korv::test::kLogArchiveEnv, archive_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_)
      ::setenv(korv::test::kLogArchiveEnv, old_.c_str(), 1);
    else
      ::unsetenv(korv::test::kLogArchiveEnv);
    std::error_code ec;
    fs::remove_all(archive_, ec);
  }
  // One root whose service log gets the line; the root is removed after.
  void RootLogging(const std::string& line) {
    // The log is declared after the installation and so is destroyed first, before the root goes.
    // A failed ASSERT here leaves only this helper, not the calling test.
    korv::test::TempInstallation inst;
    korv::logcore::Log log("Dialcmd", nullptr);
    ASSERT_TRUE(log);
    ASSERT_EQ(log.Put(line), 0);
  }
  fs::path archive_;
  bool hadOld_ = false;
  std::string old_;
};

TEST_F(LogSweep, ListedSecretInAKeptLogFailsAndIsNamed) {
  const std::string secret = ListedSecret(true);
  ASSERT_FALSE(secret.empty());
  // Declared outside the block because the installation's destructor, at the closing brace,
  // removes the root and fills the archive.
  fs::path base;
  {
    korv::test::TempInstallation inst;
    base = inst.Base();
    korv::logcore::Log log("Dialcmd", nullptr);
    ASSERT_EQ(log.Put("request accepted"), 0);
    ASSERT_EQ(log.Put("login with " + secret + " done"), 0);
    // A settings file may hold what a test stored; it is no log.
    WriteFileBytes(inst.Install() / "lib" / "stored.ini", "[A]\nPassword=" + secret + "\n");
    fs::create_directories(inst.SysRoot() / "var" / "log");
    WriteFileBytes(inst.SysRoot() / "var" / "log" / "trace", "line\n");
  }
  EXPECT_FALSE(fs::exists(base)) << "the root is still removed";

  const fs::path tests = archive_ / fs::read_symlink("/proc/self/exe").filename();
  fs::path kept;
  // Kept roots are named after the test plus a dot and a suffix, hence the match by prefix.
  for (const auto& e : fs::directory_iterator(tests))
    if (e.path().filename().string().starts_with("LogSweep.ListedSecretInAKeptLogFailsAndIsNamed.")) kept = e.path();
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(fs::exists(kept / "root" / "Korvane" / "log" / "Dialcmd.log"));
  EXPECT_TRUE(fs::exists(kept / "root" / "sysroot" / "var" / "log" / "trace"));
  EXPECT_FALSE(fs::exists(kept / "root" / "Korvane" / "lib" / "stored.ini"));
  EXPECT_NE(ReadFileBytes(kept / "root.txt").find("root " + base.string()), std::string::npos);

  const Sweep s = SweepOf(archive_);
  EXPECT_EQ(s.code, 1) << s.out;
  const std::string rel = fs::path(kept).lexically_relative(archive_).string() + "/root/Korvane/log/Dialcmd.log";
  EXPECT_NE(s.out.find(rel + ":2: test secret '" + secret + "'"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("1 roots, 2 logs"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("1 hits, 0 allowed"), std::string::npos) << s.out;
}

TEST_F(LogSweep, SecretsInTheLogsCodePageOrUrlEncodedAreFound) {
  const std::string japanese = ListedSecret(false);
  if (japanese.empty()) GTEST_SKIP() << "no listed secret beyond ASCII";
  RootLogging("パスワード " + japanese);
  // A request line with the secret escaped as a form encoder does it.
  const std::string ascii = ListedSecret(true);
  std::string escaped;
  for (unsigned char c : ascii) {
    char hex[4];
    // Bytes other than letters and digits become % and two upper-case hex digits, so "a+b" turns
    // into "a%2Bb"; four chars hold that and the terminating NUL.
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    escaped += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  // A purely alphanumeric secret would stay unchanged, and its log line would not exercise the
  // URL-encoded search.
  ASSERT_NE(escaped, ascii) << "the first listed secret needs a character to escape";
  RootLogging("POST /token client_secret=" + escaped);
  const Sweep s = SweepOf(archive_);
  EXPECT_EQ(s.code, 1) << s.out;
  EXPECT_NE(s.out.find(":1: test secret '" + japanese + "' (CP932)"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find(":1: test secret '" + ascii + "' (URL-encoded)"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("2 hits"), std::string::npos) << s.out;
}

TEST_F(LogSweep, CleanLogsPass) {
  RootLogging("login with ******** done");
  RootLogging("request accepted");
  const Sweep s = SweepOf(archive_);
  EXPECT_EQ(s.code, 0) << s.out;
  EXPECT_NE(s.out.find("2 roots, 2 logs"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("0 hits"), std::string::npos) << s.out;
}

TEST_F(LogSweep, AnAllowedTestExcusesOnlyItsOwnRoots) {
  const std::string secret = ListedSecret(true);
  RootLogging("refused " + secret);
  const fs::path allowed = archive_ / "allowed.txt";
  const std::string program = fs::read_symlink("/proc/self/exe").filename().string();
  // The entry is program/test with a * for the root's suffix, followed by a remark after the #.
  WriteFileBytes(allowed, "# reads a log that holds a secret on purpose\n" + program +
                              "/LogSweep.AnAllowedTestExcusesOnlyItsOwnRoots.*  # own roots\n");
  Sweep s = SweepOf(archive_, allowed);
  EXPECT_EQ(s.code, 0) << s.out;
  EXPECT_NE(s.out.find("0 hits, 1 allowed"), std::string::npos) << s.out;

  // The same lines kept for another test are still a hit.
  for (const auto& e : fs::directory_iterator(archive_ / program))
    fs::copy(e.path(), archive_ / program / "Other.Test.abc123", fs::copy_options::recursive);
  s = SweepOf(archive_, allowed);
  EXPECT_EQ(s.code, 1) << s.out;
  EXPECT_NE(s.out.find(program + "/Other.Test.abc123/root/Korvane/log/Dialcmd.log:1: test secret"), std::string::npos)
      << s.out;
  // The original root stays excused while its copy under another test's name counts, and that
  // single hit is enough for exit code 1.
  EXPECT_NE(s.out.find("1 hits, 1 allowed"), std::string::npos) << s.out;
}

TEST_F(LogSweep, UnusableArchiveIsAnError) {
  // A code apart from 0 and 1 keeps a mistyped archive path from passing as logs without secrets.
  EXPECT_EQ(SweepOf(archive_ / "missing").code, 2);
}

}  // namespace
