// The IP telephone service placing its calls through a CT box: the CT
// simulator as the box, the real voice board driver and board manager (a
// unit of the systemd stand-in), the service as a real process.
#include <regex>
#include <set>

#include "ipsvc_fixture.h"
#include "korv/test/ctsim.h"
#include "korv/test/ctroad.h"
#include "korv/test/systemdbus.h"
#include "korv/unitctl.h"

namespace {

using ipsvc::IpSvcTest;
using korv::test::WaitFor;
namespace fs = std::filesystem;

constexpr const char* kUsers =
    "[taro]\nTelephone1=100\nPassword=%PW%\n"
    "[hanako]\nTelephone2=200\n";

class CtCalls : public IpSvcTest {
 protected:
  void SetUp() override {
    IpSvcTest::SetUp();
    SetDword("Setting\\IPPhone", "DevType", 2);
    std::string users = kUsers;
    const std::string pw = Cipher("1234");
    for (size_t at; (at = users.find("%PW%")) != std::string::npos;) users.replace(at, 4, pw);
    WriteUsers(users);
    WriteBox(1, "tp_input_password,8,2,-,prompt.wav\n");
    WriteBox(2, "tp_notifymessage\ntp_input_dial,9,1,3,2,9,confirm.wav\n");
    WriteBox(3, "tp_notifyend\ntp_input_record,4,9,prompt.wav\n");
    WriteBox(4, "tp_recordoutput\nnext,end\n");
    WriteBox(8, "tp_tp1000text,pwerr.wav\nnext,end\n");
    WriteBox(9, "next,end\n");
    message_ = Install() / "temp" / "msg.txt";
    WriteText(message_, "けいこく");
  }
  void TearDown() override {
    StopService();
    if (HasFailure() && sim_) std::cout << "---- ctsim ----\n" << sim_->Log() << "\n";
    if (bus_) korv::unit::Stop("BDMGRSvc", 5000);
    bus_.reset();
    sim_.reset();
    IpSvcTest::TearDown();
  }
  // The box (two lines when the registry entry matches it), the libraries
  // and the bus; the manager's unit unless withUnit is false.
  void Road(const std::string& rules, bool registered, bool withUnit = true) {
    if (registered) {
      const std::string k = "Setting\\IPPhone\\CTBOX\\1";
      SetDword(k, "Type", 212);
      SetString(k, "IPAddress", "192.0.2.11");
      SetDword(k, "LineNum", 2);
    }
    korv::test::InstallVoiceBoardLibraries();
    sim_ = korv::test::StartCtSim(SysRoot(), "box id=1 type=212 ip=192.0.2.11\n" + rules);
    ASSERT_TRUE(sim_);
    bus_ = korv::test::StartSystemdBus(SysRoot() / "bus");
    ASSERT_TRUE(bus_);
    if (withUnit) bus_->AddUnit("BDMGRSvc.service", korv::test::BoardManagerUnit());
  }
  void ManagerRunning() {
    ASSERT_EQ(korv::unit::Start("BDMGRSvc", 60000).state, korv::unit::State::Active);
    ASSERT_TRUE(WaitFor([this] { return fs::exists(SysRoot() / "system" / "bdmgr.state"); }, std::chrono::seconds(30)));
  }
  void Request(int nstkid, const std::string& number, const fs::path& message) {
    KorvMrb req = CallNumber(nstkid, number);
    WithMessage(req, message.string());
    Send(req);
  }
  std::optional<KorvMrb> Answer(int ms = 60000) { return NextOf({KORV_MRB_SCRIPTEND, KORV_MRB_IPTEL}, ms); }

  std::unique_ptr<korv::test::CtSim> sim_;
  std::unique_ptr<korv::test::SystemdBus> bus_;
  fs::path message_;
};

// The manager is started by the service: the ready block, then the report
// that it was started; the boxes are loaded after the manager's pause.
TEST_F(CtCalls, ConfirmedCallWithPushButtonsThroughTheBox) {
  Road("call number=100 result=answer dtmf=1234@800,1@5000,42#@8000\n", true);
  Start();
  auto started = NextOf({KORV_MRB_IPTEL_RESULT_50, KORV_MRB_IPTEL_RESULT_51, KORV_MRB_IPTEL_RESULT_52}, 30000);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->mrb_type, KORV_MRB_IPTEL_RESULT_50);
  EXPECT_EQ(started->mrb_rcode, 0);
  ASSERT_TRUE(WaitFor([this] { return SvcLog().find("ipphonesvc: Total line num: 2") != std::string::npos; },
                      std::chrono::seconds(30)))
      << SvcLog();
  KorvMrb req = CallUser(7, "taro", 0);
  WithMessage(req, message_.string());
  Send(req);
  auto confirm = NextOf({KORV_MRB_CONFIRM}, 60000);
  ASSERT_TRUE(confirm) << SvcLog();
  EXPECT_EQ(confirm->mrb_nstkid, 7);
  EXPECT_EQ(korv::ipphone::MrbTextOf(*confirm), "taro");
  auto end = Answer();
  ASSERT_TRUE(end) << SvcLog();
  EXPECT_EQ(end->mrb_type, KORV_MRB_SCRIPTEND);
  EXPECT_EQ(end->mrb_result, 0);
  EXPECT_EQ(end->mrb_nstkid, 7);
  EXPECT_TRUE(Quiet(1500));  // answered once; the registry matched the box (no mismatch report)
  const auto lines = RecordLines("DialInput");
  ASSERT_EQ(lines.size(), 1u) << SvcLog();
  EXPECT_NE(lines[0].find("42"), std::string::npos) << lines[0];
  // The box dialled, played the prompts and the spoken message (a WAV file
  // made for the call), and hung up.
  ASSERT_TRUE(sim_->WaitLog("box1/ch4 HOOK 2", 30000)) << sim_->Log();
  const std::string sim = sim_->Log();
  EXPECT_NE(sim.find("box1/ch4 CALL 100"), std::string::npos) << sim;
  EXPECT_NE(sim.find("prompt.wav"), std::string::npos) << sim;
  EXPECT_NE(sim.find("confirm.wav"), std::string::npos) << sim;
  EXPECT_NE(sim.find("/mkv"), std::string::npos) << sim;
  const std::string log = SvcLog();
  EXPECT_NE(log.find("CTBOX_StoppablePlaywav: KorCsb_StoppablePlayWav(4,6,-) start."), std::string::npos);
  // As a number of its own: process ids and times may hold the same digits.
  EXPECT_FALSE(std::regex_search(log, std::regex("(^|[^0-9])1234([^0-9]|$)"))) << "a password reached the log";
  EXPECT_EQ(StopService(), 0);
}

// The box's outcomes as results; the unregistered box is reported once.
TEST_F(CtCalls, BusyRetriesRefusalsHangUpAndTimeOut) {
  ASSERT_TRUE(korv::test::PhoneCallValue("DRetry", "1"));
  Road(
      "call number=486 result=busy486\n"
      "call number=503 result=busy503\n"
      "call number=600 result=answer hangup=1500\n"
      "call number=* result=answer\n",
      false);
  ManagerRunning();
  Tone(Wav("long.wav"), 6);
  Start();
  auto mismatch = NextOf({KORV_MRB_IPTEL_RESULT_50, KORV_MRB_IPTEL_RESULT_51, KORV_MRB_IPTEL_RESULT_52}, 30000);
  ASSERT_TRUE(mismatch) << SvcLog();
  EXPECT_EQ(mismatch->mrb_type, KORV_MRB_IPTEL_RESULT_51);
  EXPECT_EQ(mismatch->mrb_rcode, -1);
  struct Case {
    const char* number;
    bool longMessage;
    int type;
    int result;
  } cases[] = {
      {"486", false, KORV_MRB_IPTEL, 108},      // busy twice (one retry)
      {"503", false, KORV_MRB_IPTEL, 117},      // refused
      {"600", true, KORV_MRB_SCRIPTEND, 107},   // the callee hangs up during the message
      {"700", false, KORV_MRB_SCRIPTEND, 102},  // no key before the time-out
  };
  int id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Request(++id, c.number, c.longMessage ? Wav("long.wav") : message_);
    auto end = Answer();
    ASSERT_TRUE(end) << SvcLog();
    EXPECT_EQ(end->mrb_nstkid, id);
    EXPECT_EQ(end->mrb_type, c.type);
    EXPECT_EQ(end->mrb_result, c.result);
  }
  EXPECT_TRUE(Quiet(1000));
  const std::string sim = sim_->Log();
  EXPECT_EQ(Count(sim, "CALL 486"), 2u) << sim;
  EXPECT_EQ(Count(sim, "CALL 503"), 1u) << sim;
  EXPECT_EQ(Count(SvcLog(), "CTBOX_Connect: Dial retry started. sleep(1)"), 1u);
}

// Without a manager or without the driver the service runs on and answers
// every call as failed for want of a box.
TEST_F(CtCalls, WithoutBoxesCallsFailAndTheProblemIsReported) {
  Road("", true, false);
  struct Case {
    const char* name;
    int report;
  } cases[] = {{"no manager", KORV_MRB_IPTEL_RESULT_50}, {"no driver", KORV_MRB_IPTEL_RESULT_52}};
  int id = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.report == KORV_MRB_IPTEL_RESULT_52) fs::remove(SysRoot() / "system" / "voiceboard.dll");
    Start();
    auto report = NextOf({KORV_MRB_IPTEL_RESULT_50, KORV_MRB_IPTEL_RESULT_51, KORV_MRB_IPTEL_RESULT_52}, 30000);
    ASSERT_TRUE(report) << SvcLog();
    EXPECT_EQ(report->mrb_type, c.report);
    EXPECT_EQ(report->mrb_rcode, -1);
    Request(++id, "100", message_);
    auto end = Answer();
    ASSERT_TRUE(end) << SvcLog();
    EXPECT_EQ(end->mrb_type, KORV_MRB_IPTEL);
    EXPECT_EQ(end->mrb_rcode, -1);
    EXPECT_EQ(end->mrb_result, 121);
    EXPECT_TRUE(Quiet(500));
    EXPECT_EQ(StopService(), 0);
    // A new service: a new stop and a new pipe, as the notification service makes them.
    KorvResetEvent(stop_.get());
    KORClosePipe(pipe_);
    const char* step = nullptr;
    pipe_ = KORCreatePipe(KORV_MRB_IPTEL_PIPE_NAME, KORV_MRB_SIZE, 0, &step);
    ASSERT_GE(pipe_, 0) << (step ? step : "");
  }
  EXPECT_NE(SvcLog().find("CTBOX_Connect: No CTBOX available."), std::string::npos);
  EXPECT_EQ(sim_->Log().find("CALL"), std::string::npos);
}

// Two lines carry at most two calls at once; a stop during a call hangs it
// up and still answers it.
TEST_F(CtCalls, TheBoxLinesAreTheLimitAndAStopEndsACall) {
  ASSERT_TRUE(korv::test::PhoneCallValue("AnswerTime", "30"));
  WriteBox(1, "tp_input_dial,9,1,9,prompt.wav\n");
  Road(
      "call number=309 result=answer\n"
      "call number=* result=answer dtmf=1@2000\n",
      true);
  ManagerRunning();
  Start();
  for (int i = 0; i < 3; ++i) Request(41 + i, "30" + std::to_string(i + 1), message_);
  std::set<int> answered;
  for (int i = 0; i < 3; ++i) {
    auto end = Answer();
    ASSERT_TRUE(end) << SvcLog();
    EXPECT_EQ(end->mrb_type, KORV_MRB_SCRIPTEND);
    EXPECT_EQ(end->mrb_result, 0);
    answered.insert(end->mrb_nstkid);
  }
  EXPECT_EQ(answered, (std::set<int>{41, 42, 43}));
  EXPECT_TRUE(Quiet(500));
  // The third call was dialled only after a line was free again.
  const std::string sim = sim_->Log();
  const size_t third = sim.find("CALL 303");
  ASSERT_NE(third, std::string::npos) << sim;
  EXPECT_NE(sim.substr(0, third).find("HOOK 2"), std::string::npos) << sim;
  EXPECT_NE(SvcLog().find("ipphonesvc: Max notify num: 0"), std::string::npos);

  Request(51, "309", message_);
  ASSERT_TRUE(WaitFor([this] { return SvcLog().find("KorCsb_StoppablePlayWav(1,30,-) start.") != std::string::npos &&
                                      sim_->Log().find("CALL 309") != std::string::npos; },
                      std::chrono::seconds(30)))
      << SvcLog();
  const auto t0 = std::chrono::steady_clock::now();
  KorvSetEvent(stop_.get());
  auto end = Answer(30000);
  ASSERT_TRUE(end) << SvcLog();
  EXPECT_EQ(end->mrb_nstkid, 51);
  EXPECT_NE(end->mrb_result, 0);
  auto st = svc_->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  svc_.reset();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 15.0);
  EXPECT_TRUE(sim_->WaitLog("HOOK 2", 30000));
  EXPECT_GE(Count(sim_->Log(), "HOOK 2"), 4u) << sim_->Log();
}

}  // namespace
