// A computer's use measured through wmilib (this machine) and through SNMP
// (snmpd with the host resources, inside a private network namespace),
// compared with what df, free and snmpwalk say.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvpowermon/target.h"
#include "logcore.h"
#include "peers.h"
#include "powerlib/powerlib.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::powermon;

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

class Measure : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
    log_ = LogOpen("System", "pwcmondbg.log");
    ASSERT_EQ(Powerlib_Init(log_, -1, 2000), 0);
    ctx_.debugLog = ctx_.accessLog = log_;
    ctx_.stopFd = stop_ = ::eventfd(0, EFD_CLOEXEC);
    ctx_.cpuGetCount = 2;
    ctx_.cpuGetInterval = 1;
  }
  void TearDown() override {
    Powerlib_Term();
    if (log_) LogClose(log_);
    ::close(stop_);
    KorvTest::TearDown();
  }
  static std::string LogText() {
    return korv::codec::TextFromCp932(
        korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "pwcmondbg.log")));
  }
  static ComputerTarget Computer(int type, int source, const std::string& address) {
    ComputerTarget t;
    t.name = "pc1";
    t.monitorType = type;
    t.infoSource = source;
    t.address = address;
    return t;
  }
  KorvLogHandle log_ = nullptr;
  int stop_ = -1;
  MeasureContext ctx_;
};

TEST_F(Measure, ThisComputerThroughWmilib) {
  ComputerTarget disk = Computer(kDiskUse, 1, "127.0.0.1");
  disk.drive = "/";
  disk.account = "KORV\\admin";
  disk.password = "s3cret";
  ASSERT_TRUE(disk.Monitor(ctx_));
  int df = -1;
  std::sscanf(Shell("df --output=pcent / | tail -1").c_str(), " %d", &df);
  EXPECT_NEAR(disk.value, df, 1);
  EXPECT_EQ(disk.remote, 0);  // this computer: asked locally from now on
  ASSERT_TRUE(disk.Monitor(ctx_));
  EXPECT_NEAR(disk.value, df, 1);
  std::string log = LogText();
  EXPECT_NE(log.find("[WinGetComInfoByWMI] ConnectServer Remote[1] User[admin] Pass[****] Domain[KORV]."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[WinGetComInfoByWMI] Name[pc1] Addr[127.0.0.1] is Localhost. retry."), std::string::npos);
  EXPECT_NE(log.find("[WinGetComInfoByWMI] ConnectServer Remote[0] User[<null>] Pass[<null>] Domain[<null>]."),
            std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << "a password reached the log";

  ComputerTarget mem = Computer(kPhysicalMemoryUse, 1, "127.0.0.1");
  mem.remote = 0;
  ASSERT_TRUE(mem.Monitor(ctx_));
  std::istringstream free(Shell("free -b | awk '/^Mem:/ {print $2, $7}'"));
  double total = 0, available = 0;
  free >> total >> available;
  EXPECT_NEAR(mem.value, 100.0 * (total - available) / total, 3.0);

  // Samples a second apart; at or above keeps the smallest.
  ComputerTarget cpu = Computer(kCpuUse, 1, "127.0.0.1");
  cpu.remote = 0;
  cpu.cpuDirection = 1;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(cpu.Monitor(ctx_));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_GE(cpu.value, 0);
  EXPECT_LE(cpu.value, 100);
  EXPECT_NE(LogText().find("[WinGetCpuUsageByWMI]<2> Name[pc1] Addr[127.0.0.1] CpuVal["), std::string::npos);
}

TEST_F(Measure, AnotherComputerByWmiAndTheStopDuringSampling) {
  ComputerTarget other = Computer(kPhysicalMemoryUse, 1, "192.0.2.1");
  other.account = "admin";
  other.value = 40;
  ASSERT_TRUE(other.Monitor(ctx_));
  EXPECT_EQ(other.value, -1);
  EXPECT_EQ(other.prevValue, 40);
  EXPECT_GT(other.changeTime, 0);  // known to unknown
  const std::string log = LogText();
  EXPECT_NE(log.find("User[admin] Pass[****] Domain[192.0.2.1]."), std::string::npos) << log;
  EXPECT_NE(log.find("[WinGetComInfoByWMI] KorWMI_ConnectServer() error. Code="), std::string::npos);
  EXPECT_NE(log.find("[WinGetMemoryUsageByWMI] Name[pc1] Addr[192.0.2.1] ended.(abnormal)"), std::string::npos);

  ComputerTarget cpu = Computer(kCpuUse, 1, "127.0.0.1");
  cpu.remote = 0;
  ctx_.cpuGetCount = 5;
  ctx_.cpuGetInterval = 30;
  const uint64_t one = 1;
  ASSERT_EQ(::write(stop_, &one, sizeof one), 8);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(cpu.Monitor(ctx_));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(cpu.value, -1);
  // A device is not measured.
  ComputerTarget device = Computer(kCpuUse, 1, "127.0.0.1");
  device.kind = kDevice;
  EXPECT_FALSE(device.WinGetCpuUsage(ctx_));
}

// The storage rows as snmpwalk shows them: description, type, size, used.
struct Row {
  std::string descr;
  int type = 0;
  long long size = 0, used = 0;
};
std::map<int, Row> Rows(const powerpeers::SnmpPeer& snmp) {
  std::map<int, Row> rows;
  std::regex re(R"re(\.1\.3\.6\.1\.2\.1\.25\.2\.3\.1\.(\d+)\.(\d+) = \w+: "?([^"\n]*)"?)re");
  const std::string text = snmp.Walk(".1.3.6.1.2.1.25.2.3.1");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    Row& r = rows[std::stoi((*it)[2])];
    const int col = std::stoi((*it)[1]);
    const std::string v = (*it)[3];
    if (col == 3) r.descr = v;
    if (col == 2) r.type = std::stoi(v.substr(v.rfind('.') + 1));
    if (col == 5) r.size = std::stoll(v);
    if (col == 6) r.used = std::stoll(v);
  }
  return rows;
}

TEST_F(Measure, ThroughSnmpAsSnmpwalkShowsIt) {
  powerpeers::SnmpPeer snmp(Install() / "work",
                            "override .1.3.6.1.2.1.25.3.3.1.2.1 integer 10\n"
                            "override .1.3.6.1.2.1.25.3.3.1.2.2 integer 15\n",
                            {"-I", "-hr_proc"});
  ASSERT_TRUE(snmp.Ok());
  ComputerTarget cpu = Computer(kCpuUse, 0, "127.0.0.1");
  ASSERT_TRUE(cpu.Monitor(ctx_));
  EXPECT_EQ(cpu.value, 12);  // the processors' average
  const auto rows = Rows(snmp);
  ASSERT_FALSE(rows.empty());
  auto expect = [&](int storageType, char letter) {
    for (const auto& [i, r] : rows)
      if (r.type == storageType && (letter == 0 || (!r.descr.empty() && r.descr[0] == letter)) && r.size > 0)
        return static_cast<double>(r.used) * 100.0 / static_cast<double>(r.size);
    return -1.0;
  };
  ComputerTarget ram = Computer(kPhysicalMemoryUse, 0, "127.0.0.1");
  ASSERT_TRUE(ram.Monitor(ctx_));
  EXPECT_NEAR(ram.value, expect(2, 0), 2.0);
  ComputerTarget virt = Computer(kVirtualMemoryUse, 0, "127.0.0.1");
  ASSERT_TRUE(virt.Monitor(ctx_));
  EXPECT_NEAR(virt.value, expect(3, 0), 2.0);
  ComputerTarget disk = Computer(kDiskUse, 0, "127.0.0.1");
  disk.drive = "/";
  ASSERT_TRUE(disk.Monitor(ctx_));
  EXPECT_NEAR(disk.value, expect(4, '/'), 2.0);
  // No such drive; nobody answering.
  disk.drive = "Q";
  ASSERT_TRUE(disk.Monitor(ctx_));
  EXPECT_EQ(disk.value, -1);
  EXPECT_NE(LogText().find("[WinGetComInfoBySNMP] Not found type[6] storage."), std::string::npos);
  ComputerTarget none = Computer(kPhysicalMemoryUse, 0, "127.0.0.9");
  ASSERT_TRUE(none.Monitor(ctx_));
  EXPECT_EQ(none.value, -1);
  EXPECT_NE(LogText().find("[WinGetComInfoBySNMP] KorPower_SnmpQueryStorageInfo() error. Code=1006"),
            std::string::npos);
}

}  // namespace
