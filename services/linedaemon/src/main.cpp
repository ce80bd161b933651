// linedaemon: one line of the notification service (or none), carrying out
// the request blocks of its pipe. One copy per line and system root: a
// second one started beside it ends at once with 3, naming the first.
#include <cstdlib>
#include <string>

#include "korv/front.h"
#include "korv/instance.h"
#include "korv/resident.h"
#include "linedaemon/daemon.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"linedaemon", "usage: linedaemon <group ID> <port name> <line number> <call-out flag>\n"
    "One line of the notification service: started by it for each configured\n"
    "port, runs until the service stops. Exit code 3: another linedaemon of\n"
    "that line runs on this system root.", 99})) return *end;
  // The line number as the daemon takes it (its log, pipe and record of answers).
  const int no = argc > 3 ? std::atoi(argv[3]) : 0;
  const std::string name = korv::linedaemon::InstanceName(no);
  korv::instance::Holder h;
  switch (korv::instance::Take(name, &h)) {
    case korv::instance::Taken::Yes:
      break;
    case korv::instance::Taken::Held:
      korv::front::Refuse(korv::instance::HeldText("linedaemon of line " + std::to_string(no) +
                                                       (argc > 2 ? " (" + std::string(argv[2]) + ")" : std::string()),
                                                   h) +
                          "; not started");
      return korv::front::kAnotherRuns;
    case korv::instance::Taken::Failed:
      korv::front::Refuse("cannot tell whether another linedaemon of line " + std::to_string(no) + " runs; not started");
      return korv::front::kAnotherRuns;
  }
  korv::resident::Begin();
  korv::linedaemon::LinedaemonMain(argc, argv);
}
