#include "netrecv/datagram.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "netrecv/wire.h"

namespace korv::netrecv {

namespace {

using Clock = std::chrono::steady_clock;

bool IsAny(const std::string& a) { return a.empty() || a == "ADDR_ANY"; }

void SetPort(sockaddr_storage& sa, uint16_t port) {
  if (sa.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&sa)->sin_port = htons(port);
  else reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port = htons(port);
}

uint16_t PortOf(const sockaddr_storage& sa) {
  return ntohs(sa.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&sa)->sin_port
                                       : reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_port);
}

constexpr int kReceiveBuffer = 4 << 20;

std::string Text(int err) { return std::to_string(err) + " " + std::strerror(err); }

}  // namespace

std::vector<int> BindDatagrams(const std::string& bindAddr, int port, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(IsAny(bindAddr) ? nullptr : bindAddr.c_str(), service.c_str(), &hints, &res);
      rc != 0) {
    why = "getaddrinfo(" + bindAddr + ") Error.Code[" + std::to_string(rc) + "] " + ::gai_strerror(rc);
    errno = rc == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
    return {};
  }
  std::vector<int> out;
  int last = 0;
  uint16_t chosen = 0;  // with port 0: the port the first socket got
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    const int fd = ::socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = errno;
      why = "socket() Error.Code[" + Text(last) + "]";
      continue;
    }
    const int one = 1;
    // Each family its own socket: a sender picks the one of its peer's family.
    if (ai->ai_family == AF_INET6) (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_storage sa{};
    std::memcpy(&sa, ai->ai_addr, ai->ai_addrlen);
    bool bound = false;
    if (port == 0 && chosen != 0) {
      SetPort(sa, chosen);
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), ai->ai_addrlen) == 0;
      if (!bound) std::memcpy(&sa, ai->ai_addr, ai->ai_addrlen);
    }
    if (!bound && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), ai->ai_addrlen) != 0) {
      last = errno;
      why = "bind() Error.Code[" + Text(last) + "] Port[" + service + "]";
      ::close(fd);
      if (last == EADDRINUSE && port != 0) {
        // Another program holds the port in this family: holding it in the
        // other would split the port's traffic between two owners.
        for (int f : out) ::close(f);
        out.clear();
        break;
      }
      continue;
    }
    // A burst waits in the kernel for the door to read and judge it, rather
    // than being dropped unseen with the answers a call waits for among it:
    // beyond the system's limit where we may, else up to it.
    const int want = kReceiveBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
      (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    if (port == 0 && chosen == 0) {
      sockaddr_storage got{};
      socklen_t len = sizeof got;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &len) == 0) chosen = PortOf(got);
    }
    out.push_back(fd);
  }
  ::freeaddrinfo(res);
  if (out.empty()) errno = last != 0 ? last : EADDRNOTAVAIL;
  return out;
}

int ReadSendErrors(int fd,
                   const std::function<void(const char* data, size_t size, int err, const sockaddr_storage& to)>& each) {
  std::vector<char> data(65536);
  int n = 0;
  for (;;) {
    alignas(cmsghdr) char control[512];
    sockaddr_storage to{};
    iovec iov{data.data(), data.size()};
    msghdr mh{};
    mh.msg_name = &to;
    mh.msg_namelen = sizeof to;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &mh, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (got < 0) return n;
    ++n;
    int err = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
      if (!((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
            (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)))
        continue;
      sock_extended_err ee{};
      std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
      if (ee.ee_origin == SO_EE_ORIGIN_ICMP || ee.ee_origin == SO_EE_ORIGIN_ICMP6) err = static_cast<int>(ee.ee_errno);
    }
    if (err != 0) each(data.data(), static_cast<size_t>(got), err, to);
  }
}

// ---- the door ---------------------------------------------------------------

namespace {

// An address as bytes: IPv4 (also when mapped into IPv6) or IPv6.
struct Key {
  std::array<uint8_t, 16> b{};
  uint8_t family = 0;  // 4, 6; 0: the place the addresses beyond the table share
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    uint64_t h = 1469598103934665603ull ^ k.family;
    for (uint8_t c : k.b) h = (h ^ c) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

Key KeyOf(const sockaddr_storage& a) {
  Key k;
  if (a.ss_family == AF_INET) {
    k.family = 4;
    std::memcpy(k.b.data(), &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, 4);
  } else if (a.ss_family == AF_INET6) {
    const auto* s = reinterpret_cast<const sockaddr_in6*>(&a);
    if (IN6_IS_ADDR_V4MAPPED(&s->sin6_addr)) {
      k.family = 4;
      std::memcpy(k.b.data(), &s->sin6_addr.s6_addr[12], 4);
    } else {
      k.family = 6;
      std::memcpy(k.b.data(), &s->sin6_addr, 16);
    }
  }
  return k;
}

struct Bucket {
  double tokens = 0;
  int64_t at = 0;  // ns of the last fill
  void Fill(int64_t now, int rate, int burst) {
    if (at == 0) {
      tokens = burst;
    } else if (now > at) {
      tokens = std::min<double>(burst, tokens + static_cast<double>(now - at) * rate / 1e9);
    }
    at = now;
  }
};

// What the public line of an address holds back.
struct Held {
  std::string text;  // the address as shown
  uint64_t dropped = 0, junk = 0;
  int64_t last = 0;  // ns of the last line
  bool written = false;
};

struct Place {
  Bucket bucket;
  int64_t window = -1;  // the second the count below is of
  int used = 0;
  int64_t seen = 0;
};

constexpr int64_t kNs = 1000000000;
// How many datagrams one read of the socket takes at most.
constexpr unsigned kBatch = 16;

}  // namespace

struct DatagramDoor::Impl {
  DatagramBounds b;
  Public pub;
  mutable std::mutex mu;
  std::unordered_map<Key, Place, KeyHash> places;
  Place shared;  // the addresses beyond the table
  Bucket all;
  int64_t window = -1;
  int active = 0;  // addresses that handed on a datagram in this second
  std::unordered_map<Key, Held, KeyHash> held;
  Held others;  // addresses beyond the lines of an interval
  std::unordered_set<Key, KeyHash> othersSeen;
  int64_t intervalStart = 0;
  size_t linesInInterval = 0;
  Counts total;

  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }
  int64_t Every() const { return static_cast<int64_t>(b.publicEveryMs) * 1000000; }

  Place& PlaceOf(const Key& k, int64_t now) {
    auto it = places.find(k);
    if (it != places.end()) return it->second;
    if (places.size() >= b.addresses) {
      // Addresses quiet for a while give their places up.
      for (auto i = places.begin(); i != places.end();)
        i = now - i->second.seen > 10 * kNs ? places.erase(i) : std::next(i);
      if (places.size() >= b.addresses) return shared;
    }
    return places[k];
  }

  // Whether the datagram of k goes on.
  bool Admit(const Key& k, int64_t now) {
    Place& p = PlaceOf(k, now);
    p.seen = now;
    const int64_t second = now / kNs;
    if (second != window) {
      window = second;
      active = 0;
    }
    if (p.window != second) {
      p.window = second;
      p.used = 0;
      ++active;
    }
    p.bucket.Fill(now, b.perAddress, b.perAddressBurst);
    if (p.bucket.tokens < 1) return false;
    all.Fill(now, b.inAll, b.inAllBurst);
    // When every address together has used its bound, an address still
    // below its share of it goes on: a flood from others never shuts it out.
    if (all.tokens < 1 && p.used >= std::max(1, b.inAll / std::max(1, active))) return false;
    p.bucket.tokens -= 1;
    all.tokens = std::max(all.tokens - 1, -static_cast<double>(b.inAll));
    ++p.used;
    return true;
  }

  std::string Line(const Held& h, const std::string& who) const {
    std::string t = "[" + who + "]";
    if (h.dropped) t += " 上限を超えたため破棄 " + std::to_string(h.dropped) + "件";
    if (h.junk) t += " 解読できないため破棄 " + std::to_string(h.junk) + "件";
    t += " (上限: アドレスごと毎秒" + std::to_string(b.perAddress) + "件、全体で毎秒" + std::to_string(b.inAll) + "件)";
    return t;
  }

  // Under mu: the line of h now, into out.
  void Write(Held& h, const std::string& who, int64_t now, std::vector<std::pair<std::string, std::string>>& out) {
    out.emplace_back(who, Line(h, who));
    h.dropped = h.junk = 0;
    h.last = now;
    h.written = true;
  }

  // Under mu: what acted for k.
  void Acted(const Key& k, const sockaddr_storage& from, bool junk, int64_t now,
             std::vector<std::pair<std::string, std::string>>& out) {
    junk ? ++total.junk : ++total.dropped;
    if (now - intervalStart >= Every()) {
      intervalStart = now;
      linesInInterval = 0;
    }
    auto it = held.find(k);
    if (it == held.end()) {
      if (held.size() >= b.addresses || (linesInInterval >= b.linesEach && held.size() >= b.linesEach)) {
        // Beyond the lines an interval holds: one line for them all.
        junk ? ++others.junk : ++others.dropped;
        if (othersSeen.size() < b.addresses) othersSeen.insert(k);
        return;
      }
      it = held.emplace(k, Held{PeerAddress(from)}).first;
    }
    Held& h = it->second;
    junk ? ++h.junk : ++h.dropped;
    if (!h.written || now - h.last >= Every()) {
      ++linesInInterval;
      Write(h, h.text, now, out);
    }
  }

  void FlushLocked(bool all, int64_t now, std::vector<std::pair<std::string, std::string>>& out) {
    for (auto it = held.begin(); it != held.end();) {
      Held& h = it->second;
      const bool pending = h.dropped || h.junk;
      if (pending && (all || now - h.last >= Every())) Write(h, h.text, now, out);
      // A quiet interval: the next time is told at once.
      if (!h.dropped && !h.junk && now - h.last >= Every()) it = held.erase(it);
      else ++it;
    }
    if ((others.dropped || others.junk) && (all || now - others.last >= Every())) {
      const std::string who = "ほか" + std::to_string(othersSeen.size()) +
                              (othersSeen.size() >= b.addresses ? "以上の" : "") + "アドレス";
      out.emplace_back("*", Line(others, who));
      others.dropped = others.junk = 0;
      others.last = now;
      othersSeen.clear();
    }
  }

  void Say(const std::vector<std::pair<std::string, std::string>>& lines) const {
    if (!pub) return;
    for (const auto& [who, text] : lines) pub(who, text);
  }
};

DatagramDoor::DatagramDoor(DatagramBounds bounds) : impl_(std::make_unique<Impl>()) { impl_->b = bounds; }

DatagramDoor::~DatagramDoor() = default;

void DatagramDoor::SetPublic(Public p) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->pub = std::move(p);
}

namespace {

// The reading thread's own room: doors may be read from several threads
// at once. Pages the datagrams never reach are never touched.
struct Room {
  std::unique_ptr<char[]> buf;
  size_t slot = 0;
  mmsghdr msgs[kBatch];
  iovec iovs[kBatch];
  sockaddr_storage froms[kBatch];
};

Room& RoomFor(size_t slot) {
  thread_local Room r;
  if (r.slot < slot) {
    r.buf.reset(new char[kBatch * slot]);
    r.slot = slot;
  }
  return r;
}

}  // namespace

int DatagramDoor::Drain(int fd, const Take& take, int max) {
  Impl& d = *impl_;
  // A datagram one byte longer than the bound arrives cut (MSG_TRUNC): junk;
  // each slot keeps a byte for the zero after the datagram.
  const size_t size = d.b.maxBytes + 1;
  Room& room = RoomFor(size + 1);
  int read = 0;
  std::vector<std::pair<std::string, std::string>> lines;
  while (read < max) {
    const unsigned want = std::min<unsigned>(kBatch, static_cast<unsigned>(max - read));
    for (unsigned i = 0; i < want; ++i) {
      room.iovs[i] = iovec{room.buf.get() + i * room.slot, size};
      room.msgs[i] = mmsghdr{};
      room.msgs[i].msg_hdr.msg_name = &room.froms[i];
      room.msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
      room.msgs[i].msg_hdr.msg_iov = &room.iovs[i];
      room.msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::recvmmsg(fd, room.msgs, want, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (read == 0) return -1;
      break;
    }
    if (n == 0) break;
    read += n;
    const int64_t now = Impl::Now();
    for (int i = 0; i < n; ++i) {
      const sockaddr_storage& from = room.froms[i];
      const Key k = KeyOf(from);
      const size_t len = room.msgs[i].msg_len;
      const bool cut = (room.msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || len > d.b.maxBytes;
      bool go;
      {
        std::lock_guard<std::mutex> l(d.mu);
        go = d.Admit(k, now);
        if (!go) d.Acted(k, from, false, now, lines);
        else if (cut) d.Acted(k, from, true, now, lines);
        else ++d.total.taken;
      }
      if (!go || cut) continue;
      char* data = static_cast<char*>(room.iovs[i].iov_base);
      data[len] = '\0';
      take(data, len, from);
    }
    if (static_cast<unsigned>(n) < want) break;
  }
  {
    std::lock_guard<std::mutex> l(d.mu);
    d.FlushLocked(false, Impl::Now(), lines);
  }
  d.Say(lines);
  return read;
}

void DatagramDoor::Junk(const sockaddr_storage& from) {
  Impl& d = *impl_;
  std::vector<std::pair<std::string, std::string>> lines;
  {
    std::lock_guard<std::mutex> l(d.mu);
    if (d.total.taken) --d.total.taken;
    d.Acted(KeyOf(from), from, true, Impl::Now(), lines);
  }
  d.Say(lines);
}

void DatagramDoor::Flush(bool all) {
  Impl& d = *impl_;
  std::vector<std::pair<std::string, std::string>> lines;
  {
    std::lock_guard<std::mutex> l(d.mu);
    d.FlushLocked(all, Impl::Now(), lines);
  }
  d.Say(lines);
}

DatagramDoor::Counts DatagramDoor::Total() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->total;
}

}  // namespace korv::netrecv
