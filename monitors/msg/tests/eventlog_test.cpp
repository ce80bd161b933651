// Event logs: journal fields made into records, conditions and filters,
// hold keys, and msgmonsvc reading journal files that systemd-journal-remote
// writes while it runs.
#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "msgmon_fixture.h"
#include "queue_standin.h"

namespace msgmontest {
namespace {

using namespace korv::msgmon;
using korv::montest::OptionValue;
using korv::montest::QueueStandIn;

TEST(JournalFields, LogTypeSourceUserAndIdMapping) {
  struct Case {
    JournalFields fields;
    const char* log;
    int type;
    const char* source;
    uint32_t id;
  } cases[] = {
      {{{"MESSAGE", "m"}, {"PRIORITY", "3"}, {"SYSLOG_IDENTIFIER", "app"}}, "Application", 1, "app", 0},
      {{{"MESSAGE", "m"}, {"PRIORITY", "4"}, {"SYSLOG_FACILITY", "1"}, {"_COMM", "tool"}}, "Application", 2, "tool", 0},
      {{{"MESSAGE", "m"}, {"PRIORITY", "6"}, {"SYSLOG_FACILITY", "4"}}, "Security", 4, "", 0},
      {{{"MESSAGE", "m"}, {"PRIORITY", "5"}, {"SYSLOG_FACILITY", "10"}, {"SYSLOG_IDENTIFIER", "sshd"}},
       "Security", 4, "sshd", 0},
      {{{"MESSAGE", "op=login res=success"}, {"_TRANSPORT", "audit"}}, "Security", 8, "", 0},
      {{{"MESSAGE", "op=login res=failed"}, {"_TRANSPORT", "audit"}}, "Security", 16, "", 0},
      {{{"MESSAGE", "k"}, {"_TRANSPORT", "kernel"}, {"PRIORITY", "2"}}, "System", 1, "", 0},
      {{{"MESSAGE", "c"}, {"SYSLOG_FACILITY", "9"}, {"PRIORITY", "7"}}, "System", 4, "", 0},
      {{{"MESSAGE", "d"}, {"SYSLOG_FACILITY", "3"}, {"KORVANE_EVENT_ID", "000111EB"}}, "System", 4, "", 70123},
      {{{"MESSAGE", "l"}, {"SYSLOG_FACILITY", "16"}, {"KORVANE_EVENT_ID", "x1"}}, "Application", 4, "", 0},
      {{{"MESSAGE", "e"}, {"KORVANE_EVENT_ID", "C0000019"}}, "Application", 4, "", 0xC0000019u},
      {{{"MESSAGE", "f"}, {"KORVANE_EVENT_ID", "100000000"}}, "Application", 4, "", 0},
      {{{"MESSAGE", "g"}, {"EVENT_ID", "70123"}}, "Application", 4, "", 0},  // not the product's field
  };
  for (const auto& c : cases) {
    const CKorvEventRecord r = RecordFromFields(c.fields, 1700000000000000ull);
    EXPECT_EQ(r.logName, c.log) << c.fields[0].second;
    EXPECT_EQ(r.type, c.type) << c.fields[0].second;
    EXPECT_EQ(r.source, c.source);
    EXPECT_EQ(r.eventId, c.id);
  }
  const CKorvEventRecord root = RecordFromFields({{"MESSAGE", "a\nb\n\nc"}, {"_UID", "0"}, {"_HOSTNAME", "h1"}}, 0);
  EXPECT_EQ(root.user, "root");
  EXPECT_EQ(root.computer, "h1");
  EXPECT_EQ(root.message, "a b\r\n c");
  EXPECT_EQ(root.GetMessageLine(), "a b c");
  EXPECT_EQ(root.GetIdText(), "0");
  EXPECT_EQ(RecordFromFields({{"MESSAGE", "x"}}, 0).user, "N/A");
  const CKorvEventRecord empty = RecordFromFields({{"SYSLOG_IDENTIFIER", "svc"}, {"KORVANE_EVENT_ID", "00010065"}}, 0);
  EXPECT_EQ(empty.GetIdText(), "101");
  EXPECT_NE(empty.message.find("イベント ID (101) (ソース svc 内)"), std::string::npos);
}

CKorvEventRecord Rec(const std::string& message, uint32_t id = 0, const std::string& computer = "SERVER1") {
  CKorvEventRecord r;
  r.logName = "System";
  r.message = message;
  r.eventId = id;
  r.computer = computer;
  r.type = 1;
  return r;
}

TEST(EventConditions, PatternsRangesAndLeftToRightJoin) {
  EXPECT_TRUE(CKorvEvlCondition::MatchText("^Disk$", "Disk", false));
  EXPECT_FALSE(CKorvEvlCondition::MatchText("^Disk$", "Disk full", false));
  EXPECT_TRUE(CKorvEvlCondition::MatchText("full$", "full disk is full", false));
  EXPECT_TRUE(CKorvEvlCondition::MatchText("^", "", false));
  EXPECT_FALSE(CKorvEvlCondition::MatchText("abc", "ABC", false));
  EXPECT_TRUE(CKorvEvlCondition::MatchText("server1", "SERVER1", true));

  const CKorvEvlCondition from100("\"2,100,0\",0,1,0");
  EXPECT_TRUE(from100.Match(Rec("", 100)));
  EXPECT_TRUE(from100.Match(Rec("", 0x10000 + 65535)));
  EXPECT_FALSE(from100.Match(Rec("", 99)));
  EXPECT_EQ(from100.DisplayText(), "(イベントID)100 -");
  const CKorvEvlCondition upTo200("\"1,0,200\",0,1,0");
  EXPECT_TRUE(upTo200.Match(Rec("", 0x30000 + 200)));  // high bits ignored
  EXPECT_EQ(upTo200.DisplayText(), "(イベントID) - 200");
  EXPECT_EQ(CKorvEvlCondition("srv,0,2,0").DisplayText(), "(コンピュータ名)srv");

  struct Case {
    std::vector<std::string> conds;
    std::string message;
    bool match;
  } cases[] = {
      {{"A,0", "B,0", "C,1"}, "A", false},  // (A or B) and C
      {{"A,0", "B,1", "C,0"}, "C", true},   // (A and B) or C
      {{"A,0", "zzz,0,0,1"}, "q", true},    // negated absent text holds
      {{}, "A", false},
  };
  for (const auto& c : cases) {
    CKorvEvlMonFilter f("f");
    f.MonStrFilter = true;
    for (const auto& v : c.conds) f.m_conditions.emplace_back(v);
    EXPECT_EQ(f.MatchConditions(Rec(c.message)), c.match) << c.message;
  }
}

class EventLogTest : public MsgMonTest {};

TEST_F(EventLogTest, FiltersAndHoldKeys) {
  CKorvEvlMonFilter f("f");
  f.LogType = "system";
  f.SourceFilter = true;
  f.SourceName = "DISKD";
  f.EventTypeFilter = true;
  f.Error = true;
  CKorvEventRecord r = Rec("disk failed");
  r.source = "diskd";
  EXPECT_TRUE(f.Match(r, ctx_));
  r.type = 2;
  EXPECT_FALSE(f.Match(r, ctx_));
  r.type = 3;  // no such type: reported
  EXPECT_FALSE(f.Match(r, ctx_));
  EXPECT_NE(OpLog().find("432-W イベント種類が不明なイベントを検出しました。ログ=System ソース=diskd 種類=不明(3)"),
            std::string::npos);

  CKorvEventHit hit;
  hit.record = Rec("m");
  hit.record.source = "src";
  struct Case {
    const char* key;
    const char* value;
    bool held;
  } cases[] = {{"*-*-*", "1", true},       {"System-*-*", "1", true},   {"*-src-*", "1", true},
               {"System-src-*", "1", true}, {"*-*-1", "1", true},        {"System-*-1", "1", true},
               {"*-src-1", "1", true},      {"System-src-1", "1", true}, {"System-*-1", "2", false},
               {"Security-*-*", "1", false}, {"*-*-2", "1", false}};
  for (const auto& c : cases) {
    WriteCp932(Install() / "service/restmsgm.dat", std::string("[Restrict_Event]\n") + c.key + "=" + c.value + "\n");
    EXPECT_EQ(f.IsHeld(hit, Install().string()), c.held) << c.key;
  }
}

// ---- msgmonsvc on journal files ----

class JournalRoadTest : public JournalMsgMonTest {};

TEST_F(JournalRoadTest, OnlyNewEntriesOldestFirstThroughFiltersAndHolds) {
  if (!fs::exists(kRemote)) GTEST_SKIP() << "systemd-journal-remote is not installed";
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  dir_ = Install() / "journal";
  fs::create_directories(dir_);
  const uint64_t t0 = 1700000000000000ull;
  WriteJournal("old", Entry(t0, {{"MESSAGE", "disk failure old"}, {"PRIORITY", "3"}, {"SYSLOG_IDENTIFIER", "diskd"}}));
  WriteDat(
      "[ev]\nId=evg\nMonType=1\nCount=2\nEntry0=_$MsgMonStr_ev_0\nEntry1=_$MsgMonStr_ev_1\n"
      "UseMail=1\nMailAddr=ops@example.org\n"
      "[_$MsgMonStr_ev_0]\nLogType=System\nEventTypeFilter=1\nError=1\nMonStrFilter=1\nCount=1\n"
      "Entry0=failure,0,0,0\n"
      "[_$MsgMonStr_ev_1]\nLogType=Security\nSourceFilter=1\nSourceName=sshd\n");
  WriteCp932(Install() / "service/restmsgm.dat", "[Restrict_Event]\nSecurity-sshd-2=1\n");
  StartService(dir_.string());
  ASSERT_TRUE(korv::test::WaitFor([&] { return DebugLog().find("latest record.(cursor:") != std::string::npos; }));
  std::string batch;
  batch += Entry(t0 + 1000000, {{"MESSAGE", "disk failure A"}, {"PRIORITY", "3"}, {"SYSLOG_FACILITY", "3"},
                                {"SYSLOG_IDENTIFIER", "diskd"}});
  batch += Entry(t0 + 2000000, {{"MESSAGE", "disk fine"}, {"PRIORITY", "3"}, {"SYSLOG_FACILITY", "3"},
                                {"SYSLOG_IDENTIFIER", "diskd"}});
  batch += Entry(t0 + 3000000, {{"MESSAGE", "disk failure B"}, {"PRIORITY", "6"}, {"SYSLOG_FACILITY", "3"},
                                {"SYSLOG_IDENTIFIER", "diskd"}});
  batch += Entry(t0 + 4000000, {{"MESSAGE", "disk failure C"}, {"PRIORITY", "2"}, {"SYSLOG_FACILITY", "3"},
                                {"SYSLOG_IDENTIFIER", "diskd"}});
  batch += Entry(t0 + 5000000, {{"MESSAGE", "login ok"}, {"PRIORITY", "6"}, {"SYSLOG_FACILITY", "10"},
                                {"SYSLOG_IDENTIFIER", "sshd"}});
  batch += Entry(t0 + 6000000, {{"MESSAGE", "login odd"}, {"PRIORITY", "4"}, {"SYSLOG_FACILITY", "10"},
                                {"SYSLOG_IDENTIFIER", "sshd"}});
  WriteJournal("new", batch);
  ASSERT_TRUE(WaitLog("430-I", 4)) << OpLog();
  ASSERT_TRUE(WaitLog("431-I [evg]", 1)) << OpLog();
  ASSERT_TRUE(queue.WaitCount(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string log = OpLog();
  EXPECT_EQ(Count(log, "430-I"), 4u) << log;
  EXPECT_EQ(Count(log, "old"), 0u);
  const size_t a = log.find("430-I イベントを検出しました。ログ=System ソース=diskd 種類=エラー");
  EXPECT_NE(a, std::string::npos);
  const auto rows = Records("EvlMon");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][6], "disk failure A");
  EXPECT_EQ(rows[1][6], "disk failure C");
  EXPECT_EQ(rows[2][3], "Security");
  EXPECT_EQ(rows[2][6], "login ok");
  EXPECT_EQ(rows[3][6], "login odd");
  const auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 3u);  // the warning of sshd is held
  EXPECT_EQ(ReadUtf8(OptionValue(cmds[0].argv, "-fm")), "System|diskd|エラー|disk failure A\r\n");
  EXPECT_EQ(ReadUtf8(OptionValue(cmds[1].argv, "-fm")), "System|diskd|エラー|disk failure C\r\n");
  EXPECT_EQ(ReadUtf8(OptionValue(cmds[2].argv, "-fm")), "Security|sshd|情報|login ok\r\n");
}


// A private journald (its own /run in a private mount namespace) receives
// a syslog line of the auth facility; msgmonsvc reading the system journal
// hands it to the Security group.
class PrivateJournalTest : public MsgMonTest {
 protected:
  void SetUp() override {
    MsgMonTest::SetUp();
    if (!fs::exists(kJournald)) GTEST_SKIP() << "systemd-journald is not installed";
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace here (" << std::strerror(errno) << ")";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "mounts cannot be made private (" << std::strerror(errno) << ")";
    if (::mount("korvrun", "/run", "tmpfs", 0, "size=64m") != 0)
      GTEST_SKIP() << "tmpfs mounts are refused here (" << std::strerror(errno) << ")";
    // The persistent journal of the machine stays out of sight.
    if (fs::exists("/var/log/journal")) ::mount("korvjournal", "/var/log/journal", "tmpfs", 0, "size=64m");
    fs::create_directories("/run/systemd/journal");
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::Null();
    opt.stderrSpec = korv::StdioSpec::Null();
    journald_ = korv::Process::Spawn({kJournald}, opt);
    ASSERT_TRUE(journald_);
    ASSERT_TRUE(korv::test::WaitFor([] { return fs::exists("/run/systemd/journal/dev-log"); }));
  }
  void TearDown() override {
    StopService();
    if (journald_) {
      journald_->Kill();
      journald_->Wait(5000);
    }
    MsgMonTest::TearDown();
  }
  static constexpr const char* kJournald = "/lib/systemd/systemd-journald";
  std::unique_ptr<korv::Process> journald_;
};

TEST_F(PrivateJournalTest, AuthFacilityLineReachesTheSecurityGroup) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  WriteDat("[sec]\nId=secg\nMonType=1\nCount=1\nEntry0=_$MsgMonStr_sec_0\nUseMail=1\nMailAddr=sec@example.org\n"
           "[_$MsgMonStr_sec_0]\nLogType=Security\nEventTypeFilter=1\nError=1\nMonStrFilter=1\nCount=1\n"
           "Entry0=intrusion,0,0,0\n");
  korv::SpawnOptions quiet;
  quiet.stdoutSpec = korv::StdioSpec::Null();
  quiet.stderrSpec = korv::StdioSpec::Null();
  auto before = korv::Process::Spawn(
      {"/usr/bin/logger", "-u", "/run/systemd/journal/dev-log", "-p", "auth.err", "-t", "guard", "intrusion before"},
      quiet);
  ASSERT_TRUE(before && before->Wait(10000));
  // journald stores a datagram after logger has ended: wait until the entry
  // is in the journal, so that it is there before the service starts.
  const fs::path seen = Install() / "watch/journal.txt";
  ASSERT_TRUE(korv::test::WaitFor([&] {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(seen, false);
    o.stderrSpec = korv::StdioSpec::Null();
    auto j = korv::Process::Spawn({"/usr/bin/journalctl", "-o", "cat", "-t", "guard"}, o);
    return j && j->Wait(10000) && korv::test::ReadFileBytes(seen).find("intrusion before") != std::string::npos;
  }));
  StartService();
  ASSERT_TRUE(korv::test::WaitFor([&] { return DebugLog().find("latest record.(cursor:") != std::string::npos; }));
  auto p = korv::Process::Spawn(
      {"/usr/bin/logger", "-u", "/run/systemd/journal/dev-log", "-p", "auth.err", "-t", "guard", "intrusion seen"},
      quiet);
  ASSERT_TRUE(p && p->Wait(10000));
  ASSERT_TRUE(WaitLog("430-I イベントを検出しました。ログ=Security ソース=guard 種類=エラー", 1, 25)) << OpLog();
  ASSERT_TRUE(queue.WaitCount(1));
  EXPECT_EQ(ReadUtf8(OptionValue(queue.Commands()[0].argv, "-fm")), "Security|guard|エラー|intrusion seen\r\n");
  EXPECT_EQ(Count(OpLog(), "430-I"), 1u);
}

// An entry written by the product's own event writer (eventlib) into the
// journal: its identifier reaches an event-ID condition.
TEST_F(PrivateJournalTest, EventIdWrittenByEventlibMatchesAnIdCondition) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  // Event IDs 25 (the low 16 bits), and only those.
  WriteDat("[app]\nId=idg\nMonType=1\nCount=1\nEntry0=_$MsgMonStr_app_0\nUseMail=1\nMailAddr=ops@example.org\n"
           "[_$MsgMonStr_app_0]\nLogType=Application\nMonStrFilter=1\nCount=2\n"
           "Entry0=\"2,25,0\",0,1,0\nEntry1=\"1,0,25\",1,1,0\n");
  StartService();
  ASSERT_TRUE(korv::test::WaitFor([&] { return DebugLog().find("latest record.(cursor:") != std::string::npos; }));
  korv::SpawnOptions quiet;
  quiet.stdoutSpec = korv::StdioSpec::Null();
  quiet.stderrSpec = korv::StdioSpec::Null();
  for (const char* id : {"40000018", "40000019"}) {
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("eventlib_emit").string(), "4", id, "event", id}, quiet);
    ASSERT_TRUE(p);
    auto st = p->Wait(10000);
    ASSERT_TRUE(st && st->ShellCode() == 0);
  }
  ASSERT_TRUE(WaitLog("430-I イベントを検出しました。ログ=Application ソース=KorvaneTest", 1, 25)) << OpLog() << DebugLog();
  ASSERT_TRUE(queue.WaitCount(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Count(OpLog(), "430-I"), 1u) << OpLog();
  EXPECT_NE(ReadUtf8(OptionValue(queue.Commands()[0].argv, "-fm")).find("event 40000019"), std::string::npos);
}

}  // namespace
}  // namespace msgmontest
