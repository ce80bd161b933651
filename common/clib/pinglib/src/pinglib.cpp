// ICMP / ICMPv6 echo to many hosts at once: one send thread, one receive
// thread per address family, an end event that every thread watches.
#include "pinglib.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "clibutil/errcode.h"
#include "korv/sync.h"

namespace {

constexpr const char* kStopEventName = "KorvaneServiceStopEvent";
constexpr const char* kRegRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
// The 8-byte ICMP header, then four 32-bit fields: target index at offset 8, send time at 12, send
// thread ID at 16, run start at 20. BuildRequest and HandlePacket must agree on these offsets.
constexpr size_t kRequestSize = 24;
constexpr size_t kMaxLogLine = 1023;
constexpr uint8_t kEchoRequest4 = 8, kEchoReply4 = 0;
constexpr uint8_t kEchoRequest6 = 128, kEchoReply6 = 129;

// Milliseconds of a clock that setting the wall time does not move, cut to 32 bits. The value
// wraps after about 49.7 days, so only differences between two readings mean anything.
uint32_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint32_t ThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// One's complement sum over big-endian 16-bit words; an odd last byte counts as a high byte. The
// bytes 08 00 00 01 sum to 0x0801 and give 0xF7FE. Summed again with F7FE included the total is
// 0xFFFF and the result 0, which is how HandlePacket checks a message.
uint16_t Checksum(const uint8_t* data, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (len & 1) sum += static_cast<uint32_t>(data[len - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void Put32Net(uint8_t* p, uint32_t v) {
  uint32_t n = htonl(v);
  std::memcpy(p, &n, 4);
}
uint32_t Get32Net(const uint8_t* p) {
  uint32_t n;
  std::memcpy(&n, p, 4);
  return ntohl(n);
}
// Host byte order is enough here: the other side only echoes these bytes, and the same process
// reads them back.
void Put32Host(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t Get32Host(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::string NumericAddress(const sockaddr* sa, socklen_t len) {
  char host[NI_MAXHOST];
  if (getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "?";
  return host;
}

struct Address {
  sockaddr_storage sa{};
  socklen_t len = 0;
  int family = 0;
  std::string text;
};

struct Target {
  std::string name;
  // Each pass sends to every address in this list, and the first reply from any one of them
  // settles the whole target.
  std::vector<Address> addrs;
  bool resolved = false;
};

// The descriptor of an ICMP socket and how it was opened.
struct IcmpSocket {
  int fd = -1;
  bool raw = false;
  uint16_t ident = 0;  // identifier that replies to this socket carry
};

}  // namespace

// State of a single run: Create, Begin once, Wait, End, Free. Targets, settings and sockets are
// filled in before the threads that read them start, so they need no lock. resultMutex guards the
// results and both counts while threads run; runMutex guards the number of running threads.
struct KS_PING {
  // Settings.
  std::vector<Target> targets;
  int pauseRequestMs = 0;
  int pausePassMs = 1;
  int passes = 0;
  KS_PING_CALLBACK callback = nullptr;
  void* callbackValue = nullptr;

  // Log target (copied).
  bool hasLog = false;
  // When set, lines go straight to this handle, and the log file and its mutex are not used.
  KorvLogHandle hLog = nullptr;
  KorvHandle logMutex = nullptr;
  // True only for a mutex created here from a name; a handle passed in by the caller is not closed
  // by KS_Ping_Free.
  bool ownLogMutex = false;
  std::string logFile;
  int32_t outPID = 0, outTID = 0, outMSec = 0;

  // Run state.
  IcmpSocket v4, v6;
  int endFd = -1;  // eventfd: readable once the run is to end (never drained)
  std::atomic<bool> begun{false};
  std::vector<std::thread> threads;
  std::mutex runMutex;
  std::condition_variable runCv;
  int running = 0;

  std::mutex resultMutex;
  std::vector<KS_PING_RESULT> results;
  // Counts targets, not addresses. It is fixed before the threads start; the run is complete once
  // replyCount reaches it.
  int resolvedCount = 0;
  int replyCount = 0;
  // Starts at -1 so that no sequence number, not even 0, is accepted before the first pass.
  std::atomic<int> currentPass{-1};

  // Together with sendStart this marks a request as belonging to this run. Raw sockets of one
  // process share an identifier, so the identifier alone cannot tell two runs apart.
  uint32_t sendThreadId = 0;
  uint32_t sendStart = 0;
  std::atomic<bool> sendReady{false};

  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void SetEnd() {
    const uint64_t one = 1;
    (void)!::write(endFd, &one, sizeof one);
  }
  // A zero timeout makes this a pure query. Nothing reads the eventfd, so once set it stays set
  // for every thread that asks.
  bool EndSet() const {
    pollfd p{endFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
};

namespace {

// Keeps the low 16 bits, the width of the ICMP identifier: process 70000 yields 4464.
uint16_t ProcessIdent() { return static_cast<uint16_t>(::getpid() & 0xFFFF); }

// A run's replies come in a burst, one per target: the system's default
// receive buffer holds a few hundred and drops the rest, which would read
// as hosts that did not answer. A raw socket also sees the echo requests
// going out on loopback; the filter keeps them out of that buffer.
void TuneIcmpSocket(int fd, int family, bool raw) {
  const int size = 8 << 20;
  // The forced variant may exceed the system's limit but needs a privilege; the plain option is
  // the fallback and is capped by that limit.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (raw && family == AF_INET) {
    constexpr int kIcmpFilter = 1;        // ICMP_FILTER of the raw ICMP socket
    // Each set bit of the mask drops the ICMP type of that number, so bit 8 drops type 8 and lets
    // the replies, type 0, through.
    const uint32_t dropped = 1u << 8;     // echo requests
    (void)::setsockopt(fd, SOL_RAW, kIcmpFilter, &dropped, sizeof dropped);
  } else if (raw && family == AF_INET6) {
    icmp6_filter f;
    ICMP6_FILTER_SETPASSALL(&f);
    ICMP6_FILTER_SETBLOCK(ICMP6_ECHO_REQUEST, &f);
    (void)::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &f, sizeof f);
  }
}

// Opens the socket of one family: raw where allowed, else an ICMP datagram
// socket with an identifier of its own.
int OpenIcmpSocket(int family, int protocol, IcmpSocket& out) {
  out = IcmpSocket{};
  int fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
  if (fd >= 0) {
    out.fd = fd;
    out.raw = true;
    out.ident = ProcessIdent();
    TuneIcmpSocket(fd, family, true);
    return 0;
  }
  // Kept because the next socket call overwrites errno. If both attempts fail, the caller gets the
  // reason the raw socket was refused.
  const int rawErr = errno;
  fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
  if (fd < 0) return rawErr;
  // Datagram sockets deliver replies by identifier, and the system lets two
  // sockets bind the same one; a free one chosen by the system is ours alone.
  sockaddr_storage ss{};
  socklen_t len = 0;
  ss.ss_family = static_cast<sa_family_t>(family);
  len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // The address is all zero apart from its family, so the port is 0 and the system picks the
  // identifier; getsockname then reads it back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  TuneIcmpSocket(fd, family, false);
  out.fd = fd;
  out.raw = false;
  // For an ICMP datagram socket the port field holds the echo identifier, in network byte order.
  out.ident = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

void CloseSocket(IcmpSocket& s) {
  if (s.fd >= 0) ::close(s.fd);
  // Back to fd -1, so closing twice does nothing and KS_Ping_Free can tell that no socket is left.
  s = IcmpSocket{};
}

// Waits for the stop or the end event at most ms; true when one is set.
bool PauseWatching(KS_PING* p, korv::NamedEvent* stop, int ms, bool* failed) {
  *failed = false;
  korv::FdWaitable end(p->endFd);
  std::vector<korv::Waitable*> objs{&end};
  if (stop) objs.push_back(stop);
  size_t index = 0;
  korv::WaitResult r = korv::WaitAny(objs, static_cast<uint32_t>(ms), &index);
  if (r == korv::WaitResult::Timeout) return false;
  // A failed wait also returns true: the caller has to leave its loop either way, and the flag
  // only selects the return code.
  if (r == korv::WaitResult::Failed) *failed = true;
  return true;
}

bool StopOrEnd(KS_PING* p, korv::NamedEvent* stop) { return p->EndSet() || (stop && stop->IsSet()); }

// Fills one echo request. The pass number is the sequence and the index names the target, so a
// reply can be matched without comparing addresses; the one that answers may differ from the one
// that was pinged.
void BuildRequest(KS_PING* p, int family, const IcmpSocket& s, uint16_t seq, uint32_t index, uint8_t* buf) {
  std::memset(buf, 0, kRequestSize);
  buf[0] = family == AF_INET ? kEchoRequest4 : kEchoRequest6;
  buf[1] = 0;
  Put16(buf + 4, s.ident);
  Put16(buf + 6, seq);
  Put32Net(buf + 8, index);
  Put32Host(buf + 12, NowMs());
  Put32Host(buf + 16, p->sendThreadId);
  Put32Host(buf + 20, p->sendStart);
  // Has to come last: the sum covers all 24 bytes, with the checksum field itself still zero.
  if (family == AF_INET) Put16(buf + 2, Checksum(buf, kRequestSize));  // the system fills ICMPv6's
}

// Body of the send thread. Each pass sends to the targets still without a reply, then pauses. The
// run ends when no such target is left, when the stop or end event is set, or after the last pass.
// Two passes over three silent targets with a request pause of 100 and a pass pause of 300 take
// about 2 * (3 * 100 + 300) = 1200 ms.
int SendPings(KS_PING* p) {
  p->Log("SendPings begin PID=[0x%08X]", static_cast<unsigned>(::getpid()));
  std::unique_ptr<korv::NamedEvent> stop = korv::NamedEvent::Open(kStopEventName);
  if (!stop) {
    // Outside the service there is no stop event: the run still ends by its
    // passes or by KS_Ping_End.
    p->Log("Failed to open event.(LE:%d, name:%s)", errno, kStopEventName);
  }
  int rc = KS_PING_TIMEDOUT;
  bool failed = false;
  const int count = static_cast<int>(p->targets.size());
  for (int r = 0; r < p->passes; ++r) {
    p->currentPass.store(r);
    bool sent = false;
    bool retryLogged = false;
    for (int i = 0; i < count; ++i) {
      if (StopOrEnd(p, stop.get())) {
        rc = 0;
        goto done;
      }
      uint8_t status;
      {
        // Held only to copy the status, so the receive threads are not blocked while requests go
        // out or during the pauses.
        std::lock_guard lk(p->resultMutex);
        status = p->results[static_cast<size_t>(i)].status;
      }
      // Skips targets that have answered as well as those that Resolve marked as unresolved.
      if (status != KS_PING_NO_REPLY) continue;
      if (r > 0 && !retryLogged) {
        p->Log("  ... ICMP receive timeout. retry=[%d]", r);
        retryLogged = true;
      }
      sent = true;
      for (const Address& a : p->targets[static_cast<size_t>(i)].addrs) {
        const IcmpSocket& s = a.family == AF_INET ? p->v4 : p->v6;
        if (s.fd < 0) continue;
        if (r == 0)
          p->Log("  ping(%s) start...", a.text.c_str());
        else
          p->Log("  ping(%s) timeout. retry start...", a.text.c_str());
        uint8_t req[kRequestSize];
        BuildRequest(p, a.family, s, static_cast<uint16_t>(r), static_cast<uint32_t>(i), req);
        // A failed send is only logged. The target keeps its no-reply status and gets another
        // request in the next pass, if there is one.
        if (::sendto(s.fd, req, sizeof req, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a.sa), a.len) < 0)
          p->Log("  sendto(%s) failed (LE:%d)", a.family == AF_INET ? "v4" : "v6", errno);
      }
      // The pause follows each target, not each address: a target with an IPv4 and an IPv6 address
      // gets both requests back to back.
      if (p->pauseRequestMs >= 1 && PauseWatching(p, stop.get(), p->pauseRequestMs, &failed)) {
        rc = failed ? -1 : 0;
        goto done;
      }
    }
    if (!sent) {
      rc = 0;
      goto done;
    }
    // The last pass is followed by this pause too, which gives its replies the same time to arrive
    // as those of earlier passes.
    if (PauseWatching(p, stop.get(), p->pausePassMs, &failed)) {
      rc = failed ? -1 : 0;
      goto done;
    }
  }
done:
  if (failed) p->Log("Failed to wait events.(code:%d, LE:%d)", -1, errno);
  // Every way out passes here. The receive threads poll without a timeout and would otherwise wait
  // forever for hosts that stay silent.
  p->SetEnd();
  p->Log("SendPings end (LE:%d)", rc);
  return rc;
}

// Reads one reply; what the family's socket delivers is an ICMP message,
// behind an IPv4 header on a raw IPv4 socket.
void HandlePacket(KS_PING* p, int family, const IcmpSocket& s, const uint8_t* data, size_t n, const std::string& from) {
  const uint8_t* icmp = data;
  size_t len = n;
  if (family == AF_INET && s.raw) {
    if (n < 1 || data[0] < 0x40 || data[0] > 0x4F) return;
    // The low half of the first byte is the header length in 32-bit words: 0x45 gives 5 * 4 = 20
    // bytes, the minimum. Options make it longer, so the ICMP part cannot be assumed to start at
    // 20.
    const size_t hl = static_cast<size_t>(data[0] & 0x0F) * 4;
    if (hl < 20 || n < hl + 4) return;
    icmp = data + hl;
    len = n - hl;
  }
  if (len < 4) return;
  // A message with a correct checksum field sums to 0. For ICMPv6 the system does this check
  // itself.
  if (family == AF_INET && Checksum(icmp, len) != 0) return;
  const uint8_t type = icmp[0];
  const uint8_t expected = family == AF_INET ? kEchoReply4 : kEchoReply6;
  if (type != expected) {
    p->Log("  --> ICMP received from %s(byte:%d type:%d)", from.c_str(), static_cast<int>(n), type);
    return;
  }
  // Must precede the reads below, which reach up to byte 23 of the message.
  if (len < kRequestSize) return;
  if (Get16(icmp + 4) != s.ident) return;
  if (Get32Host(icmp + 16) != p->sendThreadId || Get32Host(icmp + 20) != p->sendStart) return;
  const uint16_t seq = Get16(icmp + 6);
  // A sequence above the current pass has not been sent yet. Late replies still count: during pass
  // 2 a reply with sequence 0 or 1 is accepted.
  if (static_cast<int>(seq) > p->currentPass.load()) return;
  const uint32_t index = Get32Net(icmp + 8);
  // The index comes from the packet, so it is checked before it selects an entry in results.
  if (index >= p->targets.size()) {
    p->Log("  reply packet index not matched( received:0x%04X).", index);
    return;
  }
  // The send time travels in the packet, so the delay belongs to the request that was answered,
  // not to the first one. Unsigned subtraction survives the clock's wrap: sent at 0xFFFFFFF0 and
  // received at 0x00000010 gives 32 ms.
  const uint32_t delay = NowMs() - Get32Host(icmp + 12);
  KS_PING_RESULT copy{};
  bool all = false;
  {
    std::lock_guard lk(p->resultMutex);
    KS_PING_RESULT& r = p->results[index];
    // The first reply wins. Duplicates, later passes and the target's other addresses end here, so
    // replyCount rises once per target and the callback runs once.
    if (r.status != KS_PING_NO_REPLY) return;
    r.status = KS_PING_REPLIED;
    r.type = type;
    r.code = icmp[1];
    r.family = family == AF_INET ? 4 : 6;
    r.delay = delay;
    // The callback gets this copy after the lock is released, so a slow callback does not hold up
    // the other threads. The pointer it receives is valid only during the call. With both families
    // active, two receive threads may call it at the same time.
    copy = r;
    all = ++p->replyCount >= p->resolvedCount;
  }
  p->Log("  --> ICMP received from %s(byte:%d type:%d, code:%d delay=%d)", from.c_str(), static_cast<int>(n), type,
         copy.code, static_cast<int>(delay));
  if (p->callback) p->callback(p->callbackValue, static_cast<int>(index), &copy);
  if (all) p->SetEnd();
}

int RecvPings(KS_PING* p, int family) {
  const char* tag = family == AF_INET ? "V4" : "V6";
  const char* fam = family == AF_INET ? "v4" : "v6";
  const IcmpSocket& s = family == AF_INET ? p->v4 : p->v6;
  p->Log("  RecvPings%s begin ID=%u", tag, ThreadId());
  p->Log("RecvPings%s begin", tag);
  std::vector<uint8_t> buf(65535);
  int rc = 0;
  for (;;) {
    {
      std::lock_guard lk(p->resultMutex);
      // Also true at once when no target was resolved, as 0 >= 0; the thread then ends without
      // waiting.
      if (p->replyCount >= p->resolvedCount) break;
    }
    pollfd pfd[2] = {{s.fd, POLLIN, 0}, {p->endFd, POLLIN, 0}};
    int n = ::poll(pfd, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno;
      p->Log("  WSAWaitForMultipleEvents(%s) failed (LE:%d)", fam, rc);
      p->SetEnd();
      break;
    }
    // Looked at before the socket: once the run is to end, replies still queued stay unread.
    if (pfd[1].revents) break;
    if (!pfd[0].revents) continue;
    sockaddr_storage from{};
    socklen_t flen = sizeof from;
    // Non-blocking, because poll may report a datagram that is gone by the time it is read; a
    // blocking call would then miss the end event.
    ssize_t got = ::recvfrom(s.fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == EINVAL) continue;
      // Errors queued on the socket (an unreachable host) end nothing: the
      // send thread tries again in the next pass.
      if (errno == EHOSTUNREACH || errno == ENETUNREACH || errno == ECONNREFUSED || errno == EHOSTDOWN) continue;
      rc = errno;
      p->Log("  recvfrom(%s) failed (LE:%d)", fam, rc);
      p->SetEnd();
      break;
    }
    HandlePacket(p, family, s, buf.data(), static_cast<size_t>(got),
                 NumericAddress(reinterpret_cast<sockaddr*>(&from), flen));
  }
  p->Log("RecvPings%s end (code:%d)", tag, rc);
  return rc;
}

void StartThread(KS_PING* p, int (*body)(KS_PING*, int), int arg) {
  {
    std::lock_guard lk(p->runMutex);
    // Raised before the thread exists, so that KS_Ping_Wait cannot see zero between the start and
    // the thread's first step. If the start throws, the count is taken back below.
    ++p->running;
  }
  try {
    p->threads.emplace_back([p, body, arg] {
      body(p, arg);
      std::lock_guard lk(p->runMutex);
      --p->running;
      p->runCv.notify_all();
    });
  } catch (...) {
    std::lock_guard lk(p->runMutex);
    --p->running;
    throw;
  }
}

void JoinAll(KS_PING* p) {
  for (auto& t : p->threads)
    if (t.joinable()) t.join();
  // An empty list makes a second call harmless and tells KS_Ping_Free that nothing is left to
  // join.
  p->threads.clear();
}

// The one look-up of a target's addresses, for the pings and the editors.
int LookUp(const std::string& name, addrinfo** res) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type yields one entry per address; left open, the same address would come
  // back once for each type.
  hints.ai_socktype = SOCK_RAW;
  *res = nullptr;
  return getaddrinfo(name.c_str(), nullptr, &hints, res);
}

// Runs on the caller's thread, before any other thread of the run starts. Names that fail are
// marked unresolved, which keeps them out of SendPings and out of resolvedCount.
void Resolve(KS_PING* p) {
  int resolved = 0;
  for (size_t i = 0; i < p->targets.size(); ++i) {
    // Lets KS_Ping_End from another thread cut the list short between two names; a look-up already
    // under way is not interrupted.
    if (p->EndSet()) break;
    Target& t = p->targets[i];
    addrinfo* res = nullptr;
    if (LookUp(t.name, &res) != 0 || !res) {
      p->Log("  getaddrinfo() failed: \"%s\".", t.name.c_str());
      std::lock_guard lk(p->resultMutex);
      p->results[i].status = KS_PING_UNRESOLVED;
      continue;
    }
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
      Address a;
      std::memcpy(&a.sa, ai->ai_addr, ai->ai_addrlen);
      a.len = static_cast<socklen_t>(ai->ai_addrlen);
      a.family = ai->ai_family;
      a.text = NumericAddress(ai->ai_addr, a.len);
      bool dup = false;
      for (const Address& b : t.addrs) dup = dup || (b.len == a.len && std::memcmp(&b.sa, &a.sa, a.len) == 0);
      if (dup) continue;
      p->Log("  resolved as \"%s\" -> %s", t.name.c_str(), a.text.c_str());
      t.addrs.push_back(std::move(a));
    }
    freeaddrinfo(res);
    if (t.addrs.empty()) {
      p->Log("  getaddrinfo() succeeded but unget AF_INET/AF_INET6: \"%s\".", t.name.c_str());
      std::lock_guard lk(p->resultMutex);
      p->results[i].status = KS_PING_UNRESOLVED;
      continue;
    }
    t.resolved = true;
    ++resolved;
  }
  std::lock_guard lk(p->resultMutex);
  p->resolvedCount = resolved;
}

int ProtocolNumber(KS_PING* p, const char* name, int fallback) {
  // getprotobyname is not thread-safe; the reentrant form is.
  protoent pe{}, *res = nullptr;
  char buf[1024];
  // A name that is not found can return 0 with a null result, so both are checked.
  if (getprotobyname_r(name, &pe, buf, sizeof buf, &res) == 0 && res) return res->p_proto;
  p->Log("  getprotobyname(%s) failed (LE:%d)", name, errno);
  return fallback;
}

}  // namespace

// Lines longer than kMaxLogLine are cut. Without an open handle the log file is opened, written
// and closed for each line, all under the mutex if there is one, so its other holders can write in
// between.
void KS_PING::Log(const char* format, ...) {
  if (!hasLog) return;
  char line[kMaxLogLine + 1];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (hLog) {
    LogPut(hLog, line);
    return;
  }
  if (logFile.empty()) return;
  bool locked = false;
  if (logMutex) {
    uint32_t w = KorvWaitForSingleObject(logMutex, KORV_INFINITE);
    // An abandoned mutex also passes to the waiter, so it has to be released below just like a
    // normal one.
    locked = w == KORV_WAIT_OBJECT_0 || w == KORV_WAIT_ABANDONED;
  }
  KorvLogHandle h = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, kRegRoot, "System", logFile.c_str());
  if (h) {
    if (outPID) LogOutPID(h);
    if (outTID) LogOutTID(h);
    if (outMSec) LogOutMSec(h);
    LogPut(h, line);
    LogClose(h);
  }
  if (locked) KorvReleaseMutex(logMutex);
}

extern "C" {

KS_PING* KS_Ping_Create(const char* const* targets, int count, int pauseRequestMs, int pausePassMs, int passes,
                        KS_PING_CALLBACK callback, void* callbackValue, const KS_PING_LOG* log) {
  // An empty target list and zero passes are accepted; the pause after a pass must be at least 1
  // ms.
  if (count < 0 || (count > 0 && !targets) || pauseRequestMs < 0 || pausePassMs <= 0 || passes < 0) return nullptr;
  for (int i = 0; i < count; ++i)
    if (!targets[i]) return nullptr;
  std::unique_ptr<KS_PING> p(new (std::nothrow) KS_PING);
  if (!p) return nullptr;
  try {
    p->targets.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) p->targets[static_cast<size_t>(i)].name = targets[i];
    p->results.assign(static_cast<size_t>(count), KS_PING_RESULT{});
    if (log) {
      p->hLog = log->hLog;
      if (log->logFile) p->logFile = log->logFile;
      p->outPID = log->outPID;
      p->outTID = log->outTID;
      p->outMSec = log->outMSec;
      p->hasLog = p->hLog || !p->logFile.empty();
      if (!p->hLog && log->hMutex) {
        p->logMutex = log->hMutex;
      } else if (!p->hLog && log->mutexName && *log->mutexName) {
        p->logMutex = KorvXPCreateMutex(nullptr, 0, log->mutexName);
        if (!p->logMutex) return nullptr;
        p->ownLogMutex = true;
      }
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  p->pauseRequestMs = pauseRequestMs;
  p->pausePassMs = pausePassMs;
  p->passes = passes;
  p->callback = callback;
  p->callbackValue = callbackValue;
  // Non-blocking, so that SetEnd cannot hang in write however often it is called.
  p->endFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (p->endFd < 0) {
    // The struct has no destructor that closes handles, so an early return has to close an owned
    // mutex itself.
    if (p->ownLogMutex) KorvCloseHandle(p->logMutex);
    return nullptr;
  }
  return p.release();
}

int KS_Ping_Begin(KS_PING* p) {
  if (!p) return E_INTERNAL_ERROR;
  // The flag is never reset: an object serves one run, and a second Begin is refused even after
  // KS_Ping_End.
  if (p->begun.exchange(true)) return E_INVALID_OPERATION;
  p->Log("---------- KS_Ping_Begin begin ----------");
  Resolve(p);
  // The end was requested during the look-ups. That counts as success, with no socket opened and
  // no thread started.
  if (p->EndSet()) {
    p->Log("KS_Ping_Begin end (LE:%d)", 0);
    return 0;
  }
  int err = OpenIcmpSocket(AF_INET, ProtocolNumber(p, "icmp", IPPROTO_ICMP), p->v4);
  if (err) {
    p->Log("  socket(v4) failed (LE:%d)", err);
    p->Log("KS_Ping_Begin end (LE:%d)", err);
    return err;
  }
  err = OpenIcmpSocket(AF_INET6, ProtocolNumber(p, "ipv6-icmp", IPPROTO_ICMPV6), p->v6);
  // Unlike IPv4, a missing IPv6 socket does not stop the run: SendPings skips those addresses and
  // no V6 receive thread is started.
  if (err) p->Log("  socket(v6) failed (LE:%d)", err);

  p->sendStart = NowMs();
  const char* stage = "S";
  try {
    // The send thread's ID and start time go into every request; they are
    // known before the receive threads look at a reply.
    StartThread(
        p,
        [](KS_PING* q, int) {
          q->sendThreadId = ThreadId();
          q->sendReady.store(true);
          q->sendReady.notify_all();
          q->Log("  SendPings begin ID=%u", q->sendThreadId);
          return SendPings(q);
        },
        0);
    // Requests may leave before the receive threads run. Their replies are not lost, since the
    // sockets are already open and queue them.
    p->sendReady.wait(false);
    stage = "4";
    StartThread(p, RecvPings, AF_INET);
    if (p->v6.fd >= 0) {
      stage = "6";
      StartThread(p, RecvPings, AF_INET6);
    }
  } catch (...) {
    if (stage[0] == 'S')
      p->Log("  beginthreadex(S) failed (LE:%d)", errno);
    else
      p->Log("  beginthreadex(%s) failed (errno:%d)", stage, errno);
    // The threads already started must see the end event before they are joined, and must be gone
    // before their sockets are closed.
    p->SetEnd();
    JoinAll(p);
    CloseSocket(p->v4);
    CloseSocket(p->v6);
    p->Log("KS_Ping_Begin end (LE:%d)", E_NOMEMORY);
    return E_NOMEMORY;
  }
  p->Log("KS_Ping_Begin end (LE:%d)", 0);
  return 0;
}

// Only waits; a timeout leaves the run going. -1 waits without limit, 0 just asks. Before Begin no
// thread is running, so the answer is 0 at once.
int KS_Ping_Wait(KS_PING* p, int milliseconds) {
  if (!p) return E_INTERNAL_ERROR;
  if (milliseconds < -1) return E_NULL_ARGS;
  std::unique_lock lk(p->runMutex);
  if (milliseconds == -1) {
    p->runCv.wait(lk, [p] { return p->running == 0; });
    return 0;
  }
  return p->runCv.wait_for(lk, std::chrono::milliseconds(milliseconds), [p] { return p->running == 0; }) ? 0
                                                                                                         : E_TIMEOUT;
}

int KS_Ping_End(KS_PING* p) {
  if (!p) return E_INTERNAL_ERROR;
  p->Log("KS_Ping_End begin");
  p->SetEnd();
  // Joining comes before closing, because the threads use the descriptors until they return. This
  // must not be called from the callback, which itself runs on one of the joined threads.
  JoinAll(p);
  CloseSocket(p->v4);
  CloseSocket(p->v6);
  p->Log("---------- KS_Ping_End end (code:%d) ----------", 0);
  return 0;
}

const KS_PING_RESULT* KS_Ping_GetResult(KS_PING* p, int index) {
  if (!p || index < 0 || static_cast<size_t>(index) >= p->results.size()) return nullptr;
  // Points into the object's own vector, which keeps its size from Create on, so the pointer stays
  // valid until KS_Ping_Free.
  return &p->results[static_cast<size_t>(index)];
}

void KS_Ping_Free(KS_PING* p) {
  if (!p) return;
  // Covers callers that skipped KS_Ping_End: destroying a thread object that is still joinable
  // would terminate the process.
  if (!p->threads.empty() || p->v4.fd >= 0 || p->v6.fd >= 0) KS_Ping_End(p);
  if (p->endFd >= 0) ::close(p->endFd);
  if (p->ownLogMutex && p->logMutex) KorvCloseHandle(p->logMutex);
  delete p;
}

// Returns 1 as soon as one IPv4 or IPv6 address is found, and 0 for a null or empty name. It
// shares LookUp with Resolve, so both query names in the same way.
int KS_Ping_Resolves(const char* target) {
  if (!target || !*target) return 0;
  addrinfo* res = nullptr;
  if (LookUp(target, &res) != 0 || !res) return 0;
  bool any = false;
  for (addrinfo* ai = res; ai && !any; ai = ai->ai_next) any = ai->ai_family == AF_INET || ai->ai_family == AF_INET6;
  freeaddrinfo(res);
  return any ? 1 : 0;
}

}  // extern "C"
