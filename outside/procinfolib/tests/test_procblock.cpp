// The process list as one block of fixed records, walked by its offsets.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "korv/test/fixture.h"
#include "procinfolib.h"

namespace {

// True once the forked child runs exe: until its exec is through it still
// bears the test's own name, however long a busy machine takes.
bool Execed(pid_t child, const std::string& exe) {
  return korv::test::WaitFor([&] {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec).string() == exe;
  }, std::chrono::seconds(30));
}

TEST(ProcessBlock, RecordsHoldTheProcessesInPidOrderWithOffsetsFromTheFirst) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(Execed(child, std::filesystem::canonical("/bin/sleep").string()));
  const auto before = procinfo::GetProcessDataList();
  KorvProcessRecord* first = GetProcessDataList();
  ASSERT_NE(first, nullptr);
  const auto after = procinfo::GetProcessDataList();
  std::set<uint32_t> inBlock;
  size_t n = 0;
  uint32_t last = 0;
  bool self = false, sleeper = false;
  for (const KorvProcessRecord* r = first; r; r = NextProcessData(first, r)) {
    EXPECT_EQ(r->size, sizeof(KorvProcessRecord));
    EXPECT_GT(r->pid, last);
    last = r->pid;
    ASSERT_LT(std::strlen(r->name), sizeof r->name);
    // The offsets are those of an array: the block is one allocation.
    EXPECT_EQ(reinterpret_cast<const char*>(r) - reinterpret_cast<const char*>(first),
              static_cast<ptrdiff_t>(n * sizeof(KorvProcessRecord)));
    inBlock.insert(r->pid);
    if (r->pid == static_cast<uint32_t>(::getpid())) self = true;
    if (r->pid == static_cast<uint32_t>(child)) {
      sleeper = true;
      EXPECT_STREQ(r->name, "sleep");
    }
    ++n;
  }
  EXPECT_TRUE(self);
  EXPECT_TRUE(sleeper);
  // Every process that the lists before and after both hold is in the block
  // (others may come and go meanwhile: tests run beside this one).
  std::set<std::pair<uint32_t, uint64_t>> stayed;
  for (const auto& p : before) stayed.insert({p.pid, p.startTime});
  size_t kept = 0;
  for (const auto& p : after) {
    if (!stayed.count({p.pid, p.startTime})) continue;
    ++kept;
    EXPECT_TRUE(inBlock.count(p.pid)) << p.pid << " " << p.name;
  }
  EXPECT_GT(kept, 2u);
  FreeAllProcessData(first);
  FreeAllProcessData(nullptr);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// A process that has ended but is not yet collected by its parent is no
// running process: neither list holds it, and it has no entry of its own.
TEST(ProcessBlock, AnEndedProcessNotYetCollectedIsNotListed) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(korv::test::WaitFor([&] { return korv::test::ProcessState(child) == 'Z'; }));
  procinfo::ProcessData one;
  EXPECT_FALSE(procinfo::ReadProcess("/proc", static_cast<uint32_t>(child), one));
  for (const auto& p : procinfo::GetProcessDataList()) EXPECT_NE(p.pid, static_cast<uint32_t>(child));
  KorvProcessRecord* first = GetProcessDataList();
  ASSERT_NE(first, nullptr);
  bool self = false;
  for (const KorvProcessRecord* r = first; r; r = NextProcessData(first, r)) {
    EXPECT_NE(r->pid, static_cast<uint32_t>(child));
    if (r->pid == static_cast<uint32_t>(::getpid())) self = true;
  }
  EXPECT_TRUE(self);
  FreeAllProcessData(first);
  ::waitpid(child, nullptr, 0);
}

TEST(ProcessBlock, TheNameIsTheExecutablesFileNameWhole) {
  // The longest file name fits a record whole.
  std::string dir = korv::test::TempTemplate("procblockXXXXXX");
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string exe = std::string(dir) + "/" + std::string(250, 'e');
  ASSERT_EQ(std::system(("cp /bin/sleep '" + exe + "'").c_str()), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(exe.c_str(), "x", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  EXPECT_TRUE(Execed(child, std::filesystem::canonical(exe).string()));
  KorvProcessRecord* first = GetProcessDataList();
  ASSERT_NE(first, nullptr);
  bool found = false;
  for (const KorvProcessRecord* r = first; r; r = NextProcessData(first, r))
    if (r->pid == static_cast<uint32_t>(child)) {
      found = true;
      EXPECT_EQ(std::string(r->name), std::string(250, 'e'));
    }
  EXPECT_TRUE(found);
  FreeAllProcessData(first);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
