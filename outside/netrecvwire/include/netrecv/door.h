// What one peer can hold of a listening door on the catcher wire. A sender
// writes its message as soon as it is connected, so a connection gets a short
// time for its first bytes and its whole message, the door a bound on
// connections at once and per address; when the door or one address is full,
// the oldest connection that has sent nothing yet is dropped to let the
// newcomer in, and only when every one in the way is sending is the newcomer
// refused. Each connection is read on a worker of its own.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netrecv/wire.h"

namespace korv::netrecv {

struct DoorBounds {
  int maxConnections = 32;
  int maxPerAddress = 8;
  RecvBounds recv{kMaxMessage, 5000, 30000};
};

// The log line (less its peer) for a read that gave no whole message; empty for Ok.
std::string ReceiveFailure(RecvResult got, const RecvBounds& b, int err);

class Door {
 public:
  using Logger = std::function<void(const std::string&)>;
  // Called on the connection's worker once its read has ended (got says how);
  // it owns fd from then on: closes it (taken) or refuses it.
  using Serve = std::function<void(int fd, const std::string& peer, RecvResult got, int err, std::string& msg)>;

  Door(DoorBounds bounds, Logger log, Serve serve);
  ~Door();
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // A connection just accepted: let in (room made if need be) or refused, logged.
  void Admit(int fd, const sockaddr_storage& peer);
  // Joins the workers that have ended; call between accepts.
  void Reap();
  // At the stop: the connections still receiving are ended, every worker joined.
  void Close();

 private:
  struct Conn;
  bool MakeRoom(const std::string& addr, const std::string& who);  // under m_
  void Run(Conn& c);

  DoorBounds bounds_;
  Logger log_;
  Serve serve_;
  std::mutex m_;
  std::vector<std::shared_ptr<Conn>> live_;  // in accept order
};

}  // namespace korv::netrecv
