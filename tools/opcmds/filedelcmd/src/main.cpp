// filedelcmd: deletes old files by a deletion list (see filedelcmd.h).
#include <string>
#include <vector>

#include "korv/front.h"
#include "filedelcmd/filedelcmd.h"

int main(int argc, char** argv) {
  static constexpr char kFrontUsage[] =
      "usage: filedelcmd [-f <deletion list>] [-d] [-dl <log file>] [-c <days> | -u <days>]\n"
      "Deletes old files named by a deletion list (data/FileDel.txt by default),\n"
      "never before 04:00. Exit code 0 every due file is gone (or the run waits),\n"
      "1 a due file stays or the list could not be read.\n";
  if (auto end = korv::front::Begin(argc, argv, {.name = "filedelcmd", .usage = kFrontUsage, .noInstallation = 1, .strayArgument = 2, .options = "-c -d -dl -f -u"})) return *end;
  std::vector<std::string> args(argv, argv + argc);
  return korv::filedelcmd::Run(args);
}
