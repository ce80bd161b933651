// netmonsvc as a real process on the real pipe: first against a service end
// held by the test (set-up records, status checks, stop), then on its road
// from korvanesvc and alertcore to the line daemon double, with hosts
// behind veth pairs in a private network namespace and with a node
// manager plugin over a fixture database.
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commiolib.h"
#include "csvread.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvrecords/irb.h"
#include "korvrecords/mrb.h"
#include "korvrecords/nrb.h"
#include "logcore.h"
#include "regreadlib.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

const std::string kRoot = std::string(korv::reg::kProductRoot);

void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
}
std::string Read(const fs::path& p) {
  return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
}
void Key(const std::string& sub, const std::string& name, const std::string& value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(kRoot + "\\" + sub, k), korv::reg::Status::Ok);
  k->SetString(name, value);
}
void Key(const std::string& sub, const std::string& name, uint32_t value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(kRoot + "\\" + sub, k), korv::reg::Status::Ok);
  k->SetDword(name, value);
}
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
template <typename F>
bool Has(F text, const std::string& what, size_t times = 1, int seconds = 30) {
  return WaitFor([&] { return Count(text(), what) >= times; }, std::chrono::seconds(seconds));
}
int Run(const std::vector<std::string>& argv) {
  auto p = korv::Process::Spawn(argv);
  if (!p) return -1;
  auto st = p->Wait(30000);
  return st ? st->ShellCode() : -1;
}

class NetMonBase : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::RecordsOn("network"));
    Key("Config", "ping_retry", 1u);
  }
  std::string DebugLog() const { return Read(korv::logcore::LogFilePath("vevova")); }
  std::string PublicLog() const { return Read(korv::logcore::LogFilePath("Netmon")); }
  std::string NetWatch() const { return Read(Install() / "log" / "netwatch.dat"); }
  std::vector<std::vector<std::string>> Records() const {
    std::vector<std::vector<std::string>> rows;
    for (auto& e : fs::directory_iterator(Install() / "Record")) {
      auto text = korvstats_test::DecodeCp932WithIconv(e.path());
      if (!text) continue;
      auto parsed = korvstats_test::ParseCsv(*text);
      if (parsed)
        for (auto& r : *parsed)
          if (r.size() == 6) rows.push_back(r);
    }
    return rows;
  }
};

// ---------------------------------------------------------------------------
// netmonsvc alone; the test holds the service's end of the pipe.

class NetMonPipe : public NetMonBase {
 protected:
  void SetUp() override {
    NetMonBase::SetUp();
    stop_ = KOROpenEvent("KorvaneServiceStopEvent", 1);
    ASSERT_GE(stop_, 0);
  }
  void TearDown() override {
    if (mon_ && mon_->IsRunning()) mon_->Terminate(5000, SIGKILL);
    if (pipe_ >= 0) KORClosePipe(pipe_);
    if (stop_ >= 0) KORCloseEvent(stop_);
    NetMonBase::TearDown();
  }
  void Start() {
    ASSERT_NE(KORWriteServiceIniFile(), 0);
    const char* step = nullptr;
    pipe_ = KORCreatePipe(KORV_IRB_PIPE_NAME, KORV_IRB_SIZE, 0, &step);
    ASSERT_GE(pipe_, 0) << (step ? step : "");
    korv::SpawnError err;
    mon_ = korv::Process::Spawn({BuiltProgram("netmonsvc").string()}, {}, &err);
    ASSERT_TRUE(mon_) << err.Message();
  }
  // The next record from the monitor, within the time.
  bool Next(KorvIrb& irb, int seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      KorSimFdSet set;
      KOR_SIM_FD_ZERO(&set);
      KOR_SIM_FD_SET(pipe_, &set);
      timeval tv{0, 200000};
      int r = KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv);
      if (r < 0) return false;
      if (r == 0 || !KOR_SIM_FD_ISSET(pipe_, &set)) continue;
      return KOR_SIM_READ(pipe_, &irb, sizeof irb) == static_cast<int>(sizeof irb);
    }
    return false;
  }
  bool Send(int32_t kind, const std::string& name, const std::string& address) {
    KorvIrb irb{};
    irb.irb_type = kind;
    std::snprintf(irb.HostName, sizeof irb.HostName, "%s", name.c_str());
    std::snprintf(irb.IPHostName, sizeof irb.IPHostName, "%s", address.c_str());
    return KOR_SIM_WRITE(pipe_, &irb, sizeof irb) == static_cast<int>(sizeof irb);
  }
  int Ended(int seconds) {
    auto st = mon_->Wait(static_cast<uint32_t>(seconds) * 1000);
    return st ? st->ShellCode() : -1;
  }
  static int32_t Code(const KorvIrb& irb) {
    int32_t c = 0;
    std::memcpy(&c, irb.irb_result, sizeof c);
    return c;
  }

  int pipe_ = -1, stop_ = -1;
  std::unique_ptr<korv::Process> mon_;
};

// Status checks only: kind 5 is ignored, kinds 2 and 3 are answered with the
// host's code (3 also writes its record); the stop event ends the program.
TEST_F(NetMonPipe, StatusChecksWithoutPolling) {
  ASSERT_TRUE(korv::test::NetMonValue("NetMonAction", 1));
  ASSERT_TRUE(korv::test::NetMonValue("NetMonTimeOut", 1));
  Start();
  KorvIrb irb{};
  ASSERT_TRUE(Next(irb)) << DebugLog();
  EXPECT_EQ(irb.irb_type, KORV_IRB_SETUP);
  EXPECT_EQ(irb.irb_status, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(irb.irb_result)),
            BuiltProgram("netmonsvc").string() + " setup completed.");

  ASSERT_TRUE(Send(5, "ignored", "127.0.0.1"));
  ASSERT_TRUE(Send(KORV_IRB_STATUS_CHECK, "localhost", "127.0.0.1"));
  ASSERT_TRUE(Next(irb)) << DebugLog();
  EXPECT_EQ(irb.irb_type, KORV_IRB_STATUS_CHECK);
  EXPECT_STREQ(irb.HostName, "localhost");
  EXPECT_STREQ(irb.IPHostName, "127.0.0.1");
  EXPECT_EQ(Code(irb), 4);
  EXPECT_TRUE(Records().empty());

  // A host text that fills its field is cut, not over-read.
  KorvIrb big{};
  big.irb_type = KORV_IRB_RECORD;
  std::memset(big.HostName, 'h', sizeof big.HostName);
  std::snprintf(big.IPHostName, sizeof big.IPHostName, "240.0.0.1");
  ASSERT_EQ(KOR_SIM_WRITE(pipe_, &big, sizeof big), static_cast<int>(sizeof big));
  ASSERT_TRUE(Next(irb)) << DebugLog();
  EXPECT_EQ(irb.irb_type, KORV_IRB_RECORD);
  EXPECT_EQ(std::string(irb.HostName), std::string(256, 'h'));
  EXPECT_EQ(Code(irb), 0);
  auto rows = Records();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 2, rows[0].end()),
            (std::vector<std::string>{std::string(256, 'h'), "240.0.0.1", "停止", "PING"}));
  EXPECT_NE(DebugLog().find("stachk request accept.[localhost,127.0.0.1]"), std::string::npos);
  EXPECT_EQ(DebugLog().find("ignored"), std::string::npos);
  EXPECT_FALSE(fs::exists(Install() / "log" / "netwatch.dat"));

  ASSERT_EQ(KORSetEvent(stop_), 1);
  EXPECT_EQ(Ended(15), 0);
  const std::string dbg = DebugLog();
  EXPECT_NE(dbg.find("netmonsvc.exe:SrvcStop Event Received."), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("main process end."), std::string::npos) << dbg;
}

// The node manager's library is needed and not named: set-up failed, code 37.
TEST_F(NetMonPipe, SetupFailsWithoutNodeManagerLibrary) {
  ASSERT_TRUE(korv::test::NetMonValue("NetMonType", 0));
  Start();
  KorvIrb irb{};
  ASSERT_TRUE(Next(irb)) << DebugLog();
  EXPECT_EQ(irb.irb_type, KORV_IRB_SETUP);
  EXPECT_EQ(irb.irb_status, -1);
  EXPECT_EQ(irb.irb_code, 37);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(irb.irb_result)),
            BuiltProgram("netmonsvc").string() + " setup failed.");
  EXPECT_EQ(Ended(70), 0);
  EXPECT_NE(DebugLog().find(":No specified OVW.DLL path."), std::string::npos) << DebugLog();
}

// The stop event while a cycle waits for echo replies ends the cycle and
// the program at once; Ctrl+C ends a program that only answers checks.
TEST_F(NetMonPipe, StopDuringACycleAndCtrlC) {
  ASSERT_TRUE(korv::test::NetMonValue("NetMonTimeOut", 10));
  Key("Config", "ping_retry", 3u);
  WriteCp932(Install() / "service/lib/NetMon/netmon_p.dat", "[G]\nID=doc\nZone=0\nHost1=doc,240.0.0.1\n");
  Start();
  KorvIrb irb{};
  ASSERT_TRUE(Next(irb));
  ASSERT_EQ(irb.irb_status, 0);
  ASSERT_TRUE(Has([&] { return DebugLog(); }, "---------- START PING ----------")) << DebugLog();
  EXPECT_NE(NetWatch().find("240.0.0.1=doc,5,,,doc"), std::string::npos) << NetWatch();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(KORSetEvent(stop_), 1);
  EXPECT_EQ(Ended(20), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));

  // Ctrl+C.
  KORResetEvent(stop_);
  KORClosePipe(pipe_);
  ASSERT_TRUE(korv::test::NetMonValue("NetMonAction", 1));
  Start();
  ASSERT_TRUE(Next(irb));
  ASSERT_EQ(irb.irb_status, 0);
  ASSERT_TRUE(mon_->SendConsoleCtrl());
  EXPECT_EQ(Ended(20), 0);
}

// ---------------------------------------------------------------------------
// The road through korvanesvc and alertcore.

// A private network namespace for this test process and the programs it
// starts, and a second one that holds the hosts, each behind a veth pair.
class HostNamespace {
 public:
  ~HostNamespace() {
    if (holder_) holder_->Terminate(2000, SIGKILL);
  }
  // False when namespaces are not open to this process (not root).
  bool Enter() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
    if (Run({kIp, "link", "set", "lo", "up"}) != 0) return false;
    holder_ = korv::Process::Spawn({"/usr/bin/unshare", "-n", "/bin/sleep", "3600"});
    if (!holder_) return false;
    pid_ = std::to_string(holder_->Pid());
    if (!korv::test::InOtherNetns(holder_->Pid())) return false;
    return In({kIp, "link", "set", "lo", "up"}) == 0;
  }
  // Host n answers at 10.77.<n>.2; our side is link m<n>.
  bool AddHost(int n) {
    const std::string m = "m" + std::to_string(n), h = "h" + std::to_string(n);
    const std::string net = "10.77." + std::to_string(n) + ".";
    return Run({kIp, "link", "add", m, "type", "veth", "peer", "name", h, "netns", pid_}) == 0 &&
           Run({kIp, "addr", "add", net + "1/24", "dev", m}) == 0 && Run({kIp, "link", "set", m, "up"}) == 0 &&
           In({kIp, "addr", "add", net + "2/24", "dev", h}) == 0 && In({kIp, "link", "set", h, "up"}) == 0;
  }
  bool Link(int n, bool up) { return Run({kIp, "link", "set", "m" + std::to_string(n), up ? "up" : "down"}) == 0; }

 private:
  static constexpr const char* kIp = "/usr/sbin/ip";
  int In(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/nsenter", "-t", pid_, "-n"});
    return Run(argv);
  }
  std::unique_ptr<korv::Process> holder_;
  std::string pid_;
};

class NetMonRoad : public NetMonBase {
 protected:
  void SetUp() override {
    NetMonBase::SetUp();
    program_ = Install() / "program";
    const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                         {"alertcore", "alertcore"},
                                                         {"alertcore_linedouble", "linedaemon"},
                                                         {"dialcmd", "dialcmd"},
                                                         {"netmonsvc", "netmonsvc"}};
    for (auto& [from, to] : files)
      fs::copy_file(BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(korv::test::NetMonValue("NetMonIvalTime", 1));
    ASSERT_TRUE(korv::test::NetMonValue("NetMonTimeOut", 1));
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    svc_.reset();
    ::unsetenv("KORV_OVW_DB");
    NetMonBase::TearDown();
  }
  void Start() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    ASSERT_TRUE(Has([&] { return SmainLog(); }, "main loop start.")) << SmainLog();
    ASSERT_TRUE(Has([&] { return SmainLog(); }, "setup completed.")) << SmainLog() << DebugLog();
  }
  int Stop() {
    svc_->Kill(SIGTERM);
    auto st = svc_->Wait(60000);
    return st ? st->ShellCode() : -1;
  }
  std::string SmainLog() const { return Read(Install() / "log" / "smain.log"); }
  std::string DaemonLog() const { return ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); }
  // A host request as a requester sends it: the host by name.
  static bool HostRequest(const std::string& host) {
    KorvNrb n{};
    n.nrb_type = KORV_NRB_TYPE_NOTIFY;
    n.nrb_netid = -1;
    n.nrb_spectime = -1;
    n.nrb_byhost = 1;
    (void)korv::records::SetFieldText(n.nrb_hostname, host.c_str());
    const char* step = nullptr;
    const int ch = KOROpenPipe(KORV_NRB_PIPE_NAME, KORV_NRB_SIZE, 1, &step);
    if (ch < 0) return false;
    return KOR_SIM_WRITE(ch, &n, KORV_NRB_SIZE) == KORV_NRB_SIZE;
  }

  fs::path program_;
  std::unique_ptr<korv::Process> svc_;
};

// A link taken down gives the host's change to the groups of Zone 0; a
// parent that is down holds its group back; a host request makes the
// service ask for the parent (kind 2) and for a record (kind 3).
TEST_F(NetMonRoad, HostsBehindVethPairs) {
  HostNamespace ns;
  if (!ns.Enter()) GTEST_SKIP() << "network namespaces need root";
  ASSERT_TRUE(ns.AddHost(1));  // alpha
  ASSERT_TRUE(ns.AddHost(2));  // gw, alpha's parent in G0
  WriteCp932(Install() / "service/lib/NetMon/netmon_p.dat",
             "[G0]\nID=behind gw\nZone=0\nUseMail=1\nMailAddr=g0@example.org\nHost1=alpha,10.77.1.2\n"
             "ParentCount=1\nParentNode0=gw,10.77.2.2\n"
             "[G1]\nID=alpha alone\nZone=0\nUseMail=1\nMailAddr=g1@example.org\nHost1=alpha,10.77.1.2\n");
  Start();
  ASSERT_TRUE(Has([&] { return NetWatch(); }, "10.77.1.2=alpha,4,")) << NetWatch() << DebugLog();

  // alpha's link down: both groups hear of it.
  ASSERT_TRUE(ns.Link(1, false));
  ASSERT_TRUE(Has([&] { return DaemonLog(); }, "mrb type=" + std::to_string(KORV_MRB_MAIL), 2))
      << DaemonLog() << SmainLog() << DebugLog();
  EXPECT_EQ(Count(SmainLog(), "irb read. Key=[G0] HostName=[alpha]"), 1u) << SmainLog();
  EXPECT_EQ(Count(SmainLog(), "irb read. Key=[G1] HostName=[alpha]"), 1u) << SmainLog();
  EXPECT_TRUE(Has([&] { return NetWatch(); }, "10.77.1.2=alpha,0,")) << NetWatch();
  EXPECT_NE(NetWatch().find(",alpha alone"), std::string::npos) << NetWatch();

  // alpha back (code 4, no group of that zone); then gw down, then alpha
  // down again: G0 is held back by its parent, G1 is told.
  ASSERT_TRUE(ns.Link(1, true));
  ASSERT_TRUE(Has([&] { return NetWatch(); }, "10.77.1.2=alpha,4,")) << NetWatch();
  ASSERT_TRUE(ns.Link(2, false));
  ASSERT_TRUE(Has([&] { return PublicLog(); }, "ホスト gw の状態が 停止")) << PublicLog();
  ASSERT_TRUE(ns.Link(1, false));
  ASSERT_TRUE(Has([&] { return SmainLog(); }, "irb read. Key=[G1] HostName=[alpha]", 2)) << SmainLog();
  ASSERT_TRUE(Has([&] { return DaemonLog(); }, "mrb type=" + std::to_string(KORV_MRB_MAIL), 3)) << DaemonLog();
  EXPECT_EQ(Count(SmainLog(), "irb read. Key=[G0]"), 1u) << SmainLog();
  EXPECT_NE(DebugLog().find("ParentHost=[gw,10.77.2.2] is 0"), std::string::npos) << DebugLog();

  // A host request for alpha: the service asks for gw (down: G0 is not
  // notified) and, as "network" records are kept, for alpha's record.
  const size_t recordsBefore = Records().size();
  ASSERT_TRUE(HostRequest("alpha"));
  ASSERT_TRUE(Has([&] { return DebugLog(); }, "stachk request accept.[gw,10.77.2.2]")) << DebugLog() << SmainLog();
  ASSERT_TRUE(Has([&] { return DebugLog(); }, "stachk request accept.[alpha,10.77.1.2]")) << DebugLog();
  ASSERT_TRUE(Has([&] { return SmainLog(); }, "ParentHost=[gw,10.77.2.2] is 0")) << SmainLog();
  ASSERT_TRUE(WaitFor([&] { return Records().size() > recordsBefore; }, std::chrono::seconds(20)));
  EXPECT_TRUE(Has([&] { return DaemonLog(); }, "mrb type=" + std::to_string(KORV_MRB_MAIL), 4)) << DaemonLog();
  auto rows = Records();
  EXPECT_EQ(std::vector<std::string>(rows.back().begin() + 2, rows.back().end()),
            (std::vector<std::string>{"alpha", "10.77.1.2", "停止", "PING"}));

  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(DebugLog().find("netmonsvc.exe:SrvcStop Event Received."), std::string::npos) << DebugLog();
}

// ping_retry 0 still sends one echo: a host that answers reads up, and its
// change is reported once.
TEST_F(NetMonRoad, NoRetriesIsOneAttempt) {
  HostNamespace ns;
  if (!ns.Enter()) GTEST_SKIP() << "network namespaces need root";
  ASSERT_TRUE(ns.AddHost(1));
  Key("Config", "ping_retry", 0u);
  WriteCp932(Install() / "service/lib/NetMon/netmon_p.dat",
             "[G1]\nID=alpha alone\nZone=0\nUseMail=1\nMailAddr=g1@example.org\nHost1=alpha,10.77.1.2\n");
  Start();
  ASSERT_TRUE(Has([&] { return NetWatch(); }, "10.77.1.2=alpha,4,")) << NetWatch() << DebugLog();
  // Up for several cycles: no change is told.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(Count(SmainLog(), "irb read. Key=[G1] HostName=[alpha]"), 0u) << SmainLog();
  ASSERT_TRUE(ns.Link(1, false));
  ASSERT_TRUE(Has([&] { return SmainLog(); }, "irb read. Key=[G1] HostName=[alpha]")) << SmainLog() << DebugLog();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(Count(SmainLog(), "irb read. Key=[G1] HostName=[alpha]"), 1u) << SmainLog();
  EXPECT_EQ(Stop(), 0);
}

// States from the node manager's database, through a plugin built here.
TEST_F(NetMonRoad, NodeManagerPlugin) {
  const fs::path db = inst_->Base() / "ovw.db";
  std::ofstream(db) << "1|10.9.9.1|1|2\n";
  ::setenv("KORV_OVW_DB", db.c_str(), 1);
  ASSERT_TRUE(korv::test::NetMonValue("NetMonType", 0));
  ASSERT_TRUE(korv::test::NodeManagerPlugin(KORV_OVW_FIXTURE_DIR));
  WriteCp932(Install() / "service/lib/NetMon/netmon_o.dat",
             "[N0]\nID=managed\nZone=0\nUseMail=1\nMailAddr=ops@example.org\nHost1=router,10.9.9.1\n");
  Start();
  ASSERT_TRUE(Has([&] { return NetWatch(); }, "10.9.9.1=router,4,")) << NetWatch() << DebugLog();
  std::ofstream(db) << "1|10.9.9.1|1|4\n";
  ASSERT_TRUE(Has([&] { return SmainLog(); }, "irb read. Key=[N0] HostName=[router]")) << SmainLog() << DebugLog();
  ASSERT_TRUE(Has([&] { return DaemonLog(); }, "mrb type=" + std::to_string(KORV_MRB_MAIL))) << DaemonLog();
  auto rows = Records();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(std::vector<std::string>(rows.back().begin() + 2, rows.back().end()),
            (std::vector<std::string>{"router", "10.9.9.1", "停止", "Polling"}));
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
