// Local message sockets: boundaries kept, peek and timed accept, the codes a
// caller acts on (not found, refused, peer gone), and a client in another process.
#include "localsock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "korv/pipe.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace {

class LocalSock : public korv::test::KorvTest {};

// The constructor checks with EXPECT because ASSERT returns from its function, which a constructor
// does not allow, so a failed listen is recorded and the test goes on. The destructor closes the
// server, so the name is held for just the enclosing scope.
struct Server {
  KorvLSockSvr* s = nullptr;
  explicit Server(const char* name) {
    int code = -1;
    s = Korv_LSockSvr_Create(1, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Korv_LSockSvr_Listen(s, name, 16), 0);
  }
  ~Server() { Korv_LSockSvr_Close(s); }
};

// Returns the handle even when the connect fails, with the connect's code in rc; the caller closes
// it in both cases.
KorvLSock* ConnectTo(const char* name, int* rc) {
  int code = -1;
  KorvLSock* c = Korv_LSock_Create(1, &code);
  EXPECT_EQ(code, 0);
  *rc = Korv_LSock_Connect(c, name);
  return c;
}

TEST_F(LocalSock, MessagesKeepTheirBoundariesBothWays) {
  Server srv("Korvane_Test_Pipe");
  int rc = -1;
  KorvLSock* client = ConnectTo("Korvane_Test_Pipe", &rc);
  ASSERT_EQ(rc, 0);
  int code = -1;
  KorvLSock* peer = Korv_LSockSvr_Accept(srv.s, 1000, &code);
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(code, 0);

  // Starts at 99 so that the 0 checked below must have been written by the peek.
  uint32_t waiting = 99;
  ASSERT_EQ(Korv_LSock_Peek(peer, &waiting), 0);
  EXPECT_EQ(waiting, 0u);  // nothing sent yet

  // Longer than 65535, so a length kept in 16 bits would show as 4464. All three sends finish
  // before this same thread reads anything, so none may wait for the reader.
  const std::string big(70000, 'x');
  ASSERT_EQ(Korv_LSock_Send(client, "INVITE a", 8), 0);
  ASSERT_EQ(Korv_LSock_Send(client, big.data(), big.size()), 0);
  ASSERT_EQ(Korv_LSock_Send(client, "BYE", 3), 0);

  ASSERT_EQ(Korv_LSock_Peek(peer, &waiting), 0);
  // The size of the next message alone, not the 70011 bytes queued in total.
  EXPECT_EQ(waiting, 8u);
  char buf[80000];
  uint32_t len = 0;
  ASSERT_EQ(Korv_LSock_Recv(peer, buf, sizeof buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "INVITE a");
  ASSERT_EQ(Korv_LSock_Peek(peer, &waiting), 0);
  EXPECT_EQ(waiting, big.size());
  ASSERT_EQ(Korv_LSock_Recv(peer, buf, sizeof buf, &len), 0);
  EXPECT_EQ(len, big.size());
  // A buffer too small takes the head and says so; the message is gone.
  char small[2];
  EXPECT_EQ(Korv_LSock_Recv(peer, small, sizeof small, &len), KORV_LSOCK_E_BUF_NOT_ENOUGH);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(std::string(small, 2), "BY");

  ASSERT_EQ(Korv_LSock_Send(peer, "SIP/2.0 200 OK", 14), 0);
  ASSERT_EQ(Korv_LSock_RecvTimed(client, buf, sizeof buf, &len, 1000), 0);
  EXPECT_EQ(std::string(buf, len), "SIP/2.0 200 OK");
  // The reply has been taken and the other end is still open, so the wait runs out instead of
  // reporting a lost peer.
  EXPECT_EQ(Korv_LSock_RecvTimed(client, buf, sizeof buf, &len, 50), KORV_LSOCK_E_TIMEOUT);

  EXPECT_EQ(Korv_LSock_Send(client, "", 0), KORV_LSOCK_E_INVALID_ARGS);
  // Nothing is queued for peer here: had the "E" cut from "BYE" stayed behind, the next peek would
  // find it.
  Korv_LSock_Close(client);
  // Queued data is still read; then the peer counts as gone.
  ASSERT_EQ(Korv_LSock_Peek(peer, &waiting), KORV_LSOCK_E_PEER_GONE);
  EXPECT_EQ(Korv_LSock_Send(peer, "x", 1), KORV_LSOCK_E_PEER_GONE);
  Korv_LSock_Close(peer);
}

TEST_F(LocalSock, ConnectCodesAndTimedAccept) {
  int rc = -1;
  KorvLSock* c = ConnectTo("Nobody_Here", &rc);
  EXPECT_EQ(rc, KORV_LSOCK_E_NOT_FOUND);
  Korv_LSock_Close(c);

  // A socket file left by a dead server: refused, then a new server takes the name.
  {
    // Must be the path the library derives from the name; with any other, the connect below would
    // report not found instead of refused.
    const std::string dir = (korv::SysRoot() / "lsock").string();
    korv::EnsureDir(dir);
    // Bound but never listened on. Closing the descriptor does not remove the socket file, which
    // is what a dead server leaves.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string path = dir + "/" + korv::detail::FoldedFileName("Stale_Name");
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ::close(fd);
  }
  c = ConnectTo("Stale_Name", &rc);
  EXPECT_EQ(rc, KORV_LSOCK_E_REFUSED);
  Korv_LSock_Close(c);
  {
    Server srv("Stale_Name");
    KorvLSockSvr* second = Korv_LSockSvr_Create(1, &rc);
    // The same name is refused while srv is alive, though the stale file did not stop srv.
    EXPECT_EQ(Korv_LSockSvr_Listen(second, "Stale_Name", 4), KORV_LSOCK_E_ADDRESS_IN_USE);
    Korv_LSockSvr_Close(second);

    auto t0 = std::chrono::steady_clock::now();
    int code = -1;
    EXPECT_EQ(Korv_LSockSvr_Accept(srv.s, 250, &code), nullptr);
    EXPECT_EQ(code, KORV_LSOCK_E_TIMEOUT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The cast drops fractions of a millisecond, so the bound sits a little under the 250 asked
    // for.
    EXPECT_GE(ms, 240);
    EXPECT_LT(ms, 1000);
  }
  EXPECT_EQ(Korv_LSock_Create(2, &rc), nullptr);
  EXPECT_EQ(rc, KORV_LSOCK_E_INVALID_ARGS);
}

TEST_F(LocalSock, ClientInAnotherProcess) {
  // Listening before the fork, so the child can connect at once without retrying.
  Server srv("Korvane_IPCmn_LSock_Pipe");
  // A failed assertion in the child would not reach the parent's test result, so each step returns
  // its own number and 0 means all passed.
  korv::test::Child child = korv::test::ForkChild([] {
    int code = 0;
    KorvLSock* c = Korv_LSock_Create(1, &code);
    if (Korv_LSock_Connect(c, "Korvane_IPCmn_LSock_Pipe") != 0) return 1;
    if (Korv_LSock_Send(c, "REGISTER", 8) != 0) return 2;
    char buf[64];
    uint32_t len = 0;
    if (Korv_LSock_RecvTimed(c, buf, sizeof buf, &len, 5000) != 0) return 3;
    Korv_LSock_Close(c);
    return std::string(buf, len) == "200" ? 0 : 4;
  });
  int code = -1;
  KorvLSock* peer = Korv_LSockSvr_Accept(srv.s, 5000, &code);
  ASSERT_NE(peer, nullptr);
  char buf[64];
  uint32_t len = 0;
  // Timed, since an accepted child may not have sent yet.
  ASSERT_EQ(Korv_LSock_RecvTimed(peer, buf, sizeof buf, &len, 5000), 0);
  EXPECT_EQ(std::string(buf, len), "REGISTER");
  // Must precede the wait for the child, which returns 3 if no reply comes within 5000 ms.
  ASSERT_EQ(Korv_LSock_Send(peer, "200", 3), 0);
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  Korv_LSock_Close(peer);
}

}  // namespace
