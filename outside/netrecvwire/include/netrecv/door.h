// The one door of every listening TCP port of the product: what one peer can
// hold of it. A connection is accepted through the door and served on a
// worker of its own; the door bounds connections at once in all and per
// address, and gives each connection a time for its first bytes and for the
// whole of what it sends (a message on the catcher wire; each request of a
// dialogue, which may go on longer while it keeps a minimum rate). When the
// door or one address is full, the oldest unfinished connection of the
// address holding the most places is dropped to let the newcomer in (one
// that has sent nothing before one that is sending; addresses holding as
// many places are one set, searched by age); a message whose peer has sent
// it whole is never dropped, though its worker has not read it yet; only
// when none of them can go is the newcomer refused. Wrong passwords slow
// the next tries of their address. Whenever a bound acts, a public line
// says so, once a minute per address with the count since the last one;
// the debug log names every connection.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netrecv/wire.h"

namespace korv::netrecv {

// Each request of a dialogue (what the peer sends between two answers of
// the server): its first byte within firstByteMs of the server's answer,
// the request whole within wholeMs of that byte, or longer while it
// averages minBytesPerSecond. < 0 (0 for the rate): no such bound.
struct DialogueBounds {
  int firstByteMs = 30000;
  int wholeMs = 30000;
  int minBytesPerSecond = 0;
};

struct DoorBounds {
  int maxConnections = 32;
  int maxPerAddress = 8;
  RecvBounds recv{kMaxMessage, 5000, 30000};  // a catcher-wire message
  DialogueBounds dialogue{};
  int publicEveryMs = 60000;  // at most one public line per address this often
};

// The log line (less its peer) for a read that gave no whole message; empty for Ok.
std::string ReceiveFailure(RecvResult got, const RecvBounds& b, int err);

// Why the door ended a connection of its own accord.
enum class DropReason {
  Room,     // the oldest unfinished of the fullest address, for a newcomer
  Refused,  // a newcomer with no room made
  Slow,     // a bound of time or rate passed
  Closing,  // the door closes
};

class Door {
  struct Conn;

 public:
  // What the serving worker knows of its connection.
  class Link {
   public:
    int fd() const { return fd_; }
    const std::string& peer() const { return who_; }      // address:port, for logs
    const std::string& address() const { return addr_; }  // the bound applies per address
    // Dialogues: the server has answered and waits for the peer's next
    // request / bytes of it arrived / the server works on what it got (no
    // bound runs, and the connection is not dropped for room meanwhile).
    void Asked();
    void Received(size_t n);
    void Working();
    // Before a password is checked: waits as long as the address's recent
    // wrong passwords ask (at once after none); then the result. The wait
    // holds no place against a newcomer: false when the door dropped the
    // connection meanwhile (refuse it then, unchecked).
    [[nodiscard]] bool BeforePassword();
    void WrongPassword();

   private:
    friend class Door;
    Link(Door& d, Conn& c, int fd, std::string who, std::string addr)
        : door_(d), conn_(c), fd_(fd), who_(std::move(who)), addr_(std::move(addr)) {}
    Door& door_;
    Conn& conn_;
    int fd_;
    std::string who_, addr_;
  };

  // Debug lines (one per event), and public lines (address, text) as
  // the bounds act, at most one a minute per address.
  using Logger = std::function<void(const std::string&)>;
  using Public = std::function<void(const std::string& address, const std::string& text)>;
  // Catcher wire: called on the connection's worker once its read has ended
  // (got says how); it owns the fd from then on: closes it (taken) or
  // refuses it.
  using Serve = std::function<void(Link& link, RecvResult got, int err, std::string& msg)>;
  // Dialogue: called on the connection's worker at once. The fd stays the
  // door's: the callback may shut it down but never closes it; the door
  // closes it when the callback returns.
  using Converse = std::function<void(Link& link)>;
  // Bytes sent to a connection the door ends (a dialogue's last answer);
  // empty: none. A catcher-wire connection gets a reset.
  using Farewell = std::function<std::string(DropReason)>;
  // Whether an accepted peer may come in at all (an allow list); false
  // refuses it before it takes a place (the filter logs why).
  using Filter = std::function<bool(const sockaddr_storage& peer, const std::string& who)>;

  Door(DoorBounds bounds, Logger log, Serve serve);
  Door(DoorBounds bounds, Logger log, Converse converse);
  ~Door();
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  void SetPublic(Public p) { public_ = std::move(p); }
  void SetFarewell(Farewell f) { farewell_ = std::move(f); }
  void SetFilter(Filter f) { filter_ = std::move(f); }

  // Accepts one waiting connection of the listening socket (call when it is
  // readable) and lets it in or refuses it. False when accept failed.
  bool Accept(int listenFd);
  // Joins the workers that have ended and writes public lines whose minute
  // is up; call between accepts.
  void Reap();
  // At the stop: dialogues get up to graceMs to end by themselves; then
  // every connection still open is ended and every worker joined.
  void Close(int graceMs = 0);
  // Connections open now (for tests and logs).
  size_t Open();

 private:
  void Admit(int fd, const sockaddr_storage& peer);
  bool MakeRoom(const std::string& addr, const std::string& who);  // under m_
  void Drop(Conn& c, DropReason why, const std::string& line);     // under m_
  void Run(const std::shared_ptr<Conn>& c);
  void Watch();
  struct Held;
  void Acted(const std::string& addr, const std::string& what);  // under m_
  void WriteHeld(const std::string& addr, Held& h);              // under m_
  void FlushPublic(bool all);                                    // under m_
  std::chrono::milliseconds PasswordDelay(const std::string& addr);
  void PasswordFailed(const std::string& addr);
  void SendFarewell(int fd, DropReason why);

  const DoorBounds bounds_;
  const bool dialogue_;
  Logger log_;
  Serve serve_;
  Converse converse_;
  Public public_;
  Farewell farewell_;
  Filter filter_;
  std::mutex m_;
  std::condition_variable changed_;  // a connection ended, or the door closes
  std::vector<std::shared_ptr<Conn>> live_;  // in accept order
  uint64_t admitted_ = 0;
  bool closing_ = false;
  std::thread watcher_;  // dialogues: their bounds of time and rate
  // Public lines held back: per address, what acted and how often since.
  struct Held {
    std::chrono::steady_clock::time_point last{};
    bool written = false;
    std::map<std::string, int> counts;
  };
  std::map<std::string, Held> held_;
  // Wrong passwords per address: how many and when the last was.
  struct Failures {
    int count = 0;
    std::chrono::steady_clock::time_point last{};
  };
  std::mutex pwm_;
  std::map<std::string, Failures> failures_;
};

}  // namespace korv::netrecv
