// siplib against sipp on loopback: registration with challenges, refresh and
// unregistration; calls answered, busy, rung out and challenged; BYE from
// either side; fail-over and gateway prefixes; push-button digits from the
// callee's RTP; and our own stream as a receiver sees it.
#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "siptest.h"
#include "sippresencelib.h"

namespace {

using siptest::Reply;
using siptest::Scenario;
using siptest::Sdp;
using siptest::SipTest;

std::string Challenge(int status, const std::string& params) {
  const char* header = status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
  const char* reason = status == 401 ? "Unauthorized" : "Proxy Authentication Required";
  return Reply("SIP/2.0 " + std::to_string(status) + " " + reason,
               std::string(header) + ": Digest realm=\"korv.test\", nonce=\"n0nce42\"" + params + "\n");
}

std::string VerifiedRecv(const std::string& method, const std::string& user, const std::string& pw) {
  return "<recv request=\"" + method + "\"><action><verifyauth assign_to=\"authok\" username=\"" + user +
         "\" password=\"" + pw + "\"/></action></recv>\n"
         "<nop test=\"authok\" next=\"ok_" + std::to_string(std::hash<std::string>{}(method + user) % 100000) + "\"/>\n" +
         Reply("SIP/2.0 403 Forbidden") + "<label id=\"ok_" +
         std::to_string(std::hash<std::string>{}(method + user) % 100000) + "\"/>\n";
}

class SipPeer : public SipTest {
 protected:
  uint16_t SippPort() {
    uint16_t p = korv::test::FreeUdpPorts(4);
    EXPECT_NE(p, 0);
    return p;
  }
};

TEST_F(SipPeer, RegistersThroughChallengesRefreshesAndUnregistersAtStop) {
  const uint16_t port = SippPort();
  // First REGISTER: 401 with qop; the refresh: 407 without qop; at stop: Expires 0.
  std::string steps = "<recv request=\"REGISTER\"/>\n" + Challenge(401, ", qop=\"auth\", algorithm=MD5") +
                      VerifiedRecv("REGISTER", "alice", "s3cret") + Reply("SIP/2.0 200 OK", "Expires: 2\n") +
                      "<recv request=\"REGISTER\"/>\n" + Challenge(407, ", algorithm=MD5") +
                      "<recv request=\"REGISTER\"><action><verifyauth assign_to=\"a2\" username=\"alice\" "
                      "password=\"s3cret\"/></action></recv>\n<nop test=\"a2\" next=\"ok2\"/>\n" +
                      Reply("SIP/2.0 403 Forbidden") + "<label id=\"ok2\"/>\n" + Reply("SIP/2.0 200 OK", "Expires: 2\n") +
                      "<recv request=\"REGISTER\"/>\n" + Reply("SIP/2.0 200 OK");
  korv::test::SippPeer sipp(work_, "reg", Scenario(steps), port);
  ASSERT_TRUE(sipp.Started());
  AddServer(1, port, "alice", "s3cret", true);
  StartRelay();
  ASSERT_TRUE(korv::test::WaitFor([&] { return sipp.Received().size() >= 4; }, std::chrono::seconds(8)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  StopRelay();
  EXPECT_EQ(relayResult_, 0u);
  EXPECT_EQ(sipp.Wait(std::chrono::seconds(10)), 0) << sipp.Errors();
  auto got = sipp.Received();
  ASSERT_EQ(got.size(), 5u) << sipp.Trace();
  // One Call-ID, CSeq counting from 0, nonce count 2 in the first answer.
  EXPECT_NE(got[0].second.find("CSeq: 0 REGISTER"), std::string::npos);
  EXPECT_NE(got[1].second.find("CSeq: 1 REGISTER"), std::string::npos);
  EXPECT_NE(got[1].second.find("Authorization: Digest"), std::string::npos);
  EXPECT_NE(got[1].second.find("nc=00000002"), std::string::npos);
  EXPECT_NE(got[3].second.find("Proxy-Authorization: Digest"), std::string::npos);
  EXPECT_NE(got[4].second.find("Expires: 0"), std::string::npos);
  EXPECT_EQ(got[1].second.find("s3cret"), std::string::npos);
  // The refresh came at half the granted lifetime.
  EXPECT_GE(got[2].first - got[1].first, 0.9);
  EXPECT_LE(got[2].first - got[1].first, 2.5);
}

TEST_F(SipPeer, RegistrationBacksOffAfterFailures) {
  const uint16_t port = SippPort();
  std::string steps;
  for (int i = 0; i < 4; ++i) steps += "<recv request=\"REGISTER\"/>\n" + Reply("SIP/2.0 403 Forbidden");
  steps += "<recv request=\"REGISTER\"/>\n" + Reply("SIP/2.0 200 OK", "Expires: 60\n");
  steps += "<recv request=\"REGISTER\"/>\n" + Reply("SIP/2.0 200 OK");
  korv::test::SippPeer sipp(work_, "backoff", Scenario(steps), port);
  AddServer(1, port, "bob", "Tpw-sip-9", true);
  StartRelay();
  ASSERT_TRUE(korv::test::WaitFor([&] { return sipp.Received().size() >= 5; }, std::chrono::seconds(15)));
  StopRelay();
  EXPECT_EQ(sipp.Wait(std::chrono::seconds(10)), 0) << sipp.Errors();
  auto got = sipp.Received();
  ASSERT_EQ(got.size(), 6u);
  const double gaps[] = {0.5, 1.0, 2.0, 4.0};
  // Growing pauses (a loaded machine may add to them, never take away).
  for (int i = 0; i < 4; ++i) {
    const double gap = got[i + 1].first - got[i].first;
    EXPECT_GE(gap, gaps[i] * 0.85) << i;
    EXPECT_LE(gap, gaps[i] + 1.5) << i;
  }
}

class SipCall : public SipPeer {
 protected:
  // An answered call: 100, 180, 200 with SDP; then the given steps after ACK.
  static std::string Answer(const std::string& afterAck, const std::string& sdpPort = "[media_port]") {
    return "<recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 100 Trying") + Reply("SIP/2.0 180 Ringing") +
           Reply("SIP/2.0 200 OK", "", Sdp(sdpPort)) + "<recv request=\"ACK\"/>\n" + afterAck;
  }
  static std::string PlayPcap(const std::filesystem::path& pcap) {
    return "<nop><action><exec play_pcap_audio=\"" + pcap.string() + "\"/></action></nop>\n";
  }
  // The relay up with one server on the port, and a call to 100 made ready on it.
  Call ReadyCall(uint16_t serverPort) {
    AddServer(1, serverPort, "alice", "Tpw-sip-9", false);
    if (!relay_.joinable()) StartRelay();
    return Call(NewCall("100"));
  }
  std::filesystem::path Pcap(const std::string& name, const std::function<void(korv::test::RtpPcapWriter&)>& fill) {
    korv::test::RtpPcapWriter w;
    fill(w);
    std::filesystem::create_directories(work_);
    auto p = work_ / name;
    EXPECT_TRUE(w.Save(p));
    return p;
  }
};

// Without a SIP line set up nothing listens: the relay opens its SIP port
// for a call (a callee named by its address) and closes it a moment after
// the last call has gone.
TEST_F(SipCall, WithoutASipLineTheSipPortIsOpenOnlyForACall) {
  StartRelay();
  EXPECT_EQ(KorvSip_GetListenPort(), 0);
  const uint16_t port = SippPort();
  auto pcap = Pcap("direct.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(3000); });
  korv::test::SippPeer sipp(
      work_, "direct", Scenario(Answer(PlayPcap(pcap) + "<recv request=\"BYE\"/>\n" + Reply("SIP/2.0 200 OK"))), port);
  {
    Call call(KorvSip_Create_MainInfo());
    SipMainInfo* ctx = call.get();
    ASSERT_TRUE(KorvSip_Load_FixedInfo(ctx)) << KorvSip_GetLastError(ctx);
    KorvSip_Set_LogInfo(ctx, log_, nullptr);
    const std::string uri = "100@127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(KorvSip_Set_CallInfo(ctx, uri.c_str(), nullptr, &port)) << KorvSip_GetLastError(ctx);
    const uint16_t open = KorvSip_GetListenPort();
    EXPECT_GE(open, base_);
    EXPECT_LT(open, base_ + 24);
    ASSERT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx);
    EXPECT_EQ(KorvSip_Bye(ctx), 1) << KorvSip_GetLastError(ctx);
  }
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  EXPECT_TRUE(korv::test::WaitFor([] { return KorvSip_GetListenPort() == 0; }, std::chrono::seconds(10)));
}

TEST_F(SipCall, AnsweredCallCollectsDigitsStopsThePlaybackAndHangsUp) {
  const uint16_t port = SippPort();
  // The callee's audio: quiet, then two telephone events and two in-band tones made by sox.
  auto pcap = Pcap("digits.pcap", [](korv::test::RtpPcapWriter& w) {
    w.Silence(800);
    w.Event(1, 100);
    w.Silence(100);
    w.Event(2, 100);
    w.Silence(100);
    w.Audio(korv::test::SoxDtmf("3#", 100, 100));
    w.Silence(2000);
  });
  const std::string steps = Answer(PlayPcap(pcap) + "<recv request=\"BYE\"/>\n" + Reply("SIP/2.0 200 OK"));
  korv::test::SippPeer sipp(work_, "digits", Scenario(steps), port);
  AddServer(1, port, "alice", "Tpw-sip-9", false);
  StartRelay();
  SipMainInfo* ctx = NewCall("100");
  ASSERT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx);
  char digits[9] = {};
  KorvSipInputPB in{8, 5, "#", 0, digits};
  std::string voice(8000 * 10, static_cast<char>(0xFF));  // ten seconds
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KorvSip_Rtp_StoppablePlayVoice(ctx, KORVSIP_VOICE_MEMORY, static_cast<int>(voice.size()), voice.data(), &in), 1)
      << KorvSip_GetLastError(ctx);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(in.nInputCount, 4);
  EXPECT_EQ(std::string(digits, 4), "123#");
  EXPECT_LT(took, 7.0);  // stopped by the input, not played to its end (ten seconds)
  EXPECT_EQ(KorvSip_Bye(ctx), 1) << KorvSip_GetLastError(ctx);
  KorvSip_Free_MainInfo(ctx);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  auto got = sipp.Received();
  ASSERT_GE(got.size(), 3u);
  const std::string& invite = got[0].second;
  EXPECT_NE(invite.find("INVITE sip:100@127.0.0.1 SIP/2.0"), std::string::npos);
  EXPECT_NE(invite.find("To: <sip:100@127.0.0.1:" + std::to_string(port) + ">"), std::string::npos);
  EXPECT_NE(invite.find("m=audio "), std::string::npos);
  EXPECT_NE(invite.find("RTP/AVP 0 98"), std::string::npos);
  EXPECT_NE(invite.find("a=rtpmap:0 PCMU/8000"), std::string::npos);
  EXPECT_NE(invite.find("a=rtpmap:98 telephone-event/8000"), std::string::npos);
  EXPECT_NE(invite.find("a=ptime:20"), std::string::npos);
  EXPECT_NE(got.back().second.find("BYE sip:100@127.0.0.1;maddr=127.0.0.1 SIP/2.0"), std::string::npos);
}

TEST_F(SipCall, BusyRingingWithoutAnswerAndChallenge) {
  struct Case {
    const char* name;
    std::string steps;
    int result, code;
  } cases[] = {
      {"busy", "<recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 100 Trying") + Reply("SIP/2.0 486 Busy Here") +
                   "<recv request=\"ACK\"/>\n",
       0, 217},
      {"ringout", "<recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 180 Ringing") + "<recv request=\"CANCEL\"/>\n" +
                      Reply("SIP/2.0 200 OK") +
                      "<send><![CDATA[\nSIP/2.0 487 Request Terminated\n[last_Via:]\n[last_From:]\n[last_To:]\n"
                      "[last_Call-ID:]\nCSeq: [cseq] INVITE\nContent-Length: 0\n\n]]></send>\n<recv request=\"ACK\"/>\n",
       0, 212},
      {"challenge", "<recv request=\"INVITE\"/>\n" + Challenge(401, ", qop=\"auth\", algorithm=MD5") +
                        "<recv request=\"ACK\"/>\n" +
                        "<recv request=\"INVITE\"><action><verifyauth assign_to=\"ok\" username=\"alice\" "
                        "password=\"Tpw-sip-9\"/></action></recv>\n<nop test=\"ok\" next=\"good\"/>\n" +
                        Reply("SIP/2.0 403 Forbidden") + "<recv request=\"ACK\" next=\"done\"/>\n<label id=\"good\"/>\n" +
                        Reply("SIP/2.0 200 OK", "", Sdp()) + "<recv request=\"ACK\"/>\n" +
                        "<nop><action><exec rtp_stream=\"pause\"/></action></nop>\n" +
                        "<recv request=\"BYE\"/>\n" + Reply("SIP/2.0 200 OK") + "<label id=\"done\"/>\n",
       1, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = SippPort();
    std::string steps = c.steps;
    if (std::string(c.name) == "challenge") {
      auto pcap = Pcap("hello.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(200); });
      steps.replace(steps.find("<nop><action><exec rtp_stream=\"pause\"/></action></nop>\n"),
                    std::strlen("<nop><action><exec rtp_stream=\"pause\"/></action></nop>\n"), PlayPcap(pcap));
    }
    korv::test::SippPeer sipp(work_, c.name, Scenario(steps), port);
    korv::reg::Key::DeleteTree(siptest::Ua() + "\\ServerInfo1");
    AddServer(1, port, "alice", "Tpw-sip-9", false);
    if (!relay_.joinable()) StartRelay();
    SipMainInfo* ctx = NewCall("0312345");
    EXPECT_EQ(KorvSip_Invite_Redundant(ctx), c.result);
    EXPECT_EQ(KorvSip_GetLastError(ctx), c.code);
    if (c.result == 1) {
      EXPECT_EQ(KorvSip_Bye(ctx), 1);
    }
    KorvSip_Free_MainInfo(ctx);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
    if (std::string(c.name) == "challenge") {
      auto got = sipp.Received();
      ASSERT_GE(got.size(), 3u);
      EXPECT_NE(got[2].second.find("\nAuthorization: Digest"), std::string::npos);
      EXPECT_NE(got[2].second.find("nc=00000002"), std::string::npos);
      EXPECT_NE(got[2].second.find("CSeq: 2 INVITE"), std::string::npos);
    }
  }
}

TEST_F(SipCall, CalleeHangsUpDuringPlayback) {
  const uint16_t port = SippPort();
  auto pcap = Pcap("greet.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(200); });
  // The callee keeps our From and its To, then hangs up with them swapped.
  const std::string steps =
      "<recv request=\"INVITE\"><action>"
      "<ereg regexp=\"From: ([^[:cntrl:]]*)\" search_in=\"msg\" assign_to=\"f0,from\"/>"
      "<ereg regexp=\"To: ([^[:cntrl:]]*)\" search_in=\"msg\" assign_to=\"t0,to\"/>"
      "<log message=\"[$f0][$t0]\"/></action></recv>\n" +
      Reply("SIP/2.0 200 OK", "", Sdp()) + "<recv request=\"ACK\"/>\n" + PlayPcap(pcap) +
      "<pause milliseconds=\"1000\"/>\n"
      "<send><![CDATA[\nBYE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
      "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
      "From: [$to];tag=[pid]SIPpTag01[call_number]\nTo: [$from]\nCall-ID: [call_id]\nCSeq: 1 BYE\n"
      "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n<recv response=\"200\"/>\n";
  korv::test::SippPeer sipp(work_, "hangup", Scenario(steps), port);
  AddServer(1, port, "alice", "Tpw-sip-9", false);
  StartRelay();
  SipMainInfo* ctx = NewCall("100");
  ASSERT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx);
  std::string voice(8000 * 8, static_cast<char>(0xFF));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KorvSip_Rtp_PlayVoice(ctx, KORVSIP_VOICE_MEMORY, static_cast<int>(voice.size()), voice.data()), 0);
  EXPECT_EQ(KorvSip_GetLastError(ctx), 9);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 4.0);
  EXPECT_EQ(KorvSip_Bye(ctx), 1);
  EXPECT_EQ(KorvSip_GetLastError(ctx), 11);
  KorvSip_Free_MainInfo(ctx);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
}

// Our stream as the callee receives it: one PCMU stream without gaps in
// sequence or timestamps across silence and voice, paced at 20 ms, with an
// RTCP sender report in wall-clock time; the voice decodes back to its tone.
TEST_F(SipCall, StreamHasNoGapsAcrossSilenceAndVoice) {
  const uint16_t port = SippPort();
  korv::test::RtpSink sink;
  ASSERT_NE(sink.RtpPort(), 0);
  auto pcap = Pcap("hello.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(200); });
  const std::string steps =
      Answer(PlayPcap(pcap) + "<recv request=\"BYE\"/>\n" + Reply("SIP/2.0 200 OK"), std::to_string(sink.RtpPort()));
  korv::test::SippPeer sipp(work_, "stream", Scenario(steps), port);
  AddServer(1, port, "alice", "Tpw-sip-9", false);
  StartRelay();
  SipMainInfo* ctx = NewCall("100");
  std::thread collect([&] { sink.Collect(std::chrono::milliseconds(4500)); });
  ASSERT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx);
  const std::string tone = korv::test::RunOutput(
      {"sox", "-n", "-r", "8000", "-c", "1", "-e", "u-law", "-t", "raw", "-", "synth", "1", "sine", "440", "gain", "-6"});
  ASSERT_EQ(tone.size(), 8000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(KorvSip_Rtp_PlayVoice(ctx, KORVSIP_VOICE_MEMORY, static_cast<int>(tone.size()), tone.data()), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(KorvSip_Rtp_PlayVoice(ctx, KORVSIP_VOICE_MEMORY, 400, tone.data()), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(KorvSip_Bye(ctx), 1);
  collect.join();
  KorvSip_Free_MainInfo(ctx);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();

  const auto& rtp = sink.Rtp();
  ASSERT_GT(rtp.size(), 100u);
  auto u16 = [](const std::string& p, size_t o) { return (static_cast<uint8_t>(p[o]) << 8) | static_cast<uint8_t>(p[o + 1]); };
  auto u32 = [&](const std::string& p, size_t o) { return (static_cast<uint32_t>(u16(p, o)) << 16) | u16(p, o + 2); };
  std::string voice;
  std::vector<double> gaps;
  int shortPackets = 0;
  for (size_t i = 0; i < rtp.size(); ++i) {
    const std::string& p = rtp[i].packet;
    ASSERT_GE(p.size(), 13u);
    EXPECT_EQ(static_cast<uint8_t>(p[0]), 0x80);
    EXPECT_EQ(static_cast<uint8_t>(p[1]) & 0x7F, 0) << "payload type";
    EXPECT_EQ(u32(p, 8), u32(rtp[0].packet, 8)) << "one SSRC";
    if (i > 0) {
      const std::string& q = rtp[i - 1].packet;
      EXPECT_EQ((u16(q, 2) + 1) & 0xFFFF, u16(p, 2)) << "sequence gap at " << i;
      EXPECT_EQ(u32(q, 4) + 160, u32(p, 4)) << "timestamp gap at " << i;
      gaps.push_back((rtp[i].atNs - rtp[i - 1].atNs) / 1e6);
    }
    const std::string payload = p.substr(12);
    if (payload.size() < 160) ++shortPackets;
    if (payload.find_first_not_of('\xFF') != std::string::npos) voice += payload;
  }
  EXPECT_EQ(shortPackets, 1);  // the 400-byte voice ends with 80 bytes
  EXPECT_EQ(voice.size(), 8000u + 400u);
  std::sort(gaps.begin(), gaps.end());
  const double median = gaps[gaps.size() / 2], p90 = gaps[gaps.size() * 9 / 10];
  EXPECT_NEAR(median, 20.0, 2.0);
  EXPECT_LT(p90, 30.0);
  // The voice as the callee hears it: sox finds the 440 Hz tone again.
  const auto ul = work_ / "heard.ul";
  std::ofstream(ul, std::ios::binary) << voice;
  const std::string stat =
      korv::test::RunOutput({"sox", "-t", "ul", "-r", "8000", "-c", "1", ul.string(), "-n", "stat"}, true);
  const size_t rf = stat.find("Rough   frequency:");
  ASSERT_NE(rf, std::string::npos) << stat;
  EXPECT_NEAR(std::atof(stat.c_str() + rf + 18), 440, 20) << stat;
  // RTCP: a sender report of our SSRC, NTP from the wall clock.
  ASSERT_GE(sink.Rtcp().size(), 1u);
  const std::string& sr = sink.Rtcp()[0].packet;
  ASSERT_EQ(sr.size(), 28u);
  EXPECT_EQ(static_cast<uint8_t>(sr[1]), 200);
  EXPECT_EQ(u32(sr, 4), u32(rtp[0].packet, 8));
  const long long ntpSec = u32(sr, 8);
  EXPECT_LE(std::llabs(ntpSec - 2208988800LL - static_cast<long long>(std::time(nullptr))), 10);
}

// Two plain servers, the first gone: the call moves to the second at once;
// a number with a gateway prefix goes only to that gateway.
TEST_F(SipCall, FailsOverToTheNextServerAndRoutesByPrefix) {
  const uint16_t deadPort = SippPort(), livePort = SippPort(), gwPort = SippPort();
  {
    korv::test::SippPeer gone(work_, "gone", Scenario("<recv request=\"INVITE\"/>\n"), deadPort);
    gone.Kill();
  }
  auto pcap = Pcap("hello.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(200); });
  korv::test::SippPeer live(work_, "live", Scenario(Answer(PlayPcap(pcap) + "<recv request=\"BYE\"/>\n" +
                                                           Reply("SIP/2.0 200 OK"))),
                            livePort);
  korv::test::SippPeer gw(work_, "gw",
                          Scenario("<recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 486 Busy Here") +
                                   "<recv request=\"ACK\"/>\n"),
                          gwPort);
  AddServer(1, deadPort, "alice", "Tpw-sip-9", false);
  AddServer(2, livePort, "alice", "Tpw-sip-9", false);
  AddServer(3, gwPort, "gw", "Tpw-sip-9", false, "03");
  StartRelay();
  SipMainInfo* ctx = NewCall("100");
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx);
  // Nobody listens at the first server: its ICMP error moves the call on at
  // once, with neither the wait for an answer nor the pause between servers.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  char addr[1026];
  uint16_t port = 0;
  EXPECT_EQ(KorvSip_Get_SvrInfo(ctx, addr, &port), 0);
  EXPECT_EQ(port, livePort);
  EXPECT_EQ(KorvSip_Bye(ctx), 1);
  KorvSip_Free_MainInfo(ctx);
  EXPECT_EQ(live.Wait(), 0) << live.Errors();

  ctx = NewCall("0312345");
  EXPECT_EQ(KorvSip_Invite_Redundant(ctx), 0);
  EXPECT_EQ(KorvSip_GetLastError(ctx), 217);
  EXPECT_EQ(KorvSip_Get_SvrInfo(ctx, addr, &port), 1);
  EXPECT_EQ(port, gwPort);
  KorvSip_Free_MainInfo(ctx);
  EXPECT_EQ(gw.Wait(), 0) << gw.Errors();
}

// A 2xx whose SDP gives no voice path for us is acknowledged and ended with
// BYE at once (sipp fails the call when the BYE is more than two seconds
// after the ACK), fails with 224, and no second server is asked to call
// the callee again.
TEST_F(SipCall, UnusableAnswerIsAcknowledgedAndEndedAtOnce) {
  const std::string head = "v=0\no=user1 1 1 IN IP4 [local_ip]\ns=-\n";
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"no_body", ""},
      {"not_sdp", "hello\n"},
      {"no_connection_line", head + "t=0 0\nm=audio [media_port] RTP/AVP 0\n"},
      {"unspecified_address", head + "c=IN IP4 0.0.0.0\nt=0 0\nm=audio [media_port] RTP/AVP 0\n"},
      {"audio_refused", head + "c=IN IP4 [media_ip]\nt=0 0\nm=audio 0 RTP/AVP 0\n"},
      {"video_only", head + "c=IN IP4 [media_ip]\nt=0 0\nm=video [media_port] RTP/AVP 31\n"},
      {"no_pcmu", head + "c=IN IP4 [media_ip]\nt=0 0\nm=audio [media_port] RTP/AVP 8\na=rtpmap:8 PCMA/8000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = SippPort(), second = SippPort();
    const std::string steps = "<recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 200 OK", "", c.body) +
                              "<recv request=\"ACK\" timeout=\"2000\"/>\n<recv request=\"BYE\" timeout=\"2000\"/>\n" +
                              Reply("SIP/2.0 200 OK");
    korv::test::SippPeer sipp(work_, c.name, Scenario(steps), port);
    korv::test::SippPeer other(work_, std::string(c.name) + "_second",
                               Scenario("<recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 486 Busy Here") +
                                        "<recv request=\"ACK\"/>\n"),
                               second);
    korv::reg::Key::DeleteTree(siptest::Ua() + "\\ServerInfo1");
    korv::reg::Key::DeleteTree(siptest::Ua() + "\\ServerInfo2");
    AddServer(1, port, "alice", "Tpw-sip-9", false);
    AddServer(2, second, "alice", "Tpw-sip-9", false);
    if (!relay_.joinable()) StartRelay();
    SipMainInfo* ctx = NewCall("100");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(KorvSip_Invite_Redundant(ctx), 0);
    EXPECT_EQ(KorvSip_GetLastError(ctx), 224);
    // The BYE's answer was read: nothing waited for RTP.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    KorvSip_Free_MainInfo(ctx);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
    const auto got = sipp.Received();
    ASSERT_EQ(got.size(), 3u) << sipp.Trace();
    EXPECT_EQ(got[1].second.rfind("ACK ", 0), 0u);
    EXPECT_EQ(got[2].second.rfind("BYE ", 0), 0u);
    EXPECT_LT(got[2].first - got[0].first, 2.0);
    other.Kill();
    EXPECT_TRUE(other.Received().empty()) << other.Trace();
  }
}

// The presence query with UsePresence 1: a NOTIFY whose document says closed
// makes the callee not present; an open one lets the call go on.
TEST_F(SipCall, PresenceQueryReportsAClosedCalleeAsNotPresent) {
  SetDword("", "UsePresence", 1);
  StartRelay();
  const char* closedDoc =
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<!-- state of <desk> -->\n"
      "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" "
      "entity=\"sip:100@127.0.0.1\">\n"
      "<tuple id=\"t1\"><status><basic>closed</basic></status></tuple>\n"
      "<dm:person xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" id=\"p\"><rpid:activities><rpid:busy/>"
      "</rpid:activities><dm:note>Can't talk now</dm:note></dm:person>\n"
      "</presence>\n";
  const char* openDoc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<presence entity=\"sip:100@127.0.0.1\">"
      "<tuple id=\"t1\"><status><basic>open</basic></status></tuple></presence>\n";
  for (const char* doc : {closedDoc, openDoc}) {
    const uint16_t port = SippPort();
    const std::string steps =
        "<recv request=\"SUBSCRIBE\"><action>"
        "<ereg regexp=\"From: ([^[:cntrl:]]*)\" search_in=\"msg\" assign_to=\"f0,from\"/>"
        "<log message=\"[$f0]\"/></action></recv>\n"
        "<send><![CDATA[\nNOTIFY sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
        "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
        "From: <sip:100@[local_ip]>;tag=[pid]SIPpTag01[call_number]\nTo: [$from]\nCall-ID: [call_id]\n"
        "CSeq: 1 NOTIFY\nEvent: presence\nSubscription-State: active;expires=0\nMax-Forwards: 70\n"
        "Content-Type: application/pidf+xml\nContent-Length: [len]\n\n" +
        std::string(doc) + "]]></send>\n<recv response=\"200\"/>\n" + Reply("SIP/2.0 200 OK") +
        "<recv request=\"SUBSCRIBE\"/>\n" + Reply("SIP/2.0 200 OK");
    korv::test::SippPeer sipp(work_, "presence", Scenario(steps), port);
    korv::reg::Key::DeleteTree(siptest::Ua() + "\\ServerInfo1");
    AddServer(1, port, "alice", "Tpw-sip-9", false);
    SipMainInfo* ctx = KorvSip_Create_MainInfo();
    ASSERT_TRUE(KorvSip_Load_FixedInfo(ctx));
    KorvSip_Set_LogInfo(ctx, log_, nullptr);
    ASSERT_TRUE(KorvSip_Set_CallInfo(ctx, "100", nullptr, nullptr));
    const int expected = doc == closedDoc ? 0 : 1;
    EXPECT_EQ(KorvSip_Get_Presence_forTel(ctx), expected) << KorvSip_GetLastError(ctx);
    if (expected == 0) {
      EXPECT_EQ(KorvSip_GetLastError(ctx), 6);
    }
    KorvSip_Free_MainInfo(ctx);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
  }
  // Switched off: no traffic and "present".
  SetDword("", "UsePresence", 0);
  SipMainInfo* ctx = KorvSip_Create_MainInfo();
  ASSERT_TRUE(KorvSip_Load_FixedInfo(ctx));
  EXPECT_EQ(KorvSip_Get_Presence_forTel(ctx), 1);
  KorvSip_Free_MainInfo(ctx);
}

// File voices: a WAV file gives only its data chunk, a file that is not
// RIFF/WAVE is played whole, a raw file to its end; WaitTimeBeforePlay puts
// silence before the first voice of the call only.
TEST_F(SipCall, FileVoicesAndSilenceBeforeTheFirstVoice) {
  SetDword("", "WaitTimeBeforePlay", 1);
  const uint16_t port = SippPort();
  korv::test::RtpSink sink;
  auto pcap = Pcap("hello.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(200); });
  korv::test::SippPeer sipp(work_, "files",
                            Scenario(Answer(PlayPcap(pcap) + "<recv request=\"BYE\"/>\n" + Reply("SIP/2.0 200 OK"),
                                            std::to_string(sink.RtpPort()))),
                            port);
  // A WAV file: RIFF header, fmt, a 400-byte data chunk, then a trailing chunk.
  using namespace std::string_literals;
  std::string wav = "RIFF\0\0\0\0WAVEfmt \x12\0\0\0"s + std::string(18, '\x01') + "data\x90\x01\0\0"s +
                    std::string(400, '\x11') + "LIST\x04\0\0\0junk"s;
  std::ofstream(work_ / "v.wav", std::ios::binary) << wav;
  const std::string notWav(200, '\x22');
  std::ofstream(work_ / "plain.bin", std::ios::binary) << notWav;
  const std::string raw(300, '\x33');
  std::ofstream(work_ / "v.ul", std::ios::binary) << raw;
  AddServer(1, port, "alice", "Tpw-sip-9", false);
  StartRelay();
  SipMainInfo* ctx = NewCall("100");
  std::thread collect([&] { sink.Collect(std::chrono::milliseconds(4000)); });
  ASSERT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KorvSip_Rtp_PlayVoice(ctx, KORVSIP_VOICE_WAV, 0, (work_ / "v.wav").c_str()), 1) << KorvSip_GetLastError(ctx);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));  // the silence first
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(KorvSip_Rtp_PlayVoice(ctx, KORVSIP_VOICE_WAV, 0, (work_ / "plain.bin").c_str()), 1);
  EXPECT_EQ(KorvSip_Rtp_PlayVoice(ctx, KORVSIP_VOICE_RAW, 0, (work_ / "v.ul").c_str()), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(900));  // no silence again
  EXPECT_EQ(KorvSip_Rtp_PlayVoice(ctx, KORVSIP_VOICE_RAW, 0, (work_ / "missing.ul").c_str()), 0);
  EXPECT_EQ(KorvSip_GetLastError(ctx), 1);
  EXPECT_EQ(KorvSip_Rtp_PlayVoice(ctx, 7, 10, "x"), 0);
  EXPECT_EQ(KorvSip_GetLastError(ctx), 1);
  EXPECT_EQ(KorvSip_Bye(ctx), 1);
  collect.join();
  KorvSip_Free_MainInfo(ctx);
  std::string heard;
  for (const auto& r : sink.Rtp()) {
    const std::string payload = r.packet.substr(12);
    if (payload.find_first_not_of('\xFF') != std::string::npos) heard += payload;
  }
  EXPECT_EQ(heard, std::string(400, '\x11') + notWav + raw);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
}

// Two calls at once through one relay: each gets only its own answers.
TEST_F(SipCall, TwoCallsAtOnceKeepTheirOwnDialogs) {
  const uint16_t port = SippPort();
  auto pcap = Pcap("hello.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(200); });
  korv::test::SippPeer sipp(work_, "two",
                            Scenario(Answer(PlayPcap(pcap) + "<recv request=\"BYE\"/>\n" + Reply("SIP/2.0 200 OK"))),
                            port, {}, {"-m", "2"});
  AddServer(1, port, "alice", "Tpw-sip-9", false);
  StartRelay();
  int ok[2] = {0, 0};
  std::thread calls[2];
  for (int i = 0; i < 2; ++i)
    calls[i] = std::thread([&, i] {
      SipMainInfo* ctx = NewCall(i == 0 ? "100" : "200");
      if (KorvSip_Invite_Redundant(ctx) && KorvSip_Bye(ctx)) ok[i] = 1;
      KorvSip_Free_MainInfo(ctx);
    });
  for (auto& t : calls) t.join();
  EXPECT_EQ(ok[0] + ok[1], 2);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
}

// A callee that has gone quiet: hanging up and freeing the call end the
// receive thread and the BYE watch at once, not at their next one-second
// wake-up (a line would stay taken that long after every call).
TEST_F(SipCall, HangUpDoesNotWaitForTheThreadsSecond) {
  const uint16_t port = SippPort();
  auto pcap = Pcap("brief.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(100); });
  constexpr int kCalls = 5;
  korv::test::SippPeer sipp(work_, "quiet",
                            Scenario(Answer(PlayPcap(pcap) + "<recv request=\"BYE\"/>\n" + Reply("SIP/2.0 200 OK"))),
                            port, {}, {"-m", std::to_string(kCalls)});
  AddServer(1, port, "alice", "Tpw-sip-9", false);
  StartRelay();
  std::string voice(8000 * 3 / 10, static_cast<char>(0xFF));
  double ending = 0;
  for (int i = 0; i < kCalls; ++i) {
    SipMainInfo* ctx = NewCall(std::to_string(100 + i).c_str());
    ASSERT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx);
    EXPECT_EQ(KorvSip_Rtp_PlayVoice(ctx, KORVSIP_VOICE_MEMORY, static_cast<int>(voice.size()), voice.data()), 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(KorvSip_Bye(ctx), 1) << KorvSip_GetLastError(ctx);
    KorvSip_Free_MainInfo(ctx);
    ending += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // Waiting out the seconds took about 0.7 s per call for each of the two threads.
  EXPECT_LT(ending, 2.0);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
}

using korv::test::LossyLink;

// The Authorization line of a received request.
std::string AuthOf(const std::string& msg) {
  size_t p = msg.find("Authorization: Digest");
  return p == std::string::npos ? std::string() : msg.substr(p, msg.find("\r\n", p) - p);
}

// Challenges as real registrars write them: a qop list, a realm holding a
// comma (and a space), no algorithm. sipp checks each answer; the 200 grants
// the lifetime only in the Contact's expires, which the refresh follows.
TEST_F(SipPeer, RegistersThroughTheChallengesOfRealRegistrars) {
  struct Case {
    const char* name;
    std::string params, realm;
  } cases[] = {
      {"qoplist", ", qop=\"auth,auth-int\", algorithm=MD5", "korv.test"},
      {"comma", ", qop=\"auth\", opaque=\"o,p\"", "Korv, Inc."},
      {"noalg", "", "korv.test"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = SippPort();
    const std::string challenge =
        Reply("SIP/2.0 401 Unauthorized",
              "WWW-Authenticate: Digest realm=\"" + c.realm + "\", nonce=\"n0,nce42\"" + c.params + "\n");
    const std::string grant = "<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=reg1\n"
                              "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:alice@[remote_ip]:[remote_port]>;expires=2\n"
                              "Content-Length: 0\n\n]]></send>\n";
    const std::string steps = "<recv request=\"REGISTER\"/>\n" + challenge + VerifiedRecv("REGISTER", "alice", "s3cret") +
                              grant + "<recv request=\"REGISTER\"/>\n" + Reply("SIP/2.0 200 OK", "Expires: 60\n") +
                              "<recv request=\"REGISTER\"/>\n" + Reply("SIP/2.0 200 OK");
    korv::test::SippPeer sipp(work_, std::string("rr") + c.name, Scenario(steps), port);
    ASSERT_TRUE(sipp.Started());
    korv::reg::Key::DeleteTree(siptest::Ua() + "\\ServerInfo1");
    AddServer(1, port, "alice", "s3cret", true);
    StartRelay();
    ASSERT_TRUE(korv::test::WaitFor([&] { return sipp.Received().size() >= 3; }, std::chrono::seconds(8)))
        << sipp.Trace();
    StopRelay();
    KorvResetEvent(stop_.get());
    EXPECT_EQ(sipp.Wait(std::chrono::seconds(10)), 0) << sipp.Errors() << sipp.Trace();
    auto got = sipp.Received();
    ASSERT_EQ(got.size(), 4u) << sipp.Trace();
    const std::string auth = AuthOf(got[1].second);
    EXPECT_NE(auth.find("realm=\"" + c.realm + "\""), std::string::npos) << auth;
    EXPECT_NE(auth.find("nonce=\"n0,nce42\""), std::string::npos) << auth;
    if (!c.params.empty()) {
      EXPECT_NE(auth.find(", qop=auth, nc=00000002"), std::string::npos) << auth;
    }
    // The refresh at half the two seconds of the Contact, not after 1,800.
    EXPECT_LE(got[2].first - got[1].first, 2.5);
    EXPECT_NE(got[3].second.find("Expires: 0"), std::string::npos);
  }
}

// A call challenged the same way: the second INVITE is accepted.
TEST_F(SipCall, ChallengedInviteWithAQopListAndACommaInTheRealm) {
  const uint16_t port = SippPort();
  auto pcap = Pcap("hello.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(200); });
  const std::string steps =
      "<recv request=\"INVITE\"/>\n" +
      Reply("SIP/2.0 401 Unauthorized",
            "WWW-Authenticate: Digest realm=\"pbx, floor 2\", nonce=\"a,b\", qop=\"auth,auth-int\"\n") +
      "<recv request=\"ACK\"/>\n" + VerifiedRecv("INVITE", "alice", "Tpw-sip-9") + Reply("SIP/2.0 200 OK", "", Sdp()) +
      "<recv request=\"ACK\"/>\n" + PlayPcap(pcap) + "<recv request=\"BYE\"/>\n" + Reply("SIP/2.0 200 OK");
  korv::test::SippPeer sipp(work_, "invauth", Scenario(steps), port);
  AddServer(1, port, "alice", "Tpw-sip-9", false);
  StartRelay();
  SipMainInfo* ctx = NewCall("0312345");
  EXPECT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx) << sipp.Trace();
  EXPECT_EQ(KorvSip_Bye(ctx), 1) << KorvSip_GetLastError(ctx);
  KorvSip_Free_MainInfo(ctx);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
  auto got = sipp.Received();
  ASSERT_GE(got.size(), 3u);
  EXPECT_NE(got[2].second.find("\nAuthorization: Digest realm=\"pbx, floor 2\", nonce=\"a,b\", algorithm=MD5"),
            std::string::npos)
      << got[2].second;
}

// The callee picks up just as the CANCEL leaves: its 200 to the INVITE is
// acknowledged and the call ended with BYE; the CANCEL repeats the INVITE's
// To (no tag of the 180); the result says answered after the CANCEL.
TEST_F(SipCall, AnswerThatCrossesTheCancelIsAcknowledgedAndEnded) {
  SetDword("", "RecvWaitTime", 2);
  const uint16_t port = SippPort();
  const std::string steps =
      "<recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 180 Ringing") + "<recv request=\"CANCEL\"/>\n" +
      "<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
      "[last_Call-ID:]\nCSeq: [cseq] INVITE\nContact: <sip:[local_ip]:[local_port];transport=[transport]>\n"
      "Content-Type: application/sdp\nContent-Length: [len]\n\n" + Sdp() + "]]></send>\n" +
      Reply("SIP/2.0 200 OK") + "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + Reply("SIP/2.0 200 OK");
  korv::test::SippPeer sipp(work_, "crossed", Scenario(steps), port);
  AddServer(1, port, "alice", "Tpw-sip-9", false);
  StartRelay();
  SipMainInfo* ctx = NewCall("100");
  EXPECT_EQ(KorvSip_Invite_Redundant(ctx), 0);
  EXPECT_EQ(KorvSip_GetLastError(ctx), 223);
  KorvSip_Free_MainInfo(ctx);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
  auto got = sipp.Received();
  ASSERT_EQ(got.size(), 4u) << sipp.Trace();
  EXPECT_EQ(got[1].second.rfind("CANCEL ", 0), 0u);
  const std::string& cancel = got[1].second;
  const size_t to = cancel.find("\nTo: ");
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(cancel.substr(to, cancel.find("\r\n", to + 1) - to).find("tag="), std::string::npos) << cancel;
  EXPECT_EQ(got[2].second.rfind("ACK ", 0), 0u);
  EXPECT_EQ(got[3].second.rfind("BYE ", 0), 0u);
  EXPECT_NE(got[3].second.find("Route: <sip:127.0.0.1:" + std::to_string(port) + ";transport=UDP>\r\n"),
            std::string::npos)
      << got[3].second;
}

// The first INVITE and the first BYE are lost on the way: both go again and
// the call completes.
TEST_F(SipCall, LostInviteAndByeAreSentAgain) {
  const uint16_t port = SippPort();
  auto pcap = Pcap("hello.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(200); });
  korv::test::SippPeer sipp(work_, "lossy",
                            Scenario(Answer(PlayPcap(pcap) + "<recv request=\"BYE\"/>\n" + Reply("SIP/2.0 200 OK"))),
                            port);
  bool inviteLost = false, byeLost = false;
  LossyLink link(port, [&](const std::string& m) {
    if (!inviteLost && m.rfind("INVITE ", 0) == 0) return inviteLost = true;
    if (!byeLost && m.rfind("BYE ", 0) == 0) return byeLost = true;
    return false;
  });
  ASSERT_NE(link.Port(), 0);
  AddServer(1, link.Port(), "alice", "Tpw-sip-9", false);
  StartRelay();
  SipMainInfo* ctx = NewCall("100");
  const auto t0 = std::chrono::steady_clock::now();
  const int placed = KorvSip_Invite_Redundant(ctx);
  EXPECT_EQ(placed, 1) << KorvSip_GetLastError(ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  if (placed) EXPECT_EQ(KorvSip_Bye(ctx), 1) << KorvSip_GetLastError(ctx);
  KorvSip_Free_MainInfo(ctx);
  EXPECT_EQ(link.Dropped(), placed ? 2 : 1);
  if (!placed) sipp.Kill();
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
  // A context without a call has nothing to end: refused at once.
  ctx = NewCall("100");
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(KorvSip_Bye(ctx), 0);
  EXPECT_EQ(KorvSip_GetLastError(ctx), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(1));
  KorvSip_Free_MainInfo(ctx);
}

// With the default waits, a callee that rings and picks up at 12 s is reached.
TEST_F(SipCall, CalleeWhoAnswersAfterTwelveSecondsIsReached) {
  SetDword("", "NetworkRecvWaitTime", 10);
  SetDword("", "RecvWaitTime", 60);
  const uint16_t port = SippPort();
  auto pcap = Pcap("hello.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(200); });
  const std::string steps = "<recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 180 Ringing") +
                            "<pause milliseconds=\"12000\"/>\n" + Reply("SIP/2.0 200 OK", "", Sdp()) +
                            "<recv request=\"ACK\"/>\n" + PlayPcap(pcap) + "<recv request=\"BYE\"/>\n" +
                            Reply("SIP/2.0 200 OK");
  korv::test::SippPeer sipp(work_, "late", Scenario(steps), port);
  AddServer(1, port, "alice", "Tpw-sip-9", false);
  StartRelay();
  SipMainInfo* ctx = NewCall("100");
  EXPECT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx);
  EXPECT_EQ(KorvSip_Bye(ctx), 1) << KorvSip_GetLastError(ctx);
  KorvSip_Free_MainInfo(ctx);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
}

// A BYE that came through a proxy carries two Vias: our 200 carries both,
// in order, with their parameters, so the proxy can pass it on.
TEST_F(SipCall, OkToAByeThroughAProxyKeepsEveryVia) {
  const uint16_t port = SippPort();
  auto pcap = Pcap("greet.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(200); });
  const std::string steps =
      "<recv request=\"INVITE\"><action>"
      "<ereg regexp=\"From: ([^[:cntrl:]]*)\" search_in=\"msg\" assign_to=\"f0,from\"/>"
      "<ereg regexp=\"To: ([^[:cntrl:]]*)\" search_in=\"msg\" assign_to=\"t0,to\"/>"
      "<log message=\"[$f0][$t0]\"/></action></recv>\n" +
      Reply("SIP/2.0 200 OK", "", Sdp()) + "<recv request=\"ACK\"/>\n" + PlayPcap(pcap) +
      "<pause milliseconds=\"500\"/>\n"
      "<send><![CDATA[\nBYE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
      "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-proxy-1;rport=[local_port];received=[local_ip]\n"
      "Via: SIP/2.0/UDP 192.0.2.7:5070;branch=z9hG4bK-phone-9\n"
      "From: [$to];tag=[pid]SIPpTag01[call_number]\nTo: [$from]\nCall-ID: [call_id]\nCSeq: 1 BYE\n"
      "Max-Forwards: 69\nContent-Length: 0\n\n]]></send>\n<recv response=\"200\"/>\n";
  korv::test::SippPeer sipp(work_, "twovia", Scenario(steps), port);
  AddServer(1, port, "alice", "Tpw-sip-9", false);
  StartRelay();
  SipMainInfo* ctx = NewCall("100");
  ASSERT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx);
  ASSERT_TRUE(korv::test::WaitFor([&] { return sipp.Received().size() >= 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(KorvSip_Bye(ctx), 1);
  EXPECT_EQ(KorvSip_GetLastError(ctx), 11);
  KorvSip_Free_MainInfo(ctx);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
  auto got = sipp.Received();
  ASSERT_EQ(got.size(), 3u);
  const std::string& ok = got[2].second;
  const size_t v1 = ok.find("\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port) +
                            ";branch=z9hG4bK-proxy-1;rport=" + std::to_string(port) + ";received=127.0.0.1\r\n");
  const size_t v2 = ok.find("\nVia: SIP/2.0/UDP 192.0.2.7:5070;branch=z9hG4bK-phone-9\r\n");
  EXPECT_NE(v1, std::string::npos) << ok;
  EXPECT_NE(v2, std::string::npos) << ok;
  EXPECT_LT(v1, v2);
}

// The callee names its headers in lower case, and those of its answer to
// our BYE in the compact forms: every answer is read, the 200 acknowledged.
TEST_F(SipCall, CalleeAnsweringInLowerCaseIsAcknowledged) {
  const uint16_t port = SippPort();
  auto pcap = Pcap("hello.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(500); });
  korv::test::SippPeer sipp(work_, "lower", korv::test::SippScenarioFile("uas_lowercase.xml", {{"PCAP", pcap.string()}}),
                            port);
  Call call = ReadyCall(port);
  SipMainInfo* ctx = call.get();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(KorvSip_Bye(ctx), 1) << KorvSip_GetLastError(ctx);
  call.reset();
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
  auto got = sipp.Received();
  ASSERT_EQ(got.size(), 3u) << sipp.Trace();  // INVITE, ACK, BYE: nothing sent twice
  EXPECT_EQ(got[1].second.rfind("ACK ", 0), 0u);
}

// During the call the callee sends INFO, OPTIONS, UPDATE, a re-INVITE and a
// REFER (sipp checks each answer): 200 to the first four, the re-INVITE's
// with the SDP of our offer unchanged, 501 to the REFER.
TEST_F(SipCall, RequestsInsideTheCallAreAnswered) {
  const uint16_t port = SippPort();
  auto pcap = Pcap("hello.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(500); });
  korv::test::SippPeer sipp(work_, "requests",
                            korv::test::SippScenarioFile("uas_requests.xml", {{"PCAP", pcap.string()}}), port);
  Call call = ReadyCall(port);
  SipMainInfo* ctx = call.get();
  ASSERT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx);
  auto answered = [&] {
    for (const auto& [at, m] : sipp.Received())
      if (m.rfind("SIP/2.0 501 ", 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(korv::test::WaitFor(answered, std::chrono::seconds(10))) << sipp.Trace();
  EXPECT_EQ(KorvSip_Bye(ctx), 1) << KorvSip_GetLastError(ctx);
  call.reset();
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
  auto got = sipp.Received();
  auto line = [](const std::string& m, const std::string& start) {
    const size_t b = m.find("\n" + start);
    return b == std::string::npos ? std::string() : m.substr(b + 1, m.find('\r', b + 1) - b - 1);
  };
  ASSERT_FALSE(got.empty());
  const std::string offer = line(got[0].second, "o=");
  ASSERT_FALSE(offer.empty()) << got[0].second;
  bool reinvite = false;
  for (const auto& [at, m] : got) {
    if (m.rfind("SIP/2.0 200 ", 0) != 0 || line(m, "CSeq:") != "CSeq: 4 INVITE") continue;
    reinvite = true;
    EXPECT_EQ(line(m, "o="), offer) << m;
    EXPECT_NE(m.find("\nContact: <sip:alice@"), std::string::npos) << m;
  }
  EXPECT_TRUE(reinvite) << sipp.Trace();
}

// Our first ACK is lost: the callee repeats its 200 and gets the ACK again,
// while the call waits for the callee's voice and, when its voice came
// first, while the call is up.
TEST_F(SipCall, RepeatedOkIsAcknowledgedAgain) {
  auto pcap = Pcap("hello.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(3000); });
  const std::string waiting = korv::test::SippScenarioFile("uas_answer.xml", {{"PCAP", pcap.string()}});
  // The voice before the ACK: the call is up when the 200 comes again.
  std::string up = waiting;
  const std::string play = "<nop><action><exec play_pcap_audio=\"" + pcap.string() + "\"/></action></nop>\n";
  up.erase(up.find(play), play.size());
  up.insert(up.find("  <recv request=\"ACK\"/>"), play);
  for (const auto& [name, scenario] : {std::pair{"waiting", waiting}, std::pair{"up", up}}) {
    SCOPED_TRACE(name);
    const uint16_t port = SippPort();
    korv::test::SippPeer sipp(work_, std::string("resent_") + name, scenario, port);
    bool lost = false;
    LossyLink link(port, [&](const std::string& m) { return !lost && m.rfind("ACK ", 0) == 0 && (lost = true); });
    ASSERT_NE(link.Port(), 0);
    Call call = ReadyCall(link.Port());
    SipMainInfo* ctx = call.get();
    ASSERT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx);
    // sipp goes on to wait for our BYE only once an ACK reached it.
    EXPECT_TRUE(korv::test::WaitFor([&] { return sipp.Received().size() >= 2; }, std::chrono::seconds(30)))
        << sipp.Trace();
    EXPECT_EQ(KorvSip_Bye(ctx), 1) << KorvSip_GetLastError(ctx);
    call.reset();
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
    EXPECT_EQ(link.Dropped(), 1);
  }
}

// The callee answers and hangs up at once, before any voice: its BYE is
// answered, the call counts as answered, the first playback reports the
// hang-up and our BYE is not sent.
TEST_F(SipCall, CalleeWhoHangsUpAtOnceIsReportedAsHungUp) {
  const uint16_t port = SippPort();
  korv::test::SippPeer sipp(work_, "hangup", korv::test::SippScenarioFile("uas_hangup.xml"), port);
  Call call = ReadyCall(port);
  SipMainInfo* ctx = call.get();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(KorvSip_Invite_Redundant(ctx), 1) << KorvSip_GetLastError(ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));  // not the 30 s wait for voice
  std::string voice(8000, static_cast<char>(0xFF));
  EXPECT_EQ(KorvSip_Rtp_PlayVoice(ctx, KORVSIP_VOICE_MEMORY, static_cast<int>(voice.size()), voice.data()), 0);
  EXPECT_EQ(KorvSip_GetLastError(ctx), 9);
  EXPECT_EQ(KorvSip_Bye(ctx), 1);
  EXPECT_EQ(KorvSip_GetLastError(ctx), 11);
  call.reset();
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
}

// The first REGISTER is lost on the way: it goes again after T1 (500 ms),
// not at the next attempt after NetworkRecvWaitTime.
TEST_F(SipPeer, LostRegisterIsSentAgainWithinASecond) {
  const uint16_t port = SippPort();
  korv::test::SippPeer sipp(work_, "registrar", korv::test::SippScenarioFile("registrar.xml"), port);
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> sent;
  LossyLink link(port, [&](const std::string& m) {
    if (m.rfind("REGISTER ", 0) != 0) return false;
    std::lock_guard lk(mu);
    sent.push_back(std::chrono::steady_clock::now());
    return sent.size() == 1;
  });
  ASSERT_NE(link.Port(), 0);
  AddServer(1, link.Port(), "alice", "Tpw-sip-9", true);
  StartRelay();
  ASSERT_TRUE(korv::test::WaitFor([&] { return !sipp.Received().empty(); }, std::chrono::seconds(30))) << sipp.Trace();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  StopRelay();
  EXPECT_EQ(relayResult_, 0u);
  EXPECT_EQ(sipp.Wait(std::chrono::seconds(10)), 0) << sipp.Errors() << sipp.Trace();
  std::lock_guard lk(mu);
  ASSERT_GE(sent.size(), 3u);  // lost, sent again, unregistration
  const double gap = std::chrono::duration<double>(sent[1] - sent[0]).count();
  EXPECT_GE(gap, 0.45);
  EXPECT_LE(gap, 1.0);
  EXPECT_EQ(link.Dropped(), 1);
}

}  // namespace
