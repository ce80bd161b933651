// agentsvc: the message agent; no arguments. Exit 1 after a normal stop, 0
// when start-up failed or a worker ended abnormally.
#include "agent/agent.h"

int main() { return korv::agent::RunAgent(); }
