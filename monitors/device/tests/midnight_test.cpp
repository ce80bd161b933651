// The daily restart under a moved clock (faketime, sixty times faster):
// devmonsvc started at 23:49:50 ends itself at midnight with exit code 1
// after saving its states; the device goes down while it is away; the
// start with "-R" takes the saved states back and notifies the change
// exactly once. A check that hangs does not hold the restart beyond its
// bound.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "agent_catcher.h"
#include "devmon_fixture.h"
#include "korv/process.h"
#include "korv/test/fakeclock.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "queue_standin.h"
#include "strcipher.h"

namespace {

using devmontest::DevMonTest;
namespace fs = std::filesystem;
using korv::test::WaitFor;

class Midnight : public DevMonTest {
 protected:
  // The faked clock also shortens every wait of the program; the keep-alive
  // check program runs on the real clock (below), so its 5 s time-outs stay
  // 5 s on a loaded machine.
  static constexpr int kSpeed = 15;
  void TearDown() override {
    if (proc_ && proc_->IsRunning()) proc_->Kill(SIGKILL);
    q_.reset();
    catcher_.Stop();
    DevMonTest::TearDown();
  }
  std::unique_ptr<korv::Process> Start(const std::string& fakeStart, const std::vector<std::string>& args,
                                       bool realMonotonic = false) {
    std::vector<std::string> argv{korv::test::BuiltProgram("devmonsvc").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions o;
    o.env = korv::test::FakeClockEnv(fakeStart + " x" + std::to_string(kSpeed));
    o.env.emplace_back("TZ", "UTC");
    // Only devmonsvc's clock is moved: under it the check program's answer
    // time-out lasted 5 s / speed, and a live agent answering later on a
    // busy machine read as down.
    o.env.emplace_back("FAKETIME_SKIP_CMDS", "sendnotify");
    // The faked monotonic clock carries the date's offset, which the
    // kernel's timed waits on that clock do not see.
    if (realMonotonic) o.env.emplace_back("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    return korv::Process::Spawn(argv, o);
  }
  std::string Value(const std::string& key) const {
    return korv::profile::ReadString((Lib() / "DevMon_Status.dat").string(), "SERVICE", key, "");
  }
  devmontest::AgentCatcher catcher_;
  std::unique_ptr<korv::montest::QueueStandIn> q_;
  std::unique_ptr<korv::Process> proc_;
};

TEST_F(Midnight, ADeviceThatWentDownAcrossTheRestartIsNotifiedOnce) {
  std::string pw;
  ASSERT_EQ(korv::strcipher::Encode("agent-pw", pw), 0);
  Write(Install() / "service/lib/Network/network.dat", "[Common]\r\nPassword=" + pw + "\r\n");
  ASSERT_TRUE(catcher_.Start());
  q_ = std::make_unique<korv::montest::QueueStandIn>();
  ASSERT_TRUE(q_->Ok());
  const std::string key = "127.0.0.1_" + std::to_string(catcher_.Port());
  Write(Lib() / "DevMon.dat", "[SERVICE]\r\nEntryCount=1\r\nMonitorType=1\r\nMonitorInterval=1\r\n"
                              "DownNetID=0007\r\nAliveNetID=0008\r\nEntry_0=127.0.0.1," +
                                  std::to_string(catcher_.Port()) + "," + pw + ",mid,0\r\n");
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  ASSERT_TRUE(stop);

  // 610 s to midnight at fifteen times the speed: about forty seconds.
  proc_ = Start("@2026-12-18 23:49:50", {});
  ASSERT_TRUE(proc_);
  auto st = proc_->Wait(90000);
  ASSERT_TRUE(st) << DebugLog();
  EXPECT_EQ(st->ShellCode(), 1) << DebugLog();
  const std::string first = DebugLog();
  EXPECT_NE(first.find("[msec]. tm[2026/12/19 00:00:00]"), std::string::npos) << first;
  EXPECT_NE(first.find("devmonsvc_Main: Wait End Event Timeout. Restart!"), std::string::npos);
  EXPECT_GE(Count(first, "Get_Service_Status: Completed."), 3u);  // the first check and passes
  EXPECT_EQ(Value(key).substr(0, 4), "0,0,");  // saved at the end
  EXPECT_TRUE(q_->Commands().empty());

  // Down while no monitor runs; the restart start finds the change.
  catcher_.Stop();
  proc_ = Start("@2026-12-19 00:00:05", {"-R"});
  ASSERT_TRUE(proc_);
  ASSERT_TRUE(q_->WaitCount(1, 60000)) << DebugLog();
  // More passes: the state stays down, nothing more is sent.
  ASSERT_TRUE(WaitFor([&] { return Value(key).substr(0, 4) == "1,4,"; }, std::chrono::seconds(60)))
      << Value(key) << DebugLog();
  stop->Set();
  st = proc_->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  const auto cmds = q_->Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].argv.back(), "0007");
  EXPECT_EQ(Count(MessageLog(), "1101-I ×,Service,127.0.0.1,"), 1u) << MessageLog();
  EXPECT_EQ(Count(MessageLog(), "-I "), 1u);
}


// A mail server that takes the connection and never answers, with time-outs
// of weeks: the restart still ends within the bound, with a log line and
// exit code 1, and the kinds that ended have saved their states.
TEST_F(Midnight, AHangingCheckDoesNotHoldTheRestart) {
  std::string pw;
  ASSERT_EQ(korv::strcipher::Encode("agent-pw", pw), 0);
  Write(Install() / "service/lib/Network/network.dat", "[Common]\r\nPassword=" + pw + "\r\n");
  ASSERT_TRUE(catcher_.Start());
  // The kernel completes the connection from the backlog; nothing is sent.
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{lfd};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 8), 0);
  socklen_t n = sizeof a;
  ASSERT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &n), 0);
  std::string popPw;
  ASSERT_EQ(korv::strcipher::Encode("pop-pw", popPw), 0);
  Dword("Setting\\DevMon", "ConnectTimeout", 2000000000);
  Dword("Setting\\DevMon", "IOTimeout", 2000000000);
  const std::string key = "127.0.0.1_" + std::to_string(catcher_.Port());
  Write(Lib() / "DevMon.dat",
        "[SERVICE]\r\nEntryCount=1\r\nMonitorType=1\r\nMonitorInterval=1\r\nEntry_0=127.0.0.1," +
            std::to_string(catcher_.Port()) + "," + pw + ",mid,0\r\n"
            "[MSERV]\r\nEntryCount=1\r\nMonitorType=1\r\nMonitorInterval=1\r\n"
            "Entry_0=2,0,,25,0,,110,,,127.0.0.1," + std::to_string(ntohs(a.sin_port)) + ",taro," + popPw +
            ",hang,1,1,1,1\r\n");
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  ASSERT_TRUE(stop);

  proc_ = Start("@2026-12-18 23:49:50", {}, true);
  ASSERT_TRUE(proc_);
  ASSERT_TRUE(WaitFor([&] { return DebugLog().find("Wait End Event Timeout. Restart!") != std::string::npos; },
                      std::chrono::seconds(90)))
      << DebugLog();
  const auto t0 = std::chrono::steady_clock::now();
  auto st = proc_->Wait(30000);
  ASSERT_TRUE(st) << "the restart waited for the hanging check\n" << DebugLog();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_EQ(st->ShellCode(), 1) << DebugLog();
  const std::string log = DebugLog();
  EXPECT_NE(log.find("devmonsvc_Main: 1 kind thread(s) did not end within 10 s; the process ends without them."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("devmonsvc ended"), std::string::npos);
  EXPECT_EQ(Value(key).substr(0, 4), "0,0,") << StatusFile();
}

}  // namespace
