// The address this host puts in its SIP messages (Via, Contact, Call-ID,
// SDP). The host's own name need not resolve on Linux (a renamed host, a
// container image): then the address the kernel sends from toward the peer
// is taken, else the loopback address, and the caller says so once.
#pragma once
#include <string>

namespace korv::ownaddr {

struct OwnAddress {
  std::string addr;      // numeric, without brackets
  std::string hostName;  // gethostname()
  int nameError = 0;     // 0: the name resolved; else why it did not
  bool fromRoute = false;
  bool loopback = false;  // neither the name nor a route gave one
};

// toward: a host or address the messages go to; empty: any default route.
OwnAddress Find(const std::string& toward = std::string(), int port = 5060);

// The source address of a datagram toward host:port; empty if no route.
std::string RouteAddress(const std::string& host, int port);

// The cause in words, for a public log line: "ホスト名[x]のアドレスが見つかりません(<the
// resolver's text>)", e.g. "(Temporary failure in name resolution)".
std::string NameFailure(const OwnAddress& a);

}  // namespace korv::ownaddr
