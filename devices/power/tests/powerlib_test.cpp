// powerlib against real peers in the test's own network namespace: smbd
// with shutdown scripts reached by net rpc, snmpd with HOST-RESOURCES, a
// UDP listener for the magic packet, and the power controller simulator
// over TCP and on a pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <thread>

#include "devcommon/devlock.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "peers.h"
#include "powerlib/powerlib.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

const std::string kRoot = std::string(korv::reg::kProductRoot);

class PowerlibTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
    work_ = Install() / "work";
    fs::create_directories(work_);
    log_ = LogOpen("System", "powerlibtest.log");
    ASSERT_EQ(Powerlib_Init(log_, -1, 3000), 0);
  }
  void TearDown() override {
    Powerlib_Term();
    if (log_) LogClose(log_);
    KorvTest::TearDown();
  }
  static std::string LogText() {
    return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("System", "powerlibtest.log")));
  }
  static std::unique_ptr<korv::reg::Key> Key(const std::string& path) {
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Create(path, k);
    return k;
  }
  fs::path work_;
  KorvLogHandle log_ = nullptr;
};

TEST(PowerlibFrame, ArgumentsReasonsAndUsage) {
  EXPECT_EQ(Powerlib_GetSystemReasonCode(0), 0x85000000u);
  EXPECT_EQ(Powerlib_GetSystemReasonCode(6), 0x80020003u);
  EXPECT_EQ(Powerlib_GetSystemReasonCode(12), 0x04040006u);
  EXPECT_EQ(Powerlib_GetSystemReasonCode(13), POWERLIB_NO_REASON);
  EXPECT_EQ(Powerlib_GetSystemReasonCode(-1), POWERLIB_NO_REASON);
  // Argument checks come before the initialised check.
  EXPECT_EQ(Powerlib_WinShutdown(nullptr, "u", "p", 2, nullptr, 0, 0, 0), 9001);
  EXPECT_EQ(Powerlib_WinShutdown("h", "u", "p", 4, nullptr, 0, 0, 0), 1008);
  EXPECT_EQ(Powerlib_WinShutdown("h", "u", "p", 2, nullptr, 315360000, 0, 0), 9002);
  EXPECT_EQ(Powerlib_WinShutdown("h", "u", "p", 2, nullptr, 315359999, 0, 0), 9003);
  EXPECT_EQ(Powerlib_WinCancelShutdown("h", nullptr, "p"), 9001);
  EXPECT_EQ(Powerlib_WakeOnLAN(nullptr, nullptr, 9), 9001);
  EXPECT_EQ(Powerlib_WakeOnLAN("00:11:22:33:44:55", nullptr, 9), 9003);
  int outlets[1] = {1}, pct = 0, count = 1;
  EXPECT_EQ(Powerlib_RcShutdown("h", 23, 0, nullptr, outlets, 1, 2), 9001);
  EXPECT_EQ(Powerlib_RcShutdown("h", 0x10000, 0, "p", outlets, 1, 2), 9002);  // the port's low 16 bits are 0
  EXPECT_EQ(Powerlib_RcShutdown(nullptr, 23, 0, "p", outlets, 1, 2), 9002);
  EXPECT_EQ(Powerlib_RcShutdown("h", 23, 0, "p", outlets, 0, 2), 9002);
  EXPECT_EQ(Powerlib_RcGetPowerStatus(nullptr, 0, 1, "p", outlets, &count), 9003);
  EXPECT_EQ(Powerlib_WinGetCpuUsage("h", nullptr, &pct), 9003);
  EXPECT_EQ(Powerlib_Init(nullptr, -1, -1), 9002);

  // Rows as an agent may report them: empty, ordinary, more used than there
  // is (the largest used on the smallest size), less than nothing.
  PowerStorageEntry t[5] = {};
  const int32_t rows[5][2] = {{0, 5}, {400, 101}, {400, 102}, {1, INT32_MAX}, {400, -5}};
  const int want[5] = {0, 25, 26, 100, 0};
  for (int i = 0; i < 5; ++i) {
    t[i].size = rows[i][0];
    t[i].used = rows[i][1];
    EXPECT_EQ(Powerlib_SnmpCalcStorageUsage(t, i, &pct), 0) << i;
    EXPECT_EQ(pct, want[i]) << i;
  }
  EXPECT_EQ(Powerlib_SnmpCalcStorageUsage(t, -1, &pct), 9002);
  EXPECT_EQ(Powerlib_SnmpCalcStorageUsage(nullptr, 0, &pct), 9001);
  Powerlib_SnmpFreeStorageInfo(nullptr, 3);
}

TEST_F(PowerlibTest, MagicPacketBroadcastAndUnicast) {
  ASSERT_TRUE(powerpeers::AddBroadcastRoute());
  powerpeers::UdpListener udp(40009);
  std::string want(6, '\xff');
  for (int i = 0; i < 16; ++i) want += std::string("\x00\x11\x22\xaa\xbb\xcc", 6);
  ASSERT_EQ(want.size(), 102u);
  EXPECT_EQ(Powerlib_WakeOnLAN("00:11:22:aa:bb:cc", nullptr, 40009), 0);
  EXPECT_EQ(udp.Next(3000), want);
  EXPECT_EQ(Powerlib_WakeOnLAN("00-11-22-AA-BB-CC", "127.0.0.1", 40009), 0);
  EXPECT_EQ(udp.Next(3000), want);
  for (const char* bad : {"00:11:22:aa:bb", "00:11:22:aa:bb:cc:dd", "0011.22aa.bbcc", "zz:11:22:aa:bb:cc"})
    EXPECT_EQ(Powerlib_WakeOnLAN(bad, nullptr, 40009), 1004) << bad;
  EXPECT_EQ(udp.Next(300), "");
  std::string log = LogText();
  EXPECT_NE(log.find("powerlib> broadcasted wake-up packet. (port:40009)"), std::string::npos) << log;
  EXPECT_NE(log.find("powerlib> unicasted wake-up packet to [127.0.0.1]:40009."), std::string::npos);
  EXPECT_NE(log.find("powerlib> failed to make magic packet (code:1004)"), std::string::npos);
}

TEST_F(PowerlibTest, ProcessorLoadIsTheAverageOfTheProcessors) {
  // The agent's own processor table is switched off and two processors are
  // served with fixed loads.
  powerpeers::SnmpPeer snmp(work_,
                            "override .1.3.6.1.2.1.25.3.3.1.2.1 integer 10\n"
                            "override .1.3.6.1.2.1.25.3.3.1.2.2 integer 15\n",
                            {"-I", "-hr_proc"});
  ASSERT_TRUE(snmp.Ok());
  int pct = 0;
  EXPECT_EQ(Powerlib_WinGetCpuUsage("127.0.0.1", nullptr, &pct), 0);
  EXPECT_EQ(pct, 12);
  EXPECT_EQ(Powerlib_WinGetCpuUsage("127.0.0.1", "wrongcommunity", &pct), 1006);
  EXPECT_EQ(pct, -1);
  std::string log = LogText();
  EXPECT_NE(log.find("powerlib> .1.3.6.1.2.1.25.3.3.1.2.2 = (Integer32)15"), std::string::npos) << log;
  EXPECT_NE(log.find("powerlib> average CPU Usage: 12%"), std::string::npos);
  EXPECT_NE(log.find("powerlib> closed a SNMP session."), std::string::npos);
}

TEST_F(PowerlibTest, StorageTableAsTheAgentShowsIt) {
  powerpeers::SnmpPeer snmp(work_);
  ASSERT_TRUE(snmp.Ok());
  int count = 0, code = -1;
  PowerStorageEntry* t = Powerlib_SnmpQueryStorageInfo("127.0.0.1", nullptr, &count, &code);
  ASSERT_NE(t, nullptr) << LogText();
  EXPECT_EQ(code, 0);
  // The same rows by snmpwalk.
  std::string descr = snmp.Walk(".1.3.6.1.2.1.25.2.3.1.3");
  std::regex line(R"re(\.1\.3\.6\.1\.2\.1\.25\.2\.3\.1\.3\.\d+ = STRING: "?([^"\n]*)"?)re");
  std::vector<std::string> names;
  for (std::sregex_iterator it(descr.begin(), descr.end(), line), end; it != end; ++it) names.push_back((*it)[1]);
  ASSERT_EQ(count, static_cast<int>(names.size())) << descr;
  bool ram = false;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(t[i].description ? std::string(t[i].description) : "", names[i]);
    if (t[i].type == 2) ram = true;
    EXPECT_GE(t[i].type, 1);
    EXPECT_LE(t[i].type, 10);
  }
  EXPECT_TRUE(ram);
  Powerlib_SnmpFreeStorageInfo(t, count);
  EXPECT_NE(LogText().find("powerlib> successfully got information of " + std::to_string(count) + " storage(s)."),
            std::string::npos);
  // Nobody answers on another address.
  EXPECT_EQ(Powerlib_SnmpQueryStorageInfo("127.0.0.9", nullptr, &count, &code), nullptr);
  EXPECT_EQ(code, 1006);
}

// The controller: greeting, password prompt, the password echoed back.
const char* kController =
    "on connect -> Remote Power Controller\\r\\n\n"
    "\\r\\n -> Password:\n"
    "Rc7secret\\r\\n -> Rc7secret\\r\\nOK\\r\\n\n"
    "PROMPT=0\\r\\n -> OK\\r\\n\n"
    "VER\\r\\n -> VER 2.10\\r\\n\n"
    "POF1\\r\\n -> POF1 220 done\\r\\n\n"
    "POF2\\r\\n -> x\\r\\n\n"
    "POF3\\r\\n -> POF3 500 failed\\r\\n\n"
    "PON4\\r\\n -> PON4 220 done\\r\\n\n"
    "POS\\r\\n -> POS 1011\\r\\n\n"
    "Q\\r\\n -> none\n";

TEST_F(PowerlibTest, ControllerOverTcpWithTheLogInMasked) {
  devsim::Sim sim("powerrcsim", kController, {"--tcp", "0"}, work_);
  ASSERT_TRUE(sim.Ok());
  int outlets[3] = {1, 2, 3};
  EXPECT_EQ(Powerlib_RcShutdown("127.0.0.1", sim.Port(), 0, "Rc7secret", outlets, 3, 2), 2006);
  int on[1] = {4};
  EXPECT_EQ(Powerlib_RcShutdown("127.0.0.1", sim.Port(), 0, "Rc7secret", on, 1, 1), 0);
  int states[8] = {}, count = 8;
  EXPECT_EQ(Powerlib_RcGetPowerStatus("127.0.0.1", sim.Port(), 0, "Rc7secret", states, &count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::vector<int>(states, states + 4), (std::vector<int>{1, 0, 1, 1}));
  count = 2;
  EXPECT_EQ(Powerlib_RcGetPowerStatus("127.0.0.1", sim.Port(), 0, "Rc7secret", states, &count), 0);
  EXPECT_EQ(count, 2);  // as far as the caller's room goes
  auto got = sim.Data("RECV");
  std::vector<std::string> first(got.begin(), got.begin() + 9);
  EXPECT_EQ(first, (std::vector<std::string>{"\r\n", "Rc7secret\r\n", "PROMPT=0\r\n", "VER\r\n", "POF1\r\n", "POF2\r\n",
                                              "POF3\r\n", "Q\r\n", "\r\n"}));
  std::string log = LogText();
  EXPECT_EQ(log.find("Rc7secret"), std::string::npos) << log;
  EXPECT_NE(log.find("powerlib> S{********}"), std::string::npos);
  EXPECT_NE(log.find("powerlib> R{********}"), std::string::npos);
  EXPECT_NE(log.find("powerlib> R{Password}"), std::string::npos);
  EXPECT_NE(log.find("powerlib> succeeded to power-down the outlet #1."), std::string::npos);
  EXPECT_NE(log.find("powerlib> failed to parse response message..."), std::string::npos);
  EXPECT_NE(log.find("powerlib> failed to power-down the outlet #3. (response:500)"), std::string::npos);
  EXPECT_NE(log.find("powerlib> succeeded to power-up the outlet #4."), std::string::npos);
  EXPECT_NE(log.find("powerlib> disconnected."), std::string::npos);
}

TEST_F(PowerlibTest, ControllerRefusalsLocksAndShortReplies) {
  devsim::Sim sim("powerrcsim",
                  "on connect -> hello\\r\\n\n"
                  "\\r\\n -> Password:\n"
                  "good\\r\\n -> \\r\\nOK\\r\\n\n"
                  "* -> \\r\\nNG\\r\\n\n",
                  {"--tcp", "0"}, work_);
  ASSERT_TRUE(sim.Ok());
  int outlets[1] = {1}, states[4], count = 4;
  EXPECT_EQ(Powerlib_RcShutdown("127.0.0.1", sim.Port(), 0, "bad", outlets, 1, 2), 2004);
  // Another program holds the converter: the wait is bounded by the lock wait.
  Powerlib_Term();
  ASSERT_EQ(Powerlib_Init(log_, 300, 3000), 0);
  korv::dev::DeviceLock lock;
  ASSERT_TRUE(lock.Take("netlampdrv_IP127.0.0.1.lock"));
  std::thread other([&] {
    EXPECT_EQ(Powerlib_RcGetPowerStatus("127.0.0.1", sim.Port(), 0, "good", states, &count), 2009);
  });
  other.join();
  lock.Release();
  // Nobody listening.
  EXPECT_EQ(Powerlib_RcShutdown("127.0.0.1", 1, 0, "good", outlets, 1, 2), 10061);
  EXPECT_NE(LogText().find("powerlib> failed to connect to RC. (code:10061)"), std::string::npos);

  // Over a COM port: a 7-bit controller on a pseudo-terminal, sending mark
  // parity, so every byte it sends arrives with the eighth bit set; the
  // library takes 7 data bits as a 7N1 line does.
  devsim::Sim com("powerrcsim",
                  "VER\\r\\n -> V1.2\\r\\n\n"
                  "POS\\r\\n -> POS \\r\\n times=1\n"
                  "POS\\r\\n -> POS 1021\\r\\n\n"
                  "POR2\\r\\n -> POR2 220\\r\\n\n",
                  {"--pty", "--mark"}, work_);
  ASSERT_TRUE(com.Ok());
  ASSERT_TRUE(korv::test::SerialPortAt(5, com.Ready()));
  // The next open purges the line, which on a pseudo-terminal also drops
  // what the simulator has not read yet: each call's closing "Q" is awaited.
  auto heard = [&](size_t n) {
    return korv::test::WaitFor([&] { return com.Data("RECV").size() >= n; });
  };
  // The password is required but no log-in takes place; a status of
  // exactly four characters delivers no outlet.
  count = 4;
  EXPECT_EQ(Powerlib_RcGetPowerStatus(nullptr, 0, 5, "good", states, &count), 0) << LogText();
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(heard(3));
  count = 4;
  EXPECT_EQ(Powerlib_RcGetPowerStatus(nullptr, 0, 5, "good", states, &count), 0) << LogText();
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::vector<int>(states, states + 4), (std::vector<int>{1, 0, 1, 1}));
  EXPECT_TRUE(heard(6));
  int two[1] = {2};
  EXPECT_EQ(Powerlib_RcShutdown(nullptr, 0, 5, "good", two, 1, 3), 0) << LogText();
  heard(9);
  auto recv = com.Data("RECV");
  EXPECT_EQ(recv, (std::vector<std::string>{"VER\r\n", "POS\r\n", "Q\r\n", "VER\r\n", "POS\r\n", "Q\r\n",
                                             "VER\r\n", "POR2\r\n", "Q\r\n"}));
  // 38400 no parity 1 stop; a pseudo-terminal may keep 8 data bits.
  auto lines = com.Data("LINE");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0] == "38400 7N1" || lines[0] == "38400 8N1") << lines[0];
  std::string log = LogText();
  EXPECT_NE(log.find("powerlib> connected through COM5."), std::string::npos) << log;
  EXPECT_NE(log.find("powerlib> R{V1.2}"), std::string::npos);
  EXPECT_NE(log.find("powerlib> R{POS 1021}"), std::string::npos);
  EXPECT_NE(log.find("powerlib> succeeded to reboot the outlet #2."), std::string::npos);
}

TEST_F(PowerlibTest, RemoteShutdownThroughTheShutdownService) {
  powerpeers::SmbPeer smb(work_, "Sm8PwXq");
  ASSERT_TRUE(smb.Ok()) << smb.Log();
  EXPECT_EQ(Powerlib_WinShutdown("127.0.0.1", "root", "Sm8PwXq", 3, "planned work", 30, 0x80020003, 1), 0) << LogText();
  EXPECT_EQ(Powerlib_WinCancelShutdown("\\\\127.0.0.1", "root", "Sm8PwXq"), 0);
  // The default message: the customised file named in the registry.
  WriteFileBytes(Install() / "shd.txt", "night stop");
  ASSERT_TRUE(korv::test::UseOwnMessageFile("PowerMonMsgShd", "shd.txt"));
  EXPECT_EQ(Powerlib_WinShutdown("127.0.0.1", "root", "Sm8PwXq", 2, nullptr, 0, 0, 0), 0);
  auto calls = smb.Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "shutdown -r -f planned_work");
  EXPECT_EQ(calls[1], "abort ");
  EXPECT_EQ(calls[2], "shutdown night_stop");
  // Refusals: the password, the script, the address.
  EXPECT_EQ(Powerlib_WinShutdown("127.0.0.1", "root", "wrong", 2, "x", 0, 0, 0), 2004);
  EXPECT_EQ(Powerlib_WinCancelShutdown("127.0.0.1", "root", "wrong"), 2004);
  WriteFileBytes(smb.FailMarker(), "");
  EXPECT_EQ(Powerlib_WinShutdown("127.0.0.1", "root", "Sm8PwXq", 2, "x", 0, 0, 0), 1011);
  EXPECT_EQ(Powerlib_WinCancelShutdown("127.0.0.1", "root", "Sm8PwXq"), 1000);
  EXPECT_EQ(Powerlib_WinShutdown("10.255.255.1", "root", "Sm8PwXq", 2, "x", 0, 0, 0), 1013);
  // A host name of 253 characters is too long for a shutdown but not for a cancel.
  std::string longHost(253, 'h');
  EXPECT_EQ(Powerlib_WinShutdown(longHost.c_str(), "root", "x", 2, "x", 0, 0, 0), 1002);
  EXPECT_NE(Powerlib_WinCancelShutdown(longHost.c_str(), "root", "x"), 1002);
  // The password was never on a command line nor in the log.
  std::string ps = smb.ProcessLists();
  EXPECT_NE(ps.find("net rpc shutdown --server=127.0.0.1"), std::string::npos) << ps;
  EXPECT_EQ(ps.find("Sm8PwXq"), std::string::npos) << ps;
  std::string log = LogText();
  EXPECT_EQ(log.find("Sm8PwXq"), std::string::npos);
  EXPECT_NE(log.find("powerlib> Powerlib_WinShutdown(127.0.0.1, root, 3) {"), std::string::npos) << log;
  EXPECT_NE(log.find("powerlib> remote-shutdown initiated (in 30 sec, for code 0x80020003)."), std::string::npos);
  EXPECT_NE(log.find("powerlib> log-in authorization refused by [\\\\127.0.0.1]."), std::string::npos);
  EXPECT_NE(log.find("powerlib> ACCESS DENIED."), std::string::npos);
  EXPECT_NE(log.find("powerlib> TOO LONG HOST NAME."), std::string::npos);
  EXPECT_NE(log.find("powerlib> } Powerlib_WinShutdown end (code:1013)"), std::string::npos);
}

}  // namespace
