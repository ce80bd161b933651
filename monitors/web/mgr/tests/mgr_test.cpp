// webmonmgr with the real webcapture and webfilter: both started with its
// pid, a program that ends is started again, and the end through the end
// event on SIGTERM or on the product's stop event.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>

#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "webtest.h"

namespace korv::webmon::test {
namespace {

using namespace std::chrono_literals;
using korv::test::WaitFor;

// A plain substring search: text is found wherever it stands in the log, whatever comes before or
// after it.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Mgr : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    if (!EnterPrivateNetwork()) GTEST_SKIP() << "needs root for a network namespace and raw capture";
    // One group on the loopback address. It gives no SrcPort and no DstAddr, so the capture takes
    // all ports and addresses.
    WriteDefinition(Install(), "[_$WebSrvMonCmn]\nMonGroupCount=1\n[w1]\nId=w1\nInterfaceString=127.0.0.1\n");
  }
  void TearDown() override {
    // mgr_ is null when SetUp skipped the test. A manager left by a failed check gets 30 seconds
    // to end its children before it is killed.
    if (mgr_ && mgr_->IsRunning()) {
      mgr_->Kill(SIGTERM);
      if (!mgr_->Wait(30000)) mgr_->Kill(SIGKILL);
    }
    KorvTest::TearDown();
  }
  void Start() {
    SpawnOptions o;
    o.stdoutSpec = StdioSpec::Null();
    mgr_ = Process::Spawn({korv::test::BuiltProgram("webmonmgr").string()}, o);
    ASSERT_TRUE(mgr_);
  }
  static std::string MgrLog() { return korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "webmonmgr.log")); }
  // The pids come from the manager's log in the order of the starts, so a restart adds a second
  // entry and [0] stays the first process.
  static std::vector<pid_t> Started(const char* name) {
    std::vector<pid_t> out;
    const std::string log = MgrLog();
    const std::regex re(std::string(name) + ": started \\(pid (\\d+)\\)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
      out.push_back(std::stoi((*it)[1]));
    return out;
  }
  // The kernel ends each argument with a null byte. With these turned into spaces the last
  // argument has a space after it too, so " -i 123 " can match at the end but not inside 1234.
  static std::string CmdLine(pid_t pid) {
    std::string s = korv::test::ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : s)
      if (c == '\0') c = ' ';
    return s;
  }
  // Each program is known to be ready by its own log line: the capture has opened its device and
  // the public log names group w1. A signal sent earlier could meet a program that is still
  // starting.
  bool BothRunning() {
    return WaitFor([] { return Has(DebugLog("kvwebdbgcap.log"), "Capture device [lo]") && Has(PublicLog(), "2055-I [w1]"); },
                   20s);
  }
  std::unique_ptr<Process> mgr_;
};

TEST_F(Mgr, StartsBothWithItsPidRestartsAndEndsThem) {
  Start();
  ASSERT_TRUE(BothRunning()) << MgrLog() << DebugLog("kvwebdbgcap.log");
  const std::string me = " -i " + std::to_string(mgr_->Pid()) + " ";
  ASSERT_EQ(Started("webcapture").size(), 1u);
  ASSERT_EQ(Started("webfilter").size(), 1u);
  EXPECT_TRUE(Has(CmdLine(Started("webcapture")[0]), me)) << CmdLine(Started("webcapture")[0]);
  EXPECT_TRUE(Has(CmdLine(Started("webfilter")[0]), me));
  // A program that ends by itself is started again.
  ASSERT_EQ(::kill(Started("webfilter")[0], SIGKILL), 0);
  // Two entries mean the first start and the one after the kill.
  ASSERT_TRUE(WaitFor([] { return Started("webfilter").size() == 2; }, 15s)) << MgrLog();
  mgr_->Kill(SIGTERM);
  auto st = mgr_->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_TRUE(Has(MgrLog(), "webcapture: ended (0).")) << MgrLog();
  EXPECT_TRUE(Has(MgrLog(), "webfilter: ended (0).")) << MgrLog();
  EXPECT_TRUE(Has(DebugLog("kvwebdbgcap.log"), "TMain :Signaled.[Korvane_WebSrvMonSvc_Notify_Event_End]"));
}

TEST_F(Mgr, EndsOnTheProductStopEvent) {
  // Created before the manager starts, as the test expects the log to say that it runs under the
  // product.
  auto stop = NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  ASSERT_TRUE(stop);
  Start();
  ASSERT_TRUE(BothRunning()) << MgrLog();
  stop->Set();
  auto st = mgr_->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_TRUE(Has(MgrLog(), "started under the product."));
  EXPECT_TRUE(Has(MgrLog(), "webfilter: ended (0).")) << MgrLog();
}

}  // namespace
}  // namespace korv::webmon::test
