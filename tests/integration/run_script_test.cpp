// scripts/run as a person starts it: on a service that stops at its start,
// what it prints is the cause the message log gives, not the service log's
// last lines; on a service that already runs, it says so and ends well; a
// lock that another process holds on another file system's file of the
// same inode number is not the service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "devsim/devsim.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace {

namespace fs = std::filesystem;

TEST(RunScript, AServiceThatStopsAtItsStartIsToldByItsMessageLog) {
  // Before anything starts a thread: the agent's port is this test's.
  ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no private network namespace here";
  korv::test::TempInstallation inst(false);
  ASSERT_TRUE(korv::test::KorvinitCreate(inst.Install()));
  // Non-default: the installation's group file emptied, a setting the
  // service cannot start without.
  const fs::path group = inst.Install() / "lib" / "group" / "group.001";
  ASSERT_TRUE(korv::test::OwnGroupFile(group, ""));

  const fs::path out = inst.Base() / "run.out";
  korv::SpawnOptions opt;
  opt.env = {{"KORVANE_SYSROOT", inst.SysRoot().string()},
             {"KORVANE_INSTALL", inst.Install().string()},
             {"KORV_BUILD_DIR", KORV_BUILD_DIR}};
  opt.stdoutSpec = korv::StdioSpec::ToFile(out, true);
  opt.stderrSpec = korv::StdioSpec::ToFile(out, true);
  korv::SpawnError err;
  auto run = korv::Process::Spawn({fs::path(KORV_SOURCE_DIR) / "scripts" / "run"}, opt, &err);
  ASSERT_TRUE(run) << err.Message();
  EXPECT_NE(korv::test::EndCode(*run, 240000), 0);
  const std::string said = korv::test::ReadFileBytes(out);
  EXPECT_NE(said.find("Message.log says of this run:"), std::string::npos) << said;
  EXPECT_NE(said.find("ファイル[" + group.string() + "]が空です。"), std::string::npos) << said;
  EXPECT_NE(said.find("サービスを開始できません"), std::string::npos) << said;
  // The line that opens a window on this installation, to be copied.
  EXPECT_NE(said.find("run: to open a window on this installation: KORVANE_SYSROOT=" + inst.SysRoot().string() + " " +
                      std::string(KORV_BUILD_DIR) + "/bin/mainwin\n"),
            std::string::npos)
      << said;
  // The failed start says why on the terminal, before the wrapper's line.
  EXPECT_NE(said.find("alertcore: "), std::string::npos) << said;
}

// The pid holding the service's lock, or 0.
pid_t LockHolder(const fs::path& sysroot) {
  const int fd = ::open((sysroot / "run" / "korvanesvc.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  const bool ok = ::fcntl(fd, F_GETLK, &fl) == 0;
  ::close(fd);
  return ok && fl.l_type != F_UNLCK ? fl.l_pid : 0;
}

TEST(RunScript, ASecondRunOnARunningServiceSaysItRunsAndEndsWell) {
  ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no private network namespace here";
  korv::test::TempInstallation inst(true);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"KORVANE_SYSROOT", inst.SysRoot().string()},
      {"KORVANE_INSTALL", inst.Install().string()},
      {"KORV_BUILD_DIR", KORV_BUILD_DIR}};

  // The first terminal's service.
  korv::SpawnOptions first;
  first.env = env;
  first.group = korv::SpawnOptions::Group::NewGroup;
  const fs::path firstOut = inst.Base() / "first.out";
  first.stdoutSpec = korv::StdioSpec::ToFile(firstOut, true);
  first.stderrSpec = korv::StdioSpec::ToFile(firstOut, true);
  korv::SpawnError err;
  auto svc = korv::Process::Spawn({fs::path(KORV_BUILD_DIR) / "bin" / "korvanesvc"}, first, &err);
  ASSERT_TRUE(svc) << err.Message();
  ASSERT_TRUE(korv::test::WaitFor([&] { return LockHolder(inst.SysRoot()) == svc->Pid(); },
                                  std::chrono::seconds(60)))
      << korv::test::ReadFileBytes(firstOut);

  // The second terminal's scripts/run.
  const fs::path out = inst.Base() / "run.out";
  korv::SpawnOptions opt;
  opt.env = env;
  opt.stdoutSpec = korv::StdioSpec::ToFile(out, true);
  opt.stderrSpec = korv::StdioSpec::ToFile(out, true);
  auto run = korv::Process::Spawn({fs::path(KORV_SOURCE_DIR) / "scripts" / "run"}, opt, &err);
  ASSERT_TRUE(run) << err.Message();
  const int rc = korv::test::EndCode(*run, 240000);
  const std::string said = korv::test::ReadFileBytes(out);
  EXPECT_EQ(rc, 0) << said;
  EXPECT_NE(said.find("run: the service already runs (pid " + std::to_string(svc->Pid()) + ")"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("the service ended"), std::string::npos) << said;
  EXPECT_TRUE(svc->IsRunning()) << "the second run touched the first one's service";

  svc->Terminate(30000, SIGTERM);
}

// Inode numbers repeat across file systems: two fresh tmpfs mounts number
// their files alike. The root lies on one, a stranger locks the file of the
// lock's number on the other; the run must start the service all the same.
TEST(RunScript, ALockOnAnotherFileSystemsFileOfTheSameInodeIsNotTheService) {
  ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no private network namespace here";
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << "no private mount namespace here";
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  std::string rootsTemplate = korv::test::TempTemplate("korv-inodes-XXXXXX");
  ASSERT_NE(::mkdtemp(rootsTemplate.data()), nullptr);
  const fs::path roots = rootsTemplate;
  const fs::path mine = roots / "mine", other = roots / "other";
  fs::create_directories(mine);
  fs::create_directories(other);
  ASSERT_EQ(::mount("none", mine.c_str(), "tmpfs", 0, nullptr), 0);
  ASSERT_EQ(::mount("none", other.c_str(), "tmpfs", 0, nullptr), 0);
  ::setenv("TMPDIR", mine.c_str(), 1);

  {
    korv::test::TempInstallation inst(true);
    const std::vector<std::pair<std::string, std::string>> env = {
        {"KORVANE_SYSROOT", inst.SysRoot().string()},
        {"KORVANE_INSTALL", inst.Install().string()},
        {"KORV_BUILD_DIR", KORV_BUILD_DIR}};
    korv::SpawnError err;

    // A first run leaves the lock file (unlocked) behind.
    {
      korv::SpawnOptions first;
      first.env = env;
      first.group = korv::SpawnOptions::Group::NewGroup;
      const fs::path firstOut = inst.Base() / "first.out";
      first.stdoutSpec = korv::StdioSpec::ToFile(firstOut, true);
      first.stderrSpec = korv::StdioSpec::ToFile(firstOut, true);
      auto svc = korv::Process::Spawn({fs::path(KORV_BUILD_DIR) / "bin" / "korvanesvc"}, first, &err);
      ASSERT_TRUE(svc) << err.Message();
      ASSERT_TRUE(korv::test::WaitFor([&] { return LockHolder(inst.SysRoot()) == svc->Pid(); },
                                      std::chrono::seconds(60)))
          << korv::test::ReadFileBytes(firstOut);
      svc->Terminate(30000, SIGTERM);
    }
    struct stat lockStat {};
    ASSERT_EQ(::stat((inst.SysRoot() / "run" / "korvanesvc.lock").c_str(), &lockStat), 0);
    ASSERT_EQ(LockHolder(inst.SysRoot()), 0);

    // The other file system's file of the same number, locked by a stranger.
    fs::path twin;
    for (int i = 0; i < 200000 && twin.empty(); ++i) {
      const fs::path f = other / ("f" + std::to_string(i));
      const int fd = ::open(f.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      struct stat st {};
      ::fstat(fd, &st);
      ::close(fd);
      if (st.st_ino == lockStat.st_ino) twin = f;
      ASSERT_LE(st.st_ino, lockStat.st_ino) << "the other file system numbers its files otherwise";
    }
    ASSERT_FALSE(twin.empty());
    korv::SpawnOptions strangerOpt;
    strangerOpt.group = korv::SpawnOptions::Group::NewGroup;
    auto stranger = korv::Process::Spawn(
        {"/usr/bin/python3", "-c",
         "import fcntl,sys,time\nf=open(sys.argv[1],'w')\nfcntl.lockf(f,fcntl.LOCK_EX)\n"
         "print('locked',flush=True)\ntime.sleep(600)",
         twin.string()},
        strangerOpt, &err);
    ASSERT_TRUE(stranger) << err.Message();
    ASSERT_TRUE(korv::test::WaitFor(
        [&] {
          const std::string locks = korv::test::ReadFileBytes("/proc/locks");
          return locks.find(" " + std::to_string(stranger->Pid()) + " ") != std::string::npos;
        },
        std::chrono::seconds(20)));

    // The run starts the service: the lock's holder is a new korvanesvc.
    const fs::path out = inst.Base() / "run.out";
    korv::SpawnOptions opt;
    opt.env = env;
    opt.group = korv::SpawnOptions::Group::NewGroup;
    opt.stdoutSpec = korv::StdioSpec::ToFile(out, true);
    opt.stderrSpec = korv::StdioSpec::ToFile(out, true);
    auto run = korv::Process::Spawn({fs::path(KORV_SOURCE_DIR) / "scripts" / "run"}, opt, &err);
    ASSERT_TRUE(run) << err.Message();
    const bool started = korv::test::WaitFor(
        [&] {
          const pid_t holder = LockHolder(inst.SysRoot());
          return holder != 0 && holder != stranger->Pid();
        },
        std::chrono::seconds(240));
    const bool ranOn = run->IsRunning();
    run->Terminate(30000, SIGINT);
    stranger->Terminate(5000, SIGTERM);
    const std::string said = korv::test::ReadFileBytes(out);
    EXPECT_TRUE(started) << said;
    EXPECT_TRUE(ranOn) << said;
    EXPECT_EQ(said.find("the service already runs"), std::string::npos) << said;
  }
  ::umount2(other.c_str(), MNT_DETACH);
  ::umount2(mine.c_str(), MNT_DETACH);
  fs::remove_all(roots);
}

}  // namespace

namespace {

// A build with nothing to do prints ninja's one line: the tree's source
// lists are globbed when it is configured (scripts/build configures again
// when its files change), so the build has no glob check of its own.
TEST(BuildScript, ABuildOfTheTreeRunsNoGlobCheck) {
  const std::string rules = korv::test::ReadFileBytes(fs::path(KORV_BUILD_DIR) / "build.ninja");
  ASSERT_FALSE(rules.empty());
  EXPECT_EQ(rules.find("VerifyGlobs"), std::string::npos)
      << "a file(GLOB ... CONFIGURE_DEPENDS) in the tree: every build then re-checks the globbed folders";
}

}  // namespace
