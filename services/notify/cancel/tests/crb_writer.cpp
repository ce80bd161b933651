// Writes one control record through the outside writers, as an operator's
// program would: notifycancel_writer <op> <arg> <user> <password> [group].
// ops: seq, net, id, all (cancels), hold, release (network monitor).
// Exit code: 0 when the entry succeeded, else 10 + the low byte of the
// thread's last error (11 for 0x20000001, ...); 2 for bad usage.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialcancel.h"
#include "kobjlib.h"
#include "nethold.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string op = argv[1];
  const char* arg = argv[2];
  const char* user = argv[3];
  const char* password = argv[4];
  int ok = 0;
  if (op == "seq")
    ok = KORCancelOfSequenceNo(std::atoi(arg), user, password);
  else if (op == "net")
    ok = KORCancelOfNetId(std::atoi(arg), user, password, argc > 5 ? argv[5] : "");
  else if (op == "id")
    ok = KORCancelOfNotifyId(arg, user, password);
  else if (op == "all")
    ok = KORCancelAll(user, password, std::atoi(arg));
  else if (op == "hold")
    ok = KORNetmonHold(arg, user, password);
  else if (op == "release")
    ok = KORNetmonRelease(arg, user, password);
  else
    return 2;
  return ok ? 0 : 10 + static_cast<int>(KorvGetLastError() & 0xFF);
}
