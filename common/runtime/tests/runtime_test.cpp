// Runtime: whole log lines from two processes, thread waits, locked lists.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "mailxfer/runtime.h"

namespace korv::mxfer {
namespace {

using namespace std::chrono_literals;

class RuntimeTest : public korv::test::KorvTest {
 protected:
  // The log as the installation's log folder holds it, as UTF-8.
  std::string Log(const char* fileName) {
    const auto path = korv::logcore::LogFilePath("System", fileName);
    // A log that was never written reads as empty text, so the counts fail instead of the file
    // read.
    return std::filesystem::exists(path) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(path)) : std::string();
  }
};

// Each process writes 100 lines of 300 equal letters, so a line torn by the other writer no longer
// ends in a full run of one letter.
TEST_F(RuntimeTest, TwoProcessesWriteWholeLines) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  LogTarget target;
  target.keyPath = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
  target.valueName = "System";
  target.fileName = "mailxferdbgdns.log";
  target.mutexName = "Korvane_SmtpClient_Mutex_DbgLog_Dns";
  // Brings in the named mutex; without it WriteLogLine would take no lock across the two
  // processes.
  target.shared = true;
  const std::string a(300, 'a'), b(300, 'b');
  auto writer = [&](const std::string& text) {
    return korv::test::ForkChild([&] {
      for (int i = 0; i < 100; ++i) WriteLogLine(&target, text);
      return 0;
    });
  };
  auto c1 = writer(a);
  auto c2 = writer(b);
  EXPECT_EQ(korv::test::WaitChild(c1), 0);
  EXPECT_EQ(korv::test::WaitChild(c2), 0);
  std::istringstream in(Log("mailxferdbgdns.log"));
  std::string line;
  int na = 0, nb = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the tail is compared, since the "System" log puts its stamps before the text. The size
    // test comes first to keep the subtraction from wrapping.
    bool isA = line.size() >= a.size() && line.compare(line.size() - a.size(), a.size(), a) == 0;
    bool isB = line.size() >= b.size() && line.compare(line.size() - b.size(), b.size(), b) == 0;
    EXPECT_TRUE(isA || isB) << line;
    na += isA;
    nb += isB;
  }
  // Exact counts also catch lines dropped because the lock was not obtained.
  EXPECT_EQ(na, 100);
  EXPECT_EQ(nb, 100);
}

TEST_F(RuntimeTest, WaitEndThreadClearsEndedThreadsAndReportsRunningOnes) {
  ThreadSlots slots(4);
  slots[0] = TransferThread::Start([] { return 3; });
  slots[1] = TransferThread::Start([] { return 4; });
  ASSERT_TRUE(slots[0] && slots[1]);
  // Both threads must have ended before the checks below, or ExitCode could still give
  // kStillActive.
  ASSERT_TRUE(korv::test::WaitFor([&] { return !slots[0]->IsActive() && !slots[1]->IsActive(); }));
  EXPECT_EQ(slots[0]->ExitCode(), 3);
  EXPECT_FALSE(Is_ActiveThread(slots[1].get(), nullptr));
  EXPECT_TRUE(Is_ActiveThread(nullptr, nullptr));
  auto t0 = std::chrono::steady_clock::now();
  // Slots 2 and 3 are empty and are skipped; the ended threads are cleared without using up the 5
  // seconds.
  EXPECT_EQ(Wait_EndThread(slots, 4, 5000, nullptr), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_FALSE(slots[0] || slots[1]);

  // The thread body holds this by reference, so the thread must be joined before the test returns;
  // the last Wait_EndThread does that.
  StopSignal stop;
  slots[2] = TransferThread::Start([&] {
    stop.SleepFor(60000);
    return 17;
  });
  EXPECT_EQ(slots[2]->ExitCode(), kStillActive);
  // The body sleeps for up to 60 s, so 100 ms run out and the slot must keep its thread.
  EXPECT_EQ(Wait_EndThread(slots, 4, 100, nullptr), -1);
  EXPECT_TRUE(slots[2] != nullptr);
  stop.Set();
  EXPECT_EQ(Wait_EndThread(slots, 4, 5000, nullptr), 0);
}

TEST_F(RuntimeTest, LockedListsKeepOrderAndReplaceWhole) {
  LockedList named("Korvane_SmtpMacNs_Mutex_Access");
  EXPECT_TRUE(named.Add("", "192.0.2.1", std::nullopt, 53));
  EXPECT_TRUE(named.Add("ns", "192.0.2.2", "dom", 53));
  EXPECT_EQ(named.Count(), 2u);
  EXPECT_FALSE(named.Get(0)->hasText3);
  EXPECT_EQ(named.Get(1)->text3, "dom");
  // Two entries were added, so index 2 is the first one past the end.
  EXPECT_FALSE(named.Get(2).has_value());
  std::atomic<bool> done{false};
  // The list holds two entries when the reader starts and swaps between one and two after that. A
  // snapshot of size 0 would mean that Replace had shown a half-done state or that a lock had
  // failed.
  std::thread reader([&] {
    while (!done) {
      auto snap = named.Snapshot();
      EXPECT_TRUE(snap.size() == 2 || snap.size() == 1);
    }
  });
  for (int i = 0; i < 200; ++i) {
    ListEntry e;
    e.text2 = "192.0.2." + std::to_string(i % 200);
    named.Replace({e});
    named.Replace({e, e});
  }
  // Must be set before the join, since the reader loops until it sees it.
  done = true;
  reader.join();
}

}  // namespace
}  // namespace korv::mxfer
