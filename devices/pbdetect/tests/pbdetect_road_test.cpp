// pbdetect on the CT road: calls on the simulated CT card, the board manager
// started through the service manager, commands run by mncmdsvc.
#include <chrono>
#include <thread>

#include "csvread.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/ctroad.h"
#include "korv/test/nondefault.h"
#include "korvhelpers/korvhelpers.h"
#include "korvstats/recordwriter.h"
#include "korvusnt/usnt.h"
#include "logcore.h"

using korv::test::CtRoad;

namespace {

const std::string kRoot = std::string(korv::reg::kProductRoot);

class PbDetect : public CtRoad {
 protected:
  void SetUp() override {
    CtRoad::SetUp();
    StartRoad("card channels=2\n");
    mncmd_ = korv::Process::Spawn({korv::test::BuiltProgram("mncmdsvc").string()});
    ASSERT_TRUE(mncmd_);
    // The pager table of the default kind.
    ASSERT_TRUE(korv::test::DefaultPagerService("Docomo6"));
    Set(kRoot + "\\Setting\\PokeBell\\Docomo6", "FreeWordCodeFile", "data\\pager.tbl");
    std::filesystem::create_directories(Install() / "data");
    korv::test::WriteFileBytes(Install() / "data" / "pager.tbl",
                               korv::codec::TextToCp932("WS={*2*2}\nWE={#0}\nF1={あいうえおかきくけこ}\nN={11}{ア}\n"));
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(korv::stats::RecordKeyPath("PBsignal"), k), korv::reg::Status::Ok);
    k->SetDword("CycleType", 1);
    k->SetString("FolderPath", (Install() / "Record").string());
    k->SetString("PrefixName", "PB");
  }
  void TearDown() override {
    if (pb_ && pb_->IsRunning()) {
      if (auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false)) {
        stop->Set();
      }
      EXPECT_TRUE(pb_->Wait(10000));
    }
    if (mncmd_) mncmd_->Kill(SIGTERM);
    CtRoad::TearDown();
  }
  static void Set(const std::string& key, const char* name, const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(key, k), korv::reg::Status::Ok);
    k->SetString(name, v);
  }
  static void SetD(const std::string& key, const char* name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(key, k), korv::reg::Status::Ok);
    k->SetDword(name, v);
  }
  // Line 001: the command writes what it gets into out.txt.
  void Line(uint32_t passwordUsed, uint32_t timeoutStart = 30) {
    const std::string l = kRoot + "\\Setting\\CTLine\\001";
    SetD(l, "PasswordUsed", passwordUsed);
    SetD(l, "TimeOut_Start", timeoutStart);
    SetD(l, "ExecuteCommand", 1);
    SetD(l, "CommandEntryCount", 1);
    Set(l, "LineNumber", "0450000001");
    korv::helpers::CKorvTokenArray entry;  // stored as the settings programs store it
    entry.push_back(korv::test::BuiltProgram("pbdetect_argdump").string());
    // mncmdsvc starts a CommandExecution program only when the administrator allowed it.
    std::filesystem::create_directories(Install() / "program");
    korv::profile::WriteString((Install() / "program" / "korvane.ini").string(), "AllowCommandExecution",
                               korv::test::BuiltProgram("pbdetect_argdump").string(), "1");
    entry.push_back(Out().string() + " \"~ReceivedPagerMessage~\" ~ReceivedPBcode~ ~TelphoneCurrentNumber1~ ~CalledNumber~");
    Set(l, "Command0", entry.Join(','));
    SetD(kRoot + "\\Setting\\CTLine\\002", "Enable", 0);
  }
  std::filesystem::path Out() const { return Install() / "out.txt"; }
  void StartDetector() {
    pb_ = korv::Process::Spawn({korv::test::BuiltProgram("pbdetect").string()});
    ASSERT_TRUE(pb_);
    ASSERT_TRUE(sim_->WaitLog("card0/ch1 DTMF on", 15000)) << sim_->Log() << Debug();
  }
  std::string Debug() const {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "ctcdbg.log")));
  }
  std::string Public() const {
    std::error_code ec;
    const auto f = korv::logcore::LogFilePath("PBsignal");
    return std::filesystem::exists(f, ec) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(f)) : std::string();
  }
  void Call(const std::string& calling, const std::string& digits, bool hangUp = true) {
    ASSERT_EQ(sim_->Control("RING card=0 ch=1 calling=" + calling + " called=0451234567"), "OK");
    ASSERT_TRUE(sim_->WaitLog("card0/ch1 EV CONNECTED", 30000)) << sim_->Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    for (char d : digits) {
      ASSERT_EQ(sim_->Control(std::string("DTMF card=0 ch=1 digits=") + d), "OK");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (hangUp) {
      ASSERT_EQ(sim_->Control("HANGUP card=0 ch=1"), "OK");
    }
  }
  std::unique_ptr<korv::Process> pb_, mncmd_;
};

}  // namespace

TEST_F(PbDetect, MessageDecodedLoggedRecordedAndCommandRun) {
  ASSERT_TRUE(korv::usnt::Store("9731", {"yamada", 0}));
  Line(1);
  StartDetector();
  // Password 9731, then "ア", free word "か", the end sign.
  Call("0312345678", "9731" "11" "*2*216" "##", false);
  // The end sign hangs up at once.
  ASSERT_TRUE(sim_->WaitLog("card0/ch1 HOOK 2", 30000)) << sim_->Log();
  ASSERT_TRUE(korv::test::WaitFor([&] { return std::filesystem::exists(Out()); }, std::chrono::seconds(30)))
      << Debug() << Public();
  EXPECT_EQ(korv::test::ReadFileBytes(Out()), "アか\n11*2*216\n0312345678\n0451234567\n");
  // The detector logs the run once the command service has answered, which
  // may come after the command has written its file.
  EXPECT_TRUE(korv::test::WaitFor([&] { return Public().find("1604-I [001]") != std::string::npos; },
                                  std::chrono::seconds(10)))
      << Public();
  const std::string pub = Public();
  EXPECT_NE(pub.find("1602-I [001] 着信しました。発信者[0312345678] 着番号[0451234567]"), std::string::npos) << pub;
  EXPECT_NE(pub.find("1603-I [001] メッセージを受信しました。メッセージ[アか]"), std::string::npos) << pub;
  EXPECT_NE(pub.find("1604-I [001] コマンドを実行しました。"), std::string::npos) << pub;
  const std::string dbg = Debug();
  EXPECT_NE(dbg.find("DTMF=[****11*2*216]"), std::string::npos) << dbg;
  EXPECT_EQ(dbg.find("9731"), std::string::npos) << dbg;
  EXPECT_EQ(pub.find("9731"), std::string::npos) << pub;
  EXPECT_NE(dbg.find("Cmd Entry(service)"), std::string::npos) << dbg;
  // The record: called number, calling number, channel, masked password, message.
  std::filesystem::path rec;
  for (const auto& e : std::filesystem::directory_iterator(Install() / "Record")) rec = e.path();
  const auto text = korvstats_test::DecodeCp932WithIconv(rec);
  ASSERT_TRUE(text);
  const auto rows = korvstats_test::ParseCsv(*text);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  const auto& r = (*rows)[1];
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[2], "0451234567");
  EXPECT_EQ(r[3], "0312345678");
  EXPECT_EQ(r[4], "001");
  EXPECT_EQ(r[5], "****");
  EXPECT_EQ(r[6], "アか");
  // The board manager was started through the service manager.
  EXPECT_NE(bus_->Output().find("UNIT BDMGRSvc.service active running"), std::string::npos) << bus_->Output();
}

TEST_F(PbDetect, WrongPasswordRunsNothing) {
  ASSERT_TRUE(korv::usnt::Store("1234", {"yamada", 0}));
  Line(1);
  StartDetector();
  Call("0312345678", "9999" "11" "##", false);
  ASSERT_TRUE(korv::test::WaitFor([&] { return Debug().find("Password refused") != std::string::npos; },
                                  std::chrono::seconds(10)))
      << Debug();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(std::filesystem::exists(Out()));
  EXPECT_EQ(Debug().find("9999"), std::string::npos);
  EXPECT_EQ(Public().find("1604-I"), std::string::npos);
}

TEST_F(PbDetect, HangUpWithoutEndSignAndWithheldNumbers) {
  Line(0);
  StartDetector();
  // Withheld (reason 80): the reason text stands for the number.
  ASSERT_EQ(sim_->Control("RING card=0 ch=1 calling=- called=- reason=80"), "OK");
  ASSERT_TRUE(sim_->WaitLog("card0/ch1 EV CONNECTED", 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_EQ(sim_->Control("DTMF card=0 ch=1 digits=11"), "OK");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(sim_->Control("HANGUP card=0 ch=1"), "OK");  // no end sign
  ASSERT_TRUE(korv::test::WaitFor([&] { return std::filesystem::exists(Out()); }, std::chrono::seconds(30)))
      << Debug();
  // Without a calling number the padded number is empty: the word stays as configured.
  EXPECT_EQ(korv::test::ReadFileBytes(Out()), "ア\n11\n~TelphoneCurrentNumber1~\n0450000001\n");
  EXPECT_NE(Public().find("発信者[非通知(非通知設定)] 着番号[0450000001]"), std::string::npos) << Public();
}

TEST_F(PbDetect, TriggerLineRunsTheCommandsAtOnce) {
  Line(0, 0);
  StartDetector();
  ASSERT_EQ(sim_->Control("RING card=0 ch=1 calling=12 called=0451234567"), "OK");
  ASSERT_TRUE(sim_->WaitLog("card0/ch1 HOOK 2", 30000)) << sim_->Log();
  ASSERT_TRUE(korv::test::WaitFor([&] { return std::filesystem::exists(Out()); }, std::chrono::seconds(30)))
      << Debug();
  EXPECT_EQ(korv::test::ReadFileBytes(Out()), "\n\n0012\n0451234567\n");
}

TEST_F(PbDetect, EndsWithCodeTwoWithoutTheBoardManager) {
  std::filesystem::remove(bus_->UnitsDir() / "BDMGRSvc.service");
  Line(0);
  pb_ = korv::Process::Spawn({korv::test::BuiltProgram("pbdetect").string()});
  ASSERT_TRUE(pb_);
  const auto st = pb_->Wait(20000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 2);
  EXPECT_NE(Public().find("1606-E"), std::string::npos) << Public();
}
