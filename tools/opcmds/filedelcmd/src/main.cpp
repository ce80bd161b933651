// filedelcmd: deletes old files by a deletion list (see filedelcmd.h).
#include <string>
#include <vector>

#include "filedelcmd/filedelcmd.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return korv::filedelcmd::Run(args);
}
