// Plays motionmon for the service tests. MOTIONMON_STANDIN_MODE: "normal"
// (sets the start event, ends on the end event), "exit" (sets it and ends at
// once with 1), "hang" (sets it, then ignores the end event and SIGTERM),
// "silent" (never sets it). Writes its arguments, one a line, to
// MOTIONMON_STANDIN_ARGS and its pid to MOTIONMON_STANDIN_ARGS.pid.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "korv/sync.h"

int main(int argc, char** argv) {
  const char* mode = std::getenv("MOTIONMON_STANDIN_MODE");
  const std::string m = mode ? mode : "normal";
  if (const char* f = std::getenv("MOTIONMON_STANDIN_ARGS")) {
    std::ofstream out(f);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    std::ofstream(std::string(f) + ".pid") << ::getpid() << "\n";
  }
  auto end = korv::NamedEvent::Create("Korvane_MDetectMonitor_End_Event", true, false);
  if (m != "silent") {
    auto start = korv::NamedEvent::Open("Korvane_MDetectMonitor_Start_Event");
    if (!start) return 255;
    start->Set();
  }
  if (m == "exit") return 1;
  if (m == "hang") {
    ::signal(SIGTERM, SIG_IGN);
    for (;;) ::pause();
  }
  korv::WaitOne(*end, korv::kInfinite);
  return 0;
}
