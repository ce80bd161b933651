// Message pipes between real processes: records whole and in order, one
// client per instance, waiting clients, refused peers, truncation.
#include "korv/pipe.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace korv {
namespace {

using namespace std::chrono_literals;
using test::ForkChild;
using test::WaitChild;

constexpr size_t kNrbSize = 21816;

// Record i: every byte depends on the record number and its offset, so a
// lost, doubled, reordered or torn record shows.
std::vector<std::byte> MakeRecord(size_t size, uint32_t i) {
  std::vector<std::byte> r(size);
  for (size_t j = 0; j < size; ++j) r[j] = static_cast<std::byte>((i * 131u + j * 7u + (j >> 8)) & 0xFF);
  std::memcpy(r.data(), &i, std::min(size, sizeof i));
  return r;
}

bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

// True while the child has not exited (does not reap it on success).
bool StillRunning(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

class PipeTest : public test::KorvTest {};

TEST_F(PipeTest, ThousandLargeRecordsCrossWholeAndInOrder) {
  constexpr uint32_t kCount = 1000;
  const std::string name = "korvane_tel_modemd3_in";
  PipeError err;
  auto server = PipeServer::Create(name, kNrbSize, &err);
  ASSERT_TRUE(server) << PipeStatusName(err.status) << " " << err.function << " " << err.code;
  EXPECT_FALSE(Readable(server->ListenFd(), 0));

  auto child = ForkChild([&] {
    PipeError e;
    auto c = PipeConnect(name, 10000, &e, kNrbSize);
    if (!c) return 10 + static_cast<int>(e.status);
    for (uint32_t i = 0; i < kCount; ++i)
      if (c->Send(MakeRecord(kNrbSize, i), 10000) != PipeStatus::Ok) return 30;
    // The server's answer: the number of records it saw intact.
    uint32_t seen = 0;
    size_t got = 0;
    if (c->Recv(&seen, sizeof seen, &got, 10000) != PipeStatus::Ok || got != sizeof seen) return 31;
    return seen == kCount ? 0 : 32;
  });

  ASSERT_TRUE(Readable(server->ListenFd(), 10000));
  auto conn = server->Accept(10000, &err);
  ASSERT_TRUE(conn) << PipeStatusName(err.status);
  EXPECT_TRUE(conn->IsServerSide());
  EXPECT_EQ(conn->PeerCredentials().pid, child.pid);

  std::vector<std::byte> buf(kNrbSize + 100);
  uint32_t intact = 0;
  for (uint32_t i = 0; i < kCount; ++i) {
    size_t got = 0;
    ASSERT_EQ(conn->Recv(buf, &got, 10000), PipeStatus::Ok) << "record " << i;
    ASSERT_EQ(got, kNrbSize) << "record " << i;
    auto want = MakeRecord(kNrbSize, i);
    ASSERT_EQ(std::memcmp(buf.data(), want.data(), kNrbSize), 0) << "record " << i;
    ++intact;
  }
  ASSERT_EQ(conn->Send(&intact, sizeof intact, 10000), PipeStatus::Ok);
  EXPECT_EQ(WaitChild(child, 20s), 0);

  // The client has gone: readable, then a clean broken-pipe status with
  // the failing call and code kept for the caller's log.
  EXPECT_TRUE(Readable(conn->Fd(), 5000));
  size_t got = 0;
  EXPECT_EQ(conn->Recv(buf, &got, 5000), PipeStatus::BrokenPipe);
  PipeError last = conn->LastError();
  EXPECT_EQ(last.status, PipeStatus::BrokenPipe);
  EXPECT_EQ(last.code, EPIPE);
  EXPECT_EQ(last.function, "recvmsg");
  EXPECT_EQ(conn->Send(buf.data(), 10, 1000), PipeStatus::BrokenPipe);
}

TEST_F(PipeTest, OneShotServerTakesOneRecordFromEachClientInTurn) {
  constexpr int kClients = 12;
  constexpr size_t kCrbSize = 548;
  const std::string name = "korvane_tel_dmain_crb";
  auto server = PipeServer::Create(name, kCrbSize);
  ASSERT_TRUE(server);

  std::vector<test::Child> children;
  for (int k = 0; k < kClients; ++k) {
    children.push_back(ForkChild([&, k] {
      PipeError e;
      auto c = PipeConnect(name, 20000, &e, kCrbSize);
      if (!c) return 10 + static_cast<int>(e.status);
      if (c->Send(MakeRecord(kCrbSize, static_cast<uint32_t>(k)), 5000) != PipeStatus::Ok) return 30;
      // One-shot: the server drops us after its read.
      char b[16];
      size_t got = 0;
      return c->Recv(b, sizeof b, &got, 20000) == PipeStatus::BrokenPipe ? 0 : 31;
    }));
  }

  std::set<uint32_t> seen;
  for (int k = 0; k < kClients; ++k) {
    PipeError err;
    auto conn = server->Accept(20000, &err);
    ASSERT_TRUE(conn) << PipeStatusName(err.status);
    // While this client is connected nobody else gets in.
    PipeError busy;
    EXPECT_FALSE(server->Accept(0, &busy));
    EXPECT_EQ(busy.status, PipeStatus::Busy);
    EXPECT_TRUE(server->HasClient());

    std::vector<std::byte> buf(kCrbSize);
    size_t got = 0;
    ASSERT_EQ(conn->Recv(buf, &got, 10000), PipeStatus::Ok);
    ASSERT_EQ(got, kCrbSize);
    uint32_t id = 0;
    std::memcpy(&id, buf.data(), sizeof id);
    ASSERT_LT(id, static_cast<uint32_t>(kClients));
    EXPECT_EQ(buf, MakeRecord(kCrbSize, id));
    EXPECT_TRUE(seen.insert(id).second) << "record of client " << id << " twice";
    conn.reset();
    EXPECT_FALSE(server->HasClient());
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kClients));
  for (auto& c : children) EXPECT_EQ(WaitChild(c, 20s), 0);
}

TEST_F(PipeTest, ClientWaitsWhileTheInstanceIsBusyAndGetsInAfter) {
  const std::string name = "korvane_tel_dmain_nrb_res_pipe7";
  auto server = PipeServer::Create(name, 64);
  ASSERT_TRUE(server);

  // A: connects and stays until the server tells it to go.
  auto a = ForkChild([&] {
    auto c = PipeConnect(name, 10000);
    if (!c || c->Send("A", 1) != PipeStatus::Ok) return 10;
    char b[8];
    size_t got = 0;
    if (c->Recv(b, sizeof b, &got, 20000) != PipeStatus::Ok) return 11;
    return 0;  // closes
  });
  auto connA = server->Accept(10000);
  ASSERT_TRUE(connA);
  char b[8];
  size_t got = 0;
  ASSERT_EQ(connA->Recv(b, sizeof b, &got, 10000), PipeStatus::Ok);
  ASSERT_EQ(std::string(b, got), "A");

  // B: waits for the instance.
  auto bChild = ForkChild([&] {
    PipeError e;
    auto c = PipeConnect(name, 20000, &e);
    if (!c) return 10 + static_cast<int>(e.status);
    return c->Send("B", 1) == PipeStatus::Ok ? 0 : 30;
  });

  // C (here): gives up after a short wait and is told the pipe is busy,
  // not that it does not exist.
  auto t0 = std::chrono::steady_clock::now();
  PipeError e;
  EXPECT_FALSE(PipeConnect(name, 300, &e));
  EXPECT_EQ(e.status, PipeStatus::Busy);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
  EXPECT_TRUE(StillRunning(bChild.pid)) << "B got in while A was connected";

  ASSERT_EQ(connA->Send("bye", 3), PipeStatus::Ok);
  EXPECT_EQ(connA->Recv(b, sizeof b, &got, 10000), PipeStatus::BrokenPipe);
  EXPECT_EQ(WaitChild(a, 10s), 0);
  connA->Close();

  // C's abandoned attempt is skipped; B is next.
  PipeError err;
  auto connB = server->Accept(10000, &err);
  ASSERT_TRUE(connB) << PipeStatusName(err.status);
  EXPECT_EQ(connB->PeerCredentials().pid, bChild.pid);
  ASSERT_EQ(connB->Recv(b, sizeof b, &got, 10000), PipeStatus::Ok);
  EXPECT_EQ(std::string(b, got), "B");
  EXPECT_EQ(WaitChild(bChild, 10s), 0);
}

TEST_F(PipeTest, WaitingClientLearnsWhenTheServerGoesAway) {
  const std::string name = "korvane_tel_dmain_nrb_res_pipe8";
  auto server = PipeServer::Create(name, 64);
  ASSERT_TRUE(server);
  auto holder = ForkChild([&] {
    auto c = PipeConnect(name, 10000);
    if (!c) return 1;
    char b;
    size_t got;
    return c->Recv(&b, 1, &got, 20000) == PipeStatus::BrokenPipe ? 0 : 2;
  });
  auto conn = server->Accept(10000);
  ASSERT_TRUE(conn);
  // Waits without limit behind the holder...
  auto waiter = ForkChild([&] {
    PipeError e;
    auto c = PipeConnect(name, kInfinite, &e);
    return c ? 1 : 10 + static_cast<int>(e.status);
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(StillRunning(waiter.pid));
  // ...until the server is gone.
  server.reset();
  EXPECT_EQ(WaitChild(waiter, 10s), 10 + static_cast<int>(PipeStatus::NotFound));
  conn.reset();
  EXPECT_EQ(WaitChild(holder, 10s), 0);
}

TEST_F(PipeTest, RecordsFromSeveralWriterThreadsStayWhole) {
  constexpr uint32_t kThreads = 4, kEach = 200;
  const std::string name = "korvane_tel_modemd1_in";
  auto server = PipeServer::Create(name, 21948);
  ASSERT_TRUE(server);
  auto child = ForkChild([&] {
    auto c = PipeConnect(name, 10000, nullptr, 21948);
    if (!c) return 1;
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (uint32_t t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        for (uint32_t i = 0; i < kEach; ++i)
          if (c->Send(MakeRecord(21948, t * 1000 + i), 10000) != PipeStatus::Ok) ++failures;
      });
    for (auto& w : writers) w.join();
    char b;
    size_t got;
    (void)c->Recv(&b, 1, &got, 20000);  // until the server hangs up
    return failures == 0 ? 0 : 2;
  });
  auto conn = server->Accept(10000);
  ASSERT_TRUE(conn);
  std::vector<uint32_t> next(kThreads, 0);
  std::vector<std::byte> buf(21948);
  for (uint32_t n = 0; n < kThreads * kEach; ++n) {
    size_t got = 0;
    ASSERT_EQ(conn->Recv(buf, &got, 10000), PipeStatus::Ok);
    ASSERT_EQ(got, 21948u);
    uint32_t id = 0;
    std::memcpy(&id, buf.data(), sizeof id);
    uint32_t t = id / 1000;
    ASSERT_LT(t, kThreads);
    // Each writer's records come whole and in that writer's order.
    ASSERT_EQ(id % 1000, next[t]);
    ASSERT_EQ(buf, MakeRecord(21948, id));
    ++next[t];
  }
  conn.reset();
  EXPECT_EQ(WaitChild(child, 20s), 0);
}

TEST_F(PipeTest, NameOwnershipMissingLiveAndStaleServers) {
  const std::string name = "korvane_tel_dmain_crb2";
  PipeError e;
  // No server: NotFound at once, even with a long time-out.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(PipeConnect(name, 10000, &e));
  EXPECT_EQ(e.status, PipeStatus::NotFound);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(PipeExists(name));

  // A live server in another process keeps the name.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  auto owner = ForkChild([&] {
    auto s = PipeServer::Create(name, 548);
    char c = s ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();  // killed by the test, leaving its socket file behind
    return 0;
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_TRUE(PipeExists(name));
  EXPECT_TRUE(PipeExists("KORVANE_TEL_DMAIN_CRB2"));
  EXPECT_FALSE(PipeServer::Create(name, 548, &e));
  EXPECT_EQ(e.status, PipeStatus::AlreadyExists);

  ::kill(owner.pid, SIGKILL);
  EXPECT_EQ(WaitChild(owner, 10s), 128 + SIGKILL);
  ::close(ready[0]);
  ::close(ready[1]);

  // Its file remains, but nobody answers: not found, and a new server may take the name.
  EXPECT_TRUE(std::filesystem::exists(PipesDir() / ObjectFileName(name)));
  EXPECT_FALSE(PipeConnect(name, 1000, &e));
  EXPECT_EQ(e.status, PipeStatus::NotFound);
  auto server = PipeServer::Create(name, 548, &e);
  ASSERT_TRUE(server) << PipeStatusName(e.status);
  const std::string path = server->Path();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  if (KorvaneGid() >= 0 && ::geteuid() == 0) {
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(KorvaneGid()));
  }

  // Closing the server removes the name.
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(PipeExists(name));
}

TEST_F(PipeTest, AClientThatFindsTheNameIsNeverRefused) {
  // A client that starts as soon as the server's file appears (a program waiting for the
  // service it depends on) must get in, not be told that nobody is there.
  for (int round = 0; round < 100; ++round) {
    const std::string name = "korvane_race_" + std::to_string(round);
    const auto file = PipesDir() / ObjectFileName(name);
    std::atomic<int> outcome{-1};
    std::thread client([&] {
      while (!std::filesystem::exists(file)) std::this_thread::yield();
      PipeError e;
      auto c = PipeConnect(name, 5000, &e);
      outcome = c ? 0 : static_cast<int>(e.status);
    });
    auto server = PipeServer::Create(name, 548);
    ASSERT_TRUE(server);
    auto conn = server->Accept(5000);
    client.join();
    ASSERT_EQ(outcome.load(), 0) << "round " << round << ": " << PipeStatusName(static_cast<PipeStatus>(outcome.load()));
  }
  // Only the names themselves are left in the folder, no private binding names.
  for (const auto& e : std::filesystem::directory_iterator(PipesDir()))
    EXPECT_EQ(e.path().filename().string().rfind(".bind.", 0), std::string::npos) << e.path();
}

TEST_F(PipeTest, RecordsOfEverySizeUpToTheRecordSizeTravelBothWays) {
  // From one byte to records past the system's default socket buffer.
  const size_t sizes[] = {1, 548, 720, kNrbSize, 21948, 64 * 1024, 400000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "korvane_size_" + std::to_string(size);
    PipeError e;
    auto server = PipeServer::Create(name, size, &e);
    ASSERT_TRUE(server) << PipeStatusName(e.status);
    auto child = ForkChild([&] {
      auto c = PipeConnect(name, 10000, nullptr, size);
      if (!c) return 1;
      for (uint32_t i = 0; i < 3; ++i)
        if (c->Send(MakeRecord(size, i), 10000) != PipeStatus::Ok) return 2;
      std::vector<std::byte> back(size);
      size_t got = 0;
      if (c->Recv(back, &got, 10000) != PipeStatus::Ok || got != size) return 3;
      return back == MakeRecord(size, 9) ? 0 : 4;
    });
    auto conn = server->Accept(10000);
    ASSERT_TRUE(conn);
    std::vector<std::byte> buf(size);
    for (uint32_t i = 0; i < 3; ++i) {
      size_t got = 0;
      ASSERT_EQ(conn->Recv(buf, &got, 10000), PipeStatus::Ok);
      ASSERT_EQ(got, size);
      EXPECT_EQ(buf, MakeRecord(size, i));
    }
    ASSERT_EQ(conn->Send(MakeRecord(size, 9), 10000), PipeStatus::Ok);
    EXPECT_EQ(WaitChild(child, 10s), 0);
  }
}

TEST_F(PipeTest, TooLongRecordsAreReportedNotCut) {
  const std::string name = "korvane_tel_isd_in";
  auto server = PipeServer::Create(name, 720);
  ASSERT_TRUE(server);
  auto child = ForkChild([&] {
    auto c = PipeConnect(name, 10000, nullptr, 720);
    if (!c) return 10;
    if (c->Send(MakeRecord(720, 1)) != PipeStatus::Ok) return 11;
    if (c->Send("tail", 4) != PipeStatus::Ok) return 12;
    // Nothing to send, and a record no socket buffer can hold.
    if (c->Send("", 0) != PipeStatus::InvalidArgument) return 13;
    std::vector<std::byte> huge(8 * 1024 * 1024);
    if (c->Send(huge, 1000) != PipeStatus::TooLarge) return 14;
    char b;
    size_t got;
    return c->Recv(&b, 1, &got, 10000) == PipeStatus::BrokenPipe ? 0 : 15;
  });
  auto conn = server->Accept(10000);
  ASSERT_TRUE(conn);

  size_t size = 0;
  ASSERT_EQ(conn->PeekRecordSize(&size, 10000), PipeStatus::Ok);
  EXPECT_EQ(size, 720u);
  std::vector<std::byte> small(100);
  size_t got = 0;
  EXPECT_EQ(conn->Recv(small, &got, 10000), PipeStatus::Truncated);
  EXPECT_EQ(got, 100u);
  auto want = MakeRecord(720, 1);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), want.begin()));
  EXPECT_EQ(conn->LastError().code, EMSGSIZE);

  // The rest of the cut record is gone; the next record arrives whole.
  std::vector<std::byte> buf(720);
  ASSERT_EQ(conn->Recv(buf, &got, 10000), PipeStatus::Ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), got), "tail");
  EXPECT_EQ(conn->Recv(buf, &got, 100), PipeStatus::Timeout);
  conn.reset();
  EXPECT_EQ(WaitChild(child, 20s), 0);
}

TEST_F(PipeTest, WorksUnderADeepSystemRoot) {
  // Socket paths are limited to 107 bytes; deep roots must still work.
  std::filesystem::path deep = SysRoot() / std::string(60, 'd') / std::string(60, 'e');
  std::filesystem::create_directories(deep);
  ::setenv("KORVANE_SYSROOT", deep.c_str(), 1);
  const std::string name = "KorvanePipeSrvcMainToIppDmn";
  ASSERT_GT((PipesDir() / name).string().size(), 108u);

  PipeError e;
  auto server = PipeServer::Create(name, 21948, &e);
  ASSERT_TRUE(server) << PipeStatusName(e.status) << " " << e.function << " " << e.code;
  EXPECT_FALSE(PipeServer::Create(name, 21948, &e));
  EXPECT_EQ(e.status, PipeStatus::AlreadyExists);
  auto child = ForkChild([&] {
    auto c = PipeConnect(name, 10000);
    return c && c->Send(MakeRecord(21948, 5)) == PipeStatus::Ok ? 0 : 1;
  });
  auto conn = server->Accept(10000);
  ASSERT_TRUE(conn);
  std::vector<std::byte> buf(21948);
  size_t got = 0;
  ASSERT_EQ(conn->Recv(buf, &got, 10000), PipeStatus::Ok);
  EXPECT_EQ(buf, MakeRecord(21948, 5));
  EXPECT_EQ(WaitChild(child, 10s), 0);
}

// Drops the calling (child) process to nobody:nogroup.
bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// Lets any account reach the socket file, so that only the peer check
// stands in the way.
void OpenPathToEveryone(const std::filesystem::path& sysroot, const std::filesystem::path& file) {
  for (auto p = file.parent_path(); ; p = p.parent_path()) {
    ::chmod(p.c_str(), 0711);
    if (p == sysroot.parent_path() || !p.has_parent_path()) break;
  }
  ::chmod(file.c_str(), 0666);
}

TEST_F(PipeTest, PeerThatIsNotAllowedIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another account";
  if (KorvaneGid() < 0) GTEST_SKIP() << "no korvane group";
  std::vector<std::string> logged;
  SetPipeLogHook([&](const std::string& line) { logged.push_back(line); });

  const std::string name = "korvane_tel_dmain_nrb";
  auto server = PipeServer::Create(name, kNrbSize);
  ASSERT_TRUE(server);
  OpenPathToEveryone(SysRoot(), server->Path());

  auto stranger = ForkChild([&] {
    if (!BecomeNobody()) return 2;
    PipeError e;
    auto c = PipeConnect(name, 10000, &e);
    if (c) return 3;
    return e.status == PipeStatus::AccessDenied ? 0 : 10 + static_cast<int>(e.status);
  });
  // The same stranger connecting ahead hears the refusal at its first send,
  // and its record never goes out; a refusal quicker than its hello is heard
  // at the connect itself.
  auto aheadStranger = ForkChild([&] {
    if (!BecomeNobody()) return 2;
    PipeError e;
    auto c = PipeConnectAhead(name, 10000, &e);
    if (!c) return e.status == PipeStatus::AccessDenied ? 0 : 3;
    if (c->Send("no", 2, 5000) != PipeStatus::AccessDenied) return 4;
    return c->IsOpen() ? 5 : 0;
  });
  // The stranger is never handed over...
  PipeError err;
  EXPECT_FALSE(server->Accept(1500, &err));
  EXPECT_EQ(err.status, PipeStatus::Timeout);
  EXPECT_EQ(WaitChild(stranger, 10s), 0);
  EXPECT_EQ(WaitChild(aheadStranger, 10s), 0);
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged[0].find("refused"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("uid=65534"), std::string::npos) << logged[0];

  // ...while root is.
  auto root = ForkChild([&] {
    auto c = PipeConnect(name, 10000);
    return c && c->Send("ok", 2) == PipeStatus::Ok ? 0 : 1;
  });
  auto conn = server->Accept(10000, &err);
  ASSERT_TRUE(conn) << PipeStatusName(err.status);
  EXPECT_EQ(conn->PeerCredentials().uid, 0u);
  char b[4];
  size_t got = 0;
  EXPECT_EQ(conn->Recv(b, sizeof b, &got, 10000), PipeStatus::Ok);
  EXPECT_EQ(WaitChild(root, 10s), 0);
  SetPipeLogHook(nullptr);
}

// Connecting ahead waits for no answer: the hello goes, and the server's
// answer is read at the first use of the connection, while the caller's
// own work went on. What the answer says (the receipts) holds as usual, and
// records go only after it. No server under the name: no connection.
TEST_F(PipeTest, AConnectionMadeAheadHearsTheServersAnswerAtItsFirstUse) {
  const std::string name = "korvane_test_ahead";
  EXPECT_FALSE(PipeConnectAhead(name, 1000));
  auto server = PipeServer::Create(name, 1024);
  ASSERT_TRUE(server);
  server->SetSendsReceipts(true);
  std::atomic<bool> accepting{false};
  std::string got;
  std::thread srv([&] {
    std::this_thread::sleep_for(300ms);  // the client's hello waits meanwhile
    accepting = true;
    auto conn = server->Accept(5000);
    if (!conn) return;
    char rec[16];
    size_t n = 0;
    if (conn->Recv(rec, sizeof rec, &n, 5000) == PipeStatus::Ok) got.assign(rec, n);
    (void)conn->Send("receipt", 7, 5000);
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto c = PipeConnectAhead(name, 5000);
  ASSERT_TRUE(c);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms) << "the connection waited for the server's answer";
  EXPECT_FALSE(accepting.load());
  EXPECT_TRUE(c->PeerSendsReceipts());  // read now, once the server answered
  EXPECT_TRUE(accepting.load());
  ASSERT_EQ(c->Send("record", 6, 5000), PipeStatus::Ok);
  char r[16];
  size_t n = 0;
  ASSERT_EQ(c->Recv(r, sizeof r, &n, 5000), PipeStatus::Ok);
  EXPECT_EQ(std::string(r, n), "receipt");
  srv.join();
  EXPECT_EQ(got, "record");
}

// A member of the korvane group by the process's own groups (as sg, newgrp
// or setpriv give them), with a uid the user database does not know: taken.
TEST_F(PipeTest, PeerHoldingTheKorvaneGroupIsTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another account";
  if (KorvaneGid() < 0) GTEST_SKIP() << "no korvane group";
  const std::string name = "korvane_tel_dmain_nrb";
  auto server = PipeServer::Create(name, kNrbSize);
  ASSERT_TRUE(server);
  OpenPathToEveryone(SysRoot(), server->Path());
  const gid_t korvane = static_cast<gid_t>(KorvaneGid());
  auto member = ForkChild([&] {
    if (::setgroups(1, &korvane) != 0 || ::setgid(65534) != 0 || ::setuid(64993) != 0) return 2;
    auto c = PipeConnect(name, 10000);
    return c && c->Send("ok", 2) == PipeStatus::Ok ? 0 : 1;
  });
  PipeError err;
  auto conn = server->Accept(10000, &err);
  ASSERT_TRUE(conn) << PipeStatusName(err.status);
  EXPECT_EQ(conn->PeerCredentials().uid, 64993u);
  EXPECT_TRUE(conn->PeerCredentials().korvaneMember);
  char b[4];
  size_t got = 0;
  EXPECT_EQ(conn->Recv(b, sizeof b, &got, 10000), PipeStatus::Ok);
  EXPECT_EQ(WaitChild(member, 10s), 0);
}

// A server that takes every client at once (AcceptReady): a socket that
// connects and never says hello delays nobody and is dropped after its
// grace; the clients learn at connection time that receipts come.
TEST_F(PipeTest, ServerOfManyClientsDropsASilentSocketAndAnnouncesReceipts) {
  const std::string name = "korvane_test_many";
  auto server = PipeServer::Create(name, 1024);
  ASSERT_TRUE(server);
  server->SetSendsReceipts(true);

  // The silent socket: connected, no hello.
  const int raw = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_GE(raw, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  ASSERT_LT(server->Path().size(), sizeof sa.sun_path);
  std::strcpy(sa.sun_path, server->Path().c_str());
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> served{0};
  std::thread srv([&] {
    std::vector<std::unique_ptr<PipeConnection>> conns;
    while (!stop) {
      std::vector<pollfd> fds{{server->ListenFd(), POLLIN, 0}};
      for (int p : server->PendingFds()) fds.push_back({p, POLLIN, 0});
      for (auto& c : conns) fds.push_back({c->Fd(), POLLIN, 0});
      int wait = 20;
      if (int64_t d = server->PendingDeadlineNs(); d != 0) wait = 1;
      ::poll(fds.data(), fds.size(), wait);
      for (auto& c : server->AcceptReady()) conns.push_back(std::move(c));
      for (auto it = conns.begin(); it != conns.end();) {
        char rec[64];
        size_t got = 0;
        const PipeStatus st = (*it)->Recv(rec, sizeof rec, &got, 0);
        if (st == PipeStatus::Timeout) {
          ++it;
          continue;
        }
        if (st == PipeStatus::Ok) {
          ++served;  // before the receipt: the client may check at once
          (void)(*it)->Send("receipt", 7, 0);
        }
        it = conns.erase(it);
      }
    }
  });

  // Eight clients together, each waiting for its receipt.
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&, i] {
      auto c = PipeConnect(name, 5000);
      if (!c || !c->PeerSendsReceipts()) return;
      const std::string rec = "record " + std::to_string(i);
      if (c->Send(rec.data(), rec.size(), 5000) != PipeStatus::Ok) return;
      char r[16];
      size_t got = 0;
      if (c->Recv(r, sizeof r, &got, 5000) == PipeStatus::Ok && std::string(r, got) == "receipt") ++ok;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(served.load(), 8);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // The silent socket is closed by the server once its grace is over.
  pollfd p{raw, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char b[32];
  EXPECT_EQ(::recv(raw, b, sizeof b, MSG_DONTWAIT), 0);
  ::close(raw);
  stop = true;
  srv.join();
  EXPECT_TRUE(server->PendingFds().empty());

  // A server that sends no receipts says so too.
  auto plain = PipeServer::Create("korvane_test_plain", 1024);
  ASSERT_TRUE(plain);
  std::thread acceptor([&] { (void)plain->Accept(5000); });
  auto c = PipeConnect("korvane_test_plain", 5000);
  acceptor.join();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->PeerSendsReceipts());
}

}  // namespace
// A client queued at a server whose socket lives on in a stray descriptor
// after the server left goes to the new server under the name. The new
// socket file often gets the freed inode number of the old one.
TEST_F(PipeTest, AClientQueuedAtAReplacedServerGoesToTheNewOne) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "korvane_test_replaced" + std::to_string(round);
    auto old = PipeServer::Create(name, 1024);
    ASSERT_TRUE(old);
    const int stray = ::dup(old->ListenFd());
    auto client = ForkChild([&] {
      auto c = PipeConnect(name, 10000);
      if (!c) return 2;
      char r[16];
      size_t got = 0;
      return c->Recv(r, sizeof r, &got, 10000) == PipeStatus::Ok && std::string(r, got) == "new" ? 0 : 3;
    });
    ASSERT_TRUE(Readable(stray, 10000));  // queued at the old server
    old.reset();
    auto server = PipeServer::Create(name, 1024);
    ASSERT_TRUE(server);
    const auto t0 = std::chrono::steady_clock::now();
    auto conn = server->Accept(5000);
    ASSERT_TRUE(conn);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    ASSERT_EQ(conn->Send("new", 3, 5000), PipeStatus::Ok);
    EXPECT_EQ(WaitChild(client, 20s), 0);
    ::close(stray);
  }
}

}  // namespace korv
