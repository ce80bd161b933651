// contactmonsvc in polling mode against the table-driven unit: text units
// plain and framed, behind a selector, on a serial line, binary units; the
// changes reach the public log, input.dat, the "Input" records and the
// configured commands.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "contact_fixture.h"
#include "contactsim/contactsim.h"

namespace {

using namespace contacttest;
using contactsim::UnitSim;

class Polling : public ContactTest {
 protected:
  void SetUp() override {
    ContactTest::SetUp();
    ASSERT_TRUE(korv::test::ContactMonitorValue("ConnectMode", 1));
    ASSERT_TRUE(korv::test::ContactMonitorValue("IntervalTime", 1));
    ASSERT_TRUE(korv::test::ContactMonitorValue("SendRRetry", 1));
  }
  void UsePort(int port) { ASSERT_TRUE(korv::test::ContactMonitorPort(std::to_string(port))); }

  void TextUnitRoad(bool framed) {
    auto sim = UnitSim::Listen(contactsim::TextUnit(framed));
    ASSERT_TRUE(sim);
    sim->SetInputs(0, 0x0005);  // inputs 1 and 3
    UsePort(sim->Port());
    WriteUnits({{"127.0.0.1", "door.dat", 1}},
               {{"door.dat", "[Common]\nComment=Door\nConvType=" + std::string(framed ? "1" : "2") +
                                 "\nSamplingTimer=5\nNotifyStart=1\nDetectActive=1\nRelay=3,5\n" +
                                 "[Relay03-ON]\nCount=3\nCommand1=" + recorder_.string() + " r3on first\n" +
                                 "Command2=\nCommand3=" + recorder_.string() + " r3on third\n" +
                                 Cmd("Relay03-OFF", "r3off") + Cmd("DetectActiveCmd", "active")}});
    Start();
    ASSERT_TRUE(WaitHas([&] { return Ran(); }, "r3on third")) << DebugLog() << OpLog();
    ASSERT_TRUE(WaitHas([&] { return Ran(); }, "active")) << DebugLog();
    // The commands of one job run one after the other, empty keys skipped.
    const std::string ran = Ran();
    EXPECT_LT(ran.find("r3on first"), ran.find("r3on third"));
    EXPECT_EQ(Count(ran, "r3on"), 2u);
    std::string op = OpLog();
    EXPECT_TRUE(Has(op, "902-I [127.0.0.1]のリレーチャンネル[1]がＯＮ状態になりました。")) << op;
    EXPECT_TRUE(Has(op, "902-I [127.0.0.1]のリレーチャンネル[3]がＯＮ状態になりました。")) << op;
    EXPECT_TRUE(Has(op, "909-I [127.0.0.1][No.3]コマンド[" + recorder_.string() + " r3on first]を実行しました。"))
        << op;
    EXPECT_TRUE(Has(op, "920-I [127.0.0.1]の状態(稼動)を検出しました。")) << op;
    // The line of a command is written after it is started: it may come later.
    EXPECT_TRUE(WaitHas([&] { return OpLog(); },
                        "917-I [127.0.0.1][稼動]コマンド[" + recorder_.string() + " active]を実行しました。"))
        << OpLog();
    EXPECT_TRUE(WaitHas([&] { return DebugLog(); }, "nothing execute command. relay[1]")) << DebugLog();
    // Requests: sampling timer, status, read.
    const auto req = sim->Requests();
    ASSERT_GE(req.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(req.begin(), req.begin() + 3), (std::vector<std::string>{"t5", "S", "R"}));
    EXPECT_TRUE(WaitHas([&] { return StateFile(); }, "127.0.0.1:0=0,\"1,0,1,0\",")) << StateFile();
    EXPECT_TRUE(WaitHas([&] { return StateFile(); }, ",Door")) << StateFile();
    // The record follows the state line and the start of the commands.
    const std::vector<std::string> closed = {"127.0.0.1,,1,閉,Door", "127.0.0.1,,3,閉,Door"};
    EXPECT_TRUE(WaitFor([&] { return Records() == closed; })) << ::testing::PrintToString(Records());
    // Input 3 opens: the next cycle runs its OFF commands.
    sim->SetInputs(0, 0x0001);
    ASSERT_TRUE(WaitHas([&] { return Ran(); }, "r3off")) << DebugLog();
    EXPECT_TRUE(WaitHas([&] { return StateFile(); }, "127.0.0.1:0=0,\"1,0,0,0\","));
    EXPECT_TRUE(WaitFor([&] { return Records().size() == 3 && Records().back() == "127.0.0.1,,3,開,Door"; }))
        << ::testing::PrintToString(Records());
    // Still active: reported once only.
    EXPECT_EQ(Count(OpLog(), "920-I"), 1u);
    EXPECT_EQ(Stop(), 0);
    EXPECT_TRUE(Has(OpLog(), "914-I リレー入力プロセスを終了します。"));
  }
};

TEST_F(Polling, PlainTextUnit) { TextUnitRoad(false); }
TEST_F(Polling, FramedTextUnit) { TextUnitRoad(true); }

TEST_F(Polling, AUnitThatDoesNotAnswer) {
  auto sim = UnitSim::Listen(contactsim::TextUnit(false));
  ASSERT_TRUE(sim);
  sim->SetSilent(true);
  UsePort(sim->Port());
  WriteUnits({{"127.0.0.1", "u.dat", 1}},
             {{"u.dat", "[Common]\nConvType=2\nDetectActive=1\nDetectDie=1\n" + Cmd("DetectActiveCmd", "up") +
                            Cmd("DetectDieCmd", "down")}});
  Start();
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "913-E [127.0.0.1]からの応答がないためリレー状態が確認できません。"))
      << DebugLog();
  // SendRRetry + 1 reads per cycle; the first state is not reported.
  EXPECT_GE(sim->CountRequests("R"), 2);
  EXPECT_TRUE(Has(DebugLog(), "[127.0.0.1][127.0.0.1] responce timeout."));
  EXPECT_TRUE(WaitHas([&] { return DebugLog(); }, "[127.0.0.1] is <Die>. oldState<Unknown>"));
  EXPECT_FALSE(Has(OpLog(), "920-I"));
  sim->SetSilent(false);
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "920-I [127.0.0.1]の状態(稼動)を検出しました。")) << DebugLog();
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "up"));
  sim->SetSilent(true);
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "920-I [127.0.0.1]の状態(非稼動)を検出しました。")) << DebugLog();
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "down"));
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Polling, SelectorChannelsAndTheAllInputsSection) {
  auto t = contactsim::TextUnit(true);
  t.replies["S"] = "G3\r\n";  // records of one digit
  t.replies["R"] = "I{i}\r\n";
  auto sim = UnitSim::Listen(t);
  ASSERT_TRUE(sim);
  sim->SetInputs(1, 0x1);
  sim->SetInputs(3, 0x2);
  UsePort(sim->Port());
  WriteUnits({{"127.0.0.1", "sel.dat", 1}},
             {{"sel.dat", "[Common]\nUseChannel=1\nChannel=1,3\nComment_CHN3=Gate\nCHN3-Relay=0\n" +
                              Cmd("CHN3-Relay00-ON", "chn3on") + Cmd("Relay00-ON", "wrong")}});
  Start();
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "chn3on")) << DebugLog() << OpLog();
  const std::string op = OpLog();
  EXPECT_TRUE(Has(op, "902-I [127.0.0.1 CHN1]のリレーチャンネル[1]がＯＮ状態になりました。")) << op;
  EXPECT_TRUE(Has(op, "902-I [127.0.0.1 CHN3]のリレーチャンネル[2]がＯＮ状態になりました。")) << op;
  EXPECT_TRUE(WaitHas([&] { return OpLog(); }, "909-I [127.0.0.1 CHN3][No.0]コマンド[")) << OpLog();
  EXPECT_FALSE(Has(Ran(), "wrong"));
  const auto req = sim->Requests();
  ASSERT_GE(req.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(req.begin(), req.begin() + 6),
            (std::vector<std::string>{"$ICHNN0", "S", "R", "$ICHNN2", "S", "R"}));
  EXPECT_TRUE(WaitHas([&] { return StateFile(); }, "127.0.0.1:1=0,\"1,0,0,0\",")) << StateFile();
  EXPECT_TRUE(WaitHas([&] { return StateFile(); }, "127.0.0.1:3=0,\"0,1,0,0\",")) << StateFile();
  EXPECT_TRUE(WaitHas([&] { return StateFile(); }, ",Gate")) << StateFile();
  EXPECT_TRUE(WaitFor([&] {
    const auto rec = Records();
    return std::find(rec.begin(), rec.end(), "127.0.0.1,3,2,閉,Gate") != rec.end();
  })) << ::testing::PrintToString(Records());
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Polling, BinaryUnitRepliesInTwoParts) {
  contactsim::Table t;
  t.binary = true;
  // The first answer comes in two messages; later ones in one.
  t.binaryReplies = {std::string("\x90\x01\x05\x60\x01\x01", 6), std::string("\x60\x01\x01", 3)};
  auto sim = UnitSim::Listen(t);
  ASSERT_TRUE(sim);
  UsePort(sim->Port());
  ASSERT_TRUE(korv::test::ContactMonitorValue("InputType", 1));
  WriteUnits({{"127.0.0.1", "ra.dat", 1}},
             {{"ra.dat", "[Common]\nNotifyStart=1\nRelay=0\n" + Cmd("Relay00-ON", "on") + Cmd("Relay00-OFF", "off")}});
  Start();
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "920-I [127.0.0.1]の状態(稼動)を検出しました。")) << DebugLog();
  const std::string op = OpLog();
  const size_t on1 = op.find("[127.0.0.1]のリレーチャンネル[1]がＯＮ");
  const size_t on3 = op.find("[127.0.0.1]のリレーチャンネル[3]がＯＮ");
  const size_t off3 = op.find("[127.0.0.1]のリレーチャンネル[3]がＯＦＦ");
  ASSERT_NE(on1, std::string::npos) << op;
  ASSERT_NE(on3, std::string::npos) << op;
  ASSERT_NE(off3, std::string::npos) << op;
  // Both parts applied before the unit counts as active.
  EXPECT_LT(on3, off3);
  EXPECT_LT(off3, op.find("920-I"));
  EXPECT_EQ(sim->CountRequests("bad"), 0);
  ASSERT_TRUE(WaitHas([&] { return Ran(); }, "off"));
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Polling, SerialUnitOnAPty) {
  auto t = contactsim::TextUnit(false);
  t.replies["S"] = "G0\r\n";
  auto sim = UnitSim::OnPty(t);
  ASSERT_TRUE(sim);
  sim->SetInputs(0, 0x8000);  // input 16
  ASSERT_TRUE(korv::test::SerialPortAt(7, sim->SlavePath()));
  ASSERT_TRUE(korv::test::ContactMonitorValue("MaxRelayNo", 20));  // never more than the 16 inputs
  UsePort(30001);
  WriteUnits({{"serial", "s.dat", 2}}, {{"s.dat", "[Common]\nCOMNO=7\nComment=Rack\n"}});
  Start();
  ASSERT_TRUE(WaitHas([&] { return OpLog(); }, "902-I [COM7]のリレーチャンネル[16]がＯＮ状態になりました。"))
      << DebugLog();
  EXPECT_TRUE(WaitHas([&] { return StateFile(); }, "COM7:0=1,\"0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1\",")) << StateFile();
  EXPECT_TRUE(WaitFor([&] { return Records() == std::vector<std::string>{"COM7,,16,閉,Rack"}; }))
      << ::testing::PrintToString(Records());
  EXPECT_EQ(Stop(), 0);
}

// Two inputs closing in one report start two jobs: side by side by
// default, one after the other under the global ExeParallel 0.
TEST_F(Polling, CommandJobsAndTheGlobalExeParallel) {
  const fs::path slow = Install() / "slow.sh";
  korv::test::WriteFileBytes(slow, "#!/bin/sh\necho \"start $1\" >> \"" + (Install() / "ran.txt").string() +
                                       "\"\nsleep 1\necho \"end $1\" >> \"" + (Install() / "ran.txt").string() + "\"\n");
  ::chmod(slow.c_str(), 0755);
  for (int parallel : {1, 0}) {
    std::error_code ec;
    fs::remove(Install() / "ran.txt", ec);
    auto sim = UnitSim::Listen(contactsim::TextUnit(false));
    ASSERT_TRUE(sim);
    sim->SetInputs(0, 0x0003);
    UsePort(sim->Port());
    ASSERT_TRUE(korv::test::ContactMonitorValue("ExeParallel", static_cast<uint32_t>(parallel)));
    ASSERT_TRUE(korv::test::ContactMonitorValue("IntervalTime", 60));
    WriteUnits({{"127.0.0.1", "u.dat", 1}},
               {{"u.dat", "[Common]\nConvType=2\nRelay=1,2\n[Relay01-ON]\nCount=1\nCommand1=" + slow.string() +
                              " a\n[Relay02-ON]\nCount=1\nCommand1=" + slow.string() + " b\n"}});
    Start();
    ASSERT_TRUE(WaitFor([&] { return Count(Ran(), "end") == 2; }, std::chrono::seconds(20))) << DebugLog();
    const std::string ran = Ran();
    if (parallel) {
      EXPECT_LT(ran.find("start b"), ran.find("end a")) << ran;
    } else {
      EXPECT_TRUE(ran == "start a\nend a\nstart b\nend b\n" || ran == "start b\nend b\nstart a\nend a\n") << ran;
    }
    EXPECT_EQ(Stop(), 0);
    stop_->Reset();
  }
}

TEST_F(Polling, AnOverduePollIsSkippedNotOverlapped) {
  // The unit takes its time: answers come after two cycles have passed.
  auto sim = UnitSim::Listen(contactsim::TextUnit(false));
  ASSERT_TRUE(sim);
  sim->SetSilent(true);
  ASSERT_TRUE(korv::test::ContactMonitorValue("ResTimeout", 2));
  ASSERT_TRUE(korv::test::ContactMonitorValue("SendRRetry", 2));
  UsePort(sim->Port());
  WriteUnits({{"127.0.0.1", "u.dat", 1}}, {{"u.dat", "[Common]\nConvType=2\n"}});
  Start();
  ASSERT_TRUE(WaitHas([&] { return DebugLog(); }, "[127.0.0.1] the previous poll still runs: this one is skipped."))
      << DebugLog();
  // Never two connections at once.
  EXPECT_LE(sim->Connections(), 1);
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
