// The door over real loopback sockets from several source addresses
// (127.0.0.x): which connection makes room for a newcomer, the bounds of
// time and rate of a dialogue, the public line per address, wrong
// passwords slowed per address.
#include "korv/test/hostile.h"
#include "netrecv/door.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <cerrno>
#include <thread>
#include <vector>

namespace {

using namespace korv::netrecv;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int Connect(int port, const char* from) { return korv::test::ConnectFrom(from, "127.0.0.1", port); }

// What the door sent before it closed (empty: closed without a word), or
// "<open>" when it is still open after waitMs.
std::string Ending(int fd, int waitMs) {
  std::string got;
  const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return "<open>";
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// Whether the door ended the connection with a reset within waitMs (what
// came before it read and dropped): an orderly close is false.
bool EndedWithReset(int fd, int waitMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return false;
    if (n < 0) return errno == ECONNRESET;
  }
}

// What arrives within waitMs, and "<closed>" when the door closed meanwhile.
std::string ReadFor(int fd, int waitMs) {
  std::string got;
  const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return got;
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got + "<closed>";
    got.append(buf, static_cast<size_t>(n));
  }
}

bool WaitFor(const std::function<bool()>& f, std::chrono::milliseconds d = 10s) {
  const auto until = Clock::now() + d;
  while (Clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

// A door on a loopback port with its accept loop, and what it said.
class DoorRig {
 public:
  template <class Handler>
  DoorRig(DoorBounds b, Handler h) {
    std::string why;
    lfd_ = Listen(0, why);
    sockaddr_in6 a{};
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin6_port);
    door_ = std::make_unique<Door>(b, [this](const std::string& l) { Note(debug_, l); }, h);
    door_->SetPublic([this](const std::string& addr, const std::string& text) { Note(public_, addr + "|" + text); });
    loop_ = std::thread([this] {
      while (!stop_) {
        pollfd p{lfd_, POLLIN, 0};
        const int n = ::poll(&p, 1, 50);
        door_->Reap();
        if (n > 0) door_->Accept(lfd_);
      }
    });
  }
  ~DoorRig() {
    stop_ = true;
    loop_.join();
    door_->Close();
    ::close(lfd_);
  }
  int port() const { return port_; }
  Door& door() { return *door_; }
  std::vector<std::string> Debug() { return Copy(debug_); }
  std::vector<std::string> Public() { return Copy(public_); }
  bool Logged(const std::string& what) {
    for (const auto& l : Debug())
      if (l.find(what) != std::string::npos) return true;
    return false;
  }

 private:
  void Note(std::vector<std::string>& v, const std::string& l) {
    std::lock_guard<std::mutex> g(m_);
    v.push_back(l);
  }
  std::vector<std::string> Copy(const std::vector<std::string>& v) {
    std::lock_guard<std::mutex> g(m_);
    return v;
  }
  int lfd_ = -1, port_ = 0;
  std::unique_ptr<Door> door_;
  std::atomic<bool> stop_{false};
  std::thread loop_;
  std::mutex m_;
  std::vector<std::string> debug_, public_;
};

// Catcher wire: a message is taken whole; the read ended, the worker keeps it.
Door::Serve Taking(std::atomic<int>& taken) {
  return [&taken](Door::Link& l, RecvResult got, int, std::string&) {
    if (got == RecvResult::Ok) {
      ++taken;
      ::close(l.fd());
    } else {
      Refuse(l.fd());
    }
  };
}

// A newcomer finds room in the fullest address: its oldest connection still
// sending goes first, whatever it has sent; an address at its own bound
// gives up its oldest; only when nobody in the way is unfinished is the
// newcomer refused.
TEST(Door, TheOldestUnfinishedConnectionOfTheFullestAddressMakesRoom) {
  std::atomic<int> taken{0};
  DoorBounds b;
  b.maxConnections = 6;
  b.maxPerAddress = 4;
  b.recv = RecvBounds{1 << 20, 20000, 20000};
  DoorRig rig(b, Taking(taken));
  // 4 from .2 (each sent a byte: not silent), 2 from .3: the door is full.
  std::vector<int> two, three;
  for (int i = 0; i < 4; ++i) {
    two.push_back(Connect(rig.port(), "127.0.0.2"));
    ::send(two.back(), "x", 1, MSG_NOSIGNAL);
  }
  for (int i = 0; i < 2; ++i) three.push_back(Connect(rig.port(), "127.0.0.3"));
  ASSERT_TRUE(WaitFor([&] { return rig.door().Open() == 6; }));
  // A newcomer of another address: .2's oldest goes.
  const int polite = Connect(rig.port(), "127.0.0.9");
  EXPECT_EQ(Ending(two[0], 3000), "");
  EXPECT_TRUE(WaitFor([&] { return rig.Logged("Connection Dropped : room for another. Peer[127.0.0.2:"); }));
  ::send(polite, "hello", 5, MSG_NOSIGNAL);
  ::shutdown(polite, SHUT_WR);
  EXPECT_EQ(Ending(polite, 3000), "");
  EXPECT_TRUE(WaitFor([&] { return taken == 1; }));
  for (int fd : two) ::close(fd);
  for (int fd : three) ::close(fd);
  ::close(polite);
}

// Addresses holding as many places are searched by age, never by their
// names: with one place each, the newcomer ends the oldest connection
// (here of the address that sorts last), or a newer one that has sent
// nothing.
TEST(Door, AmongAddressesHoldingAsManyPlacesTheOldestGoes) {
  struct Case {
    const char* what;
    int silentAt;  // the connection that sends nothing, -1 none
    int victim;
  };
  const Case cases[] = {{"all sending", -1, 0}, {"a newer one silent", 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> taken{0};
    DoorBounds b;
    b.maxConnections = 4;
    b.maxPerAddress = 4;
    b.recv = RecvBounds{1 << 20, 20000, 20000};
    DoorRig rig(b, Taking(taken));
    const char* from[] = {"127.0.0.5", "127.0.0.4", "127.0.0.3", "127.0.0.2"};
    std::vector<int> fds;
    for (int i = 0; i < 4; ++i) {
      fds.push_back(Connect(rig.port(), from[i]));
      if (i != c.silentAt) ::send(fds.back(), "x", 1, MSG_NOSIGNAL);
      ASSERT_TRUE(WaitFor([&] { return rig.door().Open() == static_cast<size_t>(i + 1); }));
    }
    std::this_thread::sleep_for(100ms);
    const int newcomer = Connect(rig.port(), "127.0.0.9");
    EXPECT_EQ(Ending(fds[static_cast<size_t>(c.victim)], 3000), "");
    for (int i = 0; i < 4; ++i)
      if (i != c.victim) EXPECT_EQ(Ending(fds[static_cast<size_t>(i)], 200), "<open>") << from[i];
    EXPECT_TRUE(rig.Logged(std::string("Connection Dropped : room for another. Peer[") + from[c.victim] + ":"));
    for (int fd : fds) ::close(fd);
    ::close(newcomer);
  }
}

TEST(Door, AnAddressAtItsBoundGivesUpItsOwnOldestSilentOneFirst) {
  std::atomic<int> taken{0};
  DoorBounds b;
  b.maxConnections = 100;
  b.maxPerAddress = 4;
  DoorRig rig(b, Taking(taken));
  const int other = Connect(rig.port(), "127.0.0.2");
  std::vector<int> three;
  for (int i = 0; i < 4; ++i) three.push_back(Connect(rig.port(), "127.0.0.3"));
  ::send(three[0], "x", 1, MSG_NOSIGNAL);  // the oldest is sending
  ASSERT_TRUE(WaitFor([&] { return rig.door().Open() == 5; }));
  std::this_thread::sleep_for(100ms);
  // Its fifth ends the oldest that has sent nothing; the next, with only
  // the sending one left of the four, ends that one.
  const int fifth = Connect(rig.port(), "127.0.0.3");
  EXPECT_EQ(Ending(three[1], 3000), "");
  EXPECT_EQ(Ending(three[0], 300), "<open>");
  EXPECT_EQ(Ending(other, 300), "<open>");
  EXPECT_EQ(Ending(fifth, 300), "<open>");
  for (int fd : {three[2], three[3], fifth}) ::send(fd, "y", 1, MSG_NOSIGNAL);
  std::this_thread::sleep_for(100ms);
  // Ended with a reset: an orderly close would tell a sender that has
  // sent its message whole that it was taken.
  const int sixth = Connect(rig.port(), "127.0.0.3");
  EXPECT_TRUE(EndedWithReset(three[0], 3000));
  EXPECT_EQ(Ending(three[2], 300), "<open>");
  ::close(sixth);
  for (int fd : three) ::close(fd);
  ::close(fifth);
  ::close(other);
}

TEST(Door, ANewcomerIsRefusedOnlyWhenEveryPlaceIsBeingServed) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> serving{0};
  DoorBounds b;
  b.maxConnections = 2;
  b.maxPerAddress = 2;
  DoorRig rig(b, [&](Door::Link& l, RecvResult, int, std::string&) {
    ++serving;
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return release; });
    ::close(l.fd());
  });
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(Connect(rig.port(), "127.0.0.4"));
    ::send(held.back(), "m", 1, MSG_NOSIGNAL);
    ::shutdown(held.back(), SHUT_WR);  // a message whole, taken: being served
  }
  ASSERT_TRUE(WaitFor([&] { return serving == 2; }));
  const int late = Connect(rig.port(), "127.0.0.5");
  EXPECT_EQ(Ending(late, 3000), "");
  EXPECT_TRUE(WaitFor([&] { return rig.Logged("Too Many Connections. Peer[127.0.0.5:"); }));
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  for (int fd : held) ::close(fd);
  ::close(late);
}

// However often a bound acts, its address gets one public line an interval,
// the count of what acted since the last in the next one; each address its own.
TEST(Door, ABoundActingIsToldOnceAnIntervalPerAddressWithItsCount) {
  std::atomic<int> taken{0};
  DoorBounds b;
  b.maxConnections = 10;
  b.maxPerAddress = 1;
  b.publicEveryMs = 1500;
  DoorRig rig(b, Taking(taken));
  std::vector<int> fds;
  for (int i = 0; i < 10; ++i) fds.push_back(Connect(rig.port(), "127.0.0.6"));
  fds.push_back(Connect(rig.port(), "127.0.0.7"));
  fds.push_back(Connect(rig.port(), "127.0.0.7"));
  ASSERT_TRUE(WaitFor([&] { return rig.Debug().size() >= 10; }));
  auto lines = [&](const std::string& addr) {
    std::vector<std::string> out;
    for (const auto& l : rig.Public())
      if (l.rfind(addr + "|", 0) == 0) out.push_back(l);
    return out;
  };
  EXPECT_EQ(lines("127.0.0.6").size(), 1u);
  EXPECT_EQ(lines("127.0.0.7").size(), 1u);
  EXPECT_NE(lines("127.0.0.6")[0].find("空きを作るため切断 1件"), std::string::npos) << lines("127.0.0.6")[0];
  // The rest comes in the next line, once the interval is over.
  ASSERT_TRUE(WaitFor([&] { return lines("127.0.0.6").size() == 2; }, 5s));
  EXPECT_NE(lines("127.0.0.6")[1].find("空きを作るため切断 8件"), std::string::npos) << lines("127.0.0.6")[1];
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(lines("127.0.0.6").size(), 2u);
  for (int fd : fds) ::close(fd);
}

// A message waiting out its address's wrong passwords holds no place: a
// newcomer of the full address ends the oldest of them, which is refused
// unchecked (a reset), and the newcomer is served after its own wait.
TEST(Door, AMessageWaitingOutWrongPasswordsGivesItsPlaceUp) {
  std::atomic<int> taken{0}, checked{0};
  DoorBounds b;
  b.maxPerAddress = 2;
  DoorRig rig(b, [&](Door::Link& l, RecvResult, int, std::string& msg) {
    if (!l.BeforePassword()) return Refuse(l.fd());
    ++checked;
    if (msg != "right") {
      l.WrongPassword();
      return Refuse(l.fd());
    }
    ++taken;
    ::close(l.fd());
  });
  auto message = [&](const std::string& text) {
    const int fd = Connect(rig.port(), "127.0.0.5");
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    return fd;
  };
  // Three wrong ones: the address's next checks wait a second each.
  for (int i = 0; i < 3; ++i) {
    const int fd = message("wrong");
    Ending(fd, 10000);
    ::close(fd);
  }
  ASSERT_EQ(checked.load(), 3);
  const int first = message("wrong");
  const int second = message("wrong");
  ASSERT_TRUE(WaitFor([&] { return rig.door().Open() == 2; }));
  std::this_thread::sleep_for(100ms);
  const int right = message("right");
  EXPECT_TRUE(EndedWithReset(first, 3000));
  EXPECT_EQ(Ending(right, 10000), "");
  EXPECT_EQ(taken.load(), 1);
  EXPECT_TRUE(WaitFor([&] { return checked.load() == 5; }));  // all but the one dropped
  EXPECT_TRUE(rig.Logged("Connection Dropped : room for another."));
  for (int fd : {first, second, right}) ::close(fd);
}

// Wrong passwords of one address make its next checks wait longer each
// time; another address is checked at once.
TEST(Door, WrongPasswordsSlowTheirAddressOnly) {
  std::atomic<int> taken{0};
  DoorRig rig(DoorBounds{}, [&](Door::Link& l, RecvResult, int, std::string& msg) {
    if (!l.BeforePassword()) return Refuse(l.fd());
    if (msg != "right") {
      l.WrongPassword();
      return Refuse(l.fd());
    }
    ++taken;
    ::close(l.fd());
  });
  auto send = [&](const char* from, const std::string& text) {
    const auto t0 = Clock::now();
    const int fd = Connect(rig.port(), from);
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    Ending(fd, 20000);
    ::close(fd);
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  std::vector<double> took;
  for (int i = 0; i < 4; ++i) took.push_back(send("127.0.0.8", "wrong"));
  EXPECT_LT(took[0], 0.2);
  EXPECT_GT(took[1], 0.2);
  EXPECT_GT(took[2], took[1]);
  EXPECT_GT(took[3], took[2]);
  EXPECT_LT(send("127.0.0.9", "right"), 0.2);
  EXPECT_GT(send("127.0.0.8", "right"), 1.5);  // the wait comes before the check
  EXPECT_EQ(taken, 2);
}

// A dialogue: the peer's first byte in time after each answer, its request
// whole in time or at the minimum rate; while the server works no bound
// runs; an ended connection gets the farewell; Close lets running sessions
// end within the grace.
TEST(Door, ADialoguesRequestsAreBoundInTimeAndRate) {
  DoorBounds b;
  b.dialogue = DialogueBounds{800, 800, 1000};
  std::atomic<bool> work{false};
  std::atomic<int> done{0};
  DoorRig rig(b, [&](Door::Link& l) {
    ::send(l.fd(), "hi\n", 3, MSG_NOSIGNAL);
    l.Asked();
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(l.fd(), buf, sizeof buf, 0);
      if (n <= 0) break;
      l.Received(static_cast<size_t>(n));
      if (std::string(buf, static_cast<size_t>(n)).find("work") != std::string::npos) {
        l.Working();
        while (work) std::this_thread::sleep_for(20ms);
        ::send(l.fd(), "ok\n", 3, MSG_NOSIGNAL);
        l.Asked();
      }
    }
    ++done;
  });
  rig.door().SetFarewell([](DropReason why) { return why == DropReason::Slow ? std::string("421 slow\n") : "421 bye\n"; });
  // Silent after the greeting.
  const int silent = Connect(rig.port(), "127.0.0.2");
  const auto t0 = Clock::now();
  EXPECT_EQ(Ending(silent, 5000), "hi\n421 slow\n");
  EXPECT_GT(Clock::now() - t0, 700ms);
  // A dribbler: a byte every 100 ms, far below the rate.
  const int dribbler = Connect(rig.port(), "127.0.0.3");
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    while (!stop) {
      ::send(dribbler, "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_EQ(Ending(dribbler, 5000), "hi\n421 slow\n");
  stop = true;
  drip.join();
  EXPECT_TRUE(rig.Logged("Request Not Whole In 800 ms"));
  // A long request at 20 kB/s goes on past the whole time.
  const int fast = Connect(rig.port(), "127.0.0.4");
  const std::string chunk(2000, 'y');
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(::send(fast, chunk.data(), chunk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(chunk.size()));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(ReadFor(fast, 100), "hi\n");
  // The server working on a request for longer than any bound: nothing cut.
  work = true;
  ::send(fast, "work", 4, MSG_NOSIGNAL);
  std::this_thread::sleep_for(2s);
  work = false;
  EXPECT_EQ(ReadFor(fast, 300), "ok\n");
  ::close(fast);
  ::close(silent);
  ::close(dribbler);
  EXPECT_TRUE(WaitFor([&] { return done == 3; }));
}

TEST(Door, CloseGivesRunningDialoguesTheirGraceThenEndsThem) {
  std::atomic<int> ended{0};
  DoorBounds b;
  b.dialogue = DialogueBounds{-1, -1, 0};
  auto rig = std::make_unique<DoorRig>(b, [&](Door::Link& l) {
    char c;
    while (::recv(l.fd(), &c, 1, 0) > 0) {
      if (c == 'q') break;
    }
    ++ended;
  });
  rig->door().SetFarewell([](DropReason why) { return why == DropReason::Closing ? std::string("421 stop\n") : ""; });
  const int quits = Connect(rig->port(), "127.0.0.2");
  const int stays = Connect(rig->port(), "127.0.0.3");
  ASSERT_TRUE(WaitFor([&] { return rig->door().Open() == 2; }));
  std::thread closer([&] { rig->door().Close(1500); });
  std::this_thread::sleep_for(300ms);
  ::send(quits, "q", 1, MSG_NOSIGNAL);
  EXPECT_EQ(Ending(quits, 1000), "");  // ended by itself within the grace
  EXPECT_EQ(Ending(stays, 5000), "421 stop\n");
  closer.join();
  EXPECT_EQ(ended, 2);
  ::close(quits);
  ::close(stays);
}

}  // namespace
