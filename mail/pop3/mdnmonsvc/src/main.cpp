#include <csignal>

#include "mdnmonsvc/mdnmonsvc.h"

int main() {
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  return korv::mdnmon::Run();
}
