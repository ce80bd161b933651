// Each field the power monitor editor's class saves for a group and its
// hosts, and the list's common fields, given a value other than its default
// and followed to the running service tree on an installation korvinit
// made: the monitored computer is the far end of a veth pair in a namespace
// of its own; one group per row in one powermon.dat, one start; each row
// checks what the editor said the field does (the mail at the first cycle
// or when the link goes down, its recipient and text, the report mail of a
// record-only group, the magic packet, the held notice).
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Pwrmondat.h"
#include "cascdat.h"
#include "korv/test/installedtree.h"
#include "korv/test/mtapeers.h"
#include "korvrecords/monstatus.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "peers.h"

namespace {

namespace fs = std::filesystem;
using korv::test::SinkMail;
using korv::test::WaitFor;
using namespace std::chrono_literals;

class PowerEditorFieldsRoad : public korv::test::InstalledTreeTest {
 protected:
  void SetUp() override {
    InstalledTreeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(powerpeers::AddBroadcastRoute());
    far_ = std::make_unique<devsim::FarEnd>("pef", "10.89.2.1", "10.89.2.2");
    ASSERT_TRUE(far_->Ok());
    // Wake-on-LAN listener: every datagram to UDP port 9 into one file.
    wol_ = inst_->Base() / "wol.bin";
    korv::SpawnOptions opt;
    socat_ = korv::Process::Spawn({"socat", "-u", "UDP4-RECV:9,reuseaddr", "OPEN:" + wol_.string() + ",creat,append"},
                                  opt);
    ASSERT_TRUE(socat_);
  }
  void TearDown() override {
    InstalledTreeTest::TearDown();
    if (socat_ && socat_->IsRunning()) socat_->Kill(SIGKILL);
    socat_.reset();
    far_.reset();
  }
  std::string Lib() const { return (Install() / "lib" / "PowerMon").string(); }
  static std::string Read(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  std::string OpLog() const { return Read(korv::logcore::LogFilePath("PowerMon")); }
  std::string MonitorLogs() const {
    return "== public\n" + OpLog() + "== debug\n" + Read(korv::logcore::LogFilePath("System", "pwcmondbg.log")) +
           Logs({"smain.log"});
  }
  // A group checking the far computer every minute (not the default: an
  // hour), mailing its own address with the operator's own text, saved
  // through the editor's class. monType < 0: the host takes the group's
  // default monitor type.
  std::unique_ptr<TKorvPowermonGrp> Group(const std::string& id, int monType) {
    auto g = std::make_unique<TKorvPowermonGrp>(Lib());
    g->Id = id;
    g->MonitorCycleValue = 1;
    g->MonitorCycleUnit = 0;
    g->Hosts = std::make_unique<TKorvPowermonHostList>();
    auto h = std::make_unique<TKorvPowermonHost>();
    h->HostAddr = far_->Address();
    h->HostName = "far-" + id;
    if (monType >= 0) {
      h->SetMon = true;
      h->MonType = monType;
    }
    g->Hosts->Add(std::move(h));
    g->UseMail = true;
    auto m = std::make_unique<TKorvNotifyMail>();
    m->Address = Address(id);
    m->MessageFile = text_;
    g->MailList.Add(std::move(m));
    return g;
  }
  std::vector<const SinkMail*> To(const std::vector<SinkMail>& mails, const std::string& id) const {
    std::vector<const SinkMail*> out;
    for (const SinkMail& m : mails)
      if (m.recipients == std::vector<std::string>{Address(id)}) out.push_back(&m);
    return out;
  }

  std::unique_ptr<devsim::FarEnd> far_;
  std::unique_ptr<korv::Process> socat_;
  fs::path wol_;
  std::string text_;
};

TEST_F(PowerEditorFieldsRoad, EveryGroupFieldActsAsTheEditorSaid) {
  // Not the default: a record-only group mails what the statistics record
  // holds, and a new installation records nothing.
  ASSERT_TRUE(korv::test::RecordsOn("PowerMon2"));
  text_ = (Install() / "pwmail.txt").string();
  korv::test::WriteFileBytes(text_, Cp932Lines("Subject: power ~PowerMonGroupName~\n\n"
                                               "~PowerMonDescription~|~PowerMonName~|~PowerMonStatus~|"
                                               "~PowerMonActionResult~\n"));
  {
    TKorvPowermonGrpList list(Lib());
    list.LoadCommonSettings();
    // Not the defaults (3 s, 3 tries): a stopped computer is found within
    // a cycle of the test.
    list.PingTimeout = 1;
    list.PingRetry = 1;
    list.SaveCommonSettings();
  }
  // NotifyStart with the host's own type 0 "running": mailed at the first
  // cycle although nothing changed.
  {
    auto g = Group("upstart", 0);
    g->Comment = "起動時に通知";
    g->NotifyStart = true;
    // UseCommand with one command: run when the group notifies.
    g->UseCommand = true;
    auto c = std::make_unique<TKorvNotifyCmd>();
    c->Command = "/usr/bin/touch";
    c->Parameters = (Install() / "upstart.mark").string();
    g->CmdList.Add(std::move(c));
    ASSERT_TRUE(g->Save());
  }
  // The same without NotifyStart, the host taking the group's default
  // type 0: nothing at the first cycle.
  ASSERT_TRUE(Group("upquiet", -1)->Save());
  // DftPc_MonType 1 "stopped" as the group's default, the host's own power
  // action 2 "start" with its MAC address: when the link goes down the next
  // cycle mails and wakes it.
  {
    auto g = Group("down", -1);
    g->DftPc_MonType = 1;
    auto* h = g->Hosts->Get(0);
    h->SetAction = true;
    h->PwAction = 2;
    h->MacAddr = "00-11-22-33-44-55";
    ASSERT_TRUE(g->Save());
  }
  // RecordOnly with RecordMailAddr: the report mail with the record, no
  // notice.
  {
    auto g = Group("record", 0);
    g->NotifyStart = true;
    g->RecordOnly = true;
    g->RecordMailAddr = Address("record-report");
    ASSERT_TRUE(g->Save());
  }
  // ScheduleType 1 with the group's own closed schedule: held back.
  {
    auto g = Group("closed", 0);
    g->NotifyStart = true;
    g->ScheduleType = 1;
    g->Schedule = ClosedAllDay();
    ASSERT_TRUE(g->Save());
  }
  // CalendarType 1 with the group's own calendar, under a schedule closed
  // on working days: every day a working day holds the group back, every
  // day a day off lets it through.
  for (const bool off : {false, true}) {
    auto g = Group(off ? "offcal" : "workcal", 0);
    g->NotifyStart = true;
    g->CalendarType = 1;
    g->Calendar = EveryDay(off);
    g->ScheduleType = 1;
    g->Schedule = ClosedOn(korv::DayType::WorkingDay);
    ASSERT_TRUE(g->Save());
  }
  // UseNet, NetIDEntry, NetMessage, NetNotifyID: the installation's own
  // net mails the group's text with its notice ID.
  {
    auto g = Group("net", 0);
    g->NotifyStart = true;
    g->UseMail = false;
    g->MailList.FreeAll();
    g->UseNet = true;
    g->NetIDList = {"0001"};
    g->NetMessage = (Install() / "netmail.txt").string();
    korv::test::WriteFileBytes(g->NetMessage,
                               Cp932Lines("Subject: power net ~PowerMonName~\n\n連絡網 ~PowerMonStatus~ 通知ID: ~id2~\n"));
    g->NetNotifyID = "4321";
    ASSERT_TRUE(g->Save());
  }

  StartService();
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("2100-I") != std::string::npos; }, 60s)) << MonitorLogs();
  // upstart, record (its report), net, offcal.
  const auto first = Mails(4);
  ASSERT_EQ(first.size(), 4u) << MonitorLogs();
  for (const char* held : {"2111-I [closed]", "2111-I [workcal]"})
    ASSERT_TRUE(WaitFor([&] { return OpLog().find(held) != std::string::npos; }, 30s)) << MonitorLogs();
  EXPECT_EQ(To(first, "offcal").size(), 1u);
  const auto up = To(first, "upstart");
  ASSERT_EQ(up.size(), 1u) << MonitorLogs();
  EXPECT_EQ(up[0]->subject, "power upstart");
  EXPECT_EQ(up[0]->body.rfind("起動時に通知|far-upstart|稼動|", 0), 0u) << up[0]->body;
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Install() / "upstart.mark"); }, 20s)) << MonitorLogs();
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("2114-I [upstart] コマンドを実行しました。") != std::string::npos; }, 20s))
      << MonitorLogs();
  const auto report = To(first, "record-report");
  ASSERT_EQ(report.size(), 1u) << MonitorLogs();
  EXPECT_NE(OpLog().find("2116-I [record] 稼動状況統計情報をメールに発信しました。"), std::string::npos) << OpLog();
  bool net = false;
  for (const SinkMail& m : first)
    if (m.subject == "power net far-net") {
      net = true;
      EXPECT_NE(m.body.find("連絡網 稼動 通知ID: 4321"), std::string::npos) << m.body;
    }
  EXPECT_TRUE(net) << MonitorLogs();

  // The link goes down: the next cycle (a minute after the first) finds the
  // computer stopped.
  ASSERT_EQ(far_->Run({"ip", "link", "set", "pef1", "down"}), 0);
  // down, and the record-only group's second report.
  const auto later = Mails(6, 150000);
  ASSERT_GE(later.size(), 6u) << MonitorLogs();
  const auto down = To(later, "down");
  ASSERT_EQ(down.size(), 1u) << MonitorLogs();
  EXPECT_EQ(down[0]->body.rfind("|far-down|非稼動|", 0), 0u) << down[0]->body;
  std::string want(6, '\xff');
  for (int i = 0; i < 16; ++i) want += std::string("\x00\x11\x22\x33\x44\x55", 6);
  ASSERT_TRUE(WaitFor([&] { return korv::test::ReadFileBytes(wol_).size() >= want.size(); }, 20s)) << MonitorLogs();
  EXPECT_EQ(korv::test::ReadFileBytes(wol_).substr(0, want.size()), want);
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("2107-I [down] far-downを起動しました。") != std::string::npos; }, 20s))
      << OpLog();
  std::this_thread::sleep_for(5s);
  const auto all = Mails(0, 0);
  const std::string op = OpLog();
  EXPECT_TRUE(To(all, "upquiet").empty()) << op;
  EXPECT_TRUE(To(all, "record").empty()) << op;
  EXPECT_TRUE(To(all, "closed").empty()) << op;
  EXPECT_TRUE(To(all, "workcal").empty()) << op;
  EXPECT_EQ(To(all, "upstart").size(), 1u) << op;
  EXPECT_EQ(To(all, "down").size(), 1u) << op;
  EXPECT_EQ(To(all, "record-report").size(), 2u) << op;
}

}  // namespace

namespace {

// The use conditions of a computer, measured through SNMP (snmpd with the
// host resources on this machine's loopback, its processors' load set to
// 10 and 15): each group's threshold, direction and failure rule decide,
// at the first cycle of groups that report at the start.
TEST_F(PowerEditorFieldsRoad, UseConditionsOfAComputerThroughSnmp) {
  powerpeers::SnmpPeer snmp(inst_->Base() / "snmp",
                            "override .1.3.6.1.2.1.25.3.3.1.2.1 integer 10\n"
                            "override .1.3.6.1.2.1.25.3.3.1.2.2 integer 15\n",
                            {"-I", "-hr_proc"});
  ASSERT_TRUE(snmp.Ok());
  text_ = (Install() / "pwmail.txt").string();
  korv::test::WriteFileBytes(text_, Cp932Lines("Subject: power ~PowerMonGroupName~\n\n"
                                               "~PowerMonName~|~PowerMonDetectCPU~|~PowerMonDetectReason~\n"));
  {
    TKorvPowermonGrpList list(Lib());
    list.LoadCommonSettings();
    // Not the defaults (5 samples 2 s apart, 3 s, 3 tries): the test's
    // cycle stays short.
    list.CpuGetCount = 2;
    list.CpuGetInterval = 1;
    list.PingTimeout = 1;
    list.PingRetry = 1;
    list.SaveCommonSettings();
  }
  struct Row {
    std::string id;
    std::string addr;
    int monType;  // < 0: the group's default
    int value, range, fail;
  };
  // The load averages 12.
  const Row rows[] = {
      {"cpuatleast10", "127.0.0.1", 2, 10, 1, 0},  // 12 >= 10: met
      {"cpuatleast50", "127.0.0.1", 2, 50, 1, 0},  // 12 >= 50: not
      {"cpuatmost50", "127.0.0.1", 2, 50, 0, 0},   // 12 <= 50: met
      {"cpufail", "", 2, 10, 1, 1},                // no answer, taken as met
      {"cpunofail", "", 2, 10, 1, 0},              // no answer, taken as not met
  };
  for (const Row& r : rows) {
    auto g = Group(r.id, r.monType);
    g->NotifyStart = true;
    auto* h = g->Hosts->Get(0);
    if (!r.addr.empty()) h->HostAddr = r.addr;
    h->CpuVal = r.value;
    h->CpuValRange = r.range;
    h->CpuFail = r.fail;
    ASSERT_TRUE(g->Save());
  }
  // The group's defaults: physical memory used at least 1 %; the disk
  // mounted at / used at most 99 %.
  {
    auto g = Group("memdefault", -1);
    g->NotifyStart = true;
    g->Hosts->Get(0)->HostAddr = "127.0.0.1";
    g->DftPc_MonType = 5;
    g->DftPc_MemVal = 1;
    g->DftPc_MemValRange = 1;
    ASSERT_TRUE(g->Save());
  }
  {
    auto g = Group("diskdefault", -1);
    g->NotifyStart = true;
    g->Hosts->Get(0)->HostAddr = "127.0.0.1";
    g->DftPc_MonType = 6;
    g->DftPc_DiskVal = 99;
    g->DftPc_DiskValRange = 0;
    g->DftPc_DiskDrive = "/";
    ASSERT_TRUE(g->Save());
  }

  StartService();
  const auto mails = Mails(5, 150000);
  ASSERT_EQ(mails.size(), 5u) << MonitorLogs();
  std::this_thread::sleep_for(5s);
  const auto all = Mails(0, 0);
  const std::string op = OpLog();
  EXPECT_EQ(all.size(), 5u) << op;
  for (const char* met : {"cpuatleast10", "cpuatmost50", "cpufail", "memdefault", "diskdefault"})
    EXPECT_EQ(To(all, met).size(), 1u) << met << "\n" << op;
  for (const char* quiet : {"cpuatleast50", "cpunofail"}) EXPECT_TRUE(To(all, quiet).empty()) << quiet << "\n" << op;
  const auto high = To(all, "cpuatleast10");
  ASSERT_EQ(high.size(), 1u);
  EXPECT_NE(high[0]->body.find("|12"), std::string::npos) << high[0]->body;
}

}  // namespace

namespace {

// The list's common calendar and schedule set (the dialog's types through
// the list class, its files through the calendar and schedule classes):
// every day a working day, closed on working days. A group without its own
// schedule is held back; a group's own open schedule stands over it.
TEST_F(PowerEditorFieldsRoad, TheCommonCalendarAndScheduleHoldBackAGroupWithoutItsOwn) {
  text_ = (Install() / "pwmail.txt").string();
  korv::test::WriteFileBytes(text_, Cp932Lines("Subject: power ~PowerMonGroupName~\n\nbody\n"));
  {
    TKorvPowermonGrpList list(Lib());
    list.LoadCommonSettings();
    list.PingTimeout = 1;  // not the defaults, as above
    list.PingRetry = 1;
    list.CalendarType = 1;
    list.ScheduleType = 1;
    EveryDay(false)->SaveToFile(KorvJoinPath(Lib(), kPowerMonCommonCalendar));
    ClosedOn(korv::DayType::WorkingDay)->SaveToFile(KorvJoinPath(Lib(), kPowerMonCommonSchedule));
    list.SaveCommonSettings();
  }
  for (const char* id : {"common", "own"}) {
    auto g = Group(id, 0);
    g->NotifyStart = true;
    if (std::string(id) == "own") {
      g->ScheduleType = 1;
      g->Schedule = std::make_unique<TKorvMonSchedule>();  // open every hour
    }
    ASSERT_TRUE(g->Save());
  }
  StartService();
  const auto mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u) << MonitorLogs();
  EXPECT_EQ(mails[0].subject, "power own");
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("2111-I [common]") != std::string::npos; }, 30s)) << MonitorLogs();
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(Mails(0, 0).size(), 1u) << MonitorLogs();
}

}  // namespace

namespace {

// The group's default power control (DftUsePowerlib with the default
// action, its wait, forced end, message and the default login) on a
// computer that meets its condition: smbd's remote shutdown service is
// asked to restart it with the group's message, under the group's account.
TEST_F(PowerEditorFieldsRoad, TheGroupsDefaultPowerControlRestartsTheComputer) {
  powerpeers::SmbPeer smb(inst_->Base() / "smb", "Wn5Pass");
  ASSERT_TRUE(smb.Ok()) << smb.Log();
  text_ = (Install() / "pwmail.txt").string();
  korv::test::WriteFileBytes(text_, Cp932Lines("Subject: power ~PowerMonGroupName~\n\n"
                                               "~PowerMonName~|~PowerMonAction~|~PowerMonActionResult~\n"));
  {
    TKorvPowermonGrpList list(Lib());
    list.LoadCommonSettings();
    list.PingTimeout = 1;  // not the defaults, as above
    list.PingRetry = 1;
    list.SaveCommonSettings();
  }
  {
    auto g = Group("reboot", 0);
    g->NotifyStart = true;
    g->Hosts->Get(0)->HostAddr = "127.0.0.1";
    g->DftPc_Account = "root";
    g->DftPc_Passwrd = "Wn5Pass";
    g->DftUsePowerlib = true;
    g->DftPc_PwAction = 1;  // restart
    g->DftPc_PwWaitApp = 1;  // force the applications to end
    g->DftPc_PwWaitTime = 0;
    g->DftPc_PwCntdwnMsg = "nightly check";
    ASSERT_TRUE(g->Save());
  }
  // The stored password is the cipher's text, never the plain one.
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "lib" / "PowerMon" / "powermon.dat").find("Wn5Pass"),
            std::string::npos);
  StartService();
  const auto mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u) << MonitorLogs() << smb.Log();
  ASSERT_TRUE(WaitFor([&] { return !smb.Calls().empty(); }, 30s)) << MonitorLogs() << smb.Log();
  EXPECT_EQ(smb.Calls(), std::vector<std::string>{"shutdown -r -f nightly_check"}) << MonitorLogs();
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("2107-I [reboot] far-reboot") != std::string::npos; }, 20s))
      << OpLog();
}

}  // namespace

namespace {

// MonitorIntervalType 1 with MonitorFixHour and MonitorFixMin: the check
// waits for that time of day, and then reports the computer's state
// although nothing changed.
TEST_F(PowerEditorFieldsRoad, AFixedTimeOfDayChecksThenAndReports) {
  text_ = (Install() / "pwmail.txt").string();
  korv::test::WriteFileBytes(text_, Cp932Lines("Subject: power ~PowerMonGroupName~\n\n~PowerMonName~|~PowerMonStatus~\n"));
  {
    TKorvPowermonGrpList list(Lib());
    list.LoadCommonSettings();
    list.PingTimeout = 1;  // not the defaults, as above
    list.PingRetry = 1;
    list.SaveCommonSettings();
  }
  // Two minutes on: at least a minute from now.
  const auto at = std::chrono::system_clock::now() + 2min;
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  {
    auto g = Group("fixed", 0);
    g->MonitorIntervalType = 1;
    g->MonitorFixHour = local.tm_hour;
    g->MonitorFixMin = local.tm_min;
    ASSERT_TRUE(g->Save());
  }
  local.tm_sec = 0;
  const auto due = std::chrono::system_clock::from_time_t(std::mktime(&local));
  StartService();
  char next[32];
  std::snprintf(next, sizeof next, "[%02d/%02d %02d:%02d]", local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  ASSERT_TRUE(WaitFor([&] {
    return Read(korv::logcore::LogFilePath("System", "pwcmondbg.log")).find(std::string("next monitor time=") + next) !=
           std::string::npos;
  }, 60s)) << MonitorLogs();
  const auto mails = Mails(1, 200000);
  ASSERT_EQ(mails.size(), 1u) << MonitorLogs();
  EXPECT_GE(std::chrono::system_clock::now(), due);
  EXPECT_EQ(mails[0].body, "far-fixed|稼動\n");
}

// A group of two stopped-detecting computers, in the test's own network
// with a real name server (NSD): one named by a name the server does not
// know, one the far computer. At the first cycle (reported, NotifyStart)
// the unresolvable one is its own state in the public log, the status file
// and the notice, never 非稼動, and no power action runs for it; the far one
// is 稼動.
TEST_F(PowerEditorFieldsRoad, AHostWhoseNameDoesNotResolveIsItsOwnStateNeverStopped) {
  ASSERT_TRUE(korv::test::EnterPrivateMounts());
  korv::test::PrivateNames names(inst_->Base() / "names", "");
  ASSERT_TRUE(names.Running()) << names.Log();
  text_ = (Install() / "pwmail.txt").string();
  korv::test::WriteFileBytes(text_, Cp932Lines("Subject: power ~PowerMonName~\n\n"
                                               "~PowerMonName~|~PowerMonStatus~|~PowerMonDetectReason~|~PowerMonActionResult~\n"));
  {
    TKorvPowermonGrpList list(Lib());
    list.LoadCommonSettings();
    // Not the defaults (3 s, 3 tries): the first cycle ends soon.
    list.PingTimeout = 1;
    list.PingRetry = 1;
    list.SaveCommonSettings();
  }
  {
    auto g = Group("dns", 1);
    g->NotifyStart = true;
    auto h = std::make_unique<TKorvPowermonHost>();
    h->HostAddr = "web01.korvane.test";
    h->HostName = "web01";
    h->SetMon = true;
    h->MonType = 1;
    h->SetAction = true;
    h->PwAction = 2;
    h->MacAddr = "00-11-22-33-44-66";
    g->Hosts->Add(std::move(h));
    ASSERT_TRUE(g->Save());
  }
  StartService();
  const auto mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u) << MonitorLogs();
  EXPECT_EQ(mails[0].subject, "power web01");
  EXPECT_EQ(mails[0].body, "web01|名前解決できません|名前が解決できないことを検出しました|\n") << mails[0].body;
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("2128-W [dns] web01は名前が解決できないため起動を行ないませんでした。") != std::string::npos; },
                      30s))
      << MonitorLogs();
  const std::string op = OpLog();
  EXPECT_NE(op.find("2103-I [dns] web01の状態(名前解決できません)を検出しました。"), std::string::npos) << op;
  EXPECT_NE(op.find("2103-I [dns] far-dnsの状態(稼動)を検出しました。"), std::string::npos) << op;
  EXPECT_EQ(op.find("web01の状態(非稼動)"), std::string::npos) << op;
  EXPECT_TRUE(korv::test::ReadFileBytes(wol_).empty()) << "no magic packet for a computer whose state is not known";
  // The status file holds the value of its own, as the status viewer reads it.
  fs::path status;
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Install() / "statusview", ec))
      if (e.path().filename().string().rfind("PowerMon", 0) == 0 && korv::test::ReadFileBytes(e.path()).size() >= 64)
        status = e.path();
    return !status.empty();
  }, 30s));
  const std::string bytes = korv::test::ReadFileBytes(status);
  EXPECT_EQ(static_cast<uint8_t>(bytes[4]), KORV_POWERSTATE_RUNNING);
  EXPECT_EQ(static_cast<uint8_t>(bytes[32 + 4]), KORV_POWERSTATE_UNRESOLVED);
}

}  // namespace
