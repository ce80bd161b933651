// The modem kind reading the modem information file that the real line
// daemon writes while it runs on the pty modem simulator: a port found
// down with the modem's answer, back alive, and a port the file lacks.
#include "korv/test/nondefault.h"
#include "korvdevmon/common.h"
#include "korvdevmon/kinds.h"
#include "modem_fixture.h"
#include "queue_standin.h"

namespace {

using namespace korv::devmon;
namespace fs = std::filesystem;
using korv::test::WaitFor;
using ldtest::Block;

class ModemKindTest : public ldtest::ModemLineTest {
 protected:
  void SetUp() override {
    ModemLineTest::SetUp();
    if (HasFatalFailure()) return;
    auto& p = Proc();
    p.installPath = Install().string();
    p.restartStart = p.restartRequest = false;
    p.debugLog = LogOpen("System", "DevMonDbg.log");
    p.messageLog = LogOpen("DevMon", nullptr);
    ASSERT_TRUE(korv::test::RecordsOn("DevMn_Modem"));
    q_ = std::make_unique<korv::montest::QueueStandIn>();
  }
  void TearDown() override {
    q_.reset();
    auto& p = Proc();
    LogClose(p.debugLog);
    LogClose(p.messageLog);
    p.debugLog = p.messageLog = nullptr;
    ModemLineTest::TearDown();
  }
  std::string Read(const fs::path& f) const {
    return fs::exists(f) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(f)) : std::string();
  }
  std::string MessageLog() const { return Read(korv::logcore::LogFilePath("DevMon")); }
  std::string Records() const {
    std::string all;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) all += Read(e.path());
    return all;
  }
  std::unique_ptr<korv::montest::QueueStandIn> q_;
};

TEST_F(ModemKindTest, StatesWrittenByTheLineDaemon) {
  StartLine("reply =AT ERROR|OK\n");
  ASSERT_TRUE(WaitFor([&] { return ModemStatus("Status") == "0"; })) << Log();
  WriteCp932(Install() / "service/lib/DevMon/DevMon.dat",
             "[MODEM]\nEntryCount=3\nFirstNotify=1\nDownNetID=0003\nAliveNetID=0004\n"
             "Entry_0=1,0,3,1,2,03-1111-0000\nEntry_1=0,0,4,1,2,x\nEntry_2=1,0,5,0,0,03-9999\n");
  ModemKind k;
  ASSERT_EQ(k.Load(), 0);
  ASSERT_EQ(k.Count(), 2u);  // the unwatched entry is dropped
  EXPECT_EQ(k.entries[1]->portName, "COM5");
  StopSignal term;
  ASSERT_EQ(FirstCheck(k, term), 0);
  EXPECT_EQ(k.entries[0]->cur, 0);
  EXPECT_EQ(k.entries[1]->cur, -1);
  EXPECT_EQ(k.entries[1]->errorCode, 5);
  std::string log = MessageLog();
  EXPECT_NE(log.find("1130-I ○,Modem,COM3,通信,送受信,03-1111-0000"), std::string::npos) << log;
  EXPECT_NE(log.find("1132-I △,Modem,COM5,音声,受信,03-9999,モデムなし"), std::string::npos) << log;
  ASSERT_TRUE(q_->WaitCount(1));
  EXPECT_EQ(q_->Commands().size(), 1u);  // a port that is not there is never notified

  // The daemon's line check gets "ERROR": down with the answer.
  ASSERT_TRUE(Write(Block(50)));
  KorvMrb m{};
  ASSERT_TRUE(ReadType(50, m));
  ASSERT_TRUE(WaitFor([&] { return ModemStatus("Status") == "2"; })) << Log();
  ASSERT_EQ(SequentialPass(k, term), 0);
  EXPECT_EQ(k.entries[0]->cur, 1);
  log = MessageLog();
  EXPECT_NE(log.find("1131-I ×,Modem,COM3,通信,送受信,03-1111-0000,不当な応答(ERROR)"), std::string::npos) << log;
  ASSERT_TRUE(q_->WaitCount(2));
  EXPECT_EQ(korv::montest::OptionValue(q_->Commands()[1].argv, "-u"),
            "×,Modem,COM3,通信,送受信,03-1111-0000,不当な応答(ERROR)");
  EXPECT_EQ(q_->Commands()[1].argv.back(), "0003");

  // "OK" again: alive, in a parallel pass.
  ASSERT_TRUE(Write(Block(50)));
  ASSERT_TRUE(ReadType(50, m));
  ASSERT_TRUE(WaitFor([&] { return ModemStatus("Status") == "0"; })) << Log();
  ASSERT_EQ(k.Parallel(term), 0);
  EXPECT_EQ(k.entries[0]->cur, 0);
  ASSERT_TRUE(q_->WaitCount(3));
  const std::string status = Read(Install() / "service/lib/DevMon/DevMon_Status.dat");
  EXPECT_NE(status.find("COM3=0,4,0,"), std::string::npos) << status;  // the last error code is kept
  EXPECT_NE(status.find("COM5=-1,5,0,"), std::string::npos) << status;
  const std::string recs = Records();
  EXPECT_NE(recs.find("△,COM5,音声,受信,03-9999,モデムなし"), std::string::npos) << recs;
  EXPECT_NE(recs.find("×,COM3,通信,送受信,03-1111-0000,不当な応答(ERROR)"), std::string::npos) << recs;
}

TEST(ModemEntry, PortNamesAndTexts) {
  auto e = ParseModemEntry("1,0,IP4_10.0.0.9,3,1,line");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->portName, "IP4_10.0.0.9");
  e->cur = 1;
  e->errorCode = 6;
  EXPECT_EQ(DescribeModem(*e), "10.0.0.9,SMS,送信,line,閉塞中");
  e->cur = 0;
  EXPECT_EQ(DescribeModem(*e), "10.0.0.9,SMS,送信,line");
  EXPECT_FALSE(ParseModemEntry("0,1,3"));
}

}  // namespace
