// ctboxlib against the CT simulator, the real voice board driver and board
// manager, the manager started through the systemd stand-in. Each test runs
// in a process of its own (the library keeps its boxes per process).
#include "ctboxlib.h"

#include <poll.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "clibutil/errcode.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/ctroad.h"
#include "korv/unitctl.h"
#include "logcore.h"

using korv::test::CtRoad;

namespace {

const char* kTwoBoxes =
    "box id=1 type=212 ip=192.0.2.11\n"
    "box id=2 type=212 ip=192.0.2.12\n"
    "call number=0399999999 result=busy486\n"
    "call number=0355555555 result=busy503\n"
    "call number=0312345678 result=answer dtmf=12#@1200\n"
    "call number=0322222222 result=answer hangup=300\n"
    "call number=0333333333 result=answer dtmf=1@800,2@1500,3@2200\n"
    "call number=* result=answer\n";

class CtBox : public CtRoad {
 protected:
  void Ready(const std::string& table = kTwoBoxes) {
    StartRoad(table);
    log_ = korv::logcore::Log("System", "ctboxlib.log");
    ASSERT_EQ(KorCsb_Init(log_.Handle()), 0);
    ASSERT_EQ(KorCsb_BDMgrServiceRun(), 0);  // stopped: started now
    ASSERT_EQ(KorCsb_BDMgrServiceRun(), 4);  // runs
    ASSERT_TRUE(korv::test::WaitFor([] { return std::filesystem::exists(korv::SystemDir() / "bdmgr.state"); },
                                    std::chrono::seconds(30)));
  }
  std::string LibLog() {
    return korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "ctboxlib.log"));
  }
  // The library's event thread logs into the test's root: it ends before
  // the root goes, or a late line lands in the machine's.
  void TearDown() override {
    if (const intptr_t done = KorCsb_GetEventThread(); done > 0) {
      KorCsb_Term();
      pollfd p{static_cast<int>(done), POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 30000), 1) << "the event thread did not end";
    }
    CtRoad::TearDown();
  }
  korv::logcore::Log log_;
};

}  // namespace

TEST_F(CtBox, ManagerStartedThroughTheServiceManager) {
  StartRoad(kTwoBoxes, false);
  ASSERT_EQ(KorCsb_Init(nullptr), 0);
  EXPECT_EQ(KorCsb_BDMgrServiceRun(), 1007);  // not installed
  bus_->AddUnit("BDMGRSvc.service", korv::test::BoardManagerUnit());
  EXPECT_EQ(korv::unit::Query("BDMGRSvc").state, korv::unit::State::Inactive);
  EXPECT_EQ(KorCsb_BDMgrServiceRun(), 0);
  const auto st = korv::unit::Query("BDMGRSvc");
  EXPECT_EQ(st.state, korv::unit::State::Active);
  EXPECT_GT(st.mainPid, 0);
  EXPECT_EQ(KorCsb_BDMgrServiceRun(), 4);
  EXPECT_NE(bus_->Output().find("UNIT BDMGRSvc.service activating start"), std::string::npos) << bus_->Output();
  EXPECT_EQ(korv::unit::Stop("BDMGRSvc").state, korv::unit::State::Inactive);
  EXPECT_EQ(KorCsb_BDMgrServiceRun(), 0);  // started once more
}

// The system folder is the group's: the driver loads through the link the
// set-up made into the build, and a file a member put there instead is
// refused, the log saying why.
TEST_F(CtBox, DriverOnlyThroughTheSetUpsLinkNotAFileAMemberPutThere) {
  StartRoad(kTwoBoxes, false);
  const std::filesystem::path driver = korv::SystemDir() / "voiceboard.dll";
  ASSERT_TRUE(std::filesystem::is_symlink(driver));
  const std::filesystem::path built = std::filesystem::read_symlink(driver);
  std::filesystem::remove(driver);
  std::filesystem::copy_file(built, driver);
  log_ = korv::logcore::Log("System", "ctboxlib.log");
  EXPECT_EQ(KorCsb_Init(log_.Handle()), 1007);
  const std::string text = LibLog();
  EXPECT_NE(text.find("KorCsb_Init: refused to load " + korv::SystemDir().string() + ": "), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to load voiceboard.dll"), std::string::npos) << text;
  // Linked again as the set-up does (it keeps a file it did not make), it loads.
  std::filesystem::remove(driver);
  korv::test::InstallVoiceBoardLibraries();
  ASSERT_TRUE(std::filesystem::is_symlink(driver));
  EXPECT_EQ(KorCsb_Init(log_.Handle()), 0);
}

// The driver in place and no board manager running (a machine without a
// CT box, as korvinit link leaves it): the listing finds none, with one
// line in the log, and lists the boxes once the manager has found them.
TEST_F(CtBox, NoBoardManagerListsNoBoxUntilItRuns) {
  StartRoad(kTwoBoxes, false);
  log_ = korv::logcore::Log("System", "ctboxlib.log");
  ASSERT_EQ(KorCsb_Init(log_.Handle()), 0);
  for (int round = 0; round < 2; ++round) {
    QU_ARY* info = nullptr;
    EXPECT_EQ(KorCsb_Load(0, &info), E_NOT_FOUND) << LibLog();
    EXPECT_EQ(QU_Ary_GetCount(info), 0u);
    KorCsb_Free_CTBOXInforamtion(info);
  }
  const std::string text = LibLog();
  size_t lines = 0;
  for (size_t at = 0; (at = text.find("the board manager lists none", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 2u) << text;  // one a listing
  EXPECT_EQ(text.find("Failed to bd_getserviceinfo"), std::string::npos) << text;
  bus_->AddUnit("BDMGRSvc.service", korv::test::BoardManagerUnit());
  ASSERT_EQ(KorCsb_BDMgrServiceRun(), 0);
  ASSERT_TRUE(korv::test::WaitFor([] { return std::filesystem::exists(korv::SystemDir() / "bdmgr.state"); },
                                  std::chrono::seconds(30)));
  QU_ARY* info = nullptr;
  ASSERT_EQ(KorCsb_Load(0, &info), 0) << LibLog();
  EXPECT_EQ(QU_Ary_GetCount(info), 2u);
  KorCsb_Free_CTBOXInforamtion(info);
}

TEST_F(CtBox, CallsPlaybackDigitsAndHangUp) {
  Ready();
  QU_ARY* info = nullptr;
  ASSERT_EQ(KorCsb_Load(1, &info), 0) << LibLog();
  ASSERT_EQ(QU_Ary_GetCount(info), 2u);
  CTBOX_INFORMATION it{};
  ASSERT_EQ(QU_Ary_GetAt(info, 1, &it), 0);
  EXPECT_EQ(it.boxId, 2);
  EXPECT_STREQ(it.ipAddress, "192.0.2.12");
  EXPECT_EQ(it.lineNum, 4);
  EXPECT_EQ(it.online, 1);
  KorCsb_Free_CTBOXInforamtion(info);
  // No registry entries: one usable line a box.
  EXPECT_EQ(KorCsb_GetTotalLineNum(), 2);
  EXPECT_EQ(KorCsb_IsRegMatchCurrentState(), 0);
  EXPECT_NE(KorCsb_GetEventThread(), 0);

  const std::string wav = MakeWav("guide.wav", 400);
  KORCSB_CH* h = nullptr;
  ASSERT_EQ(KorCsb_Call("0312345678", &h), 0) << LibLog();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->boxId, 1);
  EXPECT_EQ(h->channel, 4);  // the highest channel first
  EXPECT_TRUE(sim_->WaitLog("box1/ch4 CALL 0312345678", 30000)) << sim_->Log();
  EXPECT_EQ(KorCsb_PlayWav(h, wav.c_str()), 0);
  // The callee keys 1, 2 and # while the guidance plays: it stops on #.
  char digits[32] = {};
  KORCSB_DTMF req{0, 5, "#", 0, digits, sizeof digits};
  const std::string longWav = MakeWav("long.wav", 3000);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KorCsb_StoppablePlayWav(h, longWav.c_str(), &req), 0) << LibLog();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
  EXPECT_STREQ(digits, "12#");
  EXPECT_EQ(req.resultLength, 3);
  // The next call of box 1 has no usable line left: box 2 takes it.
  KORCSB_CH* h2 = nullptr;
  ASSERT_EQ(KorCsb_Call("0311111111", &h2), 0);
  EXPECT_EQ(h2->boxId, 2);
  KORCSB_CH* h3 = nullptr;
  EXPECT_EQ(KorCsb_Call("0311111111", &h3), KORCSB_E_NOFREELINE);
  EXPECT_EQ(KorCsb_Bye(h2), 0);
  EXPECT_EQ(KorCsb_Bye(h), 0);
  EXPECT_TRUE(sim_->WaitLog("box1/ch4 HOOK 2", 30000));
  // Bad arguments touch no line.
  EXPECT_EQ(KorCsb_Call(std::string(49, '1').c_str(), &h), E_INVALID_ARGS);
  EXPECT_EQ(KorCsb_Call("", &h), E_INVALID_ARGS);
  EXPECT_EQ(KorCsb_Call(nullptr, &h), E_NULL_ARGS);
  EXPECT_EQ(sim_->Log().find(std::string(49, '1')), std::string::npos);
  KORCSB_CH bad{};
  EXPECT_EQ(KorCsb_Bye(&bad), E_INVALID_ARGS);
  KorCsb_Term();
  EXPECT_EQ(KorCsb_Call("0311111111", &h), KORCSB_E_TERMINATED);
}

TEST_F(CtBox, BusyCalleesAndHangUpDuringPlayback) {
  Ready();
  ASSERT_EQ(KorCsb_Load(1, nullptr), 0);
  KORCSB_CH* h = nullptr;
  // 486 stops the search at once: box 2 is not tried.
  EXPECT_EQ(KorCsb_Call("0399999999", &h), KORCSB_E_BUSY);
  EXPECT_EQ(sim_->Log().find("box2/ch4 CALL"), std::string::npos);
  EXPECT_TRUE(sim_->WaitLog("box1/ch4 HOOK 2", 30000));  // the failed dial went on-hook
  // 503 goes on to the next box and ends with its code.
  EXPECT_EQ(KorCsb_Call("0355555555", &h), KORCSB_E_SERVICE_UNAVAILABLE);
  EXPECT_NE(sim_->Log().find("box2/ch4 CALL 0355555555"), std::string::npos);
  // The callee hangs up while the message plays.
  ASSERT_EQ(KorCsb_Call("0322222222", &h), 0);
  const std::string wav = MakeWav("msg.wav", 2000);
  EXPECT_EQ(KorCsb_PlayWav(h, wav.c_str()), KORCSB_E_DISCONNECTED);
  EXPECT_EQ(KorCsb_Bye(h), 0);
  // A missing WAV file is the driver's refusal.
  ASSERT_EQ(KorCsb_Call("0311111111", &h), 0);
  EXPECT_NE(KorCsb_PlayWav(h, (Install() / "none.wav").c_str()), 0);
  EXPECT_EQ(KorCsb_Bye(h), 0);
}

// The callee keys 1, 2 and 3 at 0.8, 1.5 and 2.2 s after the answer, 0.7 s
// apart, against a one-second digit time-out: the time-out runs from the last
// digit, so the wait for three digits ends with all three (one second from
// the first would end it after one). Waiting for a fourth ends in the
// time-out one second after the third, and a timed-out wait gives no digits.
TEST_F(CtBox, DigitTimeOutRunsFromTheLastDigit) {
  Ready();
  ASSERT_EQ(KorCsb_Load(1, nullptr), 0);
  const std::string wav = MakeWav("short.wav", 100);
  struct Case {
    int count;
    int result;
    const char* digits;
    std::chrono::milliseconds atLeast;
  } cases[] = {{3, 0, "123", std::chrono::milliseconds(2200)}, {4, E_TIMEOUT, "", std::chrono::milliseconds(3200)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    KORCSB_CH* h = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(KorCsb_Call("0333333333", &h), 0);
    char digits[32] = "junk";
    KORCSB_DTMF req{c.count, 1, nullptr, -1, digits, sizeof digits};
    EXPECT_EQ(KorCsb_StoppablePlayWav(h, wav.c_str(), &req), c.result) << LibLog();
    EXPECT_GT(std::chrono::steady_clock::now() - t0, c.atLeast);
    EXPECT_STREQ(digits, c.digits);
    EXPECT_EQ(req.resultLength, static_cast<int32_t>(std::strlen(c.digits)));
    EXPECT_EQ(KorCsb_Bye(h), 0);
  }
}

TEST_F(CtBox, RegistryEntriesOfflineBoxesAndComingBack) {
  // Box 1's registry entry matches: it uses LineNum lines.
  std::unique_ptr<korv::reg::Key> k;
  const std::string key = std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\CTBOX";
  ASSERT_EQ(korv::reg::Key::Create(key + "\\1", k), korv::reg::Status::Ok);
  k->SetDword("Type", 212);
  k->SetString("IPAddress", "192.0.2.11");
  k->SetDword("LineNum", 3);
  ASSERT_EQ(korv::reg::Key::Create(key + "\\2", k), korv::reg::Status::Ok);
  k->SetDword("Type", 212);
  k->SetString("IPAddress", "192.0.2.12");
  k->SetDword("LineNum", 2);
  Ready();
  ASSERT_EQ(KorCsb_Load(1, nullptr), 0);
  EXPECT_EQ(KorCsb_IsRegMatchCurrentState(), 1);
  EXPECT_EQ(KorCsb_GetTotalLineNum(), 5);
  // Box 1 goes offline: its lines leave the count; calls go to box 2.
  ASSERT_EQ(sim_->Control("BOX id=1 online=0"), "OK");
  ASSERT_TRUE(korv::test::WaitFor([] { return KorCsb_GetTotalLineNum() == 2; }, std::chrono::seconds(10)))
      << LibLog();
  KORCSB_CH* h = nullptr;
  ASSERT_EQ(KorCsb_Call("0311111111", &h), 0);
  EXPECT_EQ(h->boxId, 2);
  EXPECT_EQ(KorCsb_Bye(h), 0);
  // It answers again: the status check opens it within seconds of idle polling.
  ASSERT_EQ(sim_->Control("BOX id=1 online=1"), "OK");
  ASSERT_TRUE(korv::test::WaitFor([] { return KorCsb_GetTotalLineNum() == 5; }, std::chrono::seconds(10)))
      << LibLog();
  ASSERT_EQ(KorCsb_Call("0311111111", &h), 0);
  EXPECT_EQ(h->boxId, 1);
  EXPECT_EQ(KorCsb_Bye(h), 0);
  const std::string log = LibLog();
  EXPECT_NE(log.find("Detect BDEVTP_CH_OFFLINE event"), std::string::npos) << log;
  EXPECT_NE(log.find("Detect ONLINE status(box:1)"), std::string::npos) << log;
}

TEST_F(CtBox, OffHookRetriedWhileTheLineIsNotReady) {
  Ready(std::string(kTwoBoxes) + "offhook busy=2\n");
  ASSERT_EQ(KorCsb_Load(1, nullptr), 0);
  KORCSB_CH* h = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(KorCsb_Call("0311111111", &h), 0) << LibLog();
  EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
  EXPECT_EQ(KorCsb_Bye(h), 0);
}

TEST_F(CtBox, ListingAndUnsupportedBoxes) {
  Ready("box id=1 type=203 ip=192.0.2.1\nbox id=2 type=212 ip=192.0.2.2\nbox id=3 type=209 ip=192.0.2.3 online=0\n");
  QU_ARY* info = nullptr;
  ASSERT_EQ(KorCsb_Load(0, &info), 0) << LibLog();
  ASSERT_EQ(QU_Ary_GetCount(info), 2u);
  CTBOX_INFORMATION a{}, b{};
  QU_Ary_GetAt(info, 0, &a);
  QU_Ary_GetAt(info, 1, &b);
  EXPECT_EQ(a.boxId, 2);
  EXPECT_EQ(b.boxId, 3);
  EXPECT_EQ(b.online, 0);
  EXPECT_EQ(b.lineNum, 24);
  KorCsb_Free_CTBOXInforamtion(info);
  EXPECT_EQ(KorCsb_GetTotalLineNum(), 0);  // listing opens nothing
  EXPECT_NE(LibLog().find("CTBOX(1) is not supported device"), std::string::npos);
  char name[16];
  EXPECT_EQ(KorCsb_GetProductName(216, name, sizeof name), 0);
  EXPECT_STREQ(name, "CTBX-704V");
  EXPECT_EQ(KorCsb_GetProductName(216, name, 9), E_BUF_NOT_ENOUGH);
  EXPECT_EQ(KorCsb_GetProductName(300, name, sizeof name), 0);
  EXPECT_STREQ(name, "Unknown");
}

TEST(CtBoxErrors, DriverCodesMapToResults) {
  struct {
    uint32_t code;
    int result;
  } cases[] = {{0, 0},          {0x71010102, 1019}, {0x71010301, 1020}, {0x51010301, 1023},
               {0x51010100, 9003}, {0x10010004, 1027}, {0x10010002, 1027}, {0x550201E6, 1021},
               {0x550201F7, 1022}, {0x55021004, 1030}, {0x55020198, 1000}, {0x12345678, 1000}};
  for (const auto& c : cases) EXPECT_EQ(KorCsb_MapDriverError(c.code), c.result) << std::hex << c.code;
}
