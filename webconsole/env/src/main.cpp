// wcenv: answers one web-console request about the environment settings
// ("SysEnv", "SysEnvSet", "SCList", "SSList", "SysEnvSta"). The agent
// service starts it with the path of the request file (in the
// installation's temp folder) as its only argument; the reply goes into the
// mail OutBox as a ".txt" mail, which the agent service sends.
//
// Exit code: 0 when the request was served and its reply given its final
// name; 255 (-1) otherwise, with the cause in the debug log "KvInfDbg.log".
#include "cascdat.h"
#include "handlers.h"

int main(int argc, char** argv) {
  // The services read the copies in the service folder.
  KorvRequireServiceCopies(true);
  return RunWebProgram(wcenv::Program(), argc, argv);
}
