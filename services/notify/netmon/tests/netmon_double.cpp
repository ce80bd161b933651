// Plays the network monitor on the pipe "korvane_tel_isd_in" for the tests:
//   netmon_double <log> [send=key|host|ip]... [mid=key|host|ip]... [dead=name]... [mute=name]...
// Connects, sends every "send" host record (kind 1), then answers each
// status check (kind 2) with the host's state (0 for a "dead" name, else 1),
// sending the next "mid" host record first, and each record request (kind 3)
// with a kind-3 record. Every record read is appended to the log as
// "type|HostName|IPHostName". A "mute" name's status check is never answered. Ends when the service closes its end, or
// after 20 seconds.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <thread>

#include "commiolib.h"
#include "korvnotify/netmonlink.h"

using korv::notify::netmon::IRB;

namespace {

IRB HostRecord(const std::string& fields) {
  IRB irb{};
  irb.irb_type = 1;
  size_t a = fields.find('|'), b = fields.find('|', a + 1);
  std::snprintf(irb.Key, sizeof irb.Key, "%s", fields.substr(0, a).c_str());
  std::snprintf(irb.HostName, sizeof irb.HostName, "%s", fields.substr(a + 1, b - a - 1).c_str());
  std::snprintf(irb.IPHostName, sizeof irb.IPHostName, "%s", fields.substr(b + 1).c_str());
  return irb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::deque<IRB> sends, mids;
  std::set<std::string> dead, mute;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("send=", 0) == 0) sends.push_back(HostRecord(a.substr(5)));
    if (a.rfind("mid=", 0) == 0) mids.push_back(HostRecord(a.substr(4)));
    if (a.rfind("dead=", 0) == 0) dead.insert(a.substr(5));
    if (a.rfind("mute=", 0) == 0) mute.insert(a.substr(5));
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int ch = -1;
  while (ch < 0 && std::chrono::steady_clock::now() < until) {
    ch = KOROpenPipe("korvane_tel_isd_in", static_cast<int>(sizeof(IRB)), 0, nullptr);
    if (ch < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ch < 0) return 3;
  for (const IRB& r : sends)
    if (KOR_SIM_WRITE(ch, &r, sizeof r) != static_cast<int>(sizeof r)) return 4;
  FILE* log = std::fopen(argv[1], "a");
  if (!log) return 5;
  while (std::chrono::steady_clock::now() < until) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(ch, &set);
    struct timeval tv {0, 200000};
    int r = KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv);
    if (r < 0) break;
    if (r == 0) continue;
    IRB in{};
    if (KOR_SIM_READ(ch, &in, sizeof in) != static_cast<int>(sizeof in)) break;
    std::fprintf(log, "%d|%s|%s\n", in.irb_type, in.HostName, in.IPHostName);
    std::fflush(log);
    if (in.irb_type == 2 && mute.count(in.HostName)) continue;
    if (in.irb_type == 2) {
      if (!mids.empty()) {
        IRB m = mids.front();
        mids.pop_front();
        if (KOR_SIM_WRITE(ch, &m, sizeof m) != static_cast<int>(sizeof m)) break;
      }
      IRB ans = in;
      int32_t state = dead.count(in.HostName) ? 0 : 1;
      std::memset(ans.irb_result, 0, sizeof ans.irb_result);
      std::memcpy(ans.irb_result, &state, sizeof state);
      if (KOR_SIM_WRITE(ch, &ans, sizeof ans) != static_cast<int>(sizeof ans)) break;
    } else if (in.irb_type == 3) {
      IRB ans = in;
      if (KOR_SIM_WRITE(ch, &ans, sizeof ans) != static_cast<int>(sizeof ans)) break;
    }
  }
  std::fclose(log);
  KORClosePipe(ch);
  return 0;
}
