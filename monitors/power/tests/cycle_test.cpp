// The group cycle with the real service object, the real ping library in a
// private network namespace (127.0.0.1 answers, 10.255.255.1 never does),
// the real record writer and the command queue's pipe taken by a stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "devsim/devsim.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/install.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvpowermon/powergroup.h"
#include "korvpowermon/service.h"
#include "korvpowermon/statusfile.h"
#include "logcore.h"
#include "powerlib/powerlib.h"
#include "queue_standin.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::powermon;
using korv::montest::OptionValue;
using korv::montest::QueueStandIn;

// A target line: a computer watched on the network.
std::string Computer(const std::string& addr, const std::string& name, int type, int action = -1,
                     const std::string& mac = "") {
  const std::string power = action < 0 ? "0,0,0,0,0,0,,0" : "1," + std::to_string(action) + ",0,0,0,0,,0";
  return addr + ",,,0,,0," + name + ",0,0,1," + std::to_string(type) + ",0,0," + power + ",0,," + mac;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class Cycle : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
    stop_ = korv::kobj::CreateEvent("KorvaneServiceStopEvent", true, false);
    dir_ = Install() / "service" / "lib" / "PowerMon";
    fs::create_directories(dir_);
    fs::create_directories(Install() / "temp");
    for (const char* kind : {"PowerMon1", "PowerMon2"}) Enable(kind);
    Custom("PowerMonMsg", "data\\pwmsg.txt", "~PowerMonName~ ~PowerMonStatus~ ~PowerMonDetectReason~ ~PowerMonAction~");
    Custom("PowerMonMsgReport", "data\\pwreport.txt", "report of ~PowerMonGroupName~");
  }
  void TearDown() override {
    svc_.reset();
    stop_.reset();
    KorvTest::TearDown();
  }
  void Enable(const std::string& kind) {
    ASSERT_TRUE(korv::test::RecordsOn(kind));
  }
  // A message file of the operator's own, one line, so that a case sees
  // each word filled in.
  void Custom(const std::string& key, const std::string& rel, const std::string& text) {
    ASSERT_TRUE(korv::test::UseOwnMessageFile(key, rel));
    fs::create_directories(Install() / "data");
    std::string path = rel;
    for (char& c : path)
      if (c == '\\') c = '/';
    korv::test::WriteFileBytes(Install() / path, korv::codec::TextToCp932(text + "\r\n"));
  }
  void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << korv::codec::TextToCp932(text);
  }
  // One group "0007" named g7 with the keys and targets given.
  void Start(const std::string& keys, const std::vector<std::string>& lines) {
    std::string t = "[_Target]\r\nTargetTotalCount=" + std::to_string(lines.size()) + "\r\n";
    for (size_t i = 0; i < lines.size(); ++i) t += "TargetInfo" + std::to_string(i) + "=" + lines[i] + "\r\n";
    Write(dir_ / "targets7.dat", t);
    Write(dir_ / "powermon.dat", "[_$PowerMonCmn]\r\nPingTimeout=1\r\nPingRetry=1\r\n[0007]\r\nId=g7\r\n"
                                 "TargetFile=targets7.dat\r\n" + keys);
    svc_ = std::make_unique<PowerMonitorService>();
    ASSERT_TRUE(svc_->Init()) << DebugLog();
    ASSERT_TRUE(svc_->LoadSettings()) << DebugLog();
    ASSERT_EQ(svc_->Groups().size(), 1u);
    g_ = svc_->Groups()[0].get();
    ASSERT_TRUE(g_->OpenStatusFile());
  }
  void RunOne(bool first) {
    ASSERT_TRUE(g_->SweepTargets());
    g_->RunCycle(first, wasSuppressed_);
  }
  static std::string Read(const fs::path& p) { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)); }
  static std::string OpLog() { return Read(korv::logcore::LogFilePath("PowerMon")); }
  static std::string DebugLog() { return Read(korv::logcore::LogFilePath("System", "pwcmondbg.log")); }
  std::vector<std::string> Lines(const std::string& kind) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      if (e.path().filename().string().rfind(kind + "_", 0) != 0) continue;
      const std::string text = Read(e.path());
      size_t b = 0;
      for (size_t f; (f = text.find("\r\n", b)) != std::string::npos; b = f + 2)
        if (f > b) out.push_back(text.substr(b, f - b).substr(20));
    }
    return out;
  }
  StatusRecord Rec(int index) {
    StatusRecord r{};
    const std::string bytes = korv::test::ReadFileBytes(Install() / "statusview" / "PowerMon0007.dat");
    if (bytes.size() >= static_cast<size_t>(index + 1) * 32) std::memcpy(&r, bytes.data() + index * 32, 32);
    return r;
  }

  korv::kobj::UniqueHandle stop_;
  fs::path dir_;
  std::unique_ptr<PowerMonitorService> svc_;
  PowerMonitorGroup* g_ = nullptr;
  bool wasSuppressed_ = false;
};

TEST(FixedTime, NextCheck) {
  struct Case {
    int h, m, s;       // now
    int fh, fm;        // fixed time
    bool tomorrow;
  } cases[] = {
      {9, 30, 10, 9, 30, true},   // the minute has begun: the next day
      {9, 29, 59, 9, 30, false},  // a second before: today
      {23, 59, 0, 0, 0, true},
      {0, 0, 0, 0, 1, false},
      {10, 0, 0, 9, 59, true},
  };
  for (const Case& c : cases) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 18;
    t.tm_hour = c.h;
    t.tm_min = c.m;
    t.tm_sec = c.s;
    t.tm_isdst = -1;
    const std::time_t now = std::mktime(&t);
    const std::time_t next = NextFixedTime(now, c.fh, c.fm);
    std::tm n{};
    localtime_r(&next, &n);
    EXPECT_EQ(n.tm_mday, c.tomorrow ? 19 : 18) << c.h << ":" << c.m << ":" << c.s;
    EXPECT_EQ(n.tm_hour, c.fh);
    EXPECT_EQ(n.tm_min, c.fm);
    EXPECT_EQ(n.tm_sec, 0);
  }
}

// The rules of a cycle, one row each: what holds, schedules and the
// notify-at-start flag make of two cycles over a running and a stopped
// computer watched for "running detected" and "stopped detected".
TEST_F(Cycle, RulesOfTwoCycles) {
  struct Row {
    const char* name;
    std::string keys;
    std::string rest;      // hold file text, "" for none
    std::string schedule;  // schedule file text, "" for none
    size_t events1, events2;  // notifications of cycle 1 and 2
    const char* message;      // a public message that must be there
  };
  std::string allHours = "[ScheduleWeekDay]\r\n", noHours = "[ScheduleWeekDay]\r\n";
  for (int h = 0; h < 24; ++h) allHours += std::to_string(h) + "=1\r\n";
  allHours += "[ScheduleHoliDay]\r\n";
  for (int h = 0; h < 24; ++h) allHours += std::to_string(h) + "=1\r\n";
  const Row rows[] = {
      {"changes only", "", "", "", 0, 0, nullptr},
      {"notify at start", "NotifyStart=1\r\n", "", "", 2, 0, "2103-I [g7] pc1の状態(稼動)を検出しました。"},
      {"fixed time reports every cycle", "MonitorIntervalType=1\r\nMonitorFixHour=3\r\n", "", "", 2, 2, nullptr},
      {"held", "NotifyStart=1\r\n", "[Restrict_Group]\r\ng7=1\r\n", "", 0, 0, "2110-I [g7] 現在、監視抑止中です。"},
      {"hold value 2 is no hold", "NotifyStart=1\r\n", "[Restrict_Group]\r\ng7=2\r\n", "", 2, 0, nullptr},
      {"outside the schedule", "NotifyStart=1\r\nScheduleType=1\r\nScheduleFile=sch7.dat\r\n", "", allHours, 0, 0,
       "2111-I [g7] 現在、監視抑止時間帯です。"},
      {"inside the schedule", "NotifyStart=1\r\nScheduleType=1\r\nScheduleFile=sch7.dat\r\n", "", noHours, 2, 0,
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& e : fs::directory_iterator(Install() / "Record")) fs::remove(e.path());  // the last row's
    fs::remove(korv::logcore::LogFilePath("PowerMon"));
    fs::remove(Install() / "service" / "powermonrest.dat");
    if (!row.rest.empty()) Write(Install() / "service" / "powermonrest.dat", row.rest);
    if (!row.schedule.empty()) Write(dir_ / "sch7.dat", row.schedule);
    QueueStandIn queue;
    ASSERT_TRUE(queue.Ok());
    Start("UseMail=1\r\nMailCount=1\r\nMailEntry0=ops@example.com\r\n" + row.keys,
          {Computer("127.0.0.1", "pc1", 0), Computer("10.255.255.1", "pc2", 1)});
    wasSuppressed_ = false;
    RunOne(true);
    EXPECT_EQ(queue.Commands().size(), row.events1) << OpLog();
    RunOne(false);
    if (row.events1 + row.events2 > 0) queue.WaitCount(row.events1 + row.events2, 5000);
    EXPECT_EQ(queue.Commands().size(), row.events1 + row.events2) << OpLog();
    const std::string op = OpLog();
    if (row.message) {
      EXPECT_NE(op.find(row.message), std::string::npos) << op;
    }
    // Every met condition leaves an event line, suppressed or not.
    const bool suppressed = !row.rest.empty() && row.rest.find("=1") != std::string::npos;
    const bool outside = row.schedule == allHours;
    const size_t events = suppressed || outside ? 2u : row.events1 + row.events2;
    EXPECT_EQ(Lines("PowerMon1").size(), events);
    // Status records after each cycle: pc1 running, pc2 stopped.
    EXPECT_EQ(Rec(0).group, 7);
    EXPECT_EQ(Rec(0).state, 1);
    EXPECT_EQ(Rec(0).value, 0xFF);
    EXPECT_EQ(Rec(1).index, 1);
    EXPECT_EQ(Rec(1).state, 0);
    svc_.reset();
  }
}

// The notification of an event: the message file with the event's
// variables, the mail request, the public messages and the event line.
TEST_F(Cycle, EventNotificationAndItsRecord) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  Start("NotifyStart=1\r\nComment=night shift\r\nUseMail=1\r\nMailCount=2\r\nMailEntry0=ops@example.com\r\n"
        "MailEntry1=\"boss@example.com\",\r\nUseCommand=1\r\nExeCommandCount=1\r\n"
        "ExeCommand0=/bin/true,\"~PowerMonName~ ~PowerMonStatus~\"\r\n",
        {Computer("10.255.255.1", "pc2", 1, 0)});
  RunOne(true);
  ASSERT_TRUE(queue.WaitCount(3));
  const auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].tag, "Dialcmd");
  EXPECT_EQ(OptionValue(cmds[0].argv, "-e"), "ops@example.com");
  EXPECT_EQ(OptionValue(cmds[1].argv, "-e"), "boss@example.com");
  EXPECT_TRUE(korv::montest::HasWord(cmds[0].argv, "+nolimitation"));
  // Entry 1 names no file: the group's message file, not entry 0's.
  const std::string body = Read(OptionValue(cmds[1].argv, "-fm"));
  EXPECT_NE(body.find("pc2 非稼動 非稼動状態を検出しました シャットダウン"), std::string::npos) << body;
  EXPECT_EQ(cmds[2].tag, "MonitorCommand");
  EXPECT_EQ(cmds[2].argv, (std::vector<std::string>{"/bin/true", "pc2", "非稼動"}));
  const std::string op = OpLog();
  // Shutdown of a stopped computer is skipped; the notification still goes.
  EXPECT_NE(op.find("2119-I [g7] pc2はすでにシャットダウン状態のため電源制御を行ないませんでした。"), std::string::npos)
      << op;
  EXPECT_TRUE(korv::test::WaitFor([&] {
    return OpLog().find("2112-I [g7] メールに発信しました｡監視対象名称[pc2]") != std::string::npos;
  })) << OpLog();
  EXPECT_TRUE(korv::test::WaitFor([&] {
    return OpLog().find("2114-I [g7] コマンドを実行しました。") != std::string::npos;
  })) << OpLog();
  const auto lines = Lines("PowerMon1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "コンピュータ,pc2,10.255.255.1,,,ネットワーク,非稼動状態検出時,,g7,シャットダウン,");
  // Power control without a failure: action byte 1, no action time.
  EXPECT_EQ(Rec(0).actionOk, 1);
  EXPECT_EQ(Rec(0).actionTime, 0);
}

// Without a message file of the group's own, the installation's standard
// file goes, filled in.
TEST_F(Cycle, TheInstalledStandardMessageFileGoesFilledIn) {
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting\\CustomFile\\PowerMonMsg", "CustomFileName"));
  korv::install::CreateDefault(Install());  // the installation's own entry and file again
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  Start("NotifyStart=1\r\nUseMail=1\r\nMailCount=1\r\nMailEntry0=ops@example.com\r\n",
        {Computer("10.255.255.1", "pc2", 1, 0)});
  RunOne(true);
  ASSERT_TRUE(queue.WaitCount(1));
  const auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 1u);
  const std::string body = Read(OptionValue(cmds[0].argv, "-fm"));
  EXPECT_NE(body.find("電源監視からの通知です。"), std::string::npos) << body;
  EXPECT_NE(body.find("pc2 非稼動"), std::string::npos) << body;
}

TEST_F(Cycle, RecordOnlyGroupMailsItsStatistics) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  Start("RecordOnly=1\r\nRecordMailAddr=report@example.com\r\nComment=lab\r\nUseNet=1\r\n",
        {Computer("127.0.0.1", "pc1", 0), Computer("10.255.255.1", "pc2", 0)});
  RunOne(true);
  ASSERT_TRUE(queue.WaitCount(1));
  const auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(OptionValue(cmds[0].argv, "-e"), "report@example.com");
  EXPECT_NE(Read(OptionValue(cmds[0].argv, "-fm")).find("report of g7"), std::string::npos);
  // The attachment is a copy of the statistics file with this cycle's lines.
  const std::string attached = Read(OptionValue(cmds[0].argv, "-fa"));
  EXPECT_NE(attached.find("コンピュータ,pc1,127.0.0.1,,,ネットワーク,稼動,,g7,稼動状態検出時"), std::string::npos)
      << attached;
  EXPECT_NE(attached.find("コンピュータ,pc2,10.255.255.1,,,ネットワーク,非稼動,,g7,稼動状態検出時"), std::string::npos);
  EXPECT_EQ(Lines("PowerMon2").size(), 2u);
  EXPECT_TRUE(Lines("PowerMon1").empty());
  EXPECT_TRUE(korv::test::WaitFor([&] {
    return OpLog().find("2116-I [g7] 稼動状況統計情報をメールに発信しました。") != std::string::npos;
  })) << OpLog();
  EXPECT_EQ(Rec(1).state, 0);
}

TEST_F(Cycle, RecordOnlyWithoutAddressOnlyRecords) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  Start("RecordOnly=1\r\nUseMail=1\r\nMailCount=1\r\nMailEntry0=ops@example.com\r\n",
        {Computer("127.0.0.1", "pc1", 0)});
  RunOne(true);
  RunOne(false);
  EXPECT_EQ(Lines("PowerMon2").size(), 2u);
  EXPECT_FALSE(queue.WaitCount(1, 500));
  EXPECT_NE(DebugLog().find("[group] Record Only. MailAddr not defined."), std::string::npos);
}

// A type-3 target fires once while every other target stays stopped (here
// on the report of the first cycle).
TEST_F(Cycle, OthersStoppedFiresOnce) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  Start("NotifyStart=1\r\nUseMail=1\r\nMailCount=1\r\nMailEntry0=ops@example.com\r\n",
        {Computer("10.255.255.1", "pc2", 0), Computer("10.255.255.2", "pc3", 0), Computer("127.0.0.1", "watch", 3)});
  RunOne(true);
  RunOne(false);
  RunOne(false);
  EXPECT_EQ(Count(OpLog(), "2109-I [g7] watchの他の監視状態が全て非稼動となり監視条件を満たしました。"), 1u) << OpLog();
  EXPECT_EQ(queue.Commands().size(), 1u);
}

// A controller's outlet through two cycles with the controller simulator:
// off at first (reported at start), switched on by the action, seen on.
TEST_F(Cycle, DeviceOutletSwitchedOnAndSeenOn) {
  const char* table =
      "on connect -> Remote Power Controller\\r\\n\n"
      "\\r\\n -> Password:\n"
      "Rc7secret\\r\\n -> Rc7secret\\r\\nOK\\r\\n\n"
      "PROMPT=0\\r\\n -> OK\\r\\n\n"
      "VER\\r\\n -> VER 2.10\\r\\n\n"
      "POS\\r\\n -> POS 1011\\r\\n times=1\n"
      "POS\\r\\n -> POS 1111\\r\\n\n"
      "PON2\\r\\n -> PON2 220 done\\r\\n\n"
      "Q\\r\\n -> none\n";
  fs::create_directories(Install() / "work");
  devsim::Sim sim("powerrcsim", table, {"--tcp", "0"}, Install() / "work");
  ASSERT_TRUE(sim.Ok());
  // Run() starts the power library for the groups; here the test does.
  ASSERT_EQ(Powerlib_Init(nullptr, -1, 3000), 0);
  struct Term {
    ~Term() { Powerlib_Term(); }
  } term;
  std::string cipher;
  ASSERT_EQ(korv::strcipher::Encode("Rc7secret", cipher), 0);
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  Start("NotifyStart=1\r\nUseMail=1\r\nMailCount=1\r\nMailEntry0=ops@example.com\r\n",
        {"127.0.0.1,," + cipher + ",1,,2,pdu2,0,1,1,1,0,0,1,0,0,0,0,0,,0,2," + std::to_string(sim.Port())});
  RunOne(true);
  EXPECT_EQ(Rec(0).state, 0);
  EXPECT_GT(Rec(0).actionTime, 0);
  RunOne(false);
  EXPECT_EQ(Rec(0).state, 1);
  EXPECT_EQ(Rec(0).actionOk, 1);
  EXPECT_EQ(Rec(0).value, 0xFF);
  const std::string op = OpLog();
  EXPECT_NE(op.find("2103-I [g7] pdu2の状態(非稼動)を検出しました。"), std::string::npos) << op;
  EXPECT_NE(op.find("2107-I [g7] pdu2を起動しました。"), std::string::npos) << op;
  EXPECT_NE(op.find("2103-I [g7] pdu2の状態(稼動)を検出しました。"), std::string::npos) << op;
  EXPECT_EQ(queue.Commands().size(), 1u);
  EXPECT_EQ(Lines("PowerMon1"),
            (std::vector<std::string>{"機器,pdu2,127.0.0.1,,2,ネットワーク,非稼動状態検出時,,g7,起動,成功"}));
  EXPECT_EQ(DebugLog().find("Rc7secret"), std::string::npos);
}

// A measuring computer through the cycle: its monitor thread reads this
// computer's drive use, and the public message, the event line and the
// status record carry the same value.
TEST_F(Cycle, MeasuredValueReachesMessageRecordAndStatus) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  Start("NotifyStart=1\r\nSetGetComInfoWay=1\r\nGetComInfoWay=1\r\nUseMail=1\r\nMailCount=1\r\n"
        "MailEntry0=ops@example.com\r\n",
        {"127.0.0.1,,,0,,0,pc1,0,0,1,6,0,0,0,0,0,0,0,0,,0,0,,,C,0,0,0,20,100"});
  RunOne(true);
  const std::string op = OpLog();
  const std::string head = "2127-I [g7] pc1のCドライブのディスク使用率は";
  const size_t at = op.find(head);
  ASSERT_NE(at, std::string::npos) << op << DebugLog();
  const int value = std::atoi(op.c_str() + at + head.size());
  EXPECT_GE(value, 0);
  EXPECT_LE(value, 100);
  EXPECT_EQ(Rec(0).state, 1);
  EXPECT_EQ(Rec(0).value, value);
  // At or below 100 %: in range on the report cycle.
  const auto lines = Lines("PowerMon1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "コンピュータ,pc1,127.0.0.1,,,ネットワーク,ディスク(C)使用率が100%以下," + std::to_string(value) +
                          ",g7,,");
  EXPECT_TRUE(queue.WaitCount(1));
  EXPECT_NE(DebugLog().find("[target] Monitor threadID=["), std::string::npos);
}

TEST_F(Cycle, NotificationSettingsOfTheGroup) {
  Custom("PowerMonBoard", "data\\board.txt", "board");
  Start("UseNet=1\r\nNetIDCount=2\r\nNetIDEntry0=N1\r\nNetIDEntry1=\r\nNetBoardMsgType=0\r\n"
        "NetDtopFrame_0=0,f0.txt\r\nNetDtopFrame_1=1,f1.txt\r\nUsePLamp=1\r\nPLampRemote=1\r\n"
        "PLampAddr=10.0.0.5\r\nPLampPortNo=10000\r\n",
        {});
  EXPECT_EQ(g_->m_strKind, "pwm");
  EXPECT_TRUE(g_->m_bNoLimitation);
  EXPECT_TRUE(g_->m_bJapanese);
  EXPECT_EQ(g_->m_net.NetIDs, std::vector<std::string>{"N1"});
  EXPECT_EQ(g_->m_net.NetBoardMsgType, 1);
  EXPECT_EQ(g_->m_net.NetBoardMsg, Install().string() + "/data/board.txt");
  EXPECT_EQ(g_->m_net.NetDtopFrame[0], "");
  EXPECT_EQ(g_->m_net.NetDtopFrame[1], "f1.txt");
  EXPECT_EQ(g_->PLampAddr, "10.0.0.5:10000");
  EXPECT_FALSE(g_->UseMail);
  // A record-only group without an address has no channel at all.
  svc_.reset();
  Start("RecordOnly=1\r\nUseNet=1\r\nNetIDCount=1\r\nNetIDEntry0=N1\r\nUseMail=1\r\nMailCount=1\r\n"
        "MailEntry0=ops@example.com\r\n",
        {});
  EXPECT_FALSE(g_->UseMail);
  EXPECT_FALSE(g_->UseNet);
  EXPECT_TRUE(g_->m_mailAddrs.empty());
}

}  // namespace
