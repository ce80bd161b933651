#include "korv/test/hostile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "korv/test/fixture.h"

namespace korv::test {

namespace {

using Clock = std::chrono::steady_clock;

int Run(const std::vector<std::string>& argv) {
  SpawnOptions o;
  o.stdoutSpec = StdioSpec::Null();
  o.stderrSpec = StdioSpec::Null();
  auto p = Process::Spawn(argv, o);
  if (!p) return -1;
  auto st = p->Wait(20000);
  return st ? st->ShellCode() : -1;
}

// Whether the server ended the connection (orderly, reset or an answer
// after which it closed): what is there is read and dropped.
bool Ended(int fd) {
  char buf[512];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
}

// Whether an address of this network namespace begins with prefix ("a.b.c.").
bool SubnetHeld(const std::string& prefix) {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return false;
  bool held = false;
  for (ifaddrs* a = all; a && !held; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    held = std::string(text).rfind(prefix, 0) == 0;
  }
  ::freeifaddrs(all);
  return held;
}

}  // namespace

std::unique_ptr<PeerNet> PeerNet::Make(int peers) {
  if (::geteuid() != 0 || peers < 0 || peers > 200) return nullptr;
  std::unique_ptr<PeerNet> n(new PeerNet);
  SpawnOptions quiet;
  quiet.stdoutSpec = StdioSpec::Null();
  quiet.stderrSpec = StdioSpec::Null();
  n->holder_ = Process::Spawn({"unshare", "-n", "sleep", "3600"}, quiet);
  if (!n->holder_ || !WaitFor([&] { return InOtherNetns(n->holder_->Pid()); })) return nullptr;
  const std::string pid = std::to_string(n->holder_->Pid());
  // Names and a subnet of this test's own: tests run side by side, so the
  // subnet is one no link here holds yet, chosen under a lock.
  const int own = static_cast<int>(::getpid() % 100000);
  n->link_ = "hp" + std::to_string(own) + "a";
  const std::string inside = "hp" + std::to_string(own) + "b";
  const int lock = ::open("/run/lock/korvtest-peernet.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  for (int i = 0; i < 250; ++i) {
    n->prefix_ = "10.179." + std::to_string((::getpid() + i) % 250) + ".";
    if (!SubnetHeld(n->prefix_)) break;
  }
  n->server_ = n->prefix_ + "2";
  bool ok = WaitFor([&] { return Run({"ip", "link", "add", n->link_, "type", "veth", "peer", "name", inside, "netns", pid}) == 0; });
  ok = ok && Run({"ip", "addr", "add", n->prefix_ + "1/24", "dev", n->link_}) == 0;
  for (int i = 0; ok && i < peers; ++i) {
    n->peers_.push_back(n->prefix_ + std::to_string(11 + i));
    ok = Run({"ip", "addr", "add", n->peers_.back() + "/24", "dev", n->link_}) == 0;
  }
  if (lock >= 0) ::close(lock);
  ok = ok && Run({"ip", "link", "set", n->link_, "up"}) == 0 &&
       Run({"nsenter", "-t", pid, "-n", "ip", "addr", "add", n->server_ + "/24", "dev", inside}) == 0 &&
       Run({"nsenter", "-t", pid, "-n", "ip", "link", "set", inside, "up"}) == 0 &&
       Run({"nsenter", "-t", pid, "-n", "ip", "link", "set", "lo", "up"}) == 0;
  if (!ok || !WaitFor([&] { return Run({"ping", "-c1", "-W1", n->server_}) == 0; })) return nullptr;
  return n;
}

PeerNet::~PeerNet() {
  if (!link_.empty()) Run({"ip", "link", "del", link_});
  if (holder_ && holder_->IsRunning()) holder_->Kill(SIGKILL);
}

std::vector<std::string> PeerNet::Enter() const { return {"nsenter", "-t", std::to_string(holder_->Pid()), "-n"}; }

bool PeerNet::Drop(const std::string& addr) { return Run({"ip", "addr", "del", addr + "/24", "dev", link_}) == 0; }
bool PeerNet::Restore(const std::string& addr) { return Run({"ip", "addr", "add", addr + "/24", "dev", link_}) == 0; }

int ConnectFrom(const std::string& from, const std::string& addr, int port, int ms) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in src{}, dst{};
  src.sin_family = dst.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  ::inet_pton(AF_INET, addr.c_str(), &dst.sin_addr);
  dst.sin_port = htons(static_cast<uint16_t>(port));
  // The port is chosen at the connect, by the whole four-tuple: a bind alone
  // would have to find one that none of the address's many connections
  // closed a moment ago holds, which slows a flood to a few hundred a second.
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
    ::close(fd);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  // A reset is a connection made that the server ended at once (a door
  // with no room): the caller sees it ended.
  if (::poll(&p, 1, ms) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
      (err != 0 && err != ECONNRESET)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool SendAndSeeTaken(int fd, const std::string& text, int ms) {
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char buf[64];
  ssize_t n = -1;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, ms) > 0 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
  }
  ::close(fd);
  return n == 0;
}

const char* Attack::Name(Kind k) {
  switch (k) {
    case Kind::Idle:
      return "idle";
    case Kind::Slow:
      return "slow-writing";
    case Kind::HalfOpen:
      return "half-open";
    case Kind::Flood:
      return "flooding";
  }
  return "?";
}

Attack::Attack(PeerNet& net, Kind kind, int port, std::vector<std::string> from, int perAddress, int perSecond)
    : net_(net), kind_(kind), port_(port), perAddress_(perAddress), perSecond_(perSecond), from_(std::move(from)) {
  for (const std::string& f : from_) threads_.emplace_back([this, f] { Run(f); });
}

Attack::~Attack() { Stop(); }

void Attack::Stop() {
  stop_ = true;
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  std::lock_guard<std::mutex> g(m_);
  if (stopped_) return;
  stopped_ = true;
  for (int fd : fds_) ::close(fd);
  fds_.clear();
  if (kind_ == Kind::HalfOpen)
    for (const std::string& f : from_) net_.Restore(f);
}

Attack::Stats Attack::Get() const { return Stats{opened_.load(), ended_.load()}; }

void Attack::Run(const std::string& from) {
  std::vector<int> held;
  auto keep = [&](int fd) {
    held.push_back(fd);
    ++opened_;
  };
  if (kind_ == Kind::HalfOpen) {
    for (int i = 0; i < perAddress_ && !stop_; ++i)
      if (const int fd = ConnectFrom(from, net_.ServerAddr(), port_); fd >= 0) {
        ::send(fd, "x", 1, MSG_NOSIGNAL);  // a request begun, and then nothing more
        keep(fd);
      }
    net_.Drop(from);
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } else {
    auto lastByte = Clock::now();
    auto lastOpen = Clock::now();
    const auto gap = std::chrono::microseconds(1000000 / std::max(1, perSecond_));
    while (!stop_) {
      for (auto it = held.begin(); it != held.end();) {
        if (Ended(*it)) {
          ::close(*it);
          it = held.erase(it);
          ++ended_;
        } else {
          ++it;
        }
      }
      if (kind_ == Kind::Slow && Clock::now() - lastByte >= std::chrono::seconds(2)) {
        for (int fd : held) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        lastByte = Clock::now();
      }
      if (kind_ == Kind::Flood) {
        // As fast as allowed; what the server ends is made anew.
        while (!stop_ && held.size() < 2000 && Clock::now() - lastOpen >= gap) {
          lastOpen += gap;
          if (const int fd = ConnectFrom(from, net_.ServerAddr(), port_, 1000); fd >= 0) keep(fd);
        }
        if (Clock::now() - lastOpen > std::chrono::seconds(1)) lastOpen = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      while (!stop_ && static_cast<int>(held.size()) < perAddress_)
        if (const int fd = ConnectFrom(from, net_.ServerAddr(), port_, 1000); fd >= 0) keep(fd);
        else break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::lock_guard<std::mutex> g(m_);
  fds_.insert(fds_.end(), held.begin(), held.end());
}

double PoliteRun::Worst() const { return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()); }

PoliteRun Polite(const std::function<bool()>& exchange, std::chrono::milliseconds during,
                 std::chrono::milliseconds every) {
  PoliteRun r;
  const auto until = Clock::now() + during;
  while (Clock::now() < until) {
    const auto t0 = Clock::now();
    if (!exchange()) ++r.failed;
    r.seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    std::this_thread::sleep_until(t0 + every);
  }
  return r;
}

void RunHostileTable(PeerNet& net, int port, int perAddress, const std::function<bool()>& polite,
                     const std::function<size_t(const std::string& addr)>& publicLines) {
  using Kind = Attack::Kind;
  ASSERT_GE(net.Peers(), 7u);
  // Addresses of their own per row: a half-open row's addresses leave the link.
  size_t next = 1;
  auto take = [&](size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n && next < net.Peers(); ++i) out.push_back(net.PeerAddr(next++));
    return out;
  };
  struct Row {
    Kind kind;
    bool several;
  };
  const Row rows[] = {{Kind::Idle, false},     {Kind::Idle, true},  {Kind::Slow, false}, {Kind::Slow, true},
                      {Kind::HalfOpen, false}, {Kind::HalfOpen, true}, {Kind::Flood, false}};
  std::vector<std::string> idle1 = take(1), idleN = take(5);
  for (const Row& row : rows) {
    // Idle and slow rows reuse their addresses; half-open and flood rows get fresh ones.
    std::vector<std::string> from;
    if (row.kind == Kind::Idle || row.kind == Kind::Slow) from = row.several ? idleN : idle1;
    else from = take(row.several ? 5 : 1);
    if (from.empty()) {
      ADD_FAILURE() << "not enough peer addresses";
      return;
    }
    SCOPED_TRACE(std::string(Attack::Name(row.kind)) + (row.several ? " from 5 addresses" : " from one address"));
    Attack a(net, row.kind, port, from, perAddress, 200);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const PoliteRun run = Polite(polite, std::chrono::seconds(8));
    const Attack::Stats st = a.Get();
    a.Stop();
    std::printf("%s from %zu address(es): %d connections, %d ended by the port; polite peer %zu times, worst %.2f s\n",
                Attack::Name(row.kind), from.size(), st.opened, st.ended, run.seconds.size(), run.Worst());
    EXPECT_EQ(run.failed, 0);
    EXPECT_LT(run.Worst(), 2.0);
    EXPECT_GT(st.opened, 0);
  }
  // More than a minute of flooding from several addresses: the public log
  // tells each of them once a minute, not once a connection.
  const std::vector<std::string> flood = take(5);
  ASSERT_EQ(flood.size(), 5u);
  std::vector<size_t> before;
  for (const auto& f : flood) before.push_back(publicLines(f));
  Attack a(net, Kind::Flood, port, flood, perAddress, 50);
  const PoliteRun run = Polite(polite, std::chrono::seconds(70), std::chrono::seconds(2));
  const Attack::Stats st = a.Get();
  a.Stop();
  std::printf("flooding from 5 addresses for 70 s: %d connections, %d ended; polite peer %zu times, worst %.2f s\n",
              st.opened, st.ended, run.seconds.size(), run.Worst());
  EXPECT_EQ(run.failed, 0);
  EXPECT_LT(run.Worst(), 2.0);
  EXPECT_GT(st.ended, 1000);
  for (size_t i = 0; i < flood.size(); ++i) {
    // Written at once and again a minute later, never once a connection.
    const size_t lines = publicLines(flood[i]) - before[i];
    EXPECT_GE(lines, 1u) << flood[i];
    EXPECT_LE(lines, 2u) << flood[i];
  }
}

void UdpFlood(const std::string& junk, long total, int threads, int addresses,
              const std::function<uint16_t(size_t batch, unsigned i)>& port, std::atomic<long>& sent) {
  std::vector<std::thread> flood;
  for (int t = 0; t < threads; ++t)
    flood.emplace_back([&, t] {
      std::vector<int> socks;
      for (int a = t; a < addresses; a += threads) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2 + a);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) socks.push_back(fd);
        else if (fd >= 0) ::close(fd);
      }
      constexpr unsigned kBatch = 64;
      sockaddr_in to[kBatch];
      mmsghdr msgs[kBatch];
      iovec iov{const_cast<char*>(junk.data()), junk.size()};
      for (size_t b = 0; !socks.empty() && sent.load() < total; ++b) {
        for (unsigned i = 0; i < kBatch; ++i) {
          to[i] = sockaddr_in{};
          to[i].sin_family = AF_INET;
          to[i].sin_port = htons(port(b, i));
          to[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          msgs[i] = mmsghdr{};
          msgs[i].msg_hdr.msg_name = &to[i];
          msgs[i].msg_hdr.msg_namelen = sizeof to[i];
          msgs[i].msg_hdr.msg_iov = &iov;
          msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::sendmmsg(socks[b % socks.size()], msgs, kBatch, 0);
        if (n > 0) sent += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      for (int fd : socks) ::close(fd);
    });
  for (auto& f : flood) f.join();
}

}  // namespace korv::test
