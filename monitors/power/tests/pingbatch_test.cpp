// The ping batch with the real ping library, inside a private network
// namespace (only lo up).
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>
#include <thread>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvpowermon/pingbatch.h"
#include "logcore.h"

namespace {

using korv::powermon::PingBatch;

class Ping : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
    log_ = LogOpen("System", "pwcmondbg.log");
    stop_ = ::eventfd(0, EFD_CLOEXEC);
  }
  void TearDown() override {
    if (log_) LogClose(log_);
    ::close(stop_);
    KorvTest::TearDown();
  }
  static std::string LogText() {
    return korv::codec::TextFromCp932(
        korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "pwcmondbg.log")));
  }
  KorvLogHandle log_ = nullptr;
  int stop_ = -1;
};

TEST_F(Ping, AnsweredSilentAndUnresolvedAddresses) {
  PingBatch b;
  b.SetTimeout(500);
  b.SetRetry(2);
  for (const char* a : {"127.0.0.1", "10.255.255.1", "no-such-host.invalid", "127.0.0.1"}) b.AddAddress(a);
  ASSERT_TRUE(b.Run(log_, log_, stop_)) << LogText();
  EXPECT_TRUE(b.FindEntry("127.0.0.1")->IsAnswered());
  EXPECT_EQ(b.FindEntry("10.255.255.1")->state, 0);
  EXPECT_EQ(b.FindEntry("no-such-host.invalid")->state, 255);
  EXPECT_TRUE(b.FindEntry("no-such-host.invalid")->IsUnresolved());
  EXPECT_FALSE(b.FindEntry("10.255.255.1")->IsUnresolved());
  EXPECT_EQ(b.FindEntry("127.0.0.2"), nullptr);
  const std::string log = LogText();
  EXPECT_NE(log.find("[ping] Addr[127.0.0.1] State[ACTIVE]"), std::string::npos) << log;
  EXPECT_NE(log.find("[ping] Addr[10.255.255.1] State[DOWN]"), std::string::npos) << log;
  EXPECT_NE(log.find("[ping] Addr[no-such-host.invalid] State[UNRESOLVED]"), std::string::npos) << log;
  EXPECT_NE(log.find("[ping] ---------- ended(1) ----------"), std::string::npos) << log;
}

// Every running computer of a large group is seen in one pass: the replies
// come back in one burst.
TEST_F(Ping, ABurstOfRepliesIsReadWhole) {
  PingBatch b;
  b.SetTimeout(1000);
  b.SetRetry(1);
  std::vector<std::string> all;
  for (int i = 0; i < 200; ++i) all.push_back("127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200));
  for (const auto& a : all) b.AddAddress(a);
  ASSERT_TRUE(b.Run(nullptr, nullptr, stop_));
  int answered = 0;
  for (const auto& a : all) answered += b.FindEntry(a)->IsAnswered() ? 1 : 0;
  EXPECT_EQ(answered, 200);
}

TEST_F(Ping, StopEndsTheRunAsFailed) {
  PingBatch b;
  b.SetTimeout(5000);
  b.SetRetry(3);
  b.AddAddress("10.255.255.1");
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(b.Run(log_, log_, stop_));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  stopper.join();
  EXPECT_EQ(b.FindEntry("10.255.255.1")->state, 255);
  EXPECT_NE(LogText().find("[ping] ---------- ended(0) ----------"), std::string::npos);
}

}  // namespace
