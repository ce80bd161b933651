// fuzz-libs: lampdrvcore
// Patrol-lamp relay frames over a real stream socket from an arbitrary
// relay converter: the framed replies (fillers, control and empty frames,
// data frames with ACK/NAK or text) to a command and the status request,
// and the PATLITE converter's raw replies. First byte odd: PATLITE
// converter; the rest is what the converter sends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../../devices/lamp/lampdrv/src/internal.h"
#include "../../devices/lamp/lampdrv/src/transport.h"
#include "fuzz_support.h"

using namespace lampdrv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  korv::fuzz::ScriptedPeer relay(data + 1, size - 1);
  Run run;
  run.converter = (data[0] & 1) ? 2 : 1;
  run.retry = 2;
  run.recvTimeout = 1;
  run.net = std::make_unique<NetTransport>();
  run.net->fd = relay.Release();
  run.net->connected = true;
  std::string reply;
  int rc = run.net->SendReceive(run, "C01\r", "C01\r", &reply);
  KORV_FUZZ_CHECK(rc == 0 || rc == 1 || rc == 3 || rc == 4);
  KORV_FUZZ_CHECK(reply.size() < 1455);
  for (int i = 0; i < 64; ++i) {
    std::string out;
    int n;
    if (run.converter == 2) {
      char two[2];
      const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch()).count();
      n = run.net->ReadFull(run, two, sizeof two, now + 1000);
      KORV_FUZZ_CHECK(n <= 2);
    } else {
      n = run.net->Receive(run, out);
      KORV_FUZZ_CHECK(n < 0 || static_cast<size_t>(n) == out.size());
    }
    KORV_FUZZ_CHECK(out.size() < 1455);
    if (n <= 0 && n != -5) break;
  }
  run.net.reset();  // closes the socket: the relay's end sees it
  relay.Close();
  return 0;
}
