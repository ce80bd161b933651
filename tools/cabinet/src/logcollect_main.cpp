// logcollect: gathers the files named by a list (-l <list>) into one
// cabinet (-c <cabinet>) for troubleshooting. Exit code 0 done, -1 failed.
#include <string>
#include <vector>

#include "korv/front.h"
#include "korvcabinet/tools.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"logcollect", "usage: logcollect -l <log file list> -c <cabinet>\n"
    "Gathers the listed logs into one cabinet. Exit code 0 done, 255 (-1) failed.", 255})) return *end;
  return korv::cabinet::RunLogCollect(std::vector<std::string>(argv, argv + argc));
}
