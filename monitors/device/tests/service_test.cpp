// The SERVICE kind against the real message receiver of the agent
// (netrecvlib on loopback, and a korvinit installation's agent program), in
// this thread and through the sendnotify program; and the shared state-change handling as one table of the
// first-notify settings, schedules and manual-inhibit bits.
#include <netinet/in.h>
#include <pthread.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "agent_catcher.h"
#include "devmon_fixture.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korvdevmon/kinds.h"
#include "korvdevmon/statusfile.h"
#include "queue_standin.h"
#include "strcipher.h"

namespace {

using namespace korv::devmon;
using devmontest::DevMonTest;
namespace fs = std::filesystem;
using korv::test::WaitFor;


std::string Enc(const std::string& s) {
  std::string out;
  EXPECT_EQ(korv::strcipher::Encode(s, out), 0);
  return out;
}

class Service : public DevMonTest {
 protected:
  void SetUp() override {
    DevMonTest::SetUp();
    Write(Install() / "service/lib/Network/network.dat", "[Common]\r\nPassword=" + Enc("agent-pw") + "\r\n");
    RecordsOn("DevMn_Service");
    ASSERT_TRUE(catcher_.Start());
    port_ = catcher_.Port();
    q_ = std::make_unique<korv::montest::QueueStandIn>();
    ASSERT_TRUE(q_->Ok());
  }
  void TearDown() override {
    q_.reset();
    catcher_.Stop();
    DevMonTest::TearDown();
  }
  // Keep-alive files the agent stored (its TempAgent box).
  std::vector<std::string> Received() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(Install(), ec))
      if (e.path().parent_path().filename() == "TempAgent" && e.path().extension() == ".txt")
        out.push_back(Read(e.path()));
    return out;
  }
  void Dat(const std::string& extra, const std::vector<std::string>& entries) {
    std::string s = "[SERVICE]\r\nEntryCount=" + std::to_string(entries.size()) + "\r\n" + extra;
    for (size_t i = 0; i < entries.size(); ++i) s += "Entry_" + std::to_string(i) + "=" + entries[i] + "\r\n";
    Write(Lib() / "DevMon.dat", s);
  }
  std::string Alive(const std::string& pw, const std::string& comment, int first = 0) const {
    return "127.0.0.1," + std::to_string(port_) + "," + Enc(pw) + "," + comment + "," + std::to_string(first);
  }

  devmontest::AgentCatcher catcher_;
  int port_ = 0;
  std::unique_ptr<korv::montest::QueueStandIn> q_;
  korv::montest::QueueStandIn& queue() { return *q_; }
};

TEST_F(Service, KeepAliveInThisThreadReachesTheAgent) {
  const int closed = korv::test::FreePort();
  Dat("FirstNotify=1\r\nDownNetID=0007\r\nAliveNetID=0008\r\nAliveNotifyID=0012\r\n",
      {Alive("agent-pw", "本番"), Alive("wrong", "pw"), "127.0.0.1," + std::to_string(closed) + ",,off,0"});
  ServiceKind k;
  ASSERT_EQ(k.Load(), 0);
  StopSignal term;
  ASSERT_EQ(FirstCheck(k, term), 0);
  EXPECT_EQ(k.entries[0].cur, 0);
  EXPECT_EQ(k.entries[1].cur, 0);  // a marked check needs no password: the agent answers it
  EXPECT_EQ(k.entries[2].cur, 1);
  // The agent answered both checks and kept neither.
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(Count(Read(korv::logcore::LogFilePath("System", "netrecv.log")), "Alive Check Answered. Peer[127.0.0.1:"), 2u)
      << Read(korv::logcore::LogFilePath("System", "netrecv.log"));
  EXPECT_EQ(TempFiles(), 3u);  // the three message files; no request file is left
  const std::string log = MessageLog();
  EXPECT_NE(log.find("1100-I ○,Service,127.0.0.1," + std::to_string(port_) + ",本番"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "1101-I ×,Service,"), 1u);
  EXPECT_NE(log.find("サービス稼動監視: 127.0.0.1," + std::to_string(closed) +
                     " で稼動確認を受けるエージェントがいません(接続拒否)。停止中とみなします"),
            std::string::npos)
      << log;
  ASSERT_TRUE(queue().WaitCount(3));
  const auto cmds = queue().Commands();
  const auto& a = cmds[0].argv;
  EXPECT_EQ(cmds[0].tag, "Dialcmd");
  ASSERT_EQ(a.size(), 20u);
  EXPECT_EQ(a[0], (Install() / "program/dialcmd").string());
  EXPECT_EQ(a[1], "+nolimitation");
  const std::vector<std::string> opts = {a[2], a[4], a[6], a[8], a[10]};
  EXPECT_EQ(opts, (std::vector<std::string>{"-fm", "-fdp", "-fdm", "-fdt", "-fw"}));
  // The installation's standard text, its observation filled in.
  const std::string seen = "○,Service,127.0.0.1," + std::to_string(port_) + ",本番";
  EXPECT_EQ(Read(a[3]), "Subject: 機器監視 " + seen + "\r\n\r\n機器監視からの通知です。\r\n" + seen + "\r\n");
  EXPECT_EQ(korv::montest::OptionValue(a, "-u"), "○,Service,127.0.0.1," + std::to_string(port_) + ",本番");
  EXPECT_EQ(korv::montest::OptionValue(a, "-id"), "0012");  // four digits, as the editor takes it
  EXPECT_EQ(a[a.size() - 3], "-sl");
  EXPECT_EQ(a.back(), "0008");
  EXPECT_EQ(cmds[1].argv.back(), "0008");                         // the second entry, alive too
  EXPECT_EQ(korv::montest::OptionValue(cmds[2].argv, "-id"), "");  // the down block has no notification ID
  EXPECT_EQ(cmds[2].argv.back(), "0007");
  const auto recs = Records("DevMn_Service");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0], "○,127.0.0.1," + std::to_string(port_) + ",本番");
  const std::string st = StatusFile();
  // The first two entries share one key: the later write wins.
  EXPECT_NE(st.find("127.0.0.1_" + std::to_string(port_) + "=0,0,"), std::string::npos) << st;
  EXPECT_NE(st.find("127.0.0.1_" + std::to_string(closed) + "=1,1,"), std::string::npos) << st;
  EXPECT_EQ(DebugLog().find("agent-pw"), std::string::npos);
}

TEST_F(Service, ParallelPassRunsTheSenderProgram) {
  fs::copy_file(korv::test::BuiltProgram("sendnotify"), Install() / "program/sendnotify");
  const int closed = korv::test::FreePort();
  Dat("MonitorType=2\r\nMonitorCount=2\r\nDownNetID=0007\r\nAliveNetID=0008\r\n",
      {Alive("agent-pw", "a"), "127.0.0.1," + std::to_string(closed) + ",,b,0", Alive("agent-pw", "c"),
       Alive("bad", "d")});
  ServiceKind k;
  ASSERT_EQ(k.Load(), 0);
  for (auto& e : k.entries) e.prev = e.cur = 0;  // all alive before the pass
  StopSignal term;
  ASSERT_EQ(k.Parallel(term), 0);
  EXPECT_EQ(k.entries[0].cur, 0);
  EXPECT_EQ(k.entries[1].cur, 1);
  EXPECT_EQ(k.entries[2].cur, 0);
  EXPECT_EQ(k.entries[3].cur, 0);  // the marked check needs no password
  EXPECT_TRUE(Received().empty());
  ASSERT_TRUE(queue().WaitCount(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(queue().Commands().size(), 1u);  // the one that went down
  EXPECT_EQ(TempFiles(), 1u);               // its message file only
  const std::string dbg = DebugLog();
  EXPECT_NE(dbg.find("Execute_Process: Succeed in Create Process. PID = "), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("Check Process Ended. Status = 3"), std::string::npos) << dbg;  // nothing listens
  EXPECT_NE(MessageLog().find("サービス稼動監視: 127.0.0.1," + std::to_string(closed) + " で稼動確認を受けるエージェントがいません"),
            std::string::npos)
      << MessageLog();
  EXPECT_EQ(dbg.find("agent-pw"), std::string::npos);
}

// Manual inhibit bits, schedules and first-notify settings, each row from a
// fresh start: which first states are notified and which changes after.
TEST_F(Service, FirstNotifyScheduleAndInhibitTable) {
  std::string closedAll = "[ScheduleWeekDay]\r\n";
  for (int h = 0; h < 24; ++h) closedAll += std::to_string(h) + "=1\r\n";
  closedAll += "[ScheduleHoliDay]\r\n";
  for (int h = 0; h < 24; ++h) closedAll += std::to_string(h) + "=1\r\n";
  ASSERT_TRUE(korv::test::OwnCommonCalendar(Install(), "[WeekDay]\r\nWeekDay=0,0,0,0,0,0,0\r\n"));
  struct Row {
    const char* name;
    int kindFirst, entryFirst;
    bool closedSchedule;
    uint32_t inhibit;
    int firstRequests;         // requests of the first check (entry alive)
    int laterRequests;         // then down, then alive again
    const char* expectedLine;  // a debug line the row must show ("" none)
  };
  const std::vector<Row> rows = {
      {"no first notify: the first state is only stored", 0, 0, false, 0, 0, 2, ""},
      {"kind FirstNotify", 1, 0, false, 0, 1, 2, ""},
      {"entry first notify", 0, 1, false, 0, 1, 2, ""},
      {"schedule closed: logged, never notified later", 1, 0, true, 0, 0, 0, "Notify Schedule Inhibit. Service["},
      {"inhibit 1: alive held back", 1, 0, false, 1, 0, 1, "Notify Manual Inhibit. Service["},
      {"inhibit 2: down held back", 1, 0, false, 2, 1, 1, "] Status[1]"},
      {"inhibit 3: both", 1, 1, false, 3, 0, 0, "Notify Manual Inhibit. Service["},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove(Lib() / "schdev.tsh");
    if (r.closedSchedule) Write(Lib() / "schdev.tsh", closedAll);
    Dword("Service\\DevMon\\Inhibit\\Service", "127.0.0.1_" + std::to_string(port_), r.inhibit);
    Dat("FirstNotify=" + std::to_string(r.kindFirst) + "\r\nDownNetID=0007\r\nAliveNetID=0008\r\n",
        {Alive("agent-pw", "t", r.entryFirst)});
    const size_t before = queue().Commands().size();
    const size_t recBefore = Records("DevMn_Service").size();
    ServiceKind k;
    ASSERT_EQ(k.Load(), 0);
    StopSignal term;
    ASSERT_EQ(FirstCheck(k, term), 0);
    ASSERT_EQ(k.entries[0].cur, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(queue().Commands().size() - before, static_cast<size_t>(r.firstRequests));
    // Down, then alive again: each change is a message line and a record.
    k.entries[0].cur = 1;
    HandleStateChange(k, 0);
    k.entries[0].cur = 0;
    HandleStateChange(k, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(queue().Commands().size() - before, static_cast<size_t>(r.firstRequests + r.laterRequests));
    EXPECT_EQ(Records("DevMn_Service").size() - recBefore, (r.kindFirst || r.entryFirst) ? 3u : 2u);
    if (*r.expectedLine) {
      EXPECT_NE(DebugLog().find(r.expectedLine), std::string::npos);
    }
  }
}

TEST_F(Service, UnchangedStateWritesOnlyTheStatusFileAndCountsDowns) {
  Dat("DownNetID=0007\r\n", {"127.0.0.1,1,,x,0"});
  ServiceKind k;
  ASSERT_EQ(k.Load(), 0);
  auto& e = k.entries[0];
  e.prev = 1;
  const std::vector<std::pair<int, std::string>> steps = {{1, "=1,1,"}, {1, "=1,2,"}, {1, "=1,3,"}, {0, "=0,0,"}};
  for (const auto& [state, value] : steps) {
    e.cur = state;
    HandleStateChange(k, 0);
    EXPECT_NE(StatusFile().find("127.0.0.1_1" + value), std::string::npos) << StatusFile();
  }
  EXPECT_EQ(Count(MessageLog(), "-I "), 1u);  // only the change to alive
  EXPECT_TRUE(queue().Commands().empty());     // no AliveNetID
  e.down = 9999;
  e.cur = 1;
  HandleStateChange(k, 0);
  EXPECT_NE(StatusFile().find("127.0.0.1_1=1,9999,"), std::string::npos);
}

TEST_F(Service, RefusedRequestLeavesNoFilesAndIsNotRetried) {
  queue().SetAccept(false);
  Write(Install() / "data/img.bmp", "BM");
  Dat("DownNetID=0007\r\nDownDtopFrame=2\r\nDownDtopImage=" + (Install() / "data/img.bmp").string() + "\r\n",
      {"127.0.0.1,1,,x,0"});
  ServiceKind k;
  ASSERT_EQ(k.Load(), 0);
  k.entries[0].prev = 0;
  k.entries[0].cur = 1;
  HandleStateChange(k, 0);
  EXPECT_TRUE(queue().Commands().empty());
  EXPECT_EQ(TempFiles(), 0u);  // neither the message file nor the image copy
  const std::string dbg = DebugLog();
  const size_t at = dbg.find("ServMon_Notify: MkCmd_MakeCommandExecuteFile() error.");
  ASSERT_NE(at, std::string::npos) << dbg;
  EXPECT_NE(dbg.find(" -fr2 ", at), std::string::npos);
  EXPECT_EQ(k.entries[0].prev, 1);
}

TEST_F(Service, MissingTemplateLeavesTheStateAndNoFile) {
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "service/data/Template/$alivechk.txt"));
  Dat("", {Alive("agent-pw", "x")});
  ServiceKind k;
  ASSERT_EQ(k.Load(), 0);
  k.entries[0].cur = 0;
  StopSignal term;
  EXPECT_EQ(k.Query(0, term), -1);
  EXPECT_EQ(k.entries[0].cur, 0);
  EXPECT_EQ(TempFiles(), 0u);
  EXPECT_NE(DebugLog().find("Make_KeepAlive_SendFile: Fail in Copy File."), std::string::npos);
  EXPECT_EQ(SequentialPass(k, term), 0);  // skipped; the kind goes on
}

}  // namespace

namespace {

// A listening socket on a free loopback port that never accepts: connects
// get in through the backlog and nothing ever answers.
struct SilentListener {
  int fd = -1, port = 0;
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(fd, 8);
  }
  ~SilentListener() { ::close(fd); }
};

// Takes each connection and ends it at once with a reset.
struct RefusingListener : SilentListener {
  std::atomic<bool> stop{false};
  std::thread t;
  RefusingListener() {
    t = std::thread([this] {
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(c);
      }
    });
  }
  ~RefusingListener() {
    stop = true;
    t.join();
  }
};

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// A watched installation as korvinit made it, with its real agent: the
// check is answered and leaves nothing in its boxes; a check the agent reads
// and refuses (its port full from this address) is a running agent, named;
// an agent gone, and a port where nothing answers, are down, each named.
TEST_F(Service, ARealAgentIsAskedAndOnlyADownOneCountsAsDown) {
  fs::copy_file(korv::test::BuiltProgram("sendnotify"), Install() / "program/sendnotify");
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  const fs::path root = Install().parent_path() / "main-root", main = Install().parent_path() / "main-install";
  o.env = {{"KORVANE_SYSROOT", root.string()}};
  {
    auto k = korv::Process::Spawn({korv::test::BuiltProgram("korvinit").string(), "create", main.string()}, o);
    ASSERT_TRUE(k);
    ASSERT_EQ(korv::test::EndCode(*k, 60000), 0);
  }
  // Deliberately not the default port: tests run side by side.
  const int port = korv::test::FreePort();
  fs::create_directories(main / "service/lib/Network");
  ASSERT_TRUE(korv::profile::WriteString((main / "service/lib/Network/network.dat").string(), "Own", "Addr",
                                         "127.0.0.1:" + std::to_string(port)));
  auto agent = korv::Process::Spawn({korv::test::BuiltProgram("agentsvc").string()}, o);
  ASSERT_TRUE(agent);
  const fs::path netlog = main / "log/netrecv.log";
  auto netLog = [&] { return fs::exists(netlog) ? korv::test::ReadFileBytes(netlog) : std::string(); };
  ASSERT_TRUE(WaitFor([&] { return netLog().find("Receive Thread Start.") != std::string::npos; },
                      std::chrono::seconds(60)))
      << netLog();

  SilentListener silent;
  // The entry's password is this watcher's own: the agent needs none for the check.
  Dat("DownNetID=0007\r\nAliveNetID=0008\r\n",
      {"127.0.0.1," + std::to_string(port) + "," + Enc("not-the-agents") + ",main,0",
       "127.0.0.1," + std::to_string(silent.port) + ",,silent,0"});
  auto pass = [&](bool parallel) {
    ServiceKind k;
    EXPECT_EQ(k.Load(), 0);
    StopSignal term;
    if (parallel) {
      k.parm.monitorType = 2;
      k.parm.monitorCount = 2;
      for (auto& e : k.entries) e.prev = e.cur = 0;
      EXPECT_EQ(k.Parallel(term), 0);
    } else {
      EXPECT_EQ(FirstCheck(k, term), 0);
    }
    return std::make_pair(k.entries[0].cur, k.entries[1].cur);
  };
  const std::string at = "サービス稼動監視: 127.0.0.1," + std::to_string(port);
  const std::string silentAt = "サービス稼動監視: 127.0.0.1," + std::to_string(silent.port);
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel pass" : "in this thread");
    const size_t before = MessageLog().size();
    EXPECT_EQ(pass(parallel), std::make_pair(0, 1));
    EXPECT_EQ(MessageLog().find(at, before), std::string::npos) << MessageLog();
  }
  EXPECT_NE(MessageLog().find(silentAt + " が稼動確認に時間内に応答しません。停止中とみなします"), std::string::npos)
      << MessageLog();
  EXPECT_EQ(Count(netLog(), "Alive Check Answered. Peer[127.0.0.1:"), 2u) << netLog();
  // Give the agent's watchers their rounds: nothing turns up in its boxes.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (const char* box : {"mail/InBox", "mail/TempAgent"})
    for (const auto& e : fs::directory_iterator(main / box)) EXPECT_FALSE(e.is_regular_file()) << e.path();

  // Eight messages from this address whose wrong passwords the agent is
  // waiting out (its earlier wrong ones slow the address) hold no place
  // against the check: it ends the oldest of them and is answered.
  // Deliberately not the installation's: an agent password, so that the
  // agent checks the messages' passwords at all (none set, it refuses them
  // at once).
  {
    // Enciphered under that installation's own key, as its settings are.
    std::string stored;
    ASSERT_EQ(korv::strcipher::EncodeWithKey(root / "strcipher.key", "main-agent-pw", stored), 0);
    ASSERT_TRUE(korv::profile::WriteString((main / "service/lib/Network/network.dat").string(), "Common", "Password",
                                           stored));
    auto wrong = [&] {
      const int fd = ConnectTo(port);
      const std::string text = "Subject: guess\n\nbody\nnot-the-password\n";
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      return fd;
    };
    auto ended = [](int fd) {
      char c[64];
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, 20000) > 0 && ::recv(fd, c, sizeof c, 0) > 0) {
      }
      ::close(fd);
    };
    for (int i = 0; i < 5; ++i) ended(wrong());
    std::vector<int> busy;
    for (int i = 0; i < 8; ++i) busy.push_back(wrong());
    for (int fd : busy) ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t before = MessageLog().size();
    EXPECT_EQ(pass(false).first, 0);
    for (int fd : busy) ::close(fd);
    EXPECT_NE(netLog().find("Message Refused : dropped for another while its address's wrong passwords were waited "
                            "out. Peer[127.0.0.1:"),
              std::string::npos)
        << netLog();
    EXPECT_EQ(MessageLog().find(at, before), std::string::npos) << MessageLog();
  }
  // A check that is taken and refused with a reset, as a door with every
  // place being served refuses it, is a running agent, named. A stand-in:
  // the agent's door refuses only then.
  {
    RefusingListener refusing;
    const std::string refusingAt = "サービス稼動監視: 127.0.0.1," + std::to_string(refusing.port);
    Dat("DownNetID=0007\r\nAliveNetID=0008\r\n",
        {"127.0.0.1," + std::to_string(refusing.port) + "," + Enc("not-the-agents") + ",refusing,0",
         "127.0.0.1," + std::to_string(silent.port) + ",,silent,0"});
    EXPECT_EQ(pass(false).first, 0);
    EXPECT_NE(MessageLog().find(refusingAt + " のエージェントが稼動確認を拒否しました(接続数の上限など)。稼動中とみなします"),
              std::string::npos)
        << MessageLog();
  }
  Dat("DownNetID=0007\r\nAliveNetID=0008\r\n",
      {"127.0.0.1," + std::to_string(port) + "," + Enc("not-the-agents") + ",main,0",
       "127.0.0.1," + std::to_string(silent.port) + ",,silent,0"});

  // The agent ends: nothing listens there, in either pass.
  agent->Terminate(10000, SIGTERM);
  agent.reset();
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel pass" : "in this thread");
    EXPECT_EQ(pass(parallel).first, 1);
  }
  EXPECT_EQ(Count(MessageLog(), at + " で稼動確認を受けるエージェントがいません(接続拒否)。停止中とみなします"), 1u)
      << MessageLog();
  EXPECT_EQ(DebugLog().find("not-the-agents"), std::string::npos);
}
