#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "korv/test/fixture.h"

namespace {

uint32_t EphemeralLow() {
  uint32_t low = 0, high = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  return low;
}

int Listener(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A client's local port comes from the kernel's ephemeral range: a port drawn
// there could be taken by any connection of another test before the program
// under test binds it.
TEST(FreePorts, DrawnBelowTheEphemeralRangeAndBindable) {
  const uint32_t low = EphemeralLow();
  ASSERT_GT(low, 25000u) << "this machine's ephemeral range starts low";
  for (int count : {1, 6, 30}) {
    const uint16_t base = korv::test::FreePortBlock(count);
    ASSERT_NE(base, 0) << count;
    EXPECT_GE(base, 20000);
    EXPECT_LT(base + count - 1u, low) << count;
  }
  const int port = korv::test::FreePort();
  ASSERT_GT(port, 0);
  const int fd = Listener(port);
  EXPECT_GE(fd, 0) << port;
  EXPECT_TRUE(korv::test::PortBound(static_cast<uint16_t>(port)));
  ::close(fd);
}

// Tests side by side draw from one range: a port stays its process's until
// that ends. A forked child starts from the parent's random state, so both
// draw the same ports unless the locks keep them apart.
TEST(FreePorts, TwoProcessesDrawingAtOnceNeverShareAPort) {
  constexpr int kDraws = 50;
  std::set<int> mine = {korv::test::FreePort()};  // the random state made before the fork
  int ports[2], hold[2];
  ASSERT_EQ(::pipe(ports), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ports[0]);
    ::close(hold[1]);
    for (int i = 0; i < kDraws; ++i) {
      const int p = korv::test::FreePort();
      if (::write(ports[1], &p, sizeof p) != sizeof p) ::_exit(2);
    }
    ::close(ports[1]);
    char c;
    (void)::read(hold[0], &c, 1);  // its ports held until the parent has compared
    ::_exit(0);
  }
  ::close(ports[1]);
  ::close(hold[0]);
  for (int i = 0; i < kDraws; ++i) EXPECT_TRUE(mine.insert(korv::test::FreePort()).second) << i;
  int p = 0, got = 0;
  while (::read(ports[0], &p, sizeof p) == sizeof p) {
    ++got;
    EXPECT_EQ(mine.count(p), 0u) << p;
  }
  ::close(ports[0]);
  ::close(hold[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, kDraws);
}

TEST(FreePorts, AConnectionsLocalPortCountsAsBound) {
  const int port = korv::test::FreePort();
  const int lfd = Listener(port);
  ASSERT_GE(lfd, 0);
  const int cfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::connect(cfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(cfd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  EXPECT_TRUE(korv::test::PortBound(ntohs(a.sin_port)));
  ::close(cfd);
  ::close(lfd);
}

}  // namespace
