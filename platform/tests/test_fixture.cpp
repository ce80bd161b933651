/*
 * Tests the test helpers themselves: temporary installations, forked children, file writing, tree
 * snapshots, and the clean-up of processes a test leaves behind. The clean-up check has two
 * layers: LeftProcesses starts this same binary again, filtered to the one disabled test, hands it
 * data through environment variables and gets the child's root path back through a note file. The
 * parent then judges the child from outside, by exit code, processes and folders. The other tests
 * work within one process, on a fixture root or a TempInstallation of their own.
 */
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "korv/install.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/snapshot.h"

namespace fs = std::filesystem;
using korv::test::KorvTest;

// Run only as the child of LeftProcesses below: starts what a service
// control would (a program in a session of its own, let go, and one started
// by a child that has already ended), then fails before stopping any.
TEST_F(KorvTest, DISABLED_FailsWithProcessesRunning) {
  // Set by the parent test below. A run of the disabled tests by hand stops at the assertion,
  // before any process has been started.
  const char* note = std::getenv("KORV_TEST_NOTE_ROOT");
  ASSERT_NE(note, nullptr);
  korv::SpawnOptions o;
  o.group = korv::SpawnOptions::Group::NewSession;
  auto let = korv::Process::Spawn({"sleep", "300"}, o);
  ASSERT_TRUE(let);
  let->Detach();
  // The shell ends as soon as it has put setsid in the background, so the sleep is orphaned, sits
  // in a session of its own, and no handle here refers to it. The redirections keep it from
  // holding the test's own streams open.
  auto starter = korv::Process::Spawn({"sh", "-c", "setsid sleep 301 </dev/null >/dev/null 2>&1 &"});
  ASSERT_TRUE(starter);
  ASSERT_TRUE(starter->Wait(10000));
  // The background sleep may appear only after the shell has ended, hence the polling. Both must
  // be seen running first, or the parent's later check for none left would prove nothing.
  ASSERT_TRUE(korv::test::WaitFor([&] { return korv::test::ProcessesOnRoot(SysRoot()).size() == 2; }));
  // Written only once both processes run, so a filled note tells the parent that the child got
  // this far. The note lies in the parent's folder and outlives this test's root.
  korv::test::WriteFileBytes(note, SysRoot().string());
  // As a test runner's time-out ends a test: no destructor runs.
  if (std::getenv("KORV_TEST_KILLED")) ::raise(SIGKILL);
  ASSERT_TRUE(false) << "failing midway on purpose";
}

TEST(LeftProcesses, ATestFailingMidwayOrKilledLeavesNothingRunningOnItsRoot) {
  const struct {
    bool killed;
    // A failed gtest run ends with 1. A death by signal is reported as 128 plus the signal number,
    // so SIGKILL (9) gives 137.
    int code;
  } cases[] = {{false, 1}, {true, 128 + SIGKILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.killed ? "killed" : "failed");
    korv::test::TempInstallation here(false);
    const fs::path note = here.Base() / "root.txt";
    korv::SpawnOptions o;
    o.env = {{"KORV_TEST_NOTE_ROOT", note.string()}};
    if (c.killed) o.env.emplace_back("KORV_TEST_KILLED", "1");
    // The link resolves to the running test binary, so the child is the same build whatever the
    // working directory. gtest skips DISABLED_ tests unless told otherwise, and the filter keeps
    // the child from running this test again.
    auto child = korv::Process::Spawn({fs::read_symlink("/proc/self/exe").string(),
                                       "--gtest_also_run_disabled_tests",
                                       "--gtest_filter=KorvTest.DISABLED_FailsWithProcessesRunning"},
                                      o);
    ASSERT_TRUE(child);
    EXPECT_EQ(korv::test::EndCode(*child, 60000), c.code);
    const std::string root = korv::test::ReadFileBytes(note);
    ASSERT_FALSE(root.empty()) << "the child got as far as its processes";
    // Polled, because the processes may end a little after the child does. In the killed case no
    // destructor of the child can have ended them.
    EXPECT_TRUE(korv::test::WaitFor([&] { return korv::test::ProcessesOnRoot(root).empty(); }))
        << korv::test::ProcessesOnRoot(root).size() << " left";
    EXPECT_EQ(fs::exists(root), c.killed) << "only a test that ended removes its root";
    std::error_code ec;
    // A killed child leaves its root behind, so it is removed here together with the folder around
    // it. The error_code form reports a failure instead of throwing out of the loop.
    fs::remove_all(fs::path(root).parent_path(), ec);
  }
}

TEST_F(KorvTest, FreshRootHoldsDefaultInstallation) {
  EXPECT_EQ(std::string(std::getenv("KORVANE_SYSROOT")), SysRoot().string());
  EXPECT_EQ(korv::reg::InstallPath(), Install().string());
  for (const auto& f : korv::install::StandardFolders()) EXPECT_TRUE(fs::is_directory(Install() / f)) << f;

  std::unique_ptr<korv::reg::Key> info;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\ProductsInfo", info),
            korv::reg::Status::Ok);
  uint32_t model = 0;
  EXPECT_EQ(info->GetDword("ProductModel", model), korv::reg::Status::Ok);
  EXPECT_EQ(model, 1u);
  // The version as "NN.NN.L" and every capacity limit.
  std::string version;
  EXPECT_EQ(info->GetString("VersionHist", version), korv::reg::Status::Ok);
  EXPECT_EQ(version, "01.00.A");
  std::unique_ptr<korv::reg::Key> setting;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting", setting), korv::reg::Status::Ok);
  for (const char* name : {"$UserTotalMax", "$UserMax", "$UserGroupMax", "$NetGroupMax", "$NetIDMax"}) {
    // Starts at 0 for each name, so a read that leaves it untouched also fails the check for a
    // positive limit.
    uint32_t v = 0;
    EXPECT_EQ(setting->GetDword(name, v), korv::reg::Status::Ok) << name;
    EXPECT_GT(v, 0u) << name;
  }
}

TEST(TempInstallation, RootsAreSeparateAndRemoved) {
  fs::path first;
  {
    korv::test::TempInstallation a;
    // Copied out because a no longer exists when the removal is checked.
    first = a.Base();
    korv::test::TempInstallation b;
    EXPECT_NE(a.SysRoot(), b.SysRoot());
    // With two installations alive, the one made last is in effect: the registry answers for b,
    // not a.
    EXPECT_EQ(korv::reg::InstallPath(), b.Install().string());
  }
  EXPECT_FALSE(fs::exists(first));
}

TEST(TempInstallation, CreateDefaultKeepsExistingValues) {
  korv::test::TempInstallation inst;
  std::unique_ptr<korv::reg::Key> info;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\ProductsInfo", info),
            korv::reg::Status::Ok);
  // 3 differs from the 1 a fresh installation holds, so a second CreateDefault that wrote its
  // defaults again would show.
  ASSERT_EQ(info->SetDword("ProductModel", 3), korv::reg::Status::Ok);
  korv::install::CreateDefault(inst.Install());
  uint32_t model = 0;
  info->GetDword("ProductModel", model);
  EXPECT_EQ(model, 3u);
}

TEST(ForkChild, ReportsExitCodesAndSignals) {
  auto a = korv::test::ForkChild([] { return 7; });
  EXPECT_EQ(korv::test::WaitChild(a), 7);
  auto b = korv::test::ForkChild([] {
    ::raise(SIGKILL);
    // Never reached, but it gives the lambda its int return type.
    return 0;
  });
  EXPECT_EQ(korv::test::WaitChild(b), 128 + SIGKILL);
}

namespace {

// A test file put where an installation links a built program must leave
// the build's program alone.
TEST(TestFiles, WritingOverALinkReplacesTheLinkNotItsTarget) {
  korv::test::TempInstallation inst(false);
  const std::filesystem::path target = inst.Base() / "built";
  const std::filesystem::path link = inst.Base() / "installed";
  korv::test::WriteFileBytes(target, "real program");
  std::filesystem::create_symlink(target, link);
  // A plain open for writing would follow the link and truncate the target, so the link itself has
  // to give way to a new file.
  korv::test::WriteFileBytes(link, "#!/bin/sh\nsleep 30\n");
  EXPECT_EQ(korv::test::ReadFileBytes(target), "real program");
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(korv::test::ReadFileBytes(link), "#!/bin/sh\nsleep 30\n");
}

// A snapshot records a link by the text it holds and never reads through
// it: not into a large file, not into a folder, not into a pipe (which
// would block the reader), not a dangling one; so a changed link shows as
// a change, and the build behind an installation's program links is never
// read.
TEST(TestFiles, SnapshotsRecordLinksByTheirTextAndNeverFollowThem) {
  korv::test::TempInstallation inst(false);
  const fs::path tree = inst.Base() / "tree";
  const fs::path outside = inst.Base() / "outside";
  for (const fs::path& d : {tree / "lib", tree / "log", tree / "program", outside / "sub"}) fs::create_directories(d);
  korv::test::WriteFileBytes(tree / "lib" / "a.dat", "one");
  korv::test::WriteFileBytes(tree / "log" / "x.log", "skipped");
  korv::test::WriteFileBytes(outside / "program", std::string(1 << 20, 'p'));
  korv::test::WriteFileBytes(outside / "sub" / "inner.dat", "not below the tree");
  ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0600), 0);
  fs::create_symlink(outside / "program", tree / "program" / "prog");
  // A relative target counts from the link's own folder: tree/program/../../outside/sub is the
  // real folder outside/sub. The snapshot must still keep the text as written, unresolved.
  fs::create_symlink("../../outside/sub", tree / "program" / "dir");
  fs::create_symlink(outside / "fifo", tree / "program" / "fifo");
  fs::create_symlink("nowhere", tree / "program" / "dangling");
  // The mark keeps a link apart from a plain file whose content happens to be the same path.
  const auto link = [](const std::string& target) { return std::string(korv::test::kLinkMark) + target; };

  const korv::test::FileTree before = korv::test::TakeTree(tree, {.skip = {"log/"}});
  EXPECT_EQ(before, (korv::test::FileTree{{"lib/a.dat", "one"},
                                          {"program/dangling", link("nowhere")},
                                          {"program/dir", link("../../outside/sub")},
                                          {"program/fifo", link((outside / "fifo").string())},
                                          {"program/prog", link((outside / "program").string())}}));

  fs::remove(tree / "program" / "prog");
  // Both the old and the new target are readable files, but only the link's text decides that prog
  // has changed.
  fs::create_symlink(outside / "sub" / "inner.dat", tree / "program" / "prog");
  fs::remove(tree / "program" / "dangling");
  korv::test::WriteFileBytes(tree / "lib" / "a.dat", "two");
  korv::test::WriteFileBytes(tree / "lib" / "b.dat", "new");
  const korv::test::FileTree after = korv::test::TakeTree(tree, {.skip = {"log/"}});
  // Changed and new paths are listed alike (a.dat changed, b.dat is new). Removed ones carry a
  // leading "-" and come last here, although dangling sorts before prog. The untouched links dir
  // and fifo are not listed.
  EXPECT_EQ(korv::test::TreeChanges(before, after),
            (std::vector<std::string>{"lib/a.dat", "lib/b.dat", "program/prog", "-program/dangling"}));
  EXPECT_TRUE(korv::test::TreeChanges(after, korv::test::TakeTree(tree, {.skip = {"log/"}})).empty());

  // Folders on request, what a predicate leaves out, a missing tree.
  const auto folders = korv::test::TakeTree(
      tree, {.skip = {"log/"}, .leaveOut = [](const std::string& rel) { return rel.rfind("program/", 0) == 0; },
             .folders = true});
  // The predicate drops what starts with "program/", but the folder's own entry is "program"
  // without the slash, so it stays. The skip prefix "log/" takes the folder log out as well.
  EXPECT_EQ(folders, (korv::test::FileTree{{"lib", std::string(korv::test::kFolderMark)},
                                           {"lib/a.dat", "two"},
                                           {"lib/b.dat", "new"},
                                           {"program", std::string(korv::test::kFolderMark)}}));
  // Prefixes count from the folder given, here the base, so they start with "tree/".
  EXPECT_EQ(korv::test::TakeTree(inst.Base(), {.only = {"tree/lib/"}}),
            (korv::test::FileTree{{"tree/lib/a.dat", "two"}, {"tree/lib/b.dat", "new"}}));
  EXPECT_TRUE(korv::test::TakeTree(inst.Base() / "missing").empty());
}

}  // namespace
