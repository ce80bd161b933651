// The service monitor on units of a private systemd stand-in (a private
// dbus-daemon; units are real child processes): state changes sorted and
// reported by group kind, records, the hold list, the status file, the
// restart action with its delay, hold time and trials, and svcmonsvc on the
// service's road to the line daemon double.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "csvread.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/modes.h"
#include "korv/test/nondefault.h"
#include "korv/test/systemdbus.h"
#include "korv/unitctl.h"
#include "korvmon/frame.h"
#include "korvrecords/mrb.h"
#include "korvsrvmon/srvmon.h"
#include "SrvMonDat.h"
#include "korvdat.h"
#include "queue_standin.h"

namespace fs = std::filesystem;
using namespace korv::srvmon;
using korv::montest::OptionValue;
using korv::montest::QueueStandIn;
using korv::test::WaitFor;
using Strings = std::vector<std::string>;

namespace {

// Checks a service monitor from end to end: a case defines units on a private bus, writes the
// group definition file, runs cycles and compares what comes out as mail requests, log lines,
// record rows and status lines. Several cases drive the group list inside the test process,
// calling Load after WriteDat and then RunCycle(true) once for the start and RunCycle(false) after
// each change. Others spawn the built programs and follow them through their logs. The fixture
// owns the bus, the logs and the list, which have to outlive the cycles and the restart threads.
// One plain test lists the units of the real systemd instead.
class SrvMonTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // GTEST_SKIP returns from SetUp here, and TearDown still runs with bus_, list_ and the
    // processes null, which is why it tests the processes before using them.
    if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon (package dbus-daemon) is not installed";
    for (const char* d : {"temp", "program", "service/lib/SrvcMon", "data/Template", "record"})
      fs::create_directories(Install() / d);
    ASSERT_TRUE(korv::test::RecordsOn("SrvcMon"));
    // The field order set here is the order in which the cases compare mail bodies: method, name,
    // quoted display name, state, start type, group.
    Custom("SrvcMonMsg", "srvmail.txt", "~ServiceMethod~|~ServiceName~|~ServiceDisplayName1~|~ServiceStatus~|"
                                        "~ServiceStartUp~|~ServiceMonGroupName~\n");
    Key("Setting\\Other\\SrvcMon", "PendingWaitInterval", 1);
    Key("Config", "PrvCmdRun", 1);
    bus_ = korv::test::StartSystemdBus(SysRoot() / "bus");
    ASSERT_TRUE(bus_);
    debug_ = std::make_unique<CKorvLogFile>("System", "srvmndbg.log", true);
    op_ = std::make_unique<CKorvLogFile>("SrvcMon", nullptr, false);
    // logs_ holds bare pointers into debug_ and op_, so both must stay alive for as long as a list
    // uses them.
    logs_ = {debug_.get(), op_.get()};
  }
  // The processes and the list go before the bus, because they query units on it until they end.
  void TearDown() override {
    if (proc_) {
      if (stop_) stop_->Set();
      proc_->Terminate(20000, SIGKILL);
      proc_.reset();
    }
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    list_.reset();
    bus_.reset();
    KorvTest::TearDown();
  }
  // An ASSERT inside this helper leaves the helper only; the calling case goes on with a recorded
  // failure.
  static void Key(const std::string& sub, const std::string& name, uint32_t value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetDword(name, value);
  }
  static void KeyText(const std::string& sub, const std::string& name, const std::string& value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetString(name, value);
  }
  // Converts first and adds the carriage returns afterwards, byte by byte: "a\nb" becomes 61 0D 0A
  // 62. This cannot split a double-byte character, since a CP932 trail byte is never 0A. Callers
  // pass plain \n; text that already has \r\n would come out as \r\r\n.
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string out;
    for (char c : korv::codec::TextToCp932(utf8)) {
      if (c == '\n') out += '\r';
      out += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, out);
  }
  // A missing file reads as empty text, so the waits can poll a log before its writer has created
  // it.
  static std::string ReadUtf8(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  // The mail text names every word, one line, so that a case sees each filled in.
  void Custom(const std::string& kind, const std::string& file, const std::string& text) {
    ASSERT_TRUE(korv::test::OwnMessageText(Install(), kind, file, text));
  }
  void WriteDat(const std::string& text) { WriteCp932(Install() / "service/lib/SrvcMon/SrvMon.dat", text); }
  std::string OpLog() const { return ReadUtf8(Install() / "log" / "SrvcMon.log"); }
  std::string DebugLog() const { return ReadUtf8(Install() / "log" / "srvmndbg.log"); }
  fs::path StatusPath() const { return Install() / "service/lib/SrvcMon/SrvcMon_Status.dat"; }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Gathers the rows of each file in the folder, in whatever order the directory gives them. A
  // missing folder gives no rows, and a file that cannot be decoded or parsed adds none. Rows of
  // one or two fields are dropped, so callers may read r[2] without a check.
  std::vector<Strings> Records() const {
    std::vector<Strings> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      auto text = korvstats_test::DecodeCp932WithIconv(e.path());
      auto rows = korvstats_test::ParseCsv(text.value_or(""));
      if (!rows) continue;
      for (auto& r : *rows)
        if (r.size() > 2) out.push_back(r);
    }
    return out;
  }
  // A unit that runs sleep; enabled when asked.
  void SleepUnit(const std::string& name, const std::string& description, bool install = false) {
    // Type=simple makes the unit active as soon as the process is started. The [Install] section
    // alone does not enable it; a case that wants it enabled also makes the link in
    // multi-user.target.wants.
    bus_->AddUnit(name + ".service", "[Unit]\nDescription=" + description +
                                         "\n[Service]\nType=simple\nExecStart=/bin/sleep 300\n" +
                                         (install ? "[Install]\nWantedBy=multi-user.target\n" : ""));
  }
  // A unit that stays activating until the flag file exists.
  void SlowUnit(const std::string& name) {
    // With Type=notify the unit leaves activating when READY=1 arrives on NOTIFY_SOCKET. The
    // script looks for the file named in GO every 50 ms, sends the message through python3, then
    // execs sleep so that the shell's own process stays as the unit's long-running one.
    const fs::path script = Install() / (name + ".sh");
    korv::test::WriteFileBytes(
        script,
        "#!/bin/sh\nwhile [ ! -e \"$GO\" ]; do sleep 0.05; done\n"
        "python3 -c 'import os,socket; s=socket.socket(socket.AF_UNIX,socket.SOCK_DGRAM); "
        "s.sendto(b\"READY=1\", os.environ[\"NOTIFY_SOCKET\"])'\nexec sleep 300\n");
    fs::permissions(script, fs::perms::owner_all);
    bus_->AddUnit(name + ".service", "[Service]\nType=notify\nExecStart=/bin/sh " + script.string() +
                                         "\nEnvironment=GO=" + (Install() / (name + ".go")).string() + "\n");
  }
  // The reference points into list_, so a second call would leave an earlier one dangling. The
  // definition file has to be written before.
  CKorvSrvmonGrpList& Load() {
    list_ = std::make_unique<CKorvSrvmonGrpList>(logs_, Install().string());
    list_->Load();
    return *list_;
  }
  static korv::unit::State UnitState(const std::string& n) { return korv::unit::Query(n).state; }

  std::unique_ptr<korv::test::SystemdBus> bus_;
  std::unique_ptr<CKorvLogFile> debug_, op_;
  SrvMonLogs logs_;
  std::unique_ptr<CKorvSrvmonGrpList> list_;
  std::unique_ptr<korv::NamedEvent> stop_;
  std::unique_ptr<korv::Process> proc_, svc_;
};

// The mails add up to four: db at the start (1), web start pending (2), nothing when web turns
// active or db stops, then db running again in both groups (4).
TEST_F(SrvMonTest, StartPendingReportedOnceAndRunningOnlyRecorded) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  SlowUnit("web");
  SleepUnit("db", "Data base, main");
  // MonGroupCount matches the number of sections and each Count the number of its Entry lines. The
  // quotes keep the comma of "Data base, main" from splitting the entry. The first group leaves
  // NotifyStartState out and reports the state found at the start; the second sets it to 0 and
  // does not.
  WriteDat("[_$SrvMonCmn]\nMonGroupCount=2\n"
           "[0000]\nId=start\nSrvMonType=0\nCount=2\nEntry0=web,Web\nEntry1=db,\"Data base, main\"\n"
           "UseMail=1\nMailCount=1\nMailEntry0=ops@example.com\n"
           "[0001]\nId=quiet\nSrvMonType=0\nNotifyStartState=0\nCount=1\nEntry0=db,DB\n"
           "UseMail=1\nMailCount=1\nMailEntry0=quiet@example.com\n");
  ASSERT_EQ(korv::unit::Start("db").state, korv::unit::State::Active);
  auto& list = Load();
  ASSERT_TRUE(list.RunCycle(true));
  // db was running at start: reported only by the group that asks for it.
  ASSERT_TRUE(queue.WaitCount(1));
  EXPECT_EQ(OptionValue(queue.Commands()[0].argv, "-e"), "ops@example.com");
  // web.go does not exist yet, so the unit cannot become active and the next cycle is sure to meet
  // it while it is still activating.
  EXPECT_EQ(korv::unit::Start("web", 200).state, korv::unit::State::Activating);
  ASSERT_TRUE(list.RunCycle(false));
  ASSERT_TRUE(queue.WaitCount(2));
  korv::test::WriteFileBytes(Install() / "web.go", "");
  // The script still has to notice the file and send its message; a cycle run before that would
  // see the pending state again.
  ASSERT_TRUE(WaitFor([&] { return UnitState("web") == korv::unit::State::Active; }));
  ASSERT_TRUE(list.RunCycle(false));
  // A running service goes through a start-pending restart: nothing at all.
  ASSERT_EQ(korv::unit::Stop("db").state, korv::unit::State::Inactive);
  // This cycle sees db stopped, which neither group reports by mail, as both are of type 0.
  // Without it the later start would not be a change from stopped to running.
  ASSERT_TRUE(list.RunCycle(false));
  ASSERT_EQ(korv::unit::Start("db").state, korv::unit::State::Active);
  ASSERT_TRUE(list.RunCycle(false));
  // Leaves time for a surplus request to arrive. Waiting for a count shows that enough came, not
  // that no more follow.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto cmds = queue.Commands();
  // db at start, web start pending, db running again (both groups).
  ASSERT_EQ(cmds.size(), 4u) << OpLog();
  const std::string body = ReadUtf8(OptionValue(cmds[1].argv, "-fm"));
  // The unit has no Description, so its name stands as the display name, not the "Web" of the
  // definition file. It has no [Install] section and counts as manual.
  EXPECT_EQ(body, "開始|web|\"web\"|開始途中|手動|start\r\n");
  const std::string op = OpLog();
  EXPECT_EQ(Count(op, "1252-I [start] 開始状態,db,Data base, main"), 2u) << op;  // at start and after the restart
  EXPECT_EQ(Count(op, "1252-I [start] 開始途中,web,web"), 1u) << op;
  EXPECT_EQ(Count(op, "1252-I [start] 開始状態,web,web"), 1u) << op;  // recorded, not notified
  // NotifyStartState=0 keeps the state found at the start out of the log too, so the one line
  // comes from the restart of db.
  EXPECT_EQ(Count(op, "1252-I [quiet]"), 1u) << op;
  // Records: the display name with its comma stays one field.
  const auto rows = Records();
  ASSERT_FALSE(rows.empty());
  // The first two fields are left out of the comparison. The nine that follow make a row of 11,
  // the size the restart case below relies on; the last one, the action, is empty because this
  // group restarts nothing.
  EXPECT_EQ(Strings(rows[0].begin() + 2, rows[0].end()),
            (Strings{"db", "開始状態", "LocalSystemAccount", "手動", "Data base, main", "start", "", "開始", ""}));
  // The status file: one line per monitored service, its name's display name quoted.
  const auto lines = StatusFile::ReadLines(StatusPath().string());
  // db belongs to both groups and still has a single line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, "web");
  // The token array honours quotes: the comma in the display name does not count and 7 fields come
  // out, where a plain split would give 8. Field 0 is the state (4 running, 1 stopped), field 1
  // the start type, and field 4 the last action, empty while none has run.
  korv::helpers::CKorvTokenArray db(lines[1].second, ',');
  ASSERT_EQ(db.size(), 7u) << lines[1].second;
  EXPECT_EQ(db[0], "4");
  EXPECT_EQ(db[1], "3");
  EXPECT_EQ(db[3], "Data base, main");
  EXPECT_EQ(db[4], "");
}

TEST_F(SrvMonTest, AddedDeletedDisabledAndHeld) {
  QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  SleepUnit("temp", "Temp");
  // cron is masked (its file links to /dev/null): it cannot start, the one
  // start type that counts as disabled; a disabled unit still starts on demand.
  fs::create_symlink("/dev/null", bus_->UnitsDir() / "cron.service");
  SleepUnit("held", "Held");
  // Types 3, 4, 2 and 1 stand for deleted, disabled, added and stopped. The added group names no
  // entries, as it reports units that were not in the list before.
  WriteDat("[_$SrvMonCmn]\nMonGroupCount=4\n"
           "[0000]\nId=del\nSrvMonType=3\nCount=1\nEntry0=temp,Temp\nUseMail=1\nMailCount=1\nMailEntry0=del@example.com\n"
           "[0001]\nId=dis\nSrvMonType=4\nCount=1\nEntry0=cron,Cron\nUseMail=1\nMailCount=1\nMailEntry0=dis@example.com\n"
           "[0002]\nId=add\nSrvMonType=2\nUseMail=1\nMailCount=1\nMailEntry0=add@example.com\n"
           "[0003]\nId=stop\nSrvMonType=1\nNotifyStartState=1\nCount=1\nEntry0=held,Held\n"
           "UseMail=1\nMailCount=1\nMailEntry0=held@example.com\n");
  // The name of the value is what holds the service; its text is arbitrary.
  KeyText("Service\\SrvcMon\\Inhibit", "held", "whatever");
  auto& list = Load();
  ASSERT_TRUE(list.RunCycle(true));
  // The masked cron is reported at start.
  ASSERT_TRUE(queue.WaitCount(1));
  EXPECT_EQ(OptionValue(queue.Commands()[0].argv, "-e"), "dis@example.com");
  fs::remove(bus_->UnitsDir() / "temp.service");
  ASSERT_TRUE(list.RunCycle(false));
  ASSERT_TRUE(queue.WaitCount(2));
  SleepUnit("temp", "Temp");
  SleepUnit("fresh", "Fresh");
  // While the link to /dev/null stands the unit stays masked, so it has to go before a real unit
  // can take the name.
  fs::remove(bus_->UnitsDir() / "cron.service");
  SleepUnit("cron", "Cron", true);
  fs::create_directories(bus_->UnitsDir() / "multi-user.target.wants");
  // This link is what makes the unit enabled. cron leaves the disabled state here and no mail
  // follows: the body list of dis keeps its single entry, and cron is no added unit either, since
  // its name was known before.
  fs::create_symlink(bus_->UnitsDir() / "cron.service", bus_->UnitsDir() / "multi-user.target.wants/cron.service");
  ASSERT_TRUE(list.RunCycle(false));
  ASSERT_TRUE(queue.WaitCount(5));  // temp back (del), temp and fresh added (add)
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 5u) << OpLog();
  // Sorted by recipient, so that the checks do not depend on the order in which groups send within
  // one cycle; each list keeps its own order.
  std::map<std::string, Strings> bodies;
  for (const auto& c : cmds) bodies[OptionValue(c.argv, "-e")].push_back(ReadUtf8(OptionValue(c.argv, "-fm")));
  EXPECT_EQ(bodies["del@example.com"], (Strings{"削除|temp|\"Temp\"|-----|手動|del\r\n", "削除->追加|temp|\"Temp\"|停止状態(追加)|手動|del\r\n"}));
  // A masked unit has no description: its name is shown.
  EXPECT_EQ(bodies["dis@example.com"], (Strings{"無効|cron|\"cron\"|無効|無効|dis\r\n"}));
  EXPECT_EQ(bodies["add@example.com"].size(), 2u);
  // The held service: reported and recorded, not notified.
  const std::string op = OpLog();
  EXPECT_NE(op.find("1252-I [stop] 停止状態,held,Held"), std::string::npos) << op;
  EXPECT_NE(op.find("1269-I [stop] サービス[held,Held]は現在、監視抑止中です"), std::string::npos) << op;
  EXPECT_TRUE(bodies["held@example.com"].empty());
}

TEST_F(SrvMonTest, RestartOfAStoppedUnitWithDelayHoldTimeAndTrials) {
  SleepUnit("worker", "Worker");
  bus_->AddUnit("broken.service", "[Service]\nType=simple\nExecStart=/nonexistent/program\n");
  // The first group waits 1 second before a restart and then holds off further ones for 300. The
  // second has no NotifyStartState=0, so the stopped state of broken at the start is enough to set
  // off its action.
  WriteDat("[_$SrvMonCmn]\nMonGroupCount=2\n"
           "[0000]\nId=restart\nSrvMonType=1\nNotifyStartState=0\nCount=1\nEntry0=worker,Worker\n"
           "RebootStop=1\nRebootService=1\nRebootWaitTime=1\nRebootHoldTime=300\n"
           "[0001]\nId=fails\nSrvMonType=1\nCount=1\nEntry0=broken,Broken\n"
           "RebootStop=1\nRebootService=1\nRebootWaitTime=0\n");
  ASSERT_EQ(korv::unit::Start("worker").state, korv::unit::State::Active);
  auto& list = Load();
  list.m_status.Rewrite(list.MonSrv);
  ASSERT_TRUE(list.RunCycle(true));
  ASSERT_EQ(korv::unit::Stop("worker").state, korv::unit::State::Inactive);
  // Taken before the cycle that notices the stop, so the time measured below includes the whole
  // delay. The bound of 900 ms leaves some slack under the 1 second set.
  const auto stoppedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(list.RunCycle(false));
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("1264-I") != std::string::npos; }, std::chrono::seconds(20)))
      << DebugLog();
  EXPECT_GE(std::chrono::steady_clock::now() - stoppedAt, std::chrono::milliseconds(900));
  EXPECT_EQ(UnitState("worker"), korv::unit::State::Active);
  EXPECT_NE(OpLog().find("1264-I [restart] サービス[worker,Worker]の再起動を行いました。"), std::string::npos);
  // The broken unit: two trials, then the failure.
  ASSERT_TRUE(WaitActionThreads(20000));
  EXPECT_NE(OpLog().find("1265-E [fails] サービス[broken,broken]の再起動ができませんでした。"), std::string::npos)
      << OpLog() << DebugLog();
  EXPECT_EQ(Count(DebugLog(), "th execution trial"), 3u) << DebugLog();  // 1 for worker, 2 for broken
  // The stamp: last action 0 with its time.
  ASSERT_TRUE(list.RunCycle(false));
  auto lines = StatusFile::ReadLines(StatusPath().string());
  ASSERT_FALSE(lines.empty());
  korv::helpers::CKorvTokenArray w(lines[0].second, ',');
  ASSERT_EQ(w.size(), 7u) << lines[0].second;
  EXPECT_EQ(lines[0].first, "worker");
  EXPECT_EQ(w[0], "4");
  EXPECT_EQ(w[4], "0");
  EXPECT_NEAR(std::stol(w[5]), static_cast<long>(std::time(nullptr)), 30);
  // Stopped again within the hold time: reported, not restarted.
  ASSERT_EQ(korv::unit::Stop("worker").state, korv::unit::State::Inactive);
  ASSERT_TRUE(list.RunCycle(false));
  ASSERT_TRUE(WaitActionThreads(20000));
  // Longer than the restart delay of 1 second, so a restart that was wrongly scheduled would have
  // shown by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(UnitState("worker"), korv::unit::State::Inactive);
  EXPECT_NE(DebugLog().find("まだ抑止時間中(restart)"), std::string::npos) << DebugLog();
  EXPECT_EQ(Count(OpLog(), "1264-I"), 1u);
  // The records carry the action the group is set for.
  bool restartRecord = false;
  // The size test guards r[10]. r[9] is the group's method, 停止 here and 開始 in the first case, and
  // r[10] is the action it is set for.
  for (const auto& r : Records())
    if (r.size() == 11 && r[2] == "worker" && r[9] == "停止" && r[10] == "開始") restartRecord = true;
  EXPECT_TRUE(restartRecord);
}

// The status file as the operation console reads it (its own comma-text
// reader): a display name with a comma, a blank, a quote or a control
// character stays one field, also after an action stamp rewrote the line.
TEST_F(SrvMonTest, DisplayNamesReadWholeByTheConsolesReader) {
  const std::pair<const char*, const char*> units[] = {
      {"comma", "Data base, main"}, {"blank", "Print spooler"},  {"quote", "Say \"hi\" now"},
      {"tab", "Tab\tname"},        {"lead", " leading blank"}, {"wide", "日本語　サービス"}};
  std::string dat = "[_$SrvMonCmn]\nMonGroupCount=1\n[0000]\nId=names\nSrvMonType=1\nCount=" +
                    std::to_string(std::size(units)) + "\n";
  for (size_t i = 0; i < std::size(units); ++i) {
    // The description differs on purpose from the display name, "unit 0" against "Data base,
    // main", so a name that matches below can only have come from the definition file.
    SleepUnit(units[i].first, "unit " + std::to_string(i));
    ASSERT_EQ(korv::unit::Start(units[i].first).state, korv::unit::State::Active);
    // The editor's own quoting of the definition file.
    dat += "Entry" + std::to_string(i) + "=" + KorvCommaText({units[i].first, units[i].second}) + "\n";
  }
  WriteDat(dat);
  auto& list = Load();
  ASSERT_TRUE(list.RunCycle(true));
  // Uses EXPECT throughout, because ASSERT returns without a value and cannot stand in a lambda
  // that returns one.
  const auto read = [&] {
    TKorvSrvmonMonSrvList status;
    EXPECT_TRUE(status.LoadStatusFile(StatusPath().string()));
    std::map<std::string, std::pair<std::string, int32_t>> out;
    for (const auto& e : status) {
      EXPECT_EQ(e->StateText(), "開始状態") << e->ServiceName;
      out[e->ServiceName] = {e->DisplayName, e->StateTime};
    }
    return out;
  };
  const auto first = read();
  ASSERT_EQ(first.size(), std::size(units));
  for (const auto& [name, display] : units) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(first.count(name));
    EXPECT_EQ(first.at(name).first, display);
    // A current Unix time is well above this floor, while a state or start type code is not, so a
    // field shifted by a badly split name would show.
    EXPECT_GT(first.at(name).second, 1600000000);  // the change time is field 6 still
  }
  StatusFile file(StatusPath().string());
  for (const auto& [name, display] : units) file.StampAction(name, 1);
  const auto stamped = read();
  for (const auto& [name, display] : units) {
    SCOPED_TRACE(name);
    // The comparison covers name and change time: an action stamp must leave both as they were.
    EXPECT_EQ(stamped.at(name), first.at(name));
    // Times are in whole seconds, so a stamp made within the second of the change is equal, not
    // greater.
    EXPECT_GE(file.LastActionTime(name), first.at(name).second);
  }
}

// korvanesvc starts alertcore, whose start condition starts svcmonsvc; a
// unit that stops becomes a mail request that reaches the line daemon
// double; the stop event ends svcmonsvc with 1251.
TEST_F(SrvMonTest, RoadThroughAlertcoreToTheLineDaemon) {
  const fs::path program = Install() / "program";
  // Left is the built program, right the name it gets in the installation. The double is copied as
  // linedaemon and so takes the real daemon's place.
  const std::pair<const char*, const char*> files[] = {
      {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
      {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"svcmonsvc", "svcmonsvc"}};
  for (auto& [from, to] : files)
    fs::copy_file(korv::test::BuiltProgram(from), program / to, fs::copy_options::overwrite_existing);
  SleepUnit("road", "Road unit");
  ASSERT_EQ(korv::unit::Start("road").state, korv::unit::State::Active);
  WriteDat("[_$SrvMonCmn]\nMonGroupCount=1\nMonitorInterval=1\nMonWaitTime=1\n"
           "[0000]\nId=road\nSrvMonType=1\nCount=1\nEntry0=road,Road unit\n"
           "UseMail=1\nMailCount=1\nMailEntry0=ops@example.com\n");
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  // The unit may be stopped only after the monitor has seen it running; otherwise the first cycle
  // would find it stopped and there would be no change to report. The sleep that follows covers
  // more than one monitoring interval of 1 second.
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find("Now Service Count") != std::string::npos; },
                      std::chrono::seconds(40)))
      << DebugLog() << OpLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(korv::unit::Stop("road").state, korv::unit::State::Inactive);
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("1254-I [road] メール に発信しました。") != std::string::npos; },
                      std::chrono::seconds(30)))
      << OpLog() << DebugLog();
  const auto daemonLog = [&] { return korv::test::ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); };
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL);
  // The monitor's own log line shows only that it sent the request. The daemon double writes its
  // log in another process, some time later, so this is a second wait.
  ASSERT_TRUE(WaitFor([&] { return daemonLog().find(mail) != std::string::npos; }, std::chrono::seconds(30)))
      << daemonLog();
  // at(0) throws on an empty status file, which gtest reports as a failure of the case.
  korv::helpers::CKorvTokenArray line(StatusFile::ReadLines(StatusPath().string()).at(0).second, ',');
  EXPECT_EQ(line.At(0), "1");
  // The signal goes to korvanesvc alone; the 1251 line awaited below shows that the stop was
  // passed down to svcmonsvc.
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(60000);
  EXPECT_TRUE(st && st->ShellCode() == 0);
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("1251-I") != std::string::npos; })) << OpLog();
}

// The real manager, read only, where systemd runs.
TEST(SrvMonRealUnits, ListingOfTheSystemsUnits) {
  if (!fs::exists("/run/systemd/system") || !fs::exists("/run/dbus/system_bus_socket"))
    GTEST_SKIP() << "systemd does not run here (no /run/systemd/system or system bus)";
  ::unsetenv("KORVANE_SYSTEMD_BUS");
  CKorvSrvItemArray items;
  // KORVANE_SYSTEMD_BUS is unset first so that the listing is not taken from a private bus.
  ASSERT_TRUE(LoadServiceList(items));
  EXPECT_FALSE(items.empty());
  for (const auto& s : items) {
    EXPECT_FALSE(s->Name.empty());
    EXPECT_TRUE(s->State() >= 1 && s->State() <= 4);
  }
}

// A standard message file removed: the groups cannot be read, and the
// public line names the missing entry.
TEST_F(SrvMonTest, MissingDefaultFileIsNamedInThePublicLog) {
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\CustomFile\\SrvcMonTel"));
  WriteDat("[_$SrvMonCmn]\nMonGroupCount=1\n[0]\nId=g\n");
  // svcmonsvc runs here without korvanesvc, so the case makes the stop event itself, before the
  // program starts.
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  auto svc = korv::Process::Spawn({korv::test::BuiltProgram("svcmonsvc").string()});
  ASSERT_TRUE(svc);
  ASSERT_TRUE(korv::test::WaitFor([&] { return OpLog().find("1258-E") != std::string::npos; }, std::chrono::seconds(20)))
      << OpLog();
  EXPECT_NE(OpLog().find("[Setting\\CustomFile\\SrvcMonTel がありません]"), std::string::npos) << OpLog();
  // svc is a local that TearDown does not know, so it has to be stopped and waited for here.
  stop->Set();
  (void)svc->Wait(20000);
}

// The records folder, made again at the start when it is missing, is the
// installation's whatever the monitor's umask.
TEST_F(SrvMonTest, TheRecordsFolderMadeAtTheStartTakesTheRuleOfModes) {
  const fs::path records = Install() / "Record";
  ASSERT_TRUE(korv::test::RemoveDefaultFolder(Install(), "Record"));
  WriteDat("[_$SrvMonCmn]\nMonGroupCount=1\n[0000]\nId=g\nSrvMonType=0\nCount=1\nEntry0=db,DB\n");
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  std::unique_ptr<korv::Process> svc;
  {
    // The child inherits the umask in force when it is spawned. The block gives the test its own
    // mask back at once, so files it makes later are not affected.
    korv::test::ScopedUmask mask(077);
    svc = korv::Process::Spawn({korv::test::BuiltProgram("svcmonsvc").string()});
  }
  ASSERT_TRUE(svc);
  // The result is kept and asserted after the stop, so the program is ended even when the folder
  // never appears. The mode too is read only then, not in the moment between making the folder and
  // setting its mode.
  const bool made = korv::test::WaitFor([&] { return fs::is_directory(records); }, std::chrono::seconds(20));
  stop->Set();
  (void)svc->Wait(20000);
  ASSERT_TRUE(made) << OpLog() << DebugLog();
  // Under umask 077 a plain mkdir with 0770 would leave 0700. Group access and the setgid bit are
  // there only if the monitor sets the mode explicitly.
  EXPECT_EQ(korv::test::RuleModeMismatch(records, 02770), "");
}

}  // namespace
