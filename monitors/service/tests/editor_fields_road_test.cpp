// Each field the service monitor editor's class saves for a group, and the
// list's common fields, given a value other than its default and followed
// to the running service tree on an installation korvinit made: units of a
// private systemd stand-in (real child processes), one group per row in one
// SrvMon.dat, one start; each row checks what the editor said the field
// does (the mail, its recipient and text, the restart or stop, the held
// notice).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "SrvMonDat.h"
#include "cascdat.h"
#include "korv/test/installedtree.h"
#include "korv/test/systemdbus.h"
#include "korv/unitctl.h"

namespace {

namespace fs = std::filesystem;
using korv::test::SinkMail;
using korv::test::WaitFor;
using namespace std::chrono_literals;

class SvcEditorFieldsRoad : public korv::test::InstalledTreeTest {
 protected:
  void SetUp() override {
    InstalledTreeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon (package dbus-daemon) is not installed";
    bus_ = korv::test::StartSystemdBus(inst_->Base() / "bus");
    ASSERT_TRUE(bus_);
  }
  void TearDown() override {
    // The service first, then the bus its units run on, then the rest.
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    bus_.reset();
    InstalledTreeTest::TearDown();
  }
  std::string Lib() const { return (Install() / "lib" / "SrvcMon").string(); }
  std::string MonitorLogs() const { return Logs({"SrvcMon.log", "srvmndbg.log", "Message.log"}) + bus_->Output(); }
  void SleepUnit(const std::string& name) {
    bus_->AddUnit(name + ".service", "[Unit]\nDescription=" + name + " unit\n[Service]\nType=simple\n"
                                     "ExecStart=/bin/sleep 600\n[Install]\nWantedBy=multi-user.target\n");
  }
  static korv::unit::State UnitState(const std::string& n) { return korv::unit::Query(n).state; }
  // A group of the kind watching the units, mailing its own address with
  // the operator's own text, saved through the editor's class.
  std::unique_ptr<TKorvSrvmonGrp> Group(const std::string& id, int kind, const std::vector<std::string>& units) {
    auto g = std::make_unique<TKorvSrvmonGrp>(Lib());
    g->Id = id;
    g->MonType = kind;
    for (const std::string& u : units) {
      auto e = std::make_unique<TKorvSrvmonMonSrv>();
      e->ServiceName = u;
      e->DisplayName = u + " unit";
      g->MonSrvs.Add(std::move(e));
    }
    g->UseMail = true;
    auto m = std::make_unique<TKorvNotifyMail>();
    m->Address = Address(id);
    m->MessageFile = text_;
    g->MailList.Add(std::move(m));
    return g;
  }

  std::unique_ptr<korv::test::SystemdBus> bus_;
  std::string text_;
};

TEST_F(SvcEditorFieldsRoad, EveryGroupFieldActsAsTheEditorSaid) {
  text_ = (Install() / "svcmail.txt").string();
  korv::test::WriteFileBytes(text_, Cp932Lines("Subject: svc ~ServiceMonGroupName~ ~ServiceName~ ~ServiceDisplayDescription~\n\n"
                                               "~ServiceMethod~|~ServiceName~|~ServiceStatus~|~ServiceMonGroupName~\n"));
  for (const char* u : {"stopper", "starter", "idle", "doomed", "masked", "closedunit", "netunit", "cycler", "calunit"})
    SleepUnit(u);
  for (const char* u : {"stopper", "doomed", "masked", "closedunit", "netunit", "calunit"})
    ASSERT_EQ(korv::unit::Start(u).state, korv::unit::State::Active) << u;

  {
    TKorvSrvmonGrpList list(Lib());
    list.LoadCommonSettings();
    // Not the defaults: a check every second, and the wait after the
    // system's start cut to a second (the default is five minutes).
    list.MonitorInterval = 1;
    list.MonWaitTime = 1;
    // The common schedule set closed, then "none" again: the dialog leaves
    // its file behind.
    list.ScheduleType = 1;
    list.SaveCommonSettings();
    ClosedAllDay()->SaveToFile(KorvJoinPath(Lib(), kSrvMonScheduleFile));
    list.ScheduleType = 0;
    list.SaveCommonSettings();
  }
  // Kind 1 "stop" with RebootStop, RebootService, RebootWaitTime 1 and
  // RebootHoldTime: mailed, then restarted after a second.
  {
    auto g = Group("restart", 1, {"stopper"});
    g->Comment = "再起動する";
    g->RebootStop = true;
    g->RebootService = true;
    g->RebootWaitTime = 1;
    g->RebootHoldTime = 600;
    // UseCommand with one command: run when the group notifies.
    g->UseCommand = true;
    auto c = std::make_unique<TKorvNotifyCmd>();
    c->Command = "/usr/bin/touch";
    c->Parameters = (Install() / "restart.mark").string();
    g->CmdList.Add(std::move(c));
    g->Save();
  }
  // Kind -1 "all": a start is reported too, and so is an added unit.
  Group("every", -1, {"cycler"})->Save();
  // CalendarType 1 with the group's own calendar, under a schedule closed
  // on working days: every day a working day holds the group back, every
  // day a day off lets it through.
  for (const bool off : {false, true}) {
    auto g = Group(off ? "offcal" : "workcal", 1, {"calunit"});
    g->CalendarType = 1;
    g->Calendar = EveryDay(off);
    g->ScheduleType = 1;
    g->Schedule = ClosedOn(korv::DayType::WorkingDay);
    g->Save();
  }
  // Kind 0 "start" with StopSrv and StopWaitTime 1: mailed, then stopped.
  {
    auto g = Group("stopit", 0, {"starter"});
    g->RebootStop = true;
    g->StopSrv = true;
    g->StopWaitTime = 1;
    g->StopHoldTime = 600;
    g->Save();
  }
  // NotifyStartState: the state at the start is mailed by the group that
  // asks for it only.
  {
    auto g = Group("atstart", 1, {"idle"});
    g->NotifyStartState = true;
    g->Save();
  }
  Group("quietstart", 1, {"idle"})->Save();
  // Kinds 2 "added", 3 "deleted", 4 "disabled"; MonAddSrv on a kind 1 group
  // adopts the added unit.
  Group("added", 2, {})->Save();
  Group("deleted", 3, {"doomed"})->Save();
  Group("disabled", 4, {"masked"})->Save();
  {
    auto g = Group("adopt", 1, {"closedunit"});
    g->MonAddSrv = true;
    g->ScheduleType = 1;
    g->Schedule = std::make_unique<TKorvMonSchedule>();  // open every hour
    g->Save();
  }
  // ScheduleType 1 with the group's own closed schedule: held back.
  {
    auto g = Group("closed", 1, {"closedunit"});
    g->ScheduleType = 1;
    g->Schedule = ClosedAllDay();
    g->Save();
  }
  // UseNet, NetIDEntry, NetMessage, NetNotifyID: the installation's own
  // net mails the group's text with its notice ID.
  {
    auto g = Group("net", 1, {"netunit"});
    g->UseMail = false;
    g->MailList.FreeAll();
    g->UseNet = true;
    g->NetIDList = {"0001"};
    g->NetMessage = (Install() / "netmail.txt").string();
    korv::test::WriteFileBytes(g->NetMessage, Cp932Lines("Subject: net ~ServiceName~\n\n連絡網 ~ServiceMethod~ 通知ID: ~id2~\n"));
    g->NetNotifyID = "4321";
    g->Save();
  }

  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("SrvcMon.log").find("1272-I") != std::string::npos; }, 60s)) << MonitorLogs();
  EXPECT_NE(Log("SrvcMon.log").find("1271-I 監視を開始するまで1 秒間待機します"), std::string::npos) << MonitorLogs();
  // The state at the start.
  const auto first = Mails(1);
  ASSERT_EQ(first.size(), 1u) << MonitorLogs();
  EXPECT_EQ(BodiesTo(first, "atstart"), std::vector<std::string>{"停止|idle|停止状態|atstart\n"});
  std::this_thread::sleep_for(2s);

  ASSERT_EQ(korv::unit::Stop("stopper").state, korv::unit::State::Inactive);
  ASSERT_EQ(korv::unit::Start("starter").state, korv::unit::State::Active);
  ASSERT_EQ(korv::unit::Stop("closedunit").state, korv::unit::State::Inactive);
  ASSERT_EQ(korv::unit::Stop("netunit").state, korv::unit::State::Inactive);
  ASSERT_EQ(korv::unit::Stop("calunit").state, korv::unit::State::Inactive);
  ASSERT_EQ(korv::unit::Start("cycler").state, korv::unit::State::Active);
  ASSERT_EQ(korv::unit::Stop("doomed").state, korv::unit::State::Inactive);
  fs::remove(bus_->UnitsDir() / "doomed.service");
  ASSERT_EQ(korv::unit::Stop("masked").state, korv::unit::State::Inactive);
  fs::remove(bus_->UnitsDir() / "masked.service");
  fs::create_symlink("/dev/null", bus_->UnitsDir() / "masked.service");
  SleepUnit("fresh");

  // restart, stopit, deleted, disabled, added, adopt (fresh and
  // closedunit), net, every (cycler and fresh), offcal.
  const auto mails = Mails(12);
  ASSERT_EQ(mails.size(), 12u) << MonitorLogs();
  EXPECT_TRUE(WaitFor([&] { return UnitState("stopper") == korv::unit::State::Active; }, 30s)) << MonitorLogs();
  EXPECT_TRUE(WaitFor([&] { return UnitState("starter") == korv::unit::State::Inactive; }, 30s)) << MonitorLogs();
  std::this_thread::sleep_for(5s);
  const auto all = Mails(0, 0);
  const std::string op = Log("SrvcMon.log");

  EXPECT_EQ(BodiesTo(all, "restart"), std::vector<std::string>{"停止|stopper|停止状態|restart\n"}) << op;
  EXPECT_NE(op.find("1264-I [restart] サービス[stopper,stopper unit]の再起動を行いました。"), std::string::npos) << op;
  EXPECT_EQ(BodiesTo(all, "stopit"), std::vector<std::string>{"開始|starter|開始状態|stopit\n"}) << op;
  EXPECT_NE(op.find("1266-I [stopit] サービス[starter,starter unit]の停止を行いました。"), std::string::npos) << op;
  EXPECT_EQ(BodiesTo(all, "atstart").size(), 1u);
  EXPECT_TRUE(BodiesTo(all, "quietstart").empty());
  EXPECT_EQ(BodiesTo(all, "added"), std::vector<std::string>{"追加|fresh|停止状態(追加)|added\n"}) << op;
  EXPECT_EQ(BodiesTo(all, "deleted"), std::vector<std::string>{"削除|doomed|-----|deleted\n"}) << op;
  ASSERT_EQ(BodiesTo(all, "disabled").size(), 1u) << op;
  EXPECT_EQ(BodiesTo(all, "disabled")[0].rfind("無効|masked|", 0), 0u) << BodiesTo(all, "disabled")[0];
  // adopt: its own unit stopped (its open schedule stands), and the added
  // unit taken in.
  auto adopt = BodiesTo(all, "adopt");
  std::sort(adopt.begin(), adopt.end());
  EXPECT_EQ(adopt, (std::vector<std::string>{"停止|closedunit|停止状態|adopt\n", "停止（追加）|fresh|停止状態(追加)|adopt\n"}))
      << op;
  // closed: found and recorded, held back.
  EXPECT_NE(op.find("1252-I [closed] 停止状態,closedunit"), std::string::npos) << op;
  EXPECT_NE(op.find("1259-I [closed] 現在、監視抑止時間帯です。"), std::string::npos) << op;
  EXPECT_TRUE(BodiesTo(all, "closed").empty());
  // net: the net's mail with the group's text and notice ID.
  bool net = false;
  for (const SinkMail& m : all)
    if (m.subject == "net netunit") {
      net = true;
      EXPECT_NE(m.body.find("連絡網 停止 通知ID: 4321"), std::string::npos) << m.body;
    }
  EXPECT_TRUE(net) << op;
  EXPECT_NE(op.find("1254-I [net] 連絡網 に発信しました。"), std::string::npos) << op;
  // The common schedule set to "none" holds nobody back.
  EXPECT_EQ(op.find("1259-I [restart]"), std::string::npos) << op;
  EXPECT_EQ(all.size(), 12u) << op;
  // Comment: the description in the text; the command ran.
  bool described = false;
  for (const SinkMail& m : all) described = described || m.subject == "svc restart stopper 再起動する";
  EXPECT_TRUE(described) << op;
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Install() / "restart.mark"); }, 20s)) << op;
  EXPECT_NE(op.find("1260-I [restart] コマンドを実行しました。"), std::string::npos) << op;
  auto every = BodiesTo(all, "every");
  std::sort(every.begin(), every.end());
  EXPECT_EQ(every, (std::vector<std::string>{"全て|cycler|開始状態|every\n", "全て|fresh|停止状態(追加)|every\n"})) << op;
  EXPECT_EQ(BodiesTo(all, "offcal"), std::vector<std::string>{"停止|calunit|停止状態|offcal\n"}) << op;
  // StopHoldTime: started again within the hold time, the unit is reported
  // and left running.
  ASSERT_EQ(korv::unit::Start("starter").state, korv::unit::State::Active);
  ASSERT_TRUE(WaitFor([&] { return BodiesTo(Mails(0, 0), "stopit").size() == 2; }, 30s)) << MonitorLogs();
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(UnitState("starter"), korv::unit::State::Active) << MonitorLogs();
  EXPECT_EQ(Count(Log("SrvcMon.log"), "1266-I [stopit]"), 1u) << MonitorLogs();
  EXPECT_TRUE(BodiesTo(all, "workcal").empty()) << op;
  EXPECT_NE(op.find("1259-I [workcal] 現在、監視抑止時間帯です。"), std::string::npos) << op;
}

}  // namespace

namespace {

// The list's common calendar and schedule set (the dialog's types through
// the list class, its files through the calendar and schedule classes):
// every day a working day, closed on working days. A group without its own
// schedule is held back; a group's own open schedule stands over it.
TEST_F(SvcEditorFieldsRoad, TheCommonCalendarAndScheduleHoldBackAGroupWithoutItsOwn) {
  text_ = (Install() / "svcmail.txt").string();
  korv::test::WriteFileBytes(text_, Cp932Lines("Subject: svc ~ServiceMonGroupName~ ~ServiceName~\n\nbody\n"));
  for (const char* u : {"heldunit", "ownunit"}) {
    SleepUnit(u);
    ASSERT_EQ(korv::unit::Start(u).state, korv::unit::State::Active) << u;
  }
  {
    TKorvSrvmonGrpList list(Lib());
    list.LoadCommonSettings();
    list.MonitorInterval = 1;  // not the defaults, as above
    list.MonWaitTime = 1;
    list.CalendarType = 1;
    list.ScheduleType = 1;
    EveryDay(false)->SaveToFile(KorvJoinPath(Lib(), kSrvMonCalendarFile));
    ClosedOn(korv::DayType::WorkingDay)->SaveToFile(KorvJoinPath(Lib(), kSrvMonScheduleFile));
    list.SaveCommonSettings();
  }
  Group("common", 1, {"heldunit"})->Save();
  {
    auto g = Group("own", 1, {"ownunit"});
    g->ScheduleType = 1;
    g->Schedule = std::make_unique<TKorvMonSchedule>();  // open every hour
    g->Save();
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("SrvcMon.log").find("1272-I") != std::string::npos; }, 60s)) << MonitorLogs();
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(korv::unit::Stop("heldunit").state, korv::unit::State::Inactive);
  ASSERT_EQ(korv::unit::Stop("ownunit").state, korv::unit::State::Inactive);
  const auto mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u) << MonitorLogs();
  EXPECT_EQ(mails[0].subject, "svc own ownunit");
  ASSERT_TRUE(WaitFor([&] { return Log("SrvcMon.log").find("1259-I [common]") != std::string::npos; }, 30s))
      << MonitorLogs();
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(Mails(0, 0).size(), 1u) << MonitorLogs();
}

}  // namespace
