// The IP telephone service as a real process: calls to sipp callees with
// push buttons, the call script's outcomes, busy retries, answering
// machines, a callee that hangs up and a stop during a call.
#include "ipsvc_fixture.h"

namespace {

using ipsvc::IpSvcTest;
using korv::test::RtpPcapWriter;
using ipsvc::Scenario;
namespace fs = std::filesystem;

constexpr const char* kUsers =
    "[taro]\nTelephone1=100\nPassword=%PW%\n"
    "[hanako]\nTelephone2=200\n"
    "[jiro]\nTelephone1=300\nPassword=%PW%\nTelAnswerIndex=1\nTelWaitTime=2\n";

class Calls : public IpSvcTest {
 protected:
  void SetUp() override {
    IpSvcTest::SetUp();
    std::string users = kUsers;
    const std::string pw = Cipher("1234");
    for (size_t at; (at = users.find("%PW%")) != std::string::npos;) users.replace(at, 4, pw);
    WriteUsers(users);
    // The call-out script: password, message, confirmation, record information.
    WriteBox(1, "# password first\ntp_input_password,8,2,-,prompt.wav\n");
    WriteBox(2, "tp_notifymessage\ntp_input_dial,9,1,3,2,9,confirm.wav\n");
    WriteBox(3, "tp_notifyend\ntp_input_record,4,9,prompt.wav\n");
    WriteBox(4, "tp_recordoutput\nnext,end\n");
    WriteBox(8, "tp_tp1000text,pwerr.wav\nnext,end\n");
    WriteBox(9, "next,end\n");
    message_ = Install() / "temp" / "msg.txt";
    WriteText(message_, "けいこく");
  }
  fs::path message_;
};

TEST_F(Calls, ConfirmedCallSendsConfirmationResultAndDialInputRecord) {
  const uint16_t port = SippPort();
  auto pcap = Pcap("confirm.pcap", [](RtpPcapWriter& w) {
    w.Silence(1500);
    Keys(w, "1234");
    w.Silence(5000);
    Keys(w, "1");
    w.Silence(2500);
    Keys(w, "42#");
    w.Silence(3000);
  });
  korv::test::SippPeer sipp(work_, "confirm", Scenario(AnswerWith(pcap)), port);
  AddServer(port);
  Start();
  // Speech is ready in every language.
  ASSERT_EQ(reports_.size(), 3u);
  const char* langs[] = {"ja", "en", "zh"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reports_[i].mrb_result, 311);
    EXPECT_EQ(korv::ipphone::MrbTextOf(reports_[i]), langs[i]);
  }
  KorvMrb req = CallUser(7, "taro", 0);
  WithMessage(req, message_.string());
  Send(req);
  auto confirm = NextOf({KORV_MRB_CONFIRM}, 60000);
  ASSERT_TRUE(confirm) << SvcLog();
  EXPECT_EQ(confirm->mrb_nstkid, 7);
  EXPECT_EQ(confirm->mrb_outcall, 1);
  EXPECT_EQ(korv::ipphone::MrbTextOf(*confirm), "taro");
  auto end = NextOf({KORV_MRB_SCRIPTEND, KORV_MRB_IPTEL}, 60000);
  ASSERT_TRUE(end) << SvcLog();
  EXPECT_EQ(end->mrb_type, KORV_MRB_SCRIPTEND);
  EXPECT_EQ(end->mrb_rcode, 0);
  EXPECT_EQ(end->mrb_result, 0);
  EXPECT_EQ(end->mrb_nstkid, 7);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  EXPECT_TRUE(Quiet(1500));  // answered once
  const auto lines = RecordLines("DialInput");
  ASSERT_EQ(lines.size(), 1u) << SvcLog();
  EXPECT_NE(lines[0].find("taro"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("42"), std::string::npos) << lines[0];
  // The message was spoken: its voice was made for the call and is gone now.
  const std::string log = SvcLog();
  EXPECT_NE(log.find("KorvIPV_MakeVoice(" + message_.string() + ") completed."), std::string::npos);
  EXPECT_EQ(log.find("1234"), std::string::npos) << "a password reached the log";
  EXPECT_EQ(StopService(), 0);
}

}  // namespace
