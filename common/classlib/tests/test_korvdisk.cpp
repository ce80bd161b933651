// Drive information and the file monitor's exclusion folders.
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "classlib_test_support.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "korvdisk.h"

using namespace classlib_test;
namespace fs = std::filesystem;

namespace {

const std::string kRoot(korv::reg::kProductRoot);

std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(kRoot + "\\" + sub, k), korv::reg::Status::Ok);
  return k;
}

// Sets or clears an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old, had_ = true;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

class DiskTest : public ClassLibTest {
 protected:
  void SetUp() override {
    ClassLibTest::SetUp();
    saved_ = TKorvDiskInfoList::Warning;
    TKorvDiskInfoList::Warning = [this](const std::string& text, const std::string& title) {
      warnings_.push_back(title + ": " + text);
    };
  }
  void TearDown() override {
    TKorvDiskInfoList::Warning = saved_;
    ClassLibTest::TearDown();
  }
  std::vector<std::string> warnings_;
  std::function<void(const std::string&, const std::string&)> saved_;
};

}  // namespace

TEST_F(DiskTest, OneDriveRefreshes) {
  TKorvDiskInfo fresh(Install().string());
  EXPECT_EQ(fresh.DriveType, kDriveFixed);
  EXPECT_EQ(fresh.TotalBytes, 0u);
  EXPECT_EQ(fresh.FreeBytes, 0u);

  TKorvDiskInfo root("/");
  ASSERT_TRUE(root.Refresh()) << root.LastError;
  EXPECT_FALSE(root.FileSystemName.empty());
  EXPECT_GT(root.TotalBytes, 0u);
  EXPECT_LE(root.FreeBytes, root.TotalBytes);
  EXPECT_TRUE(root.LastError.empty());

  TKorvDiskInfo gone((inst_->Base() / "no-such-volume").string());
  EXPECT_FALSE(gone.Refresh());
  EXPECT_EQ(gone.LastError, "GetVolumeInformation() Error. Drive[" + gone.RootPath + "], Code[2]");
}

TEST_F(DiskTest, DriveListSkipsPseudoFileSystemsAndWarnsOncePerUnreadableDrive) {
  std::string table = (inst_->Base() / "mounts").string();
  std::string missing = (inst_->Base() / "card reader").string();
  std::string text =
      "proc /proc proc rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "/dev/vda / ext4 rw 0 0\n"
      "/dev/sdz1 " + (inst_->Base() / "card\\040reader").string() + " vfat rw 0 0\n"
      "tmpfs " + Install().string() + " tmpfs rw 0 0\n"
      "/dev/vda / ext4 rw 0 0\n";
  korv::test::WriteFileBytes(table, text);
  TKorvDiskInfoList list;
  list.LoadDrivesFrom(table);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetItem(0)->RootPath, "/");
  EXPECT_EQ(list.GetItem(1)->RootPath, Install().string());
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "Debug Information: GetVolumeInformation() Error. Drive[" + missing + "], Code[2]");

  list.LoadDrives();  // the machine's own table
  EXPECT_GE(list.Count(), 1);
  for (const auto& d : list) EXPECT_GT(d->TotalBytes, 0u) << d->RootPath;
}

TEST_F(DiskTest, ExclusionFoldersFromTemplates) {
  Key("Setting\\FileMon");
  auto sys = Key("Setting\\FileMon\\ExcludeFolder\\System");
  sys->SetString("1", "Program Files");
  sys->SetString("2", "%systemroot%");
  sys->SetString("3", "a:\\");
  sys->SetString("4", "temp");
  auto user = Key("Setting\\FileMon\\ExcludeFolder\\User");
  user->SetString("x", "D:\\Backup");
  user->SetString("y", "/srv/cache");

  {
    EnvVar root("SystemRoot", "C:\\WINDOWS");
    std::vector<std::string> list{"stale"};
    GetExcludeFolders(list);
    EXPECT_EQ(list, (std::vector<std::string>{"C:\\Program Files", "C:\\WINDOWS", "A:\\", "C:\\temp", "D:\\Backup",
                                              "/srv/cache", Install().string()}));
    SaveExcludeDirs(list);
    std::string stored;
    Key("Setting\\FileMon")->GetString("ExcludeDir", stored);
    EXPECT_EQ(stored, "\"C:\\Program Files\",C:\\WINDOWS,A:\\,C:\\temp,D:\\Backup,/srv/cache," + Install().string());
  }
  {
    EnvVar root("SystemRoot", "C:\\WINDOWS");
    EnvVar home("HOME", inst_->Base().c_str());
    EnvVar xdg("XDG_DATA_HOME", nullptr);
    Key("Setting\\FileMon\\ExcludeFolder\\System")->SetString("5", "recycler");
    std::vector<std::string> list;
    GetExcludeFolders(list);
    EXPECT_EQ(list[4], "C:\\RECYCLER") << "no recycle bin folder";
    fs::create_directories(inst_->Base() / ".local/share/Trash");
    GetExcludeFolders(list);
    EXPECT_EQ(list[4], (inst_->Base() / ".local/share/Trash").string());
    Key("Setting\\FileMon\\ExcludeFolder\\System")->DeleteValue("5");
  }
  {
    EnvVar root("SystemRoot", nullptr);  // a Linux machine: folders below the root of the tree
    std::vector<std::string> list;
    GetExcludeFolders(list);
    EXPECT_EQ(list.front(), "/Program Files");
    EXPECT_EQ(list[1], "A:\\") << "no SystemRoot: nothing for %SystemRoot%";
    EXPECT_EQ(list.back(), Install().string());
  }
}

TEST_F(DiskTest, DriveTemplatesUseFixedDrivesOnly) {
  Key("Setting\\FileMon\\ExcludeFolder\\System")->SetString("1", "?:\\lost+found");
  Key("Setting\\FileMon\\ExcludeFolder\\User");
  std::vector<std::string> list;
  GetExcludeFolders(list);
  TKorvDiskInfoList drives;
  drives.LoadDrives();
  std::vector<std::string> expected;
  for (const auto& d : drives)
    if (d->DriveType == kDriveFixed) expected.push_back(KorvJoinPath(d->RootPath, "lost+found"));
  expected.push_back(Install().string());
  EXPECT_EQ(list, expected);
}

TEST_F(DiskTest, FailuresCarryTheExclusionPrefixesEvenForInnerMessages) {
  // The installation makes both keys; without the user key the read fails.
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\FileMon\\ExcludeFolder\\User"));
  Key("Setting\\FileMon\\ExcludeFolder\\System")->SetString("1", "Program Files");
  EnvVar root("SystemRoot", "C:\\WINDOWS");
  std::vector<std::string> list;
  EXPECT_EQ(ErrorOf([&] { GetExcludeFolders(list); }),
            "監視除外ﾌｫﾙﾀﾞの取得失敗：\n詳細：レジストリキーSOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\FileMon\\"
            "ExcludeFolder\\Userが開けません");
  EXPECT_EQ(list, std::vector<std::string>{"C:\\Program Files"}) << "what was added stays";

  Key("Setting\\FileMon\\ExcludeFolder\\System")->SetDword("2", 5);
  EXPECT_NE(ErrorOf([&] { GetExcludeFolders(list); }).find("Invalid data type for '2'"), std::string::npos);

  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\FileMon"));
  EXPECT_EQ(ErrorOf([] { SaveExcludeDirs({"x"}); }),
            "監視除外ﾌｫﾙﾀﾞの設定失敗：\n詳細：レジストリキーSOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\FileMonが開けません");
  EXPECT_FALSE(korv::reg::Key::Exists(kRoot + "\\Setting\\FileMon")) << "never created";
}

namespace {

TEST_F(ClassLibTest, MonitorDrivesLeaveNetworkRemovableAndCdromOut) {
  const fs::path sys = Install() / "sys";
  fs::create_directories(sys / "devices/sdb/sdb1");
  fs::create_directories(sys / "class/block");
  WriteText((sys / "devices/sdb/removable").string(), "1\n");
  WriteText((sys / "devices/sdb/sdb1/partition").string(), "1\n");
  fs::create_directory_symlink(sys / "devices/sdb/sdb1", sys / "class/block/sdb1");
  const fs::path table = Install() / "mountinfo";
  WriteText(table.string(),
            "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "22 21 0:5 / /proc rw - proc proc rw\n"
            "23 21 0:20 / /run rw shared:5 - tmpfs tmpfs rw,size=100k\n"
            "24 21 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
            "25 21 0:40 / /mnt/nfs rw - nfs4 srv:/export rw\n"
            "26 21 0:45 / /mnt/share rw - cifs //srv/share rw\n"
            "27 21 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
            "28 21 0:41 / /mnt/ssh rw - fuse.sshfs u@h:/ rw\n"
            "29 21 0:43 / /mnt/data rw - ext4 /dev/sda2 rw\n"
            "30 29 0:44 / /mnt/data rw - tmpfs none rw\n");
  const auto drives = korv::drives::ListMonitorDrives(table.string(), sys.string());
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].rootPath, "/");
  EXPECT_TRUE(drives[0].systemDrive);
  EXPECT_EQ(drives[0].fileSystem, "ext4");
  EXPECT_EQ(drives[0].driveType, kDriveFixed);
  EXPECT_TRUE(drives[0].measured);
  EXPECT_EQ(drives[1].rootPath, "/run");
  EXPECT_EQ(drives[1].driveType, kDriveRamDisk);
  EXPECT_FALSE(drives[1].systemDrive);
  // Mounted over: the mount on top counts, once.
  EXPECT_EQ(drives[2].rootPath, "/mnt/data");
  EXPECT_EQ(drives[2].fileSystem, "tmpfs");
}

// A volume counts once: a bind mount (a folder of a file system, or all of
// it again elsewhere) is a view of a volume listed before it.
TEST_F(ClassLibTest, BindMountsAreViewsOfAVolumeListedBefore) {
  const fs::path table = Install() / "mountinfo";
  WriteText(table.string(),
            "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
            "22 21 8:1 /run/netns /run/netns rw - ext4 /dev/sda1 rw\n"
            "23 21 8:1 / /mnt/again rw - ext4 /dev/sda1 rw\n"
            "24 21 8:2 / /data rw - ext4 /dev/sda2 rw\n"
            "25 21 8:2 /sub /data/sub rw - ext4 /dev/sda2 rw\n"
            "26 21 8:2 / /data2 rw - ext4 /dev/sda2 rw\n"
            "27 21 0:20 / /run rw - tmpfs tmpfs rw\n"
            "28 27 0:20 /lock /run/lock2 rw - tmpfs tmpfs rw\n"
            "29 21 8:3 /@home /home rw - btrfs /dev/sda3 rw\n"
            "30 21 8:4 / /var/lib/docker/x rw - ext4 /dev/sdb1 rw\n");
  std::map<std::string, bool> bind;
  for (const auto& d : korv::drives::ListMonitorDrives(table.string(), (Install() / "nosys").string()))
    bind[d.rootPath] = d.bindMount;
  const std::map<std::string, bool> want{{"/", false},     {"/run/netns", true}, {"/mnt/again", true},
                                         {"/data", false}, {"/data/sub", true},  {"/data2", true},
                                         {"/run", false},  {"/run/lock2", true}, {"/home", true},
                                         {"/var/lib/docker/x", false}};
  EXPECT_EQ(bind, want);
  // The root is the system drive whatever part of its file system it shows.
  WriteText(table.string(), "21 1 8:3 /@ / rw - btrfs /dev/sda3 rw\n");
  const auto drives = korv::drives::ListMonitorDrives(table.string(), (Install() / "nosys").string());
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_FALSE(drives[0].bindMount);
}

// The same on real bind mounts made in a private mount namespace (root only).
TEST_F(ClassLibTest, RealBindMountsOfTheRootAreNotVolumes) {
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace here (" << std::strerror(errno) << ")";
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  const fs::path folder = Install() / "folder", whole = Install() / "whole", source = Install() / "src";
  for (const fs::path& p : {folder, whole, source}) fs::create_directories(p);
  ASSERT_EQ(::mount(source.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::mount("/", whole.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  std::map<std::string, bool> bind;
  for (const auto& d : korv::drives::ListMonitorDrives()) bind[d.rootPath] = d.bindMount;
  ASSERT_TRUE(bind.count("/"));
  EXPECT_FALSE(bind["/"]);
  // Both show the root's file system, when it is a drive at all.
  for (const fs::path& p : {folder, whole})
    if (bind.count(p.string())) EXPECT_TRUE(bind[p.string()]) << p;
  ::umount2(whole.c_str(), MNT_DETACH);
  ::umount2(folder.c_str(), MNT_DETACH);
}

}  // namespace
