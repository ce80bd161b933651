// wcmailmon: answers one web-console request about the mail-reception
// monitor ("MMList", "MMCList", "MMSList", "MMSet"). The agent service starts
// it with the path of the request file as its only argument; the lists go
// into the mail OutBox as a ".txt" mail, MMSet answers with none.
//
// Exit code: 0 when the request was served; 255 (-1) otherwise, with the
// cause in the debug log "KvInfDbg.log".
#include "handlers.h"

int main(int argc, char** argv) { return RunWebProgram(wcmailmon::Program(), argc, argv); }
