// The power monitor on the service's road: korvanesvc starts alertcore,
// which starts powermonsvc (its definition file counts a group) and the
// command queue receiver. The group's computer is the far end of a veth
// pair in a network namespace of its own; when that link goes down the
// next cycle sees the computer stopped: Wake-on-LAN reaches a socat
// listener, the mail request reaches the line daemon double through
// alertcore, the event line is recorded, the status record changes and a
// viewer of the status channel is told.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvpowermon/statusfile.h"
#include "korvpowermon/viewer.h"
#include "korvrecords/mrb.h"
#include "localsock.h"
#include "logcore.h"
#include "peers.h"

namespace {

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

class Road : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
    ASSERT_TRUE(powerpeers::AddBroadcastRoute());
    program_ = Install() / "program";
    for (const char* d : {"temp", "program", "data", "service/lib/PowerMon"})
      fs::create_directories(Install() / d);
    const std::pair<const char*, const char*> files[] = {
        {"korvanesvc", "korvanesvc"}, {"alertcore", "alertcore"}, {"alertcore_linedouble", "linedaemon"},
        {"dialcmd", "dialcmd"},       {"mncmdsvc", "mncmdsvc"},   {"powermonsvc", "powermonsvc"}};
    for (auto& [from, to] : files)
      fs::copy_file(BuiltProgram(from), program_ / to, fs::copy_options::overwrite_existing);
    // The far end: a namespace of its own holding one end of the pair.
    korv::SpawnOptions opt;
    peer_ = korv::Process::Spawn({"unshare", "-n", "sleep", "600"}, opt);
    ASSERT_TRUE(peer_);
    const std::string pid = std::to_string(peer_->Pid());
    // Only once the peer is in its own namespace: before, its end of the
    // pair would stay in ours.
    ASSERT_TRUE(korv::test::InOtherNetns(peer_->Pid()));
    ASSERT_TRUE(WaitFor([&] { return Sh("ip link add pmr0 type veth peer name pmr1 netns " + pid) == 0; },
                        std::chrono::seconds(30)));
    ASSERT_EQ(Sh("ip addr add 10.77.0.1/24 dev pmr0"), 0);
    ASSERT_EQ(Sh("ip link set pmr0 up"), 0);
    ASSERT_EQ(Sh("nsenter -t " + pid + " -n ip addr add 10.77.0.2/24 dev pmr1"), 0);
    ASSERT_EQ(Sh("nsenter -t " + pid + " -n ip link set pmr1 up"), 0);
    ASSERT_TRUE(WaitFor([] { return Sh("ping -c1 -W1 10.77.0.2") == 0; }, std::chrono::seconds(10)));
    // Wake-on-LAN listener: every datagram to UDP port 9 into one file.
    wol_ = Install() / "wol.bin";
    socat_ = korv::Process::Spawn({"socat", "-u", "UDP4-RECV:9,reuseaddr", "OPEN:" + wol_.string() + ",creat,append"},
                                  opt);
    ASSERT_TRUE(socat_);
  }
  void TearDown() override {
    if (viewer_) Korv_LSock_Close(viewer_);
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    for (auto* p : {&socat_, &peer_})
      if (*p && (*p)->IsRunning()) (*p)->Kill(SIGKILL);
    KorvTest::TearDown();
  }
  static void Key(const std::string& sub, const std::string& name, const std::string& value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetString(name, value);
  }
  void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << korv::codec::TextToCp932(text);
  }
  static std::string Read(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  std::string OpLog() const { return Read(korv::logcore::LogFilePath("PowerMon")); }
  std::string DebugLog() const { return Read(korv::logcore::LogFilePath("System", "pwcmondbg.log")); }
  std::string SmainLog() const { return Read(Install() / "log" / "smain.log"); }
  std::string DaemonLog() const { return ReadFileBytes(SysRoot() / "linedouble" / "daemon1.log"); }
  korv::powermon::StatusRecord Rec0() const {
    korv::powermon::StatusRecord r{};
    const std::string b = ReadFileBytes(Install() / "statusview" / "PowerMon0007.dat");
    if (b.size() >= 32) std::memcpy(&r, b.data(), 32);
    return r;
  }
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      if (e.path().filename().string().rfind("PowerMon1_", 0) != 0) continue;
      const std::string text = Read(e.path());
      size_t b = 0;
      for (size_t f; (f = text.find("\r\n", b)) != std::string::npos; b = f + 2)
        if (f > b) out.push_back(text.substr(b, f - b).substr(20));
    }
    return out;
  }

  fs::path program_, wol_;
  std::unique_ptr<korv::Process> svc_, peer_, socat_;
  KorvLSock* viewer_ = nullptr;
};

TEST_F(Road, ALinkGoingDownWakesTheComputerAndNotifies) {
  ASSERT_TRUE(korv::test::RecordsOn("PowerMon1"));
  // The operator's own text: it names the action's result, which the standard one leaves out.
  ASSERT_TRUE(korv::test::UseOwnMessageFile("PowerMonMsg", "data\\pwmsg.txt"));
  Write(Install() / "data" / "pwmsg.txt", "~PowerMonName~ ~PowerMonStatus~ ~PowerMonActionResult~\r\n");
  const fs::path lib = Install() / "service" / "lib" / "PowerMon";
  Write(lib / "road.dat", "[_Target]\r\nTargetTotalCount=1\r\n"
                          "TargetInfo0=10.77.0.2,,,0,,0,srv,0,0,1,1,0,0,1,2,0,0,0,0,,0,0,,00-11-22-33-44-55\r\n");
  Write(lib / "powermon.dat", "[_$PowerMonCmn]\r\nMonGroupCount=1\r\nPingTimeout=1\r\nPingRetry=1\r\n"
                              "[0007]\r\nId=road\r\nTargetFile=road.dat\r\nMonitorCycleUnit=0\r\nMonitorCycleValue=1\r\n"
                              "UseMail=1\r\nMailCount=1\r\nMailEntry0=ops@example.com\r\n");
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  korv::SpawnError err;
  svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
  ASSERT_TRUE(svc_) << err.Message();
  ASSERT_TRUE(WaitFor([&] { return OpLog().find("2100-I") != std::string::npos; }, std::chrono::seconds(60)))
      << SmainLog() << DebugLog();
  // The first cycle sees the computer running.
  ASSERT_TRUE(WaitFor([&] { return Rec0().group == 7 && Rec0().state == 1; }, std::chrono::seconds(30))) << DebugLog();
  const auto before = Rec0();
  EXPECT_EQ(before.actionOk, 1);
  EXPECT_EQ(before.actionTime, 0);
  int code = 0;
  viewer_ = Korv_LSock_Create(1, &code);
  ASSERT_TRUE(viewer_);
  ASSERT_EQ(Korv_LSock_Connect(viewer_, korv::powermon::kViewerServerName), 0);
  ASSERT_EQ(Sh("nsenter -t " + std::to_string(peer_->Pid()) + " -n ip link set pmr1 down"), 0);
  // The next cycle (one minute after the first) sees it stopped.
  unsigned char update[16] = {};
  uint32_t n = 0;
  ASSERT_EQ(Korv_LSock_RecvTimed(viewer_, update, sizeof update, &n, 120000), 0) << DebugLog();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(update), n), std::string("\0\0\0\0\x07\0\0\0", 8));
  const auto after = Rec0();
  EXPECT_EQ(after.state, 0);
  EXPECT_EQ(after.actionOk, 1);
  EXPECT_GT(after.actionTime, 0);
  EXPECT_GE(after.changeTime, before.changeTime);
  // The magic packet: 6 bytes 0xFF, the address 16 times.
  std::string want(6, '\xff');
  for (int i = 0; i < 16; ++i) want += std::string("\x00\x11\x22\x33\x44\x55", 6);
  ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(wol_).size() >= 102; }, std::chrono::seconds(10)));
  EXPECT_EQ(ReadFileBytes(wol_), want);
  const std::string op = OpLog();
  EXPECT_NE(op.find("2103-I [road] srvの状態(非稼動)を検出しました。"), std::string::npos) << op;
  EXPECT_TRUE(korv::test::WaitFor([&] {
    return OpLog().find("2107-I [road] srvを起動しました。") != std::string::npos;
  })) << OpLog();
  EXPECT_TRUE(korv::test::WaitFor([&] {
    return OpLog().find("2112-I [road] メールに発信しました｡監視対象名称[srv]") != std::string::npos;
  })) << OpLog();
  const std::vector<std::string> events{"コンピュータ,srv,10.77.0.2,,,ネットワーク,非稼動状態検出時,,road,起動,成功"};
  EXPECT_TRUE(WaitFor([&] { return Events() == events; })) << ::testing::PrintToString(Events());
  const std::string mail = "mrb type=" + std::to_string(KORV_MRB_MAIL);
  ASSERT_TRUE(WaitFor([&] { return DaemonLog().find(mail) != std::string::npos; }, std::chrono::seconds(30)))
      << DaemonLog() << SmainLog();
  svc_->Kill(SIGTERM);
  auto st = svc_->Wait(60000);
  EXPECT_TRUE(st && st->ShellCode() == 0);
  EXPECT_TRUE(WaitFor([&] { return OpLog().find("2101-I") != std::string::npos; })) << OpLog();
}

// The same service on the installation exactly as korvinit makes it: the
// definitions saved where the settings belong (the service copies them), the
// standard message file of the installation, the programs of its program
// folder. A computer that does not answer at the first cycle (no route out of
// the test's namespace) queues a mail request whose message file holds the
// filled-in standard text.
class FreshRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }
  static std::string Read(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
  }
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(FreshRoad, AStoppedComputerQueuesARequestWithItsMessageFile) {
  const fs::path lib = Install() / "lib" / "PowerMon";
  fs::create_directories(lib);
  korv::test::WriteFileBytes(lib / "road.dat", "[_Target]\r\nTargetTotalCount=1\r\n"
                                              "TargetInfo0=10.77.0.9,,,0,,0,srv,0,0,1,1,0,0,0,0,0,0,0,0,,0,0,,\r\n");
  korv::test::WriteFileBytes(lib / "powermon.dat",
                             "[_$PowerMonCmn]\r\nMonGroupCount=1\r\nPingTimeout=1\r\nPingRetry=1\r\n"
                             "[0007]\r\nId=road\r\nTargetFile=road.dat\r\nMonitorCycleUnit=0\r\nMonitorCycleValue=1\r\n"
                             "NotifyStart=1\r\nUseMail=1\r\nMailCount=1\r\nMailEntry0=ops@example.com\r\n");
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
  opt.env.emplace_back("KORV_MNCMD_HOLD", "1");  // the request stays queued with its file
  svc_ = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
  ASSERT_TRUE(svc_);
  const std::string mark = "Queued. Tag[Dialcmd] ";
  const fs::path cmdLog = Install() / "log" / "mncmdsvc.log";
  ASSERT_TRUE(WaitFor([&] { return Read(cmdLog).find(mark) != std::string::npos; }, std::chrono::seconds(90)))
      << Read(Install() / "log" / "smain.log") << Read(cmdLog)
      << Read(korv::logcore::LogFilePath("System", "pwcmondbg.log")) << Read(korv::logcore::LogFilePath("PowerMon"));
  const std::string log = Read(cmdLog);
  const std::string q = log.substr(log.find(mark) + mark.size());
  const size_t fm = q.find("[-fm] [");
  ASSERT_NE(fm, std::string::npos) << q;
  const std::string file = q.substr(fm + 7, q.find(']', fm + 7) - fm - 7);
  ASSERT_FALSE(file.empty()) << q;
  ASSERT_TRUE(fs::exists(file)) << q;
  const std::string text = Read(file);
  EXPECT_NE(text.find("電源監視からの通知です。"), std::string::npos) << text;
  EXPECT_NE(text.find("srv 非稼動"), std::string::npos) << text;
  EXPECT_NE(q.find("[ops@example.com]"), std::string::npos) << q;
}

}  // namespace
