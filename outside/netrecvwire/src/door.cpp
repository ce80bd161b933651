#include "netrecv/door.h"

#include <unistd.h>

#include <atomic>
#include <thread>

namespace korv::netrecv {

struct Door::Conn {
  int fd = -1;
  std::string who;   // address:port, for logs
  std::string addr;  // the bound applies per address
  std::atomic<bool> spoke{false};
  // Under m_: received (the fd is the worker's alone from then on), dropped
  // to make room or at the stop.
  bool received = false, dropped = false;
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

Door::Door(DoorBounds bounds, Logger log, Serve serve)
    : bounds_(bounds), log_(std::move(log)), serve_(std::move(serve)) {}

Door::~Door() { Close(); }

bool Door::MakeRoom(const std::string& addr, const std::string& who) {
  int total = 0, same = 0;
  for (const auto& c : live_) {
    if (c->finished || c->dropped) continue;  // a dropped one is on its way out
    ++total;
    if (c->addr == addr) ++same;
  }
  const bool perAddress = same >= bounds_.maxPerAddress;
  if (!perAddress && total < bounds_.maxConnections) return true;
  for (const auto& c : live_) {
    if (c->finished || c->received || c->spoke || c->dropped) continue;
    if (perAddress && c->addr != addr) continue;
    c->dropped = true;
    ::shutdown(c->fd, SHUT_RDWR);
    log_("Silent Connection Dropped : room for another. Peer[" + c->who + "] For[" + who + "]");
    return true;
  }
  log_(std::string("Too Many Connections") + (perAddress ? " From One Address" : "") + ". Peer[" + who + "]");
  return false;
}

void Door::Run(Conn& c) {
  std::string msg;
  const RecvResult got = ReceiveMessage(c.fd, msg, bounds_.recv, &c.spoke);
  const int err = errno;
  bool dropped;
  {
    std::lock_guard<std::mutex> l(m_);
    c.received = true;
    dropped = c.dropped;
  }
  if (dropped) {
    Refuse(c.fd);
    return;
  }
  serve_(c.fd, c.who, got, err, msg);
}

void Door::Admit(int fd, const sockaddr_storage& peer) {
  auto conn = std::make_shared<Conn>();
  conn->fd = fd;
  conn->who = PeerText(peer);
  conn->addr = PeerAddress(peer);
  std::lock_guard<std::mutex> l(m_);
  if (!MakeRoom(conn->addr, conn->who)) {
    Refuse(fd);
    return;
  }
  live_.push_back(conn);
  conn->worker = std::thread([this, c = conn.get()] {
    Run(*c);
    c->finished = true;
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
  }
  for (auto& c : done) c->worker.join();
}

void Door::Close() {
  std::vector<std::shared_ptr<Conn>> all;
  {
    std::lock_guard<std::mutex> l(m_);
    for (auto& c : live_)
      if (!c->received && !c->finished) {
        c->dropped = true;
        ::shutdown(c->fd, SHUT_RDWR);
      }
    all.swap(live_);
  }
  for (auto& c : all)
    if (c->worker.joinable()) c->worker.join();
}

}  // namespace korv::netrecv
