// Ten simultaneous calls against sipp: the RTP each call sends, as a
// receiver on loopback sees it (inter-packet gaps, sequence gaps), compared
// in the same run with the bare limit: one thread sending 20 ms packets on
// absolute deadlines with nothing else around it.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "kobjlib.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/sipp.h"
#include "logcore.h"
#include "siplib.h"
#include "strcipher.h"

namespace {

constexpr int kCalls = 10;

struct Stats {
  double p50 = 0, p99 = 0, max = 0;
  int seqGaps = 0;
  size_t packets = 0;
};

Stats Analyse(const std::vector<korv::test::RtpRecord>& recs) {
  std::map<uint32_t, std::vector<const korv::test::RtpRecord*>> bySsrc;
  for (const auto& r : recs)
    if (r.packet.size() >= 12) {
      uint32_t s;
      std::memcpy(&s, r.packet.data() + 8, 4);
      bySsrc[ntohl(s)].push_back(&r);
    }
  Stats st;
  std::vector<double> gaps;
  for (auto& [ssrc, list] : bySsrc) {
    for (size_t i = 1; i < list.size(); ++i) {
      uint16_t a, b;
      std::memcpy(&a, list[i - 1]->packet.data() + 2, 2);
      std::memcpy(&b, list[i]->packet.data() + 2, 2);
      if (static_cast<uint16_t>(ntohs(a) + 1) != ntohs(b)) ++st.seqGaps;
      gaps.push_back((list[i]->atNs - list[i - 1]->atNs) / 1e6);
    }
    st.packets += list.size();
  }
  std::sort(gaps.begin(), gaps.end());
  if (!gaps.empty()) {
    st.p50 = gaps[gaps.size() / 2];
    st.p99 = gaps[gaps.size() * 99 / 100];
    st.max = gaps.back();
  }
  return st;
}

void Reg(const std::string& sub, const char* name, uint32_t v) {
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA" + sub, k);
  k->SetDword(name, v);
}
void RegS(const std::string& sub, const char* name, const std::string& v) {
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA" + sub, k);
  k->SetString(name, v);
}

// The bare limit: one sender on absolute 20 ms deadlines, 3 s.
Stats Bare() {
  korv::test::RtpSink sink;
  std::thread collect([&] { sink.Collect(std::chrono::milliseconds(3400)); });
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(sink.RtpPort());
  char pkt[172] = {};
  pkt[0] = static_cast<char>(0x80);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (uint16_t seq = 0; seq < 150; ++seq) {
    next.tv_nsec += 20000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    uint16_t s = htons(seq);
    std::memcpy(pkt + 2, &s, 2);
    ::sendto(fd, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
  collect.join();
  return Analyse(sink.Rtp());
}

}  // namespace

int main() {
  korv::test::TempInstallation inst;
  auto stop = korv::kobj::CreateEvent("KorvaneServiceStopEvent", true, false);
  const uint16_t base = korv::test::FreeUdpPorts(40);
  const uint16_t sippPort = korv::test::FreeUdpPorts(4);
  Reg("", "SipOwnPortMin", base);
  Reg("", "SipOwnPortMax", base + 39);
  RegS("\\ServerInfo1", "ServerAddr", "127.0.0.1");
  Reg("\\ServerInfo1", "ServerPort", sippPort);
  RegS("\\ServerInfo1", "UserName", "alice");
  RegS("\\ServerInfo1", "PrefixNumber", "");
  korv::test::RtpSink sink;
  const auto work = inst.Base() / "sipp";
  korv::test::RtpPcapWriter w;
  w.Silence(200);
  std::filesystem::create_directories(work);
  w.Save(work / "hello.pcap");
  const std::string reply =
      "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
      "Contact: <sip:[local_ip]:[local_port]>\n";
  const std::string scen =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"bench\">\n<recv request=\"INVITE\"/>\n"
      "<send><![CDATA[\nSIP/2.0 200 OK\n" + reply +
      "Content-Type: application/sdp\nContent-Length: [len]\n\nv=0\no=u 1 1 IN IP4 [local_ip]\ns=-\n"
      "c=IN IP4 127.0.0.1\nt=0 0\nm=audio " + std::to_string(sink.RtpPort()) +
      " RTP/AVP 0\n]]></send>\n<recv request=\"ACK\"/>\n"
      "<nop><action><exec play_pcap_audio=\"" + (work / "hello.pcap").string() + "\"/></action></nop>\n"
      "<recv request=\"BYE\"/>\n<send><![CDATA[\nSIP/2.0 200 OK\n" + reply + "Content-Length: 0\n\n]]></send>\n"
      "</scenario>\n";
  korv::test::SippPeer sipp(work, "bench", scen, sippPort, {}, {"-m", std::to_string(kCalls)});
  KorvLogHandle log = LogOpen("System", "bench.log");
  unsigned relayResult = 0;
  std::thread relay([&] { relayResult = KorvSip_Thread_SipMessage(log); });
  korv::test::WaitFor([] { return KorvSip_GetListenPort() != 0; });

  std::string tone(8000 * 3, '\0');
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<char>(i % 2 ? 0x7E : 0xFE);
  std::thread collect([&] { sink.Collect(std::chrono::seconds(12)); });
  std::vector<std::thread> calls;
  int ok = 0;
  std::mutex m;
  for (int c = 0; c < kCalls; ++c)
    calls.emplace_back([&] {
      SipMainInfo* ctx = KorvSip_Create_MainInfo();
      KorvSip_Load_FixedInfo(ctx);
      KorvSip_Set_LogInfo(ctx, log, nullptr);
      bool good = KorvSip_Set_CallInfo(ctx, "100", nullptr, nullptr) && KorvSip_Invite_Redundant(ctx);
      if (good) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        good = KorvSip_Rtp_PlayVoice(ctx, KORVSIP_VOICE_MEMORY, static_cast<int>(tone.size()), tone.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        good = KorvSip_Bye(ctx) && good;
      }
      KorvSip_Free_MainInfo(ctx);
      std::lock_guard<std::mutex> lk(m);
      ok += good;
    });
  for (auto& t : calls) t.join();
  collect.join();
  KorvSetEvent(stop.get());
  relay.join();
  const int sippRc = sipp.Wait();
  const Stats calls10 = Analyse(sink.Rtp());
  const Stats bare = Bare();
  std::printf("calls completed          : %d of %d (sipp exit %d)\n", ok, kCalls, sippRc);
  std::printf("packets received         : %zu, sequence gaps %d\n", calls10.packets, calls10.seqGaps);
  std::printf("inter-packet gap (ms)    : p50 %.2f  p99 %.2f  max %.2f\n", calls10.p50, calls10.p99, calls10.max);
  std::printf("bare limit gap (ms)      : p50 %.2f  p99 %.2f  max %.2f\n", bare.p50, bare.p99, bare.max);
  const double dev = std::max(std::abs(calls10.p99 - 20.0), 0.001), bareDev = std::max(std::abs(bare.p99 - 20.0), 0.001);
  std::printf("p99 deviation from 20 ms : %.2f ms (bare %.2f ms, ratio %.1f)\n", dev, bareDev, dev / bareDev);
  LogClose(log);
  return ok == kCalls && calls10.seqGaps == 0 && calls10.p99 <= 23.0 && calls10.p99 >= 17.0 ? 0 : 1;
}
