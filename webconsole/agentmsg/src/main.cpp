// wcagentmsg: answers one web-console request about the agent message
// boxes ("MsgViewL" lists a box, "MsgGet" returns one message without its
// attachments, "MsgDel" deletes the named messages). The agent service
// starts it with the path of the request file; the reply goes into the
// mail OutBox as a ".txt" mail. Exit code 0, or 255 (-1) with the cause in
// the debug log "KvInfDbg.log".
#include "handlers.h"

int main(int argc, char** argv) { return RunWebProgram(wcagentmsg::Program(), argc, argv); }
