// The launcher's checks against the real service on an installation made by
// korvinit: svcctllib starts korvanesvc, which runs alertcore with the line
// daemon double; dialreqlib's call-outs reach the double. The checks run on
// a clock of the test's own, so schedules come due when the test says.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/launcher/controller.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "svcctllib.h"

namespace fs = std::filesystem;
namespace kl = korv::launcher;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct RecordingUi : kl::CLauncherUi {
  std::vector<std::string> shown;
  int open = 0;
  void WaitCursor(bool) override {}
  void ShowProgress(const std::string& text) override {
    shown.push_back(text);
    ++open;
  }
  void CloseProgress() override { --open; }
  void Warn(const std::string& text, const std::string&) override { shown.push_back("warn:" + text); }
};

class ControllerRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    const fs::path program = Install() / "program";
    const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                         {"alertcore", "alertcore"},
                                                         {"alertcore_linedouble", "linedaemon"},
                                                         {"dialcmd", "dialcmd"}};
    for (const auto& [from, to] : files) {
      fs::remove(program / to);
      fs::copy_file(korv::test::BuiltProgram(from), program / to);
    }
    const fs::path group = Install() / "lib" / "group";
    for (const auto& e : fs::directory_iterator(group))
      if (e.path().filename().string().rfind("group.", 0) == 0) fs::remove(e.path());
    ASSERT_TRUE(korv::test::OwnGroupFile(group / "userlib.dat", "[hanako]\nMailAddress1=hanako@example.com\n"));
    for (const char* g : {"001", "002"})
      ASSERT_TRUE(korv::test::OwnGroupFile(group / (std::string("group.") + g),
                                           std::string("[Settings]\nTitle=組") + g +
                                               "\nCalenderType=0\n[0001]\nComment=当番\nCount=1\nEntry0=hanako,2\n"));
    Cp932(group / "group.003", "[Settings]\nTitle=空\nCalenderType=0\n");
  }
  void TearDown() override {
    KorvServiceStatus st{};
    uint32_t err = 0;
    if (KorvGetSrvcStatus(&st, &err) && st.dwCurrentState != KORV_SERVICE_STOPPED) KorvSrvcStop(&st, &err);
    WaitFor([] {
      KorvServiceStatus s{};
      uint32_t e = 0;
      return KorvGetSrvcStatus(&s, &e) && s.dwCurrentState == KORV_SERVICE_STOPPED;
    }, std::chrono::seconds(60));
  }
  const fs::path& Install() const { return inst_->Install(); }
  static void Cp932(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  std::string LauncherLog() const {
    const fs::path p = korv::logcore::LogFilePath("Launcher", "Launcher.log");
    return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  std::string DaemonLog() const {
    const fs::path p = inst_->SysRoot() / "linedouble" / "daemon1.log";
    return fs::exists(p) ? ReadFileBytes(p) : std::string();
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
};

TEST_F(ControllerRoad, TheDueGroupIsStartedItsNetsCalledAndTheNextGroupTakesOver) {
  kl::CLauncherStore store;
  ASSERT_TRUE(store.SyncGroups());
  store.WriteSIntervalTime(10);
  store.WriteAIntervalTime(1);
  // A Monday, 09:00 local time; the same weekday schedules for 001 (calling
  // out its nets at its start) and 002 an hour later (its net hourly at :05);
  // 003 has no nets and is never started.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 2;
  t.tm_hour = 9;
  t.tm_isdst = -1;
  const std::time_t monday9 = std::mktime(&t);
  const kl::Weekdays monday{0, 1, 0, 0, 0, 0, 0};
  store.WriteGroupWeekly("001", "組001", monday, 9, true);
  store.WriteGroupWeekly("002", "組002", monday, 10, false);
  store.WriteNetHourly("002", "0001", "当番", 5);
  store.WriteGroupWeekly("003", "空", monday, 9, false);
  kl::CScheduleModel model(store);
  model.Load(store);
  ASSERT_TRUE(model.Group("002") && model.Group("002")->Net("0001"));
  kl::CLauncherState state(store);
  EXPECT_EQ(state.startInterval, 10);
  state.firstCheck = true;
  std::time_t now = monday9;
  RecordingUi ui;
  kl::CLauncherController c(model, state, store, ui, [&] { return now; });

  c.Tick();
  EXPECT_EQ(state.currentGroup, "001");
  EXPECT_EQ(store.ReadServiceGroup(), "001");
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), "mrb type=") >= 1; }, std::chrono::seconds(60))) << DaemonLog();
  std::string log = LauncherLog();
  EXPECT_NE(log.find("Korvaneサービス自動起動：  001(毎週 2026/ 3/ 2/  9: 0)"), std::string::npos) << log;
  EXPECT_NE(log.find("連絡網への通知      ：  001/0001(サービス起動時の自動発信)"), std::string::npos) << log;
  EXPECT_EQ(ui.open, 0);

  // An hour later, one window per check: 002 takes over at 10:00.
  now = monday9 + 3600 + 30;
  for (int i = 0; i < 10 && state.currentGroup != "002"; ++i) c.Tick();
  ASSERT_EQ(state.currentGroup, "002");
  EXPECT_EQ(store.ReadServiceGroup(), "002");
  log = LauncherLog();
  EXPECT_NE(log.find("Korvaneサービス自動停止：  001(毎週 2026/ 3/ 2/  9: 0)"), std::string::npos) << log;
  EXPECT_NE(log.find("Korvaneサービス自動起動：  002(毎週 2026/ 3/ 2/ 10: 0)"), std::string::npos) << log;
  // 10:05: its net's hourly call-out goes to the service running for 002.
  now = monday9 + 3600 + 6 * 60;
  for (int i = 0; i < 10 && Count(LauncherLog(), "002/0001(毎時間") == 0; ++i) c.Tick();
  EXPECT_NE(LauncherLog().find("連絡網への通知      ：  002/0001(毎時間 2026/ 3/ 2/ 10: 5)"), std::string::npos)
      << LauncherLog();
  ASSERT_TRUE(WaitFor([&] { return Count(DaemonLog(), "mrb type=") >= 2; }, std::chrono::seconds(60))) << DaemonLog();

  // A manual stop, then a call-out finds no service.
  EXPECT_TRUE(c.StopService());
  EXPECT_EQ(state.currentGroup, "");
  EXPECT_NE(LauncherLog().find("Korvaneサービス手動停止：  002("), std::string::npos) << LauncherLog();
  c.StartServiceManually("009");
  EXPECT_EQ(ui.shown.back(), "warn:その連絡網グループＩＤは存在しないので、Korvaneサービスを実行できません。");
}

// With the intervals a new installation has (none written), a group due
// once at 20:00 starts within a minute of it as the launcher's timer ticks a
// minute apart, and its line gives the planned time and the time of the start.
TEST_F(ControllerRoad, AStartAtTheFullHourIsMadeWithinAMinuteAndLoggedWithBothTimes) {
  kl::CLauncherStore store;
  ASSERT_TRUE(store.SyncGroups());
  store.WriteGroupOnce("001", "組001", 2026, 3, 2, 20, false);
  kl::CScheduleModel model(store);
  model.Load(store);
  kl::CLauncherState state(store);
  EXPECT_EQ(state.startInterval, 1);
  EXPECT_EQ(state.callInterval, 1);
  std::tm t = korv::test::CivilTime(2026, 3, 2, 20, 0);
  const std::time_t planned = std::mktime(&t);
  std::time_t now = planned - 100;  // 19:58:20
  RecordingUi ui;
  kl::CLauncherController c(model, state, store, ui, [&] { return now; });
  state.firstCheck = true;
  for (int i = 0; i < 5 && state.currentGroup.empty(); ++i, now += 60) c.Tick();
  ASSERT_EQ(state.currentGroup, "001") << LauncherLog();
  const std::time_t startedAt = now - 60;
  EXPECT_GE(startedAt, planned);
  EXPECT_LT(startedAt - planned, 60);
  EXPECT_EQ(store.ReadServiceGroup(), "001");
  EXPECT_NE(LauncherLog().find("Korvaneサービス自動起動：  001(一度 2026/ 3/ 2/ 20: 0) 起動時刻 2026/03/02 20:00:20"),
            std::string::npos)
      << LauncherLog();
}

TEST_F(ControllerRoad, WindowsAcrossMidnightAndHourlyNetsFireOnce) {
  kl::CLauncherStore store;
  ASSERT_TRUE(store.SyncGroups());
  std::tm t = korv::test::CivilTime(2026, 3, 1, 23, 50);
  const std::time_t sunday2350 = std::mktime(&t);
  kl::CScheduleModel model(store);
  kl::CLauncherState state(store);
  RecordingUi ui;
  kl::CLauncherController c(model, state, store, ui, [&] { return sunday2350; });
  kl::CGroupSchedule g;
  g.groupId = "001";
  g.kind = kl::kMonthly;
  g.day = 2;
  g.hour = 0;
  EXPECT_EQ(c.GroupFires(g, sunday2350, sunday2350 + 1200), std::optional<std::time_t>(sunday2350 + 600));
  g.day = 1;
  EXPECT_EQ(c.GroupFires(g, sunday2350, sunday2350 + 1200), std::nullopt);
  kl::CNetSchedule n;
  n.kind = kl::kHourly;
  n.minute = 0;
  int fired = 0;
  for (std::time_t b = sunday2350; b < sunday2350 + 3 * 3600; b += 3600)
    if (c.NetFires(g, n, b, b + 3600)) ++fired;
  EXPECT_EQ(fired, 3);
  n.kind = kl::kDaily;
  n.week = {0, 1, 0, 0, 0, 0, 0};
  n.hour = 0;
  n.minute = 5;
  EXPECT_EQ(c.NetFires(g, n, sunday2350, sunday2350 + 1200), std::optional<std::time_t>(sunday2350 + 900));
}

// The launcher's question whether to watch on with the service's older
// group data is asked only where the group changed since the service's
// start: the start's copy keeps the group's time, an edit after it does not.
TEST_F(ControllerRoad, TheGroupReadsAsChangedOnlyAfterAnEditSinceTheStart) {
  kl::CLauncherStore store;
  ASSERT_TRUE(store.SyncGroups());
  kl::CScheduleModel model(store);
  model.Load(store);
  kl::CLauncherState state(store);
  RecordingUi ui;
  kl::CLauncherController c(model, state, store, ui, [] { return std::time(nullptr); });
  c.StartServiceManually("001");
  ASSERT_EQ(store.ReadServiceGroup(), "001") << LauncherLog();
  EXPECT_TRUE(store.IsServiceGroupUnchanged("001"));
  EXPECT_TRUE(store.IsServiceGroupUnchanged("002"));  // copied too, never run
  ASSERT_TRUE(korv::test::OwnGroupFile(Install() / "lib" / "group" / "group.001",
                                       "[Settings]\nTitle=組001\nCalenderType=0\n[0001]\nComment=当番の変更\nCount=1\n"
                                       "Entry0=hanako,2\n"));
  EXPECT_FALSE(store.IsServiceGroupUnchanged("001"));
  EXPECT_TRUE(store.IsServiceGroupUnchanged("002"));
}

// The launcher of an operator without the package's unit: the manual start
// is refused before anything starts, the window and the launcher's log
// naming the account and who may, and nothing says it started.
TEST_F(ControllerRoad, AnOperatorsStartWithoutTheUnitIsRefusedInTheWindowAndTheLog) {
  if (::geteuid() != 0 || korv::KorvaneGid() < 0) GTEST_SKIP() << "needs root and the group korvane";
  ::chmod(inst_->Base().c_str(), 0711);  // the operator passes through the temporary base
  kl::CLauncherStore store;
  ASSERT_TRUE(store.SyncGroups());
  const gid_t group = static_cast<gid_t>(korv::KorvaneGid());
  auto child = korv::test::ForkChild([&] {
    if (::setgroups(1, &group) != 0 || ::setgid(65534) != 0 || ::setuid(64992) != 0) return 10;
    kl::CLauncherStore own;
    kl::CScheduleModel model(own);
    model.Load(own);
    kl::CLauncherState state(own);
    RecordingUi ui;
    kl::CLauncherController c(model, state, own, ui, [] { return std::time(nullptr); }, [](int) {});
    c.StartServiceManually("001");
    bool warned = false;
    for (const auto& s : ui.shown) warned |= s.find("warn:アカウント uid 64992") != std::string::npos;
    return warned ? 0 : 11;
  });
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  const std::string log = LauncherLog();
  EXPECT_NE(log.find("Korvaneサービス手動起動：起動に失敗"), std::string::npos) << log;
  EXPECT_NE(log.find("root と korvane"), std::string::npos) << log;
  KorvServiceStatus st{};
  uint32_t err = 0;
  ASSERT_EQ(KorvGetSrvcStatus(&st, &err), 1);
  EXPECT_EQ(st.dwCurrentState, static_cast<uint32_t>(KORV_SERVICE_STOPPED));
}

}  // namespace
