// wcagent: answers one web-console request about the message agent
// ("AgentList", "AgentSet", "ExCmdList", "ExCmdSet"). The agent service
// starts it with the path of the request file as its only argument; the
// reply goes into the mail OutBox as a ".txt" mail.
//
// Exit code: 0 when the request was served; 255 (-1) otherwise, with the
// cause in the debug log "KvInfDbg.log".
#include "handlers.h"

int main(int argc, char** argv) { return RunWebProgram(wcagent::Program(), argc, argv); }
