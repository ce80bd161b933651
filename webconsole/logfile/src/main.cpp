// wclogfile: answers a web-console request for a file of the log folder
// ("GetDatf") with its lines, up to the reply cap; names outside the log
// folder are answered as missing files. The agent service starts it with
// the path of the request file; the reply goes into the mail OutBox as a
// ".txt" mail. Exit code 0, or 255 (-1) with the cause in the debug log.
#include "handlers.h"

int main(int argc, char** argv) { return RunWebProgram(wclogfile::Program(), argc, argv); }
