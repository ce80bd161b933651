// Hostile peers of a listening port. PeerNet makes a network namespace for
// the server, with a veth link to the test's own namespace: the server's
// address on its side, any number of peer addresses on this side, and a
// command prefix that runs a program in the server's namespace. An Attack
// holds connections to the server from chosen peer addresses until it is
// stopped:
//   Idle      connections that never send, reopened when the server ends one;
//   Slow      connections that send a byte every two seconds;
//   HalfOpen  connections whose address then vanishes (no FIN, no reset:
//             the server's answers go nowhere);
//   Flood     new connections, each held until the server ends it, made as
//             fast as the server takes them (at most `perSecond`).
// Polite then times one exchange of a polite peer again and again beside it.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korv/process.h"

namespace korv::test {

class PeerNet {
 public:
  // peers addresses on this side; nullptr when no namespace can be made.
  static std::unique_ptr<PeerNet> Make(int peers);
  ~PeerNet();
  const std::string& ServerAddr() const { return server_; }
  const std::string& PeerAddr(size_t i) const { return peers_.at(i); }
  size_t Peers() const { return peers_.size(); }
  // "nsenter -t <pid> -n": run a program in the server's namespace.
  std::vector<std::string> Enter() const;
  // The address leaves this side's link (its connections are half-open) /
  // comes back.
  bool Drop(const std::string& addr);
  bool Restore(const std::string& addr);

 private:
  PeerNet() = default;
  std::unique_ptr<korv::Process> holder_;
  std::string link_, server_, prefix_;
  std::vector<std::string> peers_;
};

// A TCP connection to addr:port from the source address from (blocking
// connect within ms); -1 on failure. One the server reset at once is
// returned as made (ended).
int ConnectFrom(const std::string& from, const std::string& addr, int port, int ms = 3000);
// A catcher-wire message: sends text on fd, ends the writing half and reads
// what comes until the server ends the connection (each read within ms);
// closes fd. True on an orderly close (the message taken), false on a
// reset or when no end came.
bool SendAndSeeTaken(int fd, const std::string& text, int ms = 3000);

// Junk datagrams to 127.0.0.1 from `addresses` loopback addresses
// (127.0.0.2 on), each a socket of its own, shared out among `threads`
// threads, until `total` are sent: a batch of 64 a millisecond per thread,
// so the readers of a loaded machine meet the flood, not an overrun queue.
// port(batch, i) gives the destination port of the i-th datagram of a
// batch. sent counts as they go; returns when all are sent.
void UdpFlood(const std::string& junk, long total, int threads, int addresses,
              const std::function<uint16_t(size_t batch, unsigned i)>& port, std::atomic<long>& sent);

class Attack {
 public:
  enum class Kind { Idle, Slow, HalfOpen, Flood };
  struct Stats {
    int opened = 0;  // connections made
    int ended = 0;   // connections the server ended
  };
  Attack(PeerNet& net, Kind kind, int port, std::vector<std::string> from, int perAddress, int perSecond = 1000);
  ~Attack();
  void Stop();
  Stats Get() const;
  static const char* Name(Kind k);

 private:
  void Run(const std::string& from);
  PeerNet& net_;
  Kind kind_;
  int port_, perAddress_, perSecond_;
  std::vector<std::string> from_;
  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0}, ended_{0};
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::vector<int> fds_;
  bool stopped_ = false;
};

// Runs exchange (true when the polite peer was served) every `every` for
// `during`: the time each took, and how many failed.
struct PoliteRun {
  std::vector<double> seconds;
  int failed = 0;
  double Worst() const;
};
PoliteRun Polite(const std::function<bool()>& exchange, std::chrono::milliseconds during,
                 std::chrono::milliseconds every = std::chrono::milliseconds(500));

}  // namespace korv::test

namespace korv::test {

// The table every listening port is tried with: idle, slow-writing,
// half-open and flooding peers, from one address and from several (more
// places in all than the port has), each beside the polite peer, which
// must be served every time within two seconds; then a flood of more than
// a minute from several addresses, after which each of them has at most
// two public lines (publicLines: how many the port's public log has for
// an address) and at least one. perAddress: how many connections one
// hostile address keeps. Reports each row with gtest expectations.
void RunHostileTable(PeerNet& net, int port, int perAddress, const std::function<bool()>& polite,
                     const std::function<size_t(const std::string& addr)>& publicLines);

}  // namespace korv::test
