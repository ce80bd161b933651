// Pings inside network namespaces of the test's own: a network without any
// route, a loopback whose kernel does not answer (so the requests on the wire
// can be read back), and a process that may not open raw sockets.
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "clibutil/errcode.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "ping_support.h"

namespace {

using namespace pingtest;
using korv::test::ForkChild;
using korv::test::WaitChild;

// Child checks report the first failed line through the exit code.
#define CHILD_CHECK(cond)                                                          \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "child check failed: %s (line %d)\n", #cond, __LINE__); \
      return __LINE__ % 200 + 1;                                                   \
    }                                                                              \
  } while (0)

class PingNetns : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  }
  // Runs body in a child process inside a new network namespace.
  int InNamespace(const std::function<int()>& body) {
    auto child = ForkChild([&] {
      if (::unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET)");
        return 250;
      }
      return body();
    });
    return WaitChild(child, std::chrono::seconds(30));
  }
};

uint16_t Sum(const uint8_t* d, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i + 1 < n; i += 2) s += static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
  if (n & 1) s += static_cast<uint32_t>(d[n - 1] << 8);
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint16_t>(~s);
}

// A namespace whose loopback is up but does not answer echo requests.
bool SilentLoopback() { return BringLoopbackUp() && WriteProcSys("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"); }

TEST_F(PingNetns, NoRouteGivesNoReplyAfterTheLastPass) {
  const int rc = InNamespace([] {
    // A fresh namespace: loopback down, no address, no route at all.
    auto p = MakePing({"192.0.2.1", "127.0.0.1"}, 0, 300, 3);
    CHILD_CHECK(p);
    const auto t0 = Clock::now();
    CHILD_CHECK(KS_Ping_Begin(p.get()) == 0);
    CHILD_CHECK(KS_Ping_Wait(p.get(), 10000) == 0);
    const long ms = MsSince(t0);
    CHILD_CHECK(ms >= 850);  // three passes, each followed by its pause
    CHILD_CHECK(ms < 3000);
    for (int i = 0; i < 2; ++i) {
      const KS_PING_RESULT* r = KS_Ping_GetResult(p.get(), i);
      CHILD_CHECK(r && r->status == KS_PING_NO_REPLY && r->delay == 0);
    }
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// One echo request as captured on the loopback.
struct Seen {
  long atMs;
  std::vector<uint8_t> icmp;
};

TEST_F(PingNetns, RequestsOfEachPassToASilentTarget) {
  const int rc = InNamespace([] {
    CHILD_CHECK(SilentLoopback());
    int cap = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    CHILD_CHECK(cap >= 0);
    std::vector<Seen> seen;
    std::atomic<bool> done{false};
    const auto t0 = Clock::now();
    std::thread reader([&] {
      uint8_t buf[2048];
      while (!done) {
        pollfd pfd{cap, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) continue;
        ssize_t n = ::recv(cap, buf, sizeof buf, 0);
        if (n <= 0) continue;
        size_t hl = static_cast<size_t>(buf[0] & 0x0F) * 4;
        if (static_cast<size_t>(n) <= hl || buf[hl] != 8) continue;
        seen.push_back({MsSince(t0), std::vector<uint8_t>(buf + hl, buf + n)});
      }
    });
    auto p = MakePing({"127.0.0.1"}, 0, 500, 3);
    CHILD_CHECK(p);
    CHILD_CHECK(KS_Ping_Begin(p.get()) == 0);
    CHILD_CHECK(KS_Ping_Wait(p.get(), 10000) == 0);
    const long endMs = MsSince(t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    reader.join();
    CHILD_CHECK(KS_Ping_GetResult(p.get(), 0)->status == KS_PING_NO_REPLY);
    CHILD_CHECK(seen.size() == 3);
    for (size_t i = 0; i < seen.size(); ++i) {
      const auto& q = seen[i].icmp;
      CHILD_CHECK(q.size() == 24);
      CHILD_CHECK(q[0] == 8 && q[1] == 0);
      CHILD_CHECK(Sum(q.data(), q.size()) == 0);                        // checksum
      CHILD_CHECK((q[4] << 8 | q[5]) == (::getpid() & 0xFFFF));         // identifier
      CHILD_CHECK((q[6] << 8 | q[7]) == static_cast<int>(i));           // sequence = pass
      CHILD_CHECK(q[8] == 0 && q[9] == 0 && q[10] == 0 && q[11] == 0);  // target index 0
      CHILD_CHECK(std::memcmp(&q[16], &seen[0].icmp[16], 8) == 0);      // thread and start
      if (i > 0) {
        const long gap = seen[i].atMs - seen[i - 1].atMs;
        CHILD_CHECK(gap >= 450 && gap < 800);
        uint32_t a, b;
        std::memcpy(&a, &seen[i - 1].icmp[12], 4);
        std::memcpy(&b, &seen[i].icmp[12], 4);
        CHILD_CHECK(b - a >= 450 && b - a < 800);  // send times in ms
      }
    }
    const long tail = endMs - seen.back().atMs;
    CHILD_CHECK(tail >= 450 && tail < 900);  // the pause after the last pass
    ::close(cap);
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(PingNetns, ServiceStopEventEndsARunWithinOnePause) {
  // The pause after a pass and the pause after each request.
  struct Case {
    int pauseRequest, pausePass;
  };
  for (const Case c : {Case{0, 2000}, Case{2000, 1}}) {
    SCOPED_TRACE(c.pauseRequest);
    const int rc = InNamespace([c] {
      CHILD_CHECK(SilentLoopback());
      auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
      CHILD_CHECK(stop);
      auto p = MakePing({"127.0.0.1", "127.0.0.2"}, c.pauseRequest, c.pausePass, 100);
      CHILD_CHECK(KS_Ping_Begin(p.get()) == 0);
      CHILD_CHECK(KS_Ping_Wait(p.get(), 300) == E_TIMEOUT);
      const auto t0 = Clock::now();
      CHILD_CHECK(stop->Set());
      CHILD_CHECK(KS_Ping_Wait(p.get(), 4000) == 0);
      CHILD_CHECK(MsSince(t0) < 1000);
      CHILD_CHECK(KS_Ping_GetResult(p.get(), 0)->status == KS_PING_NO_REPLY);
      return 0;
    });
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(PingNetns, EndStopsARunningPing) {
  const int rc = InNamespace([] {
    CHILD_CHECK(SilentLoopback());
    auto p = MakePing({"127.0.0.1"}, 0, 5000, 100);
    CHILD_CHECK(KS_Ping_Begin(p.get()) == 0);
    CHILD_CHECK(KS_Ping_Wait(p.get(), 200) == E_TIMEOUT);
    const auto t0 = Clock::now();
    CHILD_CHECK(KS_Ping_End(p.get()) == 0);
    CHILD_CHECK(MsSince(t0) < 1000);
    CHILD_CHECK(KS_Ping_Wait(p.get(), 0) == 0);
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(PingNetns, ReplyInTheSecondPassReportsThatRequestsDelay) {
  const int rc = InNamespace([] {
    CHILD_CHECK(SilentLoopback());
    Replies replies;
    auto p = MakePing({"127.0.0.1"}, 0, 800, 3, &replies);
    CHILD_CHECK(p);
    const auto t0 = Clock::now();
    CHILD_CHECK(KS_Ping_Begin(p.get()) == 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CHILD_CHECK(WriteProcSys("/proc/sys/net/ipv4/icmp_echo_ignore_all", "0"));
    CHILD_CHECK(KS_Ping_Wait(p.get(), 10000) == 0);
    const long ms = MsSince(t0);
    CHILD_CHECK(ms >= 700 && ms < 1500);  // answered in pass 1, the run ends then
    const KS_PING_RESULT* r = KS_Ping_GetResult(p.get(), 0);
    CHILD_CHECK(r->status == KS_PING_REPLIED);
    CHILD_CHECK(r->delay < 200);  // measured from the second request, not the first
    std::lock_guard lk(replies.m);
    CHILD_CHECK(replies.byIndex[0].size() == 1);
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(PingNetns, DatagramSocketsWhereRawOnesAreRefused) {
  const int rc = InNamespace([] {
    CHILD_CHECK(BringLoopbackUp());
    CHILD_CHECK(WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"));
    // Drop root: raw sockets are refused from now on.
    CHILD_CHECK(::setgroups(0, nullptr) == 0);
    CHILD_CHECK(::setgid(65534) == 0);
    CHILD_CHECK(::setuid(65534) == 0);
    int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    CHILD_CHECK(raw < 0 && errno == EPERM);
    std::vector<const char*> targets{"127.0.0.1", "127.0.0.3"};
    const bool v6 = HaveIpv6Loopback();
    if (v6) targets.push_back("::1");
    // Two runs at once, each on a socket with an identifier of its own.
    auto a = MakePing(targets, 0, 1000, 3);
    auto b = MakePing(targets, 0, 1000, 3);
    CHILD_CHECK(a && b);
    CHILD_CHECK(KS_Ping_Begin(a.get()) == 0);
    CHILD_CHECK(KS_Ping_Begin(b.get()) == 0);
    CHILD_CHECK(KS_Ping_Wait(a.get(), 5000) == 0);
    CHILD_CHECK(KS_Ping_Wait(b.get(), 5000) == 0);
    for (KS_PING* p : {a.get(), b.get()}) {
      for (size_t i = 0; i < targets.size(); ++i) {
        const KS_PING_RESULT* r = KS_Ping_GetResult(p, static_cast<int>(i));
        if (r->status != KS_PING_REPLIED) std::fprintf(stderr, "%s: status %d\n", targets[i], r->status);
        CHILD_CHECK(r->status == KS_PING_REPLIED);
        CHILD_CHECK(r->type == (i == 2 ? 129 : 0));
      }
    }
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
