// The agent port against peers that hold connections: silent and slow
// connections over real loopback sockets beside the real sendnotify program,
// and where a message may carry the agent password.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "korv/test/hostile.h"
#include "korv/test/ports.h"

namespace {

using namespace agenttest;
using Clock = std::chrono::steady_clock;

// A non-ASCII password: senders write it in CP932, as the messages carry it.
const std::string kPassword = "door-鍵1";

// A TCP connection to the port on loopback from the given source address.
int Connect(int port, const char* from = "127.0.0.1") { return korv::test::ConnectFrom(from, "127.0.0.1", port); }

// True once the port has closed the connection (orderly or by reset).
bool ClosedByPeer(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

enum class Outcome { Taken, Refused };

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The catcher wire by hand: the bytes, the sending side closed, then an
// orderly close means stored, a reset refused.
Outcome SendRaw(int port, const std::string& bytes, const char* from = "127.0.0.1") {
  const int fd = Connect(port, from);
  if (fd < 0) return Outcome::Refused;
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char buf[64];
  ssize_t n;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
  }
  const bool reset = n < 0;
  ::close(fd);
  return reset ? Outcome::Refused : Outcome::Taken;
}

class AgentDoor : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    port_ = korv::test::FreePort();
    Ini("Own", "Addr", "127.0.0.1:" + std::to_string(port_));
    Ini("Common", "Password", Enc(kPassword));
    StartAgent();
    ASSERT_TRUE(korv::test::WaitFor([&] { return NetLog().find("Receive Thread Start.") != std::string::npos; }))
        << NetLog();
  }
  std::string NetLog() { return ReadFileBytes(Install() / "log" / "netrecv.log"); }
  std::string Pw() { return korv::codec::TextToCp932(kPassword); }
  // The InBox messages' bytes, once n of them are there.
  std::string InBox(size_t n) {
    std::string all;
    korv::test::WaitFor([&] {
      all.clear();
      size_t count = 0;
      for (const auto& e : fs::directory_iterator(Box("InBox")))
        if (e.path().extension() == ".txt") {
          all += ReadFileBytes(e.path());
          ++count;
        }
      return count >= n;
    }, std::chrono::seconds(20));
    return all;
  }
  // The real sender program: its exit code and how long it took.
  std::pair<int, double> SendNotify(const std::string& text) {
    const fs::path f = Install() / ("msg" + std::to_string(sent_++) + ".txt");
    WriteFileBytes(f, text);
    const auto t0 = Clock::now();
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("sendnotify").string(), "-c", "127.0.0.1", "-f", f.string(),
                                   "-i", std::to_string(port_), "-d"},
                                  [] {
                                    korv::SpawnOptions o;
                                    o.stdoutSpec = korv::StdioSpec::Null();
                                    return o;
                                  }());
    if (!p) return {-1, 0};
    const int rc = korv::test::EndCode(*p, 60000);
    return {rc, std::chrono::duration<double>(Clock::now() - t0).count()};
  }
  int port_ = 0;
  int sent_ = 0;
};

// Silent connections from the sender's own address, kept at 32 by a peer that
// opens a new one whenever one is dropped: every message still gets in at
// once, in the agent's relay form and in the alive check's form.
TEST_F(AgentDoor, SilentConnectionsNeverKeepAMessageOut) {
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::thread silent([&] {
    std::vector<int> held;
    while (!stop) {
      for (auto it = held.begin(); it != held.end();) {
        if (ClosedByPeer(*it, 0)) {
          ::close(*it);
          it = held.erase(it);
        } else {
          ++it;
        }
      }
      while (held.size() < 32) {
        const int fd = Connect(port_);
        if (fd < 0) break;
        held.push_back(fd);
        ++opened;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int fd : held) ::close(fd);
  });
  ASSERT_TRUE(korv::test::WaitFor([&] { return opened >= 32; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 6; ++i) {
    const std::string body = "message " + std::to_string(i);
    const std::string text = i % 2 == 0
                                 ? "From: hosta#127.0.0.9\r\nSubject: s" + std::to_string(i) + "\r\n\r\n" + Pw() +
                                       "\r\n" + body + "\r\n"
                                 : "Subject: s" + std::to_string(i) + "\n\n" + body + "\n" + Pw() + "\n";
    const auto [rc, seconds] = SendNotify(text);
    EXPECT_EQ(rc, 0) << i << "\n" << NetLog();
    EXPECT_LT(seconds, 5.0) << i;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  stop = true;
  silent.join();
  const std::string all = InBox(6);
  for (int i = 0; i < 6; ++i) EXPECT_NE(all.find("message " + std::to_string(i)), std::string::npos) << all;
  EXPECT_EQ(all.find(Pw()), std::string::npos);
  EXPECT_NE(NetLog().find("Connection Dropped : room for another. Peer[127.0.0.1:"), std::string::npos);
  // The public log says so once a minute for the address, with the count.
  const std::string pub = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "agent.log"));
  EXPECT_EQ(Count(pub, "830-W : メッセージ受信ポート[" + std::to_string(port_) + "]の接続を制限しました。[127.0.0.1]"), 1u)
      << pub;
}

// Connections made and closed again a moment later from 50 addresses, one
// at a time each, so every address holds as many places as the sender at
// another address: every one of its 100 messages is taken. Its connection
// is never the one dropped for room for its address's name, nor once its
// message is in.
TEST_F(AgentDoor, ChurnFromFiftyAddressesNeverResetsAPoliteSender) {
  std::atomic<bool> stop{false};
  std::atomic<long> churned{0};
  std::vector<std::thread> churn;
  for (int t = 0; t < 50; ++t)
    churn.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + t);
        const int fd = korv::test::ConnectFrom(from, "127.0.0.1", port_, 1000);
        if (fd < 0) continue;
        // Held a moment, so the port stays full and every newcomer makes room.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::close(fd);
        ++churned;
      }
    });
  ASSERT_TRUE(korv::test::WaitFor([&] { return churned > 200; }));
  int taken = 0;
  for (int i = 0; i < 100; ++i) {
    const int fd = korv::test::ConnectFrom("127.0.0.1", "127.0.0.1", port_, 20000);
    const std::string text = "Subject: polite\r\n\r\n" + Pw() + "\r\npolite " + std::to_string(i) + "\r\n";
    if (fd >= 0 && korv::test::SendAndSeeTaken(fd, text, 20000)) ++taken;
    else ADD_FAILURE() << "polite message " << i << " not taken";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  for (auto& t : churn) t.join();
  std::printf("churn: %ld connections from 50 addresses; polite messages taken %d of 100\n", churned.load(), taken);
  EXPECT_EQ(taken, 100);
  const std::string all = InBox(100);
  for (int i = 0; i < 100; ++i) EXPECT_NE(all.find("polite " + std::to_string(i) + "\r\n"), std::string::npos) << i;
}

// A connection that sends nothing is ended after a short time; one that
// dribbles is ended when its whole message is overdue; one address holds at
// most eight connections, a ninth from it ends its oldest unfinished one,
// and another address still gets in.
TEST_F(AgentDoor, EachConnectionAndAddressIsBounded) {
  const int quiet = Connect(port_);
  ASSERT_GE(quiet, 0);
  const auto t0 = Clock::now();
  ASSERT_TRUE(ClosedByPeer(quiet, 15000));
  const double silentFor = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_GT(silentFor, 4.0);
  EXPECT_LT(silentFor, 8.0);
  ::close(quiet);
  EXPECT_NE(NetLog().find("Nothing Received In 5000 ms. Peer[127.0.0.1:"), std::string::npos) << NetLog();

  // Eight dribblers from 127.0.0.2, a byte every half second.
  std::vector<int> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(Connect(port_, "127.0.0.2"));
    ASSERT_GE(slow.back(), 0);
  }
  std::atomic<bool> stop{false};
  std::thread dribble([&] {
    while (!stop) {
      for (int fd : slow) ::send(fd, "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto dribbleStart = Clock::now();
  // The ninth from that address ends the oldest of them, the first dribbler.
  const int ninth = Connect(port_, "127.0.0.2");
  ASSERT_GE(ninth, 0);
  EXPECT_TRUE(ClosedByPeer(slow.front(), 3000));
  EXPECT_FALSE(ClosedByPeer(ninth, 0));
  EXPECT_TRUE(korv::test::WaitFor([&] {
    return NetLog().find("Connection Dropped : room for another. Peer[127.0.0.2:") != std::string::npos;
  })) << NetLog();
  ::close(ninth);
  // Another address is let in meanwhile.
  const auto [rc, seconds] = SendNotify("Subject: other\r\n\r\n" + Pw() + "\r\nfrom another address\r\n");
  EXPECT_EQ(rc, 0) << NetLog();
  EXPECT_LT(seconds, 5.0);
  // The others are cut when their message is overdue.
  for (size_t i = 1; i < slow.size(); ++i) EXPECT_TRUE(ClosedByPeer(slow[i], 40000));
  const double cutAfter = std::chrono::duration<double>(Clock::now() - dribbleStart).count();
  EXPECT_LT(cutAfter, 35.0);
  stop = true;
  dribble.join();
  for (int fd : slow) ::close(fd);
  EXPECT_NE(NetLog().find("Receive Time Out : message not whole in 30000 ms. Peer[127.0.0.2:"), std::string::npos)
      << NetLog();
}

// The password counts only as a whole line where senders put it: behind the
// header (agent relays, dialcmd), first (line daemon, file monitor) or last
// (alive checks).
TEST_F(AgentDoor, ThePasswordCountsOnlyWhereSendersPutIt) {
  const std::string pw = Pw();
  struct Case {
    const char* what;
    std::string bytes;
    Outcome want;
  };
  const std::vector<Case> cases = {
      {"behind the header, CR LF", "Subject: a\r\n\r\n" + pw + "\r\nbody a\r\n", Outcome::Taken},
      {"first line", pw + "\nSubject: b\n\nbody b\n", Outcome::Taken},
      {"last line, no line end", "Subject: c\n\nbody c\n" + pw, Outcome::Taken},
      {"stored (UTF-8) form, last", "Subject: d\n\nbody d\n" + kPassword + "\n", Outcome::Taken},
      {"a content line in the middle", "Subject: e\n\nbody\n" + pw + "\nmore\n", Outcome::Refused},
      {"a line that begins with it", "Subject: f\n\n" + pw + "tail\nbody\n", Outcome::Refused},
      {"last line that begins with it", "Subject: g\n\nbody\n" + pw + "x\n", Outcome::Refused},
      {"inside a header", "Subject: " + pw + "\n\nbody\n", Outcome::Refused},
      {"a prefix of it", "Subject: h\n\n" + pw.substr(0, 4) + "\nbody\n", Outcome::Refused},
      {"none", "Subject: i\n\nbody\n", Outcome::Refused},
  };
  size_t taken = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(SendRaw(port_, c.bytes), c.want) << c.what << "\n" << NetLog();
    if (c.want == Outcome::Taken) ++taken;
  }
  const std::string all = InBox(taken);
  for (const char* body : {"body a", "body b", "body c", "body d"}) EXPECT_NE(all.find(body), std::string::npos) << all;
  EXPECT_EQ(all.find(pw), std::string::npos) << all;
  EXPECT_EQ(all.find(kPassword), std::string::npos) << all;
  EXPECT_EQ(NetLog().find(pw), std::string::npos);
}

// Wrong passwords slow the next tries of their address, each longer than
// the one before; a sender at another address is answered at once.
TEST_F(AgentDoor, WrongPasswordsAreSlowedPerAddress) {
  std::vector<double> took;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    EXPECT_EQ(SendRaw(port_, "Subject: w\n\nbody\nnot-the-password\n", "127.0.0.3"), Outcome::Refused);
    took.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  EXPECT_LT(took[0], 0.5);  // nothing wrong before it
  for (size_t i = 2; i < took.size(); ++i) EXPECT_GT(took[i], took[i - 1]) << i;
  EXPECT_GT(took.back(), 1.5);
  const auto [rc, seconds] = SendNotify("Subject: other\r\n\r\n" + Pw() + "\r\nfrom the sender\r\n");
  EXPECT_EQ(rc, 0) << NetLog();
  EXPECT_LT(seconds, 1.0);
  const std::string pub = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "agent.log"));
  EXPECT_NE(pub.find("パスワード誤り 1件"), std::string::npos) << pub;
}

// The agent in a network namespace of its own on its default port, and
// every kind of hostile peer from one address and from several beside a
// polite sender at another: the sender's message is taken within two
// seconds throughout, and agent.log names each hostile address about once
// a minute, not once a connection.
class AgentDoorNet : public AgentTest {};

TEST_F(AgentDoorNet, HostilePeersFromOneOrManyAddressesNeverKeepASenderOut) {
  auto net = korv::test::PeerNet::Make(40);
  if (!net) GTEST_SKIP() << "no network namespace here";
  Ini("Common", "Password", Enc(kPassword));
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "agent.out");
  o.stderrSpec = korv::StdioSpec::ToFile(Install() / "agent.out", true);
  std::vector<std::string> argv = net->Enter();
  argv.push_back(korv::test::BuiltProgram("agentsvc").string());
  agent_ = korv::Process::Spawn(argv, o);
  ASSERT_TRUE(agent_);
  const fs::path netlog = Install() / "log" / "netrecv.log";
  ASSERT_TRUE(korv::test::WaitFor([&] {
    return fs::exists(netlog) && ReadFileBytes(netlog).find("Receive Thread Start. Port[35000]") != std::string::npos;
  }, std::chrono::seconds(60))) << ReadFileBytes(Install() / "agent.out");
  const std::string polite = net->PeerAddr(0);
  int sent = 0;
  auto exchange = [&] {
    const int fd = korv::test::ConnectFrom(polite, net->ServerAddr(), 35000, 2000);
    if (fd < 0) return false;
    const std::string text = "Subject: polite\r\n\r\n" + korv::codec::TextToCp932(kPassword) + "\r\npolite " +
                             std::to_string(sent++) + "\r\n";
    return korv::test::SendAndSeeTaken(fd, text);
  };
  auto publicLines = [&](const std::string& addr) {
    const std::string pub = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "agent.log"));
    return Count(pub, "の接続を制限しました。[" + addr + "]");
  };
  korv::test::RunHostileTable(*net, 35000, 8, exchange, publicLines);
  EXPECT_EQ(publicLines(polite), 0u);
}

}  // namespace
