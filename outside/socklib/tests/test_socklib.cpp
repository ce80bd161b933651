// socklib against real peers: `openssl s_server` for TLS, a loopback
// listener of the test for plain TCP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "korv/test/fixture.h"
#include "socklib.h"
#include "tls_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using korv::test::TestCert;
using korv::test::TlsServer;

struct SockDeleter {
  // unique_ptr calls this only for a non-null pointer, so a socket that could not be created never
  // reaches KS_Sock_Free.
  void operator()(KS_SOCK* s) const { KS_Sock_Free(s); }
};
using SockPtr = std::unique_ptr<KS_SOCK, SockDeleter>;

// Resolves 127.0.0.1:port and connects.
int ConnectLoopback(KS_SOCK* s, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  // A failed lookup gives -1, which keeps it apart from the codes that KS_Sock_Connect returns.
  if (getaddrinfo("127.0.0.1", std::to_string(port).c_str(), &hints, &res) != 0) return -1;
  int rc = KS_Sock_Connect(s, res);
  freeaddrinfo(res);
  return rc;
}

// Receives until the text holds a line end (or a failure code).
int RecvLine(KS_SOCK* s, std::string* line) {
  line->clear();
  // One message may carry part of a line. Bytes after the line end stay in the text, so an exact
  // comparison by the caller also catches surplus data.
  while (line->find('\n') == std::string::npos) {
    int code = 0;
    KS_SOCKMSG* m = KS_Sock_Recv(s, &code);
    // On failure the part received so far stays in the text.
    if (!m) return code;
    line->append(reinterpret_cast<char*>(m->data), m->length);
    KS_SockMsg_Free(m);
  }
  return 0;
}

// The context must be a vector of strings that outlives the socket. Connected passes the fixture's
// log_, while the sockets are locals of the test bodies.
void CollectLog(KS_SOCK*, const char* msg, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(msg); }

// Gives each test a running TLS server with the "device" certificate, plus an unrelated "stranger"
// certificate to be refused against.
class SocklibTls : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::MakeSelfSignedCert(SysRoot(), "device", &cert_)) << "openssl req failed";
    ASSERT_TRUE(korv::test::MakeSelfSignedCert(SysRoot(), "stranger", &other_));
    server_ = TlsServer::Start(cert_, "127.0.0.1:0");
    ASSERT_NE(server_, nullptr) << "s_server did not start";
  }
  void TearDown() override {
    // Options set on a null socket are defaults for the whole process. Without clearing them, the
    // pin set by ProcessDefaultsApplyToNewSockets would reach later tests.
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, nullptr);
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_PINNED_CERT_FILE, nullptr);
    server_.reset();
    KorvTest::TearDown();
  }
  // Stops after the TCP connect. The test makes the handshake itself, so it can set options on the
  // socket in between. The connect check is an EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  SockPtr Connected(int mode = KS_SOCK_MODE_TLS_VERIFY) {
    SockPtr s(KS_Sock_Create(mode));
    KS_Sock_SetLogMsgCallback(s.get(), CollectLog, &log_);
    EXPECT_EQ(ConnectLoopback(s.get(), server_->Port()), 0);
    return s;
  }
  TestCert cert_, other_;
  std::unique_ptr<TlsServer> server_;
  std::vector<std::string> log_;
};

// Runs the handshake once for each row. An empty field leaves its option unset, and 1020 is the
// code for a refused certificate.
TEST_F(SocklibTls, ServerCertificateIsJudged) {
  struct Case {
    const char* what;
    std::string caFile, pinned, serverName;
    int expect;
  };
  const Case cases[] = {
      {"trusted CA file, name from the address", cert_.cert, "", "", 0},
      {"trusted CA file, host name", cert_.cert, "", "localhost", 0},
      {"trusted CA file, wrong name", cert_.cert, "", "other.example", 1020},
      {"system trust store only", "", "", "", 1020},
      {"another CA", other_.cert, "", "", 1020},
      {"pinned certificate", "", cert_.cert, "any.name", 0},
      {"another pinned certificate", "", other_.cert, "", 1020},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // s_server takes one connection: start a fresh one per case.
    server_.reset();
    server_ = TlsServer::Start(cert_, "127.0.0.1:0");
    ASSERT_NE(server_, nullptr);
    // Must follow the restart, because Connected takes the port from the current server_.
    SockPtr s = Connected();
    if (!c.caFile.empty()) KS_Sock_SetOption(s.get(), KS_SOCK_OPT_CA_FILE, c.caFile.c_str());
    if (!c.pinned.empty()) KS_Sock_SetOption(s.get(), KS_SOCK_OPT_PINNED_CERT_FILE, c.pinned.c_str());
    if (!c.serverName.empty()) KS_Sock_SetOption(s.get(), KS_SOCK_OPT_SERVER_NAME, c.serverName.c_str());
    EXPECT_EQ(KS_Sock_BeginHandshake(s.get()), c.expect);
    if (c.expect == 0) {
      // An accepted handshake must also carry data: the server sends each line back reversed, so
      // "hello" returns as "olleh".
      ASSERT_EQ(KS_Sock_Send(s.get(), "hello\n", 6), 0);
      std::string line;
      ASSERT_EQ(RecvLine(s.get(), &line), 0);
      EXPECT_EQ(line, "olleh\n");
    }
  }
}

// The mode is the caller's verify flag: 14 takes a stranger's certificate,
// 15 refuses it; the option turns either way for one socket.
TEST_F(SocklibTls, TheModeSaysWhetherTheServerIsJudged) {
  struct Case {
    int mode;
    // Null leaves the option unset, so the mode alone decides.
    const char* option;
    int expect;
  } cases[] = {
      {KS_SOCK_MODE_TLS, nullptr, 0},
      {KS_SOCK_MODE_TLS_VERIFY, nullptr, 1020},
      {KS_SOCK_MODE_TLS, "0", 1020},
      {KS_SOCK_MODE_TLS_VERIFY, "1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.option ? c.option : ""));
    server_.reset();
    server_ = TlsServer::Start(cert_, "127.0.0.1:0");
    ASSERT_NE(server_, nullptr);
    SockPtr s = Connected(c.mode);
    // The CA file is the stranger's in every row, so the server's certificate can never be
    // verified. A result of 0 then means that it was not judged.
    KS_Sock_SetOption(s.get(), KS_SOCK_OPT_CA_FILE, other_.cert.c_str());
    // The option says "no verify", so "0" turns the check on (mode KS_SOCK_MODE_TLS then gives
    // 1020) and "1" turns it off.
    if (c.option) KS_Sock_SetOption(s.get(), KS_SOCK_OPT_NO_VERIFY, c.option);
    EXPECT_EQ(KS_Sock_BeginHandshake(s.get()), c.expect);
  }
}

TEST_F(SocklibTls, ProcessDefaultsApplyToNewSockets) {
  // Set before the socket is created and never on the socket itself. With the system trust store
  // alone this server is refused with 1020, so a handshake that returns 0 shows that the default
  // pin was used.
  KS_Sock_SetOption(nullptr, KS_SOCK_OPT_PINNED_CERT_FILE, cert_.cert.c_str());
  SockPtr s = Connected(KS_SOCK_MODE_TLS_VERIFY);
  ASSERT_EQ(KS_Sock_BeginHandshake(s.get()), 0);
}

TEST_F(SocklibTls, PeerThatLeavesFailsEveryLaterCallAtOnce) {
  SockPtr s = Connected();
  KS_Sock_SetOption(s.get(), KS_SOCK_OPT_CA_FILE, cert_.cert.c_str());
  ASSERT_EQ(KS_Sock_BeginHandshake(s.get()), 0);
  // The server is killed and sends no close notice, so the receive must report 1205 and not a
  // normal end.
  server_->Stop();
  int code = 0;
  EXPECT_EQ(KS_Sock_Recv(s.get(), &code), nullptr);
  EXPECT_EQ(code, 1205);
  auto t0 = Clock::now();
  // The five sends and the receive after them share one limit of 200 ms, so none of them may wait
  // for the dead peer.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(KS_Sock_Send(s.get(), "x\n", 2), 1205);
  EXPECT_EQ(KS_Sock_Recv(s.get(), &code), nullptr);
  EXPECT_EQ(code, 1205);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(200));
}

TEST_F(SocklibTls, ReceiveTimeoutLeavesTheConnectionUsable) {
  SockPtr s = Connected();
  KS_Sock_SetOption(s.get(), KS_SOCK_OPT_CA_FILE, cert_.cert.c_str());
  ASSERT_EQ(KS_Sock_BeginHandshake(s.get()), 0);
  // The server speaks only in reply to a line and none was sent, so this receive has to run into
  // its 200 ms limit.
  KS_Sock_SetTimeout(s.get(), KS_SOCK_TIMEOUT_RECV, 200);
  EXPECT_EQ(KS_Sock_GetTimeout(s.get(), KS_SOCK_TIMEOUT_RECV), 200);
  int code = 0;
  auto t0 = Clock::now();
  EXPECT_EQ(KS_Sock_Recv(s.get(), &code), nullptr);
  EXPECT_EQ(code, 1006);
  // The lower bound is 50 ms under the time-out, to allow for timer inaccuracy.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(150));
  // A longer limit for the real exchange, so that a slow answer is not taken for a time-out.
  KS_Sock_SetTimeout(s.get(), KS_SOCK_TIMEOUT_RECV, 10000);
  ASSERT_EQ(KS_Sock_Send(s.get(), "abc\n", 4), 0);
  std::string line;
  ASSERT_EQ(RecvLine(s.get(), &line), 0);
  EXPECT_EQ(line, "cba\n");
}

TEST_F(SocklibTls, OneThreadReceivesWhileAnotherSends) {
  SockPtr s = Connected();
  KS_Sock_SetOption(s.get(), KS_SOCK_OPT_CA_FILE, cert_.cert.c_str());
  ASSERT_EQ(KS_Sock_BeginHandshake(s.get()), 0);
  constexpr int kLines = 300;
  std::string received;
  // Counts line ends and not messages, since a message may hold several lines or part of one. A
  // failed receive ends the thread early, and the final comparison then shows the missing text.
  std::thread reader([&] {
    int lines = 0;
    while (lines < kLines) {
      int code = 0;
      KS_SOCKMSG* m = KS_Sock_Recv(s.get(), &code);
      if (!m) return;
      for (size_t i = 0; i < m->length; ++i)
        if (m->data[i] == '\n') ++lines;
      received.append(reinterpret_cast<char*>(m->data), m->length);
      KS_SockMsg_Free(m);
    }
  });
  std::string expect;
  for (int i = 0; i < kLines; ++i) {
    // The padding runs from 0 to 49 characters, which varies the size of the sends. For i = 3 the
    // line is "line-3-xxx" and the expected answer "xxx-3-enil".
    std::string line = "line-" + std::to_string(i) + "-" + std::string(static_cast<size_t>(i % 50), 'x');
    std::string sendText = line + "\n";
    ASSERT_EQ(KS_Sock_Send(s.get(), sendText.data(), sendText.size()), 0);
    expect += std::string(line.rbegin(), line.rend()) + "\n";
  }
  // The reader writes the received text without a lock, so it may be compared only after the join.
  reader.join();
  EXPECT_EQ(received, expect);
}

// A loopback listener of the test for plain TCP.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one; getsockname reads it back below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  // Blocks until a connection is queued. The kernel completes connections into the listen queue,
  // so a test can connect first and accept later on the same thread.
  int Accept() { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

TEST(SocklibPlain, ExchangeRefusalTimeoutsAndWaitHandler) {
  Listener l;
  SockPtr s(KS_Sock_Create(KS_SOCK_MODE_PLAIN));
  ASSERT_NE(s, nullptr);
  // 7 is not a known mode, so no socket is made.
  EXPECT_EQ(KS_Sock_Create(7), nullptr);
  EXPECT_EQ(KS_Sock_GetNativeHandle(s.get()), -1);
  ASSERT_EQ(ConnectLoopback(s.get(), l.port), 0);
  EXPECT_GE(KS_Sock_GetNativeHandle(s.get()), 0);
  // Each write goes at once: a command after the data (a mail's final dot)
  // does not wait for the peer's delayed acknowledgement.
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(::getsockopt(KS_Sock_GetNativeHandle(s.get()), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_EQ(nodelay, 1);
  // A plain socket refuses the handshake with 1008, and the exchange below shows that the
  // connection survives it.
  EXPECT_EQ(KS_Sock_BeginHandshake(s.get()), 1008);
  int peer = l.Accept();
  ASSERT_GE(peer, 0);
  ASSERT_EQ(KS_Sock_Send(s.get(), "ping", 4), 0);
  // Eight zeroed bytes for four received ones, so the text ends in a zero for the string
  // comparison.
  char buf[8] = {};
  ASSERT_EQ(::recv(peer, buf, 4, MSG_WAITALL), 4);
  EXPECT_STREQ(buf, "ping");
  ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
  int code = -1;
  KS_SOCKMSG* m = KS_Sock_Recv(s.get(), &code);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m->data), m->length), "pong");
  KS_SockMsg_Free(m);

  // A wait handler decides how long a receive may wait.
  KS_Sock_SetWaitHandler(
      s.get(), [](KS_SOCK*, int kind, void*) { return kind == KS_SOCK_TIMEOUT_RECV ? 1016 : 0; }, nullptr);
  // The peer has sent nothing more, so the receive must wait and ask the handler, whose 1016 comes
  // back as the code.
  EXPECT_EQ(KS_Sock_Recv(s.get(), &code), nullptr);
  EXPECT_EQ(code, 1016);
  KS_Sock_SetWaitHandler(s.get(), nullptr, nullptr);

  // The peer does not read: a large send runs into the send time-out and
  // reports how far it got.
  KS_Sock_SetTimeout(s.get(), KS_SOCK_TIMEOUT_SEND, 300);
  // 64 << 20 is 67,108,864 bytes, meant to be more than the socket buffers of both ends take in.
  std::string big(64 << 20, 'z');
  size_t sent = 0;
  EXPECT_EQ(KS_Sock_SendEx(s.get(), big.data(), big.size(), &sent), 1006);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, big.size());

  ::close(peer);
  // Disconnecting succeeds even after a timed-out send and a peer that has gone; sending
  // afterwards gives 9003.
  EXPECT_EQ(KS_Sock_Disconnect(s.get()), 0);
  EXPECT_EQ(KS_Sock_Send(s.get(), "x", 1), 9003);

  // Nothing listens any more: refused.
  int closedPort = l.port;
  ::close(l.fd);
  // Keeps the destructor from closing a descriptor number that may by then belong to another
  // socket.
  l.fd = -1;
  SockPtr r(KS_Sock_Create(KS_SOCK_MODE_PLAIN));
  EXPECT_EQ(ConnectLoopback(r.get(), closedPort), 1014);
}

}  // namespace
