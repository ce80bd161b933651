#include "netrecv/door.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace korv::netrecv {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Wrong passwords of an address are forgotten this long after the last.
constexpr auto kFailuresKept = std::chrono::minutes(10);
constexpr milliseconds kFirstPasswordDelay{250};
constexpr milliseconds kMaxPasswordDelay{8000};

int64_t MsSince(Clock::time_point t, Clock::time_point now) {
  return std::chrono::duration_cast<milliseconds>(now - t).count();
}

// The words of the public line for what acted.
const char* ActedWords(const std::string& what) {
  if (what == "room") return "空きを作るため切断";
  if (what == "refused") return "上限のため受付拒否";
  if (what == "slow") return "時間内に送られず切断";
  if (what == "password") return "パスワード誤り";
  return what.c_str();
}

}  // namespace

struct Door::Conn {
  Conn(Door& d, int fd, std::string who, std::string addr) : link(d, *this, fd, std::move(who), std::move(addr)) {}
  Link link;
  std::atomic<bool> spoke{false};  // catcher wire: the first bytes came
  // Under m_. Catcher wire: received (the fd is the worker's alone from
  // then on). Both: dropped (ended by the door, on its way out), closed
  // (the door closed a dialogue's fd).
  bool received = false, dropped = false, closed = false;
  // Catcher wire, under m_: waiting out its address's wrong passwords
  // (droppable meanwhile, though received).
  bool slowed = false;
  // Dialogues, under m_: whose turn it is, since when, and what came.
  bool peerTurn = true;
  Clock::time_point askedAt = Clock::now(), firstAt{};
  bool any = false;
  size_t bytes = 0;
  std::atomic<bool> finished{false};
  std::thread worker;
};

std::string ReceiveFailure(RecvResult got, const RecvBounds& b, int err) {
  switch (got) {
    case RecvResult::Ok:
      return {};
    case RecvResult::Silent:
      return "Nothing Received In " + std::to_string(b.firstBytesMs) + " ms";
    case RecvResult::TimedOut:
      return "Receive Time Out : message not whole in " + std::to_string(b.wholeMs) + " ms";
    case RecvResult::TooLarge:
      return "Message Too Large";
    case RecvResult::Error:
      break;
  }
  return "Receive Error.Code[" + std::to_string(err) + "]";
}

// ---- the link ------------------------------------------------------------

void Door::Link::Asked() {
  std::lock_guard<std::mutex> l(door_.m_);
  conn_.peerTurn = true;
  conn_.askedAt = Clock::now();
  conn_.any = false;
  conn_.bytes = 0;
}

void Door::Link::Received(size_t n) {
  if (n == 0) return;
  std::lock_guard<std::mutex> l(door_.m_);
  if (!conn_.any) {
    conn_.any = true;
    conn_.firstAt = Clock::now();
  }
  conn_.bytes += n;
}

void Door::Link::Working() {
  std::lock_guard<std::mutex> l(door_.m_);
  conn_.peerTurn = false;
}

bool Door::Link::BeforePassword() {
  const milliseconds d = door_.PasswordDelay(addr_);
  std::unique_lock<std::mutex> l(door_.m_);
  if (d.count() > 0) {
    conn_.slowed = true;
    door_.changed_.wait_for(l, d, [this] { return door_.closing_ || conn_.dropped; });
    conn_.slowed = false;
  }
  return !conn_.dropped;
}

void Door::Link::WrongPassword() {
  door_.PasswordFailed(addr_);
  std::lock_guard<std::mutex> l(door_.m_);
  door_.Acted(addr_, "password");
}

// ---- the door ------------------------------------------------------------

Door::Door(DoorBounds bounds, Logger log, Serve serve)
    : bounds_(bounds), dialogue_(false), log_(std::move(log)), serve_(std::move(serve)) {}

Door::Door(DoorBounds bounds, Logger log, Converse converse)
    : bounds_(bounds), dialogue_(true), log_(std::move(log)), converse_(std::move(converse)) {
  watcher_ = std::thread([this] { Watch(); });
}

Door::~Door() { Close(); }

void Door::SendFarewell(int fd, DropReason why) {
  if (!farewell_) return;
  const std::string text = farewell_(why);
  if (!text.empty()) (void)::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void Door::Drop(Conn& c, DropReason why, const std::string& line) {
  c.dropped = true;
  if (dialogue_) SendFarewell(c.link.fd(), why);
  // A catcher-wire sender may have sent its message whole: it must see the
  // reset its worker gives, never a close that reads as taken. Ending the
  // reading half wakes the worker and sends the peer nothing.
  ::shutdown(c.link.fd(), dialogue_ ? SHUT_RDWR : SHUT_RD);
  if (c.slowed) changed_.notify_all();  // its wait ends
  if (!line.empty()) log_(line);
}

void Door::WriteHeld(const std::string& addr, Held& h) {
  std::string text = "[" + addr + "]";
  for (const auto& [w, n] : h.counts) text += std::string(" ") + ActedWords(w) + " " + std::to_string(n) + "件";
  text += " (上限: 全体" + std::to_string(bounds_.maxConnections) + "、アドレスごと" +
          std::to_string(bounds_.maxPerAddress) + ")";
  h.counts.clear();
  h.last = Clock::now();
  h.written = true;
  if (public_) public_(addr, text);
}

void Door::Acted(const std::string& addr, const std::string& what) {
  Held& h = held_[addr];
  ++h.counts[what];
  if (!h.written || Clock::now() - h.last >= milliseconds(bounds_.publicEveryMs)) WriteHeld(addr, h);
}

void Door::FlushPublic(bool all) {
  const auto now = Clock::now();
  for (auto it = held_.begin(); it != held_.end();) {
    Held& h = it->second;
    const milliseconds every(bounds_.publicEveryMs);
    if (!h.counts.empty() && (all || now - h.last >= every)) WriteHeld(it->first, h);
    // A quiet while: the next time a bound acts is told at once.
    if (h.counts.empty() && Clock::now() - h.last >= every) it = held_.erase(it);
    else ++it;
  }
}

std::chrono::milliseconds Door::PasswordDelay(const std::string& addr) {
  std::lock_guard<std::mutex> l(pwm_);
  const auto it = failures_.find(addr);
  if (it == failures_.end()) return milliseconds(0);
  if (Clock::now() - it->second.last > kFailuresKept) {
    failures_.erase(it);
    return milliseconds(0);
  }
  const int shift = std::min(it->second.count - 1, 10);
  return std::min(kMaxPasswordDelay, kFirstPasswordDelay * (1 << shift));
}

void Door::PasswordFailed(const std::string& addr) {
  std::lock_guard<std::mutex> l(pwm_);
  const auto now = Clock::now();
  if (failures_.size() > 4096)
    for (auto it = failures_.begin(); it != failures_.end();)
      it = now - it->second.last > kFailuresKept ? failures_.erase(it) : std::next(it);
  Failures& f = failures_[addr];
  if (now - f.last > kFailuresKept) f.count = 0;
  ++f.count;
  f.last = now;
}

bool Door::MakeRoom(const std::string& addr, const std::string& who) {
  std::map<std::string, int> places;
  int total = 0;
  for (const auto& c : live_) {
    if (c->finished || c->dropped) continue;  // a dropped one is on its way out
    ++total;
    ++places[c->link.address()];
  }
  const bool perAddress = places[addr] >= bounds_.maxPerAddress;
  if (!perAddress && total < bounds_.maxConnections) return true;
  // A catcher-wire message the peer has sent whole (its end came after
  // bytes, read or still waiting) waits only for its worker: never the one
  // dropped. An end with nothing before it is no message.
  auto sentWhole = [](const Conn& c) {
    tcp_info ti{};
    socklen_t len = sizeof ti;
    if (::getsockopt(c.link.fd(), IPPROTO_TCP, TCP_INFO, &ti, &len) != 0 || ti.tcpi_state != TCP_CLOSE_WAIT)
      return false;
    int waiting = 0;
    return c.spoke.load() || (::ioctl(c.link.fd(), FIONREAD, &waiting) == 0 && waiting > 0);
  };
  auto droppable = [this, &sentWhole](const Conn& c) {
    if (c.finished || c.dropped) return false;
    if (dialogue_) return c.peerTurn && !c.closed;
    if (c.slowed) return true;
    return !c.received && !sentWhole(c);
  };
  // Within the places to be searched one that has sent nothing goes before
  // one that is sending (a sender beside silent connections of its own
  // address gets in), else the oldest. Bytes already come count though the
  // worker has not read them yet.
  auto silent = [this](const Conn& c) {
    if (dialogue_ ? c.any : c.spoke.load()) return false;
    int waiting = 0;
    return ::ioctl(c.link.fd(), FIONREAD, &waiting) != 0 || waiting <= 0;
  };
  // The fullest address first (this one when it is the full one); addresses
  // holding as many places are searched together, oldest first (live_ is
  // in accept order), so no address goes first for its name.
  std::vector<int> tiers;
  if (perAddress) {
    tiers.push_back(places[addr]);
  } else {
    for (const auto& [a, n] : places) tiers.push_back(n);
    std::sort(tiers.begin(), tiers.end(), std::greater<>());
    tiers.erase(std::unique(tiers.begin(), tiers.end()), tiers.end());
  }
  for (const int n : tiers) {
    Conn* victim = nullptr;
    for (const auto& c : live_) {
      const std::string& a = c->link.address();
      if ((perAddress ? a != addr : places[a] != n) || !droppable(*c)) continue;
      if (silent(*c)) {
        victim = c.get();
        break;
      }
      if (!victim) victim = c.get();
    }
    if (!victim) continue;
    Drop(*victim, DropReason::Room,
         "Connection Dropped : room for another. Peer[" + victim->link.peer() + "] For[" + who + "] Places[" +
             std::to_string(n) + "]");
    Acted(victim->link.address(), "room");
    return true;
  }
  log_(std::string("Too Many Connections") + (perAddress ? " From One Address" : "") + ". Peer[" + who + "]");
  Acted(addr, "refused");
  return false;
}

void Door::Run(const std::shared_ptr<Conn>& c) {
  Link& link = c->link;
  if (dialogue_) {
    converse_(link);
    std::lock_guard<std::mutex> l(m_);
    c->closed = true;
    ::close(link.fd());
    return;
  }
  std::string msg;
  const RecvResult got = ReceiveMessage(link.fd(), msg, bounds_.recv, &c->spoke);
  const int err = errno;
  bool dropped;
  {
    std::lock_guard<std::mutex> l(m_);
    c->received = true;
    dropped = c->dropped;
    if (!dropped && (got == RecvResult::Silent || got == RecvResult::TimedOut)) Acted(link.address(), "slow");
  }
  if (dropped) {
    Refuse(link.fd());
    return;
  }
  // A peer that closed without a byte sent no message: nothing to serve,
  // and its place goes at once to the next.
  if (got == RecvResult::Ok && msg.empty()) {
    log_("Nothing Sent. Peer[" + link.peer() + "]");
    Refuse(link.fd());
    return;
  }
  serve_(link, got, err, msg);
}

void Door::Watch() {
  std::unique_lock<std::mutex> l(m_);
  const DialogueBounds& b = bounds_.dialogue;
  while (!closing_) {
    changed_.wait_for(l, milliseconds(200), [this] { return closing_; });
    const auto now = Clock::now();
    for (const auto& c : live_) {
      if (c->finished || c->dropped || c->closed || !c->peerTurn) continue;
      if (!c->any) {
        if (b.firstByteMs >= 0 && MsSince(c->askedAt, now) > b.firstByteMs) {
          Drop(*c, DropReason::Slow,
               "Nothing Received In " + std::to_string(b.firstByteMs) + " ms. Peer[" + c->link.peer() + "]");
          Acted(c->link.address(), "slow");
        }
        continue;
      }
      const int64_t ms = MsSince(c->firstAt, now);
      if (b.wholeMs < 0 || ms <= b.wholeMs) continue;
      if (b.minBytesPerSecond > 0 && static_cast<int64_t>(c->bytes) * 1000 >= b.minBytesPerSecond * ms) continue;
      Drop(*c, DropReason::Slow,
           "Request Not Whole In " + std::to_string(b.wholeMs) + " ms (" + std::to_string(c->bytes) +
               " bytes). Peer[" + c->link.peer() + "]");
      Acted(c->link.address(), "slow");
    }
  }
}

bool Door::Accept(int listenFd) {
  // A connection reset before it is taken leaves nothing to accept: the
  // accept must not wait for the next one then.
  if (const int fl = ::fcntl(listenFd, F_GETFL); fl >= 0 && !(fl & O_NONBLOCK))
    (void)::fcntl(listenFd, F_SETFL, fl | O_NONBLOCK);
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (fd < 0) return false;
  if (filter_ && !filter_(peer, PeerText(peer))) {
    Refuse(fd);
    return true;
  }
  Admit(fd, peer);
  return true;
}

void Door::Admit(int fd, const sockaddr_storage& peer) {
  auto conn = std::make_shared<Conn>(*this, fd, PeerText(peer), PeerAddress(peer));
  std::lock_guard<std::mutex> l(m_);
  if (closing_ || !MakeRoom(conn->link.address(), conn->link.peer())) {
    if (dialogue_) {
      SendFarewell(fd, closing_ ? DropReason::Closing : DropReason::Refused);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    } else {
      Refuse(fd);
    }
    return;
  }
  ++admitted_;
  live_.push_back(conn);
  conn->worker = std::thread([this, conn] {
    Run(conn);
    conn->finished = true;
    std::lock_guard<std::mutex> g(m_);
    changed_.notify_all();
  });
}

void Door::Reap() {
  std::vector<std::shared_ptr<Conn>> done;
  {
    std::lock_guard<std::mutex> l(m_);
    for (auto it = live_.begin(); it != live_.end();) {
      if ((*it)->finished) {
        done.push_back(std::move(*it));
        it = live_.erase(it);
      } else {
        ++it;
      }
    }
    FlushPublic(false);
  }
  for (auto& c : done) c->worker.join();
}

size_t Door::Open() {
  std::lock_guard<std::mutex> l(m_);
  return static_cast<size_t>(
      std::count_if(live_.begin(), live_.end(), [](const auto& c) { return !c->finished; }));
}

void Door::Close(int graceMs) {
  std::vector<std::shared_ptr<Conn>> all;
  {
    std::unique_lock<std::mutex> l(m_);
    if (dialogue_ && graceMs > 0)
      changed_.wait_for(l, milliseconds(graceMs), [this] {
        return std::all_of(live_.begin(), live_.end(), [](const auto& c) { return c->finished.load(); });
      });
    closing_ = true;
    changed_.notify_all();
    for (auto& c : live_) {
      if (c->finished || c->dropped) continue;
      if (dialogue_ ? !c->closed : !c->received) Drop(*c, DropReason::Closing, "");
    }
    FlushPublic(true);
    all.swap(live_);
  }
  for (auto& c : all)
    if (c->worker.joinable()) c->worker.join();
  if (watcher_.joinable()) watcher_.join();
}

}  // namespace korv::netrecv
