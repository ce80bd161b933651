// The frame of the IP telephone service as a real process: the speech start
// reports, the guidance voices made at start-up, the recorded fall-backs,
// failed start-ups, and SIP-IM groups to a sipp MESSAGE peer.
#include <unistd.h>

#include "ipsvc_fixture.h"

namespace {

using ipsvc::IpSvcTest;
using ipsvc::Scenario;
using korv::test::WaitFor;
namespace fs = std::filesystem;

// Both list helpers read reports_, which Start() fills in arrival order, so they mean something
// once Start() has returned.
class Frame : public IpSvcTest {
 protected:
  // Must run before Start(), because the service goes through the guidance folder as it starts.
  // The files cover different cases: fixed text, a language that is not started, text with
  // per-call variables, and a recording.
  void Guidances() {
    WriteText(Guidance("hello.txt"), "こんにちは ~ComputerName~\n");
    WriteText(Guidance("hello.en.txt"), "hello\n");
    WriteText(Guidance("notice.ko.txt"), "annyeong\n");
    WriteText(Guidance("date.txt"), "# a comment\n~date~ ~CommandNumber~\n");
    WriteText(Guidance("rec.txt"), "$ a recording\n<Wav>confirm.wav\n");
  }
  std::vector<int> Results() const {
    std::vector<int> r;
    for (const KorvMrb& m : reports_) r.push_back(m.mrb_result);
    return r;
  }
  std::vector<std::string> Languages() const {
    std::vector<std::string> r;
    for (const KorvMrb& m : reports_) r.push_back(korv::ipphone::MrbTextOf(m));
    return r;
  }
};

TEST_F(Frame, SpeechIsStartedPerLanguageAndFixedGuidanceSpokenOnce) {
  Guidances();
  Start();
  // Comparing whole vectors checks the number and order of the reports as well as their values:
  // one 311 block for each language, ja first.
  EXPECT_EQ(Results(), (std::vector<int>{311, 311, 311}));
  EXPECT_EQ(Languages(), (std::vector<std::string>{"ja", "en", "zh"}));
  const std::string log = SvcLog();
  // Class-1 texts are spoken at start-up into <name>.wav beside them.
  EXPECT_NE(log.find("File=[" + Guidance("hello.txt").string() + "] Type=[1]"), std::string::npos) << log;
  // A variable does not by itself rule out speaking at start-up: hello.txt holds ~ComputerName~
  // and is Type 1, while ~date~ and ~CommandNumber~ put date.txt in Type 3.
  EXPECT_NE(log.find("File=[" + Guidance("date.txt").string() + "] Type=[3]"), std::string::npos);
  EXPECT_NE(log.find("File=[" + Guidance("rec.txt").string() + "] Type=[4]"), std::string::npos);
  // Korean is not among the started languages, so its file must not be mentioned in the log at
  // all.
  EXPECT_EQ(log.find("notice.ko.txt"), std::string::npos);
  EXPECT_TRUE(fs::exists(Guidance("hello.wav")));
  // A bare WAV header would satisfy the existence check, so the size shows that audio was written.
  EXPECT_GT(fs::file_size(Guidance("hello.wav")), 1000u);
  EXPECT_NE(log.find("KorvIPV_MakeVoice(" + Guidance("hello.en.txt").string() + ") completed."), std::string::npos);
  EXPECT_EQ(log.find("KorvIPV_MakeVoice(" + Guidance("date.txt").string()), std::string::npos);
  EXPECT_EQ(StopService(), 0);
}

TEST_F(Frame, WithoutSpeechOneReportAndRecordingsInstead) {
  Guidances();
  // The key has to go before Start(), since the service decides about speech while starting.
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\IPPhone\\MakeVoice"));
  // The recording shares its stem with hello.txt but lies in data/wav; the log line checked below
  // pairs the two.
  Tone(Wav("hello.wav"), 0.3);
  Start();
  EXPECT_EQ(Results(), (std::vector<int>{313}));
  const std::string log = SvcLog();
  EXPECT_NE(log.find("standard wav.[" + Guidance("hello.txt").string() + "]->[" + Wav("hello.wav").string() + "]"),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(Guidance("hello.wav")));
  EXPECT_EQ(StopService(), 0);
}

TEST_F(Frame, ALanguageWithoutItsVoiceIsNotReady) {
  // The speech data without the Chinese voice.
  const fs::path data = inst_->Base() / "espeak" / "espeak-ng-data";
  const fs::path system = "/usr/lib/x86_64-linux-gnu/espeak-ng-data";
  ASSERT_TRUE(fs::exists(system));
  // lang and lang/sit are made as real directories because a link to either would bring the
  // Chinese voice back with everything else in it.
  fs::create_directories(data / "lang" / "sit");
  for (auto& e : fs::directory_iterator(system))
    if (e.path().filename() != "lang" && e.path().filename() != "cmn_dict")
      fs::create_symlink(e.path(), data / e.path().filename());
  for (auto& e : fs::directory_iterator(system / "lang"))
    if (e.path().filename() != "sit") fs::create_symlink(e.path(), data / "lang" / e.path().filename());
  // rfind("cmn", 0) is 0 for a name that starts with cmn, so those entries are skipped and the
  // other voices of the directory are linked.
  for (auto& e : fs::directory_iterator(system / "lang" / "sit"))
    if (e.path().filename().string().rfind("cmn", 0) != 0)
      fs::create_symlink(e.path(), data / "lang" / "sit" / e.path().filename());
  // The variable names the parent of espeak-ng-data, not the directory itself, and is set for the
  // service process alone.
  Start({{"ESPEAK_DATA_PATH", (inst_->Base() / "espeak").string()}});
  EXPECT_EQ(Results(), (std::vector<int>{311, 311}));
  EXPECT_EQ(Languages(), (std::vector<std::string>{"ja", "en"}));
  // The missing language sends no report block; the log line is its one trace here.
  EXPECT_NE(SvcLog().find("KorvIPV_MakeVoiceInit() Lang[zh] error. rc[2]"), std::string::npos);
  EXPECT_EQ(StopService(), 0);
}

TEST_F(Frame, AFailedStartUpSaysSoOnceOrNotAtAll) {
  // Without the service stop event the start-up fails after the pipe is
  // open: one block with the failure text, then the end.
  stop_.reset();
  // Start() would assert on the failure text, so the block is read by hand.
  StartNoWait();
  auto m = Next(30000);
  ASSERT_TRUE(m) << SvcLog();
  EXPECT_EQ(m->mrb_type, KORV_MRB_SETUP);
  EXPECT_EQ(korv::ipphone::MrbTextOf(*m), "ipphonesvc setup failed.");
  auto st = svc_->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 1);
  // With svc_ empty, StopService() in TearDown returns early and does not touch the stop event
  // released above.
  svc_.reset();
  EXPECT_TRUE(Quiet(200));
  EXPECT_NE(SvcLog().find("OpenEvent(KORV_EVENT_STOPSRVC) error."), std::string::npos);
  // The operator reads why in Message.log.
  const std::string message = korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "Message.log"));
  EXPECT_NE(message.find("IP電話サービスを開始できません: サービスの停止イベントを開けません。"), std::string::npos)
      << message;
  // Without the pipe there is nobody to tell.
  KORClosePipe(pipe_);
  // TearDown closes pipe_ when it is 0 or more, so -1 prevents a second close of the same
  // descriptor.
  pipe_ = -1;
  StartNoWait();
  st = svc_->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 1);
  svc_.reset();
  EXPECT_NE(SvcLog().find("KOROpenPipe(KorvanePipeSrvcMainToIppDmn) error."), std::string::npos);
}

// ---- SIP-IM ---------------------------------------------------------------------------

std::string ImReply(const std::string& status) {
  // sipp replaces the [last_...] keywords with headers of the request just received, which lets
  // the sender match the reply; the process id and call number make the To tag differ per call.
  return "<send><![CDATA[\n" + status +
         "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
         "Content-Length: 0\n\n]]></send>\n";
}

TEST_F(Frame, SipImGroupSendsMessagesAndAnswersOnce) {
  const uint16_t port = SippPort();
  // hanako's message is refused.
  const std::string steps =
      "<recv request=\"MESSAGE\"><action><ereg regexp=\"MESSAGE sip:hanako@\" search_in=\"msg\" check_it=\"false\" "
      "assign_to=\"no\"/></action></recv>\n<nop test=\"no\" next=\"n\"/>\n" +
      ImReply("SIP/2.0 200 OK") + "<nop next=\"z\"/>\n<label id=\"n\"/>\n" + ImReply("SIP/2.0 404 Not Found") +
      "<label id=\"z\"/>\n";
  // A request for hanako sets the variable "no", so the nop jumps to label n and the 404; others
  // get 200 and skip to z. The peer ends after three calls: two for taro and one for hanako, as
  // jiro has no address.
  korv::test::SippPeer sipp(work_, "im", Scenario(steps), port, {}, {"-m", "3"});
  AddServer(port);
  WriteUsers("[taro]\nTelephone1=taro\nTelephone3=taro3\n[hanako]\nTelephone1=hanako\n[jiro]\n");
  ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "group.001", ProductText("[Settings]\n[0001]\nCount=1\nEntry0=im,264,,imgrp.ini,0,,0\n")));
  // In Entry0 the flags 1,0,1 select taro's telephones 1 and 3, giving two messages; hanako's
  // 1,0,0 gives one.
  WriteText(Install() / "service" / "lib" / "group" / "imgrp.ini",
            "[SipIMGroup]\nIMMessageType=1\nIMMessage=disk full on ~NotifyGroupID~\nEntryCount=3\n"
            "Entry0=taro,1,0,1,0,1\nEntry1=hanako,1,0,0,0,1\nEntry2=jiro,1,0,0,0,1\n");
  Start();
  Send(NetItem(KORV_MRB_SIPIMGROUP, 91, 0));
  // KORV_MRB_IPTEL is accepted too, so that an answer of the wrong type fails the type check at
  // once instead of being set aside until the timeout.
  auto answer = NextOf({KORV_MRB_SIPIMGROUP, KORV_MRB_IPTEL}, 60000);
  ASSERT_TRUE(answer) << SvcLog();
  EXPECT_EQ(answer->mrb_type, KORV_MRB_SIPIMGROUP);
  EXPECT_EQ(answer->mrb_nstkid, 91);
  // Two of the four destinations fail, yet the group as a whole is answered as successful.
  EXPECT_EQ(answer->mrb_rcode, 0);
  EXPECT_EQ(answer->mrb_result, 0);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  std::vector<std::string> bodies;
  for (auto& [at, text] : sipp.Received()) {
    EXPECT_NE(text.find("disk full on 001"), std::string::npos) << text;
    bodies.push_back(text.substr(0, text.find(" SIP/2.0")));
  }
  // Arrival order is not relied on. After sorting, hanako comes first and taro3 precedes taro@,
  // because '3' is less than '@'.
  std::sort(bodies.begin(), bodies.end());
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0].rfind("MESSAGE sip:hanako@127.0.0.1", 0), 0u) << bodies[0];
  EXPECT_EQ(bodies[1].rfind("MESSAGE sip:taro3@127.0.0.1", 0), 0u) << bodies[1];
  EXPECT_EQ(bodies[2].rfind("MESSAGE sip:taro@127.0.0.1", 0), 0u) << bodies[2];
  // One public line per member: two sent, one refused, one without address.
  const std::string pub = korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "SipIMSend.log"));
  EXPECT_EQ(Count(pub, "2021-I ["), 2u) << pub;
  EXPECT_NE(pub.find("○,91,001,0001,taro,電話1,taro"), std::string::npos) << pub;
  EXPECT_NE(pub.find("○,91,001,0001,taro,電話3,taro3"), std::string::npos) << pub;
  EXPECT_NE(pub.find("×,91,001,0001,hanako,電話1,hanako,応答エラー(404)"), std::string::npos) << pub;
  EXPECT_NE(pub.find("×,91,001,0001,jiro,電話1,,宛先指定なし"), std::string::npos) << pub;
  // Quiet() also fails if NextOf() set a block aside, so this covers stray blocks before the
  // answer as well as after it.
  EXPECT_TRUE(Quiet(1000));
}

TEST_F(Frame, SipImGroupWhoseMembersAllFailIsAnsweredAsFailed) {
  // jiro has no telephone, so nothing is to be sent and no sipp peer is needed.
  WriteUsers("[jiro]\n");
  ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "group.001",
            ProductText("[Settings]\n[0001]\nCount=2\nEntry0=im,264,,imgrp.ini,0,,0\nEntry1=none,264,,none.ini,0,,0\n")));
  WriteText(Install() / "service" / "lib" / "group" / "imgrp.ini",
            "[SipIMGroup]\nIMMessage=x\nEntryCount=1\nEntry0=jiro,1,0,0,0,1\n");
  WriteText(Install() / "service" / "lib" / "group" / "none.ini", "[SipIMGroup]\nEntryCount=0\n");
  Start();
  Send(NetItem(KORV_MRB_SIPIMGROUP, 92, 0));
  Send(NetItem(KORV_MRB_SIPIMGROUP, 93, 1));
  // Count=2 makes entries 0 and 1 valid, so 5 lies outside the net.
  Send(NetItem(KORV_MRB_SIPIMGROUP, 94, 5));  // no such entry
  // Answers are keyed by mrb_nstkid, so the three may arrive in any order.
  std::map<int, KorvMrb> got;
  for (int i = 0; i < 3; ++i) {
    auto m = NextOf({KORV_MRB_SIPIMGROUP}, 20000);
    ASSERT_TRUE(m) << SvcLog();
    got[m->mrb_nstkid] = *m;
  }
  EXPECT_EQ(got[92].mrb_rcode, -1);
  EXPECT_EQ(got[92].mrb_result, 307);
  // A group with no members counts as success, unlike request 92, where the one member failed.
  EXPECT_EQ(got[93].mrb_rcode, 0);
  EXPECT_EQ(got[93].mrb_result, 0);
  EXPECT_EQ(got[94].mrb_rcode, -1);
  EXPECT_EQ(got[94].mrb_result, 201);
  EXPECT_TRUE(Quiet(1000));
}

}  // namespace
