// Pipe channels between real processes.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commio_test.h"
#include "commiolib.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace {

using namespace commio_test;
using korv::test::ForkChild;
using korv::test::WaitChild;
namespace fs = std::filesystem;

constexpr int kNrbSize = 21816;

class CommioPipe : public korv::test::KorvTest {};

// A client process: opens the pipe, writes the records, ends.
korv::test::Child Client(const char* name, int recordSize, int oneShot, std::vector<uint32_t> tags) {
  return ForkChild([=] {
    int ch = KOROpenPipe(name, recordSize, oneShot, nullptr);
    if (ch < 0) return 10;
    for (uint32_t t : tags) {
      auto r = Record(static_cast<size_t>(recordSize), t);
      if (KOR_SIM_WRITE(ch, r.data(), recordSize) != recordSize) return 11;
    }
    if (!oneShot) KORClosePipe(ch);
    return 0;
  });
}

TEST_F(CommioPipe, OneShotServerTakesOneRecordFromEachClientInTurn) {
  const char* failed = nullptr;
  int server = KORCreatePipe("kvt_dmain_nrb", kNrbSize, 1, &failed);
  ASSERT_GE(server, 0) << failed << " " << errno;
  constexpr int kClients = 12;
  std::vector<korv::test::Child> children;
  for (int i = 0; i < kClients; ++i) children.push_back(Client("kvt_dmain_nrb", kNrbSize, 1, {100u + i}));

  std::set<long long> seen;
  KorSimFdSet set{};
  set.accepted = 0;
  for (int n = 0; n < kClients; ++n) {
    ASSERT_EQ(Select(set, {server}, 20000), 1) << "record " << n;
    ASSERT_TRUE(KOR_SIM_FD_ISSET(server, &set));
    std::vector<uint8_t> r(kNrbSize);
    ASSERT_EQ(KOR_SIM_READ(server, r.data(), kNrbSize), kNrbSize);
    long long tag = CheckRecord(r);
    ASSERT_GE(tag, 100) << "record damaged";
    EXPECT_TRUE(seen.insert(tag).second) << "record " << tag << " twice";
  }
  EXPECT_EQ(set.accepted, 1);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kClients));
  for (auto& c : children) EXPECT_EQ(WaitChild(c, std::chrono::seconds(20)), 0);
  // Nothing more arrives: the pipe waits for the next client.
  EXPECT_EQ(Select(set, {server}, 100), 0);
  EXPECT_FALSE(KOR_SIM_FD_ISSET(server, &set));
  KORClosePipe(server);
}

TEST_F(CommioPipe, ShortReadLeavesTheRestForTheNextRead) {
  for (int oneShot : {0, 1}) {
    SCOPED_TRACE(oneShot ? "one-shot" : "persistent");
    int server = KORCreatePipe("kvt_partial", 100, oneShot, nullptr);
    ASSERT_GE(server, 0);
    auto c1 = Client("kvt_partial", 100, oneShot, oneShot ? std::vector<uint32_t>{7} : std::vector<uint32_t>{7, 8});
    KorSimFdSet set{};
    ASSERT_EQ(Select(set, {server}, 10000), 1);
    std::vector<uint8_t> r(100);
    ASSERT_EQ(KOR_SIM_READ(server, r.data(), 30), 30);
    // The rest is there at once, without a new record.
    ASSERT_EQ(Select(set, {server}, 0), 1);
    ASSERT_TRUE(KOR_SIM_FD_ISSET(server, &set));
    ASSERT_EQ(KOR_SIM_READ(server, r.data() + 30, 100), 70);
    EXPECT_EQ(CheckRecord(r), 7);
    if (!oneShot) {
      ASSERT_EQ(Select(set, {server}, 10000), 1);
      ASSERT_EQ(KOR_SIM_READ(server, r.data(), 100), 100);
      EXPECT_EQ(CheckRecord(r), 8);
    }
    EXPECT_EQ(WaitChild(c1), 0);
    if (oneShot) {
      // The one-shot rule waited for the whole record: the next client gets in.
      auto c2 = Client("kvt_partial", 100, 1, {9});
      ASSERT_EQ(Select(set, {server}, 10000), 1);
      ASSERT_EQ(KOR_SIM_READ(server, r.data(), 100), 100);
      EXPECT_EQ(CheckRecord(r), 9);
      EXPECT_EQ(WaitChild(c2), 0);
    }
    KORClosePipe(server);
  }
}

TEST_F(CommioPipe, PeerThatIsNotAllowedIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another account";
  int server = KORCreatePipe("kvt_guarded", 64, 1, nullptr);
  ASSERT_GE(server, 0);
  // Open the way to the socket for everybody, so that only the server's
  // check of the peer's credentials stands between the stranger and it.
  for (fs::path p = korv::PipesDir(); p != p.parent_path() && p.string().size() > 1; p = p.parent_path()) {
    if (p == "/tmp" || p == "/") break;
    ::chmod(p.c_str(), 0755);
  }
  for (const auto& e : fs::directory_iterator(korv::PipesDir())) ::chmod(e.path().c_str(), 0777);

  auto stranger = ForkChild([] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 20;
    const char* failed = nullptr;
    int ch = KOROpenPipe("kvt_guarded", 64, 1, &failed);
    if (ch >= 0) {
      auto r = Record(64, 666);
      KOR_SIM_WRITE(ch, r.data(), 64);
      return 1;  // got in
    }
    return errno == EACCES && std::string(failed) == "CreateFile" ? 0 : 2;
  });
  KorSimFdSet set{};
  // The server goes on waiting while the stranger is turned away.
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
    ASSERT_EQ(Select(set, {server}, 200), 0) << "a record from the stranger arrived";
  EXPECT_EQ(WaitChild(stranger), 0);
  auto friendly = Client("kvt_guarded", 64, 1, {42});
  ASSERT_EQ(Select(set, {server}, 10000), 1);
  std::vector<uint8_t> r(64);
  ASSERT_EQ(KOR_SIM_READ(server, r.data(), 64), 64);
  EXPECT_EQ(CheckRecord(r), 42);
  EXPECT_EQ(WaitChild(friendly), 0);
  KORClosePipe(server);
}

TEST_F(CommioPipe, FailuresNameTheStepTheChannelAndTheCode) {
  const char* failed = nullptr;
  errno = 0;
  EXPECT_EQ(KOROpenPipe("kvt_nobody_listens", 64, 0, &failed), -1);
  EXPECT_STREQ(failed, "CreateFile");
  EXPECT_EQ(errno, ENOENT);

  int server = KORCreatePipe("kvt_modemd1_in", 64, 0, nullptr);
  ASSERT_GE(server, 0);
  EXPECT_EQ(KORCreatePipe("kvt_modemd1_in", 64, 0, &failed), -1);
  EXPECT_STREQ(failed, "CreateNamedPipe");

  // A persistent server whose client went away: the next select reports it.
  auto c = Client("kvt_modemd1_in", 64, 0, {5});
  KorSimFdSet set{};
  EXPECT_STREQ(KORGetSELECTErrorName(&set), "SYSTEM");
  ASSERT_EQ(Select(set, {server}, 10000), 1);
  std::vector<uint8_t> r(64);
  ASSERT_EQ(KOR_SIM_READ(server, r.data(), 64), 64);
  EXPECT_EQ(CheckRecord(r), 5);
  EXPECT_EQ(WaitChild(c), 0);
  int rc = Select(set, {server}, 5000);
  ASSERT_EQ(rc, -1);
  EXPECT_EQ(set.error, 0);
  EXPECT_STREQ(KORGetSELECTErrorName(&set), "kvt_modemd1_in");
  EXPECT_STREQ(KORGetSELECTErrorFunc(&set), "ReadFile");
  EXPECT_EQ(KORGetSELECTErrorCode(&set), EPIPE);
  EXPECT_STREQ(KORGetIOErrorName(server), "kvt_modemd1_in");
  EXPECT_STREQ(KORGetIOErrorFunc(server), "ReadFile");
  EXPECT_EQ(KORGetIOErrorCode(server), EPIPE);
  KORClosePipe(server);
  KORClosePipe(server);  // closing twice, 0 and -1 are harmless
  KORClosePipe(0);
  KORClosePipe(-1);

  // A closed channel in a set fails the select without naming a channel.
  ASSERT_EQ(Select(set, {server}, 100), -1);
  EXPECT_STREQ(KORGetSELECTErrorName(&set), "SYSTEM");
  EXPECT_STREQ(KORGetSELECTErrorFunc(&set), "WaitForMultipleObjects");
  EXPECT_EQ(KORGetSELECTErrorCode(&set), EBADF);
}

TEST_F(CommioPipe, WritesOfManyThreadsArriveAsWholeRecords) {
  constexpr int kRecord = 21948, kThreads = 4, kEach = 100;
  int server = KORCreatePipe("kvt_modemd2_in", kRecord, 0, nullptr);
  ASSERT_GE(server, 0);
  auto writer = ForkChild([&] {
    int ch = KOROpenPipe("kvt_modemd2_in", kRecord, 0, nullptr);
    if (ch < 0) return 10;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto r = Record(kRecord, static_cast<uint32_t>(t * 1000 + i));
          if (KOR_SIM_WRITE(ch, r.data(), kRecord) != kRecord) ++bad;
        }
      });
    }
    for (auto& t : threads) t.join();
    ::usleep(200000);
    KORClosePipe(ch);
    return bad.load() ? 11 : 0;
  });
  std::vector<int> next(kThreads, 0);
  KorSimFdSet set{};
  for (int n = 0; n < kThreads * kEach; ++n) {
    ASSERT_EQ(Select(set, {server}, 20000), 1);
    std::vector<uint8_t> r(kRecord);
    ASSERT_EQ(KOR_SIM_READ(server, r.data(), kRecord), kRecord);
    long long tag = CheckRecord(r);
    ASSERT_GE(tag, 0) << "record " << n << " damaged";
    int t = static_cast<int>(tag / 1000), i = static_cast<int>(tag % 1000);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(i, next[t]) << "records of one thread out of order";
    next[t] = i + 1;
  }
  EXPECT_EQ(WaitChild(writer), 0);
  KORClosePipe(server);
}

TEST_F(CommioPipe, OverlappedWriteStaysOutstandingUntilTheReaderTakesIt) {
  constexpr int kRecord = 21948;
  // Then: call again with the same record as the callers do, or go on with
  // a plain write of the next record, which must not overtake it.
  for (bool plainNext : {false, true}) {
    SCOPED_TRACE(plainNext ? "plain write next" : "overlapped write again");
    int server = KORCreatePipe("kvt_ring", kRecord, 0, nullptr);
    ASSERT_GE(server, 0);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    auto writer = ForkChild([&] {
      int ch = KOROpenPipe("kvt_ring", kRecord, 0, nullptr);
      if (ch < 0) return 10;
      // Fill the pipe until a write stays outstanding.
      int written = 0, outstanding = -1;
      for (int i = 0; i < 10000 && outstanding < 0; ++i) {
        auto r = Record(kRecord, static_cast<uint32_t>(i));
        int n = KOR_SIM_WRITEOVLAP(ch, r.data(), kRecord);
        if (n == kRecord) ++written;
        else if (n == 0) outstanding = i;
        else return 11;
      }
      if (outstanding < 0) return 12;
      if (std::string(KORGetIOErrorFunc(ch)) != "WaitForSingleObject - Timeout") return 13;
      if (::write(go[1], &written, sizeof written) != sizeof written) return 14;
      if (plainNext) {
        auto next = Record(kRecord, static_cast<uint32_t>(outstanding + 1));
        if (KOR_SIM_WRITE(ch, next.data(), kRecord) != kRecord) return 17;
      } else {
        auto r = Record(kRecord, static_cast<uint32_t>(outstanding));
        int n = 0;
        for (int tries = 0; tries < 30 && n == 0; ++tries) n = KOR_SIM_WRITEOVLAP(ch, r.data(), kRecord);
        if (n != kRecord) return 15;
      }
      ::usleep(300000);
      KORClosePipe(ch);
      return 0;
    });
    // Take the client in (its open waits for that); the first record waits
    // in the channel while the writer fills the pipe.
    KorSimFdSet set{};
    ASSERT_EQ(Select(set, {server}, 20000), 1);
    int written = 0;
    ASSERT_EQ(::read(go[0], &written, sizeof written), static_cast<ssize_t>(sizeof written));
    const int total = written + (plainNext ? 2 : 1);
    for (int n = 0; n < total; ++n) {
      ASSERT_EQ(Select(set, {server}, 20000), 1) << n;
      std::vector<uint8_t> r(kRecord);
      ASSERT_EQ(KOR_SIM_READ(server, r.data(), kRecord), kRecord);
      EXPECT_EQ(CheckRecord(r), n) << "lost, doubled or reordered record";
    }
    EXPECT_EQ(WaitChild(writer), 0);
    ::close(go[0]);
    ::close(go[1]);
    KORClosePipe(server);
  }
}

// Two processes each writing to the other before reading, as the service
// hands a line daemon its blocks while the daemon writes its answers: each
// pipe fills, and neither side may wait for room for good. Every record
// arrives once, whole and in order, on both sides. Both the daemon that
// answers each block before it reads the next (the test double) and the
// one that writes all before it reads are covered.
TEST_F(CommioPipe, TwoSidesWritingToEachOtherBeforeTheyReadBothGoOn) {
  constexpr int kRecord = 21948, kBlocks = 60;
  for (bool answerEach : {true, false}) {
    SCOPED_TRACE(answerEach ? "peer answers each record" : "peer writes all first");
    const char* name = "kvt_modemd3_in";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The service's side: its pipe, all blocks written, then the answers read.
    auto service = ForkChild([&] {
      int server = KORCreatePipe(name, kRecord, 0, nullptr);
      if (server < 0) return 10;
      const char one = 1;
      if (::write(ready[1], &one, 1) != 1) return 11;
      // The daemon's first record says it is there, as its start report does.
      KorSimFdSet set{};
      std::vector<uint8_t> hello(kRecord);
      if (Select(set, {server}, 20000) != 1 || KOR_SIM_READ(server, hello.data(), kRecord) != kRecord) return 12;
      for (int i = 0; i < kBlocks; ++i) {
        auto r = Record(kRecord, static_cast<uint32_t>(i));
        if (KOR_SIM_WRITE(server, r.data(), kRecord) != kRecord) return 13;
      }
      for (int i = 0; i < kBlocks; ++i) {
        if (Select(set, {server}, 20000) != 1) return 14;
        std::vector<uint8_t> r(kRecord);
        if (KOR_SIM_READ(server, r.data(), kRecord) != kRecord) return 15;
        if (CheckRecord(r) != 100000 + i) return 16;
      }
      ::usleep(200000);
      KORClosePipe(server);
      return 0;
    });
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    auto daemon = ForkChild([&] {
      int ch = KOROpenPipe(name, kRecord, 0, nullptr);
      if (ch < 0) return 20;
      auto hello = Record(kRecord, 99999);
      if (KOR_SIM_WRITE(ch, hello.data(), kRecord) != kRecord) return 26;
      auto answer = [&](int i) {
        auto r = Record(kRecord, static_cast<uint32_t>(100000 + i));
        return KOR_SIM_WRITE(ch, r.data(), kRecord) == kRecord;
      };
      if (!answerEach)
        for (int i = 0; i < kBlocks; ++i)
          if (!answer(i)) return 21;
      KorSimFdSet set{};
      for (int i = 0; i < kBlocks; ++i) {
        if (Select(set, {ch}, 20000) != 1) return 22;
        std::vector<uint8_t> r(kRecord);
        if (KOR_SIM_READ(ch, r.data(), kRecord) != kRecord) return 23;
        if (CheckRecord(r) != i) return 24;
        if (answerEach && !answer(i)) return 25;
      }
      ::usleep(400000);
      KORClosePipe(ch);
      return 0;
    });
    EXPECT_EQ(WaitChild(service, std::chrono::seconds(30)), 0);
    EXPECT_EQ(WaitChild(daemon, std::chrono::seconds(30)), 0);
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

}  // namespace
