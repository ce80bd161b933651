// A call through the real service tree while the SIP and RTP ports take a
// flood: 2 million junk datagrams from 50 addresses (127.0.0.2-51), half of
// them on the SIP port, half on the rest of the own port range where the
// call's RTP ports lie. The callee (sipp) still answers and confirms by its
// push buttons, and the ports' doors keep the log to a few lines per
// address. In a network namespace of the test's own: the flood meets no
// other test's ports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <thread>

#include "korv/test/hostile.h"
#include "road_fixture.h"

namespace {

using ipsvc::IpRoad;
using korv::test::WaitFor;
namespace fs = std::filesystem;

class IpFlood : public IpRoad {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no private network namespace here";
    auto lo = korv::Process::Spawn({"ip", "link", "set", "lo", "up"}, {});
    ASSERT_TRUE(lo && lo->Wait(10000));
    IpRoad::SetUp();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Answered as a server transaction answers (RFC 3261 17.2.1): an INVITE
  // sent again because the flood cost our side an answer gets the final
  // answer again, not the end of the call.
  std::string AbsorbingAnswerWith(const fs::path& pcap) {
    return "<recv request=\"INVITE\"/>\n" + ipsvc::Reply("SIP/2.0 100 Trying") + ipsvc::Reply("SIP/2.0 180 Ringing") +
           "<label id=\"1\"/>\n" + ipsvc::Reply("SIP/2.0 200 OK", "", ipsvc::Sdp()) +
           "<recv request=\"INVITE\" optional=\"true\" next=\"1\"/>\n<recv request=\"ACK\"/>\n" + PlayPcap(pcap) +
           "<recv request=\"BYE\"/>\n" + ipsvc::Reply("SIP/2.0 200 OK");
  }
  uint32_t OwnPortMax() const {
    std::unique_ptr<korv::reg::Key> k;
    uint32_t v = 0;
    if (korv::reg::Key::Open(ipsvc::Root() + "\\Setting\\IPPhone\\SipUA", k) == korv::reg::Status::Ok && k)
      k->GetDword("SipOwnPortMax", v);
    return v;
  }
};

TEST_F(IpFlood, ACallIsConfirmedWhileTwoMillionJunkDatagramsHitItsPorts) {
  const uint16_t port = SippPort();
  auto pcap = ConfirmingPcap("flood.pcap");
  korv::test::SippPeer sipp(work_, "flood", ipsvc::Scenario(AbsorbingAnswerWith(pcap)), port);
  AddServer(port);
  StartCore();
  const fs::path voice = Install() / "temp" / "alarm.txt";
  WriteText(voice, "けいこく");
  ASSERT_EQ(Dialcmd(voice.string()), 0);
  std::smatch m;
  std::string svc;
  static const std::regex listen(R"(SipPort=(\d+) listen\.)");
  ASSERT_TRUE(WaitFor([&] { return std::regex_search(svc = SvcLog(), m, listen); }, std::chrono::seconds(30)))
      << svc;
  const uint16_t sipPort = static_cast<uint16_t>(std::stoi(m[1].str()));
  const uint16_t last = static_cast<uint16_t>(OwnPortMax());
  ASSERT_GT(last, sipPort);

  constexpr long kFlood = 2000000;
  constexpr int kAddresses = 50;
  std::atomic<long> sent{0};
  const auto began = std::chrono::steady_clock::now();
  // Junk that looks like the start of a SIP request, and RTP-sized; every
  // other datagram to the SIP port, the others along the rest of the range.
  korv::test::UdpFlood("INVITE junk " + std::string(150, 'J'), kFlood, 4, kAddresses,
                       [&](size_t batch, unsigned i) {
                         return i % 2 == 0 ? sipPort
                                           : static_cast<uint16_t>(sipPort + 1 + (batch * 64 + i) % (last - sipPort));
                       },
                       sent);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // The callee confirmed: the service ends the entry and says who confirmed.
  ASSERT_TRUE(WaitFor([&] { return MessageLog().find("[ipuser]が確認しました。") != std::string::npos; },
                      std::chrono::seconds(60)))
      << MessageLog() << sipp.Trace() << "\n---- sipp errors ----\n" << sipp.Errors();
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  EXPECT_EQ(Stop(), 0);
  svc = SvcLog();
  // No line per datagram: a line per address a minute from each port's
  // door, and one for the addresses beyond those, at once and at the end.
  EXPECT_EQ(svc.find("Failed to QU_Msg_CreateFromString"), std::string::npos);
  const size_t lines = Count(svc, "KorvSip_Door");
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 2u * 2u * (kAddresses + 1)) << svc.substr(0, 4000);
  EXPECT_NE(svc.find("[127.0.0."), std::string::npos);
  EXPECT_LT(svc.size(), size_t(4) << 20);
  std::printf("flood: %ld datagrams from %d addresses in %.2f s; %zu door lines; ippdmn.log %zu bytes\n",
              sent.load(), kAddresses, secs, lines, svc.size());
}

}  // namespace
