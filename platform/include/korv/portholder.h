// Who holds a port: the processes of this machine (as far as /proc shows
// them to the caller) with a listening TCP socket or a bound UDP socket on
// it, for the line that says why a port could not be taken.
#pragma once
#include <string>

namespace korv {

enum class PortKind { Tcp, Udp };

// "pid 1234 (python3)", several joined by ", "; empty when none can be
// found (a process of another namespace or account, or none at all).
std::string PortHolders(int port, PortKind kind = PortKind::Tcp);

}  // namespace korv
