// The call-out script korvinit installs, run by the real service against a
// sipp callee: its guidance texts become voices at start-up and a first
// call-out speaks them and ends confirmed.
#include "ipsvc_fixture.h"

namespace {

using ipsvc::IpSvcTest;
using ipsvc::Scenario;
using korv::test::RtpPcapWriter;
namespace fs = std::filesystem;

const char* const kTexts[] = {"password", "confirm", "confirmed", "pwerror", "goodbye"};

class InstalledScript : public IpSvcTest {
 protected:
  void SetUp() override {
    ownScript_ = false;
    IpSvcTest::SetUp();
    message_ = Install() / "temp" / "msg.txt";
    WriteText(message_, "けいこく");
  }
  fs::path message_;
};

TEST_F(InstalledScript, GuidanceIsSpokenAtStartAndACallOutIsConfirmed) {
  const uint16_t port = SippPort();
  // Key 2 repeats the message, then key 1 confirms.
  auto pcap = Pcap("default.pcap", [](RtpPcapWriter& w) {
    w.Silence(4000);
    Keys(w, "2");
    w.Silence(6000);
    Keys(w, "1");
    w.Silence(6000);
  });
  korv::test::SippPeer sipp(work_, "default", Scenario(AnswerWith(pcap)), port);
  AddServer(port);
  WriteUsers("[taro]\nTelephone1=100\n");  // no password: box 1 passes on
  Start();
  const std::string started = SvcLog();
  for (const char* t : kTexts) {
    SCOPED_TRACE(t);
    for (const std::string file : {std::string(t) + ".txt", std::string(t) + ".en.txt"}) {
      EXPECT_NE(started.find("KorvIPV_MakeVoice(" + Guidance(file).string() + ") completed."), std::string::npos)
          << started;
    }
    EXPECT_GT(fs::file_size(Guidance(std::string(t) + ".wav")), 1000u);
  }

  KorvMrb req = CallUser(5, "taro", 0);
  WithMessage(req, message_.string());
  Send(req);
  auto confirm = NextOf({KORV_MRB_CONFIRM}, 60000);
  ASSERT_TRUE(confirm) << SvcLog();
  EXPECT_EQ(confirm->mrb_nstkid, 5);
  auto end = NextOf({KORV_MRB_SCRIPTEND, KORV_MRB_IPTEL}, 60000);
  ASSERT_TRUE(end) << SvcLog();
  EXPECT_EQ(end->mrb_type, KORV_MRB_SCRIPTEND);
  EXPECT_EQ(end->mrb_result, 0);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  // The message twice, the confirmation prompt before each key, the closing text.
  const std::string log = SvcLog();
  const auto played = [&](const char* t) { return Count(log, "PlayVoice: FileName=[" + Guidance(t).string() + "]"); };
  EXPECT_EQ(Count(log, "Ipp_Get_TextVoice: start. VoiceFile=[" + Guidance("confirm.txt").string() + "]"), 2u) << log;
  EXPECT_EQ(played("confirmed.txt"), 1u) << log;
  EXPECT_EQ(played("pwerror.txt"), 0u);
  EXPECT_NE(log.find("KorvIPV_MakeVoice(" + message_.string() + ") completed."), std::string::npos);
  EXPECT_EQ(StopService(), 0);
}

}  // namespace
