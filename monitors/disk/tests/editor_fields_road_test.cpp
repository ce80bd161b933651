// Every field the disk monitor group editor saves, given a value other than
// its default through the editor's class on an installation korvinit made,
// acted on by the real service tree in network and mount namespaces of the
// test's own: a real tmpfs filled and freed, the real line daemon mailing
// through the installation's mail server port to an SMTP sink, each mail
// read with Python's email package. One group per row, all on the same
// tmpfs, one start for them all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Dskmondat.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/monitorroad.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using namespace std::chrono_literals;

using Mail = korv::test::RoadMail;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The road in a mount namespace of its own too, with a 100 MB tmpfs.
class DiskEditorFieldsRoad : public korv::test::MonitorTreeRoad {
 protected:
  void SetUp() override {
    MonitorTreeRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::unshare(CLONE_NEWNS) != 0)
      GTEST_SKIP() << "no private mount namespace here (" << std::strerror(errno) << ")";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "mounts cannot be made private (" << std::strerror(errno) << ")";
    mnt_ = Base() / "mnt";
    fs::create_directories(mnt_);
    if (::mount("korvfields", mnt_.c_str(), "tmpfs", 0, "size=100m") != 0)
      GTEST_SKIP() << "tmpfs mounts are refused here (" << std::strerror(errno) << ")";
    mounted_ = true;
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    if (mounted_) ::umount2(mnt_.c_str(), MNT_DETACH);
    MonitorTreeRoad::TearDown();
  }
  std::string OpLog() const { return Log("DiskcapMon.log"); }
  // Makes the used space of the tmpfs about mb megabytes, in one step.
  void Fill(int mb) {
    const fs::path f = mnt_ / "fill";
    int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const off_t want = static_cast<off_t>(mb) << 20;
    if (want < static_cast<off_t>(fs::file_size(f))) {
      ASSERT_EQ(::ftruncate(fd, want), 0);
    } else if (want > 0) {
      ASSERT_EQ(::fallocate(fd, 0, 0, want), 0) << std::strerror(errno);
    }
    ::close(fd);
  }
  int64_t TotalMB() const {
    struct statvfs v {};
    if (::statvfs(mnt_.c_str(), &v) != 0) return 0;
    return static_cast<int64_t>(
        std::floor(static_cast<double>(static_cast<uint64_t>(v.f_blocks) * v.f_frsize) / 1048576.0 + 0.5));
  }

  fs::path mnt_;
  bool mounted_ = false;
};

void MailTo(TKorvDiskcapmonGrp& g, const std::string& address) {
  g.UseMail = true;
  auto m = std::make_unique<TKorvNotifyMail>();
  m->Address = address;
  g.MailList.Add(std::move(m));
}

void Command(TKorvNotifyCmdList& list, const fs::path& touched) {
  auto c = std::make_unique<TKorvNotifyCmd>();
  c->Command = "/usr/bin/touch";
  c->Parameters = touched.string();
  list.Add(std::move(c));
}

// The disk group keeps its calendar beside it: CalendarType 1 with every
// weekday off or every weekday working, under a schedule (ScheduleType 1)
// that leaves the hours of days off unwatched.
template <typename G>
void OwnDaysWith(G& g, std::unique_ptr<TKorvCalender>& calendar, bool off) {
  g.CalendarType = 1;
  calendar = std::make_unique<TKorvCalender>();
  calendar->WeekDayOff.fill(off);
  g.ScheduleType = 1;
  g.Schedule = std::make_unique<TKorvMonSchedule>();
  for (int h = 0; h < 24; ++h) g.Schedule->Set(h, korv::DayType::DayOff, true);
}

void Limits(TKorvDiskcapmonGrp& g, int64_t l1, int64_t l2, int64_t l3, int64_t l0) {
  g.DiskcapLimitLev1 = l1, g.DiskcapLimitLev2 = l2, g.DiskcapLimitLev3 = l3, g.DiskcapLimitLev0 = l0;
}

// The disk is filled to 40 MB of 100, then freed to 10 MB: each group's
// level 1 is reached, then left.
TEST_F(DiskEditorFieldsRoad, EachSavedFieldIsWhatTheRunningMonitorDoes) {
  const fs::path ran = Base() / "ran";
  fs::create_directories(ran);
  const fs::path ownNet = Install() / "lib" / "own_dnet.txt";
  const fs::path ownLevelNet = Install() / "lib" / "own_dlevel.txt";
  WriteCp932(ownNet, "Subject: 網 ~DiskcapLevel~ ~DiskcapMonGroupName~\n\n~DiskcapDetectReason~\n");
  WriteCp932(ownLevelNet, "Subject: 個別 ~DiskcapLevel~ ~DiskcapMonGroupName~\n\n~DiskcapDetectReason~\n");
  const int64_t total = TotalMB();
  ASSERT_GT(total, 0);
  const std::vector<std::pair<std::string, std::function<void(TKorvDiskcapmonGrp&)>>> rows = {
      // Comment, DiskcapMonType 1, DiskcapMonBy 0, the four limits, a mail entry.
      {"used",
       [](TKorvDiskcapmonGrp& g) {
         g.Comment = "サーバ室";
         Limits(g, 30, 50, 70, 90);
         MailTo(g, "used@example.org");
       }},
      // DiskcapMonType 0: free space at or below the limits.
      {"free",
       [](TKorvDiskcapmonGrp& g) {
         g.DiskcapMonType = 0;
         Limits(g, 70, 50, 30, 10);
         MailTo(g, "free@example.org");
       }},
      // DiskcapMonBy 1 with DiskcapLimitType 0 (MB) and 1 (kB).
      {"mb",
       [](TKorvDiskcapmonGrp& g) {
         g.DiskcapMonBy = 1, g.DiskcapLimitType = 0;
         Limits(g, 20, 60, 80, 95);
         MailTo(g, "mb@example.org");
       }},
      {"kb",
       [](TKorvDiskcapmonGrp& g) {
         g.DiskcapMonBy = 1, g.DiskcapLimitType = 1;
         Limits(g, 20480, 61440, 81920, 97280);
         MailTo(g, "kb@example.org");
       }},
      // NotifyMailAll with every block's NotifyMail off: reach and return mailed.
      {"mailall",
       [](TKorvDiskcapmonGrp& g) {
         Limits(g, 30, 50, 70, 90);
         MailTo(g, "all@example.org");
         for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) g.Levels.Item(i).NotifyMail = false;
         g.Levels.NotifyMailAll = true;
       }},
      // Return1_NotifyMail on, Reach1_NotifyMail off: only leaving is mailed.
      {"return",
       [](TKorvDiskcapmonGrp& g) {
         Limits(g, 30, 50, 70, 90);
         MailTo(g, "ret@example.org");
         for (int i = 0; i < TKorvDiskNotifyInfoList::kCount; ++i) g.Levels.Item(i).NotifyMail = false;
         g.Levels.Of(1, false).NotifyMail = true;
       }},
      // UseNet, NetIDList (the installation's net), NetMessage; a level
      // block of its own (UseNetBase 0) with its own NetMessage.
      {"net",
       [&](TKorvDiskcapmonGrp& g) {
         Limits(g, 30, 50, 70, 90);
         g.UseNet = true, g.NetIDList = {"0001"}, g.NetMessage = ownNet.string();
       }},
      {"levelnet",
       [&](TKorvDiskcapmonGrp& g) {
         Limits(g, 30, 50, 70, 90);
         g.UseNet = true, g.NetIDList = {"0001"}, g.NetMessage = ownNet.string();
         TKorvDiskNotifyInfo& r1 = g.Levels.Of(1, true);
         r1.UseNetBase = false, r1.NetIDList = {"0001"}, r1.NetMessage = ownLevelNet.string();
       }},
      // UseCommand with the group's command; Reach1 with its own
      // (UseCmdBase 0); Return1_NotifyCmd on with the group's.
      {"cmd",
       [&](TKorvDiskcapmonGrp& g) {
         Limits(g, 30, 50, 70, 90);
         g.UseCommand = true;
         Command(g.CmdList, ran / "base");
         TKorvDiskNotifyInfo& r1 = g.Levels.Of(1, true);
         r1.UseCmdBase = false;
         Command(r1.CmdList, ran / "own");
         g.Levels.Of(1, false).NotifyCmd = true;
       }},
      // ScheduleType 1 with every hour left unwatched: told, never mailed.
      {"schedule",
       [](TKorvDiskcapmonGrp& g) {
         Limits(g, 30, 50, 70, 90);
         MailTo(g, "sch@example.org");
         g.ScheduleType = 1;
         g.Schedule = std::make_unique<TKorvMonSchedule>();
         for (int h = 0; h < 24; ++h)
           for (auto t : {korv::DayType::WorkingDay, korv::DayType::DayOff}) g.Schedule->Set(h, t, true);
       }},
      {"calendar",
       [](TKorvDiskcapmonGrp& g) {
         Limits(g, 30, 50, 70, 90);
         MailTo(g, "cal@example.org");
         OwnDaysWith(g, g.Calender, true);
       }},
      {"workday",
       [](TKorvDiskcapmonGrp& g) {
         Limits(g, 30, 50, 70, 90);
         MailTo(g, "work@example.org");
         OwnDaysWith(g, g.Calender, false);
       }},
      // RecordOnly: the levels are not checked.
      {"record",
       [](TKorvDiskcapmonGrp& g) {
         g.RecordOnly = true;
         Limits(g, 30, 50, 70, 90);
         MailTo(g, "rec@example.org");
       }},
      // FileSystem and LabelName other than the drive's: told, and watched on.
      {"names",
       [](TKorvDiskcapmonGrp& g) {
         g.FileSystem = "ext4", g.LabelName = "OLDLABEL";
         Limits(g, 30, 50, 70, 90);
         MailTo(g, "names@example.org");
       }},
      // TotalVolMB other than the drive's: the group stops.
      {"size",
       [&](TKorvDiskcapmonGrp& g) {
         g.TotalVolMB = total + 7;
         Limits(g, 30, 50, 70, 90);
         MailTo(g, "size@example.org");
       }},
      // MonitorIntervalType 1: once a minute, so the fill is not seen
      // within the seconds the other rows take.
      {"minute",
       [](TKorvDiskcapmonGrp& g) {
         g.MonitorIntervalType = 1;
         Limits(g, 30, 50, 70, 90);
         MailTo(g, "minute@example.org");
       }},
  };
  // The list, as the list window opens it, makes the folder.
  TKorvDiskcapmonGrpList list(TKorvRegDat::GetDiskcapMonDir());
  for (const auto& [name, set] : rows) {
    TKorvDiskcapmonGrp g(TKorvRegDat::GetDiskcapMonDir());
    g.Id = name;
    // Not the editor's default: a check every second, so the test need not
    // wait half a minute (the minute row sets its own unit).
    g.MonitorInterval = 1;
    g.RootPath = mnt_.string();
    g.FileSystem = "tmpfs";
    g.DriveType = 6;
    g.TotalVolMB = total;
    set(g);
    g.Save();
  }
  StartService();
  // Every group had its first look at the empty disk.
  ASSERT_TRUE(WaitFor([&] { return Count(Log("diskmondbg.log"), ":InitData[") >= rows.size(); }, 120s)) << Logs();
  ASSERT_TRUE(WaitFor([&] { return Count(Log("diskmondbg.log"), "CheckCycle:End.") >= 2 * rows.size(); }, 60s))
      << Logs();
  Fill(40);
  auto mailed = [&](const std::string& to, size_t n = 1) { return MailedTo(to, n); };
  // used: the standard text names the level, its limit, the method and
  // the comment.
  ASSERT_TRUE(mailed("used@example.org")) << MailList() << Logs();
  {
    const Mail m = MailsTo("used@example.org").front();
    EXPECT_NE(m.subject.find("レベル１"), std::string::npos) << m.subject;
    EXPECT_NE(m.body.find("グループ: used サーバ室"), std::string::npos) << m.body;
    EXPECT_NE(m.body.find("監視: 使用監視 率(%)"), std::string::npos) << m.body;
    EXPECT_NE(m.body.find("レベル１ 30%"), std::string::npos) << m.body;
  }
  ASSERT_TRUE(mailed("free@example.org")) << MailList() << Logs();
  EXPECT_NE(MailsTo("free@example.org").front().body.find("監視: 未使用監視 率(%)"), std::string::npos)
      << MailsTo("free@example.org").front().body;
  EXPECT_NE(MailsTo("free@example.org").front().body.find("レベル１ 70%"), std::string::npos);
  ASSERT_TRUE(mailed("mb@example.org")) << MailList() << Logs();
  EXPECT_NE(MailsTo("mb@example.org").front().body.find("監視: 使用監視 容量値(MB)"), std::string::npos)
      << MailsTo("mb@example.org").front().body;
  EXPECT_NE(MailsTo("mb@example.org").front().body.find("レベル１ 20MB"), std::string::npos);
  ASSERT_TRUE(mailed("kb@example.org")) << MailList() << Logs();
  EXPECT_NE(MailsTo("kb@example.org").front().body.find("監視: 使用監視 容量値(kB)"), std::string::npos)
      << MailsTo("kb@example.org").front().body;
  EXPECT_NE(MailsTo("kb@example.org").front().body.find("レベル１ 20480kB"), std::string::npos);
  ASSERT_TRUE(mailed("all@example.org")) << MailList() << Logs();
  ASSERT_TRUE(WaitFor([&] { return !MailsAbout("網 レベル１ net").empty(); }, 120s)) << MailList() << Logs();
  ASSERT_TRUE(WaitFor([&] { return !MailsAbout("個別 レベル１ levelnet").empty(); }, 120s)) << MailList() << Logs();
  EXPECT_TRUE(MailsAbout("網 レベル１ levelnet").empty()) << MailList();
  EXPECT_TRUE(WaitFor([&] { return fs::exists(ran / "own"); }, 60s)) << Logs();
  EXPECT_FALSE(fs::exists(ran / "base"));
  ASSERT_TRUE(mailed("names@example.org")) << MailList() << Logs();
  EXPECT_NE(OpLog().find("1420-I [names] " + mnt_.string() + "ドライブのファイルシステムが[ext4]から[tmpfs]に変更されました。"),
            std::string::npos)
      << OpLog();
  EXPECT_NE(OpLog().find("1421-I [names] " + mnt_.string() + "ドライブのラベル名が[OLDLABEL]から["),
            std::string::npos)
      << OpLog();
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("1407-I [schedule]") != std::string::npos; }, 30s)) << OpLog();
  // The calendar gives the day's type, the schedule the hours of each type.
  EXPECT_TRUE(mailed("work@example.org")) << MailList() << Logs();
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("1407-I [calendar]") != std::string::npos; }, 30s)) << OpLog();
  EXPECT_NE(OpLog().find("1418-E [size]"), std::string::npos) << OpLog();
  // Seen by the groups checking every second, not yet by the minute's.
  EXPECT_EQ(OpLog().find("1402-I [minute]"), std::string::npos) << OpLog();
  EXPECT_TRUE(MailsTo("ret@example.org").empty()) << MailList();

  const size_t allBefore = MailsTo("all@example.org").size();
  Fill(10);
  ASSERT_TRUE(mailed("ret@example.org")) << MailList() << Logs();
  EXPECT_NE(MailsTo("ret@example.org").front().subject.find("レベル１"), std::string::npos)
      << MailsTo("ret@example.org").front().subject;
  EXPECT_TRUE(mailed("all@example.org", allBefore + 1)) << MailList() << Logs();
  EXPECT_TRUE(WaitFor([&] { return fs::exists(ran / "base"); }, 60s)) << Logs();
  // What never goes: the held, the record-only, the stopped group's mail;
  // reached-only mails on leaving.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(MailsTo("sch@example.org").empty()) << MailList();
  EXPECT_TRUE(MailsTo("cal@example.org").empty()) << MailList();
  EXPECT_TRUE(MailsTo("rec@example.org").empty()) << MailList();
  EXPECT_TRUE(MailsTo("size@example.org").empty()) << MailList();
  EXPECT_EQ(OpLog().find("1402-I [record]"), std::string::npos) << OpLog();
  EXPECT_EQ(MailsTo("used@example.org").size(), 1u) << MailList();
}

}  // namespace
