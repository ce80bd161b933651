// Drives as the editor offers them, on real mounts made in a private mount
// namespace (root only; skipped with the reason elsewhere): a tmpfs as a
// RAM disk, a loop ext4 image with its label, and a 5 TiB tmpfs whose kB
// threshold past 32 bits goes through the group file exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Dskmondat.h"
#include "korv/diskgrped/DiskcapSetting.h"
#include "korv/process.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;

class DrivesInNamespace : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace here (" << std::strerror(errno) << ")";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "mounts cannot be made private (" << std::strerror(errno) << ")";
  }
  void TearDown() override {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    KorvTest::TearDown();
  }
  bool MountTmpfs(const fs::path& point, const char* options) {
    fs::create_directories(point);
    if (::mount("korvtmp", point.c_str(), "tmpfs", 0, options) != 0) return false;
    mounted_.push_back(point);
    return true;
  }
  static int Run(const std::vector<std::string>& argv) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn(argv, o);
    if (!p) return -1;
    auto st = p->Wait(60000);
    return st ? st->ShellCode() : -1;
  }
  // A 64 MiB ext4 image mounted through a loop device at point; false
  // where there are no loop devices or mkfs.ext4.
  bool MountLoopExt4(const fs::path& point, const std::string& label) {
    if (!fs::exists("/usr/sbin/mkfs.ext4") || !fs::exists("/dev/loop-control")) return false;
    const fs::path img = point.string() + ".img";
    const int fd = ::open(img.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0 || ::ftruncate(fd, 64 << 20) != 0) {
      if (fd >= 0) ::close(fd);
      return false;
    }
    ::close(fd);
    std::vector<std::string> mkfs{"/usr/sbin/mkfs.ext4", "-q", "-F"};
    if (!label.empty()) mkfs.insert(mkfs.end(), {"-L", label});
    mkfs.push_back(img.string());
    fs::create_directories(point);
    if (Run(mkfs) != 0 || Run({"/usr/bin/mount", "-o", "loop", img.string(), point.string()}) != 0) return false;
    mounted_.push_back(point);
    return true;
  }
  static const korv::drives::MonitorDrive* Find(const std::vector<korv::drives::MonitorDrive>& list,
                                                const fs::path& p) {
    for (const auto& d : list)
      if (d.rootPath == p.string()) return &d;
    return nullptr;
  }
  std::vector<fs::path> mounted_;
};

TEST_F(DrivesInNamespace, TmpfsAndLoopExt4AreOfferedWithTypeLabelAndSize) {
  const fs::path ram = Install() / "ram";
  if (!MountTmpfs(ram, "size=64m")) GTEST_SKIP() << "tmpfs mounts are refused here";
  const fs::path ext = Install() / "ext";
  const bool haveExt = MountLoopExt4(ext, "KORVDATA");
  const auto drives = korv::drives::ListMonitorDrives();
  const auto* r = Find(drives, ram);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->driveType, kDriveRamDisk);
  EXPECT_EQ(r->fileSystem, "tmpfs");
  EXPECT_FALSE(r->systemDrive);
  EXPECT_EQ(diskgrped::TotalMBOf(*r), 64u);
  if (!haveExt) GTEST_SKIP() << "no loop ext4 here (mkfs.ext4 or loop mounts missing)";
  const auto* e = Find(drives, ext);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->driveType, kDriveFixed);
  EXPECT_EQ(e->fileSystem, "ext4");
  EXPECT_EQ(e->label, "KORVDATA");
}

// What the editor offers beside the root: a folder bound onto itself as
// "ip netns" binds /run/netns (a second view of the root's file system), a
// tmpfs and the machine's own pseudo and RAM file systems (/dev/shm,
// /sys/fs/cgroup) are no disks; a loop ext4 volume is one.
TEST_F(DrivesInNamespace, OnlyRealDisksAreVolumes) {
  const fs::path netns = Install() / "netns";
  fs::create_directories(netns);
  ASSERT_EQ(::mount(netns.c_str(), netns.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  mounted_.push_back(netns);
  const fs::path ram = Install() / "ram";
  if (!MountTmpfs(ram, "size=16m")) GTEST_SKIP() << "tmpfs mounts are refused here";
  const fs::path ext = Install() / "ext";
  const bool haveExt = MountLoopExt4(ext, "");
  const auto all = korv::drives::ListMonitorDrives();
  ASSERT_NE(Find(all, netns), nullptr);  // the lower list still knows them
  ASSERT_NE(Find(all, ram), nullptr);
  const auto volumes = korv::drives::ListVolumes();
  ASSERT_NE(Find(volumes, "/"), nullptr);
  EXPECT_EQ(Find(volumes, netns), nullptr);
  EXPECT_EQ(Find(volumes, ram), nullptr);
  for (const char* pseudo : {"/dev/shm", "/sys/fs/cgroup", "/run", "/dev"}) EXPECT_EQ(Find(volumes, pseudo), nullptr) << pseudo;
  for (const auto& d : volumes) {
    EXPECT_EQ(d.driveType, kDriveFixed) << d.rootPath;
    EXPECT_FALSE(d.bindMount) << d.rootPath;
  }
  if (haveExt) EXPECT_NE(Find(volumes, ext), nullptr);
}

TEST_F(DrivesInNamespace, KilobyteThresholdOfAFiveTebibyteDriveRoundTripsExactly) {
  const fs::path big = Install() / "big";
  if (!MountTmpfs(big, "size=5T")) GTEST_SKIP() << "a 5T tmpfs is refused here";
  const auto drives = korv::drives::ListMonitorDrives();
  const auto* d = Find(drives, big);
  ASSERT_NE(d, nullptr);
  const fs::path folder = Install() / "lib" / "DiskcapMon";
  TKorvDiskcapmonGrpList list(folder.string());
  TKorvDiskcapmonGrp g(folder.string());
  g.DiskcapLimitType = 1;
  TKorvDiskcapSetting s(1, 1, g);
  s.SetDefaults(*d);
  ASSERT_GT(s.Level[0], int64_t{1} << 32);
  g.Id = "big";
  g.RootPath = s.RootPath;
  g.TotalVolMB = s.TotalVolMB;
  g.DiskcapMonBy = 1;
  g.DiskcapLimitType = s.DiskcapLimitType;
  g.DiskcapLimitLev0 = s.Level[0];
  g.DiskcapLimitLev1 = s.Level[1];
  g.DiskcapLimitLev2 = s.Level[2];
  g.DiskcapLimitLev3 = s.Level[3];
  g.Save();
  TKorvDiskcapmonGrp back(folder.string());
  back.Load(g.Section);
  EXPECT_EQ(back.TotalVolMB, 5ll << 20);
  EXPECT_EQ(back.DiskcapLimitLev0, s.Level[0]);
  EXPECT_EQ(back.DiskcapLimitLev0, 4831838208LL);  // ceil(5 TiB in kB x 90 %)
  EXPECT_EQ(back.DiskcapLimitLev3, s.Level[3]);
  EXPECT_EQ(back.DiskcapLimitLev1, s.Level[1]);
}

}  // namespace
