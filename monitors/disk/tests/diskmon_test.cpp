// The disk monitor: mounts and their kinds, the group definition and its
// level items, the level rule, the level-style dispatch, and diskmonsvc on a
// real size-limited tmpfs filled and freed through its levels.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <thread>
#include <filesystem>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/statvfs.h>

#include "csvread.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/dfspace.h"
#include "korv/test/fixture.h"
#include "Dskmondat.h"
#include "korv/test/nondefault.h"
#include "korvdiskmon/diskmon.h"
#include "korvhelpers/msgformat.h"
#include "queue_standin.h"

namespace fs = std::filesystem;
using namespace korv::diskmon;
using korv::montest::OptionValue;
using korv::montest::QueueStandIn;
using Strings = std::vector<std::string>;

namespace {

class DiskMonTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // The groups' folder the monitor reads: the service's copy of the settings.
    fs::create_directories(Install() / "service/lib/DiskcapMon");
    debug_ = std::make_unique<CKorvLogFile>("System", "diskmondbg.log", true);
    op_ = std::make_unique<CKorvLogFile>("DiskcapMon", nullptr, false);
    logs_ = {debug_.get(), op_.get()};
    for (const char* kind : {"DiskcapMon1", "DiskcapMon2"}) {
      ASSERT_TRUE(korv::test::RecordsOn(kind));
      Key(std::string("Setting\\Record\\") + kind, "DriveSeparation", 1);
      // The prefix without its underscore: the drive's name brings its own.
      ASSERT_TRUE(korv::test::RecordPrefix(kind, kind));
    }
    Custom("DiskcapMonMsg", "dskmsg.txt", "~DiskcapLevel~ ~DiskcapDetectReason~ ~DiskcapReachCount~\n");
  }
  void TearDown() override {
    debug_.reset();
    op_.reset();
    KorvTest::TearDown();
  }
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string out;
    for (char c : korv::codec::TextToCp932(utf8)) {
      if (c == '\n') out += '\r';
      out += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, out);
  }
  static std::string ReadUtf8(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  static void Key(const std::string& sub, const std::string& name, uint32_t value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetDword(name, value);
  }
  // The operator's own text, one line of the words a case checks filled in.
  void Custom(const std::string& kind, const std::string& file, const std::string& text) {
    ASSERT_TRUE(korv::test::OwnMessageText(Install(), kind, file, text));
  }
  fs::path Dat() const { return Install() / "service/lib/DiskcapMon/DiskcapMon.dat"; }
  std::unique_ptr<CKorvDiskcapmonGrp> Group(const std::string& body) {
    WriteCp932(Dat(), "[0000]\n" + body);
    korv::helpers::CKorvProfile ini(Dat().string());
    auto g = std::make_unique<CKorvDiskcapmonGrp>(logs_, (Install() / "service/lib/DiskcapMon").string());
    g->Read(ini, "0000");
    return g;
  }
  std::string OpLog() const { return ReadUtf8(Install() / "log" / "DiskcapMon.log"); }
  std::vector<Strings> Records(const std::string& kind) const {
    std::vector<Strings> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      if (e.path().filename().string().rfind(kind + "_", 0) != 0) continue;
      auto text = korvstats_test::DecodeCp932WithIconv(e.path());
      auto rows = korvstats_test::ParseCsv(text.value_or(""));
      if (rows && !rows->empty()) out.insert(out.end(), rows->begin() + 1, rows->end());
    }
    return out;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::unique_ptr<CKorvLogFile> debug_, op_;
  DiskMonLogs logs_;
};

// ---- mounts ----

TEST_F(DiskMonTest, MountKindsFromMountinfoAndSysfs) {
  const fs::path sys = Install() / "sys";
  // sdb is a removable disk with a partition; sda is fixed.
  fs::create_directories(sys / "devices/sdb/sdb1");
  fs::create_directories(sys / "devices/sda/sda1");
  fs::create_directories(sys / "class/block");
  korv::test::WriteFileBytes(sys / "devices/sdb/removable", "1\n");
  korv::test::WriteFileBytes(sys / "devices/sdb/sdb1/partition", "1\n");
  korv::test::WriteFileBytes(sys / "devices/sda/removable", "0\n");
  korv::test::WriteFileBytes(sys / "devices/sda/sda1/partition", "1\n");
  fs::create_directory_symlink(sys / "devices/sdb/sdb1", sys / "class/block/sdb1");
  fs::create_directory_symlink(sys / "devices/sda/sda1", sys / "class/block/sda1");
  const std::string info =
      "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "22 21 0:5 / /proc rw - proc proc rw\n"
      "23 21 0:20 / /run rw shared:5 - tmpfs tmpfs rw,size=100k\n"
      "24 21 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
      "25 21 0:40 / /mnt/nfs rw - nfs4 srv:/export rw\n"
      "26 21 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
      "27 21 0:41 / /mnt/ssh rw - fuse.sshfs u@h:/ rw\n"
      "28 21 0:42 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
      "29 21 0:43 / /mnt/data rw - ext4 /dev/sda1 rw\n"
      "30 29 0:44 / /mnt/data rw - tmpfs none rw\n";
  const auto mounts = ParseMountInfo(info);
  ASSERT_EQ(mounts.size(), 10u);
  EXPECT_EQ(mounts[3].mountPoint, "/media/usb stick");
  struct Case {
    const char* point;
    int type;
  } cases[] = {{"/", kFixed},          {"/proc", kUnknown},    {"/run", kRamDisk},
               {"/media/usb stick", kRemovable}, {"/mnt/nfs", kRemote}, {"/media/cd", kCdRom},
               {"/mnt/ssh", kRemote},  {"/sys/fs/cgroup", kUnknown}, {"/mnt/data", kRamDisk}};
  for (const auto& c : cases) {
    const MountEntry* m = FindMount(mounts, c.point);
    ASSERT_NE(m, nullptr) << c.point;
    EXPECT_EQ(MountDriveType(*m, sys.string()), c.type) << c.point;
  }
  EXPECT_EQ(FindMount(mounts, "/nowhere"), nullptr);
  EXPECT_EQ(NormalizeRoot("/mnt/data/"), "/mnt/data");
  EXPECT_EQ(NormalizeRoot("/"), "/");
}

// The use is df's: the blocks kept for root are neither used nor free.
TEST_F(DiskMonTest, DerivedValuesCountAsDfDoes) {
  CKorvDiskInfo d;
  d.totalBytes = 100ull << 20;
  d.usedBytes = 60ull << 20;
  d.freeBytes = (30ull << 20) + 1000;  // 10 MB kept for root
  EXPECT_EQ(d.TotalMB(), 100u);
  EXPECT_EQ(d.FreeMB(), 30u);
  EXPECT_EQ(d.UsedMB(), 60u);
  EXPECT_EQ(d.UsedRate(), 67);  // 60 / 90, up as df rounds; not 60 of 100
  EXPECT_EQ(d.FreeRate(), 33);
  EXPECT_EQ(d.TotalKB(), 102400u);
  // Full for programs while root's blocks are still free: 100 %.
  d.usedBytes = 90ull << 20;
  d.freeBytes = 0;
  EXPECT_EQ(d.UsedRate(), 100);
  // Nothing to divide by: 0, not a crash.
  CKorvDiskInfo tiny;
  tiny.totalBytes = 1000;
  EXPECT_EQ(tiny.UsedRate(), 0);
}

// ---- definitions ----

TEST_F(DiskMonTest, EmptySectionGivesDocumentedDefaultsAndIntervals) {
  auto g = Group("Id=g\n");
  EXPECT_EQ(g->Interval, 30000);
  EXPECT_EQ(g->DiskcapMonType, 1);
  EXPECT_EQ(g->DiskcapMonBy, 0);
  EXPECT_EQ((std::array<int64_t, 4>{90, 60, 70, 80}), g->Limit);
  EXPECT_EQ(g->m_table.levels[1].name, "レベル１");
  EXPECT_EQ(g->m_strKind, "dsk");
  struct Case {
    int type, value;
    int64_t ms;
  } cases[] = {{0, 5, 5000}, {1, 5, 300000}, {2, 1, 3600000}, {3, 2, 172800000},
               {4, 8, 8LL * 604800000}, {5, 2, 2}, {7, 5, 30000}};
  for (const auto& c : cases) {
    auto h = Group("MonitorInterval=" + std::to_string(c.value) + "\nMonitorIntervalType=" + std::to_string(c.type) + "\n");
    EXPECT_EQ(h->Interval, c.ms) << c.type;
  }
}

TEST_F(DiskMonTest, GroupMediaAndLevelItemsWithDefaults) {
  auto g = Group(
      "Id=g\nUseMail=1\nMailCount=3\nMailEntry0=a@x,/m/own.txt\nMailEntry1=\nMailEntry2=b@x\n"
      "UseNet=1\nNetIDCount=2\nNetIDEntry0=n1\nNetIDEntry1=\nNetConfirm=1\n"
      "NetDtopFrame_2=1,/f/two.bmp\nNetDtopFrame_3=0,/f/three.bmp\n"
      "UsePLamp=1\nPLampRemote=1\nPLampAddr=10.0.0.5\nPLampPortNo=9000\n"
      "UseCommand=1\nExeCommandCount=1\nExeCommand0=/bin/true\n"
      "Reach1_UseNetBase=0\nReach1_NetIDCount=1\nReach1_NetIDEntry0=lv1\nNotifyMailAll=0\n");
  EXPECT_EQ(g->m_mailAddrs, (Strings{"a@x", "b@x"}));
  ASSERT_EQ(g->m_mailMsgs.size(), 2u);
  EXPECT_EQ(g->m_mailMsgs[0], "/m/own.txt");
  EXPECT_NE(g->m_mailMsgs[1].find("dskmsg.txt"), std::string::npos);
  EXPECT_EQ(g->m_defNet.NetIDs, (Strings{"n1"}));
  EXPECT_EQ(g->m_defNet.NetDtopFrame[2], "/f/two.bmp");
  EXPECT_EQ(g->m_defNet.NetDtopFrame[3], "");
  EXPECT_EQ(g->m_defNet.NetBoardMsgType, 1);  // empty board message: the custom file
  EXPECT_EQ(g->PLampAddr, "10.0.0.5:9000");
  EXPECT_EQ(g->PLampConverterCorp, 1);
  auto& reach1 = g->m_table.Item(1, false);
  auto& return1 = g->m_table.Item(1, true);
  EXPECT_FALSE(reach1.UseNetBase);
  EXPECT_EQ(reach1.net.NetIDs, (Strings{"lv1"}));
  EXPECT_TRUE(reach1.NotifyCmd);
  EXPECT_FALSE(return1.NotifyCmd);
  EXPECT_TRUE(return1.NotifyNet);
  EXPECT_FALSE(return1.NotifyMail);
  auto all = Group("NotifyMailAll=1\nNotifyMsgAll=1\n");
  EXPECT_TRUE(all->m_table.Item(3, true).NotifyMail);
  EXPECT_TRUE(all->m_table.Item(3, true).NotifyMsg);
}

TEST_F(DiskMonTest, MonthlyWaitsEndAtTheNextMonthStart) {
  struct Case {
    int year, mon, mday;
    int nextYear, nextMon;
  } cases[] = {{2026, 0, 15, 2026, 1}, {2026, 11, 31, 2027, 0}, {2026, 1, 1, 2026, 2}};
  for (const auto& c : cases) {
    std::tm now{};
    now.tm_year = c.year - 1900;
    now.tm_mon = c.mon;
    now.tm_mday = c.mday;
    now.tm_hour = 13;
    const std::tm next = NextMonthStart(now);
    EXPECT_EQ(next.tm_year, c.nextYear - 1900);
    EXPECT_EQ(next.tm_mon, c.nextMon);
    EXPECT_EQ(next.tm_mday, 1);
    EXPECT_EQ(next.tm_hour, 0);
  }
}

// ---- the level rule ----

TEST_F(DiskMonTest, OneLevelChangePerCheckWithHysteresis) {
  // Default used-rate limits: threshold 90, levels 60, 70, 80.
  CKorvNotifyLevelTable t;
  const int limits[4] = {90, 60, 70, 80};
  auto step = [&](int rate) {
    for (int i = 0; i < 4; ++i) {
      t.levels[i].reachedNow = rate >= limits[i];
      t.levels[i].isReturn = t.levels[i].notify = false;
    }
    t.DecideNotifyLevels();
    std::string out;
    for (int i = 0; i < 4; ++i)
      if (t.levels[i].notify) out += std::to_string(i) + (t.levels[i].isReturn ? "-" : "+");
    return out;
  };
  struct Case {
    int rate;
    const char* told;
  } cases[] = {{50, ""},   {95, "0+"}, {95, ""},  {50, "0-1-2-3-"}, {75, "2+"}, {65, "2-"},
               {85, "3+"}, {90, "0+"}, {85, "0-"}, {72, "3-"}, {10, "1-2-"}, {61, "1+"}};
  for (const auto& c : cases) EXPECT_EQ(step(c.rate), c.told) << c.rate;
  // Level 1 was told reached twice (at 75 only level 2 was told, so its
  // count stayed); the threshold twice.
  EXPECT_EQ(t.levels[0].reachCount, 2);
  EXPECT_EQ(t.levels[1].reachCount, 1);
  // Filled past three levels at once the highest is told; freed past all
  // four at once each level left is told, the threshold among them.
  EXPECT_EQ(step(95), "0+");
  EXPECT_EQ(step(10), "0-1-2-3-");
  EXPECT_EQ(step(10), "");
}

// ---- level-style dispatch ----

TEST_F(DiskMonTest, NetMailLampAndCommandRequestsAsArgumentVectors) {
  // A relaying model (not the default 1, which refuses a target): the
  // sender's address rides along as the request's target.
  ASSERT_TRUE(korv::test::UseProductModel(2));
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  WriteCp932(Install() / "data/Template/tel.tp", "電話 ~DiskcapLevel~\n");
  korv::test::WriteFileBytes(Install() / "data/Template/snd.wav", "RIFF");
  auto g = Group(
      "Id=g1\nComment=a b\nUseNet=1\nNetIDCount=2\nNetIDEntry0=0011\nNetIDEntry1=0012\n"
      "NetTelMsg=" + (Install() / "data/Template/tel.tp").string() + "\n"
      "NetDtopWavFile=" + (Install() / "data/Template/snd.wav").string() + "\n"
      "NetBellMsgType=1\nNetBellMsg=raw ~x~\nNetSenderAddr=10.1.1.1\nNetSenderPort=25\n"
      "UseMail=1\nMailCount=1\nMailEntry0=ops@example.org\n"
      "UseCommand=1\nExeCommandCount=1\nExeCommand0=/bin/echo,\"~DiskcapLevel~ \"\"x; rm -rf /\"\"\"\n"
      "Reach0_UseNetBase=0\nReach0_NetIDCount=1\nReach0_NetIDEntry0=0042\nReach0_UseNetSetting=1\n"
      "Reach0_NetConfirm=1\n");
  g->m_drive = std::make_unique<CKorvDiskInfo>();
  g->m_drive->totalBytes = 100ull << 20;
  g->m_drive->usedBytes = 95ull << 20;
  g->m_drive->freeBytes = 5ull << 20;
  auto& lvl = g->m_table.levels[0];
  lvl.detection = kReachedText;
  lvl.reachCount = 3;
  g->m_table.detected = 95;
  // The group's settings: two nets, each with its own files.
  g->Notify(g->m_table.Item(1, true), g->m_table.levels[1]);
  ASSERT_TRUE(queue.WaitCount(2)) << ReadUtf8(korv::logcore::LogFilePath("System", "diskmondbg.log"));
  auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 2u);  // return items: net only (mail and command are off)
  const Strings& a = cmds[0].argv;
  EXPECT_EQ(cmds[0].tag, "Dialcmd");
  EXPECT_EQ(a[1], "+nolimitation");
  EXPECT_EQ(OptionValue(a, "-ni"), "0011");
  EXPECT_EQ(OptionValue(cmds[1].argv, "-ni"), "0012");
  EXPECT_NE(OptionValue(a, "-fv"), OptionValue(cmds[1].argv, "-fv"));
  EXPECT_EQ(ReadUtf8(OptionValue(a, "-fv")), "電話 レベル１\r\n");
  EXPECT_EQ(fs::path(OptionValue(a, "-fdw")).extension(), ".wav");
  EXPECT_EQ(fs::path(OptionValue(a, "-fv")).filename().string().rfind("dsk", 0), 0u);
  EXPECT_EQ(OptionValue(a, "-m"), "raw ~x~");
  EXPECT_EQ(OptionValue(a, "-to"), "10.1.1.1:25");
  EXPECT_EQ(OptionValue(a, "-sl"), "ja");
  EXPECT_NE(std::find(a.begin(), a.end(), "-d"), a.end());
  EXPECT_NE(std::find(a.begin(), a.end(), "-k"), a.end());
  EXPECT_EQ(a.back(), "0011");
  EXPECT_EQ(ReadUtf8(OptionValue(a, "-fm")), "レベル１ " + std::string() + " -\r\n");

  // The threshold's reach with its own net and the net's own settings.
  g->Notify(g->m_table.Item(0, false), lvl);
  ASSERT_TRUE(queue.WaitCount(4));
  cmds = queue.Commands();
  ASSERT_GE(cmds.size(), 4u);
  const Strings& own = cmds[2].argv;
  EXPECT_EQ(own, (Strings{(Install() / "program/dialcmd").string(), "+nolimitation", "-to", "10.1.1.1:25", "-sl",
                          "ja", "-ni", "0042"}));
  const Strings& mail = cmds[3].argv;
  EXPECT_EQ(OptionValue(mail, "-e"), "ops@example.org");
  EXPECT_EQ(ReadUtf8(OptionValue(mail, "-fm")), "しきい値 監視値に到達しました 3\r\n");
  // The command: its words split before the values are put in.
  ASSERT_TRUE(queue.WaitCount(5));
  cmds = queue.Commands();
  EXPECT_EQ(cmds[4].tag, "MonitorCommand");
  EXPECT_EQ(cmds[4].argv, (Strings{"/bin/echo", "しきい値", "x; rm -rf /"}));
  EXPECT_TRUE(
      korv::test::WaitFor([&] { return OpLog().find("1405-I [g1] コマンドを実行しました。") != std::string::npos; }));
  EXPECT_TRUE(
      korv::test::WaitFor([&] { return OpLog().find("1403-I [g1] 連絡網に発信しました。") != std::string::npos; }));
  // On the default model the target is taken out and the request still goes.
  ASSERT_TRUE(korv::test::UseProductModel(1));
  g->Notify(g->m_table.Item(0, true), g->m_table.levels[0]);
  ASSERT_TRUE(queue.WaitCount(6)) << queue.Commands().size();
  cmds = queue.Commands();
  EXPECT_EQ(std::find(cmds[5].argv.begin(), cmds[5].argv.end(), "-to"), cmds[5].argv.end());
  EXPECT_EQ(cmds[5].argv.back(), "0011");
  EXPECT_NE(ReadUtf8(korv::logcore::LogFilePath("System", "diskmondbg.log")).find("Target Not Used."), std::string::npos);
}

TEST_F(DiskMonTest, RefusedQueueIsReportedPerMedium) {
  QueueStandIn queue(korv::cmdqueue::kPipeName, false);
  // The installation's own net: the queue's refusal is the one told.
  auto g = Group("Id=g2\nUseNet=1\nNetIDCount=1\nNetIDEntry0=0001\nUseNetSetting=1\nUseMessenger=1\nMessengerTo=ops\n");
  g->m_drive = std::make_unique<CKorvDiskInfo>();
  g->m_table.levels[0].detection = kReachedText;
  g->Notify(g->m_table.Item(0, false), g->m_table.levels[0]);
  const std::string log = OpLog();
  EXPECT_NE(log.find("1404-E [g2] 連絡網への発信ができませんでした。"), std::string::npos);
  EXPECT_NE(log.find("1404-E [g2] Messangerサービスへの発信ができませんでした。"), std::string::npos);
}

// ---- diskmonsvc on a real file system ----

class DiskRoadTest : public DiskMonTest {
 protected:
  void SetUp() override {
    DiskMonTest::SetUp();
    if (::unshare(CLONE_NEWNS) != 0)
      GTEST_SKIP() << "no private mount namespace here (" << std::strerror(errno) << ")";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "mounts cannot be made private (" << std::strerror(errno) << ")";
    mnt_ = Install() / "mnt";
    fs::create_directories(mnt_);
    if (::mount("korvtest", mnt_.c_str(), "tmpfs", 0, "size=100m") != 0)
      GTEST_SKIP() << "tmpfs mounts are refused here (" << std::strerror(errno) << ")";
    mounted_ = true;
  }
  void TearDown() override {
    Stop();
    if (mounted_) ::umount2(mnt_.c_str(), MNT_DETACH);
    DiskMonTest::TearDown();
  }
  void Start() {
    stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
    ASSERT_TRUE(stop_);
    korv::SpawnOptions opt;
    proc_ = korv::Process::Spawn({korv::test::BuiltProgram("diskmonsvc").string()}, opt);
    ASSERT_TRUE(proc_);
  }
  void Stop() {
    if (!proc_) return;
    stop_->Set();
    auto st = proc_->Wait(20000);
    EXPECT_TRUE(st && st->ShellCode() == 0);
    proc_.reset();
  }
  // Makes the used space of the tmpfs about pct percent, in one step (a
  // check between two steps must not see an empty disk).
  void Fill(int pct) {
    const fs::path f = mnt_ / "fill";
    int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const off_t want = static_cast<off_t>(pct) << 20;
    if (want < static_cast<off_t>(fs::file_size(f))) {
      ASSERT_EQ(::ftruncate(fd, want), 0);
    } else if (want > 0) {
      ASSERT_EQ(::fallocate(fd, 0, 0, want), 0) << std::strerror(errno);
    }
    ::close(fd);
  }
  bool WaitLog(const std::string& what, size_t n) {
    return korv::test::WaitFor([&] { return Count(OpLog(), what) >= n; }, std::chrono::seconds(15));
  }

  fs::path mnt_;
  bool mounted_ = false;
  std::unique_ptr<korv::NamedEvent> stop_;
  std::unique_ptr<korv::Process> proc_;
};

TEST_F(DiskRoadTest, FillAndFreeThroughLevelsOfARealTmpfs) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  WriteCp932(Dat(),
             "[_$DiskcapMonCmn]\nCalendarType=0\n[0000]\nId=road\nMonitorInterval=1\nRootPath=" + mnt_.string() +
                 "\nFileSystem=tmpfs\nTotalVolMB=100\nDiskcapLimitLev0=90\nDiskcapLimitLev1=30\n"
                 "DiskcapLimitLev2=50\nDiskcapLimitLev3=70\n"
                 "UseNet=1\nNetIDCount=1\nNetIDEntry0=0001\nUseNetSetting=1\n"
                 "UseMail=1\nMailCount=1\nMailEntry0=ops@example.org\n"
                 "[0001]\nId=rec\nRecordOnly=1\nMonitorInterval=1\nRootPath=" + mnt_.string() +
                 "\nFileSystem=tmpfs\nTotalVolMB=100\n");
  Start();
  // (used percent, expected message, requests it gives: net [+ mail]).
  // Each step crosses one limit: a check may see the space while it is
  // still being allocated or freed.
  struct Step {
    int pct;
    const char* level;
    const char* reason;
    size_t requests;
  } steps[] = {{40, "レベル１", "監視値に到達しました", 2}, {60, "レベル２", "監視値に到達しました", 2},
               {80, "レベル３", "監視値に到達しました", 2}, {95, "しきい値", "監視値に到達しました", 2},
               {80, "しきい値", "監視値以前に戻りました", 1}, {60, "レベル３", "監視値以前に戻りました", 1},
               {40, "レベル２", "監視値以前に戻りました", 1}, {10, "レベル１", "監視値以前に戻りました", 1}};
  size_t expected = 0;
  size_t n1402 = 0;
  for (const auto& s : steps) {
    Fill(s.pct);
    const std::string msg = std::string("ドライブで") + s.level;
    ASSERT_TRUE(WaitLog("1402-I [road]", ++n1402)) << s.pct << "\n" << OpLog();
    EXPECT_NE(OpLog().find(msg), std::string::npos) << s.pct;
    expected += s.requests;
    ASSERT_TRUE(queue.WaitCount(expected)) << s.pct;
    const auto cmds = queue.Commands();
    EXPECT_EQ(cmds.size(), expected) << s.pct;
    EXPECT_EQ(OptionValue(cmds[expected - s.requests].argv, "-ni"), "0001");
    if (s.requests == 2) {
      EXPECT_EQ(OptionValue(cmds.back().argv, "-e"), "ops@example.org");
    }
    // The record-only group checks in its own thread: the next step waits
    // for its line of this one, or it may never see this level at all.
    ASSERT_TRUE(korv::test::WaitFor([&] { return Records("DiskcapMon2").size() >= n1402; },
                                    std::chrono::seconds(15)))
        << s.pct << ": " << Records("DiskcapMon2").size() << " record-only lines";
  }
  const auto rows = Records("DiskcapMon1");
  ASSERT_EQ(rows.size(), 8u);
  // date, time, drive, group, method, measure, value, reason, level, limit ...
  EXPECT_EQ(rows[0][2], mnt_.string());
  EXPECT_EQ(rows[0][3], "road");
  EXPECT_EQ(rows[0][4], "使用監視");
  EXPECT_GE(std::stoi(rows[0][6]), 30);
  EXPECT_LE(std::stoi(rows[0][6]), 41);
  EXPECT_EQ(rows[0][8], "レベル１");
  EXPECT_EQ(rows[3][7], "監視値に到達しました");
  EXPECT_EQ(rows[7][7], "監視値以前に戻りました");
  EXPECT_EQ(rows[7][17], "tmpfs");
  // The record-only group writes a line whenever the used space changed.
  const auto rec = Records("DiskcapMon2");
  ASSERT_GE(rec.size(), 8u);
  EXPECT_EQ(rec[0][2], mnt_.string());
  EXPECT_EQ(rec[0][3], "100");
  EXPECT_EQ(rec.back()[11], "rec");
  // File names carry the mount point.
  std::string name = mnt_.string();
  for (char& c : name)
    if (c == '/') c = '_';
  bool named = false;
  for (auto& e : fs::directory_iterator(Install() / "Record"))
    named = named || e.path().filename().string().rfind("DiskcapMon1_" + name + "_", 0) == 0;
  EXPECT_TRUE(named);

  // Held through the registry: recorded and logged, not notified.
  Key("Service\\DiskcapMon\\Inhibit", "MonMode", 1);
  Fill(40);
  ASSERT_TRUE(WaitLog("1410-I [road] 現在、監視抑止中です。", 1)) << OpLog();
  EXPECT_EQ(Records("DiskcapMon1").size(), 9u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(queue.Commands().size(), expected);

  // Unmounted: the mount point is no drive any more.
  ASSERT_EQ(::umount2(mnt_.c_str(), 0), 0);
  mounted_ = false;
  ASSERT_TRUE(WaitLog("ドライブは存在しませんので監視を中断します。", 2)) << OpLog();
  EXPECT_EQ(Count(OpLog(), "1415-E [road]"), 1u);
  Stop();
  EXPECT_NE(OpLog().find("1401-I ディスク容量監視を終了します。"), std::string::npos);
}

// A kB threshold past 32 bits, on free space of a 5 TiB tmpfs (nothing
// allocated but a few MB): read, compared and recorded over 64 bits.
TEST_F(DiskRoadTest, FreeKilobyteThresholdPastThirtyTwoBitsReachedAndReturned) {
  const fs::path big = Install() / "big";
  fs::create_directories(big);
  if (::mount("korvbig", big.c_str(), "tmpfs", 0, "size=5T") != 0)
    GTEST_SKIP() << "a 5T tmpfs is refused here (" << std::strerror(errno) << ")";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{big};
  // The free space a person reads from df, not the monitor's own sum.
  const auto df = korv::test::Df(big);
  ASSERT_TRUE(df);
  const uint64_t freeKB = df->availBytes >> 10;
  const uint64_t totalMB = static_cast<uint64_t>(std::floor(static_cast<double>(df->sizeBytes) / 1048576.0 + 0.5));
  const uint64_t limit = freeKB - 2048;
  ASSERT_GT(limit, uint64_t{1} << 32);
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  WriteCp932(Dat(), "[0000]\nId=big\nMonitorInterval=1\nRootPath=" + big.string() +
                        "\nFileSystem=tmpfs\nTotalVolMB=" + std::to_string(totalMB) +
                        "\nDiskcapMonType=0\nDiskcapMonBy=1\nDiskcapLimitType=1\nDiskcapLimitLev0=" +
                        std::to_string(limit) +
                        "\nDiskcapLimitLev1=0\nDiskcapLimitLev2=0\nDiskcapLimitLev3=0\n"
                        "UseNet=1\nNetIDCount=1\nNetIDEntry0=0001\nUseNetSetting=1\n");
  Start();
  const fs::path f = big / "fill";
  {
    int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fallocate(fd, 0, 0, 4 << 20), 0) << std::strerror(errno);
    ::close(fd);
  }
  ASSERT_TRUE(WaitLog("1402-I [big]", 1)) << OpLog();
  fs::remove(f);
  ASSERT_TRUE(WaitLog("1402-I [big]", 2)) << OpLog();
  Stop();
  const auto rows = Records("DiskcapMon1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][4], "未使用監視");
  EXPECT_EQ(rows[0][5], "容量値(kB)");
  EXPECT_EQ(rows[0][7], "監視値に到達しました");
  EXPECT_EQ(rows[0][8], "しきい値");
  EXPECT_EQ(rows[0][9], std::to_string(limit));
  EXPECT_GT(std::stoull(rows[0][6]), uint64_t{1} << 32);
  EXPECT_EQ(rows[1][7], "監視値以前に戻りました");
  EXPECT_EQ(queue.Commands().size(), 2u);
}

// A group as the settings programs save it (the real data class): the
// level blocks' own nets and switches reach diskmonsvc under their keys.
TEST_F(DiskRoadTest, GroupSavedByTheSettingsDataNotifiesPerOccasion) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  fs::create_directories(Dat().parent_path());
  struct statvfs v {};
  ASSERT_EQ(::statvfs(mnt_.c_str(), &v), 0);
  TKorvDiskcapmonGrp g(Dat().parent_path().string());
  g.Id = "saved";
  g.MonitorInterval = 1;
  g.RootPath = mnt_.string();
  g.FileSystem = "tmpfs";
  g.DriveType = 6;
  g.TotalVolMB = static_cast<int64_t>(
      std::floor(static_cast<double>(static_cast<uint64_t>(v.f_blocks) * v.f_frsize) / 1048576.0 + 0.5));
  g.DiskcapLimitLev1 = 30;
  g.DiskcapLimitLev2 = 50;
  g.DiskcapLimitLev3 = 70;
  g.DiskcapLimitLev0 = 90;
  g.UseNet = true;
  g.NetIDList = {"0001"};
  g.UseNetSetting = true;
  // Level 1 reach: a net of its own; its return: notified too, by the base.
  TKorvDiskNotifyInfo& r1 = g.Levels.Of(1, true);
  r1.UseNetBase = false;
  r1.NetIDList = {"0042"};
  r1.UseNetSetting = true;
  g.Levels.Of(1, false).NotifyNet = true;
  // Level 2 reach: no net at all.
  g.Levels.Of(2, true).NotifyNet = false;
  // A mail entry as the settings programs write it ("address," without an
  // own message): the standard message goes, on level 1 reach only.
  g.UseMail = true;
  auto entry = std::make_unique<TKorvNotifyMail>();
  entry->Address = "ops@example.org";
  g.MailList.Add(std::move(entry));
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) g.Levels.Item(i).NotifyMail = i == 2;
  g.Save();
  ASSERT_NE(ReadUtf8(Dat()).find("MailEntry0=ops@example.org,\r\n"), std::string::npos);
  Start();
  struct Step {
    int pct;
    const char* net;  // null: no request
    bool mail;
  } steps[] = {{40, "0042", true}, {60, nullptr, false}, {10, "0001", false}};
  size_t n1402 = 0, expected = 0;
  for (const auto& st : steps) {
    Fill(st.pct);
    ASSERT_TRUE(WaitLog("1402-I [saved]", ++n1402)) << st.pct << "\n" << OpLog();
    if (st.net) {
      expected += st.mail ? 2 : 1;
      ASSERT_TRUE(queue.WaitCount(expected)) << st.pct;
      const auto cmds = queue.Commands();
      EXPECT_EQ(OptionValue(cmds[expected - (st.mail ? 2 : 1)].argv, "-ni"), st.net) << st.pct;
      if (st.mail) {
        EXPECT_EQ(OptionValue(cmds[expected - 1].argv, "-e"), "ops@example.org");
        EXPECT_FALSE(OptionValue(cmds[expected - 1].argv, "-fm").empty());
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_EQ(queue.Commands().size(), expected) << st.pct;
    }
  }
  Stop();
}

// A disk filled past every level and freed below all of them between two
// checks: each level left is told, and the mail the operator set on leaving
// the threshold goes (the group as the settings data class saves it).
TEST_F(DiskRoadTest, FreedPastEveryLevelAtOnceTellsEachAndMailsTheThresholdLeft) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  fs::create_directories(Dat().parent_path());
  struct statvfs v {};
  ASSERT_EQ(::statvfs(mnt_.c_str(), &v), 0);
  TKorvDiskcapmonGrp g(Dat().parent_path().string());
  g.Id = "freed";
  g.MonitorInterval = 1;
  g.RootPath = mnt_.string();
  g.FileSystem = "tmpfs";
  g.DriveType = 6;
  g.TotalVolMB = static_cast<int64_t>(
      std::floor(static_cast<double>(static_cast<uint64_t>(v.f_blocks) * v.f_frsize) / 1048576.0 + 0.5));
  g.DiskcapLimitLev1 = 30;
  g.DiskcapLimitLev2 = 50;
  g.DiskcapLimitLev3 = 70;
  g.DiskcapLimitLev0 = 90;
  g.UseMail = true;
  auto entry = std::make_unique<TKorvNotifyMail>();
  entry->Address = "ops@example.org";
  g.MailList.Add(std::move(entry));
  for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) g.Levels.Item(i).NotifyMail = false;
  g.Levels.Of(0, false).NotifyMail = true;  // only on leaving the threshold
  g.Save();
  Fill(95);  // before the first check, which sees it whole
  Start();
  ASSERT_TRUE(WaitLog("1402-I [freed]", 1)) << OpLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Count(OpLog(), "1402-I [freed]"), 1u) << "only the highest level reached is told\n" << OpLog();
  EXPECT_TRUE(queue.Commands().empty());
  Fill(10);
  ASSERT_TRUE(WaitLog("1402-I [freed]", 5)) << OpLog();
  const std::string log = OpLog();
  size_t at = 0;
  for (const char* level : {"しきい値", "レベル３", "レベル２", "レベル１"}) {
    const size_t p = log.find(std::string("ドライブで") + level, at);
    ASSERT_NE(p, std::string::npos) << level << "\n" << log;
    EXPECT_NE(log.find("監視値以前に戻りました", p), std::string::npos) << level;
    at = p;
  }
  ASSERT_TRUE(queue.WaitCount(1)) << log;
  const auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(OptionValue(cmds[0].argv, "-e"), "ops@example.org");
  Stop();
}

TEST_F(DiskRoadTest, LoopExt4LabelReadAndItsChangeReported) {
  for (const char* tool : {"/usr/sbin/mkfs.ext4", "/usr/sbin/e2label", "/usr/bin/mount"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no loop devices here";
  const fs::path img = Install() / "disk.img";
  const fs::path point = Install() / "ext";
  fs::create_directories(point);
  {
    const int fd = ::open(img.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
    ::close(fd);
  }
  auto run = [](const std::vector<std::string>& argv) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn(argv, o);
    if (!p) return -1;
    auto st = p->Wait(60000);
    return st ? st->ShellCode() : -1;
  };
  ASSERT_EQ(run({"/usr/sbin/mkfs.ext4", "-q", "-F", "-L", "KORVLBL", img.string()}), 0);
  if (run({"/usr/bin/mount", "-o", "loop", img.string(), point.string()}) != 0)
    GTEST_SKIP() << "loop mounts are refused here";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{point};
  CKorvDiskInfo probe;
  ASSERT_TRUE(probe.Init(point.string(), false));
  EXPECT_EQ(probe.driveType, kFixed);
  EXPECT_EQ(probe.fsName, "ext4");
  EXPECT_EQ(probe.label, "KORVLBL");
  WriteCp932(Dat(), "[0000]\nId=lbl\nRecordOnly=1\nMonitorInterval=1\nRootPath=" + point.string() +
                        "\nFileSystem=ext4\nLabelName=OLDLABEL\nTotalVolMB=" + std::to_string(probe.TotalMB()) + "\n");
  Start();
  const std::string changed = "1421-I [lbl] " + point.string() + "ドライブのラベル名が[OLDLABEL]から[KORVLBL]に変更されました。";
  ASSERT_TRUE(WaitLog(changed, 1)) << OpLog();
  // Relabelled through its loop device, whose superblock the probe reads.
  const auto mounts = ParseMountInfo(korv::test::ReadFileBytes("/proc/self/mountinfo"));
  const MountEntry* m = FindMount(mounts, point.string());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(run({"/usr/sbin/e2label", m->source, "NEWLBL"}), 0);
  const std::string again = "1421-I [lbl] " + point.string() + "ドライブのラベル名が[KORVLBL]から[NEWLBL]に変更されました。";
  ASSERT_TRUE(WaitLog(again, 1)) << OpLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Count(OpLog(), "ラベル名が"), 2u);  // once per change
  const auto rows = Records("DiskcapMon2");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0][9], "ext4");
  EXPECT_EQ(rows[0][10], "KORVLBL");
}

}  // namespace
