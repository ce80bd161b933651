// The voice board driver stand-in: channel counts and CT boxes from the
// configuration; the call entries exist but refuse.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "sim_config.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int bd_open(const char*, int) { return -1; }
EXPORT int bd_close(int) { return 1; }
EXPORT int bd_cancel(int, int) { return 1; }
EXPORT int bd_select(int, int*, int) { return 0; }
EXPORT int bd_geteventinfo(void*) { return 0; }
EXPORT int bd_getstatus(int, void*) { return 0; }
EXPORT int bd_call(int, void*) { return 0; }
EXPORT int bd_answer(int, void*) { return 0; }
EXPORT int bd_hook(int, void*) { return 0; }
EXPORT int bd_signaldetectctrl(int, void*) { return 0; }
EXPORT int bd_sendsignal(int, void*) { return 0; }
EXPORT int bd_playwav(int, void*, void*) { return 0; }
EXPORT uint32_t bd_getlasterror(int) { return 0; }

// 48-byte channel information: the channel count of board i as a 16-bit
// number at byte 32 + 2 * i.
EXPORT int bd_getchinfo(void* record) {
  const auto c = voiceboard_sim::Read();
  if (c.cards <= 0) return 0;
  auto* rec = static_cast<unsigned char*>(record);
  for (size_t i = 0; i < c.channels.size() && i < 8; ++i) {
    const int16_t n = static_cast<int16_t>(c.channels[i]);
    std::memcpy(rec + 32 + 2 * i, &n, sizeof n);
  }
  return 1;
}

// 512-byte service information of a box: card type, state, online flag, IPv4.
EXPORT int bd_getserviceinfo(int boxId, void* record) {
  auto* rec = static_cast<unsigned char*>(record);
  std::memset(rec, 0, 512);
  for (const auto& b : voiceboard_sim::Read().boxes) {
    if (b.id != boxId) continue;
    const int32_t type = b.type, state = 4, online = b.online;
    std::memcpy(rec, &type, 4);
    std::memcpy(rec + 4, &state, 4);
    std::memcpy(rec + 8, &online, 4);
    ::inet_pton(AF_INET, b.ip.c_str(), rec + 12);
  }
  return 1;
}
