// The door of every listening datagram port of the product: the only place
// that binds a datagram socket to receive, and the only reader of one. A
// datagram has no connection to hold, so the door bounds what one address
// and all of them together may hand on each second; beyond that a datagram
// is read and dropped, uncounted by anything but the door, at the cost of
// reading it. What the receiver finds to be no message of its protocol it
// hands back as junk: counted, never logged one by one. Whenever a bound
// acts or junk comes, a public line names the address, at once and then at
// most once a minute with the counts since the last; addresses beyond the
// lines a minute may hold share one line.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korv::netrecv {

struct DatagramBounds {
  int perAddress = 200;       // datagrams a second one address may hand on
  int perAddressBurst = 400;  // and at once
  int inAll = 2000;           // every address together, a second
  int inAllBurst = 4000;
  size_t maxBytes = 65535;    // a longer datagram is junk
  int publicEveryMs = 60000;  // at most one public line per address this often
  size_t addresses = 4096;    // addresses followed at once; the others share one place
  size_t linesEach = 64;      // addresses with a line of their own each interval
};

// Bound datagram sockets on port, one per address family of bindAddr (empty
// or "ADDR_ANY": IPv4 and IPv6 of every address, the IPv6 one IPv6 only);
// port 0 gives each the port the first was given, where free. Each gets a
// receive queue of some megabytes, so a burst waits for the door. Another
// program holding the port in one family gives none. Empty with the reason
// in why and errno; the caller closes them.
std::vector<int> BindDatagrams(const std::string& bindAddr, int port, std::string& why);

// The errors the system queued on fd for what we sent (ICMP: nobody listens
// there, no route), each with the datagram that met it and where it went.
// Needs IP_RECVERR on the socket. Returns how many were read.
int ReadSendErrors(int fd,
                   const std::function<void(const char* data, size_t size, int err, const sockaddr_storage& to)>& each);

class DatagramDoor {
 public:
  // The public line for an address ("*" for those sharing a line): the
  // text names the address and the counts.
  using Public = std::function<void(const std::string& address, const std::string& text)>;
  // A datagram within the bounds: its bytes (a zero byte after them) and sender.
  using Take = std::function<void(const char* data, size_t size, const sockaddr_storage& from)>;

  explicit DatagramDoor(DatagramBounds bounds = {});
  ~DatagramDoor();
  DatagramDoor(const DatagramDoor&) = delete;
  DatagramDoor& operator=(const DatagramDoor&) = delete;

  void SetPublic(Public p);

  // Reads what waits on fd, at most max datagrams, without waiting: each
  // within the bounds goes to take, the others are dropped and counted.
  // The number read; -1 when the socket failed (errno).
  int Drain(int fd, const Take& take, int max = 256);
  // The receiver found the datagram from this sender no message of its own.
  void Junk(const sockaddr_storage& from);
  // Writes the public lines whose interval is over (all: every one held,
  // as at the port's close). Drain does this too.
  void Flush(bool all = false);

  struct Counts {
    uint64_t taken = 0, dropped = 0, junk = 0;
  };
  // In all since the door was made.
  Counts Total() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korv::netrecv
