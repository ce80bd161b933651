// The IP telephone service as a real process: calls to sipp callees with
// push buttons, the call script's outcomes, busy retries, answering
// machines, a callee that hangs up and a stop during a call.
#include <cctype>
#include <regex>

#include "ipsvc_fixture.h"

namespace {

using ipsvc::IpSvcTest;
using korv::test::RtpPcapWriter;
using ipsvc::Scenario;
using korv::test::WaitFor;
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
  auto pcap = ConfirmingPcap("confirm.pcap");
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
  // The password as a number of its own: times and process IDs in the log
  // may hold the same digits inside longer numbers.
  bool leaked = false;
  for (size_t at = log.find("1234"); at != std::string::npos; at = log.find("1234", at + 1)) {
    const bool digitBefore = at > 0 && std::isdigit(static_cast<unsigned char>(log[at - 1]));
    const bool digitAfter = at + 4 < log.size() && std::isdigit(static_cast<unsigned char>(log[at + 4]));
    if (!digitBefore && !digitAfter) leaked = true;
  }
  EXPECT_FALSE(leaked) << "a password reached the log";
  EXPECT_EQ(StopService(), 0);
}

// The callee's answers decide the script's way: a wrong password, and no
// key at all when the call asks for the confirmation.
TEST_F(Calls, PasswordErrorAndTimeOutGiveTheirResults) {
  struct Case {
    const char* name;
    const char* user;
    std::string keys;
    int result;
  } cases[] = {{"pwerror", "taro", "9999", 101}, {"timeout", "hanako", "", 102}};
  Start();
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = SippPort();
    // The keys come well inside the prompt's digit wait, even when the
    // prompt starts late on a loaded machine.
    auto pcap = Pcap(std::string(c.name) + ".pcap", [&](RtpPcapWriter& w) {
      w.Silence(3000);
      Keys(w, c.keys);
      w.Silence(9000);
    });
    korv::test::SippPeer sipp(work_, c.name, Scenario(AnswerWith(pcap)), port);
    AddServer(port);
    KorvMrb req = CallUser(++id, c.user, 4);  // hanako: the first telephone that is set
    WithMessage(req, message_.string());
    Send(req);
    auto end = NextOf({KORV_MRB_SCRIPTEND, KORV_MRB_IPTEL, KORV_MRB_CONFIRM}, 60000);
    ASSERT_TRUE(end) << SvcLog();
    EXPECT_EQ(end->mrb_type, KORV_MRB_SCRIPTEND);
    EXPECT_EQ(end->mrb_rcode, 0);
    EXPECT_EQ(end->mrb_result, c.result);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
    const auto got = sipp.Received();
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got[0].second.find(std::string("INVITE sip:") + (c.result == 101 ? "100" : "200") + "@"),
              std::string::npos);
  }
  EXPECT_TRUE(Quiet(1000));
  EXPECT_TRUE(RecordLines("DialInput").empty());
  // The keys as a number of their own: a process or thread id may hold the digits.
  EXPECT_FALSE(std::regex_search(SvcLog(), std::regex("(^|[^0-9])9999([^0-9]|$)"))) << "entered digits reached the log";
}

TEST_F(Calls, BusyCalleeIsDialledAgainThenAnsweredBusy) {
  ASSERT_TRUE(korv::test::PhoneCallValue("DRetry", "2"));
  const uint16_t port = SippPort();
  korv::test::SippPeer sipp(work_, "busy", Scenario(Busy()), port, {}, {"-m", "3"});
  AddServer(port);
  Start();
  KorvMrb req = CallNumber(21, "555");
  WithMessage(req, message_.string());
  Send(req);
  auto answer = NextOf({KORV_MRB_IPTEL, KORV_MRB_SCRIPTEND}, 60000);
  ASSERT_TRUE(answer) << SvcLog();
  EXPECT_EQ(answer->mrb_type, KORV_MRB_IPTEL);
  EXPECT_EQ(answer->mrb_rcode, -1);
  EXPECT_EQ(answer->mrb_result, 108);
  EXPECT_EQ(answer->mrb_dialerr, 0);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  std::vector<double> invites;
  for (auto& [at, text] : sipp.Received())
    if (text.rfind("INVITE ", 0) == 0) invites.push_back(at);
  ASSERT_EQ(invites.size(), 3u);
  for (size_t i = 1; i < invites.size(); ++i) EXPECT_GE(invites[i] - invites[i - 1], 0.9);
  EXPECT_EQ(Count(SvcLog(), "Sip_ConnectUri:Dial retry started. sleep(1)"), 2u);
  EXPECT_TRUE(Quiet(1000));
}

TEST_F(Calls, AnsweringMachineIsWaitedForAndAsksNoPassword) {
  const uint16_t port = SippPort();
  // No password: the machine's pause, the message, then the confirmation.
  auto pcap = Pcap("machine.pcap", [](RtpPcapWriter& w) {
    w.Silence(5500);
    Keys(w, "1");
    w.Silence(2500);
    Keys(w, "#");
    w.Silence(3000);
  });
  korv::test::SippPeer sipp(work_, "machine", Scenario(AnswerWith(pcap)), port);
  AddServer(port);
  Start();
  KorvMrb req = CallUser(31, "jiro", 0);
  WithMessage(req, message_.string());
  Send(req);
  auto confirm = NextOf({KORV_MRB_CONFIRM}, 60000);
  ASSERT_TRUE(confirm) << SvcLog();
  EXPECT_EQ(korv::ipphone::MrbTextOf(*confirm), "jiro");
  auto end = NextOf({KORV_MRB_SCRIPTEND}, 60000);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->mrb_result, 0);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  const std::string log = SvcLog();
  EXPECT_NE(log.find("IpmnWaitForAnsTel: Tel[0] AnswerIndex Sleep(2)"), std::string::npos);
  // The password prompt was not played: the first voice is the message.
  const size_t box1 = log.find("*** BOX1 started. ***");
  const size_t box2 = log.find("*** BOX2 started. ***");
  ASSERT_NE(box1, std::string::npos);
  ASSERT_NE(box2, std::string::npos);
  EXPECT_EQ(log.substr(box1, box2 - box1).find("PlayVoice"), std::string::npos);
  const auto lines = RecordLines("DialInput");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("jiro"), std::string::npos);
}

TEST_F(Calls, CalleeHangingUpEndsTheScript) {
  const uint16_t port = SippPort();
  auto pcap = Pcap("greet.pcap", [](RtpPcapWriter& w) { w.Silence(200); });
  // The callee keeps our From and its To, then hangs up with them swapped.
  const std::string steps =
      "<recv request=\"INVITE\"><action>"
      "<ereg regexp=\"From: ([^[:cntrl:]]*)\" search_in=\"msg\" assign_to=\"f0,from\"/>"
      "<ereg regexp=\"To: ([^[:cntrl:]]*)\" search_in=\"msg\" assign_to=\"t0,to\"/>"
      "<log message=\"[$f0][$t0]\"/></action></recv>\n" +
      ipsvc::Reply("SIP/2.0 200 OK", "", ipsvc::Sdp()) + "<recv request=\"ACK\"/>\n" + PlayPcap(pcap) +
      "<pause milliseconds=\"1500\"/>\n"
      "<send><![CDATA[\nBYE sip:korv@[remote_ip]:[remote_port] SIP/2.0\n"
      "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
      "From: [$to];tag=[pid]SIPpTag01[call_number]\nTo: [$from]\nCall-ID: [call_id]\nCSeq: 1 BYE\n"
      "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n<recv response=\"200\"/>\n";
  korv::test::SippPeer sipp(work_, "hangup", Scenario(steps), port);
  AddServer(port);
  // A long message: the callee hangs up while it plays.
  WriteBox(1, "tp_notifymessage\ntp_input_dial,9,1,3,confirm.wav\n");
  Tone(Wav("long.wav"), 8);
  Start();
  KorvMrb req = CallNumber(41, "600");
  WithMessage(req, Wav("long.wav").string());
  Send(req);
  auto end = NextOf({KORV_MRB_SCRIPTEND, KORV_MRB_IPTEL}, 60000);
  ASSERT_TRUE(end) << SvcLog();
  EXPECT_EQ(end->mrb_type, KORV_MRB_SCRIPTEND);
  EXPECT_EQ(end->mrb_result, 107);  // line error 108: the call is gone
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  EXPECT_TRUE(Quiet(1000));
}

TEST_F(Calls, StopDuringACallStillAnswersIt) {
  const uint16_t port = SippPort();
  auto pcap = Pcap("quiet.pcap", [](RtpPcapWriter& w) { w.Silence(20000); });
  korv::test::SippPeer sipp(work_, "stop", Scenario(AnswerWith(pcap)), port);
  AddServer(port);
  ASSERT_TRUE(korv::test::PhoneCallValue("AnswerTime", "30"));
  Start();
  KorvMrb req = CallUser(51, "taro", 0);
  WithMessage(req, message_.string());
  Send(req);
  ASSERT_TRUE(WaitFor([&] { return SvcLog().find("KorvSip_RTP_StoppablePlayVoice(4,30,-) start.") != std::string::npos; },
                      std::chrono::seconds(30)))
      << SvcLog();
  const auto t0 = std::chrono::steady_clock::now();
  KorvSetEvent(stop_.get());
  auto end = NextOf({KORV_MRB_SCRIPTEND, KORV_MRB_IPTEL}, 30000);
  ASSERT_TRUE(end) << SvcLog();
  EXPECT_EQ(end->mrb_nstkid, 51);
  EXPECT_NE(end->mrb_result, 0);
  auto st = svc_->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  svc_.reset();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 15.0);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();  // the call was hung up
  EXPECT_TRUE(Quiet(500));
}

}  // namespace
