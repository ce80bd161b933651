// logcollect: gathers the files named by a list (-l <list>) into one
// cabinet (-c <cabinet>) for troubleshooting. Exit code 0 done, -1 failed.
#include <string>
#include <vector>

#include "korvcabinet/tools.h"

int main(int argc, char** argv) {
  return korv::cabinet::RunLogCollect(std::vector<std::string>(argv, argv + argc));
}
