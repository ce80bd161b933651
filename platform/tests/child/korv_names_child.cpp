// Linked whole, as the programs started once per request are: looks up a
// user id, a group and a host name that nothing here holds. Each answer is
// "none"; the process must not die on the way.
#include <grp.h>
#include <netdb.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>

#include "korv/sysroot.h"

int main() {
  constexpr unsigned kNobodysId = 0x7ffffff0u;
  // The service's peer check asks the user database for an account it does not know.
  const bool allowed = korv::PeerAllowed(kNobodysId, kNobodysId, 0);
  const group* g = ::getgrnam("korv-no-such-group");
  addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo("korv-no-such-host.invalid", "25", &hints, &found);
  if (rc == 0) ::freeaddrinfo(found);
  std::printf("peer %s, group %s, host %s\n", allowed ? "allowed" : "refused", g ? "found" : "none",
              rc == 0 ? "found" : "none");
  return 0;
}
