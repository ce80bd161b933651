// Ports for peers and programs under test.
#pragma once
#include <cstdint>

namespace korv::test {

// count consecutive ports that no TCP or UDP socket of this machine uses,
// drawn below the kernel's range of ephemeral ports (where no client socket
// of another test can take one between the draw and the bind) and held for
// this process by a lock that other tests drawing respect; 0 when none was
// found.
uint16_t FreePortBlock(int count);

// One such port, for TCP or UDP.
int FreePort();

// True while some TCP or UDP socket of this machine is bound to port (read
// from the kernel's tables: a probe by bind() would hold the port for a
// moment and could make a peer starting at that instant fail).
bool PortBound(uint16_t port);

}  // namespace korv::test
