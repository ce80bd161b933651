// agentsvc: the message agent; no arguments. Exit 1 after a normal stop, 0
// when start-up failed or a worker ended abnormally, 3 when its receiving
// port is held by another process (named on the terminal and in
// Message.log): the service then runs on without it.
#include "korv/front.h"
#include "korv/resident.h"
#include "agent/agent.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "agentsvc", .usage = "usage: agentsvc\n"
    "The message agent service: started by the notification service, takes no\n"
    "arguments, runs until the service stops.\n"
    "Exit code 1 after a normal stop, 0 when its start failed, 4 when another\n"
    "process holds its receiving port.", .noInstallation = 0, .strayArgument = 2, .okCodes = 1u << 1, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  korv::resident::Begin();
  return korv::agent::RunAgent();
}
