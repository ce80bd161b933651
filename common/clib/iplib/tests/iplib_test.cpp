// IP library against real sockets on the loopback, a real resolver (with host
// files of the test's own where the order of addresses matters, and a name
// server of the test's own where a name must not resolve) and the registry
// of the test installation.
#include "iplib.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mtapeers.h"

namespace fs = std::filesystem;
using korv::test::ForkChild;
using korv::test::WaitChild;

namespace {

using Clock = std::chrono::steady_clock;
// Counts on the steady clock, so a change of the system's time cannot upset the limits checked
// with it. Part milliseconds are cut off: 450.9 ms counts as 450.
long MsSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// For code that runs in a forked child, where a failed EXPECT would not reach the parent's test
// result. It returns from the enclosing function, so it fits only in functions and lambdas that
// return int. The code lies between 1 and 200 (399 gives 200, 400 gives 1), so it is never 0,
// which means success, and never one of the set-up codes from 250 up.
#define CHILD_CHECK(cond)                                                          \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "child check failed: %s (line %d)\n", #cond, __LINE__); \
      return __LINE__ % 200 + 1;                                                   \
    }                                                                              \
  } while (0)

// Binds instead of only opening a socket, because a system may know the IPv6 family and still have
// no ::1 on its loopback interface. Port 0 keeps the bind from clashing with a port in use.
bool HaveIpv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A listening TCP socket on a loopback address, port chosen by the system.
struct Listener {
  // -1 means no socket, and the destructor then closes nothing.
  int fd = -1;
  int port = 0;
  // If bind or listen fails, port stays 0 while fd is still closed by the destructor. Connections
  // are not accepted here; the kernel completes them up to the backlog, and tests that want the
  // peer socket call accept on fd themselves.
  Listener(int family, int backlog = 8) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Room for either family. The zeroed port asks the system for a free one, which is why
    // getsockname must be called after the bind.
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, backlog) != 0) return;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

// A port on the loopback where nothing listens (bound, then closed).
int ClosedPort() {
  // The port number is copied into the result before the Listener is destroyed, so the caller gets
  // a number whose socket is already closed and a connect to it is refused.
  Listener l(AF_INET);
  return l.port;
}

std::vector<std::string> ListOf(KORV_STRINGLIST* list) {
  std::vector<std::string> out;
  for (int i = 0; i < Korv_StringList_Count(list); ++i) out.emplace_back(Korv_StringList_GetString(list, i));
  return out;
}

// Lists come from Korv_StringList() and must go back through the library's own delete function,
// not through delete. The unique_ptr does not call this for a null pointer.
struct ListDeleter {
  void operator()(KORV_STRINGLIST* l) const { Delete_Korv_StringList(l); }
};
using ListPtr = std::unique_ptr<KORV_STRINGLIST, ListDeleter>;

// Same rule for records from KorvIP_SOCK_AllocSvrParam: they are released by the library's
// function, also when an ASSERT leaves the test early.
struct RecDeleter {
  void operator()(KorvIpSvrParam* r) const { KorvIP_SOCK_FreeSvrParam(r); }
};
using RecPtr = std::unique_ptr<KorvIpSvrParam, RecDeleter>;

// Polls first, so that missing data ends in "<nothing>" after the time-out instead of a hang, and
// so that it also works on the non-blocking sockets Connect returns. A closed stream gives an
// empty string. One call reads once, at most 2048 bytes, so it suits short messages and not long
// streams.
std::string Recv(int fd, int timeoutMs = 3000) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return "<nothing>";
  char buf[2048];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
}

// The family the kernel reports for the socket. If getsockname fails, the zeroed storage gives
// AF_UNSPEC, which matches neither family.
int LocalFamily(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return ss.ss_family;
}

// Gives the port really bound, in host byte order. This is how the tests learn the number after
// asking for port 0.
int LocalPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// Each test starts the library and opens a log file of its own in the test installation. The
// helpers that change system settings do so in a forked child with private namespaces, so nothing
// has to be restored in the parent.
class IpLib : public korv::test::KorvTest {
 protected:
  // The base fixture goes first, as the log is opened in the installation it prepares. A failed
  // ASSERT here keeps the test body from running without a log.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_EQ(KorvIP_SOCK_Startup(0, nullptr), 1);
    KorvLogHandle h = LogOpen("System", "iptest.log");
    ASSERT_NE(h, nullptr);
    log_.hLog = h;
  }
  // Undoes SetUp in reverse: the log and the library go before the installation beneath them.
  void TearDown() override {
    LogClose(log_.hLog);
    KorvIP_SOCK_Cleanup();
    KorvTest::TearDown();
  }
  // Reads the whole file anew on each call. Lines of earlier steps in the same test are still in
  // it, so a match shows that the line was written at some time in the test, not necessarily by
  // the last call.
  std::string LogText() { return korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "iptest.log")); }

  // Runs body in a child with a mount and host-name namespace of its own
  // whose /etc/hosts is the given text (root only).
  // ownNet: in a network namespace of its own, whose interfaces the body sets.
  int WithHosts(const std::string& hosts, const std::function<int()>& body, bool ownNet = false) {
    const fs::path file = SysRoot() / "hosts";
    std::ofstream(file) << hosts;
    auto child = ForkChild([&] {
      // A mount namespace for the host file, and a host-name namespace so that the body may call
      // sethostname without renaming the machine.
      if (::unshare(CLONE_NEWNS | CLONE_NEWUTS | (ownNet ? CLONE_NEWNET : 0)) != 0) return 250;
      // Mounts are often shared between namespaces, and then the bind mount below would show on
      // the whole machine. Making the tree private first prevents that.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 251;
      // Covers /etc/hosts without changing the file. The mount goes away with the namespace when
      // the child ends.
      if (::mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return 252;
      return body();
    });
    return WaitChild(child, std::chrono::seconds(30));
  }
  bool Root() const { return ::geteuid() == 0; }

  // Runs body in a child with a network and mount namespace of its own
  // whose resolver is the test's: with serving, NSD on 127.0.0.53 holding
  // the zone "invalid." (a name in it has no address: "no such name");
  // without, nothing answers there ("try again"). Whatever resolver the
  // machine has, or none, never counts (root only).
  int WithResolver(bool serving, const std::function<int()>& body) {
    // A directory per case, so that the two cases leave their files apart.
    const fs::path base = SysRoot() / (serving ? "names" : "nonames");
    auto child = ForkChild([&] {
      if (!korv::test::EnterPrivateNetwork()) return 250;
      fs::create_directories(base);
      // One try of one second keeps the case without a server short; the resolver's defaults would
      // wait several times as long.
      std::ofstream(base / "resolv.conf") << "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n";
      if (!korv::test::UseResolvConf(base / "resolv.conf")) return 251;
      // Declared outside the if so that the server lives until the body has returned.
      std::unique_ptr<korv::test::Nsd> nsd;
      if (serving) {
        nsd = std::make_unique<korv::test::Nsd>(
            base / "nsd", "127.0.0.53",
            std::map<std::string, std::string>{
                {"invalid.", "$TTL 1\n@ IN SOA ns.invalid. host.invalid. 1 3600 600 86400 1\n"
                             "@ IN NS ns.invalid.\nns IN A 127.0.0.53\n"}});
        if (!nsd->Running()) return 252;
      }
      return body();
    });
    return WaitChild(child, std::chrono::seconds(60));
  }

  // Log target handed to the library calls. SetUp fills in just the handle; the other fields stay
  // zero, and LogTargets sets up targets of its own for those.
  KorvIpLogTarget log_{};
};

TEST_F(IpLib, StartupAcceptsOnlyVersionTwoPointTwo) {
  // The version word has the major number in the low byte and the minor in the high byte: 0x0202
  // is 2.2 and 0x0101 is 1.1. SetUp passes 0, which is accepted too.
  EXPECT_EQ(KorvIP_SOCK_Startup(0x0202, &log_), 1);
  EXPECT_EQ(KorvIP_SOCK_Startup(0x0101, &log_), 0);
  // The last error is unsigned; the cast lets it be compared with the library's signed codes.
  EXPECT_EQ(static_cast<int32_t>(KorvGetLastError()), KORVIP_E_VERSION);
  EXPECT_NE(LogText().find("SOCK_Startup(v6): Invalid WinSock Version. WSA[2.2]"), std::string::npos);
  // Pairs with the successful Startup of this test. The refused one needs no Cleanup, and the one
  // from SetUp is matched in TearDown.
  EXPECT_EQ(KorvIP_SOCK_Cleanup(), 0);
}

// Checks the order of the groups and not an order within them, since the latter belongs to the
// resolver. The host file mixes the families on purpose, and writes one link-local address in
// capitals so that a prefix test on the raw text would miss it.
TEST_F(IpLib, ResolveOrdersGlobalThenLinkLocalIpv6ThenIpv4) {
  if (!Root()) GTEST_SKIP() << "needs a mount namespace for a host file";
  const std::string hosts =
      "10.0.0.1 mixed.test\n"
      "fe80::1 mixed.test\n"
      "2001:db8::1 mixed.test\n"
      "10.0.0.2 mixed.test\n"
      "FE80::2 mixed.test\n"
      "2001:db8::2 mixed.test\n";
  const int rc = WithHosts(hosts, [] {
    // The resolver's own order of the addresses, to compare the groups with.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo returns an entry for each type, and the addresses would
    // show up several times.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    CHILD_CHECK(getaddrinfo("mixed.test", nullptr, &hints, &res) == 0);
    std::vector<std::string> g6, l6, v4;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      char h[NI_MAXHOST];
      getnameinfo(ai->ai_addr, ai->ai_addrlen, h, sizeof h, nullptr, 0, NI_NUMERICHOST);
      std::string t = h;
      (t.find(':') == std::string::npos ? v4 : (t.rfind("fe80", 0) == 0 ? l6 : g6)).push_back(t);
    }
    freeaddrinfo(res);
    // Makes sure that the resolver delivered all six addresses, otherwise the comparison below
    // could hold without testing every group.
    CHILD_CHECK(g6.size() == 2 && l6.size() == 2 && v4.size() == 2);
    std::vector<std::string> expected = g6;
    expected.insert(expected.end(), l6.begin(), l6.end());
    expected.insert(expected.end(), v4.begin(), v4.end());

    ListPtr list(Korv_StringList());
    // The third argument selects the output: with 0 the second argument is a string list that gets
    // all addresses, with 1 it is a text buffer that gets the first one alone.
    CHILD_CHECK(KorvIP_SOCK_GetIPAddrFromHost("mixed.test", list.get(), 0, nullptr) == 1);
    CHILD_CHECK(ListOf(list.get()) == expected);
    char first[KORVIP_ADDR_MAX];
    CHILD_CHECK(KorvIP_SOCK_GetIPAddrFromHost("mixed.test", first, 1, nullptr) == 1);
    CHILD_CHECK(first == expected.front());
    // Names with one family only.
    CHILD_CHECK(KorvIP_SOCK_GetIPAddrFromHost("127.0.0.1", first, 1, nullptr) == 1);
    CHILD_CHECK(std::string(first) == "127.0.0.1");
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// A name that does not resolve fails every call that resolves one, and the
// caller learns which of the two it was: the name server said there is no
// such name, or no name server could be asked (try again later). Each in
// the resolver's own words, and its code in the documented log line.
TEST_F(IpLib, ANameThatDoesNotResolveSaysWhetherItIsUnknownOrTheResolverUnreachable) {
  if (!Root()) GTEST_SKIP() << "needs namespaces for a resolver of the test's own";
  // One failure in its two numberings: code is what the library leaves as the last error, gai is
  // what getaddrinfo returned.
  struct Case {
    bool serving;
    int32_t code;
    int gai;
  };
  for (const Case c : {Case{true, KORVIP_WSAHOST_NOT_FOUND, EAI_NONAME}, Case{false, KORVIP_WSATRY_AGAIN, EAI_AGAIN}}) {
    SCOPED_TRACE(c.serving ? "no such name" : "no name server");
    const int rc = WithResolver(c.serving, [&] {
      const std::string words = ::gai_strerror(c.gai);
      // Common end of the log lines. RtnCode carries getaddrinfo's own result and ErrCode the
      // library's code, so both numberings can be found in the log.
      const std::string tail = "(nosuch-host.invalid). RtnCode = " + std::to_string(c.gai) +
                               ". ErrCode = " + std::to_string(c.code) + ".";
      char buf[KORVIP_ADDR_MAX] = "unchanged";
      CHILD_CHECK(KorvIP_SOCK_GetIPAddrFromHost("nosuch-host.invalid", buf, 1, &log_) == 0);
      CHILD_CHECK(static_cast<int32_t>(KorvGetLastError()) == c.code);
      CHILD_CHECK(KorvIP_ErrorText(c.code) == words);
      // A failed call leaves the caller's buffer as it was.
      CHILD_CHECK(std::string(buf) == "unchanged");
      CHILD_CHECK(LogText().find("SOCK_GetIPAddrFromHost(v6): Fail in getaddrinfo" + tail) != std::string::npos);
      int s = -1;
      CHILD_CHECK(KorvIP_SOCK_Connect(&s, KORVIP_PROTO_TCP, "nosuch-host.invalid", 1, 100, nullptr, &log_) == 0);
      CHILD_CHECK(static_cast<int32_t>(KorvGetLastError()) == c.code && s == -1);
      CHILD_CHECK(LogText().find("SOCK_Connect(v6): Fail in getaddrinfo" + tail) != std::string::npos);
      // Sendto meets the same failure while resolving: it returns 0, as for a failed delivery, and
      // not the -1 it gives for bad arguments.
      CHILD_CHECK(KorvIP_SOCK_Sendto(nullptr, 2, "nosuch-host.invalid", 9, nullptr, nullptr, "x", 1, &log_) == 0);
      CHILD_CHECK(static_cast<int32_t>(KorvGetLastError()) == c.code);
      // A name the server holds still resolves beside it.
      CHILD_CHECK(!c.serving || KorvIP_SOCK_GetIPAddrFromHost("ns.invalid", buf, 1, &log_) == 1);
      // The form "!serving || check" skips the check in the case without a server, where
      // ns.invalid cannot resolve either.
      CHILD_CHECK(!c.serving || std::string(buf) == "127.0.0.53");
      return 0;
    });
    // The child shares the log file with the parent, so its lines can be printed here to explain a
    // failed code.
    EXPECT_EQ(rc, 0) << LogText();
  }
  // The two are told apart in words, not only in numbers.
  // (Each text is kept before the next call: the thread's next call reuses its room.)
  const std::string unknown = KorvIP_ErrorText(KORVIP_WSAHOST_NOT_FOUND);
  const std::string again = KorvIP_ErrorText(KORVIP_WSATRY_AGAIN);
  EXPECT_NE(unknown, again);
}

TEST_F(IpLib, ResolveFailures) {
  char buf[KORVIP_ADDR_MAX] = "unchanged";
  // A missing name, an empty name and a missing output buffer are all refused with 0. The last
  // call uses a name that normally resolves, so that the refusal is due to the null buffer.
  EXPECT_EQ(KorvIP_SOCK_GetIPAddrFromHost(nullptr, buf, 1, &log_), 0);
  EXPECT_EQ(static_cast<int32_t>(KorvGetLastError()), KORVIP_E_RESOLVE_ARGS);
  EXPECT_EQ(KorvIP_SOCK_GetIPAddrFromHost("", buf, 1, &log_), 0);
  EXPECT_EQ(KorvIP_SOCK_GetIPAddrFromHost("localhost", nullptr, 1, &log_), 0);
}

// What a line an operator reads says of a code left in the last error: the
// system's own words (getaddrinfo's, the socket error's), never the number
// of the socket layer the callers count in.
TEST_F(IpLib, ErrorTextsAreTheSystemsOwnWords) {
  const struct {
    int32_t code;
    // Kept as a std::string because strerror may reuse its buffer for the next text, and the table
    // holds several at once.
    std::string text;
  } cases[] = {
      {KORVIP_WSAHOST_NOT_FOUND, ::gai_strerror(EAI_NONAME)},
      {KORVIP_WSATRY_AGAIN, ::gai_strerror(EAI_AGAIN)},
      {KORVIP_WSANO_RECOVERY, ::gai_strerror(EAI_FAIL)},
      {KORVIP_WSAECONNREFUSED, std::strerror(ECONNREFUSED)},
      {KORVIP_WSAETIMEDOUT, std::strerror(ETIMEDOUT)},
      {KORVIP_WSAEHOSTUNREACH, std::strerror(EHOSTUNREACH)},
      {10048, std::strerror(EADDRINUSE)},
      {ENOENT, std::strerror(ENOENT)},
      {KORVIP_E_NO_ADDRESS, "the name has no address"},
  };
  // Three kinds of code go through the same function: the socket layer's numbers such as 10048,
  // plain errno values such as ENOENT, and the library's own, which have a text of their own.
  for (const auto& c : cases) {
    EXPECT_EQ(KorvIP_ErrorText(c.code), c.text) << c.code;
    EXPECT_EQ(std::string(KorvIP_ErrorText(c.code)).find("1100"), std::string::npos);
  }
}

TEST_F(IpLib, ConnectToClosedAndListeningPorts) {
  // Closed: refused at once.
  int s = -1;
  char addr[KORVIP_ADDR_MAX] = "";
  const int closed = ClosedPort();
  auto t0 = Clock::now();
  EXPECT_EQ(KorvIP_SOCK_Connect(&s, KORVIP_PROTO_TCP, "127.0.0.1", closed, 3000, addr, &log_), 0);
  // The time-out is 3000 ms, so ending below 1000 ms shows that the refusal was reported when it
  // came and not after the wait.
  EXPECT_LT(MsSince(t0), 1000);
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORVIP_WSAECONNREFUSED));
  EXPECT_EQ(s, -1);
  const std::string text = LogText();
  EXPECT_NE(text.find("SOCK_Connect(v6): ---------- Connect Start. [127.0.0.1-" + std::to_string(closed) + "]"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("SOCK_Connect(v6): ---------- Shutdown End. [127.0.0.1-"), std::string::npos);

  // Listening: connected, non-blocking, and data flows both ways.
  for (int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET6 && !HaveIpv6Loopback()) continue;
    SCOPED_TRACE(family);
    Listener l(family);
    const char* host = family == AF_INET ? "127.0.0.1" : "::1";
    // Success is 1, a failed connection 0 and bad arguments -1. On success the caller owns the
    // socket and must close it.
    ASSERT_EQ(KorvIP_SOCK_Connect(&s, KORVIP_PROTO_TCP, host, l.port, 3000, addr, &log_), 1);
    // addr receives the numeric address that was connected to.
    EXPECT_STREQ(addr, host);
    EXPECT_TRUE(::fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(s, F_GETFD) & FD_CLOEXEC);
    // Does not wait: the kernel had completed the handshake before Connect returned 1, so the
    // connection is already in the queue.
    int peer = ::accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::send(s, "ping", 4, 0), 4);
    EXPECT_EQ(Recv(peer), "ping");
    ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
    EXPECT_EQ(Recv(s), "pong");
    ::close(peer);
    ::close(s);
  }
  // These calls fail on their arguments, before an attempt to connect: no place for the socket, an
  // unknown protocol, an empty host. Hence -1 and not 0.
  EXPECT_EQ(KorvIP_SOCK_Connect(nullptr, 1, "127.0.0.1", 1, 100, nullptr, &log_), -1);
  EXPECT_EQ(static_cast<int32_t>(KorvGetLastError()), KORVIP_E_CONNECT_ARGS);
  EXPECT_EQ(KorvIP_SOCK_Connect(&s, 3, "127.0.0.1", 1, 100, nullptr, &log_), -1);
  EXPECT_EQ(KorvIP_SOCK_Connect(&s, 1, "", 1, 100, nullptr, &log_), -1);
  // (A name that does not resolve: ANameThatDoesNotResolve... above.)
}

TEST_F(IpLib, ConnectGivesUpAfterItsTimeOut) {
  // A listener with a full queue: further handshakes get no answer.
  Listener l(AF_INET, 0);
  int first = -1;
  // On Linux a backlog of 0 still lets one connection wait. This one takes that place and is not
  // accepted, so the queue stays full for the second attempt.
  ASSERT_EQ(KorvIP_SOCK_Connect(&first, KORVIP_PROTO_TCP, "127.0.0.1", l.port, 2000, nullptr, &log_), 1);
  int s = -1;
  const auto t0 = Clock::now();
  EXPECT_EQ(KorvIP_SOCK_Connect(&s, KORVIP_PROTO_TCP, "127.0.0.1", l.port, 500, nullptr, &log_), 0);
  const long ms = MsSince(t0);
  // The bounds lie around the 500 ms asked for: a little below for timer rounding, well above for
  // a busy machine. An immediate error would miss the lower one.
  EXPECT_GE(ms, 450);
  EXPECT_LT(ms, 1500);
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORVIP_WSAETIMEDOUT));
  EXPECT_NE(LogText().find("SOCK_Connect(v6): Fail in WSAWaitForMultipleEvents(127.0.0.1-"), std::string::npos);
  ::close(first);
}

TEST_F(IpLib, ConnectFallsBackToTheNextAddress) {
  if (!Root()) GTEST_SKIP() << "needs a mount namespace for a host file";
  if (!HaveIpv6Loopback()) GTEST_SKIP() << "no ::1";
  const int rc = WithHosts("::1 both.test\n127.0.0.1 both.test\n", [] {
    // Listen on whichever address the resolver gives second.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // The service "1" is just a placeholder; the call serves to learn in which order the resolver
    // returns the two addresses.
    CHILD_CHECK(getaddrinfo("both.test", "1", &hints, &res) == 0);
    CHILD_CHECK(res && res->ai_next);
    // Must be read before freeaddrinfo releases the list.
    const int secondFamily = res->ai_next->ai_family;
    freeaddrinfo(res);
    // The same port number on the first address has no listener: refused.
    Listener l(secondFamily);
    int s = -1;
    char addr[KORVIP_ADDR_MAX] = "";
    // The listener is on the second address alone, so success means that the refusal by the first
    // did not end the call.
    CHILD_CHECK(KorvIP_SOCK_Connect(&s, KORVIP_PROTO_TCP, "both.test", l.port, 2000, addr, nullptr) == 1);
    CHILD_CHECK(std::string(addr) == (secondFamily == AF_INET ? "127.0.0.1" : "::1"));
    ::close(s);
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(IpLib, DatagramsOverOwnAndRecordSockets) {
  // Arguments are protocol, port, wait time in milliseconds, backlog and bind address. Port 0 lets
  // the system choose, and "ADDR_ANY" is stored as a null bindAddr, meaning no particular address.
  RecPtr rec(KorvIP_SOCK_AllocSvrParam(KORVIP_PROTO_UDP, 0, 1000, 0, "ADDR_ANY", &log_));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->bindAddr, nullptr);
  const int n = KorvIP_SOCK_CreateNotListenSocket(rec.get(), &log_);
  ASSERT_GE(n, 1);
  EXPECT_EQ(rec->count, n);
  int v4 = -1, v6 = -1;
  // Sorts the sockets by family. v6 stays -1 on a machine without IPv6, and the IPv6 steps below
  // are then skipped.
  for (int i = 0; i < rec->count; ++i) (LocalFamily(rec->sockets[i]) == AF_INET ? v4 : v6) = rec->sockets[i];
  ASSERT_GE(v4, 0);
  const int port = LocalPort(v4);
  if (v6 >= 0) {
    EXPECT_EQ(LocalPort(v6), port) << "both families on the port the first one got";
  }

  // A temporary socket per try.
  char addr[KORVIP_ADDR_MAX] = "";
  int isV4 = -1;
  const char data[] = {'\0', 'a', 'b'};  // a block may begin with a zero byte
  // With no record, Sendto makes a socket for this call. The length is given explicitly, so the
  // leading zero byte does not end the data.
  ASSERT_EQ(KorvIP_SOCK_Sendto(nullptr, KORVIP_PROTO_UDP, "127.0.0.1", port, addr, &isV4, data, 3, &log_), 1);
  EXPECT_STREQ(addr, "127.0.0.1");
  EXPECT_EQ(isV4, 1);
  EXPECT_EQ(Recv(v4), std::string(data, 3));

  // The record's socket of the destination's family.
  if (v6 >= 0) {
    ASSERT_EQ(KorvIP_SOCK_Sendto(rec.get(), KORVIP_PROTO_UDP, "::1", port, addr, &isV4, "six", 3, &log_), 1);
    EXPECT_STREQ(addr, "::1");
    EXPECT_EQ(isV4, 0);
    sockaddr_in6 from{};
    socklen_t flen = sizeof from;
    char buf[16];
    pollfd p{v6, POLLIN, 0};
    // The socket v6 is sender and receiver here: the record's IPv6 socket sends to its own port.
    // Polling first turns a lost datagram into a failure instead of an endless recvfrom.
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    ASSERT_EQ(::recvfrom(v6, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen), 3);
    // A temporary socket would have got another port from the system, so an equal source port
    // proves that the record's socket was used.
    EXPECT_EQ(ntohs(from.sin6_port), port) << "sent from the record's own socket";
  }

  // Bad arguments.
  struct Bad {
    int protocol;
    const char* server;
    const void* data;
    int length;
    int code;
  };
  for (const Bad& b : {Bad{3, "127.0.0.1", "x", 1, KORVIP_E_PROTOCOL}, Bad{2, nullptr, "x", 1, KORVIP_E_NO_SERVER},
                       Bad{2, "", "x", 1, KORVIP_E_NO_SERVER}, Bad{2, "127.0.0.1", nullptr, 1, KORVIP_E_NO_DATA},
                       Bad{2, "127.0.0.1", "x", 0, KORVIP_E_NO_DATA}}) {
    EXPECT_EQ(KorvIP_SOCK_Sendto(nullptr, b.protocol, b.server, port, nullptr, nullptr, b.data, b.length, &log_), -1);
    EXPECT_EQ(static_cast<int32_t>(KorvGetLastError()), b.code);
  }
}

TEST_F(IpLib, StreamBlockToAListener) {
  Listener l(AF_INET);
  std::string got;
  // Reads until recv returns 0, which happens once Sendto has closed its connection. The join
  // below therefore also shows that the connection does not stay open.
  std::thread server([&] {
    int c = ::accept(l.fd, nullptr, nullptr);
    char buf[256];
    ssize_t n;
    while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(c);
  });
  // Far more than one read of 256 bytes takes, so the block arrives in many pieces and must still
  // be complete and in order.
  const std::string block(100000, 'z');
  EXPECT_EQ(KorvIP_SOCK_Sendto(nullptr, KORVIP_PROTO_TCP, "127.0.0.1", l.port, nullptr, nullptr, block.data(),
                               static_cast<int>(block.size()), &log_),
            1);
  // Only the server thread touches got until here; the join makes it visible to this thread
  // without a lock.
  server.join();
  EXPECT_EQ(got, block);
  EXPECT_EQ(KorvIP_SOCK_Sendto(nullptr, KORVIP_PROTO_TCP, "127.0.0.1", ClosedPort(), nullptr, nullptr, "x", 1, &log_),
            0);
}

TEST_F(IpLib, ListenAndAccept) {
  RecPtr rec(KorvIP_SOCK_AllocSvrParam(KORVIP_PROTO_TCP, 0, 1500, 5, nullptr, &log_));
  ASSERT_TRUE(rec);
  // Unused slots hold -1. This is checked before sockets are created, so that a slot is not
  // mistaken for descriptor 0.
  for (int i = 0; i < KORVIP_SOCK_SLOTS; ++i) ASSERT_EQ(rec->sockets[i], -1);
  const int n = KorvIP_SOCK_CreateListenSocket(rec.get(), &log_);
  ASSERT_GE(n, 1);
  const int port = LocalPort(rec->sockets[0]);
  // The system picks the port for the first socket, and the other families must follow it, so that
  // clients need to know just one number.
  for (int i = 1; i < n; ++i) EXPECT_EQ(LocalPort(rec->sockets[i]), port);

  // Nothing comes: the wait time passes.
  int s = -1;
  char peer[KORVIP_ADDR_MAX] = "";
  auto t0 = Clock::now();
  // Accept_Socket counts differently from Connect: 0 means a client was accepted, 1 that the wait
  // time passed, -1 that it could not wait at all. The time comes from the record, 1500 ms here.
  EXPECT_EQ(KorvIP_SOCK_Accept_Socket(&s, rec.get(), peer, &log_), 1);
  const long ms = MsSince(t0);
  EXPECT_GE(ms, 1450);
  EXPECT_LT(ms, 2500);

  // One client per family.
  std::vector<const char*> hosts{"127.0.0.1"};
  if (n > 1 && HaveIpv6Loopback()) hosts.push_back("::1");
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    int c = -1;
    // Connect and accept can run one after the other in one thread, because the kernel completes
    // the handshake while the client waits in the listen queue.
    ASSERT_EQ(KorvIP_SOCK_Connect(&c, KORVIP_PROTO_TCP, host, port, 2000, nullptr, &log_), 1);
    ASSERT_EQ(KorvIP_SOCK_Accept_Socket(&s, rec.get(), peer, &log_), 0);
    EXPECT_STREQ(peer, host);
    EXPECT_FALSE(::fcntl(s, F_GETFL) & O_NONBLOCK) << "accepted sockets block";
    ASSERT_EQ(::send(c, "hello", 5, 0), 5);
    EXPECT_EQ(Recv(s), "hello");
    ::close(s);
    ::close(c);
  }
  const std::string text = LogText();
  for (const char* line :
       {"Create_ListenSocket(v6): socket() Success. [Addr:", "[Wait:INADDR_ANY,IN6ADDR_ANY_INIT]",
        "Create_ListenSocket(v6): listen() Success.", "Create_ListenSocket(v6): ai_family[ AF_INET ].",
        "Accept_Socket(v6): accept() request(from 127.0.0.1) Received."})
    EXPECT_NE(text.find(line), std::string::npos) << line;

  // A bind address gives only its own socket.
  RecPtr one(KorvIP_SOCK_AllocSvrParam(KORVIP_PROTO_TCP, 0, 100, 5, "127.0.0.1", &log_));
  ASSERT_STREQ(one->bindAddr, "127.0.0.1");
  // Exactly one socket, where a record without a bind address may get one per family.
  EXPECT_EQ(KorvIP_SOCK_CreateListenSocket(one.get(), &log_), 1);
  EXPECT_EQ(LocalFamily(one->sockets[0]), AF_INET);
  // A port in use cannot be listened on again.
  RecPtr busy(KorvIP_SOCK_AllocSvrParam(KORVIP_PROTO_TCP, LocalPort(one->sockets[0]), 100, 5, "127.0.0.1", &log_));
  EXPECT_EQ(KorvIP_SOCK_CreateListenSocket(busy.get(), &log_), 0);
  EXPECT_EQ(KorvGetLastError(), 10048u);

  // Records without sockets, and no record.
  RecPtr empty(KorvIP_SOCK_AllocSvrParam(KORVIP_PROTO_TCP, 0, 100, 5, nullptr, &log_));
  // This record was allocated but no socket was created for it, so there is nothing to wait on and
  // the call does not use up the wait time.
  EXPECT_EQ(KorvIP_SOCK_Accept_Socket(&s, empty.get(), peer, &log_), -1);
  EXPECT_NE(LogText().find("Accept_Socket(v6): No listen() Socket."), std::string::npos);
  EXPECT_EQ(KorvIP_SOCK_CreateListenSocket(nullptr, &log_), 0);
  EXPECT_EQ(static_cast<int32_t>(KorvGetLastError()), KORVIP_E_NO_RECORD);
  EXPECT_EQ(KorvIP_SOCK_AllocSvrParam(3, 0, 100, 5, nullptr, &log_), nullptr);
  EXPECT_EQ(static_cast<int32_t>(KorvGetLastError()), KORVIP_E_SVR_PROTOCOL);
  EXPECT_NE(LogText().find("SOCK_AllocSvrParam: Invalid Protocol Type [3]."), std::string::npos);
  // Freeing a null record is allowed; the test passes if the call simply returns.
  KorvIP_SOCK_FreeSvrParam(nullptr);
}

// A port another socket holds in one family is not taken in the other: two owners of one
// port number would each get part of its datagrams (a call's RTP went to another call).
TEST_F(IpLib, PortHeldInOneFamilyIsNotHalfTaken) {
  for (const int family : {AF_INET, AF_INET6}) {
    const int holder = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    const int one = 1;
    if (family == AF_INET6) {
      // Without this option a wildcard IPv6 socket may claim the port for IPv4 as well, and the
      // test would no longer have a port held in a single family.
      ASSERT_EQ(::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one), 0);
    }
    // Zeroed storage means the wildcard address and port 0 in both families, so just the family
    // has to be set.
    sockaddr_storage sa{};
    socklen_t len;
    if (family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&sa)->sin_family = AF_INET;
      len = sizeof(sockaddr_in);
    } else {
      reinterpret_cast<sockaddr_in6*>(&sa)->sin6_family = AF_INET6;
      len = sizeof(sockaddr_in6);
    }
    if (::bind(holder, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
      ::close(holder);
      continue;  // no such family here
    }
    const int port = LocalPort(holder);
    RecPtr rec(KorvIP_SOCK_AllocSvrParam(KORVIP_PROTO_UDP, port, 100, 0, "ADDR_ANY", &log_));
    ASSERT_TRUE(rec);
    // The result is 0 even though the other family's port may be free: a partial success would be
    // the half-taken port this test forbids.
    EXPECT_EQ(KorvIP_SOCK_CreateNotListenSocket(rec.get(), &log_), 0) << family;
    EXPECT_EQ(KorvGetLastError(), 10048u);
    EXPECT_EQ(rec->count, 0);
    ::close(holder);
    // Once free, the record takes the port in every family.
    RecPtr again(KorvIP_SOCK_AllocSvrParam(KORVIP_PROTO_UDP, port, 100, 0, "ADDR_ANY", &log_));
    // The failed record still exists at this point. That the port can be taken now shows that its
    // attempt left no socket bound there.
    EXPECT_GE(KorvIP_SOCK_CreateNotListenSocket(again.get(), &log_), 1);
    for (int i = 0; i < again->count; ++i) EXPECT_EQ(LocalPort(again->sockets[i]), port);
  }
}

TEST_F(IpLib, SplitServerLists) {
  // The items of text are joined by "+". A port is split off after a host name or a closing
  // bracket, while a bare "::1" is all address. defaultUsed is 1 when defaultPort had to fill in.
  struct Case {
    const char* text;
    int defaultPort;
    std::vector<std::string> hosts;
    std::string portText;
    int port;
    int defaultUsed;
  };
  // Traced example: "a:110+b" gives the hosts a and b; the last item b has no port, so 110 is
  // dropped and the result is 25 with defaultUsed 1. In "a++b" the empty item is skipped and two
  // hosts remain.
  const std::vector<Case> cases = {
      {"hostA+[fe80::1]:2525", 25, {"hostA", "fe80::1"}, "2525", 2525, 0},
      {"192.168.0.10", 25, {"192.168.0.10"}, "25", 25, 1},
      {"::1", 25, {"::1"}, "25", 25, 1},
      {"[::1]", 25, {"::1"}, "25", 25, 1},
      {"mail.example.com:587", 25, {"mail.example.com"}, "587", 587, 0},
      {"a:110+b", 25, {"a", "b"}, "25", 25, 1},  // only the last item's port counts
      {"[2001:db8::1]:99+c:100", 25, {"2001:db8::1", "c"}, "100", 100, 0},
      {"host:", 25, {"host"}, "25", 25, 1},
      {"a++b", 25, {"a", "b"}, "25", 25, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ListPtr list(Korv_StringList());
    char portText[KORVIP_PORT_TEXT_MAX] = "";
    // Start values that no case expects, so an output the function did not set shows up as a
    // failure.
    int port = -1, used = -1;
    EXPECT_EQ(KorvIP_SplitAddrPort(c.text, list.get(), portText, &port, c.defaultPort, &used),
              static_cast<int>(c.hosts.size()));
    EXPECT_EQ(ListOf(list.get()), c.hosts);
    EXPECT_EQ(portText, c.portText);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(used, c.defaultUsed);
  }
  ListPtr list(Korv_StringList());
  char portText[KORVIP_PORT_TEXT_MAX];
  int port, used;
  EXPECT_EQ(KorvIP_SplitAddrPort("", list.get(), portText, &port, 25, &used), 0);
  EXPECT_EQ(KorvIP_SplitAddrPort("a", nullptr, portText, &port, 25, &used), 0);
  // A long port text is cut to the buffer.
  const std::string longer = "h:" + std::string(100, '9');
  // "h:" followed by 100 nines still counts as one host. The text keeps KORVIP_PORT_TEXT_MAX - 1
  // digits and the closing zero; the number in port is not checked, as 100 digits do not fit an
  // int.
  EXPECT_EQ(KorvIP_SplitAddrPort(longer.c_str(), list.get(), portText, &port, 25, &used), 1);
  EXPECT_EQ(std::strlen(portText), static_cast<size_t>(KORVIP_PORT_TEXT_MAX - 1));
}

TEST_F(IpLib, OwnAddressFromTheRegistryOrTheHostName) {
  char out[KORVIP_ADDR_MAX] = "";
  // A stored address wins: GetOwnIPAddr returns it without the host name playing a part.
  ASSERT_EQ(KorvIP_SetOwnIPAddr("10.1.2.3"), 1);
  ASSERT_EQ(KorvIP_GetOwnIPAddr(out), 1);
  EXPECT_STREQ(out, "10.1.2.3");
  EXPECT_EQ(KorvIP_SetOwnIPAddr(std::string(64, '1').c_str()), 0) << "longer than the value may be";

  // Placed after the registry checks so that those run without root as well.
  if (!Root()) GTEST_SKIP() << "the host-name cases need namespaces";
  struct Case {
    const char* hosts;
    const char* expected;
  };
  // A name that resolves to loopback alone: the first interface address
  // that is not, IPv4 before IPv6; loopback only with no other address.
  struct NetCase {
    const char* hosts;
    const char* addresses;  // of the namespace's one interface; null: none
    const char* expected;
  };
  for (const NetCase& c : {NetCase{"127.0.0.1 ownhost\n10.9.8.7 ownhost\n", nullptr, "10.9.8.7"},
                           NetCase{"127.0.1.1 ownhost\n", nullptr, "127.0.1.1"},
                           NetCase{"127.0.1.1 ownhost\n::1 ownhost\n", "2001:db8::9/64 192.0.2.55/24", "192.0.2.55"},
                           NetCase{"127.0.0.1 ownhost\n", "2001:db8::9/64", "2001:db8::9"}}) {
    SCOPED_TRACE(c.hosts);
    // Clears the stored address. Otherwise the result kept by the previous case would be returned
    // and the host name not looked at.
    ASSERT_EQ(KorvIP_SetOwnIPAddr(""), 1);
    const int rc = WithHosts(
        c.hosts,
        [&] {
          CHILD_CHECK(::sethostname("ownhost", 7) == 0);
          if (c.addresses) {
            // A new network namespace has just its loopback interface. A veth pair supplies
            // another without hardware; v0 must exist before addresses can be given to it.
            CHILD_CHECK(std::system("ip link add v0 type veth peer name v1 && ip link set v0 up") == 0);
            std::istringstream words(c.addresses);
            // The addresses are separated by blanks. With nodad an IPv6 address is usable at once
            // instead of staying tentative during duplicate address detection.
            for (std::string a; words >> a;)
              CHILD_CHECK(std::system(("ip addr add " + a + " dev v0 nodad").c_str()) == 0);
          }
          char iface[KORVIP_ADDR_MAX] = "";
          // Checks the interface lookup by itself: 1 if an address other than loopback was found,
          // 0 if there is none.
          CHILD_CHECK(KorvIP_GetInterfaceAddr(iface) == (c.addresses ? 1 : 0));
          char got[KORVIP_ADDR_MAX] = "";
          CHILD_CHECK(KorvIP_GetOwnIPAddr(got) == 1);
          CHILD_CHECK(std::string(got) == c.expected);
          return 0;
        },
        true);
    EXPECT_EQ(rc, 0);
    // The address found is kept in the registry.
    std::unique_ptr<korv::reg::Key> key;
    // Read in the parent after the child has ended, so the value must have reached the registry
    // itself and not just the child's memory.
    ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\Other", key),
              korv::reg::Status::Ok);
    std::string v;
    ASSERT_EQ(key->GetString("$OwnIPAddress", v), korv::reg::Status::Ok);
    EXPECT_EQ(v, c.expected);
  }
}

TEST(IpLibAddress, LoopbackForms) {
  for (const char* a : {"127.0.0.1", "127.0.1.1", "127.255.255.254", "::1", "::ffff:127.0.1.1"})
    EXPECT_EQ(KorvIP_IsLoopbackAddr(a), 1) << a;
  for (const char* a : {"128.0.0.1", "10.0.0.1", "::2", "fe80::1", "::ffff:10.0.0.1", "", "localhost", "127.0.0"})
    EXPECT_EQ(KorvIP_IsLoopbackAddr(a), 0) << a;
  EXPECT_EQ(KorvIP_IsLoopbackAddr(nullptr), 0);
}

TEST_F(IpLib, IPv6SettingIsReadOnce) {
  // Each run needs a process of its own, because the setting is cached per process and a second
  // run in the same one would see the first run's value.
  auto run = [&](bool set, uint32_t value) {
    auto child = ForkChild([&] {
      if (set) {
        std::unique_ptr<korv::reg::Key> key;
        if (korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\ProductsInfo\\ProductOption", key) !=
            korv::reg::Status::Ok)
          return 100;
        key->SetDword("IPv6Enable", value);
      }
      const int first = KorvIP_IsIPvSix();
      std::unique_ptr<korv::reg::Key> key;
      korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\ProductsInfo\\ProductOption", key);
      // Turns the stored value round after the first read, so that a second read from the registry
      // would give a different answer.
      key->SetDword("IPv6Enable", value ? 0 : 1);
      // Packs both reads into one exit code. With value 1 the cached result is 11 and a fresh read
      // would give 10; with value 0 it is 0 against 1.
      return first * 10 + KorvIP_IsIPvSix();  // the second read is the cached one
    });
    return WaitChild(child);
  };
  // Must run first: it covers the case where the value does not exist, and every run leaves one in
  // the registry.
  EXPECT_EQ(run(false, 0), 0);
  EXPECT_EQ(run(true, 1), 11);
  EXPECT_EQ(run(true, 0), 0);
}

TEST_F(IpLib, LogTargets) {
  const auto file = [](const char* name) {
    return korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", name));
  };
  // File and mutex: written under the mutex.
  KorvIpLogTarget t{};
  t.logFile = "ipcaller.log";
  t.mutexName = "IpTestLogMutex";
  t.outTID = 1;
  // A refused version is a simple way to make the library write one known line to the target.
  EXPECT_EQ(KorvIP_SOCK_Startup(0x0101, &t), 0);
  EXPECT_NE(file("ipcaller.log").find("Invalid WinSock Version"), std::string::npos);
  EXPECT_NE(file("ipcaller.log").find("[TID="), std::string::npos);

  // While another process holds the mutex the line is dropped, not waited for.
  int toParent[2];
  ASSERT_EQ(::pipe(toParent), 0);
  int toChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  auto holder = ForkChild([&] {
    // Created as owned by this child; the wait confirms that it really holds the mutex before the
    // parent is told.
    KorvHandle m = KorvXPCreateMutex(nullptr, 1, "IpTestLogMutex2");
    if (!m || KorvWaitForSingleObject(m, 1000) != KORV_WAIT_OBJECT_0) return 1;
    char c = 'x';
    if (::write(toParent[1], &c, 1) != 1) return 2;
    // Keeps the mutex until the parent has made its call. Returning earlier would release it and
    // let the line be written.
    if (::read(toChild[0], &c, 1) != 1) return 3;
    return 0;
  });
  char c;
  // Waits for the child's sign; without it the call below could run before the mutex is held.
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  t.mutexName = "IpTestLogMutex2";
  t.logFile = "ipdropped.log";
  const auto t0 = Clock::now();
  // The result is still the refusal of the version: a log line that cannot be written does not
  // change what the call returns.
  EXPECT_EQ(KorvIP_SOCK_Startup(0x0101, &t), 0);
  EXPECT_LT(MsSince(t0), 500);
  // Lets the child go. It must come before WaitChild, as the child is blocked on this byte.
  ASSERT_EQ(::write(toChild[1], "x", 1), 1);
  EXPECT_EQ(WaitChild(holder), 0);
  EXPECT_EQ(file("ipdropped.log").find("Invalid WinSock Version"), std::string::npos);

  // No target, or only the force flag: the library's own log.
  EXPECT_EQ(KorvIP_SOCK_Startup(0x0103, nullptr), 0);
  KorvIpLogTarget force{};
  force.force = 1;
  EXPECT_EQ(KorvIP_SOCK_AllocSvrParam(7, 0, 0, 0, nullptr, &force), nullptr);
  // A target that names nothing and does not force: nothing is written.
  KorvIpLogTarget quiet{};
  // The protocol numbers 7 and 9 mark which call wrote a line: 7 must appear in the library's own
  // log and 9 must not.
  EXPECT_EQ(KorvIP_SOCK_AllocSvrParam(9, 0, 0, 0, nullptr, &quiet), nullptr);
  const std::string own = file("iplibdbg.log");
  EXPECT_NE(own.find("SOCK_Startup(v6): Invalid WinSock Version."), std::string::npos);
  EXPECT_NE(own.find("Invalid Protocol Type [7]."), std::string::npos);
  EXPECT_EQ(own.find("Invalid Protocol Type [9]."), std::string::npos);
}

TEST_F(IpLib, StringList) {
  ListPtr list(Korv_StringList());
  EXPECT_EQ(Korv_StringList_NextString(list.get()), nullptr);
  ASSERT_EQ(Korv_StringList_Add(list.get(), "a"), 1);
  ASSERT_EQ(Korv_StringList_Add(list.get(), "b"), 1);
  ASSERT_EQ(Korv_StringList_Add(list.get(), "c"), 1);
  // A null string is refused and not stored, so the count stays at 3.
  EXPECT_EQ(Korv_StringList_Add(list.get(), nullptr), 0);
  EXPECT_EQ(Korv_StringList_Count(list.get()), 3);
  EXPECT_STREQ(Korv_StringList_NextString(list.get()), "a");
  EXPECT_STREQ(Korv_StringList_GetString(list.get(), 1), "b");
  // GetString moves the position that NextString uses: after reading index 1 the next string is
  // "c", not "b". Code that mixes the two calls on one list must allow for this.
  EXPECT_STREQ(Korv_StringList_NextString(list.get()), "c");
  EXPECT_EQ(Korv_StringList_NextString(list.get()), nullptr);
  // Valid indexes run from 0 to count - 1, so with three strings index 3 is already out of range
  // and gives null.
  EXPECT_EQ(Korv_StringList_GetString(list.get(), 3), nullptr);
}

}  // namespace
