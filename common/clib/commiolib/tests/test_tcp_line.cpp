// TCP and TLS lines against real peers. Lines always go to port 50000, so
// each test runs in a network namespace of its own (as root); elsewhere it
// takes a lock file so that only one test at a time uses the port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "commio_test.h"
#include "commiolib.h"
#include "korv/test/fixture.h"
#include "logcore.h"
#include "socklib.h"
#include "tls_peer.h"

namespace {

using namespace commio_test;
using Clock = std::chrono::steady_clock;
using korv::test::TestCert;
using korv::test::TlsServer;

// A network namespace with only an up loopback: port 50000 is ours.
bool EnterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

// Without a namespace: one test at a time on the machine's port 50000.
int LockSharedPort() {
  int fd = ::open("/tmp/korvane-test-port-50000.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  auto deadline = Clock::now() + std::chrono::seconds(120);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (Clock::now() > deadline) {
      ::close(fd);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fd;
}

// Sends text and collects what comes back until it holds a line end.
std::string ReadReply(int line, KorSimFdSet& set, size_t firstRead = 4096) {
  std::string got;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (got.find('\n') == std::string::npos && Clock::now() < deadline) {
    if (Select(set, {line}, 1000) != 1) continue;
    char buf[4096];
    int n = KOR_SIM_READ(line, buf, static_cast<int>(std::min(firstRead, sizeof buf)));
    if (n < 0) break;
    got.append(buf, static_cast<size_t>(n));
    firstRead = sizeof buf;
  }
  return got;
}

class CommioTcpLine : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    isolated_ = EnterPrivateNetwork();
    if (!isolated_) {
      lock_ = LockSharedPort();
      ASSERT_GE(lock_, 0) << "port 50000 stayed busy";
    }
    ASSERT_TRUE(korv::test::MakeSelfSignedCert(SysRoot(), "converter", &cert_));
    ASSERT_TRUE(korv::test::MakeSelfSignedCert(SysRoot(), "impostor", &other_));
  }
  void TearDown() override {
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, nullptr);
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_PINNED_CERT_FILE, nullptr);
    server_.reset();
    if (lock_ >= 0) ::close(lock_);
    KorvTest::TearDown();
  }
  void StartServer() {
    server_.reset();  // the old one holds the port
    server_ = TlsServer::Start(cert_, "127.0.0.1:50000");
    ASSERT_NE(server_, nullptr) << "s_server did not start";
  }

  bool isolated_ = false;
  int lock_ = -1;
  TestCert cert_, other_;
  std::unique_ptr<TlsServer> server_;
};

TEST_F(CommioTcpLine, TlsLineCarriesRecordsAndFailsEveryWriteOnceThePeerHasGone) {
  korv::logcore::Log log("System", "commiotest.log");
  KORSetKssLogHandle(log.Handle());
  for (int option : {KS_SOCK_OPT_CA_FILE, KS_SOCK_OPT_PINNED_CERT_FILE}) {
    SCOPED_TRACE(option == KS_SOCK_OPT_CA_FILE ? "trusted as CA" : "pinned");
    KS_Sock_SetOption(nullptr, option, cert_.cert.c_str());
    StartServer();
    int line = KOROpenCOM("TCP:127.0.0.1", 4096, KOR_LINE_TLS);
    ASSERT_GE(line, 0) << "errno " << errno;
    EXPECT_GE(KORGetHandle(line), 0);
    EXPECT_STREQ(KORGetIOErrorName(line), "TCP:127.0.0.1");
    KorSimFdSet set{};
    for (int i = 0; i < 20; ++i) {
      std::string rec = "record-" + std::to_string(i) + "-" + std::string(static_cast<size_t>(i * 7), 'x');
      std::string sent = rec + "\n";
      ASSERT_EQ(KOR_SIM_WRITE(line, sent.data(), static_cast<int>(sent.size())), static_cast<int>(sent.size()));
      // The first read takes only a few bytes; the rest follows without a new receive.
      EXPECT_EQ(ReadReply(line, set, i % 2 ? 3 : 4096), std::string(rec.rbegin(), rec.rend()) + "\n");
    }
    EXPECT_EQ(Select(set, {line}, 100), 0);

    server_->Stop();
    ASSERT_EQ(Select(set, {line}, 5000), 1);
    char buf[16];
    EXPECT_EQ(KOR_SIM_READ(line, buf, sizeof buf), -1);
    EXPECT_EQ(KORGetIOErrorCode(line), 1205);
    EXPECT_STREQ(KORGetIOErrorFunc(line), "GetAsyncSocReadResult");
    auto t0 = Clock::now();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(KOR_SIM_WRITE(line, "ATH\r", 4), -1);
    EXPECT_EQ(KOR_SIM_WRITEOVLAP(line, "ATH\r", 4), -1);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(200));
    // The line stays lost: every select reports it at once.
    EXPECT_EQ(Select(set, {line}, 5000), 1);
    EXPECT_EQ(KOR_SIM_READ(line, buf, sizeof buf), -1);
    EXPECT_EQ(KORCloseCOM(line), 0);
    KS_Sock_SetOption(nullptr, option, nullptr);
  }
  KORSetKssLogHandle(nullptr);
  std::string text = korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "commiotest.log"));
  EXPECT_NE(text.find("AsyncSocReadImpl: ended.(exitCode=1205=E_DISCONNECTED)"), std::string::npos) << text;
}

TEST_F(CommioTcpLine, ServerThatCannotBeVerifiedIsRefused) {
  struct Case {
    const char* what;
    int option;
    const TestCert* cert;
  };
  const Case cases[] = {
      {"nothing trusted", 0, nullptr},
      {"another CA", KS_SOCK_OPT_CA_FILE, &other_},
      {"another pinned certificate", KS_SOCK_OPT_PINNED_CERT_FILE, &other_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.option) KS_Sock_SetOption(nullptr, c.option, c.cert->cert.c_str());
    StartServer();
    errno = 0;
    EXPECT_EQ(KOROpenCOM("TCP:127.0.0.1", 4096, KOR_LINE_TLS), -1);
    EXPECT_EQ(errno, 1020);
    if (c.option) KS_Sock_SetOption(nullptr, c.option, nullptr);
  }
}

TEST_F(CommioTcpLine, PlainLineReadsCancelsAndNoticesThePeerLeaving) {
  // Nobody listens yet.
  errno = 0;
  EXPECT_EQ(KOROpenCOM("TCP:127.0.0.1", 16, KOR_LINE_TCP), -1);
  EXPECT_EQ(errno, 1014);
  errno = 0;
  EXPECT_EQ(KOROpenCOM("TCP:", 16, KOR_LINE_TCP), -1);
  EXPECT_EQ(errno, 1201);
  if (isolated_) {  // no name server is reachable in here: the answer comes at once
    errno = 0;
    EXPECT_EQ(KOROpenCOM("TCP:converter.invalid", 16, KOR_LINE_TCP), -1);
    EXPECT_EQ(errno, 1201);
  }

  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(50000);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << errno;
  ASSERT_EQ(::listen(lfd, 1), 0);
  int line = KOROpenCOM("TCP:127.0.0.1", 16, KOR_LINE_TCP);
  ASSERT_GE(line, 0);
  int peer = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);

  KorSimFdSet set{};
  ASSERT_EQ(::send(peer, "RING\r\n", 6, 0), 6);
  EXPECT_EQ(ReadReply(line, set), "RING\r\n");
  ASSERT_EQ(KOR_SIM_WRITE(line, "ATA\r", 4), 4);
  char buf[8] = {};
  ASSERT_EQ(::recv(peer, buf, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(buf, 4), "ATA\r");

  // A read without a select waits for the next message itself.
  ASSERT_EQ(::send(peer, "OK", 2, 0), 2);
  ASSERT_EQ(KOR_SIM_READ(line, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "OK");

  // A select that timed out leaves a reader behind; cancelling stops it
  // promptly and the next select starts a new one.
  EXPECT_EQ(Select(set, {line}, 100), 0);
  auto t0 = Clock::now();
  EXPECT_EQ(KORCancelIO_COM(line), 0);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
  ASSERT_EQ(::send(peer, "CONNECT\r\n", 9, 0), 9);
  EXPECT_EQ(ReadReply(line, set), "CONNECT\r\n");

  // The peer stops reading until a write stays outstanding; a plain write
  // after it must not overtake the rest.
  std::string sent;
  bool outstanding = false;
  for (int i = 0; i < 4000 && !outstanding; ++i) {
    std::string c(65536, static_cast<char>('a' + i % 26));
    int n = KOR_SIM_WRITEOVLAP(line, c.data(), static_cast<int>(c.size()));
    ASSERT_TRUE(n == 0 || n == static_cast<int>(c.size())) << n;
    outstanding = n == 0;
    sent += c;
  }
  ASSERT_TRUE(outstanding);
  sent += "TAIL";
  std::string got;
  std::thread drain([&] {
    char b[65536];
    while (got.size() < sent.size()) {
      pollfd p{peer, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) break;
      ssize_t n = ::recv(peer, b, sizeof b, 0);
      if (n <= 0) break;
      got.append(b, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(KOR_SIM_WRITE(line, "TAIL", 4), 4);
  drain.join();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "bytes lost or out of order";

  ::close(peer);
  ASSERT_EQ(Select(set, {line}, 5000), 1);
  EXPECT_EQ(KOR_SIM_READ(line, buf, sizeof buf), -1);
  EXPECT_EQ(KORGetIOErrorCode(line), 1205);
  t0 = Clock::now();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(KOR_SIM_WRITE(line, "x", 1), -1);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(200));
  KORCloseCOM(line);
  ::close(lfd);
}

}  // namespace
