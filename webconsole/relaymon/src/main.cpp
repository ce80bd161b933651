// wcrelaymon: answers one web-console request about the contact-input
// monitor ("RMList", "RMSet"). The agent service starts it with the path of
// the request file as its only argument; RMList answers with a ".txt" mail
// in the OutBox, RMSet with none.
//
// Exit code: 0 when the request was served; 255 (-1) otherwise, with the
// cause in the debug log "KvInfDbg.log".
#include "handlers.h"

int main(int argc, char** argv) { return RunWebProgram(wcrelaymon::Program(), argc, argv); }
