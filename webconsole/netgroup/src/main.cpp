// wcnetgroup: answers one web-console request about the notification
// groups ("GList", "GCList", "GSList", "GEntry"). The agent service starts
// it with the path of the request file as its only argument; the lists go
// into the mail OutBox as a ".txt" mail, GEntry answers with none.
//
// Exit code: 0 when the request was served; 255 (-1) otherwise, with the
// cause in the debug log "KvInfDbg.log".
#include "cascdat.h"
#include "handlers.h"

int main(int argc, char** argv) {
  // The services read the copies in the service folder.
  KorvRequireServiceCopies(true);
  return RunWebProgram(wcnetgroup::Program(), argc, argv);
}
