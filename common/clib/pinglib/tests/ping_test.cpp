// Pings over the machine's own loopback: real echo requests and replies.
#include <gtest/gtest.h>

#include <cerrno>

#include "clibutil/errcode.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "ping_support.h"

namespace {

using namespace pingtest;

// Fixture for tests that need real ICMP. The probe in RequireIcmp actually begins a run, because
// permission shows only in the code Begin returns; EPERM or EACCES skips the test, while another
// error fails it.
class Ping : public korv::test::KorvTest {
 protected:
  // Skips when this process may open neither kind of ICMP socket.
  void RequireIcmp() {
    auto p = MakePing({"127.0.0.1"}, 0, 1000, 1);
    ASSERT_TRUE(p);
    int rc = KS_Ping_Begin(p.get());
    if (rc == EPERM || rc == EACCES) GTEST_SKIP() << "no ICMP socket allowed here (neither raw nor datagram)";
    ASSERT_EQ(rc, 0);
  }
};

TEST_F(Ping, EchoToLoopbackOverBothFamilies) {
  RequireIcmp();
  // GTEST_SKIP returns only from RequireIcmp, so each test has to check and leave by itself.
  if (IsSkipped()) return;
  std::vector<const char*> targets{"127.0.0.1"};
  // The IPv4 target stays at index 0 and ::1, when present, is index 1; the type and family checks
  // below rely on that order.
  if (HaveIpv6Loopback()) targets.push_back("::1");
  Replies replies;
  auto p = MakePing(targets, 0, 2000, 3, &replies);
  ASSERT_TRUE(p);
  const auto t0 = Clock::now();
  ASSERT_EQ(KS_Ping_Begin(p.get()), 0);
  ASSERT_EQ(KS_Ping_Wait(p.get(), 5000), 0);
  // The limit lies below a single 2000 ms pass pause, so a run that sat out even one pause would
  // fail here.
  EXPECT_LT(MsSince(t0), 1500) << "the run ends once every target has answered";
  for (size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    const KS_PING_RESULT* r = KS_Ping_GetResult(p.get(), static_cast<int>(i));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, KS_PING_REPLIED);
    // An echo reply is type 0 in ICMP and type 129 in ICMPv6.
    EXPECT_EQ(r->type, i == 0 ? 0 : 129);
    EXPECT_EQ(r->code, 0);
    EXPECT_EQ(r->family, i == 0 ? 4 : 6);
    EXPECT_LT(r->delay, 1000u);
    // The reply callback appends under this same mutex, so the map is read only while holding it.
    std::lock_guard lk(replies.m);
    ASSERT_EQ(replies.byIndex[static_cast<int>(i)].size(), 1u) << "one callback per target";
    EXPECT_EQ(replies.byIndex[static_cast<int>(i)][0].status, KS_PING_REPLIED);
  }
  EXPECT_EQ(KS_Ping_End(p.get()), 0);
}

TEST_F(Ping, UnresolvableNameIsMarkedAndNothingIsSentForIt) {
  RequireIcmp();
  if (IsSkipped()) return;
  {
    // The unresolvable name comes first to show that it neither fails Begin nor shifts the index
    // of the target after it.
    auto p = MakePing({"nosuch-host.invalid", "127.0.0.1"}, 0, 2000, 3);
    ASSERT_EQ(KS_Ping_Begin(p.get()), 0);
    ASSERT_EQ(KS_Ping_Wait(p.get(), 5000), 0);
    EXPECT_EQ(KS_Ping_GetResult(p.get(), 0)->status, KS_PING_UNRESOLVED);
    EXPECT_EQ(KS_Ping_GetResult(p.get(), 1)->status, KS_PING_REPLIED);
  }
  // Only an unresolvable name: the first pass sends nothing and the run ends
  // without waiting out a pause.
  auto p = MakePing({"nosuch-host.invalid"}, 0, 3000, 3);
  const auto t0 = Clock::now();
  ASSERT_EQ(KS_Ping_Begin(p.get()), 0);
  ASSERT_EQ(KS_Ping_Wait(p.get(), 5000), 0);
  // One pass pause is 3000 ms, so finishing under 2500 shows that none was waited out.
  EXPECT_LT(MsSince(t0), 2500);
  EXPECT_EQ(KS_Ping_GetResult(p.get(), 0)->status, KS_PING_UNRESOLVED);
}

TEST_F(Ping, RunsOfOneProcessEachMatchTheirOwnReplies) {
  RequireIcmp();
  if (IsSkipped()) return;
  // Several runs at once in one process share the identifier; each must
  // take only the replies to its own requests.
  std::vector<PingPtr> runs;
  // Sized once and never grown: each run is given the address of its element as callback context,
  // and a Replies holding a mutex could not be moved anyway.
  std::vector<Replies> replies(4);
  for (auto& r : replies) {
    runs.push_back(MakePing({"127.0.0.1", "127.0.0.2"}, 0, 2000, 3, &r));
    ASSERT_TRUE(runs.back());
  }
  // All runs are begun before the first wait, so that their requests can overlap.
  for (auto& p : runs) ASSERT_EQ(KS_Ping_Begin(p.get()), 0);
  for (size_t k = 0; k < runs.size(); ++k) {
    ASSERT_EQ(KS_Ping_Wait(runs[k].get(), 5000), 0);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(KS_Ping_GetResult(runs[k].get(), i)->status, KS_PING_REPLIED);
      std::lock_guard lk(replies[k].m);
      // All four runs ping the same two addresses, so a reply credited to the wrong run would show
      // up as an extra or missing entry.
      EXPECT_EQ(replies[k].byIndex[i].size(), 1u);
    }
  }
}

TEST_F(Ping, ArgumentsAndStates) {
  const char* one[] = {"127.0.0.1"};
  struct Bad {
    const char* const* targets;
    int count, pauseRequest, pausePass, passes;
  };
  // Each row breaks one argument: a negative count, null targets with count 1, a negative request
  // pause, a zero pass pause, negative passes. Zero passes is valid, as the last run of this test
  // shows.
  for (const Bad& b : {Bad{one, -1, 0, 100, 1}, Bad{nullptr, 1, 0, 100, 1}, Bad{one, 1, -1, 100, 1},
                       Bad{one, 1, 0, 0, 1}, Bad{one, 1, 0, 100, -1}}) {
    EXPECT_EQ(KS_Ping_Create(b.targets, b.count, b.pauseRequest, b.pausePass, b.passes, nullptr, nullptr, nullptr),
              nullptr);
  }
  auto p = MakePing({"127.0.0.1"}, 0, 100, 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(KS_Ping_Wait(p.get(), 0), 0) << "nothing runs yet";
  EXPECT_EQ(KS_Ping_Wait(p.get(), -2), E_NULL_ARGS);
  EXPECT_EQ(KS_Ping_Wait(nullptr, 0), E_INTERNAL_ERROR);
  EXPECT_EQ(KS_Ping_End(nullptr), E_INTERNAL_ERROR);
  EXPECT_EQ(KS_Ping_Begin(nullptr), E_INTERNAL_ERROR);
  EXPECT_NE(KS_Ping_GetResult(p.get(), 0), nullptr);
  EXPECT_EQ(KS_Ping_GetResult(p.get(), 1), nullptr);
  EXPECT_EQ(KS_Ping_GetResult(p.get(), -1), nullptr);
  // Results exist from creation on, and a target not yet pinged reads as no reply.
  EXPECT_EQ(KS_Ping_GetResult(p.get(), 0)->status, KS_PING_NO_REPLY);
  // This test does not call RequireIcmp, so the argument checks also run where ICMP is forbidden;
  // only what needs a started run depends on rc.
  const int rc = KS_Ping_Begin(p.get());
  if (rc == 0) {
    EXPECT_EQ(KS_Ping_Begin(p.get()), E_INVALID_OPERATION);
  }
  KS_Ping_Free(nullptr);
  // A run with no passes ends at once.
  auto none = MakePing({"127.0.0.1"}, 0, 1000, 0);
  if (KS_Ping_Begin(none.get()) == 0) {
    // The 500 ms limit is half the pass pause, so the wait succeeds only if that pause is skipped.
    EXPECT_EQ(KS_Ping_Wait(none.get(), 500), 0);
  }
}

TEST_F(Ping, LogsToTheCallersLogAndToAFileUnderItsMutex) {
  RequireIcmp();
  if (IsSkipped()) return;
  // Each text is searched for on its own, so their order in the log is not checked. The received
  // line is cut at "byte:", which leaves the rest of it open.
  const std::vector<std::string> expected = {
      "---------- KS_Ping_Begin begin ----------",
      "  resolved as \"127.0.0.1\" -> 127.0.0.1",
      "  ping(127.0.0.1) start...",
      "  --> ICMP received from 127.0.0.1(byte:",
      "KS_Ping_Begin end (LE:0)",
      "SendPings end (LE:0)",
      "KS_Ping_End begin",
      "---------- KS_Ping_End end (code:0) ----------",
      "  getaddrinfo() failed: \"nosuch-host.invalid\".",
  };
  // The run is ended and freed inside the lambda, so its closing lines are written before the log
  // is read and a caller's handle outlives it. A failed ASSERT leaves only the lambda.
  auto run = [&](const KS_PING_LOG& log) {
    auto p = MakePing({"127.0.0.1", "nosuch-host.invalid"}, 0, 1000, 2, nullptr, &log);
    ASSERT_TRUE(p);
    ASSERT_EQ(KS_Ping_Begin(p.get()), 0);
    ASSERT_EQ(KS_Ping_Wait(p.get(), 5000), 0);
    ASSERT_EQ(KS_Ping_End(p.get()), 0);
  };
  {
    KorvLogHandle h = LogOpen("System", "pingcaller.log");
    ASSERT_NE(h, nullptr);
    KS_PING_LOG log{};
    // First form: the caller opens the handle and closes it itself after the run.
    log.hLog = h;
    run(log);
    LogClose(h);
    const std::string text = korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "pingcaller.log"));
    for (const auto& e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;
  }
  {
    KS_PING_LOG log{};
    // Second form: no handle, only a file name and a mutex name. outPID is set here so that the
    // "[PID=" check can tell whether the options took effect.
    log.logFile = "pingfile.log";
    log.mutexName = "PingTestLogMutex";
    log.outPID = 1;
    run(log);
    const std::string text = korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "pingfile.log"));
    for (const auto& e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;
    EXPECT_NE(text.find("[PID="), std::string::npos) << "options applied on each open";
  }
}

}  // namespace
