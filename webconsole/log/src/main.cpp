// wclog: answers a web-console log request ("LogView"): the newest lines of
// one configured log, newest first, up to the reply cap. The agent service
// starts it with the path of the request file; the reply goes into the mail
// OutBox as a ".txt" mail. Exit code 0, or 255 (-1) with the cause in the
// debug log "KvInfDbg.log".
#include "handlers.h"

int main(int argc, char** argv) { return RunWebProgram(wclog::Program(), argc, argv); }
