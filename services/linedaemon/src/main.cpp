// linedaemon: one line of the notification service (or none), carrying out
// the request blocks of its pipe.
#include "linedaemon/daemon.h"

int main(int argc, char** argv) { korv::linedaemon::LinedaemonMain(argc, argv); }
