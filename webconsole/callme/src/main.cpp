// wccallme: answers one web-console request about the call-me settings
// ("CalMeList", "CalMeSet"). The agent service starts it with the path of
// the request file as its only argument; CalMeList answers with a ".txt"
// mail in the OutBox, CalMeSet with none.
//
// Exit code: 0 when the request was served; 255 (-1) otherwise, with the
// cause in the debug log "KvInfDbg.log".
#include "handlers.h"

int main(int argc, char** argv) { return RunWebProgram(wccallme::Program(), argc, argv); }
