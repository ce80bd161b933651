// The datagram door over real loopback sockets from several source
// addresses (127.0.0.x): the bounds per address and in all, a quiet sender
// beside floods, junk and the public lines, and the bind of a port.
#include "netrecv/datagram.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace korv::netrecv;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An IPv4 datagram socket bound to from (port 0).
int SenderFrom(const char* from) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &a.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << from;
  return fd;
}

void SendTo(int fd, int port, const std::string& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  (void)::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::string Address(const sockaddr_storage& a) {
  char t[INET6_ADDRSTRLEN] = "?";
  if (a.ss_family == AF_INET) ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, t, sizeof t);
  return t;
}

// A door on an IPv4 loopback port read by a thread of its own; what it
// took per sender and the public lines it wrote.
class Rig {
 public:
  explicit Rig(DatagramBounds b, std::function<bool(const std::string&)> junk = {})
      : door_(b), junk_(std::move(junk)) {
    std::string why;
    fds_ = BindDatagrams("127.0.0.1", 0, why);
    EXPECT_EQ(fds_.size(), 1u) << why;
    const int big = 8 << 20;
    ::setsockopt(fds_[0], SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fds_[0], reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    door_.SetPublic([this](const std::string& addr, const std::string& text) {
      std::lock_guard<std::mutex> g(m_);
      lines_.push_back(addr + "|" + text);
    });
    reader_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fds_[0], POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
          door_.Flush();
          continue;
        }
        door_.Drain(fds_[0], [this](const char* data, size_t n, const sockaddr_storage& from) {
          const std::string text(data, n);
          if (junk_ && junk_(text)) return door_.Junk(from);
          std::lock_guard<std::mutex> g(m_);
          ++taken_[Address(from)];
        });
      }
    });
  }
  ~Rig() {
    stop_ = true;
    reader_.join();
    for (int fd : fds_) ::close(fd);
  }
  int port() const { return port_; }
  DatagramDoor& door() { return door_; }
  int Taken(const std::string& from) {
    std::lock_guard<std::mutex> g(m_);
    return taken_[from];
  }
  std::vector<std::string> Lines(const std::string& addr = "") {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (addr.empty() || l.rfind(addr + "|", 0) == 0) out.push_back(l);
    return out;
  }
  // Waits until the socket is drained: nothing arrives for a while.
  void Settle() {
    uint64_t last = ~0ull;
    for (;;) {
      std::this_thread::sleep_for(100ms);
      const auto t = door_.Total();
      const uint64_t now = t.taken + t.dropped + t.junk;
      if (now == last) return;
      last = now;
    }
  }

 private:
  DatagramDoor door_;
  std::function<bool(const std::string&)> junk_;
  std::vector<int> fds_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex m_;
  std::map<std::string, int> taken_;
  std::vector<std::string> lines_;
};

// One address over its bound: the burst and what its rate refills go on,
// the rest is dropped and told once; another address meanwhile is served
// whole, and the count of what was dropped comes in the next line.
TEST(DatagramDoor, OneAddressIsBoundAndAnotherStillGetsIn) {
  DatagramBounds b;
  b.perAddress = 100;
  b.perAddressBurst = 100;
  b.inAll = 100000;
  b.inAllBurst = 100000;
  b.publicEveryMs = 1500;
  Rig rig(b);
  const int flood = SenderFrom("127.0.0.2"), quiet = SenderFrom("127.0.0.3");
  const auto t0 = Clock::now();
  for (int i = 0; i < 5000; ++i) SendTo(flood, rig.port(), "flood");
  for (int i = 0; i < 20; ++i) {
    SendTo(quiet, rig.port(), "quiet");
    std::this_thread::sleep_for(5ms);
  }
  rig.Settle();
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  const int taken = rig.Taken("127.0.0.2");
  EXPECT_GE(taken, 100);
  EXPECT_LE(taken, 100 + static_cast<int>(100 * took) + 5) << took;
  EXPECT_EQ(rig.Taken("127.0.0.3"), 20);
  const auto t = rig.door().Total();
  EXPECT_EQ(t.taken + t.dropped, 5020u);  // nothing the kernel had was lost uncounted
  ASSERT_EQ(rig.Lines("127.0.0.2").size(), 1u);
  EXPECT_NE(rig.Lines("127.0.0.2")[0].find("[127.0.0.2] 上限を超えたため破棄 1件"), std::string::npos)
      << rig.Lines("127.0.0.2")[0];
  EXPECT_TRUE(rig.Lines("127.0.0.3").empty());
  // The rest of the count, once the interval is over.
  const auto until = Clock::now() + 5s;
  while (rig.Lines("127.0.0.2").size() < 2 && Clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(rig.Lines("127.0.0.2").size(), 2u);
  EXPECT_NE(rig.Lines("127.0.0.2")[1].find("上限を超えたため破棄 " + std::to_string(5000 - taken - 1) + "件"),
            std::string::npos)
      << rig.Lines("127.0.0.2")[1];
  ::close(flood);
  ::close(quiet);
}

// Many addresses, each within its own bound, use up the bound in all: an
// address that sends little still has every datagram taken, and what went
// on in all stays near the bound.
TEST(DatagramDoor, FloodsFromManyAddressesNeverShutOutAQuietOne) {
  DatagramBounds b;
  b.perAddress = 1000;
  b.perAddressBurst = 1000;
  b.inAll = 2000;
  b.inAllBurst = 2000;
  Rig rig(b);
  std::atomic<bool> stop{false};
  std::vector<std::thread> floods;
  for (int t = 0; t < 4; ++t)
    floods.emplace_back([&, t] {
      std::vector<int> fds;
      for (int a = 0; a < 10; ++a) fds.push_back(SenderFrom(("127.0.0." + std::to_string(10 + t * 10 + a)).c_str()));
      // Some 40,000 a second in all, twenty times the bound: what the door
      // does, not what a kernel queue overrun by a reader on a loaded
      // machine drops.
      while (!stop) {
        for (int fd : fds) SendTo(fd, rig.port(), "junk");
        std::this_thread::sleep_for(1ms);
      }
      for (int fd : fds) ::close(fd);
    });
  std::this_thread::sleep_for(300ms);
  const int quiet = SenderFrom("127.0.0.3");
  const auto t0 = Clock::now();
  for (int i = 0; i < 40; ++i) {
    SendTo(quiet, rig.port(), "quiet");
    std::this_thread::sleep_for(25ms);
  }
  stop = true;
  for (auto& f : floods) f.join();
  const double took = std::chrono::duration<double>(Clock::now() - t0).count() + 0.3;
  rig.Settle();
  EXPECT_EQ(rig.Taken("127.0.0.3"), 40);
  const auto t = rig.door().Total();
  EXPECT_GT(t.dropped, t.taken);
  // The bound, its burst and the shares of the addresses below it.
  EXPECT_LE(static_cast<double>(t.taken), 2000 + 2 * 2000 * (took + 0.5)) << took;
  ::close(quiet);
}

// What the receiver finds to be no message is junk: counted, said once an
// interval per address; a datagram longer than the bound is junk unread by
// the receiver; addresses beyond the lines of an interval share one line.
TEST(DatagramDoor, JunkIsCountedAndToldOncePerAddressAndInterval) {
  DatagramBounds b;
  b.maxBytes = 100;
  b.linesEach = 3;
  b.publicEveryMs = 60000;
  std::atomic<int> seen{0};
  Rig rig(b, [&](const std::string& text) {
    ++seen;
    return text.rfind("OK", 0) != 0;
  });
  std::vector<int> fds;
  for (int a = 0; a < 6; ++a) {
    fds.push_back(SenderFrom(("127.0.0." + std::to_string(20 + a)).c_str()));
    for (int i = 0; i < 5; ++i) SendTo(fds.back(), rig.port(), "garbage");
    std::this_thread::sleep_for(50ms);
  }
  SendTo(fds[0], rig.port(), "OK " + std::string(200, 'x'));  // too long: junk without being looked at
  SendTo(fds[0], rig.port(), "OK fine");
  rig.Settle();
  EXPECT_EQ(seen.load(), 31);
  EXPECT_EQ(rig.Taken("127.0.0.20"), 1);
  const auto t = rig.door().Total();
  EXPECT_EQ(t.junk, 31u);
  EXPECT_EQ(t.taken, 1u);
  for (int a = 0; a < 3; ++a) {
    const std::string addr = "127.0.0." + std::to_string(20 + a);
    ASSERT_EQ(rig.Lines(addr).size(), 1u) << addr;
    EXPECT_NE(rig.Lines(addr)[0].find("[" + addr + "] 解読できないため破棄 1件"), std::string::npos) << rig.Lines(addr)[0];
  }
  for (int a = 3; a < 6; ++a) EXPECT_TRUE(rig.Lines("127.0.0." + std::to_string(20 + a)).empty());
  // At the close: what was held; the others share a line, at once and
  // with the rest at the close.
  rig.door().Flush(true);
  const auto others = rig.Lines("*");
  ASSERT_GE(others.size(), 1u);
  ASSERT_LE(others.size(), 2u);
  int sum = 0;
  for (const auto& l : others) {
    const size_t at = l.find("解読できないため破棄 ");
    ASSERT_NE(at, std::string::npos) << l;
    sum += std::stoi(l.substr(at + std::string("解読できないため破棄 ").size()));
  }
  EXPECT_EQ(sum, 15);
  EXPECT_NE(others.back().find("[ほか"), std::string::npos) << others.back();
  ASSERT_EQ(rig.Lines("127.0.0.20").size(), 2u);
  EXPECT_NE(rig.Lines("127.0.0.20")[1].find("解読できないため破棄 5件"), std::string::npos) << rig.Lines("127.0.0.20")[1];
  for (int fd : fds) ::close(fd);
}

// Every address: one socket per family on one port; a port that another
// program holds is refused whole, with the reason.
TEST(DatagramDoor, APortIsBoundInEachFamilyOrNotAtAll) {
  std::string why;
  std::vector<int> any = BindDatagrams("ADDR_ANY", 0, why);
  ASSERT_FALSE(any.empty()) << why;
  std::vector<int> ports;
  for (int fd : any) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ports.push_back(ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                                 : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port));
  }
  for (int p : ports) EXPECT_EQ(p, ports[0]);
  std::string why2;
  EXPECT_TRUE(BindDatagrams("", ports[0], why2).empty());
  EXPECT_NE(why2.find("bind() Error.Code[98"), std::string::npos) << why2;
  EXPECT_EQ(errno, EADDRINUSE);
  std::string why3;
  EXPECT_TRUE(BindDatagrams("no-such-host.invalid", 0, why3).empty());
  EXPECT_NE(why3.find("getaddrinfo(no-such-host.invalid)"), std::string::npos) << why3;
  for (int fd : any) ::close(fd);
}

}  // namespace
