// 100 call requests through ipphonesvc (MaxIPtelNotify 10) to a sipp UAS on
// loopback. Every call plays a 3 s recording; the callee's SDP points the
// service's RTP at a receiver here, which tells the calls apart by SSRC.
// One call alone is measured first in the same run: the 100 calls should be
// done in about 10 of its lengths (bound 12), with 10 calls up at once, no
// RTP sequence gap and the packet spacing of the lone call. Also the
// service's resident memory (idle after start, peak).
//   bench_ipphone [calls] [limit] [folder of earlier libraries]
// With a folder, the same run is made first with the service loading its
// libraries from there (an earlier build), then with this build's.
#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "ipsvc_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using korv::test::RtpRecord;

struct Stream {
  int64_t first = 0, last = 0;
  size_t packets = 0;
  int seqGaps = 0;
  std::vector<double> spacingMs;
};

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The packets that arrived in [from, to) by SSRC.
std::map<uint32_t, Stream> Streams(const std::vector<RtpRecord>& recs, int64_t from, int64_t to) {
  std::map<uint32_t, Stream> out;
  std::map<uint32_t, uint16_t> lastSeq;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].atNs < from || recs[i].atNs >= to) continue;
    const std::string& p = recs[i].packet;
    if (p.size() < 12) continue;
    uint32_t ssrc;
    uint16_t seq;
    std::memcpy(&ssrc, p.data() + 8, 4);
    std::memcpy(&seq, p.data() + 2, 2);
    ssrc = ntohl(ssrc);
    seq = ntohs(seq);
    Stream& s = out[ssrc];
    if (s.packets == 0) {
      s.first = recs[i].atNs;
    } else {
      if (static_cast<uint16_t>(lastSeq[ssrc] + 1) != seq) ++s.seqGaps;
      s.spacingMs.push_back((recs[i].atNs - s.last) / 1e6);
    }
    lastSeq[ssrc] = seq;
    s.last = recs[i].atNs;
    ++s.packets;
  }
  return out;
}

double Percentile(std::vector<double> v, int pct) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * pct / 100)];
}

// Most streams sending at one moment.
int MostAtOnce(const std::map<uint32_t, Stream>& streams) {
  std::vector<std::pair<int64_t, int>> edges;
  for (auto& [ssrc, s] : streams) {
    edges.emplace_back(s.first, 1);
    edges.emplace_back(s.last, -1);
  }
  std::sort(edges.begin(), edges.end());  // an end sorts before a start at the same instant
  int now = 0, most = 0;
  for (auto& [at, d] : edges) most = std::max(most, now += d);
  return most;
}

long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

class Bench : public ipsvc::IpSvcTest {
 public:
  void TestBody() override {}
  int Main(int calls, int limit, const std::string& libs);

 private:
  // Sends the requests and waits for all their script ends: seconds taken.
  double Round(int firstId, int count, std::map<int, int>& results) {
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) Send(CallNumber(firstId + i, std::to_string(1000 + firstId + i)));
    for (int i = 0; i < count; ++i) {
      auto m = NextOf({KORV_MRB_SCRIPTEND, KORV_MRB_IPTEL}, 120000);
      if (!m) {
        std::fprintf(stderr, "no answer for %d of %d requests\n", count - i, count);
        break;
      }
      ++results[m->mrb_type == KORV_MRB_SCRIPTEND ? m->mrb_result : -m->mrb_result - 1];
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
};

int Bench::Main(int calls, int limit, const std::string& libs) {
  SetUp();
  if (HasFailure()) return 2;
  const uint16_t own = korv::test::FreeUdpPorts(8 * limit);
  SetDword("Setting\\IPPhone\\SipUA", "SipOwnPortMin", own);
  SetDword("Setting\\IPPhone\\SipUA", "SipOwnPortMax", own + 8 * limit - 1);
  SetDword("Setting\\IPPhone\\SipUA", "MaxIPtelNotify", limit);
  Tone(Wav("bench.wav"), 3.0);
  WriteBox(1, "tp_tp1000text,bench.wav\nnext,end\n");

  korv::test::RtpSink sink;
  std::atomic<bool> done{false};
  std::thread collect([&] {
    while (!done) sink.Collect(std::chrono::milliseconds(100));
  });
  const uint16_t port = SippPort();
  // Answered at once, the callee's media address being the receiver; the
  // callee sends quiet audio (the service waits for the callee's RTP); our BYE ends the call.
  auto quiet = Pcap("quiet.pcap", [](korv::test::RtpPcapWriter& w) { w.Silence(5000); });
  const std::string steps = "<recv request=\"INVITE\"/>\n" + ipsvc::Reply("SIP/2.0 100 Trying") +
                            ipsvc::Reply("SIP/2.0 200 OK", "", ipsvc::Sdp(std::to_string(sink.RtpPort()))) +
                            "<recv request=\"ACK\"/>\n" + PlayPcap(quiet) + "<recv request=\"BYE\"/>\n" +
                            ipsvc::Reply("SIP/2.0 200 OK");
  korv::test::SippPeer sipp(work_, "bench", ipsvc::Scenario(steps), port, {},
                            {"-m", std::to_string(calls + 1), "-timeout", "600s"});
  AddServer(port);
  if (libs.empty()) Start();
  else Start({{"LD_LIBRARY_PATH", libs}});
  if (HasFailure()) return 2;
  const pid_t pid = svc_->Pid();
  const long idleKb = StatusKb(pid, "VmRSS");

  std::map<int, int> results;
  const double one = Round(1, 1, results);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int64_t mark = NowNs();  // the lone call has ended
  const double all = Round(100, calls, results);
  const long peakKb = StatusKb(pid, "VmHWM"), endKb = StatusKb(pid, "VmRSS");
  done = true;
  collect.join();
  const int sippRc = sipp.Wait(std::chrono::seconds(30));
  const std::string log = SvcLog();
  const int stopRc = StopService();

  const auto single = Streams(sink.Rtp(), 0, mark);
  const auto many = Streams(sink.Rtp(), mark, INT64_MAX);
  std::vector<double> spacing1, spacingN;
  for (auto& [ssrc, s] : single) spacing1.insert(spacing1.end(), s.spacingMs.begin(), s.spacingMs.end());
  int gaps = 0;
  size_t packets = 0;
  for (auto& [ssrc, s] : many) {
    gaps += s.seqGaps;
    packets += s.packets;
    spacingN.insert(spacingN.end(), s.spacingMs.begin(), s.spacingMs.end());
  }
  // Calls running at once as the service logged them.
  int running = 0, mostLogged = 0;
  for (size_t at = 0;;) {
    const size_t s = log.find("NotifyStart. TelNo[", at), e = log.find("NotifyEnd TelNo[", at);
    if (s == std::string::npos && e == std::string::npos) break;
    if (s < e) {
      mostLogged = std::max(mostLogged, ++running);
      at = s + 1;
    } else {
      --running;
      at = e + 1;
    }
  }
  const int atOnce = MostAtOnce(many);

  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("load average                : %s\n", load.c_str());
  std::printf("requests                    : 1 alone, then %d with MaxIPtelNotify %d\n", calls, limit);
  std::printf("script ends by result       :");
  for (auto& [r, n] : results) std::printf(" %s%d x%d", r < 0 ? "type-3 result " : "", r < 0 ? -r - 1 : r, n);
  std::printf("\n");
  std::printf("one call alone              : %.2f s\n", one);
  std::printf("%d calls                   : %.2f s = %.2f x one call (ideal %.1f, bound 12)\n", calls, all, all / one,
              static_cast<double>(calls) / limit);
  std::printf("calls up at once            : %d by RTP streams, %d by the service log\n", atOnce, mostLogged);
  std::printf("RTP streams / packets       : %zu / %zu, sequence gaps %d\n", many.size(), packets, gaps);
  std::printf("packet spacing p50/p99/max  : %.2f / %.2f / %.2f ms (one call alone: %.2f / %.2f / %.2f ms)\n",
              Percentile(spacingN, 50), Percentile(spacingN, 99), Percentile(spacingN, 100), Percentile(spacing1, 50),
              Percentile(spacing1, 99), Percentile(spacing1, 100));
  std::printf("service RSS                 : idle %ld kB, after the calls %ld kB, peak %ld kB\n", idleKb, endKb, peakKb);
  std::printf("sipp exit %d, service exit %d\n", sippRc, stopRc);
  TearDown();
  const bool ok = atOnce == limit && gaps == 0 && static_cast<int>(many.size()) == calls && all <= 12 * one &&
                  results[112] + results[0] == calls + 1;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int calls = argc > 1 ? std::atoi(argv[1]) : 100;
  const int limit = argc > 2 ? std::atoi(argv[2]) : 10;
  int rc = 0;
  if (argc > 3) {
    std::printf("---- libraries of %s\n", argv[3]);
    Bench earlier;
    earlier.Main(calls, limit, argv[3]);
    std::printf("---- this build\n");
  }
  Bench b;
  rc = b.Main(calls, limit, "");
  return rc;
}
