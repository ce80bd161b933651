// korvrsh: the remote shell client of the ISA relay library as a program.
// It reads three lines from standard input (host, remote user, remote
// command), runs the command by the remote shell as the calling account and
// prints what the command wrote. The command (which may carry a device
// password) never appears on a command line. Exit 0 when the exchange went
// through, 1 otherwise (the reason on standard error).
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "korv/front.h"
#include "isarelaylib/isarelaylib.h"
#include "korvrecords/monstatus.h"

namespace {

bool ReadLine(std::string& out) {
  out.clear();
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') out += static_cast<char>(c);
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return c != EOF || !out.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"korvrsh", "usage: korvrsh [-t <seconds>] < <host, remote user and command, a line each>\n"
    "Runs the command on the host by the remote shell and prints what it wrote.\n"
    "Exit code 0 when the exchange went through, 1 otherwise.", 1})) return *end;
  int connTimeout = 10, recvTimeout = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "-t")) recvTimeout = connTimeout = std::atoi(argv[++i]);
  }
  std::string host, user, command;
  if (!ReadLine(host) || !ReadLine(user) || !ReadLine(command) || host.empty()) {
    std::fputs("korvrsh: expected host, user and command on standard input (korvrsh --help)\n", stderr);
    korv::front::Told();
    return 1;
  }
  RshParams p{};
  p.connTimeout = connTimeout > 0 ? connTimeout : 10;
  p.recvTimeout = recvTimeout > 0 ? recvTimeout : 10;
  const passwd* pw = ::getpwuid(::geteuid());
  std::snprintf(p.localUser, sizeof p.localUser, "%s", pw ? pw->pw_name : "root");
  std::snprintf(p.remoteUser, sizeof p.remoteUser, "%s", user.empty() ? p.localUser : user.c_str());
  std::vector<char> reply(4097);
  int rc = KorvRsh_Exec(&p, host.c_str(), command.c_str(), reply.data(), 4096);
  ::explicit_bzero(command.data(), command.size());
  if (rc == 1201) {
    std::fprintf(stderr, "korvrsh: ホスト[%s]の" KORV_UNRESOLVED_TEXT "。\n", host.c_str());
    korv::front::Told();
    return 1;
  }
  if (rc != 0) {
    std::fprintf(stderr, "korvrsh: remote shell to %s failed (code %d)\n", host.c_str(), rc);
    return 1;
  }
  std::fputs(reply.data(), stdout);
  return 0;
}
