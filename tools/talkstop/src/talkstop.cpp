// talkstop: ends the desktop agent's running read-aloud (speechcmd -desk) and
// returns once it has ended, at most after a few seconds. No arguments.
// Exit code 0; 1 when the reading did not end in time.
#include <unistd.h>

#include <string>

#include "korv/front.h"
#include "desklog.h"
#include "talkstop.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"talkstop", "usage: talkstop\n"
    "Ends the desktop agent's running read-aloud; takes no arguments.\n"
    "Exit code 0, 1 when the reading did not end in time.", 1, 2})) return *end;
  const bool ended = korv::talkstop::StopReading();
  if (DtpLogHandle log = DTP_LogOpen("System", "talkstop.log")) {
    const std::string line = "[" + std::to_string(::getpid()) + "] talkstop: " +
                             (ended ? "the reading has ended" : "the reading did not end in time");
    DTP_LogPut(log, line.c_str());
    DTP_LogClose(log);
  }
  return ended ? 0 : 1;
}
