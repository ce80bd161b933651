#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korv/hugetext.h"
#include "korv/process.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

namespace {

// The helper's report: what its start found or did, and the kB of its code
// mapped from huge pages.
std::string RunChild(const std::vector<std::string>& command) {
  const fs::path out = fs::temp_directory_path() / ("korv_hugetext_child." + std::to_string(::getpid()));
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  auto p = korv::Process::Spawn(command, o);
  if (!p) return "<not started>";
  auto st = p->Wait(60000);
  std::string said = korv::test::ReadFileBytes(out);
  fs::remove(out);
  if (!st || st->ShellCode() != 0) return "<ended badly> " + said;
  if (!said.empty() && said.back() == '\n') said.pop_back();
  return said;
}

std::string RunChild(const fs::path& program) { return RunChild(std::vector<std::string>{program.string()}); }

long MappedKb(const std::string& said) {
  const auto sp = said.rfind(' ');
  return sp == std::string::npos ? -1 : std::stol(said.substr(sp + 1));
}

// A new copy of the helper beside the built one (the same file system),
// written in small pieces, so that the page cache holds it in small pages
// as a freshly installed program is held.
struct FreshCopy {
  fs::path path;
  FreshCopy() {
    const fs::path built = korv::test::BuiltProgram("korv_hugetext_child");
    path = built.parent_path() / ("korv_hugetext_child.copy." + std::to_string(::getpid()));
    const std::string bytes = korv::test::ReadFileBytes(built);
    std::ofstream f(path, std::ios::binary);
    for (size_t at = 0; at < bytes.size(); at += 65536)
      f.write(bytes.data() + at, static_cast<std::streamsize>(std::min<size_t>(65536, bytes.size() - at)));
    f.close();
    fs::permissions(path, fs::perms::owner_all);
  }
  ~FreshCopy() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

}  // namespace

std::string Outcome(const std::string& said) { return said.substr(0, said.find(' ')); }

// Why a case cannot run here, or empty: a tree that links the helper the
// ordinary way (sanitizers), a kernel or file system that cannot map
// program code from huge pages, or a kernel short of free huge pages.
std::string CannotRunHere(const std::string& first) {
  if (first.rfind("not laid out", 0) == 0) return "this tree links programs the ordinary way: " + first;
  if (first.rfind("unsupported", 0) == 0 || first.rfind("declined", 0) == 0)
    return "this kernel or file system does not map program code from huge pages: " + first;
  if (first.rfind("failed", 0) == 0) return "the kernel had no huge page to give just now: " + first;
  return "";
}

// The first run of a program laid out for it gathers its code into huge
// pages; the runs after it find them and map the code whole from the start,
// without gathering again (which costs a quarter of a millisecond a run).
TEST(HugeText, TheFirstRunGathersTheCodeAndTheRunsAfterItMapItWhole) {
  korv::test::TempInstallation inst;
  FreshCopy copy;
  const std::string first = RunChild(copy.path);
  if (const std::string why = CannotRunHere(first); !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(Outcome(first), "gathered") << first;
  EXPECT_GE(MappedKb(first), 2048) << first;
  for (int run = 0; run < 2; ++run) {
    const std::string later = RunChild(copy.path);
    EXPECT_EQ(Outcome(later), "mapped") << later;
    EXPECT_GE(MappedKb(later), 2048) << later;
  }
}

// Huge pages turned off for a process (inherited by what it starts) are
// respected: nothing gathered. A program linked the ordinary way (this
// test) is left as it is.
TEST(HugeText, ProcessesWithoutHugePagesAndProgramsNotLaidOutAreLeftAlone) {
  EXPECT_EQ(korv::HugeTextAtStart(), korv::HugeText::NotLaidOut);
  korv::test::TempInstallation inst;
  FreshCopy copy;
  ASSERT_EQ(::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0);
  const std::string said = RunChild(copy.path);
  ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
  if (said.rfind("not laid out", 0) == 0) GTEST_SKIP() << CannotRunHere(said);
  EXPECT_EQ(said, "declined 0");
}

// A run whose gathering fails (the kernel's refusal forced through strace)
// leaves its mark by the rule of the system root's files, under a umask that
// would narrow it: any account's later run renews it.
TEST(HugeText, AFailedGatheringLeavesItsMarkByTheRuleOfFiles) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/strace";
  korv::test::TempInstallation inst;
  const fs::path mark = korv::ObjectsDir() / "hugetext.failed";
  FreshCopy copy;
  const mode_t umask = ::umask(022);
  const std::string said = RunChild({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=madvise", "-e",
                                     "inject=madvise:error=EAGAIN", copy.path.string()});
  ::umask(umask);
  if (Outcome(said) != "failed")
    if (const std::string why = CannotRunHere(said); !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(Outcome(said), "failed") << said;
  struct stat st {};
  ASSERT_EQ(::stat(mark.c_str(), &st), 0) << mark;
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  const long gid = korv::KorvaneGid();
  if (::geteuid() == 0 && gid >= 0) EXPECT_EQ(st.st_gid, static_cast<gid_t>(gid));
}

// A gathering that failed keeps the runs of the next minute from trying
// again; once the minute is over, a run tries.
TEST(HugeText, AFailedGatheringIsNotTriedAgainWithinAMinute) {
  korv::test::TempInstallation inst;
  const fs::path mark = korv::ObjectsDir() / "hugetext.failed";
  korv::test::WriteFileBytes(mark, "");  // as a failed run leaves it: its time is now
  FreshCopy copy;
  const std::string soon = RunChild(copy.path);
  if (const std::string why = CannotRunHere(soon); !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(soon, "waiting 0");
  // The failure two minutes old.
  const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, mark.c_str(), old, 0), 0);
  const std::string later = RunChild(copy.path);
  if (Outcome(later) == "failed") GTEST_SKIP() << CannotRunHere(later);
  EXPECT_EQ(Outcome(later), "gathered") << later;
  EXPECT_GE(MappedKb(later), 2048) << later;
}
