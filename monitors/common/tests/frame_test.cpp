// The frame pieces: numbered messages, start values, the stop signal.
#include <time.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvmon/frame.h"

using namespace std::chrono_literals;

namespace {

class FrameTest : public korv::test::KorvTest {};

TEST_F(FrameTest, NumberedMessagesAndMissingIds) {
  const korv::mon::StringTable table = {{402, "402-I ファイルが作成されました。ファイル名=%1"},
                                        {406, "406-I [%1] 現在、監視抑止時間帯です。"}};
  {
    CKorvLogFile log("FlMon", nullptr, false);
    korv::mon::PutMessageLog(log, table, 402, {"/in/a %2.txt"});
    korv::mon::PutMessageLog(log, table, 999, {"x"});
  }
  const std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "FlMon.log"));
  EXPECT_NE(text.find("] 402-I ファイルが作成されました。ファイル名=/in/a %2.txt\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] Message not found. ID=999\r\n"), std::string::npos);
  EXPECT_EQ(korv::mon::LoadResString(table, 4200), "Message not found in String Table.ID=4200");
}

TEST_F(FrameTest, AgentPortByNumberOrServiceName) {
  const std::string dat = (Install() / "network.dat").string();
  // The services database of the system root names our own service.
  ASSERT_TRUE(korv::test::OwnServiceNames(SysRoot(), "korvaneagent 35123/tcp\nmyagent 41000/tcp\n"));
  struct Case {
    const char* portNo;
    const char* want;
  } cases[] = {{"", "35123"}, {"korvaneagent", "35123"}, {"myagent", "41000"}, {"4567", "4567"}, {"nosuchsvc", ""}};
  for (const auto& c : cases) {
    ASSERT_TRUE(korv::profile::WriteString(dat, "Common", "PortNo", c.portNo));
    ASSERT_TRUE(korv::profile::WriteString(dat, "Own", "Addr", "192.0.2.7"));
    CKorvLogFile log("System", "fmondbg.log", true);
    auto ep = korv::mon::ReadAgentEndpoint(dat, &log);
    EXPECT_EQ(ep.agentPort, c.want) << c.portNo;
    EXPECT_EQ(ep.ownAddress, "192.0.2.7");
  }
  const std::string dbg = korv::test::ReadFileBytes(Install() / "log" / "fmondbg.log");
  EXPECT_NE(dbg.find("getservbyname(nosuchsvc) error.code="), std::string::npos) << dbg;
  EXPECT_LE(korv::mon::ComputerName().size(), 15u);
  EXPECT_FALSE(korv::mon::ComputerName().empty());
}

TEST_F(FrameTest, StopEventWakesEverySleeper) {
  auto ev = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  ASSERT_TRUE(ev);
  auto opened = korv::mon::OpenServiceStopEvent();
  ASSERT_TRUE(opened);
  korv::mon::StopSignal& stop = korv::mon::ProcessStop();
  ASSERT_FALSE(stop.IsSet());
  EXPECT_FALSE(stop.Sleep(50ms));
  std::vector<std::thread> sleepers;
  std::atomic<int> woke{0};
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i)
    sleepers.emplace_back([&] {
      if (stop.Sleep(60s)) ++woke;
    });
  std::thread main([&] { korv::mon::WaitServiceStop(*opened); });
  std::this_thread::sleep_for(100ms);
  ev->Set();
  main.join();
  for (auto& t : sleepers) t.join();
  EXPECT_EQ(woke, 4);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_TRUE(stop.IsSet());  // stays set
}

// A sleep waits in the kernel to its end: never polls again and again
// through the last fraction of a millisecond (a trap monitor sleeps so
// between batches, hundreds of times a second).
TEST_F(FrameTest, SleepWaitsWithoutSpinning) {
  korv::mon::StopSignal stop;
  auto cpu = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  // Spinning through the last millisecond of each would take ~20 ms. A
  // loaded machine can bill a thread for time it lost to others: the best
  // of three passes counts.
  std::chrono::nanoseconds best = std::chrono::hours(1);
  for (int pass = 0; pass < 3 && best >= 6ms; ++pass) {
    const auto c0 = cpu();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(stop.Sleep(3ms));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 60ms);
    best = std::min(best, std::chrono::nanoseconds(cpu() - c0));
  }
  EXPECT_LT(best, 6ms);
}

}  // namespace
