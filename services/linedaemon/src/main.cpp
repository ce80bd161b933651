// linedaemon: one line of the notification service (or none), carrying out
// the request blocks of its pipe.
#include "korv/front.h"
#include "korv/resident.h"
#include "linedaemon/daemon.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"linedaemon", "usage: linedaemon <group ID> <port name> <line number> <call-out flag>\n"
    "One line of the notification service: started by it for each configured\n"
    "port, runs until the service stops.", 99})) return *end;
  korv::resident::Begin();
  korv::linedaemon::LinedaemonMain(argc, argv);
}
