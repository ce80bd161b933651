// The state messages of cycles and the statistics lines of targets, read
// back from the record files.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvpowermon/texts.h"
#include "korvstats/korvrecord.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::powermon;

std::vector<std::string> Cycle(ComputerTarget& t, int state, int value, bool report = false) {
  t.SetState(state);
  t.prevValue = t.value;
  t.value = value;
  std::vector<std::string> lines;
  LogState(t, "grp", report, [&](const std::string& l) { lines.push_back(l); });
  return lines;
}

TEST(Texts, StateMessagesOfCycles) {
  ComputerTarget cpu;
  cpu.name = "pc1";
  cpu.monitorType = kCpuUse;
  cpu.cpuThreshold = 80;
  cpu.cpuDirection = 1;
  EXPECT_TRUE(Cycle(cpu, kRunning, 50).empty());  // the first sweep: nothing known before
  EXPECT_EQ(Cycle(cpu, kRunning, 85), (std::vector<std::string>{"2104-I [grp] pc1でCPU使用率(85%)が監視値に到達しました。"}));
  EXPECT_TRUE(Cycle(cpu, kRunning, 90).empty());
  EXPECT_EQ(Cycle(cpu, kRunning, 70),
            (std::vector<std::string>{"2104-I [grp] pc1でCPU使用率(70%)が監視値以前に戻りました。"}));
  EXPECT_EQ(Cycle(cpu, kRunning, -1), (std::vector<std::string>{"2105-W [grp] pc1のCPU使用率が取得できませんでした。"}));
  EXPECT_EQ(Cycle(cpu, kStopped, -1), (std::vector<std::string>{"2103-I [grp] pc1の状態(非稼動)を検出しました。"}));
  EXPECT_EQ(Cycle(cpu, kUnknown, -1), (std::vector<std::string>{"2106-W [grp] pc1の状態を取得できませんでした。"}));
  EXPECT_EQ(Cycle(cpu, kRunning, 60, true), (std::vector<std::string>{"2120-I [grp] pc1のCPU使用率は60%です。"}));

  ComputerTarget disk;
  disk.name = "pc2";
  disk.monitorType = kDiskUse;
  disk.drive = "D";
  disk.diskThreshold = 90;
  disk.diskDirection = 1;
  Cycle(disk, kStopped, -1);
  EXPECT_EQ(Cycle(disk, kRunning, 95),
            (std::vector<std::string>{"2103-I [grp] pc2の状態(稼動)を検出しました。",
                                      "2125-I [grp] pc2でDドライブのディスク使用率(95%)が監視値に到達しました。"}));
  ComputerTarget mem;
  mem.name = "pc3";
  mem.monitorType = kVirtualMemoryUse;
  mem.memThreshold = 10;
  EXPECT_EQ(Cycle(mem, kRunning, 5, true), (std::vector<std::string>{"2124-I [grp] pc3の仮想メモリ使用率は5%です。"}));

  DeviceTarget pdu;
  pdu.name = "pdu";
  std::vector<std::string> lines;
  auto out = [&](const std::string& l) { lines.push_back(l); };
  pdu.SetState(kRunning);
  LogState(pdu, "grp", false, out);
  EXPECT_TRUE(lines.empty());
  pdu.SetState(kStopped);
  LogState(pdu, "grp", false, out);
  pdu.SetState(kUnknown);
  LogState(pdu, "grp", false, out);
  EXPECT_EQ(lines, (std::vector<std::string>{"2103-I [grp] pduの状態(非稼動)を検出しました。",
                                             "2106-W [grp] pduの状態を取得できませんでした。"}));
  EXPECT_EQ(ConditionText(cpu), "CPU使用率が80%以上");
  EXPECT_EQ(DetectionText(disk), "ディスク(D)使用率90%以上を検出しました");
  disk.value = -1;
  EXPECT_EQ(DetectionText(disk), "ディスク(D)使用率を取得できませんでした");
  EXPECT_EQ(ActionText(pdu), "電源制御なし");
}

class Records : public korv::test::KorvTest {
 protected:
  void Enable(const std::string& kind) {
    ASSERT_TRUE(korv::test::RecordsOn(kind));
  }
  std::vector<std::string> Lines(const std::string& kind) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      if (e.path().filename().string().rfind(kind + "_", 0) != 0) continue;
      const std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(e.path()));
      size_t b = 0;
      for (size_t f; (f = text.find("\r\n", b)) != std::string::npos; b = f + 2)
        if (f > b) out.push_back(text.substr(b, f - b).substr(20));  // without date and time
    }
    return out;
  }
};

TEST_F(Records, EventAndStatusLines) {
  Enable("PowerMon1");
  Enable("PowerMon2");
  ComputerTarget pc;
  pc.name = "db server";
  pc.address = "192.0.2.10";
  pc.monitorType = kCpuUse;
  pc.cpuThreshold = 80;
  pc.cpuDirection = 1;
  pc.value = 91;
  pc.state = kRunning;
  pc.powerControl = true;
  pc.powerAction = 1;
  pc.actionAttempted = true;
  pc.actionFailed = true;
  DeviceTarget pdu;
  pdu.name = "pdu";
  pdu.address = "COM3";
  pdu.connectionType = 1;
  pdu.outlet = 2;
  pdu.monitorType = kDetectStopped;
  pdu.state = kStopped;
  ASSERT_TRUE(RecordEvent(pc, "g 1"));
  ASSERT_TRUE(RecordEvent(pdu, "g 1"));
  EXPECT_EQ(Lines("PowerMon1"),
            (std::vector<std::string>{"コンピュータ,\"db server\",192.0.2.10,,,ネットワーク,CPU使用率が80%以上,91,\"g 1\",再起動,失敗",
                                      "機器,pdu,,COM3,2,シリアル,非稼動状態検出時,,\"g 1\",,"}));
  CKorvRecord writer("PowerMon2", {}, korv::stats::MonitorRecordField);
  ASSERT_TRUE(RecordStatus(pc, "g", writer));
  pc.state = kStopped;
  ASSERT_TRUE(RecordStatus(pc, "g", writer));
  EXPECT_TRUE(writer.IsOpen());  // held for the cycle
  writer.Close();
  EXPECT_EQ(Lines("PowerMon2"),
            (std::vector<std::string>{"コンピュータ,\"db server\",192.0.2.10,,,ネットワーク,稼動,91,g,CPU使用率が80%以上",
                                      "コンピュータ,\"db server\",192.0.2.10,,,ネットワーク,非稼動,,g,CPU使用率が80%以上"}));
}

}  // namespace
