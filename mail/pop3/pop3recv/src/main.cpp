#include <csignal>

#include "pop3recv/pop3recv.h"

int main() {
  // Console events do not end the program: only the stop event or midnight do.
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  return korv::pop3recv::Run();
}
