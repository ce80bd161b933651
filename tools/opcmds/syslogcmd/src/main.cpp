// syslogcmd: one syslog message to one or more servers (see syslogcmd.h).
#include <string>
#include <vector>

#include "korv/front.h"
#include "syslogcmd/syslogcmd.h"

constexpr char kUsage[] =
    "usage: syslogcmd (-ms <message> | -mf <message file> | -rms <raw text> | -rmf <raw file>)\n"
    "                 -fa <facility 0-23> -sv <severity 0-7>\n"
    "                 [-to <server>[+<server>...]] [-ls <server list file>] [-pt <port>]\n"
    "                 [-m udp|tcp] [-dst <host field>]\n"
    "                 [-ip] [-pc <tag>] [-tag 0|1|2] [-rc 0|1|2] [-d 1|2] [-log]\n"
    "Sends one syslog message. -fa and -sv have no default: both are needed,\n"
    "also for a raw text. Exit code 0 raw text sent, 1 syslog form sent (or\n"
    "nothing to send), 2-5 not sent, 6 sent to some destinations, 7 to none.\n";

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "syslogcmd", .usage = kUsage, .noInstallation = 7,
                                                 .okCodes = 1u << 0 | 1u << 1}))
    return *end;
  std::vector<std::string> args(argv, argv + argc);
  return korv::syslogcmd::Run(args);
}
