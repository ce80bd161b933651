// Settings of the contact-input monitor: registry values, ports, the unit
// list and the unit files, and what makes a unit unusable.
#include <gtest/gtest.h>

#include "contact_fixture.h"
#include "korvcontact/service.h"
#include "korvhelpers/korvhelpers.h"

namespace {

using namespace contacttest;
using namespace korv::contact;

class Settings : public ContactTest {
 protected:
  const Unit* Find(ContactMonitor& m, const std::string& name) {
    for (auto& u : m.Config().units)
      if (u->name == name) return u.get();
    return nullptr;
  }
};

TEST(SettingsValues, LivenessPeriodAndPorts) {
  EXPECT_EQ(LivenessSeconds(1, 2), 86400);
  EXPECT_EQ(LivenessSeconds(1, 7), 3600);
  EXPECT_EQ(LivenessSeconds(1, 1), 3600);
  EXPECT_EQ(LivenessSeconds(5, 0), 300);
}

TEST_F(Settings, PortIsANumberOrAServiceName) {
  ASSERT_TRUE(korv::test::OwnServiceNames(SysRoot(), "30a 4444/tcp\nkor_rmon 30005/tcp\n"));
  EXPECT_EQ(ResolvePort("30001"), 30001);
  EXPECT_EQ(ResolvePort("30a"), 4444);
  EXPECT_EQ(ResolvePort("kor_rmon"), 30005);
  EXPECT_EQ(ResolvePort("nosuchservice"), 0);
  EXPECT_EQ(ResolvePort("99999"), 0);
  EXPECT_EQ(ResolvePort(""), 0);
}

TEST_F(Settings, DefaultsAndTheUnitsOfTheList) {
  ASSERT_TRUE(korv::test::OwnServiceNames(SysRoot(), "kor_rmon 30005/tcp\n"));
  WriteText(Install() / "log" / "input.dat", "[unit]\nold:0=0,\"1,0\",x,y,z\n[keep]\na=1\n");
  WriteUnits({{"127.0.0.1", "u1.dat", 1},
              {"localhost", "u2.dat", 1},
              {"serial", "u3.dat", 2},
              {"10.0.0.9", "u4.dat", 1},
              {"10.0.0.8", "u5.dat", 1},
              {"no-such-host.invalid", "u6.dat", 1},
              {"other", "u7.dat", 0}},
             {{"u1.dat", "[Common]\nComment=Door\nConvType=2\nSamplingTimer=5\nNotifyStart=1\nDetectActive=1\n"},
              {"u2.dat", "[Common]\nInputType=1\n"},
              {"u3.dat", "[Common]\nInputType=1\nCOMNO=4\nSamplingTimer=z\n"},
              {"u4.dat", "[Common]\nUseChannel=1\nChannel=1, 3,9,x\nComment_CHN3=Gate\nCHN3-NotifyStart=1\n"
                         "CHN3-DetectDie=1\nCHN1-SamplingTimer=a\nConvType=7\n"},
              {"u5.dat", "[Common]\nInputType=1\nUseChannel=1\nChannel=1\n"},
              {"u7.dat", "[Common]\nCOMNO=2\n"}});
  ContactMonitor m;
  ASSERT_TRUE(m.InitService());
  const auto& s = m.Config();
  EXPECT_EQ(s.maxRelayNo, 4);
  EXPECT_EQ(s.connectMode, 2);
  EXPECT_EQ(s.port, 30005);
  EXPECT_EQ(s.sendRRetry, 3);
  EXPECT_EQ(s.exeParallel, 1);
  EXPECT_EQ(s.livenessSeconds, 3600);
  // The state file lost its unit section and kept the rest.
  EXPECT_FALSE(Has(StateFile(), "old:0"));
  EXPECT_TRUE(Has(StateFile(), "[keep]"));

  ASSERT_EQ(s.units.size(), 5u);
  const Unit* u1 = Find(m, "127.0.0.1");
  ASSERT_TRUE(u1);
  EXPECT_EQ(u1->address, "127.0.0.1");
  EXPECT_FALSE(u1->serial);
  EXPECT_FALSE(u1->framed);
  EXPECT_EQ(u1->protocol, kTextProtocol);
  EXPECT_EQ(u1->samplingTimer[0], '5');
  EXPECT_TRUE(u1->notifyStart[0]);
  EXPECT_TRUE(u1->detectActive[0]);
  EXPECT_EQ(u1->comment[0], "Door");
  EXPECT_EQ(u1->port, 30005);

  const Unit* u2 = Find(m, "localhost");
  ASSERT_TRUE(u2);
  EXPECT_EQ(u2->address, "127.0.0.1");
  EXPECT_EQ(u2->protocol, kBinaryProtocol);

  // Type 2 with the binary protocol in its file still speaks text.
  const Unit* u3 = Find(m, "COM4");
  ASSERT_TRUE(u3);
  EXPECT_TRUE(u3->serial);
  EXPECT_EQ(u3->protocol, kTextProtocol);
  EXPECT_EQ(u3->samplingTimer[0], '0');

  const Unit* u4 = Find(m, "10.0.0.9");
  ASSERT_TRUE(u4);
  EXPECT_TRUE(u4->useChannel);
  EXPECT_TRUE(u4->ChannelInUse(1));
  EXPECT_TRUE(u4->ChannelInUse(3));
  EXPECT_FALSE(u4->ChannelInUse(2));
  EXPECT_EQ(u4->channels, (1u << 1) | (1u << 3));
  EXPECT_TRUE(u4->framed);  // ConvType 7 takes the global framing
  EXPECT_EQ(u4->comment[3], "Gate");
  EXPECT_TRUE(u4->notifyStart[3]);
  EXPECT_TRUE(u4->detectDie[3]);
  EXPECT_EQ(u4->samplingTimer[1], 'a');

  // Type 0 without the binary protocol is a serial unit.
  const Unit* u7 = Find(m, "COM2");
  ASSERT_TRUE(u7);
  EXPECT_TRUE(u7->serial);

  const std::string op = OpLog();
  EXPECT_TRUE(Has(op, "919-W [10.0.0.8]シスメックスRA社製の入力ユニットはセレクタ装置を使用できません。")) << op;
  EXPECT_TRUE(Has(op, "904-E 名前解決ができません。[no-such-host.invalid]")) << op;
  const std::string dbg = DebugLog();
  EXPECT_TRUE(Has(dbg, "ConnectMode  = Client-Mode")) << dbg;
  EXPECT_FALSE(Has(dbg, "IntervalTime ="));
}

TEST_F(Settings, PollingModeSkipsOnlyUnitsWithoutAPort) {
  ASSERT_TRUE(korv::test::ContactMonitorValue("ConnectMode", 1));
  ASSERT_TRUE(korv::test::ContactMonitorValue("IntervalTime", 30));
  ASSERT_TRUE(korv::test::ContactMonitorPort("no_such_service"));
  WriteUnits({{"127.0.0.1", "a.dat", 1}, {"127.0.0.2", "b.dat", 1}, {"serial", "c.dat", 2}},
             {{"a.dat", "[Common]\nPort=30001\n"}, {"b.dat", "[Common]\n"}, {"c.dat", "[Common]\nCOMNO=1\n"}});
  ContactMonitor m;
  ASSERT_TRUE(m.InitService());
  ASSERT_EQ(m.Config().units.size(), 2u);
  EXPECT_EQ(Find(m, "127.0.0.1")->port, 30001);
  EXPECT_TRUE(Find(m, "COM1"));
  EXPECT_TRUE(Has(OpLog(), "915-W [127.0.0.2]ポート番号を決定できません。")) << OpLog();
  EXPECT_TRUE(Has(DebugLog(), "IntervalTime = 30"));
  EXPECT_TRUE(Has(DebugLog(), "ConnectMode  = Server-Mode"));
}

TEST_F(Settings, ListenerModeNeedsTheGlobalPort) {
  ASSERT_TRUE(korv::test::ContactMonitorPort("no_such_service"));
  WriteUnits({}, {});
  ContactMonitor m;
  EXPECT_FALSE(m.InitService());
  EXPECT_TRUE(Has(OpLog(), "912-E サービス名[no_such_service]のポート番号を取得できません。")) << OpLog();
}

TEST_F(Settings, AnEmptyListStartsWithNoUnitsAndAMissingKeyIsARegistryError) {
  ASSERT_TRUE(korv::test::ContactMonitorPort("30001"));
  korv::test::WriteFileBytes(lib_ / "rincn.dat", "");
  {
    ContactMonitor m;
    ASSERT_TRUE(m.InitService());
    EXPECT_TRUE(m.Config().units.empty());
  }
  // The program itself: without the log folder value it ends at once.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting\\Log", "LogFolder"));
  korv::SpawnError err;
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("contactmonsvc").string()}, {}, &err);
  ASSERT_TRUE(p) << err.Message();
  auto st = p->Wait(20000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 1);
  EXPECT_TRUE(Has(OpLog(), "905-E レジストリの読み込みエラーが発生しました。[2]")) << OpLog();
  EXPECT_TRUE(Has(OpLog(), "914-I")) << OpLog();
}

}  // namespace
