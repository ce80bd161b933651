// syslogcmd: one syslog message to one or more servers (see syslogcmd.h).
#include <string>
#include <vector>

#include "syslogcmd/syslogcmd.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return korv::syslogcmd::Run(args);
}
