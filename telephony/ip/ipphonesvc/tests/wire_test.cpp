// The SIP side of the service tree as real peers see it: korvanesvc,
// alertcore and ipphonesvc of the installation in a network namespace of
// their own, the callee or registrar a sipp peer, tshark on the loopback.
// A callee that names its headers in lower case, requests inside the call,
// a 200 repeated because our ACK was lost, a REGISTER lost on the way, and
// what Message.log says when a call does not end in a confirmation.
#include "korv/test/sipp.h"
#include "road_fixture.h"

namespace {

using ipsvc::IpRoad;
using korv::test::LossyLink;
using korv::test::RtpPcapWriter;
using korv::test::SippPeer;
using korv::test::SippScenarioFile;
using korv::test::WaitFor;
using korv::test::WireCapture;
using siptest::Reply;
namespace fs = std::filesystem;
using Sip = WireCapture::Sip;

class IpWire : public IpRoad {
 protected:
  void SetUp() override {
    std::string why;
    if (!korv::test::EnterOwnNetworkNamespace(&why)) GTEST_SKIP() << why;
    IpRoad::SetUp();
  }
  // The relay of a fresh namespace takes the first port of the range.
  static uint16_t OwnSipPort() {
    std::unique_ptr<korv::reg::Key> k;
    EXPECT_EQ(korv::reg::Key::Open(ipsvc::Root() + "\\Setting\\IPPhone\\SipUA", k), korv::reg::Status::Ok);
    uint32_t v = 0;
    if (k) k->GetDword("SipOwnPortMin", v);
    return static_cast<uint16_t>(v);
  }
  // A callee running the scenario file with the confirming keys as its voice.
  std::unique_ptr<SippPeer> Callee(const std::string& scenario, uint16_t port) {
    return std::make_unique<SippPeer>(
        work_, scenario, SippScenarioFile(scenario + ".xml", {{"PCAP", ConfirmingPcap("confirm.pcap").string()}}), port);
  }
  // Starts the service, hands in the notification and waits until the callee
  // has confirmed it and sipp has run its scenario through.
  void RunToConfirmation(SippPeer& sipp) {
    StartCore();
    Notify();
    ASSERT_TRUE(MessageLogHas("[ipuser]が確認しました。")) << MessageLog() << SvcLog();
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
  }
  // A callee of the scenario reached directly, the call run to its
  // confirmation: what passed the callee's port.
  std::vector<Sip> ConfirmedCall(const std::string& scenario, uint16_t port) {
    auto sipp = Callee(scenario, port);
    AddServer(port);
    auto wire = Capture({port});
    RunToConfirmation(*sipp);
    return wire->Messages();
  }
  std::unique_ptr<WireCapture> Capture(const std::vector<uint16_t>& ports) {
    auto c = std::make_unique<WireCapture>(work_, ports);
    EXPECT_TRUE(c->Started()) << c->Why();
    return c;
  }
  void Notify() {
    const fs::path voice = Install() / "temp" / "alarm.txt";
    WriteText(voice, "けいこく");
    ASSERT_EQ(Dialcmd(voice.string()), 0);
  }
  bool MessageLogHas(const std::string& text, std::chrono::seconds within = std::chrono::seconds(90)) {
    return WaitFor([&] { return MessageLog().find(text) != std::string::npos; }, within);
  }
  static std::vector<Sip> From(const std::vector<Sip>& all, uint16_t port) {
    std::vector<Sip> out;
    for (const Sip& m : all)
      if (m.from == port) out.push_back(m);
    return out;
  }
  static std::string Dump(const std::vector<Sip>& all) {
    std::string s;
    for (const Sip& m : all)
      s += std::to_string(m.at) + " " + std::to_string(m.from) + ">" + std::to_string(m.to) + " " +
           (m.method.empty() ? m.status : m.method) + " (" + m.cseqMethod + ")" + (m.sdp ? " sdp" : "") + "\n";
    return s;
  }
};

// The callee answers with "via:", "to:", "call-id:", "cseq:"... and its 200
// to our BYE in the compact forms: the answer is acknowledged, the keys are
// read, the call confirmed and ended.
TEST_F(IpWire, CalleeAnsweringInLowerCaseIsAcknowledgedAndConfirms) {
  const uint16_t port = SippPort();
  const auto all = ConfirmedCall("uas_lowercase", port);
  ASSERT_FALSE(HasFatalFailure());
  const auto ours = From(all, OwnSipPort());
  // One INVITE (no repeats: its answer was read), one ACK after the 200, our BYE.
  auto count = [&](const std::string& method) {
    return std::count_if(ours.begin(), ours.end(), [&](const Sip& m) { return m.method == method; });
  };
  EXPECT_EQ(count("INVITE"), 1) << Dump(all);
  EXPECT_EQ(count("ACK"), 1) << Dump(all);
  EXPECT_EQ(count("BYE"), 1) << Dump(all);
  auto ok = std::find_if(all.begin(), all.end(), [&](const Sip& m) { return m.from == port && m.status == "200"; });
  auto ack = std::find_if(all.begin(), all.end(), [&](const Sip& m) { return m.method == "ACK"; });
  ASSERT_NE(ok, all.end()) << Dump(all);
  ASSERT_NE(ack, all.end()) << Dump(all);
  EXPECT_GT(ack->at, ok->at);
  EXPECT_LT(ack->at - ok->at, 1.0) << Dump(all);
  EXPECT_EQ(Stop(), 0);
}

// During the call the callee sends INFO, OPTIONS, UPDATE, a re-INVITE and a
// REFER: each is answered at once on the wire (200, the re-INVITE's with our
// SDP; 501 for the REFER), and the call goes on to its confirmation.
TEST_F(IpWire, RequestsInsideTheCallAreAnswered) {
  const uint16_t port = SippPort();
  const auto all = ConfirmedCall("uas_requests", port);
  ASSERT_FALSE(HasFatalFailure());
  const uint16_t own = OwnSipPort();
  const struct {
    const char* method;
    const char* status;
    bool sdp;
  } expected[] = {{"INFO", "200", false},   {"OPTIONS", "200", false}, {"UPDATE", "200", false},
                  {"INVITE", "200", true}, {"REFER", "501", false}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.method);
    // From the callee (its INVITE is the re-INVITE, ours came from our port).
    auto req = std::find_if(all.begin(), all.end(), [&](const Sip& m) { return m.from == port && m.method == e.method; });
    ASSERT_NE(req, all.end()) << Dump(all);
    auto answer = std::find_if(req, all.end(), [&](const Sip& m) {
      return m.from == own && m.status == e.status && m.cseqMethod == e.method;
    });
    ASSERT_NE(answer, all.end()) << Dump(all);
    EXPECT_LT(answer->at - req->at, 1.0) << Dump(all);
    EXPECT_EQ(answer->sdp, e.sdp) << Dump(all);
  }
  EXPECT_EQ(Stop(), 0);
}

// Our first ACK is lost on the way: the callee repeats its 200, which gets
// a second ACK, and the call goes on.
TEST_F(IpWire, RepeatedOkGetsASecondAck) {
  const uint16_t port = SippPort();
  auto sipp = Callee("uas_answer", port);
  bool lost = false;
  LossyLink link(port, [&](const std::string& m) { return !lost && m.rfind("ACK ", 0) == 0 && (lost = true); });
  ASSERT_NE(link.Port(), 0);
  AddServer(link.Port());
  auto wire = Capture({link.Port()});
  RunToConfirmation(*sipp);
  EXPECT_EQ(link.Dropped(), 1);
  const auto all = wire->Messages();
  std::vector<double> oks, acks;
  for (const Sip& m : all) {
    if (m.from == link.Port() && m.status == "200" && m.cseqMethod == "INVITE") oks.push_back(m.at);
    if (m.from == OwnSipPort() && m.method == "ACK") acks.push_back(m.at);
  }
  ASSERT_GE(oks.size(), 2u) << Dump(all);
  ASSERT_EQ(acks.size(), 2u) << Dump(all);
  EXPECT_GT(acks[0], oks[0]);
  EXPECT_GT(acks[1], oks[1]);
  EXPECT_LT(acks[1] - oks[1], 1.0) << Dump(all);
  EXPECT_EQ(Stop(), 0);
}

// The account registers at start; its first REGISTER is lost on the way and
// goes again within a second (Timer E), not at the next attempt 10 s later.
// At stop the account is unregistered.
TEST_F(IpWire, LostRegisterIsSentAgainWithinASecond) {
  const uint16_t port = SippPort();
  SippPeer sipp(work_, "registrar", SippScenarioFile("registrar.xml"), port);
  bool lost = false;
  LossyLink link(port, [&](const std::string& m) { return !lost && m.rfind("REGISTER ", 0) == 0 && (lost = true); });
  ASSERT_NE(link.Port(), 0);
  AddServer(link.Port());
  // The account registers: the installation's server entry has it off.
  SetDword("Setting\\IPPhone\\SipUA\\ServerInfo1", "ExeRegist", 1);
  auto wire = Capture({link.Port()});
  StartCore();
  ASSERT_TRUE(WaitFor([&] { return !sipp.Received().empty(); }, std::chrono::seconds(30))) << SvcLog();
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
  const auto all = wire->Messages();
  std::vector<double> registers;
  for (const Sip& m : all)
    if (m.from == OwnSipPort() && m.method == "REGISTER") registers.push_back(m.at);
  ASSERT_GE(registers.size(), 3u) << Dump(all);  // lost, sent again, unregistration
  EXPECT_GE(registers[1] - registers[0], 0.4) << Dump(all);
  EXPECT_LE(registers[1] - registers[0], 1.0) << Dump(all);
  EXPECT_EQ(link.Dropped(), 1);
}

// What the operator reads when a call ends without a confirmation: the
// callee hung up at once, picked up as our CANCEL left, was busy through the
// retry, or answered and keyed no password.
TEST_F(IpWire, MessageLogSaysWhatHappenedOnTheCall) {
  ASSERT_TRUE(korv::test::PhoneCallValue("DRetry", "1"));
  // The IP telephone service is started only when a SIP server is set up at
  // the service's start; each case below names its own callee's port.
  AddServer(SippPort());
  StartCore();
  const auto silence = Pcap("silence.pcap", [](RtpPcapWriter& w) { w.Silence(15000); });
  const struct {
    const char* name;
    const char* scenario;
    int calls;
    const char* text;
  } cases[] = {
      {"hung_up_at_once", "uas_hangup.xml", 1, "(相手が電話を切りました)"},
      {"answered_as_cancelled", "uas_crossed_cancel.xml", 1, "(応答と同時に発信を取り消しました)"},
      {"busy_after_retry", "uas_busy.xml", 2, "(話し中)"},
      {"no_password_keyed", "uas_answer.xml", 1, "(パスワードが入力されないか、正しくありません)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Count(MessageLog(), "ネットの通知を終了しました。");
    const uint16_t port = SippPort();
    SippPeer sipp(work_, c.name, SippScenarioFile(c.scenario, {{"PCAP", silence.string()}}), port, {},
                  {"-m", std::to_string(c.calls)});
    AddServer(port);
    Notify();
    EXPECT_TRUE(WaitFor([&] { return Count(MessageLog(), "ネットの通知を終了しました。") > before; },
                        std::chrono::seconds(90)))
        << MessageLog() << SvcLog();
    EXPECT_NE(MessageLog().find(std::string("電話[ipuser]への通知が失敗しました。") + c.text), std::string::npos)
        << MessageLog();
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
    EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; }, std::chrono::seconds(20)));
  }
  // None of them is told as if the callee had never answered.
  EXPECT_EQ(Count(MessageLog(), "(相手が応答しませんでした)"), 0u) << MessageLog();
  EXPECT_EQ(Count(MessageLog(), "(ダイヤルトーンがありません)"), 0u) << MessageLog();
  EXPECT_EQ(Stop(), 0);
}

// The server challenges our INVITE; the authenticated one (checked by
// sipp against the installation's account) is answered with the status.
std::string AuthenticatedThen(const std::string& status, const std::string& extra = "") {
  return "<recv request=\"INVITE\"/>\n" +
         Reply("SIP/2.0 401 Unauthorized", "WWW-Authenticate: Digest realm=\"korv.test\", nonce=\"n0nce42\", qop=\"auth\"\n") +
         "<recv request=\"ACK\"/>\n"
         "<recv request=\"INVITE\"><action><verifyauth assign_to=\"authok\" username=\"korv\" "
         "password=\"Tpw-sipua-5\"/></action></recv>\n"
         "<nop test=\"authok\" next=\"authok\"/>\n" +
         Reply("SIP/2.0 403 Forbidden") + "<recv request=\"ACK\" next=\"done\"/>\n<label id=\"authok\"/>\n" +
         Reply("SIP/2.0 " + status, extra) + "<recv request=\"ACK\"/>\n<label id=\"done\"/>\n";
}

// Answered with the body: our ACK, then our BYE within two seconds (sipp
// fails the call otherwise), which it answers.
std::string AnsweredWith(const std::string& body) {
  return "<recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 100 Trying") + Reply("SIP/2.0 200 OK", "", body) +
         "<recv request=\"ACK\" timeout=\"2000\"/>\n<recv request=\"BYE\" timeout=\"2000\"/>\n" +
         Reply("SIP/2.0 200 OK");
}

// Every final answer of the server or the callee is told as what it was,
// never as a server that could not be reached: busy, declined, unavailable
// and a second challenge to our authenticated INVITE, and an answer whose
// SDP gives no voice path (none at all, or one without a connection line),
// which is acknowledged and ended with BYE at once.
TEST_F(IpWire, FinalAnswersAreToldAsWhatTheySaid) {
  ASSERT_TRUE(korv::test::PhoneCallValue("DRetry", "1"));
  // Not the default 5: the first dial error ends the item (and the net) as a
  // busy line does, so each case's request ends with its one call.
  ASSERT_TRUE(korv::test::PhoneCallValue("ReDialMax", "1"));
  // A server at the start, as above: each case names its own.
  AddServer(SippPort());
  StartCore();
  const std::string noConnection =
      "v=0\no=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]\ns=-\nt=0 0\n"
      "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
  const struct {
    const char* name;
    std::string xml;
    int calls;
    const char* text;
    bool endedAtOnce;
  } cases[] = {
      {"busy", AuthenticatedThen("486 Busy Here"), 2, "(話し中)", false},
      {"declined", AuthenticatedThen("603 Decline"), 1, "(相手が着信を拒否しました)", false},
      {"forbidden", AuthenticatedThen("403 Forbidden"), 1, "(サーバーが要求を拒否しました)", false},
      {"unavailable", AuthenticatedThen("503 Service Unavailable"), 1, "(通知先に到達できません)", false},
      {"challenged_again",
       AuthenticatedThen("401 Unauthorized", "WWW-Authenticate: Digest realm=\"korv.test\", nonce=\"n0nce43\"\n"), 1,
       "(認証に失敗しました)", false},
      {"answered_without_sdp", AnsweredWith(""), 1, "(応答に使える音声の経路がありませんでした)", true},
      {"answered_without_connection", AnsweredWith(noConnection), 1, "(応答に使える音声の経路がありませんでした)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Count(MessageLog(), "ネットの通知を終了しました。");
    const uint16_t port = SippPort();
    SippPeer sipp(work_, c.name, siptest::Scenario(c.xml), port, {}, {"-m", std::to_string(c.calls)});
    AddServer(port);
    std::unique_ptr<WireCapture> wire;
    if (c.endedAtOnce) wire = Capture({port});
    Notify();
    EXPECT_TRUE(WaitFor([&] { return Count(MessageLog(), "ネットの通知を終了しました。") > before; },
                        std::chrono::seconds(90)))
        << MessageLog() << SvcLog();
    EXPECT_NE(MessageLog().find(std::string("電話[ipuser]への通知が失敗しました。") + c.text), std::string::npos)
        << MessageLog();
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
    if (wire) {
      const auto all = wire->Messages();
      auto ok = std::find_if(all.begin(), all.end(),
                             [&](const Sip& m) { return m.from == port && m.status == "200" && m.cseqMethod == "INVITE"; });
      auto bye = std::find_if(all.begin(), all.end(), [&](const Sip& m) { return m.method == "BYE"; });
      auto ack = std::find_if(all.begin(), all.end(), [&](const Sip& m) { return m.method == "ACK"; });
      ASSERT_NE(ok, all.end()) << Dump(all);
      ASSERT_NE(ack, all.end()) << Dump(all);
      ASSERT_NE(bye, all.end()) << Dump(all);
      EXPECT_EQ(bye->from, OwnSipPort()) << Dump(all);
      EXPECT_LT(ack - all.begin(), bye - all.begin()) << Dump(all);
      EXPECT_LT(bye->at - ok->at, 2.0) << Dump(all);
      std::cout << c.name << ": BYE " << (bye->at - ok->at) * 1000 << " ms after the 200\n";
    }
    EXPECT_TRUE(WaitFor([&] { return StoredEntries() == 0; }, std::chrono::seconds(20)));
  }
  // None of them reads as a server that could not be reached, nor as the
  // shared "could not connect".
  EXPECT_EQ(Count(MessageLog(), "(サーバーに接続できません)"), 0u) << MessageLog();
  EXPECT_EQ(Count(MessageLog(), "(接続できませんでした)"), 0u) << MessageLog();
  EXPECT_EQ(Stop(), 0);
}

// A gateway whose port has nobody listening answers our INVITE with an ICMP
// error: the call moves on to the next gateway at once, not after the pause
// between servers; a request whose only gateway is such a one ends with a
// line of its own.
TEST_F(IpWire, AnUnreachableGatewayIsLeftAtOnce) {
  ASSERT_TRUE(korv::test::PhoneCallValue("DRetry", "1"));
  ASSERT_TRUE(korv::test::PhoneCallValue("ReDialMax", "1"));
  // The installation's pause between servers (the fixture shortens it): the move must not wait for it.
  SetDword("Setting\\IPPhone\\SipUA", "IntervalBeforeServerSwitch", 5000);
  const uint16_t port = SippPort();
  SippPeer sipp(work_, "behind", siptest::Scenario(AuthenticatedThen("603 Decline")), port, {}, {"-m", "1"});
  const uint16_t dead = SippPort();  // nobody listens there
  // Two gateways for the callee's numbers, the unreachable one first.
  auto gateway = [&](int n, uint16_t p, const char* prefix) {
    const std::string k = "Setting\\IPPhone\\SipUA\\ServerInfo" + std::to_string(n);
    SetString(k, "ServerAddr", "127.0.0.1");
    SetDword(k, "ServerPort", p);
    SetString(k, "UserName", "korv");
    SetString(k, "DisplayName", "korv");
    SetString(k, "Password", Cipher("Tpw-sipua-5"));
    SetDword(k, "ExeRegist", 0);
    SetString(k, "PrefixNumber", prefix);
  };
  gateway(1, dead, "1");
  gateway(2, port, "1");
  auto wire = Capture({dead, port});
  StartCore();
  Notify();
  ASSERT_TRUE(MessageLogHas("ネットの通知を終了しました。")) << MessageLog() << SvcLog();
  EXPECT_NE(MessageLog().find("電話[ipuser]への通知が失敗しました。(相手が着信を拒否しました)"), std::string::npos)
      << MessageLog();
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors() << sipp.Trace();
  const auto all = wire->Messages();
  auto first = std::find_if(all.begin(), all.end(), [&](const Sip& m) { return m.to == dead && m.method == "INVITE"; });
  auto second = std::find_if(all.begin(), all.end(), [&](const Sip& m) { return m.to == port && m.method == "INVITE"; });
  ASSERT_NE(first, all.end()) << Dump(all);
  ASSERT_NE(second, all.end()) << Dump(all);
  EXPECT_LT(second->at - first->at, 2.0) << Dump(all);

  // The unreachable gateway alone: its own line.
  SetString("Setting\\IPPhone\\SipUA\\ServerInfo2", "PrefixNumber", "9");
  const size_t before = Count(MessageLog(), "ネットの通知を終了しました。");
  Notify();
  ASSERT_TRUE(WaitFor([&] { return Count(MessageLog(), "ネットの通知を終了しました。") > before; },
                      std::chrono::seconds(90)))
      << MessageLog() << SvcLog();
  EXPECT_NE(MessageLog().find("電話[ipuser]への通知が失敗しました。(SIPサーバーのポートに届きませんでした)"),
            std::string::npos)
      << MessageLog();
  EXPECT_EQ(Stop(), 0);
}

// A gateway whose name gives no address (a name under .invalid never
// does): the call is said to have met a name that does not resolve, never a
// port nobody listens on or a server that does not answer.
TEST_F(IpWire, AGatewayWhoseNameDoesNotResolveIsNamedSo) {
  ASSERT_TRUE(korv::test::PhoneCallValue("DRetry", "1"));
  ASSERT_TRUE(korv::test::PhoneCallValue("ReDialMax", "1"));
  const std::string k = "Setting\\IPPhone\\SipUA\\ServerInfo1";
  SetString(k, "ServerAddr", "sip.nosuch.invalid");
  SetDword(k, "ServerPort", 5060);
  SetString(k, "UserName", "korv");
  SetString(k, "DisplayName", "korv");
  SetString(k, "Password", Cipher("Tpw-sipua-5"));
  SetDword(k, "ExeRegist", 0);
  SetString(k, "PrefixNumber", "1");
  StartCore();
  Notify();
  ASSERT_TRUE(MessageLogHas("ネットの通知を終了しました。")) << MessageLog() << SvcLog();
  EXPECT_NE(MessageLog().find("電話[ipuser]への通知が失敗しました。(SIPサーバーの名前解決できません)"), std::string::npos)
      << MessageLog();
  for (const char* other : {"(SIPサーバーのポートに届きませんでした)", "(応答がありませんでした)", "(サーバーに接続できません)"})
    EXPECT_EQ(MessageLog().find(other), std::string::npos) << MessageLog();
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
